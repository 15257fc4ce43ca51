// A listener that can't accept (out of file descriptors) pauses accepting
// on the server's clock instead of trying again at once, logs that once
// until a connection comes through, and resumes when the pause is over.

#include "server/net/tcplistening.h"

#include "platform/testing/fakeclock.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

class TestAcceptPause : public QObject
{
    Q_OBJECT

private slots:
    void pausesOnTheServersClockAndResumes()
    {
        platform::testing::FakeClock clock;
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QStringList log;
        nolserver::AcceptPause pause(server, clock, 500, QStringLiteral("test service"),
                                     [&log](const QString& line) { log << line; });

        // Two failures in a row: paused, logged once.
        emit server.acceptError(QAbstractSocket::SocketResourceError);
        emit server.acceptError(QAbstractSocket::SocketResourceError);
        QCOMPARE(log.size(), 1);
        QVERIFY2(log.first().startsWith(QStringLiteral("test service: can't accept a connection")),
                 qPrintable(log.first()));
        QVERIFY(log.first().endsWith(QStringLiteral("pausing 500 ms")));

        // A client that connects meanwhile waits in the kernel's queue.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client.waitForConnected(30000));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(!server.hasPendingConnections());

        clock.advance(499);
        QCoreApplication::processEvents();
        QVERIFY(!server.hasPendingConnections());

        // The pause is over: the client is taken.
        clock.advance(1);
        QTRY_VERIFY(server.hasPendingConnections());
        delete server.nextPendingConnection();

        // Still the same trouble: not logged again until a connection came
        // through (accepted()).
        emit server.acceptError(QAbstractSocket::SocketResourceError);
        QCOMPARE(log.size(), 1);
        clock.advance(500);
        pause.accepted();
        emit server.acceptError(QAbstractSocket::SocketResourceError);
        QCOMPARE(log.size(), 2);
    }

    // Stopped (the server shuts down): the pause never resumes accepting.
    void stopEndsThePause()
    {
        platform::testing::FakeClock clock;
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        nolserver::AcceptPause pause(server, clock, 500, QStringLiteral("test service"), {});
        emit server.acceptError(QAbstractSocket::SocketResourceError);
        pause.stop();
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client.waitForConnected(30000));
        clock.advance(5000);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QVERIFY(!server.hasPendingConnections());
    }
};

QTEST_GUILESS_MAIN(TestAcceptPause)
#include "tst_acceptpause.moc"
