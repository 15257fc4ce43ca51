#pragma once

// What the two alert windows share: places in twips, fonts, pictures.

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRect>
#include <QString>

class QLabel;
class QWidget;

namespace listerra::alertsupport {

QRect twipsRect(int left, int top, int width, int height);
int px(int twips);
int twips(int pixels);

QFont font(const QString& family, qreal points, bool bold = false, bool underline = false);
QFont verdana(qreal points = 9, bool bold = false, bool underline = false);

// A label showing text as plain text at a place in twips.
QLabel* label(QWidget* parent, const QString& name, const QString& text, const QRect& twipsPlace,
              const QFont& font);
// Makes a label look like a link (blue, underlined, hand pointer).
void linkStyle(QLabel* label);

// Pictures of the alert windows (from the resources), at their pixel size.
enum class Picture
{
    Design,
    I1,
    I2,
    Clock,
    Arrow,
    Globe,
    Logo
};
QPixmap picture(Picture which, int sizePx);
QIcon icon(Picture which);

// The Qt resources of the receiver are registered (safe to call often).
void initResources();

} // namespace listerra::alertsupport
