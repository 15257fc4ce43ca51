// The receivers' messages as typed values: the bytes each is sent as, the
// values read back from a line, and which kind a line is.

#include "components/receiverprotocol/messages.h"

#include <QTest>

#include <algorithm>
#include <limits>

namespace proto = receiverprotocol;

namespace {

// Which alternative a line reads as; "none" for a line without a field.
template <typename Variant>
QString kindOf(const std::optional<Variant>& m)
{
    // A reader that returned nothing gives "none". kindsOfLines uses this for lines that carry no
    // field.
    if (!m)
        return QStringLiteral("none");
    // Other has no kName, so it gets its own label. Every other alternative must provide a static
    // kName or this template does not compile.
    return std::visit(
        [](const auto& v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, proto::Other>)
                return QStringLiteral("other");
            else
                return QString(T::kName);
        },
        *m);
}

} // namespace

class TestProtocolMessages : public QObject
{
    Q_OBJECT
private slots:
    void receiverMessagesOnTheWire()
    {
        proto::LogOn logOn;
        // The non-ASCII letters each go out as a single Windows-1252 byte, so the expected bytes
        // below are not UTF-8.
        logOn.email = QString::fromUtf8("josé@example.org");
        logOn.ipAddress = "127.0.0.1";
        logOn.password = QString::fromUtf8("p€ss");
        // Only the e-mail, IP address and password come from the struct. Every other field in the
        // expected line is the same whatever the struct holds.
        QCOMPARE(
            proto::bytes(logOn),
            QByteArray("LOGON|CC-RO|jos\xE9@example.org|127.0.0.1|CC-RO|1024|1024|1024|0|3.0|0|"
                       "p\x80ss|CC-RO|CC-RO|||2|0|||\n"));
        // ImHere takes only the address; the status field and the line end are fixed.
        QCOMPARE(proto::bytes(proto::ImHere{"me@example.org"}),
                 QByteArray("IMHERE|me@example.org|AVA|||\n"));

        proto::RegNew r;
        r.email = "new@example.org";
        r.nickName = "Newbie";
        r.firstName = "Zed";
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
        // The CR and LF each become a space in the sent line, giving two spaces, unlike a
        // broadcast body, which keeps its breaks as a wire byte.
        r.comments = "line one\r\nline two";
        r.installMonth = "03/2026";
        // Fields the struct does not set go out empty. The city and the zip are written again near
        // the end of the line.
        QCOMPARE(proto::bytes(r),
                 QByteArray("REGNEW||new@example.org|Newbie|Zed|Doe|pw|10.1.2.3||"
                            "|1962||1|True|Springfield|IL|USA|62701|33|1|555-0100|"
                            "http://example.org/|w@example.org|line one  line two|03/2026|3.0|0|"
                            "Springfield|CC-RO|62701|62701|62701|||\n"));

        // What the server reads is what was built.
        const auto read = proto::readReceiverMessage(proto::line(logOn));
        QVERIFY(read && std::holds_alternative<proto::LogOn>(*read));
        const auto& back = std::get<proto::LogOn>(*read);
        QCOMPARE(back.email, logOn.email);
        QCOMPARE(back.password, logOn.password);
        QCOMPARE(back.ipAddress, logOn.ipAddress);
        const auto reg = proto::readReceiverMessage(proto::line(r));
        QVERIFY(reg && std::holds_alternative<proto::RegNew>(*reg));
        QCOMPARE(std::get<proto::RegNew>(*reg).zip, r.zip);
        // The comments read back with the two spaces, so the line breaks turned to spaces on
        // sending are not restored.
        QCOMPARE(std::get<proto::RegNew>(*reg).comments, QStringLiteral("line one  line two"));
    }

    void serverMessagesOnTheWire_data()
    {
        // Each row pairs one ServerMessage alternative with the exact bytes it must produce.
        QTest::addColumn<proto::ServerMessage>("message");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("log-on accepted")
            << proto::ServerMessage(proto::LogOnReply{"OK", {}}) << QByteArray("LOGON|OK|||\n");
        QTest::newRow("log-on refused")
            << proto::ServerMessage(proto::LogOnReply{"FAILED", "ERR:Password Incorrect"})
            << QByteArray("LOGON|FAILED|ERR:Password Incorrect|||\n");
        QTest::newRow("registered")
            << proto::ServerMessage(proto::RegReply{"OK", {}}) << QByteArray("REG|OK|||\n");
        QTest::newRow("server list")
            << proto::ServerMessage(proto::ServerList::single("nol.example.org"))
            << QByteArray("GLOBAL_NOLVARTCP|1|1|nol.example.org|1961|||\n");
        QTest::newRow("redirect") << proto::ServerMessage(proto::Redirect{"b.example", "2000"})
                                  << QByteArray("REDIRECT|b.example|2000|||\n");
        QTest::newRow("message box")
            << proto::ServerMessage(proto::MsgBox{"T", "a|b"}) << QByteArray("MSGBOX|T|a b|||\n");
        QTest::newRow("administrator") << proto::ServerMessage(proto::SysEmail{"op@x.org"})
                                       << QByteArray("SYSEMAIL|op@x.org|||\n");
        QTest::newRow("go offline")
            << proto::ServerMessage(proto::GoOffline{"pw"}) << QByteArray("GOOFFLINE|pw|||\n");
        proto::Broadcast b;
        b.id = "7";
        b.priority = "HIGH";
        b.kind = "SENDWEB";
        b.age = "00:00:00:05";
        b.subject = "S";
        b.from = "Ann";
        b.email = "ann@x.org";
        // The body mixes CRLF, a lone CR and a lone LF, and each becomes one byte 6. The literal
        // is split after the last \x06 because "f" in "four" would otherwise be read as part of
        // that hex escape.
        b.body = "one\r\ntwo\rthree\nfour";
        b.link = "http://x.org/";
        QTest::newRow("broadcast")
            << proto::ServerMessage(b)
            << QByteArray("NOL_BCAST|7|HIGH|SENDWEB|00:00:00:05|S|Ann|ann@x.org|"
                          "one\x06two\x06three\x06"
                          "four||http://x.org/||||||\n");
    }

    void serverMessagesOnTheWire()
    {
        QFETCH(proto::ServerMessage, message);
        QFETCH(QByteArray, bytes);
        std::visit(
            [&](const auto& m) {
                // Other has no bytes() form, so it is skipped; none of the rows above hold it.
                if constexpr (!std::is_same_v<std::decay_t<decltype(m)>, proto::Other>)
                    QCOMPARE(proto::bytes(m), bytes);
            },
            message);
        // Read back, it is the same kind of message.
        const QString line = QString::fromLatin1(bytes).chopped(1);
        const auto read = proto::readServerMessage(line);
        QVERIFY(read);
        // Only the alternative is compared, not its fields.
        QCOMPARE(read->index(), message.index());
    }

    void broadcastReadOnce()
    {
        // QChar(6) in the body is the wire line break, which the read turns into CRLF. The unnamed
        // fields carry distinct values, so a read from a neighbouring slot would fail the
        // comparisons below.
        const QString line =
            QStringLiteral("NOL_BCAST|9|LOW|ALLTEXT|01:02:03:04|Subj|Bob|bob@x.org|a") + QChar(6) +
            QStringLiteral("b|10|link|12|13|ad|15|16|||");
        const auto m = proto::readServerMessage(line);
        QVERIFY(m && std::holds_alternative<proto::Broadcast>(*m));
        const auto& b = std::get<proto::Broadcast>(*m);
        QCOMPARE(b.id, QStringLiteral("9"));
        QCOMPARE(b.body, QStringLiteral("a\r\nb"));
        QCOMPARE(b.extra10, QStringLiteral("10"));
        QCOMPARE(b.link, QStringLiteral("link"));
        QCOMPARE(b.adBanner, QStringLiteral("ad"));
        // A short line: the fields it does not carry are empty.
        const auto s = proto::readServerMessage(u"NOL_BCAST|3|HIGH|");
        QCOMPARE(std::get<proto::Broadcast>(*s).id, QStringLiteral("3"));
        QVERIFY(std::get<proto::Broadcast>(*s).subject.isEmpty());
    }

    void serverListsRead_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<proto::ServerList::Entry>>("entries");
        using E = proto::ServerList::Entry;
        // A count field, then one index, host and port triple per server.
        QTest::newRow("two") << "GLOBAL_NOLVARTCP|2|1|a|2001|2|b|2002|||" << 2
                             << QList<E>{{1, "a", "2001"}, {2, "b", "2002"}};
        // The count is kept as written, even though only one entry follows.
        QTest::newRow("count above the entries carried")
            << "GLOBAL_NOLVARTCP|9|1|a|2001|||" << 9 << QList<E>{{1, "a", "2001"}};
        // The count limits the read, so the second entry on the line is ignored.
        QTest::newRow("count below")
            << "GLOBAL_NOLVARTCP|1|1|a|1|2|b|2|||" << 1 << QList<E>{{1, "a", "1"}};
        // A count that is not a number reads as 0 and no entries are read, yet the line is still a
        // ServerList.
        QTest::newRow("count not a number") << "GLOBAL_NOLVARTCP|many|1|a|1|||" << 0 << QList<E>{};
        // The line ends after the host with no port, so that partial entry is dropped while the
        // count of 3 is kept.
        QTest::newRow("line ends early") << "GLOBAL_NOLVARTCP|3|1|a|" << 3 << QList<E>{};
    }

    void serverListsRead()
    {
        QFETCH(QString, line);
        QFETCH(int, count);
        QFETCH(QList<proto::ServerList::Entry>, entries);
        const auto m = proto::readServerMessage(line);
        QVERIFY(m && std::holds_alternative<proto::ServerList>(*m));
        const auto& list = std::get<proto::ServerList>(*m);
        QCOMPARE(list.count, count);
        QCOMPARE(list.entries, entries);
        // text keeps the whole line, trailing bars included.
        QCOMPARE(list.text, line); // kept as it came
    }

    void portsAvailRead()
    {
        using R = proto::PortsAvail::Range;
        // The lambda takes the PortsAvail out of the result without checking, so every line given
        // to it must read as that kind.
        auto ranges = [](const QString& line) {
            return std::get<proto::PortsAvail>(*proto::readServerMessage(line)).ranges;
        };
        // Each range is a host, a first port and a count of ports.
        QCOMPARE(ranges("TCPPORTSAVAIL|2|A|2000|3|B|3000|1|||"),
                 (QList<R>{{"A", 2000, 3}, {"B", 3000, 1}}));
        // The count says 3, but the second range has an empty host. Reading stops there, so C is
        // never reached.
        QCOMPARE(ranges("TCPPORTSAVAIL|3|A|10|1||20|1|C|30|1|||"), (QList<R>{{"A", 10, 1}}));
        // A count that is not a number still reads the first host.
        QCOMPARE(ranges("TCPPORTSAVAIL|x|A|10|1|||"), (QList<R>{{"A", 10, 1}}));
    }

    void kindsOfLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("receiver");
        // Each row gives the label from the server-side reader, then from the receiver-side one. A
        // name known to only one side reads as "other" on the other side.
        QTest::newRow("log-on") << "LOGON|OK|||"
                                << "LOGON"
                                << "LOGON";
        QTest::newRow("presence") << "IMHERE|a@b.c|AVA|||"
                                  << "other"
                                  << "IMHERE";
        QTest::newRow("registration") << "REGNEW||a@b.c|||"
                                      << "other"
                                      << "REGNEW";
        QTest::newRow("reply") << "REG|OK|||"
                               << "REG"
                               << "other";
        // An unknown name is still a message, Other, on both sides, not a failed read.
        QTest::newRow("no action") << "SYSMSG|hello|||"
                                   << "other"
                                   << "other";
        // Names must match in letter case exactly.
        QTest::newRow("letter case counts") << "logon|OK|||"
                                            << "other"
                                            << "other";
        QTest::newRow("space before the name") << " LOGON|OK|||"
                                               << "other"
                                               << "other";
        // A line with no bar has no fields, so neither reader returns anything. A lone bar gives
        // one empty field, which is enough to make an Other.
        QTest::newRow("name only") << "LOGON"
                                   << "none"
                                   << "none";
        QTest::newRow("empty") << ""
                               << "none"
                               << "none";
        QTest::newRow("one empty field") << "|"
                                         << "other"
                                         << "other";
    }

    void kindsOfLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, server);
        QFETCH(QString, receiver);
        QCOMPARE(kindOf(proto::readServerMessage(line)), server);
        QCOMPARE(kindOf(proto::readReceiverMessage(line)), receiver);
    }

    void leadingNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value");
        QTest::newRow("plain") << "1961" << qint64(1961);
        // Digits are read from the start and reading stops at the first character that is neither
        // a digit nor a space.
        QTest::newRow("trailing text") << "12abc" << qint64(12);
        QTest::newRow("spaces between digits") << "1 2 3" << qint64(123);
        // Spaces may come before and after the sign.
        QTest::newRow("sign then space") << " - 3x" << qint64(-3);
        QTest::newRow("none") << "abc" << qint64(0);
        QTest::newRow("beyond 32 bits") << "4294967296" << qint64(4294967296);
        // Past the qint64 range, the value stays at its maximum instead of wrapping.
        QTest::newRow("saturates")
            << "99999999999999999999999" << std::numeric_limits<qint64>::max();
    }

    void leadingNumbers()
    {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        QCOMPARE(proto::leadingNumber64(text), value);
        // The int version must clamp the same value to the int range, so 4294967296 gives INT_MAX,
        // not a wrapped 0.
        QCOMPARE(qint64(proto::leadingNumber(text)),
                 std::clamp(value, qint64(std::numeric_limits<int>::min()),
                            qint64(std::numeric_limits<int>::max())));
    }
};

// Nothing here draws, so no QApplication is made.
QTEST_GUILESS_MAIN(TestProtocolMessages)
#include "tst_protocolmessages.moc"
