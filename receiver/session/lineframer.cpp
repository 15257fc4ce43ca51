#include "lineframer.h"

#include "platform/codec.h"

#include <cstdint>
#include <cstring>

namespace listerra {

namespace {

// Whether any byte lies in 0x80..0x9F, the only range where Windows-1252
// differs from Latin-1. Eight bytes at a time.
bool hasWindows1252Specials(QByteArrayView bytes)
{
    const char* p = bytes.data();
    qsizetype n = bytes.size();
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    constexpr std::uint64_t tops = 0xE0E0E0E0E0E0E0E0ULL;
    std::uint64_t found = 0;
    while (n >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        // A byte b is in 0x80..0x9F when (b & 0xE0) == 0x80, that is when
        // (b & 0xE0) ^ 0x80 is zero.
        const std::uint64_t t = (w & tops) ^ highs;
        found |= (t - ones) & ~t & highs;
        p += 8;
        n -= 8;
    }
    if (found)
        return true;
    for (; n > 0; --n, ++p) {
        if ((static_cast<unsigned char>(*p) & 0xE0) == 0x80)
            return true;
    }
    return false;
}

QString decode(QByteArrayView bytes)
{
    if (!hasWindows1252Specials(bytes))
        return QString::fromLatin1(bytes);
    return platform::fromWindows1252(bytes);
}

} // namespace

LineFramer::LineFramer(qsizetype maxLine) : m_maxLine(maxLine < 0 ? 0 : maxLine) {}

void LineFramer::reset()
{
    m_pending.clear();
    m_skipping = false;
    m_lastWasCR = false;
}

void LineFramer::emitLine(QStringList& out, QByteArrayView tail)
{
    if (m_skipping) {
        // The end of a line that was too long: it is dropped with its end.
        m_skipping = false;
        m_pending.resize(0);
        return;
    }
    if (m_pending.size() + tail.size() > m_maxLine) {
        ++m_discarded;
        m_pending.resize(0);
        return;
    }
    if (m_pending.isEmpty()) {
        out.append(decode(tail));
        return;
    }
    m_pending.append(tail.data(), tail.size());
    out.append(decode(m_pending));
    m_pending.resize(0);
}

QStringList LineFramer::feed(QByteArrayView bytes)
{
    QStringList out;
    const char* d = bytes.data();
    const qsizetype n = bytes.size();
    if (n == 0)
        return out;

    qsizetype start = 0; // first byte of the current line in this arrival
    qsizetype pos = 0;
    while (pos < n) {
        const void* hit = std::memchr(d + pos, '\n', size_t(n - pos));
        if (!hit)
            break;
        const qsizetype i = static_cast<const char*>(hit) - d;
        const bool afterCR = i > 0 ? d[i - 1] == '\r' : m_lastWasCR;
        if (!afterCR || i == n - 1) {
            emitLine(out, QByteArrayView(d + start, i - start));
            start = i + 1;
        }
        pos = i + 1;
    }

    if (start < n) {
        // The start of a line whose end has not arrived: keep it for the next
        // arrival, unless the line is already too long.
        const qsizetype rest = n - start;
        if (m_skipping) {
            // still inside a discarded line
        } else if (m_pending.size() + rest > m_maxLine) {
            ++m_discarded;
            m_skipping = true;
            m_pending.resize(0);
        } else {
            m_pending.append(d + start, rest);
        }
    }
    m_lastWasCR = d[n - 1] == '\r';
    return out;
}

} // namespace listerra
