/*
 * Runs password work on a thread pool, one job per account at a time, with addresses taking turns;
 * all bookkeeping stays on this object's thread. submit() either runs the work inline (no
 * threads), parks it behind an account that is busy, or puts it in its address's ready queue.
 * dispatch() takes one job per address turn until every thread is busy. Each worker posts
 * complete() back as a queued call, which runs the returned step, releases the account through
 * finished() and dispatches again. m_pending counts a job from submit until it completes or is
 * dropped.
 */
#include "server/security/passwordworkers.h"

#include <QThread>
#include <QThreadPool>

namespace nolserver {

// A negative count means the ideal thread count, at least 1. Zero leaves m_pool null; submit then
// returns before dispatch, which would need the pool.
PasswordWorkers::PasswordWorkers(int threads, QObject* parent)
    : QObject(parent), m_threads(threads < 0 ? qMax(1, QThread::idealThreadCount()) : threads)
{
    if (m_threads > 0) {
        m_pool = std::make_unique<QThreadPool>();
        m_pool->setMaxThreadCount(m_threads);
        // Workers stay for a minute after the last piece of work.
        m_pool->setExpiryTimeout(60000);
    }
}

PasswordWorkers::~PasswordWorkers()
{
    // Queued jobs are cleared before the wait, so only work already started runs to the end.
    m_ready.clear();
    m_turns.clear();
    m_accountBusy.clear();
    if (m_pool)
        m_pool->waitForDone();
}

void PasswordWorkers::submit(const QString& address, const QString& account, QObject* context,
                             Work work)
{
    Job job{address, account, context, std::move(work)};
    if (m_threads == 0) {
        const std::function<void()> then = job.work();
        if (job.context && then)
            then();
        return;
    }
    ++m_pending;
    // An account's entry in m_accountBusy marks it busy. An empty deque there means busy with
    // nothing waiting behind.
    const auto busy = m_accountBusy.find(account);
    if (busy != m_accountBusy.end()) {
        busy->push_back(std::move(job));
        return;
    }
    m_accountBusy.insert(account, {});
    makeReady(std::move(job));
    dispatch();
}

void PasswordWorkers::makeReady(Job job)
{
    // An address joins m_turns only when its queue goes from empty to non-empty, so it is listed
    // at most once, exactly while it has ready work.
    auto& queue = m_ready[job.address];
    if (queue.empty())
        m_turns.push_back(job.address);
    queue.push_back(std::move(job));
}

void PasswordWorkers::dispatch()
{
    while (m_running < m_threads && !m_turns.empty()) {
        const QString address = m_turns.front();
        m_turns.pop_front();
        auto it = m_ready.find(address);
        // No end() check: the m_turns rule above guarantees the address has a non-empty queue.
        Job job = std::move(it->front());
        it->pop_front();
        // An address with more work goes to the back of the turns. With A holding three jobs and B
        // one, the order is A, B, A, A.
        if (it->empty())
            m_ready.erase(it);
        else
            m_turns.push_back(address);
        // A job whose context died while queued is counted off and its account released, so the
        // account's next job still gets its turn.
        if (!job.context) {
            // The connection is gone: nothing to verify for it.
            --m_pending;
            finished(job.account);
            continue;
        }
        ++m_running;
        // The id keys the in-flight entry, so complete() finds the account and context without the
        // worker carrying them.
        const quint64 id = ++m_lastId;
        m_inFlight.insert(id, {std::move(job.account), std::move(job.context)});
        // The worker touches nothing but the work and the queued call back.
        m_pool->start([this, id, work = std::move(job.work)] {
            std::function<void()> then = work();
            QMetaObject::invokeMethod(
                this, [this, id, then = std::move(then)] { complete(id, then); },
                Qt::QueuedConnection);
        });
    }
}

void PasswordWorkers::complete(quint64 id, const std::function<void()>& then)
{
    const InFlight done = m_inFlight.take(id);
    --m_running;
    --m_pending;
    // The returned step runs only while the context lives, but the account is released either way,
    // and dispatch() then fills the freed thread.
    if (done.context && then)
        then();
    finished(done.account);
    dispatch();
}

void PasswordWorkers::finished(const QString& account)
{
    const auto busy = m_accountBusy.find(account);
    if (busy == m_accountBusy.end())
        return;
    // No waiter: removing the entry frees the account. Otherwise the next waiting job becomes
    // ready while the account stays busy.
    if (busy->empty()) {
        m_accountBusy.erase(busy);
        return;
    }
    Job next = std::move(busy->front());
    busy->pop_front();
    makeReady(std::move(next));
}

} // namespace nolserver
