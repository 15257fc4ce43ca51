#pragma once

// Writes to the server's database, run on a thread of their own so that the
// event thread never waits for the database's write lock. Another
// connection (the FTP pickup's worker, another program on the same file)
// may hold the lock for a while; a change waits for it here, up to the busy
// time-out, and its result comes back on the event thread as an event.
//
// The thread has its own connection to the same file (the file is in WAL
// mode: the event thread's reads never wait). Changes run one at a time in
// the order they were handed in. An in-memory database has no other
// connection to wait for: its changes run at once on the caller's database.

#include "server/store/serverdatabase.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

namespace nolserver {

class DatabaseWriter : public QObject
{
    Q_OBJECT
public:
    using Change = std::function<DbResult(ServerDatabase&)>;
    using Done = std::function<void(const DbResult&)>;

    // `db` is the event thread's database (opened already).
    explicit DatabaseWriter(ServerDatabase& db, QObject* parent = nullptr);
    // Waits for the change that is running; the ones queued still run.
    ~DatabaseWriter() override;

    // Runs `change` on the writer's connection; then `done` on this
    // object's thread, unless `context` is gone by then. Without a thread
    // (in-memory database) both run before write() returns.
    void write(QObject* context, Change change, Done done = {});

    bool threaded() const { return m_thread != nullptr; }
    // Changes handed in and not done yet.
    int pending() const { return m_pending; }

private:
    ServerDatabase& m_db;
    QThread* m_thread = nullptr;
    QObject* m_worker = nullptr; // lives in m_thread
    int m_pending = 0;
};

} // namespace nolserver
