/*
 * Runs Asio loops, each on its own thread, and the listeners. All acceptors live on the first
 * loop; each accepted socket is handed round-robin to a loop and wrapped in a CoreConnection that
 * is used only on that loop from then on. A connection's work all goes through pump(): the
 * handshake, then flushing the queue, then either a graceful close or reading, then arm() to wait
 * for readiness; readiness callbacks and posted follow-up turns call pump() again. Reports reach
 * the owner through toOwner(), which queues them to this object's thread and drops them once
 * m_alive is false. Calls from the owner are posted to the connection's loop, so they run in order
 * with its I/O.
 */
#include "server/net/socketcore.h"

#include <QCoreApplication>
#include <QThread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <thread>
#include <unordered_set>

namespace nolserver {

namespace {

using asio::ip::tcp;

// Read in turns of at most this much, so that one busy peer can't hold a
// loop; what is read goes to the owner in one piece.
constexpr std::size_t kReadTurn = 256 * 1024;
// Each read call fills at most this much of the per-thread buffer. A turn keeps reading while it
// has less than kReadTurn, so one turn can exceed kReadTurn by up to one chunk less one byte.
constexpr std::size_t kReadChunk = 64 * 1024;

QHostAddress toQt(const asio::ip::address& a)
{
    if (a.is_v4())
        return QHostAddress(quint32(a.to_v4().to_uint()));
    const auto bytes = a.to_v6().to_bytes();
    // The 16 bytes are read as an IPv6 address.
    QHostAddress out(bytes.data());
    // A v4-mapped address is the v4 peer it stands for.
    bool isV4 = false;
    const quint32 v4 = out.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : out;
}

QString sslErrors()
{
    QStringList parts;
    // ERR_get_error removes each error from this thread's OpenSSL queue as it is read. When the
    // queue is already empty, the generic text is used.
    while (const unsigned long e = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(e, text, sizeof text);
        parts << QString::fromLatin1(text);
    }
    return parts.isEmpty() ? QStringLiteral("the connection ended")
                           : parts.join(QStringLiteral("; "));
}

} // namespace

struct SocketCore::Loop
{
    // The hint 1 matches the single thread that runs this context.
    asio::io_context context{1};
    // Keeps run() from returning while nothing is pending. shutdown() resets it, so run() ends
    // once the posted shutdown work and the aborted waits have finished.
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
    std::thread thread;
    // The connections of this loop; touched on its thread only.
    std::unordered_set<std::shared_ptr<CoreConnection>> connections;
};

struct SocketCore::Listener
{
    explicit Listener(asio::io_context& context) : acceptor(context) {}
    tcp::acceptor acceptor;
    // Not owned here; listen() requires it to outlive the listener.
    ssl_ctx_st* tls = nullptr;
    int id = -1;
    quint16 port = 0;
};

// One connection; every member is used on its loop's thread only.
class CoreConnection : public std::enable_shared_from_this<CoreConnection>
{
public:
    // The socket is made non-blocking because flush() and readIn() call read_some/write_some and
    // OpenSSL directly on the descriptor, and they rely on would_block or WANT_* instead of
    // waiting. A failed SSL_new is only recorded here; registered() reports it, so the owner first
    // learns of the connection and then of its close.
    CoreConnection(SocketCore& core, SocketCore::Loop& loop, tcp::socket socket, ssl_ctx_st* tls,
                   int listener)
        : m_core(core), m_loop(loop), m_socket(std::move(socket)), m_listener(listener)
    {
        asio::error_code ignored;
        m_socket.non_blocking(true, ignored);
        m_socket.set_option(tcp::no_delay(true), ignored);
        if (tls) {
            m_ssl = SSL_new(tls);
            m_tlsFailed = !m_ssl;
            if (m_ssl) {
                // Partial writes let SSL_write return after part of a buffer. The moving-buffer
                // mode allows a retried write whose data pointer differs from the first try.
                // RELEASE_BUFFERS frees OpenSSL's buffers while the connection is idle.
                SSL_set_mode(m_ssl, SSL_MODE_ENABLE_PARTIAL_WRITE |
                                        SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                        SSL_MODE_RELEASE_BUFFERS);
                // OpenSSL reads and writes the descriptor itself; Asio is used here only to wait
                // for readiness.
                SSL_set_fd(m_ssl, int(m_socket.native_handle()));
                SSL_set_accept_state(m_ssl);
            }
        }
    }
    ~CoreConnection()
    {
        if (m_ssl)
            SSL_free(m_ssl);
    }

    // On the loop: counts it and tells the owner.
    void registered()
    {
        // The loop's set holds a strong reference, so the connection lives until closeNow() erases
        // it, even if the owner drops its Link.
        m_loop.connections.insert(shared_from_this());
        LinkInfo info;
        asio::error_code ec;
        // Either endpoint query can fail when the peer is already gone; info then keeps null
        // addresses.
        const tcp::endpoint remote = m_socket.remote_endpoint(ec);
        if (!ec)
            info.peer = toQt(remote.address());
        const tcp::endpoint local = m_socket.local_endpoint(ec);
        if (!ec) {
            info.local = toQt(local.address());
            info.localPort = local.port();
        }
        info.listener = m_listener;
        info.tls = m_ssl != nullptr;
        auto self = shared_from_this();
        // The report holds the connection until it runs. The core is captured by reference; after
        // shutdown, toOwner() drops the report.
        m_core.toOwner([self, info, &core = m_core] {
            if (core.m_handlers.accepted)
                core.m_handlers.accepted(self, info);
        });
        // The accepted report is queued before the closed one, so the owner sees them in that
        // order.
        if (m_tlsFailed)
            closeNow(QStringLiteral("no TLS session could be made: %1").arg(sslErrors()));
    }

    void start()
    {
        // Starting happens at most once, and a closed connection is never restarted.
        if (m_closed || m_started)
            return;
        m_started = true;
        // TLS begins with the handshake; a plain connection begins reading at once through
        // pump(true).
        m_handshaking = m_ssl != nullptr;
        pump(true);
    }

    void send(const QByteArray& bytes)
    {
        // Once close() has been asked, new bytes are dropped so the queue can drain and end.
        if (m_closed || m_closing || bytes.isEmpty())
            return;
        m_out.push_back(bytes);
        m_outBytes += bytes.size();
        // Counts every unsent byte, this buffer included. Example: with the 4 MiB limit, 3.9 MiB
        // pending plus 200 KiB new is over the limit, and the close reports 4096 KiB.
        if (m_outBytes > m_core.m_config.maxUnsentBytes) {
            closeNow(
                QStringLiteral("more than %1 KiB waiting to be sent: the peer reads too slowly")
                    .arg(m_core.m_config.maxUnsentBytes / 1024));
            return;
        }
        // Before start or during the handshake, the bytes wait in m_out until the first pump after
        // the handshake. While a write wait is armed, its callback does the flush.
        if (m_started && !m_handshaking && !m_waitingWrite)
            pump(false);
    }

    void close()
    {
        if (m_closed || m_closing)
            return;
        m_closing = true;
        // Nothing queued can be sent yet, so the connection closes at once; closeNow() discards
        // the queue.
        if (!m_started || m_handshaking) {
            closeNow(QStringLiteral("closed by the server"));
            return;
        }
        // pump() flushes the queue; when it is empty, pump() sends the TLS close and shuts down
        // the sending side.
        pump(false);
    }

    // Writes once what the kernel takes, then closes, telling nobody (the
    // core is shutting down).
    void shutdownNow()
    {
        if (m_closed)
            return;
        // Writing is only tried after a handshake has finished.
        if (m_started && !m_handshaking)
            flush();
        // Suppresses the closed report. shutdown() has also cleared m_alive.
        m_silent = true;
        closeNow(QString());
    }

    void closeNow(const QString& why)
    {
        if (m_closed)
            return;
        m_closed = true;
        asio::error_code ignored;
        m_socket.close(ignored);
        // Unsent bytes are discarded, and shrink_to_fit releases their storage.
        m_out.clear();
        m_out.shrink_to_fit();
        m_outFront = 0;
        m_outBytes = 0;
        auto self = shared_from_this();
        // Erasing may drop the set's reference; self keeps the object alive until this method
        // returns.
        m_loop.connections.erase(self);
        // The m_closed guard makes this run once per connection, matching the fetch_add in
        // accept().
        m_core.m_open.fetch_sub(1);
        if (m_silent)
            return;
        m_core.toOwner([self, why, &core = m_core] {
            if (core.m_handlers.closed)
                core.m_handlers.closed(self, why);
        });
    }

private:
    // Does what can be done now (the handshake, writing, reading), then
    // waits for the socket where it must.
    void pump(bool read)
    {
        // Recomputed on each pump; arm() waits only for what this pass found missing.
        m_wantRead = m_wantWrite = false;
        if (m_handshaking) {
            // Clearing the queue before each SSL call means SSL_get_error and sslErrors() see only
            // this call's errors.
            ERR_clear_error();
            const int r = SSL_do_handshake(m_ssl);
            if (r == 1) {
                m_handshaking = false;
                auto self = shared_from_this();
                m_core.toOwner([self, &core = m_core] {
                    if (core.m_handlers.handshaken)
                        core.m_handlers.handshaken(self);
                });
                // A finished handshake starts reading even when this pump came from write
                // readiness.
                read = true;
            } else {
                const int e = SSL_get_error(m_ssl, r);
                if (e == SSL_ERROR_WANT_READ)
                    m_wantRead = true;
                else if (e == SSL_ERROR_WANT_WRITE)
                    m_wantWrite = true;
                else {
                    closeNow(QStringLiteral("TLS handshake failed: %1").arg(sslErrors()));
                    return;
                }
                arm();
                return;
            }
        }
        // Queued output goes out before any reading; false means the connection is closed.
        if (!flush())
            return;
        if (m_closing && m_out.empty()) {
            if (m_ssl) {
                ERR_clear_error();
                // A single close_notify attempt; its result is not checked, and the peer's reply
                // is not awaited.
                SSL_shutdown(m_ssl);
            }
            asio::error_code ignored;
            // Sends FIN before the socket is closed.
            m_socket.shutdown(tcp::socket::shutdown_send, ignored);
            closeNow(QStringLiteral("closed by the server"));
            return;
        }
        // Reading only happens when asked (readable, started or handshaken), never on
        // write-readiness pumps. readIn() returns false when it closed the connection or posted a
        // follow-up turn; either way no wait is armed here.
        if (read && !m_closing && !readIn())
            return;
        // A read wait is armed even when nothing was read, so new bytes or the peer's close wake
        // the pump. While closing, that wake only retries the flush.
        m_wantRead = true;
        arm();
    }

    // Writes what the kernel takes; false when the connection closed.
    bool flush()
    {
        // Sent buffers are not erased one by one: m_outFront indexes the first unsent buffer and
        // m_outOffset is the position within it.
        while (m_outFront < m_out.size()) {
            const QByteArray& front = m_out[m_outFront];
            const char* data = front.constData() + m_outOffset;
            const qsizetype left = front.size() - m_outOffset;
            qsizetype wrote = 0;
            if (m_ssl) {
                ERR_clear_error();
                // SSL_write takes an int; the 1 GiB cap keeps the cast in range for any buffer
                // size.
                const int n = SSL_write(m_ssl, data, int(std::min<qsizetype>(left, 1 << 30)));
                if (n > 0) {
                    wrote = n;
                } else {
                    const int e = SSL_get_error(m_ssl, n);
                    if (e == SSL_ERROR_WANT_WRITE) {
                        m_wantWrite = true;
                        return true;
                    }
                    // TLS needs peer data before it can write. arm() then waits for readable, and
                    // the resulting pump(true) retries the flush.
                    if (e == SSL_ERROR_WANT_READ) {
                        m_wantRead = true;
                        return true;
                    }
                    closeNow(QStringLiteral("TLS write failed: %1").arg(sslErrors()));
                    return false;
                }
            } else {
                asio::error_code ec;
                wrote = qsizetype(m_socket.write_some(asio::buffer(data, std::size_t(left)), ec));
                // The kernel's send buffer is full; the rest waits for writability.
                if (ec == asio::error::would_block || ec == asio::error::try_again) {
                    m_wantWrite = true;
                    return true;
                }
                if (ec) {
                    closeNow(QString::fromStdString(ec.message()));
                    return false;
                }
            }
            m_outOffset += wrote;
            m_outBytes -= wrote;
            // This buffer is done, so the next one becomes the front.
            if (m_outOffset == front.size()) {
                ++m_outFront;
                m_outOffset = 0;
            }
        }
        // All written: nothing kept while idle.
        m_out.clear();
        m_out.shrink_to_fit();
        m_outFront = 0;
        return true;
    }

    // Reads what is there and hands it to the owner; false when the
    // connection closed.
    bool readIn()
    {
        // One 64 KiB buffer per loop thread serves all of that loop's connections, because each
        // read's bytes are appended to got at once.
        thread_local char buffer[kReadChunk];
        QByteArray got;
        bool more = true;
        QString ended;
        // A turn stops at would-block, at the end of the stream, on an error, or once kReadTurn
        // bytes are gathered.
        while (more && std::size_t(got.size()) < kReadTurn) {
            if (m_ssl) {
                ERR_clear_error();
                const int n = SSL_read(m_ssl, buffer, int(sizeof buffer));
                if (n > 0) {
                    got.append(buffer, n);
                    continue;
                }
                const int e = SSL_get_error(m_ssl, n);
                if (e == SSL_ERROR_WANT_READ)
                    more = false;
                else if (e == SSL_ERROR_WANT_WRITE) {
                    m_wantWrite = true;
                    more = false;
                } else if (e == SSL_ERROR_ZERO_RETURN ||
                           (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
                    // ZERO_RETURN is the peer's close_notify. SSL_ERROR_SYSCALL with an empty
                    // error queue is treated the same, as an end of stream without close_notify.
                    ended = QStringLiteral("closed by the peer");
                    more = false;
                } else {
                    ended = QStringLiteral("TLS read failed: %1").arg(sslErrors());
                    more = false;
                }
            } else {
                asio::error_code ec;
                const std::size_t n = m_socket.read_some(asio::buffer(buffer), ec);
                // read_some can return bytes without an error; at eof it returns 0 bytes.
                if (n > 0)
                    got.append(buffer, qsizetype(n));
                if (ec == asio::error::would_block || ec == asio::error::try_again)
                    more = false;
                else if (ec == asio::error::eof) {
                    ended = QStringLiteral("closed by the peer");
                    more = false;
                } else if (ec) {
                    ended = QString::fromStdString(ec.message());
                    more = false;
                }
            }
        }
        // The data is queued before any closed report, so the owner receives the last bytes first.
        if (!got.isEmpty()) {
            auto self = shared_from_this();
            m_core.toOwner([self, got, &core = m_core] {
                if (core.m_handlers.received)
                    core.m_handlers.received(self, got);
            });
        }
        if (!ended.isEmpty()) {
            closeNow(ended);
            return false;
        }
        // more is still true only when the turn limit stopped the loop, so data may remain.
        // Posting pump(true) to the back of the loop's queue lets other ready connections run
        // first. Returning false keeps the caller from also arming a wait.
        if (more) {
            // A full turn: the rest after the other connections of the loop.
            auto self = shared_from_this();
            asio::post(m_loop.context, [self] {
                if (!self->m_closed)
                    self->pump(true);
            });
            return false;
        }
        return true;
    }

    void arm()
    {
        if (m_closed)
            return;
        auto self = shared_from_this();
        // The waiting flags keep at most one wait of each kind pending; arm() while one is pending
        // adds none.
        if (m_wantRead && !m_waitingRead) {
            m_waitingRead = true;
            m_socket.async_wait(tcp::socket::wait_read, [self](const asio::error_code& ec) {
                self->m_waitingRead = false;
                // A closed socket completes the wait with an error; the m_closed check also drops
                // wakes that arrive after closeNow().
                if (!ec && !self->m_closed)
                    self->pump(true);
            });
        }
        if (m_wantWrite && !m_waitingWrite) {
            m_waitingWrite = true;
            m_socket.async_wait(tcp::socket::wait_write, [self](const asio::error_code& ec) {
                self->m_waitingWrite = false;
                // Writability only retries the flush; reading is woken through the read wait.
                if (!ec && !self->m_closed)
                    self->pump(false);
            });
        }
    }

    SocketCore& m_core;
    SocketCore::Loop& m_loop;
    tcp::socket m_socket;
    SSL* m_ssl = nullptr;
    int m_listener;
    std::vector<QByteArray> m_out; // from m_outFront on, still to write
    std::size_t m_outFront = 0;
    qsizetype m_outOffset = 0;
    qint64 m_outBytes = 0;
    bool m_started = false;
    bool m_handshaking = false;
    bool m_closing = false;
    bool m_closed = false;
    bool m_silent = false;
    bool m_tlsFailed = false;
    bool m_wantRead = false;
    bool m_wantWrite = false;
    bool m_waitingRead = false;
    bool m_waitingWrite = false;

    friend class SocketCore;
};

SocketCore::SocketCore(const Config& config, Handlers handlers, QObject* parent)
    : QObject(parent), m_config(config), m_handlers(std::move(handlers)),
      m_alive(std::make_shared<std::atomic<bool>>(true))
{
    // A positive Config::threads is used as given; otherwise the machine's ideal thread count is
    // used, and there is always at least one loop.
    int n = config.threads > 0 ? config.threads : QThread::idealThreadCount();
    n = std::max(1, n);
    for (int i = 0; i < n; ++i) {
        m_loops.push_back(std::make_unique<Loop>());
        Loop* loop = m_loops.back().get();
        // Each thread runs its loop until the work guard is reset and nothing is pending.
        loop->thread = std::thread([loop] { loop->context.run(); });
    }
}

SocketCore::~SocketCore()
{
    // Joining the loop threads first means no loop touches a member while the members are
    // destroyed.
    shutdown();
    // Reports not yet delivered hold connections: they go while the loops
    // they belong to still exist.
    QCoreApplication::removePostedEvents(this);
}

void SocketCore::toOwner(std::function<void()> f)
{
    // Queued to this object's thread. The shared flag is checked when the report runs, not when it
    // is posted, so reports queued before shutdown are dropped too.
    QMetaObject::invokeMethod(
        this,
        [alive = m_alive, f = std::move(f)] {
            if (alive->load())
                f();
        },
        Qt::QueuedConnection);
}

int SocketCore::listen(const QHostAddress& address, quint16 port, ssl_ctx_st* tls, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return -1;
    };
    if (m_stopped)
        return fail(QStringLiteral("stopped"));
    asio::error_code ec;
    const asio::ip::address a = asio::ip::make_address(address.toString().toStdString(), ec);
    if (ec)
        return fail(QString::fromStdString(ec.message()));
    // The acceptor belongs to the first loop; each accepted socket is given to a loop chosen in
    // accept().
    auto l = std::make_unique<Listener>(m_loops.front()->context);
    const tcp::endpoint endpoint(a, port);
    l->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        l->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        l->acceptor.bind(endpoint, ec);
    if (!ec)
        l->acceptor.listen(m_config.backlog, ec);
    if (ec)
        return fail(QString::fromStdString(ec.message()));
    // Read back from the socket, so port 0 yields the port the kernel chose.
    l->port = l->acceptor.local_endpoint(ec).port();
    l->tls = tls;
    // The id is the index in m_listeners, which port() and resumeAccepting() rely on; listeners
    // are only ever appended, so raw stays valid.
    l->id = int(m_listeners.size());
    Listener* raw = l.get();
    m_listeners.push_back(std::move(l));
    asio::post(m_loops.front()->context, [this, raw] { accept(*raw); });
    return raw->id;
}

quint16 SocketCore::port(int listener) const
{
    return listener >= 0 && listener < int(m_listeners.size()) ? m_listeners[listener]->port : 0;
}

void SocketCore::accept(Listener& l)
{
    if (!l.acceptor.is_open())
        return;
    // m_next counts accepts across all listeners. Example: with 4 loops, the sixth accept reads 5
    // and goes to loop 5 % 4 = 1.
    Loop& target = *m_loops[m_next.fetch_add(1) % m_loops.size()];
    // Accepting into the target's context makes the new socket belong to that loop.
    l.acceptor.async_accept(target.context, [this, &l, &target](const asio::error_code& ec,
                                                                tcp::socket socket) {
        // Closing the acceptor in shutdown() ends the chain here without accepting again.
        if (ec == asio::error::operation_aborted || !l.acceptor.is_open())
            return;
        // accept() is not called again here, so the listener stays paused until resumeAccepting()
        // posts accept() anew.
        if (ec) {
            // Paused until the owner resumes.
            const QString text = QString::fromStdString(ec.message());
            const int id = l.id;
            toOwner([this, id, text] {
                if (m_handlers.acceptFailed)
                    m_handlers.acceptFailed(id, text);
            });
            return;
        }
        // Counted before registration, so open() includes the connection at once; closeNow()
        // subtracts it.
        m_open.fetch_add(1);
        auto c = std::make_shared<CoreConnection>(*this, target, std::move(socket), l.tls, l.id);
        // registered() must run on the target loop, because the connection set and the socket are
        // used only there.
        asio::post(target.context, [c] { c->registered(); });
        // Arms the next accept on the same listener.
        accept(l);
    });
}

void SocketCore::resumeAccepting(int listener)
{
    if (m_stopped || listener < 0 || listener >= int(m_listeners.size()))
        return;
    Listener* l = m_listeners[listener].get();
    asio::post(m_loops.front()->context, [this, l] { accept(*l); });
}

void SocketCore::start(const Link& link)
{
    // The posted call holds the Link until it runs. The connection's own flags drop calls that
    // arrive after it closed.
    if (link && !m_stopped)
        asio::post(link->m_loop.context, [link] { link->start(); });
}

void SocketCore::send(const Link& link, const QByteArray& bytes)
{
    if (link && !m_stopped)
        asio::post(link->m_loop.context, [link, bytes] { link->send(bytes); });
}

void SocketCore::close(const Link& link)
{
    if (link && !m_stopped)
        asio::post(link->m_loop.context, [link] { link->close(); });
}

void SocketCore::abort(const Link& link)
{
    if (link && !m_stopped)
        asio::post(link->m_loop.context,
                   [link] { link->closeNow(QStringLiteral("closed by the server")); });
}

void SocketCore::shutdown()
{
    if (m_stopped)
        return;
    m_stopped = true;
    // Cleared before anything else, so reports still queued or posted later never reach a handler.
    m_alive->store(false);
    for (auto& l : m_listeners) {
        Listener* raw = l.get();
        // The acceptors are closed on the first loop's thread, the one that uses them.
        asio::post(m_loops.front()->context, [raw] {
            asio::error_code ignored;
            raw->acceptor.close(ignored);
        });
    }
    for (auto& loop : m_loops) {
        Loop* raw = loop.get();
        asio::post(raw->context, [raw] {
            // Copied first, because shutdownNow() erases each connection from the set during the
            // iteration.
            const auto all = raw->connections;
            for (const auto& c : all)
                c->shutdownNow();
        });
        // Reset after the post, so run() returns only once the posted close and the aborted waits
        // have run.
        raw->work.reset();
    }
    for (auto& loop : m_loops) {
        if (loop->thread.joinable())
            loop->thread.join();
    }
}

} // namespace nolserver
