#pragma once

#include "components/groupservice/nolgrouptable.h"

#include <QObject>
#include <QString>

#include <memory>

namespace platform {
class Clock;
} // namespace platform

class NolGroupCOM;

namespace grouptool {

// The group-service component as the group tool's windows use it: the
// operations (each waits for the server with events flowing and answers true
// or false) and the events the server sends. GroupServiceLink forwards to a
// NolGroupCOM; tests put a scripted fake in its place.
class GroupLink : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~GroupLink() override = default;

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
    // Closes the connection: a load still on its way is abandoned and its
    // queued events are dropped.
    virtual void Disconnect() {}

signals:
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
    // The last PersonReceived of a load has been raised.
    void loadFinished();
    // The connection went away (dropped by the server, a time-out, a protocol
    // fault, or Disconnect()).
    void disconnected(const QString& reason);
};

// The real link: one NolGroupCOM (NolGroupCOM1), its events forwarded.
class GroupServiceLink : public GroupLink
{
    Q_OBJECT
public:
    explicit GroupServiceLink(platform::Clock& clock, QObject* parent = nullptr);
    ~GroupServiceLink() override;

    NolGroupCOM& component() { return *m_com; }

    bool SetServer(const QString& address, const QString& port) override;
    bool LogOnAndLoad(const QString& clientCode, const QString& password) override;
    bool DeleteGroup(const QString& groupName) override;
    bool DeletePerson(const QString& email, const QString& groupName) override;
    bool SetCanBroadcast(const QString& email, const QString& groupName,
                         const QString& yesNo) override;
    bool SetBroadcastToAll(const QString& email, const QString& groupName,
                           const QString& yesNo) override;
    bool MovePerson(const QString& email, const QString& fromGroup,
                    const QString& toGroup) override;
    bool AddPerson(const QString& email, const QString& firstName, const QString& lastName,
                   bool canBroadcast, bool broadcastToAll, bool wendaro, const QString& groupName,
                   bool lastFlag) override;
    bool SetIMEnabled(const QString& groupName, bool enable) override;
    bool ApplyAdminInfo(const QString& product, const QString& info1, const QString& info2,
                        const QString& info3, const QString& info4, const QString& info5,
                        const QString& info6, const QString& adminEmail, bool enabled,
                        const QString& logOnPassword) override;
    bool GetUserPassword(const QString& email) override;
    bool GetBroadcastHistory() override;
    QString lastError() const override;
    void Disconnect() override;

private:
    std::unique_ptr<NolGroupCOM> m_com;
};

} // namespace grouptool
