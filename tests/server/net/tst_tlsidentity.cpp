// The server's TLS identity: the self-signed pair it makes once and keeps
// owner-only beside the database, the administrator's own certificate and
// key, what is refused (a key that is not the certificate's, one file of the
// two, no certificate), and the fingerprint the program prints and logs.

#include "../serverprocess.h"
#include "platform/testing/filemode.h"

#include "platform/tlscertificates.h"
#include "server/net/tlsidentity.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using nolserver::loadTlsIdentity;

using platform::testing::fileMode;

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Each call makes a new certificate and key, so two calls give keys that do not match each other,
// which refused_data relies on. There is no test function to fail from here, so an error stops the
// whole run through qFatal.
platform::CertificateAndKey makePair()
{
    QString error;
    const auto made = platform::makeSelfSignedCertificate("alerts.example.org",
                                                          {"alerts.example.org"}, 30, &error);
    if (!made)
        qFatal("%s", qPrintable(error));
    return *made;
}

} // namespace

// All slots share one temporary directory and use different database names (own.db, x.db, y.db,
// z.db, program.db) so that they do not see each other's files. The rows of refused overwrite the
// same c.pem and k.pem each time.
class TestTlsIdentity : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void madeOnceKeptOwnerOnly()
    {
        const QString db = dir.filePath("own.db");
        QString error;
        // Empty certificate and key paths ask for the default pair beside the database. Nothing
        // exists there yet, so this load creates it.
        const auto first = loadTlsIdentity(db, {}, {}, &error);
        QVERIFY2(first, qPrintable(error));
        QVERIFY(first->created);
        QCOMPARE(fileMode(nolserver::defaultKeyPath(db)), 0600);
        QCOMPARE(fileMode(nolserver::defaultCertificatePath(db)), 0600);
        QCOMPARE(first->fingerprint, platform::certificateFingerprint(first->certificate));
        // The channel binding is the tls-server-end-point value over the certificate's DER form,
        // so the two must agree for the same certificate.
        QCOMPARE(first->channelBinding, platform::tlsServerEndPoint(first->certificate.toDer()));
        QVERIFY(first->certificate.subjectAlternativeNames()
                    .values(QSsl::DnsEntry)
                    .contains("localhost"));

        // Loosened by someone: read again, the same certificate, the key
        // tightened back.
        QCOMPARE(::chmod(QFile::encodeName(nolserver::defaultKeyPath(db)).constData(), 0644), 0);
        // The key's mode was loosened to 0644 above. The second load reads the existing pair
        // (created is false, same fingerprint) and sets the key back to 0600.
        const auto again = loadTlsIdentity(db, {}, {}, &error);
        QVERIFY2(again, qPrintable(error));
        QVERIFY(!again->created);
        QCOMPARE(again->fingerprint, first->fingerprint);
        QCOMPARE(fileMode(nolserver::defaultKeyPath(db)), 0600);

        // The server configuration built from the identity carries the same certificate and a key
        // that is not null.
        const QSslConfiguration config = again->serverConfiguration();
        QCOMPARE(config.localCertificate(), first->certificate);
        QVERIFY(!config.privateKey().isNull());
    }

    void inMemoryDatabaseKeepsNoFiles()
    {
        QString error;
        // With an in-memory database each load makes a new pair and writes nothing, so the
        // fingerprints differ and no file named after ":memory:" appears.
        const auto a = loadTlsIdentity(":memory:", {}, {}, &error);
        const auto b = loadTlsIdentity(":memory:", {}, {}, &error);
        QVERIFY(a && b);
        QVERIFY(a->fingerprint != b->fingerprint);
        QVERIFY(!QFile::exists(":memory:.tls-key.pem"));
    }

    void administratorsOwnPair()
    {
        const auto pair = makePair();
        write(dir.filePath("admin-cert.pem"), pair.certificatePem);
        write(dir.filePath("admin-key.pem"), pair.keyPem);
        QString error;
        // When the administrator's own paths are given, the identity is that certificate, and no
        // default key is written beside x.db.
        const auto id = loadTlsIdentity(dir.filePath("x.db"), dir.filePath("admin-cert.pem"),
                                        dir.filePath("admin-key.pem"), &error);
        QVERIFY2(id, qPrintable(error));
        QCOMPARE(id->certificate, QSslCertificate(pair.certificatePem));
        QVERIFY(!QFile::exists(nolserver::defaultKeyPath(dir.filePath("x.db"))));
    }

    // Each row gives the certificate file's bytes, the key file's bytes, whether the key path is
    // passed at all, and a phrase the error must contain.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("cert");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("giveKey");
        QTest::addColumn<QString>("message");
        const auto a = makePair();
        const auto b = makePair();
        QTest::newRow("key of another certificate")
            << a.certificatePem << b.keyPem << true << "does not belong to the certificate";
        QTest::newRow("no certificate in the file")
            << QByteArray("hello") << a.keyPem << true << "holds no PEM certificate";
        QTest::newRow("no key in the file")
            << a.certificatePem << QByteArray("hello") << true << "holds no unencrypted PEM key";
        QTest::newRow("certificate without key")
            << a.certificatePem << a.keyPem << false << "go together";
    }
    void refused()
    {
        QFETCH(QByteArray, cert);
        QFETCH(QByteArray, key);
        QFETCH(bool, giveKey);
        QFETCH(QString, message);
        write(dir.filePath("c.pem"), cert);
        write(dir.filePath("k.pem"), key);
        QString error;
        // When giveKey is false, an empty key path goes with a real certificate path, which must
        // be refused.
        const auto id = loadTlsIdentity(dir.filePath("y.db"), dir.filePath("c.pem"),
                                        giveKey ? dir.filePath("k.pem") : QString(), &error);
        QVERIFY(!id);
        QVERIFY2(error.contains(message), qPrintable(error));
    }

    void missingFileSaysWhich()
    {
        QString error;
        // Neither file exists; the error must name the certificate file.
        QVERIFY(!loadTlsIdentity(dir.filePath("z.db"), dir.filePath("none.pem"),
                                 dir.filePath("none-key.pem"), &error));
        QVERIFY2(error.contains("none.pem"), qPrintable(error));
    }

    // The program logs the fingerprint at start and prints it on request,
    // the same one, read from the file the server made.
    void programLogsAndPrintsTheFingerprint()
    {
        const QString db = dir.filePath("program.db");
        ServerProcess server(db);
        QString out;
        // Before any start no certificate exists: the fingerprint command exits with status 2, and
        // its output mentions a first start.
        QCOMPARE(server.command({"fingerprint"}, &out), 2);
        QVERIFY2(out.contains("first start"), qPrintable(out));

        QVERIFY2(server.start(), qPrintable(server.log()));
        QVERIFY(server.waitForLog("TLS certificate SHA-256 fingerprint: "));
        // A SHA-256 digest is 32 bytes; as two hex digits each joined by 31 colons, that is 64 +
        // 31 = 95 characters.
        static const QRegularExpression re("fingerprint: ([0-9A-F:]{95})");
        const QString logged = re.match(server.log()).captured(1);
        QVERIFY2(!logged.isEmpty(), qPrintable(server.log()));
        // Once the server has made its pair, the command exits with 0 and prints the same
        // fingerprint the log shows.
        QCOMPARE(server.command({"fingerprint"}, &out), 0);
        QCOMPARE(out.trimmed(), logged);
    }
};

QTEST_GUILESS_MAIN(TestTlsIdentity)
#include "tst_tlsidentity.moc"
