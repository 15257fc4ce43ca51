#pragma once

// The TLS the server speaks on every TLS port, as well-kept servers set it:
//  - TLS 1.3 (its three AEAD suites);
//  - TLS 1.2 with ECDHE key exchange and AEAD ciphers only (AES-GCM,
//    ChaCha20-Poly1305);
//  - nothing older, no PSK, no CBC, no SHA-1 suite.
// (OpenSSL 3 already refuses renegotiation a client starts; the server
// starts none.)
//
// The profile is one list of OpenSSL configuration commands (SSL_CONF_cmd
// names and values), so the same text sets up a QSslConfiguration (through
// Qt's OpenSSL backend) and a raw OpenSSL SSL_CTX.

#include <QString>

class QSslConfiguration;
struct ssl_ctx_st; // OpenSSL's SSL_CTX

namespace nolserver {

struct TlsProfileCommand
{
    const char* name;  // an SSL_CONF_cmd() command, as in an openssl.cnf section
    const char* value;
};

// TLS 1.2 suites, most preferred first.
inline constexpr const char kTlsProfileTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// TLS 1.3 suites, most preferred first.
inline constexpr const char kTlsProfileTls13Suites[] =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

inline constexpr TlsProfileCommand kTlsProfile[] = {
    {"MinProtocol", "TLSv1.2"},
    {"CipherString", kTlsProfileTls12Ciphers},
    {"Ciphersuites", kTlsProfileTls13Suites},
    {"Groups", "X25519:prime256v1:secp384r1"},
};

// Sets config's protocol, ciphers and backend configuration to the profile.
// Its certificate, key and peer verification are left as they are.
void applyTlsProfile(QSslConfiguration& config);

// Sets an OpenSSL server context to the profile. False, with *error saying
// which command OpenSSL refused, when it can't (the context is then not fit
// to serve).
bool applyTlsProfile(ssl_ctx_st* ctx, QString* error = nullptr);

} // namespace nolserver
