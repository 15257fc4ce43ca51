#pragma once

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal on the main thread, so
// that wendaro ends as if the user had chosen Quit (the session ends and the
// properties are saved) when it is stopped from a terminal or a script.

#include <QObject>

class QSocketNotifier;

namespace wendaro {

class QuitSignals : public QObject
{
    Q_OBJECT

public:
    // Only one instance at a time; it installs the handlers and restores the
    // previous ones when it goes away.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    // The number of the signal that arrived.
    void quitRequested(int signalNumber);

private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace wendaro
