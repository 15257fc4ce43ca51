// The receivers' listener on virtual time: the idle limit, the bounds on
// line length and rate, presence, lines that are not for it, the growing
// wait after wrong passwords, and broadcasts to several groups.

#include "server/admin/adminsocket.h"
#include "server/net/connectionlimits.h"
#include "server/net/logtext.h"
#include "server/receivers/receiverserver.h"

#include "platform/testing/fakeclock.h"

#include <QRegularExpression>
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
        config.passwordCost = PasswordCost::cheapest();
        config.passwordThreads = 0; // verified at once: the tests run on virtual time
        server = std::make_unique<ReceiverServer>(
            db, clock, config, [this](const QString& line) { log.append(line); });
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
    QStringList log;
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
        : owned(rig.server->createSession(address, QStringLiteral("127.0.0.1"), 1961, nullptr)),
          session(*owned)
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
    std::unique_ptr<ReceiverSession> owned;
    ReceiverSession& session;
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
    // Once logged on, a connection may stay silent for 20 minutes; every
    // line starts that time again.
    void idleConnectionClosedAfterTwentyMinutes()
    {
        Rig rig;
        QVERIFY(rig.ok);
        auto s = rig.connect();
        QVERIFY(s->waitForConnected(30000));
        s->write(kLogOn);
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((got += s->readAll()).contains("GLOBAL_NOLVARTCP"), 30000);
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

    // Before log-on a connection has 15 seconds, counted from the connection:
    // lines that are not a log-on do not buy it more time.
    void notLoggedOnClosedAfterFifteenSeconds()
    {
        Rig rig;
        QVERIFY(rig.ok);
        auto s = rig.connect();
        QVERIFY(s->waitForConnected(30000));
        QTRY_COMPARE_WITH_TIMEOUT(rig.server->connectionCount(), 1, 30000);
        rig.clock.advance(10 * 1000);
        s->write("IMHERE|demo@example.org|AVA|||\nLOGON|||\n");
        QTRY_VERIFY_WITH_TIMEOUT(s->bytesAvailable() > 0, 30000);
        rig.clock.advance(4 * 1000);
        QCOMPARE(s->state(), QAbstractSocket::ConnectedState);
        rig.clock.advance(1000 + 1);
        QVERIFY(closes(*s));
        QTRY_COMPARE_WITH_TIMEOUT(rig.server->connectionCount(), 0, 30000);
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
        // The unknown address above counts against this address: the answer
        // to its next log-on waits the base delay (virtual time moves on
        // until it has come).
        s->write(kLogOn);
        QTRY_VERIFY_WITH_TIMEOUT(
            (rig.clock.advance(50), got += s->readAll()).contains("GLOBAL_NOLVARTCP"), 30000);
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
            QVERIFY(
                rig.server->store()
                    .registerPerson(person->id, person->firstName, person->lastName, "N",
                                    ServerDatabase::hashPassword("pw", PasswordCost::cheapest()))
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

    // Lines count against the rate as they arrive: lines waiting behind
    // held-back answers are not spread over later seconds.
    void linesCountAsTheyArrive()
    {
        Rig rig;
        QVERIFY(rig.ok);
        Direct d(rig, "10.0.6.1");
        bool closed = false;
        QObject::connect(&d.session, &ReceiverSession::closeRequested, [&] { closed = true; });
        QByteArray lines =
            logOnAs("demo@example.org", "guess1") + logOnAs("demo@example.org", "guess2");
        for (int i = 0; i < 19; ++i)
            lines += "IMHERE|demo@example.org|AVA|||\n";
        d.session.receive(lines); // 21 lines in one go
        QVERIFY(closed);
        rig.clock.advance(5000);
        QCOMPARE(d.take(), QByteArray());
    }

    // A log-on for an address that does not exist never forgives the asking
    // address its refusals; it counts as one more.
    void unknownAddressDoesNotResetTheAddressCounter()
    {
        Rig rig;
        QVERIFY(rig.ok);
        const auto ann = rig.server->store().person("ann.archer@example.org");
        QVERIFY(ann);
        QVERIFY(rig.server->store()
                    .registerPerson(ann->id, ann->firstName, ann->lastName, "N",
                                    ServerDatabase::hashPassword("pw", PasswordCost::cheapest()))
                    .ok);
        Direct d(rig, "10.0.5.1");
        d.session.receive(logOnAs("demo@example.org", "guess1"));
        rig.clock.advance(500);
        QCOMPARE(d.take(), kWrongPassword);
        d.session.receive(logOnAs("demo@example.org", "guess2"));
        rig.clock.advance(1000);
        QCOMPARE(d.take(), kWrongPassword);
        d.session.receive(logOnAs("nobody@example.org", "x"));
        rig.clock.advance(1000);
        QCOMPARE(d.take(), QByteArray("LOGON|FAILED|ERR:Email Address Does Not Exist|||\n"));
        // A guess at another account from the same address: the address has
        // three refusals before it, so its answer waits 4 s.
        d.session.receive(logOnAs("ann.archer@example.org", "guess3"));
        rig.clock.advance(3999);
        QCOMPARE(d.take(), QByteArray());
        rig.clock.advance(1);
        QCOMPARE(d.take(), kWrongPassword);
    }

    // Lines about connections that have not logged on reach the log at most
    // once a second per address; the rest are counted, and the count is
    // logged.
    void beforeLogOnLinesAreLimitedPerAddress()
    {
        Rig rig;
        QVERIFY(rig.ok);
        rig.log.clear();
        for (int i = 0; i < 50; ++i) {
            Direct d(rig, "10.0.7.1");
            d.session.receive("LOGON|CC-RO|nobody" + QByteArray::number(i) + "@example.org|||\n");
        }
        Direct other(rig, "10.0.7.2");
        other.session.receive("LOGON|CC-RO|someone@example.org|||\n");
        auto mentions = [&](const QString& text) {
            return std::count_if(rig.log.begin(), rig.log.end(),
                                 [&](const QString& line) { return line.contains(text); });
        };
        QCOMPARE(mentions("10.0.7.1"), 1);
        QCOMPARE(mentions("10.0.7.2"), 1); // another address has its own second
        rig.clock.advance(2000);
        QVERIFY2(mentions("10.0.7.1") == 2, qPrintable(rig.log.join('\n')));
        QVERIFY2(rig.log.filter("10.0.7.1")
                     .last()
                     .contains(QRegularExpression("^10\\.0\\.7\\.1: \\d+ more line")),
                 qPrintable(rig.log.join('\n')));
        // Logged-on connections log as before, also within the second.
        Direct demo(rig, "10.0.7.2");
        demo.session.receive(kLogOn);
        rig.clock.advance(500);
        QVERIFY(demo.session.loggedOn());
        QCOMPARE(mentions("demo@example.org logged on from 10.0.7.2"), 1);
        demo.session.receive("IMHERE|demo@example.org|AVA|||\nREGNEW|||\n");
        QCOMPARE(demo.take().count("REG|FAILED"), 1);
        QCOMPARE(mentions("registration of  refused"), 1);
    }

    // The caps per address: all connections, and those not logged on yet;
    // an IPv6 host counts by its /64, an IPv4-mapped one as IPv4.
    void connectionLimitsPerAddress()
    {
        QCOMPARE(ConnectionLimits::addressKey(QHostAddress("2001:db8:1:2:aaaa::1")),
                 QString("2001:db8:1:2::/64"));
        QCOMPARE(ConnectionLimits::addressKey(QHostAddress("2001:db8:1:2:bbbb::9")),
                 QString("2001:db8:1:2::/64"));
        QCOMPARE(ConnectionLimits::addressKey(QHostAddress("::ffff:192.0.2.7")),
                 QString("192.0.2.7"));
        ConnectionLimits limits({5, 3, 2});
        using V = ConnectionLimits::Verdict;
        QCOMPARE(limits.admit("a"), V::Accept);
        QCOMPARE(limits.admit("a"), V::Accept);
        QCOMPARE(limits.admit("a"), V::AddressWaitingFull);
        limits.loggedOn("a");
        QCOMPARE(limits.admit("a"), V::Accept);
        QCOMPARE(limits.admit("a"), V::AddressFull);
        QCOMPARE(limits.admit("b"), V::Accept);
        QCOMPARE(limits.admit("c"), V::Accept);
        QCOMPARE(limits.admit("d"), V::Full);
        limits.release("a", true);
        QCOMPARE(limits.fromAddress("a"), 2);
        QCOMPARE(limits.waitingFrom("a"), 2);
        QCOMPARE(limits.admit("d"), V::Accept); // the freed place
        QCOMPARE(limits.admit("e"), V::Full);
        limits.release("a", false);
        QCOMPARE(limits.waitingFrom("a"), 1);
        QCOMPARE(limits.total(), 4);
    }

    void logTextsEscaped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("plain") << "demo@example.org from 10.0.0.1"
                               << "demo@example.org from 10.0.0.1";
        QTest::newRow("escape and nul") << QString("a\x1b[2Jb") + QChar(0) + "c"
                                        << "a\\x1B[2Jb\\x00c";
        QTest::newRow("line ends and tab") << "a\r\nb\tc"
                                           << "a\\r\\nb\\tc";
        QTest::newRow("delete and C1") << QString("a") + QChar(0x7f) + QChar(0x9b) + "b"
                                       << "a\\x7F\\x9Bb";
        QTest::newRow("bidi override and separators")
            << QString("a") + QChar(0x202e) + QChar(0x2028) + QChar(0x2029) + "b"
            << "a\\u202E\\u2028\\u2029b";
        QTest::newRow("other scripts stay")
            << QString::fromUtf8("Zoë Łukasz 李") << QString::fromUtf8("Zoë Łukasz 李");
    }
    void logTextsEscaped()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QCOMPARE(escapeForLog(text), logged);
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
