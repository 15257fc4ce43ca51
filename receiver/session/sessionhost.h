#pragma once

#include <QString>

namespace listerra {

class BroadcastSeam;
class RegistrationUi;
struct ListerraServices;

// The values of the control's Presence enumeration.
namespace presence {
enum : int
{
    Logging = 0,
    Online = 1,
    OFFLINE = 2
};
} // namespace presence

// The values of the control's NolOutcome and NolLogOnReason enumerations.
namespace logon {
enum : int
{
    Nol_Success = 0,
    Nol_Fail = 1
};
enum : int
{
    Nol_Cant_Logon_Your_Password_Incorrect_For_LogOn = 0,
    Nol_Cant_Logon_Must_Register_First_For_LogOn = 1,
    Nol_Unknown_Error_For_LogOn = 2,
    Nol_OK_For_LogOn = 3,
};
} // namespace logon

// What the logging bar across the top of the control shows.
enum class LoggingPicture
{
    None,
    I1,
    I2,
    X
};

// What the session (connection, log-on, dispatch) needs of the control that
// owns it: its services and seams, its properties, its events and its logging
// bar. The control implements it; the session never includes the control's
// header. The session is owned by the control, so the host outlives it.
class SessionHost
{
public:
    virtual ~SessionHost() = default;

    virtual const ListerraServices& services() const = 0;
    virtual RegistrationUi& registration() = 0;
    virtual BroadcastSeam& broadcasts() = 0;

    // Properties (writes raise the control's PropertyChanged as the host's
    // own writes do).
    virtual QString NolServerIPAddress() const = 0;
    virtual QString MyEmailAddress() const = 0;
    virtual void setMyEmailAddress(const QString& v) = 0;
    virtual void setMyFirstName(const QString& v) = 0;
    virtual void setMyLastName(const QString& v) = 0;
    virtual void setMyNickName(const QString& v) = 0;
    virtual QString MyPassword() const = 0;
    virtual void setMyPassword(const QString& v) = 0;
    virtual QString MyIPAddress() const = 0;
    virtual void setMyIPAddress(const QString& v) = 0;
    virtual void setMyDaemonPort(const QString& v) = 0;
    virtual bool Registered() const = 0;
    virtual void setRegistered(bool v) = 0;
    virtual bool UseTLS() const = 0;
    virtual void setState(int presence) = 0;
    virtual void setSysOpEmailAddress(const QString& v) = 0;

    // Events.
    virtual void raiseStateChanged(int presence) = 0;
    virtual void raiseLogOnError(const QString& errMsg) = 0;
    virtual void raiseRcvdLogonResponse(int outcome, int reason) = 0;
    virtual void raiseRcvdBuddyMSG(const QString& text, const QString& fromEmail,
                                   const QString& fromNick, const QString& fromDate,
                                   const QString& fromTime) = 0;

    // Shows a message from or about the server in the receiver's message box
    // (one "OK" button), without waiting for it.
    virtual void showMessage(const QString& title, const QString& text) = 0;

    // The logging bar.
    virtual void setLoggingBarVisible(bool visible) = 0;
    virtual void setLoggingText(const QString& text) = 0;
    virtual void setLoggingPicture(LoggingPicture picture) = 0;
    virtual LoggingPicture loggingPicture() const = 0;
};

} // namespace listerra
