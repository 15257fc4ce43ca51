/*
 * Escapes characters in text bound for the log and limits log lines per address to one per
 * interval. AddressLogLimiter keeps one window per address key: log() either writes a line and
 * opens a new window, or counts the line into a window that is still open. A repeating timer runs
 * onTick(), which removes every ended window, writes its left-out count when there is one, and
 * stops itself once no window remains. Both the timer and the time come from the clock, so windows
 * are measured on its elapsed time.
 */
#include "server/net/logtext.h"

#include "platform/clock.h"

namespace nolserver {

QString escapeForLog(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        // Besides C0 and C1 controls, format characters and the Unicode line and paragraph
        // separators are escaped too; everything else, surrogates included, passes through
        // unchanged.
        const bool control = category == QChar::Other_Control || category == QChar::Other_Format ||
                             category == QChar::Separator_Line ||
                             category == QChar::Separator_Paragraph;
        if (!control) {
            out += c;
        } else if (c == u'\n') {
            out += QLatin1StringView("\\n");
        } else if (c == u'\r') {
            out += QLatin1StringView("\\r");
        } else if (c == u'\t') {
            out += QLatin1StringView("\\t");
        } else if (c.unicode() < 0x100) {
            out += QStringLiteral("\\x") +
                   QStringLiteral("%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        } else {
            out += QStringLiteral("\\u") +
                   QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
        }
    }
    return out;
}

AddressLogLimiter::AddressLogLimiter(platform::Clock& clock, Log log, int intervalMs,
                                     QObject* parent)
    : QObject(parent), m_clock(clock), m_log(std::move(log)), m_intervalMs(qMax(1, intervalMs)),
      m_timer(clock.createTimer(this))
{
    m_timer->setInterval(m_intervalMs);
    connect(m_timer.get(), &platform::Timer::timeout, this, &AddressLogLimiter::onTick);
}

AddressLogLimiter::~AddressLogLimiter() = default;

void AddressLogLimiter::log(const QString& addressKey, const QString& text)
{
    if (!m_log)
        return;
    const qint64 now = m_clock.elapsedMs();
    const auto it = m_windows.find(addressKey);
    // The window is still open, so the line is only counted. Example: with an interval of 1000 and
    // a window started at 5000, a line at 5400 raises leftOut to 1 and writes nothing.
    if (it != m_windows.end() && now - it->startMs < m_intervalMs) {
        ++it->leftOut;
        return;
    }
    // The window has ended but the timer has not fired yet. onTick() writes its count and erases
    // it first; otherwise the insert below would overwrite the count and it would never be
    // reported.
    if (it != m_windows.end() && it->leftOut > 0)
        onTick(); // reports the window that has just ended
    m_windows.insert(addressKey, {now, 0});
    m_log(text);
    // The timer runs only while windows exist; onTick() stops it when the hash empties.
    if (!m_timer->isEnabled())
        m_timer->start();
}

int AddressLogLimiter::leftOut(const QString& addressKey) const
{
    // An unknown key yields a default Window, so the answer is 0.
    return m_windows.value(addressKey).leftOut;
}

void AddressLogLimiter::onTick()
{
    const qint64 now = m_clock.elapsedMs();
    for (auto it = m_windows.begin(); it != m_windows.end();) {
        // Open windows survive the tick. An ended window is erased whether or not it counted
        // lines, so a quiet address loses its entry within about two intervals.
        if (now - it->startMs < m_intervalMs) {
            ++it;
            continue;
        }
        if (it->leftOut > 0 && m_log)
            m_log(QStringLiteral("%1: %2 more line(s) about connections not logged on were left "
                                 "out of the log")
                      .arg(it.key())
                      .arg(it->leftOut));
        it = m_windows.erase(it);
    }
    if (m_windows.isEmpty())
        m_timer->stop();
}

} // namespace nolserver
