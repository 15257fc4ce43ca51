/*
 * Finds or makes the server's certificate and key. Administrator files are read when both paths
 * are given; otherwise a pair stored beside the database is read, or a new self-signed pair is
 * made and written there owner-only (kept in memory only for an in-memory database). Every branch
 * ends in fromPem, which parses the PEM, checks that key and certificate belong together, and
 * fills in the fingerprint and channel binding. The fingerprint command reads only the certificate
 * file and prints what a client would compare.
 */
#include "server/net/tlsidentity.h"

#include "platform/tlscertificates.h"
#include "server/security/privatefiles.h"
#include "server/store/serverdatabase.h"

#include <QCommandLineParser>

#include <QFile>
#include <QHostInfo>
#include <QSaveFile>
#include <QSslSocket>

#include <cstdio>

namespace nolserver {

namespace {

// Fills *out only on success; on failure *error names the kind of file, its path and Qt's reason.
bool readFile(const QString& path, const QString& what, QByteArray* out, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error =
                QStringLiteral("Can't read the TLS %1 %2: %3").arg(what, path, f.errorString());
        return false;
    }
    *out = f.readAll();
    return true;
}

// Written under a temporary name with mode 0600 and renamed into place, so a
// half-written key is never read and no one else can read it at any moment.
bool writePrivateFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("Can't write %1: %2").arg(path, f.errorString());
        return false;
    }
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (f.write(bytes) != bytes.size() || !f.commit()) {
        if (error)
            *error = QStringLiteral("Can't write %1: %2").arg(path, f.errorString());
        return false;
    }
    // A successful write and commit is not the whole result: the function returns whatever
    // makeFileOwnerOnly reports for the committed file.
    return makeFileOwnerOnly(path, error, false);
}

std::optional<TlsIdentity> fromPem(const QByteArray& certPem, const QByteArray& keyPem,
                                   const QString& certPath, const QString& keyPath, QString* error)
{
    // The first certificate in the file is the server's own and the rest become its chain, so a
    // file with the leaf and two intermediates gives a chain of two.
    const QList<QSslCertificate> certs = QSslCertificate::fromData(certPem, QSsl::Pem);
    if (certs.isEmpty() || certs.first().isNull()) {
        if (error)
            *error = QStringLiteral("%1 holds no PEM certificate; give a certificate file with "
                                    "--tls-cert, or remove it to let the server make a new one")
                         .arg(certPath);
        return std::nullopt;
    }
    // EC is tried before RSA; no passphrase is passed, so an encrypted key parses as null under
    // both and ends in the error below.
    QSslKey key(keyPem, QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull()) {
        if (error)
            *error = QStringLiteral("%1 holds no unencrypted PEM key (RSA or EC) for the "
                                    "certificate")
                         .arg(keyPath);
        return std::nullopt;
    }
    if (!platform::privateKeyMatches(certPem, keyPem)) {
        if (error)
            *error = QStringLiteral("The key in %1 does not belong to the certificate in %2")
                         .arg(keyPath, certPath);
        return std::nullopt;
    }
    TlsIdentity id;
    id.certificate = certs.first();
    id.chain = certs.mid(1);
    id.key = key;
    id.fingerprint = platform::certificateFingerprint(id.certificate);
    id.channelBinding = platform::tlsServerEndPoint(id.certificate.toDer());
    id.certificatePath = certPath;
    return id;
}

} // namespace

bool isFingerprintCommand(const QStringList& arguments)
{
    // Only the first argument decides, and it must be exactly "fingerprint"; these arguments come
    // without the program name.
    return !arguments.isEmpty() && arguments.first() == u"fingerprint";
}

int runFingerprintCommand(const QStringList& arguments)
{
    QCommandLineParser p;
    const QCommandLineOption db(QStringLiteral("db"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption cert(QStringLiteral("tls-cert"), QString(), QStringLiteral("FILE"));
    p.addOptions({db, cert});
    // Every failure exits with 2 after one line on standard error; success prints the fingerprint
    // alone and returns 0.
    auto fail = [](const QString& text) {
        std::fprintf(stderr, "nolvar-server: fingerprint: %s\n", text.toUtf8().constData());
        return 2;
    };
    // QCommandLineParser takes the first element as the program name, so one is put in front of
    // the options that follow "fingerprint".
    if (!p.parse(QStringList{QStringLiteral("nolvar-server")} + arguments.mid(1)))
        return fail(p.errorText());
    if (!p.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument; the command is: nolvar-server "
                                   "fingerprint [--db FILE] [--tls-cert FILE]"));
    // --tls-cert wins; otherwise the certificate beside the database is used, e.g. --db data.db
    // gives data.db.tls-cert.pem.
    const QString path =
        p.isSet(cert) ? p.value(cert)
                      : defaultCertificatePath(p.isSet(db) ? p.value(db) : defaultDatabasePath());
    QFile f(path);
    if (!f.exists())
        return fail(QStringLiteral("there is no certificate at %1 yet; the server makes it at its "
                                   "first start (or give the server --tls-cert).")
                        .arg(path));
    if (!f.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("can't read %1: %2").arg(path, f.errorString()));
    const QList<QSslCertificate> certs = QSslCertificate::fromData(f.readAll(), QSsl::Pem);
    // Only the first certificate's fingerprint is printed, the same one fromPem stores for the
    // running server; the key file is not read.
    if (certs.isEmpty() || certs.first().isNull())
        return fail(QStringLiteral("%1 holds no PEM certificate.").arg(path));
    std::printf("%s\n", platform::certificateFingerprint(certs.first()).toLatin1().constData());
    return 0;
}

QSslConfiguration TlsIdentity::serverConfiguration() const
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    config.setLocalCertificate(certificate);
    // The chain setting lists the leaf first, then the rest; with no extra certificates only the
    // local certificate is set, a case makeServerTlsContext handles.
    if (!chain.isEmpty()) {
        QList<QSslCertificate> all{certificate};
        all += chain;
        config.setLocalCertificateChain(all);
    }
    config.setPrivateKey(key);
    return config;
}

QString defaultCertificatePath(const QString& databasePath)
{
    return databasePath + QStringLiteral(".tls-cert.pem");
}

QString defaultKeyPath(const QString& databasePath)
{
    return databasePath + QStringLiteral(".tls-key.pem");
}

std::optional<TlsIdentity> loadTlsIdentity(const QString& databasePath, const QString& certPath,
                                           const QString& keyPath, QString* error)
{
    // Exactly one of the two paths being given is refused before any file is touched.
    if (certPath.isEmpty() != keyPath.isEmpty()) {
        if (error)
            *error = QStringLiteral("--tls-cert and --tls-key go together: give both, or neither "
                                    "to use the server's own self-signed certificate");
        return std::nullopt;
    }
    if (!certPath.isEmpty()) {
        QByteArray certPem, keyPem;
        if (!readFile(certPath, QStringLiteral("certificate"), &certPem, error) ||
            !readFile(keyPath, QStringLiteral("key"), &keyPem, error))
            return std::nullopt;
        return fromPem(certPem, keyPem, certPath, keyPath, error);
    }

    // An empty path or SQLite's ":memory:" has no place to keep files, so both paths stay empty
    // and nothing is written.
    const bool inMemory = databasePath.isEmpty() || databasePath == QLatin1String(":memory:");
    const QString cPath = inMemory ? QString() : defaultCertificatePath(databasePath);
    const QString kPath = inMemory ? QString() : defaultKeyPath(databasePath);
    // Either file existing is enough to take this branch; if the other one is missing, readFile
    // fails here instead of a new pair being made over the kept one.
    if (!inMemory && (QFile::exists(cPath) || QFile::exists(kPath))) {
        QByteArray certPem, keyPem;
        if (!readFile(cPath, QStringLiteral("certificate"), &certPem, error) ||
            !readFile(kPath, QStringLiteral("key"), &keyPem, error))
            return std::nullopt;
        // The key is the server's alone, even if someone loosened its mode.
        tightenFileIfPresent(kPath);
        return fromPem(certPem, keyPem, cPath, kPath, error);
    }

    // Names the certificate is made for: the machine's host name first when it has one other than
    // "localhost", then the loopback names.
    QStringList hosts{QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                      QStringLiteral("::1")};
    const QString machine = QHostInfo::localHostName();
    if (!machine.isEmpty() && machine != QLatin1String("localhost"))
        hosts.prepend(machine);
    const auto made = platform::makeSelfSignedCertificate(
        QStringLiteral("nolvar-server %1").arg(machine), hosts, 3650, error);
    if (!made)
        return std::nullopt;
    // The key is written before the certificate; in memory neither is written and kPath stays
    // empty.
    if (!inMemory && (!writePrivateFile(kPath, made->keyPem, error) ||
                      !writePrivateFile(cPath, made->certificatePem, error)))
        return std::nullopt;
    auto id = fromPem(made->certificatePem, made->keyPem,
                      inMemory ? QStringLiteral("(memory)") : cPath, kPath, error);
    // created is set only here, for a pair made at this start.
    if (id)
        id->created = true;
    return id;
}

} // namespace nolserver
