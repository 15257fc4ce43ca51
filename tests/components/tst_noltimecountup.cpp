// The elapsed-time counter NolTimeCountUp on virtual time.

#include "components/timecountup/noltimecountup.h"

#include "platform/testing/fakeclock.h"

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

using platform::testing::FakeClock;

class TestNolTimeCountUp : public QObject
{
    Q_OBJECT
private slots:
    void partsAddUp_data();
    void partsAddUp();
    void countsUpBySeconds();
    void writeAfterCountingReplacesThatPart();
    void countingStopsAndGoesOn();
    void timerGoesWithTheCounter();
    void drawsAtItsWindowSize();
};

// Each row writes the four parts one at a time, and the expected text and total come from their
// sum, so a part past its range carries into the next. For example, 0:23:59:61 is 82800 + 3540 +
// 61 = 86401 seconds, which is one day and one second.
void TestNolTimeCountUp::partsAddUp_data()
{
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("hours");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("total");

    QTest::newRow("zero") << 0 << 0 << 0 << 0 << "00:00:00:00" << qint64(0);
    // 1*86400 + 2*3600 + 3*60 + 4 = 93784, and each part is shown with two digits.
    QTest::newRow("in range") << 1 << 2 << 3 << 4 << "01:02:03:04" << qint64(93784);
    QTest::newRow("70 seconds") << 0 << 0 << 0 << 70 << "00:00:01:10" << qint64(70);
    QTest::newRow("30 hours") << 0 << 30 << 0 << 0 << "01:06:00:00" << qint64(108000);
    QTest::newRow("every part over") << 0 << 23 << 59 << 61 << "01:00:00:01" << qint64(86401);
    // Days take as many digits as they need: 123*86400 + 9 = 10627209, and the text is not cut to
    // two day digits.
    QTest::newRow("three day digits") << 123 << 0 << 0 << 9 << "123:00:00:09" << qint64(10627209);
    // A negative part is taken from the sum, not refused: 86400 - 3600 = 82800 seconds, shown as
    // 23 hours.
    QTest::newRow("negative part") << 1 << -1 << 0 << 0 << "00:23:00:00" << qint64(82800);
    // -60 + 5 = -55 seconds, and the total stops at zero instead of going negative.
    QTest::newRow("negative sum") << 0 << 0 << -1 << 5 << "00:00:00:00" << qint64(0);
    // INT_MAX days times 86400 only fits in 64 bits, so the total is built as qint64 before
    // multiplying.
    QTest::newRow("largest parts")
        << INT_MAX << 0 << 0 << 0 << QString::number(INT_MAX) + ":00:00:00"
        << qint64(INT_MAX) * 86400;
}

void TestNolTimeCountUp::partsAddUp()
{
    QFETCH(int, days);
    QFETCH(int, hours);
    QFETCH(int, minutes);
    QFETCH(int, seconds);
    QFETCH(QString, text);
    QFETCH(qint64, total);

    // Nothing advances this clock, so the counter reads back exactly what was written.
    FakeClock clock;
    NolTimeCountUp counter(clock);
    counter.Days(days);
    counter.Hours(hours);
    counter.Minutes(minutes);
    counter.Seconds(seconds);

    QCOMPARE(counter.Text(), text);
    QCOMPARE(counter.TotalSeconds(), total);
    // The getters must return the normalized parts, not the values written. For the 30-hours row,
    // Hours() is 108000 / 3600 % 24 = 6 and Days() is 1.
    QCOMPARE(counter.Days(), int(total / 86400));
    QCOMPARE(counter.Hours(), int(total / 3600 % 24));
    QCOMPARE(counter.Minutes(), int(total / 60 % 60));
    QCOMPARE(counter.Seconds(), int(total % 60));
}

void TestNolTimeCountUp::countsUpBySeconds()
{
    FakeClock clock;
    clock.advance(300); // the counter is made at some odd moment
    NolTimeCountUp counter(clock);
    QSignalSpy changed(&counter, &NolTimeCountUp::Changed);
    counter.Seconds(58);
    // Writing a part emits Changed once.
    QCOMPARE(changed.count(), 1);

    // The write happened at 300 ms. At 1299 ms it is still 999 ms after the write, so the text
    // stays at 58 even though the clock has passed a whole second. This shows the ticks are timed
    // from the write.
    clock.advance(999);
    QCOMPARE(counter.Text(), QStringLiteral("00:00:00:58"));
    clock.advance(1);
    QCOMPARE(counter.Text(), QStringLiteral("00:00:00:59"));
    clock.advance(1000);
    QCOMPARE(counter.Text(), QStringLiteral("00:00:01:00"));
    // The three signals are the write plus the two whole seconds that followed.
    QCOMPARE(changed.count(), 3); // once per second, not once per tick

    // A single advance of 86,400,000 ms adds exactly one day and leaves the other parts as they
    // were.
    clock.advance(qint64(86400) * 1000);
    QCOMPARE(counter.Text(), QStringLiteral("01:00:01:00"));
}

void TestNolTimeCountUp::writeAfterCountingReplacesThatPart()
{
    FakeClock clock;
    NolTimeCountUp counter(clock);
    counter.Minutes(2);
    // Five and a half seconds after writing 2 minutes, the elapsed half second has not yet shown
    // in the text.
    clock.advance(5500); // 00:00:02:05 now
    counter.Hours(3);
    QCOMPARE(counter.Text(), QStringLiteral("00:03:02:05"));
    // After the write, a further 500 ms makes 6000 ms since the start, but the seconds do not
    // move, so the half second counted before the write is dropped.
    clock.advance(500); // the count starts again from the write
    QCOMPARE(counter.Text(), QStringLiteral("00:03:02:05"));
    clock.advance(500);
    QCOMPARE(counter.Text(), QStringLiteral("00:03:02:06"));
}

void TestNolTimeCountUp::countingStopsAndGoesOn()
{
    FakeClock clock;
    NolTimeCountUp counter(clock);
    // A new counter counts without being started.
    QVERIFY(counter.Counting());
    clock.advance(3000);
    counter.Counting(false);
    QVERIFY(!counter.Counting());
    clock.advance(10000);
    // Stopped after 3 seconds, the 10 seconds that follow add nothing.
    QCOMPARE(counter.TotalSeconds(), qint64(3));
    counter.Seconds(20);
    clock.advance(10000);
    // A write while stopped still sets the value, and the value then holds still.
    QCOMPARE(counter.TotalSeconds(), qint64(20));
    counter.Counting(true);
    clock.advance(2000);
    // Counting resumes from the written value: 20 + 2 = 22.
    QCOMPARE(counter.TotalSeconds(), qint64(22));
}

void TestNolTimeCountUp::timerGoesWithTheCounter()
{
    FakeClock clock;
    {
        NolTimeCountUp counter(clock);
        // While counting, the counter holds exactly one timer on the clock, and stopping releases
        // it.
        QCOMPARE(clock.activeTimerCount(), 1);
        counter.Counting(false);
        QCOMPARE(clock.activeTimerCount(), 0);
        counter.Counting(true);
        QCOMPARE(clock.activeTimerCount(), 1);
    }
    // Destroying a counter that is still counting leaves no timer behind on the clock.
    QCOMPARE(clock.activeTimerCount(), 0);
    clock.advance(5000); // nothing left to tick
}

void TestNolTimeCountUp::drawsAtItsWindowSize()
{
    // The alert windows give it 810 x 570 twips (54 x 38 pixels at 96 dpi).
    FakeClock clock;
    NolTimeCountUp counter(clock);
    counter.resize(54, 38);
    // 100 days makes the text 100:00:00:00, which has three day digits.
    counter.Days(100);
    const QImage image = counter.grab().toImage();
    // grab() renders at the screen's device pixel ratio, so the expected size is the logical size
    // scaled by that ratio.
    QCOMPARE(image.size(), QSize(54, 38) * image.devicePixelRatio());

    // Both lines hold ink: some pixel of each half is darker than the base.
    const QColor base = counter.palette().base().color();
    // Scans rows top to bottom-1, skipping 3 pixels at each side. It looks for a pixel whose gray
    // level is more than 80 below the palette base.
    auto inkIn = [&](int top, int bottom) {
        for (int y = top; y < bottom; ++y)
            for (int x = 3; x < image.width() - 3; ++x)
                if (qGray(image.pixel(x, y)) < qGray(base.rgb()) - 80)
                    return true;
        return false;
    };
    // The upper half, minus a 2-pixel top margin, must hold ink; the next line checks the lower
    // half with a 2-pixel bottom margin.
    QVERIFY(inkIn(2, image.height() / 2));
    QVERIFY(inkIn(image.height() / 2, image.height() - 2));
}

// QTEST_MAIN makes a QApplication, which the widget and grab() need.
QTEST_MAIN(TestNolTimeCountUp)
#include "tst_noltimecountup.moc"
