#pragma once

// Turns SIGINT and SIGTERM into a Qt signal on the main thread, so that the
// server stops between two requests and closes its database cleanly.

#include <QObject>

class QSocketNotifier;

namespace devserver {

class StopSignals : public QObject
{
    Q_OBJECT
public:
    // One instance at a time; it restores the previous handlers when it goes.
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;

signals:
    void stopRequested(int signalNumber);

private:
    void onReadable();
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace devserver
