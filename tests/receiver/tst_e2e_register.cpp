// End to end on loopback: a user who is not registered registers through the
// form and is logged on; a wrong password opens the prompt, and the password
// typed there logs on. A QTcpServer on 127.0.0.1 plays the server; the control
// runs on the real clock and the real TCP socket.

#include "platform/testing/fakeshell.h"
#include "platform/testing/fakesystemnotifier.h"
#include "platform/testing/memorysecretstore.h"
#include "platform/testing/memorysettingsstore.h"
#include "receiver/forms/alertslots.h"
#include "receiver/forms/frmmsgbox.h"
#include "receiver/forms/frmpassword.h"
#include "receiver/forms/frmregister.h"
#include "receiver/forms/registrationcontroller.h"
#include "receiver/listerra.h"
#include "receiver/listerraservices.h"

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace listerra;

namespace {

// Answers "REGNEW" with "REG|OK|||" and each "LOGON" with the next scripted
// reply ("LOGON|OK|||" once the script is used up).
class LoopbackServer : public QObject
{
public:
    // Each accepted socket is counted, and its readyRead is routed to read with that socket. Lines
    // from several connections, such as the two log-ons after a refusal, therefore collect in one
    // list.
    LoopbackServer()
    {
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            // The loop takes every pending connection, because one newConnection signal can stand
            // for more than one.
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++connections;
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { read(s); });
            }
        });
    }
    // Port 0 lets the system pick a free port, which port() reports for the GLOBAL_NOLVARTCP
    // setting.
    bool listen() { return server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0); }
    quint16 port() const { return server.serverPort(); }

    // lines holds each received line without its LF, in arrival order across all connections.
    // logOnReplies is consumed from the front, and connections counts accepted sockets.
    QStringList lines;
    QStringList logOnReplies;
    int connections = 0;

private:
    void read(QTcpSocket* s)
    {
        // Each socket has its own buffer, so a line split across two reads is joined. Only
        // LF-terminated lines are handled, and the rest waits for the next readyRead.
        QByteArray& buffer = buffers[s];
        buffer += s->readAll();
        qsizetype lf;
        while ((lf = buffer.indexOf('\n')) >= 0) {
            const QString line = QString::fromLatin1(buffer.left(lf));
            // Removing lf + 1 bytes drops the line together with its LF. For the buffer
            // "LOGON|a\nRE", lf is 7 and "RE" is left.
            buffer.remove(0, lf + 1);
            lines << line;
            // The reply goes back on the socket the line came from. Lines that are neither REGNEW
            // nor LOGON are recorded but get no answer.
            if (line.startsWith(QLatin1String("REGNEW|")))
                s->write("REG|OK|||\n");
            else if (line.startsWith(QLatin1String("LOGON|")))
                s->write(logOnReplies.isEmpty() ? QByteArray("LOGON|OK|||\n")
                                                : logOnReplies.takeFirst().toLatin1() + '\n');
        }
    }

    QTcpServer server;
    QHash<QTcpSocket*, QByteArray> buffers;
};

// Builds a control on in-memory settings and secrets with a fake shell and notifier. Tear-down has
// a set order: StopNol, destroy the control, close message boxes, flush deferred deletes, then
// reset alert slots.
struct Receiver
{
    Receiver()
    {
        // Resets first so slots left over from an earlier test cannot affect this control's
        // alerts.
        ResetAlertSlots();
        settings = std::make_shared<platform::testing::MemorySettingsStore>();
        secrets = std::make_shared<platform::testing::MemorySecretStore>();
        ListerraServices s;
        s.settings = settings;
        s.secrets = secrets;
        s.shell = std::make_shared<platform::testing::FakeShell>();
        s.notifier = std::make_shared<platform::testing::FakeSystemNotifier>();
        // The log-on reports this address; the connection goes to loopback.
        s.localAddress = [] { return QStringLiteral("192.0.2.10"); };
        // The control is owned only by the unique_ptr and has no parent widget.
        control = std::make_unique<Listerra>(std::move(s));
    }
    ~Receiver()
    {
        // StopNol runs while the control still exists. Message boxes left behind are closed
        // afterwards and deleted by the DeferredDelete flush before the slots are reset.
        control->StopNol();
        control.reset();
        CloseAllMessageBoxes();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ResetAlertSlots();
    }
    // set and get use the same application and section the tests write under, so a test can preset
    // keys such as Registered and check them afterwards.
    void set(const QString& key, const QString& value)
    {
        settings->write(QStringLiteral("TarvoPVT"), QStringLiteral("Settings"), key, value);
    }
    QString get(const QString& key) const
    {
        return settings->read(QStringLiteral("TarvoPVT"), QStringLiteral("Settings"), key);
    }
    // dynamic_cast gives null if registration() is not a RegistrationController; callers
    // dereference the result without checking.
    RegistrationController* registration() const
    {
        return dynamic_cast<RegistrationController*>(&control->registration());
    }

    std::shared_ptr<platform::testing::MemorySettingsStore> settings;
    std::shared_ptr<platform::testing::MemorySecretStore> secrets;
    std::unique_ptr<Listerra> control;
};

// Replaces the whole content (select all, Delete, then typing), so a prefilled value such as the
// server IP is not mixed with the new text.
void type(QLineEdit* box, const QString& text)
{
    box->setFocus();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
}

} // namespace

class TestE2ERegister : public QObject
{
    Q_OBJECT

private slots:
    void unregisteredUser_registersThroughForm_andIsLoggedOn()
    {
        // server is declared before r, so r is destroyed first and the control stops while the
        // server still exists.
        LoopbackServer server;
        QVERIFY(server.listen());
        Receiver r;
        r.set("GLOBAL_NOLVARTCP",
              QStringLiteral("GLOBAL_NOLVARTCP|1|1|127.0.0.1|%1|||\n").arg(server.port()));
        // Each spy keeps the arguments of every emission: [n][0] is the outcome and [n][1] the
        // reason of the n-th response.
        QSignalSpy registerResponses(r.control.get(), &Listerra::RcvdRegisterResponse);
        QSignalSpy logOnResponses(r.control.get(), &Listerra::RcvdLogonResponse);
        QSignalSpy registerErrors(r.control.get(), &Listerra::RegisterError);

        r.control->GoNolCOM();
        r.control->LogOn(); // not registered: the form opens, nothing is sent
        frmRegister* form = r.registration()->registerForm();
        QVERIFY(form);
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QCOMPARE(form->txtServerIP()->text(), QStringLiteral("127.0.0.1"));
        // Zero connections shows that opening the form sent nothing to the server.
        QCOMPARE(server.connections, 0);

        type(form->EmailBox(), "ann@example.org");
        type(form->ConfirmEmailBox(), "ann@example.org");
        type(form->txtPassword(), "pw");
        // The expected nickname follows from these two names: "aNN" appears as "Ann" and "lee"
        // adds "L", giving "AnnL" in the REGNEW line and in the NickName setting.
        type(form->FirstNameBox(), "aNN");
        type(form->LastNameBox(), "lee");
        QTest::mouseClick(form->btnRegister(), Qt::LeftButton);

        QTRY_COMPARE_WITH_TIMEOUT(registerResponses.size(), 1, 10000);
        QCOMPARE(registerResponses[0][0].value<Listerra::NolOutcome>(), Listerra::Nol_Success);
        QCOMPARE(registerResponses[0][1].value<Listerra::NolRegisterReason>(),
                 Listerra::Nol_OK_For_Register);
        QTRY_COMPARE_WITH_TIMEOUT(logOnResponses.size(), 1, 10000);
        QCOMPARE(logOnResponses[0][0].value<Listerra::NolOutcome>(), Listerra::Nol_Success);
        QCOMPARE(r.control->State(), Listerra::Online);
        QVERIFY(registerErrors.isEmpty());

        // The REGNEW line carries the current month as MM/yyyy, so the expected text is built at
        // run time.
        const QString month = QDate::currentDate().toString("MM/yyyy");
        QCOMPARE(server.lines.value(0),
                 "REGNEW||ann@example.org|AnnL|aNN|lee|pw|192.0.2.10|||1024||1|True||||||0|||||" +
                     month + "|3.0|0||CC-RO||||||");
        QCOMPARE(server.lines.value(1),
                 QStringLiteral("LOGON|CC-RO|ann@example.org|192.0.2.10|CC-RO|1024|1024|1024|0|"
                                "3.0|0|pw|CC-RO|CC-RO|||2|0|||"));
        // Registration and the log-on that follows share one connection.
        QCOMPARE(server.connections, 1);

        QVERIFY(r.control->Registered());
        QCOMPARE(r.get("Registered"), QStringLiteral("True"));
        QCOMPARE(r.get("NickName"), QStringLiteral("AnnL"));
        QCOMPARE(r.get("SUPswd"), QString()); // the password is in the secret store only
        QCOMPARE(r.secrets->readSecret("TarvoPVT", "SUPswd"), QStringLiteral("pw"));

        // The success panel; its OK closes the form.
        QCOMPARE(form->frameSuccessLeftTwips(), 360);
        QTest::mouseClick(form->btnOK(), Qt::LeftButton);
        QVERIFY(!r.registration()->IsRegisterFormOpen());
    }

    void wrongPassword_opensPrompt_andItsPasswordLogsOn()
    {
        LoopbackServer server;
        QVERIFY(server.listen());
        // The first LOGON gets this refusal. The second finds the script empty and gets
        // "LOGON|OK|||".
        server.logOnReplies << "LOGON|FAILED|ERR:Password Incorrect|||";
        Receiver r;
        r.set("GLOBAL_NOLVARTCP",
              QStringLiteral("GLOBAL_NOLVARTCP|1|1|127.0.0.1|%1|||\n").arg(server.port()));
        r.set("Registered", "True");
        r.set("Email Address", "ann@example.org");
        // This stale password goes out in the first LOGON, which the "|stale|" check confirms.
        r.secrets->writeSecret("TarvoPVT", "SUPswd", "stale");
        QSignalSpy logOnResponses(r.control.get(), &Listerra::RcvdLogonResponse);

        r.control->GoNolCOM();
        r.control->LogOn();
        QTRY_COMPARE_WITH_TIMEOUT(logOnResponses.size(), 1, 10000);
        QCOMPARE(logOnResponses[0][0].value<Listerra::NolOutcome>(), Listerra::Nol_Fail);
        QCOMPARE(logOnResponses[0][1].value<Listerra::NolLogOnReason>(),
                 Listerra::Nol_Cant_Logon_Your_Password_Incorrect_For_LogOn);
        QVERIFY(server.lines.value(0).contains("|stale|"));

        frmPassword* prompt = r.registration()->passwordForm();
        QVERIFY(prompt);
        QVERIFY(QTest::qWaitForWindowExposed(prompt));
        // A wrong password opens only the password prompt, not the registration form.
        QVERIFY(!r.registration()->IsRegisterFormOpen());

        type(prompt->txtPassword(), "fresh");
        // Return in the password box submits the prompt.
        QTest::keyClick(prompt->txtPassword(), Qt::Key_Return);

        QTRY_COMPARE_WITH_TIMEOUT(logOnResponses.size(), 2, 10000);
        QCOMPARE(logOnResponses[1][0].value<Listerra::NolOutcome>(), Listerra::Nol_Success);
        QCOMPARE(r.control->State(), Listerra::Online);
        QCOMPARE(server.lines.value(1),
                 QStringLiteral("LOGON|CC-RO|ann@example.org|192.0.2.10|CC-RO|1024|1024|1024|0|"
                                "3.0|0|fresh|CC-RO|CC-RO|||2|0|||"));
        QCOMPARE(server.connections, 2); // the refusal closed the first connection
        // The password typed in the prompt replaces the stale one in the secret store, and the
        // prompt is gone once the log-on succeeds.
        QCOMPARE(r.secrets->readSecret("TarvoPVT", "SUPswd"), QStringLiteral("fresh"));
        QCOMPARE(r.control->MyPassword(), QStringLiteral("fresh"));
        QVERIFY(!r.registration()->passwordForm());
    }
};

QTEST_MAIN(TestE2ERegister)
#include "tst_e2e_register.moc"
