// The server for real: NolGroupCOM against it on loopback (in
// this process, real clock), the command line, and the program itself killed
// between operations.

#include "components/groupservice/nolgroupcom.h"
#include "options.h"
#include "server.h"

#include "platform/qtclock.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using nolserver::Server;
using nolserver::ServerConfig;

namespace {

// Settings for a throwaway server: its own database file and seeded demo data. Port 0 for both
// listeners lets the system pick free ports, read back through groupPort(). A 50 ms base delay
// after a failed log-on keeps the wrong-password step quick.
ServerConfig testConfig(const QString& dbPath)
{
    ServerConfig c;
    c.databasePath = dbPath;
    c.seedDemo = true;
    c.groupPort = 0;
    c.receiverPort = 0;
    c.group.failedLogOnBaseDelayMs = 50;
    return c;
}

// Runs one query with positional bindings and returns column 0 of the first row as an int. It
// returns -1 when the query fails or yields no row, which no real count can equal.
int count(nolserver::ServerDatabase& db, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery q(db.connection());
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec() || !q.next())
        return -1;
    return q.value(0).toInt();
}

} // namespace

// Each test builds its own Server in the shared temporary directory, each with a distinct database
// file name.
class TestServer : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Filled by the log callback in logOnAndLoadOnLoopback and emptied before each test by init.
    QStringList serverLog;

private slots:
    void init() { serverLog.clear(); }

    void logOnAndLoadOnLoopback()
    {
        // Each log line is kept so the end of the test can inspect it.
        Server server(platform::QtClock::instance(), testConfig(dir.filePath("loop.db")),
                      [this](const QString& l) { serverLog << l; });
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        QVERIFY(server.groupPort() != 0);

        NolGroupCOM com(platform::QtClock::instance());
        QSignalSpy totals(&com, &NolGroupCOM::TotalsReceived);
        QSignalSpy groups(&com, &NolGroupCOM::GroupReceived);
        QSignalSpy people(&com, &NolGroupCOM::PersonReceived);
        QSignalSpy rejected(&com, &NolGroupCOM::LogOnRejected);
        QSignalSpy loaded(&com, &NolGroupCOM::loadFinished);
        // Points the client at loopback and at the port the server actually bound.
        QVERIFY(com.SetServer("127.0.0.1", QString::number(server.groupPort())));

        // Wrong password: answered, refused.
        QVERIFY(com.LogOnAndLoad("OS-DBT", "wrong"));
        // LogOnAndLoad returns true because the server did answer; the refusal arrives as one
        // LogOnRejected signal, with no totals.
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(totals.count(), 0);

        QVERIFY2(com.LogOnAndLoad("OS-DBT", "quill"), qPrintable(com.lastError()));
        // Loading is asynchronous, so this waits up to 30 s for loadFinished.
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 30000);
        QCOMPARE(totals.count(), 1);
        QCOMPARE(totals.first().at(0).toString(), QString("5"));
        int n = 0;
        bool demo = false;
        // Each PersonReceived carries a group name first and a NolGroupTable third. The records
        // summed over all signals must equal the rows in memberships.
        for (const auto& args : std::as_const(people)) {
            const auto table = args.at(2).value<NolGroupTable>();
            n += table.recordCount();
            // table[6][r] is field 6 of record r, counted from one; the demo address must turn up
            // under the group DEMO.
            for (int r = 1; r <= table.recordCount(); ++r)
                demo = demo || (table[6][r] == "demo@example.org" && args.at(0) == "DEMO");
        }
        QVERIFY(demo);
        QCOMPARE(n, count(server.database(), "SELECT COUNT(*) FROM memberships"));
        QCOMPARE(groups.count(), 1);

        // Operations change the database.
        QVERIFY(com.SetCanBroadcast("demo@example.org", "DEMO", "N"));
        // A change naming an unknown group fails.
        QVERIFY(!com.SetCanBroadcast("demo@example.org", "Nowhere", "N"));
        QVERIFY(
            com.AddPerson("loop@example.org", "Loop", "Back", true, true, true, "Sales", false));
        // The added person must already be in the people table.
        QCOMPARE(count(server.database(), "SELECT COUNT(*) FROM people WHERE email = ?",
                       {"loop@example.org"}),
                 1);
        QSignalSpy history(&com, &NolGroupCOM::HistoryReceived);
        QVERIFY(com.GetBroadcastHistory());
        QTRY_COMPARE_WITH_TIMEOUT(history.count(), 1, 30000);
        // A freshly seeded database reports "0" as the first history value.
        QCOMPARE(history.first().at(0).toString(), QString("0"));

        // The log has one line per event and never a secret.
        QVERIFY(!serverLog.isEmpty());
        // Each entry must be a single line and must never contain the password.
        for (const QString& line : std::as_const(serverLog)) {
            QVERIFY(!line.contains('\n'));
            QVERIFY(!line.contains("quill"));
        }
    }

    void connectionCap()
    {
        ServerConfig config = testConfig(dir.filePath("cap.db"));
        // With a cap of one, a second client is turned away as busy while the first stays
        // connected.
        config.group.limits.maxConnections = 1;
        Server server(platform::QtClock::instance(), config, nullptr);
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        NolGroupCOM first(platform::QtClock::instance());
        NolGroupCOM second(platform::QtClock::instance());
        QVERIFY(first.SetServer("127.0.0.1", QString::number(server.groupPort())));
        QVERIFY(second.SetServer("127.0.0.1", QString::number(server.groupPort())));
        QVERIFY(first.LogOnAndLoad("OS-DBT", "quill"));
        QVERIFY(!second.LogOnAndLoad("OS-DBT", "quill"));
        QVERIFY2(second.lastError().contains("busy"), qPrintable(second.lastError()));
        // The server sees the close asynchronously, so the second log-on is retried until it
        // succeeds.
        first.Disconnect();
        // The slot is free again once the server has seen the close.
        QTRY_VERIFY_WITH_TIMEOUT(second.LogOnAndLoad("OS-DBT", "quill") && second.isLoggedOn(),
                                 30000);
    }

    void idleUnauthenticatedClosed()
    {
        ServerConfig config = testConfig(dir.filePath("idle.db"));
        // A raw socket that never logs on must be closed after 300 ms.
        config.group.session.logOnTimeoutMs = 300;
        Server server(platform::QtClock::instance(), config, nullptr);
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server.groupPort());
        QByteArray got;
        // Data is gathered as it arrives because the server closes the socket; the readAll after
        // the disconnect catches the rest.
        connect(&socket, &QTcpSocket::readyRead, this, [&] { got += socket.readAll(); });
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 30000);
        got += socket.readAll();
        // The server greets first with a tab-separated NOLGROUP line, version 1, and sends BYE
        // with a reason before closing.
        QVERIFY(got.startsWith("NOLGROUP\t1\t"));
        QVERIFY2(got.contains("E\tBYE\tNo log-on within"), got.constData());
    }

    void listensOnLoopbackByDefault()
    {
        // No arguments give the defaults: loopback, ports 1959, 1961 and 2121, the admin password,
        // a database under nolvar-server, and no seeding.
        const auto options = nolserver::parseOptions({});
        QCOMPARE(options.config.listenAddress, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(options.config.groupPort, 1959);
        QCOMPARE(options.config.receiverPort, 1961);
        QCOMPARE(options.config.ftpPort, 2121);
        QCOMPARE(options.config.adminPassword, QString("quill"));
        QVERIFY(options.config.databasePath.endsWith("nolvar-server/server.db"));
        QVERIFY(!options.config.seedDemo);
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("errorPart"); // empty: accepted
        // The values in this row are checked field by field further down.
        QTest::newRow("all") << QStringList{"--db",         "/tmp/x.db",  "--seed",
                                            "demo",         "--listen",   "0.0.0.0",
                                            "--group-port", "2000",       "--receiver-port",
                                            "2001",         "--ftp-port", "2121"}
                             << "";
        QTest::newRow("help") << QStringList{"--help"} << "";
        QTest::newRow("unknown seed") << QStringList{"--seed", "big"} << "Unknown data set";
        QTest::newRow("large seed") << QStringList{"--seed", "large"} << "";
        // A count may follow "large:"; without one it defaults to 100000, and 0 is refused.
        QTest::newRow("large seed of 5000") << QStringList{"--seed", "large:5000"} << "";
        QTest::newRow("large seed of none") << QStringList{"--seed", "large:0"} << "at least one";
        QTest::newRow("large seed of words")
            << QStringList{"--seed", "large:many"} << "Unknown data set";
        // --listen takes a bare IP address, not host and port.
        QTest::newRow("bad address") << QStringList{"--listen", "localhost:1"} << "IP address";
        // Each error names the option at fault, so the test looks for the option name.
        QTest::newRow("bad port") << QStringList{"--group-port", "70000"} << "--group-port";
        QTest::newRow("bad receiver port")
            << QStringList{"--receiver-port", "x"} << "--receiver-port";
        QTest::newRow("bad ftp port") << QStringList{"--ftp-port", "-1"} << "--ftp-port";
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << "frobnicate";
        QTest::newRow("stray argument") << QStringList{"demo"} << "Unexpected argument";
        QTest::newRow("missing value") << QStringList{"--db"} << "db";
        QTest::newRow("own certificate")
            << QStringList{"--tls-cert", "/etc/c.pem", "--tls-key", "/etc/k.pem"} << "";
        // --tls-cert and --tls-key are accepted only as a pair.
        QTest::newRow("certificate without key")
            << QStringList{"--tls-cert", "/etc/c.pem"} << "go together";
        QTest::newRow("key without certificate")
            << QStringList{"--tls-key", "/etc/k.pem"} << "go together";
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, errorPart);
        const auto options = nolserver::parseOptions(args);
        if (errorPart.isEmpty()) {
            QVERIFY2(options.error.isEmpty(), qPrintable(options.error));
        } else {
            QVERIFY2(options.error.contains(errorPart), qPrintable(options.error));
        }
        // Rows that need more than an error check are picked out by their data tag.
        if (QTest::currentDataTag() == QLatin1String("all")) {
            QCOMPARE(options.config.databasePath, QString("/tmp/x.db"));
            QVERIFY(options.config.seedDemo);
            QCOMPARE(options.config.listenAddress, QHostAddress(QHostAddress::AnyIPv4));
            QCOMPARE(options.config.groupPort, 2000);
            QCOMPARE(options.config.receiverPort, 2001);
            QCOMPARE(options.config.ftpPort, 2121);
        }
        if (QTest::currentDataTag() == QLatin1String("large seed"))
            QCOMPARE(options.config.seedLargePeople, 100000);
        if (QTest::currentDataTag() == QLatin1String("large seed of 5000"))
            QCOMPARE(options.config.seedLargePeople, 5000);
        if (QTest::currentDataTag() == QLatin1String("help")) {
            QVERIFY(options.help);
            for (const char* option : {"--db", "--seed", "--listen", "--group-port",
                                       "--receiver-port", "--ftp-port", "--help"})
                QVERIFY2(options.helpText.contains(option), option);
        }
    }

    void startFailsCleanly()
    {
        // A file that is not a database, and a port in use.
        QFile junk(dir.filePath("junk.db"));
        // 4096 bytes of 'j' are not a database, so start must return false with a message.
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write(QByteArray(4096, 'j'));
        junk.close();
        Server bad(platform::QtClock::instance(), testConfig(junk.fileName()), nullptr);
        QString error;
        QVERIFY(!bad.start(&error));
        QVERIFY(!error.isEmpty());

        Server first(platform::QtClock::instance(), testConfig(dir.filePath("p1.db")), nullptr);
        QVERIFY(first.start(&error));
        ServerConfig clash = testConfig(dir.filePath("p2.db"));
        // The second server asks for the port the first already holds, so its listen must fail.
        clash.groupPort = first.groupPort();
        Server second(platform::QtClock::instance(), clash, nullptr);
        QVERIFY(!second.start(&error));
        QVERIFY2(error.contains("Can't listen"), qPrintable(error));
    }

    // The program itself: killed between operations, every answered change
    // is in the database and nothing is half done; SIGTERM stops it cleanly.
    void killedBetweenOperations()
    {
        const QString db = dir.filePath("killed.db");
        // Launches SERVER_PROGRAM with port 0 and FTP off. It polls stderr up to 300 times, 100 ms
        // each, until the listening port is logged. It returns 0 if the process doesn't start,
        // exits, or never logs the port.
        auto startServer = [&](QProcess& p, QByteArray& err) -> int {
            p.setProgram(QStringLiteral(SERVER_PROGRAM));
            p.setArguments({"--db", db, "--seed", "demo", "--group-port", "0", "--receiver-port",
                            "0", "--ftp-port", "off"});
            p.start();
            if (!p.waitForStarted(30000))
                return 0;
            const QRegularExpression re("listening on 127\\.0\\.0\\.1 port (\\d+)");
            for (int i = 0; i < 300; ++i) {
                p.waitForReadyRead(100);
                err += p.readAllStandardError();
                const auto m = re.match(QString::fromUtf8(err));
                if (m.hasMatch())
                    return m.captured(1).toInt();
                if (p.state() == QProcess::NotRunning)
                    break;
            }
            return 0;
        };

        QProcess process;
        QByteArray err1;
        const int port = startServer(process, err1);
        QVERIFY(port > 0);
        {
            NolGroupCOM com(platform::QtClock::instance());
            QVERIFY(com.SetServer("127.0.0.1", QString::number(port)));
            QVERIFY(com.LogOnAndLoad("OS-DBT", "quill"));
            // Three answered changes before the kill; each must be found in the database
            // afterwards.
            QVERIFY(com.MovePerson("demo@example.org", "DEMO", "Sales"));
            QVERIFY(com.SetIMEnabled("Sales", true));
            QVERIFY(com.DeleteGroup("Management"));
            ::kill(pid_t(process.processId()), SIGKILL);
            // SIGKILL allows no cleanup, so the checks below see only what was already committed.
            QVERIFY(process.waitForFinished(30000));
            // With the process gone, further changes fail on the client.
            QVERIFY(!com.SetIMEnabled("Support", false)); // the server is gone
        }
        {
            // Opens the same file directly with the admin password, with no server in between.
            nolserver::ServerDatabase check(db);
            QString error;
            QVERIFY2(check.open("quill", &error), qPrintable(error));
            QSqlQuery q(check.connection());
            // The database's own integrity check must report ok after the kill.
            QVERIFY(q.exec("PRAGMA integrity_check") && q.next());
            QCOMPARE(q.value(0).toString(), QString("ok"));
            // The moved person must hold exactly one membership.
            QCOMPARE(count(check,
                           "SELECT COUNT(*) FROM memberships m JOIN people p ON p.id = "
                           "m.person_id JOIN groups g ON g.id = m.group_id WHERE p.email = ?",
                           {"demo@example.org"}),
                     1);
            // im_enabled reads 1, so SetIMEnabled(true) persisted.
            QCOMPARE(count(check, "SELECT im_enabled FROM groups WHERE name = 'Sales'"), 1);
            QCOMPARE(count(check, "SELECT COUNT(*) FROM groups WHERE name = 'Management'"), 0);
            // Deleting the group left no memberships pointing at it.
            QCOMPARE(count(check, "SELECT COUNT(*) FROM memberships WHERE group_id NOT IN "
                                  "(SELECT id FROM groups)"),
                     0);
            QCOMPARE(count(check, "SELECT COUNT(*) FROM groups"), 4); // seeded once only
        }

        // Again, and this time stopped with SIGTERM.
        QProcess again;
        QByteArray err2;
        // A second start on the same file must find the seed data already present and log that.
        const int port2 = startServer(again, err2);
        QVERIFY(port2 > 0);
        ::kill(pid_t(again.processId()), SIGTERM);
        QVERIFY(again.waitForFinished(30000));
        // SIGTERM must give a normal exit with code 0 and a "stopped" log line.
        QCOMPARE(again.exitStatus(), QProcess::NormalExit);
        QCOMPARE(again.exitCode(), 0);
        // Joins the stderr read during startup with whatever came after it.
        const QString log = QString::fromUtf8(err2 + again.readAllStandardError());
        QVERIFY2(log.contains("already present"), qPrintable(log));
        QVERIFY2(log.contains("stopped"), qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
