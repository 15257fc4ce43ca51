// Signals that ask a program to end arrive as a Qt signal on the event loop;
// the previous handlers come back when the catcher goes.

#include "platform/terminationsignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {

volatile std::sig_atomic_t g_previousHandlerRan = 0;

extern "C" void previousHandler(int)
{
    g_previousHandlerRan = 1;
}

} // namespace

class TestTerminationSignals : public QObject
{
    Q_OBJECT
private slots:
    void signalArrivesOnTheEventLoop()
    {
        platform::TerminationSignals catcher({SIGUSR1, SIGUSR2});
        QVERIFY(catcher.isActive());
        QSignalSpy spy(&catcher, &platform::TerminationSignals::received);
        QCOMPARE(std::raise(SIGUSR2), 0);
        QCOMPARE(std::raise(SIGUSR1), 0);
        // Not from inside the handler: only once the event loop runs.
        QCOMPARE(spy.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, 10000);
        QCOMPARE(spy.at(0).at(0).toInt(), SIGUSR2);
        QCOMPARE(spy.at(1).at(0).toInt(), SIGUSR1);
    }

    void previousHandlerComesBack()
    {
        struct sigaction mine = {};
        mine.sa_handler = previousHandler;
        sigemptyset(&mine.sa_mask);
        struct sigaction before = {};
        QCOMPARE(::sigaction(SIGUSR1, &mine, &before), 0);
        {
            platform::TerminationSignals catcher({SIGUSR1});
            QVERIFY(catcher.isActive());
        }
        g_previousHandlerRan = 0;
        QCOMPARE(std::raise(SIGUSR1), 0);
        QCOMPARE(int(g_previousHandlerRan), 1);
        ::sigaction(SIGUSR1, &before, nullptr);
    }

    void oneCatcherAtATime()
    {
        platform::TerminationSignals first({SIGUSR1});
        platform::TerminationSignals second({SIGUSR1});
        QVERIFY(first.isActive());
        QVERIFY(!second.isActive());
        QSignalSpy spy(&first, &platform::TerminationSignals::received);
        QCOMPARE(std::raise(SIGUSR1), 0);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    }
};

QTEST_GUILESS_MAIN(TestTerminationSignals)
#include "tst_terminationsignals.moc"
