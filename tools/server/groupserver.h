#pragma once

// The group-service listener: accepts TCP clients (within ConnectionLimits:
// in all, per address, and not logged on per address), gives each a
// GroupSession over the shared database, and closes them on shutdown. One
// log-on throttle serves all its connections. Out of file descriptors, it
// stops accepting for a moment instead of trying again at once.

#include "connectionlimits.h"
#include "groupsession.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <memory>

class QTcpServer;
class QTcpSocket;

namespace nolserver {

class AcceptPause;
class AddressLogLimiter;

struct GroupServerConfig
{
    ConnectionLimitsConfig limits{64, 8, 4};
    GroupSessionConfig session;
    int failedLogOnBaseDelayMs = 500;
    int failedLogOnMaxDelayMs = 16000;
    int acceptPauseMs = 500;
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
    int connectionCount() const { return m_limits.total(); }
    // Stops listening and closes every client (what was sent is flushed).
    void close();

private:
    void onNewConnection();

    ServerDatabase& m_db;
    platform::Clock& m_clock;
    GroupServerConfig m_config;
    GroupSession::Log m_log;
    std::unique_ptr<LogOnThrottle> m_throttle;
    std::unique_ptr<AddressLogLimiter> m_beforeLogOnLog;
    std::unique_ptr<AcceptPause> m_acceptPause;
    ConnectionLimits m_limits;
    QTcpServer* m_server;
};

} // namespace nolserver
