/*
 * Checks the Windows-1252 codec in both directions against the local reference() table. Each byte
 * must decode to exactly one UTF-16 unit and encode back to the same byte. Text with no
 * single-byte form must encode to '?'. The block-edge and random tests repeat the per-byte check
 * at many lengths and positions, so the codec's fast paths are covered as well as its plain loop.
 */
#include "platform/codec.h"

#include <QRandomGenerator>
#include <QTest>

using platform::fromWindows1252;
using platform::toWindows1252;

namespace {

// The reference: Windows-1252 for 0x80..0x9F, the lossless rule for its gaps.
char16_t reference(unsigned char b)
{
    // Indexed by b - 0x80, so it covers exactly 0x80..0x9F; for example, 0x9F reads high[31], the
    // last entry.
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // Every other byte, 0x00..0x7F and 0xA0..0xFF, maps to the code unit of the same value, e.g.
    // 0xE9 to U+00E9.
    return b >= 0x80 && b < 0xA0 ? high[b - 0x80] : char16_t(b);
}

} // namespace

class TestCodec : public QObject
{
    Q_OBJECT

private slots:
    void everyByteRoundTrips()
    {
        // All 256 byte values in order, so index b of the decoded text must hold byte b's
        // character and the round trip must return the same array.
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all += char(b);
        const QString text = fromWindows1252(all);
        // One code unit per byte: nothing is dropped, merged or expanded into a surrogate pair.
        QCOMPARE(text.size(), 256);
        for (int b = 0; b < 256; ++b)
            QCOMPARE(text.at(b).unicode(), reference(uchar(b)));
        QCOMPARE(toWindows1252(text), all);
    }

    // Rows cover both ASCII ends, each edge of the 0x80..0x9F block, the gap bytes that pass
    // through as their own C1 code, and the range above the block.
    void knownMappings_data()
    {
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("unicode");
        QTest::newRow("NUL") << 0x00 << 0x0000;
        QTest::newRow("pipe") << 0x7C << 0x007C;
        QTest::newRow("DEL") << 0x7F << 0x007F;
        QTest::newRow("euro") << 0x80 << 0x20AC;
        QTest::newRow("undefined 0x81") << 0x81 << 0x0081;
        QTest::newRow("low quote") << 0x82 << 0x201A;
        QTest::newRow("undefined 0x8D") << 0x8D << 0x008D;
        QTest::newRow("undefined 0x8F") << 0x8F << 0x008F;
        QTest::newRow("undefined 0x90") << 0x90 << 0x0090;
        QTest::newRow("left quote") << 0x91 << 0x2018;
        QTest::newRow("en dash") << 0x96 << 0x2013;
        QTest::newRow("trade mark") << 0x99 << 0x2122;
        QTest::newRow("undefined 0x9D") << 0x9D << 0x009D;
        QTest::newRow("Y diaeresis") << 0x9F << 0x0178;
        QTest::newRow("nbsp") << 0xA0 << 0x00A0;
        QTest::newRow("e acute") << 0xE9 << 0x00E9;
        QTest::newRow("y diaeresis") << 0xFF << 0x00FF;
    }
    void knownMappings()
    {
        QFETCH(int, byte);
        QFETCH(int, unicode);
        // A one-byte array of that value, checked in both directions, so a character that decodes
        // right but encodes to another byte still fails.
        const QByteArray one(1, char(byte));
        QCOMPARE(fromWindows1252(one), QString(QChar(char16_t(unicode))));
        QCOMPARE(toWindows1252(QString(QChar(char16_t(unicode)))), one);
    }

    // Bytes 0x80 and 0x9F decode to other characters, so no byte decodes to U+0080 or U+009F and
    // both must encode to '?'. A surrogate pair gives one '?', and so does each lone surrogate.
    void unencodableBecomesQuestionMark_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("C1 with a 1252 meaning") << QString(QChar(0x80)) << QByteArray("?");
        QTest::newRow("C1 0x9F") << QString(QChar(0x9F)) << QByteArray("?");
        QTest::newRow("CJK") << QStringLiteral("a中b") << QByteArray("a?b");
        QTest::newRow("emoji is one char") << QStringLiteral("x😀y") << QByteArray("x?y");
        QTest::newRow("lone high surrogate") << QString(QChar(0xD83D)) + "z" << QByteArray("?z");
        QTest::newRow("lone low surrogate") << QString(QChar(0xDE00)) << QByteArray("?");
        QTest::newRow("high surrogate at end") << "z" + QString(QChar(0xD83D)) << QByteArray("z?");
        QTest::newRow("Cyrillic") << QStringLiteral("Жж") << QByteArray("??");
        // Each mapped character encodes to its byte; only the Cyrillic letter becomes '?'.
        QTest::newRow("mixed") << QStringLiteral("€ – Ÿ ж") << QByteArray("\x80 \x96 \x9F ?");
    }
    void unencodableBecomesQuestionMark()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(toWindows1252(text), bytes);
    }

    // Empty input gives empty output in both directions, whether it comes as a default-constructed
    // array or string or as a view of an empty literal.
    void emptyAndNull()
    {
        QCOMPARE(fromWindows1252(QByteArray()), QString());
        QCOMPARE(toWindows1252(QString()), QByteArray());
        QCOMPARE(fromWindows1252(QByteArrayView("")).size(), 0);
    }

    // The fast paths work on blocks of 16: put one special character at every
    // position around the block edges of a long ASCII text.
    void specialCharacterAtEveryPosition()
    {
        // Lengths sit just below, at and just above one and two blocks of 16, plus 50, which
        // leaves a partial tail after three full blocks.
        for (int len : {1, 15, 16, 17, 31, 32, 33, 50}) {
            for (int pos = 0; pos < len; ++pos) {
                // Two bytes from the 0x80..0x9F block, one mapped and one a gap, and two from
                // above it.
                for (unsigned char special : {0x80, 0x9D, 0xE9, 0xFF}) {
                    QByteArray bytes(len, 'a');
                    bytes[pos] = char(special);
                    const QString text = fromWindows1252(bytes);
                    QCOMPARE(text.size(), len);
                    QCOMPARE(text.at(pos).unicode(), reference(special));
                    // Checks the character after the special one, wrapping to index 0 at the end.
                    // When len is 1 the wrap lands back on pos, so the expected value is the
                    // special character itself.
                    QCOMPARE(text.at((pos + 1) % len == pos ? pos : (pos + 1) % len).unicode(),
                             (pos + 1) % len == pos ? reference(special) : u'a');
                    QCOMPARE(toWindows1252(text), bytes);
                }
                // The encoder's side: one CJK unit among ASCII must become exactly one '?' at the
                // same index.
                QString wide(len, QLatin1Char('b'));
                wide[pos] = QChar(0x4E2D);
                QByteArray expected(len, 'b');
                expected[pos] = '?';
                QCOMPARE(toWindows1252(wide), expected);
            }
        }
    }

    void randomStreamsRoundTrip()
    {
        // A fixed seed gives the same streams on every run, so a failure can be repeated.
        QRandomGenerator rng(1961);
        for (int round = 0; round < 20; ++round) {
            QByteArray bytes(int(rng.bounded(1, 5000)), Qt::Uninitialized);
            for (char& c : bytes)
                c = char(rng.bounded(round % 2 ? 128 : 256));
            const QString text = fromWindows1252(bytes);
            for (qsizetype i = 0; i < bytes.size(); ++i)
                QCOMPARE(text.at(i).unicode(), reference(uchar(bytes[i])));
            QCOMPARE(toWindows1252(text), bytes);
        }
    }
};

QTEST_MAIN(TestCodec)
#include "tst_codec.moc"
