#pragma once

// Salted challenge and response for the administrator's log-on, after
// SCRAM-SHA-256 (RFC 5802, RFC 7677): the password never crosses the wire,
// the server keeps only a salted verifier, and each side proves to the other
// that it knows the password (the client with its proof, the server with its
// signature). The user name is always "admin"; the password is taken as its
// UTF-8 bytes (no further normalisation).
//
// Channel binding: over TLS both sides bind the exchange to the server's
// certificate ("p=tls-server-end-point", the data being the SHA-256 digest of
// the certificate as the client received it and as the server sent it), so a
// log-on relayed through another TLS connection (a man in the middle with
// his own certificate) fails. A side given no binding data uses "n,,", and a
// server given binding data refuses a client that does not bind.
//
// Cost: new verifiers take VerifierIterations rounds of PBKDF2-HMAC-SHA-256
// (about 0.2 s of one core here). Verifiers stored with fewer rounds (down to
// MinIterations, the cost before) keep working until the password is next
// set. A client hashes only for counts from MinIterations to MaxIterations;
// the hashing is slow on purpose, so callers run it on a worker thread (the
// functions here are thread-safe).

#include <QByteArray>
#include <QString>

#include <optional>

namespace groupservice::scram {

// The cost of new verifiers: what current guidance asks of PBKDF2-HMAC-SHA-256.
inline constexpr int VerifierIterations = 600000;
inline constexpr int DefaultIterations = VerifierIterations;
// The cost of verifiers made before; still accepted.
inline constexpr int MinIterations = 4096;
// The most a server may ask for: room to raise the cost, while a hostile
// server can't make the client hash for long (about 0.6 s).
inline constexpr int MaxIterations = 2000000;
inline constexpr char UserName[] = "admin";
// The channel-binding type both sides use over TLS.
inline constexpr char ChannelBindingType[] = "tls-server-end-point";

// What the server stores instead of the password.
struct Verifier
{
    QByteArray salt;
    int iterations = DefaultIterations;
    QByteArray storedKey; // H(HMAC(SaltedPassword, "Client Key"))
    QByteArray serverKey; // HMAC(SaltedPassword, "Server Key")

    // "salt,iterations,storedKey,serverKey" with the binary parts in base64.
    QString toText() const;
    static std::optional<Verifier> fromText(const QString& text);
    bool operator==(const Verifier&) const = default;
};

// A new verifier for the password with a random 16-byte salt (or the given
// one).
Verifier makeVerifier(const QString& password, const QByteArray& salt = QByteArray(),
                      int iterations = DefaultIterations);

// PBKDF2-HMAC-SHA-256 of the password, 32 bytes.
QByteArray saltedPassword(const QString& password, const QByteArray& salt, int iterations);

// Frees what the crypto library keeps for the calling thread: a worker
// thread calls it when its hashing is done.
void releaseThreadState();

// A random nonce of printable characters without ",".
QByteArray makeNonce();

// What the server's challenge asks the client to hash.
struct Challenge
{
    QByteArray salt;
    int iterations = 0;
};

// The client side of one log-on.
class Client
{
public:
    // The nonce may be given (tests); otherwise a random one is made.
    // channelBinding: tlsServerEndPoint() of the server's certificate, or
    // empty without TLS.
    explicit Client(const QString& password, const QByteArray& nonce = QByteArray(),
                    const QByteArray& channelBinding = QByteArray());

    // "p=tls-server-end-point,,n=admin,r=<nonce>" ("n,,…" without binding)
    QString clientFirst() const;

    // The exchange in two steps, so that the slow hashing can run elsewhere:
    // readServerFirst() checks the challenge (malformed, not extending our
    // nonce, or an iteration count outside MinIterations..MaxIterations:
    // nothing with *error) and tells what to hash; saltedPassword() of the
    // password with it (on a worker) goes to finish(), which gives the message
    // with the proof.
    std::optional<Challenge> readServerFirst(const QString& serverFirst, QString* error);
    QString finish(const QByteArray& saltedPassword);
    QString password() const { return m_password; }

    // Both steps at once, on the caller's thread.
    bool clientFinal(const QString& serverFirst, QString* clientFinal, QString* error);
    // True when the server's final message proves it knows the password.
    bool verifyServerFinal(const QString& serverFinal) const;

private:
    QString m_password;
    QByteArray m_nonce;
    QByteArray m_channelBinding;
    QByteArray m_serverFirst;
    QByteArray m_combinedNonce;
    QByteArray m_authMessage;
    QByteArray m_serverSignature;
};

// The server side of one log-on.
class Server
{
public:
    enum Result
    {
        Accepted,
        Refused,         // wrong password
        Malformed,       // not a valid message of this exchange
        BindingMismatch, // bound to another TLS connection: relayed
    };

    // The nonce may be given (tests); otherwise a random one is made.
    // channelBinding: tlsServerEndPoint() of the certificate this server
    // presented on the connection; empty without TLS.
    explicit Server(const Verifier& verifier, const QByteArray& nonce = QByteArray(),
                    const QByteArray& channelBinding = QByteArray());

    // Reads "p=tls-server-end-point,,n=admin,r=<nonce>" (or "n,,…" when this
    // server has no binding data) and gives the challenge
    // "r=<nonce+ours>,s=<salt>,i=<iterations>". False (with *error) when the
    // message is malformed, names another user or does not bind to the TLS
    // connection this server has.
    bool serverFirst(const QString& clientFirst, QString* serverFirst, QString* error);
    // Checks the client's proof; on Accepted *serverFinal is "v=<signature>".
    Result clientFinal(const QString& clientFinal, QString* serverFinal, QString* error);

private:
    Verifier m_verifier;
    QByteArray m_nonce;
    QByteArray m_channelBinding;
    QByteArray m_gs2Header;
    QByteArray m_clientFirstBare;
    QByteArray m_serverFirst;
    QByteArray m_combinedNonce;
    bool m_started = false;
    bool m_done = false;
};

} // namespace groupservice::scram
