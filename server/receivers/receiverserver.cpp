/*
 * Accepts receiver connections on a plain listener and an optional TLS one, and ties each
 * connection to a ReceiverSession. A SocketCore, made on first use by core(), carries the bytes on
 * its own event loops and calls back into onAccepted, onHandshaken, onReceived and onClosed.
 * m_peers maps each link to its Peer record, m_online maps person ids to logged-on sessions, and
 * m_limits counts connections per address. Plain links get a session at once; TLS links get one
 * only after their handshake, and a timer drops those that take too long. Sessions receive waiting
 * broadcasts when they log on and new ones through broadcast(); each delivery is recorded in the
 * store.
 */
#include "server/receivers/receiverserver.h"

#include "server/net/logonthrottle.h"
#include "server/net/logtext.h"
#include "server/net/tcplistening.h"
#include "server/security/passwordworkers.h"

#include "platform/clock.h"

#include <QSslConfiguration>

#include <utility>

namespace nolserver {

ReceiverServer::ReceiverServer(ServerDatabase& db, platform::Clock& clock,
                               const ReceiverServerConfig& config, Log log, QObject* parent)
    : QObject(parent), m_db(db), m_clock(clock), m_config(config), m_log(std::move(log)),
      m_store(db), m_throttle(std::make_unique<LogOnThrottle>(clock, config.failedLogOnBaseDelayMs,
                                                              config.failedLogOnMaxDelayMs)),
      m_workers(std::make_unique<PasswordWorkers>(config.passwordThreads)),
      m_beforeLogOnLog(std::make_unique<AddressLogLimiter>(
          clock, [this](const QString& text) { this->log(text); })),
      m_limits(config.limits), m_handshakeSweep(clock.createTimer(this))
{
    // The sweep runs at most once a second and never at a 0 ms interval. Example: a 10000 ms
    // timeout gives 1000 ms sweeps; a 300 ms timeout gives 300 ms sweeps.
    m_handshakeSweep->setInterval(qMax(1, qMin(1000, m_config.tlsHandshakeTimeoutMs)));
    connect(m_handshakeSweep.get(), &platform::Timer::timeout, this,
            &ReceiverServer::sweepHandshakes);
}

ReceiverServer::~ReceiverServer()
{
    close();
}

// Built lazily, the first time a listener is opened. Every handler calls back into this object.
SocketCore& ReceiverServer::core()
{
    if (!m_core) {
        SocketCore::Config c;
        c.threads = m_config.ioThreads;
        c.maxUnsentBytes = m_config.maxUnsentBytes;
        SocketCore::Handlers h;
        h.accepted = [this](const Link& link, const LinkInfo& info) { onAccepted(link, info); };
        h.handshaken = [this](const Link& link) { onHandshaken(link); };
        h.received = [this](const Link& link, const QByteArray& bytes) { onReceived(link, bytes); };
        h.closed = [this](const Link& link, const QString& why) { onClosed(link, why); };
        // Routes the failure to the pause of the listener it came from. Before that listener's
        // pause exists, nothing is done.
        h.acceptFailed = [this](int listener, const QString& error) {
            AcceptPause* pause =
                listener == m_tlsListener ? m_tlsAcceptPause.get() : m_acceptPause.get();
            if (pause)
                pause->failed(error);
        };
        m_core = std::make_unique<SocketCore>(c, std::move(h));
    }
    return *m_core;
}

// Opens one of the receivers' listeners (plain when tls is null) with the
// pause that follows a failed accept; `label` names it in the log.
int ReceiverServer::openListener(const QHostAddress& address, quint16 port, ssl_ctx_st* tls,
                                 const QString& label, std::unique_ptr<AcceptPause>& pause,
                                 QString* error)
{
    QString why;
    // A negative id means the listen failed; `why` then holds the reason.
    const int id = core().listen(address, port, tls, &why);
    if (id < 0) {
        if (error)
            *error = QStringLiteral("Can't listen for %1 on %2 port %3: %4")
                         .arg(label, address.toString())
                         .arg(port)
                         .arg(why);
        return -1;
    }
    // After a failed accept, the pause later resumes accepting on this listener id only.
    pause = std::make_unique<AcceptPause>([this, id] { core().resumeAccepting(id); }, m_clock,
                                          m_config.acceptPauseMs, label,
                                          [this](const QString& text) { this->log(text); });
    // The port is read back from the core, so a requested port 0 is logged as the one actually
    // bound.
    log(QStringLiteral("%1 listening on %2 port %3")
            .arg(label, address.toString())
            .arg(m_core->port(id)));
    return id;
}

bool ReceiverServer::listen(const QHostAddress& address, quint16 port, QString* error)
{
    m_plainListener =
        openListener(address, port, nullptr, QStringLiteral("receivers"), m_acceptPause, error);
    return m_plainListener >= 0;
}

quint16 ReceiverServer::port() const
{
    // 0 while nothing listens, including before core() was ever built.
    return m_core && m_plainListener >= 0 ? m_core->port(m_plainListener) : 0;
}

bool ReceiverServer::listenTls(const QHostAddress& address, quint16 port,
                               const QSslConfiguration& tls, QString* error)
{
    QString why;
    // The context is kept in m_tlsContext, since the listener is given only its raw pointer.
    m_tlsContext = makeServerTlsContext(tls, &why);
    if (!m_tlsContext) {
        if (error)
            *error = QStringLiteral("Can't listen for receivers (TLS) on %1 port %2: %3")
                         .arg(address.toString())
                         .arg(port)
                         .arg(why);
        return false;
    }
    m_tlsListener = openListener(address, port, m_tlsContext.get(),
                                 QStringLiteral("receivers (TLS)"), m_tlsAcceptPause, error);
    return m_tlsListener >= 0;
}

quint16 ReceiverServer::tlsPort() const
{
    return m_core && m_tlsListener >= 0 ? m_core->port(m_tlsListener) : 0;
}

// Can run more than once: the destructor calls it again, and by then everything is already empty.
void ReceiverServer::close()
{
    m_online.clear();
    if (m_acceptPause)
        m_acceptPause->stop();
    if (m_tlsAcceptPause)
        m_tlsAcceptPause->stop();
    m_handshakeSweep->stop();
    // The core shuts down before the sessions are deleted below, so no callback reaches a deleted
    // session.
    if (m_core)
        m_core->shutdown();
    const auto peers = std::exchange(m_peers, {});
    for (const Peer& p : peers) {
        // remove() returns true only for sessions whose log-on was counted. This tells the limits
        // whether the slot being released was a logged-on one.
        m_limits.release(p.key, p.session && m_countedLoggedOn.remove(p.session));
        delete p.session.data();
    }
    m_countedLoggedOn.clear();
    m_handshakes = 0;
    // The connections' last references go while their loops exist.
    m_core.reset();
}

void ReceiverServer::logBeforeLogOn(const QString& address, const QString& text)
{
    m_beforeLogOnLog->log(address, text);
}

void ReceiverServer::onAccepted(const Link& link, const LinkInfo& info)
{
    AcceptPause* pause = info.tls ? m_tlsAcceptPause.get() : m_acceptPause.get();
    if (pause)
        pause->accepted();
    // The limits are keyed per address key, while `address` is the full text used in the log.
    const QString key = ConnectionLimits::addressKey(info.peer);
    const QString address = info.peer.toString();
    const QString what = info.tls ? QStringLiteral("receiver %1 (TLS)").arg(address)
                                  : QStringLiteral("receiver %1").arg(address);
    const ConnectionLimits::Verdict verdict = m_limits.admit(key);
    // A refused link is aborted before any Peer exists for it.
    if (verdict != ConnectionLimits::Verdict::Accept) {
        logBeforeLogOn(key, QStringLiteral("%1 refused: %2")
                                .arg(what, ConnectionLimits::reason(verdict, m_limits.config())));
        // Its "closed" finds no peer and is not counted again.
        m_core->abort(link);
        return;
    }
    // Keyed by the link's raw pointer; every later callback looks the link up the same way.
    Peer& peer = m_peers[link.get()];
    peer.link = link;
    peer.key = key;
    peer.address = address;
    peer.tls = info.tls;
    peer.localHost = info.local.toString();
    peer.localPort = info.localPort;
    if (info.tls) {
        // A non-negative handshakeSince marks a TLS link still waiting for its handshake.
        peer.handshakeSince = m_clock.elapsedMs();
        ++m_handshakes;
        if (!m_handshakeSweep->isEnabled())
            m_handshakeSweep->start();
    } else {
        adopt(peer);
    }
    // Started only after its Peer is recorded, so the first callbacks for the link find it.
    m_core->start(link);
}

void ReceiverServer::onHandshaken(const Link& link)
{
    const auto it = m_peers.find(link.get());
    // A handshake that completes after the sweep has dropped the link (-2) gets no session.
    if (it == m_peers.end() || it->handshakeSince < 0)
        return;
    it->handshakeSince = -1;
    --m_handshakes;
    adopt(*it);
}

void ReceiverServer::sweepHandshakes()
{
    const qint64 now = m_clock.elapsedMs();
    for (auto it = m_peers.begin(); it != m_peers.end(); ++it) {
        // Example: with a 10000 ms timeout, a link accepted at 5000 ms is dropped by the first
        // sweep at or after 15000 ms.
        if (it->handshakeSince >= 0 && now - it->handshakeSince >= m_config.tlsHandshakeTimeoutMs) {
            // Setting it to -2 keeps onClosed from decrementing m_handshakes a second time.
            it->handshakeSince = -2; // dropped; "closed" gives its slot back
            --m_handshakes;
            logBeforeLogOn(it->key, QStringLiteral("receiver %1 (TLS) closed: no TLS handshake "
                                                   "within %2 seconds")
                                        .arg(it->address)
                                        .arg(m_config.tlsHandshakeTimeoutMs / 1000.0));
            m_core->abort(it->link);
        }
    }
    // The timer only runs while handshakes are pending; onAccepted starts it again.
    if (m_handshakes == 0)
        m_handshakeSweep->stop();
}

void ReceiverServer::adopt(Peer& peer)
{
    // The server list it is sent names the port it came by: a receiver on
    // the TLS port is told of TLS ports only.
    ReceiverSession* session = createSession(peer.address, peer.localHost, peer.localPort, this);
    peer.session = session;
    const Link link = peer.link;
    // `link` is captured by value, so sends go to this connection whatever happens to the Peer
    // record.
    connect(session, &ReceiverSession::send, this,
            [this, link](const QByteArray& bytes) { m_core->send(link, bytes); });
    // Queued: the link is closed from the event loop, after the session's current call has
    // returned.
    connect(
        session, &ReceiverSession::closeRequested, this, [this, link] { m_core->close(link); },
        Qt::QueuedConnection);
}

void ReceiverServer::onReceived(const Link& link, const QByteArray& bytes)
{
    const auto it = m_peers.constFind(link.get());
    // Bytes are dropped while a TLS link has no session yet, and once its session is closing.
    if (it == m_peers.constEnd() || !it->session)
        return;
    ReceiverSession* session = it->session;
    if (!session->closing())
        session->receive(bytes);
}

void ReceiverServer::onClosed(const Link& link, const QString& why)
{
    const auto it = m_peers.find(link.get());
    if (it == m_peers.end())
        return;
    // The record is copied and erased before the session callbacks run, so nothing reached from
    // them finds it in m_peers.
    const Peer peer = *it;
    m_peers.erase(it);
    if (peer.handshakeSince >= 0) {
        --m_handshakes;
        logBeforeLogOn(
            peer.key, QStringLiteral("receiver %1 (TLS) closed: %2")
                          .arg(peer.address, why == QStringLiteral("closed by the peer")
                                                 ? QStringLiteral("closed during the TLS handshake")
                                                 : why));
    }
    m_limits.release(peer.key, peer.session && m_countedLoggedOn.remove(peer.session));
    if (peer.session) {
        sessionGone(peer.session);
        // deleteLater, because this can run while the session is still on the stack.
        peer.session->deleteLater();
    }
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
    // Linear search by e-mail that skips null entries. If several sessions matched, the first
    // found would be returned.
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
    // Sorted by e-mail so the list comes out in a stable order.
    std::sort(out.begin(), out.end(),
              [](ReceiverSession* a, ReceiverSession* b) { return a->email() < b->email(); });
    return out;
}

void ReceiverServer::sessionLoggedOn(ReceiverSession* session)
{
    // Each session's log-on is counted once, and only for a session that has a parent.
    if (!m_countedLoggedOn.contains(session) && session->parent()) {
        m_countedLoggedOn.insert(session);
        m_limits.loggedOn(ConnectionLimits::addressKey(QHostAddress(session->peerAddress())));
    }
    const auto it = m_online.find(session->personId());
    // A second log-on by the same person sends the older session offline; the map then points to
    // the newer one.
    if (it != m_online.end() && it.value() && it.value() != session) {
        ReceiverSession* older = it.value();
        log(QStringLiteral("%1 logged on again from %2: the session from %3 goes offline")
                .arg(session->email(), session->peerAddress(), older->peerAddress()));
        older->goOffline();
    }
    m_online.insert(session->personId(), session);
    // Catch-up: what the person has not received and is still valid.
    const QDateTime now = m_clock.now();
    // Waiting broadcasts go out as one batch of bytes. Each is recorded as delivered with the same
    // `now` that the lines were made with.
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
    // Erased only if the entry is this session, so an older session leaving after being replaced
    // does not remove the newer one.
    if (it != m_online.end() && it.value() == session)
        m_online.erase(it);
    if (session->loggedOn())
        log(QStringLiteral("%1 (%2) offline").arg(session->email(), session->peerAddress()));
}

std::optional<Broadcast> ReceiverServer::broadcast(const Broadcast& b, int* sentTo, QString* error)
{
    if (sentTo)
        *sentTo = 0;
    // Every target group is checked before anything is stored. Each missing name is quoted and cut
    // to 200 characters.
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
    // Only a stored broadcast is sent. If storing fails, the store's message stays in `error`.
    const std::optional<Broadcast> stored = m_store.addBroadcast(b, error);
    if (!stored)
        return std::nullopt;
    const QDateTime now = m_clock.now();
    const QByteArray bytes = ReceiverSession::broadcastLine(*stored, now);
    QList<qint64> delivered;
    // The same line goes to every target person who is online and not closing; the others get it
    // later through the catch-up at log-on.
    for (qint64 person : m_store.targetPeople(stored->targetGroups)) {
        const auto it = m_online.constFind(person);
        if (it == m_online.constEnd() || !it.value() || it.value()->closing())
            continue;
        it.value()->sendBytes(bytes);
        delivered.append(person);
    }
    // Called even when no one was online, with an empty list.
    m_store.recordDeliveries(stored->rowId, delivered, now);
    if (sentTo)
        *sentTo = int(delivered.size());
    // An empty target list is logged as "everyone".
    log(QStringLiteral("broadcast %1 to %2: %3 online receiver(s)")
            .arg(stored->number)
            .arg(stored->targetGroups.isEmpty() ? QStringLiteral("everyone")
                                                : ReceiverStore::targetText(stored->targetGroups))
            .arg(delivered.size()));
    return stored;
}

} // namespace nolserver
