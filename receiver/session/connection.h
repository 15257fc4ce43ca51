#pragma once

#include "sessionstate.h"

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
// the timers that keep the session alive, and the lines the server sends,
// handed one at a time to the dispatch. It owns the control's SessionState.
// Waits, re-entrancy and TLS: docs/architecture.md, "Connection, waits and
// TLS".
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

    // This control's session values.
    SessionState& state() { return m_state; }
    const SessionState& state() const { return m_state; }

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
    SessionState m_state;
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
