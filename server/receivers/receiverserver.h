#pragma once

// The receivers' listener (port 1961 by default): accepts receiver
// connections (within ConnectionLimits: in all, per address, and not logged
// on per address), gives each a ReceiverSession over the shared database,
// knows who is online, and delivers broadcasts and the administrator's
// messages to them. Passwords are verified on PasswordWorkers, never on the
// event thread. Out of file descriptors, it stops accepting for a moment
// instead of trying again at once.
//
// With listenTls() it also takes receivers inside TLS on a second port: the
// same sessions, limits and online table, so a person is online once
// whichever port they came by, and a broadcast reaches both. A TLS
// connection counts in the limits from its accept, before its handshake.

#include "server/net/connectionlimits.h"
#include "server/receivers/receiverconfig.h"
#include "server/receivers/receiversession.h"
#include "server/store/receiverstore.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>

class QSslConfiguration;
class QTcpServer;
class QTcpSocket;

namespace nolserver {

class AddressLogLimiter;
class AcceptPause;
class LogOnThrottle;
class PasswordWorkers;
class TlsListener;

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
    // Listens for receivers inside TLS too, presenting the configuration's
    // certificate. Call after listen() (or alone).
    bool listenTls(const QHostAddress& address, quint16 port, const QSslConfiguration& tls,
                   QString* error);
    // 0 when there is no TLS port.
    quint16 tlsPort() const;
    // TLS connections accepted whose handshake is not done.
    int tlsHandshaking() const;
    void close();
    int connectionCount() const { return m_limits.total(); }
    ConnectionLimits& limits() { return m_limits; }

    ReceiverStore& store() { return m_store; }
    platform::Clock& clock() { return m_clock; }
    LogOnThrottle& throttle() { return *m_throttle; }
    PasswordWorkers& passwordWorkers() { return *m_workers; }
    const ReceiverServerConfig& config() const { return m_config; }
    void log(const QString& text) const
    {
        if (m_log)
            m_log(text);
    }
    // A line about a connection that has not logged on: at most one a
    // second per address reaches the log.
    void logBeforeLogOn(const QString& address, const QString& text);

    // Stores the broadcast and sends it to every online member of its
    // groups, once each (everyone when there are no groups); the others get
    // it when they next log on before it expires. Every group must exist.
    // *sentTo counts the online receivers.
    std::optional<Broadcast> broadcast(const Broadcast& b, int* sentTo, QString* error);
    // The session of a person who is online, or null.
    ReceiverSession* online(const QString& email) const;
    QList<ReceiverSession*> onlineSessions() const;

    // A session for a connection from peerAddress that came in on
    // localHost:localPort, given the listener's store, throttle, workers and
    // settings; the listener learns of its log-ons through its signals.
    ReceiverSession* createSession(const QString& peerAddress, const QString& localHost,
                                   quint16 localPort, QObject* parent);
    // The session's person leaves the online list (its connection is gone).
    void sessionGone(ReceiverSession* session);

private:
    void sessionLoggedOn(ReceiverSession* session);
    void onNewConnection();
    void onNewTlsConnection();
    // Counts a new connection in the limits, or closes it (and logs why).
    bool admitOrClose(QTcpSocket* socket, const QString& key, const QString& what);
    // Gives an admitted connection its session.
    void adopt(QTcpSocket* socket, const QString& key);

    ServerDatabase& m_db;
    platform::Clock& m_clock;
    ReceiverServerConfig m_config;
    Log m_log;
    ReceiverStore m_store;
    std::unique_ptr<LogOnThrottle> m_throttle;
    std::unique_ptr<PasswordWorkers> m_workers;
    std::unique_ptr<AddressLogLimiter> m_beforeLogOnLog;
    std::unique_ptr<AcceptPause> m_acceptPause;
    ConnectionLimits m_limits;
    QTcpServer* m_server;
    TlsListener* m_tlsServer = nullptr;
    std::unique_ptr<AcceptPause> m_tlsAcceptPause;
    // Sessions that count as logged on in m_limits.
    QSet<const ReceiverSession*> m_countedLoggedOn;
    QHash<qint64, QPointer<ReceiverSession>> m_online; // person id → session
};

} // namespace nolserver
