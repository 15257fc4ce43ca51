#pragma once

// One-time upload credentials for the FTP pickup.
//
// Only the logged-on administrator may upload people lists. The group
// service hands a logged-on session a credential (UPLOADKEY); the FTP pickup
// accepts it
//   - once: one log-on, and in it one upload;
//   - for a short time: the log-on must come within validSeconds();
//   - only for the session that asked for it: from that session's address,
//     and only while the session lasts (its credentials are revoked when it
//     ends).
// The applied list is reported back to that session (the UPLOADED event).
//
// A credential is stateless for the FTP server: the user name carries its
// expiry and a random number, the password is an HMAC-SHA-256 of the user
// name and the session's address under a key made at each start and given
// to the FTP server in its environment. The FTP server checks the HMAC
// against the address the log-on comes from, the expiry, and remembers used
// and revoked names; nothing of it is stored on disk, so a restart makes
// every earlier credential worthless.

#include <QByteArray>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace nolserver {

struct UploadGrant
{
    QString user;
    QString password;
    int validSeconds = 0;
};

// What became of an upload, as its session is told.
struct UploadReport
{
    enum class Outcome
    {
        Created,  // the group is new
        Extended, // people joined an existing group
        Refused,  // the list could not be applied (text says why)
        Deferred, // the database was busy: applied at the next start
    };
    Outcome outcome = Outcome::Refused;
    QString group;
    int added = 0;
    int already = 0;
    QString text;
};

QString uploadOutcomeWord(UploadReport::Outcome outcome);

class UploadGrants : public QObject
{
    Q_OBJECT
public:
    using Reporter = std::function<void(const UploadReport&)>;

    static constexpr int kDefaultValidSeconds = 60;
    // Credentials a session holds at once; asking for more drops the oldest.
    static constexpr int kMaxPerSession = 4;

    explicit UploadGrants(QObject* parent = nullptr);
    ~UploadGrants() override;

    // The key the FTP server checks credentials with (32 random bytes).
    QByteArray key() const { return m_key; }
    void setValidSeconds(int seconds) { m_validSeconds = seconds; }
    int validSeconds() const { return m_validSeconds; }
    // Whether an FTP pickup takes uploads (set by the pickup).
    void setAvailable(bool available) { m_available = available; }
    bool isAvailable() const { return m_available; }

    // A new credential for `session` (its owner; revoked when it is
    // destroyed) at `address`. `report` is called with the outcome of an
    // upload made with it, while the session exists.
    UploadGrant issue(QObject* session, const QString& address, Reporter report);
    // Revokes every credential of the session (it ended).
    void revokeSession(QObject* session);
    // An upload made with `user` has been applied (or not).
    void report(const QString& user, const UploadReport& report);

    // The address form the FTP server sees: IPv4 without the IPv6 prefix.
    static QString plainAddress(const QString& address);
    // The password of `user` for a log-on from `address` under `key`.
    static QString passwordFor(const QByteArray& key, const QString& user, const QString& address);

signals:
    // The FTP server must refuse this user from now on.
    void revoked(const QString& user);

private:
    struct Entry
    {
        QPointer<QObject> session;
        Reporter report;
        qint64 issued = 0;
    };
    QByteArray m_key;
    int m_validSeconds = kDefaultValidSeconds;
    bool m_available = false;
    QHash<QString, Entry> m_entries; // by user
    qint64 m_counter = 0;
};

} // namespace nolserver

Q_DECLARE_METATYPE(nolserver::UploadReport)
