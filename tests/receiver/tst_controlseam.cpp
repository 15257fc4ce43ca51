// The control with its own broadcast seam on fake services: a broadcast line
// reaches the inbox, the alert windows, the store and the tray queue; the
// inbox's double-click, Delete key and start-up loading reach the alert
// windows and the store; StopNol closes the alert windows.

#include "receiver/inbox/controlbroadcasts.h"

#include "components/grid/nolsgrid.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/fakesoundplayer.h"
#include "platform/testing/fakesystemnotifier.h"
#include "platform/testing/faketcpsocket.h"
#include "platform/testing/memorysecretstore.h"
#include "platform/testing/memorysettingsstore.h"
#include "platform/twips.h"
#include "receiver/forms/alertslots.h"
#include "receiver/forms/alertwindows.h"
#include "receiver/forms/frmbcast.h"
#include "receiver/forms/frmmsgbox.h"
#include "receiver/inbox/broadcastarrival.h"
#include "receiver/inbox/broadcaststore.h"
#include "receiver/inbox/inbox.h"
#include "receiver/listerra.h"
#include "receiver/listerraservices.h"
#include "receiver/tray/traycontroller.h"
#include "receiver/traybackend.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using listerra::BroadcastStore;
using listerra::ControlBroadcasts;

namespace {

// Builds one NOL_BCAST line with the id, priority and subject put into %1, %2 and %3, and every
// other field fixed, so two calls with the same arguments give identical lines; the deletion test
// reads the id back as the field at index 1.
QString line(const QString& id, const QString& priority = QStringLiteral("HIGH"),
             const QString& subject = QStringLiteral("Quarterly results"))
{
    return QStringLiteral("NOL_BCAST|%1|%2|TEXT|00:00:00:05|%3|Ann Smith|ann@example.org|"
                          "Figures are out.\x06See the intranet.|10|http://example.org/more|12|13|"
                          "|||")
        .arg(id, priority, subject);
}

// Builds a control on fake services. The clock, settings, shell and tray live in the rig, so
// makeControl can build a new control over the same stored settings.
struct Rig
{
    Rig()
    {
        // Alert slots are reset through a free function, not through the rig, so this call and the
        // one in the destructor keep each test from seeing another test's alert slots.
        listerra::ResetAlertSlots();
        settings = std::make_shared<platform::testing::MemorySettingsStore>();
        tray = std::make_shared<listerra::RecordingTrayBackend>();
        makeControl();
    }

    // Each call makes a new host and control, with a new socket, sound player, notifier and secret
    // store, and reuses the clock, settings, shell and tray.
    void makeControl()
    {
        listerra::ListerraServices services;
        services.clock = clock;
        services.settings = settings;
        services.secrets = std::make_shared<platform::testing::MemorySecretStore>();
        services.shell = shell;
        services.sound = std::make_shared<platform::testing::FakeSoundPlayer>();
        // The socket gets the raw clock pointer; the rig's shared_ptr keeps that clock alive for
        // as long as the rig exists.
        services.socket = std::make_shared<platform::testing::FakeTcpSocket>(clock.get());
        services.notifier = std::make_shared<platform::testing::FakeSystemNotifier>();
        services.tray = tray;
        services.localAddress = [] { return QStringLiteral("10.1.2.3"); };
        host = std::make_unique<QWidget>();
        host->resize(640, 480);
        // The control is created as a child of host, so resetting host destroys it and leaves
        // control and seam dangling until makeControl runs again.
        control = new Listerra(std::move(services), host.get());
        seam = &control->broadcasts();
    }

    // Teardown order: the host and its control go first, then any open message boxes, then queued
    // deleteLater objects are deleted, and only then are the alert slots reset.
    ~Rig()
    {
        host.reset();
        listerra::CloseAllMessageBoxes();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        listerra::ResetAlertSlots();
    }

    NolSGrid& grid() const { return *seam->inbox()->grid(); }
    int openAlerts() const { return seam->alerts()->openCount(); }
    // The broadcasts stored so far (they are written at the end of the event).
    int stored() const
    {
        // Forces the pending writes out, then counts through a new BroadcastStore over the same
        // settings, so the number is what was saved, not what the control holds.
        seam->arrival().flush();
        return BroadcastStore(*settings).count();
    }

    // Set up by member initializers, so clock and shell exist before the constructor body calls
    // makeControl.
    std::shared_ptr<platform::testing::FakeClock> clock =
        std::make_shared<platform::testing::FakeClock>();
    std::shared_ptr<platform::testing::MemorySettingsStore> settings;
    std::shared_ptr<platform::testing::FakeShell> shell =
        std::make_shared<platform::testing::FakeShell>();
    std::shared_ptr<listerra::RecordingTrayBackend> tray;
    std::unique_ptr<QWidget> host;
    Listerra* control = nullptr;
    ControlBroadcasts* seam = nullptr;
};

} // namespace

// Each slot builds its own Rig, so no test sees windows, counters or stored broadcasts from
// another.
class TestControlSeam : public QObject
{
    Q_OBJECT

private slots:
    void theControlBuildsItsOwnSeam();
    void arrivalShowsRowAndAlertAndIsStored();
    void arrivalWhileHostHiddenWaitsForTrayClick();
    void trayClickWithNothingWaitingTogglesHostWindow();
    void doubleClickReopensAlert();
    void deleteKeyRemovesFromStore();
    void deleteFailureIsShownToTheUser();
    void storedBroadcastsLoadAfterGoNolCOM();
    void stopNolClosesAlertWindows();
    void noGridStyleShrinksTheControl();
    void loggingBarLiesOverTheGrid();
};

void TestControlSeam::theControlBuildsItsOwnSeam()
{
    Rig rig;
    QVERIFY(rig.seam);
    QVERIFY(rig.seam->inbox() && rig.seam->alerts() && rig.seam->tray());
    QCOMPARE(rig.grid().parentWidget(), rig.control);
    // Pins the text FormatTimeSinceIssue gives for 3661, and both broadcast counters start at 1.
    QCOMPARE(rig.control->FormatTimeSinceIssue(3661), QStringLiteral("00:01:01:00"));
    QCOMPARE(rig.control->NextcBCast(), qint16(1));
    QCOMPARE(rig.control->NextcWebBCast(), qint16(1));
}

void TestControlSeam::arrivalShowsRowAndAlertAndIsStored()
{
    Rig rig;
    rig.host->show();
    // With the host visible, a HIGH line adds a bold row, sets the subject label, opens one alert,
    // moves NextcBCast from 1 to 2 and stores one record.
    rig.control->DoTheDataIn(line("7"));
    QCOMPARE(rig.grid().Rows(), 1);
    QCOMPARE(rig.grid().CellText(1, 1), QStringLiteral("7"));
    QVERIFY(rig.grid().CellFont(1, 1).bold());
    QCOMPARE(rig.seam->inbox()->lblSubject()->text(), QStringLiteral("Quarterly results"));
    QCOMPARE(rig.openAlerts(), 1);
    QVERIFY(rig.seam->alerts()->textWindow(1)->isVisible());
    QCOMPARE(rig.control->NextcBCast(), qint16(2));
    QCOMPARE(rig.stored(), 1);

    // The same broadcast again: a row, but no second alert and no store.
    rig.control->DoTheDataIn(line("7"));
    // A repeated id still adds a row, so the count goes 1 to 2, but the alert and store counts
    // stay at 1.
    QCOMPARE(rig.grid().Rows(), 2);
    QCOMPARE(rig.openAlerts(), 1);
    QCOMPARE(rig.stored(), 1);
}

void TestControlSeam::arrivalWhileHostHiddenWaitsForTrayClick()
{
    Rig rig;
    QSignalSpy foreground(rig.control, &Listerra::SetMeForeGround);
    // The host window is hidden: a MEDIUM broadcast waits, a HIGH one shows.
    rig.control->DoTheDataIn(line("1", "MEDIUM", "First"));
    rig.control->DoTheDataIn(line("2", "MEDIUM", "Second"));
    rig.control->DoTheDataIn(line("3", "HIGH", "Third"));
    QCOMPARE(rig.grid().Rows(), 3);
    QCOMPARE(rig.openAlerts(), 1);
    QCOMPARE(rig.seam->tray()->pendingCount(), 2);
    QVERIFY(rig.seam->tray()->tmrPendMsg().isEnabled());
    // After 500 ms with messages waiting, the pending timer has set the tray image to imgB1.
    rig.clock->advance(500);
    QCOMPARE(rig.tray->current, listerra::TrayImage::imgB1);

    // The click opens both waiting broadcasts, so 1 + 2 = 3 alerts, empties the queue and does not
    // emit SetMeForeGround.
    rig.control->TrayClick(false);
    QCOMPARE(rig.seam->tray()->pendingCount(), 0);
    QCOMPARE(rig.openAlerts(), 3);
    QCOMPARE(foreground.count(), 0);
    // Within 500 ms the icon shows the connection state again.
    rig.clock->advance(500);
    QCOMPARE(rig.tray->current, listerra::TrayImage::imgOffline);
    QVERIFY(!rig.seam->tray()->tmrPendMsg().isEnabled());
}

void TestControlSeam::trayClickWithNothingWaitingTogglesHostWindow()
{
    Rig rig;
    QSignalSpy foreground(rig.control, &Listerra::SetMeForeGround);
    rig.host->show();
    // With nothing waiting, TrayClick(true) hides the visible host; TrayClick(false) then shows it
    // maximized and emits SetMeForeGround once.
    rig.control->TrayClick(true);
    QVERIFY(!rig.host->isVisible());
    rig.control->TrayClick(false);
    QVERIFY(rig.host->isVisible());
    QVERIFY(rig.host->isMaximized());
    QCOMPARE(foreground.count(), 1);
}

void TestControlSeam::doubleClickReopensAlert()
{
    Rig rig;
    rig.host->show();
    rig.control->DoTheDataIn(line("4"));
    QCOMPARE(rig.openAlerts(), 1);
    // All alerts are closed and the clock moves 20000 ms before the double-click on row 1, column
    // 4 opens the alert again.
    rig.seam->alerts()->CloseAll();
    rig.clock->advance(20000);
    emit rig.grid().DblClick(1, 4);
    QCOMPARE(rig.openAlerts(), 1);
}

void TestControlSeam::deleteKeyRemovesFromStore()
{
    Rig rig;
    rig.host->show();
    rig.control->DoTheDataIn(line("1"));
    rig.control->DoTheDataIn(line("2"));
    QCOMPARE(rig.stored(), 2);
    // After two arrivals the Delete key removes the selected row; the remaining record has id "1",
    // so the second broadcast was the one selected and deleted.
    emit rig.grid().KeyDown(listerra::Inbox::kDeleteKey, 0);
    QCOMPARE(rig.grid().Rows(), 1);
    QCOMPARE(rig.grid().SelectedRow(), 1);
    QCOMPARE(rig.stored(), 1);
    QCOMPARE(BroadcastStore(*rig.settings).records().at(0).section(u'|', 1, 1),
             QStringLiteral("1"));
    // The host's method does the same.
    QVERIFY(!rig.control->DeleteSelectedBCast().isValid());
    QCOMPARE(rig.grid().Rows(), 0);
    QCOMPARE(rig.stored(), 0);
}

void TestControlSeam::deleteFailureIsShownToTheUser()
{
    Rig rig;
    rig.host->show();
    rig.control->DoTheDataIn(line("1"));
    // Once settings writes fail, the Delete key keeps the row and opens a message box titled
    // "Delete Broadcast".
    rig.settings->setFailWrites(true);
    emit rig.grid().KeyDown(listerra::Inbox::kDeleteKey, 0);
    QCOMPARE(rig.grid().Rows(), 1);
    QVERIFY(rig.control->messageBoxes().current());
    QCOMPARE(rig.control->messageBoxes().flags().MsgBoxTitle, QStringLiteral("Delete Broadcast"));
    QVERIFY(rig.control->messageBoxes().flags().MsgBoxText.contains(
        QStringLiteral("could not be deleted")));
}

void TestControlSeam::storedBroadcastsLoadAfterGoNolCOM()
{
    Rig rig;
    rig.host->show();
    rig.control->DoTheDataIn(line("1", "HIGH", "Kept"));
    rig.control->DoTheDataIn(line("2", "HIGH", "Also kept"));
    QCOMPARE(rig.stored(), 2);

    // A restart: a new control on the same settings.
    rig.host.reset();
    listerra::ResetAlertSlots();
    rig.makeControl();
    rig.host->show();
    QCOMPARE(rig.grid().Rows(), 0);
    // Stored rows load only once GoNolCOM has run and 2000 ms have passed: at 1999 ms there are
    // still 0 rows and at 2000 there are 2, in stored order, not bold, with the last row selected.
    rig.control->GoNolCOM();
    rig.clock->advance(1999);
    QCOMPARE(rig.grid().Rows(), 0);
    rig.clock->advance(1);
    QCOMPARE(rig.grid().Rows(), 2);
    QCOMPARE(rig.grid().CellText(1, 5), QStringLiteral("Kept"));
    QCOMPARE(rig.grid().CellText(2, 5), QStringLiteral("Also kept"));
    QVERIFY(!rig.grid().CellFont(1, 1).bold());
    QCOMPARE(rig.grid().SelectedRow(), 2);
}

void TestControlSeam::stopNolClosesAlertWindows()
{
    Rig rig;
    rig.host->show();
    rig.control->DoTheDataIn(line("1"));
    rig.control->DoTheDataIn(line("2"));
    QCOMPARE(rig.openAlerts(), 2);
    // StopNol closes both alerts and sets NextcBCast back to 1.
    rig.control->StopNol();
    QCOMPARE(rig.openAlerts(), 0);
    QCOMPARE(rig.control->NextcBCast(), qint16(1));
}

void TestControlSeam::noGridStyleShrinksTheControl()
{
    Rig rig;
    rig.host->show();
    rig.control->setDisplayStyle(Listerra::NoGrid);
    // NoGrid makes the control a square whose side is twipsToPixels(520), shows picture1 and hides
    // the grid; arrivals still add rows to the hidden grid.
    const int side = platform::twipsToPixels(520);
    QCOMPARE(rig.control->size(), QSize(side, side));
    QCOMPARE(rig.control->sizeHint(), QSize(side, side));
    QVERIFY(rig.seam->inbox()->picture1()->isVisible());
    QVERIFY(!rig.grid().isVisible());
    rig.control->DoTheDataIn(line("1"));
    QCOMPARE(rig.grid().Rows(), 1);

    // Back on WithGrid at the size hint, the grid is visible and as wide as the control.
    rig.control->setDisplayStyle(Listerra::WithGrid);
    rig.control->resize(rig.control->sizeHint());
    QVERIFY(rig.grid().isVisible());
    QCOMPARE(rig.grid().width(), rig.control->width());
}

void TestControlSeam::loggingBarLiesOverTheGrid()
{
    Rig rig;
    rig.host->show();
    rig.control->resize(rig.control->sizeHint());
    // After RedrawInBox the picLoggingOn bar is visible. The child found at the middle of the
    // bar's height is the bar or one of its children, so the bar lies over the grid there.
    rig.control->RedrawInBox(); // Logging: the bar shows
    auto* bar = rig.control->findChild<QWidget*>(QStringLiteral("picLoggingOn"));
    QVERIFY(bar && bar->isVisible());
    QWidget* top = rig.control->childAt(QPoint(rig.control->width() / 2, bar->height() / 2));
    QVERIFY(top == bar || bar->isAncestorOf(top));
}

// QTEST_MAIN supplies main(); the .moc include is needed because the Q_OBJECT class is declared in
// this .cpp.
QTEST_MAIN(TestControlSeam)
#include "tst_controlseam.moc"
