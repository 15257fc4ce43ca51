/*
 * Validates a new user's details, stores them, sends the server a "REGNEW" request and handles its
 * "REG" reply. The free functions hold the pure rules: input checks, the nickname, the refusal
 * table, the stored first host and the password check. Registration::RegisterMe writes the
 * identity to the settings store and the password to the secret store, builds the request line,
 * and sends it through the host. That send may first move the connection to the stored first host.
 * The answer comes later through RegistrationOutcome, which either logs on or shows the matching
 * refusal text.
 */
#include "registration.h"

#include "components/receiverprotocol/messages.h"
#include "settingsnames.h"

#include "components/receiverprotocol/receiverprotocol.h"
#include "platform/clock.h"
#include "platform/mailaddress.h"
#include "platform/secretstore.h"
#include "platform/settingsstore.h"

#include <QDate>
#include <QUrl>

namespace listerra {

namespace {

using settingsnames::kApp;
const QString& kSection = settingsnames::kSettings;

constexpr int kRegistrationPort = 1961;

// "|" separates the fields of a wire line, so a bar inside a value would cut it into extra fields.
bool hasBar(const QString& s)
{
    return s.contains(QLatin1Char('|'));
}

// contains is searched for inside the server's reason, note becomes the reg::Reason passed to the
// RcvdRegisterResponse event, and text is what the form shows.
struct RefusalRow
{
    QLatin1StringView contains;
    int note;
    QLatin1StringView text;
};

// Tried in this order; the first whose text the reason holds wins.
constexpr RefusalRow kRefusals[] = {
    {QLatin1StringView("ERR:The Email Address you are trying to register"),
     reg::Nol_Cant_Register_Because_EmailAddress_Exists_And_The_Password_Incorrect_For_Register,
     QLatin1StringView("Registration Error: Email Address account already exists and the password "
                       "is incorrect. Try changing the password or Contact the system "
                       "administrator by clicking on the email address below.")},
    {QLatin1StringView("Not Valid Email"), reg::Nol_Not_Vaild_EmailAddress_For_Register,
     QLatin1StringView("Registration Error: Email Address is invalid. Please enter a correct email "
                       "address that includes an @ sign.")},
    {QLatin1StringView("Your email address is not associated with any groups."),
     reg::Nol_No_Group_Associations,
     QLatin1StringView("Registration Error: The email address you are registering with is not "
                       "associated with any groups. Click on the email address below to contact "
                       "the system administrator for further instructions.")},
};

// Used when no row matches, including an empty or missing reason.
constexpr QLatin1StringView kUnknownRefusal(
    "Registration Error: An unknown error occured during registration. Please contact your "
    "system administrator by clicking on the email address below.");

} // namespace

QString CheckRegistrationInput(const QString& email, const QString& firstName,
                               const QString& lastName)
{
    // Only the presence of "@" and "." is checked, in any order and position, so "a.b@c" passes.
    // The empty test comes first, but an empty address would fail the "@" test with the same text
    // anyway.
    if (email.isEmpty() || !email.contains(QLatin1Char('@')) || !email.contains(QLatin1Char('.')) ||
        hasBar(email))
        return QStringLiteral("ERR: Not a valid email address");
    if (firstName.isEmpty())
        return QStringLiteral("ERR: Must include first name");
    if (hasBar(firstName))
        return QStringLiteral("ERR: Invalid first name");
    if (lastName.isEmpty())
        return QStringLiteral("ERR: Must include last name");
    if (hasBar(lastName))
        return QStringLiteral("ERR: Invalid last name");
    return {};
}

QString MakeNickName(const QString& firstName, const QString& lastName)
{
    // left and mid on a one-letter first name give that letter and an empty rest: "a", "b" gives
    // "AB". An empty last name adds nothing.
    return firstName.left(1).toUpper() + firstName.mid(1).toLower() + lastName.left(1).toUpper();
}

RegisterRefusal RegisterRefusalFor(const QString& field3)
{
    for (const RefusalRow& row : kRefusals) {
        // The match is case-sensitive and the first row that matches wins, so a reason holding two
        // known texts gets the earlier row's note.
        if (field3.contains(row.contains))
            return {row.note, QString(row.text)};
    }
    return {reg::Nol_Unknown_Error_For_Register, QString(kUnknownRefusal)};
}

QString StoredFirstServerHost(const platform::SettingsStore& settings)
{
    // A list too short to hold a first host names none.
    const QStringList fields =
        receiverprotocol::splitFields(settings.read(kApp, kSection, settingsnames::kServerList));
    return receiverprotocol::field(fields, receiverprotocol::pos::ServerList::FirstHost);
}

QString MailLinkFor(const QString& address)
{
    return platform::mailtoLink(address);
}

QString PasswordRefusal(const QString& password)
{
    if (receiverprotocol::isWireSafe(password))
        return {};
    return QStringLiteral("The password holds a character the server cannot receive: \"|\", a "
                          "line break, or a character outside Western European text.\r"
                          "Choose a password without it.");
}

QString InstallDateText(const QDate& date)
{
    // The month is zero-padded: month 3 gives "03/" followed by the four-digit year.
    return date.toString(QStringLiteral("MM/yyyy"));
}

bool Registration::RegisterMe(QString& myEmailAddress, QString& myFirstName, QString& myLastName,
                              QString& myNickName, QString& myPassword,
                              const RegisterExtras& extras)
{
    // Assigned on every call, so a passing input leaves inputError() empty.
    m_inputError = CheckRegistrationInput(myEmailAddress, myFirstName, myLastName);
    if (!m_inputError.isEmpty()) {
        m_host.setLastError(m_inputError);
        if (m_view)
            m_view->showSendError(m_inputError);
        return false;
    }

    // The caller's nickname is replaced before it is stored or sent, so any value passed in is
    // ignored.
    myNickName = MakeNickName(myFirstName, myLastName);

    const QDate today = m_host.clock().now().date();
    {
        platform::SettingsStore& s = m_host.settings();
        // The five identity values go into one batch that is committed before the password is
        // handled. They stay stored even when the password step below fails.
        platform::SettingsBatch batch(s);
        s.write(kApp, kSection, settingsnames::kEmailAddress, myEmailAddress);
        s.write(kApp, kSection, settingsnames::kFirstName, myFirstName);
        s.write(kApp, kSection, settingsnames::kNickName, myNickName);
        s.write(kApp, kSection, settingsnames::kLastName, myLastName);
        s.write(kApp, kSection, settingsnames::kInstallDate, InstallDateText(today));
        batch.commit();
    }
    // The password never goes to the settings file where a keyring exists.
    // Without it stored the log-on after the server's reply could not work:
    // the registration stops here and says why.
    if (!m_host.secrets().writeSecret(kApp, settingsnames::kPassword, myPassword)) {
        // The store's own reason follows the fixed prefix, so the text tells the user why the
        // keyring or file refused the password.
        const QString error = regtext::kPasswordNotStored + m_host.secrets().lastError();
        m_host.setLastError(error);
        if (m_view)
            m_view->showSendError(error);
        m_host.raiseRegisterError(error);
        return false;
    }

    receiverprotocol::RegNew r;
    r.email = myEmailAddress;
    r.nickName = myNickName;
    r.firstName = myFirstName;
    r.lastName = myLastName;
    r.password = myPassword;
    r.ipAddress = m_host.myIPAddress();
    r.daemonPort = m_host.myDaemonPort();
    r.city = extras.city;
    r.state = extras.state;
    r.country = extras.country;
    r.zip = extras.zip;
    r.age = extras.age;
    r.gender = QString::number(extras.gender);
    r.telephone = extras.telephone;
    r.homePage = extras.homePage;
    r.wirelessEmail = extras.wirelessEmailAddress;
    r.comments = extras.comments;
    // The same month text is written as "Install Date" above, so the stored value and the sent
    // value agree.
    r.installMonth = InstallDateText(today);
    const QString line = receiverprotocol::line(r);

    // Registration goes to the first host of the stored list, on port 1961.
    const QString firstHost = StoredFirstServerHost(m_host.settings());
    // The move only happens when the stored list names a host different from the current one. When
    // the hosts already match, the current port is kept rather than switched to 1961.
    if (!firstHost.isEmpty() && firstHost != m_host.serverHost())
        m_host.moveServer(firstHost, kRegistrationPort);

    // Copied before sending: the connection wait runs events that may delete the control and this
    // object. After that, no member may be read.
    const std::weak_ptr<int> alive = m_alive;
    const bool sent = m_host.sendToServerTCP(line);
    if (alive.expired())
        return false; // the control went away during the connection wait
    // Success also returns false, because the result is reported only through the later reply.
    if (sent)
        return false; // the outcome arrives as the "REG" reply

    // The connection wait let events run: the form may have closed meanwhile.
    if (m_view) {
        // Only with the form open is the host's last error replaced by the fixed text. Otherwise
        // the event carries whatever reason the failed send left.
        m_host.setLastError(regtext::kUnableToConnect);
        m_view->showSendError(m_host.lastError());
    }
    m_host.raiseRegisterError(m_host.lastError());
    return false;
}

void Registration::RegistrationOutcome(const QString& field2, const QString& field3)
{
    // Any value other than exactly "FAILED", an empty one included, counts as acceptance.
    if (field2 != QLatin1String("FAILED")) {
        if (m_view)
            m_view->showRegistered();
        m_host.setRegistered(true);
        m_host.settings().write(kApp, kSection, settingsnames::kRegistered, QStringLiteral("True"));
        m_host.raiseRcvdRegisterResponse(reg::Nol_Success, reg::Nol_OK_For_Register);
        // Email and password are read back from the stores, not taken from RegisterMe's arguments.
        // logOn then uses what was actually saved.
        m_host.setMyEmailAddress(
            m_host.settings().read(kApp, kSection, settingsnames::kEmailAddress));
        m_host.setMyPassword(m_host.secrets().readSecret(kApp, settingsnames::kPassword));
        m_host.logOn();
        return;
    }

    const RegisterRefusal refusal = RegisterRefusalFor(field3);
    if (m_view)
        m_view->showRefused(refusal.text, m_host.sysOpEmailAddress());
    m_host.raiseRcvdRegisterResponse(reg::Nol_Fail, refusal.note);
}

void Registration::SetSysOpAddress(const QString& address)
{
    // With no form open the address is not kept anywhere by this object.
    if (m_view)
        m_view->showAdminEmail(address);
}

} // namespace listerra
