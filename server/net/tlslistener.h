#pragma once

// A listener whose connections run inside TLS (QSslServer), with two things
// QSslServer leaves to its user:
//  - connections are counted by address from the moment they are accepted,
//    before the handshake: a crowd of handshakes from one address is refused
//    like a crowd of plain connections, and a handshake that never ends
//    holds no slot of anyone else's;
//  - a handshake has a time limit on the server's clock; one that has not
//    ended by then is dropped, and its slot given back;
//  - optionally, the connections still in their handshake are bounded, in
//    all and per address, before any TLS work is done for them: beyond, a
//    new connection is closed at once, so idle connections from one address
//    can't fill the listener and hold up everyone until their time runs out.
// A connection whose handshake is done is handed over with the key it was
// admitted under (nextHandshaken()); from then on its owner releases it.

#include <QHash>
#include <QSslServer>
#include <QString>

#include <functional>
#include <memory>

namespace platform {
class Clock;
class Timer;
} // namespace platform

namespace nolserver {

class TlsListener : public QSslServer
{
    Q_OBJECT
public:
    struct Hooks
    {
        // Whether a connection from this address (key as ConnectionLimits
        // counts it) may start its handshake. True counts it.
        std::function<bool(const QString& key, const QString& address)> admit;
        // An admitted connection went away before its handshake was done.
        std::function<void(const QString& key, const QString& address, const QString& why)>
            abandoned;
        // A connection closed at its accept because too many are in their
        // handshake already (see setHandshakeLimits()).
        std::function<void(const QString& key, const QString& address)> tooManyHandshakes;
    };

    TlsListener(platform::Clock& clock, int handshakeTimeoutMs, Hooks hooks,
                QObject* parent = nullptr);
    ~TlsListener() override;

    // Bounds the connections in their handshake, in all and per address (as
    // ConnectionLimits keys it); 0 leaves that bound out. None by default.
    void setHandshakeLimits(int maxTotal, int maxPerAddress);

    // The next connection whose handshake is done, or null. *key is the key
    // it was admitted under (empty for one this listener did not see
    // accepted, which the caller then admits itself).
    QSslSocket* nextHandshaken(QString* key);
    // Connections accepted whose handshake is not done yet.
    int handshaking() const { return int(m_pending.size()); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Pending
    {
        QString key;
        QString address;
        qint64 startedMs = 0;
        QString why; // set when the handshake failed
        QMetaObject::Connection destroyed;
    };
    bool handshakesFull(const QString& key) const;
    void track(QSslSocket* socket, const QString& key, const QString& address);
    // Takes it out of the handshakes counted, and returns it.
    Pending forget(QHash<QObject*, Pending>::iterator it);
    void sweep();

    platform::Clock& m_clock;
    int m_timeoutMs;
    Hooks m_hooks;
    QHash<QObject*, Pending> m_pending;
    QHash<QString, int> m_pendingPerKey;
    int m_maxHandshakes = 0;
    int m_maxHandshakesPerKey = 0;
    std::unique_ptr<platform::Timer> m_sweep;
};

} // namespace nolserver
