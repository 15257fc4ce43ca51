#pragma once

// GroupModel: the group tool's groups and people as the server last
// confirmed them, with the changes the administrator made since. It knows
// nothing of windows; the main window's grid shows it.
//
// Groups keep their number of people and their IM status as values. A group
// the server delivers twice in one load (it never should) keeps both
// deliveries as entries of the same name: `group(name)` is the first.
// People are keyed by group and e-mail address; a person in several groups
// has one entry in each. Names and addresses match only when equal, case
// included.

#include "components/groupservice/grouprecords.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace grouptool {

class GroupModel
{
public:
    enum class IM
    {
        Unknown, // no person of the group delivered yet
        Enabled,
        Disabled,
    };

    struct Group
    {
        QString name;
        qint64 people = 0; // as counted by the server, then kept in step locally
        IM im = IM::Unknown;
    };

    using Person = groupservice::PersonRecord;

    GroupModel();
    ~GroupModel();
    GroupModel(const GroupModel&) = delete;
    GroupModel& operator=(const GroupModel&) = delete;

    // Forgets everything (a reload starts from an empty model).
    void clear();

    // ---- the load ------------------------------------------------------------------------
    // A group delivered by the server. Returns its entry (stable until it is
    // removed or the model cleared).
    Group* addGroup(const groupservice::GroupRecord& record);
    // A person delivered in a group (also one whose group was not delivered).
    // A person delivered twice in a group keeps the later values.
    void addPerson(const QString& group, const Person& person);

    // ---- reading ---------------------------------------------------------------------------
    // The first entry of the group, nullptr when there is none.
    const Group* group(const QString& name) const;
    Group* group(const QString& name);
    // Every entry of that name, in delivery order.
    std::vector<Group*> entries(const QString& name) const;
    const Person* person(const QString& group, const QString& email) const;
    bool hasGroup(const QString& name) const { return group(name) != nullptr; }
    int groupCount() const { return int(m_groups.size()); }
    qsizetype personCount() const { return m_personCount; }

    // ---- the operations of the grid ------------------------------------------------------------
    // True when the person is in that group.
    bool IsEmailInGroup(const QString& group, const QString& email) const;
    // Adds one to (or takes one from) an entry's number of people; there is
    // no lower bound. The first entry of the group when `entry` is null.
    // Returns the new number (0 when there is no such group).
    qint64 ChangeGroupCount(const QString& group, bool increment, Group* entry = nullptr);
    // A person added in a group (after the server agreed). The count is not
    // changed here (see ChangeGroupCount).
    void AddThisPersonToGroup(const QString& group, const Person& person);
    // Moves a person's entry from one group to another; false when there is
    // no such person or the target holds the address already.
    bool movePerson(const QString& email, const QString& from, const QString& to);
    bool removePerson(const QString& group, const QString& email);
    // Removes the group's entries and its people.
    void removeGroup(const QString& group);
    bool setCanBroadcast(const QString& group, const QString& email, bool value);
    bool setBroadcastToAll(const QString& group, const QString& email, bool value);
    // The IM status of an entry (the first entry of the group when null).
    void setIM(const QString& group, bool enabled, Group* entry = nullptr);

private:
    Person* personEntry(const QString& group, const QString& email);

    std::vector<std::unique_ptr<Group>> m_groups;       // delivery order
    QHash<QString, std::vector<Group*>> m_groupsByName; // name → entries
    QHash<QString, QHash<QString, Person>> m_people;    // group → e-mail → person
    qsizetype m_personCount = 0;
};

} // namespace grouptool
