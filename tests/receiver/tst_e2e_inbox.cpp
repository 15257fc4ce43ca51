// The control end to end: a broadcast from a server on loopback shows
// its inbox row and its alert window, waits behind the tray icon while the
// host window is hidden, and is back in the inbox after a restart of the
// control (from the settings file).

#include "components/grid/nolsgrid.h"
#include "platform/clock.h"
#include "platform/inisettingsstore.h"
#include "platform/testing/memorysecretstore.h"
#include "receiver/forms/alertslots.h"
#include "receiver/forms/frmmsgbox.h"
#include "receiver/inbox/controlbroadcasts.h"
#include "receiver/inbox/inbox.h"
#include "receiver/listerra.h"
#include "receiver/listerraservices.h"

#include <QApplication>
#include <QLabel>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The application and section names the test writes its settings under; servicesOn also keys the
// password secret by kApp, so both controls in the test look in the same place.
const QString kApp = QStringLiteral("TarvoPVT");
const QString kSettings = QStringLiteral("Settings");

// Builds one LF-terminated broadcast line in which id, priority and subject fill fields 1, 2 and
// 5. For example, bcast(41, "HIGH", "Quarterly results") begins "NOL_BCAST|41|HIGH|TEXT|", and its
// subject is what the test later finds in grid column 5.
QByteArray bcast(int id, const char* priority, const char* subject)
{
    return QStringLiteral("NOL_BCAST|%1|%2|TEXT|00:00:00:05|%3|Ann Smith|ann@example.org|"
                          "Figures are out.\x06See the intranet.|10||12|13||||\n")
        .arg(QString::number(id), QString::fromLatin1(priority), QString::fromLatin1(subject))
        .toLatin1();
}

// The visible text alert windows.
QList<QWidget*> alertWindows()
{
    // Counts only top-level widgets named frmBCast that are visible, so an alert window that
    // exists but is not shown is left out.
    QList<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("frmBCast") && w->isVisible())
            out.append(w);
    return out;
}

bool showsText(QWidget* window, const QString& text)
{
    // Needs an exact match on the whole text of some QLabel under the window; a label that holds
    // the text among other words does not count.
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->text() == text)
            return true;
    return false;
}

listerra::ListerraServices servicesOn(const std::shared_ptr<platform::SettingsStore>& settings)
{
    // Each call makes its own in-memory secret store holding "Secret1". This lets the restarted
    // control log on with the same password without sharing a store with the first control.
    auto secrets = std::make_shared<platform::testing::MemorySecretStore>();
    secrets->writeSecret(kApp, QStringLiteral("SUPswd"), QStringLiteral("Secret1"));
    listerra::ListerraServices services;
    services.settings = settings;
    services.secrets = secrets;
    // The control reports this fixed address instead of looking one up.
    services.localAddress = [] { return QStringLiteral("192.0.2.10"); };
    return services;
}

} // namespace

class TestEndToEndInbox : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function. It closes the message boxes, then flushes deferred deletes so
    // the closed windows are really gone, and only then resets the alert slots, so the next test
    // starts with no slot taken.
    void cleanup()
    {
        listerra::CloseAllMessageBoxes();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        listerra::ResetAlertSlots();
    }

    void broadcastShowsAndIsKeptAfterRestart()
    {
        // The settings file lives in this temporary directory, which outlives the first control so
        // the restart part can read the file back.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QTcpServer server;
        // Port 0 lets the system choose a free port. serverPort() then goes into GLOBAL_NOLVARTCP,
        // so the control connects to this server.
        QVERIFY(server.listen(QHostAddress(QHostAddress::LocalHost)));
        auto settings = std::make_shared<platform::IniSettingsStore>(dir.path());
        // Registered and an email address make LogOn send LOGON straight away; without them the
        // control opens the registration form, as the register test shows.
        QVERIFY(settings->write(kApp, kSettings, "Registered", "True"));
        QVERIFY(settings->write(kApp, kSettings, "Email Address", "ann@example.org"));
        QVERIFY(settings->write(
            kApp, kSettings, "GLOBAL_NOLVARTCP",
            QStringLiteral("GLOBAL_NOLVARTCP|1|1|127.0.0.1|%1|||\n").arg(server.serverPort())));

        {
            // The first control is a child of host inside this block, so both are destroyed before
            // the settings file is reread.
            QWidget host;
            host.resize(640, 480);
            auto* control = new Listerra(servicesOn(settings), &host);
            host.show();
            control->GoNolCOM();
            control->LogOn();
            // Each wait allows up to 20 s because the control runs on the real clock and a real
            // socket.
            QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections(), 20000);
            QTcpSocket* peer = server.nextPendingConnection();
            QVERIFY(peer);
            QTRY_VERIFY_WITH_TIMEOUT(peer->canReadLine(), 20000);
            // The first line the control sends must be the log-on; the reply "LOGON|OK|||" is what
            // brings it to Online.
            QVERIFY(peer->readLine().startsWith("LOGON|"));
            peer->write("LOGON|OK|||\n");
            QTRY_COMPARE_WITH_TIMEOUT(control->State(), Listerra::Online, 20000);

            // A HIGH broadcast: a bold row and an alert window.
            peer->write(bcast(41, "HIGH", "Quarterly results"));
            // Rows and columns are 1-based: row 1 is the first broadcast, column 1 its ID and
            // column 5 its subject.
            auto* grid = control->findChild<NolSGrid*>(QStringLiteral("NolSGrid1"));
            QVERIFY(grid);
            QTRY_COMPARE_WITH_TIMEOUT(grid->Rows(), 1, 20000);
            QCOMPARE(grid->CellText(1, 1), QStringLiteral("41"));
            QCOMPARE(grid->CellText(1, 5), QStringLiteral("Quarterly results"));
            QVERIFY(grid->CellFont(1, 1).bold());
            QCOMPARE(grid->SelectedRow(), 1);
            QTRY_COMPARE_WITH_TIMEOUT(alertWindows().size(), 1, 20000);
            QWidget* alert = alertWindows().at(0);
            QCOMPARE(alert->windowTitle(), QStringLiteral("Broadcast Alert - Wendaro"));
            QVERIFY(showsText(alert, QStringLiteral("Quarterly results")));
            QVERIFY(showsText(alert, QStringLiteral("Ann Smith")));

            // A MEDIUM one while the host window is hidden waits for the
            // tray click.
            host.hide();
            // With the host hidden, the broadcast still gets a grid row, but its alert window
            // stays unshown until TrayClick(false), which takes the count from 1 to 2.
            peer->write(bcast(42, "MEDIUM", "Canteen closed"));
            QTRY_COMPARE_WITH_TIMEOUT(grid->Rows(), 2, 20000);
            QCOMPARE(alertWindows().size(), 1);
            control->TrayClick(false);
            QCOMPARE(alertWindows().size(), 2);

            // StopNol closes the alert windows.
            control->StopNol();
            // StopNol has closed both windows at once; the peer then sees the connection drop.
            QCOMPARE(alertWindows().size(), 0);
            QTRY_COMPARE_WITH_TIMEOUT(peer->state(), QAbstractSocket::UnconnectedState, 20000);
        }

        // The settings file holds both broadcasts.
        platform::IniSettingsStore reread(dir.path());
        // BCastCount in the BCasts section is 2, one for each of ids 41 and 42.
        QCOMPARE(reread.read(kApp, QStringLiteral("BCasts"), QStringLiteral("BCastCount")),
                 QStringLiteral("2"));

        // A restart: a new control on the same settings file fills its inbox
        // from them once its loading timer ticks (2 s after GoNolCOM; the
        // test ticks it at once).
        listerra::ResetAlertSlots();
        QWidget host;
        auto* control = new Listerra(
            servicesOn(std::make_shared<platform::IniSettingsStore>(dir.path())), &host);
        host.show();
        auto* grid = control->findChild<NolSGrid*>(QStringLiteral("NolSGrid1"));
        QVERIFY(grid);
        auto* seam = &control->broadcasts();
        QVERIFY(seam && seam->inbox());
        platform::Timer* timer = seam->inbox()->tmrLoadOldBCasts();
        QVERIFY(timer);
        // The load timer is idle until GoNolCOM arms it with 2000 ms; emitting timeout runs the
        // load without waiting.
        QVERIFY(!timer->isEnabled());
        control->GoNolCOM();
        QVERIFY(timer->isEnabled());
        QCOMPARE(timer->interval(), 2000);
        emit timer->timeout();
        QCOMPARE(grid->Rows(), 2);
        QCOMPARE(grid->CellText(1, 1), QStringLiteral("41"));
        QCOMPARE(grid->CellText(2, 1), QStringLiteral("42"));
        QCOMPARE(grid->CellText(2, 5), QStringLiteral("Canteen closed"));
        // Reloaded rows are plain rather than bold, and the newest row, 42, ends up selected.
        QVERIFY(!grid->CellFont(1, 1).bold());
        QCOMPARE(grid->SelectedRow(), 2);
        control->StopNol();
    }
};

QTEST_MAIN(TestEndToEndInbox)
#include "tst_e2e_inbox.moc"
