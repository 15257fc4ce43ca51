// Two receiver controls in one process, each logged on to its own server as
// its own person: each keeps its own server, log-on, presence line,
// broadcasts, message box and errors.

#include "components/grid/nolsgrid.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/fakesoundplayer.h"
#include "platform/testing/fakesystemnotifier.h"
#include "platform/testing/faketcpsocket.h"
#include "platform/testing/memorysecretstore.h"
#include "platform/testing/memorysettingsstore.h"
#include "receiver/forms/alertslots.h"
#include "receiver/forms/frmmsgbox.h"
#include "receiver/inbox/broadcastarrival.h"
#include "receiver/inbox/controlbroadcasts.h"
#include "receiver/inbox/inbox.h"
#include "receiver/listerra.h"
#include "receiver/listerraservices.h"
#include "receiver/registrationui.h"
#include "receiver/session/sessionstate.h"
#include "receiver/traybackend.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using platform::testing::FakeTcpSocket;

namespace {

// Runs two Listerra controls side by side on one shared FakeClock and checks that nothing one does
// reaches the other. Each control is built by Person from its own in-memory settings and secrets,
// its own FakeTcpSocket and its own recording tray. The single test walks both through start,
// log-on, the three-second presence line, a broadcast, a server message box, a refused reconnect,
// a failed log-on reply and a stop, asserting on both sides. Server lines go in with injectLine
// and sent lines are read back from sentLines.
const QString kApp = QStringLiteral("TarvoPVT");
const QString kSettings = QStringLiteral("Settings");

// One person's control with its own settings, keyring, socket (its server)
// and tray icon, on the process's clock.
struct Person
{
    // Seeds the stores before the control is built, so the control reads them at start. The server
    // entry uses the one-server GLOBAL_NOLVARTCP layout with this person's host and port.
    Person(std::shared_ptr<platform::testing::FakeClock> clock, const QString& email,
           const QString& host, int port)
        : email(email)
    {
        settings->write(kApp, kSettings, QStringLiteral("Registered"), QStringLiteral("True"));
        settings->write(kApp, kSettings, QStringLiteral("Email Address"), email);
        settings->write(kApp, kSettings, QStringLiteral("GLOBAL_NOLVARTCP"),
                        QStringLiteral("GLOBAL_NOLVARTCP|1|1|%1|%2|||\n").arg(host).arg(port));
        secrets->writeSecret(kApp, QStringLiteral("SUPswd"), email.section(u'@', 0, 0));
        socket = std::make_shared<FakeTcpSocket>(clock.get());
        // Accept lets the first LogOn connect. The test later switches Ann's socket to Refuse.
        socket->setAnswer(FakeTcpSocket::Answer::Accept);
        listerra::ListerraServices services;
        services.clock = clock;
        services.settings = settings;
        services.secrets = secrets;
        services.shell = std::make_shared<platform::testing::FakeShell>();
        services.sound = std::make_shared<platform::testing::FakeSoundPlayer>();
        services.socket = socket;
        services.notifier = std::make_shared<platform::testing::FakeSystemNotifier>();
        services.tray = tray;
        // A fixed local address keeps the lines each control sends the same on any machine.
        services.localAddress = [] { return QStringLiteral("10.1.2.3"); };
        listerra::ListerraParts parts;
        parts.registration = std::make_unique<listerra::NullRegistrationUi>();
        control = std::make_unique<Listerra>(std::move(services), std::move(parts));
        // Each spy counts signals from this control alone, which lets the test tell Ann's errors
        // and responses from Bob's.
        errors = std::make_unique<QSignalSpy>(control.get(), &Listerra::LogOnError);
        responses = std::make_unique<QSignalSpy>(control.get(), &Listerra::RcvdLogonResponse);
    }
    // Both spies go before the control they watch, and the control goes before the stores, socket
    // and tray it was given.
    ~Person()
    {
        errors.reset();
        responses.reset();
        control.reset();
    }

    // Matches on the name plus a bar, so "IMHERE" never picks up a line such as "IMHEREX|...".
    QStringList sent(const QString& name) const
    {
        QStringList out;
        for (const QString& line : socket->sentLines())
            if (line.startsWith(name + u'|'))
                out << line;
        return out;
    }
    // The inbox rows are counted from 1: the test reads the first broadcast at row 1 and its
    // subject in column 5.
    int inboxRows() const { return control->broadcasts().inbox()->grid()->Rows(); }
    QString inboxText(int row) const
    {
        return control->broadcasts().inbox()->grid()->CellText(row, 5);
    }

    QString email;
    std::shared_ptr<platform::testing::MemorySettingsStore> settings =
        std::make_shared<platform::testing::MemorySettingsStore>();
    std::shared_ptr<platform::testing::MemorySecretStore> secrets =
        std::make_shared<platform::testing::MemorySecretStore>();
    std::shared_ptr<FakeTcpSocket> socket;
    // The recording tray exposes present, which the test reads after StopNol.
    std::shared_ptr<listerra::RecordingTrayBackend> tray =
        std::make_shared<listerra::RecordingTrayBackend>();
    std::unique_ptr<Listerra> control;
    std::unique_ptr<QSignalSpy> errors;
    std::unique_ptr<QSignalSpy> responses;
};

// Builds a broadcast line with the given ID in field 1 and the subject in field 5; every other
// field is fixed.
QString bcast(const QString& id, const QString& subject)
{
    return QStringLiteral("NOL_BCAST|%1|LOW|TEXT|00:00:00:01|%2|Op|op@example.org|Body||||||||")
        .arg(id, subject);
}

} // namespace

class TestTwoControls : public QObject
{
    Q_OBJECT

private slots:
    // Destroys objects queued with deleteLater and resets the alert slots shared across the
    // process, so the next test starts without them.
    void cleanup()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        listerra::ResetAlertSlots();
    }

    void twoPeopleOnTwoServers()
    {
        auto clock = std::make_shared<platform::testing::FakeClock>();
        Person ann(clock, QStringLiteral("ann@a.example"), QStringLiteral("a.example"), 2001);
        Person bob(clock, QStringLiteral("bob@b.example"), QStringLiteral("b.example"), 2002);

        // Starting the second control leaves the first one's server alone.
        ann.control->GoNolCOM();
        // Bob is started after Ann, so Ann's ServerHost still being a.example shows Bob's start
        // did not overwrite it.
        bob.control->GoNolCOM();
        QCOMPARE(ann.control->session().ServerHost, QStringLiteral("a.example"));
        QCOMPARE(bob.control->session().ServerHost, QStringLiteral("b.example"));

        // Each LogOn connects once, to the host and port from its own settings, and sends a LOGON
        // line carrying its own email.
        ann.control->LogOn();
        bob.control->LogOn();
        QCOMPARE(ann.socket->connectAttempts(),
                 (QList<QPair<QString, int>>{{QStringLiteral("a.example"), 2001}}));
        QCOMPARE(bob.socket->connectAttempts(),
                 (QList<QPair<QString, int>>{{QStringLiteral("b.example"), 2002}}));
        QVERIFY(ann.sent("LOGON").value(0).contains(QStringLiteral("|ann@a.example|")));
        QVERIFY(bob.sent("LOGON").value(0).contains(QStringLiteral("|bob@b.example|")));

        // Only Ann's server answers, so Bob must still be in Logging until his own reply arrives.
        ann.socket->injectLine(QStringLiteral("LOGON|OK|||"));
        QVERIFY(ann.control->session().LoggedOn);
        QVERIFY(!bob.control->session().LoggedOn);
        QCOMPARE(bob.control->State(), Listerra::Logging);
        bob.socket->injectLine(QStringLiteral("LOGON|OK|||"));
        QCOMPARE(ann.control->State(), Listerra::Online);
        QCOMPARE(bob.control->State(), Listerra::Online);
        QCOMPARE(ann.responses->count(), 1);
        QCOMPARE(bob.responses->count(), 1);

        // Three seconds on, each sends its own presence line on its own
        // connection, and neither connection was dropped for the other.
        const int annCloses = ann.socket->closeCount();
        const int bobCloses = bob.socket->closeCount();
        // Both controls share this clock, so one advance of 3000 ms runs both presence timers.
        // Each must send exactly one IMHERE line, with no extra close or reconnect.
        clock->advance(3000);
        QCOMPARE(ann.sent("IMHERE"), QStringList{QStringLiteral("IMHERE|ann@a.example|AVA|||")});
        QCOMPARE(bob.sent("IMHERE"), QStringList{QStringLiteral("IMHERE|bob@b.example|AVA|||")});
        QCOMPARE(ann.socket->closeCount(), annCloses);
        QCOMPARE(bob.socket->closeCount(), bobCloses);
        QCOMPARE(ann.socket->connectAttempts().size(), 1);
        QCOMPARE(bob.socket->connectAttempts().size(), 1);

        // Each server's broadcasts reach its own control only, with its own
        // last ID (both servers number from 1).
        ann.socket->injectLine(bcast(QStringLiteral("1"), QStringLiteral("For Ann")));
        QCOMPARE(ann.inboxRows(), 1);
        QCOMPARE(ann.inboxText(1), QStringLiteral("For Ann"));
        QCOMPARE(bob.inboxRows(), 0);
        bob.socket->injectLine(bcast(QStringLiteral("1"), QStringLiteral("For Bob")));
        QCOMPARE(bob.inboxRows(), 1);
        QCOMPARE(bob.inboxText(1), QStringLiteral("For Bob"));
        QCOMPARE(ann.inboxRows(), 1);
        // Flushing before the BCasts section is read makes sure the stored copies are the ones
        // being checked.
        ann.control->broadcasts().arrival().flush();
        bob.control->broadcasts().arrival().flush();
        QVERIFY(ann.settings->read(kApp, QStringLiteral("BCasts"), QStringLiteral("BCAST_1"))
                    .contains(QStringLiteral("For Ann")));
        QVERIFY(bob.settings->read(kApp, QStringLiteral("BCasts"), QStringLiteral("BCAST_1"))
                    .contains(QStringLiteral("For Bob")));

        // A server message shows in its own control's box; the other's stays
        // free, and each box's button is its own.
        bob.socket->injectLine(QStringLiteral("MSGBOX|To Bob|Hello Bob|||"));
        QVERIFY(bob.control->messageBoxes().current());
        QCOMPARE(bob.control->messageBoxes().current()->windowTitle(), QStringLiteral("To Bob"));
        QVERIFY(!ann.control->messageBoxes().current());
        ann.socket->injectLine(QStringLiteral("MSGBOX|To Ann|Hello Ann|||"));
        QCOMPARE(ann.control->messageBoxes().current()->windowTitle(), QStringLiteral("To Ann"));
        // Ann's box opening did not queue anything behind Bob's open box.
        QCOMPARE(bob.control->messageBoxes().queuedCount(), 0);
        // Clicking Ann's OK sets only her OkPressed flag, and Bob's box stays open.
        QTest::mouseClick(ann.control->messageBoxes().current()->btnOK(), Qt::LeftButton);
        QVERIFY(ann.control->messageBoxes().flags().OkPressed);
        QVERIFY(!bob.control->messageBoxes().flags().OkPressed);
        QVERIFY(bob.control->messageBoxes().current());

        // Ann's server goes away and cannot be reached: her error is hers.
        ann.socket->drop();
        ann.socket->setAnswer(FakeTcpSocket::Answer::Refuse);
        ann.control->LogOn();
        QCOMPARE(ann.errors->count(), 1);
        QCOMPARE(ann.control->LastError(), QStringLiteral("ERR : Connection Timed Out"));
        QCOMPARE(bob.errors->count(), 0);
        QCOMPARE(bob.control->LastError(), QString());
        QVERIFY(bob.control->session().LoggedOn);
        QCOMPARE(bob.control->State(), Listerra::Online);

        // A refused log-on on Bob's server is Bob's alone.
        bob.socket->injectLine(QStringLiteral("LOGON|FAILED|ERR:Password Incorrect|||"));
        QCOMPARE(bob.responses->count(), 2);
        QCOMPARE(ann.responses->count(), 1);

        // Stopping one control leaves the other running.
        ann.control->StopNol();
        QVERIFY(!ann.control->session().Running);
        QVERIFY(bob.control->session().Running);
        QVERIFY(!ann.tray->present);
        QVERIFY(bob.tray->present);
    }
};

QTEST_MAIN(TestTwoControls)
#include "tst_twocontrols.moc"
