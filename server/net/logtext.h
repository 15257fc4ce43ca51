#pragma once

// What the server writes to its log comes partly from the network (e-mail
// addresses, request names, reasons). Two guards:
//  - escapeForLog(): control characters (NUL, ESC, line ends, and the
//    invisible format characters such as bidirectional overrides) become
//    visible escapes, so a peer can neither forge log lines nor drive the
//    terminal that shows the log;
//  - AddressLogLimiter: lines about connections that have not logged on are
//    written at most once a second per address; the others are counted and
//    the count is written when that second is over.

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace platform {
class Clock;
class Timer;
} // namespace platform

namespace nolserver {

// "\x1B" for ESC, "\x00" for NUL, "\n" for a line feed, "\u202E" and the
// like for format characters; everything else unchanged.
QString escapeForLog(const QString& text);

class AddressLogLimiter : public QObject
{
    Q_OBJECT
public:
    using Log = std::function<void(const QString&)>;

    AddressLogLimiter(platform::Clock& clock, Log log, int intervalMs = 1000,
                      QObject* parent = nullptr);
    ~AddressLogLimiter() override;

    // Writes `text` unless this address had a line written less than the
    // interval ago; then counts it.
    void log(const QString& addressKey, const QString& text);
    // Lines left out and not yet reported, for this address.
    int leftOut(const QString& addressKey) const;

private:
    void onTick();

    struct Window
    {
        qint64 startMs = 0;
        int leftOut = 0;
    };
    platform::Clock& m_clock;
    Log m_log;
    int m_intervalMs;
    QHash<QString, Window> m_windows;
    std::unique_ptr<platform::Timer> m_timer;
};

} // namespace nolserver
