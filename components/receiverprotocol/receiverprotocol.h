#pragma once

// The line protocol between the server and the receivers.
//
// A line is Windows-1252 text ended by one LF. It is a run of fields, each
// ended by "|"; fields are numbered from 1 and text after the last "|" is no
// field. Every line ends in "|||" before its LF: the last meaningful field,
// then two empty fields.
//
// A field cannot hold "|" (it would end the field) nor a line end (it would
// end the line): joinLine replaces each by one space. A message's text field
// carries its line breaks as character 6 (see kLineBreak).
//
// Field positions have names here (the enums below); code never uses bare
// numbers for them.

#include "platform/codec.h"
#include "platform/mailaddress.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace receiverprotocol {

inline constexpr QChar kTerminator = u'|';
// The line break inside a message text on the wire.
inline constexpr QChar kLineBreak = QChar(6);
// What every line ends with.
inline constexpr QLatin1StringView kLineEnd{"|||\n"};

// ---- Field positions ------------------------------------------------------------

// Field 1 of every line: the message's name.
inline constexpr int kNameField = 1;

// The positions of each message's fields (messages.h reads and builds the
// messages by these names).
namespace pos {

// "NOL_BCAST": a broadcast, server to receiver. A stored broadcast record
// keeps fields 1-14 and adds the arrival time as field 15.
enum class BCast : int
{
    Name = 1,     // "NOL_BCAST"
    Id = 2,       // decimal broadcast ID
    Priority = 3, // "HIGH", "MEDIUM", "LOW"
    Kind = 4,     // "SENDWEB", "ALLTEXT" or anything else (plain text)
    Age = 5,      // "DD:HH:MM:SS" when the server sent it
    Subject = 6,
    From = 7,  // sender's name
    Email = 8, // sender's e-mail address
    Body = 9,  // message text; line breaks are kLineBreak on the wire
    Extra10 = 10,
    Link = 11, // more-information or web-page address
    Extra12 = 12,
    Extra13 = 13,
    AdBanner = 14,
    Arrival = 15, // records only: local arrival time "MM/dd/yy HH:mm:ss"
};
inline constexpr int kBCastReceivedFields = 14;

// "LOGON": receiver to server (the reply uses Outcome and Reason).
enum class LogOn : int
{
    Name = 1,
    ClientType = 2, // "CC-RO" for a receive-only client
    Email = 3,
    IpAddress = 4,
    ClientType5 = 5,
    Buffer6 = 6,
    Buffer7 = 7,
    Buffer8 = 8,
    Flag9 = 9,
    Version = 10,
    Flag11 = 11,
    Password = 12,
    ClientType13 = 13,
    ClientType14 = 14,
    Flag17 = 17,
    Flag18 = 18,
    // The reply.
    Outcome = 2,
    Reason = 3,
};
inline constexpr int kLogOnFields = 18;

// "REGNEW": receiver to server.
enum class RegNew : int
{
    Name = 1,
    Email = 3,
    NickName = 4,
    FirstName = 5,
    LastName = 6,
    Password = 7,
    IpAddress = 8,
    DaemonPort = 11,
    Flag13 = 13,
    Flag14 = 14,
    City = 15,
    State = 16,
    Country = 17,
    Zip = 18,
    Age = 19,
    Gender = 20,
    Telephone = 21,
    HomePage = 22,
    WirelessEmail = 23,
    Comments = 24,
    InstallMonth = 25, // "MM/yyyy"
    Version = 26,
    Flag27 = 27,
    CityAgain = 28,
    ClientType = 29,
    ZipAgain30 = 30,
    ZipAgain31 = 31,
    ZipAgain32 = 32,
};
inline constexpr int kRegNewFields = 32;

// "REG": the server's reply to "REGNEW".
enum class Reg : int
{
    Name = 1,
    Outcome = 2,
    Reason = 3,
};

// "IMHERE": receiver to server.
enum class ImHere : int
{
    Name = 1,
    Email = 2,
    Presence = 3,
};

// The server's other messages to a receiver.
enum class ServerList : int // "GLOBAL_NOLVARTCP" and "TCPPORTSAVAIL"
{
    Name = 1,
    Count = 2,
    FirstHost = 4,
    FirstPort = 5,
};
enum class GoOffline : int // "GOOFFLINE"
{
    Name = 1,
    Password = 2,
};
enum class MsgBox : int // "MSGBOX"
{
    Name = 1,
    Title = 2,
    Text = 3,
};
enum class Redirect : int // "REDIRECT"
{
    Name = 1,
    Host = 2,
    Port = 3,
};
enum class SysEmail : int // "SYSEMAIL"
{
    Name = 1,
    Address = 2,
};
enum class BuddyMsg : int // "BUDDYMSG"
{
    Name = 1,
    Text = 2,
    FromEmail = 3,
    FromDate = 8,
    FromTime = 9,
    FromNick = 12,
};

} // namespace pos

inline constexpr int kBCastReceivedFields = pos::kBCastReceivedFields;
inline constexpr int kLogOnFields = pos::kLogOnFields;
inline constexpr int kRegNewFields = pos::kRegNewFields;

// The number of a position, for code that indexes numbered fields.
template <typename Position>
constexpr int at(Position p)
{
    return static_cast<int>(p);
}

// ---- Splitting and joining ---------------------------------------------------

// The fields of a line, field 1 first (index 0): text after the last
// terminator is not a field, so a text without one has none. No limit.
QStringList splitFields(QStringView line, QChar terminator = kTerminator);

// Field `position` of split fields (numbered from 1); empty when the line did
// not carry it.
template <typename Position>
QString field(const QStringList& fields, Position position)
{
    const int i = at(position);
    return i >= 1 && i <= fields.size() ? fields.at(i - 1) : QString();
}

// One line: the fields joined by "|" then kLineEnd. A "|", CR or LF inside a
// field becomes one space, so a field can never end a field or the line.
QString joinLine(const QStringList& fields);
// The same, as the bytes sent (Windows-1252).
QByteArray encodeLine(const QStringList& fields);

// Whether a text survives the wire unchanged as one field: no "|", CR or LF,
// and every character has a Windows-1252 byte.
bool isWireSafe(QStringView text);

// Message text to and from the wire form of its line breaks: CR LF, a lone CR
// or a lone LF become kLineBreak; kLineBreak becomes CR LF.
QString toWireLineBreaks(QString text);
QString fromWireLineBreaks(QString text);

// ---- Numbers, text and addresses ----------------------------------------------

// A number read by its leading number: spaces, tabs and line feeds are skipped
// wherever they are, then an optional sign, then decimal digits up to the first
// other character ("12abc" is 12, " - 3" is -3, "3.9" is 3). 0 when there are
// no digits; the value saturates at the int range.
int leadingNumber(QStringView text);
// The same, 64 bits wide (broadcast IDs beyond the 32-bit range still compare
// correctly); saturates at its range.
qint64 leadingNumber64(QStringView text);

using platform::fromWindows1252;
using platform::isMailAddress;
using platform::toWindows1252;

} // namespace receiverprotocol
