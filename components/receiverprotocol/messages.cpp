/*
 * Converts each message between its struct and the field list it travels as, and picks the struct
 * for an incoming line by its first field. The read methods take named positions from a
 * splitFields list, where a field the line lacks reads as empty. Each fields() rebuilds the list,
 * either directly or through Builder, which pads unset positions with empty fields. The two line
 * readers split a line only when a known type has its name, and give Other for any other name.
 */
#include "messages.h"

namespace receiverprotocol {

namespace {

// Fields built by position: set(p, v) writes field p (numbered from 1),
// growing the list with empty fields as needed.
class Builder
{
public:
    // Starts with count empty fields, so unset positions still go out empty; index 0 is the name,
    // so count must be at least 1.
    Builder(QLatin1StringView name, int count)
    {
        m_fields.resize(count);
        m_fields[0] = QString(name);
    }
    // Position p lands at index p - 1, and a p past the end grows the list to p fields, so setting
    // position 8 on a 5-field list adds empty fields 6 and 7.
    template <typename Position>
    Builder& set(Position p, const QString& value)
    {
        const int i = at(p);
        if (i > m_fields.size())
            m_fields.resize(i);
        m_fields[i - 1] = value;
        return *this;
    }
    QStringList take() { return std::move(m_fields); }

private:
    QStringList m_fields;
};

// Name then one field more when it is not empty (the replies).
QStringList withOptional(QLatin1StringView name, const QString& a, const QString& b)
{
    // Reason is dropped when empty: outcome OK with no reason gives {"LOGON", "OK"}, which joins
    // as LOGON|OK||| followed by LF.
    QStringList f{QString(name), a};
    if (!b.isEmpty())
        f.append(b);
    return f;
}

} // namespace

// ---- LogOn ------------------------------------------------------------------------

LogOn LogOn::read(const QStringList& f)
{
    using P = pos::LogOn;
    // Only five values are read back; the repeated client type and the fixed fields are not
    // checked.
    LogOn m;
    m.clientType = field(f, P::ClientType);
    m.email = field(f, P::Email);
    m.ipAddress = field(f, P::IpAddress);
    m.version = field(f, P::Version);
    m.password = field(f, P::Password);
    return m;
}

QStringList LogOn::fields() const
{
    using P = pos::LogOn;
    const QString k1024 = QStringLiteral("1024");
    // Builds 18 fields: the client type at 2, 5, 13 and 14, 1024 at 6 to 8, and fixed flags at 9,
    // 11, 17 and 18; fields 15 and 16 are never set and go out empty.
    return Builder(kName, pos::kLogOnFields)
        .set(P::ClientType, clientType)
        .set(P::Email, email)
        .set(P::IpAddress, ipAddress)
        .set(P::ClientType5, clientType)
        .set(P::Buffer6, k1024)
        .set(P::Buffer7, k1024)
        .set(P::Buffer8, k1024)
        .set(P::Flag9, QStringLiteral("0"))
        .set(P::Version, version)
        .set(P::Flag11, QStringLiteral("0"))
        .set(P::Password, password)
        .set(P::ClientType13, clientType)
        .set(P::ClientType14, clientType)
        .set(P::Flag17, QStringLiteral("2"))
        .set(P::Flag18, QStringLiteral("0"))
        .take();
}

// ---- RegNew -----------------------------------------------------------------------

RegNew RegNew::read(const QStringList& f)
{
    using P = pos::RegNew;
    // Each value comes from its first position only, so the city at 28 and the zips at 30 to 32
    // are not read.
    RegNew m;
    m.email = field(f, P::Email);
    m.nickName = field(f, P::NickName);
    m.firstName = field(f, P::FirstName);
    m.lastName = field(f, P::LastName);
    m.password = field(f, P::Password);
    m.ipAddress = field(f, P::IpAddress);
    m.daemonPort = field(f, P::DaemonPort);
    m.city = field(f, P::City);
    m.state = field(f, P::State);
    m.country = field(f, P::Country);
    m.zip = field(f, P::Zip);
    m.age = field(f, P::Age);
    m.gender = field(f, P::Gender);
    m.telephone = field(f, P::Telephone);
    m.homePage = field(f, P::HomePage);
    m.wirelessEmail = field(f, P::WirelessEmail);
    m.comments = field(f, P::Comments);
    m.installMonth = field(f, P::InstallMonth);
    m.version = field(f, P::Version);
    m.clientType = field(f, P::ClientType);
    return m;
}

QStringList RegNew::fields() const
{
    using P = pos::RegNew;
    // Builds 32 fields, with positions 2, 9, 10 and 12 left empty; a line break in comments
    // becomes a space only later, in joinLine.
    return Builder(kName, pos::kRegNewFields)
        .set(P::Email, email)
        .set(P::NickName, nickName)
        .set(P::FirstName, firstName)
        .set(P::LastName, lastName)
        .set(P::Password, password)
        .set(P::IpAddress, ipAddress)
        .set(P::DaemonPort, daemonPort)
        .set(P::Flag13, QStringLiteral("1"))
        .set(P::Flag14, QStringLiteral("True"))
        .set(P::City, city)
        .set(P::State, state)
        .set(P::Country, country)
        .set(P::Zip, zip)
        .set(P::Age, age)
        .set(P::Gender, gender)
        .set(P::Telephone, telephone)
        .set(P::HomePage, homePage)
        .set(P::WirelessEmail, wirelessEmail)
        .set(P::Comments, comments)
        .set(P::InstallMonth, installMonth)
        .set(P::Version, version)
        .set(P::Flag27, QStringLiteral("0"))
        .set(P::CityAgain, city)
        .set(P::ClientType, clientType)
        .set(P::ZipAgain30, zip)
        .set(P::ZipAgain31, zip)
        .set(P::ZipAgain32, zip)
        .take();
}

// ---- ImHere -----------------------------------------------------------------------

ImHere ImHere::read(const QStringList& f)
{
    // A missing presence field reads as empty, not as AVA.
    return {field(f, pos::ImHere::Email), field(f, pos::ImHere::Presence)};
}

QStringList ImHere::fields() const
{
    return {QString(kName), email, presence};
}

// ---- Replies ----------------------------------------------------------------------

LogOnReply LogOnReply::read(const QStringList& f)
{
    return {field(f, pos::LogOn::Outcome), field(f, pos::LogOn::Reason)};
}

QStringList LogOnReply::fields() const
{
    return withOptional(kName, outcome, reason);
}

RegReply RegReply::read(const QStringList& f)
{
    return {field(f, pos::Reg::Outcome), field(f, pos::Reg::Reason)};
}

QStringList RegReply::fields() const
{
    return withOptional(kName, outcome, reason);
}

// ---- Server lists -----------------------------------------------------------------

ServerList ServerList::single(const QString& host, const QString& port)
{
    // text stays empty since no line was read, and firstHost matches field 4 of the line this list
    // is sent as.
    ServerList list;
    list.count = 1;
    list.entries.append({1, host, port});
    list.firstHost = host;
    return list;
}

ServerList ServerList::read(const QStringList& f)
{
    ServerList list;
    // A count with no digits reads as 0 and, like a negative count, gives no entries.
    list.count = leadingNumber(field(f, pos::ServerList::Count));
    list.firstHost = field(f, pos::ServerList::FirstHost);
    // Entry e is the triple at fields 3e, 3e + 1, 3e + 2; the entries stop
    // where the line does.
    for (qsizetype e = 1; e <= list.count && 3 * e + 2 <= f.size(); ++e) {
        // With p = 3e, the index, host and port are fields p to p + 2. For
        // GLOBAL_NOLVARTCP|2|1|a|1961|2|b|1961||| the ten fields give (1, a, 1961) and (2, b,
        // 1961); a count of 5 gives the same two, since entry 3 would need 11 fields.
        const qsizetype p = 3 * e;
        list.entries.append({leadingNumber(f.at(p - 1)), f.at(p), f.at(p + 1)});
    }
    return list;
}

QStringList ServerList::fields() const
{
    // Sends the stored count, not entries.size(); firstHost and text are not sent.
    QStringList f{QString(kName), QString::number(count)};
    for (const Entry& e : entries)
        f << QString::number(e.index) << e.host << e.port;
    return f;
}

PortsAvail PortsAvail::read(const QStringList& f)
{
    PortsAvail m;
    const qint64 hosts = leadingNumber64(field(f, pos::ServerList::Count));
    // Triples from field 3, up to count + 1 of them; an empty host (or the
    // end of the line) ends the list.
    for (qint64 i = 3; i <= 3 + 3 * hosts && i + 2 <= f.size(); i += 3) {
        // The range is at fields i, i + 1 and i + 2, and the bound allows hosts + 1 triples, so a
        // count of 0 still reads one range when field 3 holds a host. TCPPORTSAVAIL|1|h|5000|10|||
        // has seven fields and gives one range, because the next range would need field 8.
        const QString& host = f.at(i - 1);
        if (host.isEmpty())
            break;
        m.ranges.append({host, leadingNumber64(f.at(i)), leadingNumber64(f.at(i + 1))});
    }
    return m;
}

QStringList PortsAvail::fields() const
{
    // Writes ranges.size() as the count, so a list read with count 0 and one range is sent with
    // count 1.
    QStringList f{QString(kName), QString::number(ranges.size())};
    for (const Range& r : ranges)
        f << r.host << QString::number(r.firstPort) << QString::number(r.ports);
    return f;
}

// ---- Other server messages --------------------------------------------------------

GoOffline GoOffline::read(const QStringList& f)
{
    return {field(f, pos::GoOffline::Password)};
}

QStringList GoOffline::fields() const
{
    return {QString(kName), password};
}

MsgBox MsgBox::read(const QStringList& f)
{
    return {field(f, pos::MsgBox::Title), field(f, pos::MsgBox::Text)};
}

QStringList MsgBox::fields() const
{
    return {QString(kName), title, text};
}

Redirect Redirect::read(const QStringList& f)
{
    return {field(f, pos::Redirect::Host), field(f, pos::Redirect::Port)};
}

QStringList Redirect::fields() const
{
    return {QString(kName), host, port};
}

SysEmail SysEmail::read(const QStringList& f)
{
    return {field(f, pos::SysEmail::Address)};
}

QStringList SysEmail::fields() const
{
    return {QString(kName), address};
}

BuddyMsg BuddyMsg::read(const QStringList& f)
{
    using P = pos::BuddyMsg;
    BuddyMsg m;
    m.text = field(f, P::Text);
    m.fromEmail = field(f, P::FromEmail);
    m.fromDate = field(f, P::FromDate);
    m.fromTime = field(f, P::FromTime);
    m.fromNick = field(f, P::FromNick);
    return m;
}

QStringList BuddyMsg::fields() const
{
    using P = pos::BuddyMsg;
    // The list is as long as its last position, FromNick (12), so fields 4 to 7, 10 and 11 go out
    // empty.
    return Builder(kName, at(P::FromNick))
        .set(P::Text, text)
        .set(P::FromEmail, fromEmail)
        .set(P::FromDate, fromDate)
        .set(P::FromTime, fromTime)
        .set(P::FromNick, fromNick)
        .take();
}

Broadcast Broadcast::read(const QStringList& f)
{
    using P = pos::BCast;
    Broadcast b;
    b.id = field(f, P::Id);
    b.priority = field(f, P::Priority);
    b.kind = field(f, P::Kind);
    b.age = field(f, P::Age);
    b.subject = field(f, P::Subject);
    b.from = field(f, P::From);
    b.email = field(f, P::Email);
    // kLineBreak becomes CR LF here, and fields past 14, such as a stored record's arrival time,
    // are not read.
    b.body = fromWireLineBreaks(field(f, P::Body));
    b.extra10 = field(f, P::Extra10);
    b.link = field(f, P::Link);
    b.extra12 = field(f, P::Extra12);
    b.extra13 = field(f, P::Extra13);
    b.adBanner = field(f, P::AdBanner);
    return b;
}

QStringList Broadcast::fields() const
{
    // Without toWireLineBreaks, joinLine would turn each line break in the body into a space.
    return {QString(kName),         id,      priority, kind,    age,     subject, from, email,
            toWireLineBreaks(body), extra10, link,     extra12, extra13, adBanner};
}

// ---- Reading lines ----------------------------------------------------------------

namespace {

// Field 1 of a line; nothing when the line has no terminator at all.
std::optional<QStringView> nameOf(QStringView line)
{
    // "MSGBOX|Hi|" gives MSGBOX, "|x|" gives an empty name that matches no type, and "MSGBOX" with
    // no terminator gives nothing.
    const qsizetype end = line.indexOf(kTerminator);
    if (end < 0)
        return std::nullopt;
    return line.first(end);
}

// Compares the name with each type's kName in order and reads the first match into out, splitting
// the line only then. On no match out is left untouched, which for a fresh variant is Other.
template <typename Variant, typename First, typename... Rest>
bool readAs(QStringView name, QStringView line, Variant& out)
{
    if (name == First::kName) {
        out = First::read(splitFields(line));
        return true;
    }
    if constexpr (sizeof...(Rest) > 0)
        return readAs<Variant, Rest...>(name, line, out);
    else
        return false;
}

} // namespace

std::optional<ServerMessage> readServerMessage(QStringView line)
{
    const std::optional<QStringView> name = nameOf(line);
    if (!name)
        return std::nullopt;
    ServerMessage m;
    // ServerList is read outside readAs because it also keeps the unsplit line in text.
    if (*name == ServerList::kName) {
        ServerList list = ServerList::read(splitFields(line));
        list.text = line.toString();
        m = std::move(list);
        return m;
    }
    readAs<ServerMessage, Broadcast, LogOnReply, RegReply, PortsAvail, GoOffline, MsgBox, Redirect,
           SysEmail, BuddyMsg>(*name, line, m);
    return m;
}

std::optional<ReceiverMessage> readReceiverMessage(QStringView line)
{
    const std::optional<QStringView> name = nameOf(line);
    if (!name)
        return std::nullopt;
    ReceiverMessage m;
    // LOGON here is the receiver's log-on; the same name read by readServerMessage becomes a
    // LogOnReply.
    readAs<ReceiverMessage, LogOn, ImHere, RegNew>(*name, line, m);
    return m;
}

} // namespace receiverprotocol
