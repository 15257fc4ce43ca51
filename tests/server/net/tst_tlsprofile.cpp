// The TLS the server program speaks on its two TLS ports (the group service
// and the receivers' TLS port): a client offers each suite OpenSSL knows, one
// at a time, under TLS 1.2 and TLS 1.3, and the server must take exactly the
// suites of its profile: TLS 1.3's AES-GCM and ChaCha20-Poly1305, and under
// TLS 1.2 only ECDHE with AES-GCM or ChaCha20-Poly1305 - no PSK, no CBC, no
// SHA-1, no plain RSA key exchange. Older protocol versions are refused.
// Both with the server's own EC certificate and an administrator's RSA one.

#include "../serverprocess.h"

#include "server/net/tlsprofile.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <thread>

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter
{
    void operator()(T* p) const { Free(p); }
};
using CtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Every TLS 1.3 suite defined for TLS (OpenSSL has no call that lists them).
const QStringList kAllTls13Suites{"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384",
                                  "TLS_CHACHA20_POLY1305_SHA256", "TLS_AES_128_CCM_SHA256",
                                  "TLS_AES_128_CCM_8_SHA256"};

// What the server must take, by the kind of its certificate's key.
const QSet<QString> kTls13Allowed{"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384",
                                  "TLS_CHACHA20_POLY1305_SHA256"};
QSet<QString> tls12Allowed(bool rsa)
{
    const QString kind = rsa ? QStringLiteral("RSA") : QStringLiteral("ECDSA");
    return {"ECDHE-" + kind + "-AES128-GCM-SHA256", "ECDHE-" + kind + "-AES256-GCM-SHA384",
            "ECDHE-" + kind + "-CHACHA20-POLY1305"};
}

// Every TLS 1.2 (and older) suite this OpenSSL knows, weak ones included.
QStringList allTls12Suites()
{
    CtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_security_level(ctx.get(), 0);
    SSL_CTX_set_cipher_list(ctx.get(), "ALL:COMPLEMENTOFALL:@SECLEVEL=0");
    SslPtr ssl(SSL_new(ctx.get()));
    QStringList names;
    STACK_OF(SSL_CIPHER)* list = SSL_get_ciphers(ssl.get());
    for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i) {
        const SSL_CIPHER* c = sk_SSL_CIPHER_value(list, i);
        if (qstrcmp(SSL_CIPHER_get_version(c), "TLSv1.3") != 0)
            names << QString::fromLatin1(SSL_CIPHER_get_name(c));
    }
    return names;
}

unsigned int offerPsk(SSL*, const char*, char* identity, unsigned int maxIdentity,
                      unsigned char* psk, unsigned int maxPsk)
{
    // Any identity and key: a server that takes PSK suites at all answers
    // the suite before it can know the key is wrong.
    const char id[] = "probe";
    if (maxIdentity < sizeof id || maxPsk < 16)
        return 0;
    memcpy(identity, id, sizeof id);
    memset(psk, 0x5a, 16);
    return 16;
}

enum class Outcome
{
    Accepted,
    Refused,    // the server answered with an alert or a failed handshake
    NotOffered, // the client could not offer it (SRP, GOST, ...)
    Dropped     // the connection ended before the server said anything
};

struct Attempt
{
    Outcome outcome = Outcome::Dropped;
    QString cipher;
    int version = 0;
};

// One handshake with a client that offers `suite` only, under `version`.
Attempt tryHandshake(quint16 port, int minVersion, int maxVersion, const QString& suite)
{
    Attempt result;
    CtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_security_level(ctx.get(), 0);
    SSL_CTX_set_min_proto_version(ctx.get(), minVersion);
    SSL_CTX_set_max_proto_version(ctx.get(), maxVersion);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    const QByteArray name = suite.toLatin1();
    if (maxVersion == TLS1_3_VERSION) {
        if (SSL_CTX_set_ciphersuites(ctx.get(), name.constData()) != 1) {
            ERR_clear_error();
            result.outcome = Outcome::NotOffered;
            return result;
        }
    } else {
        if (SSL_CTX_set_cipher_list(ctx.get(), (name + ":@SECLEVEL=0").constData()) != 1) {
            ERR_clear_error();
            result.outcome = Outcome::NotOffered;
            return result;
        }
        SSL_CTX_set_psk_client_callback(ctx.get(), offerPsk);
    }

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return result;
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return result;
    }
    SslPtr ssl(SSL_new(ctx.get()));
    SSL_set_fd(ssl.get(), fd);
    ERR_clear_error();
    if (SSL_connect(ssl.get()) == 1) {
        result.outcome = Outcome::Accepted;
        result.cipher = QString::fromLatin1(SSL_get_cipher_name(ssl.get()));
        result.version = SSL_version(ssl.get());
        SSL_shutdown(ssl.get());
    } else {
        const unsigned long err = ERR_peek_error();
        const int reason = ERR_GET_REASON(err);
        if (reason == SSL_R_NO_CIPHERS_AVAILABLE || reason == SSL_R_NO_CIPHERS_SPECIFIED)
            result.outcome = Outcome::NotOffered;
        else if (err != 0 && reason != SSL_R_UNEXPECTED_EOF_WHILE_READING)
            result.outcome = Outcome::Refused; // an alert, or a reply the client refused
        ERR_clear_error();
    }
    ::close(fd);
    return result;
}

// As tryHandshake(), again while the server dropped the connection without
// a word (it may still count the previous one against the address).
Attempt offer(quint16 port, int minVersion, int maxVersion, const QString& suite)
{
    Attempt a;
    for (int i = 0; i < 50; ++i) {
        a = tryHandshake(port, minVersion, maxVersion, suite);
        if (a.outcome != Outcome::Dropped)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return a;
}

// An RSA-2048 certificate and key, as an administrator might give them.
bool writeRsaPair(const QString& certPath, const QString& keyPath)
{
    KeyPtr key(EVP_RSA_gen(2048));
    CertPtr cert(X509_new());
    if (!key || !cert)
        return false;
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return false;
    auto write = [](const QString& path, const std::function<int(BIO*)>& out) {
        BioPtr bio(BIO_new(BIO_s_mem()));
        if (out(bio.get()) != 1)
            return false;
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(data, size) == size;
    };
    return write(certPath, [&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); }) &&
           write(keyPath, [&](BIO* b) {
               return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
           });
}

} // namespace

class TestTlsProfile : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // The same profile set on a raw OpenSSL context, as the receivers' core
    // sets up its own: the suites it would offer are exactly the profile's.
    void rawOpenSslContext()
    {
        CtxPtr ctx(SSL_CTX_new(TLS_server_method()));
        SSL_CTX_set_security_level(ctx.get(), 0);
        SSL_CTX_set_cipher_list(ctx.get(), "ALL:COMPLEMENTOFALL:@SECLEVEL=0");
        SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);
        QString error;
        QVERIFY2(nolserver::applyTlsProfile(ctx.get(), &error), qPrintable(error));
        QCOMPARE(SSL_CTX_get_min_proto_version(ctx.get()), TLS1_2_VERSION);
        QSet<QString> suites;
        STACK_OF(SSL_CIPHER)* list = SSL_CTX_get_ciphers(ctx.get());
        for (int i = 0; i < sk_SSL_CIPHER_num(list); ++i)
            suites << QString::fromLatin1(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(list, i)));
        QCOMPARE(suites, kTls13Allowed + tls12Allowed(true) + tls12Allowed(false));

        QVERIFY(!nolserver::applyTlsProfile(nullptr, &error));
        QVERIFY(!error.isEmpty());
    }

    void onlyTheProfilesSuites_data()
    {
        QTest::addColumn<bool>("rsa");
        QTest::newRow("server's own EC certificate") << false;
        QTest::newRow("administrator's RSA certificate") << true;
    }
    void onlyTheProfilesSuites()
    {
        QFETCH(bool, rsa);
        const QString tag = rsa ? "rsa" : "ec";
        QStringList extra{"--receiver-tls-port", "0"};
        if (rsa) {
            QVERIFY(writeRsaPair(dir.filePath("cert.pem"), dir.filePath("key.pem")));
            extra << "--tls-cert" << dir.filePath("cert.pem") << "--tls-key"
                  << dir.filePath("key.pem");
        }
        ServerProcess server(dir.filePath(tag + ".db"));
        QVERIFY2(server.start(extra), qPrintable(server.log()));
        static const QRegularExpression tlsPort(
            "receivers \\(TLS\\) listening on 127\\.0\\.0\\.1 port (\\d+)");
        const quint16 receiverTlsPort = quint16(tlsPort.match(server.log()).captured(1).toInt());
        QVERIFY2(receiverTlsPort != 0, qPrintable(server.log()));

        const QStringList tls12 = allTls12Suites();
        QVERIFY2(tls12.size() > 50, qPrintable(tls12.join(' ')));
        const QSet<QString> allowed12 = tls12Allowed(rsa);

        const QList<QPair<QString, quint16>> ports{{"group service", server.groupPort()},
                                                   {"receivers' TLS port", receiverTlsPort}};
        for (const auto& [what, port] : ports) {
            QSet<QString> accepted12, accepted13;
            QStringList outside;
            int offered = 0;
            for (const QString& suite : tls12) {
                const Attempt a = offer(port, TLS1_2_VERSION, TLS1_2_VERSION, suite);
                QVERIFY2(a.outcome != Outcome::Dropped,
                         qPrintable(what + ": no answer to " + suite));
                if (a.outcome == Outcome::NotOffered)
                    continue;
                ++offered;
                if (a.outcome != Outcome::Accepted)
                    continue;
                accepted12 << a.cipher;
                if (!allowed12.contains(a.cipher) || a.version != TLS1_2_VERSION)
                    outside << a.cipher;
            }
            for (const QString& suite : kAllTls13Suites) {
                const Attempt a = offer(port, TLS1_3_VERSION, TLS1_3_VERSION, suite);
                QVERIFY2(a.outcome != Outcome::Dropped,
                         qPrintable(what + ": no answer to " + suite));
                if (a.outcome != Outcome::Accepted)
                    continue;
                accepted13 << a.cipher;
                if (!kTls13Allowed.contains(a.cipher) || a.version != TLS1_3_VERSION)
                    outside << a.cipher;
            }
            QVERIFY2(offered > 50, qPrintable(what + ": too few suites could be offered"));
            QVERIFY2(outside.isEmpty(), qPrintable(what + " accepts suites outside its profile: " +
                                                   outside.join(' ')));
            // And all of the profile is there: clients with any one of its
            // suites get in.
            QCOMPARE(accepted12, allowed12);
            QCOMPARE(accepted13, kTls13Allowed);

            // Nothing older than TLS 1.2, whatever suites the client offers.
            for (const int old : {TLS1_VERSION, TLS1_1_VERSION}) {
                const Attempt a = offer(port, old, old, "ALL:COMPLEMENTOFALL");
                QVERIFY2(a.outcome != Outcome::Accepted,
                         qPrintable(what + " accepts an old protocol: " + a.cipher));
            }
        }
        server.stop();
    }
};

QTEST_GUILESS_MAIN(TestTlsProfile)
#include "tst_tlsprofile.moc"
