#pragma once

// One receiver connection on the receivers' port: the line protocol, without
// the socket. Bytes go in through receive(); lines come out through send();
// closeRequested() asks the owner to close the connection.
//
// Lines are Windows-1252 text, fields terminated by "|", every line ending in
// "|||" and LF. Incoming lines are bounded in length and rate (counted as
// they arrive); anything malformed is ignored or refused, never trusted.
//
// A connection that has not logged on has logOnTimeoutMs to do so (the time
// a log-on is being verified or its answer held back does not count); after
// log-on, idleTimeoutMs of silence close it. Passwords are verified on the
// server's PasswordWorkers; lines that arrive meanwhile wait for the answer.

#include "server/receivers/receiverconfig.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace platform {
class Clock;
class Timer;
} // namespace platform

namespace nolserver {

class AddressLogLimiter;
class LogOnThrottle;
class PasswordWorkers;
class ReceiverStore;
struct Broadcast;

class ReceiverSession : public QObject
{
    Q_OBJECT
public:
    using Log = std::function<void(const QString&)>;

    // The store, throttle, workers and settings are the listener's and
    // outlive the session (the settings are read as they are at each use).
    ReceiverSession(ReceiverStore& store, LogOnThrottle& throttle, PasswordWorkers& workers,
                    platform::Clock& clock, const ReceiverServerConfig& config,
                    const QString& peerAddress, const QString& localHost, quint16 localPort,
                    Log log, QObject* parent = nullptr);
    ~ReceiverSession() override;

    // Lines before log-on go to `limiter`, under the peer's address key,
    // instead of the log itself.
    void setBeforeLogOnLog(AddressLogLimiter* limiter) { m_beforeLogOnLog = limiter; }

    void receive(const QByteArray& bytes);

    // Builds one line: the fields joined by "|", then "|||" and LF. A "|" or
    // line end inside a field becomes a space (it would cut the line).
    static QByteArray line(const QStringList& fields);
    // A broadcast as the 14-field "NOL_BCAST" line, its age counted to now.
    static QByteArray broadcastLine(const Broadcast& b, const QDateTime& now);

    bool loggedOn() const { return m_personId != 0; }
    qint64 personId() const { return m_personId; }
    QString email() const { return m_email; }
    QString peerAddress() const { return m_peerAddress; }
    QDateTime since() const { return m_since; }

    // Sent to this connection when the same person logs on elsewhere; then
    // the connection closes.
    void goOffline();
    void sendLine(const QStringList& fields);
    void sendBytes(const QByteArray& bytes);
    bool closing() const { return m_closing; }
    // Bytes received and not yet handled (a line without its end, or lines
    // waiting for a held-back log-on answer).
    qsizetype bufferedBytes() const { return m_buffer.size(); }
    // True while the answer to a log-on is held back by the throttle.
    bool answerHeld() const { return bool(m_held); }
    // True while a password of this connection is being verified.
    bool verifying() const { return m_verifying; }

signals:
    void send(const QByteArray& bytes);
    void closeRequested();
    // A person logged on (the answer is sent).
    void personLoggedOn();
    // The person logged on here leaves this connection: another person
    // logs on on it.
    void personLeaving();

private:
    void handleLine(const QByteArray& line);
    void onLogOn(const QStringList& f);
    void acceptLogOn(qint64 personId, const QString& email, const QString& password);
    void onRegister(const QStringList& f);
    void onImHere(const QStringList& f);
    void close(const QString& why);
    void processLines();
    bool waiting() const { return m_verifying || bool(m_held); }
    // Goes on with the lines that waited for an answer.
    void resume();
    // The time-out: before log-on what is left of logOnTimeoutMs (paused
    // while the server verifies or holds an answer back); after, the idle
    // time, from the start.
    void restartTimeout();
    void pauseTimeout();
    void log(const QString& text) const;
    // Whether a log-on or registration for the account may be verified now:
    // false (and the connection closes) when its answer would wait too long.
    bool mayVerify(const QString& email);
    // Verifies the password on a worker (upgrading an old hash after a good
    // one), then runs `then` with the outcome.
    void verifyThen(qint64 personId, const QString& email, const QString& password,
                    const QString& stored, std::function<void(bool)> then);
    // Hashes the password on a worker, then runs `then` with the hash.
    void hashThen(const QString& email, const QString& password,
                  std::function<void(const QString&)> then);
    enum class Outcome
    {
        Accepted,
        Refused,
        Unknown
    };
    // Runs the answer now, or after the throttle's delay for this peer and
    // this account; lines that come meanwhile wait in the buffer.
    void answerAfterThrottle(const QString& email, Outcome outcome, std::function<void()> answer);

    ReceiverStore& m_store;
    LogOnThrottle& m_throttle;
    PasswordWorkers& m_workers;
    platform::Clock& m_clock;
    const ReceiverServerConfig& m_settings;
    const ReceiverSessionConfig& m_config;
    Log m_log;
    AddressLogLimiter* m_beforeLogOnLog = nullptr;
    QString m_peerAddress;
    QString m_addressKey; // what the per-address limits count under
    QString m_localHost;
    quint16 m_localPort;
    QByteArray m_buffer;
    std::unique_ptr<platform::Timer> m_idle;
    std::unique_ptr<platform::Timer> m_holdTimer;
    std::function<void()> m_held;
    qint64 m_rateWindowStart = 0;
    int m_rateCount = 0;
    bool m_closing = false;
    bool m_verifying = false;
    qint64 m_logOnLeftMs = 0;
    qint64 m_timeoutStartedMs = 0;
    bool m_processing = false;
    bool m_heardAny = false; // a byte has arrived

    qint64 m_personId = 0;
    QString m_email;
    QDateTime m_since;
    // The clear password of this session, kept in memory only to prove a
    // "GOOFFLINE" to this receiver (it ignores one without it). Never stored.
    QString m_password;
};

} // namespace nolserver
