#include "grouptool/common/pictures.h"

#include "platform/screenscale.h"

#include <QPainter>
#include <QSvgRenderer>

static void initCorralixPictures()
{
    Q_INIT_RESOURCE(images);
}

namespace grouptool {

QPixmap picture(const QString& name, int width, int height)
{
    static const bool loaded = [] {
        initCorralixPictures();
        return true;
    }();
    Q_UNUSED(loaded);
    QSvgRenderer renderer(QStringLiteral(":/corralix/%1.svg").arg(name));
    if (!renderer.isValid() || width <= 0 || height <= 0)
        return QPixmap();
    // As many pixels as the screen shows: sharp at 150 % and 200 %.
    QPixmap pixmap = platform::screenPixmap(QSize(width, height));
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, width, height));
    return pixmap;
}

QIcon pictureIcon(const QString& name)
{
    // Each size also with twice its pixels, for scaled displays.
    QIcon icon;
    for (int size : {16, 24, 32, 48}) {
        icon.addPixmap(picture(name, size));
        QPixmap twice = picture(name, size * 2);
        twice.setDevicePixelRatio(twice.devicePixelRatio() * 2);
        icon.addPixmap(twice);
    }
    return icon;
}

} // namespace grouptool
