#pragma once

// What the group service's and the receivers' listeners share: listening with
// a clear error, and closing with every client told.

#include <QHostAddress>
#include <QString>

class QTcpServer;

namespace nolserver {

// Listens; on failure sets *error to "Can't listen for <what> on <address>
// port <port>: <reason>".
bool listenOn(QTcpServer& server, const QHostAddress& address, quint16 port, const QString& what,
              QString* error);

// Stops listening, and sends what is queued to every client before
// disconnecting it.
void closeWithClients(QTcpServer& server);

} // namespace nolserver
