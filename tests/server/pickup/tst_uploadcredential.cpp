// Who may upload a people list: the server program with its real FTP child,
// driven from outside on loopback. Only the holder of a one-time credential
// that the group service handed to the logged-on administrator gets in; the
// fixed account of older group tools, a used credential and one presented by
// someone else (another address, or after the session that asked for it
// ended) are refused and apply nothing. The session that asked is told what
// became of its list. The credential and its list travel only inside TLS,
// with the group service's certificate, which the group tool's FTP client
// pins as it does for the group service; a capture of the loopback shows no
// people list in clear.

#include "../ftpupload.h"
#include "../serverprocess.h"
#include "databasevalue.h"
#include "loopbackcapture.h"

#include "components/ftp/nolftp.h"
#include "components/groupservice/nolgroupcom.h"
#include "platform/qtclock.h"
#include "platform/tlscertificates.h"

#include "server/store/serverdatabase.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

#include <memory>

namespace {

int groupsNamed(const QString& db, const QString& group)
{
    return scalar(db, QStringLiteral("SELECT COUNT(*) FROM groups WHERE name = '%1'").arg(group))
        .toInt();
}

int peopleAt(const QString& db, const QString& domain)
{
    return scalar(db,
                  QStringLiteral("SELECT COUNT(*) FROM people WHERE email LIKE '%@%1'").arg(domain))
        .toInt();
}

// The administrator logged on to the group service.
struct Admin
{
    groupservice::PinnedCertificateTrust trust;
    std::unique_ptr<NolGroupCOM> com;

    bool logOn(ServerProcess& server)
    {
        trust.setFingerprint(server.fingerprint());
        com = std::make_unique<NolGroupCOM>(platform::QtClock::instance());
        com->setCertificateTrust(&trust);
        if (!com->SetServer("127.0.0.1", QString::number(server.groupPort())))
            return false;
        // The log-on's hashing under ASan on a busy machine can outlast the
        // server's time to log on; the log-on is not what is tested here.
        for (int attempt = 0; attempt < 3; ++attempt)
            if (com->LogOnAndLoad("OS-DBT", "quill") && com->isLoggedOn())
                return true;
        return false;
    }
    groupservice::UploadCredential credential()
    {
        const auto r = com->GetUploadCredential();
        if (r.status != groupservice::UploadCredentialResult::Status::Granted)
            qWarning() << "no credential:" << int(r.status) << r.error;
        return r.credential;
    }
};

} // namespace

class TestUploadCredential : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString db;
    std::unique_ptr<ServerProcess> server;
    quint16 ftp = 0;

    // Stops the server and returns its log (so the database can be read).
    QString stopServer()
    {
        const QString log = server->log();
        server->stop();
        return log;
    }

private slots:
    void init()
    {
        db = dir.filePath(QStringLiteral("%1.db").arg(QTest::currentTestFunction()));
        server = std::make_unique<ServerProcess>(db);
        QVERIFY2(server->start({"--ftp-port", "0"}), qPrintable(server->log()));
        server->waitForLog("FTP pickup listening on");
        ftp = ftpPortIn(server->log());
        if (ftp == 0 && server->log().contains("pyftpdlib"))
            QSKIP("no python3 with pyftpdlib (scripts/bootstrap installs it)");
        QVERIFY2(ftp != 0, qPrintable(server->log()));
    }

    void cleanup() { server.reset(); }

    // A stranger with the fixed account every older group tool carries.
    void fixedAccountRefused()
    {
        QVERIFY(upload(ftp, "PList.txt", goodFile("Stranger", {"Eve,Evil,eve@evil.example,E"})) ==
                CURLE_LOGIN_DENIED);
        QVERIFY2(server->waitForLog("log-on as IM from 127.0.0.1 refused"),
                 qPrintable(server->log()));
        stopServer();
        QCOMPARE(groupsNamed(db, "STRANGER"), 0);
        QCOMPARE(peopleAt(db, "evil.example"), 0);
    }

    // The administrator's credential uploads once; the session hears what
    // became of the list; the same credential again is refused.
    void credentialWorksOnceAndIsReported()
    {
        Admin admin;
        QVERIFY2(admin.logOn(*server), qPrintable(admin.com->lastError()));
        QSignalSpy applied(admin.com.get(), &NolGroupService::uploadApplied);
        const auto key = admin.credential();
        QVERIFY(!key.user.isEmpty());
        QCOMPARE(key.validSeconds, 60);
        QCOMPARE(key.certificateFingerprint, server->fingerprint());
        QVERIFY(!server->log().contains(key.password));

        // Plain FTP: refused before the credential is checked, so it stays
        // good for the upload inside TLS.
        QVERIFY(uploadAs(ftp, "PList.txt", goodFile(), key.user.toUtf8(), key.password.toUtf8(),
                         QByteArray(), false) == CURLE_LOGIN_DENIED);
        QVERIFY2(server->waitForLog("needs TLS"), qPrintable(server->log()));
        QCOMPARE(uploadAs(ftp, "PList.txt", goodFile(), key.user.toUtf8(), key.password.toUtf8()),
                 CURLE_OK);
        QVERIFY(applied.wait(30000));
        const auto result = applied.first().at(0).value<groupservice::UploadResult>();
        QCOMPARE(int(result.outcome), int(groupservice::UploadResult::Outcome::Created));
        QCOMPARE(result.group, QStringLiteral("NIGHT SHIFT"));
        QCOMPARE(result.added, 2);

        // Used: refused, also for another list.
        QVERIFY(uploadAs(ftp, "PList.txt", goodFile("Night shift", {"Eve,Evil,eve@evil.example,E"}),
                         key.user.toUtf8(), key.password.toUtf8()) == CURLE_LOGIN_DENIED);
        QVERIFY2(server->waitForLog("used already"), qPrintable(server->log()));

        // A second credential extends the group.
        const auto second = admin.credential();
        QVERIFY(second.user != key.user);
        QCOMPARE(uploadAs(ftp, "PList.txt",
                          goodFile("Night shift", {"Cy,Cole,cy.cole@example.org,CyC"}),
                          second.user.toUtf8(), second.password.toUtf8()),
                 CURLE_OK);
        QTRY_COMPARE_WITH_TIMEOUT(applied.size(), 2, 30000);
        const auto more = applied.at(1).at(0).value<groupservice::UploadResult>();
        QCOMPARE(int(more.outcome), int(groupservice::UploadResult::Outcome::Extended));
        QCOMPARE(more.added, 1);
        admin.com->Disconnect();
        stopServer();
        QCOMPARE(peopleAt(db, "evil.example"), 0);
        QCOMPARE(scalar(db, "SELECT COUNT(*) FROM memberships m JOIN groups g ON g.id = "
                            "m.group_id WHERE g.name = 'NIGHT SHIFT'")
                     .toInt(),
                 3);
    }

    // A credential in someone else's hands: from another address, with a
    // changed password, or after the session that asked for it ended.
    void stolenCredentialRefused()
    {
        Admin admin;
        QVERIFY2(admin.logOn(*server), qPrintable(admin.com->lastError()));
        const auto key = admin.credential();
        QVERIFY(!key.user.isEmpty());
        const QByteArray evil = goodFile("Stolen", {"Eve,Evil,eve@evil.example,E"});

        // Another address (127.0.0.2 reaches the loopback too).
        QVERIFY(uploadAs(ftp, "PList.txt", evil, key.user.toUtf8(), key.password.toUtf8(),
                         "127.0.0.2") == CURLE_LOGIN_DENIED);
        // A guessed or altered password.
        QVERIFY(uploadAs(ftp, "PList.txt", evil, key.user.toUtf8(),
                         key.password.toUtf8().chopped(1) + "A") == CURLE_LOGIN_DENIED);
        // The session ends: its credentials go with it.
        admin.com->Disconnect();
        QVERIFY2(server->waitForLog("disconnected"), qPrintable(server->log()));
        QVERIFY(uploadAs(ftp, "PList.txt", evil, key.user.toUtf8(), key.password.toUtf8()) ==
                CURLE_LOGIN_DENIED);
        QVERIFY2(server->waitForLog("its session has ended"), qPrintable(server->log()));
        stopServer();
        QCOMPARE(groupsNamed(db, "STOLEN"), 0);
        QCOMPARE(peopleAt(db, "evil.example"), 0);
    }

    // The group tool's FTP client trusts the FTP pickup exactly as it trusts
    // the group service: the kept fingerprint; any other certificate is
    // refused, before the credential is sent, with the group service's
    // message. No people list crosses the loopback in clear.
    void pinnedCertificateAndNothingInClear()
    {
        Admin admin;
        QVERIFY2(admin.logOn(*server), qPrintable(admin.com->lastError()));
        QSignalSpy applied(admin.com.get(), &NolGroupService::uploadApplied);
        const QString trusted = server->fingerprint();
        const QString other = QStringLiteral("AB:") + trusted.mid(3);
        QVERIFY(other != trusted);
        const QString folder = dir.path();
        const QByteArray marker = "capture.7f3a9c.marker@example.org";
        QFile file(folder + "/PList.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(goodFile("Captured", {"Cap,Ture," + marker + ",Cap"}));
        file.close();

        components::NolFTP client(platform::QtClock::instance());
        const QString port = QString::number(ftp);
        // Another certificate than the trusted one.
        auto key = admin.credential();
        client.setTls({true, other});
        QVERIFY(!client.Connect("127.0.0.1", key.user, key.password, QString(), port));
        QCOMPARE(client.lastError(),
                 platform::certificateChangedMessage("127.0.0.1 port " + port, other, trusted));
        QVERIFY(!server->log().contains("upload credential used"));

        const QByteArray sentinel = "capture.7f3a9c.sentinel";
        LoopbackCapture capture({marker, "AUTH ", sentinel});
        const bool capturing = capture.start();
        client.setTls({true, trusted});
        QVERIFY2(client.Connect("127.0.0.1", key.user, key.password, QString(), port),
                 qPrintable(client.lastError()));
        QVERIFY2(client.PutFile(file.fileName()), qPrintable(client.lastError()));
        client.Disconnect();
        QVERIFY(applied.wait(30000));
        QCOMPARE(applied.first().at(0).value<groupservice::UploadResult>().group,
                 QStringLiteral("CAPTURED"));
        const bool drained = capturing && capture.drain(sentinel);
        capture.stop();
        if (!capturing)
            QSKIP("no raw packet socket here (needs CAP_NET_RAW): the capture was not made");
        QVERIFY2(drained, "the capture did not read up to what was sent last");
        QVERIFY2(capture.seen(1), "the capture did not see the FTP control connection");
        QVERIFY(!capture.seen(0));
        qInfo("captured %lld bytes on the loopback; the list's marker was not among them",
              capture.bytes());
    }

    // Not logged on: no credential.
    void noCredentialBeforeLogOn()
    {
        NolGroupCOM com(platform::QtClock::instance());
        const auto r = com.GetUploadCredential();
        QCOMPARE(int(r.status), int(groupservice::UploadCredentialResult::Status::Failed));
        QVERIFY(!r.error.isEmpty());
    }

    // The asynchronous request answers with the same typed result.
    void asynchronousRequest()
    {
        Admin admin;
        QVERIFY2(admin.logOn(*server), qPrintable(admin.com->lastError()));
        QSignalSpy arrived(admin.com.get(), &NolGroupCOM::uploadCredentialArrived);
        admin.com->RequestUploadCredential();
        QCOMPARE(arrived.size(), 0); // never inside the call
        QVERIFY(arrived.wait(30000));
        const auto r = arrived.first().at(0).value<groupservice::UploadCredentialResult>();
        QCOMPARE(int(r.status), int(groupservice::UploadCredentialResult::Status::Granted));
        QCOMPARE(uploadAs(ftp, "PList.txt", goodFile("Async"), r.credential.user.toUtf8(),
                          r.credential.password.toUtf8()),
                 CURLE_OK);
        QVERIFY2(server->waitForLog("group ASYNC created"), qPrintable(server->log()));
    }

    // The fixed account only with --legacy-ftp-account, which says so.
    void legacyAccountWhenTurnedOn()
    {
        stopServer();
        server = std::make_unique<ServerProcess>(db);
        QVERIFY2(server->start({"--ftp-port", "0", "--legacy-ftp-account"}),
                 qPrintable(server->log()));
        server->waitForLog("FTP pickup listening on");
        ftp = ftpPortIn(server->log());
        QVERIFY(server->log().contains("This is unsafe"));
        // In plain FTP, as older group tools send it: the capture sees the
        // list (which also shows that the capture sees what crosses).
        const QByteArray marker = "legacy.51d2e0.marker@example.org";
        const QByteArray sentinel = "legacy.51d2e0.sentinel";
        LoopbackCapture capture({marker, sentinel});
        const bool capturing = capture.start();
        QCOMPARE(upload(ftp, "PList.txt", goodFile("Legacy", {"Leg,Acy," + marker + ",L"})),
                 CURLE_OK);
        QVERIFY2(server->waitForLog("group LEGACY created"), qPrintable(server->log()));
        if (capturing)
            QVERIFY(capture.drain(sentinel));
        capture.stop();
        if (capturing)
            QVERIFY(capture.seen(0));
        // Still only with its password.
        QVERIFY(upload(ftp, "PList.txt", goodFile("Legacy2"), "wrong") == CURLE_LOGIN_DENIED);
    }
};

QTEST_GUILESS_MAIN(TestUploadCredential)
#include "tst_uploadcredential.moc"
