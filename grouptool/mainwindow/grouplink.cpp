/*
 * Forwards the group-service interface to an inner NolGroupCOM that this object owns through
 * m_com. The constructor wires each event of the inner component to the GroupLink signal of the
 * same name, so anyone listening here hears what the inner component emits. Every operation passes
 * its arguments on unchanged and returns the inner component's true/false answer, so this object
 * adds no checks or state of its own.
 */
#include "grouplink.h"

#include "components/groupservice/nolgroupcom.h"

namespace grouptool {

// The inner component gets the same clock and lives exactly as long as this object, through the
// unique_ptr.
GroupServiceLink::GroupServiceLink(platform::Clock& clock, QObject* parent)
    : GroupLink(parent), m_com(std::make_unique<NolGroupCOM>(clock))
{
    // NolGroupCOM1 is the object name the header gives the component that the main window is
    // handed.
    m_com->setObjectName(QStringLiteral("NolGroupCOM1"));
    // These are signal-to-signal connections, so each event is re-emitted by this object with the
    // same arguments. An event left out of this list would never reach listeners of the GroupLink
    // interface.
    connect(m_com.get(), &NolGroupCOM::TotalsReceived, this, &GroupLink::TotalsReceived);
    connect(m_com.get(), &NolGroupCOM::GroupReceived, this, &GroupLink::GroupReceived);
    connect(m_com.get(), &NolGroupCOM::PersonReceived, this, &GroupLink::PersonReceived);
    connect(m_com.get(), &NolGroupCOM::LogOnRejected, this, &GroupLink::LogOnRejected);
    connect(m_com.get(), &NolGroupCOM::ServerMessage, this, &GroupLink::ServerMessage);
    connect(m_com.get(), &NolGroupCOM::HistoryReceived, this, &GroupLink::HistoryReceived);
    connect(m_com.get(), &NolGroupCOM::AdminInfoReceived, this, &GroupLink::AdminInfoReceived);
    connect(m_com.get(), &NolGroupCOM::loadFinished, this, &GroupLink::loadFinished);
    connect(m_com.get(), &NolGroupCOM::disconnected, this, &GroupLink::disconnected);
}

// Destroying m_com destroys the inner component, and with it these connections.
GroupServiceLink::~GroupServiceLink() = default;

bool GroupServiceLink::SetServer(const QString& address, const QString& port)
{
    return m_com->SetServer(address, port);
}

bool GroupServiceLink::LogOnAndLoad(const QString& clientCode, const QString& password)
{
    return m_com->LogOnAndLoad(clientCode, password);
}

bool GroupServiceLink::DeleteGroup(const QString& groupName)
{
    return m_com->DeleteGroup(groupName);
}

bool GroupServiceLink::DeletePerson(const QString& email, const QString& groupName)
{
    return m_com->DeletePerson(email, groupName);
}

// The right's value travels as text, unlike AddPerson's bools, and is handed on exactly as given.
bool GroupServiceLink::SetCanBroadcast(const QString& email, const QString& groupName,
                                       const QString& yesNo)
{
    return m_com->SetCanBroadcast(email, groupName, yesNo);
}

bool GroupServiceLink::SetBroadcastToAll(const QString& email, const QString& groupName,
                                         const QString& yesNo)
{
    return m_com->SetBroadcastToAll(email, groupName, yesNo);
}

bool GroupServiceLink::MovePerson(const QString& email, const QString& fromGroup,
                                  const QString& toGroup)
{
    return m_com->MovePerson(email, fromGroup, toGroup);
}

// All eight arguments, lastFlag included, go on in the same order. This is the parameter list that
// GroupGrid's AddPersonFn expects.
bool GroupServiceLink::AddPerson(const QString& email, const QString& firstName,
                                 const QString& lastName, bool canBroadcast, bool broadcastToAll,
                                 bool wendaro, const QString& groupName, bool lastFlag)
{
    return m_com->AddPerson(email, firstName, lastName, canBroadcast, broadcastToAll, wendaro,
                            groupName, lastFlag);
}

bool GroupServiceLink::SetIMEnabled(const QString& groupName, bool enable)
{
    return m_com->SetIMEnabled(groupName, enable);
}

bool GroupServiceLink::ApplyAdminInfo(const QString& product, const QString& info1,
                                      const QString& info2, const QString& info3,
                                      const QString& info4, const QString& info5,
                                      const QString& info6, const QString& adminEmail, bool enabled,
                                      const QString& logOnPassword)
{
    return m_com->ApplyAdminInfo(product, info1, info2, info3, info4, info5, info6, adminEmail,
                                 enabled, logOnPassword);
}

bool GroupServiceLink::GetUserPassword(const QString& email)
{
    return m_com->GetUserPassword(email);
}

bool GroupServiceLink::GetBroadcastHistory()
{
    return m_com->GetBroadcastHistory();
}

// This is the inner component's error text, so it describes whatever the last forwarded operation
// left there.
QString GroupServiceLink::lastError() const
{
    return m_com->lastError();
}

// If the inner component emits disconnected, that event reaches listeners through the connection
// made in the constructor.
void GroupServiceLink::Disconnect()
{
    m_com->Disconnect();
}

} // namespace grouptool
