/*
 * Stores passwords as libsodium Argon2id strings and verifies both those and the older
 * PBKDF2-SHA256 strings, picking the format by the stored string's prefix. hash() and
 * needsUpgrade() take the same cost, so a string hashed at one cost reads as current at that cost.
 * Libsodium is initialised once, on first use, through sodiumReady(). Each entry point that needs
 * libsodium returns its failure value when that initialisation failed. pbkdf2Hash() writes the
 * layout that verifyPbkdf2() parses.
 */
#include "server/security/passwordhash.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

#include <sodium.h>

namespace nolserver::passwords {

namespace {

// The function-local static runs sodium_init once and keeps its result for the life of the
// process, so a failed start stays failed.
bool sodiumReady()
{
    // sodium_init() is itself safe to call from several threads.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

const QLatin1StringView kArgon2idPrefix("$argon2id$");
const QLatin1StringView kPbkdf2Prefix("pbkdf2-sha256$");

bool verifyPbkdf2(const QString& password, const QString& stored)
{
    // A good string splits into exactly name, rounds, salt and key. Base64 has no '$', so an extra
    // '$' changes the count and the check fails.
    const QStringList parts = stored.split(u'$');
    if (parts.size() != 4 || parts.at(0) != u"pbkdf2-sha256")
        return false;
    bool ok = false;
    const int rounds = parts.at(1).toInt(&ok);
    // Round counts outside 1 to 10,000,000 are refused before any derivation, which bounds how
    // long one check can take.
    if (!ok || rounds < 1 || rounds > 10000000)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts.at(2).toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts.at(3).toLatin1());
    // The stored key must decode to exactly 32 bytes, the length the comparison loop reads from
    // both arrays.
    if (salt.isEmpty() || expected.size() != 32)
        return false;
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256,
                                                              password.toUtf8(), salt, rounds, 32);
    // All 32 bytes are ORed into one difference, so the time taken does not depend on where the
    // first mismatch lies.
    unsigned char diff = 0;
    for (int i = 0; i < 32; ++i)
        diff |= static_cast<unsigned char>(key[i] ^ expected[i]);
    return diff == 0;
}

} // namespace

QString hash(const QString& password, const PasswordCost& cost)
{
    if (!sodiumReady())
        return QString();
    const QByteArray utf8 = password.toUtf8();
    // The zero-filled buffer of libsodium's maximum string length receives a NUL-terminated ASCII
    // string, which fromLatin1 reads up to the NUL.
    char out[crypto_pwhash_STRBYTES] = {};
    // Memory goes to libsodium in bytes: the default 7 * 1024 KiB becomes 7,340,032.
    if (crypto_pwhash_str_alg(out, utf8.constData(), size_t(utf8.size()), cost.passes,
                              cost.memoryKiB * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return QString(); // out of memory: no hash, so no log-on with it either
    return QString::fromLatin1(out);
}

bool verify(const QString& password, const QString& stored)
{
    if (stored.startsWith(kArgon2idPrefix)) {
        if (!sodiumReady())
            return false;
        const QByteArray text = stored.toLatin1();
        const QByteArray utf8 = password.toUtf8();
        return crypto_pwhash_str_verify(text.constData(), utf8.constData(), size_t(utf8.size())) ==
               0;
    }
    if (stored.startsWith(kPbkdf2Prefix))
        return verifyPbkdf2(password, stored);
    return false;
}

bool needsUpgrade(const QString& stored, const PasswordCost& cost)
{
    // Any non-Argon2id string, or no libsodium, counts as needing an upgrade. Libsodium returns
    // nonzero when the parameters differ or the string can't be parsed.
    if (!stored.startsWith(kArgon2idPrefix) || !sodiumReady())
        return true;
    const QByteArray text = stored.toLatin1();
    return crypto_pwhash_str_needs_rehash(text.constData(), cost.passes, cost.memoryKiB * 1024) !=
           0;
}

QString pbkdf2Hash(const QString& password, int rounds)
{
    // The 16-byte salt is filled as four 32-bit words from the system generator, so every byte is
    // written.
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), salt.size() / 4);
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256,
                                                              password.toUtf8(), salt, rounds, 32);
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(rounds)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key.toBase64()));
}

} // namespace nolserver::passwords
