/*
 * Runs the receiver side's reads and writes on the connection of the ServerDatabase it is given.
 * Times are kept as text in one fixed-width format, so SQL compares times by comparing text. A
 * broadcast and its groups are stored in one write transaction and read back with the groups
 * folded into one newline-joined column, which readBroadcast splits again. pending picks the
 * unexpired broadcasts a person lacks, and recordDeliveries marks the ones sent, so a broadcast
 * recorded as delivered to a person never comes back in that person's pending list.
 */
#include "server/store/receiverstore.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace nolserver {

namespace {

// Prepares and runs one statement with positional values and is false when either step fails,
// leaving the reason in q.lastError(). A null QString would bind as SQL NULL, which the NOT NULL
// text columns refuse, so it is bound as an empty string instead.
bool run(QSqlQuery& q, const QString& sql, const QVariantList& values = {})
{
    if (!q.prepare(sql))
        return false;
    for (const QVariant& v : values) {
        if (v.typeId() == QMetaType::QString && v.toString().isNull())
            q.addBindValue(QStringLiteral(""));
        else
            q.addBindValue(v);
    }
    return q.exec();
}

// The units run from largest to smallest at fixed widths, so text order is time order; pending's
// expires > ? comparison relies on this.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// Reads a row laid out as kBroadcastColumns, index by index, so the two have to change together.
Broadcast readBroadcast(const QSqlQuery& q)
{
    Broadcast b;
    b.rowId = q.value(0).toLongLong();
    b.number = q.value(1).toLongLong();
    b.issued = ReceiverStore::parseTime(q.value(2).toString());
    b.expires = ReceiverStore::parseTime(q.value(3).toString());
    b.priority = q.value(4).toString();
    b.senderName = q.value(5).toString();
    b.senderEmail = q.value(6).toString();
    b.subject = q.value(7).toString();
    b.body = q.value(8).toString();
    b.kind = q.value(9).toString();
    b.url = q.value(10).toString();
    // group_concat gives NULL for a broadcast with no broadcast_groups rows, and that NULL is read
    // here as empty text, so targetGroups stays empty, meaning everyone.
    const QString groups = q.value(11).toString();
    if (!groups.isEmpty())
        b.targetGroups = groups.split(u'\n');
    return b;
}

// The last column joins the broadcast's group names with char(10), the newline that readBroadcast
// splits on.
const QString kBroadcastColumns =
    QStringLiteral("b.id, b.number, b.issued, b.expires, b.priority, b.sender_name, "
                   "b.sender_email, b.subject, b.body, b.kind, b.url, "
                   "(SELECT group_concat(bg.group_name, char(10)) FROM broadcast_groups bg "
                   "WHERE bg.broadcast_id = b.id)");

} // namespace

QString ReceiverStore::timeText(const QDateTime& t)
{
    return t.toString(kTimeFormat);
}

QDateTime ReceiverStore::parseTime(const QString& text)
{
    return QDateTime::fromString(text, kTimeFormat);
}

// The last column counts the person's memberships. An unknown address and a failed query both give
// nullopt.
std::optional<ReceiverPerson> ReceiverStore::person(const QString& email) const
{
    QSqlQuery q(m_db.connection());
    if (!run(q,
             QStringLiteral("SELECT p.id, p.email, p.first_name, p.last_name, p.password_hash, "
                            "p.registered, (SELECT COUNT(*) FROM memberships m "
                            "WHERE m.person_id = p.id) FROM people p WHERE p.email = ?"),
             {email}) ||
        !q.next())
        return std::nullopt;
    ReceiverPerson p;
    p.id = q.value(0).toLongLong();
    p.email = q.value(1).toString();
    p.firstName = q.value(2).toString();
    p.lastName = q.value(3).toString();
    p.passwordHash = q.value(4).toString();
    p.registered = q.value(5).toInt() != 0;
    p.groups = q.value(6).toInt();
    return p;
}

// Empty when the single admin row is missing or the query fails.
QString ReceiverStore::adminEmail() const
{
    QSqlQuery q(m_db.connection());
    if (!run(q, QStringLiteral("SELECT email FROM admin WHERE id = 1")) || !q.next())
        return QString();
    return q.value(0).toString();
}

bool ReceiverStore::groupExists(const QString& name) const
{
    QSqlQuery q(m_db.connection());
    return run(q, QStringLiteral("SELECT 1 FROM groups WHERE name = ?"), {name}) && q.next();
}

// Exactly one row has to change, so this fails both when the statement fails and when no person
// has personId.
DbResult ReceiverStore::registerPerson(qint64 personId, const QString& firstName,
                                       const QString& lastName, const QString& nickName,
                                       const QString& passwordHash)
{
    QSqlQuery q(m_db.connection());
    if (!run(q,
             QStringLiteral("UPDATE people SET first_name = ?, last_name = ?, nick_name = ?, "
                            "password_hash = ?, registered = 1 WHERE id = ?"),
             {firstName, lastName, nickName, passwordHash, personId}) ||
        q.numRowsAffected() != 1)
        return DbResult::failure(
            QStringLiteral("DATABASE"),
            QStringLiteral("The registration could not be stored (%1).").arg(q.lastError().text()));
    return DbResult::success();
}

// Compare-and-swap: the WHERE on the old hash makes the update change nothing when another change
// replaced the hash after it was read, and the result is then false.
bool ReceiverStore::replacePasswordHash(qint64 personId, const QString& oldHash,
                                        const QString& newHash)
{
    QSqlQuery q(m_db.connection());
    return run(q,
               QStringLiteral("UPDATE people SET password_hash = ? WHERE id = ? AND "
                              "password_hash = ?"),
               {newHash, personId, oldHash}) &&
           q.numRowsAffected() == 1;
}

// The result is not reported; a failed update leaves the earlier times in place.
void ReceiverStore::recordLogOn(qint64 personId, const QString& address, const QDateTime& now)
{
    QSqlQuery q(m_db.connection());
    run(q,
        QStringLiteral("UPDATE people SET last_logon = ?, last_seen = ?, last_address = ? "
                       "WHERE id = ?"),
        {timeText(now), timeText(now), address, personId});
}

void ReceiverStore::recordSeen(qint64 personId, const QDateTime& now)
{
    QSqlQuery q(m_db.connection());
    run(q, QStringLiteral("UPDATE people SET last_seen = ? WHERE id = ?"),
        {timeText(now), personId});
}

// BEGIN IMMEDIATE takes the write lock before MAX(number) is read, so no other writer can take the
// same number before this insert commits. Every failure after that goes through fail, which rolls
// back the whole broadcast; a failed begin has nothing to roll back.
std::optional<Broadcast> ReceiverStore::addBroadcast(Broadcast b, QString* error)
{
    QSqlDatabase db = m_db.connection();
    auto fail = [&](const QSqlQuery& q) -> std::optional<Broadcast> {
        if (error)
            *error =
                QStringLiteral("The broadcast could not be stored (%1).").arg(q.lastError().text());
        db.rollback();
        return std::nullopt;
    };
    if (!ServerDatabase::beginWrite(db)) {
        if (error)
            *error = QStringLiteral("The database is busy (%1).").arg(db.lastError().text());
        return std::nullopt;
    }
    QSqlQuery q(db);
    if (!run(q, QStringLiteral("SELECT COALESCE(MAX(number), 0) FROM broadcasts")) || !q.next())
        return fail(q);
    // Example: with 5000 as the largest stored number, a broadcast issued at 4000 seconds gets
    // 5001, and one issued at 9000 seconds gets 9000.
    b.number = std::max(q.value(0).toLongLong() + 1, b.issued.toSecsSinceEpoch());
    if (!run(q,
             QStringLiteral("INSERT INTO broadcasts (number, issued, expires, priority, "
                            "sender_name, sender_email, subject, body, kind, url, target_group) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
             {b.number, timeText(b.issued), timeText(b.expires), b.priority, b.senderName,
              b.senderEmail, b.subject, b.body, b.kind, b.url, targetText(b.targetGroups)}))
        return fail(q);
    b.rowId = q.lastInsertId().toLongLong();
    // OR IGNORE makes a group named twice in targetGroups count once against the (broadcast_id,
    // group_name) key.
    for (const QString& group : std::as_const(b.targetGroups))
        if (!run(q,
                 QStringLiteral("INSERT OR IGNORE INTO broadcast_groups (broadcast_id, group_name) "
                                "VALUES (?, ?)"),
                 {b.rowId, group}))
            return fail(q);
    if (!db.commit())
        return fail(q);
    return b;
}

QString ReceiverStore::targetText(const QStringList& groups)
{
    return groups.join(QStringLiteral(", "));
}

QList<qint64> ReceiverStore::targetPeople(const QStringList& groups) const
{
    QList<qint64> out;
    QSqlQuery q(m_db.connection());
    q.setForwardOnly(true);
    QVariantList names;
    for (const QString& g : groups)
        names.append(g);
    // With groups A and B, marks is "?,?", one placeholder per name, and DISTINCT lists a person
    // who is in both groups once. A failed query returns an empty list, the same as nobody.
    const QString marks = QStringList(names.size(), QStringLiteral("?")).join(u',');
    const bool ok = groups.isEmpty()
                        ? run(q, QStringLiteral("SELECT id FROM people"))
                        : run(q,
                              QStringLiteral("SELECT DISTINCT m.person_id FROM memberships m "
                                             "JOIN groups g ON g.id = m.group_id "
                                             "WHERE g.name IN (%1)")
                                  .arg(marks),
                              names);
    if (!ok)
        return out;
    while (q.next())
        out.append(q.value(0).toLongLong());
    return out;
}

// A broadcast matches when target_group is empty or when the person belongs to any group named in
// broadcast_groups. The names are joined as text, so a deleted group no longer matches. Broadcasts
// that already have a deliveries row for the person are left out. An error gives an empty list.
QList<Broadcast> ReceiverStore::pending(qint64 personId, const QDateTime& now) const
{
    QList<Broadcast> out;
    QSqlQuery q(m_db.connection());
    q.setForwardOnly(true);
    if (!run(q,
             QStringLiteral("SELECT %1 FROM broadcasts b WHERE b.expires > ? "
                            "AND (b.target_group = '' OR EXISTS (SELECT 1 FROM "
                            "broadcast_groups bg JOIN groups g ON g.name = bg.group_name "
                            "JOIN memberships m ON m.group_id = g.id "
                            "WHERE bg.broadcast_id = b.id AND m.person_id = ?)) "
                            "AND NOT EXISTS (SELECT 1 FROM deliveries d WHERE d.person_id = ? "
                            "AND d.broadcast_id = b.id) ORDER BY b.number")
                 .arg(kBroadcastColumns),
             {timeText(now), personId, personId}))
        return out;
    while (q.next())
        out.append(readBroadcast(q));
    return out;
}

bool ReceiverStore::recordDeliveries(qint64 broadcastRowId, const QList<qint64>& people,
                                     const QDateTime& now)
{
    // With no people there is nothing to write, and no transaction is begun.
    if (people.isEmpty())
        return true;
    QSqlDatabase db = m_db.connection();
    // One write transaction covers every row, so a failed insert rolls back all rows of this call.
    // OR IGNORE keeps the first delivery time when a person is recorded twice.
    if (!ServerDatabase::beginWrite(db))
        return false;
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("INSERT OR IGNORE INTO deliveries (broadcast_id, person_id, "
                                  "delivered) VALUES (?, ?, ?)"))) {
        db.rollback();
        return false;
    }
    const QString when = timeText(now);
    for (qint64 person : people) {
        q.addBindValue(broadcastRowId);
        q.addBindValue(person);
        q.addBindValue(when);
        if (!q.exec()) {
            db.rollback();
            return false;
        }
    }
    return db.commit();
}

} // namespace nolserver
