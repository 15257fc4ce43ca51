#pragma once

// The group-service listener: accepts TCP clients (up to a cap), gives each
// a GroupSession over the shared database, and closes them on shutdown.

#include "groupsession.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <memory>

class QTcpServer;
class QTcpSocket;

namespace nolserver {

struct GroupServerConfig
{
    int maxConnections = 64;
    GroupSessionConfig session;
    int failedLogOnBaseDelayMs = 500;
    int failedLogOnMaxDelayMs = 16000;
};

class GroupServer : public QObject
{
    Q_OBJECT
public:
    GroupServer(ServerDatabase& db, platform::Clock& clock, const GroupServerConfig& config,
                GroupSession::Log log, QObject* parent = nullptr);
    ~GroupServer() override;

    // Starts listening; port 0 takes any free port (see port()).
    bool listen(const QHostAddress& address, quint16 port, QString* error);
    quint16 port() const;
    int connectionCount() const { return m_connections; }
    // Stops listening and closes every client (what was sent is flushed).
    void close();

private:
    void onNewConnection();

    ServerDatabase& m_db;
    platform::Clock& m_clock;
    GroupServerConfig m_config;
    GroupSession::Log m_log;
    std::unique_ptr<LogOnThrottle> m_throttle;
    QTcpServer* m_server;
    int m_connections = 0;
};

} // namespace nolserver
