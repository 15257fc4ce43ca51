#pragma once

#include <QObject>
#include <QQueue>
#include <QString>

#include <functional>
#include <memory>

namespace platform {
class TcpSocket;
class Timer;
struct TlsOptions;
struct TlsPeer;
} // namespace platform

namespace receiverprotocol {
class LineFramer;
}

namespace listerra {

using receiverprotocol::LineFramer;
class SessionHost;

// The control's connection, log-on and liveness: choosing the server,
// connecting on demand, sending lines, logging on, the answer to the log-on,
// and the timers that keep the session alive. It also takes the lines the
// server sends off the socket and hands them, one at a time, to the line
// handler (the dispatch).
//
// Waits and re-entrancy. The connection wait (up to 18 s) runs other events
// through Clock::waitFor; inside it the control that owns this object may be
// deleted, so every path re-checks that this object still lives after a wait
// and holds the socket and clock by shared ownership across it. There is one
// connection attempt at a time: a caller that comes while an attempt waits
// (a timer, a menu click, a second LogOn) does not start another; it waits
// for the same attempt up to the same deadline and shares its outcome, and a
// second LogOn during a log-on does nothing. Lines are handled one at a time
// in arrival order: a line that arrives (or is handed in) while another is
// being handled waits in a queue and is handled after it.
//
// TLS. With the control's UseTLS on, the connection runs inside TLS. The
// server's certificate is believed when the system's authorities vouch for it
// for the host; otherwise the first one seen from a host is kept in the
// settings ("TLS Fingerprint <host>") and the connection made again with it
// pinned; later a different one is refused. A refused certificate or a failed
// handshake ends the connection wait at once, with a LastError that says
// what happened instead of "ERR : Connection Timed Out".
class Connection : public QObject
{
    Q_OBJECT
public:
    // The timers get timerParent as their Qt parent (so the control's
    // children include them by name) and are deleted with this object.
    Connection(SessionHost& host, QObject* timerParent);
    ~Connection() override;

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Who handles each line from the server.
    void setLineHandler(std::function<void(const QString&)> handler)
    {
        m_lineHandler = std::move(handler);
    }
    // Hands a line to the line handler now, or queues it behind the line
    // being handled.
    void handleLine(const QString& line);
    // Lines waiting for the line being handled.
    int queuedLines() const { return int(m_lines.size()); }

    // The control's methods.
    void GoNolCOM();
    bool ConnectToServer();
    bool SendToServerTCP(const QString& line);
    void LogOn();
    void StopNol();

    // The server's answer to "LOGON" (its fields 2 and 3).
    void LogOnReply(const QString& field2, const QString& field3);
    // The server sends the client to another server: the connection closes
    // and a log-on there starts after a short delay.
    void Redirect(const QString& host, const QString& port);
    // Closes the socket and forgets a partial line.
    void closeSocket();

    // Whether a connection attempt or a log-on is in progress.
    bool connecting() const { return m_connecting; }
    bool loggingOn() const { return m_loggingOn; }

    // The settings key of the certificate pinned for a host.
    static QString pinKey(const QString& host);

    // The fingerprint of the certificate a server offered when the last
    // attempt was refused because it differs from the pinned one; empty
    // otherwise (any later attempt clears it).
    QString changedCertificate() const { return m_changed.fingerprint; }
    // Pins that certificate for its host, so that the next log-on accepts
    // it; false when there is none.
    bool trustChangedCertificate();

private:
    void ChooseServer();
    platform::TlsOptions tlsOptions(const QString& host) const;
    static QString tlsFailure(const platform::TlsPeer& peer, const QString& host, int port,
                              const QString& pinned);
    void SendImHere();
    void onDataArrived(const QByteArray& bytes);
    void drainLines();
    void onLoggingTick();
    void onKeepAliveTick();
    void onPingTick();
    void onPingTheServerTick();
    void onRedirectTick();
    void onResumed();
    void onLogMeBackOnTick();

    SessionHost& m_host;
    std::unique_ptr<LineFramer> m_framer;
    std::function<void(const QString&)> m_lineHandler;
    QQueue<QString> m_lines;
    bool m_handlingLine = false;
    bool m_connecting = false;
    qint64 m_attemptDeadline = 0; // elapsedMs when the attempt gives up
    // Why the last attempt failed inside TLS (empty: no answer in time).
    QString m_tlsError;
    struct ChangedCertificate
    {
        QString host;
        QString fingerprint;
    } m_changed;
    bool m_loggingOn = false;
    int m_PingTicks = 0;

    // Timers (all disabled at creation).
    std::unique_ptr<platform::Timer> m_tmrLogging;
    std::unique_ptr<platform::Timer> m_tmrKeepAlive;
    std::unique_ptr<platform::Timer> m_PingTimer;
    std::unique_ptr<platform::Timer> m_tmrPingTheServerin10s;
    std::unique_ptr<platform::Timer> m_tmrRedirectLogOn;
    std::unique_ptr<platform::Timer> m_tmrLogMeBackOn;
};

} // namespace listerra
