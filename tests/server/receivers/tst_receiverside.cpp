// The receiver control against the server
// program on loopback: log-on and its refusals, registration and its
// refusals, a broadcast arriving live and at the next log-on, and the older
// of two sessions of one person sent offline.

#include "../serverprocess.h"
#include "../testreceiver.h"

#include "receiver/forms/frmmsgbox.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

namespace {

// Builds one raw LOGON request line ending in a newline; only the email (field 2 when split on
// '|', counting from 0) and the password (field 11) vary, and every other field is fixed.
QByteArray logOnLine(const QString& email, const QString& password)
{
    return QStringLiteral("LOGON|CC-RO|%1|192.0.2.11|CC-RO|1024|1024|1024|0|3.0|0|%2|CC-RO|CC-RO|"
                          "||2|0|||\n")
        .arg(email, password)
        .toLatin1();
}

} // namespace

// Runs every test against one server process started once for the whole case, so the database is
// shared: a person registered in one test stays registered for the tests after it.
class TestReceiverSide : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Created and started in initTestCase and released in cleanupTestCase; each test reaches it
    // only through its port, log and command calls.
    std::unique_ptr<ServerProcess> server;
    int folders = 0;

    // Pre-increments, so successive calls give r1, r2, r3 and so on; each receiver gets an empty
    // folder of its own unless a test keeps the path and reuses it on purpose.
    QString folder() { return dir.filePath(QStringLiteral("r%1").arg(++folders)); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // The database lives in the temporary directory, so it goes when the directory is removed.
        server = std::make_unique<ServerProcess>(dir.filePath("server.db"));
        // Receivers register themselves here (closed registration is
        // tested in tst_serverregistration).
        QVERIFY2(server->start({"--registration", "open"}), qPrintable(server->log()));
    }
    // Releases the server at the end of the case rather than leaving it to member destruction.
    void cleanupTestCase() { server.reset(); }

    void logOnOutcomes_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("reason");
        QTest::newRow("accepted") << "demo@example.org"
                                  << "demo" << int(Listerra::Nol_Success)
                                  << int(Listerra::Nol_OK_For_LogOn);
        QTest::newRow("unknown address")
            << "nobody@example.org"
            << "demo" << int(Listerra::Nol_Fail)
            << int(Listerra::Nol_Cant_Logon_Must_Register_First_For_LogOn);
        // Seeded but never registered: it has to register first.
        QTest::newRow("not registered")
            << "bert.brandt@example.org"
            << "x" << int(Listerra::Nol_Fail)
            << int(Listerra::Nol_Cant_Logon_Must_Register_First_For_LogOn);
        QTest::newRow("wrong password")
            << "demo@example.org"
            << "Demo" << int(Listerra::Nol_Fail)
            << int(Listerra::Nol_Cant_Logon_Your_Password_Incorrect_For_LogOn);
    }
    // Waits up to 30 seconds for exactly one log-on response, whose argument 0 is the outcome and
    // argument 1 the reason; both are compared as ints because the data columns hold ints.
    void logOnOutcomes()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(int, outcome);
        QFETCH(int, reason);
        Receiver r(folder(), server->port(), email, password);
        QSignalSpy responses(r.control.get(), &Listerra::RcvdLogonResponse);
        r.control->LogOn();
        QTRY_COMPARE_WITH_TIMEOUT(responses.count(), 1, 30000);
        QCOMPARE(int(responses.at(0).at(0).value<Listerra::NolOutcome>()), outcome);
        QCOMPARE(int(responses.at(0).at(1).value<Listerra::NolLogOnReason>()), reason);
        if (outcome == Listerra::Nol_Success) {
            QCOMPARE(r.control->State(), Listerra::Online);
            // The server list names this server.
            QTRY_COMPARE_WITH_TIMEOUT(
                r.settings->read(kApp, kSettings, "GLOBAL_NOLVARTCP"),
                QStringLiteral("GLOBAL_NOLVARTCP|1|1|127.0.0.1|%1|||").arg(server->port()), 30000);
        } else {
            // Every refusal row leaves the control offline.
            QCOMPARE(r.control->State(), Listerra::OFFLINE);
        }
    }

    void registration_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("reason");
        QTest::newRow("seeded person")
            << "dev.dubois@example.org"
            << "s3cret pass" << int(Listerra::Nol_Success) << int(Listerra::Nol_OK_For_Register);
        QTest::newRow("in no group")
            << "stranger@example.org"
            << "pw" << int(Listerra::Nol_Fail) << int(Listerra::Nol_No_Group_Associations);
        QTest::newRow("not an address") << "dev dubois@example.org"
                                        << "pw" << int(Listerra::Nol_Fail)
                                        << int(Listerra::Nol_Not_Vaild_EmailAddress_For_Register);
        QTest::newRow("registered, other password")
            << "demo@example.org"
            << "not demo" << int(Listerra::Nol_Fail)
            << int(Listerra::
                       Nol_Cant_Register_Because_EmailAddress_Exists_And_The_Password_Incorrect_For_Register);
    }
    void registration()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(int, outcome);
        QFETCH(int, reason);
        Receiver r(folder(), server->port(), email, password, false);
        QSignalSpy responses(r.control.get(), &Listerra::RcvdRegisterResponse);
        QSignalSpy logOns(r.control.get(), &Listerra::RcvdLogonResponse);
        // The first and last names are the same in every row; only the email and password come
        // from the data.
        r.control->RegisterMe(email, "Dev", "Dubois", QString(), password);
        QTRY_COMPARE_WITH_TIMEOUT(responses.count(), 1, 30000);
        QCOMPARE(int(responses.at(0).at(0).value<Listerra::NolOutcome>()), outcome);
        QCOMPARE(int(responses.at(0).at(1).value<Listerra::NolRegisterReason>()), reason);
        // Only a successful registration is followed by a log-on response, which must itself
        // succeed.
        if (outcome == Listerra::Nol_Success) {
            // Registered: the receiver logs on at once with that password.
            QTRY_COMPARE_WITH_TIMEOUT(logOns.count(), 1, 30000);
            QCOMPARE(logOns.at(0).at(0).value<Listerra::NolOutcome>(), Listerra::Nol_Success);
        }
    }

    void broadcastLiveAndCaughtUp()
    {
        // One folder serves all three receivers below, so the stored messages of earlier ones are
        // still counted by later ones.
        const QString demoFolder = folder();
        {
            Receiver r(demoFolder, server->port(), "demo@example.org", "demo");
            r.control->LogOn();
            QTRY_COMPARE_WITH_TIMEOUT(r.control->State(), Listerra::Online, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(server->log().contains("demo@example.org logged on"), 30000);
            // Counted before sending so the check below looks only for the one new stored message.
            const int before = r.storedCount();
            QString out;
            QCOMPARE(
                server->command({"send", "--to", "DEMO", "--priority", "HIGH", "--kind", "ALLTEXT",
                                 "--subject", "Fire drill", "--text", "At ten.\nBring nothing.",
                                 "--url", "http://example.org/drill"},
                                &out),
                0);
            QVERIFY2(out.contains("sent to 1 online receiver"), qPrintable(out));
            QTRY_COMPARE_WITH_TIMEOUT(r.storedCount(), before + 1, 30000);
            // The newest stored message is split on '|': 0 is the type, 2 the priority, 3 the
            // kind, 4 a time of four two-digit groups, 5 the subject, 8 the text and 10 the link.
            const QStringList f = r.newest().split('|');
            QCOMPARE(f.at(0), QStringLiteral("NOL_BCAST"));
            QCOMPARE(f.at(2), QStringLiteral("HIGH"));
            QCOMPARE(f.at(3), QStringLiteral("ALLTEXT"));
            QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d:\\d\\d$").match(f.at(4)).hasMatch());
            QCOMPARE(f.at(5), QStringLiteral("Fire drill"));
            // The line break travelled as character 6; the receiver stores it
            // expanded.
            QCOMPARE(f.at(8), QStringLiteral("At ten.\r\nBring nothing."));
            QCOMPARE(f.at(10), QStringLiteral("http://example.org/drill"));
            // Ends the session before the receiver is destroyed at the end of the block.
            r.control->StopNol();
        }
        // Waits for the server to see demo go offline; otherwise the next send might still count
        // demo as online.
        QTRY_VERIFY_WITH_TIMEOUT(server->log().contains("demo@example.org (127.0.0.1) offline"),
                                 30000);
        // Offline now: the next broadcast waits for the log-on, and comes once.
        QString out;
        QCOMPARE(server->command({"send", "--to", "DEMO", "--subject", "While you were away",
                                  "--text", "Caught up."},
                                 &out),
                 0);
        // None online, so the broadcast can only reach demo at its next log-on.
        QVERIFY2(out.contains("sent to 0 online receiver"), qPrintable(out));
        // A broadcast to another group never reaches demo.
        QCOMPARE(
            server->command({"send", "--to", "Sales", "--subject", "Sales only", "--text", "-"}),
            0);
        // Round 0 must receive the waiting broadcast; round 1, in the same folder, must not
        // receive it again.
        for (int round = 0; round < 2; ++round) {
            Receiver r(demoFolder, server->port(), "demo@example.org", "demo");
            const int before = r.storedCount();
            r.control->LogOn();
            QTRY_COMPARE_WITH_TIMEOUT(r.control->State(), Listerra::Online, 30000);
            if (round == 0) {
                QTRY_COMPARE_WITH_TIMEOUT(r.storedCount(), before + 1, 30000);
                QCOMPARE(r.newest().split('|').at(5), QStringLiteral("While you were away"));
            } else {
                // Delivered once only: a marker sent now comes after anything
                // the log-on could have brought; in the server's log nothing
                // was caught up between this log-on and the marker.
                QCOMPARE(server->command(
                             {"send", "--to", "DEMO", "--subject", "Marker", "--text", "-"}, &out),
                         0);
                QVERIFY2(out.contains("sent to 1 online receiver"), qPrintable(out));
                // Takes the second space-separated word of the command's output as the broadcast's
                // number, which the server's log line for it contains.
                const QString number = out.section(' ', 1, 1);
                QTRY_COMPARE_WITH_TIMEOUT(r.storedCount(), before + 1, 30000);
                QCOMPARE(r.newest().split('|').at(5), QStringLiteral("Marker"));
                const QString fence = QStringLiteral("broadcast %1 to DEMO").arg(number);
                QTRY_VERIFY_WITH_TIMEOUT(server->log().contains(fence), 30000);
                const QString log = server->log();
                // lastIndexOf finds this round's log-on, not the earlier ones with the same text.
                const qsizetype logOn = log.lastIndexOf("demo@example.org logged on from");
                QVERIFY(logOn >= 0);
                // The log from this log-on up to the marker's line; a caught-up broadcast would
                // show in it as "waiting broadcast".
                const QString between = log.mid(logOn, log.indexOf(fence, logOn) - logOn);
                QVERIFY2(!between.contains("waiting broadcast"), qPrintable(between));
            }
            r.control->StopNol();
        }
    }

    void olderSessionGoesOffline()
    {
        Receiver r(folder(), server->port(), "demo@example.org", "demo");
        QSignalSpy states(r.control.get(), &Listerra::StateChanged);
        r.control->LogOn();
        QTRY_COMPARE_WITH_TIMEOUT(r.control->State(), Listerra::Online, 30000);
        // Cleared so that only state changes caused by the second session are seen.
        states.clear();

        // A raw socket plays the newer session of the same person.
        QTcpSocket newer;
        newer.connectToHost(QHostAddress::LocalHost, server->port());
        QVERIFY(newer.waitForConnected(30000));
        newer.write(logOnLine("demo@example.org", "demo"));
        QByteArray got;
        // Appends each read, because the reply can arrive in pieces; it is complete once the
        // server list has arrived.
        QTRY_VERIFY_WITH_TIMEOUT((got += newer.readAll()).contains("GLOBAL_NOLVARTCP"), 30000);
        // The reply must open with the plain OK line, before the server list.
        QVERIFY(got.startsWith("LOGON|OK|||\n"));

        // The older one takes the "GOOFFLINE" (it carries its password).
        QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty(), 30000);
        QCOMPARE(states.at(0).at(0).value<Listerra::Presence>(), Listerra::OFFLINE);
        // The receiver shows a message box on being sent offline; its title is checked below.
        QTRY_VERIFY_WITH_TIMEOUT(r.control->messageBoxes().current(), 30000);
        QCOMPARE(r.control->messageBoxes().current()->windowTitle(), QStringLiteral("Logged Off"));

        // The newer one stays on: the server lists it.
        QString who;
        // Only the newer raw session should remain, so exactly one receiver is listed.
        QCOMPARE(server->command({"who"}, &who), 0);
        QVERIFY2(who.contains("1 receiver(s) online") && who.contains("demo@example.org"),
                 qPrintable(who));
    }

    void commandErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("no group") << QStringList{"send", "--to",   "NOPE", "--subject",
                                                 "s",    "--text", "t"}
                                  << "no group";
        QTest::newRow("no target")
            << QStringList{"send", "--subject", "s", "--text", "t"} << "--to GROUP or --all";
        QTest::newRow("bad priority")
            << QStringList{"send", "--all", "--priority", "URGENT", "--subject", "s", "--text", "t"}
            << "HIGH, MEDIUM or LOW";
        QTest::newRow("bad expiry")
            << QStringList{"send", "--all", "--expires", "soon", "--subject", "s", "--text", "t"}
            << "--expires";
        QTest::newRow("offline person")
            << QStringList{"msgbox", "--to", "nobody@example.org", "--title", "t", "--text", "x"}
            << "not online";
        QTest::newRow("bad port") << QStringList{"redirect", "--to", "demo@example.org",
                                                 "--host",   "h",    "--port",
                                                 "99999"}
                                  << "not online";
    }
    // Each bad command must exit with 1 and name the problem in its output.
    void commandErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QString out;
        QCOMPARE(server->command(arguments, &out), 1);
        QVERIFY2(out.contains(message), qPrintable(out));
    }

    void commandWithoutServer()
    {
        // Never started and with a database of its own, so the command finds no server to talk to.
        ServerProcess none(dir.filePath("none.db"));
        QString out;
        QCOMPARE(none.command({"who"}, &out), 1);
        QVERIFY2(out.contains("no server is running"), qPrintable(out));
    }
};

// The test class is declared in this .cpp file with Q_OBJECT, so its moc output is included here.
QTEST_MAIN(TestReceiverSide)
#include "tst_receiverside.moc"
