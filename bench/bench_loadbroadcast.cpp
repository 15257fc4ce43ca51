// A broadcast while the group service sends a large load. nolvar-server runs
// as its own process with an organisation of 100,000 people in 1,000 groups;
// BENCH_RECEIVERS receivers (default 1,000, raw sockets on a thread of this
// process, epoll) are logged on. Each iteration an administrator logs on to
// the group service (TLS, channel binding, as the group tool does) and asks
// for the load; as soon as the first memberships arrive, a broadcast to
// everyone is sent with the administrator's command.
//
//   BM_BroadcastDuringLoad  time from the command to the broadcast's line at
//                           the last receiver (goal: 1 s). Counters:
//                           bcast_p100_ms (the slowest over the
//                           iterations), load_s (the time from LOAD to
//                           LOADED), bcast_before_loaded (1 when every
//                           receiver had the broadcast before the load
//                           ended).
//
// Left out: the receivers share one password hash, the administrator does
// not check the server's certificate (it binds its log-on to it), and the
// network is loopback.

#include "server/admin/adminsocket.h"
#include "components/groupservice/groupprotocol.h"
#include "components/groupservice/scram.h"
#include "platform/tlscertificates.h"
#include "server/store/serverdatabase.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kPeople = 100000;
// Read once at start-up. Unset, unparsable or non-positive values fall back to 1,000, since
// qEnvironmentVariableIntValue gives 0 for them. A value above kPeople is cut to kPeople, as only
// that many people exist to log on.
const int kReceivers = [] {
    const int n = qEnvironmentVariableIntValue("BENCH_RECEIVERS");
    return n > 0 ? std::min(n, kPeople) : 1000;
}();
// The one password every receiver logs on with; database() stores its hash for the first
// kReceivers people.
const char* const kPassword = "bench-pw";

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

QTemporaryDir& tempDir()
{
    // A function-level static, so the database and the server's log share one folder, made on
    // first use and removed when the program ends.
    static QTemporaryDir dir;
    return dir;
}

// person000001@example.org... as ServerDatabase::seedLarge() names them.
QString email(int i)
{
    return QStringLiteral("person%1@example.org").arg(i, 6, 10, QChar('0'));
}

// The organisation, made once; the first kReceivers people registered.
QString database()
{
    // Built once through the static initialiser; later calls return the same path. The first
    // kReceivers people in email order get the bench password and registered set to 1. These match
    // the names Fleet logs on with, email(i + 1) for index i.
    static const QString path = [] {
        const QString p = tempDir().filePath("org.db");
        nolserver::ServerDatabase db(p);
        QString error;
        // Any failure stops the program, since no benchmark can run without the organisation.
        if (!db.open("quill", &error) || !db.seedLarge(kPeople, &error))
            qFatal("database: %s", qPrintable(error));
        QSqlQuery q(db.connection());
        q.prepare("UPDATE people SET password_hash = ?, registered = 1 WHERE id IN "
                  "(SELECT id FROM people ORDER BY email LIMIT ?)");
        q.addBindValue(nolserver::ServerDatabase::hashPassword(kPassword));
        q.addBindValue(kReceivers);
        if (!q.exec())
            qFatal("passwords");
        return p;
    }();
    return path;
}

int connectTo(int port, int index)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // 127.1.x.y, 25 each: the server's caps per address do not apply.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | uint32_t(index / 25 + 1));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// nolvar-server as a child process on database(); its ports are passed as 0, so the real ones are
// read back from its log.
struct ServerProcess
{
    QProcess process;
    int port = 0;
    int groupPort = 0;
    QString logPath = tempDir().filePath("server.log");

    ServerProcess()
    {
        process.setProgram(QStringLiteral(SERVER_PROGRAM));
        process.setArguments({"--db", database(), "--group-port", "0", "--receiver-port", "0",
                              "--ftp-port", "off"});
        // Stderr goes to a file rather than a pipe, so nothing here has to drain it, and log() can
        // reread all that was written so far.
        process.setStandardErrorFile(logPath);
        process.start();
        process.waitForStarted(30000);
        // Polls every 100 ms for up to 600 rounds, about 60 s, and stops early if the server
        // exits. The port is accepted only once the local command socket is announced too, so
        // command() is never tried before the server listens for it.
        for (int i = 0; i < 600 && port == 0; ++i) {
            QThread::msleep(100);
            const QString text = log();
            const auto m = QRegularExpression("receivers listening on 127\\.0\\.0\\.1 port (\\d+)")
                               .match(text);
            if (m.hasMatch() && text.contains("commands on the local socket")) {
                port = m.captured(1).toInt();
                groupPort =
                    QRegularExpression("group service listening on 127\\.0\\.0\\.1 port (\\d+)")
                        .match(text)
                        .captured(1)
                        .toInt();
            }
            if (process.state() == QProcess::NotRunning)
                break;
        }
        if (port == 0)
            qFatal("nolvar-server did not start: %s", qPrintable(log()));
    }
    ~ServerProcess()
    {
        // terminate() sends SIGTERM on Unix; the server then gets up to 30 s to exit.
        process.terminate();
        process.waitForFinished(30000);
    }
    QString log() const
    {
        QFile f(logPath);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool command(const QStringList& arguments, QString* text)
    {
        // Sends one JSON array of the arguments per connection, ended by a newline, and reads the
        // reply up to its first newline. The reply's ok is the result and its text goes to *text;
        // a dropped connection or unparsable reply gives false.
        QLocalSocket s;
        // The socket path is derived from the database path, so it matches the server started on
        // database().
        s.connectToServer(nolserver::adminSocketPath(database()));
        if (!s.waitForConnected(10000))
            return false;
        s.write(
            QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) +
            '\n');
        s.waitForBytesWritten(10000);
        QByteArray reply;
        while (!reply.contains('\n') && s.waitForReadyRead(30000))
            reply += s.readAll();
        const QJsonObject answer = QJsonDocument::fromJson(reply.trimmed()).object();
        if (text)
            *text = answer.value("text").toString();
        return answer.value("ok").toBool();
    }
};

// The receivers, logged on, on a thread of their own; after arm(), the time
// each sees its next broadcast.
class Fleet
{
public:
    // m_arrived is sized here, before the thread starts, because std::atomic cannot be moved and
    // the vector cannot grow later. The thread then connects and logs on every receiver.
    explicit Fleet(int port) : m_port(port), m_arrived(size_t(kReceivers))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Fleet()
    {
        // The thread checks m_stop after each epoll_wait, which times out after 5 ms. The sockets
        // are closed only after the join, because that thread reads them.
        m_stop = true;
        m_thread.join();
        for (int fd : m_fds)
            ::close(fd);
    }
    bool waitLoggedOn(int timeoutMs)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // Ends early when the thread flags a failed connect or write.
        while (!m_failed && m_loggedOn < kReceivers && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return m_loggedOn == kReceivers;
    }
    void arm()
    {
        // Every slot goes back to -1 (not arrived) and the count to zero before the flag is
        // raised, so counted arrivals belong to the next broadcast only.
        for (auto& a : m_arrived)
            a = -1;
        m_count = 0;
        m_armed = true;
    }
    // The latest arrival in ms after `start`, once all arrived; -1 if not.
    double last(Clock::time_point start, int timeoutMs)
    {
        // Sleeps in 1 ms steps until every receiver is counted or time runs out, then disarms so
        // later broadcast lines are ignored. The division by 1e6 treats the clock's ticks as
        // nanoseconds: 2,500,000,000 minus a start of 2,000,000,000 gives 500 ms.
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_count < kReceivers && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_armed = false;
        if (m_count < kReceivers)
            return -1;
        int64_t latest = 0;
        for (const auto& a : m_arrived)
            latest = std::max<int64_t>(latest, a);
        return double(latest - start.time_since_epoch().count()) / 1e6;
    }
    Clock::time_point lastArrival() const
    {
        // Rebuilds a time point from the largest stored tick count, so it can be compared with the
        // administrator's LOADED time on the same clock.
        int64_t latest = 0;
        for (const auto& a : m_arrived)
            latest = std::max<int64_t>(latest, a);
        return Clock::time_point(Clock::duration(latest));
    }

private:
    void run()
    {
        // Receivers connect and log on one at a time. Each socket becomes non-blocking and joins
        // epoll right after its log-on is written, with its index as the event data. Replies that
        // come earlier wait in kernel buffers; epoll is level-triggered here, so they are still
        // reported.
        const int ep = ::epoll_create1(EPOLL_CLOEXEC);
        m_fds.resize(size_t(kReceivers), -1);
        m_buffers.resize(size_t(kReceivers));
        m_on.assign(size_t(kReceivers), false);
        for (int i = 0; i < kReceivers; ++i) {
            const int fd = connectTo(m_port, i);
            const std::string logOn =
                QStringLiteral("LOGON|CC-RO|%1|127.0.0.1|CC-RO|1024|1024|1024|0|3.0|0|%2|CC-RO|"
                               "CC-RO|||2|0|||\n")
                    .arg(email(i + 1), QString::fromLatin1(kPassword))
                    .toStdString();
            // A failed connect or short write ends the thread; m_failed lets waitLoggedOn give up
            // at once.
            if (fd < 0 || ::write(fd, logOn.data(), logOn.size()) != ssize_t(logOn.size())) {
                m_failed = true;
                ::close(ep);
                return;
            }
            m_fds[size_t(i)] = fd;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u32 = uint32_t(i);
            ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        }
        std::vector<epoll_event> events(256);
        while (!m_stop) {
            // Handles up to 256 ready sockets per call; the 5 ms timeout keeps m_stop checks
            // frequent.
            const int n = ::epoll_wait(ep, events.data(), int(events.size()), 5);
            for (int i = 0; i < n; ++i)
                read(events[size_t(i)].data.u32);
        }
        ::close(ep);
    }
    void read(uint32_t index)
    {
        std::string& buffer = m_buffers[index];
        char chunk[16384];
        // Drains the socket until read() returns 0 or -1 (nothing more for now, or closed), so one
        // event takes all that is queued.
        for (;;) {
            const ssize_t n = ::read(m_fds[index], chunk, sizeof chunk);
            if (n <= 0)
                break;
            buffer.append(chunk, size_t(n));
        }
        // One timestamp per drain, taken before parsing, so each broadcast line in this batch gets
        // the time its bytes were read.
        const auto now = Clock::now().time_since_epoch().count();
        size_t start = 0;
        // Only complete lines are parsed; a trailing partial line stays in the buffer (erased only
        // up to start) until a later read completes it.
        for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string_view line(buffer.data() + start, end - start);
            // The first GLOBAL_NOLVARTCP| line (17 characters) marks the receiver logged on; m_on
            // keeps a second one from counting twice.
            if (!m_on[index] && line.substr(0, 17) == "GLOBAL_NOLVARTCP|") {
                m_on[index] = true;
                ++m_loggedOn;
            } else if (line.substr(0, 10) == "NOL_BCAST|" && m_armed &&
                       m_arrived[index].load() == -1) {
                m_arrived[index] = now;
                ++m_count;
            }
        }
        buffer.erase(0, start);
    }

    int m_port;
    std::thread m_thread;
    // Touched only by the fleet thread, except m_fds, which the destructor closes after the join.
    std::vector<int> m_fds;
    std::vector<std::string> m_buffers;
    std::vector<bool> m_on;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_loggedOn{0};
    std::atomic<bool> m_armed{false};
    std::atomic<int> m_count{0};
    // Steady-clock tick counts of each receiver's broadcast line, or -1 before it arrives. The
    // fleet thread writes them and the benchmark thread reads them.
    std::vector<std::atomic<int64_t>> m_arrived;
};

// The administrator on a thread: TLS, log-on bound to the certificate,
// LOAD, then reads until LOADED. Signals when the first memberships came.
class Administrator
{
public:
    explicit Administrator(int port)
    {
        // m_ok is written on the administrator's thread and read only after a join, which orders
        // the write before the read.
        m_thread = std::thread([this, port] { m_ok = run(port); });
    }
    ~Administrator() { m_thread.join(); }
    bool waitPeopleStarted(int timeoutMs)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // Yields instead of sleeping, which keeps the gap between the first PEOPLE line and the
        // broadcast small. m_done ends the wait once run() has returned.
        while (!m_peopleStarted && !m_done && Clock::now() < until)
            std::this_thread::yield();
        return m_peopleStarted;
    }
    // Waits for the end; false when the load failed.
    bool finish()
    {
        m_thread.join();
        // An empty thread replaces the joined one, so the destructor's join() still has a joinable
        // thread.
        m_thread = std::thread([] {});
        return m_ok;
    }
    Clock::time_point loadAsked() const { return m_asked; }
    Clock::time_point loaded() const { return m_loaded; }

private:
    bool run(int port)
    {
        const int fd = connectTo(port, kReceivers + 100);
        if (fd < 0)
            return done(false);
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        bool ok = SSL_connect(ssl) == 1;
        QByteArray binding;
        if (ok) {
            // The peer certificate's DER bytes give the channel binding handed to the SCRAM
            // client; with no certificate the binding stays empty.
            X509* cert = SSL_get1_peer_certificate(ssl);
            unsigned char* der = nullptr;
            const int size = cert ? i2d_X509(cert, &der) : -1;
            if (size > 0)
                binding = platform::tlsServerEndPoint(
                    QByteArray(reinterpret_cast<const char*>(der), size));
            OPENSSL_free(der);
            X509_free(cert);
        }
        std::string buffer;
        // Returns one buffered line without its newline, calling SSL_read only when no newline is
        // buffered; false when the connection ends or fails.
        auto readLine = [&](std::string& line) {
            for (;;) {
                const size_t end = buffer.find('\n');
                if (end != std::string::npos) {
                    line = buffer.substr(0, end);
                    buffer.erase(0, end + 1);
                    return true;
                }
                char chunk[65536];
                const int n = SSL_read(ssl, chunk, sizeof chunk);
                if (n <= 0)
                    return false;
                buffer.append(chunk, size_t(n));
            }
        };
        auto send = [&](const QStringList& fields) {
            const QByteArray line = groupservice::encodeLine(fields);
            return SSL_write(ssl, line.constData(), int(line.size())) == int(line.size());
        };
        auto fields = [](const std::string& line) {
            QStringList f;
            groupservice::decodeLine(QByteArray::fromStdString(line), f);
            return f;
        };
        std::string line;
        groupservice::scram::Client client(QStringLiteral("quill"), QByteArray(), binding);
        // The greeting line is read and dropped before LOGON1; each request begins with its own
        // sequence number. The && chain stops at the first failure with ok false.
        ok = ok && readLine(line) && send({"1", "LOGON1", "BENCH", client.clientFirst()}) &&
             readLine(line);
        QString final, error;
        // The reply to LOGON1 needs OK in field 2, and its field 4 is what the client's final
        // message is built from; LOGON2 must also answer OK.
        ok = ok && fields(line).value(2) == u"OK" &&
             client.clientFinal(fields(line).value(4), &final, &error) &&
             send({"2", "LOGON2", final}) && readLine(line) && fields(line).value(2) == u"OK";
        // Stamped before LOAD is written, so load_s includes sending the request.
        m_asked = Clock::now();
        ok = ok && send({"3", "LOAD"});
        while (ok && readLine(line)) {
            // rfind at position 0 is a prefix test: the first line starting with E, tab, PEOPLE,
            // tab releases waitPeopleStarted.
            if (!m_peopleStarted && line.rfind("E\tPEOPLE\t", 0) == 0)
                m_peopleStarted = true;
            if (line == "E\tLOADED") {
                m_loaded = Clock::now();
                break;
            }
        }
        // A default time point means LOADED never came, for example when the connection ended
        // first.
        ok = ok && m_loaded != Clock::time_point();
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ::close(fd);
        return done(ok);
    }
    bool done(bool ok)
    {
        // Set on every way out of run(), so waitPeopleStarted stops waiting after a failure.
        m_done = true;
        return ok;
    }

    std::thread m_thread;
    std::atomic<bool> m_peopleStarted{false};
    std::atomic<bool> m_done{false};
    bool m_ok = false;
    Clock::time_point m_asked;
    Clock::time_point m_loaded;
};

void BM_BroadcastDuringLoad(benchmark::State& state)
{
    // The server and the logged-on fleet are made once per benchmark run and kept across
    // iterations; only the administrator and its load are new each time.
    ServerProcess server;
    Fleet fleet(server.port);
    if (!fleet.waitLoggedOn(600000)) {
        state.SkipWithError("not every receiver logged on");
        return;
    }
    double worst = 0;
    double loadS = 0;
    bool allBefore = true;
    int round = 0;
    for (auto _ : state) {
        Administrator admin(server.groupPort);
        // The broadcast is sent only once memberships are streaming, so it runs alongside the
        // load.
        if (!admin.waitPeopleStarted(60000)) {
            state.SkipWithError("the load did not start");
            return;
        }
        // Armed before the clock starts and the command is sent, so no arrival is missed.
        fleet.arm();
        const auto start = Clock::now();
        QString text;
        if (!server.command({"send", "--all", "--priority", "HIGH", "--subject",
                             QStringLiteral("During the load %1").arg(++round), "--text",
                             "To every receiver while the load is sent."},
                            &text)) {
            state.SkipWithError(qPrintable(text));
            return;
        }
        // Milliseconds from just before the command to the last receiver's line, or -1 when some
        // receiver had nothing within 30 s.
        const double last = fleet.last(start, 30000);
        if (!admin.finish() || last < 0) {
            state.SkipWithError(last < 0 ? "not every receiver got the broadcast"
                                         : "the load failed");
            return;
        }
        // Manual time is in seconds: a last of 420 ms gives 0.42.
        state.SetIterationTime(last / 1000.0);
        worst = std::max(worst, last);
        loadS = std::max(loadS, ms(admin.loaded() - admin.loadAsked()) / 1000.0);
        // Both sides come from steady_clock, so the latest arrival can be compared directly with
        // the LOADED time.
        allBefore = allBefore && fleet.lastArrival() < admin.loaded();
    }
    state.counters["receivers"] = kReceivers;
    state.counters["people"] = kPeople;
    state.counters["bcast_p100_ms"] = worst;
    state.counters["load_s"] = loadS;
    state.counters["bcast_before_loaded"] = allBefore ? 1 : 0;
}

} // namespace

// With UseManualTime the reported time is the SetIterationTime values; three iterations, each with
// a fresh load.
BENCHMARK(BM_BroadcastDuringLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    rlimit limit{};
    // Raises the soft open-file limit to the hard one: the fleet holds one socket per receiver,
    // 1,000 by default and up to 100,000 through BENCH_RECEIVERS.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
