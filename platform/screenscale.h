#pragma once

// Windows placed in twips keep their look at every display scale (150 %,
// 200 %): Qt scales the logical pixels they are placed in. Two things do not
// scale by themselves:
//  - text: fonts are hinted at 100 % but drawn unhinted on a scaled display,
//    where a line can come out a pixel or more wider than at 100 %, so a
//    label sized to its text at 100 % cuts it at 200 %;
//  - pictures drawn into a pixmap of logical size: the screen scales them up
//    and they blur. Drawn with the screen's device pixels they stay sharp.

#include <QPixmap>
#include <QSize>

class QFont;
class QLabel;
class QString;
class QStyle;

namespace platform {

// The widest `text` comes out in `font` at any display scale, in logical
// pixels (mnemonic ampersands are not counted).
qreal textWidthAtAnyScale(const QFont& font, const QString& text);

// Widens a one-line label whose text would be cut at some display scale. The
// edge the text is aligned to stays where it is: a left-aligned label grows to
// the right, a right-aligned one to the left, a centred one both ways.
void fitLabelWidth(QLabel* label);

// The device pixel ratio pictures are drawn for: the highest of the screens.
qreal pictureScale();

// A transparent pixmap of `size` logical pixels that holds a device pixel for
// each pixel of the screen; paint on it in logical pixels.
QPixmap screenPixmap(QSize size);

// An SVG (or any picture file) drawn into `size` logical pixels with the
// screen's device pixels; an empty `size` takes the file's own size. Null
// when the file cannot be read.
QPixmap screenPicture(const QString& path, QSize size = {});

// The picture of a message box, `size` logical pixels square: the style's own
// where it has the pixels the screen needs, else one drawn here in the same
// colours, sharp at any scale.
enum class MessageIcon
{
    Information,
    Warning,
};
QPixmap messageIcon(MessageIcon which, int size, const QStyle* style);

} // namespace platform
