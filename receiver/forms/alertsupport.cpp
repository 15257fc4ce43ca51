/*
 * Provides what both alert windows share: twips are converted to pixels and back through the
 * platform helpers, fonts and plain-text labels are made at places given in twips, a label can be
 * styled as a link, and icons and pixmaps come from the Qt resources. Icons and pixmaps are kept
 * in function-local hashes, so each picture is built once per process and size. Both icon and
 * picture call initResources first, and it registers the resources only on its first call.
 */
#include "alertsupport.h"

#include "platform/screenscale.h"
#include "platform/twips.h"

#include <QHash>
#include <QLabel>
#include <QPair>
#include <QPalette>

static void initListerraResources()
{
    Q_INIT_RESOURCE(listerra);
}

namespace listerra::alertsupport {

void initResources()
{
    // A function-local static is initialised once, so the resources are registered on the first
    // call only and later calls do nothing.
    static const bool done = [] {
        initListerraResources();
        return true;
    }();
    (void)done;
}

int px(int twips)
{
    return platform::twipsToPixels(twips);
}

int twips(int pixels)
{
    return platform::pixelsToTwips(pixels);
}

QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(px(left), px(top), px(width), px(height));
}

QFont font(const QString& family, qreal points, bool bold, bool underline)
{
    QFont f(family);
    f.setPointSizeF(points);
    f.setBold(bold);
    f.setUnderline(underline);
    return f;
}

QFont verdana(qreal points, bool bold, bool underline)
{
    return font(QStringLiteral("Verdana"), points, bold, underline);
}

QLabel* label(QWidget* parent, const QString& name, const QString& text, const QRect& twipsPlace,
              const QFont& f)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    // Plain text means server-sent text is never read as rich-text markup, and the label can't be
    // selected or activated.
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    l->setFont(f);
    l->setText(text);
    // Each part of the twips place is converted to pixels on its own.
    l->setGeometry(
        twipsRect(twipsPlace.x(), twipsPlace.y(), twipsPlace.width(), twipsPlace.height()));
    platform::fitLabelWidth(l); // a caption cut at no display scale
    return l;
}

void linkStyle(QLabel* l)
{
    QFont f = l->font();
    f.setUnderline(true);
    l->setFont(f);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
    l->setPalette(pal);
    l->setCursor(Qt::PointingHandCursor);
}

namespace {

QString path(Picture which)
{
    switch (which) {
    case Picture::Design:
        return QStringLiteral(":/listerra/alerts/design.svg");
    case Picture::I1:
        return QStringLiteral(":/listerra/alerts/i1.svg");
    case Picture::I2:
        return QStringLiteral(":/listerra/alerts/i2.svg");
    case Picture::Clock:
        return QStringLiteral(":/listerra/alerts/clock.svg");
    case Picture::Arrow:
        return QStringLiteral(":/listerra/alerts/arrow.svg");
    case Picture::Globe:
        return QStringLiteral(":/listerra/alerts/globe.svg");
    case Picture::Logo:
        return QStringLiteral(":/listerra/alerts/logo.svg");
    }
    // Reached only for a value outside the enumerators; the empty path gives a null icon.
    return {};
}

} // namespace

QIcon icon(Picture which)
{
    // Made once: the SVG is parsed on first use only (windows flash their
    // icon every 500 ms, and a burst opens thousands of alerts).
    initResources();
    // Keyed by the enumerator's integer value and never cleared, so each icon lives as long as the
    // process.
    static QHash<int, QIcon> icons;
    auto it = icons.find(int(which));
    if (it == icons.end())
        it = icons.insert(int(which), QIcon(path(which)));
    return *it;
}

QPixmap picture(Picture which, int sizePx)
{
    initResources();
    static QHash<QPair<int, int>, QPixmap> pictures;
    // The Logo's key drops sizePx (0), so every request for it shares one pixmap from
    // screenPicture at that picture's own size; the other pictures get one entry per size, e.g.
    // Clock at 16 and at 32 pixels are two entries.
    const QPair<int, int> key(int(which), which == Picture::Logo ? 0 : sizePx);
    auto it = pictures.find(key);
    if (it == pictures.end())
        it = pictures.insert(key, which == Picture::Logo ? platform::screenPicture(path(which))
                                                         : icon(which).pixmap(sizePx, sizePx));
    return *it;
}

} // namespace listerra::alertsupport
