#pragma once

// The messages of the receivers' line protocol as typed values, for both ends:
// each is read once from a line's fields (read) and built by name (fields,
// line, bytes). readServerMessage and readReceiverMessage tell a line's kind
// by its name (field 1) and read it; a line without a single field is none.

#include "receiverprotocol.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <variant>

namespace receiverprotocol {

// Every message type has:
//   static constexpr QLatin1StringView kName;  its field 1
//   static T read(const QStringList& fields);  from split fields (field 1 first);
//                                              fields a line does not carry are empty
//   QStringList fields() const;                the fields it is sent as, field 1 first
// line(m) and bytes(m) give the text and the bytes sent.

// ---- Receiver to server -------------------------------------------------------

// "LOGON": the receiver logs its person on.
struct LogOn
{
    static constexpr QLatin1StringView kName{"LOGON"};
    QString email;
    QString ipAddress; // the receiver's own address
    QString password;
    QString clientType = QStringLiteral("CC-RO"); // receive-only client
    QString version = QStringLiteral("3.0");

    static LogOn read(const QStringList& fields);
    QStringList fields() const;
};

// "REGNEW": a new person registers.
struct RegNew
{
    static constexpr QLatin1StringView kName{"REGNEW"};
    QString email, nickName, firstName, lastName, password, ipAddress, daemonPort;
    QString city, state, country, zip, age;
    QString gender; // "0" male, "1" female
    QString telephone, homePage, wirelessEmail;
    QString comments;     // one line: a line end inside becomes a space when sent
    QString installMonth; // "MM/yyyy"
    QString version = QStringLiteral("3.0");
    QString clientType = QStringLiteral("CC-RO");

    static RegNew read(const QStringList& fields);
    QStringList fields() const;
};

// "IMHERE": the receiver's presence, some seconds after log-on and then now and then.
struct ImHere
{
    static constexpr QLatin1StringView kName{"IMHERE"};
    QString email;
    QString presence = QStringLiteral("AVA");

    static ImHere read(const QStringList& fields);
    QStringList fields() const;
};

// ---- Server to receiver -------------------------------------------------------

// "LOGON": the answer to a log-on. Any outcome but "FAILED" is a success.
struct LogOnReply
{
    static constexpr QLatin1StringView kName{"LOGON"};
    QString outcome; // "OK" or "FAILED"
    QString reason;  // with "FAILED": "ERR:Email Address Does Not Exist", ...; not sent when empty

    bool failed() const { return outcome == QLatin1StringView("FAILED"); }
    static LogOnReply read(const QStringList& fields);
    QStringList fields() const;
};

// "REG": the answer to "REGNEW".
struct RegReply
{
    static constexpr QLatin1StringView kName{"REG"};
    QString outcome;
    QString reason; // not sent when empty

    static RegReply read(const QStringList& fields);
    QStringList fields() const;
};

// "GLOBAL_NOLVARTCP": the servers a receiver may use. The same line is the
// receiver's stored server list.
struct ServerList
{
    static constexpr QLatin1StringView kName{"GLOBAL_NOLVARTCP"};
    struct Entry
    {
        int index = 0; // the entry's row
        QString host;
        QString port;
        bool operator==(const Entry&) const = default;
    };
    // The count the line gives (its leading number), which may differ from
    // the entries it carries.
    int count = 0;
    // The entries 1..count the line carries.
    QList<Entry> entries;
    // The host of the first triple (field 4), whatever the count says.
    QString firstHost;
    // The text it was read from (empty when built): a receiver stores the
    // line as it came.
    QString text;

    // The one-entry list of a single server.
    static ServerList single(const QString& host, const QString& port = QStringLiteral("1961"));
    static ServerList read(const QStringList& fields);
    QStringList fields() const;
};

// "TCPPORTSAVAIL": hosts with a range of ports each.
struct PortsAvail
{
    static constexpr QLatin1StringView kName{"TCPPORTSAVAIL"};
    struct Range
    {
        QString host;
        qint64 firstPort = 0;
        qint64 ports = 0;
        bool operator==(const Range&) const = default;
    };
    // The ranges up to the first empty host (at most count + 1 of them).
    QList<Range> ranges;

    static PortsAvail read(const QStringList& fields);
    QStringList fields() const;
};

// "GOOFFLINE": the person logged on from another place.
struct GoOffline
{
    static constexpr QLatin1StringView kName{"GOOFFLINE"};
    QString password;

    static GoOffline read(const QStringList& fields);
    QStringList fields() const;
};

// "MSGBOX": a message from the server for the person.
struct MsgBox
{
    static constexpr QLatin1StringView kName{"MSGBOX"};
    QString title;
    QString text;

    static MsgBox read(const QStringList& fields);
    QStringList fields() const;
};

// "REDIRECT": use another server.
struct Redirect
{
    static constexpr QLatin1StringView kName{"REDIRECT"};
    QString host;
    QString port; // as sent: a receiver takes it only when it is a number

    static Redirect read(const QStringList& fields);
    QStringList fields() const;
};

// "SYSEMAIL": the address of the server's administrator.
struct SysEmail
{
    static constexpr QLatin1StringView kName{"SYSEMAIL"};
    QString address;

    static SysEmail read(const QStringList& fields);
    QStringList fields() const;
};

// "BUDDYMSG": a message from another person.
struct BuddyMsg
{
    static constexpr QLatin1StringView kName{"BUDDYMSG"};
    QString text, fromEmail, fromDate, fromTime, fromNick;

    static BuddyMsg read(const QStringList& fields);
    QStringList fields() const;
};

// "NOL_BCAST": one broadcast.
struct Broadcast
{
    static constexpr QLatin1StringView kName{"NOL_BCAST"};
    QString id;       // decimal broadcast ID
    QString priority; // "HIGH", "MEDIUM", "LOW"
    QString kind;     // "SENDWEB", "ALLTEXT" or anything else (plain text)
    QString age;      // "DD:HH:MM:SS" since the server sent it
    QString subject;
    QString from;  // sender's name
    QString email; // sender's e-mail address
    QString body;  // line breaks are CR LF here (kLineBreak on the wire)
    QString extra10;
    QString link; // more-information or web-page address
    QString extra12;
    QString extra13;
    QString adBanner;

    // Fields after the 14th are dropped.
    static Broadcast read(const QStringList& fields);
    // The 14 fields sent.
    QStringList fields() const;
    bool operator==(const Broadcast&) const = default;
};

// The messages a line can hold that a reader does not act on: "SYSMSG",
// "CLNTSETS", "GENCOLOR", "GENPROPS" and names it does not know.
struct Other
{
};

// ---- Reading and writing lines ------------------------------------------------

// What a server sends a receiver.
using ServerMessage = std::variant<Other, LogOnReply, RegReply, ServerList, PortsAvail, GoOffline,
                                   MsgBox, Redirect, SysEmail, BuddyMsg, Broadcast>;
// What a receiver sends a server.
using ReceiverMessage = std::variant<Other, LogOn, RegNew, ImHere>;

// A line (without its line end) read once: nothing when it holds no field.
// Names are matched exactly (letter case counts); only a message the reader
// knows is split into fields.
std::optional<ServerMessage> readServerMessage(QStringView line);
std::optional<ReceiverMessage> readReceiverMessage(QStringView line);

// The line of a message: its fields joined, then kLineEnd (see joinLine).
template <typename Message>
QString line(const Message& m)
{
    return joinLine(m.fields());
}
// The bytes sent (Windows-1252).
template <typename Message>
QByteArray bytes(const Message& m)
{
    return encodeLine(m.fields());
}

} // namespace receiverprotocol
