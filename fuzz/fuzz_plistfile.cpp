// The uploaded people list ("PList.txt") read strictly under hostile bytes.
// The first byte picks the form of the rest:
//   0  the bytes as the whole file;
//   1  a well-formed file whose group name and person lines come from
//      the input's lines (a line without three commas becomes the names
//      around a made-up address), so the checks past the header are reached.
// Nothing may crash. A file that is accepted holds a usable group name and
// people with usable addresses, and written out again it reads the same.

#include "server/pickup/plistfile.h"

#include "platform/codec.h"

#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace nolserver;

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

QByteArray header(const QByteArray& group, const QByteArray& canBCast, const QByteArray& anyone)
{
    return "<FromName>Admin</FromName>\r\n<FromEmail>admin@example.org</FromEmail>\r\n"
           "<Subject>New group</Subject>\r\n<Body>\r\nline one\r\n\r\n</Body>\r\n<DeptName>" +
           group +
           "</DeptName>\r\n<MessengerType>Wendaro</MessengerType>\r\n"
           "<DownloadLink></DownloadLink>\r\n<AutoAdd>1</AutoAdd>\r\n"
           "<SendInvitations>0</SendInvitations>\r\n<ClientSoftware>Wendaro</ClientSoftware>\r\n"
           "<CanBCast>" +
           canBCast + "</CanBCast>\r\n<BCastAnyone>" + anyone + "</BCastAnyone>\r\n<PList>\r\n";
}

const QByteArray kEnd = "</PList>,</PList>,</PList>,</PList>\r\n";

QByteArray write(const PListFile& f)
{
    QByteArray out = header(platform::toWindows1252(f.group), f.canBroadcast ? "Y" : "N",
                            f.broadcastToAnyone ? "Y" : "N");
    for (const PListPerson& p : f.people)
        out += platform::toWindows1252(
                   QStringList{p.firstName, p.lastName, p.email, p.nickName}.join(u',')) +
               "\r\n";
    return out + kEnd;
}

void checkAccepted(const PListFile& f)
{
    check(!f.group.isEmpty() && f.group.size() <= 100, "a group name of 1 to 100 characters");
    check(f.group == f.group.toUpper() && f.group == f.group.trimmed(), "the name is upper case");
    check(!f.group.contains(u'|') && !f.group.contains(u','), "no | or , in the group name");
    check(!f.people.isEmpty() && f.people.size() <= kMaxPListPeople, "people within bounds");
    for (const PListPerson& p : f.people) {
        check(p.email.count(u'@') == 1 && !p.email.contains(u'|') && !p.email.contains(u','),
              "a usable e-mail address");
        for (const QString& s : {p.firstName, p.lastName, p.nickName, p.email})
            check(!s.contains(u'|') && !s.contains(u'\r') && !s.contains(u'\n') && s == s.trimmed(),
                  "names are one clean line");
    }
    // Written out again, the file reads the same.
    QString error;
    const std::optional<PListFile> again = parsePList(write(f), &error);
    check(again.has_value(), "the file written again is accepted");
    check(again->group == f.group && again->canBroadcast == f.canBroadcast &&
              again->broadcastToAnyone == f.broadcastToAnyone &&
              again->people.size() == f.people.size(),
          "the file written again reads the same");
    for (qsizetype i = 0; i < f.people.size(); ++i) {
        const PListPerson& a = f.people.at(i);
        const PListPerson& b = again->people.at(i);
        check(a.firstName == b.firstName && a.lastName == b.lastName && a.email == b.email &&
                  a.nickName == b.nickName,
              "each person reads the same");
    }
}

void parse(const QByteArray& bytes)
{
    QString error;
    const std::optional<PListFile> f = parsePList(bytes, &error);
    check(f.has_value() || !error.isEmpty(), "a refusal names its fault");
    if (f) {
        checkAccepted(*f);
        if (std::getenv("FUZZ_VERBOSE"))
            std::fprintf(stderr, "accepted: group %s, %lld people\n", qPrintable(f->group),
                         static_cast<long long>(f->people.size()));
    }
}

void templated(const QByteArray& input, uint8_t flags)
{
    QList<QByteArray> parts = input.split('\n');
    const QByteArray first = parts.isEmpty() ? QByteArray() : parts.takeFirst();
    const QByteArray group = first.left(1 + first.size() % 110);
    QByteArray file = header(group, (flags & 8) ? "Y" : "N", (flags & 16) ? "Y" : "N");
    // A line with three commas is a person line as it stands; any other
    // becomes the names around a made-up address.
    int n = 0;
    for (const QByteArray& p : parts) {
        if (p.count(',') == 3)
            file += p + "\r\n";
        else
            file += p.left(p.size() / 2) + ",Last,u" + QByteArray::number(++n) + "@example.org," +
                    p.mid(p.size() / 2) + "\r\n";
    }
    parse(file + kEnd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] % 2 == 0) {
        parse(rest);
    } else {
        // Mostly without "|", which the reader refuses anywhere it matters.
        templated((data[0] & 6) ? QByteArray(rest).replace('|', ' ') : rest, data[0]);
    }
    return 0;
}
