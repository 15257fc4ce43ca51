// The group tool's main window: start-up (hidden, the single-copy warning,
// the log-on dialog), the server's events (totals, rows, messages, the
// administrator's address), the toolbar, the settings panel's rules, the help
// link and the resize arithmetic.

#include "grouptool/mainwindow/frmmain.h"

#include "fakemainservices.h"
#include "fakeprompter.h"
#include "grouptool/dialogs/frmaddone.h"
#include "grouptool/dialogs/frmhistory.h"

#include "components/grid/nolsgrid.h"
#include "components/groupservice/nolgrouptable.h"
#include "grouptool/dialogs/frmlogon.h"
#include "grouptool/dialogs/frmnewgroup.h"
#include "grouptool/dialogs/frmuploading.h"
#include "grouptool/common/frmmsgbox.h"
#include "grouptool/mainwindow/groupgrid.h"
#include "grouptool/mainwindow/grouplink.h"
#include "grouptool/common/messageboxes.h"
#include "platform/instancelock.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/memorysettingsstore.h"
#include "platform/twips.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include <functional>
#include <memory>

using grouptool::frmMain;
using grouptool::MessageBoxes;
using ToolButton = grouptool::frmMain::ToolButton;
using platform::testing::FakeClock;
using platform::testing::FakeShell;
using platform::testing::MemorySettingsStore;

namespace {

// Two-field group records, a name then a person count, one per list.
NolGroupTable groupTable(const QList<QStringList>& records)
{
    NolGroupTable t(2);
    for (const QStringList& r : records)
        t.appendRecord(r);
    return t;
}

// Seventeen-field person records. Each has its address in field 5, first and last name in fields
// 14 and 15, and "Y" in field 16. The other fields stay empty.
NolGroupTable personTable(const QStringList& emails)
{
    NolGroupTable t(17);
    for (const QString& e : emails) {
        QStringList f(17);
        f[5] = e;
        f[14] = "First";
        f[15] = "Last";
        f[16] = "Y";
        t.appendRecord(f);
    }
    return t;
}

// Unlike the Rig in tst_maindialogs, load and log-on are separate steps, so tests can check the
// state in between. Quit requests are counted in quits.
struct Rig
{
    Rig()
    {
        // The quit callback captures this, so a Rig must not be copied or moved while the window
        // lives.
        window = new frmMain({clock, settings, shell, boxes, lock, link, [this] { ++quits; }});
    }
    ~Rig() { delete window.data(); }

    void load(bool otherCopy = false)
    {
        // Set before Form_Load, which is where another copy is detected.
        lock.other = otherCopy;
        window->Form_Load();
    }

    // Logs on through the dialog and delivers the first totals.
    void logOn(const QString& password = "quill")
    {
        window->logOnDialog()->txtRemoteIP()->setText("10.0.0.5");
        window->logOnDialog()->txtLogOnPassword()->setText(password);
        window->logOnDialog()->btnLogOn_Click();
        // The first totals are what shows the main window and ends the log-on dialog.
        emit link.TotalsReceived("2", "3");
        // Lets queued work such as the dialog's deferred close run before the test goes on.
        QCoreApplication::processEvents();
    }

    void press(ToolButton b)
    {
        // Triggers the action the way a toolbar click would, then runs the queued events.
        window->toolAction(b)->trigger();
        QCoreApplication::processEvents();
    }

    FakeClock clock;
    MemorySettingsStore settings;
    FakeShell shell;
    FakeBoxes boxes;
    FakeLock lock;
    FakeLink link;
    int quits = 0;
    QPointer<frmMain> window;
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void startsHiddenWithLogOnDialog_data();
    void startsHiddenWithLogOnDialog();
    void toolbar();
    void firstTotalsShowWindowAndCloseDialog();
    void laterTotalsOnlyUpdateLabels();
    void rejectionGoesToOpenDialogOnly();
    void closingDialogBeforeLogOnQuits();
    void loadEventsFillGrid();
    void serverMessageWindow();
    void adminInfoFillsEmail_data();
    void adminInfoFillsEmail();
    void applyRule_data();
    void applyRule();
    void applyKeepsLogOnPassword();
    void getIt_data();
    void getIt();
    void settingsPanelSwitching();
    void refreshButtonReloads();
    void refreshGridWaitsThenReloads();
    void refreshGridWindowClosedDuringWait();
    void help_data();
    void help();
    void addThisPersonGoesThroughLink();
    void resizeArithmetic_data();
    void resizeArithmetic();
    void resizeWindow();
    void groupPortOverride();
    void failedCallsAreShown_data();
    void failedCallsAreShown();
    void lostConnectionIsShownOnce_data();
    void lostConnectionIsShownOnce();
    void failedRefreshIsShown();
    void refreshAbandonsLoadOnItsWay();
    void refreshWhileRefreshingIsLeftToIt();
    void toolbarClickGivesPointerBack();
    void closingEndsProgramWithLastWindow_data();
    void closingEndsProgramWithLastWindow();
    void logOnDialogIsNotInTaskBar();
};

void TestMainWindow::startsHiddenWithLogOnDialog_data()
{
    QTest::addColumn<bool>("otherCopy");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("first copy") << false << QStringList();
    // The warning is shown, but every check below still holds for this row: hidden window, open
    // dialog, no link calls.
    QTest::newRow("second copy: warning, start-up goes on")
        << true
        << QStringList{"Nolvar Grouping Tool: Nolvar Grouping Tool Already Running. / "
                       "Try Ctrl-Alt-Del, then End Task first."};
}

void TestMainWindow::startsHiddenWithLogOnDialog()
{
    QFETCH(bool, otherCopy);
    QFETCH(QStringList, boxes);
    Rig rig;
    rig.load(otherCopy);
    QCOMPARE(rig.boxes.shown, boxes);
    frmMain& w = *rig.window;
    QCOMPARE(w.windowTitle(), QString("Nolvar Grouping Tool"));
    QVERIFY(!w.isVisible());
    QVERIFY(w.logOnDialog());
    QVERIFY(w.logOnDialog()->isVisible());
    QVERIFY(!w.logOnDialog()->isModal());
    QVERIFY(w.runValues().LogOnOpen);
    QVERIFY(w.picSettings()->isHidden());
    // Text1 and imgLink start at a negative x, outside the visible area.
    QVERIFY(w.Text1()->x() < 0);
    QVERIFY(w.imgLink()->x() < 0);
    QCOMPARE(w.NolSGrid1()->Columns(), 12);
    QCOMPARE(w.NolSGrid1()->Images().size(), 2);
    QCOMPARE(w.lblTotalGroups()->text(), QString());
    // Nothing goes to the server before the log-on button is pressed.
    QVERIFY(rig.link.calls.isEmpty());
}

void TestMainWindow::toolbar()
{
    Rig rig;
    rig.load();
    QStringList captions;
    for (QAction* a : rig.window->cToolbar1()->actions()) {
        captions << a->text();
        QVERIFY(!a->icon().isNull());
    }
    // Exactly these four actions, in this order, each with an icon.
    QCOMPARE(captions, QStringList({"New Group", "Refresh Grid", "Settings", "Help"}));
    QCOMPARE(rig.window->cToolbar1()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
}

void TestMainWindow::firstTotalsShowWindowAndCloseDialog()
{
    Rig rig;
    rig.load();
    QPointer<grouptool::frmLogOn> dialog = rig.window->logOnDialog();
    dialog->txtRemoteIP()->setText("10.0.0.5");
    dialog->txtLogOnPassword()->setText("quill");
    QCOMPARE(rig.window->txtPassword()->text(), QString("quill")); // mirrored at once
    dialog->btnLogOn_Click();
    // The server address goes first, with port 1959 when no group port is set (see
    // groupPortOverride). The log-on and load follow with the typed password.
    QCOMPARE(rig.link.calls,
             QStringList({"SetServer(10.0.0.5,1959)", "LogOnAndLoad(OS-DBT,quill)"}));
    // The window stays hidden until the server's first totals arrive.
    QVERIFY(!rig.window->isVisible());
    emit rig.link.TotalsReceived("12", "345");
    QVERIFY(rig.window->isVisible());
    QVERIFY(!rig.window->runValues().LogOnOpen);
    QCOMPARE(rig.window->runValues().LogOnPassword, QString("quill"));
    QCOMPARE(rig.window->lblTotalGroups()->text(), QString("12"));
    QCOMPARE(rig.window->lblTotalPeople()->text(), QString("345"));
    QCOMPARE(rig.quits, 0); // the window was shown before the dialog closed
    // The dialog is deleted later through the event loop, so the test waits for it.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 10000);
}

void TestMainWindow::laterTotalsOnlyUpdateLabels()
{
    Rig rig;
    rig.load();
    rig.logOn();
    // Later totals only rewrite the two labels. The stored log-on password stays as it was.
    emit rig.link.TotalsReceived("7", "8");
    QVERIFY(rig.window->isVisible());
    QCOMPARE(rig.window->lblTotalGroups()->text(), QString("7"));
    QCOMPARE(rig.window->lblTotalPeople()->text(), QString("8"));
    QCOMPARE(rig.window->runValues().LogOnPassword, QString("quill"));
}

void TestMainWindow::rejectionGoesToOpenDialogOnly()
{
    Rig rig;
    rig.load();
    rig.window->logOnDialog()->txtLogOnPassword()->setText("wrong");
    // Makes the server refuse inside the LogOnAndLoad call itself, as an immediate answer would.
    rig.link.during = [&](const QString& call) {
        if (call.startsWith("LogOnAndLoad"))
            emit rig.link.LogOnRejected();
    };
    rig.window->logOnDialog()->btnLogOn_Click();
    QCOMPARE(rig.boxes.shown.size(), 1);
    QVERIFY(rig.boxes.shown[0].startsWith("Log-On Failed: Log-On Failed. Password Incorrect."));
    // The log-on button is enabled again so the user can retry.
    QVERIFY(rig.window->logOnDialog()->btnLogOn()->isEnabled());

    // After the log-on, a refusal (a refresh with a changed password) is ignored.
    rig.link.during = nullptr;
    rig.logOn();
    emit rig.link.LogOnRejected();
    QCOMPARE(rig.boxes.shown.size(), 1);
}

void TestMainWindow::closingDialogBeforeLogOnQuits()
{
    Rig rig;
    rig.load();
    // Closing the dialog before any log-on asks once to quit and clears LogOnOpen.
    rig.window->logOnDialog()->close();
    QCOMPARE(rig.quits, 1);
    QVERIFY(!rig.window->runValues().LogOnOpen);
}

void TestMainWindow::loadEventsFillGrid()
{
    Rig rig;
    rig.load();
    rig.logOn();
    emit rig.link.GroupReceived("2", groupTable({{"Sales", "2"}, {"Ops", "1"}}));
    emit rig.link.PersonReceived("Sales", "2", personTable({"a@x", "b@x"}));
    emit rig.link.PersonReceived("Ops", "1", personTable({"c@x"}));
    grouptool::GroupGrid& grid = rig.window->grid();
    // The row order below depends on sorting, so it is forced before reading.
    grid.EnsureSorted();
    NolSGrid* g = rig.window->NolSGrid1();
    // Two group rows plus three person rows make 5 rows.
    QCOMPARE(g->Rows(), 5);
    QStringList groups;
    for (int r = 1; r <= g->Rows(); ++r)
        groups << g->CellText(r, 3) + ":" + g->CellText(r, 1);
    // Each group's header row (column 1 "1") sorts before its person rows (column 1 "0"), and
    // groups sort by name.
    QCOMPARE(groups, QStringList({"Ops:1", "Ops:0", "Sales:1", "Sales:0", "Sales:0"}));
    // Row 3 is the Sales header, showing its count "(2)".
    QCOMPARE(g->CellText(3, 4), QString("(2)"));
    QCOMPARE(g->CellText(3, 7), QString("Disable IM"));
    QVERIFY(grid.IsEmailInGroup("Sales", "b@x"));
    // A count the table does not hold does not invent records.
    emit rig.link.GroupReceived("5", groupTable({{"More", "0"}}));
    // The count says 5, but the table holds one record, so only one row is added: 5 + 1 = 6.
    QCOMPARE(g->Rows(), 6);
}

void TestMainWindow::serverMessageWindow()
{
    Rig rig;
    rig.load();
    rig.logOn();
    // Markup is shown as plain text, never rendered.
    emit rig.link.ServerMessage("<b>first</b>");
    QPointer<grouptool::frmMsgBox> box = rig.window->messageBox();
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QVERIFY(!box->isModal());
    QCOMPARE(box->windowTitle(), QString("Message from Server"));
    QCOMPARE(box->lblCaption()->textFormat(), Qt::PlainText);
    QCOMPARE(box->message(), QString("<b>first</b>"));
    // The position is kept to check that the second text does not move the box.
    const QPoint at = box->pos();
    // A second text replaces the first in the same window, which stays where it is.
    emit rig.link.ServerMessage("second");
    QCOMPARE(rig.window->messageBox(), box.data());
    QCOMPARE(box->message(), QString("second"));
    QCOMPARE(box->pos(), at);
    // The top-most step runs once, 100 ms after the window loaded.
    QVERIFY(!(box->windowFlags() & Qt::WindowStaysOnTopHint));
    // 100 simulated ms fire tmrOnTop once. It sets the stay-on-top flag, and the box stays
    // visible.
    rig.clock.advance(100);
    QVERIFY(box->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(box->isVisible());
    QVERIFY(!box->tmrOnTop()->isEnabled());
    // OK closes it; the next text opens a new one.
    box->Command1()->click();
    // OK deletes the box later through the event loop, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(box.isNull(), 10000);
    emit rig.link.ServerMessage("third");
    QVERIFY(rig.window->messageBox());
    QCOMPARE(rig.window->messageBox()->message(), QString("third"));
}

void TestMainWindow::adminInfoFillsEmail_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("applyEnabled");
    QTest::newRow("address") << "admin@example.org" << true;
    QTest::newRow("empty address empties the box") << "" << false;
}

void TestMainWindow::adminInfoFillsEmail()
{
    QFETCH(QString, email);
    QFETCH(bool, applyEnabled);
    Rig rig;
    rig.load();
    rig.logOn();
    // The password box already holds "quill", mirrored from the log-on, so a non-empty address
    // enables Apply.
    rig.window->txtNewRegEmail()->setText("old@example.org");
    QVERIFY(rig.window->btnApplyInfo()->isEnabled());
    // Twelve arguments. The address under test is the eighth.
    emit rig.link.AdminInfoReceived("Nolvar", "2", "3", "4", "5", "6", "7", email, "True", "",
                                    "server", "1");
    QCOMPARE(rig.window->txtNewRegEmail()->text(), email);
    // An empty address empties the box and so disables Apply.
    QCOMPARE(rig.window->btnApplyInfo()->isEnabled(), applyEnabled);
}

void TestMainWindow::applyRule_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("enabled");
    // Apply is enabled only when both the password and the address are non-empty.
    QTest::newRow("both empty") << ""
                                << "" << false;
    QTest::newRow("password only") << "pw"
                                   << "" << false;
    QTest::newRow("email only") << ""
                                << "a@x" << false;
    QTest::newRow("both") << "pw"
                          << "a@x" << true;
}

void TestMainWindow::applyRule()
{
    QFETCH(QString, password);
    QFETCH(QString, email);
    QFETCH(bool, enabled);
    Rig rig;
    rig.load();
    rig.window->txtPassword()->setText(password);
    rig.window->txtNewRegEmail()->setText(email);
    QCOMPARE(rig.window->btnApplyInfo()->isEnabled(), enabled);
    if (!enabled)
        return;
    // The call carries a fixed first field, six empty fields, the address, "true" and the
    // password.
    rig.window->btnApplyInfo()->click();
    QCoreApplication::processEvents();
    QCOMPARE(rig.link.calls,
             QStringList{"ApplyAdminInfo(Nolvar,,,,,,," + email + ",true," + password + ")"});
    // Sending disables Apply until one of the two boxes changes again.
    QVERIFY(!rig.window->btnApplyInfo()->isEnabled());
    // Enabled again by the next change.
    rig.window->txtNewRegEmail()->setText(email + "x");
    QVERIFY(rig.window->btnApplyInfo()->isEnabled());
}

void TestMainWindow::applyKeepsLogOnPassword()
{
    Rig rig;
    rig.load();
    rig.logOn("quill");
    rig.window->txtPassword()->setText("newpass");
    rig.window->txtNewRegEmail()->setText("a@x");
    // Apply changes the password sent to the server as admin information. Refresh still logs on
    // with the log-on password.
    rig.window->btnApplyInfo_Click();
    rig.link.calls.clear();
    rig.press(ToolButton::RefreshGrid);
    QCOMPARE(rig.link.calls, QStringList{"LogOnAndLoad(OS-DBT,quill)"});
}

void TestMainWindow::getIt_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QStringList>("calls");
    // An empty address sends nothing.
    QTest::newRow("empty box sends nothing") << "" << QStringList();
    QTest::newRow("address") << "u@x" << QStringList{"GetUserPassword(u@x)"};
}

void TestMainWindow::getIt()
{
    QFETCH(QString, email);
    QFETCH(QStringList, calls);
    Rig rig;
    rig.load();
    FakePrompter prompter;
    prompter.answers = {true};
    // Yes to the reset question that comes before the request.
    rig.window->setPrompter(prompter);
    rig.window->txtEmail()->setText(email);
    rig.window->btnGetIt()->click();
    QCoreApplication::processEvents();
    QCOMPARE(rig.link.calls, calls);
}

void TestMainWindow::settingsPanelSwitching()
{
    Rig rig;
    rig.load();
    rig.logOn();
    rig.press(ToolButton::Settings);
    QVERIFY(rig.window->picSettings()->isVisible());
    rig.press(ToolButton::Settings);
    // Settings only shows the panel. A second press does not hide it.
    QVERIFY(rig.window->picSettings()->isVisible()); // only shows
    rig.press(ToolButton::NewGroup);
    // New Group hides the panel and opens the wizard.
    QVERIFY(!rig.window->picSettings()->isVisible());
    QVERIFY(rig.window->newGroupWizard() && rig.window->newGroupWizard()->isVisible());
    rig.press(ToolButton::Settings);
    rig.press(ToolButton::RefreshGrid);
    // Refresh Grid also hides the panel and brings the grid back.
    QVERIFY(!rig.window->picSettings()->isVisible());
    QVERIFY(rig.window->NolSGrid1()->isVisible());
}

void TestMainWindow::refreshButtonReloads()
{
    Rig rig;
    rig.load();
    rig.logOn();
    emit rig.link.GroupReceived("1", groupTable({{"Sales", "0"}}));
    QCOMPARE(rig.window->NolSGrid1()->Rows(), 1);
    rig.link.calls.clear();
    rig.press(ToolButton::RefreshGrid);
    // The refresh empties the rows but keeps the 12 columns. It then logs on again with the stored
    // password.
    QCOMPARE(rig.window->NolSGrid1()->Rows(), 0);
    QCOMPARE(rig.window->NolSGrid1()->Columns(), 12);
    QCOMPARE(rig.link.calls, QStringList{"LogOnAndLoad(OS-DBT,quill)"});
    // The totals then only change the labels.
    emit rig.link.TotalsReceived("1", "0");
    QCOMPARE(rig.window->lblTotalPeople()->text(), QString("0"));
}

void TestMainWindow::refreshGridWaitsThenReloads()
{
    Rig rig;
    rig.load();
    rig.logOn();
    emit rig.link.GroupReceived("1", groupTable({{"Sales", "0"}}));
    rig.link.calls.clear();
    int rowsDuringWait = -1;
    // Fires halfway through the pause, and sees the grid already emptied.
    rig.clock.schedule(500, [&] { rowsDuringWait = rig.window->NolSGrid1()->Rows(); });
    const qint64 before = rig.clock.elapsedMs();
    rig.window->RefreshGrid();
    // RefreshGrid waits 1000 simulated ms before it reloads.
    QCOMPARE(rig.clock.elapsedMs() - before, 1000);
    QCOMPARE(rowsDuringWait, 0);
    QCOMPARE(rig.link.calls, QStringList{"LogOnAndLoad(OS-DBT,quill)"});
}

void TestMainWindow::refreshGridWindowClosedDuringWait()
{
    Rig rig;
    rig.load();
    rig.logOn();
    rig.link.calls.clear();
    // Destroys the window 300 ms into the pause. RefreshGrid must return without touching it or
    // reloading.
    rig.clock.schedule(300, [&] { delete rig.window.data(); });
    rig.window->RefreshGrid();
    QVERIFY(rig.window.isNull());
    QVERIFY(rig.link.calls.isEmpty());
}

void TestMainWindow::help_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("url");
    QTest::newRow("address") << "10.0.0.5"
                             << "http://10.0.0.5/NolGroupingTool.htm";
    QTest::newRow("name") << "nol.example.com"
                          << "http://nol.example.com/NolGroupingTool.htm";
    QTest::newRow("with a scheme and a slash, joined as typed")
        << "http://nol.example.com/"
        << "http://http://nol.example.com//NolGroupingTool.htm";
    QTest::newRow("no port even when given") << "nol:8080"
                                             << "http://nol:8080/NolGroupingTool.htm";
}

void TestMainWindow::help()
{
    QFETCH(QString, address);
    QFETCH(QString, url);
    Rig rig;
    rig.load();
    rig.window->logOnDialog()->txtRemoteIP()->setText(address);
    rig.logOn();
    rig.window->logOnDialog(); // gone
    // RemoteIP is set after the log-on, so Help reads the run values and not the closed dialog.
    rig.window->runValues().RemoteIP = address;
    rig.press(ToolButton::Help);
    // An opened or a refused URL both count. Exactly one attempt is expected.
    QCOMPARE(rig.shell.opened + rig.shell.refused, QStringList{url});
}

void TestMainWindow::addThisPersonGoesThroughLink()
{
    Rig rig;
    rig.load();
    rig.logOn();
    emit rig.link.GroupReceived("1", groupTable({{"Sales", "0"}}));
    // Success returns true, sends AddPerson through the link and raises Sales' count to "(1)".
    QVERIFY(
        rig.window->grid().AddThisPersonToGroup("Sales", "Ada", "Lovelace", "ada@x", true, false));
    QCOMPARE(rig.link.calls.last(), QString("AddPerson(ada@x,Ada,Lovelace,1,0,1,Sales,0)"));
    QCOMPARE(rig.window->NolSGrid1()->CellText(1, 4), QString("(1)"));
    // With answer false the link call fails, so the method returns false and no row is added:
    // still the 2 rows.
    rig.link.answer = false;
    QVERIFY(!rig.window->grid().AddThisPersonToGroup("Sales", "B", "C", "b@x", true, true));
    QCOMPARE(rig.window->NolSGrid1()->Rows(), 2);
}

void TestMainWindow::resizeArithmetic_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QRect>("grid");
    QTest::addColumn<int>("strip");
    // The grid sits at y 1260 and is 120 narrower and 2010 shorter than the window: 10000 − 120 =
    // 9880 and 8000 − 2010 = 5990. The design size gives 10290 × 6435, and the tiny size gives −20
    // × −1010.
    QTest::newRow("10000 x 8000") << 10000 << 8000 << QRect(0, 1260, 9880, 5990) << 9880;
    QTest::newRow("design size") << 10410 << 8445 << QRect(0, 1260, 10290, 6435) << 10290;
    QTest::newRow("tiny: negative sizes") << 100 << 1000 << QRect(0, 1260, -20, -1010) << -20;
}

void TestMainWindow::resizeArithmetic()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QRect, grid);
    QFETCH(int, strip);
    const grouptool::MainLayout layout = grouptool::mainLayoutFor(width, height);
    QCOMPARE(layout.grid.x(), grid.x());
    QCOMPARE(layout.grid.y(), grid.y());
    QCOMPARE(layout.grid.width(), grid.width());
    QCOMPARE(layout.grid.height(), grid.height());
    // The settings panel gets the grid's rectangle. The groups strip gets the grid's width.
    QCOMPARE(layout.settings, layout.grid);
    QCOMPARE(layout.groupsWidth, strip);
}

void TestMainWindow::resizeWindow()
{
    Rig rig;
    rig.load();
    rig.logOn();
    frmMain& w = *rig.window;
    w.resize(667, 533);
    QCoreApplication::processEvents();
    const QSize outer = w.frameGeometry().size();
    // The frame size in pixels is turned into twips, the arithmetic runs in twips, and the results
    // are turned back into pixels. Comparing in pixels keeps rounding the same on both sides.
    const int widthTw = platform::pixelsToTwips(outer.width());
    const int heightTw = platform::pixelsToTwips(outer.height());
    QCOMPARE(w.NolSGrid1()->width(), platform::twipsToPixels(widthTw - 120));
    QCOMPARE(w.NolSGrid1()->height(), platform::twipsToPixels(heightTw - 2010));
    QCOMPARE(w.NolSGrid1()->y(), platform::twipsToPixels(1260));
    QCOMPARE(w.picSettings()->geometry(), w.NolSGrid1()->geometry());
    QCOMPARE(w.picGroups()->width(), w.NolSGrid1()->width());
    // A tiny window leaves the parts where they were, and nothing breaks.
    const QRect before = w.NolSGrid1()->geometry();
    // A 5 × 5 window would give negative sizes, and the expected geometry is the one from before
    // the resize.
    w.resize(5, 5);
    QCoreApplication::processEvents();
    QCOMPARE(w.NolSGrid1()->geometry(), before);
}

void TestMainWindow::groupPortOverride()
{
    Rig rig;
    // Set before load, so the SetServer call uses 40001 instead of 1959.
    rig.window->setGroupPort("40001");
    rig.load();
    rig.window->logOnDialog()->txtRemoteIP()->setText("127.0.0.1");
    rig.window->logOnDialog()->txtLogOnPassword()->setText("quill");
    rig.window->logOnDialog()->btnLogOn_Click();
    QCOMPARE(rig.link.calls.value(0), QString("SetServer(127.0.0.1,40001)"));
}

void TestMainWindow::failedCallsAreShown_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("message");
    // Every message has the form title: what failed / the server's error / advice, and only the
    // first part changes from row to row.
    QTest::newRow("apply") << "apply"
                           << "Nolvar Grouping Tool: The administrator's e-mail address and "
                              "password were not stored. / The server said no. / Nothing was "
                              "changed in the grid. Try again; if it keeps failing, press Refresh "
                              "Grid to log on again.";
    QTest::newRow("get it") << "get it"
                            << "Nolvar Grouping Tool: The password of u@x was not reset. / The "
                               "server said no. / Nothing was changed in the grid. Try again; if "
                               "it keeps failing, press Refresh Grid to log on again.";
    QTest::newRow("history") << "history"
                             << "Nolvar Grouping Tool: The broadcast history could not be "
                                "retrieved. / The server said no. / Nothing was changed in the "
                                "grid. Try again; if it keeps failing, press Refresh Grid to log "
                                "on again.";
    QTest::newRow("add one person") << "add"
                                    << "Nolvar Grouping Tool: The server did not add u@x to the "
                                       "group Sales. / The server said no. / Nothing was changed "
                                       "in the grid. Try again; if it keeps failing, press Refresh "
                                       "Grid to log on again.";
}

void TestMainWindow::failedCallsAreShown()
{
    QFETCH(QString, action);
    QFETCH(QString, message);
    Rig rig;
    rig.load();
    rig.logOn();
    emit rig.link.GroupReceived("1", groupTable({{"Sales", "0"}}));
    FakePrompter prompter;
    prompter.answers = {true};
    rig.window->setPrompter(prompter);
    // Every link call now fails.
    rig.link.answer = false;
    if (action == "apply") {
        rig.window->txtPassword()->setText("pw");
        rig.window->txtNewRegEmail()->setText("a@x");
        rig.window->btnApplyInfo_Click();
        // The button comes back for another try.
        QVERIFY(rig.window->btnApplyInfo()->isEnabled());
    } else if (action == "get it") {
        rig.window->txtEmail()->setText("u@x");
        rig.window->btnGetIt_Click();
        QCOMPARE(prompter.shown.size(), 1);
        QCOMPARE(prompter.shown[0].text(),
                 QString("Reset the password of u@x? The old password stops working."));
    } else if (action == "history") {
        rig.window->btnBCastHistiry_Click();
        QVERIFY(!rig.window->historyWindow()); // opens only when the request succeeded
    } else {
        QVERIFY(!rig.window->AddThisPersonToGroup("Sales", "U", "X", "u@x", true, false));
        // The failed add leaves the grid at its one Sales row.
        QCOMPARE(rig.window->NolSGrid1()->Rows(), 1);
    }
    // Exactly one box, whatever the action.
    QCOMPARE(rig.boxes.shown, QStringList{message});
}

void TestMainWindow::lostConnectionIsShownOnce_data()
{
    QTest::addColumn<bool>("midLoad");
    QTest::addColumn<bool>("afterFailedCall");
    QTest::addColumn<QString>("message");
    // Idle, the message is about a lost connection. During a load it says the load was cut short.
    // When a failed call has already reported the error, that call's message is the only one.
    QTest::newRow("while idle") << false << false
                                << "Nolvar Grouping Tool: The connection to the server was lost. / "
                                   "gone / The grid shows what the server last confirmed. Press "
                                   "Refresh Grid to log on again before you change anything.";
    QTest::newRow("during a load") << true << false
                                   << "Nolvar Grouping Tool: The loading of groups and people "
                                      "stopped before it was complete. / gone / The grid shows "
                                      "only part of them. Press Refresh Grid to load them again.";
    QTest::newRow("told by the failed call") << false << true
                                             << "Nolvar Grouping Tool: The password of u@x was "
                                                "not reset. / gone / Nothing was changed in the "
                                                "grid. Try again; if it keeps failing, press "
                                                "Refresh Grid to log on again.";
}

void TestMainWindow::lostConnectionIsShownOnce()
{
    QFETCH(bool, midLoad);
    QFETCH(bool, afterFailedCall);
    QFETCH(QString, message);
    Rig rig;
    rig.load();
    rig.logOn();
    // A log-on starts a load, which stays under way until loadFinished.
    QVERIFY(rig.window->loading());
    if (!midLoad)
        emit rig.link.loadFinished();
    QVERIFY(rig.window->loading() == midLoad);
    if (afterFailedCall) {
        FakePrompter prompter;
        prompter.answers = {true};
        rig.window->setPrompter(prompter);
        rig.link.answer = false;
        // This error text appears in the failed call's message, in place of the default text.
        rig.link.error = "gone";
        rig.window->txtEmail()->setText("u@x");
        rig.window->btnGetIt_Click();
    }
    emit rig.link.disconnected("gone");
    // Exactly one box in every row. In the third row, the disconnect adds nothing to the failed
    // call's message.
    QCOMPARE(rig.boxes.shown, QStringList{message});
    // A disconnect ends any load under way.
    QVERIFY(!rig.window->loading());
}

void TestMainWindow::failedRefreshIsShown()
{
    Rig rig;
    rig.load();
    rig.logOn();
    emit rig.link.loadFinished();
    rig.link.answer = false;
    rig.link.error = "No answer from the server.";
    // A refresh whose link call fails is reported with its error text and advice.
    rig.press(ToolButton::RefreshGrid);
    QCOMPARE(rig.boxes.shown,
             QStringList{"Nolvar Grouping Tool: The groups and people could not be loaded again. "
                         "/ No answer from the server. / Check that the server is running and can "
                         "be reached, then press Refresh Grid."});
    // A password the server no longer takes: told too (the log-on dialog is gone).
    rig.boxes.shown.clear();
    rig.link.answer = true;
    // The server refuses the password during the refresh. With no log-on dialog open, the refusal
    // comes as a box.
    rig.link.during = [&](const QString& call) {
        if (call.startsWith("LogOnAndLoad"))
            emit rig.link.LogOnRejected();
    };
    rig.press(ToolButton::RefreshGrid);
    QCOMPARE(rig.boxes.shown.size(), 1);
    QVERIFY(rig.boxes.shown[0].contains("no longer accepts the log-on password"));
    QVERIFY(!rig.window->loading());
}

void TestMainWindow::refreshAbandonsLoadOnItsWay()
{
    Rig rig;
    rig.load();
    rig.logOn();
    // Sales expects 2 people, but only one arrives, so the load is still under way.
    emit rig.link.GroupReceived("1", groupTable({{"Sales", "2"}}));
    emit rig.link.PersonReceived("Sales", "1", personTable({"a@x"}));
    QVERIFY(rig.window->loading());
    // Rows of the old load that still arrive during the pause are not shown;
    // the new load's rows are, each once.
    rig.clock.schedule(500,
                       [&] { emit rig.link.PersonReceived("Sales", "1", personTable({"b@x"})); });
    // Rows arriving during the LogOnAndLoad call itself are dropped too, as the 0 rows below show.
    rig.link.during = [&](const QString& call) {
        if (call.startsWith("LogOnAndLoad"))
            emit rig.link.PersonReceived("Sales", "1", personTable({"c@x"}));
    };
    rig.window->RefreshGrid();
    // Refreshing in the middle of a load disconnects the link once to abandon it.
    QCOMPARE(rig.link.disconnects, 1);
    QCOMPARE(rig.window->NolSGrid1()->Rows(), 0);
    QVERIFY(rig.window->loading());
    emit rig.link.GroupReceived("1", groupTable({{"Sales", "2"}}));
    emit rig.link.PersonReceived("Sales", "2", personTable({"a@x", "b@x"}));
    // One group row plus the two new person rows make 3 rows.
    QCOMPARE(rig.window->NolSGrid1()->Rows(), 3);
    QVERIFY(rig.boxes.shown.isEmpty());
    // A refresh after the load has ended has nothing to abandon.
    emit rig.link.loadFinished();
    rig.window->RefreshGrid();
    // The load had finished, so there is no second disconnect.
    QCOMPARE(rig.link.disconnects, 1);
}

void TestMainWindow::refreshWhileRefreshingIsLeftToIt()
{
    Rig rig;
    rig.load();
    rig.logOn();
    rig.link.calls.clear();
    // A toolbar Refresh click during the pause starts no second reload. Only one LogOnAndLoad is
    // sent.
    rig.clock.schedule(500, [&] { rig.window->cToolbar1_ButtonClick(ToolButton::RefreshGrid); });
    rig.window->RefreshGrid();
    QCOMPARE(rig.link.calls, QStringList{"LogOnAndLoad(OS-DBT,quill)"});
}

void TestMainWindow::toolbarClickGivesPointerBack()
{
    Rig rig;
    rig.load();
    rig.logOn();
    // During the click the pointer is the arrow; afterwards the grid's own
    // pointers (the link pointer over links) show again.
    Qt::CursorShape during = Qt::BlankCursor;
    rig.link.during = [&](const QString&) {
        if (QApplication::overrideCursor())
            during = QApplication::overrideCursor()->shape();
    };
    // Only Refresh Grid makes a link call, so the cursor is sampled during that click.
    for (ToolButton b : {ToolButton::Settings, ToolButton::RefreshGrid, ToolButton::Help}) {
        rig.window->cToolbar1_ButtonClick(b);
        QVERIFY(!QApplication::overrideCursor());
    }
    QCOMPARE(during, Qt::ArrowCursor);
}

void TestMainWindow::closingEndsProgramWithLastWindow_data()
{
    QTest::addColumn<QString>("other");
    QTest::newRow("no other window") << "";
    QTest::newRow("the wizard") << "wizard";
    QTest::newRow("the history") << "history";
    QTest::newRow("the add-person dialog") << "add one";
}

void TestMainWindow::closingEndsProgramWithLastWindow()
{
    QFETCH(QString, other);
    Rig rig;
    rig.load();
    rig.logOn();
    FakePrompter prompter;
    prompter.answers = {true};
    rig.window->setPrompter(prompter);
    emit rig.link.GroupReceived("1", groupTable({{"Sales", "0"}}));
    QWidget* open = nullptr;
    if (other == "wizard")
        open = rig.window->openNewGroup();
    else if (other == "add one")
        open = rig.window->openAddOne("Sales");
    else if (other == "history") {
        rig.window->btnBCastHistiry_Click();
        open = rig.window->historyWindow();
    }
    QVERIFY(other.isEmpty() || (open && open->isVisible()));
    rig.window->close();
    QCoreApplication::processEvents();
    // The program quits only when no other window remains open.
    QCOMPARE(rig.quits, open ? 0 : 1);
    if (!open)
        return;
    // The program ends with its last window.
    open->close();
    // Events are processed twice, so work posted during the first pass also runs before quits is
    // checked.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(rig.quits, 1);
}

void TestMainWindow::logOnDialogIsNotInTaskBar()
{
    Rig rig;
    rig.load();
    // A Qt::Tool window gets no taskbar entry on the usual desktop platforms.
    QCOMPARE(rig.window->logOnDialog()->windowType(), Qt::Tool);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
