#pragma once

// The receivers' listener (port 1961 by default): accepts receiver
// connections (within ConnectionLimits: in all, per address, and not logged
// on per address), gives each a ReceiverSession over the shared database,
// knows who is online, and delivers broadcasts and the administrator's
// messages to them. Passwords are verified on PasswordWorkers, never on the
// event thread. Out of file descriptors, it stops accepting for a moment
// instead of trying again at once.
//
// The sockets live on a SocketCore: its own event loops (one per core)
// accept, read, write and do the TLS work; the sessions, the limits, the
// database and the online table stay on this object's (Qt's) thread, and
// bytes go between the two as queued hand-offs.
//
// With listenTls() it also takes receivers inside TLS on a second port: the
// same sessions, limits and online table, so a person is online once
// whichever port they came by, and a broadcast reaches both. A TLS
// connection counts in the limits from its accept, before its handshake,
// which must end within tlsHandshakeTimeoutMs on the server's clock.

#include "server/net/connectionlimits.h"
#include "server/net/socketcore.h"
#include "server/net/tlscontext.h"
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

namespace nolserver {

class AddressLogLimiter;
class AcceptPause;
class LogOnThrottle;
class PasswordWorkers;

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
    int tlsHandshaking() const { return m_handshakes; }
    // Stops listening; what is queued for each receiver is written as far
    // as the kernel takes it, and every connection closes.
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
    // What this thread knows of a connection.
    struct Peer
    {
        Link link;
        QString key;       // as the limits count it
        QString address;   // the peer's, for the log
        QString localHost; // where it came in: the server list names that port
        quint16 localPort = 0;
        bool tls = false;
        qint64 handshakeSince = -1; // >= 0: a TLS handshake under way since then
        QPointer<ReceiverSession> session;
    };
    void sessionLoggedOn(ReceiverSession* session);
    void onAccepted(const Link& link, const LinkInfo& info);
    void onHandshaken(const Link& link);
    void onReceived(const Link& link, const QByteArray& bytes);
    void onClosed(const Link& link, const QString& why);
    // Gives an admitted connection its session.
    void adopt(Peer& peer);
    // Drops the handshakes that took too long.
    void sweepHandshakes();
    SocketCore& core();
    int openListener(const QHostAddress& address, quint16 port, ssl_ctx_st* tls,
                     const QString& label, std::unique_ptr<AcceptPause>& pause, QString* error);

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
    std::unique_ptr<SocketCore> m_core;
    int m_plainListener = -1;
    int m_tlsListener = -1;
    TlsContext m_tlsContext;
    std::unique_ptr<AcceptPause> m_tlsAcceptPause;
    QHash<CoreConnection*, Peer> m_peers;
    int m_handshakes = 0;
    std::unique_ptr<platform::Timer> m_handshakeSweep;
    // Sessions that count as logged on in m_limits.
    QSet<const ReceiverSession*> m_countedLoggedOn;
    QHash<qint64, QPointer<ReceiverSession>> m_online; // person id → session
};

} // namespace nolserver
