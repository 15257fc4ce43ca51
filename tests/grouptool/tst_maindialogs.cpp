// The main window opening its dialogs: "New Group" and "Add Many" open the
// new-group wizard whose upload goes to the server's address with the FTP
// settings and reloads the grid; "Add One" opens the add-person dialog over
// the grid; "Get Broadcast History" asks, asks the server and opens the
// history window that the server's answer fills.

#include "grouptool/mainwindow/frmmain.h"

#include "fakemainservices.h"
#include "fakeprompter.h"

#include "components/ftp/ftpclient.h"
#include "components/grid/nolsgrid.h"
#include "components/groupservice/nolgrouptable.h"
#include "grouptool/common/frmmsgbox.h"
#include "grouptool/dialogs/frmaddone.h"
#include "grouptool/dialogs/frmhistory.h"
#include "grouptool/dialogs/frmlogon.h"
#include "grouptool/dialogs/frmnewgroup.h"
#include "grouptool/dialogs/frmuploading.h"
#include "platform/accessibility.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/memorysettingsstore.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using grouptool::frmMain;
using ToolButton = grouptool::frmMain::ToolButton;
using platform::testing::FakeClock;
using platform::testing::FakeShell;
using platform::testing::MemorySettingsStore;

namespace {

// An FTP client that lists its calls and fails where told.
class ScriptedFtp : public components::FtpClient
{
public:
    // Logs each call as one line so a test can compare the whole sequence. The account sits in
    // brackets so an empty account still shows as "[]". The during hook runs before the result is
    // chosen, so a test can inspect the windows while the transfer is still under way.
    bool Connect(const QString& host, const QString& user, const QString& password,
                 const QString& account, const QString& port) override
    {
        calls
            << QStringLiteral("Connect %1 %2 %3 [%4] %5").arg(host, user, password, account, port);
        // An empty std::function throws bad_function_call when called, so the hook runs only when
        // a test has set one.
        if (during)
            during();
        // The error text is set on every call, so lastError matches this connection attempt.
        // failedUploadKeepsWizardAndGrid looks for this exact text inside the failure prompt. The
        // port in it is fixed here and does not come from the settings.
        m_error = connectOk ? QString() : QStringLiteral("Could not connect to 10.0.0.5:2121");
        return connectOk;
    }
    // Only the file name is logged, so the check does not depend on the data folder's path. The
    // file's bytes are kept in sent so a test can check what would have gone up. An unreadable
    // file leaves sent empty, and the call still reports success.
    bool PutFile(const QString& localPath) override
    {
        calls << QStringLiteral("PutFile %1").arg(QFileInfo(localPath).fileName());
        QFile f(localPath);
        sent = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        m_error = QString();
        return true;
    }
    void Disconnect() override { calls << QStringLiteral("Disconnect"); }
    QString lastError() const override { return m_error; }

    // The calls made, in order. Tests compare the whole list.
    QStringList calls;
    // The contents of the last file passed to PutFile.
    QByteArray sent;
    // Set to false to make Connect fail with the error text above.
    bool connectOk = true;
    std::function<void()> during; // inside Connect, as during the transfer

private:
    QString m_error;
};

// Builds an eight-field table with one record per list, in the order given, as the history event
// carries it.
NolGroupTable historyTable(const QList<QStringList>& records)
{
    NolGroupTable t(8);
    for (const QStringList& r : records)
        t.appendRecord(r);
    return t;
}

// Runs only the pending deleteLater deletions, without other events. A QPointer to a window that
// deleted itself on close then reads null.
void processDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Builds the main window on fakes and takes it through load, log-on, the first totals and one
// group row, "Sales". Every test here starts from that one-row grid.
struct Rig
{
    // settings: "key=value" pairs of CfgTool/Settings, there before the start.
    explicit Rig(const QStringList& settingPairs = {})
    {
        // The settings are written before the window exists, so it reads them on load.
        // section('=', 1) keeps everything after the first '=', so "FTPPort=2121" gives the key
        // FTPPort and the value 2121.
        for (const QString& pair : settingPairs)
            settings.write("CfgTool", "Settings", pair.section('=', 0, 0), pair.section('=', 1));
        // The quit callback does nothing, because no test in this file counts quits.
        window = new frmMain({clock, settings, shell, boxes, lock, link, [] {}});
        window->setPrompter(prompter);
        window->setFtpClient(ftp);
        // Form_Load creates the log-on dialog, so the dialog's fields can only be filled after it.
        window->Form_Load();
        window->logOnDialog()->txtRemoteIP()->setText("10.0.0.5");
        window->logOnDialog()->txtLogOnPassword()->setText("quill");
        window->logOnDialog()->btnLogOn_Click();
        // The first totals make the window visible, as tst_mainwindow shows. The dialogs opened
        // later have a shown window beneath them.
        emit link.TotalsReceived("1", "0");
        NolGroupTable groups(2);
        groups.appendRecord({"Sales", "0"});
        emit link.GroupReceived("1", groups);
        // Cleared so each test sees only the link calls its own steps cause.
        link.calls.clear();
    }
    // delete goes through data() because windowGoneDuringHistoryQuestion deletes the window
    // itself. The QPointer is then null, and deleting null does nothing.
    ~Rig() { delete window.data(); }

    // A people list file in the test's folder.
    QString list(const QByteArray& bytes)
    {
        // The name is fixed, so a second call overwrites the first list. A failed open or short
        // write returns an empty path instead.
        const QString path = dir.filePath("people.txt");
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return {};
        return path;
    }

    // Declared first, so it is destroyed last, after the window the destructor has already
    // deleted.
    QTemporaryDir dir;
    FakeClock clock;
    MemorySettingsStore settings;
    FakeShell shell;
    FakeBoxes boxes;
    FakeLock lock;
    FakeLink link;
    FakePrompter prompter;
    ScriptedFtp ftp;
    // A QPointer lets a test see that the window was destroyed.
    QPointer<frmMain> window;
};

} // namespace

class TestMainDialogs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void newGroupButtonOpensOneWizard();
    void addManyLocksTheName();
    void uploadGoesToServerAddressAndReloads_data();
    void uploadGoesToServerAddressAndReloads();
    void failedUploadKeepsWizardAndGrid();
    void addOneOpensDialogForGroup();
    void historyAskedFetchedAndShown();
    void historyDeclinedSendsNothing();
    void secondRetrievalStartsEmpty();
    void historyNoneIssued();
    void historyWithoutWindowIsDropped();
    void historyClickWhileQuestionUpIgnored();
    void windowGoneDuringHistoryQuestion();
    void dialogsOpenCentred();

private:
    // Lives for the whole run, so every test's wizard writes into the same folder.
    QTemporaryDir m_data;
};

void TestMainDialogs::initTestCase()
{
    // The wizard writes its upload file into the data folder.
    QVERIFY(m_data.isValid());
    // qputenv changes the whole process, so this must run before the first Rig creates a wizard.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
}

void TestMainDialogs::newGroupButtonOpensOneWizard()
{
    Rig rig;
    // The settings panel is opened first so the test can check that New Group hides it.
    rig.window->toolAction(ToolButton::Settings)->trigger();
    QCoreApplication::processEvents();
    rig.window->toolAction(ToolButton::NewGroup)->trigger();
    QCoreApplication::processEvents();
    // Held in a QPointer so the deletion after close() can be seen.
    QPointer<grouptool::frmNewGroup> wizard = rig.window->newGroupWizard();
    QVERIFY(wizard);
    QVERIFY(wizard->isVisible());
    QCOMPARE(wizard->windowTitle(), QString("Add New Group"));
    QVERIFY(wizard->txtDeptName()->isEnabled());
    QVERIFY(wizard->txtDeptName()->text().isEmpty());
    QVERIFY(!rig.window->picSettings()->isVisible());
    // A second click shows the same wizard, with what was typed.
    wizard->txtDeptName()->setText("Night");
    rig.window->toolAction(ToolButton::NewGroup)->trigger();
    QCoreApplication::processEvents();
    QCOMPARE(rig.window->newGroupWizard(), wizard.data());
    QCOMPARE(wizard->txtDeptName()->text(), QString("Night"));
    // Closed, the next click opens a fresh one.
    wizard->close();
    processDeletes();
    QVERIFY(wizard.isNull());
    rig.window->toolAction(ToolButton::NewGroup)->trigger();
    QCoreApplication::processEvents();
    QVERIFY(rig.window->newGroupWizard());
    QVERIFY(rig.window->newGroupWizard()->txtDeptName()->text().isEmpty());
}

void TestMainDialogs::addManyLocksTheName()
{
    Rig rig;
    // Passing a group name is the "Add Many" path. The name is filled in and cannot be edited.
    grouptool::frmNewGroup* wizard = rig.window->openNewGroup("Sales");
    QVERIFY(wizard->isVisible());
    QCOMPARE(wizard->txtDeptName()->text(), QString("Sales"));
    QVERIFY(!wizard->txtDeptName()->isEnabled());
}

void TestMainDialogs::uploadGoesToServerAddressAndReloads_data()
{
    QTest::addColumn<QStringList>("settings"); // key=value pairs in CfgTool/Settings
    QTest::addColumn<QString>("connect");
    // With no FTP settings, the built-in user, password and port are used, and the account stays
    // empty. The host always comes from the log-on dialog's address.
    QTest::newRow("defaults") << QStringList() << "Connect 10.0.0.5 IM 80642 [] 21";
    // Only the listed keys change. The account has no setting here and stays empty.
    QTest::newRow("site's port and account")
        << QStringList{"FTPPort=2121", "FTPUser=upload", "FTPPassword=s3cret"}
        << "Connect 10.0.0.5 upload s3cret [] 2121";
}

void TestMainDialogs::uploadGoesToServerAddressAndReloads()
{
    QFETCH(QStringList, settings);
    QFETCH(QString, connect);
    Rig rig(settings);
    QPointer<grouptool::frmNewGroup> wizard = rig.window->openNewGroup();
    wizard->txtDeptName()->setText("night shift");
    // Two CRLF-ended records make lblMany read "2".
    wizard->dropFiles(
        {rig.list("Ann,Archer,ann@example.org,AnnA\r\nBo,Berg,bo@example.org,BoB\r\n")});
    QCOMPARE(wizard->lblMany()->text(), QString("2"));
    // One Yes, for the confirmation question before the upload.
    rig.prompter.answers = {true};
    bool uploadingShownDuringTransfer = false;
    // Its appearance is an alert to assistive technology, read at once.
    QList<QObject*> alerts;
    // Collects the objects of every Alert event. The scope guard removes the listener even when a
    // QVERIFY returns early, so later tests are not affected.
    platform::setAccessibilityListener([&](QAccessibleEvent* event) {
        if (event->type() == QAccessible::Alert)
            alerts << event->object();
    });
    auto restore = qScopeGuard([] { platform::setAccessibilityListener({}); });
    QString readOut;
    // This runs inside Connect, that is, in the middle of the upload. The uploading window must
    // already be visible and be the only alert so far. Its accessible role, name and description
    // make up the text a screen reader would say.
    rig.ftp.during = [&] {
        QWidget* uploading = wizard->uploadingWindow();
        uploadingShownDuringTransfer = uploading && uploading->isVisible();
        if (uploading && alerts == QList<QObject*>{uploading}) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(uploading);
            if (iface->role() == QAccessible::AlertMessage)
                readOut =
                    iface->text(QAccessible::Name) + ": " + iface->text(QAccessible::Description);
        }
    };
    // FakeClock time is simulated, so the waits below cost no real time but can still be measured.
    const qint64 start = rig.clock.elapsedMs();
    wizard->btnGO()->click();
    QVERIFY(uploadingShownDuringTransfer);
    QCOMPARE(readOut,
             QString("Uploading: Uploading File to Tarvo-Server     One Moment Please ..."));
    // The file is named PList.txt whatever list was dropped. Disconnect follows PutFile.
    QCOMPARE(rig.ftp.calls, QStringList({connect, "PutFile PList.txt", "Disconnect"}));
    // The typed name goes into the file upper-cased: "night shift" becomes "NIGHT SHIFT".
    QVERIFY(rig.ftp.sent.contains("<DeptName>NIGHT SHIFT</DeptName>\r\n"));
    QVERIFY(rig.ftp.sent.contains("<PList>\r\nAnn,Archer,ann@example.org,AnnA\r\n"));
    // 3 s after the transfer, 1 s before the reload, 4 s after it.
    QCOMPARE(rig.clock.elapsedMs() - start, 3000 + 1000 + 4000);
    // The reload logs on again with the password typed in the log-on dialog.
    QCOMPARE(rig.link.calls, QStringList{"LogOnAndLoad(OS-DBT,quill)"});
    // The reload empties the grid, and this fake link sends no group events to fill it again.
    QCOMPARE(rig.window->NolSGrid1()->Rows(), 0); // refilled by the server's events
    processDeletes();
    QVERIFY(wizard.isNull());
    // A successful upload asks nothing more and reports nothing through the prompter.
    QCOMPARE(rig.prompter.shown.size(), 1); // the question only
}

void TestMainDialogs::failedUploadKeepsWizardAndGrid()
{
    Rig rig({"FTPPort=2121"});
    // Connect now fails, so nothing is put and nothing is reloaded.
    rig.ftp.connectOk = false;
    QPointer<grouptool::frmNewGroup> wizard = rig.window->openNewGroup();
    wizard->txtDeptName()->setText("Night");
    wizard->dropFiles({rig.list("Ann,Archer,ann@example.org,AnnA\r\n")});
    rig.prompter.answers = {true};
    wizard->btnGO()->click();
    // Two prompts: the question, then the failure report.
    QCOMPARE(rig.prompter.shown.size(), 2);
    const grouptool::Prompt failure = rig.prompter.shown.last();
    QCOMPARE(failure.title, QString("Upload Failed"));
    QVERIFY2(failure.text().contains("Could not connect to 10.0.0.5:2121"),
             qPrintable(failure.text()));
    processDeletes();
    QVERIFY(wizard);
    QVERIFY(wizard->isVisible());
    QCOMPARE(wizard->txtDeptName()->text(), QString("Night"));
    // The wizard's own grid still holds the one dropped person, and the main grid still holds the
    // Sales row from the Rig.
    QCOMPARE(wizard->NolSGrid1()->Rows(), 1);
    // The uploading window may have been destroyed or only hidden. Either is accepted.
    QVERIFY(!wizard->uploadingWindow() || !wizard->uploadingWindow()->isVisible());
    QVERIFY(!wizard->frameOneMomentPlease()->isVisible());
    QVERIFY(rig.link.calls.isEmpty()); // no reload
    QCOMPARE(rig.window->NolSGrid1()->Rows(), 1);
}

void TestMainDialogs::addOneOpensDialogForGroup()
{
    Rig rig;
    // openAddOne returns the dialog it opened or reused.
    QPointer<grouptool::frmAddOne> dialog = rig.window->openAddOne("Sales");
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QString("Add Person to Group"));
    QCOMPARE(dialog->txtGroupName()->text(), QString("Sales"));
    // Another group's "Add One" while it is open: the same dialog, that group.
    QCOMPARE(rig.window->openAddOne("Support"), dialog.data());
    QCOMPARE(dialog->txtGroupName()->text(), QString("Support"));
    // Switched back to Sales, so the add below goes to the group the grid holds.
    rig.window->openAddOne("Sales");

    dialog->txtFirstName()->setText("Ada");
    dialog->txtLastName()->setText("Lovelace");
    dialog->txtEmail()->setText("ada@example.org");
    // The server answers later: the dialog stays, a second click sends nothing.
    rig.link.hold = true;
    dialog->btnAdd()->click();
    dialog->btnAdd()->click();
    // One call only: the email, first name and last name, then flags and the group name, in this
    // order.
    QCOMPARE(rig.link.calls, QStringList{"AddPerson(ada@example.org,Ada,Lovelace,1,0,1,Sales,0)"});
    // The grid changes only when the answer arrives.
    QCOMPARE(rig.window->NolSGrid1()->Rows(), 1);
    processDeletes();
    QVERIFY(dialog && dialog->isVisible());
    // Delivering the held answer adds the person row (1 → 2 rows) and lets the dialog close
    // itself.
    QVERIFY(rig.link.release());
    QCOMPARE(rig.window->NolSGrid1()->Rows(), 2);
    rig.link.hold = false;
    processDeletes();
    QVERIFY(dialog.isNull());

    // The same address again in that group is refused by the dialog.
    dialog = rig.window->openAddOne("Sales");
    dialog->txtFirstName()->setText("Ada");
    dialog->txtLastName()->setText("L");
    dialog->txtEmail()->setText("ada@example.org");
    dialog->btnAdd()->click();
    QCOMPARE(rig.prompter.shown.size(), 1);
    QCOMPARE(rig.prompter.shown[0].title, QString("No Duplicate Emails"));
    QCOMPARE(rig.link.calls.size(), 1);
    QVERIFY(dialog && dialog->isVisible());
}

void TestMainDialogs::historyAskedFetchedAndShown()
{
    Rig rig;
    rig.prompter.answers = {true};
    // The first click's Yes sends the request and opens the history window before any answer.
    rig.window->btnBCastHistiry()->click();
    QCoreApplication::processEvents();
    QCOMPARE(rig.prompter.shown.size(), 1);
    QCOMPARE(rig.prompter.shown[0].title, QString("Retrieve Broadcast History"));
    QCOMPARE(rig.link.calls, QStringList{"GetBroadcastHistory()"});
    QPointer<grouptool::frmHistory> history = rig.window->historyWindow();
    QVERIFY(history);
    QVERIFY(history->isVisible());
    // Until the answer arrives the title has no count.
    QCOMPARE(history->windowTitle(), QString("Broadcast History for"));

    const qint64 start = rig.clock.elapsedMs();
    // Two records whose "ID #" values are 10 and 9, in that order.
    emit rig.link.HistoryReceived(
        "2", historyTable({{"1", "10", "01/02/26", "01/09/26", "high", "Ann", "ann@x", "Ten"},
                           {"2", "9", "01/01/26", "01/08/26", "low", "Bo", "", "Nine"}}));
    // The clock advances 50 ms per record: 2 × 50 = 100 ms.
    QCOMPARE(rig.clock.elapsedMs() - start, 2 * 50);
    QCOMPARE(history->NolSGrid1()->Rows(), 2);
    // Sorted ascending, ID 9 (the second record) lands in row 1.
    QCOMPARE(history->NolSGrid1()->CellText(1, 2), QString("9")); // sorted by "ID #"
    // Row 2 is the ID 10 record, whose "high" is shown as "H".
    QCOMPARE(history->NolSGrid1()->CellText(2, 3), QString("H"));
    // Name and address are joined. An empty address still leaves the brackets: "Bo<>".
    QCOMPARE(history->NolSGrid1()->CellText(1, 5), QString("Bo<>"));
    // The count in the title is the event's first argument, "2".
    QVERIFY(history->windowTitle().startsWith("2 Broadcasts Issued as of "));
    QVERIFY(rig.window->messageBox());
    QCOMPARE(rig.window->messageBox()->message(), QString("BroadCast History Retrieval Complete."));
}

void TestMainDialogs::historyDeclinedSendsNothing()
{
    Rig rig;
    rig.prompter.answers = {false};
    // A No answer ends the click before any request is sent or any window opens.
    rig.window->btnBCastHistiry_Click();
    QCOMPARE(rig.prompter.shown.size(), 1);
    QVERIFY(rig.link.calls.isEmpty());
    QVERIFY(!rig.window->historyWindow());
}

void TestMainDialogs::secondRetrievalStartsEmpty()
{
    Rig rig;
    // One Yes for each of the two clicks.
    rig.prompter.answers = {true, true};
    rig.window->btnBCastHistiry_Click();
    QPointer<grouptool::frmHistory> history = rig.window->historyWindow();
    emit rig.link.HistoryReceived("2",
                                  historyTable({{"1", "1", "d", "e", "N", "A", "a@x", "one"},
                                                {"2", "2", "d", "e", "N", "A", "a@x", "two"}}));
    QCOMPARE(history->NolSGrid1()->Rows(), 2);

    rig.window->btnBCastHistiry_Click();
    // The same history window is reused. Its rows and title are cleared before the new answer
    // arrives.
    QCOMPARE(rig.window->historyWindow(), history.data()); // the same window
    QCOMPARE(history->NolSGrid1()->Rows(), 0);
    QCOMPARE(history->windowTitle(), QString("Broadcast History for"));
    emit rig.link.HistoryReceived("1",
                                  historyTable({{"1", "3", "d", "e", "N", "A", "a@x", "three"}}));
    QCOMPARE(history->NolSGrid1()->Rows(), 1);
    QCOMPARE(history->NolSGrid1()->CellText(1, 6), QString("three"));
    QCOMPARE(rig.link.calls, QStringList({"GetBroadcastHistory()", "GetBroadcastHistory()"}));
}

void TestMainDialogs::historyNoneIssued()
{
    Rig rig;
    rig.prompter.answers = {true};
    rig.window->btnBCastHistiry_Click();
    // A zero count with no records.
    emit rig.link.HistoryReceived("0", historyTable({}));
    QCOMPARE(rig.window->messageBox()->message(),
             QString("You have not Issued any Broadcasts to your users."));
    // The window stays open and empty, next to the message box.
    QVERIFY(rig.window->historyWindow());
    QCOMPARE(rig.window->historyWindow()->NolSGrid1()->Rows(), 0);
    QCOMPARE(rig.window->historyWindow()->windowTitle(), QString("Broadcast History for"));
}

void TestMainDialogs::historyWithoutWindowIsDropped()
{
    Rig rig;
    const qint64 start = rig.clock.elapsedMs();
    // No retrieval was asked for, so the event is ignored: no simulated delay, no message, no
    // window.
    emit rig.link.HistoryReceived("1", historyTable({{"1", "3", "d", "e", "N", "A", "a@x", "x"}}));
    QCOMPARE(rig.clock.elapsedMs(), start);
    QVERIFY(!rig.window->messageBox());
    QVERIFY(!rig.window->historyWindow());
}

void TestMainDialogs::historyClickWhileQuestionUpIgnored()
{
    Rig rig;
    rig.prompter.answers = {true, true};
    int nested = 0;
    // onShow runs while the question is up. The counter limits the nested click to the first
    // showing.
    rig.prompter.onShow = [&](const grouptool::Prompt&) {
        if (nested++ == 0)
            rig.window->btnBCastHistiry_Click(); // a second click while the box is up
    };
    rig.window->btnBCastHistiry_Click();
    // The nested click asks no second question and sends no second request.
    QCOMPARE(rig.prompter.shown.size(), 1);
    QCOMPARE(rig.link.calls, QStringList{"GetBroadcastHistory()"});
}

void TestMainDialogs::windowGoneDuringHistoryQuestion()
{
    Rig rig;
    rig.prompter.answers = {true};
    // The window is destroyed while its own question is up. The click must notice this and send
    // nothing afterwards.
    rig.prompter.onShow = [&](const grouptool::Prompt&) { delete rig.window.data(); };
    rig.window->btnBCastHistiry_Click();
    QVERIFY(rig.window.isNull());
    QVERIFY(rig.link.calls.isEmpty());
}

void TestMainDialogs::dialogsOpenCentred()
{
    Rig rig;
    rig.prompter.answers = {true};
    rig.window->btnBCastHistiry_Click();
    // The history window exists because of the Yes answered just above.
    const QList<QWidget*> windows{rig.window->openNewGroup(), rig.window->openAddOne("Sales"),
                                  rig.window->historyWindow()};
    for (QWidget* w : windows) {
        QVERIFY(w);
        // The distance between the frame's centre and the centre of the screen's available area.
        // Allowing up to 2 pixels in total covers rounding when sizes are odd.
        const QPoint off = w->frameGeometry().center() - w->screen()->availableGeometry().center();
        QVERIFY2(off.manhattanLength() <= 2, qPrintable(w->objectName()));
    }
}

QTEST_MAIN(TestMainDialogs)
#include "tst_maindialogs.moc"
