// The server side of the group service without sockets, on virtual time:
// what is answered before a log-on, hostile lines, the idle time-out, and
// the growing delay after refused log-ons.

#include "server/groupservice/groupsession.h"
#include "server/net/logonthrottle.h"
#include "server/store/serverdatabase.h"

#include "components/groupservice/groupprotocol.h"
#include "components/groupservice/scram.h"
#include "platform/testing/fakeclock.h"

#include <QTest>

using namespace groupservice;
using platform::testing::FakeClock;

namespace {

struct Rig
{
    FakeClock clock;
    nolserver::ServerDatabase db{":memory:"};
    // The throttle is built as (clock, first delay, longest delay): refused log-ons wait 500 ms,
    // then 1000, 2000, 4000, 8000 and at most 16000 ms, all on the fake clock.
    nolserver::LogOnThrottle throttle{clock, 500, 16000};
    nolserver::GroupSessionConfig config;
    // Every byte the session emits through send() accumulates here until take() clears it; closes
    // gets one entry per closeRequested reason.
    QByteArray received;
    QStringList closes;
    std::unique_ptr<nolserver::GroupSession> session;

    Rig()
    {
        QString error;
        // The database is opened with "quill", the password the tests later log on with, and with
        // scram::MinIterations as the iteration count.
        if (!db.open("quill", &error, groupservice::scram::MinIterations))
            qFatal("%s", qPrintable(error));
    }
    void start()
    {
        // The signals are connected before start() because start() already emits the greeting;
        // connecting afterwards would lose that first line.
        session = std::make_unique<nolserver::GroupSession>(db, throttle, clock, config, "10.0.0.1",
                                                            5000, nullptr);
        QObject::connect(session.get(), &nolserver::GroupSession::send,
                         [this](const QByteArray& b) { received += b; });
        QObject::connect(session.get(), &nolserver::GroupSession::closeRequested,
                         [this](const QString& r) { closes << r; });
        session->start();
    }
    // Decoded lines received so far (and forgets them).
    QList<QStringList> take()
    {
        QList<QStringList> lines;
        // A buffer ending in a newline splits into a final empty piece, which is skipped;
        // decodeLine's result is ignored, so a line that fails to decode still adds whatever
        // fields it filled.
        for (const QByteArray& line : received.split('\n')) {
            if (line.isEmpty())
                continue;
            QStringList fields;
            decodeLine(line, fields);
            lines << fields;
        }
        received.clear();
        return lines;
    }
    // Replies come back synchronously through the send signal, so a take() right after send() sees
    // the answer.
    void send(const QStringList& fields) { session->receive(encodeLine(fields)); }

    // A complete log-on; returns the status of the final reply.
    QString logOn(const QString& password, const QByteArray& channelBinding = QByteArray())
    {
        scram::Client client(password, QByteArray(), channelBinding);
        // LOGON1 carries the SCRAM client-first message; a reply has its status in field 2 and, on
        // OK, the server-first message in field 4.
        send({"1", "LOGON1", "OS-DBT", client.clientFirst()});
        auto lines = take();
        if (lines.isEmpty() || lines.last().value(2) != "OK")
            return "LOGON1 failed";
        QString final;
        QString error;
        if (!client.clientFinal(lines.last().value(4), &final, &error))
            return error;
        send({"2", "LOGON2", final});
        // 20000 ms covers the longest throttle delay of 16000 ms, so a held-back refusal is
        // released before the replies are read.
        clock.advance(20000);
        lines = take();
        // The reply to LOGON2 (a BYE may follow it once the time to log on
        // has run out).
        while (!lines.isEmpty() && lines.last().value(1) == "BYE")
            lines.removeLast();
        if (lines.isEmpty())
            return "no reply";
        // Only an OK reply carries a server signature, which the client checks against its own
        // expectation.
        if (lines.last().value(2) == "OK" && !client.verifyServerFinal(lines.last().value(4)))
            return "bad server signature";
        return lines.last().value(2);
    }
};

} // namespace

class TestGroupSession : public QObject
{
    Q_OBJECT

private slots:
    void greetsWithVersion()
    {
        Rig rig;
        rig.start();
        const auto lines = rig.take();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].value(0), QString("NOLGROUP"));
        QCOMPARE(lines[0].value(1), QString::number(ProtocolVersion));
        // The version is pinned so a change to ProtocolVersion fails here as well as in the
        // greeting.
        QCOMPARE(ProtocolVersion, 2);
    }

    // Over TLS the session knows the binding of its connection: a log-on
    // must be bound to it, so one relayed from another connection fails.
    void logOnBoundToTheConnection_data()
    {
        QTest::addColumn<QByteArray>("clientBinding");
        QTest::addColumn<QString>("status");
        // The session's binding is 32 bytes of 'c': the same bytes succeed, other bytes fail only
        // at LOGON2 with INVALID, and no binding at all is refused at LOGON1, which logOn()
        // reports as "LOGON1 failed".
        QTest::newRow("same connection") << QByteArray(32, 'c') << "OK";
        QTest::newRow("relayed") << QByteArray(32, 'r') << "INVALID";
        QTest::newRow("not bound") << QByteArray() << "LOGON1 failed";
    }
    void logOnBoundToTheConnection()
    {
        QFETCH(QByteArray, clientBinding);
        QFETCH(QString, status);
        Rig rig;
        // Set before start(), which is where the session is built from the config.
        rig.config.channelBinding = QByteArray(32, 'c');
        rig.start();
        rig.take();
        QCOMPARE(rig.logOn("quill", clientBinding), status);
        QCOMPARE(rig.session->isLoggedOn(), status == "OK");
    }

    void nothingButLogOnBeforeLogOn_data()
    {
        QTest::addColumn<QStringList>("request");
        QTest::newRow("load") << QStringList{"5", "LOAD"};
        QTest::newRow("delete group") << QStringList{"5", "DELGROUP", "DEMO"};
        QTest::newRow("history") << QStringList{"5", "HISTORY"};
        QTest::newRow("reset password") << QStringList{"5", "RESETPASSWORD", "demo@example.org"};
        QTest::newRow("admin info")
            << QStringList{"5", "ADMININFO", "Nolvar", "", "", "", "", "", "", "e", "Y", ""};
        QTest::newRow("unknown") << QStringList{"5", "WHATEVER"};
    }
    void nothingButLogOnBeforeLogOn()
    {
        QFETCH(QStringList, request);
        Rig rig;
        QString error;
        // Demo data gives these requests something they could change; the adminInfo("x") snapshot
        // is compared after the refused request.
        QVERIFY(rig.db.seedDemo(&error));
        const QStringList adminBefore = rig.db.adminInfo("x");
        rig.start();
        rig.take();
        rig.send(request);
        const auto lines = rig.take();
        QCOMPARE(lines.size(), 1);
        // A reply line is "R", the request's number, a status and a text.
        QCOMPARE(lines[0], (QStringList{"R", "5", "NOAUTH", "Log on first."}));
        QCOMPARE(rig.db.adminInfo("x"), adminBefore); // nothing changed
        QVERIFY(rig.closes.isEmpty());
    }

    // A TLS socket takes in the client's next bytes while it sends an
    // answer, so receive() comes again from inside the send: every request
    // is still answered, in order.
    void bytesArrivingWhileSendingAreServed()
    {
        Rig rig;
        rig.start();
        rig.take();
        QByteArray more;
        // Requests 2 to 40 follow request 1, so the replies must number 1 to 40 in order.
        for (int i = 2; i <= 40; ++i)
            more += encodeLine({QString::number(i), "LOAD"});
        bool fed = false;
        // This handler runs after Rig's own, at the first reply, and feeds the remaining requests
        // from inside that send; fed keeps it from feeding them again.
        QObject::connect(rig.session.get(), &nolserver::GroupSession::send, [&] {
            if (!fed) {
                fed = true;
                rig.session->receive(more);
            }
        });
        rig.send({"1", "LOAD"});
        const auto lines = rig.take();
        QCOMPARE(lines.size(), 40);
        for (int i = 0; i < 40; ++i)
            QCOMPARE(lines[i].value(1), QString::number(i + 1));
    }

    void logOnThenServe()
    {
        Rig rig;
        rig.start();
        rig.take();
        QCOMPARE(rig.logOn("quill"), QString("OK"));
        QVERIFY(rig.session->isLoggedOn());
        // Logged on: an unknown command gives UNKNOWN, SETIM with too few fields INVALID, and
        // SETIM on a group that does not exist NOTFOUND.
        rig.send({"3", "WHATEVER"});
        rig.send({"4", "SETIM", "DEMO"});
        rig.send({"5", "SETIM", "Nowhere", "Y"});
        const auto lines = rig.take();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0].value(2), QString("UNKNOWN"));
        QCOMPARE(lines[1].value(2), QString("INVALID"));
        QCOMPARE(lines[2].value(2), QString("NOTFOUND"));
        QCOMPARE(lines[2].value(1), QString("5"));
        // A second log-on on the same connection is refused.
        rig.send({"6", "LOGON1", "OS-DBT", "n,,n=admin,r=abc"});
        // A second LOGON1 on the same connection is answered INVALID, and the connection stays
        // open.
        QCOMPARE(rig.take().value(0).value(2), QString("INVALID"));
        QVERIFY(rig.closes.isEmpty());
    }

    void hostileLinesEndTheConnection_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Longer than MaxLineBytes without any newline: the session ends the connection before a
        // line is complete.
        QTest::newRow("too long") << QByteArray(MaxLineBytes + 10, 'x');
        QTest::newRow("too long with LF") << QByteArray(MaxLineBytes + 10, 'x') + '\n';
        QTest::newRow("not UTF-8") << QByteArray("1\tLOAD\xff\n");
        QTest::newRow("bad escape") << QByteArray("1\tLO\\AD\n");
        // Forty extra tabs give far more fields than a request may have.
        QTest::newRow("too many fields") << QByteArray("1\tLOAD") + QByteArray(40, '\t') + '\n';
        QTest::newRow("no number") << QByteArray("LOAD\n");
        QTest::newRow("number zero") << QByteArray("0\tLOAD\n");
        QTest::newRow("empty line") << QByteArray("\n");
        // The length is given because the literal begins with a NUL byte.
        QTest::newRow("binary") << QByteArray("\x00\x01\x02\n", 4);
    }
    void hostileLinesEndTheConnection()
    {
        QFETCH(QByteArray, bytes);
        Rig rig;
        rig.start();
        rig.take();
        rig.session->receive(bytes);
        const auto lines = rig.take();
        QCOMPARE(lines.size(), 1);
        // The closing line is "E", "BYE" and a non-empty reason, followed by exactly one close
        // request.
        QCOMPARE(lines[0].value(0), QString("E"));
        QCOMPARE(lines[0].value(1), QString("BYE"));
        QVERIFY(!lines[0].value(2).isEmpty());
        QCOMPARE(rig.closes.size(), 1);
        QVERIFY(rig.session->isClosed());
        // Nothing more is read.
        rig.send({"9", "LOGON1", "OS-DBT", "n,,n=admin,r=abc"});
        QVERIFY(rig.take().isEmpty());
    }

    void idleWithoutLogOnIsClosed()
    {
        Rig rig;
        rig.config.logOnTimeoutMs = 30000;
        rig.start();
        rig.take();
        // 29999 ms is one short of the 30000 ms limit; the next millisecond reaches it exactly and
        // closes the connection.
        rig.clock.advance(29999);
        QVERIFY(rig.closes.isEmpty());
        rig.clock.advance(1);
        QCOMPARE(rig.closes.size(), 1);
        const auto lines = rig.take();
        QCOMPARE(lines.value(0).value(1), QString("BYE"));
        QVERIFY(lines.value(0).value(2).contains("No log-on within 30 seconds"));
    }

    void loggedOnIsNotClosedForIdling()
    {
        Rig rig;
        rig.start();
        QCOMPARE(rig.logOn("quill"), QString("OK"));
        // logOn() has already advanced 20000 ms; ten more minutes still bring no close once logged
        // on.
        rig.clock.advance(10 * 60 * 1000);
        QVERIFY(rig.closes.isEmpty());
    }

    void refusalIsHeldBackAndRequestsWait()
    {
        Rig rig;
        rig.start();
        rig.take();
        // The client's proof is computed from "wrong", so LOGON2 is refused.
        scram::Client client("wrong");
        rig.send({"1", "LOGON1", "OS-DBT", client.clientFirst()});
        QString final;
        QString error;
        QVERIFY(client.clientFinal(rig.take().last().value(4), &final, &error));
        rig.send({"2", "LOGON2", final});
        // The LOAD is not answered ahead of the held-back refusal.
        rig.send({"3", "LOAD"}); // waits behind the held-back answer
        QVERIFY(rig.take().isEmpty());
        // A first failure waits 500 ms: nothing at 499, both replies at 500, the refusal first and
        // then NOAUTH for the LOAD.
        rig.clock.advance(499);
        QVERIFY(rig.take().isEmpty());
        rig.clock.advance(1);
        const auto lines = rig.take();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], (QStringList{"R", "2", "REFUSED", "Password incorrect."}));
        QCOMPARE(lines[1].value(2), QString("NOAUTH"));
    }

    // Wrong guesses in parallel connections share one throttle: the answers
    // go out one delay apart, whether the connections come from one address
    // or from many (the administrator's account is one).
    void parallelConnectionsShareOneThrottle_data()
    {
        QTest::addColumn<bool>("oneAddress");
        QTest::newRow("one address") << true;
        QTest::newRow("many addresses") << false;
    }
    void parallelConnectionsShareOneThrottle()
    {
        QFETCH(bool, oneAddress);
        Rig rig;
        constexpr int kConnections = 7;
        std::vector<std::unique_ptr<nolserver::GroupSession>> sessions;
        std::vector<QByteArray> received(kConnections);
        std::vector<qint64> answeredAt(kConnections, -1);
        // Answer times are measured from here; -1 marks a connection without a REFUSED answer yet.
        const qint64 start = rig.clock.elapsedMs();
        for (int i = 0; i < kConnections; ++i) {
            const QString address = oneAddress ? "10.0.0.1" : QString("10.0.0.%1").arg(i + 1);
            sessions.push_back(std::make_unique<nolserver::GroupSession>(
                rig.db, rig.throttle, rig.clock, rig.config, address, quint16(5000 + i), nullptr));
            QObject::connect(sessions.back().get(), &nolserver::GroupSession::send,
                             [&, i](const QByteArray& b) {
                                 received[size_t(i)] += b;
                                 if (b.contains("REFUSED"))
                                     answeredAt[size_t(i)] = rig.clock.elapsedMs() - start;
                             });
            sessions.back()->start();
        }
        // Every connection guesses at once.
        for (int i = 0; i < kConnections; ++i) {
            scram::Client client(QString("guess%1").arg(i));
            sessions[size_t(i)]->receive(
                encodeLine({"1", "LOGON1", "OS-DBT", client.clientFirst()}));
            QStringList fields;
            QVERIFY(decodeLine(received[size_t(i)].split('\n').value(1), fields));
            QString final;
            QString error;
            QVERIFY2(client.clientFinal(fields.value(4), &final, &error), qPrintable(error));
            sessions[size_t(i)]->receive(encodeLine({"2", "LOGON2", final}));
        }
        // One connection alone waits at most 16 s; together they get no
        // more answers in that time than one connection guessing in a row
        // (0.5 + 1 + 2 + 4 + 8 s).
        rig.clock.advance(16000);
        const auto answered =
            std::count_if(answeredAt.begin(), answeredAt.end(), [](qint64 t) { return t >= 0; });
        QVERIFY2(answered <= 5, qPrintable(QString::number(answered)));
        // Seven delays of at most 16000 ms each are enough for every connection to be answered.
        rig.clock.advance(kConnections * 16000);
        std::vector<qint64> times = answeredAt;
        std::sort(times.begin(), times.end());
        // An unanswered connection would keep -1, sort first and fail here.
        QVERIFY(times.front() >= 500);
        for (size_t i = 1; i < times.size(); ++i)
            QVERIFY2(times[i] - times[i - 1] >= 500 << qMin<size_t>(i, 5),
                     qPrintable(QString("%1 then %2").arg(times[i - 1]).arg(times[i])));
    }

    void throttleGrowsPerAddressAndForgets()
    {
        FakeClock clock;
        // The fourth argument is how long an address is remembered; the longest delay here is 4000
        // ms, so the delays run 500, 1000, 2000, 4000 and stay at 4000.
        nolserver::LogOnThrottle t(clock, 500, 4000, 60000);
        QCOMPARE(t.delayMs("a"), 0);
        const QList<int> expected{500, 1000, 2000, 4000, 4000};
        for (int d : expected) {
            t.recordFailure("a");
            QCOMPARE(t.delayMs("a"), d);
        }
        QCOMPARE(t.delayMs("b"), 0); // per address
        t.recordFailure("b");
        QCOMPARE(t.delayMs("b"), 500);
        // A success wipes the address's count at once.
        t.recordSuccess("b");
        QCOMPARE(t.delayMs("b"), 0);
        // After 60001 ms without a failure, "a" is forgotten and starts again at 500 ms.
        clock.advance(60001);
        QCOMPARE(t.delayMs("a"), 0);
        t.recordFailure("a");
        QCOMPARE(t.delayMs("a"), 500);
    }

    void loadStreamsInBatches()
    {
        Rig rig;
        QVERIFY(rig.db.createGroup("Big").ok);
        QVERIFY(rig.db.createGroup("Small").ok);
        for (int i = 0; i < 1203; ++i)
            QVERIFY(rig.db
                        .addPerson(QString("p%1@example.org").arg(i, 4, 10, QChar('0')), "F", "L",
                                   false, false, true, "Big")
                        .ok);
        QVERIFY(rig.db.addPerson("s@example.org", "S", "S", false, false, true, "Small").ok);
        rig.start();
        QCOMPARE(rig.logOn("quill"), QString("OK"));
        rig.send({"3", "LOAD"});
        ServerStreamReader reader;
        std::deque<ServerItem> items;
        // logOn() has already taken the greeting out of received, so the reader is given one by
        // hand before the LOAD output.
        QVERIFY(reader.feed("NOLGROUP\t2\n", items));
        QVERIFY2(reader.feed(rig.received, items), qPrintable(reader.error()));
        QStringList shape;
        for (const ServerItem& item : items) {
            if (item.kind == ServerItem::Reply)
                shape << "reply " + item.status;
            else if (item.kind == ServerItem::Event && item.name == "PEOPLE")
                shape << QString("PEOPLE %1 %2").arg(item.args.at(0), item.text);
            else if (item.kind == ServerItem::Event)
                shape << item.name + " " + item.text;
        }
        // The 1203 people in Big arrive in PEOPLE events of at most 500 (500, 500, 203) between
        // GROUPS and Small's single one; ADMININFO and LOADED end the load.
        QCOMPARE(shape,
                 (QStringList{"reply OK", "TOTALS ", "GROUPS 2", "PEOPLE Big 500", "PEOPLE Big 500",
                              "PEOPLE Big 203", "PEOPLE Small 1", "ADMININFO ", "LOADED "}));
    }
};

QTEST_GUILESS_MAIN(TestGroupSession)
#include "tst_groupsession.moc"
