#pragma once

// What the group service's and the receivers' listeners share: listening with
// a clear error, closing with every client told, and a pause when accepting
// fails.

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QTcpServer;

namespace platform {
class Clock;
class Timer;
} // namespace platform

namespace nolserver {

// When accept() fails (out of file descriptors, mostly) the connection stays
// in the kernel's queue and the listener would try again at once, spinning:
// this pauses accepting for pauseMs instead, and logs it once until a
// connection comes through again (accepted()).
class AcceptPause : public QObject
{
    Q_OBJECT
public:
    // For a QTcpServer: its acceptError() pauses it.
    AcceptPause(QTcpServer& server, platform::Clock& clock, int pauseMs, const QString& what,
                std::function<void(const QString&)> log, QObject* parent = nullptr);
    // For any listener that stops accepting by itself when accept() fails
    // and tells failed(); `resume` is called when the pause is over.
    AcceptPause(std::function<void()> resume, platform::Clock& clock, int pauseMs,
                const QString& what, std::function<void(const QString&)> log,
                QObject* parent = nullptr);
    ~AcceptPause() override;

    // accept() failed for `reason`: the listener is paused.
    void failed(const QString& reason);
    void accepted() { m_logged = false; }
    void stop();

private:
    std::function<void()> m_resume;
    QString m_what;
    std::function<void(const QString&)> m_log;
    std::unique_ptr<platform::Timer> m_timer;
    bool m_logged = false;
};

// Listens; on failure sets *error to "Can't listen for <what> on <address>
// port <port>: <reason>".
bool listenOn(QTcpServer& server, const QHostAddress& address, quint16 port, const QString& what,
              QString* error);

// Stops listening, and sends what is queued to every client before
// disconnecting it.
void closeWithClients(QTcpServer& server);

} // namespace nolserver
