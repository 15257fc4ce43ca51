#include "groupserver.h"

#include "logonthrottle.h"
#include "logtext.h"
#include "tcplistening.h"
#include "tlsidentity.h"

#include "platform/clock.h"

#include <QHash>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace nolserver {

namespace {

// A TLS listener that bounds the connections still in their handshake, in
// all and per address, before any TLS work is done for them: beyond, a new
// connection is closed at once. Without it, idle connections from one
// address would fill the listener's queue and hold up everyone until their
// handshake time ran out.
class HandshakeLimitedServer : public QSslServer
{
public:
    using Log = std::function<void(const QString& addressKey, const QString& line)>;
    HandshakeLimitedServer(int maxTotal, int maxPerAddress, Log log, QObject* parent)
        : QSslServer(parent), m_maxTotal(maxTotal), m_maxPerAddress(maxPerAddress),
          m_log(std::move(log))
    {
        // The queue holds handshakes in progress too.
        setMaxPendingConnections(qMax(maxPendingConnections(), maxTotal + 1));
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        QHostAddress address;
        if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&peer), &length) == 0)
            address = QHostAddress(reinterpret_cast<const sockaddr*>(&peer));
        const QString key = ConnectionLimits::addressKey(address);
        if (m_total >= m_maxTotal || m_perAddress.value(key) >= m_maxPerAddress) {
            ::close(int(descriptor));
            if (m_log)
                m_log(key, QStringLiteral("group %1 refused: too many TLS handshakes in progress")
                               .arg(address.toString()));
            return;
        }
        const auto before = findChildren<QSslSocket*>(QString(), Qt::FindDirectChildrenOnly);
        QSslServer::incomingConnection(descriptor);
        const auto after = findChildren<QSslSocket*>(QString(), Qt::FindDirectChildrenOnly);
        if (after.size() <= before.size())
            return;
        QSslSocket* socket = after.last();
        ++m_total;
        ++m_perAddress[key];
        // Counted until its handshake is done or it goes, whichever first.
        auto done = std::make_shared<bool>(false);
        auto release = [this, key, done] {
            if (*done)
                return;
            *done = true;
            --m_total;
            if (--m_perAddress[key] <= 0)
                m_perAddress.remove(key);
        };
        // Not to `this`: the listener drops its own links to a socket once
        // the handshake is done.
        connect(socket, &QSslSocket::encrypted, &m_counting, release);
        connect(socket, &QObject::destroyed, &m_counting, release);
    }

private:
    int m_maxTotal;
    int m_maxPerAddress;
    Log m_log;
    int m_total = 0;
    QHash<QString, int> m_perAddress;
    QObject m_counting; // the context of the counting
};

} // namespace

GroupServer::GroupServer(ServerDatabase& db, platform::Clock& clock,
                         const GroupServerConfig& config, GroupSession::Log log, QObject* parent)
    : QObject(parent), m_db(db), m_clock(clock), m_config(config), m_log(std::move(log)),
      m_throttle(std::make_unique<LogOnThrottle>(clock, config.failedLogOnBaseDelayMs,
                                                 config.failedLogOnMaxDelayMs)),
      m_beforeLogOnLog(std::make_unique<AddressLogLimiter>(clock, m_log)), m_limits(config.limits),
      m_server(config.plainTcpForBenchmark
                   ? new QTcpServer(this)
                   : new HandshakeLimitedServer(
                         config.limits.maxConnections, config.limits.maxWaitingPerAddress,
                         [this](const QString& key, const QString& line) {
                             m_beforeLogOnLog->log(key, line);
                         },
                         this))
{
    // A TLS client is pending only once its handshake is done (newConnection
    // comes before that); a plain one at once. Both are announced here.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &GroupServer::onNewConnection);
    if (auto* ssl = qobject_cast<QSslServer*>(m_server)) {
        ssl->setHandshakeTimeout(m_config.handshakeTimeoutMs);
        // A failed handshake: the socket is closed and deleted by the
        // listener; it never counted as a connection.
        connect(ssl, &QSslServer::errorOccurred, this,
                [this](QSslSocket* socket, QAbstractSocket::SocketError) {
                    if (!socket->isEncrypted())
                        onHandshakeFailed(socket, socket->errorString());
                });
        connect(ssl, &QSslServer::handshakeInterruptedOnError, this,
                [this](QSslSocket* socket, const QSslError& error) {
                    onHandshakeFailed(socket, error.errorString());
                });
    }
    m_acceptPause = std::make_unique<AcceptPause>(*m_server, clock, m_config.acceptPauseMs,
                                                  QStringLiteral("group service"), m_log);
}

GroupServer::~GroupServer()
{
    close();
}

void GroupServer::setTlsIdentity(const TlsIdentity& identity)
{
    if (auto* ssl = qobject_cast<QSslServer*>(m_server)) {
        ssl->setSslConfiguration(identity.serverConfiguration());
        m_config.session.channelBinding = identity.channelBinding;
        m_hasIdentity = true;
    }
}

void GroupServer::onHandshakeFailed(QSslSocket* socket, const QString& why)
{
    const QString key = ConnectionLimits::addressKey(socket->peerAddress());
    m_beforeLogOnLog->log(key, QStringLiteral("group %1:%2 TLS handshake failed: %3")
                                   .arg(socket->peerAddress().toString())
                                   .arg(socket->peerPort())
                                   .arg(escapeForLog(why)));
}

bool GroupServer::listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (!m_config.plainTcpForBenchmark && !m_hasIdentity) {
        if (error)
            *error = QStringLiteral("The group service has no TLS certificate.");
        return false;
    }
    if (!listenOn(*m_server, address, port, QStringLiteral("the group service"), error))
        return false;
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
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        m_acceptPause->accepted();
        const QString address = socket->peerAddress().toString();
        const QString key = ConnectionLimits::addressKey(socket->peerAddress());
        const quint16 peerPort = socket->peerPort();
        const ConnectionLimits::Verdict verdict = m_limits.admit(key);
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
        auto* session = new GroupSession(m_db, *m_throttle, m_clock, m_config.session, address,
                                         peerPort, m_log, socket);
        session->setBeforeLogOnLog(m_beforeLogOnLog.get(), key);
        // Each piece goes to the kernel at once, so the client reads the
        // start of a load while the server still builds the rest.
        connect(session, &GroupSession::send, socket, [socket](const QByteArray& bytes) {
            socket->write(bytes);
            socket->flush();
        });
        connect(
            session, &GroupSession::closeRequested, socket,
            [socket] { socket->disconnectFromHost(); }, Qt::QueuedConnection);
        connect(session, &GroupSession::loggedOn, this, [this, key] { m_limits.loggedOn(key); });
        // Until nothing is left: answering flushes the TLS socket, which may
        // take in more of the client's bytes without a new readyRead.
        connect(socket, &QTcpSocket::readyRead, session, [socket, session] {
            while (socket->bytesAvailable() > 0 && !session->isClosed())
                session->receive(socket->readAll());
        });
        connect(socket, &QTcpSocket::disconnected, this,
                [this, socket, session, address, key, peerPort] {
                    const bool wasLoggedOn = session->isLoggedOn();
                    m_limits.release(key, wasLoggedOn);
                    const QString text =
                        QStringLiteral("group %1:%2 disconnected").arg(address).arg(peerPort);
                    if (wasLoggedOn) {
                        if (m_log)
                            m_log(text);
                    } else {
                        m_beforeLogOnLog->log(key, text);
                    }
                    socket->deleteLater();
                });
        session->start();
    }
}

} // namespace nolserver
