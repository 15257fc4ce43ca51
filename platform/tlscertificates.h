#pragma once

// Certificates for TLS: fingerprints as people compare them, the channel
// binding of a TLS session, the trust decision for a server's certificate,
// and self-signed certificates for a server that has none of its own.

#include "tcpsocket.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class QSslCertificate;

namespace platform {

// The SHA-256 fingerprint of a certificate (DER) as upper-case hex pairs
// joined by colons, "AB:CD:…" (what `openssl x509 -fingerprint -sha256`
// prints after "="). Empty for empty input.
QString certificateFingerprint(const QByteArray& certificateDer);
QString certificateFingerprint(const QSslCertificate& certificate);

// A fingerprint typed or pasted by a person, in the form above: colons,
// spaces and case do not matter, an "SHA256 Fingerprint=" prefix is
// dropped. Empty when it is not 32 bytes of hex.
QString normalizedFingerprint(const QString& text);

// The channel binding of a TLS session to its server, in the manner of
// "tls-server-end-point": the SHA-256 digest of the server's certificate
// (DER). Both sides compute it, the client from what it received, the server
// from what it sent.
QByteArray tlsServerEndPoint(const QByteArray& certificateDer);

// The trust decision: what the authorities said (vouched), the certificate's
// fingerprint and the pinned one. Vouched wins; then a pin equal to the
// fingerprint; a different pin is Changed; no pin is Unknown.
TlsPeer::Verdict judgeCertificate(bool vouched, const QString& fingerprint,
                                  const QString& pinnedFingerprint);

// What the group tool says when a server (the group service, or its FTP
// pickup) shows a certificate other than the trusted one: both fingerprints,
// the warning, and how to trust a new one on purpose. `target` is
// "<host> port <port>".
QString certificateChangedMessage(const QString& target, const QString& trustedFingerprint,
                                  const QString& shownFingerprint);

struct CertificateAndKey
{
    QByteArray certificatePem;
    QByteArray keyPem; // unencrypted PKCS#8 PEM: keep it owner-only
};

// A new self-signed certificate (EC P-256 key, SHA-256 signature) for
// commonName with hostNames as its subject alternative names (DNS names, or
// IP addresses where they parse as such), valid from now for validDays.
// Empty with *error set when the crypto library fails.
std::optional<CertificateAndKey> makeSelfSignedCertificate(const QString& commonName,
                                                           const QStringList& hostNames,
                                                           int validDays, QString* error);

// True when keyPem (an unencrypted PEM private key) belongs to the first
// certificate of certificatePem.
bool privateKeyMatches(const QByteArray& certificatePem, const QByteArray& keyPem);

} // namespace platform
