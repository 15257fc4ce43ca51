#pragma once

#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>

namespace platform {

// A timer with the semantics of a classic form timer: it ticks every interval()
// milliseconds while enabled; setting the interval while it runs restarts the
// count from zero; a single-shot timer disables itself after its first tick.
// Enabling an enabled timer (or disabling a disabled one) changes nothing. As
// with a form timer, an interval of 0 never ticks, even while enabled.
//
// This class is that state machine, shared by every clock; a clock's timer
// only counts time: startCounting / stopCounting, and elapsed() when an
// interval has passed.
class Timer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~Timer() override = default;

    void setInterval(int ms)
    {
        m_interval = ms;
        if (m_enabled)
            restart(); // a new interval while running restarts the count
    }
    int interval() const { return m_interval; }
    void setEnabled(bool enabled)
    {
        if (enabled == m_enabled)
            return;
        m_enabled = enabled;
        if (enabled)
            restart();
        else
            stopCounting();
    }
    bool isEnabled() const { return m_enabled; }
    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    bool isSingleShot() const { return m_singleShot; }

    void start() { setEnabled(true); }
    void stop() { setEnabled(false); }

signals:
    void timeout();

protected:
    // Count ms milliseconds from now (ms > 0), forgetting any count running.
    virtual void startCounting(int ms) = 0;
    virtual void stopCounting() = 0;

    // The clock's count has run out: a single-shot timer disables itself,
    // any other counts again; then the timer ticks. The tick's handlers may
    // destroy the timer: the caller touches nothing of it afterwards.
    void elapsed()
    {
        if (m_singleShot) {
            m_enabled = false;
            stopCounting();
        } else {
            restart();
        }
        emit timeout();
    }

private:
    void restart()
    {
        if (m_interval > 0)
            startCounting(m_interval);
        else
            stopCounting(); // an interval of 0 never ticks, but stays enabled
    }

    int m_interval = 0;
    bool m_enabled = false;
    bool m_singleShot = false;
};

// Time, timers and waits that keep events flowing. The logic never reads the
// system clock or spins an event loop itself: it asks its Clock, so that tests
// can run minutes of timer ticks on virtual time.
class Clock
{
public:
    virtual ~Clock() = default;

    // The present local date and time.
    virtual QDateTime now() const = 0;
    // Milliseconds on a monotonic counter (for elapsed time).
    virtual qint64 elapsedMs() const = 0;

    // A new, disabled timer. The caller owns it (or its Qt parent does).
    virtual std::unique_ptr<Timer> createTimer(QObject* parent = nullptr) = 0;

    // Waits up to maxMs milliseconds while other events run (timer ticks,
    // socket data, user input, and further waits nested inside them).
    // Returns early, with true, as soon as `until` holds; returns false when the
    // time ran out first. With no condition it waits the whole time and returns
    // false. Never a busy loop.
    virtual bool waitFor(int maxMs, const std::function<bool()>& until = {}) = 0;
};

} // namespace platform
