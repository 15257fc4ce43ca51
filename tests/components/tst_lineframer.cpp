/*
 * Tests LineFramer, which turns arrivals of raw bytes into Windows-1252-decoded text lines and
 * carries an unfinished tail from one arrival to the next. A line ends at an LF, except that an LF
 * right after a CR ends the line only when that CR LF closes an arrival, and the CR then stays in
 * the line. Lines longer than maxLine are dropped and counted in discardedLines, and reset()
 * forgets the tail. feed() returns the lines as a list, while forEachLine() hands them one by one
 * to a callback that may stop early, reset the framer or feed it again.
 */
#include "components/receiverprotocol/lineframer.h"
#include "components/receiverprotocol/messages.h"
#include "platform/codec.h"

#include <QTest>

using namespace receiverprotocol;

using Arrivals = QList<QByteArray>;

namespace {

// Feeds the arrivals in order to one framer and joins their lines, so a tail left by one arrival
// reaches the next, as on one connection.
QStringList feedAll(LineFramer& framer, const Arrivals& arrivals)
{
    QStringList lines;
    for (const QByteArray& a : arrivals)
        lines += framer.feed(a);
    return lines;
}

} // namespace

class TestLineFramer : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives one connection's arrivals, every line expected from them, and the bytes still
    // pending afterwards; no row comes near the default line limit.
    void framing_data()
    {
        QTest::addColumn<Arrivals>("arrivals");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("pending");

        QTest::newRow("two lines in one arrival")
            << Arrivals{"A|B|||\nC|D|||\n"} << QStringList{"A|B|||", "C|D|||"} << 0;
        // The CR LF is followed by more bytes in the same arrival, so it is data, and only the
        // final LF ends the line.
        QTest::newRow("CR LF inside a line stays")
            << Arrivals{"X|Y\r\nZ|||\n"} << QStringList{"X|Y\r\nZ|||"} << 0;
        // Here the same CR LF closes the arrival, so it ends the line; only the LF is dropped and
        // the CR stays in the line.
        QTest::newRow("CR LF at the end of the arrival ends the line")
            << Arrivals{"A|||\r\n"} << QStringList{"A|||\r"} << 0;
        QTest::newRow("lines then CR LF at the end")
            << Arrivals{"A|||\nB|\r\nC|||\r\n"} << QStringList{"A|||", "B|\r\nC|||\r"} << 0;
        // The first CR LF has bytes after it and stays inside; the second closes the arrival and
        // ends the line, which gives "A|\r\n\r".
        QTest::newRow("CR LF twice, only the last ends")
            << Arrivals{"A|\r\n\r\n"} << QStringList{"A|\r\n\r"} << 0;
        QTest::newRow("CR LF alone") << Arrivals{"\r\n"} << QStringList{"\r"} << 0;
        // An LF with nothing before it yields an empty line instead of being skipped.
        QTest::newRow("LF at the start") << Arrivals{"\nA|\n"} << QStringList{"", "A|"} << 0;
        QTest::newRow("two LF in a row")
            << Arrivals{"A|\n\nB|\n"} << QStringList{"A|", "", "B|"} << 0;
        QTest::newRow("line without a bar is returned")
            << Arrivals{"hello\nA|\n"} << QStringList{"hello", "A|"} << 0;
        QTest::newRow("lone CR is data") << Arrivals{"A\rB|\n"} << QStringList{"A\rB|"} << 0;
        QTest::newRow("empty arrival") << Arrivals{""} << QStringList{} << 0;

        // Tails are carried to the next arrival.
        QTest::newRow("tail is kept") << Arrivals{"A|||\nB|"} << QStringList{"A|||"} << 2;
        QTest::newRow("tail is joined to the next arrival")
            << Arrivals{"A|||\nB|", "C|||\n"} << QStringList{"A|||", "B|C|||"} << 0;
        // The first two arrivals hold no LF and only build the tail; the third finishes the line
        // and leaves "X" as one pending byte.
        QTest::newRow("tail over three arrivals") << Arrivals{"NOL_", "BCAST|1|", "HIGH|||\nX"}
                                                  << QStringList{"NOL_BCAST|1|HIGH|||"} << 1;
        // Nothing ends a line, so "A|B" and "|C" make five pending bytes, and the empty arrival
        // adds nothing.
        QTest::newRow("arrival without any line end")
            << Arrivals{"A|B", "", "|C"} << QStringList{} << 5;
        QTest::newRow("LF alone ends the tail")
            << Arrivals{"A|B|", "\n"} << QStringList{"A|B|"} << 0;
        // The CR held at the end of the first arrival pairs with the LF that opens the next one;
        // that LF is not the arrival's last byte, so the pair is inner data.
        QTest::newRow("CR LF across arrivals stays inside")
            << Arrivals{"A|\r", "\nB|\n"} << QStringList{"A|\r\nB|"} << 0;
        // The LF is the whole second arrival, so the CR LF closes an arrival and ends the line, CR
        // kept.
        QTest::newRow("CR then LF as the whole next arrival ends the line")
            << Arrivals{"A|\r", "\n"} << QStringList{"A|\r"} << 0;
        // The cut falls right after the inner CR LF, so it closes the first arrival and splits
        // what would otherwise be one line.
        QTest::newRow("cut right after an inner CR LF ends the line there")
            << Arrivals{"X|Y\r\n", "Z|||\n"} << QStringList{"X|Y\r", "Z|||"} << 0;
        QTest::newRow("CR at the end of one arrival, text next")
            << Arrivals{"A\r", "B|\n"} << QStringList{"A\rB|"} << 0;
    }

    // Besides the lines and the pending bytes, every row must leave discardedLines at zero.
    void framing()
    {
        QFETCH(Arrivals, arrivals);
        QFETCH(QStringList, lines);
        QFETCH(int, pending);
        LineFramer framer;
        QCOMPARE(feedAll(framer, arrivals), lines);
        QCOMPARE(framer.pendingBytes(), qsizetype(pending));
        QCOMPARE(framer.discardedLines(), qsizetype(0));
    }

    void splitAtEveryBytePosition_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("innerCrLfEnd"); // position just past an inner CR LF, or -1

        QTest::newRow("broadcast") << QByteArray("NOL_BCAST|12|HIGH|ALLTEXT|00:00:01:05|Caf\xE9 "
                                                 "\x80 news|Ann|ann@example.org|Body\x06line "
                                                 "two|x|http://example.org/|||b.png|||\n")
                                   << -1;
        QTest::newRow("three lines")
            << QByteArray("SYSMSG|||\nMSGBOX|Title|Text \x93quoted\x94|||\n\nIMHERE|a|b|||\n")
            << -1;
        // Position 14 lies just past the CR LF after "MSGBOX|T|one", so a cut there makes it the
        // end of the first arrival.
        QTest::newRow("inner CR LF") << QByteArray("MSGBOX|T|one\r\ntwo|||\nSYSMSG|||\n") << 14;
        QTest::newRow("ends in CR LF") << QByteArray("SYSMSG|||\nMSGBOX|T|x|||\r\n") << -1;
    }

    // A line cut between two arrivals at any byte frames as if it came whole.
    void splitAtEveryBytePosition()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, innerCrLfEnd);

        // The whole stream fed at once is the reference, and it must end with a complete line so
        // that nothing is pending.
        LineFramer whole;
        const QStringList expected = whole.feed(stream);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(whole.pendingBytes(), qsizetype(0));

        // Cuts at 0 and at stream.size() give one empty arrival, which must change nothing.
        for (int cut = 0; cut <= stream.size(); ++cut) {
            LineFramer framer;
            QStringList got = framer.feed(QByteArrayView(stream).first(cut));
            got += framer.feed(QByteArrayView(stream).sliced(cut));
            QCOMPARE(framer.pendingBytes(), qsizetype(0));
            // At that cut the first line comes back in two pieces; the first keeps its CR, so
            // joining them with the dropped LF rebuilds the uncut line.
            if (cut == innerCrLfEnd) {
                // The one place where the cut matters: a CR LF at the end of
                // an arrival ends the line.
                QCOMPARE(got.size(), expected.size() + 1);
                QCOMPARE(got[0] + "\n" + got[1], expected[0]);
                continue;
            }
            // The warning names the cut, which the failing QCOMPARE alone would not show.
            if (got != expected)
                qWarning() << "cut at" << cut;
            QCOMPARE(got, expected);
        }
    }

    // Each byte arrives alone; the stream has no CR directly before an LF, so no arrival ever ends
    // in a CR LF and the lines must match the whole feed, four of them counting the empty one.
    void byteByByte()
    {
        const QByteArray stream("GOOFFLINE|pw|||\nNOL_BCAST|1|LOW|x|||\n\nA\r|\n");
        LineFramer whole;
        const QStringList expected = whole.feed(stream);
        LineFramer framer;
        QStringList got;
        for (char c : stream)
            got += framer.feed(QByteArrayView(&c, 1));
        QCOMPARE(got, expected);
        QCOMPARE(got.size(), 4);
    }

    void windows1252Decoding()
    {
        LineFramer framer;
        // 0x80 and 0x9F decode to their Windows-1252 characters, while 0x81, 0x8D, 0x8F, 0x90 and
        // 0x9D, which have none, come out as the character of the same value; bytes from 0xA0 map
        // to themselves.
        const QStringList lines = framer.feed(QByteArray("A|\x80\x81\x8D\x8F\x90\x9D\x9F|"
                                                         "\xE9\xFF\xA0|plain|\n"));
        QCOMPARE(lines.size(), 1);
        const QString expected = QString("A|") + QChar(0x20AC) + QChar(0x81) + QChar(0x8D) +
                                 QChar(0x8F) + QChar(0x90) + QChar(0x9D) + QChar(0x178) + "|" +
                                 QChar(0xE9) + QChar(0xFF) + QChar(0xA0) + "|plain|";
        QCOMPARE(lines[0], expected);
    }

    void everyByteValueRoundTrips_data()
    {
        QTest::addColumn<int>("offset");
        // Different offsets put the special bytes at different places of the
        // eight-byte blocks.
        for (int o = 0; o < 9; ++o)
            QTest::addRow("offset %d", o) << o;
    }

    void everyByteValueRoundTrips()
    {
        QFETCH(int, offset);
        // The leading 'p' bytes shift the other 255 byte values; LF is left out so everything is
        // one line, and CR is followed by 0x0E, so no CR LF forms.
        QByteArray line(offset, 'p');
        for (int b = 0; b < 256; ++b) {
            if (b != '\n')
                line += char(b);
        }
        LineFramer framer;
        const QStringList lines = framer.feed(line + "\n");
        QCOMPARE(lines.size(), 1);
        // One character per byte: decoding never merges or splits bytes.
        QCOMPARE(lines[0].size(), line.size());
        QCOMPARE(lines[0], platform::fromWindows1252(line));
        // Encoding back must give the same bytes, so every byte value except LF survives the round
        // trip.
        QCOMPARE(platform::toWindows1252(lines[0]), line);
    }

    void specialByteAtEveryPosition()
    {
        // A byte of 0x80..0x9F anywhere in the line, in the wide blocks or in
        // the last few bytes, is decoded by the Windows-1252 table.
        for (int length : {1, 15, 16, 17, 40}) {
            // Each pass puts 0x80 at one position of a line of 0xE9 bytes; it must decode to the
            // euro sign there and leave U+00E9 everywhere else.
            for (int pos = 0; pos < length; ++pos) {
                QByteArray line(length, '\xE9');
                line[pos] = '\x80';
                LineFramer framer;
                const QStringList lines = framer.feed(line + "\n");
                QCOMPARE(lines.size(), 1);
                QString expected(length, QChar(0xE9));
                expected[pos] = QChar(0x20AC);
                QCOMPARE(lines[0], expected);
            }
        }
    }

    void latinOnlyLinesDecodeExactly()
    {
        // No byte in 0x80..0x9F: every byte is the character of the same value.
        QByteArray line;
        for (int b = 0xA0; b < 0x100; ++b)
            line += char(b);
        line += "ascii|";
        LineFramer framer;
        const QStringList lines = framer.feed(line + "\n");
        QCOMPARE(lines.size(), 1);
        // Each character's code must equal its byte read as unsigned, so no byte above 0x7F is
        // sign-extended.
        for (int i = 0; i < line.size(); ++i)
            QCOMPARE(lines[0][i].unicode(), char16_t(static_cast<unsigned char>(line[i])));
    }

    void longLineIsDiscarded_data()
    {
        QTest::addColumn<Arrivals>("arrivals");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("discarded");
        // maxLine is 8 in these cases.
        QTest::newRow("exactly the limit")
            << Arrivals{"12345678\n"} << QStringList{"12345678"} << 0;
        // Nine bytes exceed the limit of eight, so the line is dropped whole and counted, while
        // the lines around it pass untouched.
        QTest::newRow("one past the limit, whole")
            << Arrivals{"A|\n123456789\nB|\n"} << QStringList{"A|", "B|"} << 1;
        // After "6789" the tail holds nine bytes, over the limit, so the framer starts discarding
        // and keeps at it through "0" up to the LF.
        QTest::newRow("limit reached by the tail")
            << Arrivals{"A|\n12345", "6789", "0\nB|\n"} << QStringList{"A|", "B|"} << 1;
        QTest::newRow("exactly the limit over arrivals")
            << Arrivals{"1234", "5678\nB|\n"} << QStringList{"12345678", "B|"} << 0;
        QTest::newRow("too long, ended by CR LF at the end of an arrival")
            << Arrivals{"123456789\r\n", "B|\n"} << QStringList{"B|"} << 1;
        // The CR LF opening the second arrival is inner data, so discarding goes on through "xx"
        // until the plain LF in the third arrival.
        QTest::newRow("too long, inner CR LF does not end it")
            << Arrivals{"123456789", "\r\nxx", "\nB|\n"} << QStringList{"B|"} << 1;
        QTest::newRow("two long lines")
            << Arrivals{"123456789\nA|\n", "abcdefghij", "k\nB|\n"} << QStringList{"A|", "B|"} << 2;
    }

    void longLineIsDiscarded()
    {
        QFETCH(Arrivals, arrivals);
        QFETCH(QStringList, lines);
        QFETCH(int, discarded);
        // A limit of eight bytes keeps the long lines short to write.
        LineFramer framer(8);
        QStringList got;
        for (const QByteArray& a : arrivals) {
            got += framer.feed(a);
            // The tail may never exceed the limit, not even while a long line is being thrown
            // away.
            QVERIFY(framer.pendingBytes() <= 8);
        }
        QCOMPARE(got, lines);
        QCOMPARE(framer.discardedLines(), qsizetype(discarded));
        QCOMPARE(framer.pendingBytes(), qsizetype(0));
    }

    void oneMebibyteBound()
    {
        LineFramer framer;
        QCOMPARE(framer.maxLine(), qsizetype(1) << 20);
        QStringList got = framer.feed("LOGON|OK|||\nNOL_BCAST|1|");
        const QByteArray chunk(64 * 1024, 'x');
        // Forty 64 KiB chunks with no LF: the unfinished broadcast line must be discarded as it
        // grows, never held beyond 1 MiB.
        for (int i = 0; i < 40; ++i) { // 2.5 MiB without a line end
            got += framer.feed(chunk);
            QVERIFY(framer.pendingBytes() <= (qsizetype(1) << 20));
        }
        // The LF after "x|||" ends the discarded line; the lines after it pass again, the MSGBOX
        // one split across two arrivals.
        got += framer.feed("x|||\nSYSMSG|||\nMSGBOX|T|");
        got += framer.feed("hi|||\n");
        QCOMPARE(got, (QStringList{"LOGON|OK|||", "SYSMSG|||", "MSGBOX|T|hi|||"}));
        QCOMPARE(framer.discardedLines(), qsizetype(1));

        // A line of exactly 1 MiB still passes.
        const QByteArray big = QByteArray((1 << 20) - 3, 'y') + "|||";
        QCOMPARE(big.size(), qsizetype(1) << 20);
        // Fed in two parts, so the tail grows to exactly the limit, which is still kept; the
        // discard count stays at one.
        QStringList bigLines = framer.feed(big.first(1000));
        bigLines += framer.feed(QByteArray(big.sliced(1000)) + "\nA|\n");
        QCOMPARE(bigLines.size(), 2);
        QCOMPARE(bigLines[0].size(), qsizetype(big.size()));
        QCOMPARE(framer.discardedLines(), qsizetype(1));
    }

    void resetDropsTheTail()
    {
        // With the limit of eight, the three bytes "A|B" are a tail, not a long line.
        LineFramer framer(8);
        framer.feed("A|B");
        QCOMPARE(framer.pendingBytes(), qsizetype(3));
        framer.reset();
        QCOMPARE(framer.pendingBytes(), qsizetype(0));
        QCOMPARE(framer.feed("C|\n"), QStringList{"C|"});

        // A CR held from the old connection does not pair with an LF of the new one.
        framer.feed("A|\r");
        framer.reset();
        QCOMPARE(framer.feed("\nB|\n"), (QStringList{"", "B|"}));

        // Nor does a discarded line go on swallowing the new connection's data.
        framer.feed("123456789");
        framer.reset();
        QCOMPARE(framer.feed("B|\n"), QStringList{"B|"});
    }

    void lineWithoutBarHasNoFields()
    {
        // The framer returns such lines; reading them finds no message, which
        // is how the dispatcher knows to skip them.
        LineFramer framer;
        // The empty line and the line without a bar come back like any other line; only
        // readServerMessage turns them down.
        const QStringList lines = framer.feed("LOGON|FAILED|x|||\n\nno bars here\n");
        QCOMPARE(lines.size(), 3);
        QCOMPARE(splitFields(lines[0]).size(), 5);
        QVERIFY(readServerMessage(lines[0]).has_value());
        QVERIFY(!readServerMessage(lines[1]).has_value());
        QVERIFY(!readServerMessage(lines[2]).has_value());
    }

    // forEachLine gives the lines, arrival by arrival, with the same state
    // left behind.
    void forEachGivesTheLinesOfFeed_data() { framing_data(); }
    // The callback takes every line by returning true, and forEachLine must then return true; the
    // rows of framing must give the same lines and pending bytes.
    void forEachGivesTheLinesOfFeed()
    {
        QFETCH(Arrivals, arrivals);
        QFETCH(QStringList, lines);
        QFETCH(int, pending);
        LineFramer decoded;
        QStringList gotDecoded;
        for (const QByteArray& a : arrivals) {
            QVERIFY(decoded.forEachLine(a, [&](const QString& line) {
                gotDecoded << line;
                return true;
            }));
        }
        QCOMPARE(gotDecoded, lines);
        QCOMPARE(decoded.pendingBytes(), qsizetype(pending));
    }

    void forEachLineAtEveryCutAndLength()
    {
        // Lines of every length around the block sizes, with a special byte.
        QByteArray stream;
        // Line n holds n 'a' bytes and a bar, with 0x93 before the bar when n is not a multiple of
        // three, so line lengths rise with n up to 70 bytes.
        for (int n = 0; n < 70; ++n)
            stream += QByteArray(n, 'a') + (n % 3 ? "\x93|" : "|") + '\n';
        LineFramer whole;
        const QStringList expected = whole.feed(stream);
        // Cutting at every seventh byte, from 0 on, spreads the split over all these lengths while
        // keeping the run short.
        for (int cut = 0; cut <= stream.size(); cut += 7) {
            LineFramer framer;
            QStringList got;
            auto take = [&](const QString& line) {
                got << line;
                return true;
            };
            framer.forEachLine(QByteArrayView(stream).first(cut), take);
            framer.forEachLine(QByteArrayView(stream).sliced(cut), take);
            QCOMPARE(got, expected);
        }
    }

    void keptLineStaysWhenTheBufferIsReused()
    {
        LineFramer framer;
        QStringList kept;
        // The third line is longer than the second; each line the callback stored must keep its
        // own text after the later lines are decoded.
        framer.forEachLine("first line|\nsecond|\nthird line, longer|\n", [&](const QString& l) {
            kept << l;
            return true;
        });
        QCOMPARE(kept, (QStringList{"first line|", "second|", "third line, longer|"}));
    }

    void stoppingDropsTheRestOfTheArrival()
    {
        LineFramer framer;
        QStringList got;
        // The callback returns false after the second line, so "C|" is never handed out and
        // forEachLine returns false.
        QVERIFY(!framer.forEachLine("A|\nB|\nC|\nD", [&](const QString& l) {
            got << l;
            return got.size() < 2;
        }));
        QCOMPARE(got, (QStringList{"A|", "B|"}));
        // The tail was settled before the lines were handed out.
        QCOMPARE(framer.pendingBytes(), qsizetype(1));
        // The kept "D" joins the next arrival.
        QCOMPARE(framer.feed("|\n"), QStringList{"D|"});
    }

    void resetWhileHandingOutLines()
    {
        // As with the list: the arrival's lines are all handed out, and the
        // reset drops the tail.
        LineFramer framer;
        QStringList got;
        // Resetting during the first line drops only the tail "C"; "B|" was already framed from
        // this arrival and is still handed out.
        QVERIFY(framer.forEachLine("A|\nB|\nC", [&](const QString& l) {
            got << l;
            if (got.size() == 1)
                framer.reset();
            return true;
        }));
        QCOMPARE(got, (QStringList{"A|", "B|"}));
        QCOMPARE(framer.pendingBytes(), qsizetype(0));
        QCOMPARE(framer.feed("D|\n"), QStringList{"D|"});
    }

    void feedAgainWhileHandingOutLines()
    {
        // A nested event loop delivers the next arrival in the middle of this
        // one: its lines come at that point, joined to this arrival's tail.
        LineFramer framer;
        QStringList got;
        bool nested = false;
        framer.forEachLine("A|\nB|\nC", [&](const QString& l) {
            got << l;
            if (!nested) {
                nested = true;
                // The nested feed runs while "A|" is being handed out: it joins the held tail "C"
                // with "|\n", returns "C|" and "E|" at once, and only then does "B|" follow from
                // the outer arrival.
                got += framer.feed("|\nE|\n");
            }
            return true;
        });
        QCOMPARE(got, (QStringList{"A|", "C|", "E|", "B|"}));
        QCOMPARE(framer.pendingBytes(), qsizetype(0));
    }

    void longLineIsDiscardedByForEach()
    {
        LineFramer framer(8);
        QStringList got;
        auto take = [&](const QString& l) {
            got << l;
            return true;
        };
        framer.forEachLine("A|\n0123", take);
        // With the held "0123" the tail would reach ten bytes, so it is dropped, and discarding
        // goes on until the LF after "xx|".
        framer.forEachLine("456789", take); // too long: dropped up to its end
        framer.forEachLine("xx|\nB|\n123456789|\nC|\n", take);
        QCOMPARE(got, (QStringList{"A|", "B|", "C|"}));
        QCOMPARE(framer.discardedLines(), qsizetype(2));
        QCOMPARE(framer.pendingBytes(), qsizetype(0));
    }

    void decodeIntoAReusedString()
    {
        // Every byte value, at every offset and length, into a string reused
        // each time.
        QByteArray all;
        // Three runs of all 256 byte values, so every slice below, starting at 0 to 39 and up to
        // 99 bytes long, stays inside the array.
        for (int i = 0; i < 3; ++i)
            for (int b = 0; b < 256; ++b)
                all += char(b);
        QString buffer;
        for (int from = 0; from < 40; ++from) {
            for (int n = 0; n < 100; ++n) {
                const QByteArrayView bytes = QByteArrayView(all).sliced(from, n);
                const QString expected = platform::fromWindows1252(bytes);
                platform::fromWindows1252Into(buffer, bytes);
                QCOMPARE(buffer, expected);
                // The reused string must hold a null right after its n characters, as a freshly
                // made QString does.
                QCOMPARE(buffer.utf16()[n], u'\0');
            }
        }
        // A copy held elsewhere is not written over.
        platform::fromWindows1252Into(buffer, "abc");
        // The copy shares the buffer's data; decoding into the buffer again must leave the copy
        // unchanged.
        const QString copy = buffer;
        platform::fromWindows1252Into(buffer, "xyz");
        QCOMPARE(copy, QStringLiteral("abc"));
        QCOMPARE(buffer, QStringLiteral("xyz"));
    }
};

QTEST_GUILESS_MAIN(TestLineFramer)
#include "tst_lineframer.moc"
