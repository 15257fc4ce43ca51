// TLS for the programs' sockets: fingerprints and the trust decision, the
// self-signed certificates a server makes, and QtTcpSocket's handshake on
// loopback against a QSslServer with such a certificate (vouched for by an
// extra authority, pinned, unknown, changed, and a plain server).

#include "platform/qttcpsocket.h"
#include "platform/testing/faketcpsocket.h"
#include "platform/tlscertificates.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>

using platform::TcpSocket;
using platform::TlsPeer;
using Verdict = platform::TlsPeer::Verdict;

// Registers Verdict with Qt's meta-type system, which QTest::addColumn and QFETCH need in order to
// carry it as a column in trustDecision_data and handshake_data.
Q_DECLARE_METATYPE(platform::TlsPeer::Verdict)

namespace {

// Every caller needs a usable certificate and key, so a failure ends the whole run through qFatal
// with the reason the maker gave. The 30 passed here is what selfSignedCertificate checks as an
// expiry more than 29 days away.
platform::CertificateAndKey makeCertificate(const QStringList& hosts)
{
    QString error;
    const auto made =
        platform::makeSelfSignedCertificate(QStringLiteral("test server"), hosts, 30, &error);
    if (!made)
        qFatal("%s", qPrintable(error));
    return *made;
}

// A TLS server on loopback that presents the certificate and echoes what it
// reads with "echo:" in front.
class EchoTlsServer : public QSslServer
{
public:
    // The key PEM is read as an EC key, the kind selfSignedCertificate confirms the maker
    // produces. VerifyNone keeps the server from asking the client for a certificate. listen
    // without a port takes any free one, which handshake reads back through serverPort(); a failed
    // listen shows as isListening() being false.
    explicit EchoTlsServer(const platform::CertificateAndKey& identity)
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(QSslCertificate(identity.certificatePem, QSsl::Pem));
        config.setPrivateKey(QSslKey(identity.keyPem, QSsl::Ec, QSsl::Pem));
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        setSslConfiguration(config);
        connect(this, &QSslServer::pendingConnectionAvailable, this, [this] {
            // One pendingConnectionAvailable can stand for several connections, so the loop drains
            // them all. Each readyRead handler has the socket itself as context, so it goes away
            // with that socket.
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] { s->write("echo:" + s->readAll()); });
            }
        });
        listen(QHostAddress::LocalHost);
    }
};

} // namespace

class TestTls : public QObject
{
    Q_OBJECT

private slots:
    void fingerprintsAsPeopleWriteThem_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        // The canonical form is AB, thirty times 01, then FF: 32 bytes. That makes 64 hex digits
        // plus 31 colons, 95 characters, the length fingerprintIsSha256OfDer expects.
        const QString canonical =
            QStringLiteral("AB:") + QStringLiteral("01:").repeated(30) + QStringLiteral("FF");
        QTest::newRow("canonical") << canonical << true;
        QTest::newRow("lower case") << canonical.toLower() << true;
        QTest::newRow("no colons") << QString(canonical).remove(':') << true;
        QTest::newRow("spaces") << QString(canonical).replace(':', ' ') << true;
        QTest::newRow("openssl output")
            << QStringLiteral("sha256 Fingerprint=") + canonical << true;
        // Dropping the last three characters removes ":FF" and leaves 31 bytes, which is not a
        // SHA-256 length.
        QTest::newRow("one byte short") << canonical.left(canonical.size() - 3) << false;
        QTest::newRow("not hex") << QString(canonical).replace("AB", "XY") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void fingerprintsAsPeopleWriteThem()
    {
        QFETCH(QString, typed);
        QFETCH(bool, valid);
        const QString canonical =
            QStringLiteral("AB:") + QStringLiteral("01:").repeated(30) + QStringLiteral("FF");
        // Every accepted spelling must come back in the one canonical form, upper case with
        // colons, and every refused one as an empty string rather than a partial result.
        QCOMPARE(platform::normalizedFingerprint(typed), valid ? canonical : QString());
    }

    void fingerprintIsSha256OfDer()
    {
        const auto id = makeCertificate({QStringLiteral("localhost")});
        const QSslCertificate cert(id.certificatePem, QSsl::Pem);
        const QString fp = platform::certificateFingerprint(cert);
        // SHA-256 gives 32 bytes, which are written as 64 upper-case hex digits joined by 31
        // colons: 95 characters. These must equal Qt's own digest of the DER, while
        // tlsServerEndPoint gives the same digest as raw bytes.
        QCOMPARE(fp.size(), 95);
        QCOMPARE(fp,
                 QString::fromLatin1(cert.digest(QCryptographicHash::Sha256).toHex(':').toUpper()));
        QCOMPARE(platform::tlsServerEndPoint(cert.toDer()),
                 cert.digest(QCryptographicHash::Sha256));
        // No DER at all yields no fingerprint, rather than the hash of zero bytes.
        QVERIFY(platform::certificateFingerprint(QByteArray()).isEmpty());
    }

    void trustDecision_data()
    {
        QTest::addColumn<bool>("vouched");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<Verdict>("verdict");
        // certificateFingerprint accepts any non-empty bytes as DER, so two short strings give two
        // distinct, well-formed fingerprints for the table.
        const QString fp = platform::certificateFingerprint(QByteArray("certificate"));
        const QString other = platform::certificateFingerprint(QByteArray("another"));
        // An authority's word wins whatever the pin. Without it, a pin equal to the fingerprint in
        // any letter case gives Pinned, an empty or unreadable pin gives Unknown, and a
        // well-formed but different pin gives Changed.
        QTest::newRow("authorities, no pin") << true << QString() << Verdict::Vouched;
        QTest::newRow("authorities, other pin") << true << other << Verdict::Vouched;
        QTest::newRow("pinned") << false << fp << Verdict::Pinned;
        QTest::newRow("pinned, typed lower case") << false << fp.toLower() << Verdict::Pinned;
        QTest::newRow("nothing pinned") << false << QString() << Verdict::Unknown;
        QTest::newRow("garbage pin") << false << QStringLiteral("trust me") << Verdict::Unknown;
        QTest::newRow("other pinned") << false << other << Verdict::Changed;
    }
    void trustDecision()
    {
        QFETCH(bool, vouched);
        QFETCH(QString, pin);
        QFETCH(Verdict, verdict);
        const QString fp = platform::certificateFingerprint(QByteArray("certificate"));
        QCOMPARE(platform::judgeCertificate(vouched, fp, pin), verdict);
    }

    void selfSignedCertificate()
    {
        // The host list holds a DNS name, an IPv4 literal and an empty entry. The empty one must
        // not make the maker fail, or makeCertificate would abort, and each of the others must
        // land in the matching kind of subject alternative name.
        const auto id = makeCertificate(
            {QStringLiteral("alerts.example.org"), QStringLiteral("127.0.0.1"), QString()});
        const QSslCertificate cert(id.certificatePem, QSsl::Pem);
        QVERIFY(!cert.isNull());
        QVERIFY(cert.isSelfSigned());
        QVERIFY(cert.expiryDate() > QDateTime::currentDateTimeUtc().addDays(29));
        const auto alt = cert.subjectAlternativeNames();
        QVERIFY(alt.values(QSsl::DnsEntry).contains(QStringLiteral("alerts.example.org")));
        QVERIFY(alt.values(QSsl::IpAddressEntry).contains(QStringLiteral("127.0.0.1")));
        QVERIFY(!QSslKey(id.keyPem, QSsl::Ec, QSsl::Pem).isNull());
        // privateKeyMatches holds only for the certificate's own key: another made key, bytes that
        // are no key, and an empty certificate all give false.
        QVERIFY(platform::privateKeyMatches(id.certificatePem, id.keyPem));

        const auto other = makeCertificate({QStringLiteral("localhost")});
        QVERIFY(!platform::privateKeyMatches(id.certificatePem, other.keyPem));
        QVERIFY(!platform::privateKeyMatches(id.certificatePem, QByteArray("not a key")));
        QVERIFY(!platform::privateKeyMatches(QByteArray(), id.keyPem));
        QVERIFY(platform::certificateFingerprint(cert) !=
                platform::certificateFingerprint(QSslCertificate(other.certificatePem)));
    }

    void handshake_data()
    {
        // Each row fixes the name the client dials, whether the server's own certificate is given
        // as an extra authority, and which pin is set, against the verdict the socket must reach.
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("authority");
        QTest::addColumn<int>("pin"); // 0 none, 1 the server's, 2 another
        QTest::addColumn<Verdict>("verdict");
        QTest::newRow("vouched by an authority")
            << QStringLiteral("localhost") << true << 0 << Verdict::Vouched;
        // The certificate names "localhost": reached as 127.0.0.1 the
        // authority's word does not cover the host, so only a pin lets it in.
        QTest::newRow("authority, wrong host name, pinned")
            << QStringLiteral("127.0.0.1") << true << 1 << Verdict::Pinned;
        QTest::newRow("authority, wrong host name, no pin")
            << QStringLiteral("127.0.0.1") << true << 0 << Verdict::Unknown;
        QTest::newRow("unknown") << QStringLiteral("localhost") << false << 0 << Verdict::Unknown;
        QTest::newRow("pinned") << QStringLiteral("localhost") << false << 1 << Verdict::Pinned;
        QTest::newRow("changed") << QStringLiteral("localhost") << false << 2 << Verdict::Changed;
    }
    void handshake()
    {
        QFETCH(QString, host);
        QFETCH(bool, authority);
        QFETCH(int, pin);
        QFETCH(Verdict, verdict);
        const auto id = makeCertificate({QStringLiteral("localhost")});
        EchoTlsServer server(id);
        QVERIFY(server.isListening());
        // What the server sees of the handshake: errors before it ended, and
        // handshakes that ended well.
        int serverErrors = 0;
        int serverSessions = 0;
        connect(&server, &QSslServer::errorOccurred, this,
                [&](QSslSocket*, QAbstractSocket::SocketError) {
                    // Errors are counted only while no session has finished its handshake. Later
                    // ones are left out, so the Unknown rows can show that the handshake itself
                    // ended without error.
                    if (serverSessions == 0)
                        ++serverErrors;
                });
        connect(&server, &QSslServer::startedEncryptionHandshake, this, [&](QSslSocket* s) {
            // The encrypted handler is attached as each handshake starts, so every server-side
            // session that completes its handshake is counted.
            connect(s, &QSslSocket::encrypted, this, [&serverSessions] { ++serverSessions; });
        });

        platform::TlsOptions options;
        options.enabled = true;
        if (authority)
            options.extraAuthoritiesPem = id.certificatePem;
        const QString fp = platform::certificateFingerprint(QSslCertificate(id.certificatePem));
        if (pin == 1)
            options.pinnedFingerprint = fp;
        if (pin == 2)
            options.pinnedFingerprint = platform::certificateFingerprint(QByteArray("old"));

        platform::QtTcpSocket socket;
        QByteArray got;
        connect(&socket, &TcpSocket::dataArrived, this, [&got](const QByteArray& b) { got += b; });
        QList<int> states;
        connect(&socket, &TcpSocket::stateChanged, this, [&states](int s) { states << s; });
        socket.setTls(options);
        socket.setRemoteHost(host);
        socket.setRemotePort(server.serverPort());
        socket.connectToRemote();
        // Waits until the connection settles one way or the other, since a refused certificate
        // must end in Error and not in an open connection.
        QTRY_VERIFY(socket.state() == TcpSocket::Connected || socket.state() == TcpSocket::Error);

        const TlsPeer peer = socket.tlsPeer();
        QCOMPARE(peer.verdict, verdict);
        // The server's fingerprint is reported whatever the verdict, also when the connection is
        // refused.
        QCOMPARE(peer.fingerprint, fp);
        if (!peer.accepted()) {
            // A refused peer leaves the socket in Error without ever passing through Connected. It
            // also gives a reason in detail and refuses to send.
            QCOMPARE(socket.state(), int(TcpSocket::Error));
            QVERIFY(!states.contains(TcpSocket::Connected));
            QVERIFY(!peer.detail.isEmpty());
            QVERIFY(!socket.send("secret\n"));
            if (verdict == Verdict::Unknown) {
                // A certificate seen for the first time: the handshake ends
                // properly before the connection closes, so the server logs
                // no failed handshake.
                QTRY_COMPARE(serverSessions, 1);
                QCOMPARE(serverErrors, 0);
            }
            return;
        }
        // When accepted, Connected appears exactly once among the state changes, and the peer's
        // DER is the server's certificate. A line sent comes back through dataArrived with the
        // echo prefix, and close reaches Closed at once, without waiting.
        QCOMPARE(socket.state(), int(TcpSocket::Connected));
        QCOMPARE(states.count(TcpSocket::Connected), 1);
        QCOMPARE(peer.certificateDer, QSslCertificate(id.certificatePem).toDer());
        QVERIFY(socket.send("LOGON|x\n"));
        QTRY_COMPARE(got, QByteArray("echo:LOGON|x\n"));
        socket.close();
        QCOMPARE(socket.state(), int(TcpSocket::Closed));
    }

    // A TLS client that reaches a plain server (which greets in clear)
    // fails instead of taking the greeting for a handshake.
    void tlsClientOnPlainPort()
    {
        // The plain server writes its greeting to each connection as soon as it accepts it, so the
        // TLS client gets clear text where it expects the server's handshake reply.
        QTcpServer plain;
        QVERIFY(plain.listen(QHostAddress::LocalHost));
        connect(&plain, &QTcpServer::newConnection, this, [&plain] {
            while (QTcpSocket* s = plain.nextPendingConnection())
                s->write("NOLGROUP\t1\tplain server\n");
        });
        platform::QtTcpSocket socket;
        socket.setTls({true, {}, {}});
        socket.setRemoteHost(QStringLiteral("127.0.0.1"));
        socket.setRemotePort(plain.serverPort());
        socket.connectToRemote();
        QTRY_COMPARE(socket.state(), int(TcpSocket::Error));
        // A broken handshake is told apart from a refused certificate: the verdict is Failed, and
        // detail says why.
        QCOMPARE(socket.tlsPeer().verdict, Verdict::Failed);
        QVERIFY(!socket.tlsPeer().detail.isEmpty());
    }

    void plainAfterTlsTurnedOff()
    {
        QTcpServer plain;
        QVERIFY(plain.listen(QHostAddress::LocalHost));
        platform::QtTcpSocket socket;
        socket.setTls({true, {}, {}});
        // Empty options set after enabled ones turn TLS off again. The connection is plain,
        // reaches Connected without any handshake, and reports verdict None.
        socket.setTls({});
        socket.setRemoteHost(QStringLiteral("127.0.0.1"));
        socket.setRemotePort(plain.serverPort());
        socket.connectToRemote();
        QTRY_COMPARE(socket.state(), int(TcpSocket::Connected));
        QCOMPARE(socket.tlsPeer().verdict, Verdict::None);
    }

    void fakeJudgesLikeTheRealSocket()
    {
        // FakeTcpSocket settles inside connectToRemote, so each state is checked right after the
        // call without waiting. A certificate given with false and no pin yields Unknown plus the
        // fingerprint of its bytes, as judgeCertificate does for an unvouched certificate.
        platform::testing::FakeTcpSocket fake;
        const QByteArray der("server certificate");
        const QString fp = platform::certificateFingerprint(der);
        fake.setServerCertificate(der, false);
        fake.setTls({true, {}, {}});
        fake.connectToRemote();
        QCOMPARE(fake.state(), int(TcpSocket::Error));
        QCOMPARE(fake.tlsPeer().verdict, Verdict::Unknown);
        QCOMPARE(fake.tlsPeer().fingerprint, fp);

        // Pinning that fingerprint on the same fake makes the next connect Pinned and Connected,
        // with the DER handed back unchanged.
        fake.setTls({true, fp, {}});
        fake.connectToRemote();
        QCOMPARE(fake.state(), int(TcpSocket::Connected));
        QCOMPARE(fake.tlsPeer().verdict, Verdict::Pinned);
        QCOMPARE(fake.tlsPeer().certificateDer, der);

        // failHandshake makes the next TLS connect end in Failed. With TLS turned off afterwards,
        // the plain connection succeeds anyway with verdict None.
        fake.failHandshake(QStringLiteral("wrong version number"));
        fake.connectToRemote();
        QCOMPARE(fake.state(), int(TcpSocket::Error));
        QCOMPARE(fake.tlsPeer().verdict, Verdict::Failed);

        fake.setTls({});
        fake.connectToRemote();
        QCOMPARE(fake.state(), int(TcpSocket::Connected));
        QCOMPARE(fake.tlsPeer().verdict, Verdict::None);
    }
};

QTEST_GUILESS_MAIN(TestTls)
#include "tst_tls.moc"
