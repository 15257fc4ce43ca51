#pragma once

// Applying uploaded people lists off the server's event thread: a worker
// object living on a thread of its own, with its own connection to the
// database. Each list is one transaction (the group and all its people, or
// nothing); the file is removed once its transaction is stored, so a list
// interrupted by a crash is still there to be applied at the next start.
// Applying a list twice changes nothing the second time (people already in
// the group stay as they are).

#include "server/pickup/plistfile.h"
#include "server/security/uploadgrants.h"
#include "server/store/serverdatabase.h"

#include <QObject>
#include <QString>

#include <memory>

namespace nolserver {

struct PeopleListOutcome
{
    bool created = false;   // the group is new
    int added = 0;          // people who joined the group
    int already = 0;        // people who were in it already (or twice in the list)
    qint64 lockedMs = 0;    // how long the database's write lock was held
    double lockedCpuMs = 0; // the CPU time spent meanwhile
};

// Applies the list in one write transaction, which holds the database's
// write lock only for a few set-based statements (the people are staged in a
// temporary table first), so the event thread's own changes wait as little as
// possible.
DbResult applyPeopleList(ServerDatabase& db, const PListFile& list, PeopleListOutcome* outcome);

class PickupWorker : public QObject
{
    Q_OBJECT
public:
    // `rejectedFolder` takes files that can't be applied.
    PickupWorker(const QString& databasePath, const QString& rejectedFolder);
    ~PickupWorker() override;

    // Reads, checks and applies one completed upload; `name` is its name as
    // uploaded (logs and the check for "PList.txt"). Emits finished().
    void apply(const QString& path, const QString& name);

signals:
    // One line for the log and the outcome for the uploader; `path` is
    // free for a new upload of that name.
    void finished(const QString& path, const QString& logLine, const UploadReport& report);

private:
    bool openDatabase(QString* error);
    QString reject(const QString& path, const QString& name, const QString& why);

    QString m_databasePath;
    QString m_rejectedFolder;
    std::unique_ptr<ServerDatabase> m_db;
};

} // namespace nolserver
