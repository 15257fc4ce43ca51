// The socket and suspend notifier the control runs on: QtTcpSocket on
// loopback, the fake the other tests script, and logind without a system bus.

#include "platform/qttcpsocket.h"
#include "platform/systemnotifier.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/faketcpsocket.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using platform::TcpSocket;
using platform::testing::FakeTcpSocket;

class TestTcpSocket : public QObject
{
    Q_OBJECT

private slots:
    // Points the system bus at a socket path that does not exist, so any logind connection in this
    // process fails.
    void initTestCase()
    {
        // No system bus in this process: the notifier must stay silent.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    }

    // Without a bus the notifier reports that it is not listening, and running the event loop
    // delivers no resumed signal.
    void logindWithoutSystemBus()
    {
        platform::LogindSystemNotifier notifier;
        QSignalSpy resumed(&notifier, &platform::SystemNotifier::resumed);
        QVERIFY(!notifier.isListening());
        QCoreApplication::processEvents();
        QCOMPARE(resumed.count(), 0);
    }

    void localAddress()
    {
        const QString text = platform::firstLocalIPv4Address();
        const QHostAddress address(text);
        QCOMPARE(address.protocol(), QAbstractSocket::IPv4Protocol);
        if (address.isLoopback())
            QCOMPARE(text, QStringLiteral("127.0.0.1"));
        platform::QtTcpSocket socket;
        QCOMPARE(socket.localAddress(), text);
    }

    // The QTRY_ macros keep running the event loop until the condition holds or their timeout runs
    // out. Data is gathered into got because dataArrived may bring one line in more than one
    // piece.
    void connectSendReceiveClose()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress(QHostAddress::LocalHost)));
        platform::QtTcpSocket socket;
        QSignalSpy arrived(&socket, &TcpSocket::dataArrived);
        QByteArray got;
        connect(&socket, &TcpSocket::dataArrived, this, [&got](const QByteArray& b) { got += b; });
        QCOMPARE(socket.state(), int(TcpSocket::Closed));
        // Sending before a connection exists fails rather than queuing.
        QVERIFY(!socket.send("too early\n"));

        socket.setRemoteHost(QStringLiteral("127.0.0.1"));
        socket.setRemotePort(server.serverPort());
        socket.connectToRemote();
        QTRY_COMPARE(socket.state(), int(TcpSocket::Connected));
        QVERIFY(socket.isConnected());
        QTRY_VERIFY(server.hasPendingConnections());
        QTcpSocket* peer = server.nextPendingConnection();

        QVERIFY(socket.send(QByteArray("LOGON|x|||\n")));
        QTRY_VERIFY(peer->canReadLine());
        QCOMPARE(peer->readLine(), QByteArray("LOGON|x|||\n"));

        // The byte 0xE9 checks that non-ASCII bytes arrive as raw bytes, unconverted.
        peer->write("A|\xe9|||\n");
        QTRY_COMPARE(got, QByteArray("A|\xe9|||\n"));
        QVERIFY(!arrived.isEmpty());

        // close takes the state straight to Closed without waiting, and the peer then sees the
        // disconnection.
        socket.close();
        QCOMPARE(socket.state(), int(TcpSocket::Closed));
        QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    }

    void peerGoesAway()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress(QHostAddress::LocalHost)));
        platform::QtTcpSocket socket;
        socket.setRemoteHost(QStringLiteral("127.0.0.1"));
        socket.setRemotePort(server.serverPort());
        socket.connectToRemote();
        QTRY_VERIFY(socket.isConnected());
        QTRY_VERIFY(server.hasPendingConnections());
        QTcpSocket* peer = server.nextPendingConnection();
        peer->close();
        QTRY_VERIFY(!socket.isConnected());
    }

    // Listening on the default port picks a free one; closing the probe leaves it unused, so
    // connecting to it is refused and the socket ends in Error.
    void refused()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress(QHostAddress::LocalHost)));
        const quint16 port = probe.serverPort();
        probe.close();
        platform::QtTcpSocket socket;
        socket.setRemoteHost(QStringLiteral("127.0.0.1"));
        socket.setRemotePort(port);
        socket.connectToRemote();
        QTRY_COMPARE(socket.state(), int(TcpSocket::Error));
        QVERIFY(!socket.isConnected());
    }

    // An empty host, and a port above 65535, put the socket in Error at once, without running the
    // event loop.
    void badTargetFailsAtOnce()
    {
        platform::QtTcpSocket socket;
        socket.setRemoteHost(QString());
        socket.setRemotePort(1961);
        socket.connectToRemote();
        QCOMPARE(socket.state(), int(TcpSocket::Error));
        socket.setRemoteHost(QStringLiteral("127.0.0.1"));
        socket.setRemotePort(70000);
        socket.connectToRemote();
        QCOMPARE(socket.state(), int(TcpSocket::Error));
    }

    // The fake's answer falls due on the fake clock: with a 1000 ms delay the connection is still
    // pending at 999 ms and made at 1000.
    void fakeAnswers()
    {
        platform::testing::FakeClock clock;
        FakeTcpSocket socket(&clock);
        socket.setRemoteHost(QStringLiteral("h"));
        socket.setRemotePort(5);

        socket.setAnswer(FakeTcpSocket::Answer::Accept, 1000);
        socket.connectToRemote();
        QCOMPARE(socket.state(), int(TcpSocket::Connecting));
        clock.advance(999);
        QVERIFY(!socket.isConnected());
        clock.advance(1);
        QVERIFY(socket.isConnected());

        // sentLines splits on newline and keeps an unterminated tail such as "B|" as its own
        // entry.
        QVERIFY(socket.send("A|||\nB|"));
        QCOMPARE(socket.sentLines(), (QStringList{"A|||", "B|"}));

        // drop leaves the fake in Closing, where send fails.
        socket.drop();
        QCOMPARE(socket.state(), int(TcpSocket::Closing));
        QVERIFY(!socket.send("C\n"));

        socket.setAnswer(FakeTcpSocket::Answer::Refuse);
        socket.connectToRemote();
        QCOMPARE(socket.state(), int(TcpSocket::Error));

        // A close cancels an answer still on its way.
        socket.setAnswer(FakeTcpSocket::Answer::Accept, 500);
        socket.connectToRemote();
        // close before the 500 ms answer cancels it. connectAttempts counts all three
        // connectToRemote calls, while closeCount counts only this explicit close and not the
        // drop.
        socket.close();
        clock.advance(1000);
        QCOMPARE(socket.state(), int(TcpSocket::Closed));
        QCOMPARE(socket.connectAttempts().size(), 3);
        QCOMPARE(socket.closeCount(), 1);
    }
};

QTEST_MAIN(TestTcpSocket)
#include "tst_tcpsocket.moc"
