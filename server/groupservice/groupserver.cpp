/*
 * Accepts group-service clients and gives each accepted socket its own GroupSession. The
 * constructor picks a plain QTcpServer or a TlsListener, and either one reports ready clients to
 * onNewConnection() through pendingConnectionAvailable. onNewConnection() checks each client
 * against ConnectionLimits by address key. A refused client gets an E BYE line; an admitted one
 * gets a session whose signals are wired to its socket, and its limit slot and upload grants are
 * released on disconnect. The password workers, log-on throttle, before-log-on log limiter and
 * connection limits are owned here and shared by every session, and setTlsIdentity() must come
 * before listen() in TLS mode.
 */
#include "server/groupservice/groupserver.h"

#include "server/net/logonthrottle.h"
#include "server/net/logtext.h"
#include "server/net/tcplistening.h"
#include "server/net/tlsidentity.h"
#include "server/net/tlslistener.h"
#include "server/security/passwordworkers.h"
#include "server/security/uploadgrants.h"

#include "platform/clock.h"

#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

namespace nolserver {

// m_config is kept as a copy, so setTlsIdentity() can later write the channel binding into
// m_config.session for the sessions made after it; m_limits starts from config.limits.
GroupServer::GroupServer(ServerDatabase& db, platform::Clock& clock,
                         const GroupServerConfig& config, GroupSession::Log log, QObject* parent)
    : QObject(parent), m_db(db), m_clock(clock), m_config(config), m_log(std::move(log)),
      m_workers(std::make_unique<PasswordWorkers>(config.passwordThreads)),
      m_throttle(std::make_unique<LogOnThrottle>(clock, config.failedLogOnBaseDelayMs,
                                                 config.failedLogOnMaxDelayMs)),
      m_beforeLogOnLog(std::make_unique<AddressLogLimiter>(clock, m_log)), m_limits(config.limits),
      m_server(nullptr)
{
    // In plain mode m_tls stays null, and the other methods test m_tls to choose between the TLS
    // and the plain path.
    if (config.plainTcpForBenchmark) {
        m_server = new QTcpServer(this);
    } else {
        // The handshakes are bounded like the connections, in all and per
        // address waiting for their log-on; the connection limits proper
        // apply once a handshake is done (onNewConnection()).
        TlsListener::Hooks hooks;
        // A refused handshake never counted as a connection, so it is logged only through the
        // per-address limiter.
        hooks.tooManyHandshakes = [this](const QString& key, const QString& address) {
            m_beforeLogOnLog->log(
                key, QStringLiteral("group %1 refused: too many TLS handshakes in progress")
                         .arg(address));
        };
        // A handshake abandoned with an empty address leaves no log line.
        hooks.abandoned = [this](const QString& key, const QString& address, const QString& why) {
            // It never counted as a connection.
            if (!address.isEmpty())
                m_beforeLogOnLog->log(
                    key, QStringLiteral("group %1 closed: %2").arg(address, escapeForLog(why)));
        };
        m_tls = new TlsListener(clock, m_config.handshakeTimeoutMs, std::move(hooks), this);
        m_tls->setHandshakeLimits(config.limits.maxConnections, config.limits.maxWaitingPerAddress);
        m_server = m_tls;
    }
    // A TLS client is pending only once its handshake is done (newConnection
    // comes before that); a plain one at once. Both are announced here.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &GroupServer::onNewConnection);
    // The pause wraps whichever server was chosen, and onNewConnection() tells it of each accepted
    // socket.
    m_acceptPause = std::make_unique<AcceptPause>(*m_server, clock, m_config.acceptPauseMs,
                                                  QStringLiteral("group service"), m_log);
}

GroupServer::~GroupServer()
{
    close();
}

// Does nothing in plain mode: m_hasIdentity stays false there, and listen() does not require it in
// that mode.
void GroupServer::setTlsIdentity(const TlsIdentity& identity)
{
    if (m_tls) {
        m_tls->setSslConfiguration(identity.serverConfiguration());
        m_config.session.channelBinding = identity.channelBinding;
        m_hasIdentity = true;
    }
}

// Fails before binding when TLS is in use and no identity has been set.
bool GroupServer::listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (!m_config.plainTcpForBenchmark && !m_hasIdentity) {
        if (error)
            *error = QStringLiteral("The group service has no TLS certificate.");
        return false;
    }
    if (!listenOn(*m_server, address, port, QStringLiteral("the group service"), error))
        return false;
    // The log line shows serverPort(), so a listen on port 0 logs the port that was actually
    // picked.
    if (m_log)
        m_log(QStringLiteral("group service listening on %1 port %2 (%3)")
                  .arg(address.toString())
                  .arg(m_server->serverPort())
                  .arg(m_config.plainTcpForBenchmark ? QStringLiteral("plain TCP")
                                                     : QStringLiteral("TLS")));
    return true;
}

quint16 GroupServer::port() const
{
    return m_server->serverPort();
}

void GroupServer::close()
{
    m_acceptPause->stop();
    closeWithClients(*m_server);
}

void GroupServer::onNewConnection()
{
    // One signal may announce several ready clients, so the loop takes sockets until none is left.
    for (;;) {
        QString admittedAs; // the connection limits count it only from here on
        QTcpSocket* socket =
            m_tls ? m_tls->nextHandshaken(&admittedAs) : m_server->nextPendingConnection();
        if (!socket)
            break;
        // Reported before the limits are checked, so refused clients also count as accepted.
        m_acceptPause->accepted();
        const QString address = socket->peerAddress().toString();
        const QString key = ConnectionLimits::addressKey(socket->peerAddress());
        const quint16 peerPort = socket->peerPort();
        const ConnectionLimits::Verdict verdict = m_limits.admit(key);
        // A refused client gets one E BYE line with the reason and no session; the socket deletes
        // itself once it has disconnected.
        if (verdict != ConnectionLimits::Verdict::Accept) {
            const QString why = ConnectionLimits::reason(verdict, m_limits.config());
            m_beforeLogOnLog->log(
                key, QStringLiteral("group %1:%2 refused: %3").arg(address).arg(peerPort).arg(why));
            socket->write(groupservice::encodeLine(
                {QStringLiteral("E"), QStringLiteral("BYE"),
                 QStringLiteral("The server is busy (%1); try again later.").arg(why)}));
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        m_beforeLogOnLog->log(key,
                              QStringLiteral("group %1:%2 connected").arg(address).arg(peerPort));
        // The socket is the session's parent, so deleting the socket also destroys the session.
        auto* session = new GroupSession(m_db, *m_throttle, m_clock, m_config.session, address,
                                         peerPort, m_log, socket);
        session->setBeforeLogOnLog(m_beforeLogOnLog.get(), key);
        session->setPasswordWorkers(m_workers.get());
        session->setDatabaseWriter(m_writer);
        session->setUploadGrants(m_grants);
        // Each piece goes to the kernel at once, so the client reads the
        // start of a load while the server still builds the rest.
        connect(session, &GroupSession::send, socket, [socket](const QByteArray& bytes) {
            socket->write(bytes);
            socket->flush();
        });
        // Queued: bye() emits closeRequested in the middle of the session's own processing, and
        // the disconnect and its disconnected handler run only after that processing returns.
        connect(
            session, &GroupSession::closeRequested, socket,
            [socket] { socket->disconnectFromHost(); }, Qt::QueuedConnection);
        // Tells the limits that this address's connection has left the not-logged-on count.
        connect(session, &GroupSession::loggedOn, this, [this, key] { m_limits.loggedOn(key); });
        // Until nothing is left: answering flushes the TLS socket, which may
        // take in more of the client's bytes without a new readyRead.
        connect(socket, &QTcpSocket::readyRead, session, [socket, session] {
            // Bytes that arrive after the session has closed are left unread.
            while (socket->bytesAvailable() > 0 && !session->isClosed())
                session->receive(socket->readAll());
        });
        connect(socket, &QTcpSocket::disconnected, this,
                [this, socket, session, address, key, peerPort] {
                    // Decides which count release() lowers and whether the line goes to the plain
                    // log or to the limited one.
                    const bool wasLoggedOn = session->isLoggedOn();
                    m_limits.release(key, wasLoggedOn);
                    // Its upload credentials end with it, at once.
                    if (m_grants)
                        m_grants->revokeSession(session);
                    const QString text =
                        QStringLiteral("group %1:%2 disconnected").arg(address).arg(peerPort);
                    if (wasLoggedOn) {
                        if (m_log)
                            m_log(text);
                    } else {
                        m_beforeLogOnLog->log(key, text);
                    }
                    // Deleting the socket also deletes the session, whose destructor revokes its
                    // grants as well.
                    socket->deleteLater();
                });
        // Called after every connect, so the greeting that start() sends reaches the socket.
        session->start();
    }
}

} // namespace nolserver
