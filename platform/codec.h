#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace platform {

// Windows-1252 text on the wire. Every byte maps to one character and back:
// the five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// map to the control characters of the same value, so decoding then encoding
// gives the same bytes. Characters with no Windows-1252 byte encode as '?'.
QString fromWindows1252(QByteArrayView bytes);
// The same into out, reusing its memory when out is the only owner of it (a
// caller decoding line after line allocates once).
void fromWindows1252Into(QString& out, QByteArrayView bytes);
QByteArray toWindows1252(QStringView text);

} // namespace platform
