/*
 * Keeps groups as owned entries in delivery order, with an index from a name to its entries.
 * People live in a two-level hash keyed by group name, then by e-mail. Groups and people are
 * independent: a person may be stored under a name that has no group entry, and no person
 * operation changes a group's count. Every operation that adds, moves or removes people keeps
 * m_personCount equal to the number of stored person entries.
 */
#include "grouptool/model/groupmodel.h"

#include <algorithm>

namespace grouptool {

GroupModel::GroupModel() = default;
GroupModel::~GroupModel() = default;

// After this, any Group pointer returned earlier by addGroup or group() no longer points to a live
// entry.
void GroupModel::clear()
{
    m_groupsByName.clear();
    m_groups.clear();
    m_people.clear();
    m_personCount = 0;
}

GroupModel::Group* GroupModel::addGroup(const groupservice::GroupRecord& record)
{
    // Each entry is allocated on the heap so its address stays the same while m_groups grows; the
    // name index stores that address.
    auto group = std::make_unique<Group>();
    group->name = record.name;
    group->people = record.people;
    Group* entry = group.get();
    m_groups.push_back(std::move(group));
    // A repeated name appends another entry instead of replacing the first. For example,
    // delivering "Sales" twice gives entries("Sales") two pointers, and group("Sales") returns the
    // first.
    m_groupsByName[record.name].push_back(entry);
    return entry;
}

void GroupModel::addPerson(const QString& group, const Person& person)
{
    // operator[] creates the group's inner hash on first use, which is why a person can be stored
    // for a group that has no entry.
    QHash<QString, Person>& people = m_people[group];
    const qsizetype before = people.size();
    people.insert(person.email, person);
    // The count rises by how much the hash grew. A new e-mail adds 1; a repeated e-mail replaces
    // the stored person and adds 0.
    m_personCount += people.size() - before;
}

const GroupModel::Group* GroupModel::group(const QString& name) const
{
    const auto it = m_groupsByName.constFind(name);
    return it == m_groupsByName.cend() || it->empty() ? nullptr : it->front();
}

GroupModel::Group* GroupModel::group(const QString& name)
{
    const auto it = m_groupsByName.constFind(name);
    return it == m_groupsByName.cend() || it->empty() ? nullptr : it->front();
}

// Returns a copy of the pointer list; an unknown name gives an empty vector.
std::vector<GroupModel::Group*> GroupModel::entries(const QString& name) const
{
    return m_groupsByName.value(name);
}

const GroupModel::Person* GroupModel::person(const QString& group, const QString& email) const
{
    const auto g = m_people.constFind(group);
    if (g == m_people.cend())
        return nullptr;
    const auto p = g->constFind(email);
    // The pointer points into the hash, so it is only good until that group's people are changed.
    return p == g->cend() ? nullptr : &*p;
}

GroupModel::Person* GroupModel::personEntry(const QString& group, const QString& email)
{
    const auto g = m_people.find(group);
    if (g == m_people.end())
        return nullptr;
    const auto p = g->find(email);
    return p == g->end() ? nullptr : &*p;
}

bool GroupModel::IsEmailInGroup(const QString& group, const QString& email) const
{
    return person(group, email) != nullptr;
}

qint64 GroupModel::ChangeGroupCount(const QString& group, bool increment, Group* entry)
{
    // Passing an explicit entry lets the grid change one particular duplicate; without one, the
    // first entry of the name is used.
    Group* g = entry ? entry : this->group(group);
    if (!g)
        return 0;
    // There is no lower bound here: taking one from 0 gives -1.
    g->people += increment ? 1 : -1;
    return g->people;
}

void GroupModel::AddThisPersonToGroup(const QString& group, const Person& person)
{
    addPerson(group, person);
}

bool GroupModel::movePerson(const QString& email, const QString& from, const QString& to)
{
    // Moves within one group, and moves onto an address the target already holds, are refused, so
    // a move never overwrites a person.
    if (from == to || IsEmailInGroup(to, email))
        return false;
    const auto g = m_people.find(from);
    if (g == m_people.end())
        return false;
    const auto p = g->find(email);
    if (p == g->end())
        return false;
    // The person is copied out before erase, because erase invalidates p.
    Person moved = *p;
    g->erase(p);
    // An emptied group's inner hash is dropped, and removePerson does the same, so these
    // operations never leave an empty group in m_people.
    if (g->isEmpty())
        m_people.erase(g);
    // m_personCount stays the same, since one entry leaves and one arrives.
    m_people[to].insert(email, std::move(moved));
    return true;
}

bool GroupModel::removePerson(const QString& group, const QString& email)
{
    const auto g = m_people.find(group);
    // remove returns how many entries it removed, 0 or 1 here because e-mails are keys, and only
    // an actual removal lowers the count.
    if (g == m_people.end() || g->remove(email) == 0)
        return false;
    --m_personCount;
    if (g->isEmpty())
        m_people.erase(g);
    return true;
}

void GroupModel::removeGroup(const QString& group)
{
    // The people are uncounted and removed even when the name has no group entry.
    if (const auto g = m_people.find(group); g != m_people.end()) {
        m_personCount -= g->size();
        m_people.erase(g);
    }
    const auto it = m_groupsByName.find(group);
    if (it == m_groupsByName.end())
        return;
    // The pointers are moved out before the index slot is erased, because erase_if needs them to
    // find which owned entries to destroy, duplicates included.
    const std::vector<Group*> gone = std::move(*it);
    m_groupsByName.erase(it);
    std::erase_if(m_groups, [&](const std::unique_ptr<Group>& g) {
        return std::find(gone.begin(), gone.end(), g.get()) != gone.end();
    });
}

bool GroupModel::setCanBroadcast(const QString& group, const QString& email, bool value)
{
    Person* p = personEntry(group, email);
    if (!p)
        return false;
    p->canBroadcast = value;
    return true;
}

bool GroupModel::setBroadcastToAll(const QString& group, const QString& email, bool value)
{
    Person* p = personEntry(group, email);
    if (!p)
        return false;
    p->broadcastToAll = value;
    return true;
}

// An unknown group with no entry is ignored without any sign to the caller.
void GroupModel::setIM(const QString& group, bool enabled, Group* entry)
{
    Group* g = entry ? entry : this->group(group);
    if (g)
        g->im = enabled ? IM::Enabled : IM::Disabled;
}

} // namespace grouptool
