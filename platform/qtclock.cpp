#include "qtclock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace platform {

namespace {

// A form timer counting on a QTimer.
class QtTimer final : public Timer
{
public:
    explicit QtTimer(QObject* parent) : Timer(parent), m_timer(this)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setSingleShot(true); // each count is started again by elapsed()
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { elapsed(); });
    }

protected:
    void startCounting(int ms) override { m_timer.start(ms); }
    void stopCounting() override { m_timer.stop(); }

private:
    QTimer m_timer;
};

constexpr int kPollMs = 10;

} // namespace

QtClock::QtClock()
{
    m_elapsed.start();
}

QDateTime QtClock::now() const
{
    return QDateTime::currentDateTime();
}

qint64 QtClock::elapsedMs() const
{
    return m_elapsed.elapsed();
}

std::unique_ptr<Timer> QtClock::createTimer(QObject* parent)
{
    return std::make_unique<QtTimer>(parent);
}

bool QtClock::waitFor(int maxMs, const std::function<bool()>& until)
{
    if (until && until())
        return true;
    if (maxMs <= 0) {
        // No time to wait, but what is already pending still runs, as on the
        // fake clock.
        if (!QCoreApplication::instance())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return until && until();
    }

    if (!QCoreApplication::instance()) {
        // No event loop to run: sleep in short steps, checking the condition.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < maxMs) {
            QThread::msleep(
                static_cast<unsigned long>(qMin<qint64>(kPollMs, maxMs - waited.elapsed())));
            if (until && until())
                return true;
        }
        return false;
    }

    // A nested event loop: other events (and further waits inside their
    // handlers) run until the deadline or until the condition holds. The
    // condition is checked whenever the loop is about to sleep and on a short
    // poll interval, so there is no spinning.
    QEventLoop loop;
    bool met = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer poll;
    poll.setInterval(kPollMs);
    if (until) {
        auto check = [&] {
            if (!met && until()) {
                met = true;
                loop.quit();
            }
        };
        QObject::connect(&poll, &QTimer::timeout, &loop, check);
        // Also check each time the loop has handled what was pending, so the
        // wait ends right after the event that made the condition true.
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, &loop, check);
    }
    deadline.start(maxMs);
    if (until)
        poll.start();
    loop.exec(QEventLoop::AllEvents);
    if (met)
        return true;
    return until && until();
}

QtClock& QtClock::instance()
{
    static QtClock clock;
    return clock;
}

} // namespace platform
