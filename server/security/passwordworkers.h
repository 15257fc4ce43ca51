#pragma once

// A few threads for the slow password work (verifying, hashing), so that the
// server's event thread never waits for it.
//
// Work is queued under the address it came from and the account it is for:
//  - one piece of work at a time per account (parallel guesses at one
//    account gain nothing, and a good log-on's upgrade is never raced);
//  - the addresses take turns, so a flood from one address delays another
//    address's log-on by at most one piece of work per worker.
// What the work returns runs back on the event thread, unless the context
// object (the connection) is gone by then.
//
// With no threads (tests on virtual time) the work and what it returns run
// at once, on the caller's thread.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

class QThreadPool;

namespace nolserver {

class PasswordWorkers : public QObject
{
    Q_OBJECT
public:
    // Runs on a worker; returns what to do with its result on the event
    // thread.
    using Work = std::function<std::function<void()>()>;

    // threads < 0: one per processor core; 0: none (everything inline).
    explicit PasswordWorkers(int threads = -1, QObject* parent = nullptr);
    // Waits for the work that is running; what is queued is dropped.
    ~PasswordWorkers() override;

    void submit(const QString& address, const QString& account, QObject* context, Work work);

    int threads() const { return m_threads; }
    // Pieces of work queued or running.
    int pending() const { return m_pending; }

private:
    struct Job
    {
        QString address;
        QString account;
        QPointer<QObject> context;
        Work work;
    };
    struct InFlight
    {
        QString account;
        QPointer<QObject> context;
    };
    void makeReady(Job job);
    void complete(quint64 id, const std::function<void()>& then);
    void dispatch();
    void finished(const QString& account);

    int m_threads = 0;
    std::unique_ptr<QThreadPool> m_pool;
    int m_running = 0;
    quint64 m_lastId = 0;
    QHash<quint64, InFlight> m_inFlight;
    int m_pending = 0;
    // Accounts with work queued or running; the work behind it waits here.
    QHash<QString, std::deque<Job>> m_accountBusy;
    // Work that may run, by address; the addresses take turns in m_turns.
    QHash<QString, std::deque<Job>> m_ready;
    std::deque<QString> m_turns;
};

} // namespace nolserver
