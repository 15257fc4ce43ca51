/*
 * Helpers for QTcpServer listeners. AcceptPause answers accept failures by pausing for a fixed
 * time, logging only the first failure, and resuming through a callback when the timer fires. Its
 * QTcpServer constructor connects acceptError to pauseAccepting() and failed(), and resumes only
 * while the server still listens. listenOn() wraps listen() with a readable error, and
 * closeWithClients() stops the server and ends its client sockets.
 */
#include "server/net/tcplistening.h"

#include "platform/clock.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace nolserver {

AcceptPause::AcceptPause(QTcpServer& server, platform::Clock& clock, int pauseMs,
                         const QString& what, std::function<void(const QString&)> log,
                         QObject* parent)
    : AcceptPause(
          [&server] {
              if (server.isListening())
                  server.resumeAccepting();
          },
          clock, pauseMs, what, std::move(log), parent)
{
    // Accepting stays paused from the failure until the single-shot timer fires.
    connect(&server, &QTcpServer::acceptError, this, [this, &server] {
        server.pauseAccepting();
        failed(server.errorString());
    });
}

AcceptPause::AcceptPause(std::function<void()> resume, platform::Clock& clock, int pauseMs,
                         const QString& what, std::function<void(const QString&)> log,
                         QObject* parent)
    : QObject(parent), m_resume(std::move(resume)), m_what(what), m_log(std::move(log)),
      m_timer(clock.createTimer(this))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(qMax(1, pauseMs));
    connect(m_timer.get(), &platform::Timer::timeout, this, [this] {
        if (m_resume)
            m_resume();
    });
}

AcceptPause::~AcceptPause() = default;

void AcceptPause::stop()
{
    m_timer->stop();
}

void AcceptPause::failed(const QString& reason)
{
    // m_logged is set here and cleared nowhere, so only the first failure is written; later ones
    // only start the pause when it is not running.
    if (!m_logged && m_log)
        m_log(QStringLiteral("%1: can't accept a connection (%2); pausing %3 ms")
                  .arg(m_what, reason)
                  .arg(m_timer->interval()));
    m_logged = true;
    // A running pause is not restarted, so it ends pauseMs after the failure that started it.
    if (!m_timer->isEnabled())
        m_timer->start();
}

bool listenOn(QTcpServer& server, const QHostAddress& address, quint16 port, const QString& what,
              QString* error)
{
    if (server.listen(address, port))
        return true;
    if (error)
        *error = QStringLiteral("Can't listen for %1 on %2 port %3: %4")
                     .arg(what, address.toString())
                     .arg(port)
                     .arg(server.errorString());
    return false;
}

void closeWithClients(QTcpServer& server)
{
    server.close();
    // Only sockets that are still children of the server are found. flush() writes what is
    // buffered before the disconnect is asked.
    const auto sockets = server.findChildren<QTcpSocket*>();
    for (QTcpSocket* socket : sockets) {
        socket->flush();
        socket->disconnectFromHost();
    }
}

} // namespace nolserver
