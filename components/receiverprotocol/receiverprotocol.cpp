/*
 * Implements the wire form that every message shares: splitting a line into fields, joining fields
 * into a line with its fixed ending, converting message-text line breaks and reading loose decimal
 * numbers. joinLine makes field contents fit the wire, and encodeLine adds the Windows-1252
 * encoding. isWireSafe tells in advance whether a text would pass both steps unchanged.
 */
#include "receiverprotocol.h"

#include <limits>

namespace receiverprotocol {

QStringList splitFields(QStringView line, QChar terminator)
{
    QStringList fields;
    qsizetype from = 0;
    for (;;) {
        // Each terminator closes a field: "A|B|C" gives A and B, an empty line gives none, and
        // "||" gives two empty fields.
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
        // Only the field just appended is scanned, so the separator before it survives while a "|"
        // inside becomes a space: {"A", "b|c"} joins to A|b c||| followed by LF.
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
    // A character the encoding cannot carry fails this round trip.
    return fromWindows1252(toWindows1252(text)) == text;
}

QString toWireLineBreaks(QString text)
{
    // The pairs are replaced first so that CR LF becomes one kLineBreak, not two.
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

qint64 leadingNumber64(QStringView text)
{
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    auto skippable = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; };
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && skippable(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    qint64 value = 0;
    bool saturated = false;
    for (; i < n; ++i) {
        const QChar c = text[i];
        // Blanks between digits are skipped too, so "1 2" reads as 12.
        if (skippable(c))
            continue;
        if (c < u'0' || c > u'9')
            break;
        const int digit = c.unicode() - '0';
        if (saturated)
            continue;
        // value * 10 + digit would pass kMax exactly when this holds; later digits are still
        // consumed but ignored.
        if (value > (kMax - digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 + digit;
    }
    if (saturated)
        return negative ? kMin : kMax;
    return negative ? -value : value;
}

int leadingNumber(QStringView text)
{
    const qint64 value = leadingNumber64(text);
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(value);
}

} // namespace receiverprotocol
