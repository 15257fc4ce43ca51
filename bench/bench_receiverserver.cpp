// The server's receiver side on loopback. nolvar-server runs
// as its own process; the receivers are raw sockets driven by a thread of
// this process (epoll, no Qt), so the server and the receivers never share an
// event loop. The receivers connect from many loopback addresses
// (127.1.x.y, 25 each), as they would from many machines, so that the
// server's caps per address do not apply to the crowd.
//
//   BM_LogOnStorm 10,000 receivers connect and send their log-on at once,
//                 with passwords hashed at the server's own cost (Argon2id,
//                 see passwordhash.h). Counters: all_logged_on_s, the time
//                 until the last one is logged on (goal: 120 s on the 2-core
//                 machine); bcast_p100_ms, the time from an administrator's
//                 broadcast, sent when a quarter are logged on, to its line
//                 at the last of the receivers that were logged on then
//                 (goal: 1 s); admin_logon_ms, the time from connecting to
//                 the group service, sent at the same moment, to the answer
//                 of its log-on as the group tool makes it (TLS, channel
//                 binding), the server's part only (handshake, greeting and
//                 both round trips, not the client's own key derivation;
//                 goal: 2 s); server_cpu_s, the CPU time the server used for it
//                 (on a machine shared with other work, the wall time grows
//                 but this does not); hash_floor_s, the time this process
//                 takes to verify the same number of passwords spread over
//                 the machine's cores, measured right after (goal: all
//                 logged on within 1.3 times that).
//   BM_FanOut     the same 10,000 receivers, logged on; one broadcast to all
//                 of them, sent with the administrator's command. Per
//                 iteration the time from the command to each receiver's
//                 whole "NOL_BCAST" line; goal: every one within 1 s
//                 (counters p50_ms, p100_ms). Also the server's peak memory
//                 (VmHWM) with them connected.
//   BM_IdleMemory the server's resident memory (VmRSS) before the receivers
//                 connect and once all are logged on and quiet: counter
//                 per_receiver_KiB (goals: 8 KiB plain, 24 KiB with BENCH_TLS).
//                 Run it alone and first (--benchmark_filter=IdleMemory),
//                 with BENCH_CHEAP_HASH=1 so the log-ons take no long.
//   BM_ImHere     logged-on receivers send one "IMHERE" each, 1 ms apart, the
//                 rest idle; counter server_cpu_us, the server's CPU time per
//                 IMHERE (less what it uses idle in as long); goal 100 us
//                 among 20,000 connections. Plain port only.
//   BM_CatchUp    a person with 100 unexpired broadcasts waiting logs on; the
//                 time from the "LOGON" line to the 100th broadcast (mean, and
//                 max_ms the slowest of the log-ons); goal: at most 200 ms.
//
// Left out: the receivers all share one password hash (one hash computed at
// set-up; verifying it costs the same as verifying 10,000 different ones),
// and the network is loopback. BENCH_RECEIVERS overrides the number of
// receivers for quick looks; BENCH_CHEAP_HASH=1 uses the cheapest hash (and
// tells the server so), to see the cost of a log-on without its hashing.
//
// BENCH_TLS=1: the receivers connect to the server's TLS port
// (--receiver-tls-port, the server's self-signed certificate) and speak
// inside TLS (OpenSSL on the same raw sockets, TLS 1.3). Each receiver's
// handshake is done as it connects, one after another, so the storm is not
// all at once then; the fan-out is the same measure. Goal of the fan-out to
// 1,000 TLS receivers (BENCH_RECEIVERS=1000 BENCH_TLS=1): every one within
// 1 s. Left out: the receivers' check of the certificate (a comparison of
// fingerprints). BM_CatchUp stays on the plain port.

#include "components/groupservice/groupprotocol.h"
#include "components/groupservice/scram.h"
#include "platform/tlscertificates.h"
#include "procstatus.h"
#include "server/admin/adminsocket.h"
#include "server/security/passwordhash.h"
#include "server/store/receiverstore.h"
#include "server/store/serverdatabase.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const int kReceivers = [] {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("BENCH_RECEIVERS", &ok);
    return ok && n > 0 ? n : 10000;
}();
const nolserver::PasswordCost kCost = qEnvironmentVariableIntValue("BENCH_CHEAP_HASH") == 1
                                          ? nolserver::PasswordCost::cheapest()
                                          : nolserver::PasswordCost();
const bool kTls = qEnvironmentVariableIntValue("BENCH_TLS") == 1;
const int kWaiting = 100; // broadcasts waiting for the catch-up person
const int kCatchUps = 20; // people who can each catch up once
const char* const kPassword = "bench-pw";

QString receiverEmail(int i)
{
    return QStringLiteral("r%1@example.org").arg(i, 5, 10, QLatin1Char('0'));
}
QString catchUpEmail(int i)
{
    return QStringLiteral("late%1@example.org").arg(i, 3, 10, QLatin1Char('0'));
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

QTemporaryDir& tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString& storedHash()
{
    static QString hash;
    return hash;
}

// kReceivers verifications of the receivers' password, spread over the
// machine's cores, in s: what the log-ons need of the machine at least.
double hashFloorSeconds()
{
    const int threads = std::max(1, QThread::idealThreadCount());
    std::atomic<int> next{0};
    const auto start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            while (next.fetch_add(1) < kReceivers)
                nolserver::passwords::verify(QString::fromLatin1(kPassword), storedHash());
        });
    for (auto& t : pool)
        t.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The database, made once: the group BENCH with kReceivers registered people,
// the group LATE with kCatchUps people, and kWaiting unexpired broadcasts to
// LATE that none of them has received.
QString database()
{
    static const QString path = [] {
        const QString p = tempDir().filePath("bench.db");
        nolserver::ServerDatabase db(p);
        QString error;
        if (!db.open("quill", &error))
            qFatal("database: %s", qPrintable(error));
        const QString hash = nolserver::ServerDatabase::hashPassword(kPassword, kCost);
        storedHash() = hash;
        QSqlDatabase c = db.connection();
        c.transaction();
        QSqlQuery q(c);
        q.exec("INSERT INTO groups (id, name, im_enabled) VALUES (1, 'BENCH', 1), (2, 'LATE', 1)");
        q.prepare("INSERT INTO people (id, email, first_name, last_name, nick_name, registered, "
                  "wendaro, password_hash, created) VALUES (?, ?, 'F', 'L', 'N', 1, 1, ?, "
                  "'2026-01-01 10:00:00')");
        QSqlQuery m(c);
        m.prepare("INSERT INTO memberships (group_id, person_id, added) VALUES (?, ?, "
                  "'2026-01-01 10:00:00')");
        auto add = [&](int id, const QString& email, int group) {
            q.addBindValue(id);
            q.addBindValue(email);
            q.addBindValue(hash);
            if (!q.exec())
                qFatal("person: %s", qPrintable(q.lastError().text()));
            m.addBindValue(group);
            m.addBindValue(id);
            m.exec();
        };
        for (int i = 1; i <= kReceivers; ++i)
            add(i, receiverEmail(i), 1);
        for (int i = 1; i <= kCatchUps; ++i)
            add(kReceivers + i, catchUpEmail(i), 2);
        c.commit();
        nolserver::ReceiverStore store(db);
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 1; i <= kWaiting; ++i) {
            nolserver::Broadcast b;
            b.issued = now.addSecs(-3600 + i);
            b.expires = now.addDays(7);
            b.priority = QStringLiteral("MEDIUM");
            b.kind = QStringLiteral("ALLTEXT");
            b.subject = QStringLiteral("Waiting broadcast %1").arg(i);
            b.senderName = QStringLiteral("Bench");
            b.senderEmail = QStringLiteral("bench@example.org");
            b.body =
                QStringLiteral("Line one of %1.\nLine two, with some more words in it.").arg(i);
            b.url = QStringLiteral("http://example.org/%1").arg(i);
            b.targetGroups = {QStringLiteral("LATE")};
            if (!store.addBroadcast(b, &error))
                qFatal("broadcast: %s", qPrintable(error));
        }
        return p;
    }();
    return path;
}

std::string logOnLine(const QString& email)
{
    return QStringLiteral("LOGON|CC-RO|%1|127.0.0.1|CC-RO|1024|1024|1024|0|3.0|0|%2|CC-RO|CC-RO|"
                          "||2|0|||\n")
        .arg(email, QString::fromLatin1(kPassword))
        .toStdString();
}

// The loopback address receiver `index` connects from: 127.1.x.y, 25 each.
uint32_t sourceAddress(int index)
{
    return (127u << 24) | (1u << 16) | uint32_t(index / 25 + 1);
}

int connectTo(int port, int index = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(sourceAddress(index));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool writeAll(int fd, const std::string& s)
{
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// The receivers' side of TLS: no certificate check (see above).
SSL_CTX* clientTls()
{
    static SSL_CTX* const ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        return c;
    }();
    return ctx;
}

// The server program with its own database; its log goes to a file.
struct ServerProcess
{
    QProcess process;
    int port = 0;
    int tlsPort = 0; // with BENCH_TLS
    int groupPort = 0;
    QString logPath = tempDir().filePath("server.log");

    ServerProcess()
    {
        QFile::remove(logPath);
        process.setProgram(QStringLiteral(SERVER_PROGRAM));
        QStringList arguments{"--db", database(),   "--group-port", "0", "--receiver-port",
                              "0",    "--ftp-port", "off"};
        if (kTls)
            arguments += {"--receiver-tls-port", "0"};
        process.setArguments(arguments);
        process.setStandardErrorFile(logPath);
        if (kCost != nolserver::PasswordCost()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("NOLVAR_PASSWORD_COST",
                       QStringLiteral("%1,%2").arg(kCost.passes).arg(kCost.memoryKiB));
            process.setProcessEnvironment(env);
        }
        process.start();
        process.waitForStarted(30000);
        const QRegularExpression re("receivers listening on 127\\.0\\.0\\.1 port (\\d+)");
        for (int i = 0; i < 600 && port == 0; ++i) {
            QThread::msleep(100);
            const QString log = this->log();
            const auto match = re.match(log);
            if (match.hasMatch() && log.contains("commands on the local socket")) {
                port = match.captured(1).toInt();
                groupPort = QRegularExpression("group service listening on 127\\.0\\.0\\.1 "
                                               "port (\\d+)")
                                .match(log)
                                .captured(1)
                                .toInt();
                tlsPort = QRegularExpression("receivers \\(TLS\\) listening on 127\\.0\\.0\\.1 "
                                             "port (\\d+)")
                              .match(log)
                              .captured(1)
                              .toInt();
                if (kTls && tlsPort == 0)
                    port = 0; // not yet
            }
            if (process.state() == QProcess::NotRunning)
                break;
        }
        if (port == 0)
            qFatal("nolvar-server did not start: %s", qPrintable(log()));
    }
    // Where the receivers of the fleet connect.
    int fleetPort() const { return kTls ? tlsPort : port; }
    ~ServerProcess()
    {
        process.terminate();
        process.waitForFinished(30000);
    }
    QString log() const
    {
        QFile f(logPath);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // CPU time (user and system, all threads) the server has used, in s.
    double cpuSeconds() const
    {
        QFile f(QStringLiteral("/proc/%1/stat").arg(process.processId()));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray stat = f.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
        return ticks / double(::sysconf(_SC_CLK_TCK));
    }
    // Peak resident memory of the server in MB (VmHWM).
    double peakMb() const
    {
        const long kb = procStatusKb("VmHWM", process.processId());
        return kb < 0 ? -1 : double(kb) / 1024.0;
    }
    // The administrator's command, straight to the server's local socket.
    bool command(const QStringList& arguments, QString* text)
    {
        QLocalSocket s;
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

// kReceivers receivers on one thread of their own: all connect and send
// their log-on at once; then the arrival time of the first broadcast after
// each arm().
class Fleet
{
public:
    explicit Fleet(int port) : m_port(port), m_arrived(size_t(kReceivers)), m_on(size_t(kReceivers))
    {
        m_started = Clock::now();
        m_thread = std::thread([this] { run(); });
    }
    ~Fleet()
    {
        m_stop = true;
        m_thread.join();
        for (const Receiver& r : m_receivers) {
            if (r.tls)
                SSL_free(r.tls);
            ::close(r.fd);
        }
    }
    // Waits until every receiver is logged on (or the set-up failed).
    bool waitLoggedOn(int timeoutMs) { return waitFor(kReceivers, timeoutMs); }
    bool waitFor(int loggedOn, int timeoutMs)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!m_failed && m_loggedOn < loggedOn && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return m_loggedOn >= loggedOn;
    }
    int loggedOn() const { return m_loggedOn; }
    double logOnMs() const { return m_logOnMs; }
    // A line from receiver `index`, plain port only (the socket is written
    // from this thread; the fleet's thread only reads it).
    bool sendFrom(int index, const std::string& line)
    {
        return index < int(m_receivers.size()) && writeAll(m_receivers[size_t(index)].fd, line);
    }

    // Counts arrivals from now on, at the receivers logged on now.
    void arm()
    {
        m_watched = 0;
        for (size_t i = 0; i < m_arrived.size(); ++i) {
            m_arrived[i] = m_on[i] ? -1 : -2; // -2: not watched
            if (m_on[i])
                ++m_watched;
        }
        m_count = 0;
        m_armed = true;
    }
    int watched() const { return m_watched; }
    // Arrival times, in ms from `start`, once all watched have arrived (or
    // timeout).
    std::vector<double> collect(Clock::time_point start, int timeoutMs)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_count < m_watched && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_armed = false;
        std::vector<double> out;
        for (const auto& a : m_arrived) {
            const int64_t ns = a;
            if (ns >= 0)
                out.push_back(double(ns - start.time_since_epoch().count()) / 1e6);
        }
        return out;
    }

private:
    struct Receiver
    {
        int fd = -1;
        SSL* tls = nullptr; // with BENCH_TLS
        std::string buffer;
    };

    // With BENCH_TLS: the handshake, on the still blocking socket.
    static bool startTls(Receiver& r)
    {
        if (!kTls)
            return true;
        r.tls = SSL_new(clientTls());
        return r.tls && SSL_set_fd(r.tls, r.fd) == 1 && SSL_connect(r.tls) == 1;
    }
    static bool send(Receiver& r, const std::string& s)
    {
        if (!r.tls)
            return writeAll(r.fd, s);
        return SSL_write(r.tls, s.data(), int(s.size())) == int(s.size());
    }

    void run()
    {
        const int ep = ::epoll_create1(EPOLL_CLOEXEC);
        m_receivers.resize(size_t(kReceivers));
        std::vector<epoll_event> events(256);
        // Everyone at once: connect and send the log-on, then read.
        for (int next = 0; next < kReceivers && !m_stop; ++next) {
            Receiver& r = m_receivers[size_t(next)];
            r.fd = connectTo(m_port, next);
            if (r.fd < 0 || !startTls(r) || !send(r, logOnLine(receiverEmail(next + 1)))) {
                std::fprintf(stderr, "receiver %d: connect failed: %s\n", next + 1,
                             std::strerror(errno));
                m_failed = true;
                ::close(ep);
                return;
            }
            ::fcntl(r.fd, F_SETFL, ::fcntl(r.fd, F_GETFL) | O_NONBLOCK);
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u32 = uint32_t(next);
            ::epoll_ctl(ep, EPOLL_CTL_ADD, r.fd, &ev);
            // Read what has come meanwhile, so that no answer waits long.
            const int n = ::epoll_wait(ep, events.data(), int(events.size()), 0);
            for (int i = 0; i < n; ++i)
                read(events[size_t(i)].data.u32);
        }
        while (!m_stop) {
            const int n = ::epoll_wait(ep, events.data(), int(events.size()), 5);
            for (int i = 0; i < n; ++i)
                read(events[size_t(i)].data.u32);
            if (m_loggedOn == kReceivers && m_logOnMs == 0)
                m_logOnMs = ms(Clock::now() - m_started);
        }
        ::close(ep);
    }

    void read(uint32_t index)
    {
        Receiver& r = m_receivers[index];
        char chunk[16384];
        for (;;) {
            const ssize_t n = r.tls ? SSL_read(r.tls, chunk, int(sizeof chunk))
                                    : ::read(r.fd, chunk, sizeof chunk);
            if (n <= 0)
                break;
            r.buffer.append(chunk, size_t(n));
        }
        const auto now = Clock::now();
        size_t start = 0;
        for (size_t end; (end = r.buffer.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string_view line(r.buffer.data() + start, end - start);
            if (!m_on[index] && line.substr(0, 17) == "GLOBAL_NOLVARTCP|") {
                m_on[index] = true;
                ++m_loggedOn;
            } else if (line.substr(0, 10) == "NOL_BCAST|" && m_armed &&
                       m_arrived[index].load() == -1) {
                m_arrived[index] = now.time_since_epoch().count();
                ++m_count;
            }
        }
        r.buffer.erase(0, start);
    }

    int m_port;
    Clock::time_point m_started;
    std::thread m_thread;
    std::vector<Receiver> m_receivers;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_loggedOn{0};
    std::atomic<double> m_logOnMs{0};
    std::atomic<bool> m_armed{false};
    std::atomic<int> m_count{0};
    std::atomic<int> m_watched{0};
    std::vector<std::atomic<int64_t>> m_arrived;
    std::vector<std::atomic<bool>> m_on;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// The administrator's log-on to the group service as the group tool makes
// it, on a blocking socket: TLS (the only way the group port speaks), the
// greeting, and the exchange of LOGON1 and LOGON2 bound to the server's
// certificate (channel binding, tls-server-end-point), with the group
// service's own client (scram::Client) and its line format. The server's
// part of the time in ms: the handshake, the greeting and the two round
// trips, not the client's own key derivation. Empty, with the reason in
// `why`, when any step fails.
std::optional<double> adminLogOnMs(int port, QString* why)
{
    const int fd = connectTo(port, 0);
    if (fd < 0) {
        *why = QStringLiteral("no connection to the group port %1").arg(port);
        return {};
    }
    // A step that never ends fails instead of holding up the run.
    const timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    SSL* tls = SSL_new(clientTls());
    const auto closed = qScopeGuard([&] {
        if (tls)
            SSL_free(tls);
        ::close(fd);
    });
    double total = 0;
    auto t = Clock::now();
    if (!tls || SSL_set_fd(tls, fd) != 1 || SSL_connect(tls) != 1) {
        *why = QStringLiteral("the TLS handshake with the group service failed");
        return {};
    }
    total += ms(Clock::now() - t);
    QByteArray certificateDer;
    if (X509* certificate = SSL_get1_peer_certificate(tls)) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(certificate, &der);
        if (length > 0)
            certificateDer = QByteArray(reinterpret_cast<const char*>(der), length);
        OPENSSL_free(der);
        X509_free(certificate);
    }
    if (certificateDer.isEmpty()) {
        *why = QStringLiteral("the group service showed no certificate");
        return {};
    }

    std::string buffer;
    auto readLine = [&]() -> std::optional<QStringList> {
        while (buffer.find('\n') == std::string::npos) {
            char chunk[4096];
            const int n = SSL_read(tls, chunk, int(sizeof chunk));
            if (n <= 0)
                return {};
            buffer.append(chunk, size_t(n));
        }
        const size_t end = buffer.find('\n');
        QStringList fields;
        const bool ok =
            groupservice::decodeLine(QByteArray::fromStdString(buffer.substr(0, end)), fields);
        buffer.erase(0, end + 1);
        if (!ok)
            return {};
        return fields;
    };
    auto send = [&](const QStringList& fields) {
        const QByteArray line = groupservice::encodeLine(fields);
        return SSL_write(tls, line.constData(), int(line.size())) == int(line.size());
    };

    t = Clock::now();
    const auto greeting = readLine();
    total += ms(Clock::now() - t);
    if (!greeting || greeting->value(0) != QLatin1String(groupservice::GreetingWord)) {
        *why = QStringLiteral("no greeting from the group service");
        return {};
    }
    groupservice::scram::Client client(QStringLiteral("quill"), QByteArray(),
                                       platform::tlsServerEndPoint(certificateDer));
    t = Clock::now();
    std::optional<QStringList> first;
    if (send({"1", "LOGON1", "BENCH", client.clientFirst()}))
        first = readLine();
    total += ms(Clock::now() - t);
    if (!first || first->value(2) != u"OK") {
        *why = QStringLiteral("LOGON1 was not answered OK: %1")
                   .arg(first ? first->join(u' ') : QStringLiteral("no answer"));
        return {};
    }
    QString final;
    QString error;
    if (!client.clientFinal(first->value(4), &final, &error)) {
        *why = QStringLiteral("the server's challenge was refused: ") + error;
        return {};
    }
    t = Clock::now();
    std::optional<QStringList> answer;
    if (send({"2", "LOGON2", final}))
        answer = readLine();
    total += ms(Clock::now() - t);
    if (!answer || answer->value(2) != u"OK") {
        *why = QStringLiteral("LOGON2 was not answered OK: %1")
                   .arg(answer ? answer->join(u' ') : QStringLiteral("no answer"));
        return {};
    }
    // The server proves it knows the password too.
    if (!client.verifyServerFinal(answer->value(4))) {
        *why = QStringLiteral("the server's proof did not check out");
        return {};
    }
    return total;
}

// One server and one fleet for the storm and the fan-out after it.
struct Crowd
{
    std::unique_ptr<ServerProcess> process;
    std::unique_ptr<Fleet> fleet;
    ServerProcess& server()
    {
        if (!process)
            process = std::make_unique<ServerProcess>();
        return *process;
    }
};
Crowd& crowd()
{
    static Crowd c;
    return c;
}

void BM_LogOnStorm(benchmark::State& state)
{
    Crowd& c = crowd();
    for (auto _ : state) {
        if (c.fleet) {
            state.SkipWithError("one storm per run");
            return;
        }
        const auto start = Clock::now();
        const double cpuBefore = c.server().cpuSeconds();
        c.fleet = std::make_unique<Fleet>(c.server().fleetPort());
        // A quarter in: a broadcast, and the administrator logs on.
        if (!c.fleet->waitFor(kReceivers / 4, 300000)) {
            state.SkipWithError("a quarter of the receivers did not log on");
            return;
        }
        std::optional<double> adminMs;
        QString adminFailure;
        std::thread admin([&] { adminMs = adminLogOnMs(c.server().groupPort, &adminFailure); });
        c.fleet->arm();
        const auto sent = Clock::now();
        QString text;
        const bool ok = c.server().command({"send", "--to", "BENCH", "--priority", "HIGH",
                                            "--subject", "During the storm", "--text", "x"},
                                           &text);
        const std::vector<double> times = c.fleet->collect(sent, 30000);
        admin.join();
        if (!ok || int(times.size()) != c.fleet->watched()) {
            state.SkipWithError(qPrintable(QStringLiteral("%1 of %2 got the broadcast (%3)")
                                               .arg(times.size())
                                               .arg(c.fleet->watched())
                                               .arg(text)));
            return;
        }
        if (!adminMs) {
            state.SkipWithError(
                qPrintable(QStringLiteral("the administrator's log-on failed: ") + adminFailure));
            return;
        }
        if (!c.fleet->waitLoggedOn(600000)) {
            state.SkipWithError(qPrintable(QStringLiteral("only %1 of %2 logged on")
                                               .arg(c.fleet->loggedOn())
                                               .arg(kReceivers)));
            return;
        }
        const double all = ms(Clock::now() - start);
        const double cpuAfter = c.server().cpuSeconds();
        if (cpuBefore < 0 || cpuAfter < 0) {
            state.SkipWithError("the server's CPU time could not be read");
            return;
        }
        state.SetIterationTime(all / 1000.0);
        state.counters["receivers"] = kReceivers;
        state.counters["all_logged_on_s"] = all / 1000.0;
        state.counters["bcast_watched"] = c.fleet->watched();
        state.counters["bcast_p100_ms"] = *std::max_element(times.begin(), times.end());
        state.counters["admin_logon_ms"] = *adminMs;
        // What the storm needs of the machine, whoever else uses it: the
        // server's CPU time; on two idle cores it takes at least half that.
        state.counters["server_cpu_s"] = cpuAfter - cpuBefore;
        const double floor = hashFloorSeconds();
        state.counters["hash_floor_s"] = floor;
        state.counters["times_floor"] = all / 1000.0 / floor;
    }
}

void BM_IdleMemory(benchmark::State& state)
{
    Crowd& c = crowd();
    for (auto _ : state) {
        if (c.fleet) {
            state.SkipWithError("run it alone, before the others");
            return;
        }
        const qint64 pid = c.server().process.processId();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long before = procStatusKb("VmRSS", pid);
        c.fleet = std::make_unique<Fleet>(c.server().fleetPort());
        if (!c.fleet->waitLoggedOn(900000)) {
            state.SkipWithError(qPrintable(QStringLiteral("only %1 of %2 logged on")
                                               .arg(c.fleet->loggedOn())
                                               .arg(kReceivers)));
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const long after = procStatusKb("VmRSS", pid);
        state.SetIterationTime(0.001);
        state.counters["receivers"] = kReceivers;
        state.counters["rss_before_MB"] = before / 1024.0;
        state.counters["rss_after_MB"] = after / 1024.0;
        state.counters["per_receiver_KiB"] = double(after - before) / kReceivers;
    }
}

void BM_ImHere(benchmark::State& state)
{
    Crowd& c = crowd();
    if (kTls) {
        state.SkipWithError("plain port only");
        return;
    }
    if (!c.fleet)
        c.fleet = std::make_unique<Fleet>(c.server().fleetPort());
    if (!c.fleet->waitLoggedOn(900000)) {
        state.SkipWithError("not every receiver logged on");
        return;
    }
    const int beats = std::min(kReceivers, 2000);
    // What the server uses idle in as long.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double cpu = c.server().cpuSeconds();
    auto t = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(beats + 300));
    const double idlePerS =
        (c.server().cpuSeconds() - cpu) / std::chrono::duration<double>(Clock::now() - t).count();
    for (auto _ : state) {
        cpu = c.server().cpuSeconds();
        t = Clock::now();
        for (int i = 0; i < beats; ++i) {
            c.fleet->sendFrom(
                i, QStringLiteral("IMHERE|%1|AVA|||\n").arg(receiverEmail(i + 1)).toStdString());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double span = std::chrono::duration<double>(Clock::now() - t).count();
        const double used = c.server().cpuSeconds() - cpu - idlePerS * span;
        state.SetIterationTime(span);
        state.counters["receivers"] = kReceivers;
        state.counters["imheres"] = beats;
        state.counters["server_cpu_us"] = used * 1e6 / beats;
        state.counters["idle_cpu_pct"] = idlePerS * 100;
    }
}

void BM_FanOut(benchmark::State& state)
{
    Crowd& c = crowd();
    if (!c.fleet)
        c.fleet = std::make_unique<Fleet>(c.server().fleetPort());
    if (!c.fleet->waitLoggedOn(600000)) {
        state.SkipWithError("not every receiver logged on");
        return;
    }
    std::vector<double> all;
    double worst = 0;
    int round = 0;
    for (auto _ : state) {
        c.fleet->arm();
        const auto start = Clock::now();
        QString text;
        if (!c.server().command({"send", "--to", "BENCH", "--priority", "HIGH", "--subject",
                                 QStringLiteral("Fan-out %1").arg(++round), "--text",
                                 "To every receiver at once.\nSecond line."},
                                &text)) {
            state.SkipWithError(qPrintable(text));
            return;
        }
        const std::vector<double> times = c.fleet->collect(start, 30000);
        const double last = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
        state.SetIterationTime(last / 1000.0);
        if (int(times.size()) != kReceivers) {
            state.SkipWithError(
                qPrintable(QStringLiteral("%1 of %2 receivers got the broadcast (%3)")
                               .arg(times.size())
                               .arg(kReceivers)
                               .arg(text)));
            return;
        }
        all.insert(all.end(), times.begin(), times.end());
        worst = std::max(worst, last);
    }
    const double peak = c.server().peakMb();
    if (peak < 0) {
        state.SkipWithError("the server's peak memory could not be read");
        return;
    }
    state.counters["receivers"] = kReceivers;
    state.counters["p50_ms"] = percentile(all, 0.5);
    state.counters["p100_ms"] = worst;
    state.counters["server_peak_MB"] = peak;
}

void BM_CatchUp(benchmark::State& state)
{
    ServerProcess& server = crowd().server();
    int person = 0;
    double worst = 0;
    for (auto _ : state) {
        if (++person > kCatchUps) {
            state.SkipWithError("more iterations than people to catch up");
            return;
        }
        const int fd = connectTo(server.port);
        if (fd < 0) {
            state.SkipWithError("connect failed");
            return;
        }
        std::string buffer;
        int got = 0;
        const auto start = Clock::now();
        writeAll(fd, logOnLine(catchUpEmail(person)));
        char chunk[65536];
        while (got < kWaiting) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0)
                break;
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0)
                break;
            buffer.append(chunk, size_t(n));
            size_t start = 0;
            for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1)
                if (buffer.compare(start, 10, "NOL_BCAST|") == 0)
                    ++got;
            buffer.erase(0, start);
        }
        const auto end = Clock::now();
        ::close(fd);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        worst = std::max(worst, ms(end - start));
        if (got != kWaiting) {
            state.SkipWithError(
                qPrintable(QStringLiteral("%1 of %2 broadcasts caught up").arg(got).arg(kWaiting)));
            return;
        }
    }
    state.counters["broadcasts"] = kWaiting;
    state.counters["max_ms"] = worst;
}

} // namespace

BENCHMARK(BM_IdleMemory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LogOnStorm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FanOut)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ImHere)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CatchUp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv)
{
    // 10,000 sockets here and as many in the server (which inherits this
    // limit): raise the soft limit on open files to the hard one.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < rlim_t(kReceivers + 100))
        std::fprintf(stderr, "warning: only %llu open files allowed; raise ulimit -n\n",
                     static_cast<unsigned long long>(limit.rlim_cur));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    crowd().fleet.reset();
    crowd().process.reset();
    return 0;
}
