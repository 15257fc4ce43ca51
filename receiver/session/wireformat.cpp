/*
 * Parses and builds the receiver's pipe-delimited lines through two process-wide FieldArrays.
 * Splits write InFields and record their count, while each Build function clears OutFields, fills
 * the slots of one message and joins the first n of them with the closing "|||" and LF. Because
 * both arrays are shared, a caller must read InFields before the next split and take a built line
 * before the next build. FieldArray absorbs out-of-range indexes: reads give a shared empty text
 * and writes are refused.
 */
#include "wireformat.h"

#include "receivermodule.h"

#include "components/receiverprotocol/receiverprotocol.h"

#include <QLatin1StringView>

#include <cstring>
#include <limits>

namespace listerra {

namespace proto = receiverprotocol;
using proto::at;

namespace {

// A static empty text, so operator[] can return a reference that outlives the call for
// out-of-range indexes.
const QString kEmpty;

// Splits text at terminator into InFields 1..k; see SplitFields.
bool splitInto(const QString& text, char16_t terminator)
{
    // Hold a reference of our own: the text may be one of the entries that
    // the split is about to overwrite.
    const QString held = text;
    const QStringView view(held);
    FieldArray& fields = InFields();
    int k = 0;
    bool whole = true;
    for (qsizetype from = 0;;) {
        const qsizetype end = view.indexOf(QChar(terminator), from);
        if (end < 0)
            break;
        // Exactly 1,000 fields still counts as whole; only a 1,001st terminator makes the result
        // false.
        if (k == kMaxFields) {
            whole = false; // a field beyond the last one kept
            break;
        }
        // For "A|B|C" this writes field 1 "A" and field 2 "B"; "C" has no terminator and is not
        // kept, so k ends at 2.
        fields.assign(++k, view.sliced(from, end - from));
        from = end + 1;
    }
    // The count is recorded even when it is 0, which is how FieldCount reports a text with no
    // terminator.
    Module().InFieldCount = k;
    return whole;
}

} // namespace

const QString& FieldArray::operator[](int i) const
{
    if (i < 0 || i > kMaxFields)
        return kEmpty;
    return m_fields[size_t(i)];
}

bool FieldArray::set(int i, const QString& v)
{
    if (i < 0 || i > kMaxFields)
        return false;
    m_fields[size_t(i)] = v;
    return true;
}

bool FieldArray::assign(int i, QStringView chars)
{
    if (i < 0 || i > kMaxFields)
        return false;
    QString& s = m_fields[size_t(i)];
    // isDetached means no other QString shares this buffer, so writing into it in place cannot
    // change a copy handed out earlier; a shared or too-small entry gets a fresh string instead.
    if (s.isDetached() && s.capacity() >= chars.size()) {
        // Reuse the entry's memory (resize keeps the capacity in Qt 6).
        s.resize(chars.size());
        if (!chars.isEmpty())
            std::memcpy(s.data(), chars.data(), size_t(chars.size()) * sizeof(QChar));
    } else {
        s = chars.toString();
    }
    return true;
}

void FieldArray::erase()
{
    for (QString& s : m_fields)
        s.clear();
}

FieldArray& InFields()
{
    return Module().InFields;
}

FieldArray& OutFields()
{
    return Module().OutFields;
}

bool SplitFields(const QString& text)
{
    return splitInto(text, u'|');
}

bool SplitQueueFields(const QString& text)
{
    return splitInto(text, char16_t(127));
}

int FieldCount()
{
    return Module().InFieldCount;
}

QString JoinFields(int count, const FieldArray& fields)
{
    if (count < 1)
        return {};
    if (count > kMaxFields)
        count = kMaxFields;
    // One separator between each pair plus the field lengths: fields "A", "BC", "" give 2 + 3 = 5,
    // the exact size of "A|BC|", so one reserve covers the join.
    qsizetype size = count - 1;
    for (int i = 1; i <= count; ++i)
        size += fields[i].size();
    QString out;
    out.reserve(size);
    out += fields[1];
    for (int i = 2; i <= count; ++i) {
        out += u'|';
        out += fields[i];
    }
    return out;
}

QString ExpandLineBreaks(const QString& text)
{
    QString out = text;
    out.replace(QChar(6), QLatin1StringView("\r\n"));
    return out;
}

QString FlattenLineBreaks(const QString& text)
{
    QString out = text;
    out.replace(u'\r', u' ');
    out.replace(u'\n', u' ');
    return out;
}

QString BuildOutLine(int n)
{
    // With n = 2 and fields A and B the result is A|B||| followed by LF.
    return JoinFields(n, OutFields()) + QLatin1StringView("|||\n");
}

QString BuildLogOnLine(const QString& email, const QString& ipAddress, const QString& password)
{
    FieldArray& f = OutFields();
    // OutFields is shared, so erasing it keeps fields from the previous outgoing line out of this
    // one; slots not set below go out empty.
    f.erase();
    const QString clientType = QStringLiteral("CC-RO");
    f.set(at(proto::pos::LogOn::Name), QStringLiteral("LOGON"));
    f.set(at(proto::pos::LogOn::ClientType), clientType);
    f.set(at(proto::pos::LogOn::Email), email);
    f.set(at(proto::pos::LogOn::IpAddress), ipAddress);
    f.set(at(proto::pos::LogOn::ClientType5), clientType);
    f.set(at(proto::pos::LogOn::Buffer6), QStringLiteral("1024"));
    f.set(at(proto::pos::LogOn::Buffer7), QStringLiteral("1024"));
    f.set(at(proto::pos::LogOn::Buffer8), QStringLiteral("1024"));
    f.set(at(proto::pos::LogOn::Flag9), QStringLiteral("0"));
    f.set(at(proto::pos::LogOn::Version), QStringLiteral("3.0"));
    f.set(at(proto::pos::LogOn::Flag11), QStringLiteral("0"));
    f.set(at(proto::pos::LogOn::Password), password);
    f.set(at(proto::pos::LogOn::ClientType13), clientType);
    f.set(at(proto::pos::LogOn::ClientType14), clientType);
    f.set(at(proto::pos::LogOn::Flag17), QStringLiteral("2"));
    f.set(at(proto::pos::LogOn::Flag18), QStringLiteral("0"));
    return BuildOutLine(proto::kLogOnFields);
}

QString BuildImHereLine(const QString& email)
{
    FieldArray& f = OutFields();
    f.erase();
    f.set(at(proto::pos::ImHere::Name), QStringLiteral("IMHERE"));
    f.set(at(proto::pos::ImHere::Email), email);
    f.set(at(proto::pos::ImHere::Presence), QStringLiteral("AVA"));
    return BuildOutLine(at(proto::pos::ImHere::Presence));
}

QString BuildRegNewLine(const RegNewRequest& r)
{
    FieldArray& f = OutFields();
    f.erase();
    f.set(at(proto::pos::RegNew::Name), QStringLiteral("REGNEW"));
    f.set(at(proto::pos::RegNew::Email), r.email);
    f.set(at(proto::pos::RegNew::NickName), r.nickName);
    f.set(at(proto::pos::RegNew::FirstName), r.firstName);
    f.set(at(proto::pos::RegNew::LastName), r.lastName);
    f.set(at(proto::pos::RegNew::Password), r.password);
    f.set(at(proto::pos::RegNew::IpAddress), r.ipAddress);
    f.set(at(proto::pos::RegNew::DaemonPort), r.daemonPort);
    f.set(at(proto::pos::RegNew::Flag13), QStringLiteral("1"));
    f.set(at(proto::pos::RegNew::Flag14), QStringLiteral("True"));
    f.set(at(proto::pos::RegNew::City), r.city);
    f.set(at(proto::pos::RegNew::State), r.state);
    f.set(at(proto::pos::RegNew::Country), r.country);
    f.set(at(proto::pos::RegNew::Zip), r.zip);
    f.set(at(proto::pos::RegNew::Age), r.age);
    f.set(at(proto::pos::RegNew::Gender), QString::number(r.gender));
    f.set(at(proto::pos::RegNew::Telephone), r.telephone);
    f.set(at(proto::pos::RegNew::HomePage), r.homePage);
    f.set(at(proto::pos::RegNew::WirelessEmail), r.wirelessEmail);
    // Flattened so a line break typed in the comments cannot end the LF-terminated line early.
    f.set(at(proto::pos::RegNew::Comments), FlattenLineBreaks(r.comments));
    // Two-digit month, a slash, then the four-digit year; an invalid date leaves the field empty.
    f.set(at(proto::pos::RegNew::InstallMonth),
          r.date.isValid() ? r.date.toString(QStringLiteral("MM/yyyy")) : QString());
    f.set(at(proto::pos::RegNew::Version), QStringLiteral("3.0"));
    f.set(at(proto::pos::RegNew::Flag27), QStringLiteral("0"));
    f.set(at(proto::pos::RegNew::CityAgain), r.city);
    f.set(at(proto::pos::RegNew::ClientType), QStringLiteral("CC-RO"));
    f.set(at(proto::pos::RegNew::ZipAgain30), r.zip);
    f.set(at(proto::pos::RegNew::ZipAgain31), r.zip);
    f.set(at(proto::pos::RegNew::ZipAgain32), r.zip);
    return BuildOutLine(proto::kRegNewFields);
}

QString DefaultServerList(const QString& address)
{
    return QLatin1StringView("GLOBAL_NOLVARTCP|1|1|") + address + QLatin1StringView("|1961|||\n");
}

qint64 LeadingNumber64(const QString& text)
{
    return proto::leadingNumber64(text);
}

int LeadingNumber(const QString& text)
{
    return proto::leadingNumber(text);
}

} // namespace listerra
