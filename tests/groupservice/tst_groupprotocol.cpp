/*
 * Tests of the group protocol's text codec, line splitter, server stream reader and request
 * parser. encodeLine turns fields into one LF-terminated line with tab separators and backslash
 * escapes, and decodeLine reverses it. LineReader cuts raw bytes into lines whatever the chunking.
 * ServerStreamReader turns a server's stream into greeting, reply, event and table items. Each
 * `_data` method fills rows that the test of the same name reads with QFETCH. Both readers keep
 * state across feeds, and once they report a fault they refuse everything until cleared or reset.
 */
#include "components/groupservice/groupprotocol.h"

#include <QTest>

using namespace groupservice;

namespace {

// Filler of n copies of c, used to land exactly on MaxLineBytes or one byte past it.
QByteArray bytesOfLength(int n, char c = 'a')
{
    return QByteArray(n, c);
}

// Returns only the items produced by this one feed and reports feed's result through ok, so
// callers that feed in pieces must join the results themselves.
std::deque<ServerItem> feedAll(ServerStreamReader& reader, const QByteArray& bytes, bool* ok)
{
    std::deque<ServerItem> out;
    *ok = reader.feed(bytes, out);
    return out;
}

// A well-formed version 2 greeting whose one argument, "test", shows up in the Greeting item's
// args; the fault rows put it first so each fault comes after a good start.
const QByteArray kGreeting = "NOLGROUP\t2\ttest\n";

} // namespace

class TestGroupProtocol : public QObject
{
    Q_OBJECT

private slots:
    // Rows include every character that needs escaping, non-ASCII text and even lone or reversed
    // surrogates, which are not valid UTF-16, yet must still come back unchanged.
    void fieldsRoundTrip_data()
    {
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("plain") << QStringList{"1", "LOGON1", "OS-DBT"};
        QTest::newRow("empty fields") << QStringList{"", "", ""};
        QTest::newRow("one empty field") << QStringList{""};
        QTest::newRow("separator and breaks")
            << QStringList{"a\tb", "line1\nline2", "cr\rlf\r\n", "\\", "\\t literally"};
        QTest::newRow("trailing backslash") << QStringList{"ends with \\", "\\\\"};
        QTest::newRow("non-ASCII") << QStringList{"Müller", "Ŀ", "日本語", "😀 emoji"};
        QTest::newRow("leading BOM") << QStringList{QString(QChar(0xFEFF)) + "x"};
        QTest::newRow("control characters")
            << QStringList{QString("a") + QChar(6) + "b", QString(QChar(0)) + "nul", "\x01\x1f"};
        QTest::newRow("lone high surrogate") << QStringList{QString(QChar(0xD800)) + "x"};
        QTest::newRow("lone low surrogate") << QStringList{QString("x") + QChar(0xDC00)};
        QTest::newRow("reversed pair") << QStringList{QString(QChar(0xDC00)) + QChar(0xD800)};
        QTest::newRow("looks like an escape") << QStringList{"\\u0041", "\\n"};
    }
    void fieldsRoundTrip()
    {
        QFETCH(QStringList, fields);
        QByteArray line;
        QString error;
        // Exactly one LF, at the end, and no raw CR: field content can never look like a line
        // break on the wire.
        QVERIFY2(encodeLine(fields, line, &error), qPrintable(error));
        QVERIFY(line.endsWith('\n'));
        QCOMPARE(line.count('\n'), 1);
        QVERIFY(!line.contains('\r'));
        // decodeLine takes a line without its LF, the way LineReader hands lines over.
        line.chop(1);
        QStringList back;
        QVERIFY2(decodeLine(line, back, &error), qPrintable(error));
        QCOMPARE(back, fields);
    }

    void escapesOnTheWire()
    {
        QCOMPARE(encodeLine({"a\tb", "c\\d", "e\nf\rg"}), QByteArray("a\\tb\tc\\\\d\te\\nf\\rg\n"));
        QCOMPARE(encodeLine({QString(QChar(0xD800))}), QByteArray("\\ud800\n"));
        QCOMPARE(encodeLine({"é"}), QByteArray("\xc3\xa9\n"));
    }

    void hostileLinesRefused_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("lone backslash") << QByteArray("abc\\");
        QTest::newRow("unknown escape") << QByteArray("a\\qb");
        QTest::newRow("short \\u") << QByteArray("\\u12");
        QTest::newRow("bad hex") << QByteArray("\\u12g4");
        QTest::newRow("raw CR inside") << QByteArray("a\rb");
        QTest::newRow("invalid UTF-8") << QByteArray("a\xff\xfe");
        QTest::newRow("truncated UTF-8") << QByteArray("a\xc3");
        QTest::newRow("overlong UTF-8") << QByteArray("\xc0\xaf");
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80");
        QTest::newRow("too many fields") << QByteArray(MaxFields, '\t');
        QTest::newRow("too long") << bytesOfLength(MaxLineBytes + 1);
    }
    void hostileLinesRefused()
    {
        QFETCH(QByteArray, line);
        // Starts non-empty to show that a refused line clears the output instead of leaving old
        // content behind.
        QStringList fields{"left over"};
        QString error;
        QVERIFY(!decodeLine(line, fields, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(fields.isEmpty());
    }

    void limitsAreExact()
    {
        QStringList fields;
        QString error;
        // MaxFields - 1 tabs split into MaxFields empty fields, the most that is accepted; the
        // "too many fields" row adds one more tab.
        QVERIFY(decodeLine(QByteArray(MaxFields - 1, '\t'), fields, &error));
        QCOMPARE(fields.size(), MaxFields);
        QVERIFY(decodeLine(bytesOfLength(MaxLineBytes), fields, &error));
        // One trailing CR is dropped before the length check: the line still decodes and the field
        // keeps MaxLineBytes characters, whereas a CR inside the line is refused.
        QVERIFY(decodeLine(bytesOfLength(MaxLineBytes) + '\r', fields, &error));
        QCOMPARE(fields.first().size(), MaxLineBytes);

        QByteArray out = "keep";
        QVERIFY(encodeLine({QString(MaxLineBytes, u'x')}, out, &error));
        out = "keep";
        // A refused encode leaves out exactly as it was.
        QVERIFY(!encodeLine({QString(MaxLineBytes + 1, u'x')}, out, &error));
        QCOMPARE(out, QByteArray("keep")); // nothing half-written
        QVERIFY(error.contains("65536"));
        // Escapes count: 40,000 tabs become 80,000 bytes.
        QVERIFY(!encodeLine({QString(40000, u'\t')}, out, &error));
        // The field limit on encoding matches the one on decoding: MaxFields + 1 empty fields are
        // refused and MaxFields are accepted.
        QVERIFY(!encodeLine(QStringList(MaxFields + 1), out, &error));
        QVERIFY(encodeLine(QStringList(MaxFields), out, &error));
    }

    // Every chunk size from 1 byte up to the whole stream must give the same lines. The CR of
    // "two\r" is kept for decodeLine to handle, the bare LF yields an empty line, and nothing is
    // left buffered after the last LF.
    void lineReaderCutsAnyChunking()
    {
        const QByteArray stream = "one\ntwo\r\n\nthree\n";
        for (int chunk = 1; chunk <= stream.size(); ++chunk) {
            LineReader reader;
            QList<QByteArray> lines;
            for (int i = 0; i < stream.size(); i += chunk) {
                reader.feed(stream.mid(i, chunk));
                QByteArray line;
                // Drain after each feed, because one chunk can complete several lines.
                while (reader.next(line) == LineReader::Line)
                    lines.append(line);
            }
            QCOMPARE(lines, (QList<QByteArray>{"one", "two\r", "", "three"}));
            QCOMPARE(reader.buffered(), 0);
        }
    }

    // MaxLineBytes bytes with no LF are still only NoLine. Two more bytes pass the limit and give
    // TooLong, and that state sticks even after LFs arrive; only clear() brings the reader back.
    void lineReaderStopsAtTooLong()
    {
        LineReader reader;
        QByteArray line;
        reader.feed(bytesOfLength(MaxLineBytes));
        QCOMPARE(reader.next(line), LineReader::NoLine);
        reader.feed("x");
        reader.feed("y"); // MaxLineBytes + 2 bytes without LF
        QCOMPARE(reader.next(line), LineReader::TooLong);
        reader.feed("\nok\n");
        QCOMPARE(reader.next(line), LineReader::TooLong); // stays broken
        reader.clear();
        reader.feed("ok\n");
        QCOMPARE(reader.next(line), LineReader::Line);
        QCOMPARE(line, QByteArray("ok"));
    }

    // The cut at byte 40 falls inside a line: the greeting is 16 bytes and the reply 20, so the
    // TOTALS event starts at byte 36 and is split after its first 4 bytes.
    void serverStreamItems()
    {
        ServerStreamReader reader;
        bool ok = false;
        const QByteArray stream = kGreeting + "R\t1\tOK\t\tdata1\tdata2\n"
                                              "E\tTOTALS\t2\t3\n"
                                              "E\tGROUPS\t2\n"
                                              "D\tSales\t1\n"
                                              "D\tStaff\t2\n"
                                              "E\tPEOPLE\tSales\t0\n"
                                              "E\tNEWTHING\tx\n"
                                              "E\tMESSAGE\thello\\nthere\n";
        // Fed in two pieces cut inside a line.
        auto items = feedAll(reader, stream.left(40), &ok);
        QVERIFY(ok);
        auto rest = feedAll(reader, stream.mid(40), &ok);
        QVERIFY2(ok, qPrintable(reader.error()));
        for (auto& i : rest)
            items.push_back(std::move(i));
        // Nine lines make seven items, because the two D records are folded into the GROUPS item's
        // table instead of becoming items of their own.
        QCOMPARE(items.size(), size_t(7));
        QCOMPARE(items[0].kind, ServerItem::Greeting);
        QCOMPARE(items[0].args, QStringList{"test"});
        QCOMPARE(items[1].kind, ServerItem::Reply);
        QCOMPARE(items[1].id, 1);
        // The field after the status, empty here, is not part of args; the "reply without text"
        // row shows that it must still be present.
        QCOMPARE(items[1].status, QString("OK"));
        QCOMPARE(items[1].args, (QStringList{"data1", "data2"}));
        QCOMPARE(items[2].name, QString("TOTALS"));
        QCOMPARE(items[3].name, QString("GROUPS"));
        // The count field stays available as text, and the records that follow fill the table.
        QCOMPARE(items[3].text, QString("2"));
        QCOMPARE(items[3].table.recordCount(), 2);
        QCOMPARE(items[3].table.at(1, 2), QString("Staff"));
        QCOMPARE(items[4].name, QString("PEOPLE"));
        // A zero count still yields an item, with an empty table whose width is PersonFields.
        QCOMPARE(items[4].table.fieldCount(), PersonFields);
        QCOMPARE(items[4].table.recordCount(), 0);
        QCOMPARE(items[5].name, QString("NEWTHING")); // unknown events pass; the client skips them
        // The \n escape in the event text is decoded into a real newline.
        QCOMPARE(items[6].args, QStringList{"hello\nthere"});
    }

    // Each row pairs a stream with a piece its error must contain. A reply number must not be 0
    // and must not be huge; GROUPS may hold at most 500 records and HISTORY at most 10000; a
    // record must match the table width, 2 for GROUPS; and a new event arriving before all
    // announced records counts as the table breaking off.
    void serverStreamFaults_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("errorPart");
        QTest::newRow("not a group service") << QByteArray("HELLO\n") << "not a group service";
        QTest::newRow("other version") << QByteArray("NOLGROUP\t1\n") << "version 1";
        QTest::newRow("no version") << QByteArray("NOLGROUP\tx\n") << "no protocol version";
        QTest::newRow("empty line") << kGreeting + "\n"
                                    << "empty line";
        QTest::newRow("unknown kind") << kGreeting + "Z\t1\n"
                                      << "unknown kind";
        QTest::newRow("record outside table") << kGreeting + "D\tx\t1\n"
                                              << "outside a table";
        QTest::newRow("reply without text") << kGreeting + "R\t1\tOK\n"
                                            << "without its status";
        QTest::newRow("reply number 0") << kGreeting + "R\t0\tOK\t\n"
                                        << "bad request number";
        QTest::newRow("reply number huge") << kGreeting + "R\t99999999999\tOK\t\n"
                                           << "bad request number";
        QTest::newRow("batch too big") << kGreeting + "E\tGROUPS\t501\n"
                                       << "at most 500";
        QTest::newRow("negative count") << kGreeting + "E\tGROUPS\t-1\n"
                                        << "bad count";
        QTest::newRow("history too big") << kGreeting + "E\tHISTORY\t10001\n"
                                         << "at most 10000";
        QTest::newRow("record of wrong size") << kGreeting + "E\tGROUPS\t1\nD\ta\tb\tc\n"
                                              << "3 fields where 2";
        QTest::newRow("table broken off") << kGreeting + "E\tGROUPS\t2\nD\ta\t1\nE\tTOTALS\t1\t1\n"
                                          << "broke off";
        QTest::newRow("totals short") << kGreeting + "E\tTOTALS\t1\n"
                                      << "TOTALS";
        QTest::newRow("admin info short") << kGreeting + "E\tADMININFO\ta\n"
                                          << "ADMININFO";
        QTest::newRow("bad escape") << kGreeting + "E\tMESSAGE\t\\x\n"
                                    << "escape";
        QTest::newRow("line too long")
            << kGreeting + "E\tMESSAGE\t" + bytesOfLength(MaxLineBytes) + "\n"
            << "longer than";
    }
    void serverStreamFaults()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QString, errorPart);
        ServerStreamReader reader;
        bool ok = true;
        feedAll(reader, stream, &ok);
        QVERIFY(!ok);
        QVERIFY2(reader.error().contains(errorPart), qPrintable(reader.error()));
        // Broken for good: even a good line is refused now.
        feedAll(reader, "E\tLOADED\n", &ok);
        QVERIFY(!ok);
        reader.reset();
        const auto items = feedAll(reader, kGreeting, &ok);
        QVERIFY(ok);
        QCOMPARE(items.size(), size_t(1));
    }

    // BYE is accepted before any greeting, so a server that turns the client away at once is
    // reported with its own text instead of as a greeting fault.
    void byeBeforeGreeting()
    {
        ServerStreamReader reader;
        bool ok = false;
        const auto items = feedAll(reader, "E\tBYE\tThe server is busy\n", &ok);
        QVERIFY(ok);
        QCOMPARE(items.size(), size_t(1));
        QCOMPARE(items[0].kind, ServerItem::Bye);
        QCOMPARE(items[0].text, QString("The server is busy"));
    }

    // Request numbers must be plain decimal digits from 1 to 2147483647, with no sign, and the
    // verb must be present and non-empty. When the number parses but the verb is bad, the id is
    // still filled in (3, 4); when the number is bad, it stays 0.
    void requests_data()
    {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("id");
        QTest::newRow("good") << QStringList{"7", "LOAD"} << true << 7;
        QTest::newRow("args") << QStringList{"2147483647", "SETIM", "G", "Y"} << true << 2147483647;
        QTest::newRow("zero") << QStringList{"0", "LOAD"} << false << 0;
        QTest::newRow("too big") << QStringList{"2147483648", "LOAD"} << false << 0;
        QTest::newRow("sign") << QStringList{"+1", "LOAD"} << false << 0;
        QTest::newRow("letters") << QStringList{"x", "LOAD"} << false << 0;
        QTest::newRow("no verb") << QStringList{"3"} << false << 3;
        QTest::newRow("empty verb") << QStringList{"4", ""} << false << 4;
        QTest::newRow("empty") << QStringList{""} << false << 0;
    }
    void requests()
    {
        QFETCH(QStringList, fields);
        QFETCH(bool, ok);
        QFETCH(int, id);
        Request request;
        QString error;
        QCOMPARE(parseRequest(fields, request, &error), ok);
        QCOMPARE(request.id, id);
        QCOMPARE(error.isEmpty(), ok);
        // args are whatever follows the number and the verb.
        if (ok)
            QCOMPARE(request.args, fields.mid(2));
    }
};

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_GUILESS_MAIN(TestGroupProtocol)
#include "tst_groupprotocol.moc"
