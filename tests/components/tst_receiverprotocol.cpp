// The receivers' line protocol shared by the receiver and the server: fields
// split and joined, what a field cannot hold, the wire's line breaks, the one
// e-mail address rule.

#include "components/receiverprotocol/receiverprotocol.h"

#include <QTest>

#include <algorithm>

namespace proto = receiverprotocol;

class TestReceiverProtocol : public QObject
{
    Q_OBJECT
private slots:
    void split_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("fields");
        // Only text followed by a bar is a field. The closing "|||" therefore adds two empty
        // fields, and nothing after the last bar is kept.
        QTest::newRow("three fields and the line end")
            << "LOGON|OK|x|||" << QStringList{"LOGON", "OK", "x", "", ""};
        QTest::newRow("text after the last bar is no field") << "A|B|tail" << QStringList{"A", "B"};
        // Text with no bar at all gives no fields, not one.
        QTest::newRow("no bar, no field") << "NOL_BCAST" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("empty fields") << "||" << QStringList{"", ""};
    }
    void split()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, fields);
        QCOMPARE(proto::splitFields(line), fields);
    }

    void namedFields()
    {
        const QStringList f = proto::splitFields(u"NOL_BCAST|7|HIGH|SENDWEB|");
        // field() reads by named position, so a change in field order only has to be made in
        // proto::pos.
        QCOMPARE(proto::field(f, proto::pos::BCast::Id), QStringLiteral("7"));
        QCOMPARE(proto::field(f, proto::pos::BCast::Kind), QStringLiteral("SENDWEB"));
        // A field the line does not carry is empty.
        QCOMPARE(proto::field(f, proto::pos::BCast::Link), QString());
        // The name is field 0.
        QCOMPARE(proto::field(f, proto::kNameField), QStringLiteral("NOL_BCAST"));
    }

    void joinKeepsEveryFieldWhole_data()
    {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("line");
        // joinLine puts bars between fields and then appends "|||\n", so two fields split back
        // into 2 + 2 = 4.
        QTest::newRow("plain") << QStringList{"REG", "OK"} << "REG|OK|||\n";
        QTest::newRow("bar inside a field") << QStringList{"MSGBOX", "a|b"} << "MSGBOX|a b|||\n";
        // CR and LF each become one space: "a\r\nb\nc" gives "a  b c".
        QTest::newRow("line ends inside a field")
            << QStringList{"MSGBOX", "a\r\nb\nc"} << "MSGBOX|a  b c|||\n";
        // Even an empty list gives "|||\n", which splits into three empty fields, hence the max
        // with 1 below.
        QTest::newRow("no fields") << QStringList{} << "|||\n";
    }
    void joinKeepsEveryFieldWhole()
    {
        QFETCH(QStringList, fields);
        QFETCH(QString, line);
        QCOMPARE(proto::joinLine(fields), line);
        // encodeLine is the joined line in Windows-1252 bytes.
        QCOMPARE(proto::encodeLine(fields), proto::toWindows1252(line));
        // What was joined splits back into the same number of fields (and the
        // two empty ones of the line end).
        QCOMPARE(proto::splitFields(line).size(), std::max<qsizetype>(fields.size(), 1) + 2);
    }

    void wireSafe_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("safe");
        // Text is wire-safe unless it holds a bar, a CR, an LF, or a character with no
        // Windows-1252 byte. Empty text is safe.
        QTest::newRow("plain") << "long secret" << true;
        QTest::newRow("Western European") << QStringLiteral("caf\u00e9 \u20ac") << true;
        QTest::newRow("bar") << "x|y" << false;
        QTest::newRow("LF") << "x\ny" << false;
        QTest::newRow("CR") << "x\ry" << false;
        QTest::newRow("no Windows-1252 byte") << QStringLiteral("\u5bc6") << false;
        QTest::newRow("empty") << "" << true;
    }
    void wireSafe()
    {
        QFETCH(QString, text);
        QFETCH(bool, safe);
        QCOMPARE(proto::isWireSafe(text), safe);
    }

    void lineBreaks()
    {
        // fromWireLineBreaks turns each wire break into CRLF.
        const QString wire = QStringLiteral("a") + proto::kLineBreak + QStringLiteral("b");
        QCOMPARE(proto::fromWireLineBreaks(wire), QStringLiteral("a\r\nb"));
        QCOMPARE(proto::toWireLineBreaks(QStringLiteral("a\r\nb")), wire);
        // Going to the wire, a CRLF pair, a lone CR and a lone LF each become exactly one wire
        // break.
        QCOMPARE(proto::toWireLineBreaks(QStringLiteral("a\rb\nc")),
                 QStringLiteral("a") + proto::kLineBreak + QStringLiteral("b") + proto::kLineBreak +
                     QStringLiteral("c"));
    }

    void mailAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "ann@example.org" << true;
        // The rule takes one @ with text before it, and a domain of at least two non-empty labels
        // that neither ends in a dot nor has a label starting with a hyphen.
        QTest::newRow("plus and dots") << "ann.lee+help@mail.example.org" << true;
        QTest::newRow("hyphenated domain") << "a@my-host.example" << true;
        // Non-ASCII letters are allowed.
        QTest::newRow("non-ASCII letters") << QStringLiteral("jos\u00e9@example.org") << true;
        QTest::newRow("no at") << "example.org" << false;
        QTest::newRow("two at") << "a@b@example.org" << false;
        QTest::newRow("nothing before") << "@example.org" << false;
        QTest::newRow("one-label domain") << "a@localhost" << false;
        QTest::newRow("domain ends in dot") << "a@example.org." << false;
        QTest::newRow("double dot") << "a..b@example.org" << false;
        QTest::newRow("label starts with hyphen") << "a@-x.example" << false;
        // Query, percent, comma, space, bar, bracket and line-break characters are refused
        // anywhere in the address.
        QTest::newRow("query") << "a@b.example?attach=/etc/passwd" << false;
        QTest::newRow("query in local part") << "a?attach=x@b.example" << false;
        QTest::newRow("percent") << "a%40b@example.org" << false;
        QTest::newRow("comma") << "a@example.org,b@example.org" << false;
        QTest::newRow("space") << "a b@example.org" << false;
        QTest::newRow("bar") << "a|b@example.org" << false;
        QTest::newRow("angle brackets") << "<a@example.org>" << false;
        QTest::newRow("line break") << "a@example.org\nBcc: x@y.z" << false;
        // 250 + 6 = 256 characters is over the length limit.
        QTest::newRow("too long") << QString(250, u'a') + QStringLiteral("@x.org") << false;
        QTest::newRow("empty") << "" << false;
    }
    void mailAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        QCOMPARE(proto::isMailAddress(address), valid);
        // Only a valid address becomes a mail link, always without a query.
        const QString link = platform::mailtoLink(address);
        // An empty link is how mailtoLink refuses an address, so its emptiness must match validity
        // exactly.
        QCOMPARE(!link.isEmpty(), valid);
        QVERIFY(!link.contains(u'?'));
    }
};

QTEST_GUILESS_MAIN(TestReceiverProtocol)
#include "tst_receiverprotocol.moc"
