/*
 * Issues short-lived upload credentials tied to a session, keeps them in memory until the session
 * ends, and passes upload outcomes back to the session's callback. Entries are keyed by user name,
 * and the password is never stored: passwordFor recomputes it from the per-process random key, the
 * user name and the address, so a holder of key() can check a log-on alone. The revoked signal
 * fires for each credential dropped, whether it was pushed out by a newer one or its session
 * ended.
 */
#include "server/security/uploadgrants.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace nolserver {

QString uploadOutcomeWord(UploadReport::Outcome outcome)
{
    // Refused breaks out to the shared return, so any value not handled above also yields REFUSED.
    switch (outcome) {
    case UploadReport::Outcome::Created:
        return QStringLiteral("CREATED");
    case UploadReport::Outcome::Extended:
        return QStringLiteral("EXTENDED");
    case UploadReport::Outcome::Deferred:
        return QStringLiteral("DEFERRED");
    case UploadReport::Outcome::Refused:
        break;
    }
    return QStringLiteral("REFUSED");
}

namespace {

// generate() writes whole 32-bit words. The counts used here, 32 and 8, are multiples of four, so
// every byte is filled.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + count));
    return bytes;
}

} // namespace

UploadGrants::UploadGrants(QObject* parent) : QObject(parent), m_key(randomBytes(32)) {}

UploadGrants::~UploadGrants() = default;

QString UploadGrants::plainAddress(const QString& address)
{
    const QHostAddress a(address);
    bool isV4 = false;
    const quint32 v4 = a.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    return a.isNull() ? address : a.toString();
}

QString UploadGrants::passwordFor(const QByteArray& key, const QString& user,
                                  const QString& address)
{
    // The address is normalised before the HMAC, so both forms of one address give the same
    // password; the newline keeps user and address apart.
    const QByteArray message = user.toUtf8() + '\n' + plainAddress(address).toUtf8();
    const QByteArray mac =
        QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
    // Base64url without padding turns the 32-byte MAC into 43 characters.
    return QString::fromLatin1(
        mac.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

UploadGrant UploadGrants::issue(QObject* session, const QString& address, Reporter report)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // At most a few at once per session: the oldest goes.
    QList<QString> mine;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        if (it->session == session)
            mine.append(it.key());
    // The oldest is chosen by issue counter, not clock, since several credentials can share a
    // second. With four held, one is dropped, so the new one makes four again.
    while (mine.size() >= kMaxPerSession) {
        QString oldest = mine.first();
        for (const QString& user : std::as_const(mine))
            if (m_entries.value(user).issued < m_entries.value(oldest).issued)
                oldest = user;
        mine.removeAll(oldest);
        m_entries.remove(oldest);
        emit revoked(oldest);
    }
    // The name is "up", the expiry in seconds since the epoch, a dot, and 16 hex digits from 8
    // random bytes.
    const QString user = QStringLiteral("up%1.%2")
                             .arg(now + m_validSeconds)
                             .arg(QString::fromLatin1(randomBytes(8).toHex()));
    Entry entry;
    entry.session = session;
    entry.report = std::move(report);
    entry.issued = ++m_counter;
    m_entries.insert(user, std::move(entry));
    // The destroyed connection is made only when the session held no other credential here.
    if (session && mine.isEmpty())
        connect(session, &QObject::destroyed, this, [this, session] { revokeSession(session); });
    return UploadGrant{user, passwordFor(m_key, user, address), m_validSeconds};
}

void UploadGrants::revokeSession(QObject* session)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // A destroyed session's pointers read null already.
        if (it->session == session || it->session.isNull()) {
            const QString user = it.key();
            it = m_entries.erase(it);
            emit revoked(user);
        } else {
            ++it;
        }
    }
}

void UploadGrants::report(const QString& user, const UploadReport& report)
{
    const auto it = m_entries.constFind(user);
    // Nothing is reported for an unknown or revoked user, a session that has ended, or an empty
    // reporter.
    if (it == m_entries.cend() || it->session.isNull() || !it->report)
        return;
    // The reporter is copied before the call, so the call does not run through a reference into
    // m_entries.
    const Reporter reporter = it->report;
    reporter(report);
}

} // namespace nolserver
