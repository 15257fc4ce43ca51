// The add-person dialog without its widgets: the checks in order with their
// texts, the duplicate test, and the hand-over to the main window.

#include "fakeprompter.h"

#include "grouptool/dialogs/addperson.h"
#include "grouptool/dialogs/mainwindowlink.h"

#include <QTest>

using grouptool::AddPersonInput;
using grouptool::Prompt;

namespace {

// A grid of one group with one person, compared as the main window compares:
// exactly, case included.
class FakeMainWindow : public grouptool::MainWindowLink
{
public:
    bool IsEmailInGroup(const QString& group, const QString& email) override
    {
        lookups.append(group + QLatin1Char('/') + email);
        return group == QLatin1String("Sales") && email == QLatin1String("ada@example.com");
    }
    bool AddThisPersonToGroup(const QString& group, const QString& first, const QString& last,
                              const QString& email, bool can1, bool can2) override
    {
        // Recorded as "group|first|last|email|Y|N", with Y or N for each flag.
        added.append(
            QStringList{group, first, last, email, can1 ? "Y" : "N", can2 ? "Y" : "N"}.join(
                QLatin1Char('|')));
        // Set false to play a server that refuses the new person.
        return serverAgrees;
    }
    void ClearGridAndRefresh() override {}

    QStringList lookups;
    QStringList added;
    bool serverAgrees = true;
};

// Fills only the group and the three texts; every other field keeps the value AddPersonInput gives
// it.
AddPersonInput input(const QString& first, const QString& last, const QString& email,
                     const QString& group = QStringLiteral("Sales"))
{
    AddPersonInput in;
    in.group = group;
    in.firstName = first;
    in.lastName = last;
    in.email = email;
    return in;
}

} // namespace

class TestAddPerson : public QObject
{
    Q_OBJECT

private slots:
    void checksInOrder_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        // A row with an empty text and title expects the dialog to close with no message and one
        // person added.
        QTest::newRow("all empty") << ""
                                   << ""
                                   << ""
                                   << "Sales"
                                   << "First Name Please"
                                   << "First Name";
        QTest::newRow("last and email empty") << "Bo"
                                              << ""
                                              << ""
                                              << "Sales"
                                              << "Last Name Please"
                                              << "Last Name";
        QTest::newRow("email empty") << "Bo"
                                     << "Roe"
                                     << ""
                                     << "Sales"
                                     << "Email Address Please"
                                     << "Email Address";
        // An empty first name is reported even though the address is also a duplicate, so the name
        // checks come before the duplicate check.
        QTest::newRow("first empty, email duplicate") << ""
                                                      << "Roe"
                                                      << "ada@example.com"
                                                      << "Sales"
                                                      << "First Name Please"
                                                      << "First Name";
        QTest::newRow("duplicate") << "Bo"
                                   << "Roe"
                                   << "ada@example.com"
                                   << "Sales"
                                   << "ada@example.com is already in Sales"
                                   << "No Duplicate Emails";
        // The duplicate check only looks in the given group.
        QTest::newRow("same address, other group") << "Bo"
                                                   << "Roe"
                                                   << "ada@example.com"
                                                   << "Support"
                                                   << ""
                                                   << "";
        // The fake compares case-sensitively, so "Ada@" is a new address.
        QTest::newRow("address differing in case") << "Bo"
                                                   << "Roe"
                                                   << "Ada@example.com"
                                                   << "Sales"
                                                   << ""
                                                   << "";
        // Names and address made of spaces pass, so the checks are not trimmed.
        QTest::newRow("spaces are a name") << " "
                                           << " "
                                           << " "
                                           << "Sales"
                                           << ""
                                           << "";
    }

    void checksInOrder()
    {
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, email);
        QFETCH(QString, group);
        QFETCH(QString, text);
        QFETCH(QString, title);
        FakeMainWindow mainWindow;
        FakePrompter prompter;
        // closed is true when the dialog would close, which happens only after the person has been
        // handed over.
        const bool closed =
            grouptool::addPerson(input(first, last, email, group), mainWindow, prompter);
        if (text.isEmpty()) {
            QVERIFY(closed);
            QVERIFY(prompter.shown.isEmpty());
            QCOMPARE(mainWindow.added.size(), 1);
            return;
        }
        QVERIFY(!closed);
        QCOMPARE(prompter.shown.size(), 1);
        // The one message must match exactly: its text, its title, an exclamation icon and only an
        // OK button.
        QCOMPARE(prompter.shown.at(0),
                 (Prompt{{text}, title, Prompt::Icon::Exclamation, Prompt::Buttons::Ok}));
        QVERIFY(mainWindow.added.isEmpty());
    }

    void startValuesAndTheHandOver()
    {
        FakeMainWindow mainWindow;
        FakePrompter prompter;
        QVERIFY(grouptool::addPerson(
            input(QStringLiteral("Bo"), QStringLiteral("Roe"), QStringLiteral("bo@example.com")),
            mainWindow, prompter));
        // One duplicate lookup in the chosen group, then one hand-over.
        QCOMPARE(mainWindow.lookups, QStringList{QStringLiteral("Sales/bo@example.com")});
        // Y|N shows the defaults: may broadcast, not to all.
        QCOMPARE(mainWindow.added, QStringList{QStringLiteral("Sales|Bo|Roe|bo@example.com|Y|N")});

        AddPersonInput in =
            input(QStringLiteral("Cy"), QStringLiteral("Li"), QStringLiteral("cy@example.com"));
        in.canBroadcast = false;
        in.broadcastToAll = true;
        QVERIFY(grouptool::addPerson(in, mainWindow, prompter));
        // Both flags are passed through as set: N|Y.
        QCOMPARE(mainWindow.added.last(), QStringLiteral("Sales|Cy|Li|cy@example.com|N|Y"));
    }

    void serverRefusalKeepsTheDialogWithoutAMessage()
    {
        FakeMainWindow mainWindow;
        mainWindow.serverAgrees = false;
        FakePrompter prompter;
        QVERIFY(!grouptool::addPerson(
            input(QStringLiteral("Bo"), QStringLiteral("Roe"), QStringLiteral("bo@example.com")),
            mainWindow, prompter));
        // The hand-over was tried once; a refusal shows no message and leaves the dialog open.
        QCOMPARE(mainWindow.added.size(), 1);
        QVERIFY(prompter.shown.isEmpty());
    }
};

// No widgets are made, so no application with a GUI is needed.
QTEST_GUILESS_MAIN(TestAddPerson)
#include "tst_addperson.moc"
