#include "lineframer.h"

#include "platform/codec.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LISTERRA_X86 1
#endif

namespace listerra {

namespace {

// A byte b is one of 0x80..0x9F, the only range where Windows-1252 differs
// from Latin-1, when (b & 0xE0) == 0x80.
inline bool isWindows1252Special(unsigned char b)
{
    return (b & 0xE0) == 0x80;
}

// The characters of the bytes 0x80..0x9F, taken once from the codec.
const char16_t* specialChars()
{
    static const QString table = [] {
        char bytes[32];
        for (int b = 0; b < 32; ++b)
            bytes[b] = char(0x80 + b);
        return platform::fromWindows1252(QByteArrayView(bytes, 32));
    }();
    return reinterpret_cast<const char16_t*>(table.constData());
}

void widenPlain(char16_t* dst, const unsigned char* src, qsizetype n)
{
    const char16_t* special = nullptr;
    for (qsizetype i = 0; i < n; ++i) {
        if (isWindows1252Special(src[i])) {
            if (!special)
                special = specialChars();
            dst[i] = special[src[i] - 0x80];
        } else {
            dst[i] = src[i];
        }
    }
}

#if defined(LISTERRA_X86)
// Widens the 32 bytes at src + i into dst + i; only the bytes of keep (one bit
// a byte) are checked for 0x80..0x9F.
__attribute__((target("avx2"), always_inline)) inline void
widenBlockAvx2(char16_t* dst, const unsigned char* src, qsizetype i, unsigned keep)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 16),
                        _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
    const __m256i tops = _mm256_set1_epi8(char(0xE0));
    const __m256i high = _mm256_set1_epi8(char(0x80));
    unsigned special =
        unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v, tops), high))) & keep;
    if (special) {
        const char16_t* table = specialChars();
        do {
            const qsizetype j = i + __builtin_ctz(special);
            dst[j] = table[src[j] - 0x80];
            special &= special - 1;
        } while (special);
    }
}

// Widens n bytes to characters. srcRoom bytes may be read from src and
// dstRoom characters written to dst (both at least n): when there is room,
// the last part of the text is done as one whole block past its end.
__attribute__((target("avx2"))) void widenAvx2(char16_t* dst, qsizetype dstRoom,
                                               const unsigned char* src, qsizetype srcRoom,
                                               qsizetype n)
{
    qsizetype i = 0;
    for (; i + 32 <= n; i += 32)
        widenBlockAvx2(dst, src, i, ~0u);
    if (i == n)
        return;
    if (i + 32 <= srcRoom && i + 32 <= dstRoom) {
        widenBlockAvx2(dst, src, i, (1u << (n - i)) - 1);
        return;
    }
    widenPlain(dst + i, src + i, n - i);
}

bool haveAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

void widen(char16_t* dst, qsizetype dstRoom, const unsigned char* src, qsizetype srcRoom,
           qsizetype n)
{
#if defined(LISTERRA_X86)
    if (haveAvx2())
        return widenAvx2(dst, dstRoom, src, srcRoom, n);
#endif
    (void)dstRoom;
    (void)srcRoom;
    widenPlain(dst, src, n);
}

QString decode(QByteArrayView bytes)
{
    QString out;
    decodeWindows1252Into(out, bytes);
    return out;
}

} // namespace

void decodeWindows1252Into(QString& out, QByteArrayView bytes, qsizetype readable)
{
    const qsizetype n = bytes.size();
    if (n == 0) {
        if (out.isDetached())
            out.resize(0);
        else
            out = QString(0, Qt::Uninitialized);
        return;
    }
    if (readable < n)
        readable = n;
    // Room for one whole block of 32 past the end.
    const qsizetype room = (n + 31) & ~qsizetype(31);
    if (!out.isDetached() || out.capacity() < room) {
        out = QString();
        out.reserve(room);
    }
    out.resize(n); // keeps the capacity
    auto* dst = reinterpret_cast<char16_t*>(out.data());
    widen(dst, out.capacity(), reinterpret_cast<const unsigned char*>(bytes.data()), readable, n);
    // A block written past the end may have covered the terminating null.
    dst[n] = u'\0';
}

LineFramer::LineFramer(qsizetype maxLine) : m_maxLine(maxLine < 0 ? 0 : maxLine) {}

void LineFramer::reset()
{
    m_pending.clear();
    m_skipping = false;
    m_lastWasCR = false;
}

QStringList LineFramer::feed(QByteArrayView bytes)
{
    QStringList out;
    forEachRawLine(bytes, [&](QByteArrayView line) {
        out.append(decode(line));
        return true;
    });
    return out;
}

bool LineFramer::feedRaw(QByteArrayView bytes, LineSink sink)
{
    const char* d = bytes.data();
    const qsizetype n = bytes.size();
    if (n == 0)
        return true;

    // An LF at i ends a line unless it follows a CR, or when it is the last
    // byte of the arrival.
    const bool crBefore = m_lastWasCR;
    auto endsLine = [&](qsizetype i) {
        return i == n - 1 || !(i > 0 ? d[i - 1] == '\r' : crBefore);
    };

    // The last line end of the arrival: what follows it is the new tail.
    qsizetype lastEnd = -1;
    for (qsizetype to = n; to > 0;) {
        const void* hit = memrchr(d, '\n', size_t(to));
        if (!hit)
            break;
        const qsizetype i = static_cast<const char*>(hit) - d;
        if (endsLine(i)) {
            lastEnd = i;
            break;
        }
        to = i;
    }

    // Settle the framer's state before any line is handed out: the sink may
    // reset the framer, feed it again or destroy its owner.
    // The held bytes go out with the first line; the spare buffer (memory of
    // an earlier arrival) takes the new tail.
    QByteArray head;
    head.swap(m_pending);
    m_pending.swap(m_spare);
    m_pending.resize(0);
    const bool headSkipping = m_skipping;
    const qsizetype maxLine = m_maxLine;
    m_lastWasCR = d[n - 1] == '\r';
    const qsizetype tailStart = lastEnd + 1;
    if (lastEnd < 0) {
        // No line ends here: the whole arrival continues the held line.
        if (headSkipping) {
            // still inside a discarded line
        } else if (head.size() + n > maxLine) {
            ++m_discarded;
            m_skipping = true;
        } else {
            head.append(d, n);
            m_pending.swap(head);
            m_spare.swap(head);
        }
        return true;
    }
    m_skipping = false;
    if (tailStart < n) {
        // The start of a line whose end has not arrived: keep it for the next
        // arrival, unless the line is already too long.
        const qsizetype rest = n - tailStart;
        if (rest > maxLine) {
            ++m_discarded;
            m_skipping = true;
        } else {
            m_pending.append(d + tailStart, rest);
        }
    }

    // The lines up to the last line end.
    qsizetype start = 0;
    bool first = true;
    for (qsizetype pos = 0; pos <= lastEnd;) {
        const qsizetype i =
            static_cast<const char*>(std::memchr(d + pos, '\n', size_t(lastEnd + 1 - pos))) - d;
        pos = i + 1;
        if (!endsLine(i))
            continue;
        QByteArrayView line(d + start, i - start);
        start = i + 1;
        if (first) {
            first = false;
            if (headSkipping)
                continue; // the end of a line that was too long: dropped with its end
            if (head.size() + line.size() > maxLine) {
                ++m_discarded;
                continue;
            }
            if (!head.isEmpty()) {
                head.append(line.data(), line.size());
                if (!sink.call(sink.context, head))
                    return false;
                continue;
            }
        } else if (line.size() > maxLine) {
            ++m_discarded;
            continue;
        }
        if (!sink.call(sink.context, line))
            return false;
    }
    // Still here (every line went on): keep the head's memory for later.
    head.resize(0);
    m_spare.swap(head);
    return true;
}

} // namespace listerra
