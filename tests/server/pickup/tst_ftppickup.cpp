// The FTP pickup of uploaded people lists: the file read strictly, a list
// applied whole or not at all, and the server program taking real FTP
// uploads (libcurl): good and malformed files, uploads at once under one
// name, a stalled upload, the server killed (its FTP port is free again at
// once) and a pickup killed midway (applied again at the next start).

#include "../ftpupload.h"
#include "../serverprocess.h"
#include "databasevalue.h"

#include "server/pickup/pickupworker.h"
#include "server/pickup/plistfile.h"
#include "server/store/serverdatabase.h"

#include <QFile>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTest>

#include <atomic>
#include <thread>

using nolserver::parsePList;

namespace {

int members(const QString& dbPath, const QString& group)
{
    // The group name is put into the SQL text as it stands, so callers pass names without quotes.
    // A query that finds nothing, or a database that cannot be opened, gives a QVariant whose
    // toInt() is 0.
    return scalar(dbPath, QStringLiteral("SELECT COUNT(*) FROM memberships m JOIN groups g ON "
                                         "g.id = m.group_id WHERE g.name = '%1'")
                              .arg(group))
        .toInt();
}

QList<QByteArray> manyPeople(int n)
{
    QList<QByteArray> people;
    people.reserve(n);
    for (int i = 0; i < n; ++i)
        people.append("First" + QByteArray::number(i) + ",Last,p" + QByteArray::number(i) +
                      "@big.example.org,N" + QByteArray::number(i));
    return people;
}

int filesIn(const QString& folder)
{
    // Only plain files are counted. A folder that does not exist gives an empty list, so the count
    // is 0.
    return int(QDir(folder).entryList(QDir::Files).size());
}

// The server with its FTP pickup on `ftpPort` (0: any), taking the fixed
// account these tests upload with; the FTP port, or 0 with the test skipped
// or failed.
quint16 startWithFtp(ServerProcess& server, const QString& ftpPort = "0",
                     const QStringList& extra = {})
{
    // If the start fails, the caller sees 0. Whether the listening line ever appears is not
    // checked here; the port is read from whatever the log holds by then.
    if (!server.start(QStringList{"--ftp-port", ftpPort, "--legacy-ftp-account"} + extra))
        return 0;
    server.waitForLog("FTP pickup listening on");
    return ftpPortIn(server.log());
}

} // namespace

class TestFtpPickup : public QObject
{
    Q_OBJECT

private slots:
    // The default goodFile() is expected to name NIGHT SHIFT, allow broadcasting to anyone, and
    // list two people, the second being Bo Berg.
    void readsGoodFile()
    {
        QString error;
        const auto file = parsePList(goodFile(), &error);
        QVERIFY2(file, qPrintable(error));
        QCOMPARE(file->group, QStringLiteral("NIGHT SHIFT"));
        QVERIFY(file->canBroadcast);
        QVERIFY(file->broadcastToAnyone);
        QCOMPARE(file->people.size(), 2);
        QCOMPARE(file->people.at(1).email, QStringLiteral("bo.berg@example.org"));
        QCOMPARE(file->people.at(1).nickName, QStringLiteral("BoB"));
    }

    void refusesMalformed_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("why");
        const QByteArray good = goodFile();
        // Most rows start from the good file and break one thing, so the error phrase points to
        // that one rule.
        QTest::newRow("empty") << QByteArray() << "CR LF";
        // chopped(2) drops the final CR LF only.
        QTest::newRow("no final line end") << good.chopped(2) << "CR LF";
        QTest::newRow("LF only") << QByteArray(good).replace("\r\n", "\n") << "CR LF";
        QTest::newRow("no closing line")
            << QByteArray(good).replace("</PList>,</PList>,</PList>,</PList>\r\n", "")
            << "before </PList>";
        QTest::newRow("three cells")
            << goodFile("G", {"Ann,Archer,ann@example.org"}) << "four cells";
        QTest::newRow("bad address")
            << goodFile("G", {"Ann,Archer,ann at example.org,A"}) << "e-mail";
        QTest::newRow("no people") << goodFile("G", {}) << "no people";
        QTest::newRow("no group") << goodFile("", {"A,B,a@b.org,C"}) << "group name";
        QTest::newRow("pipe in group") << goodFile("A|B", {"A,B,a@b.org,C"}) << "group name";
        QTest::newRow("bad flag") << QByteArray(good).replace("<CanBCast>Y</CanBCast>",
                                                              "<CanBCast>yes</CanBCast>")
                                  << "CanBCast";
        // Swapping AutoAdd and SendInvitations shows that the tags must come in a fixed order, not
        // just be present.
        QTest::newRow("tags out of order")
            << QByteArray(good).replace(
                   "<AutoAdd>1</AutoAdd>\r\n<SendInvitations>0</SendInvitations>",
                   "<SendInvitations>0</SendInvitations>\r\n<AutoAdd>1</AutoAdd>")
            << "AutoAdd";
        QTest::newRow("text after the end") << good + "<PList>\r\n"
                                            << "after the closing";
        // The explicit length of 3 keeps the NUL; a plain C string would end at it.
        QTest::newRow("NUL byte") << QByteArray(good).replace("Ann", QByteArray("A\0n", 3))
                                  << "NUL";
        QTest::newRow("control character in a name")
            << goodFile("G", {"A\x01,B,a@b.org,C"}) << "name";
        // The micro sign's capital is Greek, which the code page lacks.
        QTest::newRow("capital outside the code page")
            << goodFile("unit \xb5", {"A,B,a@b.org,C"}) << "Windows-1252";
        // Only the size matters here: one byte over kMaxPListBytes, whatever the bytes are.
        QTest::newRow("too large") << QByteArray(nolserver::kMaxPListBytes + 1, 'x') << "larger";
    }
    void refusesMalformed()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        QString error;
        QVERIFY(!parsePList(bytes, &error));
        QVERIFY2(error.contains(why), qPrintable(error));
    }

    void listIsAppliedWholeOrNotAtAll()
    {
        QTemporaryDir dir;
        // The list is applied straight to a database, with no server process or FTP in between.
        nolserver::ServerDatabase db(dir.filePath("apply.db"));
        QString error;
        QVERIFY2(db.open("quill", &error), qPrintable(error));
        QVERIFY(db.createGroup("DAY SHIFT").ok);
        QVERIFY(
            db.addPerson("bo.berg@example.org", "Bo", "Berg", false, false, true, "DAY SHIFT").ok);
        nolserver::PListFile list;
        list.group = "DAY SHIFT";
        list.canBroadcast = true;
        // ann appears twice and bo is already a member through addPerson. That gives 2 added and 2
        // already, as the comments below state.
        for (const char* email :
             {"ann@example.org", "bo.berg@example.org", "cy@example.org", "ann@example.org"})
            list.people.append({"F", "L", QString::fromLatin1(email), "N"});
        nolserver::PeopleListOutcome outcome;
        QVERIFY(nolserver::applyPeopleList(db, list, &outcome).ok);
        QVERIFY(!outcome.created);
        QCOMPARE(outcome.added, 2);   // ann and cy
        QCOMPARE(outcome.already, 2); // bo, and ann listed twice
        // Applying it again changes nothing.
        QVERIFY(nolserver::applyPeopleList(db, list, &outcome).ok);
        QCOMPARE(outcome.added, 0);

        // A failure after some people went in undoes the whole list.
        QSqlQuery q(db.connection());
        // After the first list, DAY SHIFT holds 3 memberships. For the new list, x1 makes 4 and x2
        // makes 5, and x3 then meets a count of 5 and raises. So the abort comes after two people
        // of the list went in.
        QVERIFY(q.exec("CREATE TRIGGER fail_third BEFORE INSERT ON memberships "
                       "WHEN (SELECT COUNT(*) FROM memberships) >= 5 "
                       "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
        list.group = "NIGHT SHIFT";
        list.people = {{"A", "B", "x1@example.org", "N"},
                       {"A", "B", "x2@example.org", "N"},
                       {"A", "B", "x3@example.org", "N"}};
        const nolserver::DbResult r = nolserver::applyPeopleList(db, list, &outcome);
        QVERIFY(!r.ok);
        QVERIFY2(r.text.contains("disk full"), qPrintable(r.text));
        // Neither the new group nor any of the three people may remain once the list failed.
        QVERIFY(q.exec("SELECT (SELECT COUNT(*) FROM groups WHERE name = 'NIGHT SHIFT'), "
                       "(SELECT COUNT(*) FROM people WHERE email LIKE 'x_@example.org')") &&
                q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        QCOMPARE(q.value(1).toInt(), 0);
    }

    void realUpload()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("ftp.db");
        ServerProcess server(db);
        // A start that fails because pyftpdlib is missing skips the test instead of failing it.
        if (!server.start({"--ftp-port", "0", "--legacy-ftp-account"})) {
            if (server.log().contains("pyftpdlib"))
                QSKIP("no python3 with pyftpdlib (scripts/bootstrap installs it)");
            QFAIL(qPrintable(server.log()));
        }
        const QRegularExpression re("FTP pickup listening on 127\\.0\\.0\\.1 port (\\d+)");
        // The FTP server may take a while to come up, or may fail. Wait up to 60 s for either the
        // listening line or "can't start".
        QTRY_VERIFY_WITH_TIMEOUT(
            re.match(server.log()).hasMatch() || server.log().contains("can't start"), 60000);
        if (server.log().contains("No module named 'pyftpdlib'"))
            QSKIP("no python3 with pyftpdlib (scripts/bootstrap installs it)");
        const auto m = re.match(server.log());
        const quint16 port = quint16(m.captured(1).toUInt());

        // A wrong password is refused by the FTP server.
        QVERIFY(upload(port, "PList.txt", goodFile(), "wrong") != CURLE_OK);

        // A malformed file is set aside and changes nothing.
        QCOMPARE(upload(port, "PList.txt", goodFile("Bad", {"only,two"})), CURLE_OK);
        QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("PList.txt refused"), 60000);
        // The refused file no longer sits in the uploads folder; it was moved into rejected.
        QVERIFY(!QFile::exists(db + ".uploads/PList.txt"));
        QVERIFY(!QDir(db + ".uploads/rejected").isEmpty());

        // A good one creates the group with its people.
        QCOMPARE(upload(port, "PList.txt", goodFile()), CURLE_OK);
        QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("group NIGHT SHIFT created"), 60000);
        QVERIFY(server.log().contains("2 people added"));
        QVERIFY(!QFile::exists(db + ".uploads/PList.txt"));
        // The same list again extends the group: nobody twice.
        QCOMPARE(upload(port, "plist.TXT",
                        goodFile("night shift", {"Bo,Berg,bo.berg@example.org,BoB",
                                                 "Cy,Cole,cy.cole@example.org,CyC"})),
                 CURLE_OK);
        // Upload name and group name are matched without regard to case: "plist.TXT" is picked up,
        // and "night shift" extends NIGHT SHIFT. Bo is already there and only Cy is new.
        QTRY_VERIFY_WITH_TIMEOUT(
            server.log().contains("group NIGHT SHIFT extended: 1 people added, 1 there already"),
            60000);
        server.stop();

        // After the stop, a connection of its own reads the result: Ann, Bo and Cy with
        // broadcasting (3), and no group BAD from the refused file.
        nolserver::ServerDatabase check(db);
        QString error;
        QVERIFY2(check.open("quill", &error), qPrintable(error));
        QSqlQuery q(check.connection());
        QVERIFY(q.exec("SELECT COUNT(*) FROM memberships m JOIN groups g ON g.id = m.group_id "
                       "WHERE g.name = 'NIGHT SHIFT' AND m.can_broadcast = 1") &&
                q.next());
        QCOMPARE(q.value(0).toInt(), 3);
        QVERIFY(q.exec("SELECT COUNT(*) FROM groups WHERE name = 'BAD'") && q.next());
        QCOMPARE(q.value(0).toInt(), 0);
    }

    // Two lists uploaded at once under the one name the group tool uses:
    // both are applied.
    void concurrentUploadsBothApplied()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("two.db");
        ServerProcess server(db);
        const quint16 port = startWithFtp(server);
        if (port == 0 && server.log().contains("pyftpdlib"))
            QSKIP("no python3 with pyftpdlib (scripts/bootstrap installs it)");
        QVERIFY2(port != 0, qPrintable(server.log()));

        // The first upload's callback sets this from its own thread while the test thread polls
        // it, hence an atomic.
        std::atomic<bool> paused{false};
        PausedBody first;
        first.bytes = goodFile(
            "Alpha", {"Ann,Archer,ann@alpha.example.org,A", "Al,Amis,al@alpha.example.org,B"});
        // The first upload pauses at half its bytes for 2000 ms, long enough for the whole second
        // upload to run.
        first.pauseAfter = first.bytes.size() / 2;
        first.pauseMs = 2000;
        first.onPause = [&] { paused = true; };
        PausedBody second;
        second.bytes =
            goodFile("Beta", {"Bo,Berg,bo@beta.example.org,C", "Bea,Bell,bea@beta.example.org,D",
                              "Ben,Bose,ben@beta.example.org,E"});
        CURLcode firstResult = CURLE_FAILED_INIT;
        // firstResult is written on the upload thread and read only after join().
        std::thread slow([&] { firstResult = uploadPaused(port, "PList.txt", first); });
        // The second upload runs start to end while the first waits halfway.
        QTRY_VERIFY_WITH_TIMEOUT(paused.load(), 30000);
        const CURLcode secondResult = uploadPaused(port, "PList.txt", second);
        slow.join();
        QCOMPARE(firstResult, CURLE_OK);
        QCOMPARE(secondResult, CURLE_OK);
        // Group names come back in upper case: the lists named "Alpha" and "Beta" are logged as
        // ALPHA and BETA.
        QVERIFY2(server.waitForLog("group ALPHA created: 2 people added"),
                 qPrintable(server.log()));
        QVERIFY2(server.waitForLog("group BETA created: 3 people added"), qPrintable(server.log()));
        QVERIFY(!server.log().contains("refused"));
        server.stop();
        QCOMPARE(members(db, "ALPHA"), 2);
        QCOMPARE(members(db, "BETA"), 3);
    }

    // An upload that stalls for seconds is taken only once it has ended.
    void stalledUploadIsNotTakenHalfWritten()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("stall.db");
        ServerProcess server(db);
        const quint16 port = startWithFtp(server);
        if (port == 0 && server.log().contains("pyftpdlib"))
            QSKIP("no python3 with pyftpdlib (scripts/bootstrap installs it)");
        QVERIFY2(port != 0, qPrintable(server.log()));
        PausedBody body;
        // With 50 people the file is large enough that half of it leaves a list that is clearly
        // cut off. The 3500 ms pause is the stall.
        body.bytes = goodFile("Slow", manyPeople(50));
        body.pauseAfter = body.bytes.size() / 2;
        body.pauseMs = 3500;
        QCOMPARE(uploadPaused(port, "PList.txt", body), CURLE_OK);
        QVERIFY2(server.waitForLog("group SLOW created: 50 people added"),
                 qPrintable(server.log()));
        QVERIFY2(!server.log().contains("refused"), qPrintable(server.log()));
        // Nothing may have been rejected, and no file may be left in partial or ready after it was
        // applied.
        QCOMPARE(filesIn(db + ".uploads/rejected"), 0);
        QCOMPARE(filesIn(db + ".uploads/partial"), 0);
        QCOMPARE(filesIn(db + ".uploads/ready"), 0);
    }

    // The server killed outright takes its FTP server with it: started
    // again at once, it listens on the same FTP port.
    void killedServerLeavesFtpPortFree()
    {
        // A throwaway listener on port 0 gets a free port number from the system, then releases it
        // for the server.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString port = QString::number(probe.serverPort());
        probe.close();

        QTemporaryDir dir;
        const QString db = dir.filePath("kill.db");
        {
            // The inner scope ends the first process object before the second one starts.
            ServerProcess first(db);
            const quint16 got = startWithFtp(first, port);
            if (got == 0 && first.log().contains("pyftpdlib"))
                QSKIP("no python3 with pyftpdlib (scripts/bootstrap installs it)");
            QCOMPARE(QString::number(got), port);
            first.killHard();
        }
        // Right after the hard kill, the second process must get the very same FTP port and take
        // an upload on it.
        ServerProcess second(db);
        QVERIFY2(second.start({"--ftp-port", port, "--legacy-ftp-account"}),
                 qPrintable(second.log()));
        QVERIFY2(second.waitForLog("FTP pickup listening on 127.0.0.1 port " + port),
                 qPrintable(second.log()));
        QCOMPARE(upload(quint16(port.toUInt()), "PList.txt", goodFile()), CURLE_OK);
        QVERIFY2(second.waitForLog("group NIGHT SHIFT created"), qPrintable(second.log()));
    }

    // A server killed while it applies a large list leaves the group as it
    // was; the next start applies the list whole.
    void pickupKilledMidwayIsAppliedAgainAtStart()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath("midway.db");
        // 20000 people make applying slow enough that the kill lands while the list is being
        // applied.
        constexpr int kPeople = 20000;
        {
            ServerProcess server(db);
            const quint16 port = startWithFtp(server);
            if (port == 0 && server.log().contains("pyftpdlib"))
                QSKIP("no python3 with pyftpdlib (scripts/bootstrap installs it)");
            QVERIFY2(port != 0, qPrintable(server.log()));
            QCOMPARE(upload(port, "PList.txt", goodFile("Big", manyPeople(kPeople))), CURLE_OK);
            QVERIFY2(server.waitForLog("FTP pickup: applying"), qPrintable(server.log()));
            server.killHard();
        }
        // All or nothing, never part of the list.
        const int after = members(db, "BIG");
        qInfo("members of BIG after the kill: %d", after);
        QVERIFY2(after == 0 || after == kPeople, qPrintable(QString::number(after)));
        // If nothing was applied, the upload is still waiting in ready, to be taken at the next
        // start.
        if (after == 0)
            QCOMPARE(filesIn(db + ".uploads/ready"), 1);

        ServerProcess again(db);
        QVERIFY2(again.start({"--ftp-port", "0", "--legacy-ftp-account"}), qPrintable(again.log()));
        if (after == 0)
            QVERIFY2(again.waitForLog("group BIG created: 20000 people added"),
                     qPrintable(again.log()));
        // Either way, the next run empties ready within 60 s.
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(db + ".uploads/ready"), 0, 60000);
        again.stop();
        // The total stays 20000 and does not double: people already in the group only count as
        // already there.
        QCOMPARE(members(db, "BIG"), kPeople);
    }
};

QTEST_GUILESS_MAIN(TestFtpPickup)
#include "tst_ftppickup.moc"
