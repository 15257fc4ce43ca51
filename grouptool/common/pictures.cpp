#include "grouptool/common/pictures.h"

#include "platform/screenscale.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

static void initCorralixPictures()
{
    Q_INIT_RESOURCE(images);
}

namespace grouptool {

namespace {

QString picturePath(const QString& name)
{
    static const bool loaded = [] {
        initCorralixPictures();
        return true;
    }();
    Q_UNUSED(loaded);
    return QStringLiteral(":/corralix/%1.svg").arg(name);
}

} // namespace

QPixmap picture(const QString& name, int width, int height)
{
    QSvgRenderer renderer(picturePath(name));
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
    // Drawn from the SVG at each size and scale it is shown at.
    const QString path = picturePath(name);
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

} // namespace grouptool
