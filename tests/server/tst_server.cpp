// The server for real: NolGroupCOM against it on loopback over TLS (in
// this process, real clock, certificates made here), the command line, and
// the program itself killed between operations; the group service's
// bounds on TLS handshakes on virtual time.

#include "components/groupservice/nolgroupcom.h"
#include "server/options.h"
#include "server/server.h"

#include "platform/qtclock.h"
#include "platform/testing/fakeclock.h"
#include "platform/tlscertificates.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

using nolserver::Server;
using nolserver::ServerConfig;

namespace {

// Shared settings for in-process servers: a database file, the demo data, and port 0 for the group
// and receiver services so each start gets free ports, read back with `groupPort()`. The
// failed-log-on base delay is set to 50 ms.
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

// The trust the group tool keeps, in memory: a pinned fingerprint, and the
// answer to the first-use question.
struct Trust : groupservice::CertificateTrust
{
    QString pin;
    bool answer = false;
    QStringList asked;
    QString trustedFingerprint() const override { return pin; }
    // Records every fingerprint it is asked about. When `answer` is true it also pins that
    // fingerprint, so later log-ons find it in `trustedFingerprint` and don't ask again;
    // firstUseThenChangedCertificate checks exactly that.
    bool trustFirstUse(const groupservice::ServerCertificate& certificate) override
    {
        asked << certificate.fingerprint;
        if (answer)
            pin = certificate.fingerprint;
        return answer;
    }
};

// A certificate and key made here, in files for the server's --tls-cert and
// --tls-key.
struct Certificate
{
    QString certPath;
    QString keyPath;
    QString fingerprint;
};

Certificate makeCertificate(const QTemporaryDir& dir, const QString& name)
{
    QString error;
    const auto made =
        platform::makeSelfSignedCertificate("localhost", {"localhost", "127.0.0.1"}, 30, &error);
    if (!made)
        qFatal("certificate: %s", qPrintable(error));
    Certificate c{dir.filePath(name + "-cert.pem"), dir.filePath(name + "-key.pem"), {}};
    for (const auto& [path, bytes] :
         {std::pair{c.certPath, made->certificatePem}, std::pair{c.keyPath, made->keyPem}}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) || file.write(bytes) < 0)
            qFatal("can't write %s", qPrintable(path));
    }
    c.fingerprint = platform::certificateFingerprint(QSslCertificate(made->certificatePem));
    return c;
}

// Runs `sql` with `values` bound in order and returns the first column of the first row as an int.
// It returns -1 when the query fails or yields no row, so a broken query never looks like a count
// of 0.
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

class TestServer : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Log lines from the in-process server in logOnAndLoadOnLoopback; `init` clears them before
    // every test.
    QStringList serverLog;

private slots:
    void init() { serverLog.clear(); }

    void logOnAndLoadOnLoopback()
    {
        const Certificate certificate = makeCertificate(dir, "loop");
        ServerConfig config = testConfig(dir.filePath("loop.db"));
        config.tlsCertPath = certificate.certPath;
        config.tlsKeyPath = certificate.keyPath;
        // The log callback collects every server line so the end of the test can check that none
        // holds a secret.
        Server server(platform::QtClock::instance(), config,
                      [this](const QString& l) { serverLog << l; });
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        QVERIFY(server.groupPort() != 0);
        QCOMPARE(server.tlsIdentity().fingerprint, certificate.fingerprint);

        // The group tool has trusted this certificate before.
        Trust trust;
        // Pinned beforehand, so `trustFirstUse` should never be called; `trust.asked` is checked
        // empty at the end.
        trust.pin = certificate.fingerprint;
        NolGroupCOM com(platform::QtClock::instance());
        com.setCertificateTrust(&trust);
        QSignalSpy totals(&com, &NolGroupCOM::TotalsReceived);
        QSignalSpy groups(&com, &NolGroupCOM::GroupReceived);
        QSignalSpy people(&com, &NolGroupCOM::PersonReceived);
        QSignalSpy rejected(&com, &NolGroupCOM::LogOnRejected);
        QSignalSpy loaded(&com, &NolGroupCOM::loadFinished);
        QVERIFY(com.SetServer("127.0.0.1", QString::number(server.groupPort())));

        // Wrong password: answered, refused.
        QVERIFY(com.LogOnAndLoad("OS-DBT", "wrong"));
        // `LogOnAndLoad` returned true, so the refusal was answered, and the rejection signal had
        // already fired when the call returned.
        QCOMPARE(rejected.count(), 1);
        QCOMPARE(totals.count(), 0);

        QVERIFY2(com.LogOnAndLoad("OS-DBT", "quill"), qPrintable(com.lastError()));
        // Loading finishes after `LogOnAndLoad` returns, so the signal is awaited with a timeout.
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 30000);
        QCOMPARE(totals.count(), 1);
        QCOMPARE(totals.first().at(0).toString(), QString("5"));
        int n = 0;
        bool demo = false;
        // Each `PersonReceived` carries the group name first and a table third. Records are
        // counted from 1, and column 6 holds the e-mail. The summed record count must equal the
        // number of memberships, one row per membership.
        for (const auto& args : std::as_const(people)) {
            const auto table = args.at(2).value<NolGroupTable>();
            n += table.recordCount();
            for (int r = 1; r <= table.recordCount(); ++r)
                demo = demo || (table[6][r] == "demo@example.org" && args.at(0) == "DEMO");
        }
        QVERIFY(demo);
        QCOMPARE(n, count(server.database(), "SELECT COUNT(*) FROM memberships"));
        QCOMPARE(groups.count(), 1);

        // Operations change the database.
        QVERIFY(com.SetCanBroadcast("demo@example.org", "DEMO", "N"));
        // An unknown group makes the operation fail instead of being ignored.
        QVERIFY(!com.SetCanBroadcast("demo@example.org", "Nowhere", "N"));
        QVERIFY(
            com.AddPerson("loop@example.org", "Loop", "Back", true, true, true, "Sales", false));
        QCOMPARE(count(server.database(), "SELECT COUNT(*) FROM people WHERE email = ?",
                       {"loop@example.org"}),
                 1);
        QSignalSpy history(&com, &NolGroupCOM::HistoryReceived);
        QVERIFY(com.GetBroadcastHistory());
        QTRY_COMPARE_WITH_TIMEOUT(history.count(), 1, 30000);
        QCOMPARE(history.first().at(0).toString(), QString("0"));

        // The administrator's new password reaches the server as a verifier
        // at the documented cost, made on a worker.
        QVERIFY(com.ApplyAdminInfo("Nolvar", "", "", "", "", "", "", "a@example.org", true,
                                   "new secret"));
        // The stored admin verifier uses the SCRAM iteration count from the group service, so the
        // password was turned into a verifier rather than kept as given.
        QCOMPARE(server.database().adminVerifier()->iterations,
                 groupservice::scram::VerifierIterations);
        // Logging on with the new password proves the verifier works; the old "quill" would no
        // longer be accepted.
        QVERIFY(com.LogOnAndLoad("OS-DBT", "new secret"));
        QVERIFY(com.isLoggedOn());
        QVERIFY(trust.asked.isEmpty());

        // The log has one line per event and never a secret.
        QVERIFY(!serverLog.isEmpty());
        // Each log line is one line and contains neither the old nor the new admin password.
        for (const QString& line : std::as_const(serverLog)) {
            QVERIFY(!line.contains('\n'));
            QVERIFY(!line.contains("quill"));
            QVERIFY(!line.contains("new secret"));
        }
    }

    // Trust on first use against the real server: asked once, then the pin
    // holds; a server with another certificate on the same address is
    // refused with both fingerprints in the message.
    void firstUseThenChangedCertificate()
    {
        const Certificate first = makeCertificate(dir, "first");
        const Certificate second = makeCertificate(dir, "second");
        ServerConfig config = testConfig(dir.filePath("tofu.db"));
        config.tlsCertPath = first.certPath;
        config.tlsKeyPath = first.keyPath;
        Trust trust;
        // The trust answers yes to the first-use question, so the first fingerprint seen gets
        // pinned.
        trust.answer = true;
        NolGroupCOM com(platform::QtClock::instance());
        com.setCertificateTrust(&trust);
        QSignalSpy totals(&com, &NolGroupCOM::TotalsReceived);
        {
            Server server(platform::QtClock::instance(), config, nullptr);
            QString error;
            QVERIFY2(server.start(&error), qPrintable(error));
            QVERIFY(com.SetServer("127.0.0.1", QString::number(server.groupPort())));
            QVERIFY2(com.LogOnAndLoad("OS-DBT", "quill"), qPrintable(com.lastError()));
            QCOMPARE(trust.asked, QStringList{first.fingerprint});
            QCOMPARE(trust.pin, first.fingerprint);
            // A second log-on against the same certificate is not asked about, as the count just
            // after shows.
            QVERIFY(com.LogOnAndLoad("OS-DBT", "quill"));
            QCOMPARE(trust.asked.size(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(totals.count() >= 1, 30000);
            // Disconnects before the first server is destroyed at the end of the block.
            com.Disconnect();
        }
        // The same database file, now served with the second certificate.
        config.tlsCertPath = second.certPath;
        config.tlsKeyPath = second.keyPath;
        Server server(platform::QtClock::instance(), config, nullptr);
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        QVERIFY(com.SetServer("127.0.0.1", QString::number(server.groupPort())));
        totals.clear();
        // The pin no longer matches, so the log-on fails before any data arrives; `totals` was
        // cleared to show that.
        QVERIFY(!com.LogOnAndLoad("OS-DBT", "quill"));
        QCOMPARE(com.lastLogOnFailure(), groupservice::LogOnFailure::CertificateChanged);
        for (const QString& part : {first.fingerprint, second.fingerprint, QString("impersonating"),
                                    QString("corralix --fingerprint")})
            QVERIFY2(com.lastError().contains(part), qPrintable(com.lastError()));
        // The changed certificate is neither asked about nor pinned; the first one stays.
        QCOMPARE(trust.asked.size(), 1);
        QCOMPARE(trust.pin, first.fingerprint);
        QVERIFY(!com.isLoggedOn());
        QCOMPARE(totals.count(), 0);
    }

    // The wrong kind of client for the port fails cleanly: a plain client on
    // the TLS port is closed when its handshake time runs out (no greeting,
    // no hang), a TLS client on a plain port fails its handshake at once.
    void plainAndTlsMismatchFailCleanly()
    {
        ServerConfig config = testConfig(dir.filePath("mismatch.db"));
        // A 300 ms handshake limit lets the server drop the plain client quickly.
        config.group.handshakeTimeoutMs = 300;
        Server tlsServer(platform::QtClock::instance(), config, nullptr);
        QString error;
        QVERIFY2(tlsServer.start(&error), qPrintable(error));

        // A plain client (an older group tool) on the TLS port.
        QTcpSocket plain;
        plain.connectToHost(QHostAddress::LocalHost, tlsServer.groupPort());
        QByteArray got;
        connect(&plain, &QTcpSocket::readyRead, this, [&] { got += plain.readAll(); });
        // The server closes the plain socket once its handshake time runs out; the client never
        // closes it itself.
        QTRY_COMPARE_WITH_TIMEOUT(plain.state(), QAbstractSocket::UnconnectedState, 30000);
        // A plain client never gets the greeting, because the greeting only follows a TLS
        // handshake.
        QVERIFY2(!got.contains("NOLGROUP"), got.constData());
        NolGroupCOM plainCom(platform::QtClock::instance());
        plainCom.setTlsEnabled(false);
        // Client timeouts of 60 s are far beyond the 300 ms handshake limit, so the failure comes
        // from the server closing first, and its text must not contain "within".
        plainCom.setTimeouts(60000, 60000);
        QVERIFY(plainCom.SetServer("127.0.0.1", QString::number(tlsServer.groupPort())));
        QVERIFY(!plainCom.LogOnAndLoad("OS-DBT", "quill"));
        QVERIFY2(!plainCom.lastError().contains("within"), qPrintable(plainCom.lastError()));

        // The TLS group tool on a plain port.
        ServerConfig plainConfig = testConfig(dir.filePath("plain.db"));
        // This server listens without TLS.
        plainConfig.group.plainTcpForBenchmark = true;
        Server plainServer(platform::QtClock::instance(), plainConfig, nullptr);
        QVERIFY2(plainServer.start(&error), qPrintable(error));
        Trust trust;
        trust.answer = true;
        NolGroupCOM com(platform::QtClock::instance());
        com.setCertificateTrust(&trust);
        com.setTimeouts(60000, 60000);
        QVERIFY(com.SetServer("127.0.0.1", QString::number(plainServer.groupPort())));
        QVERIFY(!com.LogOnAndLoad("OS-DBT", "quill"));
        QCOMPARE(com.lastLogOnFailure(), groupservice::LogOnFailure::NotSecure);
        QVERIFY2(com.lastError().contains("secure (TLS) connection"), qPrintable(com.lastError()));
        // No certificate was ever offered, so the trust object was never asked.
        QVERIFY(trust.asked.isEmpty());

        // Both servers still serve the right clients.
        trust.pin = tlsServer.tlsIdentity().fingerprint;
        QVERIFY(com.SetServer("127.0.0.1", QString::number(tlsServer.groupPort())));
        QVERIFY2(com.LogOnAndLoad("OS-DBT", "quill"), qPrintable(com.lastError()));
        QVERIFY(plainCom.SetServer("127.0.0.1", QString::number(plainServer.groupPort())));
        QVERIFY2(plainCom.LogOnAndLoad("OS-DBT", "quill"), qPrintable(plainCom.lastError()));
    }

    // Connections that never start their TLS handshake, from one address,
    // are bounded before any TLS work: they can't hold up another address
    // until their handshake time runs out.
    void idleHandshakesShutOutNoOne()
    {
        ServerConfig config = testConfig(dir.filePath("handshakes.db"));
        // A 120 s handshake time is far beyond the waits below, so idle sockets can only be
        // dropped by the per-address bound, not by their time running out.
        config.group.handshakeTimeoutMs = 120000;
        Server server(platform::QtClock::instance(), config, nullptr);
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 80; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QVERIFY(socket->bind(QHostAddress("127.0.0.3")));
            socket->connectToHost(QHostAddress::LocalHost, server.groupPort());
            idle.push_back(std::move(socket));
        }
        // All but a few are closed at once; the others wait for a handshake.
        QTRY_VERIFY_WITH_TIMEOUT(std::count_if(idle.begin(), idle.end(),
                                               [](const auto& s) {
                                                   // The wait ends once at least 80 minus
                                                   // `maxWaitingPerAddress` sockets are closed; the
                                                   // rest may still hold a handshake slot.
                                                   return s->state() ==
                                                          QAbstractSocket::UnconnectedState;
                                               }) >= 80 - config.group.limits.maxWaitingPerAddress,
                                 30000);
        Trust trust;
        trust.pin = server.tlsIdentity().fingerprint;
        NolGroupCOM com(platform::QtClock::instance());
        com.setCertificateTrust(&trust);
        QVERIFY(com.SetServer("127.0.0.1", QString::number(server.groupPort())));
        // Well within the idle ones' handshake time.
        com.setTimeouts(30000, 30000);
        // This log-on succeeds while the idle ones still hold their slots, so their address's
        // bound does not block another address.
        QVERIFY2(com.LogOnAndLoad("OS-DBT", "quill"), qPrintable(com.lastError()));
        QVERIFY(com.isLoggedOn());
    }

    // On the server's clock: connections in their handshake are bounded per
    // address and in all before any TLS work, hold their slot until their
    // handshake time runs out, and then leave room for a client that does
    // its handshake.
    void handshakesBoundedOnTheServersClock()
    {
        QString error;
        const auto identity = nolserver::loadTlsIdentity(":memory:", {}, {}, &error);
        QVERIFY2(identity, qPrintable(error));
        platform::testing::FakeClock clock;
        nolserver::ServerDatabase db(":memory:");
        QVERIFY2(db.open("quill", &error) && db.seedDemo(&error), qPrintable(error));
        nolserver::GroupServerConfig config;
        // At most 3 connections may be in their handshake in all, 2 per address, each for 10 s of
        // the fake clock.
        config.limits.maxConnections = 3;
        config.limits.maxWaitingPerAddress = 2;
        config.handshakeTimeoutMs = 10000;
        QStringList lines;
        nolserver::GroupServer server(db, clock, config,
                                      [&](const QString& line) { lines.append(line); });
        server.setTlsIdentity(*identity);
        QVERIFY2(server.listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));

        // The third from one address is over its bound; the second from
        // another is over the bound in all.
        const struct
        {
            const char* from;
            // Whether the server keeps this socket open while it waits for a handshake.
            bool held;
        } idle[] = {{"127.0.0.2", true},
                    {"127.0.0.2", true},
                    {"127.0.0.2", false},
                    {"127.0.0.3", true},
                    {"127.0.0.3", false}};
        QTcpSocket sockets[std::size(idle)];
        for (size_t i = 0; i < std::size(idle); ++i) {
            QVERIFY(sockets[i].bind(QHostAddress(idle[i].from)));
            sockets[i].connectToHost(QHostAddress::LocalHost, server.port());
            QVERIFY(sockets[i].waitForConnected(30000));
            // Each refused socket is awaited closed before the next connects, so the server counts
            // the waiting ones in this order.
            if (!idle[i].held)
                QTRY_COMPARE_WITH_TIMEOUT(sockets[i].state(), QAbstractSocket::UnconnectedState,
                                          30000);
        }
        for (size_t i = 0; i < std::size(idle); ++i)
            QCOMPARE(sockets[i].state() == QAbstractSocket::ConnectedState, idle[i].held);
        // One log line for each of the two refusals in the table.
        QCOMPARE(lines.filter("too many TLS handshakes in progress").size(), 2);
        // Connections still in their handshake are not counted as connections.
        QCOMPARE(server.connectionCount(), 0);

        // Just before their time runs out they still hold their slots.
        clock.advance(9999);
        // A new address with none waiting is still refused, because the total bound of 3 is full.
        QSslSocket early;
        QVERIFY(early.bind(QHostAddress("127.0.0.4")));
        early.setPeerVerifyMode(QSslSocket::VerifyNone);
        early.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
        QTRY_COMPARE_WITH_TIMEOUT(early.state(), QAbstractSocket::UnconnectedState, 30000);
        QVERIFY(!early.isEncrypted());
        QCOMPARE(lines.filter("127.0.0.4 refused: too many TLS handshakes").size(), 1);

        // 10000 ms have now passed, the full handshake time, so all five sockets close, including
        // the two closed already.
        clock.advance(1);
        for (size_t i = 0; i < std::size(idle); ++i)
            QTRY_COMPARE_WITH_TIMEOUT(sockets[i].state(), QAbstractSocket::UnconnectedState, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!lines.filter("no TLS handshake within 10 seconds").isEmpty(),
                                 30000);

        // Room again: a client that does its handshake is greeted.
        clock.advance(1000); // past the log's once a second per address
        // From the same address as `early`; the second extra second keeps its log line from being
        // rate-limited, as the comment above says.
        QSslSocket client;
        QVERIFY(client.bind(QHostAddress("127.0.0.4")));
        client.setPeerVerifyMode(QSslSocket::VerifyNone);
        client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.port());
        QByteArray got;
        // The greeting arrives only after the TLS handshake succeeds, and the connection is then
        // counted.
        QTRY_VERIFY_WITH_TIMEOUT((got += client.readAll()).contains("NOLGROUP"), 30000);
        QVERIFY(client.isEncrypted());
        QCOMPARE(server.connectionCount(), 1);
    }

    void connectionCap()
    {
        ServerConfig config = testConfig(dir.filePath("cap.db"));
        // One connection at most, so a second log-on must be refused while the first holds the
        // slot.
        config.group.limits.maxConnections = 1;
        Server server(platform::QtClock::instance(), config, nullptr);
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        Trust trust;
        trust.pin = server.tlsIdentity().fingerprint;
        NolGroupCOM first(platform::QtClock::instance());
        NolGroupCOM second(platform::QtClock::instance());
        first.setCertificateTrust(&trust);
        second.setCertificateTrust(&trust);
        QVERIFY(first.SetServer("127.0.0.1", QString::number(server.groupPort())));
        QVERIFY(second.SetServer("127.0.0.1", QString::number(server.groupPort())));
        QVERIFY(first.LogOnAndLoad("OS-DBT", "quill"));
        QVERIFY(!second.LogOnAndLoad("OS-DBT", "quill"));
        // The refusal reads as "busy" rather than as a generic connection error.
        QVERIFY2(second.lastError().contains("busy"), qPrintable(second.lastError()));
        first.Disconnect();
        // The slot is free again once the server has seen the close.
        QTRY_VERIFY_WITH_TIMEOUT(second.LogOnAndLoad("OS-DBT", "quill") && second.isLoggedOn(),
                                 30000);
    }

    void idleUnauthenticatedClosed()
    {
        ServerConfig config = testConfig(dir.filePath("idle.db"));
        // Only 300 ms to log on after connecting.
        config.group.session.logOnTimeoutMs = 300;
        Server server(platform::QtClock::instance(), config, nullptr);
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        QSslSocket socket;
        // Certificate checking is off here, because only the log-on timeout is tested.
        socket.setPeerVerifyMode(QSslSocket::VerifyNone); // not what is tested here
        socket.connectToHostEncrypted("127.0.0.1", server.groupPort());
        QByteArray got;
        connect(&socket, &QTcpSocket::readyRead, this, [&] { got += socket.readAll(); });
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, 30000);
        // Picks up any bytes left after the last readyRead, before the checks on the whole answer.
        got += socket.readAll();
        // The greeting came first, then the BYE line with the log-on timeout reason.
        QVERIFY2(got.startsWith("NOLGROUP\t2\t"), got.constData());
        QVERIFY2(got.contains("E\tBYE\tNo log-on within"), got.constData());
    }

    void listensOnLoopbackByDefault()
    {
        // An empty argument list yields the defaults: loopback only, the fixed ports, the admin
        // password, a database under nolvar-server, and no demo seed.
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
        // Sets every option at once; `commandLine` compares each parsed value for this row.
        QTest::newRow("all") << QStringList{"--db",         "/tmp/x.db",  "--seed",
                                            "demo",         "--listen",   "0.0.0.0",
                                            "--group-port", "2000",       "--receiver-port",
                                            "2001",         "--ftp-port", "2121"}
                             << "";
        QTest::newRow("help") << QStringList{"--help"} << "";
        QTest::newRow("unknown seed") << QStringList{"--seed", "big"} << "Unknown data set";
        QTest::newRow("large seed") << QStringList{"--seed", "large"} << "";
        QTest::newRow("large seed of 5000") << QStringList{"--seed", "large:5000"} << "";
        // A large seed of 0 people is refused with "at least one".
        QTest::newRow("large seed of none") << QStringList{"--seed", "large:0"} << "at least one";
        QTest::newRow("large seed of words")
            << QStringList{"--seed", "large:many"} << "Unknown data set";
        QTest::newRow("bad address") << QStringList{"--listen", "localhost:1"} << "IP address";
        // 70000 is above the largest TCP port, 65535.
        QTest::newRow("bad port") << QStringList{"--group-port", "70000"} << "--group-port";
        QTest::newRow("bad receiver port")
            << QStringList{"--receiver-port", "x"} << "--receiver-port";
        QTest::newRow("bad ftp port") << QStringList{"--ftp-port", "-1"} << "--ftp-port";
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << "frobnicate";
        QTest::newRow("stray argument") << QStringList{"demo"} << "Unexpected argument";
        QTest::newRow("missing value") << QStringList{"--db"} << "db";
        QTest::newRow("own certificate")
            << QStringList{"--tls-cert", "/etc/c.pem", "--tls-key", "/etc/k.pem"} << "";
        // A certificate without its key, or a key without its certificate, is refused.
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
        // The rows that are accepted and set values get extra checks by data tag.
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
            // The help text names every option listed here.
            for (const char* option : {"--db", "--seed", "--listen", "--group-port",
                                       "--receiver-port", "--ftp-port", "--help"})
                QVERIFY2(options.helpText.contains(option), option);
        }
    }

    void startFailsCleanly()
    {
        // A file that is not a database, and a port in use.
        QFile junk(dir.filePath("junk.db"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // 4096 bytes of 'j' are not a database, so opening the file must fail `start`.
        junk.write(QByteArray(4096, 'j'));
        junk.close();
        Server bad(platform::QtClock::instance(), testConfig(junk.fileName()), nullptr);
        QString error;
        QVERIFY(!bad.start(&error));
        QVERIFY(!error.isEmpty());

        Server first(platform::QtClock::instance(), testConfig(dir.filePath("p1.db")), nullptr);
        QVERIFY(first.start(&error));
        ServerConfig clash = testConfig(dir.filePath("p2.db"));
        // Takes the port the first server actually got, so the second one can't bind it.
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
        // Starts the built server program with ports 0 and FTP off. It polls stderr for up to 300
        // rounds of 100 ms, about 30 s, for the group service's listening line and returns its
        // port. It returns 0 if the program didn't start, the line never came or the program
        // exited. `err` keeps all stderr read so far, for the fingerprint and log checks later.
        auto startServer = [&](QProcess& p, QByteArray& err) -> int {
            p.setProgram(QStringLiteral(SERVER_PROGRAM));
            p.setArguments({"--db", db, "--seed", "demo", "--group-port", "0", "--receiver-port",
                            "0", "--ftp-port", "off"});
            p.start();
            if (!p.waitForStarted(30000))
                return 0;
            const QRegularExpression re("group service listening on 127\\.0\\.0\\.1 port (\\d+)");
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
            // The fingerprint the server logs at start is the one to trust.
            const auto m = QRegularExpression("TLS certificate SHA-256 fingerprint: ([0-9A-F:]+)")
                               .match(QString::fromUtf8(err1));
            QVERIFY2(m.hasMatch(), err1.constData());
            Trust trust;
            // The fingerprint logged at start becomes the pin, so the log-on needs no first-use
            // question.
            trust.pin = m.captured(1);
            NolGroupCOM com(platform::QtClock::instance());
            com.setCertificateTrust(&trust);
            QVERIFY(com.SetServer("127.0.0.1", QString::number(port)));
            QVERIFY(com.LogOnAndLoad("OS-DBT", "quill"));
            // Each of these three changes was answered before the kill, so each must be in the
            // database afterwards.
            QVERIFY(com.MovePerson("demo@example.org", "DEMO", "Sales"));
            QVERIFY(com.SetIMEnabled("Sales", true));
            QVERIFY(com.DeleteGroup("Management"));
            ::kill(pid_t(process.processId()), SIGKILL);
            QVERIFY(process.waitForFinished(30000));
            // With the process gone the next operation fails, which confirms the kill took effect.
            QVERIFY(!com.SetIMEnabled("Support", false)); // the server is gone
        }
        {
            nolserver::ServerDatabase check(db);
            QString error;
            QVERIFY2(check.open("quill", &error), qPrintable(error));
            QSqlQuery q(check.connection());
            // SQLite's integrity check returns the single row "ok" when the file is consistent
            // after the kill.
            QVERIFY(q.exec("PRAGMA integrity_check") && q.next());
            QCOMPARE(q.value(0).toString(), QString("ok"));
            // After the move, demo belongs to exactly one group.
            QCOMPARE(count(check,
                           "SELECT COUNT(*) FROM memberships m JOIN people p ON p.id = "
                           "m.person_id JOIN groups g ON g.id = m.group_id WHERE p.email = ?",
                           {"demo@example.org"}),
                     1);
            QCOMPARE(count(check, "SELECT im_enabled FROM groups WHERE name = 'Sales'"), 1);
            QCOMPARE(count(check, "SELECT COUNT(*) FROM groups WHERE name = 'Management'"), 0);
            // No membership points at a deleted group, so deleting Management also removed its
            // memberships.
            QCOMPARE(count(check, "SELECT COUNT(*) FROM memberships WHERE group_id NOT IN "
                                  "(SELECT id FROM groups)"),
                     0);
            QCOMPARE(count(check, "SELECT COUNT(*) FROM groups"), 4); // seeded once only
        }

        // Again, and this time stopped with SIGTERM.
        QProcess again;
        QByteArray err2;
        // Same database and `--seed demo` again; the log must report the data as already present
        // instead of seeding twice.
        const int port2 = startServer(again, err2);
        QVERIFY(port2 > 0);
        ::kill(pid_t(again.processId()), SIGTERM);
        QVERIFY(again.waitForFinished(30000));
        // SIGTERM leads to a normal exit with code 0.
        QCOMPARE(again.exitStatus(), QProcess::NormalExit);
        QCOMPARE(again.exitCode(), 0);
        // Joins stderr read during start with what came after, so both log lines are searched.
        const QString log = QString::fromUtf8(err2 + again.readAllStandardError());
        QVERIFY2(log.contains("already present"), qPrintable(log));
        QVERIFY2(log.contains("stopped"), qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
