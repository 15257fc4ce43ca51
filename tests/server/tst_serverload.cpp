// The server program under load and abuse, driven from outside on loopback
// as an attacker would: raw sockets from several 127.x.y.z addresses (on
// the group service's port wrapped in TLS, which it speaks only).
//  - a flood of log-ons does not hold up other connections;
//  - idle connections from one address do not shut out another address,
//    on either port;
//  - texts with control characters reach the log escaped;
//  - requests before log-on reach the log at most once a second;
//  - out of file descriptors, the server waits instead of spinning, and
//    accepts again once descriptors are free (not under the sanitizers,
//    which need descriptors of their own for their checks).

#include "serverprocess.h"

#include "components/groupservice/groupprotocol.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// A TCP connection to 127.0.0.1:port from `source` (any 127.x.y.z). -1 when
// it fails.
int connectFrom(const char* source, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads until `until` holds for what came, the peer closes, or timeoutMs.
QByteArray readUntil(int fd, int timeoutMs, const std::function<bool(const QByteArray&)>& until)
{
    QByteArray got;
    QElapsedTimer timer;
    timer.start();
    while (!until(got) && timer.elapsed() < timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(qMax<qint64>(1, timeoutMs - timer.elapsed()))) <= 0)
            break;
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        got.append(chunk, n);
    }
    return got;
}

// A TLS client over a connected descriptor, for the group service's port
// (its certificate is not what these tests check).
class TlsConnection
{
public:
    explicit TlsConnection(int fd)
    {
        m_socket.setSocketDescriptor(::dup(fd));
        m_socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_socket.startClientEncryption();
    }
    bool encrypted(int timeoutMs)
    {
        return m_socket.isEncrypted() || m_socket.waitForEncrypted(timeoutMs);
    }
    bool write(const QByteArray& bytes)
    {
        if (!encrypted(30000) || m_socket.write(bytes) != bytes.size())
            return false;
        while (m_socket.bytesToWrite() > 0 || m_socket.encryptedBytesToWrite() > 0)
            if (!m_socket.waitForBytesWritten(30000))
                return false;
        return true;
    }
    // Reads until `until` holds for what came, the peer closes, or timeoutMs.
    QByteArray readUntil(int timeoutMs, const std::function<bool(const QByteArray&)>& until)
    {
        QByteArray got = m_socket.readAll();
        QElapsedTimer timer;
        timer.start();
        while (!until(got) && timer.elapsed() < timeoutMs &&
               m_socket.state() == QAbstractSocket::ConnectedState) {
            // Short steps: decrypted bytes may be waiting without a new
            // readyRead.
            m_socket.waitForReadyRead(
                int(qBound(qint64(1), timeoutMs - timer.elapsed(), qint64(100))));
            got += m_socket.readAll();
        }
        return got + m_socket.readAll();
    }

private:
    QSslSocket m_socket;
};

// The group service's greeting over TLS on a connected descriptor; empty
// when none came within timeoutMs.
QByteArray tlsGreeting(int fd, int timeoutMs)
{
    TlsConnection tls(fd);
    return tls.readUntil(timeoutMs, [](const QByteArray& b) { return b.contains('\n'); });
}

QByteArray logOnLine(const QByteArray& email, const QByteArray& password)
{
    return "LOGON|CC-RO|" + email + "|192.0.2.11|CC-RO|1024|1024|1024|0|3.0|0|" + password +
           "|CC-RO|CC-RO|||2|0|||\n";
}

struct Sockets
{
    ~Sockets()
    {
        for (int fd : fds)
            ::close(fd);
    }
    std::vector<int> fds;
};

// The CPU time (user and system) a process has used, in ms.
qint64 cpuMs(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const qint64 ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong();
    return ticks * 1000 / ::sysconf(_SC_CLK_TCK);
}

} // namespace

class TestServerLoad : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    int databases = 0;
    QString database() { return dir.filePath(QStringLiteral("s%1.db").arg(++databases)); }

private slots:
    // A hundred connections send the right password for one person at once
    // (each verification takes a while, on purpose). Meanwhile the group
    // service greets a new client, and a receiver from elsewhere gets its
    // answer, at once.
    void logOnFloodDoesNotHoldUpOthers()
    {
        ServerProcess server(database());
        QVERIFY2(server.start(), qPrintable(server.log()));
        Sockets flood;
        for (int i = 1; i <= 100; ++i) {
            const QByteArray source = "127.0.1." + QByteArray::number(i);
            const int fd = connectFrom(source.constData(), server.port());
            QVERIFY(fd >= 0);
            flood.fds.push_back(fd);
            QVERIFY(writeAll(fd, logOnLine("demo@example.org", "demo")));
        }
        QElapsedTimer timer;
        timer.start();
        const int group = connectFrom("127.0.2.1", server.groupPort());
        QVERIFY(group >= 0);
        const QByteArray greeting = tlsGreeting(group, 30000);
        const qint64 greetingMs = timer.elapsed();
        ::close(group);
        QVERIFY2(greeting.startsWith("NOLGROUP"), greeting.constData());

        timer.restart();
        const int other = connectFrom("127.0.2.2", server.port());
        QVERIFY(other >= 0);
        QVERIFY(writeAll(other, logOnLine("nobody@example.org", "x")));
        const QByteArray answer =
            readUntil(other, 30000, [](const QByteArray& b) { return b.contains('\n'); });
        const qint64 answerMs = timer.elapsed();
        ::close(other);
        QCOMPARE(answer, QByteArray("LOGON|FAILED|ERR:Email Address Does Not Exist|||\n"));
        // Generous bounds: a server that verifies on its event thread needs
        // many seconds for the hundred log-ons before it gets to these.
        QVERIFY2(greetingMs < 2000, qPrintable(QString::number(greetingMs)));
        QVERIFY2(answerMs < 2000, qPrintable(QString::number(answerMs)));

        // The flood itself is answered too, in time.
        int ok = 0;
        for (int fd : flood.fds)
            if (readUntil(fd, 120000, [](const QByteArray& b) {
                    return b.contains("GLOBAL_NOLVARTCP") || b.contains("FAILED");
                }).contains("LOGON|OK"))
                ++ok;
        QCOMPARE(ok, 100);
    }

    // Connections that never log on, from one address, hold no slot that
    // another address needs: not on the receivers' port (where 2,000 used to
    // fill every slot) nor on the group service's (64).
    void idleConnectionsFromOneAddressShutOutNoOne()
    {
        ServerProcess server(database());
        QVERIFY2(server.start(), qPrintable(server.log()));
        Sockets idle;
        for (int i = 0; i < 2100; ++i) {
            const int fd = connectFrom("127.0.3.1", server.port());
            if (fd >= 0)
                idle.fds.push_back(fd);
        }
        std::vector<std::unique_ptr<TlsConnection>> idleTls;
        for (int i = 0; i < 70; ++i) {
            const int fd = connectFrom("127.0.3.1", server.groupPort());
            if (fd < 0)
                continue;
            idle.fds.push_back(fd);
            idleTls.push_back(std::make_unique<TlsConnection>(fd));
            idleTls.back()->encrypted(30000);
        }
        const int receiver = connectFrom("127.0.3.2", server.port());
        QVERIFY(receiver >= 0);
        QVERIFY(writeAll(receiver, logOnLine("demo@example.org", "demo")));
        const QByteArray answer = readUntil(receiver, 60000, [](const QByteArray& b) {
            return b.contains("GLOBAL_NOLVARTCP") || b.contains("FAILED");
        });
        ::close(receiver);
        QVERIFY2(answer.startsWith("LOGON|OK|||\n"), answer.constData());

        const int admin = connectFrom("127.0.3.2", server.groupPort());
        QVERIFY(admin >= 0);
        const QByteArray greeting = tlsGreeting(admin, 30000);
        ::close(admin);
        QVERIFY2(greeting.startsWith("NOLGROUP"), greeting.constData());
        QTRY_VERIFY_WITH_TIMEOUT(
            server.log().contains("connections from this address not logged on yet"), 30000);
    }

    // ESC, NUL and line ends sent by a peer are written to the log as
    // visible escapes, never as they are.
    void controlCharactersAreEscapedInTheLog()
    {
        ServerProcess server(database());
        QVERIFY2(server.start(), qPrintable(server.log()));
        const int fd = connectFrom("127.0.4.1", server.port());
        QVERIFY(fd >= 0);
        QVERIFY(
            writeAll(fd, logOnLine(QByteArray("evil\x1b[2J\x00\r", 10) + "x@example.org", "x")));
        readUntil(fd, 30000, [](const QByteArray& b) { return b.contains('\n'); });
        ::close(fd);
        QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("log-on of unknown"), 30000);
        const QByteArray log = server.log().toUtf8();
        QVERIFY2(log.contains("evil\\x1B[2J\\x00\\rx@example.org"), log.constData());
        QVERIFY(!log.contains('\x1b'));
        QVERIFY(!log.contains('\0'));
        QVERIFY(!log.contains('\r'));
    }

    // One connection that sends request after request before logging on
    // gets one line a second into the log, and a count of the rest.
    void requestsBeforeLogOnAreLoggedOnceASecond()
    {
        ServerProcess server(database());
        QVERIFY2(server.start(), qPrintable(server.log()));
        const int fd = connectFrom("127.0.5.1", server.groupPort());
        QVERIFY(fd >= 0);
        TlsConnection tls(fd);
        tls.readUntil(30000, [](const QByteArray& b) { return b.contains('\n'); });
        QByteArray requests;
        for (int i = 1; i <= 500; ++i)
            requests += groupservice::encodeLine({QString::number(i), "LOAD"});
        QVERIFY(tls.write(requests));
        const QByteArray answers =
            tls.readUntil(30000, [](const QByteArray& b) { return b.count("NOAUTH") == 500; });
        QCOMPARE(int(answers.count("NOAUTH")), 500);
        QTRY_VERIFY_WITH_TIMEOUT(server.log().contains(QRegularExpression(
                                     "127\\.0\\.5\\.1: \\d+ more line\\(s\\) about connections")),
                                 30000);
        ::close(fd);
        const QString log = server.log();
        QVERIFY2(log.count("refused: not logged on") <= 3, qPrintable(log));
    }

    // With few file descriptors the server uses no CPU while it cannot
    // accept, and accepts again once descriptors are free.
    void outOfFileDescriptorsPausesAccepting()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("The sanitizers need free descriptors for their own checks.");
#endif
        ServerProcess server(database());
        server.setChildSetup([] {
            const rlimit limit{48, 48};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
        QVERIFY2(server.start(), qPrintable(server.log()));
        // Four group-service connections from each of many addresses (the
        // server lets four wait for their log-on) use up its descriptors;
        // the rest wait in the kernel's queue.
        Sockets held;
        for (int a = 1; a <= 15; ++a) {
            const QByteArray source = "127.0.6." + QByteArray::number(a);
            for (int i = 0; i < 4; ++i) {
                const int fd = connectFrom(source.constData(), server.groupPort());
                if (fd >= 0)
                    held.fds.push_back(fd);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("can't accept a connection"), 30000);
        const qint64 before = cpuMs(server.processId());
        QTest::qWait(2000);
        const qint64 used = cpuMs(server.processId()) - before;
        QVERIFY2(used < 500, qPrintable(QStringLiteral("%1 ms of CPU in 2 s").arg(used)));

        for (int fd : held.fds)
            ::close(fd);
        held.fds.clear();
        QByteArray greeting;
        for (int attempt = 0; attempt < 20 && !greeting.startsWith("NOLGROUP"); ++attempt) {
            const int fd = connectFrom("127.0.6.100", server.groupPort());
            if (fd < 0)
                continue;
            greeting = tlsGreeting(fd, 3000);
            ::close(fd);
        }
        QVERIFY2(greeting.startsWith("NOLGROUP"), qPrintable(server.log().right(600)));
    }
};

QTEST_GUILESS_MAIN(TestServerLoad)
#include "tst_serverload.moc"
