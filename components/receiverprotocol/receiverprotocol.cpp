#include "receiverprotocol.h"

namespace receiverprotocol {

QStringList splitFields(QStringView line, QChar terminator)
{
    QStringList fields;
    qsizetype from = 0;
    for (;;) {
        const qsizetype end = line.indexOf(terminator, from);
        if (end < 0)
            break;
        fields.append(line.sliced(from, end - from).toString());
        from = end + 1;
    }
    return fields;
}

QString joinLine(const QStringList& fields)
{
    qsizetype size = kLineEnd.size();
    for (const QString& f : fields)
        size += f.size() + 1;
    QString text;
    text.reserve(size);
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            text += kTerminator;
        const qsizetype start = text.size();
        text += fields.at(i);
        for (qsizetype j = start; j < text.size(); ++j) {
            const QChar c = text.at(j);
            if (c == kTerminator || c == u'\r' || c == u'\n')
                text[j] = u' ';
        }
    }
    text += kLineEnd;
    return text;
}

QByteArray encodeLine(const QStringList& fields)
{
    return toWindows1252(joinLine(fields));
}

bool isWireSafe(QStringView text)
{
    for (QChar c : text)
        if (c == kTerminator || c == u'\r' || c == u'\n')
            return false;
    return fromWindows1252(toWindows1252(text)) == text;
}

QString toWireLineBreaks(QString text)
{
    text.replace(QStringLiteral("\r\n"), QString(kLineBreak));
    text.replace(u'\r', kLineBreak);
    text.replace(u'\n', kLineBreak);
    return text;
}

QString fromWireLineBreaks(QString text)
{
    text.replace(kLineBreak, QStringLiteral("\r\n"));
    return text;
}

} // namespace receiverprotocol
