// The control's handling of the lines the server sends.

#include "../listerra.h"

#include "../broadcastseam.h"
#include "../frmmsgbox.h"
#include "../listerraservices.h"
#include "../registrationui.h"
#include "platform/clock.h"
#include "platform/settingsstore.h"
#include "serverlist.h"
#include "sessionmodule.h"
#include "settingsnames.h"
#include "wireformat.h"

#include <QLabel>

using listerra::Session;
namespace names = listerra::settingsnames;

namespace {

constexpr int kRedirectDelayMs = 2000;

const QString kFailed = QStringLiteral("FAILED");

bool is(const QString& name, QLatin1String message)
{
    return name == message;
}

} // namespace

void Listerra::DoTheDataIn(const QString& Text)
{
    using listerra::InFields;

    listerra::SplitFields(Text);
    // A line without a single field would act on the previous line's fields.
    if (listerra::FieldCount() == 0)
        return;

    // Every handler copies the fields it needs before anything that can wait
    // (a wait lets further lines be split into InFields).
    const listerra::FieldArray& f = InFields();
    const QString& name = f[1];

    if (is(name, QLatin1String("REG"))) {
        const QString outcome = f[2];
        const QString reason = f[3];
        m_services->registration->RegistrationOutcome(outcome, reason);
    } else if (is(name, QLatin1String("LOGON"))) {
        const QString outcome = f[2];
        const QString reason = f[3];
        dispatchLogOnReply(outcome, reason);
    } else if (is(name, QLatin1String("GLOBAL_NOLVARTCP"))) {
        platform::SettingsStore& settings = *m_services->settings;
        const QString firstHost = f[4];
        {
            platform::SettingsBatch batch(settings);
            settings.write(names::kApp, names::kSettings, names::kServerList, Text);
            settings.write(names::kApp, names::kSettings, names::kHostAddress, firstHost);
            batch.commit();
        }
        // The connection stays as it is: the next GoNolCOM chooses from it.
        listerra::LoadServerTable(Session(), f);
    } else if (is(name, QLatin1String("TCPPORTSAVAIL"))) {
        const QString list = listerra::ExpandPortsAvail(f);
        m_services->settings->write(names::kApp, names::kSettings, names::kServerList, list);
        listerra::SplitFields(list);
        listerra::LoadServerTable(Session(), InFields());
    } else if (is(name, QLatin1String("GOOFFLINE"))) {
        // Only with the user's password (any letter case): the same user
        // logged on from another place.
        if (f[2].toUpper() != MyPassword().toUpper())
            return;
        closeSocket();
        emit StateChanged(OFFLINE);
        listerra::ShowMessageBox(QStringLiteral("OK"), QStringLiteral("Logged Off"),
                                 QStringLiteral("You have been logged off because \r"
                                                "you have logged on from another location."));
    } else if (is(name, QLatin1String("SYSMSG"))) {
        // No action.
    } else if (is(name, QLatin1String("NOL_BCAST"))) {
        m_services->broadcasts->ReceiveBCast(Text);
    } else if (is(name, QLatin1String("CLNTSETS"))) {
        // No action.
    } else if (is(name, QLatin1String("MSGBOX"))) {
        const QString title = f[2];
        const QString message = f[3];
        listerra::ShowMessageBox(QStringLiteral("OK"), title, message);
    } else if (is(name, QLatin1String("REDIRECT"))) {
        const QString host = f[2];
        const std::optional<int> port = listerra::WholeNumber(f[3]);
        closeSocket();
        Session().ServerHost = host;
        if (port)
            Session().ServerPort = *port;
        // Not stored: the next GoNolCOM chooses from the server list again.
        m_tmrRedirectLogOn->setInterval(kRedirectDelayMs);
        m_tmrRedirectLogOn->start();
    } else if (is(name, QLatin1String("GENCOLOR"))) {
        // No action.
    } else if (is(name, QLatin1String("GENPROPS"))) {
        // No action.
    } else if (is(name, QLatin1String("SYSEMAIL"))) {
        const QString address = f[2];
        setSysOpEmailAddress(address);
        if (m_services->registration->IsRegisterFormOpen())
            m_services->registration->SetSysOpAddress(address);
    } else if (is(name, QLatin1String("BUDDYMSG"))) {
        const QString text = f[2];
        const QString fromEmail = f[3];
        const QString fromNick = f[12];
        const QString fromDate = f[8];
        const QString fromTime = f[9];
        emit RcvdBuddyMSG(text, fromEmail, fromNick, fromDate, fromTime);
    }
}

void Listerra::dispatchLogOnReply(const QString& field2, const QString& field3)
{
    listerra::SessionModule& session = Session();

    if (field2 != kFailed) {
        setState(Online);
        emit StateChanged(Online);
        session.LoggedOn = true;
        m_tmrLogging->stop();
        setLoggingPicture(LoggingPicture::None);
        m_picLoggingOn->hide();
        emit RcvdLogonResponse(Nol_Success, Nol_OK_For_LogOn);
        session.KeepAliveTicks = 0;
        m_tmrKeepAlive->start();
        m_tmrPingTheServerin10s->start();
        m_PingTimer->start();
        return;
    }

    setState(OFFLINE);
    emit StateChanged(OFFLINE);

    NolLogOnReason reason = Nol_Unknown_Error_For_LogOn;
    if (field3.contains(QLatin1String("ERR:Email Address Does Not Exist"))) {
        reason = Nol_Cant_Logon_Must_Register_First_For_LogOn;
        m_tmrLogging->stop();
        m_picLoggingOn->show();
        setLoggingPicture(LoggingPicture::I1);
        m_lblLogging->setText(QStringLiteral("Registration"));
        m_services->registration->ShowRegisterForm();
    } else {
        if (field3 == QLatin1String("ERR:Password Incorrect"))
            reason = Nol_Cant_Logon_Your_Password_Incorrect_For_LogOn;
        setState(OFFLINE);
        emit StateChanged(OFFLINE);
        m_tmrLogging->stop();
        setLoggingPicture(LoggingPicture::None);
        m_picLoggingOn->hide();
        if (reason == Nol_Cant_Logon_Your_Password_Incorrect_For_LogOn)
            m_services->registration->ShowPasswordPrompt();
    }

    closeSocket();
    emit RcvdLogonResponse(Nol_Fail, reason);
}
