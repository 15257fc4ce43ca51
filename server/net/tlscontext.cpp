/*
 * Turns the certificate chain and private key held in a QSslConfiguration into a raw OpenSSL
 * server context. The context gets the shared TLS profile first, then the certificates are passed
 * over as PEM text through memory BIOs, then the key, which must match the leaf. Any failing step
 * returns a null context and puts the reason into *error, with OpenSSL's earliest queued error
 * when there is one.
 */
#include "server/net/tlscontext.h"

#include "server/net/tlsprofile.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace nolserver {

namespace {

// Takes the oldest error in OpenSSL's queue and empties the rest, so the next failure starts from
// a clean queue; with an empty queue only `what` is returned.
QString sslError(const QString& what)
{
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e)
        return what;
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return QStringLiteral("%1: %2").arg(what, QString::fromLatin1(text));
}

struct BioFree
{
    void operator()(BIO* b) const { BIO_free(b); }
};

std::unique_ptr<BIO, BioFree> memoryBio(const QByteArray& bytes)
{
    return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

} // namespace

void TlsContextFree::operator()(ssl_ctx_st* ctx) const
{
    SSL_CTX_free(ctx);
}

TlsContext makeServerTlsContext(const QSslConfiguration& config, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return TlsContext();
    };
    // Errors left over from earlier OpenSSL calls would otherwise be reported as this context's
    // reason.
    ERR_clear_error();
    TlsContext ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx)
        return fail(sslError(QStringLiteral("no TLS context")));
    // The same protocol versions, suites and groups as the Qt listeners.
    QString profileError;
    if (!applyTlsProfile(ctx.get(), &profileError))
        return fail(profileError);
    SSL_CTX_set_mode(ctx.get(), SSL_MODE_RELEASE_BUFFERS);
    // No session tickets or cache: every receiver keeps one long connection.
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(ctx.get(), 0);

    QList<QSslCertificate> chain = config.localCertificateChain();
    // A configuration that only had setLocalCertificate() called reports no chain; then the single
    // certificate is used, and the loop below runs once with i == 0.
    if (chain.isEmpty() && !config.localCertificate().isNull())
        chain = {config.localCertificate()};
    if (chain.isEmpty())
        return fail(QStringLiteral("no TLS certificate"));
    for (int i = 0; i < chain.size(); ++i) {
        const QByteArray pem = chain.at(i).toPem(); // the BIO reads it in place
        const auto bio = memoryBio(pem);
        X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        if (!x)
            return fail(sslError(QStringLiteral("the TLS certificate can't be read")));
        // The first certificate is the server's own; the rest follow it as its chain. A successful
        // add makes the context own that certificate, so only a failed add frees it here.
        const int ok = i == 0 ? SSL_CTX_use_certificate(ctx.get(), x)
                              : int(SSL_CTX_add_extra_chain_cert(ctx.get(), x));
        if (i == 0)
            X509_free(x); // use_certificate took its own reference
        if (ok != 1) {
            if (i != 0)
                X509_free(x);
            return fail(sslError(QStringLiteral("the TLS certificate can't be used")));
        }
    }
    const QSslKey key = config.privateKey();
    if (key.isNull())
        return fail(QStringLiteral("no TLS key"));
    const QByteArray keyPem = key.toPem();
    const auto keyBio = memoryBio(keyPem);
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr);
    if (!pkey)
        return fail(sslError(QStringLiteral("the TLS key can't be read")));
    const int used = SSL_CTX_use_PrivateKey(ctx.get(), pkey);
    EVP_PKEY_free(pkey);
    // pkey is freed either way because SSL_CTX_use_PrivateKey takes its own reference; the check
    // compares the key with the leaf set above.
    if (used != 1 || SSL_CTX_check_private_key(ctx.get()) != 1)
        return fail(sslError(QStringLiteral("the TLS key does not fit the certificate")));
    return ctx;
}

} // namespace nolserver
