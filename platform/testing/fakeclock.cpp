/*
 * Runs timers and scheduled callbacks on virtual milliseconds counted from a start time. FakeClock
 * keeps raw pointers to the FakeTimers it made and a map of scheduled callbacks. fireNextDue picks
 * the earliest due entry from both, breaks ties by a shared sequence number, moves time to it and
 * fires it. advance and waitFor repeat this up to a limit and deliver Qt's posted events between
 * firings. A clock and its timers unlink on destruction, so either may go first.
 */
#include "fakeclock.h"

#include <QCoreApplication>

#include <algorithm>

namespace platform::testing {

// A timer counting on virtual time.
class FakeTimer final : public Timer
{
public:
    FakeTimer(FakeClock* clock, QObject* parent) : Timer(parent), m_clock(clock)
    {
        m_clock->registerTimer(this);
    }
    ~FakeTimer() override
    {
        if (m_clock)
            m_clock->unregisterTimer(this);
    }

    bool ticking() const { return m_clock && m_counting; }
    qint64 due() const { return m_due; }
    qint64 seq() const { return m_seq; }

    void fire()
    {
        // Cleared before elapsed, so a restart made inside the tick sets a new due time and
        // sequence that stay in place.
        m_counting = false;
        elapsed(); // may destroy this timer: nothing touches it afterwards
    }

    void detach()
    {
        m_clock = nullptr;
        setEnabled(false);
    }

protected:
    void startCounting(int ms) override
    {
        if (!m_clock)
            return;
        m_counting = true;
        // Each start takes a new sequence number, so timers and callbacks due together fire in the
        // order they were set up.
        m_due = m_clock->m_nowMs + ms;
        m_seq = m_clock->nextSeq();
    }
    void stopCounting() override { m_counting = false; }

private:
    FakeClock* m_clock;
    bool m_counting = false;
    qint64 m_due = 0;
    qint64 m_seq = 0;
};

FakeClock::FakeClock(QDateTime start) : m_start(std::move(start)) {}

FakeClock::~FakeClock()
{
    for (FakeTimer* t : std::as_const(m_timers))
        t->detach();
}

QDateTime FakeClock::now() const
{
    return m_start.addMSecs(m_nowMs);
}

qint64 FakeClock::elapsedMs() const
{
    return m_nowMs;
}

std::unique_ptr<Timer> FakeClock::createTimer(QObject* parent)
{
    return std::make_unique<FakeTimer>(this, parent);
}

void FakeClock::registerTimer(FakeTimer* t)
{
    m_timers.append(t);
}

void FakeClock::unregisterTimer(FakeTimer* t)
{
    m_timers.removeOne(t);
}

void FakeClock::setNow(const QDateTime& now)
{
    // Moves the start so now() reads the given time, while elapsedMs and every due time stay put.
    m_start = now.addMSecs(-m_nowMs);
}

int FakeClock::schedule(qint64 delayMs, std::function<void()> fn)
{
    const int id = m_nextId++;
    // A negative delay counts as 0, so the callback is due at the current time.
    m_scheduled.emplace(
        id, Scheduled{m_nowMs + std::max<qint64>(0, delayMs), nextSeq(), std::move(fn)});
    return id;
}

void FakeClock::cancel(int id)
{
    m_scheduled.erase(id);
}

int FakeClock::activeTimerCount() const
{
    return int(std::count_if(m_timers.cbegin(), m_timers.cend(),
                             [](const FakeTimer* t) { return t->isEnabled(); }));
}

void FakeClock::deliverPostedEvents()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

bool FakeClock::fireNextDue(qint64 limit)
{
    FakeTimer* timer = nullptr;
    int scheduledId = 0;
    qint64 due = 0;
    qint64 seq = 0;
    bool found = false;
    auto better = [&](qint64 d, qint64 s) { return !found || d < due || (d == due && s < seq); };

    for (FakeTimer* t : std::as_const(m_timers)) {
        if (t->ticking() && t->due() <= limit && better(t->due(), t->seq())) {
            found = true;
            due = t->due();
            seq = t->seq();
            timer = t;
            scheduledId = 0;
        }
    }
    for (const auto& [id, entry] : m_scheduled) {
        if (entry.due <= limit && better(entry.due, entry.seq)) {
            found = true;
            due = entry.due;
            seq = entry.seq;
            timer = nullptr;
            scheduledId = id;
        }
    }
    if (!found)
        return false;

    // Time never moves backwards when an entry was due earlier than now.
    m_nowMs = std::max(m_nowMs, due);
    if (timer) {
        timer->fire();
    } else {
        auto it = m_scheduled.find(scheduledId);
        // The callback is moved out and its entry erased before it runs, so it may schedule or
        // cancel entries, including its own id.
        std::function<void()> fn = std::move(it->second.fn);
        m_scheduled.erase(it);
        if (fn)
            fn();
    }
    return true;
}

void FakeClock::advance(qint64 ms)
{
    // For example, at 1000 ms, advance(500) fires everything due up to 1500 in order and leaves
    // time at 1500 even if nothing fired.
    const qint64 target = m_nowMs + std::max<qint64>(0, ms);
    deliverPostedEvents();
    while (fireNextDue(target))
        deliverPostedEvents();
    m_nowMs = std::max(m_nowMs, target);
    deliverPostedEvents();
}

bool FakeClock::waitFor(int maxMs, const std::function<bool()>& until)
{
    ++m_waitDepth;
    m_maxWaitDepth = std::max(m_maxWaitDepth, m_waitDepth);
    // Restores the depth on every return.
    struct Leave
    {
        int& depth;
        ~Leave() { --depth; }
    } leave{m_waitDepth};

    // The condition is tested before any time passes, after posted events and after each firing. A
    // null until runs the wait to the deadline and returns false.
    if (until && until())
        return true;
    const qint64 deadline = m_nowMs + std::max(0, maxMs);
    deliverPostedEvents();
    if (until && until())
        return true;
    while (fireNextDue(deadline)) {
        deliverPostedEvents();
        if (until && until())
            return true;
    }
    m_nowMs = std::max(m_nowMs, deadline);
    deliverPostedEvents();
    return until && until();
}

} // namespace platform::testing
