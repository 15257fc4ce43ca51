/*
 * Keeps text and pictures right at display scales above 100 %. textWidthAtAnyScale measures a text
 * under three hinting preferences, and fitLabelWidth uses that width to widen labels. screenPixmap
 * and screenPicture size pixmaps in device pixels from pictureScale(). messageIcon prefers the
 * style's icon and otherwise draws its own on a screenPixmap.
 */
#include "screenscale.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include <cmath>

namespace platform {

qreal textWidthAtAnyScale(const QFont& font, const QString& text)
{
    qreal widest = 0;
    // Hinting can change glyph advances, so the widest of the three preferences covers whichever
    // one a display ends up using.
    for (QFont::HintingPreference hinting :
         {QFont::PreferDefaultHinting, QFont::PreferNoHinting, QFont::PreferFullHinting}) {
        QFont f(font);
        f.setHintingPreference(hinting);
        widest = std::max(widest, QFontMetricsF(f).size(Qt::TextShowMnemonic, text).width());
    }
    // Glyphs land on whole device pixels: up to one more logical pixel.
    return std::ceil(widest) + 1;
}

void fitLabelWidth(QLabel* label)
{
    // Wrapped labels reflow instead of needing more width, and pixmap labels have no text to fit,
    // so both are left alone.
    if (!label || label->wordWrap() || label->text().isEmpty() || !label->pixmap().isNull())
        return;
    const QMargins m = label->contentsMargins();
    // Contents margins on both sides, twice margin() and the indent are added, and a negative
    // indent counts as zero. Text measuring 100.3 becomes 102, and margins of 2 and 2 make it 106.
    const int need = int(textWidthAtAnyScale(label->font(), label->text())) + m.left() + m.right() +
                     2 * label->margin() + std::max(0, label->indent());
    if (need <= label->width())
        return;
    QWidget* parent = label->parentWidget();
    // A layout sets the geometry of its children, so inside one the minimum width is raised
    // instead of moving the label.
    if (parent && parent->layout() && parent->layout()->indexOf(label) >= 0) {
        label->setMinimumWidth(need);
        return;
    }
    const int grow = need - label->width();
    QRect place = label->geometry();
    const Qt::Alignment align = label->alignment() & Qt::AlignHorizontal_Mask;
    // The extra width goes away from the aligned edge. Centring splits it with the odd pixel on
    // the right: grow 5 moves the left edge by 2 and the right edge by 3.
    if (align & Qt::AlignRight)
        place.setLeft(place.left() - grow);
    else if (align & Qt::AlignHCenter)
        place.adjust(-grow / 2, 0, grow - grow / 2, 0);
    else
        place.setRight(place.right() + grow);
    label->setGeometry(place);
}

qreal pictureScale()
{
    // With no application object there is nothing to ask, so pictures are made at 1:1.
    return qApp ? qApp->devicePixelRatio() : 1.0;
}

QPixmap screenPixmap(QSize size)
{
    const qreal scale = pictureScale();
    // Rounded up so a fractional scale never loses a device pixel: 15 logical pixels at 1.5 give
    // 23 (22.5 rounded up).
    QPixmap pixmap(
        QSize(int(std::ceil(size.width() * scale)), int(std::ceil(size.height() * scale))));
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QPixmap screenPicture(const QString& path, QSize size)
{
    QImageReader reader(path);
    // When the reader cannot tell the file's size either, nothing is drawn.
    if (size.isEmpty())
        size = reader.size();
    if (size.isEmpty())
        return {};
    const qreal scale = pictureScale();
    // The reader decodes straight to the device-pixel size, so the screen never has to scale the
    // picture up.
    reader.setScaledSize(
        QSize(int(std::ceil(size.width() * scale)), int(std::ceil(size.height() * scale))));
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    QPixmap pixmap = QPixmap::fromImage(image);
    // With the ratio set, the pixmap reports its logical size again to whoever paints it.
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

namespace {

// A round blue sign with an "i", or a yellow triangle with an "!", drawn in
// a square of `size` logical pixels.
QPixmap drawnMessageIcon(MessageIcon which, int size)
{
    QPixmap pixmap = screenPixmap(QSize(size, size));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Every shape is placed as a fraction of the size, so one drawing fits any size, and the
    // pixmap's ratio maps it to device pixels.
    const qreal s = size;
    p.setPen(Qt::NoPen);
    if (which == MessageIcon::Information) {
        p.setBrush(QColor(33, 99, 196));
        p.drawEllipse(QRectF(s * 0.03, s * 0.03, s * 0.94, s * 0.94));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(s * 0.43, s * 0.2, s * 0.14, s * 0.14));
        p.drawRoundedRect(QRectF(s * 0.435, s * 0.4, s * 0.13, s * 0.4), s * 0.03, s * 0.03);
    } else {
        QPainterPath triangle;
        triangle.moveTo(s * 0.5, s * 0.05);
        triangle.lineTo(s * 0.97, s * 0.92);
        triangle.lineTo(s * 0.03, s * 0.92);
        triangle.closeSubpath();
        // The outline grows with the size but never drops below one pixel: size 16 gives 1, size
        // 64 gives 2.
        p.setPen(QPen(QColor(120, 90, 0), std::max(1.0, s / 32)));
        p.setBrush(QColor(245, 194, 17));
        p.drawPath(triangle);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(s * 0.445, s * 0.3, s * 0.11, s * 0.36), s * 0.03, s * 0.03);
        p.drawEllipse(QRectF(s * 0.44, s * 0.71, s * 0.12, s * 0.12));
    }
    return pixmap;
}

} // namespace

QPixmap messageIcon(MessageIcon which, int size, const QStyle* style)
{
    const qreal scale = pictureScale();
    if (style) {
        const QIcon icon =
            style->standardIcon(which == MessageIcon::Information ? QStyle::SP_MessageBoxInformation
                                                                  : QStyle::SP_MessageBoxWarning);
        const QPixmap own = icon.pixmap(QSize(size, size), scale);
        // The style's icon is kept only at nearly the device-pixel size needed, one pixel short at
        // most, since a smaller one would be blown up and blur. Size 32 at scale 2 needs a width
        // of 63 or more.
        if (!own.isNull() && own.width() + 1 >= size * scale)
            return own;
    }
    return drawnMessageIcon(which, size);
}

} // namespace platform
