// The receivers' listener on virtual time: the idle limit, the bounds on
// line length and rate, presence, and lines that are not for it.

#include "receiverserver.h"

#include "platform/testing/fakeclock.h"

#include <QSqlQuery>
#include <QTcpSocket>
#include <QTest>

using namespace devserver;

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
    DevDatabase db{":memory:"};
    std::unique_ptr<ReceiverServer> server;
    bool ok = false;
};

const QByteArray kLogOn = "LOGON|CC-RO|demo@example.org|192.0.2.1|CC-RO|1024|1024|1024|0|3.0|0|"
                          "demo|CC-RO|CC-RO|||2|0|||\n";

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
};

QTEST_GUILESS_MAIN(TestReceiverBounds)
#include "tst_receiverbounds.moc"
