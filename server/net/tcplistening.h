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
    AcceptPause(QTcpServer& server, platform::Clock& clock, int pauseMs, const QString& what,
                std::function<void(const QString&)> log, QObject* parent = nullptr);
    ~AcceptPause() override;
    void accepted() { m_logged = false; }
    void stop();

private:
    void onError();

    QTcpServer& m_server;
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
