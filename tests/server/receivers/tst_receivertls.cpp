// Receivers inside TLS: the real receiver control against the server's
// classes in this process on loopback, with certificates made here (log-on
// and a broadcast, the first certificate pinned and kept across runs, a
// changed one refused and trusted again on purpose, a plain client on the
// TLS port and a TLS client on the plain port); the TLS listener on virtual
// time (handshakes that never end, the limits per address); the command line.

#include "../testreceiver.h"
#include "server/options.h"
#include "server/receivers/receiverserver.h"
#include "server/server.h"

#include "platform/qtclock.h"
#include "platform/testing/fakeclock.h"
#include "platform/tlscertificates.h"

#include <QFile>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using nolserver::Server;
using nolserver::ServerConfig;

namespace {

const QString kPinKey = QStringLiteral("TLS Fingerprint 127.0.0.1");

// A self-signed certificate for 127.0.0.1 written to <folder>/<name>.pem and
// <name>.key; the paths.
QPair<QString, QString> makeCertificate(const QString& folder, const QString& name)
{
    QString error;
    const auto made = platform::makeSelfSignedCertificate(QStringLiteral("nolvar test"),
                                                          {"127.0.0.1"}, 30, &error);
    if (!made)
        qFatal("certificate: %s", qPrintable(error));
    const QString cert = folder + u'/' + name + QStringLiteral(".pem");
    const QString key = folder + u'/' + name + QStringLiteral(".key");
    QFile c(cert);
    QFile k(key);
    if (!c.open(QIODevice::WriteOnly) || !k.open(QIODevice::WriteOnly))
        qFatal("cannot write the certificate files");
    c.write(made->certificatePem);
    k.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    k.write(made->keyPem);
    return {cert, key};
}

ServerConfig tlsConfig(const QString& db, const QPair<QString, QString>& certificate)
{
    ServerConfig c;
    c.databasePath = db;
    c.seedDemo = true;
    c.groupPort = 0;
    c.receiverPort = 0;
    c.receiverTlsPort = 0;
    c.adminSocket = false;
    c.tlsCertPath = certificate.first;
    c.tlsKeyPath = certificate.second;
    c.receiver.passwordCost = nolserver::PasswordCost::cheapest();
    return c;
}

nolserver::Broadcast broadcastTo(const QString& group, const QString& subject)
{
    nolserver::Broadcast b;
    b.issued = QDateTime::currentDateTime();
    b.expires = b.issued.addDays(1);
    b.priority = QStringLiteral("MEDIUM");
    b.kind = QStringLiteral("ALLTEXT");
    b.subject = subject;
    b.senderName = QStringLiteral("Admin");
    b.senderEmail = QStringLiteral("admin@example.org");
    b.body = QStringLiteral("Over TLS.");
    b.targetGroups = {group};
    return b;
}

} // namespace

class TestReceiverTls : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QStringList serverLog;
    int folders = 0;

    QString folder() { return dir.filePath(QStringLiteral("r%1").arg(++folders)); }
    Server::Log log()
    {
        return [this](const QString& line) { serverLog.append(line); };
    }
    bool logged(const QString& part) const
    {
        for (const QString& line : serverLog)
            if (line.contains(part))
                return true;
        return false;
    }

private slots:
    void init() { serverLog.clear(); }

    // With UseTLS the control logs on at the TLS port, pins the server's
    // certificate, is told a server list of TLS ports and receives a
    // broadcast; nothing goes over the plain port.
    void logOnAndBroadcastOverTls()
    {
        Server server(platform::QtClock::instance(),
                      tlsConfig(dir.filePath("one.db"), makeCertificate(dir.path(), "one")), log());
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        const quint16 tlsPort = server.receiverTlsPort();
        QVERIFY(tlsPort != 0);
        QVERIFY(tlsPort != server.receiverPort());
        QVERIFY(
            logged(QStringLiteral("receivers (TLS) listening on 127.0.0.1 port %1").arg(tlsPort)));

        Receiver r(folder(), tlsPort, "demo@example.org", "demo");
        r.control->setUseTLS(true);
        QSignalSpy errors(r.control.get(), &Listerra::LogOnError);
        r.control->LogOn();
        QTRY_COMPARE_WITH_TIMEOUT(r.control->State(), Listerra::Online, 30000);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(r.settings->read(kApp, kSettings, kPinKey), server.tlsIdentity().fingerprint);
        // The server list a TLS port sends names the TLS port.
        QTRY_COMPARE_WITH_TIMEOUT(
            r.settings->read(kApp, kSettings, "GLOBAL_NOLVARTCP"),
            QStringLiteral("GLOBAL_NOLVARTCP|1|1|127.0.0.1|%1|||").arg(tlsPort), 30000);

        const int before = r.storedCount();
        int sentTo = 0;
        QVERIFY(server.receivers()->broadcast(broadcastTo("DEMO", "Sealed"), &sentTo, &error));
        QCOMPARE(sentTo, 1);
        QTRY_COMPARE_WITH_TIMEOUT(r.storedCount(), before + 1, 30000);
        QCOMPARE(r.newest().split(u'|').at(5), QStringLiteral("Sealed"));
    }

    // The pin outlives the run; a server with another certificate is
    // refused with a message that says so, until the pin is removed on
    // purpose.
    void pinKeptAndChangedCertificateRefused()
    {
        const QString db = dir.filePath("two.db");
        const QString receiverFolder = folder();
        QString first;
        {
            Server server(platform::QtClock::instance(),
                          tlsConfig(db, makeCertificate(dir.path(), "first")), log());
            QString error;
            QVERIFY2(server.start(&error), qPrintable(error));
            first = server.tlsIdentity().fingerprint;
            for (int run = 0; run < 2; ++run) {
                Receiver r(receiverFolder, server.receiverTlsPort(), "demo@example.org", "demo");
                r.control->setUseTLS(true);
                r.control->LogOn();
                QTRY_COMPARE_WITH_TIMEOUT(r.control->State(), Listerra::Online, 30000);
                QCOMPARE(r.settings->read(kApp, kSettings, kPinKey), first);
            }
        }

        serverLog.clear();
        Server other(platform::QtClock::instance(),
                     tlsConfig(db, makeCertificate(dir.path(), "second")), log());
        QString error;
        QVERIFY2(other.start(&error), qPrintable(error));
        const QString second = other.tlsIdentity().fingerprint;
        QVERIFY(second != first);
        Receiver r(receiverFolder, other.receiverTlsPort(), "demo@example.org", "demo");
        r.control->setUseTLS(true);
        QSignalSpy errors(r.control.get(), &Listerra::LogOnError);
        r.control->LogOn();
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
        const QString message = errors.at(0).at(0).toString();
        QVERIFY2(message.startsWith(QStringLiteral("ERR : The server's certificate has changed.")),
                 qPrintable(message));
        QVERIFY2(message.contains(first) && message.contains(second), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("impersonating")), qPrintable(message));
        QVERIFY2(message.contains(kPinKey), qPrintable(message));
        QCOMPARE(r.control->LastError(), message);
        QCOMPARE(r.control->State(), Listerra::OFFLINE);
        QCOMPARE(r.settings->read(kApp, kSettings, kPinKey), first);
        QVERIFY(!logged(QStringLiteral("demo@example.org logged on")));

        // Trusted on purpose: the setting removed, the next log-on pins the
        // new certificate.
        QVERIFY(r.settings->remove(kApp, kSettings, kPinKey));
        r.control->LogOn();
        QTRY_COMPARE_WITH_TIMEOUT(r.control->State(), Listerra::Online, 30000);
        QCOMPARE(r.settings->read(kApp, kSettings, kPinKey), second);
    }

    // A plain client on the TLS port and a TLS client on the plain port are
    // both closed at once, and hold no slot afterwards.
    void wrongPortsFailCleanly()
    {
        Server server(platform::QtClock::instance(),
                      tlsConfig(dir.filePath("three.db"), makeCertificate(dir.path(), "three")),
                      log());
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));

        // First the TLS client on the plain port (the log says once a
        // second per address why a connection before log-on closed).
        Receiver r(folder(), server.receiverPort(), "demo@example.org", "demo");
        r.control->setUseTLS(true);
        QSignalSpy errors(r.control.get(), &Listerra::LogOnError);
        r.control->LogOn();
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
        const QString message = errors.at(0).at(0).toString();
        QVERIFY2(message.startsWith(QStringLiteral("ERR : No TLS connection to 127.0.0.1 port %1")
                                        .arg(server.receiverPort())),
                 qPrintable(message));
        QCOMPARE(r.control->State(), Listerra::OFFLINE);
        QCOMPARE(r.settings->read(kApp, kSettings, kPinKey), QString());
        QTRY_VERIFY_WITH_TIMEOUT(
            logged(QStringLiteral("a TLS handshake on the plain receivers' port")), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(server.receivers()->connectionCount(), 0, 30000);

        QTcpSocket plain;
        plain.connectToHost(QHostAddress::LocalHost, server.receiverTlsPort());
        QVERIFY(plain.waitForConnected(30000));
        plain.write("LOGON|CC-RO|demo@example.org|192.0.2.1|CC-RO|1024|1024|1024|0|3.0|0|demo|"
                    "CC-RO|CC-RO|||2|0|||\n");
        QTRY_COMPARE_WITH_TIMEOUT(plain.state(), QAbstractSocket::UnconnectedState, 30000);
        QCOMPARE(plain.readAll(), QByteArray()); // not a word in clear

        QTRY_COMPARE_WITH_TIMEOUT(server.receivers()->connectionCount(), 0, 30000);
        QCOMPARE(server.receivers()->tlsHandshaking(), 0);
    }

    // Handshakes that never end are dropped on the server's clock, count
    // against the limits by address from their accept, and leave the
    // listener taking new connections.
    void stalledHandshakesDroppedAndCounted()
    {
        QString error;
        const auto identity = nolserver::loadTlsIdentity(":memory:", {}, {}, &error);
        QVERIFY2(identity, qPrintable(error));
        platform::testing::FakeClock clock;
        nolserver::ServerDatabase db(":memory:");
        QVERIFY2(db.open("quill", &error) && db.seedDemo(&error), qPrintable(error));
        nolserver::ReceiverServerConfig config;
        config.passwordCost = nolserver::PasswordCost::cheapest();
        config.passwordThreads = 0;
        config.limits.maxWaitingPerAddress = 2;
        config.tlsHandshakeTimeoutMs = 10000;
        QStringList lines;
        nolserver::ReceiverServer server(db, clock, config,
                                         [&](const QString& line) { lines.append(line); });
        QVERIFY2(
            server.listenTls(QHostAddress::LocalHost, 0, identity->serverConfiguration(), &error),
            qPrintable(error));

        QTcpSocket silent[3];
        for (int i = 0; i < 3; ++i) {
            silent[i].connectToHost(QHostAddress::LocalHost, server.tlsPort());
            QVERIFY(silent[i].waitForConnected(30000));
            QTRY_VERIFY_WITH_TIMEOUT(server.tlsHandshaking() == qMin(i + 1, 2) &&
                                         (i < 2 || !lines.filter("(TLS) refused").isEmpty()),
                                     30000);
        }
        // Two may wait from one address; the third is refused at its accept.
        QTRY_COMPARE_WITH_TIMEOUT(silent[2].state(), QAbstractSocket::UnconnectedState, 30000);
        QCOMPARE(server.tlsHandshaking(), 2);
        QCOMPARE(server.connectionCount(), 2);
        QVERIFY(lines.filter(QStringLiteral("(TLS) refused")).size() == 1);

        clock.advance(9000);
        QCOMPARE(server.tlsHandshaking(), 2);
        clock.advance(1000);
        QTRY_COMPARE_WITH_TIMEOUT(silent[0].state(), QAbstractSocket::UnconnectedState, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(silent[1].state(), QAbstractSocket::UnconnectedState, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 0, 30000);
        QCOMPARE(server.tlsHandshaking(), 0);
        // Logged once a second per address: the two went at the same moment.
        QCOMPARE(lines.filter(QStringLiteral("no TLS handshake within 10 seconds")).size(), 1);

        // Still listening: a receiver inside TLS logs on.
        QSslSocket tls;
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.tlsPort());
        // The server runs in this thread: no blocking waits.
        QTRY_VERIFY_WITH_TIMEOUT(tls.isEncrypted(), 30000);
        tls.write("LOGON|CC-RO|demo@example.org|192.0.2.1|CC-RO|1024|1024|1024|0|3.0|0|demo|"
                  "CC-RO|CC-RO|||2|0|||\n");
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((got += tls.readAll()).contains("GLOBAL_NOLVARTCP"), 30000);
        QVERIFY(got.startsWith("LOGON|OK"));
        QCOMPARE(server.connectionCount(), 1);
        QVERIFY(server.online(QStringLiteral("demo@example.org")));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("off by default") << QStringList{} << -1 << QString();
        QTest::newRow("a port") << QStringList{"--receiver-tls-port", "1971"} << 1971 << QString();
        QTest::newRow("any free port") << QStringList{"--receiver-tls-port", "0"} << 0 << QString();
        QTest::newRow("not a port") << QStringList{"--receiver-tls-port", "tls"} << -1
                                    << "--receiver-tls-port needs a port";
        QTest::newRow("too high") << QStringList{"--receiver-tls-port", "65536"} << -1
                                  << "--receiver-tls-port needs a port";
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, port);
        QFETCH(QString, errorPart);
        const nolserver::Options options = nolserver::parseOptions(args);
        if (errorPart.isEmpty()) {
            QVERIFY2(options.error.isEmpty(), qPrintable(options.error));
            QCOMPARE(options.config.receiverTlsPort, port);
        } else {
            QVERIFY2(options.error.contains(errorPart), qPrintable(options.error));
        }
        QVERIFY(options.helpText.contains(QStringLiteral("--receiver-tls-port <N>")));
    }
};

QTEST_MAIN(TestReceiverTls)
#include "tst_receivertls.moc"
