// The group service on loopback: nolvar-server runs as its own process
// on a database of 1,000 groups and 100,000 people; NolGroupCOM in this
// process logs on over TLS (trusting the fingerprint the server logs; the
// administrator's verifier at its real cost) and takes the whole load, or
// runs 10,000 SetCanBroadcast round trips in sequence.
//
// Also the cost of the administrator's verifier: one PBKDF2-HMAC-SHA-256 of
// scram::VerifierIterations rounds, what the group tool hashes (on a worker)
// at each log-on and when it sets a new password.
//
// Goals: the load (log-on to the last PersonReceived, every group and person
// delivered in order) in at most 1 s; the server's peak memory (VmHWM) at
// most 200 MB while serving it; at least 2,000 SetCanBroadcast round trips a
// second.
//
// BENCH_GROUP_PEOPLE overrides the number of people for quick looks.

#include "components/groupservice/nolgroupcom.h"
#include "components/groupservice/scram.h"
#include "server/store/serverdatabase.h"

#include "platform/qtclock.h"
#include "procstatus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>

namespace {

const int kGroups = 1000;
// kPeople takes BENCH_GROUP_PEOPLE only when it parses as an integer and is at least kGroups;
// otherwise it falls back to 100,000. For example, a value of 500 gives 100,000, because 500 is
// below 1,000.
const int kPeople = [] {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("BENCH_GROUP_PEOPLE", &ok);
    return ok && n >= kGroups ? n : 100000;
}();

QTemporaryDir& tempDir()
{
    // The function-local static lives until the program exits, so the database file inside it
    // outlives every server process started on it.
    static QTemporaryDir dir;
    return dir;
}

// Fills the database once: kGroups groups, kPeople people spread evenly.
QString database()
{
    // The lambda runs once; every later call, from main and from each ServerProcess, returns the
    // same path without refilling.
    static const QString path = [] {
        const QString p = tempDir().filePath("bench.db");
        nolserver::ServerDatabase db(p);
        QString error;
        if (!db.open("quill", &error))
            qFatal("database: %s", qPrintable(error));
        QSqlDatabase c = db.connection();
        // All inserts go into one transaction, committed once after the last person.
        c.transaction();
        QSqlQuery q(c);
        q.prepare("INSERT INTO groups (id, name, im_enabled) VALUES (?, ?, ?)");
        // Group ids run from 1 to kGroups, with names zero-padded to four digits ("Group 0001").
        // im_enabled is g % 2, so odd ids have it on.
        for (int g = 1; g <= kGroups; ++g) {
            q.addBindValue(g);
            q.addBindValue(QString("Group %1").arg(g, 4, 10, QChar('0')));
            q.addBindValue(g % 2);
            q.exec();
        }
        QSqlQuery p2(c);
        p2.prepare("INSERT INTO people (id, email, first_name, last_name, nick_name, "
                   "registered, wendaro, created) VALUES (?, ?, ?, ?, ?, ?, 1, "
                   "'2026-01-01 10:00:00')");
        QSqlQuery m(c);
        m.prepare("INSERT INTO memberships (group_id, person_id, can_broadcast, "
                  "broadcast_to_all, added) VALUES (?, ?, ?, 0, '2026-01-01 10:00:00')");
        for (int i = 1; i <= kPeople; ++i) {
            p2.addBindValue(i);
            p2.addBindValue(QString("person%1@example.org").arg(i, 6, 10, QChar('0')));
            p2.addBindValue(QString("First%1").arg(i));
            p2.addBindValue(QString("Last%1").arg(i));
            p2.addBindValue(QString("Nick%1").arg(i));
            p2.addBindValue(i % 2);
            p2.exec();
            m.addBindValue((i - 1) % kGroups + 1);
            m.addBindValue(i);
            m.addBindValue(i % 3 == 0 ? 1 : 0);
            m.exec();
        }
        c.commit();
        return p;
    }();
    return path;
}

struct ServerProcess
{
    QProcess process;
    int port = 0;
    QString fingerprint;

    // Starts the server and reads its standard error until the listening line appears. From that
    // text it takes the port and the certificate fingerprint used for pinning.
    ServerProcess()
    {
        process.setProgram(QStringLiteral(SERVER_PROGRAM));
        // The port actually used is not assumed; it is parsed from the server's log below.
        process.setArguments({"--db", database(), "--group-port", "0"});
        process.start();
        process.waitForStarted(30000);
        QByteArray err;
        const QRegularExpression re("listening on 127\\.0\\.0\\.1 port (\\d+)");
        // Polls up to 600 times at 100 ms, about a minute in all. Standard error is accumulated,
        // so a line split across two reads still matches.
        for (int i = 0; i < 600 && port == 0; ++i) {
            process.waitForReadyRead(100);
            err += process.readAllStandardError();
            const auto match = re.match(QString::fromUtf8(err));
            if (match.hasMatch())
                port = match.captured(1).toInt();
        }
        // The fingerprint is searched in the same accumulated text that held the port line.
        fingerprint = QRegularExpression("TLS certificate SHA-256 fingerprint: ([0-9A-F:]+)")
                          .match(QString::fromUtf8(err))
                          .captured(1);
        if (port == 0)
            qFatal("nolvar-server did not start: %s", err.constData());
        // The server's log is not read further; keep its pipe from filling.
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { process.readAllStandardError(); });
    }
    // Asks the server to stop and waits up to 30 s, so each benchmark ends with its own server
    // gone.
    ~ServerProcess()
    {
        process.terminate();
        process.waitForFinished(30000);
    }
    // Peak resident memory of the server in MB (VmHWM).
    double peakMb() const
    {
        // A negative reading from procStatusKb is reported as -1 rather than converted to
        // megabytes.
        const long kb = procStatusKb("VmHWM", process.processId());
        return kb < 0 ? -1 : double(kb) / 1024.0;
    }
};

void BM_Load(benchmark::State& state)
{
    ServerProcess server;
    // The client accepts only the certificate whose fingerprint the server logged.
    groupservice::PinnedCertificateTrust trust(server.fingerprint);
    NolGroupCOM com(platform::QtClock::instance());
    com.setCertificateTrust(&trust);
    com.SetServer("127.0.0.1", QString::number(server.port));
    qint64 people = 0;
    qint64 groups = 0;
    bool loaded = false;
    bool inOrder = true;
    // groupsSeen records every group name delivered so far, read from the first column. A
    // PersonReceived batch counts as in order only if its group has already arrived.
    QSet<QString> groupsSeen;
    QObject::connect(&com, &NolGroupCOM::GroupReceived,
                     [&](const QString&, const NolGroupTable& t) {
                         groups += t.recordCount();
                         for (int r = 1; r <= t.recordCount(); ++r)
                             groupsSeen.insert(t.at(1, r));
                     });
    QObject::connect(&com, &NolGroupCOM::PersonReceived,
                     [&](const QString& g, const QString&, const NolGroupTable& t) {
                         people += t.recordCount();
                         inOrder = inOrder && groupsSeen.contains(g);
                     });
    QObject::connect(&com, &NolGroupCOM::loadFinished, [&] { loaded = true; });

    for (auto _ : state) {
        // Counters are reset on each iteration, because each iteration logs on and loads again on
        // the same connection object.
        people = groups = 0;
        loaded = false;
        groupsSeen.clear();
        // The timed span starts before LogOnAndLoad, so it includes the log-on and the verifier
        // hash as well as the load.
        const auto start = std::chrono::steady_clock::now();
        if (!com.LogOnAndLoad("OS-DBT", "quill")) {
            state.SkipWithError(qPrintable(com.lastError()));
            return;
        }
        // The wait runs the event loop until loadFinished fires, giving up after 60 s.
        platform::QtClock::instance().waitFor(60000, [&] { return loaded; });
        const auto end = std::chrono::steady_clock::now();
        // UseManualTime makes this the reported time, leaving out the checks after it.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // Totals must match the database exactly; a partial or misordered load skips the benchmark
        // rather than reporting a time.
        if (!loaded || people != kPeople || groups != kGroups || !inOrder) {
            state.SkipWithError("the load was incomplete or out of order");
            return;
        }
    }
    state.counters["people"] = double(people);
    state.counters["groups"] = double(groups);
    // Read after every iteration, so it is the server's high-water mark over all of the loads.
    state.counters["server_peak_MB"] = server.peakMb();
}

void BM_SetCanBroadcast(benchmark::State& state)
{
    ServerProcess server;
    groupservice::PinnedCertificateTrust trust(server.fingerprint);
    NolGroupCOM com(platform::QtClock::instance());
    com.setCertificateTrust(&trust);
    com.SetServer("127.0.0.1", QString::number(server.port));
    bool loaded = false;
    QObject::connect(&com, &NolGroupCOM::loadFinished, [&] { loaded = true; });
    if (!com.LogOnAndLoad("OS-DBT", "quill")) {
        state.SkipWithError(qPrintable(com.lastError()));
        return;
    }
    // The load is awaited before the timed loop, so only the round trips are measured.
    platform::QtClock::instance().waitFor(60000, [&] { return loaded; });
    const int n = int(state.range(0));
    qint64 done = 0;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            const int person = i % kPeople + 1;
            const QString email = QString("person%1@example.org").arg(person, 6, 10, QChar('0'));
            const QString group =
                QString("Group %1").arg((person - 1) % kGroups + 1, 4, 10, QChar('0'));
            // Each call returns its result before the next one is made, so the round trips are
            // strictly sequential.
            if (!com.SetCanBroadcast(email, group, (i % 2) ? "Y" : "N")) {
                state.SkipWithError(qPrintable(com.lastError()));
                return;
            }
        }
        done += n;
    }
    // kIsRate divides the completed operations by the elapsed time. With UseRealTime and a single
    // iteration, that is operations per wall-clock second.
    state.counters["ops_per_s"] = benchmark::Counter(double(done), benchmark::Counter::kIsRate);
}

} // namespace

void BM_VerifierHash(benchmark::State& state)
{
    // A fixed salt and password keep every iteration's work identical. DoNotOptimize keeps the
    // result from being discarded.
    const QByteArray salt = QByteArrayLiteral("0123456789abcdef");
    for (auto _ : state)
        benchmark::DoNotOptimize(groupservice::scram::saltedPassword(
            QStringLiteral("quill"), salt, groupservice::scram::VerifierIterations));
    state.counters["rounds"] = groupservice::scram::VerifierIterations;
}

// Iteration counts are fixed because each iteration of the load and verifier benchmarks takes a
// noticeable time.
BENCHMARK(BM_VerifierHash)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Load)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SetCanBroadcast)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // The database is filled here, before any benchmark runs, so the inserts fall outside every
    // timed span.
    database();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
