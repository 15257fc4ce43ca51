#pragma once

// The server's TLS identity: the certificate and key the group service (and
// the receivers' TLS port, when on) present. Either the administrator's own
// (--tls-cert/--tls-key), or a self-signed one the server makes at its first
// start and keeps owner-only beside its database.

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

#include <optional>

namespace nolserver {

struct TlsIdentity
{
    QSslCertificate certificate;
    QList<QSslCertificate> chain; // further certificates from the certificate file
    QSslKey key;
    QString fingerprint;       // SHA-256, "AB:CD:…"
    QByteArray channelBinding; // platform::tlsServerEndPoint() of the certificate
    QString certificatePath;   // where it was read from
    bool created = false;      // made at this start

    // TLS 1.2 or later, no client certificate asked for.
    QSslConfiguration serverConfiguration() const;
};

// The files of the self-signed identity kept beside databasePath:
// "<database>.tls-cert.pem" and "<database>.tls-key.pem".
QString defaultCertificatePath(const QString& databasePath);
QString defaultKeyPath(const QString& databasePath);

// Reads certPath/keyPath when both are given (one without the other is an
// error); otherwise the self-signed pair beside the database, made (owner
// only) when it is not there yet. For ":memory:" databases a new pair is made
// and kept in memory only. Empty with *error saying what to do when a file
// can't be read, does not hold a certificate or key, or the key does not
// belong to the certificate.
std::optional<TlsIdentity> loadTlsIdentity(const QString& databasePath, const QString& certPath,
                                           const QString& keyPath, QString* error);

// `nolvar-server fingerprint [--db FILE] [--tls-cert FILE]`: prints the
// SHA-256 fingerprint of the certificate the server presents, so that an
// administrator can compare it with what a client shows. Reads the files
// only; the server need not run.
bool isFingerprintCommand(const QStringList& arguments);
int runFingerprintCommand(const QStringList& arguments);

} // namespace nolserver
