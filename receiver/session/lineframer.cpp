#include "lineframer.h"

#include "platform/codec.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace listerra {

namespace {

// A byte b is one of 0x80..0x9F, the only range where Windows-1252 differs
// from Latin-1, when (b & 0xE0) == 0x80.
inline bool isWindows1252Special(unsigned char b)
{
    return (b & 0xE0) == 0x80;
}

// Widens the bytes to characters in one pass; the few lines that hold a byte
// of 0x80..0x9F go through the full Windows-1252 table instead.
QString decode(QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    QString out(n, Qt::Uninitialized);
    auto* dst = reinterpret_cast<char16_t*>(out.data());
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i tops = _mm_set1_epi8(char(0xE0));
    const __m128i high = _mm_set1_epi8(char(0x80));
    __m128i found = zero;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        found = _mm_or_si128(found, _mm_cmpeq_epi8(_mm_and_si128(v, tops), high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), _mm_unpackhi_epi8(v, zero));
    }
    if (_mm_movemask_epi8(found))
        return platform::fromWindows1252(bytes);
#endif
    for (; i < n; ++i) {
        if (isWindows1252Special(src[i]))
            return platform::fromWindows1252(bytes);
        dst[i] = src[i];
    }
    return out;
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
