#pragma once

// A TcpSocket whose far end is a real GroupSession of the development
// server, on virtual time: every byte takes `latencyMs` of FakeClock time
// each way. The test chooses how the "server" behaves (refuses, never
// answers, accepts but stays silent, drops the connection after so many
// bytes, stops answering after the log-on), and, with TLS on, the
// certificate it shows (judged against the pin as the real socket does) and
// the channel binding its session expects.

#include "server/groupservice/groupsession.h"
#include "server/net/logonthrottle.h"
#include "server/store/serverdatabase.h"

#include "platform/tcpsocket.h"
#include "platform/testing/fakeclock.h"
#include "platform/tlscertificates.h"

#include <QPointer>

#include <memory>

struct SessionServer
{
    enum class Mode
    {
        Normal,
        Refuse,         // the connection attempt fails
        Never,          // nothing answers the attempt
        Silent,         // connected, but no greeting and no answers
        StopAfterLogOn, // requests after the LOAD are swallowed
        DropOnLoad,     // the server drops the connection when asked for the load
    };

    explicit SessionServer(platform::testing::FakeClock& c)
        : clock(c), db(QStringLiteral(":memory:")), throttle(c, 500, 16000)
    {
        QString error;
        // The lowest accepted cost: the same exchange, quicker tests.
        if (!db.open(QStringLiteral("quill"), &error, groupservice::scram::MinIterations))
            qFatal("in-memory database: %s", qPrintable(error));
    }

    platform::testing::FakeClock& clock;
    nolserver::ServerDatabase db;
    nolserver::LogOnThrottle throttle;
    nolserver::GroupSessionConfig config;
    Mode mode = Mode::Normal;
    qint64 dropAfterBytes = -1; // the server side drops after sending this many bytes
    int latencyMs = 1;
    int connections = 0;
    QStringList log;
    QList<QByteArray> requests; // every request line the server got
    // TLS, when the client asks for it: the certificate the server shows,
    // whether an authority vouches for it, a handshake that fails, and the
    // channel binding the session expects (default: of that certificate; a
    // relay bound to its own certificate has another).
    QByteArray certificateDer = QByteArrayLiteral("session server certificate");
    bool vouched = false;
    QString handshakeFailure;
    QByteArray sessionBinding;
    // Rewrites what the server sends (an impostor, a hostile server).
    std::function<QByteArray(const QByteArray&)> rewrite;
};

class SessionSocket : public platform::TcpSocket
{
    Q_OBJECT
public:
    explicit SessionSocket(SessionServer& server) : m_server(server) { lastMade() = this; }
    ~SessionSocket() override
    {
        if (lastMade() == this)
            lastMade() = nullptr;
    }

    // The socket made last (while it exists).
    static SessionSocket* last() { return lastMade(); }
    // Bytes arrive as if the server had sent them.
    void injectFromServer(const QByteArray& bytes)
    {
        if (m_state == Connected)
            emit dataArrived(bytes);
    }

    void setRemoteHost(const QString& host) override { m_host = host; }
    QString remoteHost() const override { return m_host; }
    void setRemotePort(int port) override { m_port = port; }
    int remotePort() const override { return m_port; }
    void setLocalPort(int) override {}
    int localPort() const override { return 0; }
    QString localAddress() const override { return QStringLiteral("127.0.0.1"); }
    int state() const override { return m_state; }
    platform::TlsPeer tlsPeer() const override { return m_tlsPeer; }

    void connectToRemote() override
    {
        setState(Connecting);
        QPointer<SessionSocket> self(this);
        m_server.clock.schedule(m_server.latencyMs, [self] {
            if (self)
                self->answerConnect();
        });
    }

    void close() override
    {
        m_session.reset();
        setState(Closed);
    }

    bool send(const QByteArray& bytes) override
    {
        if (m_state != Connected)
            return false;
        QPointer<SessionSocket> self(this);
        m_server.clock.schedule(m_server.latencyMs, [self, bytes] {
            if (!self || !self->m_session)
                return;
            for (const QByteArray& line : bytes.split('\n'))
                if (!line.isEmpty())
                    self->m_server.requests.append(line);
            if (self->m_swallow)
                return;
            if (self->m_server.mode == SessionServer::Mode::DropOnLoad &&
                bytes.contains("\tLOAD")) {
                self->dropFromServer();
                return;
            }
            self->m_session->receive(bytes);
        });
        return true;
    }

    // The server side drops the connection now.
    void dropFromServer()
    {
        m_session.reset();
        setState(Closed);
    }

private:
    void answerConnect()
    {
        using Mode = SessionServer::Mode;
        switch (m_server.mode) {
        case Mode::Refuse:
            setState(Error);
            return;
        case Mode::Never:
            return;
        case Mode::Silent:
            setState(Connected);
            return;
        case Mode::Normal:
        case Mode::StopAfterLogOn:
        case Mode::DropOnLoad:
            break;
        }
        nolserver::GroupSessionConfig config = m_server.config;
        if (tls().enabled) {
            // The handshake, judged as the real socket does.
            m_tlsPeer = {};
            if (!m_server.handshakeFailure.isEmpty()) {
                m_tlsPeer.verdict = platform::TlsPeer::Verdict::Failed;
                m_tlsPeer.detail = m_server.handshakeFailure;
                setState(Error);
                return;
            }
            m_tlsPeer.certificateDer = m_server.certificateDer;
            m_tlsPeer.fingerprint = platform::certificateFingerprint(m_server.certificateDer);
            m_tlsPeer.verdict = platform::judgeCertificate(m_server.vouched, m_tlsPeer.fingerprint,
                                                           tls().pinnedFingerprint);
            if (!m_tlsPeer.accepted()) {
                setState(Error);
                return;
            }
            config.channelBinding = m_server.sessionBinding.isEmpty()
                                        ? platform::tlsServerEndPoint(m_server.certificateDer)
                                        : m_server.sessionBinding;
        }
        ++m_server.connections;
        setState(Connected);
        m_session = std::make_unique<nolserver::GroupSession>(
            m_server.db, m_server.throttle, m_server.clock, config, QStringLiteral("127.0.0.1"),
            quint16(40000 + m_server.connections),
            [this](const QString& line) { m_server.log.append(line); });
        connect(m_session.get(), &nolserver::GroupSession::send, this,
                [this](const QByteArray& bytes) { toClient(bytes); });
        connect(m_session.get(), &nolserver::GroupSession::closeRequested, this, [this] {
            QPointer<SessionSocket> self(this);
            m_server.clock.schedule(m_server.latencyMs + 1, [self] {
                if (self)
                    self->dropFromServer();
            });
        });
        m_session->start();
    }

    void toClient(QByteArray bytes)
    {
        if (m_server.rewrite)
            bytes = m_server.rewrite(bytes);
        if (m_server.mode == SessionServer::Mode::StopAfterLogOn && bytes.contains("\tLOADED"))
            m_swallow = true;
        bool drop = false;
        if (m_server.dropAfterBytes >= 0) {
            const qint64 room = m_server.dropAfterBytes - m_sentToClient;
            if (room < bytes.size()) {
                bytes.truncate(qMax<qint64>(0, room));
                drop = true;
            }
        }
        m_sentToClient += bytes.size();
        QPointer<SessionSocket> self(this);
        m_server.clock.schedule(m_server.latencyMs, [self, bytes, drop] {
            if (!self || self->m_state != Connected)
                return;
            if (!bytes.isEmpty())
                emit self->dataArrived(bytes);
            if (self && drop)
                self->dropFromServer();
        });
    }

    void setState(int state)
    {
        if (m_state == state)
            return;
        m_state = state;
        emit stateChanged(state);
    }

    static SessionSocket*& lastMade()
    {
        static SessionSocket* socket = nullptr;
        return socket;
    }

    SessionServer& m_server;
    std::unique_ptr<nolserver::GroupSession> m_session;
    QString m_host;
    int m_port = 0;
    int m_state = Closed;
    qint64 m_sentToClient = 0;
    bool m_swallow = false;
    platform::TlsPeer m_tlsPeer;
};
