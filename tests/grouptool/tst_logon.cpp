// The log-on dialog: its controls, the stored address, the password mirror,
// the states of a log-on attempt (empty password, time-out, refusal, success),
// the search animation on virtual time, Enter in the password box, and
// closing it; failures that are not time-outs shown as what they are; the
// trust in the server's certificate.

#include "fakeprompter.h"
#include "grouptool/dialogs/frmlogon.h"
#include "grouptool/dialogs/servertrust.h"

#include "grouptool/common/messageboxes.h"
#include "grouptool/common/runvalues.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/memorysettingsstore.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using grouptool::frmLogOn;
using grouptool::MessageBoxes;
using grouptool::RunValues;
using platform::testing::FakeClock;
using platform::testing::MemorySettingsStore;

namespace {

// A settings store that also lists every write, in order.
class RecordingSettings : public MemorySettingsStore
{
public:
    // Drives frmLogOn through its LogOnHost interface, a recording settings store, a virtual clock
    // and a message-box recorder, then checks the dialog's controls, what it writes to settings,
    // and how each log-on attempt ends. FakeHost::LogOnAndLoad runs a duringLogOn hook, so a test
    // can inspect the dialog, advance time, reject the password or close the dialog while the
    // log-on call is still running. Rig holds the dialog through a QPointer because closing the
    // dialog deletes it. The last test checks ServerCertificateTrust, which stores a fingerprint
    // only after the administrator answers yes.
    bool write(const QString& app, const QString& section, const QString& key,
               const QString& value) override
    {
        // Each write is logged as "app/section/key/value" before it is stored, so tests can
        // compare every write in order, repeats included.
        writes << QStringList{app, section, key, value}.join('/');
        return MemorySettingsStore::write(app, section, key, value);
    }
    QStringList writes;
};

struct ShownBox
{
    QStringList lines;
    QString title;
    MessageBoxes::Icon icon;
};

class FakeBoxes : public MessageBoxes
{
public:
    void show(const QStringList& lines, const QString& title, Icon icon) override
    {
        // Records each box instead of showing it, so no test blocks on a modal dialog.
        shown.append({lines, title, icon});
    }
    QList<ShownBox> shown;
};

class FakeHost : public grouptool::LogOnHost
{
public:
    RunValues& runValues() override { return values; }
    void SetServer(const QString& address, const QString& port) override
    {
        calls << "SetServer(" + address + "," + port + ")";
    }
    // A true answer only means the server replied; a refused password reaches the dialog
    // separately, through LogOnRejected, which tests call from the hook.
    bool LogOnAndLoad(const QString& clientCode, const QString& password) override
    {
        calls << "LogOnAndLoad(" + clientCode + "," + password + ")";
        if (duringLogOn)
            duringLogOn();
        return answer;
    }
    groupservice::LogOnFailure lastLogOnFailure() const override { return failure; }
    QString lastError() const override { return error; }
    void setAdminPassword(const QString& password) override { adminPassword = password; }
    bool mainWindowVisible() const override { return mainVisible; }
    void endGroupTool() override { ++ends; }

    RunValues values;
    QStringList calls;
    bool answer = true;
    // Defaults to NoAnswer, so answer = false leads to the time-out message unless a test sets
    // another failure.
    groupservice::LogOnFailure failure = groupservice::LogOnFailure::NoAnswer;
    QString error;
    std::function<void()> duringLogOn;
    QString adminPassword;
    bool mainVisible = false;
    int ends = 0;
};

const QString kTimeOut = QStringLiteral("Log-On Failed. Connection Timed Out.");
// The three lines shown when LogOnRejected arrives while the dialog is open.
const QStringList kRefused{"Log-On Failed. Password Incorrect.",
                           "Default is 'quill', but can be changed",
                           "with the Nolvar Grouping Tool"};

struct Rig
{
    explicit Rig(const QString& storedAddress = {})
    {
        // A null string means nothing is stored; the stored value's own writes are then cleared,
        // so tests see only what the dialog writes.
        if (!storedAddress.isNull()) {
            settings.write("CfgTool", "Settings", "RemoteIP", storedAddress);
            settings.writes.clear();
        }
        dialog = new frmLogOn(host, settings, clock, boxes);
    }
    // The dialog is deleted in the destructor body, before the host, settings, clock and boxes it
    // refers to. data() is null if the dialog has already deleted itself, and deleting null does
    // nothing.
    ~Rig() { delete dialog.data(); }

    // Runs the click the button queues.
    void click()
    {
        dialog->btnLogOn()->click();
        QCoreApplication::processEvents();
    }

    FakeHost host;
    RecordingSettings settings;
    FakeClock clock;
    FakeBoxes boxes;
    QPointer<frmLogOn> dialog;
};

} // namespace

class TestLogOn : public QObject
{
    Q_OBJECT
private slots:
    void controls();
    void firstRunWritesNothing();
    void storedAddressFillsBoxAndFocusesPassword();
    void everyAddressEditWritesBothKeys();
    void passwordMirrorsIntoMainWindow();
    void logOnStates_data();
    void logOnStates();
    void ftpPortFromSettings();
    void emptyAddressIsNotRefused();
    void searchAnimation();
    void enterInPasswordBox_data();
    void enterInPasswordBox();
    void rejectionIgnoredWhenClosed();
    void closingBeforeLogOnEndsTool_data();
    void closingBeforeLogOnEndsTool();
    void closedDuringLogOnWait();
    void passwordNeverStored();
    void failureMessages_data();
    void failureMessages();
    void certificateTrust();
};

void TestLogOn::controls()
{
    Rig rig;
    frmLogOn& d = *rig.dialog;
    QCOMPARE(d.windowTitle(), QString("Grouping Tool"));
    QVERIFY(!(d.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(d.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(d.txtLogOnPassword()->echoMode(), QLineEdit::Password);
    // The remote port is fixed at 1959 and its box is disabled. The button is not auto-default, so
    // Return reaches the dialog only through the password box's own handling.
    QCOMPARE(d.txtRemotePort()->text(), QString("1959"));
    QVERIFY(!d.txtRemotePort()->isEnabled());
    QCOMPARE(d.btnLogOn()->text(), QString("&Log On"));
    QVERIFY(d.btnLogOn()->isEnabled());
    QVERIFY(!d.btnLogOn()->autoDefault());
    QVERIFY(!d.tmrRotate()->isEnabled());
    // The animation timer's 150 ms interval is the step the searchAnimation test advances the
    // clock by; a frame of -1 means no animation is showing.
    QCOMPARE(d.tmrRotate()->interval(), 150);
    QCOMPARE(d.searchFrame(), -1);
    for (int i = 0; i < 4; ++i)
        QVERIFY(!d.img(i).isNull());
    QVERIFY(d.img(0).cacheKey() != d.img(1).cacheKey());
    auto* label34 = d.findChild<QLabel*>("Label34");
    QVERIFY(label34);
    QCOMPARE(label34->text(), QString("Log-On Password :"));
    QCOMPARE(d.findChild<QLabel*>("Label9")->text(), QString("NolServer IP Address :"));
    QCOMPARE(d.findChild<QLabel*>("Label33")->text(), QString("Remote Port Number:"));
    QVERIFY(d.Label37()->text().contains("external"));
    QVERIFY(!d.Picture1()->pixmap().isNull());
    // LogOnOpen is set as soon as the dialog is built; LogOnRejected checks it.
    QVERIFY(rig.host.values.LogOnOpen);
}

void TestLogOn::firstRunWritesNothing()
{
    Rig rig;
    QCOMPARE(rig.dialog->txtRemoteIP()->text(), QString());
    QVERIFY(rig.settings.writes.isEmpty());
    QCOMPARE(rig.host.values.RemoteIP, QString());
    // With no stored address, focus starts in the address box.
    QCOMPARE(rig.dialog->focusWidget(), rig.dialog->txtRemoteIP());
}

void TestLogOn::storedAddressFillsBoxAndFocusesPassword()
{
    Rig rig("nol.example.com");
    QCOMPARE(rig.dialog->txtRemoteIP()->text(), QString("nol.example.com"));
    QCOMPARE(rig.host.values.RemoteIP, QString("nol.example.com"));
    // Loading a stored address at construction writes the address and the fixed port once each,
    // and copies the address into RunValues.
    QCOMPARE(rig.settings.writes, QStringList({"CfgTool/Settings/RemoteIP/nol.example.com",
                                               "CfgTool/Settings/RemotePort/1959"}));
    // The administrator only types the password and presses Enter.
    QCOMPARE(rig.dialog->focusWidget(), rig.dialog->txtLogOnPassword());
}

void TestLogOn::everyAddressEditWritesBothKeys()
{
    Rig rig;
    rig.dialog->show();
    QTest::keyClicks(rig.dialog->txtRemoteIP(), "10.1");
    // Each keystroke writes the whole text so far and then the port again, so typing "10.1" gives
    // four pairs of writes.
    QCOMPARE(rig.settings.writes,
             QStringList({"CfgTool/Settings/RemoteIP/1", "CfgTool/Settings/RemotePort/1959",
                          "CfgTool/Settings/RemoteIP/10", "CfgTool/Settings/RemotePort/1959",
                          "CfgTool/Settings/RemoteIP/10.", "CfgTool/Settings/RemotePort/1959",
                          "CfgTool/Settings/RemoteIP/10.1", "CfgTool/Settings/RemotePort/1959"}));
    QCOMPARE(rig.host.values.RemoteIP, QString("10.1"));
    QCOMPARE(rig.settings.durable("CfgTool", "Settings", "RemoteIP"), QString("10.1"));
}

void TestLogOn::passwordMirrorsIntoMainWindow()
{
    Rig rig;
    QTest::keyClicks(rig.dialog->txtLogOnPassword(), "qu");
    // Every keystroke copies the password into the host and RunValues, without starting a log-on.
    QCOMPARE(rig.host.adminPassword, QString("qu"));
    QCOMPARE(rig.host.values.LogOnPassword, QString("qu"));
    QVERIFY(rig.host.calls.isEmpty()); // before any log-on
}

void TestLogOn::logOnStates_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("calls");
    QTest::addColumn<bool>("buttonAfter");
    QTest::addColumn<QStringList>("message");

    // An empty password skips the host entirely and leaves the button enabled.
    QTest::newRow("empty password: nothing")
        << "" << true << false << false << true << QStringList();
    // No answer: the time-out box, and the button is enabled again for another try.
    QTest::newRow("no answer: time-out message")
        << "quill" << false << false << true << true << QStringList{kTimeOut};
    // The server answers, but the hook calls LogOnRejected, which shows the password message and
    // re-enables the button.
    QTest::newRow("refused: password message")
        << "wrong" << true << true << true << true << kRefused;
    // Accepted: no box, and the button stays disabled while the totals load.
    QTest::newRow("accepted: waits for the totals")
        << "quill" << true << false << true << false << QStringList();
}

void TestLogOn::logOnStates()
{
    QFETCH(QString, password);
    QFETCH(bool, answer);
    QFETCH(bool, refused);
    QFETCH(bool, calls);
    QFETCH(bool, buttonAfter);
    QFETCH(QStringList, message);

    Rig rig("10.0.0.5");
    rig.dialog->txtLogOnPassword()->setText(password);
    rig.host.answer = answer;
    bool disabledDuringCall = false;
    bool animatingDuringCall = false;
    // The hook runs inside LogOnAndLoad, so it sees the dialog mid-attempt; the 300 ms it advances
    // is two animation ticks.
    rig.host.duringLogOn = [&] {
        disabledDuringCall = !rig.dialog->btnLogOn()->isEnabled();
        animatingDuringCall = rig.dialog->tmrRotate()->isEnabled();
        rig.clock.advance(300);
        if (refused)
            rig.dialog->LogOnRejected();
    };
    rig.click();

    if (calls) {
        // The address is sent with the fixed port, then the log-on with the client code "OS-DBT".
        // FTPPort falls back to "21" when no FTPPort setting exists.
        QCOMPARE(rig.host.calls, QStringList({"SetServer(10.0.0.5,1959)",
                                              "LogOnAndLoad(OS-DBT," + password + ")"}));
        QVERIFY(disabledDuringCall);
        QVERIFY(animatingDuringCall);
        QCOMPARE(rig.host.values.FTPPort, QString("21"));
    } else {
        QVERIFY(rig.host.calls.isEmpty());
        QCOMPARE(rig.host.values.FTPPort, QString());
    }
    QCOMPARE(rig.dialog->btnLogOn()->isEnabled(), buttonAfter);
    // Every outcome stops the timer and resets the frame to -1.
    QVERIFY(!rig.dialog->tmrRotate()->isEnabled());
    QCOMPARE(rig.dialog->searchFrame(), -1);
    if (message.isEmpty()) {
        QVERIFY(rig.boxes.shown.isEmpty());
    } else {
        QCOMPARE(rig.boxes.shown.size(), 1);
        QCOMPARE(rig.boxes.shown[0].lines, message);
        QCOMPARE(rig.boxes.shown[0].title, QString("Log-On Failed"));
        QVERIFY(rig.boxes.shown[0].icon == MessageBoxes::Icon::Exclamation);
    }
    QVERIFY(rig.host.values.LogOnOpen);
    QCOMPARE(rig.host.ends, 0);

    // A disabled button (logged on) ignores further clicks; otherwise the
    // administrator can try again.
    rig.host.calls.clear();
    // Calling the handler directly shows that a disabled button's handler makes no call, and that
    // an empty password makes none either.
    rig.dialog->btnLogOn_Click();
    QCOMPARE(rig.host.calls.isEmpty(), !buttonAfter || password.isEmpty());
}

void TestLogOn::ftpPortFromSettings()
{
    // A site's FTP port for the upload, taken at every log-on attempt.
    Rig rig("10.0.0.5");
    // The FTP port is read from settings at every attempt. The button is re-enabled by hand
    // because an accepted log-on, the host's default answer, leaves it disabled.
    rig.settings.write("CfgTool", "Settings", "FTPPort", "2121");
    rig.dialog->txtLogOnPassword()->setText("quill");
    rig.click();
    QCOMPARE(rig.host.values.FTPPort, QString("2121"));
    rig.dialog->btnLogOn()->setEnabled(true);
    rig.settings.write("CfgTool", "Settings", "FTPPort", "4021");
    rig.click();
    QCOMPARE(rig.host.values.FTPPort, QString("4021"));
}

void TestLogOn::emptyAddressIsNotRefused()
{
    Rig rig;
    rig.host.answer = false;
    rig.dialog->txtLogOnPassword()->setText("quill");
    // An empty address is not checked by the dialog: SetServer gets an empty string, and the
    // failure shows as a time-out.
    rig.click();
    QCOMPARE(rig.host.calls.value(0), QString("SetServer(,1959)"));
    QCOMPARE(rig.boxes.shown.size(), 1);
    QCOMPARE(rig.boxes.shown[0].lines, QStringList{kTimeOut});
}

void TestLogOn::searchAnimation()
{
    Rig rig;
    rig.dialog->txtLogOnPassword()->setText("quill");
    QList<int> frames;
    rig.host.answer = false;
    rig.host.duringLogOn = [&] {
        // Inside the call the frame starts at -1; each 150 ms tick moves through 0, 1, 2, 3 and
        // wraps back to 0.
        frames << rig.dialog->searchFrame();
        for (int tick = 0; tick < 6; ++tick) {
            rig.clock.advance(150);
            frames << rig.dialog->searchFrame();
        }
    };
    rig.click();
    QCOMPARE(frames, (QList<int>{-1, 0, 1, 2, 3, 0, 1}));
    QCOMPARE(rig.dialog->searchFrame(), -1);
    // The next attempt starts again from the first frame.
    frames.clear();
    rig.host.duringLogOn = [&] {
        // The next attempt's first tick shows frame 0 again, not the frame after where the last
        // attempt stopped.
        rig.clock.advance(150);
        frames << rig.dialog->searchFrame();
    };
    rig.click();
    QCOMPARE(frames, QList<int>{0});
    // No ticks once stopped.
    rig.clock.advance(1000);
    QCOMPARE(rig.dialog->searchFrame(), -1);
}

void TestLogOn::enterInPasswordBox_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("logsOn");
    // Only Return in the password box with a non-empty password logs on; Return in the address box
    // does nothing.
    QTest::newRow("password box") << "txtLogOnPassword"
                                  << "quill" << true;
    QTest::newRow("password box, empty") << "txtLogOnPassword"
                                         << "" << false;
    QTest::newRow("address box") << "txtRemoteIP"
                                 << "quill" << false;
}

void TestLogOn::enterInPasswordBox()
{
    QFETCH(QString, box);
    QFETCH(QString, password);
    QFETCH(bool, logsOn);
    Rig rig("10.0.0.5");
    rig.dialog->show();
    rig.dialog->txtLogOnPassword()->setText(password);
    auto* target = rig.dialog->findChild<QLineEdit*>(box);
    QVERIFY(target);
    // A press alone does nothing: the release logs on.
    QTest::keyPress(target, Qt::Key_Return);
    QCoreApplication::processEvents();
    QVERIFY(rig.host.calls.isEmpty());
    QVERIFY(rig.dialog->isVisible());
    QTest::keyRelease(target, Qt::Key_Return);
    QCoreApplication::processEvents();
    QCOMPARE(!rig.host.calls.isEmpty(), logsOn);
    // A log-on makes exactly two host calls: SetServer and then LogOnAndLoad.
    QCOMPARE(rig.host.calls.size(), logsOn ? 2 : 0);
}

void TestLogOn::rejectionIgnoredWhenClosed()
{
    Rig rig;
    // A rejection that arrives after the dialog has been marked closed shows no box.
    rig.host.values.LogOnOpen = false;
    rig.dialog->LogOnRejected();
    QVERIFY(rig.boxes.shown.isEmpty());
}

void TestLogOn::closingBeforeLogOnEndsTool_data()
{
    QTest::addColumn<bool>("mainVisible");
    QTest::addColumn<int>("ends");
    // Closing ends the tool only while the main window is hidden, that is, before the totals have
    // arrived.
    QTest::newRow("main window hidden: the tool ends") << false << 1;
    QTest::newRow("main window shown (totals arrived)") << true << 0;
}

void TestLogOn::closingBeforeLogOnEndsTool()
{
    QFETCH(bool, mainVisible);
    QFETCH(int, ends);
    Rig rig;
    rig.dialog->show();
    rig.host.mainVisible = mainVisible;
    // Escape does not close the dialog.
    QTest::keyClick(rig.dialog, Qt::Key_Escape);
    QVERIFY(rig.dialog->isVisible());
    QCOMPARE(rig.host.ends, 0);
    // Closing clears LogOnOpen and hides the dialog; the deletion waits for the event loop.
    rig.dialog->close();
    QCOMPARE(rig.host.ends, ends);
    QVERIFY(!rig.host.values.LogOnOpen);
    QVERIFY(!rig.dialog->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(rig.dialog.isNull(), 10000); // deleted once events run
}

void TestLogOn::closedDuringLogOnWait()
{
    Rig rig("10.0.0.5");
    rig.dialog->show();
    rig.dialog->txtLogOnPassword()->setText("quill");
    rig.host.answer = false;
    rig.host.duringLogOn = [&] {
        // The dialog closes, and deferred deletes are forced, inside the log-on call, so the
        // failure path runs after the dialog is gone. Because the main window is hidden, the close
        // also ends the tool once.
        rig.dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        rig.clock.advance(500);
    };
    rig.click();
    QCOMPARE(rig.host.ends, 1);
    QVERIFY(rig.boxes.shown.isEmpty()); // nothing is shown by a dialog that is gone
    QTRY_VERIFY_WITH_TIMEOUT(rig.dialog.isNull(), 10000);
}

void TestLogOn::passwordNeverStored()
{
    Rig rig("10.0.0.5");
    rig.host.answer = false;
    // The password is typed key by key, so every intermediate write is checked as well.
    QTest::keyClicks(rig.dialog->txtLogOnPassword(), "s3cret-quill");
    rig.click();
    for (const QString& w : rig.settings.writes)
        QVERIFY2(!w.contains("s3cret"), qPrintable(w));
}

// A failed log-on says what happened: the time-out message only when no
// server answered; a refusal (the server, its rounds, its certificate) in
// the component's own words, line by line.
void TestLogOn::failureMessages_data()
{
    using F = groupservice::LogOnFailure;
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("lines");
    // NoAnswer shows the fixed time-out line and ignores the error text.
    QTest::newRow("no answer") << int(F::NoAnswer) << "No answer within 15 seconds."
                               << QStringList{kTimeOut};
    // Other failures show "Log-On Failed." followed by the error text split at each newline, one
    // line per box line.
    QTest::newRow("too many rounds")
        << int(F::Refused) << "The server asks for 2000001 rounds of password hashing."
        << QStringList{"Log-On Failed.", "The server asks for 2000001 rounds of password hashing."};
    QTest::newRow("certificate changed")
        << int(F::CertificateChanged) << "The certificate has changed.\nTrusted: AA\nNow: BB"
        << QStringList{"Log-On Failed.", "The certificate has changed.", "Trusted: AA", "Now: BB"};
    QTest::newRow("not secure") << int(F::NotSecure) << "Can't set up a secure (TLS) connection."
                                << QStringList{"Log-On Failed.",
                                               "Can't set up a secure (TLS) connection."};
}

void TestLogOn::failureMessages()
{
    QFETCH(int, failure);
    QFETCH(QString, error);
    QFETCH(QStringList, lines);
    Rig rig("10.0.0.5");
    rig.host.answer = false;
    rig.host.failure = groupservice::LogOnFailure(failure);
    rig.host.error = error;
    rig.dialog->txtLogOnPassword()->setText("quill");
    rig.click();
    QCOMPARE(rig.boxes.shown.size(), 1);
    QCOMPARE(rig.boxes.shown[0].lines, lines);
    QCOMPARE(rig.boxes.shown[0].title, QString("Log-On Failed"));
    // Any failure leaves the button enabled for another try.
    QVERIFY(rig.dialog->btnLogOn()->isEnabled());
}

// The group tool's trust: asked once with the fingerprint and how to check
// it; kept under "CfgTool", "Settings", "ServerFingerprint" only when the
// administrator says yes; a fingerprint typed in another usual form is kept
// in the standard one, a malformed one refused.
void TestLogOn::certificateTrust()
{
    MemorySettingsStore settings;
    FakePrompter prompter;
    grouptool::ServerCertificateTrust trust(settings, prompter);
    // A fingerprint of 32 colon-separated hex bytes: AB, thirty times 01, then EF.
    const QString fingerprint = "AB:" + QString("01:").repeated(30) + "EF";
    const groupservice::ServerCertificate certificate{"server.example", 1959, fingerprint};
    QVERIFY(trust.trustedFingerprint().isEmpty());

    // The answer no: trustFirstUse returns false, nothing is stored, and the prompt defaults to No
    // and shows the fingerprint, the host and port, and how to check it.
    prompter.answers = {false};
    QVERIFY(!trust.trustFirstUse(certificate));
    QCOMPARE(prompter.shown.size(), 1);
    const grouptool::Prompt& asked = prompter.shown[0];
    QCOMPARE(asked.buttons, grouptool::Prompt::Buttons::YesNo);
    QVERIFY(asked.noByDefault);
    QVERIFY(asked.lines.contains(fingerprint));
    QVERIFY(asked.text().contains("nolvar-server fingerprint --db"));
    QVERIFY(asked.text().contains("server.example port 1959"));
    QVERIFY(trust.trustedFingerprint().isEmpty());

    // The answer yes stores the fingerprint as given and trusts it from then on.
    prompter.answers = {true};
    QVERIFY(trust.trustFirstUse(certificate));
    QCOMPARE(settings.read("CfgTool", "Settings", "ServerFingerprint"), fingerprint);
    QCOMPARE(trust.trustedFingerprint(), fingerprint);

    // Another certificate's fingerprint, typed as openssl prints it.
    const QString renewed = "CD:" + QString("02:").repeated(30) + "EF";
    // Colons removed, lower-cased and prefixed with "SHA256 Fingerprint=", the way openssl prints
    // it; trust stores it in the upper-case colon form.
    const QString typed = QString(renewed).remove(':').toLower();
    QVERIFY(trust.trust("SHA256 Fingerprint=" + typed));
    QCOMPARE(settings.read("CfgTool", "Settings", "ServerFingerprint"), renewed);
    QCOMPARE(trust.trustedFingerprint(), renewed);
    // Free text and a truncated fingerprint are both refused, and the stored fingerprint stays the
    // renewed one.
    QVERIFY(!trust.trust("not a fingerprint"));
    QVERIFY(!trust.trust(fingerprint.left(20)));
    QCOMPARE(trust.trustedFingerprint(), renewed);
}

// QTEST_MAIN builds a QApplication, which the dialog's widgets need.
QTEST_MAIN(TestLogOn)
#include "tst_logon.moc"
