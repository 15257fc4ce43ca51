/*
 * Keeps one named QtSql SQLite connection per instance and runs through it the schema, every
 * change and every read of the server's data. open() must come first: it makes the file
 * owner-only, opens it, installs a short-sleep busy handler, switches to WAL, applies the pending
 * migrations and, when no administrator verifier is found, stores one. Each change runs inside
 * inTransaction, which takes the write lock with BEGIN IMMEDIATE and commits or rolls back on the
 * body's DbResult. Reads stream rows to callbacks. The two seeders fill sample data once each,
 * remembered by a key in settings.
 */
#include "server/store/serverdatabase.h"

#include "server/security/privatefiles.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

#include <atomic>

#include <sqlite3.h>
#include <unistd.h>

namespace nolserver {

namespace {

// The schema, one migration per version. A landed migration is never edited:
// later changes are new entries at the end.
const QList<QStringList> kMigrations = {
    // 1: groups, people, their memberships, broadcasts, the administrator.
    {
        QStringLiteral("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE groups ("
                       " id INTEGER PRIMARY KEY,"
                       " name TEXT NOT NULL UNIQUE,"
                       " im_enabled INTEGER NOT NULL DEFAULT 0,"
                       " created TEXT NOT NULL DEFAULT '')"),
        QStringLiteral("CREATE TABLE people ("
                       " id INTEGER PRIMARY KEY,"
                       " email TEXT NOT NULL UNIQUE,"
                       " first_name TEXT NOT NULL DEFAULT '',"
                       " last_name TEXT NOT NULL DEFAULT '',"
                       " nick_name TEXT NOT NULL DEFAULT '',"
                       " registered INTEGER NOT NULL DEFAULT 0,"
                       " wendaro INTEGER NOT NULL DEFAULT 1,"
                       " password_hash TEXT NOT NULL DEFAULT '',"
                       " created TEXT NOT NULL DEFAULT '',"
                       " last_logon TEXT NOT NULL DEFAULT '',"
                       " last_address TEXT NOT NULL DEFAULT '')"),
        QStringLiteral("CREATE TABLE memberships ("
                       " group_id INTEGER NOT NULL REFERENCES groups(id) ON DELETE CASCADE,"
                       " person_id INTEGER NOT NULL REFERENCES people(id) ON DELETE CASCADE,"
                       " can_broadcast INTEGER NOT NULL DEFAULT 0,"
                       " broadcast_to_all INTEGER NOT NULL DEFAULT 0,"
                       " added TEXT NOT NULL DEFAULT '',"
                       " PRIMARY KEY (group_id, person_id)) WITHOUT ROWID"),
        QStringLiteral("CREATE INDEX memberships_person ON memberships(person_id)"),
        QStringLiteral("CREATE TABLE broadcasts ("
                       " id INTEGER PRIMARY KEY,"
                       " number INTEGER NOT NULL,"
                       " issued TEXT NOT NULL DEFAULT '',"
                       " expires TEXT NOT NULL DEFAULT '',"
                       " priority TEXT NOT NULL DEFAULT '',"
                       " sender_name TEXT NOT NULL DEFAULT '',"
                       " sender_email TEXT NOT NULL DEFAULT '',"
                       " subject TEXT NOT NULL DEFAULT '',"
                       " body TEXT NOT NULL DEFAULT '',"
                       " kind TEXT NOT NULL DEFAULT '',"
                       " url TEXT NOT NULL DEFAULT '',"
                       " target_group TEXT NOT NULL DEFAULT '')"),
        QStringLiteral("CREATE TABLE admin ("
                       " id INTEGER PRIMARY KEY CHECK (id = 1),"
                       " email TEXT NOT NULL DEFAULT '',"
                       " verifier TEXT NOT NULL,"
                       " product TEXT NOT NULL DEFAULT 'Nolvar',"
                       " info TEXT NOT NULL DEFAULT '',"
                       " enabled INTEGER NOT NULL DEFAULT 1)"),
    },
    // 2: the receiver side: presence, and which person got which broadcast.
    {
        QStringLiteral("ALTER TABLE people ADD COLUMN last_seen TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("CREATE TABLE deliveries ("
                       " broadcast_id INTEGER NOT NULL REFERENCES broadcasts(id) ON DELETE CASCADE,"
                       " person_id INTEGER NOT NULL REFERENCES people(id) ON DELETE CASCADE,"
                       " delivered TEXT NOT NULL DEFAULT '',"
                       " PRIMARY KEY (person_id, broadcast_id)) WITHOUT ROWID"),
        QStringLiteral("CREATE INDEX broadcasts_number ON broadcasts(number)"),
    },
    // 3: a broadcast may go to several groups; target_group stays the text
    // shown in the history ('' for everyone).
    {
        QStringLiteral("CREATE TABLE broadcast_groups ("
                       " broadcast_id INTEGER NOT NULL REFERENCES broadcasts(id) ON DELETE CASCADE,"
                       " group_name TEXT NOT NULL,"
                       " PRIMARY KEY (broadcast_id, group_name)) WITHOUT ROWID"),
        QStringLiteral("INSERT INTO broadcast_groups (broadcast_id, group_name) "
                       "SELECT id, target_group FROM broadcasts WHERE target_group <> ''"),
    },
};

// Uses the same text format as ReceiverStore's times and reads the local clock, so created and
// added times sort correctly as text.
QString nowText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Never empty: a blank driver message becomes a fixed text, so every message built with it names
// some cause.
QString dbError(const QSqlError& error)
{
    const QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

// The DATABASE failure for a statement that the database refused, carrying the driver's text.
DbResult databaseFailure(const QSqlQuery& q)
{
    return DbResult::failure(
        QStringLiteral("DATABASE"),
        QStringLiteral("The database refused the change (%1).").arg(dbError(q.lastError())));
}

DbResult noGroup(const QString& group)
{
    return DbResult::failure(QStringLiteral("NOTFOUND"),
                             QStringLiteral("There is no group \"%1\".").arg(group));
}

// Also the answer for an address that no one has: seen from the group, both cases mean the person
// is not there.
DbResult notInGroup(const QString& email, const QString& group)
{
    return DbResult::failure(QStringLiteral("NOTFOUND"),
                             QStringLiteral("%1 is not in the group \"%2\".").arg(email, group));
}

// Runs a statement with its bound values.
bool run(QSqlQuery& q, const QString& sql, const QVariantList& values = {})
{
    if (!q.prepare(sql))
        return false;
    for (const QVariant& v : values) {
        // A null QString would be bound as NULL; every text column holds text.
        if (v.typeId() == QMetaType::QString && v.toString().isNull())
            q.addBindValue(QStringLiteral(""));
        else
            q.addBindValue(v);
    }
    // False when prepare or exec fails. The reason stays in q.lastError(), which databaseFailure
    // reports.
    return q.exec();
}

// Any nonzero integer gives Y. Zero, NULL and text that isn't a number give N.
QString yn(const QVariant& v)
{
    return v.toInt() != 0 ? QStringLiteral("Y") : QStringLiteral("N");
}

// Each instance takes the next number for its connection name. Instances on the same file, such as
// DatabaseWriter's own instance on its thread, therefore get separate QtSql connections. The
// counter is atomic because instances are made on more than one thread.
std::atomic<int> g_connectionNumber{0};

// While another connection (the FTP pickup's worker) holds the write lock,
// try again every 2 ms for up to 5 s: SQLite's own wait sleeps up to 25-100 ms
// at a time and so could keep the event thread waiting long after the lock
// is free.
int busyWait(void*, int attempts)
{
    // Returning 0 ends the wait, and the statement fails as busy. Returning 1 makes SQLite try
    // again after the sleep.
    if (attempts >= 2500)
        return 0;
    ::usleep(2000);
    return 1;
}

// The QSQLITE driver hands out its sqlite3* inside a QVariant. The type name is checked before the
// cast, so a handle of any other type is never read as one. Installing a busy handler replaces the
// busy timeout set through QSQLITE_BUSY_TIMEOUT.
void setBusyWait(const QSqlDatabase& db)
{
    const QVariant handle = db.driver()->handle();
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        if (sqlite3* connection = *static_cast<sqlite3* const*>(handle.data()))
            sqlite3_busy_handler(connection, busyWait, nullptr);
}

} // namespace

// When Qt reports no writable generic data location, .local/share under the home folder is used
// instead.
QString defaultDatabasePath()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/nolvar-server/server.db");
}

// The connection is only named here; open() adds it and opens it.
ServerDatabase::ServerDatabase(const QString& path)
    : m_path(path), m_connectionName(QStringLiteral("server-%1").arg(++g_connectionNumber))
{
}

// The inner scope drops the local QSqlDatabase handle before removeDatabase, which QtSql expects
// to run when no handle to the connection is left alive.
ServerDatabase::~ServerDatabase()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

// There is one version per migration entry, so the latest version is the entry count, and version
// n runs kMigrations[n - 1].
int ServerDatabase::latestSchemaVersion()
{
    return int(kMigrations.size());
}

// Looks the connection up by name without opening it. Before open() it is not open, and statements
// on it fail.
QSqlDatabase ServerDatabase::connection() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

// BEGIN IMMEDIATE takes the write lock at once. A busy wait therefore happens here, not at some
// write in the middle of a body, and no other writer can change rows between a body's checks and
// its writes.
bool ServerDatabase::beginWrite(QSqlDatabase db)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral("BEGIN IMMEDIATE"));
}

bool ServerDatabase::isOpen() const
{
    return connection().isOpen();
}

// fail closes the connection, so a failed open leaves nothing open.
bool ServerDatabase::open(const QString& initialAdminPassword, QString* error,
                          int verifierIterations)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        QSqlDatabase::database(m_connectionName, false).close();
        return false;
    };
    // An in-memory database has no file to protect and can't use WAL, so the file steps below are
    // skipped for it.
    const bool onDisk = m_path != u":memory:";
    if (onDisk) {
        const QFileInfo info(m_path);
        if (!info.absoluteDir().exists()) {
            // A folder made for the database is the server's alone.
            QString why;
            if (!makePrivateFolder(info.absolutePath(), &why))
                return fail(why);
        }
        // The file and its journal files hold every password hash and the
        // administrator's verifier: owner-only, also when they exist already.
        QString why;
        if (!makeFileOwnerOnly(m_path, &why, true))
            return fail(why);
        for (const char* suffix : {"-wal", "-shm", "-journal"})
            tightenFileIfPresent(m_path + QLatin1String(suffix));
    }
    // A second open() on the same instance reuses the connection already registered under the
    // name.
    QSqlDatabase db = QSqlDatabase::contains(m_connectionName)
                          ? QSqlDatabase::database(m_connectionName, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    // isValid is false when the QSQLITE plugin can't be loaded.
    if (!db.isValid())
        return fail(QStringLiteral("The SQLite driver of QtSql is missing (install "
                                   "libqt6sql6-sqlite)."));
    db.setDatabaseName(m_path);
    // This timeout covers only the open itself, because setBusyWait replaces it right afterwards.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        return fail(
            QStringLiteral("Can't open the database %1: %2").arg(m_path, dbError(db.lastError())));
    setBusyWait(db);
    QSqlQuery q(db);
    // Reading the header tells a file that is not a database.
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return fail(QStringLiteral("%1 is not a database of this server: %2")
                        .arg(m_path, dbError(q.lastError())));
    if (onDisk) {
        // SQLite answers with the mode it ended in and keeps the old mode when it can't switch, so
        // any answer other than wal is refused. WAL lets other connections read while a writer
        // holds the lock.
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next() ||
            q.value(0).toString().compare(u"wal", Qt::CaseInsensitive) != 0)
            return fail(QStringLiteral("Can't switch %1 to WAL mode: %2")
                            .arg(m_path, dbError(q.lastError())));
        // SQLite gives new journal files the database's mode; older ones
        // left by an earlier server are set here.
        for (const char* suffix : {"-wal", "-shm"})
            tightenFileIfPresent(m_path + QLatin1String(suffix));
    }
    // In WAL mode NORMAL keeps every committed change through a crash of the
    // program; only a power failure may lose the newest ones.
    if (!q.exec(QStringLiteral("PRAGMA synchronous=NORMAL")) ||
        !q.exec(QStringLiteral("PRAGMA foreign_keys=ON")))
        return fail(QStringLiteral("Can't set up %1: %2").arg(m_path, dbError(q.lastError())));
    // migrate has already set *error, so the connection is closed here without fail(), which would
    // overwrite that text.
    if (!migrate(error)) {
        db.close();
        return false;
    }
    // The initial password is stored only when adminVerifier() finds none, as in a new database.
    if (!adminVerifier()) {
        const DbResult r = setAdminPassword(initialAdminPassword, verifierIterations);
        if (!r.ok)
            return fail(r.text);
    }
    return true;
}

int ServerDatabase::schemaVersion() const
{
    QSqlQuery q(connection());
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return -1;
    return q.value(0).toInt();
}

// Example: a new file reads user_version 0 and runs migrations 1, 2 and 3, each in its own
// transaction. A file at version 2 runs only migration 3. A file above the latest version is
// refused. A failure stops at that version and leaves the earlier versions committed.
bool ServerDatabase::migrate(QString* error)
{
    QSqlDatabase db = connection();
    const int current = schemaVersion();
    if (current < 0) {
        if (error)
            *error = QStringLiteral("Can't read the schema version of %1.").arg(m_path);
        return false;
    }
    if (current > latestSchemaVersion()) {
        if (error)
            *error = QStringLiteral("%1 was made by a newer server (schema %2; this one knows "
                                    "up to %3). Use a newer server or another --db.")
                         .arg(m_path)
                         .arg(current)
                         .arg(latestSchemaVersion());
        return false;
    }
    for (int version = current + 1; version <= latestSchemaVersion(); ++version) {
        if (!db.transaction()) {
            if (error)
                *error = QStringLiteral("Can't begin the migration to schema %1: %2")
                             .arg(version)
                             .arg(dbError(db.lastError()));
            return false;
        }
        QSqlQuery q(db);
        bool ok = true;
        for (const QString& sql : kMigrations.at(version - 1)) {
            if (!q.exec(sql)) {
                ok = false;
                break;
            }
        }
        // user_version is part of the transaction: a failed migration leaves
        // the old version and the old schema.
        if (ok)
            ok = q.exec(QStringLiteral("PRAGMA user_version=%1").arg(version));
        if (!ok || !db.commit()) {
            const QString why = dbError(q.lastError());
            // SQLite's schema changes are transactional, so the rollback also undoes the tables
            // that the failed entry created.
            db.rollback();
            if (error)
                *error =
                    QStringLiteral("The migration to schema %1 failed: %2").arg(version).arg(why);
            return false;
        }
    }
    return true;
}

// body runs its statements on connection() inside the write transaction. A failure it returns
// rolls back everything it did, and a success that can't be committed becomes a DATABASE failure.
// The text of a success passes through unchanged; the seeders rely on this. body must not call
// inTransaction itself, because SQLite refuses a BEGIN inside an open transaction.
DbResult ServerDatabase::inTransaction(const std::function<DbResult()>& body)
{
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return DbResult::failure(QStringLiteral("DATABASE"),
                                 QStringLiteral("The database is not open."));
    if (!beginWrite(db))
        return DbResult::failure(
            QStringLiteral("DATABASE"),
            QStringLiteral("The database is busy (%1).").arg(dbError(db.lastError())));
    DbResult result = body();
    if (result.ok) {
        if (!db.commit()) {
            const QString why = dbError(db.lastError());
            db.rollback();
            return DbResult::failure(
                QStringLiteral("DATABASE"),
                QStringLiteral("The change could not be stored (%1).").arg(why));
        }
    } else {
        db.rollback();
    }
    return result;
}

// Gives nullopt both when no group has the name and when the query fails.
std::optional<qint64> ServerDatabase::groupId(const QString& name) const
{
    QSqlQuery q(connection());
    if (!run(q, QStringLiteral("SELECT id FROM groups WHERE name = ?"), {name}) || !q.next())
        return std::nullopt;
    return q.value(0).toLongLong();
}

std::optional<qint64> ServerDatabase::personId(const QString& email) const
{
    QSqlQuery q(connection());
    if (!run(q, QStringLiteral("SELECT id FROM people WHERE email = ?"), {email}) || !q.next())
        return std::nullopt;
    return q.value(0).toLongLong();
}

// --- The administrator ---

std::optional<groupservice::scram::Verifier> ServerDatabase::adminVerifier() const
{
    // The CHECK (id = 1) allows a single admin row. The result is nullopt until that row exists.
    QSqlQuery q(connection());
    if (!run(q, QStringLiteral("SELECT verifier FROM admin WHERE id = 1")) || !q.next())
        return std::nullopt;
    return groupservice::scram::Verifier::fromText(q.value(0).toString());
}

DbResult ServerDatabase::setAdminPassword(const QString& password, int iterations)
{
    // The verifier is derived before the transaction begins, so the write lock isn't held during
    // its iterations.
    const auto verifier = groupservice::scram::makeVerifier(password, QByteArray(), iterations);
    return inTransaction([&] {
        QSqlQuery q(connection());
        // The upsert creates the single row in a new database. In an existing one only the
        // verifier changes, and product, info, email and enabled stay as they are.
        if (!run(q,
                 QStringLiteral("INSERT INTO admin (id, verifier) VALUES (1, ?) "
                                "ON CONFLICT(id) DO UPDATE SET verifier = excluded.verifier"),
                 {verifier.toText()}))
            return databaseFailure(q);
        return DbResult::success();
    });
}

QStringList ServerDatabase::adminInfo(const QString& serverName) const
{
    // Twelve fields: the product at 0, the six info parts at 1 to 6, the email at 7, enabled as
    // True or False at 8, serverName at 10 and 1 at 11. Without an admin row, the defaults for
    // product and enabled stand and the rest stay empty.
    QStringList values(12);
    values[0] = QStringLiteral("Nolvar");
    values[8] = QStringLiteral("True");
    QSqlQuery q(connection());
    if (run(q, QStringLiteral("SELECT product, info, email, enabled FROM admin WHERE id = 1")) &&
        q.next()) {
        values[0] = q.value(0).toString();
        // info holds the six parts joined by the 0x1f character. A shorter stored list fills only
        // the first slots.
        const QStringList info = q.value(1).toString().split(QChar(u'\x1f'));
        for (int i = 0; i < 6 && i < info.size(); ++i)
            values[1 + i] = info.at(i);
        values[7] = q.value(2).toString();
        values[8] = q.value(3).toInt() != 0 ? QStringLiteral("True") : QStringLiteral("False");
    }
    values[10] = serverName;
    values[11] = QString::number(1);
    return values;
}

DbResult
ServerDatabase::applyAdminInfo(const QStringList& info, const QString& email, bool enabled,
                               const std::optional<groupservice::scram::Verifier>& verifier)
{
    // Mirrors adminInfo's layout: info[0] is the product, and info[1] to info[6] are joined with
    // 0x1f. value() gives empty text for any index that a short list lacks. The verifier is
    // replaced only when one is given, and in the same transaction as the rest.
    return inTransaction([&] {
        QSqlQuery q(connection());
        const QString product = info.value(0);
        QStringList details;
        for (int i = 1; i <= 6; ++i)
            details.append(info.value(i));
        if (!run(q,
                 QStringLiteral("UPDATE admin SET product = ?, info = ?, email = ?, enabled = ? "
                                "WHERE id = 1"),
                 {product, details.join(QChar(u'\x1f')), email, enabled ? 1 : 0}))
            return databaseFailure(q);
        if (verifier && !run(q, QStringLiteral("UPDATE admin SET verifier = ? WHERE id = 1"),
                             {verifier->toText()}))
            return databaseFailure(q);
        return DbResult::success();
    });
}

// --- Groups and people ---

DbResult ServerDatabase::createGroup(const QString& name, bool imEnabled)
{
    // An empty name is refused before the write lock is taken.
    if (name.isEmpty())
        return DbResult::failure(QStringLiteral("INVALID"),
                                 QStringLiteral("A group needs a name."));
    return inTransaction([&] {
        // The check runs inside the write transaction, so no other writer can add the name between
        // this check and the insert, and EXISTS is reported instead of a UNIQUE error.
        if (groupId(name))
            return DbResult::failure(QStringLiteral("EXISTS"),
                                     QStringLiteral("The group \"%1\" exists already.").arg(name));
        QSqlQuery q(connection());
        if (!run(q,
                 QStringLiteral("INSERT INTO groups (name, im_enabled, created) VALUES (?, ?, ?)"),
                 {name, imEnabled ? 1 : 0, nowText()}))
            return databaseFailure(q);
        return DbResult::success();
    });
}

DbResult ServerDatabase::deleteGroup(const QString& group)
{
    // The cascade only acts because open() turns foreign_keys on for the connection.
    // broadcast_groups names groups as text without a foreign key, so past broadcasts keep the
    // name.
    return inTransaction([&] {
        const auto gid = groupId(group);
        if (!gid)
            return noGroup(group);
        QSqlQuery q(connection());
        // Memberships go with the group (ON DELETE CASCADE); the people stay.
        if (!run(q, QStringLiteral("DELETE FROM groups WHERE id = ?"), {*gid}))
            return databaseFailure(q);
        return DbResult::success();
    });
}

// sql must put its own placeholders first and group_id, person_id last, because those two are
// appended. Example: setCanBroadcast passes {1} and runs with {1, gid, pid}. An unknown address
// and a statement that changes no row both give notInGroup.
DbResult ServerDatabase::changeMembership(const QString& email, const QString& group,
                                          const QString& sql, QVariantList values)
{
    return inTransaction([&] {
        const auto gid = groupId(group);
        if (!gid)
            return noGroup(group);
        const auto pid = personId(email);
        if (!pid)
            return notInGroup(email, group);
        values << *gid << *pid;
        QSqlQuery q(connection());
        if (!run(q, sql, values))
            return databaseFailure(q);
        if (q.numRowsAffected() != 1)
            return notInGroup(email, group);
        return DbResult::success();
    });
}

DbResult ServerDatabase::deletePerson(const QString& email, const QString& group)
{
    return changeMembership(
        email, group,
        QStringLiteral("DELETE FROM memberships WHERE group_id = ? AND person_id = ?"), {});
}

DbResult ServerDatabase::setCanBroadcast(const QString& email, const QString& group, bool value)
{
    return changeMembership(email, group,
                            QStringLiteral("UPDATE memberships SET can_broadcast = ? "
                                           "WHERE group_id = ? AND person_id = ?"),
                            {value ? 1 : 0});
}

DbResult ServerDatabase::setBroadcastToAll(const QString& email, const QString& group, bool value)
{
    return changeMembership(email, group,
                            QStringLiteral("UPDATE memberships SET broadcast_to_all = ? "
                                           "WHERE group_id = ? AND person_id = ?"),
                            {value ? 1 : 0});
}

DbResult ServerDatabase::movePerson(const QString& email, const QString& fromGroup,
                                    const QString& toGroup)
{
    // The checks run in this order: both groups, the person, the same group twice, an existing
    // membership in the target (which the primary key would refuse), and then the update. The
    // moved membership keeps its flags and gets a new added time.
    return inTransaction([&] {
        const auto from = groupId(fromGroup);
        if (!from)
            return noGroup(fromGroup);
        const auto to = groupId(toGroup);
        if (!to)
            return noGroup(toGroup);
        const auto pid = personId(email);
        if (!pid)
            return notInGroup(email, fromGroup);
        if (*from == *to)
            return DbResult::failure(
                QStringLiteral("INVALID"),
                QStringLiteral("%1 is in the group \"%2\" already.").arg(email, toGroup));
        QSqlQuery q(connection());
        if (!run(q,
                 QStringLiteral("SELECT 1 FROM memberships WHERE group_id = ? AND person_id = ?"),
                 {*to, *pid}))
            return databaseFailure(q);
        if (q.next())
            return DbResult::failure(
                QStringLiteral("EXISTS"),
                QStringLiteral("%1 is in the group \"%2\" already.").arg(email, toGroup));
        if (!run(q,
                 QStringLiteral("UPDATE memberships SET group_id = ?, added = ? "
                                "WHERE group_id = ? AND person_id = ?"),
                 {*to, nowText(), *from, *pid}))
            return databaseFailure(q);
        if (q.numRowsAffected() != 1)
            return notInGroup(email, fromGroup);
        return DbResult::success();
    });
}

DbResult ServerDatabase::addPerson(const QString& email, const QString& firstName,
                                   const QString& lastName, bool canBroadcast, bool broadcastToAll,
                                   bool wendaro, const QString& group)
{
    // The address test only asks for non-blank text that contains an @.
    if (email.trimmed().isEmpty() || !email.contains(u'@'))
        return DbResult::failure(QStringLiteral("INVALID"),
                                 QStringLiteral("\"%1\" is not an e-mail address.").arg(email));
    return inTransaction([&] {
        const auto gid = groupId(group);
        if (!gid)
            return noGroup(group);
        QSqlQuery q(connection());
        // A person already known by the address is reused as stored. The given names and wendaro
        // apply only to a new person.
        auto pid = personId(email);
        if (!pid) {
            if (!run(q,
                     QStringLiteral("INSERT INTO people (email, first_name, last_name, wendaro, "
                                    "created) VALUES (?, ?, ?, ?, ?)"),
                     {email, firstName, lastName, wendaro ? 1 : 0, nowText()}))
                return databaseFailure(q);
            pid = q.lastInsertId().toLongLong();
        }
        if (!run(q,
                 QStringLiteral("SELECT 1 FROM memberships WHERE group_id = ? AND person_id = ?"),
                 {*gid, *pid}))
            return databaseFailure(q);
        // An existing membership returns EXISTS and rolls back. A person inserted just now can't
        // already be a member, so nothing else is lost.
        if (q.next())
            return DbResult::failure(
                QStringLiteral("EXISTS"),
                QStringLiteral("%1 is in the group \"%2\" already.").arg(email, group));
        if (!run(q,
                 QStringLiteral("INSERT INTO memberships (group_id, person_id, can_broadcast, "
                                "broadcast_to_all, added) VALUES (?, ?, ?, ?, ?)"),
                 {*gid, *pid, canBroadcast ? 1 : 0, broadcastToAll ? 1 : 0, nowText()}))
            return databaseFailure(q);
        return DbResult::success();
    });
}

DbResult ServerDatabase::setImEnabled(const QString& group, bool enabled)
{
    return inTransaction([&] {
        QSqlQuery q(connection());
        if (!run(q, QStringLiteral("UPDATE groups SET im_enabled = ? WHERE name = ?"),
                 {enabled ? 1 : 0, group}))
            return databaseFailure(q);
        // The update matches the group by name, so a change of no row means there is no such
        // group.
        if (q.numRowsAffected() != 1)
            return noGroup(group);
        return DbResult::success();
    });
}

// Stores a fresh random password's hash and marks the person registered. The plain text goes back
// only through temporary.
DbResult ServerDatabase::resetPassword(const QString& email, QString* temporary)
{
    // Letters and digits that can't be mistaken for one another.
    static const char kAlphabet[] = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString password;
    // Draws twelve characters with the system random generator. sizeof minus one leaves out the
    // string's terminating NUL, so bounded() picks only alphabet characters.
    for (int i = 0; i < 12; ++i)
        password.append(QChar::fromLatin1(
            kAlphabet[QRandomGenerator::system()->bounded(int(sizeof(kAlphabet) - 1))]));
    // Checked before hashing, so an unknown address costs no hash. The update's row count checks
    // again inside the transaction.
    if (!personId(email))
        return DbResult::failure(
            QStringLiteral("NOTFOUND"),
            QStringLiteral("There is no user with the e-mail address %1.").arg(email));
    const QString hash = hashPassword(password);
    const DbResult result = inTransaction([&] {
        QSqlQuery q(connection());
        // The temporary password is how a listed person who never
        // registered gets in: the person counts as registered from now on,
        // and registering again needs this password.
        if (!run(q,
                 QStringLiteral(
                     "UPDATE people SET password_hash = ?, registered = 1 WHERE email = ?"),
                 {hash, email}))
            return databaseFailure(q);
        if (q.numRowsAffected() != 1)
            return DbResult::failure(
                QStringLiteral("NOTFOUND"),
                QStringLiteral("There is no user with the e-mail address %1.").arg(email));
        return DbResult::success();
    });
    // temporary is written only on success, so a failed reset leaves the caller's text as it was.
    if (result.ok && temporary)
        *temporary = password;
    return result;
}

// --- Reading ---

bool ServerDatabase::readLoad(const std::function<void(const Totals&)>& onTotals,
                              const std::function<void(const QString&, int)>& onGroup,
                              const std::function<void(const QStringList&)>& onPerson) const
{
    // The callbacks run while the read transaction is open, in this order: the totals, every
    // group, then every membership row.
    QSqlDatabase db = connection();
    // One read transaction: totals, groups and people agree with each other.
    if (!db.transaction())
        return false;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The second total counts distinct people with at least one membership; people in no group are
    // not counted.
    bool ok = run(q, QStringLiteral("SELECT (SELECT COUNT(*) FROM groups), "
                                    "(SELECT COUNT(DISTINCT person_id) FROM memberships)")) &&
              q.next();
    if (ok) {
        onTotals({q.value(0).toInt(), q.value(1).toInt()});
        ok = run(q, QStringLiteral("SELECT g.name, (SELECT COUNT(*) FROM memberships m "
                                   "WHERE m.group_id = g.id) FROM groups g ORDER BY g.name"));
        while (ok && q.next())
            onGroup(q.value(0).toString(), q.value(1).toInt());
    }
    if (ok) {
        // One row per membership, so a person in two groups is reported twice. Rows are ordered by
        // group name, then by address.
        ok = run(
            q, QStringLiteral("SELECT p.id, g.name, m.added, p.last_logon, p.email, p.registered, "
                              "p.last_address, p.nick_name, p.wendaro, m.can_broadcast, "
                              "m.broadcast_to_all, p.first_name, p.last_name, g.im_enabled "
                              "FROM memberships m JOIN groups g ON g.id = m.group_id "
                              "JOIN people p ON p.id = m.person_id ORDER BY g.name, p.email"));
        // One list is reused for every row, and every filled slot is overwritten on each row.
        // Flags at 11, 12, 13 and 16 come as Y or N, and registered at 6 as 1 or 0.
        QStringList person(17);
        while (ok && q.next()) {
            person[0] = q.value(0).toString();
            person[1] = q.value(1).toString();
            person[2] = q.value(2).toString();
            person[3] = q.value(3).toString();
            person[5] = q.value(4).toString();
            person[6] = q.value(5).toInt() != 0 ? QStringLiteral("1") : QStringLiteral("0");
            person[8] = q.value(6).toString();
            person[10] = q.value(7).toString();
            person[11] = yn(q.value(8));
            person[12] = yn(q.value(9));
            person[13] = yn(q.value(10));
            person[14] = q.value(11).toString();
            person[15] = q.value(12).toString();
            person[16] = yn(q.value(13));
            onPerson(person);
        }
    }
    // finish() releases the statement before the commit ends the read transaction.
    q.finish();
    db.commit();
    return ok;
}

// The inner query takes the newest limit rows by id, and the outer query returns them oldest
// first. Example: with ids 1 to 5 and a limit of 2, the result is 4, then 5. SQLite treats a
// negative limit as no limit.
bool ServerDatabase::readHistory(int limit,
                                 const std::function<void(const QStringList&)>& onRecord) const
{
    QSqlQuery q(connection());
    q.setForwardOnly(true);
    if (!run(q,
             QStringLiteral("SELECT id, number, issued, expires, priority, sender_name, "
                            "sender_email, subject FROM (SELECT * FROM broadcasts "
                            "ORDER BY id DESC LIMIT ?) ORDER BY id"),
             {limit}))
        return false;
    QStringList record(8);
    while (q.next()) {
        for (int i = 0; i < 8; ++i)
            record[i] = q.value(i).toString();
        onRecord(record);
    }
    return true;
}

// Stores the number as given, whereas ReceiverStore::addBroadcast derives its number. At most one
// group goes into broadcast_groups.
DbResult ServerDatabase::addBroadcast(const BroadcastRow& row)
{
    return inTransaction([&] {
        QSqlQuery q(connection());
        if (!run(q,
                 QStringLiteral("INSERT INTO broadcasts (number, issued, expires, priority, "
                                "sender_name, sender_email, subject, body, kind, url, "
                                "target_group) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                 {row.number, row.issued, row.expires, row.priority, row.senderName,
                  row.senderEmail, row.subject, row.body, row.kind, row.url, row.targetGroup}))
            return databaseFailure(q);
        // lastInsertId() is read while the value list is built, before run() prepares the second
        // statement, so it still holds the new broadcast's id.
        if (!row.targetGroup.isEmpty() &&
            !run(q,
                 QStringLiteral("INSERT INTO broadcast_groups (broadcast_id, group_name) "
                                "VALUES (?, ?)"),
                 {q.lastInsertId(), row.targetGroup}))
            return databaseFailure(q);
        return DbResult::success();
    });
}

// --- Settings ---

bool ServerDatabase::registrationOpen() const
{
    // A failed query also counts as closed.
    QSqlQuery q(connection());
    // Closed unless the administrator opened it: a database of an older
    // server has no such setting and is closed too.
    return run(q, QStringLiteral("SELECT value FROM settings WHERE key = 'registration'")) &&
           q.next() && q.value(0).toString() == u"open";
}

DbResult ServerDatabase::setRegistrationOpen(bool open)
{
    // The first call creates the registration key, and later calls only change its value.
    return inTransaction([&] {
        QSqlQuery q(connection());
        if (!run(q,
                 QStringLiteral("INSERT INTO settings (key, value) VALUES ('registration', ?) "
                                "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
                 {open ? QStringLiteral("open") : QStringLiteral("closed")}))
            return databaseFailure(q);
        return DbResult::success();
    });
}

// --- People's passwords ---

QString ServerDatabase::hashPassword(const QString& password, const PasswordCost& cost)
{
    return passwords::hash(password, cost);
}

bool ServerDatabase::verifyPassword(const QString& password, const QString& hash)
{
    return passwords::verify(password, hash);
}

DbResult ServerDatabase::setPersonPassword(const QString& email, const QString& password)
{
    // The password is hashed before the transaction, so the write lock isn't held while hashing. A
    // change of no row means no one has the address.
    const QString hash = hashPassword(password);
    return inTransaction([&] {
        QSqlQuery q(connection());
        if (!run(q, QStringLiteral("UPDATE people SET password_hash = ? WHERE email = ?"),
                 {hash, email}))
            return databaseFailure(q);
        if (q.numRowsAffected() != 1)
            return DbResult::failure(
                QStringLiteral("NOTFOUND"),
                QStringLiteral("There is no user with the e-mail address %1.").arg(email));
        return DbResult::success();
    });
}

QString ServerDatabase::personPasswordHash(const QString& email) const
{
    // Empty both for an unknown address and for a failed query.
    QSqlQuery q(connection());
    if (!run(q, QStringLiteral("SELECT password_hash FROM people WHERE email = ?"), {email}) ||
        !q.next())
        return QString();
    return q.value(0).toString();
}

// --- The demo organisation ---

bool ServerDatabase::seedDemo(QString* error, bool* seeded)
{
    if (seeded)
        *seeded = false;
    // The demo hash is computed before the transaction, so the write lock isn't held while
    // hashing.
    const QString demoHash = hashPassword(QStringLiteral("demo"));
    const DbResult result = inTransaction([&]() -> DbResult {
        QSqlQuery q(connection());
        if (!run(q, QStringLiteral("SELECT value FROM settings WHERE key = 'seed.demo'")))
            return databaseFailure(q);
        // The seed.demo key, written at the end, makes every later call return present without any
        // change, and seeded then stays false.
        if (q.next())
            return DbResult::success(QStringLiteral("present"));

        struct Group
        {
            const char* name;
            bool im;
        };
        const Group groups[] = {{"DEMO", true},
                                {"Sales", false},
                                {"Support", true},
                                {"Engineering", false},
                                {"Management", false}};
        // Groups that already exist are skipped, so a group made earlier keeps its settings.
        for (const Group& g : groups) {
            if (groupId(QString::fromLatin1(g.name)))
                continue;
            if (!run(q,
                     QStringLiteral(
                         "INSERT INTO groups (name, im_enabled, created) VALUES (?, ?, ?)"),
                     {QString::fromLatin1(g.name), g.im ? 1 : 0, nowText()}))
                return databaseFailure(q);
        }
        const char* const firstNames[] = {"Ann",   "Bert",  "Carla", "Dev",   "Edith", "Farid",
                                          "Gita",  "Hugo",  "Ines",  "Jonas", "Kemal", "Lena",
                                          "Mika",  "Nora",  "Oskar", "Paula", "Quinn", "Rosa",
                                          "Sven",  "Tanja", "Umar",  "Vera",  "Wim",   "Xenia",
                                          "Yusuf", "Zoe",   "Ariel", "Boris", "Chloe", "Dario"};
        const char* const lastNames[] = {"Archer",  "Brandt", "Costa",  "Dubois", "Eriksen",
                                         "Fischer", "Garcia", "Horvat", "Ibsen",  "Jansen"};
        const char* const groupOf[] = {"Sales", "Support", "Engineering", "Management"};
        // Reuses a person already known by the address and adds the membership with OR IGNORE, so
        // adding the same pair again changes nothing. It shares q with the seeder; personId and
        // groupId run their own queries.
        auto addMember = [&](const QString& email, const QString& first, const QString& last,
                             const QString& group, bool canBroadcast, bool toAll, bool registered,
                             const QString& hash) -> DbResult {
            auto pid = personId(email);
            if (!pid) {
                if (!run(q,
                         QStringLiteral("INSERT INTO people (email, first_name, last_name, "
                                        "nick_name, registered, wendaro, password_hash, created) "
                                        "VALUES (?, ?, ?, ?, ?, 1, ?, ?)"),
                         {email, first, last, first, registered ? 1 : 0, hash, nowText()}))
                    return databaseFailure(q);
                pid = q.lastInsertId().toLongLong();
            }
            const auto gid = groupId(group);
            if (!gid)
                return noGroup(group);
            if (!run(q,
                     QStringLiteral("INSERT OR IGNORE INTO memberships (group_id, person_id, "
                                    "can_broadcast, broadcast_to_all, added) "
                                    "VALUES (?, ?, ?, ?, ?)"),
                     {*gid, *pid, canBroadcast ? 1 : 0, toAll ? 1 : 0, nowText()}))
                return databaseFailure(q);
            return DbResult::success();
        };
        DbResult r =
            addMember(QStringLiteral("demo@example.org"), QStringLiteral("Demo"),
                      QStringLiteral("User"), QStringLiteral("DEMO"), true, false, true, demoHash);
        if (!r.ok)
            return r;
        // Person i takes firstNames[i], lastNames[i % 10] and groupOf[i % 4]. The person can
        // broadcast when i % 3 == 0, broadcasts to all when i % 7 == 0, and is registered when i
        // is even. Example: i = 9 gives last-name index 9 and groupOf[1], can broadcast, not to
        // all, unregistered, and also in DEMO. None of these people gets a password hash.
        for (int i = 0; i < 30; ++i) {
            const QString first = QString::fromLatin1(firstNames[i]);
            const QString last = QString::fromLatin1(lastNames[i % 10]);
            const QString email =
                QStringLiteral("%1.%2@example.org").arg(first.toLower(), last.toLower());
            r = addMember(email, first, last, QString::fromLatin1(groupOf[i % 4]), i % 3 == 0,
                          i % 7 == 0, i % 2 == 0, QString());
            if (!r.ok)
                return r;
            // A few people belong to two groups.
            if (i % 9 == 0) {
                r = addMember(email, first, last, QStringLiteral("DEMO"), false, false, i % 2 == 0,
                              QString());
                if (!r.ok)
                    return r;
            }
        }
        // The administrator's address that receivers show and that broadcasts
        // from the command line are sent from, unless one was set already.
        if (!run(q, QStringLiteral("UPDATE admin SET email = 'admin@example.org' "
                                   "WHERE id = 1 AND COALESCE(email, '') = ''")))
            return databaseFailure(q);
        // The key is written last inside the same transaction, so a seeding that fails midway
        // leaves no key and runs again in full the next time.
        if (!run(q, QStringLiteral("INSERT INTO settings (key, value) VALUES ('seed.demo', ?)"),
                 {nowText()}))
            return databaseFailure(q);
        return DbResult::success(QStringLiteral("seeded"));
    });
    if (!result.ok) {
        if (error)
            *error = result.text;
        return false;
    }
    if (seeded)
        *seeded = result.text == u"seeded";
    return true;
}

bool ServerDatabase::seedLarge(int people, QString* error, bool* seeded)
{
    if (seeded)
        *seeded = false;
    // At least one person. groups is people divided by kLargeGroupSize, rounded up, and at least
    // one. Example: 2 * kLargeGroupSize + 1 people give 3 groups.
    people = std::max(1, people);
    const int groups = std::max(1, (people + kLargeGroupSize - 1) / kLargeGroupSize);
    const DbResult result = inTransaction([&]() -> DbResult {
        QSqlQuery q(connection());
        if (!run(q, QStringLiteral("SELECT value FROM settings WHERE key = 'seed.large'")))
            return databaseFailure(q);
        if (q.next())
            return DbResult::success(QStringLiteral("present"));
        const QString created = nowText();
        QSqlQuery g(connection());
        // Each statement is prepared once and run for each row with fresh bound values, all inside
        // the one transaction.
        g.prepare(QStringLiteral("INSERT OR IGNORE INTO groups (name, im_enabled, created) "
                                 "VALUES (?, ?, ?)"));
        for (int i = 1; i <= groups; ++i) {
            // Names are padded to four digits, starting at Group 0001, so they sort in number
            // order. Odd-numbered groups get IM on.
            g.addBindValue(QStringLiteral("Group %1").arg(i, 4, 10, QLatin1Char('0')));
            g.addBindValue(i % 2);
            g.addBindValue(created);
            if (!g.exec())
                return databaseFailure(g);
        }
        QSqlQuery p(connection());
        p.prepare(QStringLiteral("INSERT OR IGNORE INTO people (email, first_name, last_name, "
                                 "nick_name, registered, wendaro, created) "
                                 "VALUES (?, ?, ?, ?, ?, 1, ?)"));
        QSqlQuery m(connection());
        // The membership takes its ids from a join on the group name and the address, so no
        // lookups are needed. It also links a person whom OR IGNORE kept from an earlier run.
        m.prepare(QStringLiteral(
            "INSERT OR IGNORE INTO memberships (group_id, person_id, can_broadcast, "
            "broadcast_to_all, added) SELECT g.id, p.id, ?, ?, ? FROM groups g, people p "
            "WHERE g.name = ? AND p.email = ?"));
        for (int i = 1; i <= people; ++i) {
            const QString email =
                QStringLiteral("person%1@example.org").arg(i, 6, 10, QLatin1Char('0'));
            p.addBindValue(email);
            p.addBindValue(QStringLiteral("First%1").arg(i));
            p.addBindValue(QStringLiteral("Last%1").arg(i));
            p.addBindValue(QStringLiteral("Nick%1").arg(i));
            p.addBindValue(i % 2);
            p.addBindValue(created);
            if (!p.exec())
                return databaseFailure(p);
            m.addBindValue(i % 3 == 0 ? 1 : 0);
            m.addBindValue(i % 5 == 0 ? 1 : 0);
            m.addBindValue(created);
            // People go round the groups in turn: with 3 groups, person 4 goes to Group 0001 and
            // person 5 to Group 0002.
            m.addBindValue(
                QStringLiteral("Group %1").arg((i - 1) % groups + 1, 4, 10, QLatin1Char('0')));
            m.addBindValue(email);
            if (!m.exec())
                return databaseFailure(m);
        }
        // As with seed.demo, the key is written last in the transaction, so a failed run leaves no
        // key.
        if (!run(q, QStringLiteral("INSERT INTO settings (key, value) VALUES ('seed.large', ?)"),
                 {created}))
            return databaseFailure(q);
        return DbResult::success(QStringLiteral("seeded"));
    });
    if (!result.ok) {
        if (error)
            *error = result.text;
        return false;
    }
    if (seeded)
        *seeded = result.text == u"seeded";
    return true;
}

} // namespace nolserver
