// The group model on its own, without a window: groups with their number of
// people and IM status, people keyed by group and e-mail with their rights,
// and the operations the grid calls.

#include "grouptool/model/groupmodel.h"

#include <QTest>

using grouptool::GroupModel;

namespace {

// Builds a person with fixed first and last names; both broadcast rights are off unless asked for.
GroupModel::Person person(const QString& email, bool can = false, bool toAll = false)
{
    GroupModel::Person p;
    p.email = email;
    p.firstName = QStringLiteral("F");
    p.lastName = QStringLiteral("L");
    p.canBroadcast = can;
    p.broadcastToAll = toAll;
    return p;
}

} // namespace

class TestGroupModel : public QObject
{
    Q_OBJECT
private slots:
    void loadKeepsCountsAndPeople()
    {
        GroupModel m;
        m.addGroup({"Sales", 2});
        m.addGroup({"sales", 0});
        m.addPerson("Sales", person("a@x", true));
        m.addPerson("Sales", person("b@x"));
        // A person can be stored under a group that was never added: IsEmailInGroup finds them,
        // but hasGroup stays false.
        m.addPerson("Lost", person("c@x")); // a group that was not delivered
        // Two groups, because group names are case-sensitive and "Sales" and "sales" are kept
        // apart.
        QCOMPARE(m.groupCount(), 2);
        QCOMPARE(m.personCount(), 3);
        QCOMPARE(m.group("Sales")->people, 2);
        QCOMPARE(m.group("Sales")->im, GroupModel::IM::Unknown);
        QVERIFY(m.IsEmailInGroup("Sales", "a@x"));
        QVERIFY(!m.IsEmailInGroup("sales", "a@x")); // case counts
        QVERIFY(!m.IsEmailInGroup("Sales", "A@x"));
        QVERIFY(m.IsEmailInGroup("Lost", "c@x"));
        QVERIFY(!m.hasGroup("Lost"));
        QVERIFY(m.person("Sales", "a@x")->canBroadcast);
        // Delivered again: the later values count, still one person.
        m.addPerson("Sales", person("a@x", false, true));
        QCOMPARE(m.personCount(), 3);
        // Adding the same address to the same group again replaces the rights, so the count stays
        // 3.
        QVERIFY(!m.person("Sales", "a@x")->canBroadcast);
        QVERIFY(m.person("Sales", "a@x")->broadcastToAll);
        // Clearing empties the groups and the people, including those under a group that was never
        // added.
        m.clear();
        QCOMPARE(m.groupCount(), 0);
        QCOMPARE(m.personCount(), 0);
        QVERIFY(!m.IsEmailInGroup("Sales", "a@x"));
    }

    void countsHaveNoLowerBound()
    {
        GroupModel m;
        m.addGroup({"G", 0});
        // Counts may drop below zero: 0 goes to -1, then -2, and one increase gives -1.
        QCOMPARE(m.ChangeGroupCount("G", false), -1);
        QCOMPARE(m.ChangeGroupCount("G", false), -2);
        QCOMPARE(m.ChangeGroupCount("G", true), -1);
        // An unknown group yields 0 and is not created by the call.
        QCOMPARE(m.ChangeGroupCount("none", true), 0);
        QVERIFY(!m.hasGroup("none"));
    }

    void aGroupDeliveredTwiceKeepsBothEntries()
    {
        GroupModel m;
        GroupModel::Group* first = m.addGroup({"G", 3});
        GroupModel::Group* second = m.addGroup({"G", 7});
        QCOMPARE(m.entries("G").size(), size_t(2));
        // Without an entry pointer, group, ChangeGroupCount and setIM all act on the first entry
        // added: its 3 becomes 4, while the second's 7 becomes 8 only when that entry is passed.
        QCOMPARE(m.group("G"), first);
        QCOMPARE(m.ChangeGroupCount("G", true), 4);
        QCOMPARE(m.ChangeGroupCount("G", true, second), 8);
        m.setIM("G", true, second);
        QCOMPARE(second->im, GroupModel::IM::Enabled);
        QCOMPARE(first->im, GroupModel::IM::Unknown);
        m.setIM("G", false);
        QCOMPARE(first->im, GroupModel::IM::Disabled);
    }

    void moveCopyRemove()
    {
        GroupModel m;
        m.addGroup({"A", 1});
        m.addGroup({"B", 1});
        m.addPerson("A", person("p@x", true));
        m.addPerson("B", person("q@x"));
        // Moving keeps the person's values; onto a group holding the address: refused.
        QVERIFY(m.movePerson("p@x", "A", "B"));
        QVERIFY(!m.IsEmailInGroup("A", "p@x"));
        QVERIFY(m.person("B", "p@x")->canBroadcast);
        // Moving a person onto the group they are already in is refused.
        QVERIFY(!m.movePerson("q@x", "B", "B"));
        m.addPerson("A", person("q@x"));
        // Refused because B already holds q@x, so q@x stays in A and the count remains 3.
        QVERIFY(!m.movePerson("q@x", "A", "B"));
        QVERIFY(!m.movePerson("nobody@x", "A", "B"));
        QCOMPARE(m.personCount(), 3);
        // Rights.
        QVERIFY(m.setCanBroadcast("B", "q@x", true));
        QVERIFY(m.setBroadcastToAll("B", "q@x", true));
        QVERIFY(m.person("B", "q@x")->canBroadcast && m.person("B", "q@x")->broadcastToAll);
        // False because p@x was moved out of A.
        QVERIFY(!m.setCanBroadcast("A", "p@x", true));
        // Removing one person, then a whole group with its people.
        QVERIFY(m.removePerson("A", "q@x"));
        QVERIFY(!m.removePerson("A", "q@x"));
        QCOMPARE(m.personCount(), 2);
        // B's two people go with it; A is already empty, so the count becomes 0.
        m.removeGroup("B");
        QVERIFY(!m.hasGroup("B"));
        QCOMPARE(m.personCount(), 0);
        QVERIFY(m.hasGroup("A"));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestGroupModel)
#include "tst_groupmodel.moc"
