#pragma once

#include <QDate>
#include <QString>

#include <memory>

namespace platform {
class Clock;
class SecretStore;
class SettingsStore;
} // namespace platform

namespace listerra {

class MessageBoxes;

// Values of the control's NolOutcome and NolRegisterReason enumerations.
namespace reg {
enum Outcome : int
{
    Nol_Success = 0,
    Nol_Fail = 1
};
enum Reason : int
{
    Nol_Unknown_Error_For_Register = 0,
    Nol_OK_For_Register = 1,
    Nol_Cant_Register_Because_EmailAddress_Exists_And_The_Password_Incorrect_For_Register = 2,
    Nol_No_Group_Associations = 3,
    Nol_Not_Vaild_EmailAddress_For_Register = 4,
};
} // namespace reg

// What the registration needs of the receiver control. The control (or a test
// fake) implements it; the registration never touches the socket or the
// control's widgets itself.
class RegistrationHost
{
public:
    virtual ~RegistrationHost() = default;

    virtual platform::SettingsStore& settings() = 0;
    virtual platform::SecretStore& secrets() = 0;
    virtual platform::Clock& clock() = 0;
    // The control's own message boxes (the forms' questions and errors).
    virtual MessageBoxes& messageBoxes() = 0;

    // Properties of the control.
    virtual QString myEmailAddress() const = 0;
    virtual void setMyEmailAddress(const QString& v) = 0;
    virtual QString myPassword() const = 0;
    virtual void setMyPassword(const QString& v) = 0;
    virtual QString myFirstName() const = 0;
    virtual QString myLastName() const = 0;
    virtual QString myIPAddress() const = 0;
    virtual QString myDaemonPort() const = 0;
    virtual QString sysOpEmailAddress() const = 0;
    virtual void setRegistered(bool v) = 0;

    // The session: where the socket is to connect, and the reason of the last
    // failed send.
    virtual QString serverHost() const = 0;
    // ServerHost and ServerPort become host and port; the socket is closed
    // and its remote host and port set to them.
    virtual void moveServer(const QString& host, int port) = 0;
    virtual QString lastError() const = 0;
    virtual void setLastError(const QString& v) = 0;
    virtual bool sendToServerTCP(const QString& line) = 0;
    virtual void logOn() = 0;
    virtual void shutMeDown() = 0;
    // Opens the user's mail program for an address the server sent (the
    // administrator's); a refused address is reported to the user.
    virtual void openServerMailAddress(const QString& address) = 0;

    // The control's events.
    virtual void raiseRegisterError(const QString& errMsg) = 0;
    virtual void raiseRcvdRegisterResponse(int outcome, int note) = 0;
};

// What the registration shows on the registration form while it is open.
class RegisterFormView
{
public:
    virtual ~RegisterFormView() = default;

    // The request could not be sent or was refused before sending: the form
    // leaves its sending state and shows the reason in its progress line.
    virtual void showSendError(const QString& reason) = 0;
    // The server accepted the registration.
    virtual void showRegistered() = 0;
    // The server refused it: outcome text of the refusal table, and the
    // administrator's address to offer as a mail link.
    virtual void showRefused(const QString& outcomeText, const QString& adminEmail) = 0;
    // The administrator's address arrived ("SYSEMAIL").
    virtual void showAdminEmail(const QString& address) = 0;
};

// The optional arguments of RegisterMe.
struct RegisterExtras
{
    QString wirelessEmailAddress, city, state, country, zip, age;
    int gender = 0; // 0 M, 1 f
    QString telephone, homePage, comments;
};

// The reason the input is refused before anything is stored or sent, empty
// when it passes. The checks run in this order:
//   e-mail empty, without "@" or ".", or with "|"  "ERR: Not a valid email address"
//   first name empty                               "ERR: Must include first name"
//   first name with "|"                            "ERR: Invalid first name"
//   last name empty                                "ERR: Must include last name"
//   last name with "|"                             "ERR: Invalid last name"
QString CheckRegistrationInput(const QString& email, const QString& firstName,
                               const QString& lastName);

// First letter of the first name in upper case, the rest of it in lower case,
// then the first letter of the last name in upper case ("jOHN", "smith" gives
// "JohnS").
QString MakeNickName(const QString& firstName, const QString& lastName);

// A refusal of the server ("REG|FAILED|reason"): the note of the event and the
// text the form shows. The reason is searched, in order, for the known texts.
struct RegisterRefusal
{
    int note = reg::Nol_Unknown_Error_For_Register;
    QString text;
};
RegisterRefusal RegisterRefusalFor(const QString& field3);

// The host of the stored server list's first entry (its field 4), or an empty
// text when the stored list names none.
QString StoredFirstServerHost(const platform::SettingsStore& settings);

// The mail link for an address the server sent (the administrator's): a
// "mailto:" link to that one address, percent-encoded, with no query (so the
// server cannot add recipients, a subject, a body or attachments). Empty when
// the text is not a plain address (platform::isMailAddress).
QString MailLinkFor(const QString& address);

// Why a password cannot be sent to the server as it is (a "|" or a line break
// would cut its field; a character without a Windows-1252 byte would arrive
// as "?"), or an empty text when it can.
QString PasswordRefusal(const QString& password);

// "Install Date" and field 25 of "REGNEW": the month as "mm/yyyy".
QString InstallDateText(const QDate& date);

// The texts of the form and the registration.
namespace regtext {
inline const QString kUnableToConnect = QStringLiteral("Unable to connect to Server");
inline const QString kErrorPrefix = QStringLiteral("ERROR: ");
inline const QString kOutcomePrefix = QStringLiteral("Registration Error: ");
inline const QString kRefusedCaption = QStringLiteral("E R R O R");
inline const QString kRegistering = QStringLiteral("R E G I S T E R I N G ...");
inline const QString kPasswordNotStored = QStringLiteral("ERR: The password could not be stored. ");
inline const QString kPasswordNotUsable = QStringLiteral("Password Not Usable");
} // namespace regtext

// RegisterMe and the handling of the server's "REG" reply.
class Registration
{
public:
    explicit Registration(RegistrationHost& host) : m_host(host) {}

    // The registration form while it is open (nullptr when closed).
    void setFormView(RegisterFormView* view) { m_view = view; }
    RegisterFormView* formView() const { return m_view; }

    // Checks the input, stores the identity, sends "REGNEW". MyNickName is
    // overwritten with the computed nickname. Always returns false: the
    // outcome arrives later as a "REG" reply, or at once as RegisterError
    // when the request cannot be sent.
    bool RegisterMe(QString& myEmailAddress, QString& myFirstName, QString& myLastName,
                    QString& myNickName, QString& myPassword, const RegisterExtras& extras = {});

    // The reason of the last input refusal (empty after input that passed).
    QString inputError() const { return m_inputError; }

    // The server's reply to "REGNEW" (fields 2 and 3 of the "REG" line).
    void RegistrationOutcome(const QString& field2, const QString& field3);

    // "SYSEMAIL": the administrator's address, shown on the open form.
    void SetSysOpAddress(const QString& address);

private:
    RegistrationHost& m_host;
    RegisterFormView* m_view = nullptr;
    QString m_inputError;
    // Expires with this object: the connection wait may delete the control
    // and with it this registration.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace listerra
