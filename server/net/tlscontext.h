#pragma once

// An OpenSSL server context for SocketCore's TLS listeners, from the
// certificate and key the server's Qt listeners present (TlsIdentity): the
// same identity on every TLS port. Its connections release their buffers
// while idle.

#include <QString>

#include <memory>

class QSslConfiguration;
struct ssl_ctx_st;

namespace nolserver {

struct TlsContextFree
{
    void operator()(ssl_ctx_st* ctx) const;
};
using TlsContext = std::unique_ptr<ssl_ctx_st, TlsContextFree>;

// Null with *error when the certificate or key can't be used.
TlsContext makeServerTlsContext(const QSslConfiguration& config, QString* error);

} // namespace nolserver
