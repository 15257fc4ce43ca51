#include "dispatch.h"

#include "../broadcastseam.h"
#include "../listerraservices.h"
#include "../registrationui.h"
#include "connection.h"
#include "serverlist.h"
#include "sessionhost.h"
#include "settingsnames.h"

#include "platform/clock.h"
#include "platform/settingsstore.h"

namespace listerra {

namespace names = settingsnames;
namespace proto = receiverprotocol;

void Dispatcher::DoTheDataIn(const QString& text)
{
    // A line without a single field is no message (acting on it would need
    // fields it does not have).
    if (const std::optional<proto::ServerMessage> message = proto::readServerMessage(text))
        dispatch(*message);
}

void Dispatcher::dispatch(const proto::ServerMessage& message)
{
    // Each handler works on its own copy of the message's fields: a wait
    // inside it may let further lines be read, never into these.
    std::visit([this](const auto& m) { on(m); }, message);
}

void Dispatcher::on(const proto::RegReply& m)
{
    m_host.registration().RegistrationOutcome(m.outcome, m.reason);
}

void Dispatcher::on(const proto::LogOnReply& m)
{
    m_connection.LogOnReply(m.outcome, m.reason);
}

void Dispatcher::on(const proto::ServerList& m)
{
    platform::SettingsStore& settings = *m_host.services().settings;
    {
        platform::SettingsBatch batch(settings);
        settings.write(names::kApp, names::kSettings, names::kServerList, m.text);
        settings.write(names::kApp, names::kSettings, names::kHostAddress, m.firstHost);
        batch.commit();
    }
    // The connection stays as it is: the next GoNolCOM chooses from it.
    LoadServerTable(m_connection.state(), m);
}

void Dispatcher::on(const proto::PortsAvail& m)
{
    const QString list = ExpandPortsAvail(m);
    m_host.services().settings->write(names::kApp, names::kSettings, names::kServerList, list);
    if (const auto read = proto::readServerMessage(list))
        if (const auto* servers = std::get_if<proto::ServerList>(&*read))
            LoadServerTable(m_connection.state(), *servers);
}

void Dispatcher::on(const proto::GoOffline& m)
{
    // Only with the user's password (any letter case): the same user logged
    // on from another place.
    if (m.password.toUpper() != m_host.MyPassword().toUpper())
        return;
    m_connection.closeSocket();
    m_host.raiseStateChanged(presence::OFFLINE);
    m_host.showMessage(QStringLiteral("Logged Off"),
                       QStringLiteral("You have been logged off because \r"
                                      "you have logged on from another location."));
}

void Dispatcher::on(const proto::MsgBox& m)
{
    m_host.showMessage(m.title, m.text);
}

void Dispatcher::on(const proto::Redirect& m)
{
    m_connection.Redirect(m.host, m.port);
}

void Dispatcher::on(const proto::SysEmail& m)
{
    m_host.setSysOpEmailAddress(m.address);
    if (m_host.registration().IsRegisterFormOpen())
        m_host.registration().SetSysOpAddress(m.address);
}

void Dispatcher::on(const proto::BuddyMsg& m)
{
    m_host.raiseRcvdBuddyMSG(m.text, m.fromEmail, m.fromNick, m.fromDate, m.fromTime);
}

void Dispatcher::on(const proto::Broadcast& m)
{
    m_host.broadcasts().ReceiveBCast(m);
}

} // namespace listerra
