/*
 * Applies the profile's single command list to both Qt's configuration and a raw OpenSSL context,
 * so every TLS port negotiates alike.
 */
#include "server/net/tlsprofile.h"

#include <QByteArray>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>

namespace nolserver {

void applyTlsProfile(QSslConfiguration& config)
{
    config.setProtocol(QSsl::TlsV1_2OrLater);
    // The cipher list Qt reports and hands to OpenSSL for TLS 1.2; the
    // backend commands below then set both versions' lists exactly.
    config.setCiphers(QString::fromLatin1(kTlsProfileTls13Suites) + QLatin1Char(':') +
                      QString::fromLatin1(kTlsProfileTls12Ciphers));
    for (const TlsProfileCommand& c : kTlsProfile)
        config.setBackendConfigurationOption(QByteArray(c.name), QByteArray(c.value));
}

bool applyTlsProfile(ssl_ctx_st* ctx, QString* error)
{
    // The configuration context is freed on every return, the failing ones included.
    const std::unique_ptr<SSL_CONF_CTX, decltype(&SSL_CONF_CTX_free)> conf(SSL_CONF_CTX_new(),
                                                                           &SSL_CONF_CTX_free);
    // Takes OpenSSL's oldest queued error, if any, into the message, then clears the queue so it
    // can't show up in a later, unrelated report.
    auto fail = [error](const QString& what) {
        if (error) {
            const unsigned long code = ERR_get_error();
            char text[256] = {};
            if (code)
                ERR_error_string_n(code, text, sizeof text);
            *error =
                code ? what + QStringLiteral(" (") + QString::fromLatin1(text) + QLatin1Char(')')
                     : what;
        }
        ERR_clear_error();
        return false;
    };
    if (!ctx || !conf)
        return fail(QStringLiteral("No TLS context to set up"));
    // FILE accepts the command names as written in a configuration file (MinProtocol, Groups),
    // SERVER applies their server-side meaning, and SHOW_ERRORS queues the reason for a refused
    // command, which fail then reports.
    SSL_CONF_CTX_set_flags(conf.get(),
                           SSL_CONF_FLAG_FILE | SSL_CONF_FLAG_SERVER | SSL_CONF_FLAG_SHOW_ERRORS);
    SSL_CONF_CTX_set_ssl_ctx(conf.get(), ctx);
    for (const TlsProfileCommand& c : kTlsProfile) {
        // SSL_CONF_cmd returns 0 or a negative number for a refused or unknown command; the list
        // stops at the first refused one.
        if (SSL_CONF_cmd(conf.get(), c.name, c.value) <= 0)
            return fail(QStringLiteral("OpenSSL refused the TLS setting %1 = %2")
                            .arg(QLatin1String(c.name), QLatin1String(c.value)));
    }
    if (!SSL_CONF_CTX_finish(conf.get()))
        return fail(QStringLiteral("OpenSSL could not finish the TLS settings"));
    return true;
}

} // namespace nolserver
