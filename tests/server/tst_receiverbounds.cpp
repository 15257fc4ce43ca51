// The receivers' listener on virtual time: the idle limit, the bounds on
// line length and rate, presence, lines that are not for it, the growing
// wait after wrong passwords, and broadcasts to several groups.

#include "adminsocket.h"
#include "receiverserver.h"

#include "platform/testing/fakeclock.h"

#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>

using namespace nolserver;

namespace {

struct Rig
{
    Rig()
    {
        QString error;
        ok = db.open("quill", &error) && db.seedDemo(&error);
        ReceiverServerConfig config;
        config.passwordIterations = 1000;
        server = std::make_unique<ReceiverServer>(db, clock, config, nullptr);
        ok = ok && server->listen(QHostAddress::LocalHost, 0, &error);
    }
    std::unique_ptr<QTcpSocket> connect()
    {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, server->port());
        return s;
    }
    QString lastSeen()
    {
        QSqlQuery q(db.connection());
        q.exec("SELECT last_seen FROM people WHERE email = 'demo@example.org'");
        return q.next() ? q.value(0).toString() : QString();
    }

    platform::testing::FakeClock clock;
    ServerDatabase db{":memory:"};
    std::unique_ptr<ReceiverServer> server;
    bool ok = false;
};

const QByteArray kLogOn = "LOGON|CC-RO|demo@example.org|192.0.2.1|CC-RO|1024|1024|1024|0|3.0|0|"
                          "demo|CC-RO|CC-RO|||2|0|||\n";

QByteArray logOnAs(const QString& email, const QString& password)
{
    return QStringLiteral("LOGON|CC-RO|%1|192.0.2.1|CC-RO|1024|1024|1024|0|3.0|0|%2|CC-RO|CC-RO|"
                          "||2|0|||\n")
        .arg(email, password)
        .toLatin1();
}

// A session without a socket, from a given address; what it sends collects
// in `out`.
struct Direct
{
    Direct(Rig& rig, const QString& address)
        : session(*rig.server, rig.clock, rig.server->config().session, address,
                  QStringLiteral("127.0.0.1"), 1961)
    {
        QObject::connect(&session, &ReceiverSession::send,
                         [this](const QByteArray& b) { out += b; });
    }
    QByteArray take()
    {
        QByteArray b;
        b.swap(out);
        return b;
    }
    ReceiverSession session;
    QByteArray out;
};

const QByteArray kWrongPassword = "LOGON|FAILED|ERR:Password Incorrect|||\n";

bool closes(QTcpSocket& s)
{
    return QTest::qWaitFor([&] { return s.state() == QAbstractSocket::UnconnectedState; }, 30000);
}

} // namespace

class TestReceiverBounds : public QObject
{
    Q_OBJECT

private slots:
    void idleConnectionClosedAfterTwentyMinutes()
    {
        Rig rig;
        QVERIFY(rig.ok);
        auto s = rig.connect();
        QVERIFY(s->waitForConnected(30000));
        QTRY_COMPARE_WITH_TIMEOUT(rig.server->connectionCount(), 1, 30000);
        rig.clock.advance(19 * 60 * 1000);
        // Any line counts as life; one the server answers shows when it was handled.
        s->write("LOGON|||\n");
        QTRY_VERIFY_WITH_TIMEOUT(s->bytesAvailable() > 0, 30000);
        rig.clock.advance(19 * 60 * 1000);
        QCOMPARE(rig.server->connectionCount(), 1); // the server closes on the clock's tick
        QCOMPARE(s->state(), QAbstractSocket::ConnectedState);
        rig.clock.advance(60 * 1000 + 1);
        QVERIFY(closes(*s));
    }

    void boundsCloseTheConnection_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("long line") << QByteArray(9000, 'x') + '\n';
        QTest::newRow("long line without end") << QByteArray(9000, 'x');
        QByteArray many;
        for (int i = 0; i < 25; ++i)
            many += "IMHERE|x@example.org|AVA|||\n";
        QTest::newRow("25 lines in one second") << many;
    }
    void boundsCloseTheConnection()
    {
        QFETCH(QByteArray, bytes);
        Rig rig;
        QVERIFY(rig.ok);
        auto s = rig.connect();
        QVERIFY(s->waitForConnected(30000));
        s->write(bytes);
        QVERIFY(closes(*s));
    }

    void junkIsIgnoredAndPresenceRecorded()
    {
        Rig rig;
        QVERIFY(rig.ok);
        auto s = rig.connect();
        QVERIFY(s->waitForConnected(30000));
        // Nothing answers lines that are not for this server, or short ones.
        s->write("\n|||\nlogon|x|||\nLOGON|||\nREGNEW|||\nNOL_BCAST|1|||\n\xff\xfe|||\n");
        const QByteArray lastReply = "REG|FAILED|ERR:Not Valid Email Address|||\n";
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((got += s->readAll()).endsWith(lastReply), 30000);
        QCOMPARE(got, QByteArray("LOGON|FAILED|ERR:Email Address Does Not Exist|||\n"
                                 "REG|FAILED|ERR:Not Valid Email Address|||\n"));
        // Presence before the log-on counts for nothing; after it, it does.
        // An answered line after it shows that the server has handled it.
        s->write("IMHERE|demo@example.org|AVA|||\nREGNEW|||\n");
        QTRY_VERIFY_WITH_TIMEOUT((got += s->readAll()).endsWith(lastReply + lastReply), 30000);
        QCOMPARE(rig.lastSeen(), QString());
        s->write(kLogOn);
        QTRY_VERIFY_WITH_TIMEOUT((got += s->readAll()).contains("GLOBAL_NOLVARTCP"), 30000);
        const QString atLogOn = rig.lastSeen();
        QVERIFY(!atLogOn.isEmpty());
        rig.clock.advance(15 * 60 * 1000);
        s->write("IMHERE|demo@example.org|AVA|||\n");
        QTRY_VERIFY_WITH_TIMEOUT(rig.lastSeen() != atLogOn, 30000);
        QCOMPARE(s->state(), QAbstractSocket::ConnectedState);
    }

    // Each wrong password makes the answers to that address wait longer
    // (500 ms, doubled per refusal); lines sent meanwhile wait their turn;
    // the right password, once answered, forgets the address.
    void wrongPasswordsSlowDownTheAnswers()
    {
        Rig rig;
        QVERIFY(rig.ok);
        Direct d(rig, "10.0.0.1");
        d.session.receive(logOnAs("demo@example.org", "guess1"));
        QVERIFY(d.session.answerHeld());
        rig.clock.advance(499);
        QCOMPARE(d.take(), QByteArray());
        rig.clock.advance(1);
        QCOMPARE(d.take(), kWrongPassword);

        // Second refusal: 1 s. The right password sent right behind it waits
        // for that answer, and is itself answered after the address's delay.
        d.session.receive(logOnAs("demo@example.org", "guess2") +
                          logOnAs("demo@example.org", "demo"));
        rig.clock.advance(999);
        QCOMPARE(d.take(), QByteArray());
        rig.clock.advance(1);
        QCOMPARE(d.take(), kWrongPassword);
        QVERIFY(d.session.answerHeld());
        QVERIFY(!d.session.loggedOn());
        rig.clock.advance(1000);
        QVERIFY(d.session.loggedOn());
        QVERIFY(d.take().startsWith("LOGON|OK|||\n"));

        // Forgotten: the next wrong password waits the base delay again.
        Direct again(rig, "10.0.0.1");
        again.session.receive(logOnAs("demo@example.org", "guess3"));
        rig.clock.advance(499);
        QCOMPARE(again.take(), QByteArray());
        rig.clock.advance(1);
        QCOMPARE(again.take(), kWrongPassword);
    }

    // Guesses at one account from many addresses wait too, and so do guesses
    // through registering again (which proves the password as well).
    void guessesAtOneAccountFromManyAddressesWait()
    {
        Rig rig;
        QVERIFY(rig.ok);
        for (int i = 1; i <= 3; ++i) {
            Direct d(rig, QStringLiteral("10.0.1.%1").arg(i));
            d.session.receive(logOnAs("demo@example.org", QStringLiteral("guess%1").arg(i)));
            const int expected = 500 << (i - 1);
            rig.clock.advance(expected - 1);
            QCOMPARE(d.take(), QByteArray());
            rig.clock.advance(1);
            QCOMPARE(d.take(), kWrongPassword);
        }
        Direct reg(rig, "10.0.1.9");
        reg.session.receive(
            "REGNEW||demo@example.org|DemoU|Demo|User|guess4|||||||||||||||||||||||||||"
            "||\n");
        rig.clock.advance(3999);
        QCOMPARE(reg.take(), QByteArray());
        rig.clock.advance(1);
        QVERIFY(
            reg.take().startsWith("REG|FAILED|ERR:The Email Address you are trying to register"));
        // Another account from a fresh address is answered at once.
        Direct other(rig, "10.0.1.10");
        other.session.receive(logOnAs("nobody@example.org", "x"));
        QCOMPARE(other.take(), QByteArray("LOGON|FAILED|ERR:Email Address Does Not Exist|||\n"));
    }

    // "send --to" takes several groups (repeated, or a comma list): each
    // member of any of them gets the broadcast once, live or at log-on; other
    // groups get nothing; an unknown group stops the whole broadcast.
    void broadcastToSeveralGroups()
    {
        Rig rig;
        QVERIFY(rig.ok);
        // ann.archer is in Sales and DEMO, bert.brandt in Support, carla.costa
        // in Engineering, edith.eriksen in Sales; demo in DEMO.
        const QStringList people = {"ann.archer@example.org", "bert.brandt@example.org",
                                    "carla.costa@example.org", "edith.eriksen@example.org"};
        for (const QString& email : people) {
            const auto person = rig.server->store().person(email);
            QVERIFY(person);
            QVERIFY(rig.server->store()
                        .registerPerson(person->id, person->firstName, person->lastName, "N",
                                        ServerDatabase::hashPassword("pw", 1000))
                        .ok);
        }
        std::vector<std::unique_ptr<Direct>> online;
        for (const QString& email : people.mid(0, 3) + QStringList{"demo@example.org"}) {
            online.push_back(std::make_unique<Direct>(rig, "10.0.3.1"));
            online.back()->session.receive(
                logOnAs(email, email.startsWith("demo") ? QString("demo") : QString("pw")));
            QVERIFY2(online.back()->session.loggedOn(), qPrintable(email));
            online.back()->take();
        }
        AdminServer admin(*rig.server);
        AdminResult r = admin.execute({"send", "--to", "Sales,Support", "--to", "DEMO", "--subject",
                                       "Several", "--text", "x"});
        QVERIFY2(r.ok, qPrintable(r.text));
        QVERIFY2(r.text.contains("groups Sales, Support, DEMO: sent to 3 online"),
                 qPrintable(r.text));
        const QList<int> copies = {1, 1, 0, 1}; // ann, bert, carla, demo
        for (size_t i = 0; i < online.size(); ++i)
            QCOMPARE(int(online[i]->take().count("NOL_BCAST|")), copies.at(int(i)));

        // Offline at the time: caught up at the next log-on.
        Direct later(rig, "10.0.3.2");
        later.session.receive(logOnAs("edith.eriksen@example.org", "pw"));
        const QByteArray got = later.take();
        QCOMPARE(int(got.count("NOL_BCAST|")), 1);
        QVERIFY(got.contains("|Several|"));

        const int before =
            int(rig.server->store()
                    .pending(later.session.personId(), rig.clock.now().addSecs(-3600))
                    .size());
        r = admin.execute(
            {"send", "--to", "Sales", "--to", "Nowhere", "--subject", "No", "--text", "x"});
        QVERIFY(!r.ok);
        QVERIFY2(r.text.contains("\"Nowhere\""), qPrintable(r.text));
        for (auto& d : online)
            QCOMPARE(d->take(), QByteArray());
        QCOMPARE(int(rig.server->store()
                         .pending(later.session.personId(), rig.clock.now().addSecs(-3600))
                         .size()),
                 before);
    }

    // While an answer is held back, the bytes kept are bounded.
    void heldBytesAreBounded()
    {
        Rig rig;
        QVERIFY(rig.ok);
        Direct d(rig, "10.0.2.1");
        bool closed = false;
        QObject::connect(&d.session, &ReceiverSession::closeRequested, [&] { closed = true; });
        d.session.receive(logOnAs("demo@example.org", "guess"));
        QVERIFY(d.session.answerHeld());
        const QByteArray chunk = QByteArray(1000, 'x') + '\n';
        for (int i = 0; i < 100 && !closed; ++i)
            d.session.receive(chunk);
        QVERIFY(closed);
        QCOMPARE(d.session.bufferedBytes(), 0);
        rig.clock.advance(1000);
        QCOMPARE(d.take(), QByteArray()); // nothing after the close
    }
};

QTEST_GUILESS_MAIN(TestReceiverBounds)
#include "tst_receiverbounds.moc"
