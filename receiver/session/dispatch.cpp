#include "dispatch.h"

#include "../broadcastseam.h"
#include "../listerraservices.h"
#include "../registrationui.h"
#include "connection.h"
#include "receivermodule.h"
#include "serverlist.h"
#include "sessionhost.h"
#include "settingsnames.h"
#include "wireformat.h"

#include "components/receiverprotocol/receiverprotocol.h"
#include "platform/clock.h"
#include "platform/settingsstore.h"

namespace listerra {

namespace names = settingsnames;
namespace proto = receiverprotocol;
using proto::at;

namespace {

bool is(const QString& name, QLatin1String message)
{
    return name == message;
}

} // namespace

void Dispatcher::DoTheDataIn(const QString& Text)
{
    SplitFields(Text);
    // A line without a single field would act on the previous line's fields.
    if (FieldCount() == 0)
        return;

    // Every handler copies the fields it needs before anything that can wait
    // (a wait lets other code split further texts into InFields).
    const FieldArray& f = InFields();
    const QString& name = f[proto::kNameField];

    if (is(name, QLatin1String("REG"))) {
        const QString outcome = f[at(proto::pos::Reg::Outcome)];
        const QString reason = f[at(proto::pos::Reg::Reason)];
        m_host.registration().RegistrationOutcome(outcome, reason);
    } else if (is(name, QLatin1String("LOGON"))) {
        const QString outcome = f[at(proto::pos::LogOn::Outcome)];
        const QString reason = f[at(proto::pos::LogOn::Reason)];
        m_connection.LogOnReply(outcome, reason);
    } else if (is(name, QLatin1String("GLOBAL_NOLVARTCP"))) {
        platform::SettingsStore& settings = *m_host.services().settings;
        const QString firstHost = f[at(proto::pos::ServerList::FirstHost)];
        {
            platform::SettingsBatch batch(settings);
            settings.write(names::kApp, names::kSettings, names::kServerList, Text);
            settings.write(names::kApp, names::kSettings, names::kHostAddress, firstHost);
            batch.commit();
        }
        // The connection stays as it is: the next GoNolCOM chooses from it.
        LoadServerTable(Session(), f);
    } else if (is(name, QLatin1String("TCPPORTSAVAIL"))) {
        const QString list = ExpandPortsAvail(f);
        m_host.services().settings->write(names::kApp, names::kSettings, names::kServerList, list);
        SplitFields(list);
        LoadServerTable(Session(), InFields());
    } else if (is(name, QLatin1String("GOOFFLINE"))) {
        // Only with the user's password (any letter case): the same user
        // logged on from another place.
        if (f[at(proto::pos::GoOffline::Password)].toUpper() != m_host.MyPassword().toUpper())
            return;
        m_connection.closeSocket();
        m_host.raiseStateChanged(presence::OFFLINE);
        m_host.showMessage(QStringLiteral("Logged Off"),
                           QStringLiteral("You have been logged off because \r"
                                          "you have logged on from another location."));
    } else if (is(name, QLatin1String("SYSMSG"))) {
        // No action.
    } else if (is(name, QLatin1String("NOL_BCAST"))) {
        m_host.broadcasts().ReceiveBCast(Text);
    } else if (is(name, QLatin1String("CLNTSETS"))) {
        // No action.
    } else if (is(name, QLatin1String("MSGBOX"))) {
        const QString title = f[at(proto::pos::MsgBox::Title)];
        const QString message = f[at(proto::pos::MsgBox::Text)];
        m_host.showMessage(title, message);
    } else if (is(name, QLatin1String("REDIRECT"))) {
        const QString host = f[at(proto::pos::Redirect::Host)];
        const QString port = f[at(proto::pos::Redirect::Port)];
        m_connection.Redirect(host, port);
    } else if (is(name, QLatin1String("GENCOLOR"))) {
        // No action.
    } else if (is(name, QLatin1String("GENPROPS"))) {
        // No action.
    } else if (is(name, QLatin1String("SYSEMAIL"))) {
        const QString address = f[at(proto::pos::SysEmail::Address)];
        m_host.setSysOpEmailAddress(address);
        if (m_host.registration().IsRegisterFormOpen())
            m_host.registration().SetSysOpAddress(address);
    } else if (is(name, QLatin1String("BUDDYMSG"))) {
        const QString text = f[at(proto::pos::BuddyMsg::Text)];
        const QString fromEmail = f[at(proto::pos::BuddyMsg::FromEmail)];
        const QString fromNick = f[at(proto::pos::BuddyMsg::FromNick)];
        const QString fromDate = f[at(proto::pos::BuddyMsg::FromDate)];
        const QString fromTime = f[at(proto::pos::BuddyMsg::FromTime)];
        m_host.raiseRcvdBuddyMSG(text, fromEmail, fromNick, fromDate, fromTime);
    }
}

} // namespace listerra
