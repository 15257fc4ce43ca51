/*
 * Decides which addresses may be opened and which texts sent by the server may become something to
 * open. schemeOf picks out a scheme the way URLs spell it. isAllowed accepts user addresses with
 * one of four schemes after a tolerant QUrl check. checkedServerAddress accepts only http or https
 * with a host, or a mailto link to one plain address rebuilt by mailtoLink. openFromServer and
 * openMailFromServer run those checks before handing the result to the virtual open().
 */
#include "shell.h"

#include "mailaddress.h"

#include <QUrl>

namespace platform {

namespace {

// The scheme of an address ("http" of "http://x"), empty when it has none.
// A single letter before ':' is a Windows drive ("C:\x"), not a scheme.
QString schemeOf(const QString& address)
{
    const qsizetype colon = address.indexOf(QLatin1Char(':'));
    // This covers no colon (-1), a leading colon and a one-letter drive: "C:\x" has its colon at
    // index 1.
    if (colon < 2)
        return {};
    // The first character must be a letter, and later ones may also be digits, '+', '-' or '.':
    // "svn+ssh:" passes, "1x:" does not.
    for (qsizetype i = 0; i < colon; ++i) {
        const QChar c = address.at(i);
        const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                            (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        const bool other = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                           c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!letter && !(i > 0 && other))
            return {};
    }
    // Lowercased so every comparison ignores case: "HTTP:" yields "http".
    return address.left(colon).toLower();
}

} // namespace

bool Shell::isAllowed(const QString& address)
{
    return isAllowed(address, nullptr);
}

bool Shell::isAllowed(const QString& address, QString* error)
{
    auto refuse = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // The trimmed text is what gets checked, but error texts quote the address as given.
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return refuse(QStringLiteral("Refused to open an empty address."));

    const QString scheme = schemeOf(trimmed);
    if (scheme.isEmpty())
        return refuse(QStringLiteral("Refused to open \"%1\": the address has no scheme "
                                     "(only http, https, mailto and file addresses are opened).")
                          .arg(address));
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
        scheme != QLatin1String("mailto") && scheme != QLatin1String("file"))
        return refuse(QStringLiteral("Refused to open \"%1\": \"%2:\" addresses are not opened "
                                     "(only http, https, mailto and file addresses are).")
                          .arg(address, scheme));

    // TolerantMode lets QUrl repair common slips in typed addresses. Server links are parsed in
    // StrictMode instead.
    const QUrl url(trimmed, QUrl::TolerantMode);
    if (!url.isValid())
        return refuse(QStringLiteral("Refused to open \"%1\": it is not a valid address (%2).")
                          .arg(address, url.errorString()));
    // QUrl validity alone does not demand a host, so web addresses are checked for one.
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
        url.host().isEmpty())
        return refuse(
            QStringLiteral("Refused to open \"%1\": the web address names no host.").arg(address));
    // A mailto address counts as empty only when both path and query are, so "mailto:?subject=x"
    // passes here.
    if (scheme == QLatin1String("mailto") && url.path().isEmpty() && url.query().isEmpty())
        return refuse(
            QStringLiteral("Refused to open \"%1\": the mail address is empty.").arg(address));
    if (scheme == QLatin1String("file") && url.path().isEmpty())
        return refuse(
            QStringLiteral("Refused to open \"%1\": the file address names no file.").arg(address));
    return true;
}

QString Shell::checkedServerAddress(const QString& address, QString* error)
{
    auto refuse = [&](const QString& why) {
        if (error)
            *error = QStringLiteral("Refused to open \"%1\" from the server: %2").arg(address, why);
        return QString();
    };
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        return refuse(QStringLiteral("the address is empty."));
    const QString scheme = schemeOf(trimmed);
    // Server web links must pass StrictMode parsing, which is stricter than the tolerant check in
    // isAllowed.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        const QUrl url(trimmed, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            return refuse(QStringLiteral("it is not a web address with a host."));
        return address;
    }
    if (scheme == QLatin1String("mailto")) {
        // mid(7) drops the seven characters of "mailto:". The scheme was matched without case, so
        // "MAILTO:" is cut the same way.
        const QString target = trimmed.mid(7);
        // '?' or '#' would bring in a query or fragment, so both are refused before decoding. An
        // encoded "%3F" only becomes '?' after decoding, and mailtoLink then judges it.
        if (target.contains(QLatin1Char('?')) || target.contains(QLatin1Char('#')))
            return refuse(QStringLiteral("a mail link from the server may name one address "
                                         "and nothing else."));
        // The target is percent-decoded to plain text and rebuilt by mailtoLink, and an empty
        // result means it is not one plain address.
        const QString link = mailtoLink(QUrl::fromPercentEncoding(target.toUtf8()));
        if (link.isEmpty())
            return refuse(QStringLiteral("it is not one plain e-mail address."));
        return link;
    }
    // Everything else, file addresses and text without a scheme included, is refused when it comes
    // from the server.
    return refuse(QStringLiteral("only web (http, https) and mail addresses from the server "
                                 "are opened."));
}

bool Shell::openFromServer(const QString& address, QString* error)
{
    const QString checked = checkedServerAddress(address, error);
    // The && stops open() from running when the check failed, and *error already holds the
    // refusal.
    return !checked.isEmpty() && open(checked, error);
}

bool Shell::openMailFromServer(const QString& mailAddress, QString* error)
{
    // The text is taken as a bare address with no "mailto:" in front, so it goes straight to
    // mailtoLink without any scheme handling.
    const QString link = mailtoLink(mailAddress);
    if (link.isEmpty()) {
        if (error)
            *error = QStringLiteral("Refused to open \"%1\" from the server: it is not one "
                                    "plain e-mail address.")
                         .arg(mailAddress);
        return false;
    }
    return open(link, error);
}

} // namespace platform
