#include "server/store/databasewriter.h"

#include <QPointer>
#include <QThread>

namespace nolserver {

namespace {

// Lives on the writer's thread with the connection it opened there.
class WriterConnection : public QObject
{
public:
    explicit WriterConnection(const QString& path) : m_path(path) {}
    ~WriterConnection() override = default;

    // The database on this thread, opened at the first change.
    ServerDatabase* database(QString* error)
    {
        if (!m_db) {
            auto db = std::make_unique<ServerDatabase>(m_path);
            if (!db->openShared(error))
                return nullptr;
            m_db = std::move(db);
        }
        return m_db.get();
    }

private:
    QString m_path;
    std::unique_ptr<ServerDatabase> m_db;
};

} // namespace

DatabaseWriter::DatabaseWriter(ServerDatabase& db, QObject* parent) : QObject(parent), m_db(db)
{
    if (db.path() == u":memory:")
        return;
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("database writer"));
    auto* worker = new WriterConnection(db.path());
    worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, worker, &QObject::deleteLater);
    m_worker = worker;
    m_thread->start();
}

DatabaseWriter::~DatabaseWriter()
{
    if (!m_thread)
        return;
    // After the changes handed in so far; the worker and its connection go
    // with the thread's end.
    QThread* thread = m_thread;
    QMetaObject::invokeMethod(
        m_worker, [thread] { thread->quit(); }, Qt::QueuedConnection);
    m_thread->wait();
}

void DatabaseWriter::write(QObject* context, Change change, Done done)
{
    if (!m_thread) {
        const DbResult r = change(m_db);
        if (done && context)
            done(r);
        return;
    }
    ++m_pending;
    QPointer<QObject> target(context);
    auto* worker = static_cast<WriterConnection*>(m_worker);
    // The writer outlives every change: its destructor waits for them.
    QMetaObject::invokeMethod(
        worker,
        [this, worker, target, change = std::move(change), done = std::move(done)] {
            QString error;
            ServerDatabase* db = worker->database(&error);
            const DbResult r =
                db ? change(*db)
                   : DbResult::failure(QStringLiteral("DATABASE"),
                                       QStringLiteral("The database can't be opened for "
                                                      "changes (%1).")
                                           .arg(error));
            // Dropped with this object if it is gone by then.
            QMetaObject::invokeMethod(
                this,
                [this, target, done, r] {
                    --m_pending;
                    if (done && target)
                        done(r);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace nolserver
