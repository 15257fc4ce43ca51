#include "server/net/tlslistener.h"

#include "server/net/connectionlimits.h"

#include "platform/clock.h"

#include <QSslSocket>

#include <sys/socket.h>
#include <unistd.h>

#include <limits>

namespace nolserver {

TlsListener::TlsListener(platform::Clock& clock, int handshakeTimeoutMs, Hooks hooks,
                         QObject* parent)
    : QSslServer(parent), m_clock(clock), m_timeoutMs(qMax(1, handshakeTimeoutMs)),
      m_hooks(std::move(hooks)), m_sweep(clock.createTimer(this))
{
    // Handshakes count as pending connections in QSslServer, and a listener
    // at its maximum stops accepting until a handshake ends well. The limits
    // by address (admit) bound them instead, so that handshakes that fail or
    // time out never leave the listener deaf.
    setMaxPendingConnections(std::numeric_limits<int>::max());
    // QSslServer's own limit runs on the wall clock; ours on the server's
    // clock decides, the wider one only stands behind it.
    setHandshakeTimeout(m_timeoutMs < std::numeric_limits<int>::max() / 2 ? 2 * m_timeoutMs
                                                                          : m_timeoutMs);
    m_sweep->setInterval(qBound(1, m_timeoutMs / 2, 1000));
    connect(m_sweep.get(), &platform::Timer::timeout, this, &TlsListener::sweep);
    connect(this, &QSslServer::errorOccurred, this,
            [this](QSslSocket* socket, QAbstractSocket::SocketError) {
                const auto it = m_pending.find(socket);
                if (it != m_pending.end() && it->why.isEmpty())
                    it->why = QStringLiteral("TLS handshake failed: %1").arg(socket->errorString());
            });
}

TlsListener::~TlsListener()
{
    // The sockets still shaking hands go with this object; nobody is told.
    for (const Pending& p : std::as_const(m_pending))
        disconnect(p.destroyed);
    m_pending.clear();
    m_pendingPerKey.clear();
}

void TlsListener::setHandshakeLimits(int maxTotal, int maxPerAddress)
{
    m_maxHandshakes = qMax(0, maxTotal);
    m_maxHandshakesPerKey = qMax(0, maxPerAddress);
}

bool TlsListener::handshakesFull(const QString& key) const
{
    return (m_maxHandshakes > 0 && m_pending.size() >= m_maxHandshakes) ||
           (m_maxHandshakesPerKey > 0 && m_pendingPerKey.value(key) >= m_maxHandshakesPerKey);
}

void TlsListener::incomingConnection(qintptr descriptor)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        ::close(int(descriptor));
        return;
    }
    const QHostAddress address(reinterpret_cast<const sockaddr*>(&peer));
    const QString key = ConnectionLimits::addressKey(address);
    if (handshakesFull(key)) {
        ::close(int(descriptor));
        if (m_hooks.tooManyHandshakes)
            m_hooks.tooManyHandshakes(key, address.toString());
        return;
    }
    if (m_hooks.admit && !m_hooks.admit(key, address.toString())) {
        ::close(int(descriptor));
        return;
    }
    QSslServer::incomingConnection(descriptor);
    // QSslServer made the socket as its newest child.
    const QObjectList& made = children();
    auto* socket = made.isEmpty() ? nullptr : qobject_cast<QSslSocket*>(made.last());
    if (!socket || socket->socketDescriptor() != descriptor || m_pending.contains(socket)) {
        // Not one this listener can follow: its slot is given back now.
        if (m_hooks.abandoned)
            m_hooks.abandoned(key, address.toString(), QStringLiteral("not accepted"));
        if (socket && socket->socketDescriptor() == -1)
            socket->deleteLater(); // QSslServer keeps a socket it could not open
        return;
    }
    track(socket, key, address.toString());
}

void TlsListener::track(QSslSocket* socket, const QString& key, const QString& address)
{
    Pending p;
    p.key = key;
    p.address = address;
    p.startedMs = m_clock.elapsedMs();
    p.destroyed = connect(socket, &QObject::destroyed, this, [this](QObject* gone) {
        const auto it = m_pending.find(gone);
        if (it == m_pending.end())
            return;
        const Pending left = forget(it);
        if (m_hooks.abandoned)
            m_hooks.abandoned(left.key, left.address,
                              left.why.isEmpty() ? QStringLiteral("closed during the TLS handshake")
                                                 : left.why);
    });
    m_pending.insert(socket, p);
    ++m_pendingPerKey[key];
    m_sweep->start();
}

TlsListener::Pending TlsListener::forget(QHash<QObject*, Pending>::iterator it)
{
    Pending left = it.value();
    m_pending.erase(it);
    const auto count = m_pendingPerKey.find(left.key);
    if (count != m_pendingPerKey.end() && --count.value() <= 0)
        m_pendingPerKey.erase(count);
    if (m_pending.isEmpty())
        m_sweep->stop();
    return left;
}

QSslSocket* TlsListener::nextHandshaken(QString* key)
{
    for (;;) {
        QTcpSocket* next = nextPendingConnection();
        if (!next)
            return nullptr;
        auto* socket = qobject_cast<QSslSocket*>(next);
        const auto it = m_pending.find(next);
        QString admittedAs;
        if (it != m_pending.end()) {
            disconnect(it->destroyed);
            admittedAs = forget(it).key;
        }
        if (!socket) {
            next->abort();
            next->deleteLater();
            if (!admittedAs.isEmpty() && m_hooks.abandoned)
                m_hooks.abandoned(admittedAs, QString(), QStringLiteral("not a TLS connection"));
            continue;
        }
        *key = admittedAs;
        return socket;
    }
}

void TlsListener::sweep()
{
    const qint64 now = m_clock.elapsedMs();
    QList<QSslSocket*> late;
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (now - it->startedMs < m_timeoutMs)
            continue;
        if (it->why.isEmpty())
            it->why =
                QStringLiteral("no TLS handshake within %1 seconds").arg(m_timeoutMs / 1000.0);
        late.append(static_cast<QSslSocket*>(it.key()));
    }
    // Gone on the next round of the event loop, and with it its slot.
    for (QSslSocket* socket : std::as_const(late)) {
        socket->abort();
        socket->deleteLater();
    }
}

} // namespace nolserver
