/*
 * Drives the test clock's virtual time and checks what its timers, scheduled events and waits do.
 * Time moves only inside advance() and waitFor(). Each due tick or event runs at its own due time,
 * with now() and elapsedMs() set to that time. At equal due times, whatever was armed or scheduled
 * first runs first. Callbacks may start, stop or delete timers and may schedule or wait again
 * while time runs. elapsedMs() counts from construction, while setNow() moves only the wall clock
 * that now() reports.
 */
#include "platform/testing/fakeclock.h"

#include <QObject>
#include <QStringList>
#include <QTest>

using platform::Timer;
using platform::testing::FakeClock;

class TestFakeClock : public QObject
{
    Q_OBJECT

private:
    // A log line "<name>@<ms>" for every tick of a timer.
    static void logTicks(FakeClock& clock, Timer* timer, QStringList& log, const QString& name)
    {
        // The timer is the connection's context, so the lambda is disconnected when the timer is
        // destroyed. The clock and log are captured by reference and must outlive the timer's
        // ticks; name is copied.
        QObject::connect(timer, &Timer::timeout, timer, [&clock, &log, name] {
            log << QStringLiteral("%1@%2").arg(name).arg(clock.elapsedMs());
        });
    }

private slots:
    void startsAtTheGivenTime()
    {
        // A start just before midnight, so the 1500 ms step crosses into the next day.
        const QDateTime start(QDate(2025, 3, 1), QTime(23, 59, 59));
        FakeClock clock(start);
        QCOMPARE(clock.now(), start);
        QCOMPARE(clock.elapsedMs(), 0);
        clock.advance(1500);
        QCOMPARE(clock.now(), start.addMSecs(1500));
        QCOMPARE(clock.elapsedMs(), 1500);
    }

    void setNowMovesTheWallClockOnly()
    {
        FakeClock clock;
        clock.advance(100);
        const QDateTime later(QDate(2030, 1, 1), QTime(0, 0));
        clock.setNow(later);
        QCOMPARE(clock.now(), later);
        // setNow() leaves the elapsed count alone: still 100.
        QCOMPARE(clock.elapsedMs(), 100);
        clock.advance(50);
        QCOMPARE(clock.now(), later.addMSecs(50));
    }

    void timersAndEventsFireInTimeOrder()
    {
        FakeClock clock;
        QStringList log;
        auto a = clock.createTimer();
        auto b = clock.createTimer();
        a->setInterval(300);
        b->setInterval(200);
        logTicks(clock, a.get(), log, "A");
        logTicks(clock, b.get(), log, "B");
        a->start();
        b->start();
        // Set up after B: at the same due time it comes after B's tick.
        clock.schedule(200, [&] { log << QStringLiteral("C@%1").arg(clock.elapsedMs()); });
        clock.advance(600);
        // Trace: B is due at 200 and armed before C is scheduled, then A follows at 300. At 600, A
        // (re-armed at 300) comes before B (re-armed at 400) because it was armed first.
        QCOMPARE(log, QStringList({"B@200", "C@200", "A@300", "B@400", "A@600", "B@600"}));
        QCOMPARE(clock.elapsedMs(), 600);
    }

    void nowStepsToEachDueTime()
    {
        FakeClock clock;
        QList<QDateTime> seen;
        const QDateTime start = clock.now();
        // Each callback records now() while it runs, which must be the event's own due time, not
        // the end of the advance.
        clock.schedule(1000, [&] { seen << clock.now(); });
        clock.schedule(2500, [&] { seen << clock.now(); });
        clock.advance(10000);
        QCOMPARE(seen, QList<QDateTime>({start.addMSecs(1000), start.addMSecs(2500)}));
        // After the last event, time still runs on to the full 10000 ms.
        QCOMPARE(clock.now(), start.addMSecs(10000));
    }

    void intervalChangeWhileRunningRestarts()
    {
        FakeClock clock;
        QStringList log;
        auto t = clock.createTimer();
        logTicks(clock, t.get(), log, "T");
        t->setInterval(1000);
        t->setEnabled(true);
        clock.advance(700);
        t->setInterval(1000); // restarts the count: next tick at 1700, not 1000
        clock.advance(999);
        QVERIFY(log.isEmpty());
        clock.advance(1);
        QCOMPARE(log, QStringList({"T@1700"}));
        t->setInterval(400); // a new interval takes effect from now
        clock.advance(800);
        // Trace: the tick at 1700 used the 1000 ms interval. The change to 400 at 1700 gives ticks
        // at 2100 and 2500, the last falling exactly on the end of the 800 ms advance.
        QCOMPARE(log, QStringList({"T@1700", "T@2100", "T@2500"}));
    }

    void enablingAgainDoesNotRestart()
    {
        FakeClock clock;
        QStringList log;
        auto t = clock.createTimer();
        logTicks(clock, t.get(), log, "T");
        t->setInterval(1000);
        t->start();
        clock.advance(600);
        t->setEnabled(true); // already enabled: harmless
        clock.advance(400);
        QCOMPARE(log, QStringList({"T@1000"}));
        t->stop();
        t->stop();
        // Stopping twice is harmless, and a stopped timer stays silent for 5000 ms; time is now
        // 6000.
        clock.advance(5000);
        QCOMPARE(log.size(), 1);
        QVERIFY(!t->isEnabled());
        t->start(); // counts from the moment it is enabled again
        clock.advance(1000);
        // Restarted at 6000 with the 1000 ms interval, so the second tick comes at 7000.
        QCOMPARE(log, QStringList({"T@1000", "T@7000"}));
    }

    void intervalSetWhileDisabledDoesNotStart()
    {
        FakeClock clock;
        int ticks = 0;
        auto t = clock.createTimer();
        QObject::connect(t.get(), &Timer::timeout, [&] { ++ticks; });
        // Setting an interval alone does not enable the timer, and a disabled timer is not counted
        // as active.
        t->setInterval(100);
        clock.advance(1000);
        QCOMPARE(ticks, 0);
        QVERIFY(!t->isEnabled());
        QCOMPARE(clock.activeTimerCount(), 0);
    }

    void zeroIntervalNeverTicks()
    {
        FakeClock clock;
        int ticks = 0;
        auto t = clock.createTimer();
        QObject::connect(t.get(), &Timer::timeout, [&] { ++ticks; });
        // An enabled timer with interval 0 never fires. Changing the interval to 250 at 1000 ms
        // counts from there: ticks at 1250, 1500, 1750 and 2000.
        t->setInterval(0);
        t->start();
        clock.advance(1000);
        QCOMPARE(ticks, 0);
        t->setInterval(250);
        clock.advance(1000);
        QCOMPARE(ticks, 4);
    }

    void singleShotFiresOnce()
    {
        FakeClock clock;
        QStringList log;
        auto t = clock.createTimer();
        logTicks(clock, t.get(), log, "S");
        t->setSingleShot(true);
        QVERIFY(t->isSingleShot());
        t->setInterval(2000);
        t->start();
        // Counted as active while armed. After its one tick it is disabled and no longer counted.
        QCOMPARE(clock.activeTimerCount(), 1);
        clock.advance(10000);
        QCOMPARE(log, QStringList({"S@2000"}));
        QVERIFY(!t->isEnabled());
        QCOMPARE(clock.activeTimerCount(), 0);
        // A single-shot timer may be started again; started at 10000, it fires a second time at
        // 12000.
        t->start();
        clock.advance(2000);
        QCOMPARE(log, QStringList({"S@2000", "S@12000"}));
    }

    void twoMinutesOfFiveSecondTicks()
    {
        FakeClock clock;
        const QDateTime start = clock.now();
        QList<qint64> at;
        auto keepAlive = clock.createTimer();
        QObject::connect(keepAlive.get(), &Timer::timeout, [&] { at << clock.elapsedMs(); });
        keepAlive->setInterval(5000);
        keepAlive->start();
        // 120000 ms / 5000 ms = 24 ticks, each on an exact multiple of the interval with no drift.
        // The last lands exactly at the end of the advance.
        clock.advance(2 * 60 * 1000);
        QCOMPARE(at.size(), 24);
        for (int i = 0; i < at.size(); ++i)
            QCOMPARE(at[i], qint64(5000) * (i + 1));
        QCOMPARE(clock.now(), start.addSecs(120));
    }

    void cancelledEventDoesNotRun()
    {
        FakeClock clock;
        int runs = 0;
        // schedule() returns the id that cancel() takes; only the event at 200 runs.
        const int id = clock.schedule(100, [&] { ++runs; });
        clock.schedule(200, [&] { ++runs; });
        clock.cancel(id);
        clock.cancel(9999); // unknown ids are ignored
        clock.advance(300);
        QCOMPARE(runs, 1);
    }

    void callbacksMayChangeTimersAndScheduleMore()
    {
        FakeClock clock;
        QStringList log;
        auto t = clock.createTimer();
        logTicks(clock, t.get(), log, "T");
        t->setInterval(100);
        // At 50 this callback starts the timer and schedules two more events while the clock is
        // inside advance().
        clock.schedule(50, [&] {
            t->start(); // first tick at 150
            // A delay of 0 runs at the current time, 50, within the same advance.
            clock.schedule(0, [&] { log << QStringLiteral("now@%1").arg(clock.elapsedMs()); });
            clock.schedule(200, [&] {
                t->stop();
                log << QStringLiteral("stop@%1").arg(clock.elapsedMs());
            });
        });
        clock.advance(1000);
        // At 250 the stop event, scheduled at 50, runs before the timer's tick, which was re-armed
        // at 150, so no T@250 is logged.
        QCOMPARE(log, QStringList({"now@50", "T@150", "stop@250"}));
    }

    void timerDeletedInsideItsOwnTick()
    {
        FakeClock clock;
        std::unique_ptr<Timer> t = clock.createTimer();
        auto other = clock.createTimer();
        int ticks = 0;
        int otherTicks = 0;
        QObject::connect(t.get(), &Timer::timeout, [&] {
            ++ticks;
            t.reset(); // destroys the timer that is ticking
        });
        QObject::connect(other.get(), &Timer::timeout, [&] { ++otherTicks; });
        t->setInterval(100);
        other->setInterval(100);
        t->start();
        other->start();
        clock.advance(1000);
        QCOMPARE(ticks, 1);
        QVERIFY(!t);
        // The other timer keeps ticking every 100 ms (10 ticks in 1000 ms) and is the only timer
        // still active.
        QCOMPARE(otherTicks, 10);
        QCOMPARE(clock.activeTimerCount(), 1);
    }

    void timerDeletedByAnotherCallbackWhilePending()
    {
        FakeClock clock;
        std::unique_ptr<Timer> victim = clock.createTimer();
        int victimTicks = 0;
        QObject::connect(victim.get(), &Timer::timeout, [&] { ++victimTicks; });
        victim->setInterval(100);
        victim->start();
        // Due at 200 like the victim's second tick, but armed earlier (the
        // victim re-arms at 100): it runs first and deletes the pending timer.
        std::unique_ptr<Timer> killer = clock.createTimer();
        killer->setSingleShot(true);
        killer->setInterval(200);
        QObject::connect(killer.get(), &Timer::timeout, [&] { victim.reset(); });
        killer->start();
        // The victim ticks at 100 and re-arms for 200. The killer fires first at 200, and the
        // victim's pending tick must then not run for the destroyed timer.
        clock.advance(500);
        QCOMPARE(victimTicks, 1);
        QVERIFY(!victim);
    }

    void timerWithQtParentIsDeletedWithIt()
    {
        FakeClock clock;
        auto* owner = new QObject;
        // release() hands the timer to its Qt parent; deleting the parent must also remove the
        // timer from the clock.
        Timer* t = clock.createTimer(owner).release();
        t->setInterval(10);
        t->start();
        QCOMPARE(clock.activeTimerCount(), 1);
        delete owner;
        QCOMPARE(clock.activeTimerCount(), 0);
        clock.advance(100); // nothing left to fire
    }

    void timerOutlivingTheClockIsInert()
    {
        std::unique_ptr<Timer> t;
        {
            FakeClock clock;
            t = clock.createTimer();
            t->setInterval(10);
            t->start();
        }
        // Once the clock is gone the timer reports itself disabled. The calls after this must
        // complete with no clock behind them; the test checks nothing more about them.
        QVERIFY(!t->isEnabled());
        t->start();
        t->setInterval(20);
        t.reset();
    }

    void waitEndsOnItsCondition()
    {
        FakeClock clock;
        bool answered = false;
        clock.schedule(300, [&] { answered = true; });
        bool later = false;
        clock.schedule(400, [&] { later = true; });
        // The event at 300 meets the condition, so the wait returns true there and runs neither
        // the event at 400 nor on to the 18000 ms limit.
        QVERIFY(clock.waitFor(18000, [&] { return answered; }));
        QCOMPARE(clock.elapsedMs(), 300);
        QVERIFY(!later);
    }

    void waitWithConditionAlreadyTrueReturnsAtOnce()
    {
        FakeClock clock;
        int runs = 0;
        clock.schedule(0, [&] { ++runs; });
        // The condition is checked before anything runs, even an event due at 0, and the clock
        // does not move.
        QVERIFY(clock.waitFor(1000, [] { return true; }));
        QCOMPARE(clock.elapsedMs(), 0);
        QCOMPARE(runs, 0);
    }

    void waitTimesOut()
    {
        FakeClock clock;
        int ticks = 0;
        auto t = clock.createTimer();
        QObject::connect(t.get(), &Timer::timeout, [&] { ++ticks; });
        t->setInterval(50);
        t->start();
        QVERIFY(!clock.waitFor(1000, [] { return false; }));
        QCOMPARE(clock.elapsedMs(), 1000);
        QCOMPARE(ticks, 20); // events kept flowing during the wait
        // A wait with no condition runs its whole span and returns false: 500 ms more, 10 more
        // ticks.
        QVERIFY(!clock.waitFor(500));
        QCOMPARE(clock.elapsedMs(), 1500);
        QCOMPARE(ticks, 30);
    }

    void nestedWaitInsideWait()
    {
        FakeClock clock;
        QStringList log;
        int ticks = 0;
        bool done = false;
        auto t = clock.createTimer();
        QObject::connect(t.get(), &Timer::timeout, [&] { ++ticks; });
        t->setInterval(100);
        t->start();
        // This event waits inside the outer wait. Ticks reach 5 at 500, and the event it then
        // schedules sets done at 600, which ends the outer wait.
        clock.schedule(200, [&] {
            log << QStringLiteral("inner starts@%1").arg(clock.elapsedMs());
            const bool met = clock.waitFor(1000, [&] { return ticks >= 5; });
            log << QStringLiteral("inner %1@%2").arg(met).arg(clock.elapsedMs());
            clock.schedule(100, [&] { done = true; });
        });
        const bool met = clock.waitFor(5000, [&] { return done; });
        log << QStringLiteral("outer %1@%2").arg(met).arg(clock.elapsedMs());
        QCOMPARE(log, QStringList({"inner starts@200", "inner 1@500", "outer 1@600"}));
        // maxWaitDepth() records the deepest nesting of waits seen, here the outer wait plus the
        // inner one.
        QCOMPARE(clock.maxWaitDepth(), 2);
    }

    void nestedWaitRunningPastTheOuterDeadline()
    {
        FakeClock clock;
        bool innerMet = true;
        // The inner wait runs its full 1000 ms, from 100 to 1100, beyond the outer wait's 300 ms
        // deadline.
        clock.schedule(100, [&] { innerMet = clock.waitFor(1000, [] { return false; }); });
        // The outer wait then finds its deadline already passed and returns false, leaving time at
        // 1100 rather than 300.
        QVERIFY(!clock.waitFor(300, [] { return false; }));
        QVERIFY(!innerMet);
        QCOMPARE(clock.elapsedMs(), 1100); // time never runs backwards
    }

    void waitDeliversQueuedSignals()
    {
        FakeClock clock;
        QObject receiver;
        bool delivered = false;
        // The wait itself delivers queued Qt calls, so the condition becomes true with no virtual
        // time passing.
        QMetaObject::invokeMethod(
            &receiver, [&] { delivered = true; }, Qt::QueuedConnection);
        QVERIFY(clock.waitFor(100, [&] { return delivered; }));
        QCOMPARE(clock.elapsedMs(), 0);
    }

    void advanceDeliversQueuedSignals()
    {
        FakeClock clock;
        QObject receiver;
        QStringList log;
        clock.schedule(10, [&] {
            QMetaObject::invokeMethod(
                &receiver, [&] { log << QStringLiteral("queued@%1").arg(clock.elapsedMs()); },
                Qt::QueuedConnection);
        });
        clock.schedule(20, [&] { log << QStringLiteral("next@%1").arg(clock.elapsedMs()); });
        clock.advance(100);
        // The call queued by the event at 10 is delivered before time moves on to the event at 20,
        // so it still sees elapsedMs() at 10.
        QCOMPARE(log, QStringList({"queued@10", "next@20"}));
    }
};

QTEST_MAIN(TestFakeClock)
#include "tst_fakeclock.moc"
