#include "server/receivers/receiverserver.h"

#include "server/net/logonthrottle.h"
#include "server/net/logtext.h"
#include "server/net/tcplistening.h"
#include "server/net/tlslistener.h"
#include "server/security/passwordworkers.h"

#include "platform/clock.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

namespace nolserver {

ReceiverServer::ReceiverServer(ServerDatabase& db, platform::Clock& clock,
                               const ReceiverServerConfig& config, Log log, QObject* parent)
    : QObject(parent), m_db(db), m_clock(clock), m_config(config), m_log(std::move(log)),
      m_store(db), m_throttle(std::make_unique<LogOnThrottle>(clock, config.failedLogOnBaseDelayMs,
                                                              config.failedLogOnMaxDelayMs)),
      m_workers(std::make_unique<PasswordWorkers>(config.passwordThreads)),
      m_beforeLogOnLog(std::make_unique<AddressLogLimiter>(
          clock, [this](const QString& text) { this->log(text); })),
      m_limits(config.limits), m_server(new QTcpServer(this))
{
    m_server->setMaxPendingConnections(256);
    // Crowds arrive at once (after a restart, say): a deep queue in the
    // kernel keeps them from waiting for retransmitted SYNs.
    m_server->setListenBacklogSize(4096);
    connect(m_server, &QTcpServer::newConnection, this, &ReceiverServer::onNewConnection);
    m_acceptPause = std::make_unique<AcceptPause>(*m_server, clock, m_config.acceptPauseMs,
                                                  QStringLiteral("receivers"),
                                                  [this](const QString& text) { this->log(text); });
}

ReceiverServer::~ReceiverServer()
{
    close();
}

bool ReceiverServer::listen(const QHostAddress& address, quint16 port, QString* error)
{
    if (!listenOn(*m_server, address, port, QStringLiteral("receivers"), error))
        return false;
    log(QStringLiteral("receivers listening on %1 port %2")
            .arg(address.toString())
            .arg(m_server->serverPort()));
    return true;
}

quint16 ReceiverServer::port() const
{
    return m_server->serverPort();
}

bool ReceiverServer::listenTls(const QHostAddress& address, quint16 port,
                               const QSslConfiguration& tls, QString* error)
{
    if (!m_tlsServer) {
        TlsListener::Hooks hooks;
        hooks.admit = [this](const QString& key, const QString& address) {
            const ConnectionLimits::Verdict verdict = m_limits.admit(key);
            if (verdict == ConnectionLimits::Verdict::Accept)
                return true;
            logBeforeLogOn(key,
                           QStringLiteral("receiver %1 (TLS) refused: %2")
                               .arg(address, ConnectionLimits::reason(verdict, m_limits.config())));
            return false;
        };
        hooks.abandoned = [this](const QString& key, const QString& address, const QString& why) {
            m_limits.release(key, false);
            if (!address.isEmpty())
                logBeforeLogOn(key,
                               QStringLiteral("receiver %1 (TLS) closed: %2").arg(address, why));
        };
        m_tlsServer =
            new TlsListener(m_clock, m_config.tlsHandshakeTimeoutMs, std::move(hooks), this);
        m_tlsServer->setListenBacklogSize(4096);
        connect(m_tlsServer, &QTcpServer::pendingConnectionAvailable, this,
                &ReceiverServer::onNewTlsConnection);
        m_tlsAcceptPause = std::make_unique<AcceptPause>(
            *m_tlsServer, m_clock, m_config.acceptPauseMs, QStringLiteral("receivers (TLS)"),
            [this](const QString& text) { this->log(text); });
    }
    m_tlsServer->setSslConfiguration(tls);
    if (!listenOn(*m_tlsServer, address, port, QStringLiteral("receivers (TLS)"), error))
        return false;
    log(QStringLiteral("receivers (TLS) listening on %1 port %2")
            .arg(address.toString())
            .arg(m_tlsServer->serverPort()));
    return true;
}

quint16 ReceiverServer::tlsPort() const
{
    return m_tlsServer ? m_tlsServer->serverPort() : 0;
}

int ReceiverServer::tlsHandshaking() const
{
    return m_tlsServer ? m_tlsServer->handshaking() : 0;
}

void ReceiverServer::close()
{
    m_online.clear();
    m_acceptPause->stop();
    closeWithClients(*m_server);
    if (m_tlsServer) {
        m_tlsAcceptPause->stop();
        closeWithClients(*m_tlsServer);
    }
}

void ReceiverServer::logBeforeLogOn(const QString& address, const QString& text)
{
    m_beforeLogOnLog->log(address, text);
}

void ReceiverServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        m_acceptPause->accepted();
        const QString key = ConnectionLimits::addressKey(socket->peerAddress());
        if (admitOrClose(socket, key, QStringLiteral("receiver")))
            adopt(socket, key);
    }
}

void ReceiverServer::onNewTlsConnection()
{
    QString key;
    while (QSslSocket* socket = m_tlsServer->nextHandshaken(&key)) {
        m_tlsAcceptPause->accepted();
        // One not counted at its accept is counted now, like a plain one.
        if (key.isEmpty()) {
            key = ConnectionLimits::addressKey(socket->peerAddress());
            if (!admitOrClose(socket, key, QStringLiteral("receiver (TLS)")))
                continue;
        }
        adopt(socket, key);
    }
}

bool ReceiverServer::admitOrClose(QTcpSocket* socket, const QString& key, const QString& what)
{
    const ConnectionLimits::Verdict verdict = m_limits.admit(key);
    if (verdict == ConnectionLimits::Verdict::Accept)
        return true;
    logBeforeLogOn(key, QStringLiteral("%1 %2 refused: %3")
                            .arg(what, socket->peerAddress().toString(),
                                 ConnectionLimits::reason(verdict, m_limits.config())));
    socket->abort();
    socket->deleteLater();
    return false;
}

void ReceiverServer::adopt(QTcpSocket* socket, const QString& key)
{
    if (socket->state() != QAbstractSocket::ConnectedState) {
        // Gone before it got here: no disconnected() will come.
        m_limits.release(key, false);
        socket->deleteLater();
        return;
    }
    const QString address = socket->peerAddress().toString();
    // The server list it is sent names the port it came by: a receiver on
    // the TLS port is told of TLS ports only.
    ReceiverSession* session =
        createSession(address, socket->localAddress().toString(), socket->localPort(), socket);
    // Straight to the kernel: waiting for the next round of the event
    // loop costs a poll over every connection.
    connect(session, &ReceiverSession::send, socket, [socket](const QByteArray& bytes) {
        socket->write(bytes);
        socket->flush();
    });
    connect(
        session, &ReceiverSession::closeRequested, socket,
        [socket] {
            socket->flush();
            socket->disconnectFromHost();
        },
        Qt::QueuedConnection);
    connect(socket, &QTcpSocket::readyRead, session, [socket, session] {
        if (!session->closing())
            session->receive(socket->readAll());
        else
            socket->readAll();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket, session, key] {
        m_limits.release(key, m_countedLoggedOn.remove(session));
        sessionGone(session);
        socket->deleteLater();
    });
}

ReceiverSession* ReceiverServer::createSession(const QString& peerAddress, const QString& localHost,
                                               quint16 localPort, QObject* parent)
{
    auto* session = new ReceiverSession(
        m_store, *m_throttle, *m_workers, m_clock, m_config, peerAddress, localHost, localPort,
        [this](const QString& text) { log(text); }, parent);
    session->setBeforeLogOnLog(m_beforeLogOnLog.get());
    connect(session, &ReceiverSession::personLoggedOn, this,
            [this, session] { sessionLoggedOn(session); });
    connect(session, &ReceiverSession::personLeaving, this,
            [this, session] { sessionGone(session); });
    return session;
}

ReceiverSession* ReceiverServer::online(const QString& email) const
{
    for (const auto& s : m_online)
        if (s && s->email() == email)
            return s;
    return nullptr;
}

QList<ReceiverSession*> ReceiverServer::onlineSessions() const
{
    QList<ReceiverSession*> out;
    for (const auto& s : m_online)
        if (s)
            out.append(s);
    std::sort(out.begin(), out.end(),
              [](ReceiverSession* a, ReceiverSession* b) { return a->email() < b->email(); });
    return out;
}

void ReceiverServer::sessionLoggedOn(ReceiverSession* session)
{
    if (!m_countedLoggedOn.contains(session) && session->parent()) {
        m_countedLoggedOn.insert(session);
        m_limits.loggedOn(ConnectionLimits::addressKey(QHostAddress(session->peerAddress())));
    }
    const auto it = m_online.find(session->personId());
    if (it != m_online.end() && it.value() && it.value() != session) {
        ReceiverSession* older = it.value();
        log(QStringLiteral("%1 logged on again from %2: the session from %3 goes offline")
                .arg(session->email(), session->peerAddress(), older->peerAddress()));
        older->goOffline();
    }
    m_online.insert(session->personId(), session);
    // Catch-up: what the person has not received and is still valid.
    const QDateTime now = m_clock.now();
    const QList<Broadcast> waiting = m_store.pending(session->personId(), now);
    if (waiting.isEmpty())
        return;
    QByteArray bytes;
    for (const Broadcast& b : waiting) {
        bytes += ReceiverSession::broadcastLine(b, now);
        m_store.recordDeliveries(b.rowId, {session->personId()}, now);
    }
    session->sendBytes(bytes);
    log(QStringLiteral("%1: %2 waiting broadcast(s) delivered")
            .arg(session->email())
            .arg(waiting.size()));
}

void ReceiverServer::sessionGone(ReceiverSession* session)
{
    const auto it = m_online.find(session->personId());
    if (it != m_online.end() && it.value() == session)
        m_online.erase(it);
    if (session->loggedOn())
        log(QStringLiteral("%1 (%2) offline").arg(session->email(), session->peerAddress()));
}

std::optional<Broadcast> ReceiverServer::broadcast(const Broadcast& b, int* sentTo, QString* error)
{
    if (sentTo)
        *sentTo = 0;
    QStringList missing;
    for (const QString& group : b.targetGroups)
        if (!m_store.groupExists(group))
            missing.append(QStringLiteral("\"%1\"").arg(group.left(200)));
    if (!missing.isEmpty()) {
        if (error)
            *error = missing.size() == 1
                         ? QStringLiteral("There is no group %1.").arg(missing.first())
                         : QStringLiteral("There are no groups %1.")
                               .arg(missing.join(QStringLiteral(", ")));
        return std::nullopt;
    }
    const std::optional<Broadcast> stored = m_store.addBroadcast(b, error);
    if (!stored)
        return std::nullopt;
    const QDateTime now = m_clock.now();
    const QByteArray bytes = ReceiverSession::broadcastLine(*stored, now);
    QList<qint64> delivered;
    for (qint64 person : m_store.targetPeople(stored->targetGroups)) {
        const auto it = m_online.constFind(person);
        if (it == m_online.constEnd() || !it.value() || it.value()->closing())
            continue;
        it.value()->sendBytes(bytes);
        delivered.append(person);
    }
    m_store.recordDeliveries(stored->rowId, delivered, now);
    if (sentTo)
        *sentTo = int(delivered.size());
    log(QStringLiteral("broadcast %1 to %2: %3 online receiver(s)")
            .arg(stored->number)
            .arg(stored->targetGroups.isEmpty() ? QStringLiteral("everyone")
                                                : ReceiverStore::targetText(stored->targetGroups))
            .arg(delivered.size()));
    return stored;
}

} // namespace nolserver
