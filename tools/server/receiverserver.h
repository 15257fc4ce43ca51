#pragma once

// The receivers' listener (port 1961 by default): accepts receiver
// connections (up to a cap), gives each a ReceiverSession over the shared
// database, knows who is online, and delivers broadcasts and the
// administrator's messages to them.

#include "receiversession.h"
#include "receiverstore.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QTcpServer;

namespace nolserver {

class LogOnThrottle;

struct ReceiverServerConfig
{
    int maxConnections = 2000;
    ReceiverSessionConfig session;
    int passwordIterations = ServerDatabase::DefaultPasswordIterations;
    // Refused log-ons make the next answers to that address or account wait
    // (the base delay, doubled per refusal, up to the cap).
    int failedLogOnBaseDelayMs = 500;
    int failedLogOnMaxDelayMs = 16000;
    // False: REGNEW never makes anyone registered; a listed person gets in
    // with a temporary password from the administrator (the server's
    // setting "registration", see Server).
    bool registrationOpen = false;
};

class ReceiverServer : public QObject
{
    Q_OBJECT
public:
    using Log = std::function<void(const QString&)>;

    ReceiverServer(ServerDatabase& db, platform::Clock& clock, const ReceiverServerConfig& config,
                   Log log, QObject* parent = nullptr);
    ~ReceiverServer() override;

    bool listen(const QHostAddress& address, quint16 port, QString* error);
    quint16 port() const;
    void close();
    int connectionCount() const { return m_connections; }

    ReceiverStore& store() { return m_store; }
    platform::Clock& clock() { return m_clock; }
    LogOnThrottle& throttle() { return *m_throttle; }
    const ReceiverServerConfig& config() const { return m_config; }
    void log(const QString& text) const
    {
        if (m_log)
            m_log(text);
    }

    // Stores the broadcast and sends it to every online member of its
    // groups, once each (everyone when there are no groups); the others get
    // it when they next log on before it expires. Every group must exist.
    // *sentTo counts the online receivers.
    std::optional<Broadcast> broadcast(const Broadcast& b, int* sentTo, QString* error);
    // The session of a person who is online, or null.
    ReceiverSession* online(const QString& email) const;
    QList<ReceiverSession*> onlineSessions() const;

    // Called by the sessions.
    void sessionLoggedOn(ReceiverSession* session);
    void sessionGone(ReceiverSession* session);

private:
    void onNewConnection();

    ServerDatabase& m_db;
    platform::Clock& m_clock;
    ReceiverServerConfig m_config;
    Log m_log;
    ReceiverStore m_store;
    std::unique_ptr<LogOnThrottle> m_throttle;
    QTcpServer* m_server;
    int m_connections = 0;
    QHash<qint64, QPointer<ReceiverSession>> m_online; // person id → session
};

} // namespace nolserver
