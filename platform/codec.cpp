#include "codec.h"

#include <array>

namespace platform {

namespace {

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves undefined
// map to the C1 control character of the same value, so every byte survives a
// round trip. 0xA0..0xFF are the Latin-1 characters of the same value.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98-9F
};

// Byte -> character for 0x80..0xFF.
constexpr std::array<char16_t, 128> makeDecodeTable()
{
    std::array<char16_t, 128> t{};
    for (int i = 0; i < 128; ++i)
        t[i] = i < 32 ? kHigh[i] : char16_t(0x80 + i);
    return t;
}
constexpr std::array<char16_t, 128> kDecode = makeDecodeTable();

// Every byte -> character (the 128-entry table above, ASCII below it), for the
// loops that meet non-ASCII bytes.
constexpr std::array<char16_t, 256> makeDecodeAllTable()
{
    std::array<char16_t, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[b] = b < 0x80 ? char16_t(b) : kDecode[b - 0x80];
    return t;
}
constexpr std::array<char16_t, 256> kDecodeAll = makeDecodeAllTable();

// Character -> byte, by 256-character page: pages 0x00, 0x01, 0x02, 0x20 and
// 0x21 hold every character Windows-1252 has; all other pages give '?'.
constexpr int kPageCount = 6; // "none", 0x00, 0x01, 0x02, 0x20, 0x21
using EncodePages = std::array<std::array<char, 256>, kPageCount>;

constexpr int pageSlot(int page)
{
    switch (page) {
    case 0x00:
        return 1;
    case 0x01:
        return 2;
    case 0x02:
        return 3;
    case 0x20:
        return 4;
    case 0x21:
        return 5;
    default:
        return 0;
    }
}

constexpr EncodePages makeEncodePages()
{
    EncodePages pages{};
    for (auto& page : pages)
        page.fill('?');
    for (int b = 0; b < 256; ++b) {
        const char16_t c = b < 0x80 ? char16_t(b) : kDecode[b - 0x80];
        pages[pageSlot(c >> 8)][c & 0xFF] = char(b);
    }
    return pages;
}
constexpr EncodePages kEncodePages = makeEncodePages();

constexpr std::array<unsigned char, 256> makePageIndex()
{
    std::array<unsigned char, 256> index{};
    for (int page = 0; page < 256; ++page)
        index[page] = static_cast<unsigned char>(pageSlot(page));
    return index;
}
constexpr std::array<unsigned char, 256> kPageIndex = makePageIndex();

inline char encodeOne(char16_t c)
{
    return kEncodePages[kPageIndex[c >> 8]][c & 0xFF];
}

inline bool isHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
inline bool isLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

QString fromWindows1252(QByteArrayView bytes)
{
    QString out;
    fromWindows1252Into(out, bytes);
    return out;
}

void fromWindows1252Into(QString& out, QByteArrayView bytes)
{
    const qsizetype n = bytes.size();
    if (out.isDetached())
        out.resize(n); // keeps the capacity
    else
        out = QString(n, Qt::Uninitialized);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    auto* dst = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < n; ++i)
        dst[i] = kDecodeAll[in[i]];
}

QByteArray toWindows1252(QStringView text)
{
    const qsizetype n = text.size();
    QByteArray out(n, Qt::Uninitialized);
    const char16_t* in = text.utf16();
    char* dst = out.data();
    qsizetype o = 0;
    for (qsizetype i = 0; i < n;) {
        const char16_t c = in[i++];
        if (isHighSurrogate(c) && i < n && isLowSurrogate(in[i]))
            ++i; // one character outside the BMP: one '?'
        dst[o++] = encodeOne(c);
    }
    out.truncate(o);
    return out;
}

} // namespace platform
