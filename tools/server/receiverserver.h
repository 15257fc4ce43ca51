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

#include "connectionlimits.h"
#include "passwordhash.h"
#include "receiversession.h"
#include "receiverstore.h"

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

struct ReceiverServerConfig
{
    ConnectionLimitsConfig limits;
    ReceiverSessionConfig session;
    PasswordCost passwordCost;
    int passwordThreads = -1; // -1: one per core; 0: inline (tests on virtual time)
    // Refused log-ons make the next answers to that address or account wait
    // (the base delay, doubled per refusal, up to the cap); the answers for
    // one address or account go out one such delay apart. A log-on whose
    // answer would wait longer than the last value closes its connection
    // unanswered (and unverified).
    int failedLogOnBaseDelayMs = 500;
    int failedLogOnMaxDelayMs = 16000;
    // False: REGNEW never makes anyone registered; a listed person gets in
    // with a temporary password from the administrator (the server's
    // setting "registration", see Server).
    bool registrationOpen = false;
    int maxLogOnQueueMs = 60000;
    // After a failed accept() (out of file descriptors), accepting pauses
    // this long.
    int acceptPauseMs = 500;
    // A TLS connection that has not finished its handshake by then is
    // dropped (on the server's clock).
    int tlsHandshakeTimeoutMs = 10000;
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

    // Called by the sessions.
    void sessionLoggedOn(ReceiverSession* session);
    void sessionGone(ReceiverSession* session);

private:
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
