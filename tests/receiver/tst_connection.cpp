// Connection, log-on and liveness of the control, on virtual time.

#include "listerrarig.h"

#include "platform/tlscertificates.h"
#include "receiver/session/serverlist.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <optional>

using platform::testing::FakeTcpSocket;
using rig::Rig;

namespace {

// Drives a Listerra control through rig::Rig, whose fake socket, clock, settings, secret store,
// tray and notifier let connection waits and timers run on virtual time that tests move with
// clock->advance. GoNolCOM is covered for reading the server address file, loading identity and
// choosing a server from the stored list. LogOn and its 18-second connection wait follow, then the
// presence, keep-alive, redirect and resume timers, StopNol, calls made again while a wait is in
// progress, and TLS certificate pinning. Most tests start from startRegistered() or logOnOnline().
// They then check the lines sent, the states seen through stateChanged, timer child objects by
// name and the logOnError signal.
const QString kLogOnLine = QStringLiteral("LOGON|CC-RO|ann@example.org|10.1.2.3|CC-RO|1024|1024|"
                                          "1024|0|3.0|0|Secret1|CC-RO|CC-RO|||2|0|||");
// Compared against sentLines(), which gives each line without its trailing line feed, like
// kLogOnLine.
const QString kImHereLine = QStringLiteral("IMHERE|ann@example.org|AVA|||");

// A failing QVERIFY here only returns from this helper; the calling test carries on.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

// Test slots are defined inline; each _data slot feeds rows to the slot of the same name.
class TestConnection : public QObject
{
    Q_OBJECT

private slots:
    // ---- GoNolCOM ------------------------------------------------------------

    void serverAddressFile_data()
    {
        // The file name is matched in any of the letter cases shown. The address is the first
        // comma-separated field of the first line, trimmed of blanks, and quotes let it contain a
        // comma.
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("address");
        QTest::newRow("plain") << "NolIP.Nol" << QByteArray("nol.example.org\r\n")
                               << "nol.example.org";
        QTest::newRow("lower case name") << "nolip.nol" << QByteArray("10.9.8.7") << "10.9.8.7";
        QTest::newRow("upper case name") << "NOLIP.NOL" << QByteArray("h1,h2\n") << "h1";
        QTest::newRow("quoted") << "NolIP.Nol" << QByteArray("  \"nol, inc.example\",x\r\n")
                                << "nol, inc.example";
        QTest::newRow("spaces") << "NolIP.Nol" << QByteArray("  host.example  \nsecond line")
                                << "host.example";
    }

    // With AppPath pointing at a folder holding the address file, GoNolCOM rewrites the stored
    // list as one entry for that address on port 1961. It also resets Registered to False and
    // BCastLastID to 0, deletes the file, and sets the session to that host.
    void serverAddressFile()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, address);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeFile(dir.filePath(fileName), content);

        Rig r;
        // AppPath ends in a slash, and the file is looked for directly in that folder.
        r.setSetting("AppPath", dir.path() + u'/');
        r.setSetting("Registered", "True");
        // Set beforehand so that the reset to "0" is visible.
        r.settings->write(rig::kApp, "BCasts", "BCastLastID", "77");
        r.setSetting("GLOBAL_NOLVARTCP", "GLOBAL_NOLVARTCP|1|1|old.example|1961|||\n");
        r.control->GoNolCOM();

        const QString list =
            QStringLiteral("GLOBAL_NOLVARTCP|1|1|") + address + QStringLiteral("|1961|||\n");
        QCOMPARE(r.setting("GLOBAL_NOLVARTCP"), list);
        QCOMPARE(r.setting("Registered"), QStringLiteral("False"));
        QCOMPARE(r.settings->read(rig::kApp, "BCasts", "BCastLastID"), QStringLiteral("0"));
        // Durable, as one batch.
        QCOMPARE(r.settings->durable(rig::kApp, rig::kSettings, "GLOBAL_NOLVARTCP"), list);
        QVERIFY(!QFile::exists(dir.filePath(fileName)));
        QCOMPARE(r.control->Registered(), false);
        QCOMPARE(r.control->session().ServerHost, address);
        QCOMPARE(r.control->session().ServerPort, 1961);

        // A second GoNolCOM finds no file and keeps the stored list.
        r.setSetting("GLOBAL_NOLVARTCP", "GLOBAL_NOLVARTCP|1|1|kept.example|2000|||\n");
        r.control->GoNolCOM();
        QCOMPARE(r.setting("GLOBAL_NOLVARTCP"),
                 QStringLiteral("GLOBAL_NOLVARTCP|1|1|kept.example|2000|||\n"));
        QCOMPARE(r.control->session().ServerHost, QStringLiteral("kept.example"));
        QCOMPARE(r.control->session().ServerPort, 2000);
    }

    void noAppPathNoFile()
    {
        // Without AppPath the control does not look in the working folder.
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir.path());
        writeFile(dir.filePath("NolIP.Nol"), "cwd.example\n");
        Rig r;
        r.control->GoNolCOM();
        // Restored before any check, since a failing check returns from the test and would leave
        // the process in the temporary folder.
        QDir::setCurrent(previous);
        QVERIFY(QFile::exists(dir.filePath("NolIP.Nol")));
        QCOMPARE(r.setting("GLOBAL_NOLVARTCP"), QString());
    }

    // GoNolCOM loads identity from settings and the password from the secret store only. It takes
    // the local address from the rig and writes it back as MyIPAddress, starts one broadcast load
    // and shows the tray, all without a state change.
    void goNolComLoadsIdentity()
    {
        Rig r;
        r.setSetting("Email Address", "ann@example.org");
        r.setSetting("FirstName", "Ann");
        r.setSetting("NickName", "AnnS");
        r.setSetting("LastName", "Smith");
        r.setSetting("SUPswd", "plain in settings");
        r.secrets->writeSecret(rig::kApp, "SUPswd", "from the keyring");
        r.control->setNolServerIPAddress("fallback.example");
        r.control->GoNolCOM();

        Listerra& c = *r.control;
        QCOMPARE(c.State(), Listerra::OFFLINE);
        QCOMPARE(r.stateChanged->count(), 0);
        QCOMPARE(c.MyEmailAddress(), QStringLiteral("ann@example.org"));
        QCOMPARE(c.MyFirstName(), QStringLiteral("Ann"));
        QCOMPARE(c.MyNickName(), QStringLiteral("AnnS"));
        QCOMPARE(c.MyLastName(), QStringLiteral("Smith"));
        // The password comes from the secret store only.
        QCOMPARE(c.MyPassword(), QStringLiteral("from the keyring"));
        QCOMPARE(c.MyIPAddress(), QStringLiteral("10.1.2.3"));
        QCOMPARE(r.setting("MyIPAddress"), QStringLiteral("10.1.2.3"));
        QCOMPARE(c.MyDaemonPort(), QStringLiteral("1024"));
        // loadsStarted counts broadcast loads begun by the control.
        QCOMPARE(r.broadcasts->loadsStarted, 1);
        QVERIFY(r.control->session().TrayFormLoaded);

        // The tray: offline picture (State), the first animation frame, then the tip.
        QCOMPARE(r.tray->calls.size(), 3);
        QCOMPARE(r.tray->calls.at(0).image, listerra::TrayImage::imgOffline);
        QCOMPARE(r.tray->calls.at(1).image, listerra::TrayImage::I1Image);
        QCOMPARE(r.tray->calls.at(2).kind, listerra::RecordingTrayBackend::Call::ToolTip);
        // The tip is the text alone, without the Windows call's NUL terminator.
        QCOMPARE(r.tray->toolTip, QStringLiteral("Wendaro <ann@example.org>"));

        // No list stored: the server is NolServerIPAddress on port 1961.
        QCOMPARE(r.control->session().ServerHost, QStringLiteral("fallback.example"));
        QCOMPARE(r.control->session().ServerPort, 1961);
        // The socket already targets the chosen host and port, yet no connection is attempted
        // until LogOn.
        QCOMPARE(r.socket->remoteHost(), QStringLiteral("fallback.example"));
        QCOMPARE(r.socket->remotePort(), 1961);
        QVERIFY(r.socket->connectAttempts().isEmpty());
    }

    // An absent value or any of the three spellings of false shown reads as unregistered; any
    // other text, "yes" included, counts as registered.
    void registeredSetting_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("registered");
        QTest::newRow("absent") << QString() << false;
        QTest::newRow("FALSE") << "FALSE" << false;
        QTest::newRow("False") << "False" << false;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("True") << "True" << true;
        QTest::newRow("anything") << "yes" << true;
    }

    void registeredSetting()
    {
        QFETCH(QString, stored);
        QFETCH(bool, registered);
        Rig r;
        // A null value leaves the setting unwritten, so the absent case is tested rather than an
        // empty string.
        if (!stored.isNull())
            r.setSetting("Registered", stored);
        r.control->GoNolCOM();
        QCOMPARE(r.control->Registered(), registered);
    }

    void chooseServerPicksEachEntryAlike()
    {
        // Over the seconds of a day (every 7th) the three entries are chosen alike.
        int counts[4] = {0, 0, 0, 0};
        int samples = 0;
        const QDate day(2026, 1, 15);
        // Every 7th second gives 12343 samples, so each count must lie within 411 (samples / 30)
        // of 4114 (samples / 3).
        for (int s = 0; s < 86400; s += 7, ++samples) {
            const int k = listerra::ChooseServerIndex(3, QDateTime(day, QTime(0, 0).addSecs(s)));
            QVERIFY(k >= 1 && k <= 3);
            ++counts[k];
        }
        for (int k = 1; k <= 3; ++k)
            QVERIFY2(qAbs(counts[k] - samples / 3) < samples / 30,
                     qPrintable(QString::number(counts[k])));
        // A count of 0 still yields row 1.
        QCOMPARE(listerra::ChooseServerIndex(0, QDateTime(day, QTime(12, 0, 7))), 1);
        // The seed is three times the seconds since midnight: 01:02:03 is 3723 s, giving 11169.
        QCOMPARE(listerra::ServerChoiceSeed(QDateTime(day, QTime(1, 2, 3))), quint32(3 * 3723));
    }

    // With a three-entry list stored, GoNolCOM uses row ChooseServerIndex(3, now). Stepping minute
    // by minute at second 37 until all three hosts appear shows each row's host and port are
    // taken.
    void chooseServerUsesTheTable()
    {
        Rig r;
        r.setSetting("GLOBAL_NOLVARTCP",
                     "GLOBAL_NOLVARTCP|3|1|a.example|2001|2|b.example|2002|3|c.example|2003|||\n");
        QSet<QString> seen;
        for (int minute = 0; minute < 60 && seen.size() < 3; ++minute) {
            r.clock->setNow(QDateTime(QDate(2026, 1, 15), QTime(10, minute, 37)));
            r.control->GoNolCOM();
            const int k = listerra::ChooseServerIndex(3, r.clock->now());
            // Row k maps to host a, b or c and port 2000 + k, matching the list written above.
            const QString host = QStringLiteral("%1.example").arg(QChar(u'a' + k - 1));
            QCOMPARE(r.control->session().ServerHost, host);
            QCOMPARE(r.control->session().ServerPort, 2000 + k);
            seen.insert(host);
        }
        QCOMPARE(seen.size(), 3);
    }

    void storedListWithoutFieldsIsNoList()
    {
        // The fields a dispatched line left behind are not read as a list.
        Rig r;
        r.control->setNolServerIPAddress("fallback.example");
        // A GLOBAL_NOLVARTCP line handed in as data; the setting and table row 1 are then cleared
        // so only what the line left elsewhere remains.
        r.control->DoTheDataIn("GLOBAL_NOLVARTCP|1|1|stale.example|4000|||");
        r.setSetting("GLOBAL_NOLVARTCP", QString());
        r.control->session().ServerTable[1] = {};
        // A line of another kind carrying the same fields must not count as a list either.
        r.control->DoTheDataIn("SYSMSG|1|1|stale.example|4000|||");
        r.control->GoNolCOM();
        // With no list stored, GoNolCOM finds no servers and falls back to NolServerIPAddress on
        // 1961.
        QCOMPARE(r.control->session().ServerCount, 0);
        QCOMPARE(r.control->session().ServerHost, QStringLiteral("fallback.example"));
        QCOMPARE(r.control->session().ServerPort, 1961);
    }

    void entryOutsideTheTableFallsBackToNolServer()
    {
        // A count that makes the choice fall outside rows 0..200 names no
        // server: NolServerIPAddress on 1961, not the host chosen before.
        Rig r;
        r.control->setNolServerIPAddress("fallback.example");
        r.clock->setNow(QDateTime(QDate(2026, 1, 15), QTime(10, 20, 37)));
        const int count = 1000000;
        // With a count of one million the chosen index is at or above kServerRows, so no row
        // applies.
        QVERIFY(listerra::ChooseServerIndex(count, r.clock->now()) >= listerra::kServerRows);
        // Set beforehand, as a redirect would, to show it is replaced by the fallback rather than
        // kept.
        r.control->session().ServerHost = QStringLiteral("redirected.example");
        r.control->session().ServerPort = 1999;
        r.setSetting("GLOBAL_NOLVARTCP",
                     QStringLiteral("GLOBAL_NOLVARTCP|%1|1|a.example|2001|||\n").arg(count));
        r.control->GoNolCOM();
        QCOMPARE(r.control->session().ServerHost, QStringLiteral("fallback.example"));
        QCOMPARE(r.control->session().ServerPort, 1961);
        QCOMPARE(r.socket->remoteHost(), QStringLiteral("fallback.example"));
    }

    // ---- LogOn -----------------------------------------------------------------

    void logOnUnregisteredOpensRegistration()
    {
        // An unregistered LogOn enters Logging and opens the registration form. It does not
        // connect, send anything or start the logging animation timer.
        Rig r;
        r.control->GoNolCOM();
        r.control->LogOn();
        QCOMPARE(r.states(), (QList<int>{Listerra::Logging}));
        QCOMPARE(r.control->State(), Listerra::Logging);
        QCOMPARE(r.registration->calls, QStringList{"ShowRegisterForm"});
        QVERIFY(r.socket->connectAttempts().isEmpty());
        QVERIFY(r.socket->sentBytes().isEmpty());
        QVERIFY(!r.child("tmrLogging")->isEnabled());
    }

    void logOnSendsTheLogOnLine()
    {
        // A registered LogOn connects to srv.example on 1961 and sends exactly one LOGON line
        // ending in "|||\n". The fake socket accepts at once, so no virtual time passes.
        Rig r;
        r.startRegistered();
        r.control->LogOn();
        QCOMPARE(r.socket->connectAttempts(),
                 (QList<QPair<QString, int>>{{QStringLiteral("srv.example"), 1961}}));
        QCOMPARE(r.socket->sentLines(), QStringList{kLogOnLine});
        QVERIFY(r.socket->sentBytes().endsWith("|||\n"));
        QCOMPARE(r.states(), (QList<int>{Listerra::Logging}));
        QVERIFY(r.child("tmrLogging")->isEnabled());
        QCOMPARE(r.child<QLabel>("lblLogging")->text(), QStringLiteral("Logging On ..."));
        QVERIFY(!r.child<QWidget>("picLoggingOn")->isHidden());
        QCOMPARE(r.clock->elapsedMs(), 0); // connected at once: no wait
    }

    void loggingAnimation()
    {
        // Tray calls made by LogOn are cleared first. Each 250 ms tick of tmrLogging then flips
        // the picture between I2 and I1 and sets the tray image once.
        Rig r;
        r.startRegistered();
        r.control->LogOn();
        auto* img = r.child<QLabel>("imgLogging");
        r.tray->calls.clear();
        QStringList frames;
        for (int i = 0; i < 4; ++i) {
            r.clock->advance(250);
            frames.append(img->property("picture").toString());
        }
        QCOMPARE(frames, (QStringList{"I2", "I1", "I2", "I1"}));
        QCOMPARE(r.tray->calls.size(), 4);
        QCOMPARE(r.tray->calls.at(0).image, listerra::TrayImage::I2Image);
        QCOMPARE(r.tray->calls.at(1).image, listerra::TrayImage::I1Image);
        QCOMPARE(r.child("tmrLogging")->interval(), 250);
    }

    void serverDownTimesOutThenRetries()
    {
        Rig r;
        r.startRegistered();
        r.socket->setAnswer(FakeTcpSocket::Answer::Never);
        r.control->LogOn();

        // The connection wait lasts 18 s; then the failure is reported.
        QCOMPARE(r.clock->elapsedMs(), 18000);
        // The state goes Logging then OFFLINE. The error goes out on logOnError, into LastError
        // and into the label, with the picture set to imgX, while the keep-alive timer keeps
        // running.
        QCOMPARE(r.states(), (QList<int>{Listerra::Logging, Listerra::OFFLINE}));
        QCOMPARE(r.logOnError->count(), 1);
        QCOMPARE(r.logOnError->at(0).at(0).toString(),
                 QStringLiteral("ERR : Connection Timed Out"));
        QCOMPARE(r.control->LastError(), QStringLiteral("ERR : Connection Timed Out"));
        QCOMPARE(r.control->State(), Listerra::OFFLINE);
        QCOMPARE(r.child<QLabel>("lblLogging")->text(),
                 QStringLiteral("Unable to Log-On.  Reason: ERR : Connection Timed Out"));
        QCOMPARE(r.child<QLabel>("imgLogging")->property("picture").toString(),
                 QStringLiteral("imgX"));
        QVERIFY(!r.child<QWidget>("picLoggingOn")->isHidden());
        QVERIFY(!r.child("tmrLogging")->isEnabled());
        QVERIFY(r.child("tmrKeepAlive")->isEnabled());
        QVERIFY(r.socket->sentBytes().isEmpty());
        QCOMPARE(r.socket->connectAttempts().size(), 1);

        // A new attempt within 120 s.
        r.clock->advance(119999);
        QCOMPARE(r.socket->connectAttempts().size(), 1);
        r.socket->setAnswer(FakeTcpSocket::Answer::Accept);
        // The retry lands 120000 ms after the failure at 18000, at 138000, using the same LOGON
        // line.
        r.clock->advance(1);
        QCOMPARE(r.socket->connectAttempts().size(), 2);
        QCOMPARE(r.socket->sentLines(), QStringList{kLogOnLine});
        QCOMPARE(r.states().last(), int(Listerra::Logging));
    }

    // A refusal after 100 ms does not end the wait early: the full 18 s pass and a time-out is
    // reported.
    void refusedConnectionWaitsOutTheWait()
    {
        Rig r;
        r.startRegistered();
        r.socket->setAnswer(FakeTcpSocket::Answer::Refuse, 100);
        r.control->LogOn();
        QCOMPARE(r.clock->elapsedMs(), 18000);
        QCOMPARE(r.logOnError->at(0).at(0).toString(),
                 QStringLiteral("ERR : Connection Timed Out"));
    }

    // A server that accepts at 7000 ms ends the wait there, with the LOGON line sent and no error.
    void slowServerConnectsWithinTheWait()
    {
        Rig r;
        r.startRegistered();
        r.socket->setAnswer(FakeTcpSocket::Answer::Accept, 7000);
        r.control->LogOn();
        QCOMPARE(r.clock->elapsedMs(), 7000);
        QCOMPARE(r.socket->sentLines(), QStringList{kLogOnLine});
        QCOMPARE(r.logOnError->count(), 0);
        QCOMPARE(r.states(), (QList<int>{Listerra::Logging}));
    }

    // A loopback or empty local address counts as no network.
    void noRoute_data()
    {
        QTest::addColumn<QString>("local");
        QTest::newRow("loopback") << "127.0.0.1";
        QTest::newRow("none") << "";
    }

    // LogOn then fails at once with No Route To Network, makes no connection attempt and spends no
    // time, and SendToServerTCP refuses as well.
    void noRoute()
    {
        QFETCH(QString, local);
        Rig r;
        r.localAddress = local;
        r.startRegistered();
        QCOMPARE(r.control->MyIPAddress(), local);
        r.control->LogOn();
        QCOMPARE(r.logOnError->count(), 1);
        QCOMPARE(r.logOnError->at(0).at(0).toString(), QStringLiteral("ERR : No Route To Network"));
        QCOMPARE(r.states(), (QList<int>{Listerra::Logging, Listerra::OFFLINE}));
        QVERIFY(r.socket->connectAttempts().isEmpty());
        QCOMPARE(r.clock->elapsedMs(), 0);
        QVERIFY(!r.control->SendToServerTCP("X|||\n"));
    }

    // On a connected socket SendToServerTCP sends without waiting or reconnecting, and
    // ConnectToServer returns true at once without a new attempt.
    void sendOnConnectedSocketSendsAtOnce()
    {
        Rig r;
        r.logOnOnline();
        const qint64 before = r.clock->elapsedMs();
        QVERIFY(r.control->SendToServerTCP("HELLO|||\n"));
        QCOMPARE(r.clock->elapsedMs(), before);
        QCOMPARE(r.socket->connectAttempts().size(), 1);
        QCOMPARE(r.socket->sentLines().last(), QStringLiteral("HELLO|||"));
        QVERIFY(r.control->ConnectToServer());
        QCOMPARE(r.socket->connectAttempts().size(), 1);
    }

    // Text goes out as Windows-1252, so é becomes byte E9 and € becomes byte 80.
    void windows1252OnTheWire()
    {
        Rig r;
        r.logOnOnline();
        QVERIFY(r.control->SendToServerTCP(QStringLiteral("X|café €|||\n")));
        QVERIFY(r.socket->sentBytes().endsWith(QByteArray("X|caf\xe9 \x80|||\n")));
    }

    // ---- Liveness ----------------------------------------------------------------

    void presenceAfterThreeSecondsThenEveryFifteenMinutes()
    {
        Rig r;
        r.logOnOnline();
        QCOMPARE(r.states(), (QList<int>{Listerra::Logging, Listerra::Online}));
        QVERIFY(r.control->session().LoggedOn);
        // The one-shot tmrPingTheServerin10s sends the first IMHERE exactly 3000 ms after log-on
        // and then stops.
        r.clock->advance(2999);
        QVERIFY(r.sentNamed("IMHERE").isEmpty());
        r.clock->advance(1);
        QCOMPARE(r.sentNamed("IMHERE"), QStringList{kImHereLine});
        QVERIFY(!r.child("tmrPingTheServerin10s")->isEnabled());

        // Then every 30 ticks of 30 s (the ping timer started at log-on).
        r.clock->advance(15 * 60 * 1000 - 3000 - 1);
        QCOMPARE(r.sentNamed("IMHERE").size(), 1);
        r.clock->advance(1);
        QCOMPARE(r.sentNamed("IMHERE").size(), 2);
        r.clock->advance(15 * 60 * 1000);
        QCOMPARE(r.sentNamed("IMHERE").size(), 3);
        QCOMPARE(r.sentNamed("LOGON").size(), 1);
        QCOMPARE(r.socket->connectAttempts().size(), 1);
    }

    void keepAliveLogsOnAgainAfterDrop()
    {
        Rig r;
        r.logOnOnline();
        r.clock->advance(5000); // the first presence line went out
        r.socket->drop();
        // The keep-alive check runs every 120 s from the log-on.
        r.clock->advance(120000 - 5000 - 1);
        QCOMPARE(r.sentNamed("LOGON").size(), 1);
        // At 120000 ms the check finds the socket dropped and reconnects with a second LOGON.
        // LoggedOn is cleared and the state is Logging again.
        r.clock->advance(1);
        QCOMPARE(r.sentNamed("LOGON").size(), 2);
        QVERIFY(!r.control->session().LoggedOn);
        QCOMPARE(r.socket->connectAttempts().size(), 2);
        QCOMPARE(r.states().last(), int(Listerra::Logging));
    }

    // Ten minutes on a live connection: the keep-alive check never logs on again.
    void keepAliveLeavesAConnectedSocketAlone()
    {
        Rig r;
        r.logOnOnline();
        r.clock->advance(10 * 60 * 1000);
        QCOMPARE(r.sentNamed("LOGON").size(), 1);
        QVERIFY(r.control->session().LoggedOn);
    }

    void presenceDueFirstReconnectsWithoutLogOn()
    {
        // After the drop the presence line is due before any keep-alive check, so the reconnect
        // comes from sending rather than from a log-on.
        Rig r;
        r.logOnOnline();
        r.socket->drop();
        r.clock->advance(3000);
        // SendToServerTCP reconnects and sends the presence line, no LOGON.
        QCOMPARE(r.socket->connectAttempts().size(), 2);
        QCOMPARE(r.sentNamed("IMHERE"), QStringList{kImHereLine});
        QCOMPARE(r.sentNamed("LOGON").size(), 1);
    }

    // A REDIRECT line closes the socket at once and sets the session host and port.
    // tmrRedirectLogOn logs on there exactly 2000 ms later and then stops.
    void redirectLogsOnElsewhereAfterTwoSeconds()
    {
        Rig r;
        r.logOnOnline();
        const int closes = r.socket->closeCount();
        r.socket->injectLine("REDIRECT|other.example|1999|||");
        QCOMPARE(r.socket->closeCount(), closes + 1);
        QVERIFY(!r.socket->isConnected());
        QCOMPARE(r.control->session().ServerHost, QStringLiteral("other.example"));
        QCOMPARE(r.control->session().ServerPort, 1999);
        r.clock->advance(1999);
        QCOMPARE(r.socket->connectAttempts().size(), 1);
        r.clock->advance(1);
        QCOMPARE(r.socket->connectAttempts().size(), 2);
        QCOMPARE(r.socket->connectAttempts().last(),
                 (QPair<QString, int>{QStringLiteral("other.example"), 1999}));
        QCOMPARE(r.sentNamed("LOGON").size(), 2);
        QVERIFY(!r.child("tmrRedirectLogOn")->isEnabled());
        // Not stored: the next GoNolCOM chooses from the list again.
        r.control->GoNolCOM();
        QCOMPARE(r.control->session().ServerHost, QStringLiteral("srv.example"));
    }

    // A resume notice closes the socket and reports OFFLINE through stateChanged, while State()
    // and LoggedOn keep their values. tmrLogMeBackOn then sends LOGON every 30 s, and a LOGON|OK
    // answer does not stop it.
    void resumeLogsOnEveryThirtySeconds()
    {
        Rig r;
        r.logOnOnline();
        r.stateChanged->clear();
        const int closes = r.socket->closeCount();
        r.notifier->notifyResumed();
        QCOMPARE(r.socket->closeCount(), closes + 1);
        QCOMPARE(r.states(), (QList<int>{Listerra::OFFLINE}));
        QCOMPARE(r.control->State(), Listerra::Online); // State is not changed
        QVERIFY(r.control->session().LoggedOn);

        r.clock->advance(29999);
        QCOMPARE(r.sentNamed("LOGON").size(), 1);
        r.clock->advance(1);
        QCOMPARE(r.sentNamed("LOGON").size(), 2);
        r.socket->injectLine("LOGON|OK|||");
        r.clock->advance(30000);
        QCOMPARE(r.sentNamed("LOGON").size(), 3);
        QVERIFY(r.child("tmrLogMeBackOn")->isEnabled());
    }

    void stopNolDuringTheWait()
    {
        Rig r;
        r.startRegistered();
        r.socket->setAnswer(FakeTcpSocket::Answer::Never);
        // The scheduled call runs when virtual time reaches 5000 ms inside the connection wait.
        r.clock->schedule(5000, [&] { r.control->StopNol(); });
        r.control->LogOn();
        QCOMPARE(r.clock->elapsedMs(), 5000);
        QCOMPARE(r.logOnError->count(), 1);
        QCOMPARE(r.logOnError->at(0).at(0).toString(),
                 QStringLiteral("ERR : Connection Timed Out"));
        // StopNol ends the wait at once with the time-out error and marks StopRequested. After
        // that ConnectToServer fails even though the server would now accept.
        QVERIFY(r.control->session().StopRequested);
        QVERIFY(!r.socket->isConnected());
        // Once stopped, a connection is no longer waited for.
        r.socket->setAnswer(FakeTcpSocket::Answer::Accept);
        QVERIFY(!r.control->ConnectToServer());
    }

    void stopNolEndsTheSession()
    {
        Rig r;
        r.logOnOnline();
        // LogOn while online restarts tmrLogging, so StopNol's stopping of it can be seen.
        r.control->LogOn(); // the logging timer runs again
        QVERIFY(r.child("tmrLogging")->isEnabled());
        r.control->StopNol();
        QVERIFY(!r.child("tmrLogging")->isEnabled());
        QVERIFY(r.control->session().StopRequested);
        // StopNol closes alerts once, removes the tray and marks the session stopped and not
        // running.
        QCOMPARE(r.broadcasts->alertClosings, 1);
        QVERIFY(!r.tray->present);
        QVERIFY(!r.control->session().TrayFormLoaded);
        QVERIFY(!r.control->session().Running);
        QVERIFY(!r.socket->isConnected());
        // No other timer is stopped.
        QVERIFY(r.child("tmrKeepAlive")->isEnabled());
        QVERIFY(r.child("PingTimer")->isEnabled());
    }

    void noNewConnectionAfterStopNol()
    {
        // The keep-alive and presence timers keep running after StopNol, but
        // the control opens no new connection to the server.
        Rig r;
        r.logOnOnline();
        r.control->StopNol();
        const int attempts = r.socket->connectAttempts().size();
        r.socket->clearSent();
        // Twenty minutes span several keep-alive and presence moments, none of which may connect
        // or send.
        r.clock->advance(20 * 60 * 1000);
        QCOMPARE(r.socket->connectAttempts().size(), attempts);
        QVERIFY(!r.socket->isConnected());
        QVERIFY(r.socket->sentBytes().isEmpty());
        // A log-on after StopNol still reports the failure as before.
        QVERIFY(r.logOnError->count() >= 1);
        QCOMPARE(r.logOnError->last().at(0).toString(),
                 QStringLiteral("ERR : Connection Timed Out"));
        QVERIFY(!r.control->ConnectToServer());
        QVERIFY(!r.control->SendToServerTCP("X|||\n"));
        QCOMPARE(r.socket->connectAttempts().size(), attempts);
    }

    // Data is split at line feeds across arrivals. The complete SYSEMAIL line is handled from the
    // first chunk, and "LOG" is held until "ON|OK|||\n" completes the log-on answer.
    void dataFramingAcrossArrivals()
    {
        Rig r;
        r.startRegistered();
        r.control->LogOn();
        r.socket->inject("SYSEMAIL|op@x.org|||\nLOG");
        QCOMPARE(r.control->SysOpEmailAddress(), QStringLiteral("op@x.org"));
        QCOMPARE(r.logonResponse->count(), 0);
        r.socket->inject("ON|OK|||\n");
        QCOMPARE(r.logonResponse->count(), 1);
        QCOMPARE(r.control->State(), Listerra::Online);
    }

    // A partial line left when the connection dropped is discarded on reconnect. The SYSEMAIL line
    // is then read on its own and no message box appears.
    void newConnectionForgetsAHalfLine()
    {
        Rig r;
        r.logOnOnline();
        r.socket->inject("MSGBOX|Half");
        r.socket->drop();
        r.control->SendToServerTCP("X|||\n"); // reconnects
        r.socket->inject("SYSEMAIL|op@x.org|||\n");
        QCOMPARE(r.control->SysOpEmailAddress(), QStringLiteral("op@x.org"));
        QVERIFY(!r.control->messageBoxes().current());
    }

    // Intervals in milliseconds that other tests build their timing on, such as 250 for the
    // animation, 3000 for the first presence line and 2000 for the redirect.
    void timerIntervals()
    {
        Rig r;
        QCOMPARE(r.child("tmrLogging")->interval(), 250);
        QCOMPARE(r.child("tmrKeepAlive")->interval(), 5000);
        QCOMPARE(r.child("PingTimer")->interval(), 30000);
        QCOMPARE(r.child("tmrPingTheServerin10s")->interval(), 3000);
        QCOMPARE(r.child("tmrRedirectLogOn")->interval(), 2000);
        QCOMPARE(r.child("tmrLogMeBackOn")->interval(), 30000);
    }

    void controlDestroyedDuringTheWait()
    {
        Rig r;
        r.startRegistered();
        r.socket->setAnswer(FakeTcpSocket::Answer::Never);
        r.clock->schedule(1000, [&] { r.destroyControl(); });
        // Kept raw because destroyControl resets r.control during the call, which
        // QVERIFY(!r.control) then confirms.
        Listerra* control = r.control.get();
        control->LogOn(); // must not touch the destroyed control
        QVERIFY(!r.control);
        // The wait ends with the control: nothing is left to connect for.
        QCOMPARE(r.clock->elapsedMs(), 1000);
    }

    // ---- One attempt at a time, lines in order, restarting -----------------

    void secondLogOnDuringTheWaitSharesTheAttempt()
    {
        // A second LogOn (the redirect timer, a menu click) while the first
        // waits for the connection starts no second attempt and sends no
        // second "LOGON".
        Rig r;
        r.startRegistered();
        r.socket->setAnswer(FakeTcpSocket::Answer::Accept, 1000);
        bool inner = false;
        // At 500 ms, inside the first wait, a second LogOn runs. It must return, setting inner,
        // without its own attempt or LOGON.
        r.clock->schedule(500, [&] {
            r.control->LogOn();
            inner = true;
        });
        r.control->LogOn();
        QVERIFY(inner);
        QCOMPARE(r.socket->connectAttempts().size(), 1);
        QCOMPARE(r.sentNamed("LOGON").size(), 1);
        QCOMPARE(r.logOnError->count(), 0);
    }

    void connectDuringTheWaitSharesTheOutcome_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("connected");
        QTest::newRow("accepted") << int(FakeTcpSocket::Answer::Accept) << true;
        QTest::newRow("never") << int(FakeTcpSocket::Answer::Never) << false;
    }
    // A ConnectToServer made 1 s into another one's wait returns the outer call's result and makes
    // no second attempt. It ends no later than the 18 s deadline, and maxWaitDepth of 2 shows the
    // two waits were nested.
    void connectDuringTheWaitSharesTheOutcome()
    {
        QFETCH(int, answer);
        QFETCH(bool, connected);
        Rig r;
        r.startRegistered();
        r.socket->setAnswer(FakeTcpSocket::Answer(answer), 3000);
        std::optional<bool> innerResult;
        qint64 innerEnd = 0;
        r.clock->schedule(1000, [&] {
            innerResult = r.control->ConnectToServer();
            innerEnd = r.clock->elapsedMs();
        });
        QCOMPARE(r.control->ConnectToServer(), connected);
        QCOMPARE(innerResult, std::optional<bool>(connected));
        QCOMPARE(r.socket->connectAttempts().size(), 1);
        // The inner caller waited no longer than the attempt's own deadline.
        QVERIFY(innerEnd <= 18000);
        QCOMPARE(r.clock->maxWaitDepth(), 2);
    }

    void linesDuringAWaitAreHandledAfterTheCurrentOne()
    {
        // A handler that waits (here the registration's answer) lets more data
        // arrive; those lines wait their turn and keep their order.
        Rig r;
        r.logOnOnline();
        QStringList seenInside;
        // Runs inside the REG line's handler. It injects a second broadcast and waits 100 ms, yet
        // neither broadcast 1 nor 2 is handled before it returns.
        r.registration->onOutcome = [&] {
            r.socket->injectLine(QStringLiteral("NOL_BCAST|2|||"));
            r.clock->waitFor(100);
            seenInside = r.broadcasts->received;
        };
        r.socket->inject("REG|OK|||\nNOL_BCAST|1|||\n");
        QCOMPARE(seenInside, QStringList{});
        // After the handler the held lines run in arrival order: 1 from the same chunk, then 2.
        QCOMPARE(r.broadcasts->received, (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
        // A line handed in by the host during a handler waits its turn too.
        r.registration->onOutcome = [&] {
            r.control->DoTheDataIn(QStringLiteral("NOL_BCAST|3|||"));
            seenInside = r.broadcasts->received;
        };
        r.control->DoTheDataIn(QStringLiteral("REG|OK|||"));
        // Inside the handler only broadcasts 1 and 2 are seen; 3 is handled after it returns.
        QCOMPARE(seenInside.size(), 2);
        QCOMPARE(r.broadcasts->received.size(), 3);
    }

    void controlDeletedByALineHandler()
    {
        // The host deletes the control from an event raised by a line; the
        // control held the only reference to the socket that is emitting.
        listerra::ResetAlertSlots();
        auto clock = std::make_shared<platform::testing::FakeClock>();
        auto socket = std::make_shared<FakeTcpSocket>(clock.get());
        FakeTcpSocket* wire = socket.get();
        QPointer<FakeTcpSocket> watch(wire);
        listerra::ListerraServices services;
        services.clock = clock;
        services.settings = std::make_shared<platform::testing::MemorySettingsStore>();
        services.secrets = std::make_shared<platform::testing::MemorySecretStore>();
        services.shell = std::make_shared<platform::testing::FakeShell>();
        services.socket = std::move(socket);
        services.notifier = std::make_shared<platform::testing::FakeSystemNotifier>();
        services.tray = std::make_shared<listerra::RecordingTrayBackend>();
        // Built by hand rather than through Rig, so only the services handed to the control hold
        // the socket.
        auto* control = new Listerra(std::move(services));
        // Deletes the control from its first StateChanged, raised by LOGON|OK partway through the
        // injected chunk.
        QObject::connect(control, &Listerra::StateChanged, control, [control] { delete control; });
        wire->inject("LOGON|OK|||\nMSGBOX|After|the deletion|||\n");
        // Not handled: the control is gone.
        const QWidgetList windows = QApplication::topLevelWidgets();
        QVERIFY(std::none_of(windows.begin(), windows.end(), [](QWidget* w) {
            return qobject_cast<listerra::frmMsgBox*>(w) && w->isVisible();
        }));
        // The socket outlived its signal and goes from the event loop.
        QVERIFY(watch);
        // Posted deferred deletes run here, so the socket is gone once the loop has turned.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!watch);
        listerra::ResetAlertSlots();
    }

    // After StopNol, GoNolCOM clears StopRequested, and a new LogOn connects and sends a single
    // LOGON without error.
    void stoppedControlStartsAgain()
    {
        // A host that stops the control and starts it again (or makes a new
        // one) can log on again in the same process.
        Rig r;
        r.logOnOnline();
        r.control->StopNol();
        QVERIFY(!r.control->ConnectToServer());
        r.control->GoNolCOM();
        QVERIFY(!r.control->session().StopRequested);
        r.socket->clearSent();
        r.control->LogOn();
        QVERIFY(r.socket->isConnected());
        QCOMPARE(r.sentNamed("LOGON").size(), 1);
        QCOMPARE(r.logOnError->count(), 0);
    }

    // A second control built and destroyed with its own tray backend leaves the first control's
    // tray in place; only resetting the first removes it.
    void anotherControlGoingAwayLeavesTheTray()
    {
        Rig r;
        r.startRegistered();
        QVERIFY(r.control->session().TrayFormLoaded);
        {
            listerra::ListerraServices services;
            services.clock = r.clock;
            services.settings = r.settings;
            services.secrets = r.secrets;
            services.shell = r.shell;
            services.socket = std::make_shared<FakeTcpSocket>(r.clock.get());
            services.notifier = std::make_shared<platform::testing::FakeSystemNotifier>();
            services.tray = std::make_shared<listerra::RecordingTrayBackend>();
            Listerra other(std::move(services));
        }
        QVERIFY(r.control->session().TrayFormLoaded);
        QVERIFY(r.tray->present);
        r.control.reset();
        QVERIFY(!r.tray->present);
    }

    // ---- TLS -------------------------------------------------------------------

    // No authority vouches for the server's certificate and none is pinned
    // for the host yet: the first one seen is pinned in the settings and the
    // connection made again with it, without a question and without a wait.
    void tlsFirstCertificateIsPinned()
    {
        Rig r;
        r.control->setUseTLS(true);
        r.startRegistered();
        const QByteArray der = QByteArrayLiteral("the server's own certificate");
        // false: no authority vouches for this certificate.
        r.socket->setServerCertificate(der, false);
        r.control->LogOn();
        // The pin is stored under "TLS Fingerprint <host>" as certificateFingerprint of the
        // certificate bytes.
        const QString fingerprint = platform::certificateFingerprint(der);
        QCOMPARE(r.setting(QStringLiteral("TLS Fingerprint srv.example")), fingerprint);
        // Two attempts: the first meets the certificate and pins it, the second connects with that
        // pin.
        QCOMPARE(r.socket->connectAttempts().size(), 2);
        QVERIFY(r.socket->tls().enabled);
        QCOMPARE(r.socket->tls().pinnedFingerprint, fingerprint);
        QCOMPARE(r.socket->sentLines(), QStringList{kLogOnLine});
        QCOMPARE(r.logOnError->count(), 0);
        QCOMPARE(r.clock->elapsedMs(), 0);
        r.socket->injectLine(QStringLiteral("LOGON|OK|||"));
        QCOMPARE(r.control->State(), Listerra::Online);
    }

    void tlsCertificateOutcomes_data()
    {
        // Columns: whether an authority vouches, the pin beforehand, a forced handshake failure,
        // whether LOGON is sent, and texts the error must contain.
        QTest::addColumn<bool>("vouched");
        QTest::addColumn<QString>("pin"); // before; "@same": the server's own
        QTest::addColumn<QString>("handshakeFailure");
        QTest::addColumn<bool>("logsOn");
        QTest::addColumn<QStringList>("errorHas");
        // A fingerprint that matches no certificate used in this test.
        const QString other = QStringLiteral("AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:"
                                             "CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89");
        QTest::newRow("vouched by the authorities: nothing pinned")
            << true << QString() << QString() << true << QStringList{};
        QTest::newRow("the pinned one") << false << "@same" << QString() << true << QStringList{};
        QTest::newRow("vouched, another pinned: the authorities win")
            << true << other << QString() << true << QStringList{};
        // Unvouched with a different pin: refused. The error names the pinned and offered
        // fingerprints, the host, and the setting to remove.
        QTest::newRow("changed")
            << false << other << QString() << false
            << QStringList{"ERR : The server's certificate has changed.", other, "@same",
                           "impersonating the server srv.example",
                           "remove the setting \"TLS Fingerprint srv.example\" (section "
                           "\"Settings\" of TarvoPVT)"};
        // A failed handshake yields an error naming the host, the port and the failure text, and
        // suggests turning UseTLS off.
        QTest::newRow("no TLS there")
            << false << QString() << QStringLiteral("The remote host closed the connection")
            << false
            << QStringList{"ERR : No TLS connection to srv.example port 1961 (The remote host "
                           "closed the connection).",
                           "turn UseTLS off"};
    }

    void tlsCertificateOutcomes()
    {
        QFETCH(bool, vouched);
        QFETCH(QString, pin);
        QFETCH(QString, handshakeFailure);
        QFETCH(bool, logsOn);
        QFETCH(QStringList, errorHas);
        Rig r;
        const QByteArray der = QByteArrayLiteral("the server's own certificate");
        const QString fingerprint = platform::certificateFingerprint(der);
        const QString key = QStringLiteral("TLS Fingerprint srv.example");
        // An empty pin leaves the setting unwritten, so the first-use case is not taken here.
        pin.replace(QStringLiteral("@same"), fingerprint);
        if (!pin.isEmpty())
            r.setSetting(key, pin);
        r.control->setUseTLS(true);
        r.startRegistered();
        r.socket->setServerCertificate(der, vouched);
        if (!handshakeFailure.isEmpty())
            r.socket->failHandshake(handshakeFailure);
        r.control->LogOn();

        // Decided at once: no 18-second wait either way.
        QCOMPARE(r.clock->elapsedMs(), 0);
        QCOMPARE(r.socket->connectAttempts().size(), 1);
        // Only trust on first use writes the pin.
        QCOMPARE(r.setting(key), pin);
        if (logsOn) {
            QCOMPARE(r.socket->sentLines(), QStringList{kLogOnLine});
            QCOMPARE(r.logOnError->count(), 0);
            return;
        }
        QVERIFY(r.socket->sentBytes().isEmpty()); // the password stays here
        QCOMPARE(r.logOnError->count(), 1);
        const QString error = r.logOnError->at(0).at(0).toString();
        QCOMPARE(r.control->LastError(), error);
        // part is a copy, so replace() alters only this pass's text.
        for (QString part : errorHas)
            QVERIFY2(error.contains(part.replace(QStringLiteral("@same"), fingerprint)),
                     qPrintable(error));
        QCOMPARE(r.control->State(), Listerra::OFFLINE);
        QCOMPARE(r.child<QLabel>("lblLogging")->text(),
                 QStringLiteral("Unable to Log-On.  Reason: ") + error);

        // The keep-alive check tries again, and is refused again.
        r.clock->advance(120000);
        // The keep-alive retry at 120000 ms is refused the same way, with nothing sent and the pin
        // left as it was.
        QCOMPARE(r.socket->connectAttempts().size(), 2);
        QVERIFY(r.socket->sentBytes().isEmpty());
        QCOMPARE(r.logOnError->count(), 2);
        QCOMPARE(r.setting(key), pin);
    }

    // After a refused changed certificate the host can trust it on purpose:
    // exactly the certificate that was offered, for that server, and only
    // until another attempt is made.
    void changedCertificateTrustedOnPurpose()
    {
        Rig r;
        const QByteArray der = QByteArrayLiteral("the server's new certificate");
        const QString fingerprint = platform::certificateFingerprint(der);
        const QString old = platform::certificateFingerprint(QByteArrayLiteral("the old one"));
        const QString key = QStringLiteral("TLS Fingerprint srv.example");
        r.setSetting(key, old);
        r.control->setUseTLS(true);
        r.startRegistered();
        // Before any refusal there is nothing to trust, and the pin stays old.
        QCOMPARE(r.control->ChangedServerCertificate(), QString());
        QVERIFY(!r.control->TrustChangedServerCertificate());
        QCOMPARE(r.setting(key), old);

        r.socket->setServerCertificate(der, false);
        // A changed certificate is refused without sending, and its fingerprint is offered through
        // ChangedServerCertificate.
        r.control->LogOn();
        QCOMPARE(r.logOnError->count(), 1);
        QCOMPARE(r.control->ChangedServerCertificate(), fingerprint);
        QVERIFY(r.socket->sentBytes().isEmpty());

        // Another attempt that meets no certificate withdraws the offer.
        r.socket->failHandshake(QStringLiteral("wrong version number"));
        r.control->LogOn();
        QCOMPARE(r.socket->connectAttempts().size(), 2);
        QCOMPARE(r.logOnError->count(), 2);
        QCOMPARE(r.control->ChangedServerCertificate(), QString());
        QVERIFY(!r.control->TrustChangedServerCertificate());
        QCOMPARE(r.setting(key), old);

        // An empty failure text clears the forced failure, so the changed certificate is offered
        // again. Trusting it writes its fingerprint as the pin and withdraws the offer.
        r.socket->failHandshake(QString());
        r.control->LogOn();
        QCOMPARE(r.logOnError->count(), 3);
        QCOMPARE(r.control->ChangedServerCertificate(), fingerprint);
        QVERIFY(r.control->TrustChangedServerCertificate());
        QCOMPARE(r.setting(key), fingerprint);
        QCOMPARE(r.control->ChangedServerCertificate(), QString());
        QVERIFY(!r.control->TrustChangedServerCertificate());

        // The next LogOn matches the new pin and sends LOGON.
        r.control->LogOn();
        QCOMPARE(r.socket->sentLines(), QStringList{kLogOnLine});
        QCOMPARE(r.socket->tlsPeer().verdict, platform::TlsPeer::Verdict::Pinned);
    }

    // A failed handshake is not a changed certificate: nothing to trust.
    void failedHandshakeOffersNothingToTrust()
    {
        Rig r;
        r.setSetting(QStringLiteral("TLS Fingerprint srv.example"),
                     platform::certificateFingerprint(QByteArrayLiteral("the old one")));
        r.control->setUseTLS(true);
        r.startRegistered();
        r.socket->failHandshake(QStringLiteral("wrong version number"));
        r.control->LogOn();
        QCOMPARE(r.logOnError->count(), 1);
        QCOMPARE(r.control->ChangedServerCertificate(), QString());
        QVERIFY(!r.control->TrustChangedServerCertificate());
    }

    // The host turns TLS on while a plain connection is up: the next line
    // goes over a new connection inside TLS, not the plain one.
    void tlsTurnedOnReconnects()
    {
        Rig r;
        r.logOnOnline();
        QVERIFY(!r.socket->tls().enabled);
        r.socket->clearSent();
        r.control->setUseTLS(true);
        // Only this line appears, since sent data was cleared, and it goes over the new TLS
        // connection.
        QVERIFY(r.control->SendToServerTCP(kImHereLine + u'\n'));
        QVERIFY(r.socket->tls().enabled);
        QCOMPARE(r.socket->connectAttempts().size(), 3); // plain, then first use and pinned
        QCOMPARE(r.socket->sentLines(), QStringList{kImHereLine});
    }

    // The control goes away while it waits for a TLS handshake: nothing is
    // touched afterwards, and the pin of a later answer is not written.
    void tlsControlDeletedDuringTheHandshake()
    {
        Rig r;
        r.control->setUseTLS(true);
        r.startRegistered();
        // The handshake would finish at 5000 ms, after the control is destroyed at 1000 ms.
        r.socket->setAnswer(FakeTcpSocket::Answer::Accept, 5000);
        r.clock->schedule(1000, [&] { r.destroyControl(); });
        Listerra* control = r.control.get();
        control->LogOn(); // must not touch the destroyed control
        QVERIFY(!r.control);
        QCOMPARE(r.clock->elapsedMs(), 1000);
        // Running the clock past the answer writes no pin for the destroyed control.
        r.clock->advance(10000);
        QCOMPARE(r.setting(QStringLiteral("TLS Fingerprint srv.example")), QString());
    }
};

// The message box and label checks use widgets, so here QTEST_MAIN provides the application
// object.
QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
