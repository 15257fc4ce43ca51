#include "wireformat.h"

#include "lineframer.h"
#include "receivermodule.h"

#include <QLatin1StringView>

#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LISTERRA_X86 1
#endif

namespace listerra {

namespace {

const QString kEmpty;

// Finds the positions of the first max terminators of p[0..n) and stores
// them in pos; returns how many it found (at most max). Plain version.
template <class Char>
int findTerminatorsPlain(const Char* p, qsizetype n, Char terminator, qsizetype* pos, int max,
                         qsizetype from = 0)
{
    int k = 0;
    for (qsizetype i = from; i < n && k < max; ++i) {
        if (p[i] == terminator)
            pos[k++] = i;
    }
    return k;
}

#if defined(LISTERRA_X86)
bool haveAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

__attribute__((target("avx2"))) int
findTerminatorsAvx2(const char16_t* p, qsizetype n, char16_t terminator, qsizetype* pos, int max)
{
    const __m256i term = _mm256_set1_epi16(short(terminator));
    int k = 0;
    qsizetype i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        unsigned mask = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, term)));
        while (mask) {
            if (k == max)
                return k;
            const int bit = __builtin_ctz(mask);
            pos[k++] = i + bit / 2;
            mask &= mask - 1;
            mask &= mask - 1; // both bytes of the character
        }
    }
    return k + findTerminatorsPlain(p, n, terminator, pos + k, max - k, i);
}

__attribute__((target("avx2"))) int findTerminatorsAvx2(const char* p, qsizetype n, char terminator,
                                                        qsizetype* pos, int max)
{
    const __m256i term = _mm256_set1_epi8(terminator);
    int k = 0;
    qsizetype i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        unsigned mask = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, term)));
        while (mask) {
            if (k == max)
                return k;
            pos[k++] = i + __builtin_ctz(mask);
            mask &= mask - 1;
        }
    }
    return k + findTerminatorsPlain(p, n, terminator, pos + k, max - k, i);
}
#endif

template <class Char>
int findTerminators(const Char* p, qsizetype n, Char terminator, qsizetype* pos, int max)
{
#if defined(LISTERRA_X86)
    if (haveAvx2())
        return findTerminatorsAvx2(p, n, terminator, pos, max);
#endif
    return findTerminatorsPlain(p, n, terminator, pos, max);
}

// Room for one terminator more than fields, to tell a text of too many fields.
qsizetype g_positions[kMaxFields + 1];

// Writes the fields between the terminators found in p[0..n) into InFields;
// store(k, from, length) writes field k. False when there are more than
// kMaxFields terminators.
template <class Char, class Store>
bool splitWith(const Char* p, qsizetype n, Char terminator, Store&& store)
{
    const int found = findTerminators(p, n, terminator, g_positions, kMaxFields + 1);
    const int k = found > kMaxFields ? kMaxFields : found;
    qsizetype last = 0;
    for (int f = 0; f < k; ++f) {
        store(f + 1, last, g_positions[f] - last);
        last = g_positions[f] + 1;
    }
    Module().InFieldCount = k;
    return found <= kMaxFields;
}

bool splitInto(const QString& text, char16_t terminator)
{
    // Hold a reference of our own: the text may be one of the entries that
    // the split is about to overwrite.
    const QString held = text;
    const auto* p = reinterpret_cast<const char16_t*>(held.constData());
    FieldArray& fields = InFields();
    return splitWith(p, held.size(), terminator, [&](int k, qsizetype from, qsizetype length) {
        fields.assign(k, QStringView(p + from, length));
    });
}

} // namespace

const QString& FieldArray::operator[](int i) const
{
    if (i < 0 || i > kMaxFields)
        return kEmpty;
    return m_fields[size_t(i)];
}

bool FieldArray::set(int i, const QString& v)
{
    if (i < 0 || i > kMaxFields)
        return false;
    m_fields[size_t(i)] = v;
    return true;
}

bool FieldArray::assign(int i, QStringView chars)
{
    if (i < 0 || i > kMaxFields)
        return false;
    QString& s = m_fields[size_t(i)];
    if (s.isDetached() && s.capacity() >= chars.size()) {
        // Reuse the entry's memory (resize keeps the capacity in Qt 6).
        s.resize(chars.size());
        if (!chars.isEmpty())
            std::memcpy(s.data(), chars.data(), size_t(chars.size()) * sizeof(QChar));
    } else {
        s = chars.toString();
    }
    return true;
}

bool FieldArray::assignWindows1252(int i, QByteArrayView bytes, qsizetype readable)
{
    if (i < 0 || i > kMaxFields)
        return false;
    decodeWindows1252Into(m_fields[size_t(i)], bytes, readable);
    return true;
}

void FieldArray::erase()
{
    for (QString& s : m_fields)
        s.clear();
}

FieldArray& InFields()
{
    return Module().InFields;
}

FieldArray& OutFields()
{
    return Module().OutFields;
}

bool SplitFields(const QString& text)
{
    return splitInto(text, u'|');
}

bool SplitQueueFields(const QString& text)
{
    return splitInto(text, char16_t(127));
}

bool SplitWireFields(QByteArrayView line)
{
    const char* p = line.data();
    FieldArray& fields = InFields();
    return splitWith(p, line.size(), '|', [&](int k, qsizetype from, qsizetype length) {
        // The rest of the line may be read past the field.
        fields.assignWindows1252(k, QByteArrayView(p + from, length), line.size() - from);
    });
}

int FieldCount()
{
    return Module().InFieldCount;
}

QString JoinFields(int count, const FieldArray& fields)
{
    if (count < 1)
        return {};
    if (count > kMaxFields)
        count = kMaxFields;
    qsizetype size = count - 1;
    for (int i = 1; i <= count; ++i)
        size += fields[i].size();
    QString out;
    out.reserve(size);
    out += fields[1];
    for (int i = 2; i <= count; ++i) {
        out += u'|';
        out += fields[i];
    }
    return out;
}

QString ExpandLineBreaks(const QString& text)
{
    QString out = text;
    out.replace(QChar(6), QLatin1StringView("\r\n"));
    return out;
}

QString FlattenLineBreaks(const QString& text)
{
    QString out = text;
    out.replace(u'\r', u' ');
    out.replace(u'\n', u' ');
    return out;
}

QString BuildOutLine(int n)
{
    return JoinFields(n, OutFields()) + QLatin1StringView("|||\n");
}

QString BuildLogOnLine(const QString& email, const QString& ipAddress, const QString& password)
{
    FieldArray& f = OutFields();
    f.erase();
    const QString clientType = QStringLiteral("CC-RO");
    f.set(1, QStringLiteral("LOGON"));
    f.set(2, clientType);
    f.set(3, email);
    f.set(4, ipAddress);
    f.set(5, clientType);
    f.set(6, QStringLiteral("1024"));
    f.set(7, QStringLiteral("1024"));
    f.set(8, QStringLiteral("1024"));
    f.set(9, QStringLiteral("0"));
    f.set(10, QStringLiteral("3.0"));
    f.set(11, QStringLiteral("0"));
    f.set(12, password);
    f.set(13, clientType);
    f.set(14, clientType);
    f.set(17, QStringLiteral("2"));
    f.set(18, QStringLiteral("0"));
    return BuildOutLine(18);
}

QString BuildImHereLine(const QString& email)
{
    FieldArray& f = OutFields();
    f.erase();
    f.set(1, QStringLiteral("IMHERE"));
    f.set(2, email);
    f.set(3, QStringLiteral("AVA"));
    return BuildOutLine(3);
}

QString BuildRegNewLine(const RegNewRequest& r)
{
    FieldArray& f = OutFields();
    f.erase();
    f.set(1, QStringLiteral("REGNEW"));
    f.set(3, r.email);
    f.set(4, r.nickName);
    f.set(5, r.firstName);
    f.set(6, r.lastName);
    f.set(7, r.password);
    f.set(8, r.ipAddress);
    f.set(11, r.daemonPort);
    f.set(13, QStringLiteral("1"));
    f.set(14, QStringLiteral("True"));
    f.set(15, r.city);
    f.set(16, r.state);
    f.set(17, r.country);
    f.set(18, r.zip);
    f.set(19, r.age);
    f.set(20, QString::number(r.gender));
    f.set(21, r.telephone);
    f.set(22, r.homePage);
    f.set(23, r.wirelessEmail);
    f.set(24, FlattenLineBreaks(r.comments));
    f.set(25, r.date.isValid() ? r.date.toString(QStringLiteral("MM/yyyy")) : QString());
    f.set(26, QStringLiteral("3.0"));
    f.set(27, QStringLiteral("0"));
    f.set(28, r.city);
    f.set(29, QStringLiteral("CC-RO"));
    f.set(30, r.zip);
    f.set(31, r.zip);
    f.set(32, r.zip);
    return BuildOutLine(32);
}

QString DefaultServerList(const QString& address)
{
    return QLatin1StringView("GLOBAL_NOLVARTCP|1|1|") + address + QLatin1StringView("|1961|||\n");
}

int LeadingNumber(const QString& text)
{
    auto isBlank = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; };
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    qint64 value = 0;
    constexpr qint64 limit = qint64(std::numeric_limits<int>::max()) + 1;
    for (; i < n; ++i) {
        const QChar c = text[i];
        if (isBlank(c))
            continue;
        if (c < u'0' || c > u'9')
            break;
        if (value < limit)
            value = value * 10 + (c.unicode() - u'0');
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(value);
}

} // namespace listerra
