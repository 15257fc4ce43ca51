#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace platform {

// Encryption of a TcpSocket. With it on, connectToRemote() also runs the TLS
// handshake, and the state becomes Connected only once the server's
// certificate is accepted: vouched for by the system's authorities (or the
// extra ones) for the host name, or equal to the pinned fingerprint (trust on
// first use). A certificate that is neither ends the attempt in Error, and
// tlsPeer() tells why.
struct TlsOptions
{
    bool enabled = false;
    // SHA-256 fingerprint of the certificate the user trusts, as
    // certificateFingerprint() writes it ("AB:CD:…"); empty when none.
    QString pinnedFingerprint;
    // Authorities to believe besides the system's (PEM; tests, a private
    // authority).
    QByteArray extraAuthoritiesPem;
};

// How the last TLS handshake went.
struct TlsPeer
{
    enum class Verdict
    {
        None,    // no TLS, or no handshake yet
        Vouched, // the authorities vouch for the certificate and host name
        Pinned,  // the certificate is the pinned one
        Unknown, // not vouched for and nothing pinned: ask the user, or pin it
        Changed, // not vouched for and not the pinned one: refused
        Failed,  // the handshake failed (not a TLS server, broken connection…)
    };
    Verdict verdict = Verdict::None;
    QString fingerprint;       // SHA-256 of the server's certificate; empty without one
    QByteArray certificateDer; // the server's certificate, for channel binding
    QString detail;            // Unknown and Failed: what the TLS layer said
    bool accepted() const { return verdict == Verdict::Vouched || verdict == Verdict::Pinned; }
};

// A client TCP connection in the manner of a classic socket control: the remote
// host and port are set first, then connect() starts connecting and state()
// tells how far it got. Arriving bytes are reported by dataArrived() exactly as
// they come off the wire (framing is the caller's business).
class TcpSocket : public QObject
{
    Q_OBJECT
public:
    // The socket control's state numbers; 7 means connected.
    enum State
    {
        Closed = 0,
        Open = 1,
        Listening = 2,
        ConnectionPending = 3,
        ResolvingHost = 4,
        HostResolved = 5,
        Connecting = 6,
        Connected = 7,
        Closing = 8,
        Error = 9,
    };
    Q_ENUM(State)

    using QObject::QObject;
    ~TcpSocket() override = default;

    virtual void setRemoteHost(const QString& host) = 0;
    virtual QString remoteHost() const = 0;
    virtual void setRemotePort(int port) = 0;
    virtual int remotePort() const = 0;
    // The local port to bind before connecting; 0 means any free port.
    virtual void setLocalPort(int port) = 0;
    virtual int localPort() const = 0;

    // The machine's network address as a peer would see it (see
    // firstLocalIPv4Address()); "127.0.0.1" when the machine has no network.
    virtual QString localAddress() const = 0;

    virtual int state() const = 0;
    bool isConnected() const { return state() == Connected; }

    // Starts connecting to remoteHost():remotePort(); returns at once. The
    // state moves to Connected, or to Error when the attempt fails.
    virtual void connectToRemote() = 0;
    // Drops the connection (or the attempt); the state becomes Closed.
    virtual void close() = 0;
    // Queues the bytes for sending; false when the socket is not connected.
    virtual bool send(const QByteArray& bytes) = 0;

    // TLS for the next connectToRemote() (off by default).
    virtual void setTls(const TlsOptions& options) { m_tls = options; }
    TlsOptions tls() const { return m_tls; }
    // The outcome of the last handshake (Verdict::None without TLS). Read it
    // when the state becomes Connected or Error.
    virtual TlsPeer tlsPeer() const { return {}; }

signals:
    void dataArrived(const QByteArray& bytes);
    void stateChanged(int state);

protected:
    TlsOptions m_tls;
};

// The first IPv4 address, not a loopback one, of a network interface that is up
// and running; "127.0.0.1" when there is none.
QString firstLocalIPv4Address();

} // namespace platform
