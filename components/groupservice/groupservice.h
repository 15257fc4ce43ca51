#pragma once

// NolGroupService: the group-service component as its host sees it, the
// operations and the events. NolGroupCOM implements it over the network;
// tests and benchmarks put scripted fakes in its place.
//
// Each operation answers true (the server did it) or false (lastError() tells
// why). Data arrives as events, in two forms:
//  - the table-of-texts form (TotalsReceived, GroupReceived, PersonReceived,
//    HistoryReceived...), for hosts that use it;
//  - typed records in batches (totalsArrived, groupsArrived, peopleArrived)
//    with counts as numbers and flags as booleans, which the group tool uses.
// A batch is raised in both forms, the table form first.
//
// Every operation also has an asynchronous form, request*: it starts the
// operation and returns at once; the answer comes later as a typed Outcome
// through the callback. Answers come in the order the requests were made
// (the server answers in order), each raised like an event: never inside
// the request call of NolGroupCOM, never while a handler of the component's
// events runs. The answer is dropped when `context` has gone meanwhile. A
// service that offers only the synchronous calls (a scripted fake) gets a
// default request that runs the synchronous call and answers at once.

#include "components/groupservice/grouprecords.h"
#include "components/groupservice/nolgrouptable.h"
#include "components/groupservice/uploadrecords.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace groupservice {

// Why the last LogOnAndLoad gave false, so that the host can choose its
// message without reading the text of lastError().
enum class LogOnFailure
{
    None,                  // it did not fail
    NoAnswer,              // no connection, no greeting or no answer in time
    Refused,               // the server or the exchange was refused: lastError() says why
    NotSecure,             // the secure connection could not be set up
    CertificateNotTrusted, // a certificate no authority vouches for, not trusted by the user
    CertificateChanged,    // not the certificate trusted before: maybe someone else
};

// The answer to one request.
struct Outcome
{
    enum class Result
    {
        Done,    // the server did it
        Refused, // the server answered no: `error` is its reason
        Failed,  // no answer: not logged on, no connection, lost, timed out, bad argument
    };
    Result result = Result::Failed;
    QString error; // why, when not Done

    bool done() const { return result == Result::Done; }
    static Outcome ok() { return {Result::Done, {}}; }
    static Outcome failed(const QString& why) { return {Result::Failed, why}; }
};

using Answer = std::function<void(const Outcome&)>;

} // namespace groupservice

class NolGroupService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~NolGroupService() override = default;

    virtual bool SetServer(const QString& address, const QString& port) = 0;
    virtual bool LogOnAndLoad(const QString& clientCode, const QString& password) = 0;
    virtual bool DeleteGroup(const QString& groupName) = 0;
    virtual bool DeletePerson(const QString& email, const QString& groupName) = 0;
    virtual bool SetCanBroadcast(const QString& email, const QString& groupName,
                                 const QString& yesNo) = 0;
    virtual bool SetBroadcastToAll(const QString& email, const QString& groupName,
                                   const QString& yesNo) = 0;
    virtual bool MovePerson(const QString& email, const QString& fromGroup,
                            const QString& toGroup) = 0;
    virtual bool AddPerson(const QString& email, const QString& firstName, const QString& lastName,
                           bool canBroadcast, bool broadcastToAll, bool wendaro,
                           const QString& groupName, bool lastFlag) = 0;
    virtual bool SetIMEnabled(const QString& groupName, bool enable) = 0;
    virtual bool ApplyAdminInfo(const QString& product, const QString& info1, const QString& info2,
                                const QString& info3, const QString& info4, const QString& info5,
                                const QString& info6, const QString& adminEmail, bool enabled,
                                const QString& logOnPassword) = 0;
    virtual bool GetUserPassword(const QString& email) = 0;
    virtual bool GetBroadcastHistory() = 0;
    // Why the last operation gave false ("" after one that gave true).
    virtual QString lastError() const { return {}; }
    // The kind of failure of the last LogOnAndLoad that gave false.
    virtual groupservice::LogOnFailure lastLogOnFailure() const
    {
        return groupservice::LogOnFailure::NoAnswer;
    }
    // Closes the connection: a load still on its way is abandoned and its
    // queued events are dropped.
    virtual void Disconnect() {}
    // A one-time FTP credential for the next upload of a people list, for the
    // logged-on administrator; waits for the server's answer with events
    // flowing. The default (a service without uploads) answers NotOffered.
    virtual groupservice::UploadCredentialResult GetUploadCredential()
    {
        groupservice::UploadCredentialResult r;
        r.status = groupservice::UploadCredentialResult::Status::NotOffered;
        return r;
    }

    // --- the asynchronous form (see above) ---
    using Answer = groupservice::Answer;
    virtual void requestDeleteGroup(const QString& groupName, QObject* context, Answer answer);
    virtual void requestDeletePerson(const QString& email, const QString& groupName,
                                     QObject* context, Answer answer);
    virtual void requestSetCanBroadcast(const QString& email, const QString& groupName,
                                        const QString& yesNo, QObject* context, Answer answer);
    virtual void requestSetBroadcastToAll(const QString& email, const QString& groupName,
                                          const QString& yesNo, QObject* context, Answer answer);
    virtual void requestMovePerson(const QString& email, const QString& fromGroup,
                                   const QString& toGroup, QObject* context, Answer answer);
    virtual void requestAddPerson(const QString& email, const QString& firstName,
                                  const QString& lastName, bool canBroadcast, bool broadcastToAll,
                                  bool wendaro, const QString& groupName, bool lastFlag,
                                  QObject* context, Answer answer);
    virtual void requestSetIMEnabled(const QString& groupName, bool enable, QObject* context,
                                     Answer answer);
    virtual void requestGetUserPassword(const QString& email, QObject* context, Answer answer);
    virtual void requestGetBroadcastHistory(QObject* context, Answer answer);

    // For a service that raises only the table form (a fake): raises each
    // table-form load event in the typed form too, right after it.
    void raiseTypedFromTables();

signals:
    // --- the table-of-texts form ---
    void TotalsReceived(const QString& totalGroups, const QString& totalPeople);
    void GroupReceived(const QString& count, const NolGroupTable& table);
    void PersonReceived(const QString& groupName, const QString& count, const NolGroupTable& table);
    void LogOnRejected();
    void ServerMessage(const QString& text);
    void HistoryReceived(const QString& count, const NolGroupTable& table);
    void AdminInfoReceived(const QString& value1, const QString& value2, const QString& value3,
                           const QString& value4, const QString& value5, const QString& value6,
                           const QString& value7, const QString& value8, const QString& value9,
                           const QString& value10, const QString& value11, const QString& value12);

    // --- typed, in batches ---
    void totalsArrived(qint64 totalGroups, qint64 totalPeople);
    void groupsArrived(const QList<groupservice::GroupRecord>& groups);
    void peopleArrived(const QString& groupName, const QList<groupservice::PersonRecord>& people);

    // The last batch of people of a load has been raised.
    void loadFinished();
    // What the server did with a list uploaded with a credential of this
    // connection.
    void uploadApplied(const groupservice::UploadResult& result);
    // The connection went away (dropped by the server, a protocol fault, a
    // time-out, or Disconnect()).
    void disconnected(const QString& reason);
};
