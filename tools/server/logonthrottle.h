#pragma once

// Slows down guessing: every refused log-on from an address makes that
// address wait longer before its next log-on is answered (the base delay,
// doubled per further refusal, up to a cap). A successful log-on, or a long
// quiet time, forgets the address.

#include <QHash>
#include <QString>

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

private:
    struct Entry
    {
        int failures = 0;
        qint64 lastFailureMs = 0;
    };
    void prune();

    platform::Clock& m_clock;
    int m_baseDelayMs;
    int m_maxDelayMs;
    int m_forgetAfterMs;
    QHash<QString, Entry> m_entries;
};

} // namespace nolserver
