/*
 * Gives NolGroupService a default asynchronous form that runs the matching synchronous call and
 * answers at once, plus a bridge that raises table-form load events again as typed batches. Each
 * request method wraps its synchronous call in a lambda for answerNow, which turns the call's bool
 * and lastError() into an Outcome. raiseTypedFromTables adds its own connections on every call, so
 * it is meant to be called once per service.
 */
#include "components/groupservice/groupservice.h"

#include "platform/leadingnumber.h"

#include <QPointer>

namespace {

// The default request of a service with only synchronous calls: runs the
// call and gives its answer at once, unless the service or the context went
// during the call.
template <typename Call>
void answerNow(NolGroupService* service, QObject* context, const groupservice::Answer& answer,
               Call call)
{
    // Handlers that run during the call may delete the context or the service; these guarded
    // pointers notice that, and the answer is then dropped.
    QPointer<QObject> guard(context);
    // A null context asks for no guard, so only a context that existed and then went away stops
    // the answer.
    const bool hadContext = context != nullptr;
    QPointer<NolGroupService> self(service);
    const bool ok = call();
    // An empty std::function also means nobody wants the answer.
    if (!self || (hadContext && !guard) || !answer)
        return;
    if (ok) {
        answer(groupservice::Outcome::ok());
        return;
    }
    // The synchronous call only says true or false, so false always becomes Refused; an empty
    // lastError() is replaced by a generic text.
    const QString why = service->lastError();
    answer({groupservice::Outcome::Result::Refused,
            why.isEmpty() ? QObject::tr("The server did not do it.") : why});
}

} // namespace

void NolGroupService::requestDeleteGroup(const QString& groupName, QObject* context, Answer answer)
{
    // The lambda captures the arguments by reference; answerNow runs it before returning, while
    // they are still alive.
    answerNow(this, context, answer, [&] { return DeleteGroup(groupName); });
}

void NolGroupService::requestDeletePerson(const QString& email, const QString& groupName,
                                          QObject* context, Answer answer)
{
    answerNow(this, context, answer, [&] { return DeletePerson(email, groupName); });
}

void NolGroupService::requestSetCanBroadcast(const QString& email, const QString& groupName,
                                             const QString& yesNo, QObject* context, Answer answer)
{
    answerNow(this, context, answer, [&] { return SetCanBroadcast(email, groupName, yesNo); });
}

void NolGroupService::requestSetBroadcastToAll(const QString& email, const QString& groupName,
                                               const QString& yesNo, QObject* context,
                                               Answer answer)
{
    answerNow(this, context, answer, [&] { return SetBroadcastToAll(email, groupName, yesNo); });
}

void NolGroupService::requestMovePerson(const QString& email, const QString& fromGroup,
                                        const QString& toGroup, QObject* context, Answer answer)
{
    answerNow(this, context, answer, [&] { return MovePerson(email, fromGroup, toGroup); });
}

void NolGroupService::requestAddPerson(const QString& email, const QString& firstName,
                                       const QString& lastName, bool canBroadcast,
                                       bool broadcastToAll, bool wendaro, const QString& groupName,
                                       bool lastFlag, QObject* context, Answer answer)
{
    answerNow(this, context, answer, [&] {
        return AddPerson(email, firstName, lastName, canBroadcast, broadcastToAll, wendaro,
                         groupName, lastFlag);
    });
}

void NolGroupService::requestSetIMEnabled(const QString& groupName, bool enable, QObject* context,
                                          Answer answer)
{
    answerNow(this, context, answer, [&] { return SetIMEnabled(groupName, enable); });
}

void NolGroupService::requestGetUserPassword(const QString& email, QObject* context, Answer answer)
{
    answerNow(this, context, answer, [&] { return GetUserPassword(email); });
}

void NolGroupService::requestGetBroadcastHistory(QObject* context, Answer answer)
{
    answerNow(this, context, answer, [&] { return GetBroadcastHistory(); });
}

void NolGroupService::raiseTypedFromTables()
{
    // Using the service itself as the context ties each connection's lifetime to the service.
    connect(this, &NolGroupService::TotalsReceived, this,
            [this](const QString& groups, const QString& people) {
                emit totalsArrived(platform::leadingNumber(groups),
                                   platform::leadingNumber(people));
            });
    connect(this, &NolGroupService::GroupReceived, this,
            [this](const QString& count, const NolGroupTable& table) {
                QList<groupservice::GroupRecord> records = groupservice::groupRecords(table);
                // The count field limits how many records are raised, clamped to what the table
                // holds: count "3" with 5 records keeps the first 3, "7" keeps all 5, and a
                // negative count gives an empty batch.
                records.resize(
                    std::clamp<qsizetype>(platform::leadingNumber(count), 0, records.size()));
                emit groupsArrived(records);
            });
    connect(this, &NolGroupService::PersonReceived, this,
            [this](const QString& group, const QString& count, const NolGroupTable& table) {
                QList<groupservice::PersonRecord> records = groupservice::personRecords(table);
                records.resize(
                    std::clamp<qsizetype>(platform::leadingNumber(count), 0, records.size()));
                emit peopleArrived(group, records);
            });
}
