#pragma once

// NolGroupCOM: the group tool's one channel to the group service of the
// server (TLS over TCP, default port "1959"; the exchange is described in
// docs/group-service-protocol.md).
//
// The server's certificate: accepted when the system's authorities vouch for
// it (for the address given), or when its SHA-256 fingerprint is the one the
// CertificateTrust keeps. The first time a server shows a certificate nobody
// vouches for and nothing is kept yet, the CertificateTrust asks the user
// (trust on first use); a certificate other than the kept one is refused
// (LogOnFailure::CertificateChanged) with a message naming both fingerprints.
// The log-on is bound to the TLS connection (channel binding), so it can't be
// relayed through another one.
//
// Nothing the server sends is believed before it has proven that it knows the
// password: an event before that proof is a protocol fault, raised to nobody,
// and the connection is left. The password's hashing (slow on purpose) runs
// on a worker thread while the caller waits with Clock::waitFor.
//
// Operations. Every synchronous operation sends one request and waits for
// the server's reply with Clock::waitFor, so the caller's window keeps handling its events
// (timers, clicks, paints) meanwhile; it then returns true (the server did it)
// or false. False also means: not logged on, no connection, the connection
// dropped, a text too long for the protocol, or no reply within the reply
// time-out (the connection is then closed, so a late reply can never be
// mistaken for another; the next LogOnAndLoad connects anew). lastError()
// tells why the last operation gave false. No operation ever blocks longer
// than its time-out.
//
// LogOnAndLoad(clientCode, password) connects to the server named by the last
// SetServer (closing an earlier connection first), checks the server's
// greeting and logs on with a salted challenge and response, so the password
// never crosses the wire. It returns
//   - true when the server answered the log-on:
//       accepted: the load has been asked for, and TotalsReceived, then every
//         GroupReceived and PersonReceived follow as events after the call has
//         returned (never inside it);
//       refused (wrong password): LogOnRejected has been raised before the
//         call returns;
//   - false when there was no connection, no greeting or no answer in time,
//     or the exchange was refused (a certificate not trusted, a server that
//     asks for too many rounds or can't prove itself, a protocol fault);
//     lastLogOnFailure() tells which, lastError() says it in words (nothing
//     is raised).
// So a log-on dialog shows exactly one accurate message: the time-out message
// or lastError() on false, the password message from LogOnRejected.
//
// Events (declared by NolGroupService). The server's events are raised in the order the server sent
// them. Events that belong to a request (the load, the history, the administrator's details, the
// message about a reset password) arrive after its reply, so they are raised after the operation
// has returned true. Events arriving while an operation waits for its reply are raised during that
// wait, in order. A handler is never re-entered: while a handler of this component runs (also while
// it waits inside, e.g. for another operation), further events wait in a queue and are raised after
// it returns.
//
// The load: TotalsReceived first, then every group in GroupReceived batches
// (at most 500 records each), then for each group its people in
// PersonReceived batches (at most 500 each), so a group's GroupReceived always
// comes before its people's PersonReceived; then loadFinished. A repeated
// LogOnAndLoad delivers everything again. Each batch is raised in the table
// form and then as typed records (totalsArrived, groupsArrived,
// peopleArrived).
//
// Tables (NolGroupTable): first index the field, second the record, 1-based.
//   GroupReceived: 2 fields: 1 group name, 2 number of people.
//   PersonReceived: 17 fields: 1 person number, 2 group name, 3 date added,
//     4 date of the last log-on, 5 empty, 6 e-mail, 7 registered "1"/"0",
//     8 empty, 9 last address, 10 empty, 11 nick name, 12 Wendaro client
//     "Y"/"N", 13 can broadcast "Y"/"N", 14 broadcast to all "Y"/"N",
//     15 first name, 16 last name, 17 the group's IM flag "Y"/"N".
//   HistoryReceived: 8 fields: 1 record number, 2 broadcast number, 3 issue
//     date, 4 expiry date, 5 priority, 6 sender's name, 7 sender's e-mail,
//     8 subject (character 6 for a line break).
// Counts are texts, as the server sends them ("0" when none).
//
// AdminInfoReceived carries twelve texts: 1 product ("Nolvar"), 2 to 7 the
// organisation's details (empty on the server), 8 the
// administrator's e-mail address, 9 "True", 10 empty (a password is never
// sent), 11 the server's name, 12 the protocol version.

#include "components/groupservice/groupservice.h"
#include "components/groupservice/nolgrouptable.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace platform {
class Clock;
class TcpSocket;
} // namespace platform

namespace groupservice {

// A server certificate that no authority vouches for, as the user is asked
// about it.
struct ServerCertificate
{
    QString host;
    int port = 0;
    QString fingerprint; // SHA-256, "AB:CD:…"
};

// Which server certificate the user trusts: the program keeps it in its
// settings; tests keep it in memory.
class CertificateTrust
{
public:
    virtual ~CertificateTrust() = default;
    // The trusted fingerprint ("" when none yet).
    virtual QString trustedFingerprint() const = 0;
    // Trust on first use: asks the user whether to trust this certificate,
    // waiting with events flowing (the component may be deleted meanwhile).
    // True when trusted: it is kept, and trustedFingerprint() gives it from
    // now on.
    virtual bool trustFirstUse(const ServerCertificate& certificate) = 0;
};

// Trusts one fingerprint given in advance and asks nobody: for programs
// told the fingerprint (scripts, benchmarks, tests).
class PinnedCertificateTrust : public CertificateTrust
{
public:
    explicit PinnedCertificateTrust(const QString& fingerprint = QString())
        : m_fingerprint(fingerprint)
    {
    }
    void setFingerprint(const QString& fingerprint) { m_fingerprint = fingerprint; }
    QString trustedFingerprint() const override { return m_fingerprint; }
    bool trustFirstUse(const ServerCertificate&) override { return false; }

private:
    QString m_fingerprint;
};

} // namespace groupservice

class NolGroupCOMPrivate;

class NolGroupCOM : public NolGroupService
{
    Q_OBJECT
public:
    // Makes the socket for each new connection; the default makes a
    // platform::QtTcpSocket.
    using SocketFactory = std::function<std::unique_ptr<platform::TcpSocket>()>;
    // Runs slow work (the password's hashing) away from the caller's thread;
    // the component waits for it with the clock. The default runs it on Qt's
    // global thread pool; tests run it on virtual time.
    using Worker = std::function<void(std::function<void()> work)>;

    static constexpr int DefaultPort = 1959;
    static constexpr int DefaultConnectTimeoutMs = 15000; // connection and greeting
    static constexpr int DefaultReplyTimeoutMs = 30000;   // each reply

    // The clock must outlive the component.
    explicit NolGroupCOM(platform::Clock& clock, SocketFactory socketFactory = {},
                         QObject* parent = nullptr);
    ~NolGroupCOM() override;

    // --- Operations (true: the server did it) ---

    // Target of the next log-on: the server's address (name or IP) and its
    // port as text. False (target unchanged) for a port that is not a number
    // from 1 to 65535. Changes nothing on an open connection.
    bool SetServer(const QString& address, const QString& port) override;
    // See above. clientCode is "OS-DBT" for the group tool.
    bool LogOnAndLoad(const QString& clientCode, const QString& password) override;
    bool DeleteGroup(const QString& groupName) override;
    // Removes the person from that group only.
    bool DeletePerson(const QString& email, const QString& groupName) override;
    // yesNo is "Y" or "N" (anything else gives false).
    bool SetCanBroadcast(const QString& email, const QString& groupName,
                         const QString& yesNo) override;
    bool SetBroadcastToAll(const QString& email, const QString& groupName,
                           const QString& yesNo) override;
    bool MovePerson(const QString& email, const QString& fromGroup,
                    const QString& toGroup) override;
    // Adds the person to the group (the group must exist; the person must not
    // be in it yet). lastFlag is handed to the server as given.
    bool AddPerson(const QString& email, const QString& firstName, const QString& lastName,
                   bool canBroadcast, bool broadcastToAll, bool wendaro, const QString& groupName,
                   bool lastFlag) override;
    // Switches instant messaging for the whole group.
    bool SetIMEnabled(const QString& groupName, bool enable) override;
    // Stores the administrator's e-mail address and log-on password (the
    // server keeps only a salted hash; an empty password keeps the old one).
    // The group tool passes "Nolvar", six empty texts, the e-mail, true and
    // the password. The server answers with AdminInfoReceived.
    bool ApplyAdminInfo(const QString& product, const QString& info1, const QString& info2,
                        const QString& info3, const QString& info4, const QString& info5,
                        const QString& info6, const QString& adminEmail, bool enabled,
                        const QString& logOnPassword) override;
    // The server never keeps or sends a password in clear: it gives the user
    // a new temporary password and tells the administrator in ServerMessage.
    bool GetUserPassword(const QString& email) override;
    // The answer comes as HistoryReceived.
    bool GetBroadcastHistory() override;
    // A one-time credential for the FTP upload of a people list (UPLOADKEY),
    // waiting for the answer with events flowing. The server's word on the
    // uploaded list comes later as uploadApplied on this connection.
    groupservice::UploadCredentialResult GetUploadCredential() override;
    // The same without waiting: the answer comes as uploadCredentialArrived
    // (never inside this call).
    void RequestUploadCredential();

    // --- The asynchronous form (see NolGroupService) ---
    // Each sends its request at once and returns; the answer is raised later,
    // in the order of the requests, like an event: never inside the request
    // call, never while a handler of this component's events runs. A request
    // that can't be sent (not logged on, a bad argument, a text too long) is
    // answered Failed all the same. No reply within the reply time-out
    // closes the connection: every request still waiting is answered Failed,
    // then disconnected() is raised. The synchronous calls above send the same
    // requests and wait for their answer with Clock::waitFor.
    void requestDeleteGroup(const QString& groupName, QObject* context, Answer answer) override;
    void requestDeletePerson(const QString& email, const QString& groupName, QObject* context,
                             Answer answer) override;
    void requestSetCanBroadcast(const QString& email, const QString& groupName,
                                const QString& yesNo, QObject* context, Answer answer) override;
    void requestSetBroadcastToAll(const QString& email, const QString& groupName,
                                  const QString& yesNo, QObject* context, Answer answer) override;
    void requestMovePerson(const QString& email, const QString& fromGroup, const QString& toGroup,
                           QObject* context, Answer answer) override;
    void requestAddPerson(const QString& email, const QString& firstName, const QString& lastName,
                          bool canBroadcast, bool broadcastToAll, bool wendaro,
                          const QString& groupName, bool lastFlag, QObject* context,
                          Answer answer) override;
    void requestSetIMEnabled(const QString& groupName, bool enable, QObject* context,
                             Answer answer) override;
    void requestGetUserPassword(const QString& email, QObject* context, Answer answer) override;
    void requestGetBroadcastHistory(QObject* context, Answer answer) override;

    // --- Our own additions ---

    // Time-outs in milliseconds (for tests and slow links).
    void setTimeouts(int connectTimeoutMs, int replyTimeoutMs);
    // Who decides about certificates no authority vouches for (not owned; it
    // must outlive the component or be unset). Without one, such a
    // certificate is refused.
    void setCertificateTrust(groupservice::CertificateTrust* trust);
    // Authorities to believe besides the system's (PEM): a private authority.
    void setExtraAuthorities(const QByteArray& pem);
    // TLS is on unless switched off here, which only a benchmark comparing
    // with plain TCP does: the server's group service speaks only TLS.
    void setTlsEnabled(bool enabled);
    void setWorker(Worker worker);
    // Why the last operation gave false ("" after one that gave true).
    QString lastError() const override;
    groupservice::LogOnFailure lastLogOnFailure() const override;
    // True while a log-on has been accepted on an open connection.
    bool isLoggedOn() const;
    // Closes the connection; pending operations give false. Queued events
    // of the closed connection are dropped.
    void Disconnect() override;

signals:
    void uploadCredentialArrived(const groupservice::UploadCredentialResult& result);

private:
    std::unique_ptr<NolGroupCOMPrivate> d;
};
