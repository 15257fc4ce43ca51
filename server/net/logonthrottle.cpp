/*
 * Spaces out log-on answers for keys that have failed recently. recordFailure() counts failures
 * per key, and delayMs() turns that count into a doubling delay capped at the maximum.
 * reserveAnswer() books each answer at least one delay after the last one booked on any of its
 * keys, so parallel attempts under one key queue up. A failure older than forgetAfterMs counts as
 * none, recordSuccess() drops the key, and prune() bounds the table.
 */
#include "server/net/logonthrottle.h"

#include "platform/clock.h"

#include <climits>

namespace nolserver {

// Negative arguments are clamped to zero.
LogOnThrottle::LogOnThrottle(platform::Clock& clock, int baseDelayMs, int maxDelayMs,
                             int forgetAfterMs)
    : m_clock(clock), m_baseDelayMs(qMax(0, baseDelayMs)), m_maxDelayMs(qMax(0, maxDelayMs)),
      m_forgetAfterMs(qMax(0, forgetAfterMs))
{
}

int LogOnThrottle::failures(const QString& address) const
{
    const auto it = m_entries.constFind(address);
    // A stale entry reads as zero failures but stays in the table until recordFailure() or prune()
    // meets it.
    if (it == m_entries.cend() || m_clock.elapsedMs() - it->lastFailureMs > m_forgetAfterMs)
        return 0;
    return it->failures;
}

int LogOnThrottle::delayMs(const QString& address) const
{
    const int n = failures(address);
    if (n <= 0)
        return 0;
    qint64 delay = m_baseDelayMs;
    // Base 500 and max 8000 with 4 failures: 500, 1000, 2000, 4000. The loop stops once the
    // maximum is reached, so a count of 64 cannot overflow.
    for (int i = 1; i < n && delay < m_maxDelayMs; ++i)
        delay *= 2;
    return int(qMin<qint64>(delay, m_maxDelayMs));
}

void LogOnThrottle::recordFailure(const QString& address)
{
    Entry& e = m_entries[address];
    const qint64 now = m_clock.elapsedMs();
    // A failure after a quiet spell starts counting again from one.
    if (e.failures > 0 && now - e.lastFailureMs > m_forgetAfterMs)
        e.failures = 0;
    e.failures = qMin(e.failures + 1, 64);
    e.lastFailureMs = now;
    if (m_entries.size() > MaxAddresses)
        prune();
}

qint64 LogOnThrottle::answerAt(const QStringList& keys) const
{
    const qint64 now = m_clock.elapsedMs();
    qint64 at = now;
    for (const QString& key : keys) {
        const int delay = delayMs(key);
        if (delay <= 0)
            continue;
        at = qMax(at, now + delay);
        // A key without an entry gives lastAnswerMs 0. With a delay of 1000 and a previous answer
        // booked at now+1500, this answer lands at now+2500.
        at = qMax(at, m_entries.value(key).lastAnswerMs + delay);
    }
    return at;
}

int LogOnThrottle::queuedMs(const QStringList& keys) const
{
    return int(qMin<qint64>(answerAt(keys) - m_clock.elapsedMs(), INT_MAX));
}

int LogOnThrottle::reserveAnswer(const QStringList& keys)
{
    const qint64 at = answerAt(keys);
    for (const QString& key : keys) {
        const auto it = m_entries.find(key);
        // Only keys that already have a delay are booked, so a key with no failures never queues
        // anyone.
        if (it != m_entries.end() && delayMs(key) > 0)
            it->lastAnswerMs = qMax(it->lastAnswerMs, at);
    }
    return int(qMin<qint64>(at - m_clock.elapsedMs(), INT_MAX));
}

void LogOnThrottle::recordSuccess(const QString& address)
{
    m_entries.remove(address);
}

void LogOnThrottle::prune()
{
    const qint64 now = m_clock.elapsedMs();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (now - it->lastFailureMs > m_forgetAfterMs)
            it = m_entries.erase(it);
        else
            ++it;
    }
    // Still too many: forget the oldest half.
    if (m_entries.size() > MaxAddresses) {
        QList<qint64> times;
        for (const Entry& e : std::as_const(m_entries))
            times.append(e.lastFailureMs);
        std::sort(times.begin(), times.end());
        // Entries strictly older than the median time go; entries tied with it stay, so about half
        // are removed.
        const qint64 cut = times.at(times.size() / 2);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->lastFailureMs < cut)
                it = m_entries.erase(it);
            else
                ++it;
        }
    }
}

} // namespace nolserver
