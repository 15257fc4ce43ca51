// Who may register on the server program, driven from outside on loopback:
// closed registration (the default) refuses every REGNEW that would make
// someone registered, also after a stranger put himself on a list by FTP; a
// listed person gets in with the administrator's temporary password, typed
// into the receiver's password prompt; open registration is kept in the
// database until closed again; a reset works for a person who never
// registered.

#include "../ftpupload.h"
#include "../serverprocess.h"
#include "../testreceiver.h"

#include "components/groupservice/nolgroupcom.h"
#include "platform/qtclock.h"
#include "receiver/forms/frmpassword.h"
#include "receiver/forms/registrationcontroller.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>

#include "server/store/serverdatabase.h"

namespace {

const QByteArray kClosed = "REG|FAILED|ERR:Registration is closed on this server. Ask your "
                           "administrator for a temporary password.|||\n";

QByteArray logOnLine(const QString& email, const QString& password)
{
    return QStringLiteral("LOGON|CC-RO|%1|192.0.2.11|CC-RO|1024|1024|1024|0|3.0|0|%2|CC-RO|CC-RO|"
                          "||2|0|||\n")
        .arg(email, password)
        .toLatin1();
}

QByteArray regNewLine(const QString& email, const QString& password)
{
    return QStringLiteral("REGNEW||%1|Nick|First|Last|%2|||||||||||||||||||||||||||\n")
        .arg(email, password)
        .toLatin1();
}

// One line sent on a new connection; the first line of the answer.
QByteArray ask(quint16 port, const QByteArray& line)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(30000))
        return "no connection";
    s.write(line);
    QByteArray got;
    for (int i = 0; i < 600 && !got.contains('\n'); ++i) {
        if (!s.waitForReadyRead(100) && s.state() != QAbstractSocket::ConnectedState)
            break;
        got += s.readAll();
    }
    return got.left(got.indexOf('\n') + 1);
}

QVariant scalar(const QString& dbPath, const QString& sql, const QString& value)
{
    nolserver::ServerDatabase db(dbPath);
    QString error;
    if (!db.open("quill", &error))
        return QVariant(error);
    QSqlQuery q(db.connection());
    q.prepare(sql);
    q.addBindValue(value);
    if (!q.exec() || !q.next())
        return QVariant();
    const QVariant v = q.value(0);
    q.finish();
    return v;
}

// The administrator's "Get It": the temporary password the server hands out.
QString resetThroughGroupService(quint16 groupPort, const QString& fingerprint,
                                 const QString& email)
{
    groupservice::PinnedCertificateTrust trust(fingerprint);
    NolGroupCOM com(platform::QtClock::instance());
    com.setCertificateTrust(&trust);
    QSignalSpy messages(&com, &NolGroupCOM::ServerMessage);
    if (!com.SetServer("127.0.0.1", QString::number(groupPort)) ||
        !com.LogOnAndLoad("OS-DBT", "quill") || !com.GetUserPassword(email))
        return QString();
    if (messages.isEmpty() && !messages.wait(30000))
        return QString();
    const QString text = messages.last().at(0).toString();
    com.Disconnect();
    return text.section(QStringLiteral("password is: "), 1).section(u'\r', 0, 0);
}

} // namespace

class TestServerRegistration : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    int folders = 0;
    QString folder() { return dir.filePath(QStringLiteral("r%1").arg(++folders)); }

private slots:
    // Closed by default: no REGNEW registers anyone; a listed person
    // without a password is sent to the password prompt.
    void closedByDefault()
    {
        const QString db = dir.filePath("closed.db");
        ServerProcess server(db);
        QVERIFY2(server.start(), qPrintable(server.log()));
        QVERIFY(server.log().contains("registration closed"));
        // Listed (in a group), never registered.
        QCOMPARE(ask(server.port(), regNewLine("bert.brandt@example.org", "mine now")), kClosed);
        // Unknown: the same answer (nothing tells who is listed).
        QCOMPARE(ask(server.port(), regNewLine("stranger@evil.example", "x")), kClosed);
        QCOMPARE(ask(server.port(), logOnLine("bert.brandt@example.org", "mine now")),
                 QByteArray("LOGON|FAILED|ERR:Password Incorrect|||\n"));
        // The registered demo person still logs on.
        QCOMPARE(ask(server.port(), logOnLine("demo@example.org", "demo")),
                 QByteArray("LOGON|OK|||\n"));
        server.stop();
        QCOMPARE(
            scalar(db, "SELECT registered FROM people WHERE email = ?", "bert.brandt@example.org")
                .toInt(),
            0);
        QCOMPARE(scalar(db, "SELECT COUNT(*) FROM people WHERE email = ?", "stranger@evil.example")
                     .toInt(),
                 0);
    }

    // A stranger adds himself to a group with the default FTP account, then
    // registers: refused, and he can't log on.
    void strangerUploadAndRegisterRefused()
    {
        const QString db = dir.filePath("chain.db");
        ServerProcess server(db);
        QVERIFY2(server.start({"--ftp-port", "0", "--legacy-ftp-account"}),
                 qPrintable(server.log()));
        server.waitForLog("FTP pickup listening on");
        const quint16 ftp = ftpPortIn(server.log());
        if (ftp == 0 && server.log().contains("pyftpdlib"))
            QSKIP("no python3 with pyftpdlib (scripts/bootstrap installs it)");
        QVERIFY2(ftp != 0, qPrintable(server.log()));
        QCOMPARE(upload(ftp, "PList.txt", goodFile("DEMO", {"Eve,Evil,eve@evil.example,Eve"})),
                 CURLE_OK);
        QVERIFY2(server.waitForLog("group DEMO extended: 1 people added"),
                 qPrintable(server.log()));
        QCOMPARE(ask(server.port(), regNewLine("eve@evil.example", "eve")), kClosed);
        QCOMPARE(ask(server.port(), logOnLine("eve@evil.example", "eve")),
                 QByteArray("LOGON|FAILED|ERR:Password Incorrect|||\n"));
        server.stop();
        QCOMPARE(scalar(db, "SELECT password_hash FROM people WHERE email = ?", "eve@evil.example")
                     .toString(),
                 QString(""));
    }

    // --registration open is kept until --registration closed.
    void openIsKeptUntilClosed()
    {
        const QString db = dir.filePath("open.db");
        {
            ServerProcess server(db);
            QVERIFY2(server.start({"--registration", "open"}), qPrintable(server.log()));
            QVERIFY(server.log().contains("registration open"));
        }
        {
            ServerProcess server(db);
            QVERIFY2(server.start(), qPrintable(server.log()));
            QVERIFY(server.log().contains("registration open"));
            // Open: a listed person registers and logs on as before.
            QCOMPARE(ask(server.port(), regNewLine("carla.costa@example.org", "pw1")),
                     QByteArray("REG|OK|||\n"));
            QCOMPARE(ask(server.port(), logOnLine("carla.costa@example.org", "pw1")),
                     QByteArray("LOGON|OK|||\n"));
            // Not listed: refused as before.
            QVERIFY(ask(server.port(), regNewLine("stranger@evil.example", "x"))
                        .contains("not associated with any groups"));
        }
        ServerProcess server(db);
        QVERIFY2(server.start({"--registration", "closed"}), qPrintable(server.log()));
        QVERIFY(server.log().contains("registration closed"));
        QCOMPARE(ask(server.port(), regNewLine("dev.dubois@example.org", "pw")), kClosed);
        // Registered people keep their passwords.
        QCOMPARE(ask(server.port(), logOnLine("carla.costa@example.org", "pw1")),
                 QByteArray("LOGON|OK|||\n"));
        ServerProcess wrong(dir.filePath("wrong.db"));
        QVERIFY(!wrong.start({"--registration", "maybe"}));
        QVERIFY2(wrong.log().contains("--registration is \"open\" or \"closed\""),
                 qPrintable(wrong.log()));
    }

    // Closed: the real receiver of a listed person is asked for its
    // password; the administrator's temporary password, typed there, logs
    // it on. A stranger's REGNEW after the reset is refused.
    void temporaryPasswordThroughThePrompt()
    {
        ServerProcess server(dir.filePath("prompt.db"));
        QVERIFY2(server.start(), qPrintable(server.log()));
        const QString email = "farid.fischer@example.org";
        Receiver r(folder(), server.port(), email, "guess");
        QSignalSpy logOns(r.control.get(), &Listerra::RcvdLogonResponse);
        r.control->LogOn();
        QTRY_COMPARE_WITH_TIMEOUT(logOns.count(), 1, 30000);
        QCOMPARE(logOns.at(0).at(1).value<Listerra::NolLogOnReason>(),
                 Listerra::Nol_Cant_Logon_Your_Password_Incorrect_For_LogOn);
        auto* registration =
            dynamic_cast<listerra::RegistrationController*>(&r.control->registration());
        QVERIFY(registration);
        QTRY_VERIFY_WITH_TIMEOUT(registration->passwordForm(), 30000);

        const QString temporary =
            resetThroughGroupService(server.groupPort(), server.fingerprint(), email);
        QCOMPARE(temporary.size(), 12);
        listerra::frmPassword* prompt = registration->passwordForm();
        QVERIFY(prompt);
        prompt->txtPassword()->setText(temporary);
        QTest::keyClick(prompt->txtPassword(), Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(logOns.count(), 2, 30000);
        QCOMPARE(logOns.at(1).at(0).value<Listerra::NolOutcome>(), Listerra::Nol_Success);
        QCOMPARE(r.control->State(), Listerra::Online);

        QVERIFY(ask(server.port(), regNewLine(email, "stolen"))
                    .contains("already registered and the password is incorrect"));
    }

    // A reset for a person who never registered works in either mode: the
    // temporary password logs on, and registering with it (a receiver that
    // was never registered shows its register form) passes.
    void resetOfUnregisteredPerson_data()
    {
        QTest::addColumn<QString>("registration");
        QTest::newRow("closed (the default)") << "";
        QTest::newRow("open") << "open";
    }
    void resetOfUnregisteredPerson()
    {
        QFETCH(QString, registration);
        const QString db = dir.filePath("reset-" + registration + ".db");
        ServerProcess server(db);
        QVERIFY2(server.start(registration.isEmpty() ? QStringList()
                                                     : QStringList{"--registration", registration}),
                 qPrintable(server.log()));
        const QString email = "hugo.horvat@example.org";
        QCOMPARE(scalar(db, "SELECT registered FROM people WHERE email = ?", email).toInt(), 0);
        const QString temporary =
            resetThroughGroupService(server.groupPort(), server.fingerprint(), email);
        QCOMPARE(temporary.size(), 12);
        QCOMPARE(ask(server.port(), logOnLine(email, temporary)), QByteArray("LOGON|OK|||\n"));
        // A stranger can't register over it.
        QVERIFY(ask(server.port(), regNewLine(email, "stolen"))
                    .contains("already registered and the password is incorrect"));
        QCOMPARE(ask(server.port(), regNewLine(email, temporary)), QByteArray("REG|OK|||\n"));
        QCOMPARE(ask(server.port(), logOnLine(email, "stolen")),
                 QByteArray("LOGON|FAILED|ERR:Password Incorrect|||\n"));
    }
};

QTEST_MAIN(TestServerRegistration)
#include "tst_serverregistration.moc"
