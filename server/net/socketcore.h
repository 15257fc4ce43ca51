#pragma once

// Many TCP connections, plain or inside TLS, on event loops of their own:
// standalone Asio (epoll on Linux), one loop and thread per core. The loops
// accept, read, write and do the TLS work (OpenSSL straight on the socket,
// its buffers released while a connection is idle); everything else happens
// on the owner's thread (Qt's), through the handlers.
//
// Hand-offs never block: what the owner asks (start, send, close) is posted
// to the connection's loop; what a loop reports (accepted, handshaken,
// received, closed, accept failed) is posted to the owner's thread, in the
// order it happened for each connection.
//
// A connection is accepted unstarted: the owner decides (limits, say) and
// then starts it (a TLS one begins its handshake, a plain one reading) or
// aborts it. Bytes waiting to be written are bounded: a peer that reads too
// slowly is closed. After "closed", which comes exactly once for each
// accepted connection, its handle does nothing.

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

struct ssl_ctx_st;

namespace nolserver {

class CoreConnection;
// The owner's handle of a connection.
using Link = std::shared_ptr<CoreConnection>;

struct LinkInfo
{
    QHostAddress peer;
    QHostAddress local;
    quint16 localPort = 0;
    int listener = -1; // as listen() returned it
    bool tls = false;
};

class SocketCore : public QObject
{
    Q_OBJECT
public:
    // Run on the owner's thread.
    struct Handlers
    {
        std::function<void(const Link&, const LinkInfo&)> accepted;
        // A TLS connection finished its handshake; it is reading now.
        std::function<void(const Link&)> handshaken;
        std::function<void(const Link&, const QByteArray&)> received;
        std::function<void(const Link&, const QString& why)> closed;
        // accept() failed (out of descriptors, mostly); the listener stays
        // paused until resumeAccepting().
        std::function<void(int listener, const QString& error)> acceptFailed;
    };
    struct Config
    {
        int threads = -1; // -1: one per core
        // A connection with more than this waiting to be written is closed.
        qint64 maxUnsentBytes = 4 * 1024 * 1024;
        int backlog = 4096;
    };

    SocketCore(const Config& config, Handlers handlers, QObject* parent = nullptr);
    // Stops (see shutdown()).
    ~SocketCore() override;

    // Listens, plain (tls null) or inside TLS with that context (which must
    // outlive the listener). Returns the listener's number, or -1 with
    // *error set.
    int listen(const QHostAddress& address, quint16 port, ssl_ctx_st* tls, QString* error);
    quint16 port(int listener) const;
    void resumeAccepting(int listener);

    void start(const Link& link);
    void send(const Link& link, const QByteArray& bytes);
    // Writes what is queued, then closes.
    void close(const Link& link);
    // Closes at once.
    void abort(const Link& link);

    // Stops listening, writes to every connection what the kernel takes at
    // once, closes them all and ends the loops (joins their threads). No
    // handler runs afterwards. Safe to call twice.
    void shutdown();

    int threads() const { return int(m_loops.size()); }
    // Connections open now (accepted, not yet closed).
    int open() const { return m_open.load(); }

private:
    friend class CoreConnection;
    struct Loop;
    struct Listener;
    void accept(Listener& l);
    // Runs `f` on the owner's thread unless shut down meanwhile.
    void toOwner(std::function<void()> f);

    Config m_config;
    Handlers m_handlers;
    std::vector<std::unique_ptr<Loop>> m_loops;
    std::vector<std::unique_ptr<Listener>> m_listeners;
    std::atomic<int> m_open{0};
    std::atomic<unsigned> m_next{0};
    bool m_stopped = false;
    std::shared_ptr<std::atomic<bool>> m_alive;
};

} // namespace nolserver
