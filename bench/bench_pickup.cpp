// The FTP pickup of a large people list, with the server's connections
// probed meanwhile. nolvar-server runs as its own process with its FTP
// pickup; the list is uploaded through libcurl as the group tool does; the
// probes are raw sockets on threads of this process.
//
//   BM_Pickup20000   per iteration a new group of 20,000 new people is
//                    uploaded as "PList.txt". Timed (manual time): from the
//                    end of the upload ("226") to the server's log line that
//                    the group was created; goal: within 5 s. Meanwhile, from
//                    the start of the upload until the list is applied:
//                    - the administrator's command "who" on the local socket,
//                      back to back (connect, ask, answer): each a round trip
//                      through the server's event thread;
//                    - every 100 ms a broadcast ("send") to 20 logged-on
//                      receivers: the time from the command to the whole
//                      "NOL_BCAST" line at a receiver (a database write on the
//                      event thread, which waits for the pickup's write lock).
//                    Goal: no round trip above 100 ms (counters who_max_ms,
//                    send_max_ms; also their medians, the upload's time and
//                    lock_max_ms, how long the pickup held the database's
//                    write lock, from the server's log).
//
// Left out: the group service's port (it shares the event thread with the
// probes above); the FTP transfer's own time is reported (upload_ms) but not
// part of the timed figure.

#include "server/admin/adminsocket.h"
#include "server/store/serverdatabase.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each uploaded list holds kPeople lines. kReceivers people are added to BENCH and also logged on
// as receivers. kPassword is both hashed into their database rows and sent in their LOGON lines,
// so the two always match.
constexpr int kPeople = 20000;
constexpr int kReceivers = 20;
const char* const kPassword = "bench-pw";

// Fractional milliseconds from t to now on the steady clock, so changes to the wall clock during a
// run cannot skew the probe timings.
double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A single temporary directory for the whole process holds the database and the server's log. As a
// function-local static it is created on first use and removed at program exit.
QTemporaryDir& tempDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString receiverEmail(int i)
{
    return QStringLiteral("r%1@bench.example.org").arg(i);
}

// The group BENCH with kReceivers registered people (cheap hashes: the set-up
// logs them on quickly).
QString database()
{
    // The lambda runs only on the first call. Later calls, and every Server, reuse the same seeded
    // file.
    static const QString path = [] {
        const QString p = tempDir().filePath("pickup.db");
        nolserver::ServerDatabase db(p);
        QString error;
        // Any failure while seeding stops the process, since the benchmark has no data to run
        // against without it.
        if (!db.open("quill", &error))
            qFatal("database: %s", qPrintable(error));
        if (!db.createGroup("BENCH").ok)
            qFatal("group");
        // One hash serves every receiver because they all share kPassword. The cheapest cost keeps
        // both seeding and the later logons fast.
        const QString hash =
            nolserver::ServerDatabase::hashPassword(kPassword, nolserver::PasswordCost::cheapest());
        for (int i = 1; i <= kReceivers; ++i) {
            if (!db.addPerson(receiverEmail(i), "F", "L", false, false, true, "BENCH").ok)
                qFatal("person");
            // addPerson takes no password, so the registered flag and the hash are written
            // straight into the people table, matched by email.
            QSqlQuery q(db.connection());
            q.prepare("UPDATE people SET registered = 1, password_hash = ? WHERE email = ?");
            q.addBindValue(hash);
            q.addBindValue(receiverEmail(i));
            q.exec();
        }
        return p;
    }();
    return path;
}

// Opens a blocking loopback connection to the given port. TCP_NODELAY sends the short LOGON line
// at once instead of holding it back to coalesce with more data.
int connectTcp(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        qFatal("connect to port %d", port);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Loops because write may accept fewer bytes than asked. It returns false on an error or a
// zero-byte write.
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

// Reads from fd until `buffer` holds `needle` (or 30 s pass); true when found.
bool readUntil(int fd, std::string& buffer, const std::string& needle)
{
    // The deadline is fixed once, so the 30 s cover the whole wait, and each poll is given only
    // the time that is left.
    const auto until = Clock::now() + std::chrono::seconds(30);
    char chunk[65536];
    // The search covers the whole buffer, including bytes kept from earlier calls on the same fd.
    // A needle that arrived before this call is therefore found without reading again.
    while (buffer.find(needle) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        const int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            return false;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer.append(chunk, size_t(n));
    }
    return true;
}

// One administrator's command on the local socket; its answer line.
std::string command(const std::string& socketPath, const std::string& json)
{
    // Uses a fresh connection per command: connect, send the JSON and a newline, then read up to
    // the first newline. On any failure the answer stays empty, and callers then see no "ok":true.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copying at most one byte less than sun_path keeps a zero from the value-initialised struct
    // as the terminator.
    std::strncpy(a.sun_path, socketPath.c_str(), sizeof a.sun_path - 1);
    std::string answer;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        writeAll(fd, json + "\n"))
        readUntil(fd, answer, "\n");
    if (fd >= 0)
        ::close(fd);
    return answer;
}

// Owns the server child process for its lifetime: it starts the server against a fresh log, learns
// the bound ports from that log, and stops the process on destruction.
struct Server
{
    QProcess process;
    int port = 0;
    quint16 ftpPort = 0;
    // Initialised before the constructor body runs. That body deletes any old log, so port lines
    // from an earlier server are never read.
    QString logPath = tempDir().filePath("server.log");
    std::string socketPath;

    Server()
    {
        QFile::remove(logPath);
        process.setProgram(QStringLiteral(SERVER_PROGRAM));
        // Port 0 lets the system choose each listener's port. The chosen numbers are then parsed
        // from the stderr log.
        process.setArguments({"--db", database(), "--group-port", "0", "--receiver-port", "0",
                              "--ftp-port", "0", "--legacy-ftp-account"});
        process.setStandardErrorFile(logPath);
        process.start();
        process.waitForStarted(30000);
        const QRegularExpression re("receivers listening on 127\\.0\\.0\\.1 port (\\d+)");
        const QRegularExpression ftp("FTP pickup listening on 127\\.0\\.0\\.1 port (\\d+)");
        // Re-reads the log every 100 ms, for up to 600 rounds (about 60 s), until the FTP port
        // appears. The loop ends early if the process has exited, and both ports are checked
        // afterwards.
        for (int i = 0; i < 600 && ftpPort == 0; ++i) {
            QThread::msleep(100);
            const QString text = log();
            port = re.match(text).captured(1).toInt();
            ftpPort = quint16(ftp.match(text).captured(1).toUInt());
            if (process.state() == QProcess::NotRunning)
                break;
        }
        if (port == 0 || ftpPort == 0)
            qFatal("nolvar-server did not start: %s", qPrintable(log()));
        socketPath = nolserver::adminSocketPath(database()).toStdString();
    }
    ~Server()
    {
        // The log is copied only after the process has finished, so the kept copy holds the
        // server's last lines.
        process.terminate();
        process.waitForFinished(30000);
        // BENCH_SERVER_LOG keeps the server's log.
        const QString keep = qEnvironmentVariable("BENCH_SERVER_LOG");
        if (!keep.isEmpty()) {
            QFile::remove(keep);
            QFile::copy(logPath, keep);
        }
    }
    // Reads the whole log from disk on each call. If the file cannot be opened it returns an empty
    // string, so a search simply finds nothing.
    QString log() const
    {
        QFile f(logPath);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

QByteArray peopleList(const QByteArray& group, int iteration)
{
    QByteArray out = "<FromName></FromName>\r\n<FromEmail></FromEmail>\r\n<Subject></Subject>\r\n"
                     "<Body>\r\n\r\n</Body>\r\n<DeptName>" +
                     group +
                     "</DeptName>\r\n<MessengerType>Wendaro</MessengerType>\r\n"
                     "<DownloadLink></DownloadLink>\r\n<AutoAdd>1</AutoAdd>\r\n"
                     "<SendInvitations>0</SendInvitations>\r\n"
                     "<ClientSoftware>Wendaro</ClientSoftware>\r\n<CanBCast>N</CanBCast>\r\n"
                     "<BCastAnyone>N</BCastAnyone>\r\n<PList>\r\n";
    out.reserve(out.size() + kPeople * 60);
    for (int i = 0; i < kPeople; ++i)
        out += "First" + QByteArray::number(i) + ",Last" + QByteArray::number(i) + ",p" +
               QByteArray::number(i) + ".i" + QByteArray::number(iteration) +
               "@list.example.org,N" + QByteArray::number(i) + "\r\n";
    out += "</PList>,</PList>,</PList>,</PList>\r\n";
    return out;
}

// libcurl's read callback. It copies up to size*count bytes from the front of the array and then
// removes them. Once the array is empty it returns 0, which ends the upload.
size_t readFrom(char* buffer, size_t size, size_t count, void* user)
{
    auto* data = static_cast<QByteArray*>(user);
    const size_t n = std::min(size * count, size_t(data->size()));
    memcpy(buffer, data->constData(), n);
    data->remove(0, qsizetype(n));
    return n;
}

// bytes is taken by value, so the callback consumes this copy and leaves the caller's list intact.
bool upload(quint16 port, QByteArray bytes)
{
    CURL* curl = curl_easy_init();
    const QByteArray url = "ftp://127.0.0.1:" + QByteArray::number(port) + "/PList.txt";
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_USERPWD, "IM:80642");
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readFrom);
    curl_easy_setopt(curl, CURLOPT_READDATA, &bytes);
    // The size is read before the callback consumes anything, so it announces the full length.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(bytes.size()));
    // The whole transfer is capped at 120 s, and only CURLE_OK counts as success.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return result == CURLE_OK;
}

// Picks a rounded rank. With five values and p = 0.5 the index is 0.5*4+0.5 = 2.5, which truncates
// to 2, the middle value. An empty sample gives -1, and sorting a copy leaves the caller's vector
// unchanged.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void BM_Pickup20000(benchmark::State& state)
{
    Server server;
    // The receivers, logged on.
    std::vector<int> receivers;
    for (int i = 1; i <= kReceivers; ++i) {
        const int fd = connectTcp(server.port);
        std::string buffer;
        if (!writeAll(fd, QStringLiteral("LOGON|CC-RO|%1|127.0.0.1|CC-RO|1024|1024|1024|0|3.0|0|%2|"
                                         "CC-RO|CC-RO|||2|0|||\n")
                              .arg(receiverEmail(i), QString::fromLatin1(kPassword))
                              .toStdString()) ||
            !readUntil(fd, buffer, "GLOBAL_NOLVARTCP"))
            qFatal("receiver %d did not log on: %s", i, buffer.c_str());
        receivers.push_back(fd);
    }
    // Only the first receiver is read. The others stay logged on so that every broadcast goes to
    // kReceivers people.
    const int watched = receivers.front();

    int iteration = 0;
    // These maxima carry across iterations, so the counters report the worst of the three runs.
    double uploadMs = 0, worstWho = 0, worstSend = 0, applyMs = 0, lockedMs = 0, lockedCpuMs = 0;
    std::vector<double> allWho, allSend;
    for (auto _ : state) {
        ++iteration;
        // The group name is unique per iteration (BIG1, BIG2, BIG3), so each upload creates a new
        // group.
        const QByteArray group = "BIG" + QByteArray::number(iteration);
        const QByteArray list = peopleList(group, iteration);
        const QString applied = QStringLiteral("group %1 created: %2 people added")
                                    .arg(QString::fromLatin1(group))
                                    .arg(kPeople);

        // done stops both probes. lock guards the pushes from the two probe threads, and this
        // thread reads who and send only after joining them.
        std::atomic<bool> done{false};
        std::mutex lock;
        std::vector<double> who, send;
        std::thread whoProbe([&] {
            // There is no pause between commands, so each sample shows how long one round trip
            // waited on the event thread.
            while (!done) {
                const auto t = Clock::now();
                const std::string answer = command(server.socketPath, "[\"who\"]");
                const double ms = msSince(t);
                if (answer.find("\"ok\":true") == std::string::npos)
                    qFatal("who: %s", answer.c_str());
                std::lock_guard<std::mutex> g(lock);
                who.push_back(ms);
            }
        });
        std::thread sendProbe([&] {
            int n = 0;
            while (!done) {
                // The subject is unique per iteration and per send, such as "probe 1.3", so the
                // search on the watched socket cannot match an earlier broadcast.
                const std::string subject =
                    "probe " + std::to_string(iteration) + "." + std::to_string(++n);
                std::string buffer;
                const auto t = Clock::now();
                const std::string answer =
                    command(server.socketPath, "[\"send\",\"--to\",\"BENCH\",\"--subject\",\"" +
                                                   subject + "\",\"--text\",\"-\"]");
                if (answer.find("\"ok\":true") == std::string::npos ||
                    !readUntil(watched, buffer, "|" + subject + "|"))
                    qFatal("send: %s", answer.c_str());
                // The rest of that line.
                readUntil(watched, buffer, "|||\n");
                const double ms = msSince(t);
                {
                    std::lock_guard<std::mutex> g(lock);
                    send.push_back(ms);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });

        // Both probes are already running when the upload starts, so the transfer time is probed
        // as well.
        const auto uploadStart = Clock::now();
        if (!upload(server.ftpPort, list))
            qFatal("upload failed");
        uploadMs = std::max(uploadMs, msSince(uploadStart));
        const auto uploaded = Clock::now();
        // Polls the whole log every 2 ms, so the timed figure overshoots the real apply time by up
        // to that interval plus one log read.
        while (!server.log().contains(applied)) {
            if (msSince(uploaded) > 60000)
                qFatal("not applied within 60 s: %s", qPrintable(server.log().right(2000)));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double ms = msSince(uploaded);
        // The log accumulates a report for every pickup since the server started, so the maxima
        // are recomputed over all matches each iteration.
        static const QRegularExpression lockedRe(
            "the database locked for (\\d+) ms, (\\d+) ms of CPU");
        QRegularExpressionMatchIterator it = lockedRe.globalMatch(server.log());
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            lockedMs = std::max(lockedMs, m.captured(1).toDouble());
            lockedCpuMs = std::max(lockedCpuMs, m.captured(2).toDouble());
        }
        // The probes are stopped only after the apply is seen, which covers the whole window from
        // upload start to group creation.
        done = true;
        whoProbe.join();
        sendProbe.join();
        // With manual time, Google Benchmark reports only this interval from the upload's end to
        // the apply, not the loop's wall time.
        state.SetIterationTime(ms / 1000.0);
        applyMs = std::max(applyMs, ms);
        worstWho =
            std::max(worstWho, who.empty() ? 0.0 : *std::max_element(who.begin(), who.end()));
        worstSend =
            std::max(worstSend, send.empty() ? 0.0 : *std::max_element(send.begin(), send.end()));
        allWho.insert(allWho.end(), who.begin(), who.end());
        allSend.insert(allSend.end(), send.begin(), send.end());
    }
    for (int fd : receivers)
        ::close(fd);
    state.counters["apply_max_ms"] = applyMs;
    state.counters["upload_max_ms"] = uploadMs;
    state.counters["lock_max_ms"] = lockedMs;
    state.counters["lock_cpu_max_ms"] = lockedCpuMs;
    state.counters["who_max_ms"] = worstWho;
    state.counters["who_p50_ms"] = percentile(allWho, 0.5);
    state.counters["who_count"] = double(allWho.size());
    state.counters["send_max_ms"] = worstSend;
    state.counters["send_p50_ms"] = percentile(allSend, 0.5);
    state.counters["send_count"] = double(allSend.size());
}
// Three fixed iterations, each a full 20,000-person pickup, and the time is taken from
// SetIterationTime.
BENCHMARK(BM_Pickup20000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // libcurl's global state is set up before any easy handle exists and is released only after
    // all benchmarks have run.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
