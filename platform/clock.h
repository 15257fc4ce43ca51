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
class Timer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~Timer() override = default;

    virtual void setInterval(int ms) = 0;
    virtual int interval() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    virtual void setSingleShot(bool singleShot) = 0;
    virtual bool isSingleShot() const = 0;

    void start() { setEnabled(true); }
    void stop() { setEnabled(false); }

signals:
    void timeout();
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
