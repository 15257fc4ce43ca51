#pragma once

// The group-service listener: accepts TLS clients (within ConnectionLimits:
// in all, per address, and not logged on per address), gives each a
// GroupSession over the shared database, and closes them on shutdown. One
// log-on throttle serves all its connections. Out of file descriptors, it
// stops accepting for a moment instead of trying again at once.
//
// The group service speaks only TLS, with the server's TLS identity (given
// before listen()), through a TlsListener. Connections in their handshake
// are bounded before any TLS work, in all and per address, by the limits'
// maxConnections and maxWaitingPerAddress. A client that does not finish
// the TLS handshake within handshakeTimeoutMs on the server's clock (a
// plain-TCP client among them) is closed; only after
// the handshake does it count as a connection and get the greeting, and its
// log-on is bound to the certificate (channel binding).

#include "server/groupservice/groupsession.h"
#include "server/net/connectionlimits.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <memory>

class QTcpServer;
class QTcpSocket;

namespace nolserver {

class AcceptPause;
class AddressLogLimiter;
class DatabaseWriter;
class PasswordWorkers;
class TlsListener;
struct TlsIdentity;
class UploadGrants;

struct GroupServerConfig
{
    ConnectionLimitsConfig limits{64, 8, 4};
    GroupSessionConfig session;
    int failedLogOnBaseDelayMs = 500;
    int failedLogOnMaxDelayMs = 16000;
    int acceptPauseMs = 500;
    // Time for a client's TLS handshake.
    int handshakeTimeoutMs = 10000;
    // Threads that hash the passwords RESETPASSWORD makes (0: none, hashed
    // on the event thread; tests on virtual time).
    int passwordThreads = 1;
    // Plain TCP instead of TLS. Only the group tool's benchmark sets it, to
    // compare; neither the command line nor any setting reaches it.
    bool plainTcpForBenchmark = false;
};

class GroupServer : public QObject
{
    Q_OBJECT
public:
    GroupServer(ServerDatabase& db, platform::Clock& clock, const GroupServerConfig& config,
                GroupSession::Log log, QObject* parent = nullptr);
    ~GroupServer() override;

    // Where the sessions' changes of the database run (see DatabaseWriter);
    // without, on the event thread.
    void setDatabaseWriter(DatabaseWriter* writer) { m_writer = writer; }
    // The one-time upload credentials its sessions hand out (not owned).
    void setUploadGrants(UploadGrants* grants) { m_grants = grants; }
    // The certificate and key the clients are shown (before listen()).
    void setTlsIdentity(const TlsIdentity& identity);
    // Starts listening; port 0 takes any free port (see port()). Fails
    // without a TLS identity.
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
    std::unique_ptr<PasswordWorkers> m_workers;
    DatabaseWriter* m_writer = nullptr;
    std::unique_ptr<LogOnThrottle> m_throttle;
    std::unique_ptr<AddressLogLimiter> m_beforeLogOnLog;
    std::unique_ptr<AcceptPause> m_acceptPause;
    ConnectionLimits m_limits;
    QTcpServer* m_server;
    TlsListener* m_tls = nullptr; // m_server in TLS mode
    bool m_hasIdentity = false;
    UploadGrants* m_grants = nullptr;
};

} // namespace nolserver
