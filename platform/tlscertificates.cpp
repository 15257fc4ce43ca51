/*
 * Turns certificates into colon-separated SHA-256 fingerprints, normalises fingerprints people
 * type, and decides trust from an authority's vouching and a pinned fingerprint. It also builds
 * self-signed EC certificates with OpenSSL and checks that a PEM key belongs to a PEM certificate.
 * OpenSSL objects are owned by unique_ptr with small deleters, so every early failure return frees
 * them. Failures are reported through opensslError, which reads and empties OpenSSL's error queue.
 */
#include "tlscertificates.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSslCertificate>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace platform {

QString certificateFingerprint(const QByteArray& certificateDer)
{
    if (certificateDer.isEmpty())
        return {};
    const QByteArray digest = QCryptographicHash::hash(certificateDer, QCryptographicHash::Sha256);
    // toHex(':') already puts colons between byte pairs; upper-casing matches the normalised form.
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

QString certificateFingerprint(const QSslCertificate& certificate)
{
    return certificate.isNull() ? QString() : certificateFingerprint(certificate.toDer());
}

QString normalizedFingerprint(const QString& text)
{
    QString t = text.trimmed();
    // Everything up to the last "=" is dropped, so "SHA256 Fingerprint=ab:cd…" keeps only the hex
    // part.
    const qsizetype equals = t.lastIndexOf(QLatin1Char('='));
    if (equals >= 0)
        t = t.mid(equals + 1);
    QString hex;
    for (const QChar c : std::as_const(t)) {
        if (c == QLatin1Char(':') || c.isSpace())
            continue;
        // Any other character rejects the whole text.
        if (!QStringView(u"0123456789abcdefABCDEF").contains(c))
            return {};
        hex.append(c.toUpper());
    }
    // 64 hex digits are the 32 bytes of a SHA-256 digest.
    if (hex.size() != 64)
        return {};
    QString out;
    // 64 digits plus 31 colons.
    out.reserve(95);
    for (int i = 0; i < 64; i += 2) {
        if (i > 0)
            out.append(QLatin1Char(':'));
        out.append(QStringView(hex).mid(i, 2));
    }
    return out;
}

QByteArray tlsServerEndPoint(const QByteArray& certificateDer)
{
    // The raw 32-byte digest, not the hex form.
    return QCryptographicHash::hash(certificateDer, QCryptographicHash::Sha256);
}

TlsPeer::Verdict judgeCertificate(bool vouched, const QString& fingerprint,
                                  const QString& pinnedFingerprint)
{
    // Vouched wins even when a pin differs.
    if (vouched)
        return TlsPeer::Verdict::Vouched;
    const QString pin = normalizedFingerprint(pinnedFingerprint);
    // An empty or malformed pin normalises to empty and counts as no pin.
    if (pin.isEmpty())
        return TlsPeer::Verdict::Unknown;
    // The fingerprint is normalised too, so differences of case or separators do not make it
    // Changed.
    return pin == normalizedFingerprint(fingerprint) ? TlsPeer::Verdict::Pinned
                                                     : TlsPeer::Verdict::Changed;
}

namespace {

struct EvpPkeyFree
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free
{
    void operator()(X509* x) const { X509_free(x); }
};
struct BioFree
{
    void operator()(BIO* b) const { BIO_free(b); }
};

QString opensslError(const char* what)
{
    // Takes the earliest queued error and clears the rest, so a later report does not pick up
    // stale errors.
    const unsigned long code = ERR_get_error();
    char text[256] = {};
    if (code != 0)
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return QStringLiteral("Can't make a certificate (%1): %2")
        .arg(QLatin1String(what),
             code != 0 ? QString::fromLatin1(text) : QStringLiteral("unknown"));
}

QByteArray bioBytes(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The data points into the BIO's buffer, so it is copied before the BIO is freed.
    return size > 0 ? QByteArray(data, int(size)) : QByteArray();
}

bool addExtension(X509* cert, int nid, const QByteArray& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject in the context, as it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.constData());
    if (!ext)
        return false;
    // X509_add_ext stores a copy, so the extension is freed here either way.
    const int ok = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    return ok == 1;
}

} // namespace

std::optional<CertificateAndKey> makeSelfSignedCertificate(const QString& commonName,
                                                           const QStringList& hostNames,
                                                           int validDays, QString* error)
{
    auto fail = [error](const char* what) -> std::optional<CertificateAndKey> {
        if (error)
            *error = opensslError(what);
        return std::nullopt;
    };

    std::unique_ptr<EVP_PKEY, EvpPkeyFree> key(EVP_EC_gen("P-256"));
    if (!key)
        return fail("key");
    std::unique_ptr<X509, X509Free> cert(X509_new());
    // Version value 2 means X.509 v3, needed for the extensions added below.
    if (!cert || X509_set_version(cert.get(), 2) != 1)
        return fail("certificate");

    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return fail("serial number");
    // Clearing the top bit keeps the DER integer positive.
    serial[0] &= 0x7f; // positive
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serialSet = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    if (!serialSet)
        return fail("serial number");

    // Starts a minute in the past, so a peer whose clock is slightly behind still sees it as
    // valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    // validDays of 0 or less gives one day, 86400 seconds; 365 gives 31536000.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), long(qMax(1, validDays)) * 24 * 3600);
    if (X509_set_pubkey(cert.get(), key.get()) != 1)
        return fail("public key");

    X509_NAME* name = X509_get_subject_name(cert.get());
    const QByteArray cn = commonName.left(64).toUtf8();
    // Issuer set to the subject name: self-signed.
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(cn.constData()),
                                   int(cn.size()), -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1)
        return fail("name");

    QStringList alt;
    for (const QString& host : hostNames) {
        const QString h = host.trimmed();
        // Entries are joined with commas into one OpenSSL config string, so a name containing a
        // comma would split into two entries and is skipped.
        if (h.isEmpty() || h.contains(QLatin1Char(',')))
            continue;
        alt << (QHostAddress(h).isNull() ? QStringLiteral("DNS:") : QStringLiteral("IP:")) + h;
    }
    // With no usable host name the extension is left out rather than failing.
    if (!alt.isEmpty() && !addExtension(cert.get(), NID_subject_alt_name, alt.join(',').toUtf8()))
        return fail("host names");
    if (!addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(cert.get(), NID_ext_key_usage, "serverAuth"))
        return fail("extensions");

    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return fail("signature");

    std::unique_ptr<BIO, BioFree> certBio(BIO_new(BIO_s_mem()));
    std::unique_ptr<BIO, BioFree> keyBio(BIO_new(BIO_s_mem()));
    // No cipher is passed, so the key is written unencrypted.
    if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1)
        return fail("PEM");
    return CertificateAndKey{bioBytes(certBio.get()), bioBytes(keyBio.get())};
}

bool privateKeyMatches(const QByteArray& certificatePem, const QByteArray& keyPem)
{
    // The memory BIOs read the byte arrays in place; they must stay alive while parsing.
    std::unique_ptr<BIO, BioFree> certBio(
        BIO_new_mem_buf(certificatePem.constData(), int(certificatePem.size())));
    std::unique_ptr<BIO, BioFree> keyBio(BIO_new_mem_buf(keyPem.constData(), int(keyPem.size())));
    if (!certBio || !keyBio)
        return false;
    std::unique_ptr<X509, X509Free> cert(
        PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    // No pass phrase callback: an encrypted key is not read (and not asked for).
    std::unique_ptr<EVP_PKEY, EvpPkeyFree> key(PEM_read_bio_PrivateKey(
        keyBio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
    // Only the first certificate in certificatePem is read.
    const bool ok = cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
    // A failed parse or mismatch leaves errors queued; clearing them keeps later opensslError
    // calls accurate.
    ERR_clear_error();
    return ok;
}

QString certificateChangedMessage(const QString& target, const QString& trustedFingerprint,
                                  const QString& shownFingerprint)
{
    // Arguments fill in as target, then trusted, then shown fingerprint.
    return QStringLiteral("The certificate of the server at %1 has changed: it is not "
                          "the one this group tool trusts, so it did not log on. Someone "
                          "may be impersonating the server.\n"
                          "Trusted certificate (SHA-256): %2\n"
                          "Certificate shown now (SHA-256): %3\n"
                          "If the server's certificate was replaced on purpose, compare "
                          "the new fingerprint with what \"nolvar-server fingerprint "
                          "--db <database>\" prints on the server; only if they match, "
                          "start the group tool once with \"corralix --fingerprint "
                          "<new fingerprint>\" to trust it.")
        .arg(target, trustedFingerprint, shownFingerprint);
}

} // namespace platform
