#include "groupserver.h"

#include "logonthrottle.h"
#include "tcplistening.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace nolserver {

GroupServer::GroupServer(ServerDatabase& db, platform::Clock& clock, const GroupServerConfig& config,
                         GroupSession::Log log, QObject* parent)
    : QObject(parent), m_db(db), m_clock(clock), m_config(config), m_log(std::move(log)),
      m_throttle(std::make_unique<LogOnThrottle>(clock, config.failedLogOnBaseDelayMs,
                                                 config.failedLogOnMaxDelayMs)),
      m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &GroupServer::onNewConnection);
}

GroupServer::~GroupServer()
{
    close();
}

bool GroupServer::listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (!listenOn(*m_server, address, port, QStringLiteral("the group service"), error))
        return false;
    if (m_log)
        m_log(QStringLiteral("group service listening on %1 port %2")
                  .arg(address.toString())
                  .arg(m_server->serverPort()));
    return true;
}

quint16 GroupServer::port() const
{
    return m_server->serverPort();
}

void GroupServer::close()
{
    closeWithClients(*m_server);
}

void GroupServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        const QString address = socket->peerAddress().toString();
        const quint16 peerPort = socket->peerPort();
        if (m_connections >= m_config.maxConnections) {
            if (m_log)
                m_log(QStringLiteral("group %1:%2 refused: %3 connections already")
                          .arg(address)
                          .arg(peerPort)
                          .arg(m_connections));
            socket->write(groupservice::encodeLine(
                {QStringLiteral("E"), QStringLiteral("BYE"),
                 QStringLiteral("The server is busy (%1 connections); try again later.")
                     .arg(m_connections)}));
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        ++m_connections;
        if (m_log)
            m_log(QStringLiteral("group %1:%2 connected").arg(address).arg(peerPort));
        auto* session = new GroupSession(m_db, *m_throttle, m_clock, m_config.session, address,
                                         peerPort, m_log, socket);
        // Each piece goes to the kernel at once, so the client reads the
        // start of a load while the server still builds the rest.
        connect(session, &GroupSession::send, socket, [socket](const QByteArray& bytes) {
            socket->write(bytes);
            socket->flush();
        });
        connect(
            session, &GroupSession::closeRequested, socket,
            [socket] { socket->disconnectFromHost(); }, Qt::QueuedConnection);
        connect(socket, &QTcpSocket::readyRead, session,
                [socket, session] { session->receive(socket->readAll()); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket, address, peerPort] {
            --m_connections;
            if (m_log)
                m_log(QStringLiteral("group %1:%2 disconnected").arg(address).arg(peerPort));
            socket->deleteLater();
        });
        session->start();
    }
}

} // namespace nolserver
