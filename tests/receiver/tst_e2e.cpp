// The control end to end: real clock, settings files, TCP on loopback.

#include "platform/inisettingsstore.h"
#include "platform/testing/memorysecretstore.h"
#include "receiver/forms/alertslots.h"
#include "receiver/forms/frmmsgbox.h"
#include "receiver/listerra.h"
#include "receiver/listerraservices.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Declared with C linkage, so the test resolves the exported plain-C symbol.
extern "C" const char* listerra_version();

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    // Besides closing boxes and flushing deferred deletes, this clears the alert slots so none
    // carry into the next test.
    void cleanup()
    {
        listerra::CloseAllMessageBoxes();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        listerra::ResetAlertSlots();
    }

    // Checks the exported version string and the "TypeLibrary" class info recorded in the
    // control's meta-object.
    void versionAndTypeLibrary()
    {
        QCOMPARE(QString::fromLatin1(listerra_version()), QStringLiteral("1.0.0"));
        QCOMPARE(QString::fromLatin1(
                     Listerra::staticMetaObject
                         .classInfo(Listerra::staticMetaObject.indexOfClassInfo("TypeLibrary"))
                         .value()),
                 QStringLiteral("NolvarReceiveOnly"));
    }

    // Runs the control against a real INI store in a temporary directory and a QTcpServer on
    // loopback. The saved server list points at that server's port.
    void logOnAndMessageBox()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress(QHostAddress::LocalHost)));
        const QString app = QStringLiteral("TarvoPVT");
        const QString section = QStringLiteral("Settings");

        // The settings written under TarvoPVT/Settings are what the control reads back; without
        // "Registered" and an email address, LogOn would not send this LOGON line.
        auto settings = std::make_shared<platform::IniSettingsStore>(dir.path());
        QVERIFY(settings->write(app, section, "Registered", "True"));
        QVERIFY(settings->write(app, section, "Email Address", "ann@example.org"));
        QVERIFY(settings->write(
            app, section, "GLOBAL_NOLVARTCP",
            QStringLiteral("GLOBAL_NOLVARTCP|1|1|127.0.0.1|%1|||\n").arg(server.serverPort())));
        auto secrets = std::make_shared<platform::testing::MemorySecretStore>();
        // Stored under SUPswd, this password appears in clear in the LOGON line checked below.
        secrets->writeSecret(app, "SUPswd", "Secret1");

        listerra::ListerraServices services;
        services.settings = settings;
        services.secrets = secrets;
        // The machine may have no network but loopback; the log-on still
        // needs an address that is not 127.0.0.1.
        services.localAddress = [] { return QStringLiteral("192.0.2.10"); };
        Listerra control(std::move(services));
        QSignalSpy states(&control, &Listerra::StateChanged);
        QSignalSpy responses(&control, &Listerra::RcvdLogonResponse);
        QSignalSpy errors(&control, &Listerra::LogOnError);

        // GoNolCOM loads the settings and records the address from localAddress, which MyIPAddress
        // then reports.
        control.GoNolCOM();
        QCOMPARE(control.MyIPAddress(), QStringLiteral("192.0.2.10"));
        control.LogOn(); // connects (events flow while it waits) and sends LOGON
        QCOMPARE(errors.count(), 0);

        // The QTRY macros run the event loop until the condition holds or the default timeout
        // ends.
        QTRY_VERIFY(server.hasPendingConnections());
        QTcpSocket* peer = server.nextPendingConnection();
        QVERIFY(peer);
        QTRY_VERIFY(peer->canReadLine());
        // The line carries the saved email address, the injected local address and the stored
        // password.
        QCOMPARE(peer->readLine(),
                 QByteArray("LOGON|CC-RO|ann@example.org|192.0.2.10|CC-RO|1024|1024|1024|0|3.0|0|"
                            "Secret1|CC-RO|CC-RO|||2|0|||\n"));

        peer->write("LOGON|OK|||\n");
        QTRY_COMPARE(control.State(), Listerra::Online);
        // Two state changes: one raised while logging on, then Online.
        QCOMPARE(states.count(), 2);
        QCOMPARE(states.at(1).at(0).value<Listerra::Presence>(), Listerra::Online);
        QCOMPARE(responses.count(), 1);
        QCOMPARE(responses.at(0).at(0).value<Listerra::NolOutcome>(), Listerra::Nol_Success);
        QCOMPARE(responses.at(0).at(1).value<Listerra::NolLogOnReason>(),
                 Listerra::Nol_OK_For_LogOn);

        // (Lines cut between arrivals are covered on the scripted socket.)
        peer->write("SYSEMAIL|op@example.org|||\nMSGBOX|From the server|Hello, world|||\n");
        QTRY_VERIFY(control.messageBoxes().current() &&
                    control.messageBoxes().current()->isVisible());
        QCOMPARE(control.SysOpEmailAddress(), QStringLiteral("op@example.org"));
        listerra::frmMsgBox* box = control.messageBoxes().current();
        QCOMPARE(box->windowTitle(), QStringLiteral("From the server"));
        QCOMPARE(box->lblMsg()->text(), QStringLiteral("Hello, world"));

        // The settings went to the file.
        platform::IniSettingsStore reread(dir.path());
        QCOMPARE(reread.read(app, section, "MyIPAddress"), QStringLiteral("192.0.2.10"));

        // StopNol closes the connection.
        control.StopNol();
        QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    }

    // Listening and then closing gives a loopback port with no listener, so the connect is
    // refused.
    void serverDownReportsTimeOutWithoutSpinning()
    {
        // A port nobody listens on: refused at once, the wait runs out.
        QTemporaryDir dir;
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress(QHostAddress::LocalHost)));
        const quint16 port = probe.serverPort();
        probe.close();

        auto settings = std::make_shared<platform::IniSettingsStore>(dir.path());
        settings->write("TarvoPVT", "Settings", "Registered", "True");
        settings->write("TarvoPVT", "Settings", "GLOBAL_NOLVARTCP",
                        QStringLiteral("GLOBAL_NOLVARTCP|1|1|127.0.0.1|%1|||\n").arg(port));
        listerra::ListerraServices services;
        services.settings = settings;
        services.secrets = std::make_shared<platform::testing::MemorySecretStore>();
        services.localAddress = [] { return QStringLiteral("192.0.2.10"); };
        Listerra control(std::move(services));
        control.GoNolCOM();
        QSignalSpy errors(&control, &Listerra::LogOnError);
        // StopNol from inside the wait ends it early (no 18 s in a test).
        QTimer::singleShot(300, &control, [&control] { control.StopNol(); });
        QElapsedTimer elapsed;
        elapsed.start();
        control.LogOn();
        // LogOn returned well before the wait would have run out, because StopNol ended it after
        // 300 ms.
        QVERIFY(elapsed.elapsed() < 17000); // the 18 s wait did not run out
        QCOMPARE(errors.count(), 1);
        // A refused connection is reported with the same time-out text, once, and leaves the
        // control OFFLINE.
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("ERR : Connection Timed Out"));
        QCOMPARE(control.State(), Listerra::OFFLINE);
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
