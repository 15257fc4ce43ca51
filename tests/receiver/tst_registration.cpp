// Registration: the input checks, the nickname, the "REGNEW" line, the move to
// the stored list's first host, the send failure, and the "REG" outcome; then
// the same through the Listerra control with a fake socket, where dispatch
// opens the registration form and the password prompt.

#include "fakeregistrationhost.h"

#include "components/receiverprotocol/messages.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/fakesystemnotifier.h"
#include "platform/testing/faketcpsocket.h"
#include "platform/testing/memorysecretstore.h"
#include "platform/testing/memorysettingsstore.h"
#include "receiver/forms/alertslots.h"
#include "receiver/forms/frmmsgbox.h"
#include "receiver/forms/frmpassword.h"
#include "receiver/forms/frmpreferences.h"
#include "receiver/forms/frmregister.h"
#include "receiver/forms/registrationcontroller.h"
#include "receiver/listerra.h"
#include "receiver/listerraservices.h"
#include "receiver/session/registration.h"
#include "receiver/session/sessionstate.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace listerra;

namespace {

// The registration form as the registration sees it.
class RecordingView : public RegisterFormView
{
public:
    // Each override appends one tagged string to calls, so a test can compare the whole ordered
    // sequence of form calls against one QStringList. An empty list proves the registration never
    // touched the form.
    void showSendError(const QString& reason) override { calls << "sendError:" + reason; }
    void showRegistered() override { calls << QStringLiteral("registered"); }
    void showRefused(const QString& text, const QString& admin) override
    {
        // Text and administrator address are joined with a bar into one entry, so a single
        // comparison checks both arguments and their pairing.
        calls << "refused:" + text + "|" + admin;
    }
    void showAdminEmail(const QString& address) override { calls << "admin:" + address; }
    // Calls in the order the registration made them. Tests compare this list exactly, so an extra
    // or repeated call fails them.
    QStringList calls;
};

// The four refusal texts are compared character for character with RegisterRefusalFor and with the
// form's outcome box, so any change in wording or spelling must be made in both places.
const QString kUnknownText = QStringLiteral(
    "Registration Error: An unknown error occured during registration. Please contact your "
    "system administrator by clicking on the email address below.");
const QString kExistsText = QStringLiteral(
    "Registration Error: Email Address account already exists and the password is incorrect. "
    "Try changing the password or Contact the system administrator by clicking on the email "
    "address below.");
const QString kInvalidText =
    QStringLiteral("Registration Error: Email Address is invalid. Please enter a correct email "
                   "address that includes an @ sign.");
const QString kNoGroupText = QStringLiteral(
    "Registration Error: The email address you are registering with is not associated with any "
    "groups. Click on the email address below to contact the system administrator for further "
    "instructions.");

// A Listerra control on fakes: virtual time, settings and secrets in memory, a
// scripted socket. Its registration is the real one.
struct Control
{
    // Alert slots are reset before anything else is built, so a control never starts with
    // message-box state left by an earlier test.
    Control()
    {
        ResetAlertSlots();
        clock = std::make_shared<platform::testing::FakeClock>();
        settings = std::make_shared<platform::testing::MemorySettingsStore>();
        secrets = std::make_shared<platform::testing::MemorySecretStore>();
        shell = std::make_shared<platform::testing::FakeShell>();
        // The socket is given the fake clock, so connection waits advance virtual time. The
        // timeout test reads the 17000 ms wait from this clock without sleeping.
        socket = std::make_shared<platform::testing::FakeTcpSocket>(clock.get());
        ListerraServices s;
        s.clock = clock;
        s.settings = settings;
        s.secrets = secrets;
        s.shell = shell;
        s.socket = socket;
        s.notifier = std::make_shared<platform::testing::FakeSystemNotifier>();
        // The fixed local address shows up in outgoing lines: as the eighth REGNEW field and right
        // after the address in LOGON.
        s.localAddress = [] { return QStringLiteral("10.1.2.3"); };
        // The services are moved in, but the test keeps its own shared pointers to every fake so
        // it can script and inspect them afterwards.
        control = std::make_unique<Listerra>(std::move(s));
    }
    // The order matters. The control is destroyed first, so its forms go away. Any message boxes
    // still open are then closed. Widgets queued with deleteLater are deleted by the
    // DeferredDelete flush. Only then are the alert slots reset.
    ~Control()
    {
        control.reset();
        CloseAllMessageBoxes();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ResetAlertSlots();
    }

    RegistrationController* registration() const
    {
        // The control hands out its registration through a base type. The cast gives access to the
        // controller's form accessors, and it yields null if the object is some other
        // implementation.
        return dynamic_cast<RegistrationController*>(&control->registration());
    }
    void set(const QString& key, const QString& value)
    {
        // Writes go to the same section and key path that the control reads at run time, so a
        // value set here is what the control sees.
        settings->write(QStringLiteral("TarvoPVT"), QStringLiteral("Settings"), key, value);
    }
    QString get(const QString& key) const
    {
        return settings->read(QStringLiteral("TarvoPVT"), QStringLiteral("Settings"), key,
                              QStringLiteral("<none>"));
    }
    // Sets up a user who already registered: the flag, the address, and the password in the secret
    // store. LogOn then sends a LOGON line instead of opening the registration form.
    void registeredUser()
    {
        set(QStringLiteral("Registered"), QStringLiteral("True"));
        set(QStringLiteral("Email Address"), QStringLiteral("ann@example.org"));
        secrets->writeSecret(QStringLiteral("TarvoPVT"), QStringLiteral("SUPswd"),
                             QStringLiteral("secret"));
    }

    std::shared_ptr<platform::testing::FakeClock> clock;
    std::shared_ptr<platform::testing::MemorySettingsStore> settings;
    std::shared_ptr<platform::testing::MemorySecretStore> secrets;
    std::shared_ptr<platform::testing::FakeShell> shell;
    std::shared_ptr<platform::testing::FakeTcpSocket> socket;
    // Declared last, so on implicit destruction the control goes before the fakes it uses. The
    // explicit reset in the destructor does this anyway.
    std::unique_ptr<Listerra> control;
};

} // namespace

class TestRegistration : public QObject
{
    Q_OBJECT

private slots:
    // Runs after every test function, including data-driven rows, so a box or deferred deletion
    // left by one test cannot show up in the next.
    void cleanup()
    {
        CloseAllMessageBoxes();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // ---- Input checks and nickname ------------------------------------------

    void checks_data()
    {
        // An empty reason column means the input is accepted; otherwise it is the exact first
        // error CheckRegistrationInput returns.
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("reason");
        const QString badEmail = QStringLiteral("ERR: Not a valid email address");
        QTest::newRow("valid") << "ann@example.org"
                               << "Ann"
                               << "Lee"
                               << "";
        QTest::newRow("email empty") << ""
                                     << "Ann"
                                     << "Lee" << badEmail;
        QTest::newRow("email without @") << "ann.example.org"
                                         << "Ann"
                                         << "Lee" << badEmail;
        QTest::newRow("email without dot") << "ann@example"
                                           << "Ann"
                                           << "Lee" << badEmail;
        QTest::newRow("email with bar") << "ann|x@example.org"
                                        << "Ann"
                                        << "Lee" << badEmail;
        // All three fields are empty, yet the email error is reported. The address is checked
        // before either name.
        QTest::newRow("email checked first") << ""
                                             << ""
                                             << "" << badEmail;
        QTest::newRow("first empty") << "ann@example.org"
                                     << ""
                                     << "Lee"
                                     << "ERR: Must include first name";
        // The bar is refused in every field, because it would shift the bar-separated fields of
        // the REGNEW line.
        QTest::newRow("first with bar") << "ann@example.org"
                                        << "A|nn"
                                        << "Lee"
                                        << "ERR: Invalid first name";
        // Both names are empty and only the first-name error is reported. First name is checked
        // before last name.
        QTest::newRow("first before last") << "ann@example.org"
                                           << ""
                                           << ""
                                           << "ERR: Must include first name";
        QTest::newRow("last empty") << "ann@example.org"
                                    << "Ann"
                                    << ""
                                    << "ERR: Must include last name";
        QTest::newRow("last with bar") << "ann@example.org"
                                       << "Ann"
                                       << "Lee|"
                                       << "ERR: Invalid last name";
        // Spaces count as content. A single-space name is not empty, and an address with a space
        // still has an @ and a dot and no bar, so all three pass.
        QTest::newRow("spaces are text") << "a @b.c"
                                         << " "
                                         << " "
                                         << "";
    }

    void checks()
    {
        QFETCH(QString, email);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, reason);
        // CheckRegistrationInput returns the empty string on success and otherwise one message,
        // for the first field that fails.
        QCOMPARE(CheckRegistrationInput(email, first, last), reason);
    }

    void nickName_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("nick");
        // The nickname is the first name with its first letter upper-cased and the rest
        // lower-cased, followed by the upper-cased first letter of the last name. For example,
        // "jOHN" and "smith" become "John" plus "S", which is "JohnS".
        QTest::newRow("jOHN smith") << "jOHN"
                                    << "smith"
                                    << "JohnS";
        QTest::newRow("already proper") << "Ann"
                                        << "Lee"
                                        << "AnnL";
        QTest::newRow("one letter") << "j"
                                    << "doe"
                                    << "JD";
        // Only the very first character is capitalised. The letter after the hyphen stays
        // lower-case, so "MARY-ANN" becomes "Mary-ann", and the apostrophe in the last name is
        // never reached.
        QTest::newRow("all capitals") << "MARY-ANN"
                                      << "O'NEIL"
                                      << "Mary-annO";
        // Case mapping follows Unicode, so accented letters change case like plain ones.
        QTest::newRow("accented") << QStringLiteral("éLODIE") << QStringLiteral("ångström")
                                  << QStringLiteral("ÉlodieÅ");
        // Nothing is trimmed. The first character is a space, which upper-casing leaves as is, and
        // the rest is lower-cased, giving " bob" plus "X".
        QTest::newRow("leading space") << " bob"
                                       << "x"
                                       << " bobX";
    }

    void nickName()
    {
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, nick);
        QCOMPARE(MakeNickName(first, last), nick);
    }

    void refusalReasons_data()
    {
        // field3 is the third bar-separated field of a refusing "REG" reply. note is the reg
        // enumerator the refusal maps to, stored as an int.
        QTest::addColumn<QString>("field3");
        QTest::addColumn<int>("note");
        QTest::addColumn<QString>("text");
        QTest::newRow("exists")
            << "ERR:The Email Address you are trying to register exists"
            << int(reg::
                       Nol_Cant_Register_Because_EmailAddress_Exists_And_The_Password_Incorrect_For_Register)
            << kExistsText;
        QTest::newRow("not valid")
            << "Not Valid Email" << int(reg::Nol_Not_Vaild_EmailAddress_For_Register)
            << kInvalidText;
        // The match is a substring search, so the phrase is found inside surrounding text.
        QTest::newRow("not valid inside a longer text")
            << "ERR: Sorry, Not Valid Email (x)"
            << int(reg::Nol_Not_Vaild_EmailAddress_For_Register) << kInvalidText;
        QTest::newRow("no groups") << "Your email address is not associated with any groups."
                                   << int(reg::Nol_No_Group_Associations) << kNoGroupText;
        // The text contains both the invalid-address phrase and the exists phrase, and the exists
        // reason is chosen. The exists phrase is tested first, whatever its position in the text.
        QTest::newRow("first row wins")
            << "Not Valid Email; ERR:The Email Address you are trying to register"
            << int(reg::
                       Nol_Cant_Register_Because_EmailAddress_Exists_And_The_Password_Incorrect_For_Register)
            << kExistsText;
        // The search is case-sensitive, so a lower-case phrase falls through to the unknown
        // reason.
        QTest::newRow("case matters")
            << "not valid email" << int(reg::Nol_Unknown_Error_For_Register) << kUnknownText;
        // The no-groups phrase must include its full stop. Without it nothing matches and the
        // unknown text is used.
        QTest::newRow("no groups without full stop")
            << "Your email address is not associated with any groups"
            << int(reg::Nol_Unknown_Error_For_Register) << kUnknownText;
        // An empty field matches nothing and falls back to the unknown reason.
        QTest::newRow("empty") << "" << int(reg::Nol_Unknown_Error_For_Register) << kUnknownText;
    }

    void refusalReasons()
    {
        QFETCH(QString, field3);
        QFETCH(int, note);
        QFETCH(QString, text);
        // RegisterRefusalFor returns the reason and its display text together, so both are checked
        // from one call.
        const RegisterRefusal r = RegisterRefusalFor(field3);
        QCOMPARE(r.note, note);
        QCOMPARE(r.text, text);
    }

    // ---- RegisterMe -----------------------------------------------------------

    void registerMe_buildsRegNewLine()
    {
        FakeRegistrationHost host;
        // Setting the clock shows that the install-date field carries the clock's month and year
        // as MM/yyyy. Without a set time, the host's default clock gives the value seen in the
        // minimal test.
        host.fakeClock.setNow(QDateTime(QDate(2025, 3, 9), QTime(23, 59, 0)));
        Registration reg(host);
        // nick is an output. Its incoming value is ignored and replaced with the one built from
        // the names.
        QString email = "bob@example.org", first = "jOHN", last = "smith", nick = "ignored",
                pw = "p w";
        RegisterExtras x;
        x.wirelessEmailAddress = "cell@example.org";
        x.city = "Town";
        x.state = "ST";
        x.country = "Land";
        x.zip = "12345";
        x.age = "42";
        x.gender = 1;
        x.telephone = "555-1234";
        x.homePage = "http://home.example";
        // Each character of the CR LF pair becomes one space in the line, giving two spaces
        // between the lines. This keeps the reply a single newline-terminated line.
        x.comments = "line one\r\nline two";
        // RegisterMe returns false even though the line was sent. Registration only succeeds
        // later, when a "REG" reply arrives.
        QCOMPARE(reg.RegisterMe(email, first, last, nick, pw, x), false);
        QCOMPARE(nick, QStringLiteral("JohnS"));
        QCOMPARE(host.sent.size(), 1);
        // Layout, traced from the expected line: an empty field after REGNEW, then address,
        // nickname, first, last, password and local address. Then fixed values, including 1024, 1
        // and "True". Then city, state, country, zip, age, gender, telephone, home page, wireless
        // address and comments. Then install date, "3.0|0", the city again, "CC-RO", and the zip
        // three times.
        QCOMPARE(host.sent[0],
                 QStringLiteral("REGNEW||bob@example.org|JohnS|jOHN|smith|p w|10.1.2.3|||1024||1|"
                                "True|Town|ST|Land|12345|42|1|555-1234|http://home.example|"
                                "cell@example.org|line one  line two|03/2025|3.0|0|Town|CC-RO|"
                                "12345|12345|12345|||\n"));
    }

    void registerMe_minimalArguments()
    {
        FakeRegistrationHost host;
        Registration reg(host);
        // With no extras, gender is written as 0 and every optional field is left empty. The city
        // and zip copies near the end are empty too.
        QString email = "a@b.c", first = "a", last = "b", nick, pw = "p";
        reg.RegisterMe(email, first, last, nick, pw);
        QCOMPARE(host.sent.value(0),
                 QStringLiteral("REGNEW||a@b.c|AB|a|b|p|10.1.2.3|||1024||1|"
                                "True||||||0|||||01/2026|3.0|0||CC-RO||||||\n"));
    }

    void registerMe_storesIdentity()
    {
        FakeRegistrationHost host;
        Registration reg(host);
        QString email = "ann@example.org", first = "aNN", last = "lee", nick, pw = "s3cret";
        reg.RegisterMe(email, first, last, nick, pw);
        // The identity is written to settings at send time, before any answer from the server.
        QCOMPARE(host.setting("Email Address"), email);
        QCOMPARE(host.setting("FirstName"), first);
        QCOMPARE(host.setting("NickName"), QStringLiteral("AnnL"));
        QCOMPARE(host.setting("LastName"), last);
        QCOMPARE(host.setting("Install Date"), QStringLiteral("01/2026"));
        // Registered is only written by the server's answer.
        QCOMPARE(host.setting("Registered"), QStringLiteral("<none>"));
        // The password goes to the secret store, never to the settings.
        QCOMPARE(host.secretStore.readSecret("TarvoPVT", "SUPswd"), pw);
        // The settings are read as well, to prove the password was not stored there alongside the
        // secret store.
        QCOMPARE(host.setting("SUPswd"), QStringLiteral("<none>"));
        // The identity is durable as one unit.
        QCOMPARE(host.store.durable("TarvoPVT", "Settings", "NickName"), QStringLiteral("AnnL"));
        // A successful send reports nothing. No error event is raised, and no response is produced
        // until a reply is parsed.
        QVERIFY(host.registerErrors.isEmpty());
        QVERIFY(host.responses.isEmpty());
    }

    void registerMe_refusesInput_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<bool>("formOpen");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no dot, form closed") << "ann@example"
                                             << "Ann"
                                             << "Lee" << false << "ERR: Not a valid email address";
        QTest::newRow("bar, form open") << "ann|@example.org"
                                        << "Ann"
                                        << "Lee" << true << "ERR: Not a valid email address";
        QTest::newRow("no last name, form open") << "ann@example.org"
                                                 << "Ann"
                                                 << "" << true << "ERR: Must include last name";
    }

    void registerMe_refusesInput()
    {
        QFETCH(QString, email);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(bool, formOpen);
        QFETCH(QString, reason);
        FakeRegistrationHost host;
        // A stored host list is present so the test can show that refused input causes no move,
        // even when a move would otherwise happen.
        host.setSetting("GLOBAL_NOLVARTCP", "GLOBAL_NOLVARTCP|1|1|other.example|1961|||\n");
        // Snapshot of the durable settings, so any write at all made by the refused call is
        // detected.
        const auto before = host.store.durableValues();
        Registration reg(host);
        RecordingView view;
        // The view only receives the error when attached. The host's last error is set in both
        // cases.
        if (formOpen)
            reg.setFormView(&view);
        QString nick = "keep", pw = "pw";
        QCOMPARE(reg.RegisterMe(email, first, last, nick, pw), false);
        QCOMPARE(reg.inputError(), reason);
        QCOMPARE(host.lastError(), reason);
        QCOMPARE(nick, QStringLiteral("keep"));
        QCOMPARE(host.store.durableValues(), before); // nothing stored
        QCOMPARE(host.secretStore.writes, 0);
        // host.calls empty means no send, no moveServer and no event, because input checks run
        // before any of them.
        QVERIFY(host.calls.isEmpty()); // nothing sent, no move, no event
        QCOMPARE(view.calls, formOpen ? QStringList{"sendError:" + reason} : QStringList{});
    }

    void registerMe_goesToFirstStoredHost_data()
    {
        QTest::addColumn<QString>("storedList");
        QTest::addColumn<QString>("serverHost");
        QTest::addColumn<QStringList>("moves");
        // The move targets the first stored host but always on port 1961, not the port stored with
        // it. The session's current host is the second entry.
        QTest::newRow("first host differs")
            << "GLOBAL_NOLVARTCP|2|1|alpha.example|2000|2|beta.example|3000|||\n"
            << "beta.example" << QStringList{"moveServer:alpha.example:1961"};
        // The session already uses the first stored host, so there is no move, and the port stays
        // 3000 even though it is not 1961.
        QTest::newRow("first host already chosen")
            << "GLOBAL_NOLVARTCP|2|1|alpha.example|2000|2|beta.example|3000|||\n"
            << "alpha.example" << QStringList{};
        QTest::newRow("no stored list") << ""
                                        << "beta.example" << QStringList{};
        // A list that declares no hosts is treated like a missing list: nothing to move to.
        QTest::newRow("list without hosts") << "GLOBAL_NOLVARTCP|0|||"
                                            << "beta.example" << QStringList{};
    }

    void registerMe_goesToFirstStoredHost()
    {
        QFETCH(QString, storedList);
        QFETCH(QString, serverHost);
        QFETCH(QStringList, moves);
        FakeRegistrationHost host;
        host.host = serverHost;
        host.port = 3000;
        // The "no stored list" row leaves the key unset rather than writing an empty value.
        if (!storedList.isEmpty())
            host.setSetting("GLOBAL_NOLVARTCP", storedList);
        Registration reg(host);
        QString email = "ann@example.org", first = "Ann", last = "Lee", nick, pw = "pw";
        reg.RegisterMe(email, first, last, nick, pw);
        QStringList got;
        for (const QString& c : host.calls)
            if (c.startsWith("moveServer"))
                got << c;
        QCOMPARE(got, moves);
        // The move comes before the send.
        if (!moves.isEmpty())
            QVERIFY(host.calls.indexOf(moves[0]) < host.calls.indexOf("send"));
        // After a move the host's port is 1961. Without one it keeps the 3000 set above.
        QCOMPARE(host.port, moves.isEmpty() ? 3000 : 1961);
    }

    void registerMe_sendFails_data()
    {
        QTest::addColumn<bool>("formOpen");
        QTest::addColumn<QString>("event");
        // The event text depends on whether a form is attached. Without a form it is the timeout
        // text; with one it is the connect text, which the form also shows.
        QTest::newRow("form closed") << false << "ERR : Connection Timed Out";
        QTest::newRow("form open") << true << "Unable to connect to Server";
    }

    void registerMe_sendFails()
    {
        QFETCH(bool, formOpen);
        QFETCH(QString, event);
        FakeRegistrationHost host;
        // The fake refuses the send, which drives the connection-failure branch of RegisterMe.
        host.sendSucceeds = false;
        Registration reg(host);
        RecordingView view;
        if (formOpen)
            reg.setFormView(&view);
        QString email = "ann@example.org", first = "Ann", last = "Lee", nick, pw = "pw";
        QCOMPARE(reg.RegisterMe(email, first, last, nick, pw), false);
        QCOMPARE(host.registerErrors, QStringList{event});
        QCOMPARE(host.lastError(), event);
        QCOMPARE(view.calls,
                 formOpen ? QStringList{"sendError:Unable to connect to Server"} : QStringList{});
        QVERIFY(host.responses.isEmpty());
    }

    void registerMe_formClosedDuringSend()
    {
        // The connection wait lets events run: a form closed meanwhile is not
        // touched afterwards, and the host hears the connection error.
        FakeRegistrationHost host;
        host.sendSucceeds = false;
        Registration reg(host);
        RecordingView view;
        reg.setFormView(&view);
        // onSend runs inside the send, standing in for events processed during the connection
        // wait. The form is detached there, before the failure is reported.
        host.onSend = [&] { reg.setFormView(nullptr); };
        QString email = "ann@example.org", first = "Ann", last = "Lee", nick, pw = "pw";
        reg.RegisterMe(email, first, last, nick, pw);
        // The view got nothing, and the event uses the form-closed wording. Whether a form is
        // attached is checked again after the wait.
        QVERIFY(view.calls.isEmpty());
        QCOMPARE(host.registerErrors, QStringList{"ERR : Connection Timed Out"});
    }

    // ---- The "REG" reply --------------------------------------------------------

    void outcome_registered_data()
    {
        QTest::addColumn<QString>("field2");
        QTest::addColumn<QString>("field3");
        QTest::addColumn<bool>("formOpen");
        for (bool open : {false, true}) {
            // Each row is added twice, once per form state, so both paths are checked with the
            // same replies.
            const char* suffix = open ? ", form open" : ", form closed";
            QTest::addRow("OK%s", suffix) << "OK"
                                          << "" << open;
            QTest::addRow("empty field 2%s", suffix) << ""
                                                     << "" << open;
            // Only the exact upper-case "FAILED" refuses. Any other field 2, including lower-case
            // "failed" or empty, counts as registered, and field 3 is then ignored.
            QTest::addRow("lower-case failed%s", suffix) << "failed"
                                                         << "Not Valid Email" << open;
            QTest::addRow("any text%s", suffix) << "YES"
                                                << "ERR: whatever" << open;
        }
    }

    void outcome_registered()
    {
        QFETCH(QString, field2);
        QFETCH(QString, field3);
        QFETCH(bool, formOpen);
        FakeRegistrationHost host;
        // The stored address and password differ from anything passed in. The log-on must use what
        // is stored.
        host.setSetting("Email Address", "stored@example.org");
        host.secretStore.writeSecret("TarvoPVT", "SUPswd", "stored-pw");
        Registration reg(host);
        RecordingView view;
        if (formOpen)
            reg.setFormView(&view);
        reg.RegistrationOutcome(field2, field3);
        // The exact order is checked: set the flag, report outcome 0 with note 1, load the stored
        // address and password, then log on.
        QCOMPARE(host.calls, (QStringList{"setRegistered:1", "RcvdRegisterResponse:0:1",
                                          "setMyEmailAddress:stored@example.org",
                                          "setMyPassword:stored-pw", "logOn"}));
        QVERIFY(host.registered);
        // The success reply, not RegisterMe, is what writes Registered as "True".
        QCOMPARE(host.setting("Registered"), QStringLiteral("True"));
        QCOMPARE(view.calls, formOpen ? QStringList{"registered"} : QStringList{});
    }

    void outcome_refused_data()
    {
        QTest::addColumn<QString>("field3");
        QTest::addColumn<int>("note");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("formOpen");
        for (bool open : {false, true}) {
            const char* suffix = open ? ", form open" : ", form closed";
            QTest::addRow("exists%s", suffix)
                << "ERR:The Email Address you are trying to register is taken"
                << int(reg::
                           Nol_Cant_Register_Because_EmailAddress_Exists_And_The_Password_Incorrect_For_Register)
                << kExistsText << open;
            QTest::addRow("not valid%s", suffix)
                << "xx Not Valid Email yy" << int(reg::Nol_Not_Vaild_EmailAddress_For_Register)
                << kInvalidText << open;
            QTest::addRow("no groups%s", suffix)
                << "Your email address is not associated with any groups."
                << int(reg::Nol_No_Group_Associations) << kNoGroupText << open;
            QTest::addRow("unknown%s", suffix)
                << "ERR:Server busy" << int(reg::Nol_Unknown_Error_For_Register) << kUnknownText
                << open;
        }
    }

    void outcome_refused()
    {
        QFETCH(QString, field3);
        QFETCH(int, note);
        QFETCH(QString, text);
        QFETCH(bool, formOpen);
        FakeRegistrationHost host;
        host.sysOp = "admin@example.org";
        Registration reg(host);
        RecordingView view;
        if (formOpen)
            reg.setFormView(&view);
        // Every refusal produces exactly one host call, the response event carrying outcome 1 and
        // the mapped note. Nothing is written and no log-on follows.
        reg.RegistrationOutcome("FAILED", field3);
        QCOMPARE(host.calls, QStringList{QStringLiteral("RcvdRegisterResponse:1:%1").arg(note)});
        QCOMPARE(host.setting("Registered"), QStringLiteral("<none>"));
        // The refusal text is shown together with the current system operator address taken from
        // the host.
        QCOMPARE(view.calls,
                 formOpen ? QStringList{"refused:" + text + "|admin@example.org"} : QStringList{});
    }

    void sysOpAddress_onlyOnOpenForm()
    {
        FakeRegistrationHost host;
        Registration reg(host);
        // With no form attached the call is a no-op. The address is not queued for a form attached
        // later, since only the second address reaches the view.
        reg.SetSysOpAddress("nobody@example.org"); // no form: nothing to show, no crash
        RecordingView view;
        reg.setFormView(&view);
        reg.SetSysOpAddress("admin@example.org");
        QCOMPARE(view.calls, QStringList{"admin:admin@example.org"});
    }

    void mailLink_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("link");
        // An empty expected link means MailLinkFor refuses the address and returns the empty
        // string.
        QTest::newRow("plain") << "admin@example.org"
                               << "mailto:admin@example.org";
        // Surrounding spaces are trimmed before checking. Inner spaces are refused, as in the
        // inner-space row.
        QTest::newRow("spaces around") << " admin@example.org "
                                       << "mailto:admin@example.org";
        QTest::newRow("plus") << "op+help@example.org"
                              << "mailto:op+help@example.org";
        // Non-ASCII characters are percent-encoded as UTF-8 in the link.
        QTest::newRow("non-ASCII") << "josé@example.org"
                                   << "mailto:jos%C3%A9@example.org";
        // Query parts, extra recipients and line breaks are refused. Each would add to the mail
        // link beyond the single address.
        QTest::newRow("query") << "a@example.org?attach=/etc/passwd"
                               << "";
        QTest::newRow("second recipient") << "a@example.org,b@example.org"
                                          << "";
        QTest::newRow("two at signs") << "a@b@example.org"
                                      << "";
        QTest::newRow("no at sign") << "example.org"
                                    << "";
        // Both the part before the @ and the part after it must be non-empty, and there must be
        // exactly one @.
        QTest::newRow("nothing before") << "@example.org"
                                        << "";
        QTest::newRow("nothing after") << "admin@"
                                       << "";
        QTest::newRow("inner space") << "ad min@example.org"
                                     << "";
        QTest::newRow("line break") << "a@example.org\nBcc: x@y"
                                    << "";
        // A literal percent sign is refused, so nothing already encoded can be decoded into a
        // different address.
        QTest::newRow("percent") << "a%40b@example.org"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void mailLink()
    {
        QFETCH(QString, address);
        QFETCH(QString, link);
        QCOMPARE(MailLinkFor(address), link);
    }

    // ---- Through the control ----------------------------------------------------

    void control_registerMe_serverDown_formClosed()
    {
        Control c;
        // The socket never answers, so the connection wait runs to its end on virtual time.
        c.socket->setAnswer(platform::testing::FakeTcpSocket::Answer::Never);
        c.set("GLOBAL_NOLVARTCP", "GLOBAL_NOLVARTCP|1|1|down.example|1961|||\n");
        // GoNolCOM is called before RegisterMe in every control test that registers.
        c.control->GoNolCOM();
        QSignalSpy errors(c.control.get(), &Listerra::RegisterError);
        const qint64 t0 = c.clock->elapsedMs();
        QCOMPARE(c.control->RegisterMe("ann@example.org", "Ann", "Lee", "", "pw"), false);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0][0].toString(), QStringLiteral("ERR : Connection Timed Out"));
        // At least 17000 ms of virtual time passed. The failure came from the wait running out,
        // not from an immediate refusal.
        QVERIFY(c.clock->elapsedMs() - t0 >= 17000); // the connection wait ran out
        QVERIFY(c.socket->sentBytes().isEmpty());
        // The form was not open before the call, and a failed send does not open it.
        QVERIFY(!c.registration()->IsRegisterFormOpen());
    }

    void control_registerMe_controlDeletedDuringWait()
    {
        // The host deletes the control (and with it the registration) while
        // the connection wait runs: nothing is touched afterwards.
        Control c;
        c.socket->setAnswer(platform::testing::FakeTcpSocket::Answer::Never);
        c.set("GLOBAL_NOLVARTCP", "GLOBAL_NOLVARTCP|1|1|down.example|1961|||\n");
        c.control->GoNolCOM();
        QSignalSpy errors(c.control.get(), &Listerra::RegisterError);
        // At 1000 ms of virtual time into the wait, the control is destroyed from inside the wait.
        c.clock->schedule(1000, [&c] { c.control.reset(); });
        // A raw pointer is kept because c.control is reset during the call, while the call itself
        // still has to return.
        Listerra* control = c.control.get();
        QCOMPARE(control->RegisterMe("ann@example.org", "Ann", "Lee", "", "pw"), false);
        QVERIFY(!c.control);
        // Less than 17000 ms passed. The wait ended when the control went away instead of running
        // to its timeout.
        QVERIFY(c.clock->elapsedMs() < 17000); // the wait ended with the control
        QVERIFY(c.socket->sentBytes().isEmpty());
    }

    void control_registerMe_passwordNotStored()
    {
        // A secret store that cannot take the password: nothing is sent, the
        // failure is reported, not passed over.
        Control c;
        c.set("GLOBAL_NOLVARTCP", "GLOBAL_NOLVARTCP|1|1|reg.example|1961|||\n");
        c.control->GoNolCOM();
        // The in-memory secret store fails every write, so the password cannot be stored before
        // sending.
        c.secrets->failWrites = true;
        QSignalSpy errors(c.control.get(), &Listerra::RegisterError);
        QCOMPARE(c.control->RegisterMe("ann@example.org", "Ann", "Lee", "", "pw"), false);
        QCOMPARE(errors.size(), 1);
        // Only the prefix is checked. The control's LastError must equal the emitted text exactly.
        QVERIFY(errors[0][0].toString().startsWith(QStringLiteral("ERR: The password could not")));
        QCOMPARE(c.control->LastError(), errors[0][0].toString());
        QVERIFY(c.socket->sentBytes().isEmpty());
    }

    void control_registerMe_sendsBytes()
    {
        Control c;
        c.set("GLOBAL_NOLVARTCP", "GLOBAL_NOLVARTCP|1|1|reg.example|1961|||\n");
        c.control->GoNolCOM();
        QSignalSpy errors(c.control.get(), &Listerra::RegisterError);
        // The extras are left default and the city is passed on its own. It appears both in the
        // city field and in its copy after "3.0|0".
        QCOMPARE(c.control->RegisterMe(QStringLiteral("josé@example.org"), QStringLiteral("josé"),
                                       "lee", "", "pw", {}, "Zürich"),
                 false);
        QCOMPARE(errors.size(), 0);
        // The expected bytes hold one byte per accented character, in Latin-1. The line is encoded
        // that way, not as UTF-8. The nickname keeps the accent: first letter capitalised, plus
        // "L".
        const QByteArray expected =
            "REGNEW||jos\xe9@example.org|Jos\xe9L|jos\xe9|lee|pw|10.1.2.3|||1024||1|True|"
            "Z\xfcrich|||||0|||||01/2026|3.0|0|Z\xfcrich|CC-RO||||||\n";
        QCOMPARE(c.socket->sentBytes(), expected);
        // The first connection goes to the single stored host on port 1961.
        QCOMPARE(c.socket->connectAttempts().value(0),
                 qMakePair(QStringLiteral("reg.example"), 1961));
    }

    void control_registerMe_movesToFirstHostOn1961()
    {
        Control c;
        // The session runs on beta:3000; the stored list starts with alpha.
        c.set("GLOBAL_NOLVARTCP", "GLOBAL_NOLVARTCP|1|1|beta.example|3000|||\n");
        c.control->GoNolCOM();
        QCOMPARE(c.control->session().ServerHost, QStringLiteral("beta.example"));
        // The list is rewritten after the session started. RegisterMe reads the stored list at
        // call time, not the one used at start.
        c.set("GLOBAL_NOLVARTCP",
              "GLOBAL_NOLVARTCP|2|1|alpha.example|2000|2|beta.example|3000|||\n");
        c.control->RegisterMe("ann@example.org", "Ann", "Lee", "", "pw");
        // The session's own host and port change, not just the connection attempt, so later
        // traffic goes to the new server.
        QCOMPARE(c.control->session().ServerHost, QStringLiteral("alpha.example"));
        QCOMPARE(c.control->session().ServerPort, 1961);
        QCOMPARE(c.socket->connectAttempts().value(0),
                 qMakePair(QStringLiteral("alpha.example"), 1961));
        QVERIFY(c.socket->sentBytes().startsWith("REGNEW||"));
    }

    void control_logOnUnregistered_opensRegisterForm()
    {
        Control c;
        c.control->GoNolCOM();
        QSignalSpy states(c.control.get(), &Listerra::StateChanged);
        // Without the Registered flag, LogOn opens the registration form instead of sending. It
        // changes state once, to Logging.
        c.control->LogOn();
        QVERIFY(c.registration()->IsRegisterFormOpen());
        QVERIFY(c.registration()->registerForm()->isVisible());
        QCOMPARE(states.size(), 1);
        QCOMPARE(states[0][0].value<Listerra::Presence>(), Listerra::Logging);
        QVERIFY(c.socket->sentBytes().isEmpty());
        // A second opening shows the same form.
        frmRegister* form = c.registration()->registerForm();
        // A second ShowRegisterForm reuses the existing form rather than creating another.
        c.control->ShowRegisterForm();
        QCOMPARE(c.registration()->registerForm(), form);
    }

    void control_logOnRefusals_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("registerForm");
        QTest::addColumn<bool>("passwordPrompt");
        // The unknown-address phrase is matched inside a longer text, and it opens the
        // registration form.
        QTest::newRow("unknown address")
            << "LOGON|FAILED|Sorry: ERR:Email Address Does Not Exist|||" << true << false;
        // Only the exact wrong-password text opens the password prompt. With a trailing "!"
        // nothing opens, so this match is exact.
        QTest::newRow("wrong password")
            << "LOGON|FAILED|ERR:Password Incorrect|||" << false << true;
        QTest::newRow("wrong password with more")
            << "LOGON|FAILED|ERR:Password Incorrect!|||" << false << false;
        // A successful log-on opens neither window.
        QTest::newRow("logged on") << "LOGON|OK|||" << false << false;
    }

    void control_logOnRefusals()
    {
        QFETCH(QString, line);
        QFETCH(bool, registerForm);
        QFETCH(bool, passwordPrompt);
        Control c;
        c.registeredUser();
        c.control->GoNolCOM();
        c.control->LogOn();
        // The registered user's stored address is sent in the LOGON line. The line begins with the
        // "CC-RO" field.
        QVERIFY(c.socket->sentBytes().startsWith("LOGON|CC-RO|ann@example.org|"));
        c.control->DoTheDataIn(line);
        QCOMPARE(c.registration()->IsRegisterFormOpen(), registerForm);
        // The prompt exists only when expected. When it exists, it must also be visible.
        QCOMPARE(c.registration()->passwordForm() != nullptr, passwordPrompt);
        if (passwordPrompt)
            QVERIFY(c.registration()->passwordForm()->isVisible());
    }

    void control_sysEmail()
    {
        Control c;
        c.control->GoNolCOM();
        c.control->DoTheDataIn("SYSEMAIL|first@example.org|||");
        // A SYSEMAIL line only records the address and does not open a form.
        QVERIFY(!c.registration()->IsRegisterFormOpen()); // no form is opened for it
        c.control->ShowRegisterForm();
        frmRegister* form = c.registration()->registerForm();
        QVERIFY(form);
        c.control->DoTheDataIn("SYSEMAIL|admin@example.org|||");
        QCOMPARE(c.control->SysOpEmailAddress(), QStringLiteral("admin@example.org"));
        // An address arriving while the form is open is shown on it at once and becomes the new
        // SysOpEmailAddress.
        QCOMPARE(form->lblAdminEmail()->text(), QStringLiteral("admin@example.org"));
    }

    void control_regOutcome_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("formOpen");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("note");
        for (bool open : {false, true}) {
            const char* suffix = open ? ", form open" : ", form closed";
            // outcome and note are the int values of the signal's enums: outcome 0 means
            // registered and 1 refused. Notes seen here: 1 registered, 2 exists, 3 no groups, 4
            // invalid, 0 unknown.
            QTest::addRow("registered%s", suffix) << "REG|OK|||" << open << 0 << 1;
            QTest::addRow("exists%s", suffix)
                << "REG|FAILED|ERR:The Email Address you are trying to register|||" << open << 1
                << 2;
            QTest::addRow("not valid%s", suffix)
                << "REG|FAILED|ERR: Not Valid Email!|||" << open << 1 << 4;
            QTest::addRow("no groups%s", suffix)
                << "REG|FAILED|Your email address is not associated with any groups.|||" << open
                << 1 << 3;
            QTest::addRow("unknown%s", suffix) << "REG|FAILED|???|||" << open << 1 << 0;
        }
    }

    void control_regOutcome()
    {
        QFETCH(QString, line);
        QFETCH(bool, formOpen);
        QFETCH(int, outcome);
        QFETCH(int, note);
        Control c;
        c.set("GLOBAL_NOLVARTCP", "GLOBAL_NOLVARTCP|1|1|reg.example|1961|||\n");
        c.control->GoNolCOM();
        // The system operator address is set before the reply, so a refusing form can be checked
        // for it.
        c.control->DoTheDataIn("SYSEMAIL|admin@example.org|||");
        if (formOpen)
            c.control->ShowRegisterForm();
        c.control->RegisterMe("ann@example.org", "Ann", "Lee", "", "pw");
        // Bytes from RegisterMe are cleared, so the checks below see only what the reply itself
        // caused.
        c.socket->clearSent();

        QSignalSpy responses(c.control.get(), &Listerra::RcvdRegisterResponse);
        c.control->DoTheDataIn(line);
        QCOMPARE(responses.size(), 1);
        QCOMPARE(int(responses[0][0].value<Listerra::NolOutcome>()), outcome);
        QCOMPARE(int(responses[0][1].value<Listerra::NolRegisterReason>()), note);

        frmRegister* form = c.registration()->registerForm();
        // The reply never opens or closes the form. It exists exactly when it was opened before.
        QCOMPARE(form != nullptr, formOpen);
        if (outcome == 0) {
            QVERIFY(c.control->Registered());
            QCOMPARE(c.get("Registered"), QStringLiteral("True"));
            QCOMPARE(c.control->MyEmailAddress(), QStringLiteral("ann@example.org"));
            QCOMPARE(c.control->MyPassword(), QStringLiteral("pw"));
            // The log-on starts at once, with the registered identity.
            QVERIFY(c.socket->sentBytes().startsWith("LOGON|CC-RO|ann@example.org|10.1.2.3|"));
            QVERIFY(c.socket->sentBytes().contains("|pw|"));
            if (form)
                QCOMPARE(form->frameSuccessLeftTwips(), 360);
        } else {
            QVERIFY(!c.control->Registered());
            QCOMPARE(c.get("Registered"), QStringLiteral("<none>"));
            QVERIFY(c.socket->sentBytes().isEmpty());
            if (form) {
                QCOMPARE(form->frameFailedLeftTwips(), 360);
                QCOMPARE(form->lblAdminEmail()->text(), QStringLiteral("admin@example.org"));
                QCOMPARE(form->SendCaption()->text(), QStringLiteral("E R R O R"));
                QCOMPARE(form->txtOutcome()->toPlainText(),
                         RegisterRefusalFor(line.section('|', 2, 2)).text);
            }
        }
    }

    void control_showPreferencesWindow()
    {
        Control c;
        c.control->ShowPreferencesWindow();
        // ShowPreferencesWindow creates the window on the first call. The second call below reuses
        // it.
        frmPreferences* w = c.registration()->preferencesWindow();
        QVERIFY(w);
        QVERIFY(w->isVisible());
        c.control->ShowPreferencesWindow();
        QCOMPARE(c.registration()->preferencesWindow(), w);
    }

    void control_goesAwayWithFormsOpen()
    {
        // Control is on the heap so it can be destroyed in the middle of the test, while the
        // checks go on.
        auto c = std::make_unique<Control>();
        c->control->ShowRegisterForm();
        c->control->ShowPreferencesWindow();
        // The wrong-password line opens the password prompt, so all three windows exist before
        // teardown.
        c->control->DoTheDataIn("LOGON|FAILED|ERR:Password Incorrect|||");
        QPointer<QWidget> form = c->registration()->registerForm();
        QPointer<QWidget> prompt = c->registration()->passwordForm();
        QVERIFY(form && prompt);
        // QPointer is cleared when its widget is deleted. Both being null after the Control
        // destructor, which also flushes deferred deletions, shows that destroying the control
        // removed its windows.
        c.reset();
        QVERIFY(!form);
        QVERIFY(!prompt);
    }
};

// QTEST_MAIN creates the application object, which these widget tests need, runs every private
// slot as a test function, and returns the failure count.
QTEST_MAIN(TestRegistration)
#include "tst_registration.moc"
