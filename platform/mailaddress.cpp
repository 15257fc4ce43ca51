/*
 * Checks e-mail addresses and builds mailto links from them. isMailAddress limits the length,
 * requires a single "@", then passes each side through dottedRuns with its own per-run test;
 * mailtoLink trims the input, checks it, then percent-encodes it.
 */
#include "mailaddress.h"

#include <QUrl>

namespace platform {

namespace {

constexpr qsizetype kMaxAddress = 254;

bool isLetterOrDigit(QChar c)
{
    if (c.unicode() < 0x80)
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    return c.isLetterOrNumber();
}

bool isLocalChar(QChar c)
{
    static constexpr QStringView kSigns = u"!$'*+-=^_`{}~";
    return isLetterOrDigit(c) || kSigns.contains(c);
}

// Dot-separated runs, each non-empty, of characters that pass `allowed`.
template <typename Allowed>
bool dottedRuns(QStringView text, Allowed allowed, int minimumRuns)
{
    int runs = 0;
    qsizetype runStart = 0;
    // The loop runs to i == size so the last run is checked too; an empty run fails at once, e.g.
    // "a..b" at i=2 with runStart=2.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == u'.') {
            if (i == runStart || !allowed(text.sliced(runStart, i - runStart)))
                return false;
            ++runs;
            runStart = i + 1;
        }
    }
    // For the domain the minimum is 2, so "a@host" (one run) fails.
    return runs >= minimumRuns;
}

} // namespace

bool isMailAddress(QStringView address)
{
    if (address.isEmpty() || address.size() > kMaxAddress)
        return false;
    const qsizetype at = address.indexOf(u'@');
    // at <= 0 rejects both a missing "@" (-1) and one at the start; comparing with lastIndexOf
    // rejects a second "@".
    if (at <= 0 || at != address.lastIndexOf(u'@'))
        return false;
    const QStringView local = address.first(at);
    const QStringView domain = address.sliced(at + 1);
    const bool localOk = dottedRuns(
        local,
        [](QStringView run) {
            for (QChar c : run)
                if (!isLocalChar(c))
                    return false;
            return true;
        },
        1);
    if (!localOk)
        return false;
    return dottedRuns(
        domain,
        [](QStringView label) {
            // dottedRuns never passes an empty label, so front() and back() always have a
            // character.
            if (label.front() == u'-' || label.back() == u'-')
                return false;
            for (QChar c : label)
                if (!isLetterOrDigit(c) && c != u'-')
                    return false;
            return true;
        },
        2);
}

QString mailtoLink(const QString& address)
{
    const QString text = address.trimmed();
    if (!isMailAddress(text))
        return {};
    // Letters outside ASCII are percent-encoded (UTF-8).
    return QStringLiteral("mailto:") +
           QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("@.+-_!$'*=^`{}~")));
}

} // namespace platform
