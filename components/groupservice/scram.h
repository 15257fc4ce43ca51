#pragma once

// Salted challenge and response for the administrator's log-on, after
// SCRAM-SHA-256 (RFC 5802, RFC 7677): the password never crosses the wire,
// the server keeps only a salted verifier, and each side proves to the other
// that it knows the password (the client with its proof, the server with its
// signature). The user name is always "admin"; the password is taken as its
// UTF-8 bytes (no further normalisation); no channel binding ("n,,").

#include <QByteArray>
#include <QString>

#include <optional>

namespace groupservice::scram {

inline constexpr int DefaultIterations = 4096;
inline constexpr int MinIterations = 4096;
inline constexpr int MaxIterations = 1000000;
inline constexpr char UserName[] = "admin";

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

// A random nonce of printable characters without ",".
QByteArray makeNonce();

// The client side of one log-on.
class Client
{
public:
    // The nonce may be given (tests); otherwise a random one is made.
    explicit Client(const QString& password, const QByteArray& nonce = QByteArray());

    // "n,,n=admin,r=<nonce>"
    QString clientFirst() const;
    // Reads the server's challenge and gives the message with the proof.
    // False with *error when the challenge is malformed, does not extend our
    // nonce or asks for an iteration count outside the limits.
    bool clientFinal(const QString& serverFirst, QString* clientFinal, QString* error);
    // True when the server's final message proves it knows the password.
    bool verifyServerFinal(const QString& serverFinal) const;

private:
    QString m_password;
    QByteArray m_nonce;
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
        Refused,   // wrong password
        Malformed, // not a valid message of this exchange
    };

    // The nonce may be given (tests); otherwise a random one is made.
    explicit Server(const Verifier& verifier, const QByteArray& nonce = QByteArray());

    // Reads "n,,n=admin,r=<nonce>" and gives the challenge
    // "r=<nonce+ours>,s=<salt>,i=<iterations>". False (with *error) when the
    // message is malformed or names another user.
    bool serverFirst(const QString& clientFirst, QString* serverFirst, QString* error);
    // Checks the client's proof; on Accepted *serverFinal is "v=<signature>".
    Result clientFinal(const QString& clientFinal, QString* serverFinal, QString* error);

private:
    Verifier m_verifier;
    QByteArray m_nonce;
    QByteArray m_clientFirstBare;
    QByteArray m_serverFirst;
    QByteArray m_combinedNonce;
    bool m_started = false;
    bool m_done = false;
};

} // namespace groupservice::scram
