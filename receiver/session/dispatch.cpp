#include "dispatch.h"

#include "../broadcastseam.h"
#include "../forms/frmmsgbox.h"
#include "../listerraservices.h"
#include "../registrationui.h"
#include "connection.h"
#include "receivermodule.h"
#include "serverlist.h"
#include "sessionhost.h"
#include "settingsnames.h"
#include "wireformat.h"

#include "platform/clock.h"
#include "platform/settingsstore.h"

namespace listerra {

namespace names = settingsnames;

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
    const QString& name = f[1];

    if (is(name, QLatin1String("REG"))) {
        const QString outcome = f[2];
        const QString reason = f[3];
        m_host.registration().RegistrationOutcome(outcome, reason);
    } else if (is(name, QLatin1String("LOGON"))) {
        const QString outcome = f[2];
        const QString reason = f[3];
        m_connection.LogOnReply(outcome, reason);
    } else if (is(name, QLatin1String("GLOBAL_NOLVARTCP"))) {
        platform::SettingsStore& settings = *m_host.services().settings;
        const QString firstHost = f[4];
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
        if (f[2].toUpper() != m_host.MyPassword().toUpper())
            return;
        m_connection.closeSocket();
        m_host.raiseStateChanged(presence::OFFLINE);
        ShowMessageBox(*m_host.services().clock, QStringLiteral("OK"), QStringLiteral("Logged Off"),
                       QStringLiteral("You have been logged off because \r"
                                      "you have logged on from another location."));
    } else if (is(name, QLatin1String("SYSMSG"))) {
        // No action.
    } else if (is(name, QLatin1String("NOL_BCAST"))) {
        m_host.broadcasts().ReceiveBCast(Text);
    } else if (is(name, QLatin1String("CLNTSETS"))) {
        // No action.
    } else if (is(name, QLatin1String("MSGBOX"))) {
        const QString title = f[2];
        const QString message = f[3];
        ShowMessageBox(*m_host.services().clock, QStringLiteral("OK"), title, message);
    } else if (is(name, QLatin1String("REDIRECT"))) {
        const QString host = f[2];
        const QString port = f[3];
        m_connection.Redirect(host, port);
    } else if (is(name, QLatin1String("GENCOLOR"))) {
        // No action.
    } else if (is(name, QLatin1String("GENPROPS"))) {
        // No action.
    } else if (is(name, QLatin1String("SYSEMAIL"))) {
        const QString address = f[2];
        m_host.setSysOpEmailAddress(address);
        if (m_host.registration().IsRegisterFormOpen())
            m_host.registration().SetSysOpAddress(address);
    } else if (is(name, QLatin1String("BUDDYMSG"))) {
        const QString text = f[2];
        const QString fromEmail = f[3];
        const QString fromNick = f[12];
        const QString fromDate = f[8];
        const QString fromTime = f[9];
        m_host.raiseRcvdBuddyMSG(text, fromEmail, fromNick, fromDate, fromTime);
    }
}

} // namespace listerra
