// The server's socket core on real loopback sockets: many connections plain
// and inside TLS, a peer that half-closes, one that reads too slowly, and a
// listener out of file descriptors. The owner here echoes what it gets.

#include "server/net/socketcore.h"
#include "server/net/tlscontext.h"
#include "server/net/tlsidentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace nolserver;

namespace {

// An owner that starts every connection and sends back what it receives.
struct Echo
{
    explicit Echo(SocketCore::Config config = {})
    {
        SocketCore::Handlers h;
        h.accepted = [this](const Link& link, const LinkInfo& info) {
            ++accepted;
            lastInfo = info;
            links.push_back(link);
            core->start(link);
        };
        h.handshaken = [this](const Link&) { ++handshaken; };
        h.received = [this](const Link& link, const QByteArray& bytes) {
            received += bytes.size();
            if (echo)
                core->send(link, bytes);
        };
        h.closed = [this](const Link&, const QString& why) {
            ++closed;
            reasons << why;
        };
        h.acceptFailed = [this](int, const QString& error) { acceptErrors << error; };
        core = std::make_unique<SocketCore>(config, std::move(h));
    }
    std::unique_ptr<SocketCore> core;
    std::vector<Link> links;
    LinkInfo lastInfo;
    int accepted = 0;
    int handshaken = 0;
    int closed = 0;
    qint64 received = 0;
    bool echo = true;
    QStringList reasons;
    QStringList acceptErrors;
};

// A plain blocking socket of the test's own, for what QTcpSocket can't do
// (a tiny receive buffer, half-closing).
int rawConnect(quint16 port, int receiveBuffer = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

class TestSocketCore : public QObject
{
    Q_OBJECT

private slots:
    // Many clients at once, each gets back exactly what it sent; the
    // connections spread over the loops and all close cleanly.
    void manyPlainConnectionsEcho()
    {
        Echo echo(SocketCore::Config{2, 4 * 1024 * 1024, 4096});
        QString error;
        const int id = echo.core->listen(QHostAddress::LocalHost, 0, nullptr, &error);
        QVERIFY2(id >= 0, qPrintable(error));
        constexpr int kClients = 300;
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(std::make_unique<QTcpSocket>());
            clients.back()->connectToHost(QHostAddress::LocalHost, echo.core->port(id));
        }
        QTRY_COMPARE_WITH_TIMEOUT(echo.accepted, kClients, 60000);
        QCOMPARE(echo.core->open(), kClients);
        QCOMPARE(echo.lastInfo.peer, QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(echo.lastInfo.localPort, echo.core->port(id));
        QVERIFY(!echo.lastInfo.tls);
        for (int i = 0; i < kClients; ++i)
            clients[i]->write(QByteArray::number(i) + "|line|||\n");
        for (int i = 0; i < kClients; ++i) {
            const QByteArray want = QByteArray::number(i) + "|line|||\n";
            QByteArray got;
            QTRY_VERIFY_WITH_TIMEOUT((got += clients[i]->readAll()).size() >= want.size(), 30000);
            QCOMPARE(got, want);
        }
        // A large write comes back whole, in order.
        QByteArray big(3 * 1024 * 1024, 'x');
        for (int i = 0; i < big.size(); i += 4096)
            big[i] = char('a' + (i / 4096) % 26);
        clients[0]->write(big);
        QByteArray back;
        QTRY_VERIFY_WITH_TIMEOUT((back += clients[0]->readAll()).size() >= big.size(), 60000);
        QVERIFY(back == big);

        clients.clear();
        QTRY_COMPARE_WITH_TIMEOUT(echo.closed, kClients, 30000);
        QCOMPARE(echo.core->open(), 0);
        QCOMPARE(echo.reasons.filter(QStringLiteral("closed by the peer")).size(), kClients);
    }

    // The same inside TLS: handshake, then the bytes both ways; a plain
    // client on the TLS port is closed with nothing said in clear.
    void tlsConnectionsEcho()
    {
        QString error;
        const auto identity = loadTlsIdentity(QStringLiteral(":memory:"), {}, {}, &error);
        QVERIFY2(identity, qPrintable(error));
        const TlsContext ctx = makeServerTlsContext(identity->serverConfiguration(), &error);
        QVERIFY2(ctx, qPrintable(error));
        Echo echo;
        const int id = echo.core->listen(QHostAddress::LocalHost, 0, ctx.get(), &error);
        QVERIFY2(id >= 0, qPrintable(error));

        constexpr int kClients = 20;
        std::vector<std::unique_ptr<QSslSocket>> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(std::make_unique<QSslSocket>());
            clients.back()->setPeerVerifyMode(QSslSocket::VerifyNone);
            clients.back()->connectToHostEncrypted(QStringLiteral("127.0.0.1"),
                                                   echo.core->port(id));
        }
        QTRY_COMPARE_WITH_TIMEOUT(echo.handshaken, kClients, 60000);
        QVERIFY(echo.lastInfo.tls);
        for (int i = 0; i < kClients; ++i) {
            QVERIFY(clients[i]->isEncrypted());
            clients[i]->write("NOL_BCAST|" + QByteArray::number(i) + "|||\n");
        }
        for (int i = 0; i < kClients; ++i) {
            const QByteArray want = "NOL_BCAST|" + QByteArray::number(i) + "|||\n";
            QByteArray got;
            QTRY_VERIFY_WITH_TIMEOUT((got += clients[i]->readAll()).size() >= want.size(), 30000);
            QCOMPARE(got, want);
        }

        QTcpSocket plain;
        plain.connectToHost(QHostAddress::LocalHost, echo.core->port(id));
        QVERIFY(plain.waitForConnected(30000));
        plain.write("LOGON|CC-RO|demo@example.org|||\n");
        QTRY_COMPARE_WITH_TIMEOUT(plain.state(), QAbstractSocket::UnconnectedState, 30000);
        QCOMPARE(plain.readAll(), QByteArray());
        QTRY_VERIFY_WITH_TIMEOUT(
            !echo.reasons.filter(QStringLiteral("TLS handshake failed")).isEmpty(), 30000);
        QCOMPARE(echo.handshaken, kClients);
    }

    // A peer that closes its sending side (half-open from our side): the
    // connection is reported closed and holds nothing.
    void halfClosedPeerIsClosed()
    {
        Echo echo;
        echo.echo = false;
        QString error;
        const int id = echo.core->listen(QHostAddress::LocalHost, 0, nullptr, &error);
        QVERIFY2(id >= 0, qPrintable(error));
        const int fd = rawConnect(echo.core->port(id));
        QVERIFY(fd >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(echo.accepted, 1, 30000);
        QCOMPARE(::send(fd, "LOGON|half", 10, MSG_NOSIGNAL), ssize_t(10));
        ::shutdown(fd, SHUT_WR);
        QTRY_COMPARE_WITH_TIMEOUT(echo.closed, 1, 30000);
        QCOMPARE(echo.received, qint64(10));
        QCOMPARE(echo.reasons, QStringList{QStringLiteral("closed by the peer")});
        QCOMPARE(echo.core->open(), 0);
        ::close(fd);
    }

    // A peer that reads nothing while the server writes to it: once more
    // than the bound waits to be sent, it is closed (the others are not
    // held up), and an idle peer that reads stays.
    void slowReaderIsClosed()
    {
        SocketCore::Config config;
        config.maxUnsentBytes = 256 * 1024;
        Echo echo(config);
        echo.echo = false;
        QString error;
        const int id = echo.core->listen(QHostAddress::LocalHost, 0, nullptr, &error);
        QVERIFY2(id >= 0, qPrintable(error));
        const int slow = rawConnect(echo.core->port(id), 4096);
        QVERIFY(slow >= 0);
        QTcpSocket reader;
        reader.connectToHost(QHostAddress::LocalHost, echo.core->port(id));
        QTRY_COMPARE_WITH_TIMEOUT(echo.accepted, 2, 30000);
        const QByteArray piece(64 * 1024, 'b');
        // Far more than the kernel's buffers and the bound together.
        for (int i = 0; i < 400 && echo.closed == 0; ++i) {
            echo.core->send(echo.links[0], piece);
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE_WITH_TIMEOUT(echo.closed, 1, 30000);
        QVERIFY2(echo.reasons.first().contains(QStringLiteral("reads too slowly")),
                 qPrintable(echo.reasons.first()));
        echo.core->send(echo.links[1], "still here|||\n");
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((got += reader.readAll()) == "still here|||\n", 30000);
        ::close(slow);
    }

    // Out of descriptors, accept() fails: the listener reports it once and
    // stays paused; resumed, it takes the connection that waited.
    void outOfDescriptorsPausesAndResumes()
    {
        Echo echo(SocketCore::Config{1, 4 * 1024 * 1024, 64});
        QString error;
        const int id = echo.core->listen(QHostAddress::LocalHost, 0, nullptr, &error);
        QVERIFY2(id >= 0, qPrintable(error));

        // A low limit for the test, every free descriptor under it taken but
        // one, for the client's socket.
        rlimit old{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &old) == 0);
        const int inUse = int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size());
        rlimit low = old;
        low.rlim_cur = rlim_t(inUse + 64);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
        const int devNull = ::open("/dev/null", O_RDONLY);
        std::vector<int> taken;
        for (int fd; (fd = ::dup(devNull)) >= 0;)
            taken.push_back(fd);
        QVERIFY(!taken.empty());
        ::close(taken.back());
        taken.pop_back();
        const int client = rawConnect(echo.core->port(id));
        const bool failedAsExpected =
            client >= 0 && QTest::qWaitFor([&] { return !echo.acceptErrors.isEmpty(); }, 30000);
        for (int fd : taken)
            ::close(fd);
        ::close(devNull);
        ::setrlimit(RLIMIT_NOFILE, &old);
        QVERIFY(client >= 0);
        QVERIFY(failedAsExpected);
        QCOMPARE(echo.accepted, 0);
        QVERIFY2(echo.acceptErrors.first().contains(QStringLiteral("open files")),
                 qPrintable(echo.acceptErrors.first()));
        // Paused: nothing is taken until the owner resumes.
        QTest::qWait(100);
        QCOMPARE(echo.accepted, 0);
        QCOMPARE(echo.acceptErrors.size(), 1);
        echo.core->resumeAccepting(id);
        QTRY_COMPARE_WITH_TIMEOUT(echo.accepted, 1, 30000);
        ::close(client);
        QTRY_COMPARE_WITH_TIMEOUT(echo.closed, 1, 30000);
    }

    // Shut down with connections open: they are closed, no handler runs
    // afterwards, and a second shutdown does nothing.
    void shutdownClosesEverything()
    {
        Echo echo;
        QString error;
        const int id = echo.core->listen(QHostAddress::LocalHost, 0, nullptr, &error);
        QVERIFY2(id >= 0, qPrintable(error));
        QTcpSocket a;
        QTcpSocket b;
        a.connectToHost(QHostAddress::LocalHost, echo.core->port(id));
        b.connectToHost(QHostAddress::LocalHost, echo.core->port(id));
        QTRY_COMPARE_WITH_TIMEOUT(echo.accepted, 2, 30000);
        echo.core->send(echo.links[0], "bye|||\n");
        echo.core->shutdown();
        echo.core->shutdown();
        QTRY_COMPARE_WITH_TIMEOUT(a.state(), QAbstractSocket::UnconnectedState, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(b.state(), QAbstractSocket::UnconnectedState, 30000);
        QCOMPARE(a.readAll() + b.readAll(), QByteArray("bye|||\n"));
        // shutdown() joined the loops: whatever they handed over is queued.
        QCoreApplication::processEvents();
        QCOMPARE(echo.closed, 0);
        echo.links.clear();
        echo.core.reset();
    }
};

QTEST_GUILESS_MAIN(TestSocketCore)
#include "tst_socketcore.moc"
