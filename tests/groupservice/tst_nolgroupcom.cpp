// NolGroupCOM on virtual time, against a real group session of the
// server behind a scripted socket (sessionsocket.h).

#include "components/groupservice/nolgroupcom.h"
#include "sessionsocket.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTest>

using platform::testing::FakeClock;
using Mode = SessionServer::Mode;
using Op = std::function<bool(NolGroupCOM&)>;
using Check = std::function<bool(nolserver::ServerDatabase&)>;
// Registers the two std::function aliases with Qt's meta-type system, so QTest data columns can
// hold them: operations_data stores an Op and a Check in each row, and addColumn<Op> would not
// compile without this.
Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(Check)

namespace {

// Every event the component raised, in order, as text.
struct EventLog
{
    // One line of text per signal, in the order the component raised them. Tests compare whole
    // sequences or count lines by prefix.
    QStringList events;
    // The table of each Groups, People or History event, in the same order as those events. A test
    // walks events with a running index into this list, so every table-bearing event must advance
    // that index.
    QList<NolGroupTable> tables;
    // The twelve values of the latest AdminInfoReceived, replaced as a whole each time.
    QStringList adminInfo;

    // Connects to each signal with no context object, so every lambda captures this log's address.
    // init assigns a fresh EventLog into the same member before attaching, so that address stays
    // valid for the new component.
    void attach(NolGroupCOM& com)
    {
        // Group total first, then people total, so a complete load starts with one line of the
        // form "Totals <groups> <people>".
        QObject::connect(&com, &NolGroupCOM::TotalsReceived, [this](QString g, QString p) {
            events << QStringLiteral("Totals %1 %2").arg(g, p);
        });
        QObject::connect(&com, &NolGroupCOM::GroupReceived, [this](QString n, NolGroupTable t) {
            events << QStringLiteral("Groups %1").arg(n);
            tables << t;
        });
        // Tests split this line on spaces to get the group and the record count, which assumes the
        // group name has no space.
        QObject::connect(&com, &NolGroupCOM::PersonReceived,
                         [this](QString g, QString n, NolGroupTable t) {
                             events << QStringLiteral("People %1 %2").arg(g, n);
                             tables << t;
                         });
        // A refused password carries no arguments, so only the fact of the refusal is logged.
        QObject::connect(&com, &NolGroupCOM::LogOnRejected, [this] { events << "Rejected"; });
        QObject::connect(&com, &NolGroupCOM::ServerMessage,
                         [this](QString m) { events << QStringLiteral("Message %1").arg(m); });
        QObject::connect(&com, &NolGroupCOM::HistoryReceived, [this](QString n, NolGroupTable t) {
            events << QStringLiteral("History %1").arg(n);
            tables << t;
        });
        // The line shows only the eighth value, which is the e-mail argument that ApplyAdminInfo
        // changes in adminInfoChangesEmailAndPassword. All twelve values are kept for index
        // checks.
        QObject::connect(&com, &NolGroupCOM::AdminInfoReceived,
                         [this](QString v1, QString v2, QString v3, QString v4, QString v5,
                                QString v6, QString v7, QString v8, QString v9, QString v10,
                                QString v11, QString v12) {
                             events << QStringLiteral("AdminInfo %1").arg(v8);
                             adminInfo = {v1, v2, v3, v4, v5, v6, v7, v8, v9, v10, v11, v12};
                         });
        // "Loaded" marks the end of a complete load; the tests expect it as the last event of an
        // uninterrupted load.
        QObject::connect(&com, &NolGroupCOM::loadFinished, [this] { events << "Loaded"; });
        // The reason text is dropped; tests only care that a disconnect happened and where it
        // falls in the order.
        QObject::connect(&com, &NolGroupCOM::disconnected,
                         [this](QString) { events << "Disconnected"; });
    }
    // Prefix match, so count("People") counts every people batch of every group, and
    // count("History") counts every history delivery.
    int count(const QString& prefix) const
    {
        int n = 0;
        for (const QString& e : events)
            n += e.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

// The user's trust in certificates, in memory: answers the first-use
// question from the script and remembers what it was asked.
struct MemoryTrust : groupservice::CertificateTrust
{
    // The fingerprint handed back as already trusted. init pins the fake server's real
    // fingerprint; rows of certificateTrust with an empty pin expect the first-use question to be
    // asked.
    QString pin;
    // What trustFirstUse returns. It defaults to yes, so the first use is trusted unless a row
    // says otherwise.
    bool answer = true;
    // Every certificate the component asked about, in order. Tests check how many there were, and
    // the host, port and fingerprint of the first.
    QList<groupservice::ServerCertificate> asked;
    // An optional hook run while the question is open. deletedWhileTheUserIsAsked uses it to
    // destroy the component in the middle of its own log-on.
    std::function<void()> whileAsking;

    QString trustedFingerprint() const override { return pin; }
    // Records the certificate and runs the hook before answering. On yes it pins the fingerprint,
    // so the next log-on finds it through trustedFingerprint and asks nothing; certificateTrust
    // checks that the count of questions stays the same.
    bool trustFirstUse(const groupservice::ServerCertificate& certificate) override
    {
        asked << certificate;
        if (whileAsking)
            whileAsking();
        if (answer)
            pin = certificate.fingerprint;
        return answer;
    }
};

// Runs sql as a prepared query on the server database's connection, binding values positionally to
// each "?". Returns the first column of the first row as an int, or -1 when the query fails or
// yields no row. membership relies on -1 to mean "not a member".
int scalar(nolserver::ServerDatabase& db, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery q(db.connection());
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    // A failed exec and an empty result both give -1, so a caller cannot tell a broken query from
    // a missing row.
    if (!q.exec() || !q.next())
        return -1;
    return q.value(0).toInt();
}

// Joins memberships to people by e-mail and to groups by name. With the default column "1" the
// result is 1 for a member and -1 otherwise. Passing a column name such as "can_broadcast" returns
// that flag of the membership instead. The column is pasted into the SQL text, so it must be a
// literal column expression.
int membership(nolserver::ServerDatabase& db, const QString& email, const QString& group,
               const QString& column = "1")
{
    return scalar(db,
                  "SELECT " + column +
                      " FROM memberships m JOIN people p ON p.id = m.person_id "
                      "JOIN groups g ON g.id = m.group_id WHERE p.email = ? AND g.name = ?",
                  {email, group});
}

} // namespace

// Each test function, and each data row, gets a fresh clock, server and component from init.
// cleanup tears them down.
class TestNolGroupCOM : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeClock> clock;
    // The scripted server. Tests set its mode, byte limits, rewrite hook and certificate knobs,
    // and read its database, requests, log and connection count.
    std::unique_ptr<SessionServer> server;
    // Held by unique_ptr so tests can destroy the component mid-operation. Those tests keep a raw
    // pointer to make the call they are still inside.
    std::unique_ptr<NolGroupCOM> com;
    EventLog log;
    MemoryTrust trust;
    // Incremented by the worker set in init, so tests can assert how many hashing jobs a log-on or
    // an admin change cost.
    int hashes = 0; // pieces of work handed to the worker

    // Loads the demo groups and people. QVERIFY2 in a helper only returns from the helper, but
    // QTest still marks the test as failed.
    void seed()
    {
        QString error;
        QVERIFY2(server->db.seedDemo(&error), qPrintable(error));
    }
    // Logs on and lets the load arrive.
    void logOn()
    {
        // The port is given as text; noAddressOrBadPort shows which strings are accepted.
        QVERIFY(com->SetServer("server.example", "1959"));
        // Returns once logged on; the load's events have not arrived yet at this point.
        QVERIFY2(com->LogOnAndLoad("OS-DBT", "quill"), qPrintable(com->lastError()));
        QVERIFY(com->isLoggedOn());
        // 100 virtual ms is enough for the whole demo load to arrive, which "Loaded" confirms.
        clock->advance(100);
        QVERIFY(log.events.contains("Loaded"));
        // The log is emptied, including tables and adminInfo, so the caller sees only its own
        // events and its table index starts at zero.
        log.events.clear();
        log.tables.clear();
        log.adminInfo.clear();
    }

private slots:
    // Runs before every test function and data row; all state from the previous test has already
    // been released by cleanup.
    void init()
    {
        clock = std::make_unique<FakeClock>();
        server = std::make_unique<SessionServer>(*clock);
        // The socket factory captures a raw server pointer, so every connection the component
        // opens is a new SessionSocket on the same server. The server therefore has to outlive the
        // component.
        SessionServer* s = server.get();
        com = std::make_unique<NolGroupCOM>(*clock,
                                            [s] { return std::make_unique<SessionSocket>(*s); });
        // The log is assigned in place rather than replaced, so the this pointer captured by
        // attach refers to the member. The previous component's connections ended when it was
        // destroyed.
        log = EventLog();
        log.attach(*com);
        // The fake server's certificate has been trusted before.
        trust = MemoryTrust();
        trust.pin = platform::certificateFingerprint(server->certificateDer);
        // The component is given a pointer to the member trust, which outlives every component
        // made in init.
        com->setCertificateTrust(&trust);
        // The hashing runs at once (its cost on virtual time is nil).
        hashes = 0;
        // Runs each job inline and counts it. A log-on that reaches the proof step costs one job
        // here, and tooManyRoundsRefusedQuickly expects zero.
        com->setWorker([this](std::function<void()> work) {
            ++hashes;
            work();
        });
    }
    // The component goes first, then the server, then the clock: the socket factory refers to the
    // server, and both the component and the server were built on the clock.
    void cleanup()
    {
        com.reset();
        server.reset();
        clock.reset();
    }

    // Checks that LogOnAndLoad returns before any event, and that the load then arrives complete
    // and in order.
    void loadArrivesAfterTheCallInOrder()
    {
        seed();
        QVERIFY(com->SetServer("server.example", "1959"));
        QVERIFY2(com->LogOnAndLoad("OS-DBT", "quill"), qPrintable(com->lastError()));
        // Nothing is raised inside the call: the dialog's click handler has
        // returned before the totals close it.
        QCOMPARE(log.events, QStringList());
        // Advancing virtual time lets the scripted replies flow and the queued events be raised.
        clock->advance(100);
        QVERIFY(!log.events.isEmpty());
        QCOMPARE(log.events.first(), QString("Totals 5 31"));
        QCOMPARE(log.events.last(), QString("Loaded"));

        // Every group's GroupReceived before any PersonReceived of it, and all
        // groups and people arrive.
        QSet<QString> groupsSeen;
        int people = 0;
        int t = 0;
        // t follows log.tables, which only Groups and People events fill during a load, so the two
        // lists stay aligned.
        for (const QString& e : std::as_const(log.events)) {
            if (e.startsWith("Groups ")) {
                const NolGroupTable& table = log.tables.at(t++);
                // Group tables have two fields, and field 1 holds the group name. Fields and
                // records are indexed from 1.
                QCOMPARE(table.fieldCount(), 2);
                for (int r = 1; r <= table.recordCount(); ++r)
                    groupsSeen.insert(table.at(1, r));
            } else if (e.startsWith("People ")) {
                const NolGroupTable& table = log.tables.at(t++);
                // Second word of "People <group> <count>".
                const QString group = e.section(' ', 1, 1);
                QVERIFY2(groupsSeen.contains(group), qPrintable(e));
                QCOMPARE(table.fieldCount(), 17);
                // The count in the event text has to equal the number of rows in its table.
                QCOMPARE(QString::number(table.recordCount()), e.section(' ', 2, 2));
                for (int r = 1; r <= table.recordCount(); ++r)
                    QCOMPARE(table.at(2, r), group);
                people += table.recordCount();
            }
        }
        QCOMPARE(groupsSeen.size(), 5);
        // People rows are counted per membership, so a person in two groups is counted twice,
        // which matches the membership row count.
        QCOMPARE(people, scalar(server->db, "SELECT COUNT(*) FROM memberships"));
        QCOMPARE(log.count("AdminInfo"), 1);
        QCOMPARE(log.adminInfo.size(), 12);
        QCOMPARE(log.adminInfo.at(0), QString("Nolvar"));
    }

    // Logging on again while already logged on delivers the whole load again. Exactly one Totals
    // appears because logOn cleared the first load's events.
    void demoPersonFields()
    {
        seed();
        logOn();
        // Log on again: everything is delivered again.
        QVERIFY(com->LogOnAndLoad("OS-DBT", "quill"));
        clock->advance(100);
        QCOMPARE(log.count("Totals"), 1);
        bool found = false;
        int t = 0;
        for (const QString& e : std::as_const(log.events)) {
            if (!e.startsWith("Groups ") && !e.startsWith("People "))
                continue;
            // t advances for every table-bearing event, even the ones skipped, so it keeps
            // pointing at the matching table.
            const NolGroupTable& table = log.tables.at(t++);
            if (!e.startsWith("People DEMO "))
                continue;
            for (int r = 1; r <= table.recordCount(); ++r) {
                // table[field][record] is the operator form of at(field, record); field 6 is the
                // person's e-mail.
                if (table[6][r] != "demo@example.org")
                    continue;
                found = true;
                QCOMPARE(table[7][r], QString("1"));  // registered
                QCOMPARE(table[12][r], QString("Y")); // Wendaro client
                QCOMPARE(table[13][r], QString("Y")); // can broadcast
                QCOMPARE(table[14][r], QString("N")); // broadcast to all
                QCOMPARE(table[15][r], QString("Demo"));
                QCOMPARE(table[16][r], QString("User"));
                QCOMPARE(table[17][r], QString("Y")); // DEMO has IM on
            }
        }
        QVERIFY(found);
    }

    // Checks that each table-form event is paired with a typed-record signal carrying the same
    // data.
    void typedBatchesFollowTheTables()
    {
        seed();
        // Each table-form batch is followed by the same batch as typed records.
        QStringList order;
        QList<QList<groupservice::GroupRecord>> groupBatches;
        QList<QList<groupservice::PersonRecord>> peopleBatches;
        // Connected with this as context, so the lambdas, which capture locals by reference, stop
        // with the test object.
        connect(com.get(), &NolGroupCOM::totalsArrived, this,
                [&](qint64 g, qint64 p) { order << QStringLiteral("totals %1 %2").arg(g).arg(p); });
        connect(com.get(), &NolGroupCOM::groupsArrived, this,
                [&](const QList<groupservice::GroupRecord>& groups) {
                    order << "groups";
                    groupBatches << groups;
                });
        connect(com.get(), &NolGroupCOM::peopleArrived, this,
                [&](const QString& group, const QList<groupservice::PersonRecord>& people) {
                    order << "people " + group;
                    peopleBatches << people;
                });
        connect(com.get(), &NolGroupCOM::GroupReceived, this, [&] { order << "table"; });
        connect(com.get(), &NolGroupCOM::PersonReceived, this, [&] { order << "table"; });
        QVERIFY(com->SetServer("server.example", "1959"));
        QVERIFY(com->LogOnAndLoad("OS-DBT", "quill"));
        clock->advance(100);
        QVERIFY(log.events.contains("Loaded"));
        QCOMPARE(order.first(), QString("totals 5 31"));
        int t = 0;
        int g = 0;
        int p = 0;
        for (const QString& e : std::as_const(log.events)) {
            if (e.startsWith("Groups ")) {
                const NolGroupTable& table = log.tables.at(t++);
                // groupRecords converts a table to typed records; the typed batch must compare
                // equal to that conversion.
                QCOMPARE(groupservice::groupRecords(table), groupBatches.at(g++));
            } else if (e.startsWith("People ")) {
                const NolGroupTable& table = log.tables.at(t++);
                const QList<groupservice::PersonRecord> people = peopleBatches.at(p++);
                QCOMPARE(people.size(), table.recordCount());
                for (int r = 1; r <= table.recordCount(); ++r) {
                    QCOMPARE(people[r - 1].email, table[6][r]);
                    // Y/N text in the table becomes a bool in the typed record.
                    QCOMPARE(people[r - 1].canBroadcast, table[13][r] == "Y");
                    QCOMPARE(people[r - 1].groupIM, table[17][r] == "Y");
                }
            }
        }
        QCOMPARE(g, groupBatches.size());
        QCOMPARE(p, peopleBatches.size());
        // order[0] is the totals line. Every odd position must be a table, and each table's typed
        // batch fills the following even position.
        for (int i = 1; i < order.size(); i += 2)
            QCOMPARE(order.at(i), QString("table"));
        // The counts are numbers: the demo group DEMO.
        bool demo = false;
        // The last DEMO seen decides the result. The group's people count must come through as a
        // number above zero.
        for (const auto& batch : std::as_const(groupBatches))
            for (const groupservice::GroupRecord& group : batch)
                if (group.name == "DEMO")
                    demo = group.people > 0;
        QVERIFY(demo);
    }

    // A refused password is reported through LogOnRejected while the call is still running.
    // LogOnAndLoad itself still returns true here.
    void wrongPasswordRaisesRejectedInsideTheCall()
    {
        seed();
        QVERIFY(com->SetServer("server.example", "1959"));
        QVERIFY(com->LogOnAndLoad("OS-DBT", "not the password"));
        QCOMPARE(log.count("Rejected"), 1);
        QCOMPARE(log.count("Totals"), 0);
        QVERIFY(!com->isLoggedOn());
        clock->advance(1000);
        QCOMPARE(log.count("Totals"), 0);
        // Without a log-on, an operation fails and leaves the server's data untouched.
        QVERIFY(!com->DeleteGroup("DEMO"));
        QCOMPARE(scalar(server->db, "SELECT COUNT(*) FROM groups WHERE name = 'DEMO'"), 1);
        // The password never went over the wire.
        for (const QByteArray& request : std::as_const(server->requests))
            QVERIFY(!request.contains("not the password"));
    }

    // Each refused attempt is held back twice as long as the one before. For i = 0..3 the bounds
    // are 500<<i, which is 500, 1000, 2000 and 4000 ms, with under 100 ms of slack each.
    void refusedLogOnsAreSlowedDown()
    {
        seed();
        QVERIFY(com->SetServer("server.example", "1959"));
        QList<qint64> took;
        for (int i = 0; i < 4; ++i) {
            const qint64 start = clock->elapsedMs();
            QVERIFY(com->LogOnAndLoad("OS-DBT", "wrong"));
            took << clock->elapsedMs() - start;
        }
        // 500, 1000, 2000, 4000 ms of held-back answers (plus a few ms of wire).
        for (int i = 0; i < 4; ++i)
            QVERIFY2(took[i] >= (500 << i) && took[i] < (500 << i) + 100,
                     qPrintable(QString::number(took[i])));
        // The right password is accepted, after the wait the address earned.
        QVERIFY(com->LogOnAndLoad("OS-DBT", "quill"));
        QVERIFY(com->isLoggedOn());
        const qint64 start = clock->elapsedMs();
        QVERIFY(com->LogOnAndLoad("OS-DBT", "quill"));
        // After a success, the next log-on comes back within 100 virtual ms, so the held-back time
        // was reset.
        QVERIFY(clock->elapsedMs() - start < 100); // success forgot the refusals
    }

    // Each row gives a server mode, a piece of the expected error, and the window of virtual time
    // the failing log-on may take. A refusal fails within 100 ms; a server that never answers, or
    // stays silent, fails between 15000 and 15100 ms.
    void noConnectionGivesFalse_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("errorPart");
        QTest::addColumn<int>("minMs");
        QTest::addColumn<int>("maxMs");
        QTest::newRow("refused") << int(Mode::Refuse) << "Can't connect" << 0 << 100;
        QTest::newRow("never answers") << int(Mode::Never) << "No answer" << 15000 << 15100;
        QTest::newRow("silent server") << int(Mode::Silent) << "No answer" << 15000 << 15100;
    }
    void noConnectionGivesFalse()
    {
        QFETCH(int, mode);
        QFETCH(QString, errorPart);
        QFETCH(int, minMs);
        QFETCH(int, maxMs);
        // The mode has to be set before the log-on opens a connection.
        server->mode = Mode(mode);
        QVERIFY(com->SetServer("server.example", "1959"));
        const qint64 start = clock->elapsedMs();
        QVERIFY(!com->LogOnAndLoad("OS-DBT", "quill"));
        const qint64 took = clock->elapsedMs() - start;
        QVERIFY2(took >= minMs && took <= maxMs, qPrintable(QString::number(took)));
        QVERIFY2(com->lastError().contains(errorPart), qPrintable(com->lastError()));
        QCOMPARE(log.count("Rejected"), 0);
        QVERIFY(!com->isLoggedOn());
        // After a failed log-on, operations return false instead of trying the wire.
        QVERIFY(!com->SetIMEnabled("DEMO", true));
    }

    // Without SetServer the log-on fails with a message. Ports 0, 65536 and non-numeric text are
    // refused, and surrounding spaces are trimmed, so " 1959 " is accepted.
    void noAddressOrBadPort()
    {
        QVERIFY(!com->LogOnAndLoad("OS-DBT", "quill"));
        QVERIFY(!com->lastError().isEmpty());
        QVERIFY(!com->SetServer("host", "0"));
        QVERIFY(!com->SetServer("host", "65536"));
        QVERIFY(!com->SetServer("host", "x"));
        QVERIFY(com->SetServer("host", " 1959 "));
    }

    // The connection is dropped before the load reply. The call fails within 1000 virtual ms with
    // a "lost" error, instead of waiting for a time-out.
    void dropBeforeTheLoadReplyGivesFalse()
    {
        seed();
        server->mode = Mode::DropOnLoad;
        QVERIFY(com->SetServer("server.example", "1959"));
        const qint64 start = clock->elapsedMs();
        QVERIFY(!com->LogOnAndLoad("OS-DBT", "quill"));
        QVERIFY(clock->elapsedMs() - start < 1000);
        QVERIFY2(com->lastError().contains("lost"), qPrintable(com->lastError()));
    }

    // The server cuts the connection after 2500 bytes: the totals arrive, "Loaded" never does, and
    // Disconnected is the last event.
    void dropMidLoad()
    {
        seed();
        server->dropAfterBytes = 2500;
        QVERIFY(com->SetServer("server.example", "1959"));
        QVERIFY(com->LogOnAndLoad("OS-DBT", "quill"));
        clock->advance(1000);
        QVERIFY(log.count("Totals") == 1);
        QCOMPARE(log.count("Loaded"), 0);
        QCOMPARE(log.count("Disconnected"), 1);
        QCOMPARE(log.events.last(), QString("Disconnected"));
        QVERIFY(!com->isLoggedOn());
        const qint64 start = clock->elapsedMs();
        QVERIFY(!com->SetCanBroadcast("demo@example.org", "DEMO", "N"));
        // With the connection gone, the operation fails at once; no virtual time passes and the
        // server's flag keeps its old value.
        QCOMPARE(clock->elapsedMs(), start);
        QCOMPARE(membership(server->db, "demo@example.org", "DEMO", "can_broadcast"), 1);
    }

    // The server answers the log-on and then nothing more. A synchronous operation waits exactly
    // DefaultReplyTimeoutMs, then fails and logs the component off.
    void noReplyInTimeGivesFalse()
    {
        seed();
        server->mode = Mode::StopAfterLogOn;
        logOn();
        const qint64 start = clock->elapsedMs();
        QVERIFY(!com->SetCanBroadcast("demo@example.org", "DEMO", "N"));
        QCOMPARE(clock->elapsedMs() - start, qint64(NolGroupCOM::DefaultReplyTimeoutMs));
        QVERIFY(com->lastError().contains("did not answer"));
        QVERIFY(!com->isLoggedOn());
        QVERIFY(!com->SetCanBroadcast("demo@example.org", "DEMO", "N"));
        // setTimeouts' second value is the reply wait: the next unanswered operation takes exactly
        // 2000 ms.
        com->setTimeouts(1000, 2000);
        QVERIFY(com->LogOnAndLoad("OS-DBT", "quill"));
        clock->advance(100);
        const qint64 start2 = clock->elapsedMs();
        QVERIFY(!com->SetIMEnabled("DEMO", false));
        QCOMPARE(clock->elapsedMs() - start2, qint64(2000));
    }

    // Each row gives an operation, its expected return value, and a check run against the server
    // database afterwards. ann is a member of both Sales and DEMO.
    void operations_data()
    {
        QTest::addColumn<Op>("op");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<Check>("check");
        const QString demo = "demo@example.org";
        const QString ann = "ann.archer@example.org"; // in Sales and DEMO

        // Deleting a group removes the group but keeps its members as people.
        QTest::newRow("DeleteGroup")
            << Op([](NolGroupCOM& c) { return c.DeleteGroup("Sales"); }) << true
            << Check([](nolserver::ServerDatabase& db) {
                   return scalar(db, "SELECT COUNT(*) FROM groups WHERE name = 'Sales'") == 0 &&
                          scalar(db, "SELECT COUNT(*) FROM people WHERE email = ?",
                                 {"ann.archer@example.org"}) == 1;
               });
        QTest::newRow("DeleteGroup unknown")
            << Op([](NolGroupCOM& c) { return c.DeleteGroup("Nobody"); }) << false
            << Check([](nolserver::ServerDatabase&) { return true; });
        // Group names are matched case-sensitively: "sales" does not find Sales and deletes
        // nothing.
        QTest::newRow("DeleteGroup other case")
            << Op([](NolGroupCOM& c) { return c.DeleteGroup("sales"); }) << false
            << Check([](nolserver::ServerDatabase& db) {
                   return scalar(db, "SELECT COUNT(*) FROM groups WHERE name = 'Sales'") == 1;
               });
        QTest::newRow("DeletePerson")
            << Op([ann](NolGroupCOM& c) { return c.DeletePerson(ann, "DEMO"); }) << true
            << Check([ann](nolserver::ServerDatabase& db) {
                   return membership(db, ann, "DEMO") == -1 && membership(db, ann, "Sales") == 1;
               });
        QTest::newRow("DeletePerson not in group")
            << Op([demo](NolGroupCOM& c) { return c.DeletePerson(demo, "Sales"); }) << false
            << Check([demo](nolserver::ServerDatabase& db) {
                   return membership(db, demo, "DEMO") == 1;
               });
        QTest::newRow("SetCanBroadcast N")
            << Op([demo](NolGroupCOM& c) { return c.SetCanBroadcast(demo, "DEMO", "N"); }) << true
            << Check([demo](nolserver::ServerDatabase& db) {
                   return membership(db, demo, "DEMO", "can_broadcast") == 0;
               });
        // Only the exact flags are accepted; a lowercase "y" is refused and the flag stays set.
        QTest::newRow("SetCanBroadcast bad flag")
            << Op([demo](NolGroupCOM& c) { return c.SetCanBroadcast(demo, "DEMO", "y"); }) << false
            << Check([demo](nolserver::ServerDatabase& db) {
                   return membership(db, demo, "DEMO", "can_broadcast") == 1;
               });
        QTest::newRow("SetCanBroadcast wrong group")
            << Op([demo](NolGroupCOM& c) { return c.SetCanBroadcast(demo, "Sales", "N"); }) << false
            << Check([](nolserver::ServerDatabase&) { return true; });
        QTest::newRow("SetBroadcastToAll Y")
            << Op([demo](NolGroupCOM& c) { return c.SetBroadcastToAll(demo, "DEMO", "Y"); }) << true
            << Check([demo](nolserver::ServerDatabase& db) {
                   return membership(db, demo, "DEMO", "broadcast_to_all") == 1;
               });
        // An unknown person is not created as a side effect.
        QTest::newRow("SetBroadcastToAll unknown person")
            << Op([](NolGroupCOM& c) { return c.SetBroadcastToAll("x@y.z", "DEMO", "Y"); }) << false
            << Check([](nolserver::ServerDatabase& db) {
                   return scalar(db, "SELECT COUNT(*) FROM people WHERE email = 'x@y.z'") == 0;
               });
        // After the move, demo belongs only to Sales and keeps can_broadcast set there.
        QTest::newRow("MovePerson")
            << Op([demo](NolGroupCOM& c) { return c.MovePerson(demo, "DEMO", "Sales"); }) << true
            << Check([demo](nolserver::ServerDatabase& db) {
                   return membership(db, demo, "DEMO") == -1 &&
                          membership(db, demo, "Sales", "can_broadcast") == 1;
               });
        // Moving into a group the person already belongs to fails and leaves both memberships in
        // place.
        QTest::newRow("MovePerson already there")
            << Op([ann](NolGroupCOM& c) { return c.MovePerson(ann, "DEMO", "Sales"); }) << false
            << Check([ann](nolserver::ServerDatabase& db) {
                   return membership(db, ann, "DEMO") == 1 && membership(db, ann, "Sales") == 1;
               });
        QTest::newRow("MovePerson to unknown group")
            << Op([demo](NolGroupCOM& c) { return c.MovePerson(demo, "DEMO", "Nowhere"); }) << false
            << Check([demo](nolserver::ServerDatabase& db) {
                   return membership(db, demo, "DEMO") == 1;
               });
        QTest::newRow("AddPerson new") << Op([](NolGroupCOM& c) {
            return c.AddPerson("new@example.org", "New", "Person", true, false, true, "Support",
                               false);
        }) << true << Check([](nolserver::ServerDatabase& db) {
            return membership(db, "new@example.org", "Support", "can_broadcast") == 1 &&
                   membership(db, "new@example.org", "Support", "broadcast_to_all") == 0 &&
                   scalar(db, "SELECT registered FROM people WHERE email = ?",
                          {"new@example.org"}) == 0;
        });
        // An existing e-mail gets a new membership, but the stored first name stays "Demo"; the
        // "X" and "Y" names passed here are ignored.
        QTest::newRow("AddPerson to a second group") << Op([demo](NolGroupCOM& c) {
            return c.AddPerson(demo, "X", "Y", false, true, true, "Sales", true);
        }) << true << Check([demo](nolserver::ServerDatabase& db) {
            return membership(db, demo, "Sales", "broadcast_to_all") == 1 &&
                   scalar(db,
                          "SELECT COUNT(*) FROM people WHERE email = ? AND "
                          "first_name = 'Demo'",
                          {demo}) == 1;
        });
        QTest::newRow("AddPerson twice") << Op([demo](NolGroupCOM& c) {
            return c.AddPerson(demo, "Demo", "User", true, true, true, "DEMO", false);
        }) << false << Check([demo](nolserver::ServerDatabase& db) {
            return membership(db, demo, "DEMO", "broadcast_to_all") == 0;
        });
        QTest::newRow("AddPerson unknown group") << Op([](NolGroupCOM& c) {
            return c.AddPerson("z@example.org", "Z", "Z", true, true, true, "Nowhere", false);
        }) << false << Check([](nolserver::ServerDatabase& db) {
            return scalar(db, "SELECT COUNT(*) FROM people WHERE email = ?", {"z@example.org"}) ==
                   0;
        });
        QTest::newRow("AddPerson not an address") << Op([](NolGroupCOM& c) {
            return c.AddPerson("nobody", "N", "N", true, true, true, "DEMO", false);
        }) << false << Check([](nolserver::ServerDatabase& db) {
            return scalar(db, "SELECT COUNT(*) FROM people WHERE email = 'nobody'") == 0;
        });
        // A 201-character first name is refused by the server. The 70000-character one in the next
        // row is refused for the protocol. Neither creates a row.
        QTest::newRow("AddPerson name too long for the server") << Op([](NolGroupCOM& c) {
            return c.AddPerson("long@example.org", QString(201, 'n'), "L", true, true, true, "DEMO",
                               false);
        }) << false << Check([](nolserver::ServerDatabase& db) {
            return scalar(db, "SELECT COUNT(*) FROM people WHERE email = ?",
                          {"long@example.org"}) == 0;
        });
        QTest::newRow("AddPerson text too long for the protocol") << Op([](NolGroupCOM& c) {
            return c.AddPerson("huge@example.org", QString(70000, 'n'), "L", true, true, true,
                               "DEMO", false);
        }) << false << Check([](nolserver::ServerDatabase& db) {
            return scalar(db, "SELECT COUNT(*) FROM people WHERE email = ?",
                          {"huge@example.org"}) == 0;
        });
        QTest::newRow("SetIMEnabled off")
            << Op([](NolGroupCOM& c) { return c.SetIMEnabled("DEMO", false); }) << true
            << Check([](nolserver::ServerDatabase& db) {
                   return scalar(db, "SELECT im_enabled FROM groups WHERE name = 'DEMO'") == 0;
               });
        QTest::newRow("SetIMEnabled unknown")
            << Op([](NolGroupCOM& c) { return c.SetIMEnabled("Nowhere", true); }) << false
            << Check([](nolserver::ServerDatabase&) { return true; });
        // For an unknown address the reset request is refused.
        QTest::newRow("GetUserPassword unknown")
            << Op([](NolGroupCOM& c) { return c.GetUserPassword("x@y.z"); }) << false
            << Check([](nolserver::ServerDatabase&) { return true; });
    }
    // Runs one row after a fresh log-on. Success must go with an empty lastError and failure with
    // a non-empty one, and the row's check must hold.
    void operations()
    {
        QFETCH(Op, op);
        QFETCH(bool, expected);
        QFETCH(Check, check);
        seed();
        logOn();
        // SQLite's total_changes() counts rows changed on this connection. Comparing it before and
        // after shows that a refused operation changed nothing at all.
        const int before = scalar(server->db, "SELECT total_changes()");
        QCOMPARE(op(*com), expected);
        QCOMPARE(com->lastError().isEmpty(), expected);
        QVERIFY(check(server->db));
        if (!expected) // nothing changed at all
            QCOMPARE(scalar(server->db, "SELECT total_changes()"), before);
        // The connection stays usable after a false.
        QVERIFY(com->isLoggedOn());
        QVERIFY(com->SetIMEnabled("Support", true));
    }

    // The asynchronous form: every request is answered later, in the order
    // of the requests, with a typed outcome; a bad one is answered too.
    void requestsAnswerLaterInOrder()
    {
        seed();
        logOn();
        using R = groupservice::Outcome::Result;
        QStringList answers;
        const auto note = [&answers](const QString& what) {
            return [&answers, what](const groupservice::Outcome& o) {
                answers << QStringLiteral("%1 %2 %3")
                               .arg(what)
                               .arg(o.result == R::Done      ? "done"
                                    : o.result == R::Refused ? "refused"
                                                             : "failed")
                               .arg(o.error);
            };
        };
        // The callbacks run only while context is alive; it lives until the end of the test.
        QObject context;
        com->requestSetCanBroadcast("demo@example.org", "DEMO", "N", &context, note("rights"));
        // The invalid flag is answered Failed with a message from the component. The unknown
        // person in the next request is answered Refused, with the server's reason.
        com->requestSetCanBroadcast("demo@example.org", "DEMO", "maybe", &context, note("bad"));
        com->requestMovePerson("nobody@example.org", "DEMO", "Support", &context, note("move"));
        com->requestSetIMEnabled("Support", false, &context, note("im"));
        // Nothing is answered inside the calls; the answers come once the clock advances.
        QCOMPARE(answers, QStringList()); // never inside the call
        clock->advance(20);
        QCOMPARE(answers.size(), 4);
        QCOMPARE(answers.at(0), QString("rights done "));
        QVERIFY2(answers.at(1).startsWith("bad failed Can broadcast must be"),
                 qPrintable(answers.at(1)));
        QVERIFY2(answers.at(2).startsWith("move refused "), qPrintable(answers.at(2)));
        QVERIFY(answers.at(2).size() > QString("move refused ").size()); // the server's reason
        QCOMPARE(answers.at(3), QString("im done "));
        QCOMPARE(membership(server->db, "demo@example.org", "DEMO", "can_broadcast"), 0);
        QVERIFY(com->isLoggedOn());
    }

    // An answer comes after the events that came before its reply, and
    // before those that came after it (the history after its OK).
    void answerKeepsItsPlaceAmongTheEvents()
    {
        seed();
        logOn();
        // Connected after attach, so Qt runs this handler after the log's own History handler,
        // which shows that the two run back to back.
        QObject::connect(com.get(), &NolGroupCOM::HistoryReceived, com.get(),
                         [this] { log.events << "(history handled)"; });
        // A null context is accepted; the callback then has nothing whose destruction would drop
        // it.
        com->requestGetBroadcastHistory(nullptr, [this](const groupservice::Outcome& o) {
            log.events << QStringLiteral("Answer %1").arg(o.done());
        });
        clock->advance(20);
        QCOMPARE(log.events, (QStringList{"Answer 1", "History 0", "(history handled)"}));
    }

    // Without a log-on the request still gets its answer, later: advance(1) is needed before the
    // error appears.
    void requestWithoutLogOnOrAfterItsContextWent()
    {
        seed();
        QStringList answers;
        com->requestDeleteGroup("DEMO", nullptr,
                                [&](const groupservice::Outcome& o) { answers << o.error; });
        clock->advance(1);
        QCOMPARE(answers, QStringList{"Not logged on to the server; log on first."});

        logOn();
        answers.clear();
        auto context = std::make_unique<QObject>();
        com->requestDeleteGroup("DEMO", context.get(),
                                [&](const groupservice::Outcome&) { answers << "answered"; });
        // The context is destroyed before the reply. Its callback is dropped, but the deletion
        // still takes place on the server.
        context.reset();
        clock->advance(20);
        QCOMPARE(answers, QStringList()); // dropped: whoever asked has gone
        QCOMPARE(scalar(server->db, "SELECT count(*) FROM groups WHERE name = 'DEMO'"), 0);
    }

    // No reply in time: every request still waiting is answered Failed, in
    // order, before disconnected(); the time-out is the clock's, not a wait.
    void requestsTimeOut()
    {
        seed();
        server->mode = Mode::StopAfterLogOn;
        logOn();
        com->setTimeouts(1000, 2000);
        QStringList answers;
        for (const QString& group : {QString("DEMO"), QString("Support")})
            com->requestSetIMEnabled(
                group, false, nullptr, [&, group](const groupservice::Outcome& o) {
                    answers << group + (o.result == groupservice::Outcome::Result::Failed
                                            ? " failed"
                                            : " ?");
                    // The time-out message states the limit in seconds.
                    QVERIFY(o.error.contains("did not answer within 2 seconds"));
                });
        QObject::connect(com.get(), &NolGroupCOM::disconnected, [&] { answers << "disconnected"; });
        clock->advance(1999);
        QCOMPARE(answers, QStringList());
        QVERIFY(com->isLoggedOn());
        clock->advance(10);
        QCOMPARE(answers, (QStringList{"DEMO failed", "Support failed", "disconnected"}));
        QVERIFY(!com->isLoggedOn());
    }

    // Disconnect(): requests still waiting are answered Failed, later.
    void disconnectAnswersWaitingRequests()
    {
        seed();
        server->mode = Mode::StopAfterLogOn;
        logOn();
        QStringList answers;
        com->requestDeletePerson("demo@example.org", "DEMO", nullptr,
                                 [&](const groupservice::Outcome& o) { answers << o.error; });
        com->Disconnect();
        QCOMPARE(answers, QStringList());
        clock->advance(1);
        QCOMPARE(answers, QStringList{"Disconnected."});
    }

    // Stores three broadcasts numbered 101 to 103. Each subject contains a control character
    // between its two lines, and it has to arrive unchanged.
    void historyArrivesAfterTheCall()
    {
        seed();
        for (int i = 1; i <= 3; ++i) {
            nolserver::BroadcastRow row;
            row.number = 100 + i;
            row.issued = QString("2026-01-0%1 10:00:00").arg(i);
            row.priority = "HIGH";
            row.senderName = "Ann";
            row.senderEmail = "ann@example.org";
            row.subject = QString("Subject %1").arg(i) + QChar(6) + "line 2";
            QVERIFY(server->db.addBroadcast(row).ok);
        }
        logOn();
        // GetBroadcastHistory returns before the history is raised, so the caller can open its
        // window first.
        QVERIFY(com->GetBroadcastHistory());
        QCOMPARE(log.count("History"), 0); // the history window opens first
        clock->advance(10);
        QCOMPARE(log.events, QStringList{"History 3"});
        const NolGroupTable& t = log.tables.last();
        // History tables have eight fields: number in 2, issue time in 3, priority in 5, sender
        // name in 6, sender e-mail in 7, subject in 8.
        QCOMPARE(t.fieldCount(), 8);
        QCOMPARE(t[2][1], QString("101"));
        QCOMPARE(t[3][3], QString("2026-01-03 10:00:00"));
        QCOMPARE(t[5][2], QString("HIGH"));
        QCOMPARE(t[6][1], QString("Ann"));
        QCOMPARE(t[7][1], QString("ann@example.org"));
        QCOMPARE(t[8][2], QString("Subject 2") + QChar(6) + "line 2");
    }

    // An empty history is still raised, as "History 0" with a table of no records.
    void emptyHistory()
    {
        seed();
        logOn();
        QVERIFY(com->GetBroadcastHistory());
        clock->advance(10);
        QCOMPARE(log.events, QStringList{"History 0"});
        QCOMPARE(log.tables.last().recordCount(), 0);
    }

    // Checks that the user's password is reset and the new one is sent back only in the message.
    // The old stored hash is not revealed.
    void userPasswordIsResetNotRevealed()
    {
        seed();
        logOn();
        const QString before = server->db.personPasswordHash("demo@example.org");
        QVERIFY(com->GetUserPassword("demo@example.org"));
        clock->advance(10);
        QCOMPARE(log.count("Message"), 1);
        const QString message = log.events.last();
        QVERIFY(message.contains("demo@example.org"));
        // The message must not announce the old demo password as the new one.
        QVERIFY(!message.contains("demo@example.org has been reset. The new temporary password "
                                  "is: demo"));
        // The temporary password is the text after "password is: " up to the first carriage
        // return; it has 12 characters.
        const QString temporary = message.section("password is: ", 1).section('\r', 0, 0);
        QCOMPARE(temporary.size(), 12);
        const QString after = server->db.personPasswordHash("demo@example.org");
        QVERIFY(after != before);
        // The stored hash differs from before, does not contain the temporary password as text,
        // verifies against it, and no longer verifies "demo".
        QVERIFY(!after.contains(temporary));
        QVERIFY(nolserver::ServerDatabase::verifyPassword(temporary, after));
        QVERIFY(!nolserver::ServerDatabase::verifyPassword("demo", after));
        // Never in the server's log.
        for (const QString& line : std::as_const(server->log))
            QVERIFY(!line.contains(temporary));
    }

    // Changes the admin e-mail and password, then checks the new hashing cost, the echoed info,
    // and which passwords log on afterwards.
    void adminInfoChangesEmailAndPassword()
    {
        seed();
        logOn();
        // Only the log-on has hashed so far.
        QCOMPARE(hashes, 1); // the log-on's
        // The eighth argument is the new e-mail, the ninth a flag that comes back as "True" at
        // index 8, and the tenth the new password.
        QVERIFY(com->ApplyAdminInfo("Nolvar", "", "", "", "", "", "", "boss@example.org", true,
                                    "new secret"));
        // The verifier was made on the worker, at the documented cost.
        QCOMPARE(hashes, 2);
        // ApplyAdminInfo hashed once more, on the worker, and the server stored a verifier with
        // VerifierIterations rounds.
        QCOMPARE(server->db.adminVerifier()->iterations, groupservice::scram::VerifierIterations);
        QCOMPARE(log.count("AdminInfo"), 0);
        clock->advance(10);
        QCOMPARE(log.events, QStringList{"AdminInfo boss@example.org"});
        QCOMPARE(log.adminInfo.at(8), QString("True"));
        for (const QByteArray& request : std::as_const(server->requests))
            QVERIFY(!request.contains("new secret"));
        // The old password is refused now, the new one accepted.
        QVERIFY(com->LogOnAndLoad("OS-DBT", "quill"));
        QCOMPARE(log.count("Rejected"), 1);
        QVERIFY(com->LogOnAndLoad("OS-DBT", "new secret"));
        QVERIFY(com->isLoggedOn());
        // An empty password keeps the stored one.
        QVERIFY(com->ApplyAdminInfo("Nolvar", "", "", "", "", "", "", "b2@example.org", true, ""));
        QVERIFY(com->LogOnAndLoad("OS-DBT", "new secret"));
        QVERIFY(com->isLoggedOn());
    }

    // Trust in the server's certificate: the authorities, the pin, or the
    // user's answer once; a changed certificate is refused with a message
    // that names both fingerprints and how to trust the new one on purpose.
    void certificateTrust_data()
    {
        QTest::addColumn<bool>("vouched");
        QTest::addColumn<QString>("pin");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("handshakeFailure");
        QTest::addColumn<bool>("loggedOn");
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QStringList>("message");
        // A fingerprint-shaped string that differs from the server's, used as a stale pin.
        const QString other = "AA:" + QString("BB:").repeated(30) + "CC";
        using F = groupservice::LogOnFailure;
        QTest::newRow("vouched, nothing pinned")
            << true << "" << false << "" << true << 0 << int(F::None) << QStringList();
        QTest::newRow("pinned") << false << "server's" << false << "" << true << 0 << int(F::None)
                                << QStringList();
        QTest::newRow("first use, trusted")
            << false << "" << true << "" << true << 1 << int(F::None) << QStringList();
        QTest::newRow("first use, not trusted")
            << false << "" << false << "" << false << 1 << int(F::CertificateNotTrusted)
            << QStringList{"no authority", "nolvar-server fingerprint --db",
                           "corralix --fingerprint"};
        QTest::newRow("changed") << false << other << true << "" << false << 0
                                 << int(F::CertificateChanged)
                                 << QStringList{"has changed", "impersonating", other,
                                                "nolvar-server fingerprint --db",
                                                "corralix --fingerprint"};
        // An authority-vouched certificate is accepted with no question, even when a different
        // fingerprint is pinned.
        QTest::newRow("vouched wins over an old pin")
            << true << other << false << "" << true << 0 << int(F::None) << QStringList();
        // A failed handshake is reported as NotSecure, and its text is passed on in the error.
        QTest::newRow("not a TLS server")
            << false << "server's" << false << "wrong version number" << false << 0
            << int(F::NotSecure) << QStringList{"secure (TLS) connection", "wrong version number"};
    }
    // LogOnFailure values travel as int through the data table and are compared as int.
    void certificateTrust()
    {
        QFETCH(bool, vouched);
        QFETCH(QString, pin);
        QFETCH(bool, answer);
        QFETCH(QString, handshakeFailure);
        QFETCH(bool, loggedOn);
        QFETCH(int, asked);
        QFETCH(int, failure);
        QFETCH(QStringList, message);
        seed();
        const QString fingerprint = platform::certificateFingerprint(server->certificateDer);
        server->vouched = vouched;
        server->handshakeFailure = handshakeFailure;
        trust.pin = pin == "server's" ? fingerprint : pin;
        trust.answer = answer;
        QVERIFY(com->SetServer("server.example", "1959"));
        QCOMPARE(com->LogOnAndLoad("OS-DBT", "quill"), loggedOn);
        QCOMPARE(com->isLoggedOn(), loggedOn);
        QCOMPARE(int(com->lastLogOnFailure()), failure);
        QCOMPARE(trust.asked.size(), asked);
        // The question carries the host and port given to SetServer and the fingerprint of the
        // certificate presented.
        if (asked) {
            QCOMPARE(trust.asked[0].fingerprint, fingerprint);
            QCOMPARE(trust.asked[0].host, QString("server.example"));
            QCOMPARE(trust.asked[0].port, 1959);
        }
        for (const QString& part : std::as_const(message))
            QVERIFY2(com->lastError().contains(part), qPrintable(com->lastError()));
        // A changed certificate's message names the fingerprint now presented as well as the
        // pinned one.
        if (failure == int(groupservice::LogOnFailure::CertificateChanged))
            QVERIFY(com->lastError().contains(fingerprint));
        clock->advance(100);
        QCOMPARE(log.events.contains("Loaded"), loggedOn);
        // A refused certificate leaves the server's connection count at zero, so nothing reached a
        // session.
        if (!loggedOn) {
            // Nothing went to the server past the handshake.
            QCOMPARE(server->connections, 0);
            return;
        }
        // Trusted once: the next log-on asks nothing.
        QVERIFY(com->LogOnAndLoad("OS-DBT", "quill"));
        QCOMPARE(trust.asked.size(), asked);
    }

    // A server that does not know the password (an impostor) sends messages
    // and groups before, with or right after a bogus proof: none of it is
    // raised, and the log-on fails with a refusal, not a time-out.
    void impostorRaisesNothing_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("before the challenge") << "challenge";
        QTest::newRow("before the proof") << "before";
        QTest::newRow("right after the proof") << "after";
    }
    void impostorRaisesNothing()
    {
        QFETCH(QString, where);
        // With the stored password changed, the real server refuses the proof, and the rewrite
        // hook turns that refusal into a fake acceptance.
        seed();
        // The impostor's own idea of the password: the real server behind
        // it refuses, and the impostor turns that into "accepted".
        server->db.setAdminPassword("not quill", groupservice::scram::MinIterations);
        // Forged event lines: a message, a group, totals and the end of a load.
        const QByteArray forged = "E\tMESSAGE\tForged message\nE\tGROUPS\t1\nD\tFORGED GROUP\t1\n"
                                  "E\tTOTALS\t1\t1\nE\tLOADED\n";
        // A fake OK reply to the second request, carrying a proof that is not derived from the
        // password.
        const QByteArray bogus = "R\t2\tOK\tLogged on.\tv=" + QByteArray(32, 'x').toBase64() + "\n";
        // The hook captures by reference the local where, forged and bogus, which outlive the call
        // below.
        server->rewrite = [&](const QByteArray& bytes) {
            QByteArray out = bytes;
            if (where == "challenge" && bytes.startsWith("R\t1\t"))
                out.prepend(forged);
            // The refusal is replaced by the fake OK, with the forged lines either before or after
            // it.
            if (bytes.startsWith("R\t2\tREFUSED"))
                out = where == "before" ? forged + bogus : bogus + forged;
            return out;
        };
        QVERIFY(com->SetServer("server.example", "1959"));
        // The log-on fails as Refused, with a message about proof rather than a time-out, and none
        // of the forged events is raised.
        QVERIFY(!com->LogOnAndLoad("OS-DBT", "quill"));
        QCOMPARE(int(com->lastLogOnFailure()), int(groupservice::LogOnFailure::Refused));
        QVERIFY2(com->lastError().contains("prove") || com->lastError().contains("proving"),
                 qPrintable(com->lastError()));
        clock->advance(1000);
        QCOMPARE(log.events, QStringList{"Disconnected"});
        QVERIFY(!com->isLoggedOn());
    }

    // A server asking for more rounds than the client hashes is refused at
    // once, without hashing, with a message that says so.
    void tooManyRoundsRefusedQuickly()
    {
        seed();
        // Raises the iteration count in the first reply to one above MaxIterations.
        server->rewrite = [](const QByteArray& bytes) {
            QByteArray out = bytes;
            if (bytes.startsWith("R\t1\tOK"))
                out.replace(",i=4096",
                            ",i=" + QByteArray::number(groupservice::scram::MaxIterations + 1));
            return out;
        };
        QVERIFY(com->SetServer("server.example", "1959"));
        const qint64 start = clock->elapsedMs();
        QVERIFY(!com->LogOnAndLoad("OS-DBT", "quill"));
        // Refused in under 100 virtual ms with no hashing job at all, so the limit is checked
        // before any work is handed out.
        QVERIFY(clock->elapsedMs() - start < 100);
        QCOMPARE(hashes, 0);
        QCOMPARE(int(com->lastLogOnFailure()), int(groupservice::LogOnFailure::Refused));
        QVERIFY2(com->lastError().contains("rounds of password hashing"),
                 qPrintable(com->lastError()));
        clock->advance(100);
        QCOMPARE(log.events, QStringList{"Disconnected"});
    }

    // A log-on relayed through another TLS connection (the session is bound
    // to another certificate than the one the client saw) is refused.
    void relayedLogOnRefused()
    {
        seed();
        // The server binds the session to a different certificate's end point, so the binding does
        // not match the certificate the client saw.
        server->sessionBinding = platform::tlsServerEndPoint("the relay's own certificate");
        QVERIFY(com->SetServer("server.example", "1959"));
        QVERIFY(!com->LogOnAndLoad("OS-DBT", "quill"));
        QCOMPARE(int(com->lastLogOnFailure()), int(groupservice::LogOnFailure::Refused));
        QVERIFY2(com->lastError().contains("relaying"), qPrintable(com->lastError()));
        clock->advance(100);
        QCOMPARE(log.count("Totals"), 0);
        QVERIFY(!com->isLoggedOn());
    }

    // The hashing runs on the worker while events keep flowing (a window's
    // timer ticks); the component may go during that wait.
    void hashingWaitsWithEventsFlowing_data()
    {
        QTest::addColumn<bool>("deleteDuringHash");
        QTest::newRow("finishes") << false;
        QTest::newRow("component deleted meanwhile") << true;
    }
    // Hashing takes 400 virtual ms while a 50 ms timer keeps ticking. At least 3 ticks must occur
    // during the blocking call, so the wait runs the clock's events.
    void hashingWaitsWithEventsFlowing()
    {
        QFETCH(bool, deleteDuringHash);
        seed();
        int ran = 0;
        // A slow hash: done 400 virtual ms after it was handed over.
        com->setWorker([&](std::function<void()> work) {
            // work is captured by value, so the job can still run after the component has been
            // destroyed.
            clock->schedule(400, [&ran, work] {
                work();
                ++ran;
            });
        });
        auto ticker = clock->createTimer();
        int ticks = 0;
        ticker->setInterval(50);
        connect(ticker.get(), &platform::Timer::timeout, this, [&] { ++ticks; });
        ticker->start();
        if (deleteDuringHash)
            clock->schedule(200, [&] { com.reset(); });
        // The call is made through a raw pointer, since com may be reset while it is running.
        NolGroupCOM* raw = com.get();
        QVERIFY(raw->SetServer("server.example", "1959"));
        QCOMPARE(raw->LogOnAndLoad("OS-DBT", "quill"), !deleteDuringHash);
        QVERIFY(ticks >= 3);
        clock->advance(1000);
        // The hash still completes once, whether or not the component survived, and no load is
        // delivered to a destroyed component.
        QCOMPARE(ran, 1);
        QCOMPARE(bool(com), !deleteDuringHash);
        QCOMPARE(log.events.contains("Loaded"), !deleteDuringHash);
    }

    // The pin is cleared so the question is asked; the hook destroys the component while it waits
    // for the answer. The call returns false and nothing is raised later.
    void deletedWhileTheUserIsAsked()
    {
        seed();
        trust.pin.clear();
        trust.whileAsking = [&] { com.reset(); };
        NolGroupCOM* raw = com.get();
        QVERIFY(raw->SetServer("server.example", "1959"));
        QVERIFY(!raw->LogOnAndLoad("OS-DBT", "quill"));
        QVERIFY(!com);
        clock->advance(100);
        QCOMPARE(log.count("Totals"), 0);
    }

    // maxDepth counts handlers running at once; it stays 1 only if no event is raised while
    // another handler is still running.
    void eventsDuringAWaitAreRaisedInOrderAndNeverReentered()
    {
        seed();
        QVERIFY(com->SetServer("server.example", "1959"));
        QVERIFY(com->LogOnAndLoad("OS-DBT", "quill"));
        // Inside the first PersonReceived handler, the handler runs an
        // operation (a nested wait): no other event may come in meanwhile,
        // and the operation still gets its reply.
        int depth = 0;
        int maxDepth = 0;
        bool called = false;
        bool result = false;
        QStringList order;
        auto enter = [&](const QString& what) {
            order << what;
            maxDepth = qMax(maxDepth, ++depth);
        };
        connect(com.get(), &NolGroupCOM::GroupReceived, this, [&] {
            enter("G");
            --depth;
        });
        connect(com.get(), &NolGroupCOM::PersonReceived, this, [&] {
            enter("P");
            if (!called) {
                called = true;
                // A synchronous operation from inside the first PersonReceived handler. It must
                // get its reply while the remaining load events wait.
                result = com->SetIMEnabled("Sales", true);
            }
            --depth;
        });
        clock->advance(100);
        QVERIFY(called);
        QVERIFY(result);
        QCOMPARE(maxDepth, 1);
        QCOMPARE(order.first(), QString("G"));
        QCOMPARE(log.events.last(), QString("Loaded"));
        QCOMPARE(scalar(server->db, "SELECT im_enabled FROM groups WHERE name = 'Sales'"), 1);
    }

    // Destroying the component from its own GroupReceived handler must not crash. raw keeps the
    // pointer for the connect.
    void deletedInsideAHandler()
    {
        seed();
        QVERIFY(com->SetServer("server.example", "1959"));
        QVERIFY(com->LogOnAndLoad("OS-DBT", "quill"));
        NolGroupCOM* raw = com.get();
        connect(raw, &NolGroupCOM::GroupReceived, this, [&] { com.reset(); });
        clock->advance(100);
        QVERIFY(!com);
    }

    // The reply takes 2 ms and the component is destroyed after 1, in the middle of the
    // synchronous wait. The call returns false, and the later advance fires nothing into the
    // destroyed component.
    void deletedDuringAWait()
    {
        seed();
        logOn();
        // The reply takes 2 ms; the component goes away after 1.
        clock->schedule(1, [&] { com.reset(); });
        NolGroupCOM* raw = com.get();
        QVERIFY(!raw->SetIMEnabled("DEMO", false));
        QVERIFY(!com);
        clock->advance(100);
    }

    // A second log-on from the first GroupReceived handler drops the rest of the running load. Two
    // Totals but only one "Loaded" appear, and "Loaded" is still last.
    void logOnAgainFromAHandler()
    {
        seed();
        logOn();
        // A reload started while the previous load is still arriving drops
        // the rest of the old one and delivers the new one whole.
        bool again = false;
        connect(com.get(), &NolGroupCOM::GroupReceived, this, [&] {
            if (!again) {
                again = true;
                QVERIFY(com->LogOnAndLoad("OS-DBT", "quill"));
            }
        });
        QVERIFY(com->LogOnAndLoad("OS-DBT", "quill"));
        clock->advance(200);
        QVERIFY(again);
        QCOMPARE(log.count("Totals"), 2);
        QCOMPARE(log.count("Loaded"), 1);
        QCOMPARE(log.events.last(), QString("Loaded"));
    }

    // Disconnecting right after the log-on drops every queued load event, and later operations
    // fail.
    void disconnectDropsQueuedEvents()
    {
        seed();
        QVERIFY(com->SetServer("server.example", "1959"));
        QVERIFY(com->LogOnAndLoad("OS-DBT", "quill"));
        com->Disconnect();
        clock->advance(100);
        QCOMPARE(log.count("Totals"), 0);
        QVERIFY(!com->isLoggedOn());
        QVERIFY(!com->DeleteGroup("DEMO"));
    }
};

// Creates a QCoreApplication without GUI and runs every private slot. The moc include is needed
// because this Q_OBJECT class is defined in the .cpp file.
QTEST_GUILESS_MAIN(TestNolGroupCOM)
#include "tst_nolgroupcom.moc"
