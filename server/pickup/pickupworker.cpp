/*
 * Applies one uploaded people list to the database and reports what happened. apply() checks the
 * upload's name and size, reads it and parses it with parsePList. It opens the worker's own
 * connection on first use and hands the list to applyPeopleList. Success removes the file; a
 * failure coded "DATABASE" leaves it in place (deferred); any other fault moves it to the rejected
 * folder. applyPeopleList works in two transactions: it first stages the people in this
 * connection's temporary table, then takes the write lock for a few set-based inserts, timing that
 * lock in wall-clock and thread CPU time. Each call to apply() emits finished() exactly once.
 */
#include "server/pickup/pickupworker.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <ctime>

namespace nolserver {

namespace {

QString nowText()
{
    // Every row written for one list gets this same text, so the group, its new people and their
    // memberships share one timestamp.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Every database error is reported under the code "DATABASE", which apply() treats as deferred:
// the file stays for the next start rather than being rejected.
DbResult failed(const QSqlQuery& q)
{
    const QString text = q.lastError().text().trimmed();
    return DbResult::failure(QStringLiteral("DATABASE"),
                             QStringLiteral("The database refused the list (%1).")
                                 .arg(text.isEmpty() ? QStringLiteral("unknown error") : text));
}

// Binds `values` positionally in order. False on a failed prepare or exec, with the error left on
// `q` for failed().
bool exec(QSqlQuery& q, const QString& sql, const QVariantList& values = {})
{
    if (!q.prepare(sql))
        return false;
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    return q.exec();
}

// CPU time of this thread: the work itself, without the waits of a busy
// machine.
double threadCpuMs()
{
    // Example: 1 s and 500000 ns of thread CPU give 1000.5 ms.
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

} // namespace

DbResult applyPeopleList(ServerDatabase& db, const PListFile& list, PeopleListOutcome* outcome)
{
    QSqlDatabase c = db.connection();
    if (!c.isOpen())
        return DbResult::failure(QStringLiteral("DATABASE"),
                                 QStringLiteral("The database is not open."));
    // One QSqlQuery is reused for each statement below, so each failure branch reads its error
    // from `q` before anything else runs on it.
    QSqlQuery q(c);
    // Staged in this connection's temporary table: no lock on the database.
    if (!exec(q, QStringLiteral("CREATE TEMP TABLE IF NOT EXISTS pickup_people ("
                                " email TEXT PRIMARY KEY, first_name TEXT NOT NULL,"
                                " last_name TEXT NOT NULL) WITHOUT ROWID")) ||
        !exec(q, QStringLiteral("DELETE FROM temp.pickup_people")))
        return failed(q);
    // The staging transaction only touches the temporary table. Staging is finished and committed
    // before the write lock is asked for.
    if (!c.transaction())
        return DbResult::failure(
            QStringLiteral("DATABASE"),
            QStringLiteral("The database is busy (%1).").arg(c.lastError().text()));
    // The first line of a person listed twice counts.
    if (!q.prepare(QStringLiteral("INSERT OR IGNORE INTO temp.pickup_people (email, first_name, "
                                  "last_name) VALUES (?, ?, ?)"))) {
        // The transaction is already open here, so it has to be rolled back before returning.
        c.rollback();
        return failed(q);
    }
    // The statement is prepared once and only rebound per person. Example: lines "a@x,Ann" and
    // then "a@x,Anna" stage one row named Ann.
    for (const PListPerson& p : list.people) {
        q.bindValue(0, p.email);
        // Names are never bound as null: the staging columns are NOT NULL.
        q.bindValue(1, p.firstName.isNull() ? QStringLiteral("") : p.firstName);
        q.bindValue(2, p.lastName.isNull() ? QStringLiteral("") : p.lastName);
        if (!q.exec()) {
            const DbResult r = failed(q);
            c.rollback();
            return r;
        }
    }
    if (!c.commit()) {
        c.rollback();
        return DbResult::failure(
            QStringLiteral("DATABASE"),
            QStringLiteral("The list could not be staged (%1).").arg(c.lastError().text()));
    }

    // The change itself: one transaction that takes the write lock at once.
    if (!ServerDatabase::beginWrite(c))
        return DbResult::failure(QStringLiteral("DATABASE"),
                                 QStringLiteral("The database is busy."));
    // Both measurements start right after the lock is taken and are read after COMMIT and the
    // cleanup.
    QElapsedTimer locked;
    locked.start();
    const double cpuAtLock = threadCpuMs();
    // The write transaction is ended with SQL statements, so it is undone the same way, on a query
    // of its own. Callers pass failed(q), which is evaluated before the ROLLBACK runs.
    auto rollback = [&](const DbResult& r) {
        QSqlQuery undo(c);
        undo.exec(QStringLiteral("ROLLBACK"));
        return r;
    };
    const QString now = nowText();
    if (!exec(q,
              QStringLiteral(
                  "INSERT OR IGNORE INTO groups (name, im_enabled, created) VALUES (?, 0, ?)"),
              {list.group, now}))
        return rollback(failed(q));
    // One affected row means the name was new. Zero means the group already existed and it is
    // being extended.
    const bool created = q.numRowsAffected() == 1;
    // The id is read back by name in both cases, so a new group and an existing one take the same
    // path.
    if (!exec(q, QStringLiteral("SELECT id FROM groups WHERE name = ?"), {list.group}) || !q.next())
        return rollback(failed(q));
    const qint64 groupId = q.value(0).toLongLong();
    // New addresses become new people (not registered, no password); a
    // known person keeps the names it has.
    if (!exec(q,
              QStringLiteral("INSERT OR IGNORE INTO people (email, first_name, last_name, "
                             "wendaro, created) SELECT email, first_name, last_name, 1, ? "
                             "FROM temp.pickup_people"),
              {now}))
        return rollback(failed(q));
    // Joining on email finds both people inserted just above and those already known. OR IGNORE
    // skips existing memberships, so the affected-row count is the number of newcomers only.
    if (!exec(q,
              QStringLiteral("INSERT OR IGNORE INTO memberships (group_id, person_id, "
                             "can_broadcast, broadcast_to_all, added) "
                             "SELECT ?, p.id, ?, ?, ? FROM temp.pickup_people t "
                             "JOIN people p ON p.email = t.email"),
              {groupId, list.canBroadcast ? 1 : 0, list.broadcastToAnyone ? 1 : 0, now}))
        return rollback(failed(q));
    // `already` below is the list's line count minus this. It therefore includes duplicate lines
    // dropped at staging. Example: 10 lines, 2 of them repeats, 3 people already members: 8
    // staged, 5 added, already = 10 - 5 = 5.
    const int added = q.numRowsAffected();
    // Releases the statement `q` last ran before `q` is reused for COMMIT.
    q.finish();
    if (!exec(q, QStringLiteral("COMMIT")))
        return rollback(failed(q));
    QSqlQuery cleanup(c);
    // Its result is ignored: any rows left here are deleted again before the next list is staged.
    cleanup.exec(QStringLiteral("DELETE FROM temp.pickup_people"));
    // `outcome` may be null; the timings then are simply not reported.
    if (outcome) {
        outcome->lockedMs = locked.elapsed();
        outcome->lockedCpuMs = threadCpuMs() - cpuAtLock;
        outcome->created = created;
        outcome->added = added;
        outcome->already = int(list.people.size()) - added;
    }
    return DbResult::success();
}

// Only stores the paths. The database is opened lazily by openDatabase() on the thread that calls
// apply().
PickupWorker::PickupWorker(const QString& databasePath, const QString& rejectedFolder)
    : m_databasePath(databasePath), m_rejectedFolder(rejectedFolder)
{
}

// The connection is closed on the worker's thread, where it was opened.
PickupWorker::~PickupWorker() = default;

bool PickupWorker::openDatabase(QString* error)
{
    // An open connection is reused across lists. After a failed open, m_db is reset so the next
    // list tries again.
    if (m_db && m_db->isOpen())
        return true;
    m_db = std::make_unique<ServerDatabase>(m_databasePath);
    // The server opened (and migrated) the file first: no new administrator.
    if (!m_db->open(QString(), error)) {
        m_db.reset();
        return false;
    }
    // A large list's pages stay in memory until its commit (the write lock
    // is held for less time); the staging table lives in memory.
    QSqlQuery q(m_db->connection());
    // A negative cache_size is in KiB: 65536 KiB, that is 64 MiB of page cache for this
    // connection.
    q.exec(QStringLiteral("PRAGMA cache_size=-65536"));
    q.exec(QStringLiteral("PRAGMA temp_store=MEMORY"));
    // Its memberships name the group and people it read or made in the same
    // transaction: checking each one's foreign keys again would only make
    // the lock last longer.
    q.exec(QStringLiteral("PRAGMA foreign_keys=OFF"));
    return true;
}

QString PickupWorker::reject(const QString& path, const QString& name, const QString& why)
{
    // The file keeps its own file name in the rejected folder.
    const QString target = QDir(m_rejectedFolder).filePath(QFileInfo(path).fileName());
    // If the move fails, the file is deleted instead, so a refused upload is not left where it was
    // picked up.
    if (!QFile::rename(path, target))
        QFile::remove(path);
    return QStringLiteral("FTP pickup: %1 refused (%2); moved to %3").arg(name, why, target);
}

void PickupWorker::apply(const QString& path, const QString& name)
{
    QElapsedTimer started;
    started.start();
    // Refused moves the file away (reject()); deferred below leaves it where it is. Both report
    // `why` to the uploader.
    auto refused = [&](const QString& why, const QString& group = QString()) {
        UploadReport report;
        report.outcome = UploadReport::Outcome::Refused;
        report.group = group;
        report.text = why;
        emit finished(path, reject(path, name, why), report);
    };
    auto deferred = [&](const QString& logLine, const QString& why, const QString& group) {
        UploadReport report;
        report.outcome = UploadReport::Outcome::Deferred;
        report.group = group;
        report.text = why;
        emit finished(path, logLine, report);
    };
    // Only "PList.txt" in any letter case is accepted: "plist.TXT" passes, "PList.txt.bak" is
    // refused.
    if (name.compare(QStringLiteral("PList.txt"), Qt::CaseInsensitive) != 0)
        return refused(QStringLiteral("not a people list"));
    QFile file(path);
    // Checked before reading; the read below takes at most one byte more. A file that grew after
    // this check is therefore still caught by parsePList's own size check.
    if (file.size() > kMaxPListBytes)
        return refused(QStringLiteral("larger than %1 bytes").arg(kMaxPListBytes));
    if (!file.open(QIODevice::ReadOnly))
        return refused(file.errorString());
    const QByteArray bytes = file.read(kMaxPListBytes + 1);
    file.close();
    QString error;
    const std::optional<PListFile> list = parsePList(bytes, &error);
    if (!list)
        return refused(error);
    // A connection that can't be opened defers the list rather than rejecting it.
    if (!openDatabase(&error)) {
        // Left in place: the next start applies it.
        return deferred(QStringLiteral("FTP pickup: %1 not applied yet (%2); it is tried "
                                       "again at the next start")
                            .arg(name, error),
                        error, list->group);
    }
    PeopleListOutcome outcome;
    const DbResult r = applyPeopleList(*m_db, *list, &outcome);
    if (!r.ok) {
        // Only database trouble defers; any other failure code from applyPeopleList refuses the
        // file.
        if (r.code == u"DATABASE")
            return deferred(QStringLiteral("FTP pickup: %1 for group %2 not applied yet (%3); "
                                           "it is tried again at the next start")
                                .arg(name, list->group, r.text),
                            r.text, list->group);
        return refused(r.text, list->group);
    }
    // The file is removed only after its transaction committed, so a failure anywhere earlier
    // leaves a file to retry or reject.
    QFile::remove(path);
    UploadReport report;
    report.outcome =
        outcome.created ? UploadReport::Outcome::Created : UploadReport::Outcome::Extended;
    report.group = list->group;
    report.added = outcome.added;
    report.already = outcome.already;
    // The first timing counts from the start of apply(), reading and parsing included. The lock
    // times come from applyPeopleList.
    emit finished(path,
                  QStringLiteral("FTP pickup: group %1 %2: %3 people added, %4 there already "
                                 "(%5 ms, the database locked for %6 ms, %7 ms of CPU)")
                      .arg(list->group,
                           outcome.created ? QStringLiteral("created") : QStringLiteral("extended"))
                      .arg(outcome.added)
                      .arg(outcome.already)
                      .arg(started.elapsed())
                      .arg(outcome.lockedMs)
                      .arg(qRound(outcome.lockedCpuMs)),
                  report);
}

} // namespace nolserver
