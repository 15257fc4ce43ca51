#include "platform/codec.h"
#include "receiver/session/wireformat.h"

#include <QTest>

#include <limits>

using namespace listerra;

namespace {

QStringList fieldsOf(int count)
{
    QStringList out;
    for (int i = 1; i <= count; ++i)
        out << InFields()[i];
    return out;
}

QString chr(int c)
{
    return QString(QChar(c));
}

} // namespace

class TestWireFormat : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        InFields().erase();
        OutFields().erase();
    }

    void splitFields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<bool>("ok");

        QTest::newRow("text after the last bar is not a field")
            << "A||B|C" << QStringList{"A", "", "B"} << true;
        QTest::newRow("message ending") << "A|B|||" << QStringList{"A", "B", "", ""} << true;
        QTest::newRow("CR LF inside a field")
            << "X|Y\r\nZ|||" << QStringList{"X", "Y\r\nZ", "", ""} << true;
        QTest::newRow("trailing CR after the last bar is ignored")
            << "A|||\r" << QStringList{"A", "", ""} << true;
        QTest::newRow("one empty field") << "|" << QStringList{""} << true;
        QTest::newRow("empty text") << "" << QStringList{} << true;
        QTest::newRow("no bar") << "SYSMSG" << QStringList{} << true;
        QTest::newRow("Chr(127) is data here")
            << ("a" + chr(127) + "b|c|") << QStringList{"a" + chr(127) + "b", "c"} << true;
        QTest::newRow("non-Latin text")
            << QString::fromUtf8("€uro|Ÿ|")
            << QStringList{QString::fromUtf8("€uro"), QString::fromUtf8("Ÿ")} << true;
    }

    void splitFields()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, fields);
        QFETCH(bool, ok);
        QCOMPARE(SplitFields(text), ok);
        QCOMPARE(FieldCount(), fields.size());
        QCOMPARE(fieldsOf(int(fields.size())), fields);
        QVERIFY(InFields()[0].isEmpty());
        QVERIFY(InFields()[int(fields.size()) + 1].isEmpty());
    }

    void fieldCopiesStay()
    {
        // The split reuses the entries' memory: a copy taken before is not
        // written over.
        QVERIFY(SplitFields("LOGON|ok|reason|"));
        const QString kept = InFields()[3];
        QVERIFY(SplitFields("REG|x|y|"));
        QCOMPARE(kept, QStringLiteral("reason"));
        QCOMPARE(InFields()[3], QStringLiteral("y"));
    }

    void splitLeavesHigherFieldsUntouched()
    {
        QVERIFY(SplitFields("a|b|c|d|e|"));
        QVERIFY(SplitFields("x|y|"));
        QCOMPARE(FieldCount(), 2);
        QCOMPARE(fieldsOf(5), (QStringList{"x", "y", "c", "d", "e"}));
    }

    void lineWithoutBarWritesNothing()
    {
        QVERIFY(SplitFields("NOL_BCAST|1|HIGH|"));
        QVERIFY(SplitFields(""));
        QCOMPARE(FieldCount(), 0);
        QVERIFY(SplitFields("just text\r"));
        QCOMPARE(FieldCount(), 0);
        QCOMPARE(InFields()[1], QStringLiteral("NOL_BCAST"));
        QCOMPARE(InFields()[3], QStringLiteral("HIGH"));
    }

    void thousandFieldLimit_data()
    {
        QTest::addColumn<int>("fieldsInText");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("written");
        QTest::newRow("999") << 999 << true << 999;
        QTest::newRow("1000") << 1000 << true << 1000;
        QTest::newRow("1001") << 1001 << false << 1000;
        QTest::newRow("5000") << 5000 << false << 1000;
    }

    void thousandFieldLimit()
    {
        QFETCH(int, fieldsInText);
        QFETCH(bool, ok);
        QFETCH(int, written);
        QString text;
        for (int i = 1; i <= fieldsInText; ++i)
            text += QStringLiteral("f%1|").arg(i);
        QCOMPARE(SplitFields(text), ok);
        QCOMPARE(FieldCount(), written);
        QCOMPARE(InFields()[1], QStringLiteral("f1"));
        QCOMPARE(InFields()[written], QStringLiteral("f%1").arg(written));
        QVERIFY(InFields()[1001].isEmpty());
    }

    void longLinesSplit_data()
    {
        QTest::addColumn<int>("fieldLength");
        QTest::newRow("32767") << 32767;
        QTest::newRow("32768") << 32768;
        QTest::newRow("70000") << 70000;
        QTest::newRow("1 MiB") << (1 << 20);
    }

    void longLinesSplit()
    {
        QFETCH(int, fieldLength);
        const QString body(fieldLength, u'b');
        const QString line = "NOL_BCAST|7|" + body + "|tail|||";
        QVERIFY(line.size() > 32767);
        QVERIFY(SplitFields(line));
        QCOMPARE(FieldCount(), 6);
        QCOMPARE(InFields()[1], QStringLiteral("NOL_BCAST"));
        QCOMPARE(InFields()[3].size(), fieldLength);
        QCOMPARE(InFields()[3], body);
        QCOMPARE(InFields()[4], QStringLiteral("tail"));
    }

    void splitQueueFields()
    {
        const QString t = chr(127);
        QVERIFY(SplitFields("keep|keep|keep|keep|"));
        QVERIFY(SplitQueueFields("2" + t + "A|B|||" + t + t + "rest"));
        QCOMPARE(FieldCount(), 3);
        QCOMPARE(fieldsOf(4), (QStringList{"2", "A|B|||", "", "keep"}));

        QString many;
        for (int i = 0; i < 1001; ++i)
            many += "q" + t;
        QVERIFY(!SplitQueueFields(many));
        QCOMPARE(FieldCount(), 1000);
    }

    void splitOfAnEntryOfItself()
    {
        QVERIFY(SplitFields("x|a|b|c|||"));
        // Field 2 is overwritten while its own text is being split.
        QVERIFY(SplitFields(InFields()[2] + "|" + InFields()[3] + "|"));
        QVERIFY(SplitFields(QString(InFields()[1])));
        const QString inner = "p|q|r|";
        InFields().set(2, inner);
        QVERIFY(SplitFields(InFields()[2]));
        QCOMPARE(fieldsOf(3), (QStringList{"p", "q", "r"}));
    }

    void copiesOfFieldsStayWhenSplittingAgain()
    {
        QVERIFY(SplitFields("LOGON|ok|some longer text here|"));
        const QString kept1 = InFields()[1];
        const QString kept3 = InFields()[3];
        QVERIFY(SplitFields("A|B|C|"));
        QCOMPARE(kept1, QStringLiteral("LOGON"));
        QCOMPARE(kept3, QStringLiteral("some longer text here"));
        QCOMPARE(fieldsOf(3), (QStringList{"A", "B", "C"}));
        // Splitting many lines in a row keeps giving exact fields.
        for (int i = 0; i < 50; ++i) {
            const QString a = QString(i % 7, u'a');
            const QString b = QString(50 - i, u'b');
            QVERIFY(SplitFields(a + "|" + b + "|"));
            QCOMPARE(InFields()[1], a);
            QCOMPARE(InFields()[2], b);
        }
    }

    void fieldArrayBounds()
    {
        FieldArray a;
        QVERIFY(a[-1].isEmpty());
        QVERIFY(a[kMaxFields + 1].isEmpty());
        QVERIFY(!a.set(-1, "x"));
        QVERIFY(!a.set(kMaxFields + 1, "x"));
        QVERIFY(a.set(kMaxFields, "last"));
        QVERIFY(a.set(0, "zero"));
        QCOMPARE(a[kMaxFields], QStringLiteral("last"));
        a.erase();
        QVERIFY(a[kMaxFields].isEmpty());
        QVERIFY(a[0].isEmpty());
    }

    void inFieldsAndOutFieldsAreModuleWide()
    {
        QCOMPARE(&InFields(), &InFields());
        QCOMPARE(&OutFields(), &OutFields());
        QVERIFY(&InFields() != &OutFields());
    }

    void joinFields_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("expected");
        QTest::newRow("three") << QStringList{"LOGON", "x", "y"} << 3 << "LOGON|x|y";
        QTest::newRow("one") << QStringList{"LOGON", "x", "y"} << 1 << "LOGON";
        QTest::newRow("count below the filled ones")
            << QStringList{"a", "b", "c", "d"} << 2 << "a|b";
        QTest::newRow("empty entries") << QStringList{"a", "", "c"} << 3 << "a||c";
        QTest::newRow("past the filled ones") << QStringList{"a"} << 3 << "a||";
        QTest::newRow("zero") << QStringList{"a"} << 0 << "";
        QTest::newRow("negative") << QStringList{"a"} << -4 << "";
    }

    void joinFields()
    {
        QFETCH(QStringList, entries);
        QFETCH(int, count);
        QFETCH(QString, expected);
        FieldArray f;
        for (int i = 0; i < entries.size(); ++i)
            f.set(i + 1, entries[i]);
        QCOMPARE(JoinFields(count, f), expected);
    }

    void joinFieldsStopsAtTheLastEntry()
    {
        FieldArray f;
        f.set(1, "a");
        f.set(kMaxFields, "z");
        const QString joined = JoinFields(40000, f);
        QCOMPARE(joined.count(u'|'), kMaxFields - 1);
        QVERIFY(joined.startsWith("a|"));
        QVERIFY(joined.endsWith("|z"));
    }

    void lineBreaks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expanded");
        QTest::addColumn<QString>("flattened");
        QTest::newRow("Chr(6)") << ("a" + chr(6) + "b") << "a\r\nb" << ("a" + chr(6) + "b");
        QTest::newRow("CR LF") << "a\r\nb"
                               << "a\r\nb"
                               << "a  b";
        QTest::newRow("lone CR and LF") << "a\rb\nc"
                                        << "a\rb\nc"
                                        << "a b c";
        QTest::newRow("several") << (chr(6) + chr(6) + "x" + chr(6)) << "\r\n\r\nx\r\n"
                                 << (chr(6) + chr(6) + "x" + chr(6));
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("nothing to change") << "plain|text"
                                           << "plain|text"
                                           << "plain|text";
    }

    void lineBreaks()
    {
        QFETCH(QString, text);
        QFETCH(QString, expanded);
        QFETCH(QString, flattened);
        QCOMPARE(ExpandLineBreaks(text), expanded);
        QCOMPARE(FlattenLineBreaks(text), flattened);
    }

    void outgoingLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("LOGON")
            << BuildLogOnLine("me@example.org", "10.0.0.5", "secret")
            << QByteArray("LOGON|CC-RO|me@example.org|10.0.0.5|CC-RO|1024|1024|1024|0|3.0|0|"
                          "secret|CC-RO|CC-RO|||2|0|||\n");
        QTest::newRow("LOGON without password")
            << BuildLogOnLine("me@example.org", "10.0.0.5", "")
            << QByteArray("LOGON|CC-RO|me@example.org|10.0.0.5|CC-RO|1024|1024|1024|0|3.0|0|"
                          "|CC-RO|CC-RO|||2|0|||\n");
        QTest::newRow("LOGON Windows-1252")
            << BuildLogOnLine(QString::fromUtf8("josé@example.org"), "127.0.0.1",
                              QString::fromUtf8("p€ss"))
            << QByteArray("LOGON|CC-RO|jos\xE9@example.org|127.0.0.1|CC-RO|1024|1024|1024|0|"
                          "3.0|0|p\x80ss|CC-RO|CC-RO|||2|0|||\n");
        QTest::newRow("IMHERE") << BuildImHereLine("me@example.org")
                                << QByteArray("IMHERE|me@example.org|AVA|||\n");
        QTest::newRow("IMHERE Windows-1252") << BuildImHereLine(QString::fromUtf8("zoë@x.org"))
                                             << QByteArray("IMHERE|zo\xEB@x.org|AVA|||\n");
        QTest::newRow("server list")
            << DefaultServerList("nol.example.org")
            << QByteArray("GLOBAL_NOLVARTCP|1|1|nol.example.org|1961|||\n");

        RegNewRequest r;
        r.email = "new@example.org";
        r.nickName = "Newbie";
        r.firstName = QString::fromUtf8("Zoë");
        r.lastName = "Doe";
        r.password = "pw";
        r.ipAddress = "10.1.2.3";
        r.daemonPort = "1962";
        r.city = "Springfield";
        r.state = "IL";
        r.country = "USA";
        r.zip = "62701";
        r.age = "33";
        r.gender = 1;
        r.telephone = "555-0100";
        r.homePage = "http://example.org/";
        r.wirelessEmail = "w@example.org";
        r.comments = "line one\r\nline two\rend\n";
        r.date = QDate(2026, 3, 5);
        QTest::newRow("REGNEW") << BuildRegNewLine(r)
                                << QByteArray(
                                       "REGNEW||new@example.org|Newbie|Zo\xEB|Doe|pw|10.1.2.3||"
                                       "|1962||1|True|Springfield|IL|USA|62701|33|1|555-0100|"
                                       "http://example.org/|w@example.org|line one  line two "
                                       "end |03/2026|3.0|0|Springfield|CC-RO|62701|62701|"
                                       "62701|||\n");
        RegNewRequest bare;
        bare.email = "a@b.c";
        bare.date = QDate(2025, 12, 31);
        QTest::newRow("REGNEW bare") << BuildRegNewLine(bare)
                                     << QByteArray("REGNEW||a@b.c||||||||||1|True||||||0||||"
                                                   "|12/2025|3.0|0||CC-RO||||||\n");
    }

    void outgoingLines()
    {
        QFETCH(QString, line);
        QFETCH(QByteArray, bytes);
        QCOMPARE(platform::toWindows1252(line), bytes);
        QVERIFY(line.endsWith("|||\n"));
        QVERIFY(!line.contains(u'\r'));
    }

    void logOnWithoutPasswordKeepsField12()
    {
        const QString line = BuildLogOnLine("me@example.org", "10.0.0.5", QString());
        QVERIFY(SplitFields(line));
        QCOMPARE(FieldCount(), 20);
        QCOMPARE(InFields()[11], QStringLiteral("0"));
        QCOMPARE(InFields()[12], QString());
        QCOMPARE(InFields()[13], QStringLiteral("CC-RO"));
        QCOMPARE(InFields()[17], QStringLiteral("2"));
        QCOMPARE(InFields()[18], QStringLiteral("0"));
    }

    void outFieldsAreErasedBeforeEachMessage()
    {
        OutFields().set(25, "left over");
        OutFields().set(3, "left over");
        BuildImHereLine("me@example.org");
        QVERIFY(OutFields()[25].isEmpty());
        QCOMPARE(OutFields()[3], QStringLiteral("AVA"));
        QCOMPARE(BuildOutLine(3), QStringLiteral("IMHERE|me@example.org|AVA|||\n"));
    }

    void leadingNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "1961" << 1961;
        QTest::newRow("trailing text") << "12abc" << 12;
        QTest::newRow("leading spaces") << "  42" << 42;
        QTest::newRow("spaces between digits") << "1 2 3" << 123;
        QTest::newRow("negative") << "-7" << -7;
        QTest::newRow("sign then space") << " - 3x" << -3;
        QTest::newRow("plus") << "+5" << 5;
        QTest::newRow("decimal part dropped") << "3.9" << 3;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("no digits") << "abc" << 0;
        QTest::newRow("sign alone") << "-" << 0;
        QTest::newRow("too large") << "99999999999999999999" << std::numeric_limits<int>::max();
        QTest::newRow("too small") << "-99999999999999999999" << std::numeric_limits<int>::min();
        QTest::newRow("leading zeros") << "007" << 7;
    }

    void leadingNumber()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(LeadingNumber(text), value);
    }
};

QTEST_GUILESS_MAIN(TestWireFormat)
#include "tst_wireformat.moc"
