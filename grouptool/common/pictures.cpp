#include "grouptool/common/pictures.h"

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
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

QIcon pictureIcon(const QString& name)
{
    QIcon icon;
    for (int size : {16, 24, 32, 48})
        icon.addPixmap(picture(name, size));
    return icon;
}

} // namespace grouptool
