// The receiver's wire format through the protocol library: how a line splits
// into fields, the bytes of every line the receiver sends, line breaks inside
// fields and numbers read by their leading number.

#include "components/receiverprotocol/messages.h"
#include "platform/codec.h"

#include <QTest>

#include <limits>

namespace proto = receiverprotocol;

namespace {

// Table-driven checks of receiverprotocol. They cover how incoming text splits into fields and
// becomes a server message, how line breaks are expanded on read and flattened on write, the
// Windows-1252 bytes of each line proto::line builds, and how leadingNumber reads numeric text.
// Each _data slot lists rows that its matching slot runs one at a time through QFETCH, and chr,
// logOnLine and imHereLine only build inputs for those rows.
QString chr(int c)
{
    return QString(QChar(c));
}

// Sets only email, address and password. Every other LOGON field keeps its default, which the
// expected bytes below spell out.
QString logOnLine(const QString& email, const QString& ip, const QString& password)
{
    proto::LogOn m;
    m.email = email;
    m.ipAddress = ip;
    m.password = password;
    return proto::line(m);
}

QString imHereLine(const QString& email)
{
    return proto::line(proto::ImHere{email});
}

} // namespace

class TestWireFormat : public QObject
{
    Q_OBJECT

private slots:
    // A field is text closed by a bar, and text after the last bar is dropped. So "A||B|C" gives
    // A, empty, B, "|" gives one empty field, and text with no bar gives none.
    void splitFields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("fields");

        QTest::newRow("text after the last bar is not a field")
            << "A||B|C" << QStringList{"A", "", "B"};
        QTest::newRow("message ending") << "A|B|||" << QStringList{"A", "B", "", ""};
        QTest::newRow("CR LF inside a field")
            << "X|Y\r\nZ|||" << QStringList{"X", "Y\r\nZ", "", ""};
        QTest::newRow("trailing CR after the last bar is ignored")
            << "A|||\r" << QStringList{"A", "", ""};
        QTest::newRow("one empty field") << "|" << QStringList{""};
        QTest::newRow("empty text") << "" << QStringList{};
        QTest::newRow("no bar") << "SYSMSG" << QStringList{};
        // Chr(127) stays inside the field as ordinary data instead of splitting or ending it.
        QTest::newRow("Chr(127) is data here")
            << ("a" + chr(127) + "b|c|") << QStringList{"a" + chr(127) + "b", "c"};
        QTest::newRow("non-Latin text")
            << QString::fromUtf8("€uro|Ÿ|")
            << QStringList{QString::fromUtf8("€uro"), QString::fromUtf8("Ÿ")};
    }

    void splitFields()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, fields);
        QCOMPARE(proto::splitFields(text), fields);
        // A line is a message exactly when it holds a field.
        QCOMPARE(proto::readServerMessage(text).has_value(), !fields.isEmpty());
    }

    // The counts sit around 1000 and well past it, to show a fixed field limit does not cut the
    // list short.
    void manyFieldsAllKept_data()
    {
        QTest::addColumn<int>("fieldsInText");
        QTest::newRow("1000") << 1000;
        QTest::newRow("1001") << 1001;
        QTest::newRow("5000") << 5000;
    }

    void manyFieldsAllKept()
    {
        // Each line is read on its own: no limit, and nothing of an earlier
        // line can show through a shorter one.
        QFETCH(int, fieldsInText);
        QString text;
        // Every field ends in a bar, so "f1|f2|...|fN|" must split into exactly N fields.
        for (int i = 1; i <= fieldsInText; ++i)
            text += QStringLiteral("f%1|").arg(i);
        const QStringList f = proto::splitFields(text);
        QCOMPARE(f.size(), fieldsInText);
        QCOMPARE(f.first(), QStringLiteral("f1"));
        QCOMPARE(f.last(), QStringLiteral("f%1").arg(fieldsInText));
    }

    // Line lengths sit on both sides of 32767 and go up to 1 << 20, that is 1048576 characters.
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
        // The long body lands in field 2, which Broadcast reads as priority. The "tail" in field 3
        // is read as kind, which shows the fields after the long one are still found in place.
        const QString line = "NOL_BCAST|7|" + body + "|tail|||";
        QVERIFY(line.size() > 32767);
        const auto m = proto::readServerMessage(line);
        QVERIFY(m && std::holds_alternative<proto::Broadcast>(*m));
        const proto::Broadcast& b = std::get<proto::Broadcast>(*m);
        QCOMPARE(b.id, QStringLiteral("7"));
        QCOMPARE(b.priority.size(), fieldLength);
        QCOMPARE(b.kind, QStringLiteral("tail"));
    }

    // The columns are the wire text, what fromWireLineBreaks gives, and what joinLine writes
    // before kLineEnd. Chr(6) is read as CR LF but is written back unchanged. On write, each CR
    // and each LF becomes one space, so CR LF turns into two spaces ("a  b").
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
    }

    void lineBreaks()
    {
        QFETCH(QString, text);
        QFETCH(QString, expanded);
        QFETCH(QString, flattened);
        QCOMPARE(proto::fromWireLineBreaks(text), expanded);
        // A field sent keeps no line end: each CR and LF is one space.
        QCOMPARE(proto::joinLine({text}), flattened + proto::kLineEnd);
    }

    // Each row pairs a built line with its expected Windows-1252 bytes, so non-ASCII characters
    // must come out as single bytes, not UTF-8.
    void outgoingLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("LOGON")
            << logOnLine("me@example.org", "10.0.0.5", "secret")
            << QByteArray("LOGON|CC-RO|me@example.org|10.0.0.5|CC-RO|1024|1024|1024|0|3.0|0|"
                          "secret|CC-RO|CC-RO|||2|0|||\n");
        // An empty password leaves its field empty but still present, so the bars after it stay in
        // the same places.
        QTest::newRow("LOGON without password")
            << logOnLine("me@example.org", "10.0.0.5", "")
            << QByteArray("LOGON|CC-RO|me@example.org|10.0.0.5|CC-RO|1024|1024|1024|0|3.0|0|"
                          "|CC-RO|CC-RO|||2|0|||\n");
        QTest::newRow("LOGON Windows-1252")
            << logOnLine(QString::fromUtf8("josé@example.org"), "127.0.0.1",
                         QString::fromUtf8("p€ss"))
            << QByteArray("LOGON|CC-RO|jos\xE9@example.org|127.0.0.1|CC-RO|1024|1024|1024|0|"
                          "3.0|0|p\x80ss|CC-RO|CC-RO|||2|0|||\n");
        QTest::newRow("IMHERE") << imHereLine("me@example.org")
                                << QByteArray("IMHERE|me@example.org|AVA|||\n");
        QTest::newRow("IMHERE Windows-1252") << imHereLine(QString::fromUtf8("zoë@x.org"))
                                             << QByteArray("IMHERE|zo\xEB@x.org|AVA|||\n");
        // ServerList::single is given only a host, and the line carries 1961 as its port.
        QTest::newRow("server list")
            << proto::line(proto::ServerList::single("nol.example.org"))
            << QByteArray("GLOBAL_NOLVARTCP|1|1|nol.example.org|1961|||\n");

        proto::RegNew r;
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
        r.gender = "1";
        r.telephone = "555-0100";
        r.homePage = "http://example.org/";
        r.wirelessEmail = "w@example.org";
        // The comments flatten on write: CR LF gives two spaces and a lone CR or LF gives one, so
        // the field is sent as "line one  line two end ".
        r.comments = "line one\r\nline two\rend\n";
        r.installMonth = "03/2026";
        QTest::newRow("REGNEW") << proto::line(r)
                                << QByteArray(
                                       "REGNEW||new@example.org|Newbie|Zo\xEB|Doe|pw|10.1.2.3||"
                                       "|1962||1|True|Springfield|IL|USA|62701|33|1|555-0100|"
                                       "http://example.org/|w@example.org|line one  line two "
                                       "end |03/2026|3.0|0|Springfield|CC-RO|62701|62701|"
                                       "62701|||\n");
        // Fields left unset come out empty, while the fixed fields such as "1", "True", "3.0", "0"
        // and "CC-RO" still appear.
        proto::RegNew bare;
        bare.email = "a@b.c";
        bare.gender = "0";
        bare.installMonth = "12/2025";
        QTest::newRow("REGNEW bare") << proto::line(bare)
                                     << QByteArray("REGNEW||a@b.c||||||||||1|True||||||0||||"
                                                   "|12/2025|3.0|0||CC-RO||||||\n");
    }

    // Each line is converted to Windows-1252 and compared byte for byte. It must end in "|||\n"
    // with LF alone, never CR.
    void outgoingLines()
    {
        QFETCH(QString, line);
        QFETCH(QByteArray, bytes);
        QCOMPARE(platform::toWindows1252(line), bytes);
        QVERIFY(line.endsWith("|||\n"));
        QVERIFY(!line.contains(u'\r'));
    }

    // The line always has 20 fields. The empty password at index 11 keeps its slot, so index 10
    // stays "0" and index 12 stays "CC-RO".
    void logOnWithoutPasswordKeepsField12()
    {
        const QStringList f =
            proto::splitFields(logOnLine("me@example.org", "10.0.0.5", QString()));
        QCOMPARE(f.size(), 20);
        QCOMPARE(f[10], QStringLiteral("0"));
        QCOMPARE(f[11], QString());
        QCOMPARE(f[12], QStringLiteral("CC-RO"));
        QCOMPARE(f[16], QStringLiteral("2"));
        QCOMPARE(f[17], QStringLiteral("0"));
    }

    // The rows set the rules. Leading spaces are skipped, and spaces inside the number are ignored
    // ("1 2 3" gives 123), even after the sign (" - 3x" gives -3). Reading stops at the first
    // other character ("3.9" gives 3), text with no digits gives 0, and values out of range clamp
    // to int's limits.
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
        QCOMPARE(proto::leadingNumber(text), value);
    }
};

// No GUI application is needed here, unlike the two-control test, which clicks a button.
QTEST_GUILESS_MAIN(TestWireFormat)
#include "tst_wireformat.moc"
