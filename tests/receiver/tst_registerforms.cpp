// The registration form, the password prompt and the preferences window,
// driven through their widgets on virtual time.

#include "fakeregistrationhost.h"

#include "components/receiverprotocol/messages.h"
#include "platform/twips.h"
#include "receiver/forms/frmmsgbox.h"
#include "receiver/forms/frmpassword.h"
#include "receiver/forms/frmpreferences.h"
#include "receiver/forms/frmregister.h"
#include "receiver/forms/registrationcontroller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace listerra;
using platform::twipsToPixels;

namespace {

// Delivers pending DeferredDelete events now, so forms and boxes closed with deleteLater are
// destroyed and QPointer guards read null before the next check.
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Fills the form with input that passes every check.
void fillValid(frmRegister* f)
{
    // Matching e-mail and confirm boxes, a non-empty password, both names and a non-empty server
    // pass the form's checks. Slots then overwrite single fields to trip one rule at a time.
    f->EmailBox()->setText("ann@example.org");
    f->ConfirmEmailBox()->setText("ann@example.org");
    f->txtPassword()->setText("pw");
    f->FirstNameBox()->setText("Ann");
    f->LastNameBox()->setText("Lee");
    f->txtServerIP()->setText("reg.example");
}

} // namespace

// Each slot gets a fresh FakeRegistrationHost and a RegistrationController built over it in init.
// It drives the forms through real widget events and reads back what the host recorded: settings,
// sent lines, calls, log-ons and errors. Virtual time on host->fakeClock runs the forms' timers
// and the scheduled actions.
class TestRegisterForms : public QObject
{
    Q_OBJECT

private:
    // Holds the fake clock, settings, secret store and call records. cleanup destroys ui before
    // this, so the controller never outlives the host it was built over.
    std::unique_ptr<FakeRegistrationHost> host;
    std::unique_ptr<RegistrationController> ui;

    // Shows the register form and waits up to 1000 ms of real time for it to be exposed. A timeout
    // is ignored, and the function returns the form, or null if the controller made none.
    frmRegister* openForm()
    {
        // A second call while the form is open goes through the same controller path;
        // closing_clearsRegisterFormOpen relies on it loading a new form after the old one is
        // deleted.
        ui->ShowRegisterForm();
        frmRegister* f = ui->registerForm();
        if (f)
            (void)QTest::qWaitForWindowExposed(f, 1000);
        return f;
    }

    // Presses OK on the receiver's message box once virtual time reaches ms,
    // and records what the box said.
    void answerOkAfter(int ms, QString* title, QString* text)
    {
        // The action runs from the fake clock when virtual time reaches ms, usually while a click
        // is blocked waiting on the box. It captures raw pointers, so the caller's strings must
        // still exist at that time. With no box open it returns and leaves them empty. The text
        // comes from MsgBoxState, so CR line breaks are kept.
        host->fakeClock.schedule(ms, [title, text] {
            frmMsgBox* box = CurrentMessageBox();
            if (!box)
                return;
            *title = box->windowTitle();
            *text = MsgBoxState().MsgBoxText;
            QTest::mouseClick(box->btnOK(), Qt::LeftButton);
        });
    }

private slots:
    // Preloads the details that the register form copies into its boxes on load, then builds the
    // controller over the new host.
    void init()
    {
        host = std::make_unique<FakeRegistrationHost>();
        host->email = "ann@example.org";
        host->password = "old-pw";
        host->firstName = "Ann";
        host->lastName = "Lee";
        ui = std::make_unique<RegistrationController>(*host);
    }

    // The controller and its forms go first, then any message boxes and their deferred deletes,
    // and the host last, so nothing left over refers to a destroyed host.
    void cleanup()
    {
        ui.reset();
        CloseAllMessageBoxes();
        flushDeletes();
        host.reset();
    }

    // ---- frmRegister ------------------------------------------------------------

    void load_fillsFromControl()
    {
        QVERIFY(!ui->IsRegisterFormOpen());
        frmRegister* f = openForm();
        QVERIFY(f);
        QVERIFY(ui->IsRegisterFormOpen());
        // The title ends in a space and is compared exactly.
        QCOMPARE(f->windowTitle(), QStringLiteral("Registration "));
        QCOMPARE(f->heightTwips(), 6285);
        QCOMPARE(f->height(), twipsToPixels(6285));
        QCOMPARE(f->width(), twipsToPixels(4815));
        QVERIFY(!(f->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(f->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(f->EmailBox()->text(), QStringLiteral("ann@example.org"));
        QCOMPARE(f->ConfirmEmailBox()->text(), QStringLiteral("ann@example.org"));
        QCOMPARE(f->txtPassword()->text(), QStringLiteral("old-pw"));
        QCOMPARE(f->txtPassword()->echoMode(), QLineEdit::Password);
        QCOMPARE(f->FirstNameBox()->text(), QStringLiteral("Ann"));
        QCOMPARE(f->LastNameBox()->text(), QStringLiteral("Lee"));
        // No stored list: the server box stays empty and nothing is written.
        QCOMPARE(f->txtServerIP()->text(), QString());
        QCOMPARE(host->setting("GLOBAL_NOLVARTCP"), QStringLiteral("<none>"));
        // The panels wait out of view; the progress line is empty.
        QCOMPARE(f->frameSuccessLeftTwips(), 5000);
        QCOMPARE(f->frameFailedLeftTwips(), 10000);
        QVERIFY(f->findChild<QFrame*>("frameSuccess")->x() >= f->width());
        QVERIFY(f->findChild<QFrame*>("frameFailed")->x() >= f->width());
        QCOMPARE(f->SendCaption()->text(), QString());
        // The animation timer is set up at 250 ms but stays off until a send starts.
        QVERIFY(!f->dogTimer()->isEnabled());
        QCOMPARE(f->dogTimer()->interval(), 250);
        QVERIFY(f->btnRegister()->isEnabled());
    }

    void labels_and_names()
    {
        frmRegister* f = openForm();
        // Label texts, including trailing spaces, are compared exactly.
        const QList<QPair<QString, QString>> labels = {
            {"Label4_0", "Email Address :"}, {"Label4_4", "Confirm Email : "},
            {"Label4_3", "Password :"},      {"Label4_1", "First Name :"},
            {"Label4_2", "Last Name :"},     {"Label4_6", "Server IP Address :"},
        };
        for (const auto& [name, text] : labels) {
            auto* l = f->findChild<QLabel*>(name);
            QVERIFY2(l, qPrintable(name));
            QCOMPARE(l->text(), text);
        }
        QVERIFY(
            f->findChild<QLabel*>("Label4_5")->text().startsWith("Welcome to the registration"));
        for (const char* name : {"EmailBox", "ConfirmEmailBox", "txtPassword", "FirstNameBox",
                                 "LastNameBox", "txtServerIP"})
            QVERIFY2(f->findChild<QLineEdit*>(name), name);
        for (const char* name : {"SendFrame", "frameSuccess", "frameFailed"})
            QVERIFY2(f->findChild<QFrame*>(name), name);
        for (const char* name : {"picTest", "picLogo", "SendCaption", "SendArrow", "Dog1", "Dog2",
                                 "Label1", "Label2", "lblAdminEmail"})
            QVERIFY2(f->findChild<QLabel*>(name), name);
        QCOMPARE(f->btnRegister()->text(), QStringLiteral("Register"));
        QCOMPARE(f->btnOK()->text(), QStringLiteral("&OK"));
        QCOMPARE(f->Command1()->text(), QStringLiteral("&OK"));
        QCOMPARE(f->findChild<QLabel*>("Label2")->text(),
                 QStringLiteral("Registration Successful"));
        QCOMPARE(f->findChild<QLabel*>("Label1")->text(), QStringLiteral("Registration Failed"));
        QVERIFY(f->lblAdminEmail()->font().underline());
        QCOMPARE(f->lblAdminEmail()->cursor().shape(), Qt::PointingHandCursor);
        // The test picture has its image at load, unlike SendArrow, which gets a pixmap only while
        // sending.
        QVERIFY(!f->findChild<QLabel*>("picTest")->pixmap().isNull());
        QCOMPARE(f->findChild<QLabel*>("picLogo")->width(), twipsToPixels(350));
    }

    void load_rewritesMultiEntryList()
    {
        // At load, a stored three-entry list is rewritten into the single-entry form of its first
        // host, and that host fills the server box; the later entries are discarded.
        host->setSetting("GLOBAL_NOLVARTCP",
                         "GLOBAL_NOLVARTCP|3|1|alpha.example|2000|2|beta.example|2001|3|"
                         "gamma.example|2002|||\n");
        frmRegister* f = openForm();
        QCOMPARE(f->txtServerIP()->text(), QStringLiteral("alpha.example"));
        QCOMPARE(host->setting("GLOBAL_NOLVARTCP"),
                 QStringLiteral("GLOBAL_NOLVARTCP|1|1|alpha.example|1961|||\n"));
    }

    void serverBox_rewritesListOnEveryChange()
    {
        frmRegister* f = openForm();
        f->txtServerIP()->setFocus();
        const QString typed = "10.0.0.7";
        // After each keystroke the stored list equals the protocol's single-entry line for the
        // text typed so far, for example 10.0 after four keys. The setting follows every edit, not
        // just the final value.
        for (int i = 0; i < typed.size(); ++i) {
            QTest::keyClick(f->txtServerIP(), typed[i].toLatin1());
            QCOMPARE(
                host->setting("GLOBAL_NOLVARTCP"),
                receiverprotocol::line(receiverprotocol::ServerList::single(typed.left(i + 1))));
        }
        // Deleting a character also rewrites the list, here to 10.0.0.
        QTest::keyClick(f->txtServerIP(), Qt::Key_Backspace);
        QCOMPARE(host->setting("GLOBAL_NOLVARTCP"),
                 QStringLiteral("GLOBAL_NOLVARTCP|1|1|10.0.0.|1961|||\n"));
    }

    // Mismatched e-mails are reported even when the server box is also empty, so the e-mail check
    // comes first. In the last row the confirm box differs only by surrounding spaces, which are
    // ignored, so the empty server is what gets reported. Titles and texts, CR included, must
    // match exactly.
    void checks_messageBoxes_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("e-mails differ") << "ann@example.org"
                                        << "ann@example.com"
                                        << "reg.example"
                                        << "Email Incorrect"
                                        << "Email Addressses do not match.";
        QTest::newRow("e-mails differ, server empty too") << "ann@example.org"
                                                          << "bob@example.org"
                                                          << ""
                                                          << "Email Incorrect"
                                                          << "Email Addressses do not match.";
        QTest::newRow("server empty")
            << "ann@example.org"
            << "  ann@example.org "
            << ""
            << "NolServer IP Address Required"
            << "You must enter the IP Address\ror DNS name of the NolServer.";
    }

    void checks_messageBoxes()
    {
        QFETCH(QString, email);
        QFETCH(QString, confirm);
        QFETCH(QString, server);
        QFETCH(QString, title);
        QFETCH(QString, text);
        frmRegister* f = openForm();
        fillValid(f);
        f->EmailBox()->setText(email);
        f->ConfirmEmailBox()->setText(confirm);
        f->txtServerIP()->setText(server);
        QString shownTitle, shownText;
        // The fake clock answers the box after 1500 virtual ms, and mouseClick returns only once
        // OK has been pressed.
        answerOkAfter(1500, &shownTitle, &shownText);
        const qint64 t0 = host->fakeClock.elapsedMs();
        QTest::mouseClick(f->btnRegister(), Qt::LeftButton);
        // The click waited, events flowing, until OK was pressed.
        QCOMPARE(host->fakeClock.elapsedMs() - t0, 1500);
        QCOMPARE(shownTitle, title);
        QCOMPARE(shownText, text);
        QVERIFY(MsgBoxState().OkPressed);
        QVERIFY(host->calls.isEmpty()); // nothing sent, nothing stored
        QCOMPARE(host->setting("Email Address"), QStringLiteral("<none>"));
        // A refused check leaves the form at its load height of 6285 twips, with Register enabled
        // and the animation off, unlike a send.
        QCOMPARE(f->heightTwips(), 6285);
        QVERIFY(f->btnRegister()->isEnabled());
        QVERIFY(!f->dogTimer()->isEnabled());
    }

    // A password the wire cannot carry is refused by the registration form
    // and by the password prompt, with a message; nothing is stored or sent.
    static void passwords()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("usable");
        QTest::newRow("plain") << "long secret" << true;
        QTest::newRow("Western European") << QStringLiteral("caf\u00e9 \u20ac5") << true;
        QTest::newRow("bar") << "x|long secret" << false;
        QTest::newRow("line break") << "two\nlines" << false;
        QTest::newRow("carriage return") << "two\rlines" << false;
        QTest::newRow("outside Windows-1252") << QStringLiteral("\u5bc6\u7801") << false;
    }
    void registerFormRefusesUnsendablePassword_data() { passwords(); }
    // A usable password sends one registration and the slot ends there. An unusable one raises a
    // box that the clock answers after 1500 ms; nothing is sent or stored and Register stays
    // enabled.
    void registerFormRefusesUnsendablePassword()
    {
        QFETCH(QString, password);
        QFETCH(bool, usable);
        frmRegister* f = openForm();
        fillValid(f);
        f->txtPassword()->setText(password);
        QString shownTitle, shownText;
        if (!usable)
            answerOkAfter(1500, &shownTitle, &shownText);
        QTest::mouseClick(f->btnRegister(), Qt::LeftButton);
        if (usable) {
            QCOMPARE(host->sent.size(), 1);
            return;
        }
        QCOMPARE(shownTitle, QStringLiteral("Password Not Usable"));
        QVERIFY(shownText.contains(QStringLiteral("Choose a password without it")));
        QVERIFY(host->sent.isEmpty());
        QCOMPARE(host->setting("Email Address"), QStringLiteral("<none>"));
        QVERIFY(f->btnRegister()->isEnabled());
    }
    void passwordPromptRefusesUnsendablePassword_data() { passwords(); }
    // A usable password is stored on the host and logs on once. An unusable one triggers neither,
    // leaves the stored secret empty, shows the refusal box and keeps the prompt open.
    void passwordPromptRefusesUnsendablePassword()
    {
        QFETCH(QString, password);
        QFETCH(bool, usable);
        ui->ShowPasswordPrompt();
        frmPassword* p = ui->passwordForm();
        QVERIFY(p);
        p->txtPassword()->setText(password);
        QTest::mouseClick(p->btnLogOn(), Qt::LeftButton);
        if (usable) {
            QCOMPARE(host->logOns, 1);
            QCOMPARE(host->password, password);
            return;
        }
        QCOMPARE(host->logOns, 0);
        QVERIFY(host->calls.isEmpty());
        QCOMPARE(host->secretStore.readSecret("TarvoPVT", "SUPswd"), QString());
        QCOMPARE(MsgBoxState().MsgBoxTitle, QStringLiteral("Password Not Usable"));
        QCOMPARE(ui->passwordForm(), p); // still open for another try
    }

    // The form goes away while its click waits for OK: the wait ends with
    // the form, nothing touches the form afterwards, and the box stays up
    // until OK is pressed.
    void formClosedWhileWaitingForOk()
    {
        // The QPointer lets the later checks see the form's deletion instead of touching a
        // dangling pointer.
        QPointer<frmRegister> f = openForm();
        fillValid(f);
        f->ConfirmEmailBox()->setText("other@example.org");
        // At 500 virtual ms the form is closed and its deletion forced while the click is still
        // waiting inside the mismatch box.
        host->fakeClock.schedule(500, [&] {
            f->close();
            flushDeletes();
        });
        QString shownTitle, shownText;
        answerOkAfter(1500, &shownTitle, &shownText);
        const qint64 t0 = host->fakeClock.elapsedMs();
        QTest::mouseClick(f->btnRegister(), Qt::LeftButton);
        flushDeletes();
        QVERIFY(!f);
        QVERIFY(!ui->IsRegisterFormOpen());
        // The click returned at 500 ms, when the form went, not at 1500 ms when OK is pressed; the
        // box is still up at this point.
        QCOMPARE(host->fakeClock.elapsedMs() - t0, 500);
        QVERIFY(CurrentMessageBox());
        // waitFor advances virtual time, up to 2000 ms, until no box remains, which lets the OK
        // press scheduled for 1500 ms run.
        host->fakeClock.waitFor(2000, [] { return !CurrentMessageBox(); });
        QCOMPARE(shownTitle, QStringLiteral("Email Incorrect"));
        QVERIFY(MsgBoxState().OkPressed);
        QVERIFY(host->calls.isEmpty());
    }

    void matchingEmailsIgnoreSurroundingSpaces()
    {
        frmRegister* f = openForm();
        fillValid(f);
        // Spaces around the confirm address are ignored, so no box appears and one message is
        // sent.
        f->ConfirmEmailBox()->setText("  ann@example.org  ");
        QTest::mouseClick(f->btnRegister(), Qt::LeftButton);
        QVERIFY(!CurrentMessageBox());
        QCOMPARE(host->sent.size(), 1);
    }

    void register_sending_andAnimation()
    {
        frmRegister* f = openForm();
        fillValid(f);
        // Spaces in the password are kept, and it goes on the wire as typed.
        f->txtPassword()->setText(" pw ");
        QTest::mouseClick(f->btnRegister(), Qt::LeftButton);
        QCOMPARE(host->sent.size(), 1);
        // Sent as typed; the nickname computed.
        QVERIFY(host->sent[0].startsWith("REGNEW||ann@example.org|AnnL|Ann|Lee| pw |"));
        // Sending grows the form to 7000 twips, disables Register and starts the 250 ms animation,
        // with the arrow at 60 twips and frame 0 before the first tick.
        QCOMPARE(f->heightTwips(), 7000);
        QCOMPARE(f->height(), twipsToPixels(7000));
        QVERIFY(!f->btnRegister()->isEnabled());
        QVERIFY(f->dogTimer()->isEnabled());
        QCOMPARE(f->sendArrowLeftTwips(), 60);
        QCOMPARE(f->sendArrowFrame(), 0);

        // Nothing changes until a full 250 ms tick has passed: at 249 ms the caption is still
        // empty. At 250 ms the first tick sets the caption, shows frame 1 and moves the arrow 200
        // twips.
        host->fakeClock.advance(249);
        QCOMPARE(f->SendCaption()->text(), QString());
        host->fakeClock.advance(1);
        QCOMPARE(f->SendCaption()->text(), QStringLiteral("R E G I S T E R I N G ..."));
        QCOMPARE(f->sendArrowFrame(), 1);
        QCOMPARE(f->sendArrowLeftTwips(), 260);
        QCOMPARE(f->SendArrow()->x(), twipsToPixels(260));
        QVERIFY(!f->SendArrow()->pixmap().isNull());
        host->fakeClock.advance(250);
        QCOMPARE(f->sendArrowFrame(), 2);
        QCOMPARE(f->sendArrowLeftTwips(), 460);
        // 60 + 20 * 200 = 4060; the next step reaches 4240 and starts again at 60.
        host->fakeClock.advance(18 * 250);
        QCOMPARE(f->sendArrowLeftTwips(), 4060);
        QCOMPARE(f->sendArrowFrame(), 2);
        host->fakeClock.advance(250);
        QCOMPARE(f->sendArrowLeftTwips(), 60);
        QCOMPARE(f->sendArrowFrame(), 1);
        host->fakeClock.advance(250);
        QCOMPARE(f->sendArrowLeftTwips(), 260);
    }

    void register_sendFails()
    {
        // A failed send grows the form to 8070 twips to show the error, re-enables Register, stops
        // the timer, resets the frame and clears the arrow picture. The host receives the reason
        // once.
        host->sendSucceeds = false;
        frmRegister* f = openForm();
        fillValid(f);
        QTest::mouseClick(f->btnRegister(), Qt::LeftButton);
        QCOMPARE(f->heightTwips(), 8070);
        QCOMPARE(f->height(), twipsToPixels(8070));
        QVERIFY(f->btnRegister()->isEnabled());
        QVERIFY(!f->dogTimer()->isEnabled());
        QCOMPARE(f->sendArrowFrame(), 0);
        QVERIFY(f->SendArrow()->pixmap().isNull());
        QCOMPARE(f->SendCaption()->text(), QStringLiteral("ERROR: Unable to connect to Server"));
        QCOMPARE(f->txtOutcome()->toPlainText(),
                 QStringLiteral("Registration Error: Unable to connect to Server"));
        QCOMPARE(host->registerErrors, QStringList{"Unable to connect to Server"});
        // The animation does not run on.
        host->fakeClock.advance(1000);
        QCOMPARE(f->SendCaption()->text(), QStringLiteral("ERROR: Unable to connect to Server"));
    }

    void register_sendFailsAfterTicks()
    {
        // The connection wait runs the animation, then the failure stops it.
        host->sendSucceeds = false;
        // The send itself waits 1000 virtual ms, during which the 250 ms timer ticks four times:
        // 60 + 4 * 200 = 860. The failure then resets the frame but leaves the arrow where the
        // ticks put it.
        host->onSend = [this] { host->fakeClock.waitFor(1000); };
        frmRegister* f = openForm();
        fillValid(f);
        QTest::mouseClick(f->btnRegister(), Qt::LeftButton);
        QCOMPARE(host->fakeClock.elapsedMs() >= 1000, true);
        QCOMPARE(f->sendArrowFrame(), 0);
        QCOMPARE(f->sendArrowLeftTwips(), 60 + 4 * 200); // four ticks ran in the wait
        QCOMPARE(f->SendCaption()->text(), QStringLiteral("ERROR: Unable to connect to Server"));
    }

    // Each row breaks one rule that is checked after the send begins: an address without a dot, an
    // empty first name, or a bar in the last name.
    void register_inputRefused_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no dot") << "ann@example"
                                << "Ann"
                                << "Lee"
                                << "ERR: Not a valid email address";
        QTest::newRow("no first name") << "ann@example.org"
                                       << ""
                                       << "Lee"
                                       << "ERR: Must include first name";
        QTest::newRow("bar in last name") << "ann@example.org"
                                          << "Ann"
                                          << "L|ee"
                                          << "ERR: Invalid last name";
    }

    void register_inputRefused()
    {
        // The form leaves its sending state and shows the reason where a
        // failed send shows its error.
        QFETCH(QString, email);
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QString, reason);
        frmRegister* f = openForm();
        fillValid(f);
        f->EmailBox()->setText(email);
        f->ConfirmEmailBox()->setText(email);
        f->FirstNameBox()->setText(first);
        f->LastNameBox()->setText(last);
        // The reason appears in both the caption and the outcome box, at a failed send's height.
        // Unlike a send failure, it is not passed to registerErrors.
        QTest::mouseClick(f->btnRegister(), Qt::LeftButton);
        QVERIFY(host->sent.isEmpty());
        QCOMPARE(f->heightTwips(), 8070);
        QCOMPARE(f->SendCaption()->text(), "ERROR: " + reason);
        QCOMPARE(f->txtOutcome()->toPlainText(), "Registration Error: " + reason);
        QVERIFY(f->btnRegister()->isEnabled());
        QVERIFY(!f->dogTimer()->isEnabled());
        QCOMPARE(f->sendArrowFrame(), 0);
        QVERIFY(host->registerErrors.isEmpty());

        // Corrected, it registers.
        fillValid(f);
        // Once the fields are corrected, the same form sends and moves to its sending height.
        QTest::mouseClick(f->btnRegister(), Qt::LeftButton);
        QCOMPARE(host->sent.size(), 1);
        QCOMPARE(f->heightTwips(), 7000);
    }

    void registered_successPanel()
    {
        frmRegister* f = openForm();
        fillValid(f);
        QTest::mouseClick(f->btnRegister(), Qt::LeftButton);
        // An OK outcome slides the success panel in to 360 twips, shows its OK button and logs on
        // once through the host.
        ui->RegistrationOutcome("OK", "");
        QCOMPARE(f->frameSuccessLeftTwips(), 360);
        auto* panel = f->findChild<QFrame*>("frameSuccess");
        QCOMPARE(panel->pos(), QPoint(twipsToPixels(360), 0));
        QVERIFY(panel->isVisibleTo(f));
        QVERIFY(f->btnOK()->isVisibleTo(f));
        QCOMPARE(host->logOns, 1);

        // Pressing OK closes and deletes the form, and the controller forgets it.
        QPointer<frmRegister> guard(f);
        QTest::mouseClick(f->btnOK(), Qt::LeftButton);
        QVERIFY(!ui->IsRegisterFormOpen());
        QVERIFY(!ui->registerForm());
        flushDeletes();
        QVERIFY(!guard);
        // A "REG" reply now touches no form.
        ui->RegistrationOutcome("FAILED", "x");
        // Both outcomes reach the host's responses, but with no form open the FAILED one changes
        // no widget.
        QCOMPARE(host->responses.size(), 2);
    }

    void refused_panelAndRetry()
    {
        // The administrator address set on the host before load becomes the failed panel's link
        // text.
        host->sysOp = "admin@example.org";
        frmRegister* f = openForm();
        fillValid(f);
        QTest::mouseClick(f->btnRegister(), Qt::LeftButton);
        host->fakeClock.advance(500);
        // The failed panel replaces the server's reason with a fixed explanation in txtOutcome,
        // returns the form to 7000 twips and ends the animation.
        ui->RegistrationOutcome("FAILED", "Your email address is not associated with any groups.");
        QCOMPARE(f->frameFailedLeftTwips(), 360);
        QCOMPARE(f->findChild<QFrame*>("frameFailed")->x(), twipsToPixels(360));
        QCOMPARE(f->lblAdminEmail()->text(), QStringLiteral("admin@example.org"));
        QCOMPARE(f->SendCaption()->text(), QStringLiteral("E R R O R"));
        QVERIFY(f->txtOutcome()->toPlainText().startsWith(
            "Registration Error: The email address you are registering with"));
        QVERIFY(f->btnRegister()->isEnabled());
        QVERIFY(!f->dogTimer()->isEnabled());
        QCOMPARE(f->sendArrowFrame(), 0);
        QCOMPARE(f->heightTwips(), 7000);

        // The administrator's address is a mail link.
        QTest::mouseClick(f->lblAdminEmail(), Qt::LeftButton);
        // Clicking the link asks the host to open a mailto URL built from the address.
        QCOMPARE(host->urls, QStringList{"mailto:admin@example.org"});

        // "SYSEMAIL" while the form is open changes the link.
        ui->SetSysOpAddress("other@example.org");
        QCOMPARE(f->lblAdminEmail()->text(), QStringLiteral("other@example.org"));

        // An address with a query the server added opens nothing.
        ui->SetSysOpAddress("other@example.org?attach=/etc/passwd");
        // An address containing a query is not opened, so host->urls still holds only the earlier
        // entry.
        QTest::mouseClick(f->lblAdminEmail(), Qt::LeftButton);
        QCOMPARE(host->urls, QStringList{"mailto:admin@example.org"});
        ui->SetSysOpAddress("other@example.org");

        // Command1 on the failed panel sends it back out of view at 10000 twips and sets the
        // 6360-twip retry height, with Register enabled.
        QTest::mouseClick(f->Command1(), Qt::LeftButton);
        QCOMPARE(f->frameFailedLeftTwips(), 10000);
        QVERIFY(f->findChild<QFrame*>("frameFailed")->x() >= f->width());
        QCOMPARE(f->heightTwips(), 6360);
        QCOMPARE(f->height(), twipsToPixels(6360));
        QVERIFY(f->btnRegister()->isEnabled());

        // Registering again works.
        QTest::mouseClick(f->btnRegister(), Qt::LeftButton);
        QCOMPARE(host->sent.size(), 2);
        QCOMPARE(f->heightTwips(), 7000);
    }

    // The progress line lies below what the form shows at its input heights,
    // and wholly inside what it shows while sending.
    void progressLine_seenOnlyWhileSending()
    {
        frmRegister* f = openForm();
        auto* frame = f->findChild<QFrame*>("SendFrame");
        QVERIFY(frame);
        // Maps a child's rectangle into the form's coordinates, since SendCaption and SendArrow
        // sit inside SendFrame.
        auto rectIn = [f](QWidget* w) { return QRect(w->mapTo(f, QPoint(0, 0)), w->size()); };
        f->SendCaption()->setText("E R R O R");
        // captionLine is the height of one text line in the caption's font; the caption must fit
        // that much inside the form.
        const int captionLine = f->SendCaption()->fontMetrics().height();
        // At both input heights the frame begins at or below the form's bottom edge, so it is out
        // of sight.
        for (int h : {frmRegister::kLoadHeight, frmRegister::kRetryHeight})
            QVERIFY2(rectIn(frame).top() >= twipsToPixels(h), qPrintable(QString::number(h)));

        fillValid(f);
        QTest::mouseClick(f->btnRegister(), Qt::LeftButton);
        // After one tick, the caption must start at or below the retry height and fit inside the
        // sending height, with the arrow below the caption's first line.
        host->fakeClock.advance(250);
        QCOMPARE(f->heightTwips(), frmRegister::kSendingHeight);
        const QRect caption = rectIn(f->SendCaption());
        QVERIFY(caption.top() >= twipsToPixels(frmRegister::kRetryHeight));
        QVERIFY(caption.top() + captionLine <= f->height());
        const QRect arrow = rectIn(f->SendArrow());
        QVERIFY(arrow.top() >= caption.top() + captionLine);
        QVERIFY(arrow.bottom() < f->height());
    }

    void closing_clearsRegisterFormOpen()
    {
        frmRegister* f = openForm();
        fillValid(f);
        QTest::mouseClick(f->btnRegister(), Qt::LeftButton);
        QVERIFY(f->dogTimer()->isEnabled());
        QTest::keyClick(f, Qt::Key_Escape); // no cancel button: stays open
        QVERIFY(ui->IsRegisterFormOpen());
        // close() clears the open flag and stops every timer on the fake clock, the 250 ms
        // animation included.
        f->close();
        QVERIFY(!ui->IsRegisterFormOpen());
        QCOMPARE(host->fakeClock.activeTimerCount(), 0);
        flushDeletes();
        // A new form loads afresh.
        frmRegister* g = openForm();
        QVERIFY(g);
        QCOMPARE(g->heightTwips(), 6285);
        QVERIFY(ui->IsRegisterFormOpen());
    }

    // ---- frmPassword -----------------------------------------------------------

    void password_enterLogsOn()
    {
        ui->ShowPasswordPrompt();
        frmPassword* p = ui->passwordForm();
        QVERIFY(p);
        // The prompt shows its fixed texts and masks the password.
        QVERIFY(QTest::qWaitForWindowExposed(p, 1000));
        QCOMPARE(p->windowTitle(), QStringLiteral("Password Please"));
        QCOMPARE(p->findChild<QLabel*>("Label4_5")->text(),
                 QStringLiteral("You have tried to log-on, but your password is incorrect. "
                                "Please enter your correct password."));
        QCOMPARE(p->findChild<QLabel*>("Label4_0")->text(), QStringLiteral("Password :"));
        QCOMPARE(p->btnLogOn()->text(), QStringLiteral("Log-On"));
        QCOMPARE(p->txtPassword()->echoMode(), QLineEdit::Password);
        QVERIFY(p->findChild<QLabel*>("picLogo"));

        QPointer<frmPassword> guard(p);
        p->txtPassword()->setFocus();
        QTest::keyClicks(p->txtPassword(), "n3w");
        QCOMPARE(host->logOns, 0);
        // Return logs on, while typed characters alone do not. The password goes to the secret
        // store before logOn and not into the settings, and the prompt is closed and later
        // deleted.
        QTest::keyClick(p->txtPassword(), Qt::Key_Return);
        QCOMPARE(host->logOns, 1);
        QCOMPARE(host->calls, (QStringList{"setMyPassword:n3w", "logOn"}));
        QCOMPARE(host->secretStore.readSecret("TarvoPVT", "SUPswd"), QStringLiteral("n3w"));
        QCOMPARE(host->setting("SUPswd"), QStringLiteral("<none>"));
        QVERIFY(!ui->passwordForm());
        flushDeletes();
        QVERIFY(!guard);
    }

    void password_buttonLogsOn()
    {
        ui->ShowPasswordPrompt();
        frmPassword* p = ui->passwordForm();
        p->txtPassword()->setText("abc");
        QTest::mouseClick(p->btnLogOn(), Qt::LeftButton);
        QCOMPARE(host->logOns, 1);
        QCOMPARE(host->password, QStringLiteral("abc"));
        QVERIFY(!ui->passwordForm());
    }

    void password_formDeletedDuringTheKeyringCall()
    {
        // The keyring call runs other events; the form goes away meanwhile.
        ui->ShowPasswordPrompt();
        QPointer<frmPassword> p = ui->passwordForm();
        p->txtPassword()->setText("abc");
        // The hook deletes the prompt from inside the secret-store write. The log-on must then not
        // run, and the QPointer confirms the form is gone.
        host->secretStore.onWrite = [&p] { delete p.data(); };
        p->btnLogOn()->click();
        QVERIFY(!p);
        QCOMPARE(host->logOns, 0);
        // The hook captures the local p by reference, so it is cleared before p goes out of scope.
        host->secretStore.onWrite = nullptr;
    }

    void password_notStoredIsReported()
    {
        // The log-on goes ahead with the password typed; the failure to keep
        // it is said, not passed over.
        host->secretStore.failWrites = true;
        ui->ShowPasswordPrompt();
        frmPassword* p = ui->passwordForm();
        p->txtPassword()->setText("abc");
        // With writes failing, the log-on still runs with the typed password, an error starting
        // with ERR: goes to the host, and a Password Not Saved box is shown.
        QTest::mouseClick(p->btnLogOn(), Qt::LeftButton);
        QCOMPARE(host->logOns, 1);
        QCOMPARE(host->password, QStringLiteral("abc"));
        QVERIFY(host->error.startsWith(QStringLiteral("ERR: The password could not be stored")));
        QVERIFY(CurrentMessageBox());
        QCOMPARE(CurrentMessageBox()->windowTitle(), QStringLiteral("Password Not Saved"));
        host->secretStore.failWrites = false;
    }

    void password_otherKeysDoNothing()
    {
        ui->ShowPasswordPrompt();
        frmPassword* p = ui->passwordForm();
        // Tab and Escape neither log on nor close the prompt.
        QTest::keyClick(p->txtPassword(), Qt::Key_Tab);
        QTest::keyClick(p->txtPassword(), Qt::Key_Escape);
        QCOMPARE(host->logOns, 0);
        QVERIFY(ui->passwordForm());
    }

    // ---- frmPreferences --------------------------------------------------------

    void preferences_layout()
    {
        // The window uses 9 pt Verdana. Label2 exists but is hidden, and the Close button removes
        // the window from the controller.
        ui->ShowPreferencesWindow();
        frmPreferences* w = ui->preferencesWindow();
        QVERIFY(w);
        QCOMPARE(w->windowTitle(), QStringLiteral("Preferences"));
        QCOMPARE(w->font().family(), QStringLiteral("Verdana"));
        QCOMPARE(w->font().pointSize(), 9);
        QCOMPARE(w->findChild<QLabel*>("Label1")->text(), QStringLiteral("Register as New User"));
        QCOMPARE(w->lblNewUser()->text(), QStringLiteral("Click Here"));
        QVERIFY(w->lblNewUser()->font().underline());
        QCOMPARE(
            w->Label2()->text(),
            QStringLiteral("Other Preferences and Settings not yet available in Beta Version"));
        QVERIFY(!w->Label2()->isVisibleTo(w));
        QCOMPARE(w->Command1()->text(), QStringLiteral("&Close"));
        QTest::mouseClick(w->Command1(), Qt::LeftButton);
        QVERIFY(!ui->preferencesWindow());
    }

    void preferences_question()
    {
        // makeNewUserQuestion returns a box that the caller owns, held here by unique_ptr. Its
        // default button is No, and its text is four lines joined by newlines.
        std::unique_ptr<QMessageBox> box(frmPreferences::makeNewUserQuestion(nullptr));
        QCOMPARE(box->windowTitle(), QStringLiteral("Change Identity and Re-Register ?"));
        QCOMPARE(box->icon(), QMessageBox::Question);
        QCOMPARE(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        QCOMPARE(box->text().split('\n'),
                 (QStringList{"Register as New User ?", "Wendaro will be shut down and",
                              "the next time Wendaro is launched",
                              "it will take you thru the registration process again."}));
    }

    void preferences_answer_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("registered");
        QTest::addColumn<int>("shutDowns");
        QTest::newRow("yes") << int(QMessageBox::Yes) << "False" << 1;
        QTest::newRow("no") << int(QMessageBox::No) << "True" << 0;
    }

    void preferences_answer()
    {
        QFETCH(int, answer);
        QFETCH(QString, registered);
        QFETCH(int, shutDowns);
        host->setSetting("Registered", "True");
        ui->ShowPreferencesWindow();
        frmPreferences* w = ui->preferencesWindow();
        int asked = 0;
        // setQuestion swaps the box for a function that answers at once through reply, so the
        // outcome is checked without showing a dialog. Yes sets Registered to False and shuts down
        // once; No changes nothing.
        w->setQuestion([&](QWidget*, const frmPreferences::AnswerFn& reply) {
            ++asked;
            reply(QMessageBox::StandardButton(answer));
        });
        QTest::mouseClick(w->lblNewUser(), Qt::LeftButton);
        QCOMPARE(asked, 1);
        QCOMPARE(host->setting("Registered"), registered);
        QCOMPARE(host->shutDowns, shutDowns);
    }

    void preferences_defaultQuestionAnswersNo()
    {
        // The real question box, answered by its default button (Enter). It
        // does not block: the click returns with the box open.
        host->setSetting("Registered", "True");
        ui->ShowPreferencesWindow();
        frmPreferences* w = ui->preferencesWindow();
        QTest::mouseClick(w->lblNewUser(), Qt::LeftButton);
        // The real question is a child of the window named NewUserQuestion. It can be found here
        // because the click returns while the box is open.
        QPointer<QMessageBox> box = w->findChild<QMessageBox*>("NewUserQuestion");
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        // A second click while the question is open asks nothing more.
        QTest::mouseClick(w->lblNewUser(), Qt::LeftButton);
        // There is still one box after the second click, so no new question is asked while one is
        // open.
        QCOMPARE(w->findChildren<QMessageBox*>().size(), 1);
        // Return activates the default No, and QTRY_VERIFY spins the event loop until the box is
        // deleted. The setting and the shut-down count stay as they were.
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_VERIFY(!box);
        QCOMPARE(host->setting("Registered"), QStringLiteral("True"));
        QCOMPARE(host->shutDowns, 0);
    }

    void preferences_defaultQuestionAnswersYes()
    {
        host->setSetting("Registered", "True");
        ui->ShowPreferencesWindow();
        frmPreferences* w = ui->preferencesWindow();
        QTest::mouseClick(w->lblNewUser(), Qt::LeftButton);
        QPointer<QMessageBox> box = w->findChild<QMessageBox*>("NewUserQuestion");
        QVERIFY(box);
        // Clicking Yes gives the same result as the injected Yes answer: Registered becomes False
        // and the host shuts down once.
        box->button(QMessageBox::Yes)->click();
        QTRY_VERIFY(!box);
        QCOMPARE(host->setting("Registered"), QStringLiteral("False"));
        QCOMPARE(host->shutDowns, 1);
    }

    void preferences_windowGoesWhileAsking()
    {
        // The window is deleted while its question is open: the box goes with
        // it, once, and no answer is acted on.
        host->setSetting("Registered", "True");
        ui->ShowPreferencesWindow();
        QPointer<frmPreferences> w = ui->preferencesWindow();
        QTest::mouseClick(w->lblNewUser(), Qt::LeftButton);
        QPointer<QMessageBox> box = w->findChild<QMessageBox*>("NewUserQuestion");
        QVERIFY(box);
        // Deleting the window deletes its child box with it, synchronously. processEvents then
        // delivers anything still queued, and no answer is acted on.
        delete w.data();
        QVERIFY(!box);
        QVERIFY(!ui->preferencesWindow());
        QCoreApplication::processEvents();
        QCOMPARE(host->setting("Registered"), QStringLiteral("True"));
        QCOMPARE(host->shutDowns, 0);
    }
};

// QTEST_MAIN creates the QApplication the widgets need, and the moc include builds the Q_OBJECT
// class declared in this file.
QTEST_MAIN(TestRegisterForms)
#include "tst_registerforms.moc"
