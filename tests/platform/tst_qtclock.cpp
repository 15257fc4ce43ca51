/*
 * Runs short real-time checks of the Qt-backed clock. now() must follow the system time. waitFor()
 * must return early on its condition, or false on timeout, without busy polling, and waits may
 * nest inside timer callbacks. Timers must follow the same restart, single-shot and interval-0
 * rules as the test clock. Timing bounds are loose, so a slow machine does not fail them.
 */
#include "platform/qtclock.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

using platform::QtClock;
using platform::Timer;

// Short real-time smoke tests of the Qt clock: each takes well under a second.
class TestQtClock : public QObject
{
    Q_OBJECT

private slots:
    void nowIsTheSystemTime()
    {
        // instance() must return the same object on every call.
        QtClock& clock = QtClock::instance();
        QCOMPARE(&clock, &QtClock::instance());
        const QDateTime before = QDateTime::currentDateTime();
        const QDateTime now = clock.now();
        // now() must lie between two system-time reads taken around it.
        QVERIFY(now >= before);
        QVERIFY(now <= QDateTime::currentDateTime());
        const qint64 a = clock.elapsedMs();
        // elapsedMs() must never go backwards between two reads.
        QVERIFY(clock.elapsedMs() >= a);
    }

    void waitEndsOnItsCondition()
    {
        QtClock clock;
        bool flag = false;
        QTimer::singleShot(20, [&] { flag = true; });
        QElapsedTimer took;
        took.start();
        QVERIFY(clock.waitFor(5000, [&] { return flag; }));
        // The flag is set after about 20 ms; finishing far under the 5000 ms limit shows the wait
        // returned on its condition.
        QVERIFY2(took.elapsed() < 2000, "the wait did not end on its condition");
    }

    void waitTimesOut()
    {
        QtClock clock;
        int calls = 0;
        QElapsedTimer took;
        took.start();
        QVERIFY(!clock.waitFor(30, [&] {
            ++calls;
            return false;
        }));
        // The bound is a little under 30 ms to allow for coarse timer rounding.
        QVERIFY(took.elapsed() >= 25);
        // Fewer than 1000 polls in 30 ms shows the condition is checked as events arrive, not in a
        // tight loop.
        QVERIFY2(calls < 1000, "the condition was polled in a busy loop");
        QVERIFY(!clock.waitFor(1));
        // With no condition, waits of 1 and 0 ms return false; a condition already true returns
        // true even with no time left.
        QVERIFY(!clock.waitFor(0));
        QVERIFY(clock.waitFor(0, [] { return true; }));
    }

    void nestedWaitInsideWait()
    {
        QtClock clock;
        bool innerFlag = false;
        bool innerMet = false;
        bool outerFlag = false;
        QStringList log;
        // The inner wait runs inside a timer callback of the outer wait, and the outer condition
        // is set only after the inner wait returns.
        QTimer::singleShot(10, [&] {
            log << "inner starts";
            QTimer::singleShot(20, [&] { innerFlag = true; });
            innerMet = clock.waitFor(5000, [&] { return innerFlag; });
            log << "inner ends";
            QTimer::singleShot(10, [&] { outerFlag = true; });
        });
        QElapsedTimer took;
        took.start();
        QVERIFY(clock.waitFor(5000, [&] { return outerFlag; }));
        QVERIFY(innerMet);
        QCOMPARE(log, QStringList({"inner starts", "inner ends"}));
        QVERIFY(took.elapsed() < 2000);
    }

    void timerTicksAndSingleShotStops()
    {
        QtClock clock;
        auto t = clock.createTimer();
        QVERIFY(!t->isEnabled());
        int ticks = 0;
        QObject::connect(t.get(), &Timer::timeout, [&] { ++ticks; });
        t->setInterval(10);
        QCOMPARE(t->interval(), 10);
        t->start();
        t->start(); // harmless
        QVERIFY(clock.waitFor(2000, [&] { return ticks >= 3; }));
        t->stop();
        QVERIFY(!t->isEnabled());
        const int stoppedAt = ticks;
        // A 20 ms wait after stop() shows that no late tick arrives.
        clock.waitFor(20);
        QCOMPARE(ticks, stoppedAt);

        auto once = clock.createTimer();
        int onceTicks = 0;
        QObject::connect(once.get(), &Timer::timeout, [&] { ++onceTicks; });
        once->setSingleShot(true);
        once->setInterval(5);
        once->start();
        QVERIFY(clock.waitFor(2000, [&] { return onceTicks == 1; }));
        // A single-shot timer disables itself after its tick and does not fire again.
        QVERIFY(!once->isEnabled());
        clock.waitFor(20);
        QCOMPARE(onceTicks, 1);
    }

    // A wait with no time left still lets what is already pending run, as the
    // fake clock's does.
    void zeroWaitRunsPendingEvents()
    {
        QtClock clock;
        bool flag = false;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { flag = true; }, Qt::QueuedConnection);
        QVERIFY(clock.waitFor(0, [&] { return flag; }));
        QVERIFY(flag);
    }

    // A new interval while running restarts the count; enabling an enabled
    // timer does not.
    void intervalChangeWhileRunningRestarts()
    {
        QtClock clock;
        auto t = clock.createTimer();
        int ticks = 0;
        QObject::connect(t.get(), &Timer::timeout, [&] { ++ticks; });
        t->setInterval(600);
        t->start();
        // Trace: without a restart the tick would come at 600 ms, inside the 700 ms waited in
        // total. Restarted at about 350, it comes near 950.
        clock.waitFor(350);
        t->setInterval(600); // restarts: the tick now comes 600 ms from here
        t->start();          // already running: changes nothing
        clock.waitFor(350);
        QCOMPARE(ticks, 0);
        QVERIFY(clock.waitFor(2000, [&] { return ticks == 1; }));
    }

    void zeroIntervalNeverTicks()
    {
        QtClock clock;
        auto t = clock.createTimer();
        int ticks = 0;
        QObject::connect(t.get(), &Timer::timeout, [&] { ++ticks; });
        t->setInterval(0);
        t->start();
        clock.waitFor(20);
        QCOMPARE(ticks, 0);
        // Interval 0 leaves the timer enabled, but it never fires.
        QVERIFY(t->isEnabled());
    }
};

QTEST_MAIN(TestQtClock)
#include "tst_qtclock.moc"
