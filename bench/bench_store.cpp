// A burst of 10,000 broadcasts through the arrival handler, stored with the
// real INI settings store in a temporary folder. Reports the median cost of
// one broadcast and the whole burst, and checks that the store holds exactly
// the 100 newest afterwards (also as a restarted program reads them).
//
// Goal: the whole burst stored in under 5 s.

#include "receiver/broadcast.h"
#include "receiver/inbox/broadcastarrival.h"
#include "receiver/inbox/broadcastsink.h"
#include "receiver/inbox/broadcaststore.h"

#include "platform/inisettingsstore.h"
#include "platform/qtclock.h"
#include "platform/testing/fakesoundplayer.h"
#include "platform/testing/memorysettingsstore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

// The burst; BENCH_STORE_BURST overrides it for quick looks.
const int kBurst = [] {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("BENCH_STORE_BURST", &ok);
    return ok && n >= 100 ? n : 10000;
}();

// Broadcasts for the one-per-event comparison (each costs a synced write).
constexpr int kEventEach = 500;

// The inbox, alert and tray do nothing here; the host window is visible.
class NullSink : public listerra::BroadcastSink
{
public:
    void AddBCastToGrid(const listerra::Broadcast&) override { ++rows; }
    void DisplayBCast(const listerra::Broadcast&, bool) override { ++alerts; }
    void QueuePendingMessage(const listerra::Broadcast&) override { ++alerts; }
    std::optional<bool> hostVisible() const override { return true; }
    QString appPath() const override { return QStringLiteral("/opt/host/"); }
    QString soundFile() const override { return m_sound; }
    void setSoundFile(const QString& file) override { m_sound = file; }
    int rows = 0;
    int alerts = 0;

private:
    QString m_sound;
};

QString lineFor(int id)
{
    static const QString body = QStringLiteral(
        "The quarterly maintenance window starts tonight at 22:00.\x06Please save your work and "
        "log off before then.\x06Thank you.");
    return QStringLiteral("NOL_BCAST|%1|%2|ALLTEXT|00:00:01:05|Maintenance tonight %1|IT Service "
                          "Desk|it@example.org|%3||http://intranet.example.org/it/%1|||"
                          "http://intranet.example.org/banner.gif|||")
        .arg(QString::number(id), id % 3 == 0 ? QStringLiteral("HIGH") : QStringLiteral("LOW"),
             body);
}

// The 100 newest are stored, newest first, and nothing else is counted.
bool holdsNewest(platform::SettingsStore& settings, int lastId, QString* why)
{
    listerra::BroadcastStore store(settings);
    if (store.count() != 100) {
        *why = QStringLiteral("count %1").arg(store.count());
        return false;
    }
    if (store.lastId() != QString::number(lastId)) {
        *why = QStringLiteral("last ID %1").arg(store.lastId());
        return false;
    }
    const QStringList records = store.records();
    for (int i = 0; i < 100; ++i) {
        const QString prefix = QStringLiteral("NOL_BCAST|%1|").arg(lastId - i);
        if (!records[i].startsWith(prefix) || !records[i].endsWith(QStringLiteral("|||\n"))) {
            *why = QStringLiteral("record %1 is not broadcast %2").arg(i + 1).arg(lastId - i);
            return false;
        }
    }
    return true;
}

struct BurstResult
{
    std::vector<double> perBroadcastUs;
    double totalSeconds = 0;
};

// eventEach: every broadcast arrives in an event of its own (one socket read
// per line), so each is written on its own at the end of its event.
BurstResult runBurst(platform::SettingsStore& settings, int count, bool eventEach = false)
{
    platform::testing::FakeSoundPlayer sound;
    NullSink sink;
    settings.write(QStringLiteral("TarvoPVT"), QStringLiteral("Settings"),
                   QStringLiteral("AppPath"), QStringLiteral("/opt/host/"));
    listerra::BroadcastArrival arrival(settings, platform::QtClock::instance(), sound, sink);

    std::vector<QString> lines;
    lines.reserve(count);
    for (int id = 1; id <= count; ++id)
        lines.push_back(lineFor(id));

    BurstResult result;
    result.perBroadcastUs.reserve(count);
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (const QString& line : lines) {
        const auto t0 = Clock::now();
        arrival.ReceiveBCast(line);
        if (eventEach)
            QCoreApplication::sendPostedEvents();
        result.perBroadcastUs.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    // Whatever the arrival left for the end of the event.
    QCoreApplication::sendPostedEvents();
    result.totalSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

void report(benchmark::State& state, BurstResult& r)
{
    std::vector<double>& v = r.perBroadcastUs;
    std::sort(v.begin(), v.end());
    state.counters["total_s"] = r.totalSeconds;
    state.counters["median_us"] = v[v.size() / 2];
    state.counters["p99_us"] = v[v.size() * 99 / 100];
    state.counters["max_us"] = v.back();
    state.counters["mean_us"] = r.totalSeconds * 1e6 / double(v.size());
    state.counters["broadcasts"] = double(v.size());
}

// The goal: the real INI store on disk.
void BM_BurstIniStore(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        platform::IniSettingsStore settings(dir.path());
        state.ResumeTiming();

        BurstResult r = runBurst(settings, kBurst);

        state.PauseTiming();
        QString why;
        if (!holdsNewest(settings, kBurst, &why)) {
            state.SkipWithError(qPrintable(QStringLiteral("store after the burst: ") + why));
            break;
        }
        platform::IniSettingsStore restarted(dir.path());
        if (!holdsNewest(restarted, kBurst, &why)) {
            state.SkipWithError(qPrintable(QStringLiteral("store on disk: ") + why));
            break;
        }
        report(state, r);
        state.counters["file_kb"] =
            double(QFileInfo(settings.filePath(QStringLiteral("TarvoPVT"))).size()) / 1024.0;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BurstIniStore)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// For comparison: broadcasts that come one per event, each written (and
// synced to disk) on its own. A shorter run: this is bound by the disk.
void BM_EventEachIniStore(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        platform::IniSettingsStore settings(dir.path());
        state.ResumeTiming();
        BurstResult r = runBurst(settings, kEventEach, true);
        state.PauseTiming();
        QString why;
        platform::IniSettingsStore restarted(dir.path());
        if (!holdsNewest(restarted, kEventEach, &why)) {
            state.SkipWithError(qPrintable(QStringLiteral("store on disk: ") + why));
            break;
        }
        report(state, r);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EventEachIniStore)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same burst with the settings in memory: the cost of the handling
// itself, without the disk.
void BM_BurstMemoryStore(benchmark::State& state)
{
    for (auto _ : state) {
        platform::testing::MemorySettingsStore settings;
        BurstResult r = runBurst(settings, kBurst);
        state.PauseTiming();
        QString why;
        if (!holdsNewest(settings, kBurst, &why)) {
            state.SkipWithError(qPrintable(why));
            break;
        }
        report(state, r);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BurstMemoryStore)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
