#pragma once

#include "../clock.h"

#include <QList>

#include <functional>
#include <map>

namespace platform::testing {

class FakeTimer;

// Virtual time for tests. Nothing happens until the test advances the clock
// (or code under test waits on it): then every due timer tick and scheduled
// event fires in time order (ties in the order they were set up), with now()
// stepping to each one's due time. Waits advance virtual time the same way.
// Between events, advance() and waitFor() let Qt deliver its posted events
// (queued signals) when an application object exists.
// Timers made here may be destroyed at any time, also inside their own tick;
// timers that outlive the clock stay inert. An interval of 0 never ticks.
class FakeClock : public Clock
{
public:
    explicit FakeClock(QDateTime start = QDateTime(QDate(2026, 1, 15), QTime(9, 30, 0)));
    ~FakeClock() override;

    QDateTime now() const override;
    qint64 elapsedMs() const override;
    std::unique_ptr<Timer> createTimer(QObject* parent = nullptr) override;
    bool waitFor(int maxMs, const std::function<bool()>& until = {}) override;

    // Moves virtual time forward by ms, firing everything due on the way.
    void advance(qint64 ms);
    // Jumps the wall-clock reading without firing anything (date changes).
    void setNow(const QDateTime& now);

    // Runs fn when virtual time reaches now + delayMs (a fake socket's data,
    // a fake user's click...). Returns an id for cancel().
    int schedule(qint64 delayMs, std::function<void()> fn);
    void cancel(int id);

    // Number of timers currently enabled (for leak checks in tests).
    int activeTimerCount() const;

    // Deepest nesting of waitFor seen so far.
    int maxWaitDepth() const { return m_maxWaitDepth; }

private:
    friend class FakeTimer;
    struct Scheduled
    {
        qint64 due;
        qint64 seq;
        std::function<void()> fn;
    };
    bool fireNextDue(qint64 limit); // fires the earliest entry due at or before limit
    void registerTimer(FakeTimer* t);
    void unregisterTimer(FakeTimer* t);
    qint64 nextSeq() { return ++m_seq; }
    static void deliverPostedEvents();

    QDateTime m_start;
    qint64 m_nowMs = 0;
    qint64 m_seq = 0;
    int m_nextId = 1;
    int m_waitDepth = 0;
    int m_maxWaitDepth = 0;
    std::map<int, Scheduled> m_scheduled;
    QList<FakeTimer*> m_timers;
};

} // namespace platform::testing
