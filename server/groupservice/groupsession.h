#pragma once

// One client of the group service, without the socket: bytes in through
// receive(), bytes out through the send() signal. GroupServer wires it to a
// QTcpSocket; tests and the fuzz target drive it directly.
//
// Before a successful log-on only the log-on requests are served; every
// other request is answered "NOAUTH". A client that has not logged on within
// the log-on time-out (10 s) is told so and closed; the log gets at most one
// line a second about it (AddressLogLimiter). Answers to log-ons share the
// listener's throttle, keyed by the address and by the administrator's
// account, so parallel connections guess no faster than one. A line that breaks the framing
// (too long, not UTF-8, a bad escape, too many fields, a bad request number)
// ends the connection with a BYE naming the fault; a well-formed request the
// server does not know, or with the wrong number of values, gets an error
// reply and the connection stays.
//
// Checking a log-on costs two HMACs and a hash (the stored verifier holds the
// keys already derived), so it runs here on the event thread; the slow key
// derivation is the client's.

#include "server/security/uploadgrants.h"

#include "components/groupservice/groupprotocol.h"
#include "components/groupservice/scram.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace platform {
class Clock;
class Timer;
} // namespace platform

namespace nolserver {

class AddressLogLimiter;
class DatabaseWriter;
class LoadReader;
class LogOnThrottle;
class PasswordWorkers;
class ServerDatabase;
struct DbResult;

struct GroupSessionConfig
{
    int logOnTimeoutMs = 10000; // a client must have logged on by then
    // A log-on whose answer would wait longer than this is not verified: the
    // connection is closed.
    int maxLogOnQueueMs = 60000;
    QString serverName = QStringLiteral("nolvar-server");
    // Bytes handed to send() at a time while streaming a load.
    int sendChunkBytes = 256 * 1024;
    // Memberships of a load read and encoded in one turn of the event loop;
    // a larger load goes on in later turns, so that other connections are
    // served in between. The client's further requests wait for the end of
    // its load.
    int loadSlicePeople = 2000;
    // The channel binding of the TLS connection (the digest of the server's
    // certificate): log-ons must be bound to it. Empty without TLS.
    QByteArray channelBinding;
};

class GroupSession : public QObject
{
    Q_OBJECT
public:
    using Log = std::function<void(const QString&)>;

    GroupSession(ServerDatabase& db, LogOnThrottle& throttle, platform::Clock& clock,
                 const GroupSessionConfig& config, const QString& address, quint16 port, Log log,
                 QObject* parent = nullptr);
    ~GroupSession() override;

    // Lines before log-on go to `limiter` under `addressKey` instead of the
    // log itself.
    void setBeforeLogOnLog(AddressLogLimiter* limiter, const QString& addressKey);
    // Where new passwords are hashed (RESETPASSWORD); without, they are
    // hashed at once on this thread (tests, fuzzing).
    void setPasswordWorkers(PasswordWorkers* workers) { m_workers = workers; }
    // Where changes to the database run, so that none waits for its lock
    // on this thread; without, they run at once on `db` (tests, fuzzing).
    void setDatabaseWriter(DatabaseWriter* writer) { m_writer = writer; }
    // The one-time upload credentials (UPLOADKEY); null: the server takes no
    // uploads.
    void setUploadGrants(UploadGrants* grants) { m_grants = grants; }
    // Sends the greeting and starts the log-on time-out.
    void start();
    // Bytes from the client.
    void receive(QByteArrayView bytes);
    bool isLoggedOn() const { return m_loggedOn; }
    bool isClosed() const { return m_closed; }
    // A load is being sent, in slices.
    bool isStreamingLoad() const { return m_load != nullptr; }
    QString peer() const { return m_peer; }
    QString address() const { return m_address; }

signals:
    // Bytes for the client, in order.
    void send(const QByteArray& bytes);
    // The session is over: close the connection once what was sent is out.
    void closeRequested(const QString& reason);
    // The log-on succeeded.
    void loggedOn();

private:
    void processLines();
    void processAvailableLines();
    void handle(const groupservice::Request& request);
    void reply(int id, const QString& status, const QString& text,
               const QStringList& data = QStringList());
    void event(const QStringList& fields);
    void flush();
    void bye(const QString& reason);
    void sendLoad();
    // Sends the next slice of the load; the last one ends it.
    void continueLoad();
    void finishLoad();
    void resetPassword(int id, const QString& email);
    // Runs a change of the database (on the writer, when there is one),
    // answers request `id` with its result, then calls `after`.
    void change(int id, const QString& what, std::function<DbResult(ServerDatabase&)> fn,
                std::function<void(const DbResult&)> after = {});
    void answer(int id, const DbResult& result, const QString& what);
    // Requests wait while an answer is held back, a load is being sent, a
    // password is being hashed or a change stored.
    bool waiting() const { return bool(m_delayed) || m_load || m_hashing || m_changing; }
    // Goes on with the requests that waited.
    void resume();
    void sendHistory();
    void sendAdminInfo();
    void issueUploadKey(int id);
    void uploadApplied(const UploadReport& report);
    bool needArgs(const groupservice::Request& request, int count);
    void logOnStep1(const groupservice::Request& request);
    void logOnStep2(const groupservice::Request& request);
    void finishLogOn(int id, bool accepted, const QString& serverFinal);
    void log(const QString& text) const;

    ServerDatabase& m_db;
    LogOnThrottle& m_throttle;
    platform::Clock& m_clock;
    GroupSessionConfig m_config;
    QString m_address; // the client's address
    QString m_peer;    // address:port for the log
    Log m_log;
    AddressLogLimiter* m_beforeLogOnLog = nullptr;
    UploadGrants* m_grants = nullptr;
    QString m_addressKey; // what the throttle and the log count (an IPv6 /64)

    groupservice::LineReader m_reader;
    QByteArray m_out;
    bool m_loggedOn = false;
    bool m_closed = false;
    bool m_processing = false;
    bool m_moreArrived = false; // bytes came in while lines were processed
    QString m_clientCode;
    std::unique_ptr<groupservice::scram::Server> m_scram;
    std::unique_ptr<platform::Timer> m_logOnTimer;
    // A refused or slowed log-on answer waits here; requests that arrive
    // meanwhile wait in m_held until it has gone out.
    std::unique_ptr<platform::Timer> m_delayTimer;
    std::function<void()> m_delayed;
    std::deque<QByteArray> m_held;

    PasswordWorkers* m_workers = nullptr;
    bool m_hashing = false;
    DatabaseWriter* m_writer = nullptr;
    bool m_changing = false;
    // The load being sent: where it reads, the batch of people being
    // gathered and its group, what was sent so far.
    std::unique_ptr<LoadReader> m_load;
    QString m_loadGroup;
    QList<QStringList> m_loadBatch;
    // Upload outcomes that arrived while a load was being sent.
    QList<UploadReport> m_uploadsAfterLoad;
    int m_loadPeople = 0;
};

} // namespace nolserver
