/*
 * Checks the conversion between twips and pixels. twipsPerPixel comes from the primary screen's
 * logical DPI as 1440 divided by the DPI, rounded. twipsToPixels and pixelsToTwips take either an
 * explicit factor or the screen's. The tables pin down rounding to the nearest value with halves
 * away from zero, the fallback to 15 for a factor that is not positive, and clamping at the ends
 * of the int range.
 */
#include "platform/twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <climits>
#include <cmath>

using namespace platform;

class TestTwips : public QObject
{
    Q_OBJECT

private slots:
    void twipsPerPixelFromTheScreen()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        const qreal dpi = screen->logicalDotsPerInch();
        // At 96 dpi this gives 1440 / 96 = 15, and at 120 dpi 1440 / 120 = 12.
        QCOMPARE(twipsPerPixel(), int(std::lround(1440.0 / dpi)));
        if (qFuzzyCompare(dpi, 96.0))
            QCOMPARE(twipsPerPixel(), 15);
    }

    void toPixels_data()
    {
        QTest::addColumn<int>("twips");
        QTest::addColumn<int>("perPixel");
        QTest::addColumn<int>("pixels");
        QTest::newRow("zero") << 0 << 15 << 0;
        QTest::newRow("one inch at 96 dpi") << 1440 << 15 << 96;
        QTest::newRow("form width") << 9600 << 15 << 640;
        // 7 / 15 ≈ 0.47 rounds to 0 and 8 / 15 ≈ 0.53 to 1. Likewise -8 / 15 gives -1, while 6 /
        // 12 = 0.5 exactly goes away from zero to 1.
        QTest::newRow("rounds down below half") << 7 << 15 << 0;
        QTest::newRow("rounds up above half") << 8 << 15 << 1;
        QTest::newRow("22 -> 1") << 22 << 15 << 1;
        QTest::newRow("23 -> 2") << 23 << 15 << 2;
        QTest::newRow("negative") << -8 << 15 << -1;
        QTest::newRow("negative small") << -7 << 15 << 0;
        QTest::newRow("120 dpi") << 1440 << 12 << 120;
        QTest::newRow("exact half rounds away") << 6 << 12 << 1;
        // A factor of 0 (or -1 below) falls back to 15: 1500 / 15 = 100.
        QTest::newRow("bad perPixel uses 15") << 1500 << 0 << 100;
        QTest::newRow("huge") << INT_MAX << 1 << INT_MAX;
    }
    void toPixels()
    {
        QFETCH(int, twips);
        QFETCH(int, perPixel);
        QFETCH(int, pixels);
        QCOMPARE(twipsToPixels(twips, perPixel), pixels);
    }

    void toTwips_data()
    {
        QTest::addColumn<int>("pixels");
        QTest::addColumn<int>("perPixel");
        QTest::addColumn<int>("twips");
        QTest::newRow("zero") << 0 << 15 << 0;
        QTest::newRow("96 px") << 96 << 15 << 1440;
        QTest::newRow("negative") << -3 << 15 << -45;
        QTest::newRow("120 dpi") << 10 << 12 << 120;
        QTest::newRow("bad perPixel uses 15") << 2 << -1 << 30;
        // INT_MAX × 15 does not fit in an int, so the result stops at INT_MAX (INT_MIN below)
        // instead of wrapping.
        QTest::newRow("clamped") << INT_MAX << 15 << INT_MAX;
        QTest::newRow("clamped negative") << INT_MIN << 15 << INT_MIN;
    }
    void toTwips()
    {
        QFETCH(int, pixels);
        QFETCH(int, perPixel);
        QFETCH(int, twips);
        QCOMPARE(pixelsToTwips(pixels, perPixel), twips);
    }

    void screenOverloads()
    {
        const int per = twipsPerPixel();
        QCOMPARE(pixelsToTwips(10), 10 * per);
        QCOMPARE(twipsToPixels(10 * per), 10);
    }
};

QTEST_MAIN(TestTwips)
#include "tst_twips.moc"
