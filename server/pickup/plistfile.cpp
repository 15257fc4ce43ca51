/*
 * Parses an uploaded people list strictly into a PListFile. parsePList decodes the bytes as
 * Windows-1252 and splits them into CR LF lines. It walks those lines with one cursor shared by
 * the next, tagged and exact helpers, so each check consumes exactly one line in a fixed order.
 * The first mismatch returns nullopt with a message naming the line. Most header values are
 * checked and then dropped: only the group name, the two broadcast flags and the people are kept.
 */
#include "server/pickup/plistfile.h"

#include "components/receiverprotocol/receiverprotocol.h"
#include "platform/codec.h"

#include <QStringList>

namespace nolserver {

namespace {

// Length is counted in UTF-16 units. Any C0 control character (tab included) or DEL makes the text
// unusable.
bool plainText(const QString& s, int maxLength)
{
    if (s.size() > maxLength)
        return false;
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

bool validEmail(const QString& email)
{
    return receiverprotocol::isMailAddress(email);
}

} // namespace

std::optional<PListFile> parsePList(const QByteArray& bytes, QString* error)
{
    auto fail = [&](const QString& why) -> std::optional<PListFile> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (bytes.size() > kMaxPListBytes)
        return fail(QStringLiteral("the file is larger than %1 bytes").arg(kMaxPListBytes));
    // A NUL byte is refused before decoding, so no NUL ever reaches the decoded text.
    if (bytes.contains('\0'))
        return fail(QStringLiteral("the file holds a NUL byte"));
    QString text = platform::fromWindows1252(bytes);
    // After the last CR LF is chopped, the split gives one entry per line. Example: "a\r\nb\r\n"
    // gives ["a", "b"]. A lone LF stays inside its line.
    if (!text.endsWith(QStringLiteral("\r\n")))
        return fail(QStringLiteral("the last line does not end in CR LF"));
    text.chop(2);
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    // `i` counts the lines consumed, so after a line is read it is that line's 1-based number; the
    // error messages use it. Once the lines run out it stays at lines.size().
    qsizetype i = 0;
    auto next = [&]() -> std::optional<QString> {
        if (i >= lines.size())
            return std::nullopt;
        return lines.at(i++);
    };
    // "<Tag>value</Tag>" on one line.
    auto tagged = [&](const QString& tag, QString* value) -> bool {
        const std::optional<QString> line = next();
        const QString open = u'<' + tag + u'>';
        const QString close = QStringLiteral("</") + tag + u'>';
        if (!line || !line->startsWith(open) || !line->endsWith(close) ||
            line->size() < open.size() + close.size())
            return false;
        *value = line->mid(open.size(), line->size() - open.size() - close.size());
        return !value->contains(u'<') && plainText(*value, 2000);
    };
    auto exact = [&](const QString& expected) {
        const std::optional<QString> line = next();
        return line && *line == expected;
    };
    QString v;
    // These values are only checked for form; `v` is overwritten each time.
    for (const char* tag : {"FromName", "FromEmail", "Subject"})
        if (!tagged(QString::fromLatin1(tag), &v))
            return fail(QStringLiteral("line %1: expected <%2>...</%2>").arg(i).arg(tag));
    if (!exact(QStringLiteral("<Body>")))
        return fail(QStringLiteral("line %1: expected <Body>").arg(i));
    // The body may hold line breaks: everything up to "</Body>".
    for (;;) {
        const std::optional<QString> line = next();
        if (!line)
            return fail(QStringLiteral("the file ends inside <Body>"));
        if (*line == u"</Body>")
            break;
    }
    PListFile file;
    if (!tagged(QStringLiteral("DeptName"), &file.group))
        return fail(QStringLiteral("line %1: expected <DeptName>...</DeptName>").arg(i));
    // Trimmed and upper-cased first, so the checks below apply to the stored form.
    file.group = file.group.trimmed().toUpper();
    if (file.group.isEmpty() || file.group.size() > 100 || file.group.contains(u'|') ||
        file.group.contains(u','))
        return fail(
            QStringLiteral("line %1: the group name is empty, too long or holds | or ,").arg(i));
    // Upper case can leave the code page (a lower-case letter whose capital
    // has no Windows-1252 byte): such a name could not be sent back as text.
    if (platform::fromWindows1252(platform::toWindows1252(file.group)) != file.group)
        return fail(QStringLiteral("line %1: the group name in capitals has letters outside "
                                   "Windows-1252")
                        .arg(i));
    for (const char* tag : {"MessengerType", "DownloadLink"})
        if (!tagged(QString::fromLatin1(tag), &v))
            return fail(QStringLiteral("line %1: expected <%2>...</%2>").arg(i).arg(tag));
    // The AutoAdd and SendInvitations values are validated but not kept.
    if (!tagged(QStringLiteral("AutoAdd"), &v) || (v != u"0" && v != u"1" && v != u"2"))
        return fail(QStringLiteral("line %1: expected <AutoAdd>0, 1 or 2</AutoAdd>").arg(i));
    if (!tagged(QStringLiteral("SendInvitations"), &v) || (v != u"0" && v != u"1"))
        return fail(
            QStringLiteral("line %1: expected <SendInvitations>0</SendInvitations>").arg(i));
    if (!tagged(QStringLiteral("ClientSoftware"), &v))
        return fail(
            QStringLiteral("line %1: expected <ClientSoftware>...</ClientSoftware>").arg(i));
    if (!tagged(QStringLiteral("CanBCast"), &v) || (v != u"Y" && v != u"N"))
        return fail(QStringLiteral("line %1: expected <CanBCast>Y or N</CanBCast>").arg(i));
    file.canBroadcast = v == u"Y";
    if (!tagged(QStringLiteral("BCastAnyone"), &v) || (v != u"Y" && v != u"N"))
        return fail(QStringLiteral("line %1: expected <BCastAnyone>Y or N</BCastAnyone>").arg(i));
    file.broadcastToAnyone = v == u"Y";
    if (!exact(QStringLiteral("<PList>")))
        return fail(QStringLiteral("line %1: expected <PList>").arg(i));
    for (;;) {
        const std::optional<QString> line = next();
        if (!line)
            return fail(QStringLiteral("the file ends before </PList>"));
        // The list ends only at this exact line. Any other line, even blank, is read as a person.
        if (*line == u"</PList>,</PList>,</PList>,</PList>")
            break;
        // Exactly four cells, so a comma inside a name makes the line fail. Example:
        // "Ann,Lee,a@x,al" passes; "Ann,Lee,Jr,a@x,al" does not.
        const QStringList cells = line->split(u',');
        if (cells.size() != 4)
            return fail(QStringLiteral("line %1: a person needs four cells "
                                       "(first,last,e-mail,nickname)")
                            .arg(i));
        // The cells go to first name, last name, e-mail and nickname, in that order.
        PListPerson p{cells.at(0).trimmed(), cells.at(1).trimmed(), cells.at(2).trimmed(),
                      cells.at(3).trimmed()};
        if (!validEmail(p.email))
            return fail(QStringLiteral("line %1: not an e-mail address").arg(i));
        if (!plainText(p.firstName, 100) || !plainText(p.lastName, 100) ||
            !plainText(p.nickName, 100) || p.firstName.contains(u'|') ||
            p.lastName.contains(u'|') || p.nickName.contains(u'|') || p.firstName.contains(u'<') ||
            p.lastName.contains(u'<'))
            return fail(QStringLiteral("line %1: a name is too long or holds | or <").arg(i));
        // Checked before appending: exactly kMaxPListPeople people pass, and the next one fails.
        if (file.people.size() >= kMaxPListPeople)
            return fail(QStringLiteral("more than %1 people").arg(kMaxPListPeople));
        file.people.append(p);
    }
    // The error names the first line after the closing line.
    if (i != lines.size())
        return fail(QStringLiteral("line %1: text after the closing line").arg(i + 1));
    if (file.people.isEmpty())
        return fail(QStringLiteral("no people in the list"));
    return file;
}

} // namespace nolserver
