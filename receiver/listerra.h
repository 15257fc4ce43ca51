#pragma once

// Listerra: the Nolvar one-way broadcast receiver control.
//
// A host places the control on one of its windows, restores its saved
// properties (ReadProperties) or starts it as a new control, then calls
// GoNolCOM() and LogOn(). The control connects to the server over TCP, logs
// on, keeps the session alive and handles what the server sends; it tells the
// host what happens through its events (Qt signals). Before the control goes
// away the host saves its properties (WriteProperties).
//
// The control's published surface maps onto Qt's meta-object system:
//  - the class info "TypeLibrary" is the library name "NolvarReceiveOnly",
//    "HelpString" its help text, "DefaultInterface" and "EventSource" the
//    names of the method and event interfaces, and "Events" lists the event
//    signals in interface order;
//  - every property is a Q_PROPERTY of the same name (QObject::property /
//    setProperty work by name); run-time-only properties are not DESIGNABLE;
//  - every enumeration is a Q_ENUM with its members and values;
//  - every event is a signal with the event's name and arguments in order;
//  - every method is Q_INVOKABLE under its name (QMetaObject::invokeMethod).
//
// ShutMeDown is both a method and an event of the same name. The method does
// nothing but raise the event, so one meta-method serves both: ShutMeDown() is
// a signal; invoking "ShutMeDown" by name (or calling it from C++) raises the
// event, and a host connects to the same signal to hear it.
//
// Property writes that are refused (a run-time-only property set while the
// host is in design mode) leave the value unchanged, set LastPropertyError()
// to 387 and raise PropertyError(387, name). Every successful write raises
// PropertyChanged(name), the name being the one under which the property is
// saved in the property bag.
//
// The widget holds the published surface and the logging bar; the work is
// done by the objects it owns and forwards to: the connection and log-on
// (session/connection.h), the dispatch of server lines (session/dispatch.h),
// the registration and its forms (registrationui.h, forms/) and the
// broadcast seam (broadcastseam.h: store, inbox, alert windows). They reach
// the control back through small interfaces (SessionHost, RegistrationHost,
// BroadcastHost), never through this header. Each control holds its own
// session values and message boxes; see docs/architecture.md for the little
// its controls share in a process.

#include "listerraexport.h"

#include <QPixmap>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <memory>

class QLabel;

namespace listerra {
class BroadcastSeam;
class Connection;
class ControlBroadcasts;
class ControlLink;
class Dispatcher;
class MessageBoxes;
struct ListerraParts;
struct ListerraServices;
class PropertyBag;
class RegistrationUi;
struct SessionState;
enum class LoggingPicture;
} // namespace listerra

class LISTERRA_EXPORT Listerra : public QWidget
{
    Q_OBJECT
    Q_CLASSINFO("TypeLibrary", "NolvarReceiveOnly")
    Q_CLASSINFO("HelpString", "Nolvar Listerra 1-Way Broadcast Receiver Control")
    Q_CLASSINFO("DefaultInterface", "_Listerra")
    Q_CLASSINFO("EventSource", "__Listerra")
    Q_CLASSINFO("Events", "RegisterError,RcvdRegisterResponse,LogOnError,RcvdLogonResponse,"
                          "RcvdBCast,StateChanged,ShutMeDown,SetMeForeGround,RcvdBuddyMSG")

    Q_PROPERTY(QString NolServerIPAddress READ NolServerIPAddress WRITE setNolServerIPAddress)
    Q_PROPERTY(QString MyEmailAddress READ MyEmailAddress WRITE setMyEmailAddress DESIGNABLE false)
    Q_PROPERTY(QString MyIPAddress READ MyIPAddress WRITE setMyIPAddress DESIGNABLE false)
    Q_PROPERTY(QString MyNickName READ MyNickName WRITE setMyNickName DESIGNABLE false)
    Q_PROPERTY(QString MyPassword READ MyPassword WRITE setMyPassword DESIGNABLE false)
    Q_PROPERTY(QString MyDaemonPort READ MyDaemonPort WRITE setMyDaemonPort DESIGNABLE false)
    Q_PROPERTY(bool Registered READ Registered WRITE setRegistered DESIGNABLE false)
    Q_PROPERTY(QString AppPath READ AppPath WRITE setAppPath)
    Q_PROPERTY(QString SoundFile READ SoundFile WRITE setSoundFile)
    Q_PROPERTY(Style DisplayStyle READ DisplayStyle WRITE setDisplayStyle)
    Q_PROPERTY(QString MyFirstName READ MyFirstName WRITE setMyFirstName)
    Q_PROPERTY(QString MyLastName READ MyLastName WRITE setMyLastName)
    Q_PROPERTY(Presence State READ State WRITE setState)
    Q_PROPERTY(QString SysOpEmailAddress READ SysOpEmailAddress WRITE setSysOpEmailAddress
                   DESIGNABLE false)
    Q_PROPERTY(bool UseTLS READ UseTLS WRITE setUseTLS)

public:
    // The enumerations hold any 32-bit value (a stored State of "7" reads as 7).
    enum Presence : int
    {
        Logging = 0,
        Online = 1,
        OFFLINE = 2
    };
    Q_ENUM(Presence)
    enum Style : int
    {
        WithGrid = 0,
        NoGrid = 1
    };
    Q_ENUM(Style)
    enum Gender : int
    {
        M = 0,
        f = 1
    };
    Q_ENUM(Gender)
    enum NolOutcome : int
    {
        Nol_Success = 0,
        Nol_Fail = 1
    };
    Q_ENUM(NolOutcome)
    enum NolRegisterReason : int
    {
        Nol_Unknown_Error_For_Register = 0,
        Nol_OK_For_Register = 1,
        Nol_Cant_Register_Because_EmailAddress_Exists_And_The_Password_Incorrect_For_Register = 2,
        Nol_No_Group_Associations = 3,
        Nol_Not_Vaild_EmailAddress_For_Register = 4,
    };
    Q_ENUM(NolRegisterReason)
    enum NolLogOnReason : int
    {
        Nol_Cant_Logon_Your_Password_Incorrect_For_LogOn = 0,
        Nol_Cant_Logon_Must_Register_First_For_LogOn = 1,
        Nol_Unknown_Error_For_LogOn = 2,
        Nol_OK_For_LogOn = 3,
    };
    Q_ENUM(NolLogOnReason)
    // Published; no member uses it.
    enum NolSendNolStringsReason : int
    {
        Nol_Unknown_Error_For_Nol = 0,
        Nol_OK_For_Nol = 1,
        Nol_Cannot_Resolve_Buddy_IPAddress = 2,
    };
    Q_ENUM(NolSendNolStringsReason)

    // The error number of a property write refused now (in design mode).
    static constexpr int kSetNotPermitted = 387;

    // A control with the real services (settings in $XDG_CONFIG_HOME, the
    // keyring, a TCP socket, ...).
    explicit Listerra(QWidget* parent = nullptr);
    // A control with the given services (empty members get the real ones).
    Listerra(listerra::ListerraServices services, QWidget* parent = nullptr);
    // The same with parts handed in (empty parts: the control's own).
    Listerra(listerra::ListerraServices services, listerra::ListerraParts parts,
             QWidget* parent = nullptr);
    // Termination: removes the tray icon.
    ~Listerra() override;
    // A control for another account beside the first one in the same
    // process: its settings (identity, server list, stored broadcasts) live
    // in settingsFolder instead of the user's configuration folder, and its
    // password in the keyring under that folder. Each control keeps its own
    // session: two accounts never share a server, a log-on or a message box.
    static Listerra* createForAccount(const QString& settingsFolder, QWidget* parent = nullptr);

    // ---- The host container --------------------------------------------

    // Design mode: while set, run-time-only properties cannot be written.
    void setDesignMode(bool designMode) { m_designMode = designMode; }
    bool designMode() const { return m_designMode; }

    // A new control: every text property empty, MyDaemonPort "1024",
    // Registered false, DisplayStyle WithGrid, State empty (reads Logging),
    // UseTLS false.
    // A freshly constructed control already holds these values.
    void InitProperties();
    // Restores the saved properties, each read under its own name with the
    // new-control value as default. MyPassword is never taken from the bag.
    void ReadProperties(const listerra::PropertyBag& bag);
    // Saves the properties in the same order with the same defaults, so that
    // a value equal to its default is left out. MyPassword is never written
    // (an entry an older version left in the bag is removed).
    void WriteProperties(listerra::PropertyBag& bag) const;

    // 0, or the number of the last refused property write (387).
    int LastPropertyError() const { return m_lastPropertyError; }

    // The reason of the last failed send (the session's LastError).
    QString LastError() const;

    // The services the control runs on.
    const listerra::ListerraServices& services() const { return *m_services; }
    // The registration and the broadcast side the control owns, and the seam
    // its session hands broadcasts to (the broadcast side, or the seam the
    // host handed in).
    listerra::RegistrationUi& registration() const { return *m_registration; }
    listerra::ControlBroadcasts& broadcasts() const { return *m_broadcasts; }
    listerra::BroadcastSeam& seam() const;
    // This control's session values (server, log-on state, last error) and
    // message boxes: its own, shared with no other control.
    listerra::SessionState& session() const;
    listerra::MessageBoxes& messageBoxes() const { return *m_messageBoxes; }

    QSize sizeHint() const override;

    // ---- Properties -------------------------------------------------------

    QString NolServerIPAddress() const { return m_NolServerIPAddress; }
    void setNolServerIPAddress(const QString& value);
    QString MyEmailAddress() const { return m_MyEmailAddress; }
    void setMyEmailAddress(const QString& value);
    QString MyIPAddress() const { return m_MyIPAddress; }
    void setMyIPAddress(const QString& value);
    QString MyNickName() const { return m_MyNickName; }
    void setMyNickName(const QString& value);
    QString MyPassword() const { return m_MyPassword; }
    void setMyPassword(const QString& value);
    QString MyDaemonPort() const { return m_MyDaemonPort; }
    void setMyDaemonPort(const QString& value);
    bool Registered() const { return m_Registered; }
    void setRegistered(bool value);
    QString AppPath() const { return m_AppPath; }
    void setAppPath(const QString& value);
    QString SoundFile() const { return m_SoundFile; }
    void setSoundFile(const QString& value);
    Style DisplayStyle() const { return m_DisplayStyle; }
    void setDisplayStyle(Style value);
    QString MyFirstName() const { return m_MyFirstName; }
    void setMyFirstName(const QString& value);
    QString MyLastName() const { return m_MyLastName; }
    void setMyLastName(const QString& value);
    // Empty stored text reads as Logging, any other as the number it holds.
    Presence State() const;
    // Also shows the state on the tray icon (Online, OFFLINE; Logging leaves
    // it). Raises no StateChanged: the operations that change the state do.
    void setState(Presence value);
    // The stored text of State (empty for a new control).
    QString StateText() const { return m_State; }
    QString SysOpEmailAddress() const { return m_SysOpEmailAddress; }
    void setSysOpEmailAddress(const QString& value);
    // The connection to the server runs inside TLS (the server's TLS port).
    // The server's certificate is believed when the system's authorities
    // vouch for it, or when it is the one first seen from that host, which
    // the control keeps in the user's settings (see docs/receiver-settings.md,
    // "TLS Fingerprint <host>"). Off by default; a change applies from the
    // next connection.
    bool UseTLS() const { return m_UseTLS; }
    void setUseTLS(bool value);

    // ---- Methods (interface _Listerra, in interface order) -----------------

    // Inbox: appends a broadcast record as an unread row.
    Q_INVOKABLE void AddBCastToGrid(const QString& strBCast);
    // Opens the alert window of a broadcast record.
    Q_INVOKABLE void DisplayBCast(const QString& strBCast, bool WithIncrementToTime = false);
    // The age of a broadcast as shown in an alert window.
    Q_INVOKABLE QString FormatTimeSinceIssue(int Secs);
    // Starts a log-on: connects, sends "LOGON" and animates the logging bar;
    // for an unregistered user it opens the registration form instead.
    Q_INVOKABLE void LogOn();
    // Prepares a session: takes a one-time server address file from AppPath,
    // loads the identity from the settings, chooses the server.
    Q_INVOKABLE void GoNolCOM();
    // The lowest free text alert window slot, 0 when all are taken.
    Q_INVOKABLE qint16 NextcBCast();
    // The same for web-page alert windows.
    Q_INVOKABLE qint16 NextcWebBCast();
    // Shows the logging bar unless the control is Online.
    Q_INVOKABLE void RedrawInBox();
    // Registers a new user: checks the input, stores the identity, sends
    // "REGNEW". Always returns false: the outcome arrives as events
    // (RegisterError, RcvdRegisterResponse).
    Q_INVOKABLE bool
    RegisterMe(const QString& MyEmailAddress, const QString& MyFirstName, const QString& MyLastName,
               const QString& MyNickName, const QString& MyPassword,
               const QString& MyWirelessEmailAddress = QString(), const QString& MyCity = QString(),
               const QString& MyState = QString(), const QString& MyCountry = QString(),
               const QString& MyZIP = QString(), const QString& MyAge = QString(),
               Gender MyGender = M, const QString& MyTelephone = QString(),
               const QString& MyHomePage = QString(), const QString& MyComments = QString());
    // Sends one complete line; true when it was handed to the socket.
    Q_INVOKABLE bool SendToServerTCP(const QString& StringToServer);
    // Makes sure the socket is connected to the chosen server, waiting up to
    // 18 seconds (events keep flowing meanwhile).
    Q_INVOKABLE bool ConnectToServer();
    // Published; does nothing.
    Q_INVOKABLE void ShowPrevBCasts();
    // Opens the registration form, not modally.
    Q_INVOKABLE void ShowRegisterForm();
    // Ends the session: closes the alert windows, removes the tray icon and
    // closes the socket. A connection wait in progress gives up.
    Q_INVOKABLE void StopNol();
    // Handles one line from the server (without its line end).
    Q_INVOKABLE void DoTheDataIn(const QString& Text);
    // Removes a broadcast record from the store.
    Q_INVOKABLE void DeleteBCastMessage(const QString& BCastMsgString);
    // Sorts the inbox on a column.
    Q_INVOKABLE void SortGrid(int lCol, bool WithFlipSort = false);
    // Opens a web or mailto address with the desktop (http, https and mailto
    // addresses only).
    Q_INVOKABLE void NolToURL(const QString& URL);
    // Plays the alert sound.
    Q_INVOKABLE void PlaySound();
    // What a click on the tray icon does.
    Q_INVOKABLE void TrayClick(bool IsRightButton);
    // Deletes the selected broadcast; always returns an empty value.
    Q_INVOKABLE QVariant DeleteSelectedBCast();
    // Opens the preferences window, not modally.
    Q_INVOKABLE void ShowPreferencesWindow();
    // With UseTLS: the SHA-256 fingerprint ("AB:CD:…") of the certificate the
    // server offered when the last connection attempt was refused because it
    // differs from the one trusted before (LogOnError said so); empty
    // otherwise. Any later attempt clears it.
    Q_INVOKABLE QString ChangedServerCertificate() const;
    // Trusts that certificate from then on, for that server: the host calls
    // it only after its user has compared the fingerprint with the one the
    // server's administrator gives. False when there is none, or the setting
    // could not be stored.
    Q_INVOKABLE bool TrustChangedServerCertificate();
    // ShutMeDown: see the signal below (method and event are one).

Q_SIGNALS:
    // ---- Events (interface __Listerra, in interface order) ----------------

    void RegisterError(const QString& ErrMsg);
    void RcvdRegisterResponse(Listerra::NolOutcome OutCome, Listerra::NolRegisterReason Note);
    void LogOnError(const QString& ErrMsg);
    void RcvdLogonResponse(Listerra::NolOutcome OutCome, Listerra::NolLogOnReason Note);
    // Published; never raised.
    void RcvdBCast();
    void StateChanged(Listerra::Presence NewState);
    // The method and the event ShutMeDown: invoking it raises the event and
    // does nothing else; the host is expected to close the application.
    void ShutMeDown();
    void SetMeForeGround();
    void RcvdBuddyMSG(const QString& MessageText, const QString& FromEmailAddress,
                      const QString& FromNickName, const QString& FromDate,
                      const QString& FromTime);

    // ---- Notices to the host container (not events of the control) --------

    // A property was written; name is the one it is saved under.
    void PropertyChanged(const QString& name);
    // A property write was refused (number 387 in design mode).
    void PropertyError(int number, const QString& name);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class listerra::ControlLink;

    void setUp();
    bool refuseInDesignMode(const char* name);
    void propertyWritten(const char* name);
    void setLoggingPicture(listerra::LoggingPicture picture);

    // Destroyed in the reverse order: the session first, then the seams,
    // then the link they report through, then the services.
    std::unique_ptr<listerra::ListerraServices> m_services;
    std::unique_ptr<listerra::ControlLink> m_link;
    std::unique_ptr<listerra::MessageBoxes> m_messageBoxes;
    std::unique_ptr<listerra::RegistrationUi> m_registration;
    std::unique_ptr<listerra::ControlBroadcasts> m_broadcasts;
    std::unique_ptr<listerra::BroadcastSeam> m_handedSeam;
    std::unique_ptr<listerra::Connection> m_connection;
    std::unique_ptr<listerra::Dispatcher> m_dispatcher;

    // Property values.
    QString m_NolServerIPAddress;
    QString m_MyEmailAddress;
    QString m_MyIPAddress;
    QString m_MyNickName;
    QString m_MyPassword;
    QString m_MyDaemonPort = QStringLiteral("1024");
    bool m_Registered = false;
    QString m_AppPath;
    QString m_SoundFile;
    Style m_DisplayStyle = WithGrid;
    QString m_MyFirstName;
    QString m_MyLastName;
    QString m_State;
    QString m_SysOpEmailAddress;
    bool m_UseTLS = false;

    bool m_designMode = false;
    int m_lastPropertyError = 0;

    // The logging bar and its pictures.
    QWidget* m_picLoggingOn = nullptr;
    QLabel* m_lblLogging = nullptr;
    QLabel* m_imgLogging = nullptr;
    QPixmap m_I1, m_I2, m_imgX;
    listerra::LoggingPicture m_loggingPicture{};
};
