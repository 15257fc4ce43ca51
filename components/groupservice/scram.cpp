/*
 * Runs both sides of a SCRAM-SHA-256 log-on and makes and parses the stored verifier. All hashing
 * and HMAC here is SHA-256, so every key is 32 bytes. A Client goes clientFirst, then
 * readServerFirst, saltedPassword and finish (or clientFinal for all three), then
 * verifyServerFinal. A Server goes serverFirst, then clientFinal. Each side builds the same auth
 * message from the client's first message without its header, the server's first message and the
 * client's final message without its proof. Any byte of difference there makes the proof or the
 * signature fail.
 */
#include "components/groupservice/scram.h"

#include <QCryptographicHash>
#include <QList>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace groupservice::scram {

namespace {

constexpr auto kHash = QCryptographicHash::Sha256;
const QByteArray kUnboundHeader = QByteArrayLiteral("n,,");
// Gives "p=tls-server-end-point,,"; the unbound header is "n,,".
const QByteArray kBoundHeader = QByteArray("p=") + ChannelBindingType + ",,";

// The header follows only from whether binding data was given, so the client and server agree only
// when both have data or both have none.
QByteArray gs2Header(const QByteArray& channelBinding)
{
    return channelBinding.isEmpty() ? kUnboundHeader : kBoundHeader;
}

// "c=" and the base64 of the header with the binding data.
QByteArray channelBindingAttribute(const QByteArray& channelBinding)
{
    // Without binding this is the base64 of "n,," alone, "c=biws". With binding, the certificate
    // digest follows the header before encoding.
    return "c=" + (gs2Header(channelBinding) + channelBinding).toBase64();
}

QByteArray hmac(const QByteArray& key, const QByteArray& message)
{
    return QMessageAuthenticationCode::hash(message, key, kHash);
}

QByteArray hashOf(const QByteArray& data)
{
    return QCryptographicHash::hash(data, kHash);
}

QByteArray xorOf(const QByteArray& a, const QByteArray& b)
{
    // The result has a's length; bytes past b's length stay zero. The callers here pass two
    // 32-byte values.
    QByteArray out(a.size(), '\0');
    for (qsizetype i = 0; i < a.size() && i < b.size(); ++i)
        out[i] = char(a[i] ^ b[i]);
    return out;
}

// Compares without stopping at the first difference.
bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    // The lengths are not secret (32-byte keys), so an early return on size leaks nothing that
    // matters.
    if (a.size() != b.size())
        return false;
    // ORs every difference together, so the time depends only on the length and not on where the
    // first mismatch is.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QByteArray randomBytes(int n)
{
    QByteArray out(n, '\0');
    for (int i = 0; i < n; ++i)
        out[i] = char(QRandomGenerator::system()->bounded(256));
    return out;
}

// Always returns false, so a caller can write "return setError(…)".
bool setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// "a=1,b=2" → the value of each expected attribute in order; false when the
// message has other attributes or another order.
bool readAttributes(const QByteArray& message, const QList<char>& names, QList<QByteArray>& values)
{
    // Splitting on ',' means a value holding ',' adds a part and fails the count check. For
    // example, "r=abc,s=xyz,i=4096" with names r, s, i gives "abc", "xyz" and "4096". An empty
    // value such as "r=" passes here.
    const QList<QByteArray> parts = message.split(',');
    if (parts.size() != names.size())
        return false;
    values.clear();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray& part = parts.at(i);
        if (part.size() < 2 || part.at(0) != names.at(i) || part.at(1) != '=')
            return false;
        values.append(part.mid(2));
    }
    return true;
}

bool validNonce(const QByteArray& nonce)
{
    // Printable ASCII from 0x21 to 0x7e except ',', 1 to 256 bytes.
    if (nonce.isEmpty() || nonce.size() > 256)
        return false;
    for (char c : nonce)
        if (c < 0x21 || c > 0x7e || c == ',')
            return false;
    return true;
}

std::optional<QByteArray> fromBase64(const QByteArray& text)
{
    // Invalid characters make decoding fail rather than being skipped. An empty input decodes to
    // an empty array, so callers test for emptiness themselves.
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return *result;
}

} // namespace

QString Verifier::toText() const
{
    // Base64 holds no ',', so splitting the text on ',' in fromText gives back exactly four parts.
    return QStringLiteral("%1,%2,%3,%4")
        .arg(QString::fromLatin1(salt.toBase64()))
        .arg(iterations)
        .arg(QString::fromLatin1(storedKey.toBase64()), QString::fromLatin1(serverKey.toBase64()));
}

std::optional<Verifier> Verifier::fromText(const QString& text)
{
    const QStringList parts = text.split(u',');
    if (parts.size() != 4)
        return std::nullopt;
    Verifier v;
    bool ok = false;
    v.iterations = parts.at(1).toInt(&ok);
    // toInt fails on non-digits and on values past int's range. Counts outside
    // MinIterations..MaxIterations are rejected like malformed text.
    if (!ok || v.iterations < MinIterations || v.iterations > MaxIterations)
        return std::nullopt;
    const auto salt = fromBase64(parts.at(0).toLatin1());
    const auto stored = fromBase64(parts.at(2).toLatin1());
    const auto server = fromBase64(parts.at(3).toLatin1());
    // Both keys must be 32 bytes, the SHA-256 size, and the salt 1 to 256 bytes, the same limit
    // readServerFirst applies.
    if (!salt || !stored || !server || salt->isEmpty() || salt->size() > 256 ||
        stored->size() != 32 || server->size() != 32)
        return std::nullopt;
    v.salt = *salt;
    v.storedKey = *stored;
    v.serverKey = *server;
    return v;
}

QByteArray saltedPassword(const QString& password, const QByteArray& salt, int iterations)
{
    // The crypto library's PBKDF2: five times quicker than a loop of Qt's
    // HMAC, which matters at this cost.
    const QByteArray secret = password.toUtf8();
    QByteArray out(32, '\0');
    // A count below 1, or a failure in the library, gives an empty array instead of a key.
    if (iterations < 1 ||
        PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), int(out.size()),
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        return QByteArray();
    return out;
}

Verifier makeVerifier(const QString& password, const QByteArray& salt, int iterations)
{
    Verifier v;
    // An empty salt means a fresh random 16-byte salt.
    v.salt = salt.isEmpty() ? randomBytes(16) : salt;
    v.iterations = iterations;
    const QByteArray salted = saltedPassword(password, v.salt, iterations);
    // The server keeps only the hash of the client key. It can check a proof but cannot make one.
    v.storedKey = hashOf(hmac(salted, QByteArrayLiteral("Client Key")));
    v.serverKey = hmac(salted, QByteArrayLiteral("Server Key"));
    return v;
}

void releaseThreadState()
{
    OPENSSL_thread_stop();
}

QByteArray makeNonce()
{
    // 18 bytes encode to 24 base64 characters with no '=' padding. The characters are letters,
    // digits, '+' and '/', so the nonce passes validNonce.
    return randomBytes(18).toBase64();
}

// --- Client ---

Client::Client(const QString& password, const QByteArray& nonce, const QByteArray& channelBinding)
    : m_password(password), m_nonce(nonce.isEmpty() ? makeNonce() : nonce),
      m_channelBinding(channelBinding)
{
}

QString Client::clientFirst() const
{
    // Without binding, for example: "n,,n=admin,r=<nonce>".
    return QString::fromLatin1(gs2Header(m_channelBinding) + "n=" + UserName + ",r=" + m_nonce);
}

std::optional<Challenge> Client::readServerFirst(const QString& serverFirst, QString* error)
{
    const QString malformed = QStringLiteral("The server's log-on challenge is malformed.");
    const QByteArray first = serverFirst.toUtf8();
    QList<QByteArray> values;
    if (!readAttributes(first, {'r', 's', 'i'}, values)) {
        setError(error, malformed);
        return std::nullopt;
    }
    const QByteArray& combined = values.at(0);
    // The server's reply must repeat our nonce and add at least one byte of its own.
    if (!combined.startsWith(m_nonce) || combined.size() <= m_nonce.size() ||
        !validNonce(combined)) {
        setError(error, malformed);
        return std::nullopt;
    }
    const auto salt = fromBase64(values.at(1));
    bool ok = false;
    // Read as a 64-bit number, so a count past int's range gets the message about rounds with its
    // value rather than "malformed".
    const qint64 iterations = values.at(2).toLongLong(&ok);
    if (!salt || salt->isEmpty() || salt->size() > 256 || !ok) {
        setError(error, malformed);
        return std::nullopt;
    }
    if (iterations < MinIterations || iterations > MaxIterations) {
        setError(error, QStringLiteral("The server asks for %1 rounds of password hashing; this "
                                       "group tool hashes only %2 to %3 rounds, so it did not "
                                       "log on. If this is your server, set the administrator's "
                                       "password again to store it with the current cost.")
                            .arg(iterations)
                            .arg(MinIterations)
                            .arg(MaxIterations));
        return std::nullopt;
    }
    // Kept only once every check has passed. finish() builds the auth message from these and from
    // m_nonce.
    m_serverFirst = first;
    m_combinedNonce = combined;
    return Challenge{*salt, int(iterations)};
}

QString Client::finish(const QByteArray& salted)
{
    const QByteArray clientKey = hmac(salted, QByteArrayLiteral("Client Key"));
    const QByteArray storedKey = hashOf(clientKey);
    const QByteArray withoutProof =
        channelBindingAttribute(m_channelBinding) + ",r=" + m_combinedNonce;
    // Must match the server's authMessage in Server::clientFinal byte for byte: bare client-first,
    // server-first, and the final message without its proof.
    m_authMessage =
        "n=" + QByteArray(UserName) + ",r=" + m_nonce + "," + m_serverFirst + "," + withoutProof;
    // The proof is ClientKey XOR HMAC(StoredKey, AuthMessage). The server XORs again with the same
    // HMAC to recover ClientKey.
    const QByteArray proof = xorOf(clientKey, hmac(storedKey, m_authMessage));
    // This is the signature the server must send back; verifyServerFinal compares it with what
    // arrives.
    m_serverSignature = hmac(hmac(salted, QByteArrayLiteral("Server Key")), m_authMessage);
    return QString::fromLatin1(withoutProof + ",p=" + proof.toBase64());
}

bool Client::clientFinal(const QString& serverFirst, QString* clientFinal, QString* error)
{
    const auto challenge = readServerFirst(serverFirst, error);
    if (!challenge)
        return false;
    const QString message =
        finish(saltedPassword(m_password, challenge->salt, challenge->iterations));
    if (clientFinal)
        *clientFinal = message;
    return true;
}

bool Client::verifyServerFinal(const QString& serverFinal) const
{
    // The signature is empty until finish() has run, so a server's final message can't be accepted
    // before then.
    if (m_serverSignature.isEmpty())
        return false;
    QList<QByteArray> values;
    if (!readAttributes(serverFinal.toUtf8(), {'v'}, values))
        return false;
    const auto signature = fromBase64(values.at(0));
    return signature && sameBytes(*signature, m_serverSignature);
}

// --- Server ---

Server::Server(const Verifier& verifier, const QByteArray& nonce, const QByteArray& channelBinding)
    : m_verifier(verifier), m_nonce(nonce.isEmpty() ? makeNonce() : nonce),
      m_channelBinding(channelBinding), m_gs2Header(gs2Header(channelBinding))
{
}

bool Server::serverFirst(const QString& clientFirst, QString* serverFirst, QString* error)
{
    // Each Server object takes one client-first message. A rejected one leaves m_started false, so
    // another may follow.
    if (m_started)
        return setError(error, QStringLiteral("The log-on has already begun."));
    const QByteArray message = clientFirst.toUtf8();
    // A client sending "n,," to a server that has binding data gets the binding error, so an
    // unbound log-on is refused there.
    if (!message.startsWith(m_gs2Header)) {
        if (!m_channelBinding.isEmpty())
            return setError(error, QStringLiteral("The log-on must be bound to this secure "
                                                  "connection (\"%1\").")
                                       .arg(QString::fromLatin1(m_gs2Header)));
        return setError(error, QStringLiteral("The log-on must begin with \"n,,\"."));
    }
    // What follows the header goes into the auth message exactly as received.
    const QByteArray bare = message.mid(m_gs2Header.size());
    QList<QByteArray> values;
    if (!readAttributes(bare, {'n', 'r'}, values) || !validNonce(values.at(1)))
        return setError(error, QStringLiteral("The log-on message is malformed."));
    if (values.at(0) != UserName)
        return setError(error, QStringLiteral("Only the administrator logs on here."));
    m_started = true;
    m_clientFirstBare = bare;
    // The client's nonce comes first and ours after it, which is the prefix the client checks in
    // readServerFirst.
    m_combinedNonce = values.at(1) + m_nonce;
    m_serverFirst = "r=" + m_combinedNonce + ",s=" + m_verifier.salt.toBase64() +
                    ",i=" + QByteArray::number(m_verifier.iterations);
    if (serverFirst)
        *serverFirst = QString::fromLatin1(m_serverFirst);
    return true;
}

Server::Result Server::clientFinal(const QString& clientFinal, QString* serverFinal, QString* error)
{
    if (!m_started || m_done) {
        setError(error, QStringLiteral("The log-on is out of order."));
        return Malformed;
    }
    // The exchange is marked done before any check, so each Server tries one proof: a malformed or
    // wrong attempt needs a new object.
    m_done = true;
    QList<QByteArray> values;
    if (!readAttributes(clientFinal.toUtf8(), {'c', 'r', 'p'}, values) ||
        values.at(1) != m_combinedNonce) {
        setError(error, QStringLiteral("The log-on proof is malformed."));
        return Malformed;
    }
    const QByteArray binding = channelBindingAttribute(m_channelBinding);
    // "c=" is put back so that the whole attribute is compared in constant time with the expected
    // one.
    if (!sameBytes("c=" + values.at(0), binding)) {
        setError(error, QStringLiteral("The log-on was made for another secure connection: "
                                       "someone between the group tool and the server may be "
                                       "relaying it."));
        return BindingMismatch;
    }
    const auto proof = fromBase64(values.at(2));
    // 32 bytes, so the XOR with the 32-byte HMAC recovers the whole client key.
    if (!proof || proof->size() != 32) {
        setError(error, QStringLiteral("The log-on proof is malformed."));
        return Malformed;
    }
    const QByteArray authMessage =
        m_clientFirstBare + "," + m_serverFirst + "," + binding + ",r=" + m_combinedNonce;
    const QByteArray clientKey = xorOf(*proof, hmac(m_verifier.storedKey, authMessage));
    // The proof is right when the recovered client key hashes to the stored key.
    if (!sameBytes(hashOf(clientKey), m_verifier.storedKey)) {
        setError(error, QStringLiteral("Password incorrect."));
        return Refused;
    }
    if (serverFinal)
        *serverFinal =
            QString::fromLatin1("v=" + hmac(m_verifier.serverKey, authMessage).toBase64());
    return Accepted;
}

} // namespace groupservice::scram
