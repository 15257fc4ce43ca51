#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace grouptool {

// The group tool's pictures, drawn from the SVG files built into the program
// (":/corralix/<name>.svg"). A missing name gives a null pixmap.
QPixmap picture(const QString& name, int width, int height);
inline QPixmap picture(const QString& name, int size)
{
    return picture(name, size, size);
}
// The same as an icon, sharp at every size and display scale; null for a
// missing name.
QIcon pictureIcon(const QString& name);

} // namespace grouptool
