#pragma once

// The receiver side's statements on the shared database: people as the
// receivers log on and register, presence, broadcasts and who got which.

#include "server/store/serverdatabase.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace nolserver {

struct ReceiverPerson
{
    qint64 id = 0;
    QString email;
    QString firstName;
    QString lastName;
    QString passwordHash;
    bool registered = false;
    int groups = 0; // memberships
};

struct Broadcast
{
    qint64 rowId = 0;
    qint64 number = 0; // the ID the receivers see, strictly increasing
    QDateTime issued;
    QDateTime expires;
    QString priority; // "HIGH", "MEDIUM", "LOW"
    QString kind;     // "ALLTEXT", "SENDWEB" or other text for plain text
    QString subject;
    QString senderName;
    QString senderEmail;
    QString body; // line breaks as '\n'
    QString url;
    QStringList targetGroups; // empty: everyone
};

class ReceiverStore
{
public:
    explicit ReceiverStore(ServerDatabase& db) : m_db(db) {}

    static QString timeText(const QDateTime& t);
    static QDateTime parseTime(const QString& text);

    std::optional<ReceiverPerson> person(const QString& email) const;
    QString adminEmail() const;
    bool groupExists(const QString& name) const;

    // Stores the registration: names, the password hash, registered.
    DbResult registerPerson(qint64 personId, const QString& firstName, const QString& lastName,
                            const QString& nickName, const QString& passwordHash);
    // Stores a new hash of the same password (a stronger cost), unless the
    // password changed meanwhile. True when stored.
    bool replacePasswordHash(qint64 personId, const QString& oldHash, const QString& newHash);
    void recordLogOn(qint64 personId, const QString& address, const QDateTime& now);
    void recordSeen(qint64 personId, const QDateTime& now);

    // Stores a new broadcast and gives it the next number (at least the
    // seconds since 1970, so numbers keep growing across new databases).
    std::optional<Broadcast> addBroadcast(Broadcast b, QString* error);
    // The people a broadcast goes to, each once (every person when there
    // are no groups).
    QList<qint64> targetPeople(const QStringList& groups) const;
    // The groups' names as the history shows them.
    static QString targetText(const QStringList& groups);
    // The unexpired broadcasts for the person that it has not received yet,
    // oldest first.
    QList<Broadcast> pending(qint64 personId, const QDateTime& now) const;
    bool recordDeliveries(qint64 broadcastRowId, const QList<qint64>& people, const QDateTime& now);

private:
    ServerDatabase& m_db;
};

} // namespace nolserver
