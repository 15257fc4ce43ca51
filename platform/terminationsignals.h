#pragma once

// Turns POSIX signals that ask a program to end (SIGINT, SIGTERM, …) into a
// Qt signal on the thread of the event loop, so that the program ends between
// two events and closes its files cleanly. The handler only writes the signal
// number into a socket pair; a socket notifier reads it.

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

namespace platform {

class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    // One instance at a time (a second one catches nothing); it restores the
    // previous handlers when it goes. At most eight signals.
    explicit TerminationSignals(std::initializer_list<int> signalNumbers,
                                QObject* parent = nullptr);
    ~TerminationSignals() override;

    // False when the socket pair could not be made (nothing is caught then).
    bool isActive() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void onReadable();
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace platform
