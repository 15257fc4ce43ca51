/*
 * Converts between twips and pixels: twipsPerPixel derives the ratio from the primary screen's
 * logical dpi, falling back to 15, and the two conversions round or multiply in 64 bits and clamp
 * to int.
 */
#include "twips.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>
#include <limits>

namespace platform {

namespace {
constexpr int kDefaultTwipsPerPixel = 15; // 96 dpi

int validPerPixel(int perPixel)
{
    return perPixel > 0 ? perPixel : kDefaultTwipsPerPixel;
}

int clampToInt(qint64 v)
{
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(v);
}
} // namespace

int twipsPerPixel()
{
    // Without a QGuiApplication there is no screen to ask.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return kDefaultTwipsPerPixel;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return kDefaultTwipsPerPixel;
    const qreal dpi = screen->logicalDotsPerInch();
    if (!(dpi > 0))
        return kDefaultTwipsPerPixel;
    // 96 dpi gives 15, 120 dpi gives 12; above 2880 dpi it rounds to 0, so 1 is used.
    const int perPixel = int(std::lround(1440.0 / dpi));
    return perPixel > 0 ? perPixel : 1;
}

int twipsToPixels(int twips, int perPixel)
{
    perPixel = validPerPixel(perPixel);
    // Round to nearest, halves away from zero, for negative positions too.
    const qint64 t = twips;
    const qint64 half = perPixel / 2;
    // With 15 per pixel, half is 7: 22 twips gives 1, 23 gives 2, -23 gives -2.
    const qint64 r = t >= 0 ? (t + half) / perPixel : -((-t + half) / perPixel);
    return clampToInt(r);
}

int pixelsToTwips(int pixels, int perPixel)
{
    return clampToInt(qint64(pixels) * validPerPixel(perPixel));
}

} // namespace platform
