#pragma once

#include "clock.h"

#include <QElapsedTimer>

namespace platform {

// The real clock: QDateTime, QTimer, and a nested QEventLoop for waits.
class QtClock : public Clock
{
public:
    QtClock();
    QDateTime now() const override;
    qint64 elapsedMs() const override;
    std::unique_ptr<Timer> createTimer(QObject* parent = nullptr) override;
    bool waitFor(int maxMs, const std::function<bool()>& until = {}) override;

    // One clock for the whole process.
    static QtClock& instance();

private:
    QElapsedTimer m_elapsed;
};

} // namespace platform
