/*
 * Shares two listener helpers: listening with a readable error message, and closing a listener
 * along with its clients.
 */
#include "tcplistening.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace nolserver {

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
    // The sockets still parented to the server are found as its children. Each is flushed before
    // it is disconnected, so queued bytes go out first.
    const auto sockets = server.findChildren<QTcpSocket*>();
    for (QTcpSocket* socket : sockets) {
        socket->flush();
        socket->disconnectFromHost();
    }
}

} // namespace nolserver
