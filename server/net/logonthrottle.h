#pragma once

// Slows down guessing: every refused log-on from an address (or at an
// account) makes the next answers to that key wait longer (the base delay,
// doubled per further refusal, up to a cap). A successful log-on, or a long
// quiet time, forgets the key.
//
// One throttle serves every connection of a listener: the answers for a key
// go out one delay apart however many connections ask at once
// (reserveAnswer), so parallel connections guess no faster than one.

#include <QHash>
#include <QString>
#include <QStringList>

namespace platform {
class Clock;
}

namespace nolserver {

class LogOnThrottle
{
public:
    static constexpr int DefaultBaseDelayMs = 500;
    static constexpr int DefaultMaxDelayMs = 16000;
    static constexpr int DefaultForgetAfterMs = 15 * 60 * 1000;
    static constexpr int MaxAddresses = 10000;

    explicit LogOnThrottle(platform::Clock& clock, int baseDelayMs = DefaultBaseDelayMs,
                           int maxDelayMs = DefaultMaxDelayMs,
                           int forgetAfterMs = DefaultForgetAfterMs);

    // How long the answer to a log-on from this address waits now.
    int delayMs(const QString& address) const;
    void recordFailure(const QString& address);
    void recordSuccess(const QString& address);
    int failures(const QString& address) const;

    // The wait before an answer that concerns all these keys may go out,
    // and reserves that moment: the next answer for any of them comes a
    // delay later still. 0 when no key has refusals.
    int reserveAnswer(const QStringList& keys);
    // What reserveAnswer would return now, without reserving.
    int queuedMs(const QStringList& keys) const;

private:
    struct Entry
    {
        int failures = 0;
        qint64 lastFailureMs = 0;
        qint64 lastAnswerMs = 0; // the latest answer reserved
    };
    qint64 answerAt(const QStringList& keys) const;
    void prune();

    platform::Clock& m_clock;
    int m_baseDelayMs;
    int m_maxDelayMs;
    int m_forgetAfterMs;
    QHash<QString, Entry> m_entries;
};

} // namespace nolserver
