// The alert windows and the tray's pending queue, offscreen:
//  - opening one text alert window and one web-page alert window (the window
//    is made once and reused, as slot 1 is after its window closed);
//  - queueing 10,000 broadcasts while the host window is hidden;
//  - the tray click that shows all 10,000: 100 windows and the overflow
//    window, nothing lost. Peak memory of the process is reported.
//
// Run from a Release build; QT_QPA_PLATFORM defaults to offscreen here.

#include "receiver/broadcast.h"
#include "receiver/forms/alertslots.h"
#include "receiver/forms/alertwindows.h"
#include "receiver/forms/frmbcast.h"
#include "receiver/forms/frmbcastwebpage.h"
#include "receiver/tray/hostwindow.h"
#include "receiver/tray/traycontroller.h"

#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/fakesoundplayer.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace {

// Broadcasts per burst; BM_TrayClickBurst's lost counter is counted against this total.
constexpr int kBurst = 10000;

// Builds one newline-terminated, pipe-separated broadcast line with the id in the second field and
// in the subject and URL, and kind in the fourth field, so every id gives a distinct record.
QString record(int id, const QString& kind)
{
    return QStringLiteral("NOL_BCAST|%1|MEDIUM|%2|00:00:00:05|Subject of broadcast %1|Sender|"
                          "sender@example.org|Line one of the message.\r\nLine two.|x|"
                          "https://intranet.example.org/%1|x|x||01/15/26 09:30:00|||\n")
        .arg(id)
        .arg(kind);
}

// ru_maxrss is the process's peak resident set, so this value never falls between calls; a growth
// figure taken from it is the rise of the peak, not of current use.
double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// Slots are reset once before the loop, so every iteration after the first opens its alert after
// the previous iteration's CloseAll; the id grows each time, so no record repeats.
void BM_OpenAlert(benchmark::State& state, const QString& kind)
{
    listerra::ResetAlertSlots();
    platform::testing::FakeClock clock;
    platform::testing::FakeShell shell;
    listerra::AlertWindows alerts(clock, shell);
    int id = 1;
    for (auto _ : state) {
        if (!alerts.DisplayBCast(record(id++, kind)))
            state.SkipWithError("DisplayBCast failed");
        QCoreApplication::processEvents(); // the window's first paint
        // Closing the windows is left out of the timed region, so each iteration measures only
        // opening plus one event pass.
        state.PauseTiming();
        alerts.CloseAll();
        state.ResumeTiming();
    }
}
// The kind text is passed straight into the record's fourth field; the two registrations differ
// only in it.
BENCHMARK_CAPTURE(BM_OpenAlert, text, QStringLiteral("ALLTEXT"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenAlert, web, QStringLiteral("SENDWEB"))->Unit(benchmark::kMillisecond);

// The records are formatted before the loop, so an iteration times building a TrayController and
// queueing all kBurst records into it while the host window is hidden.
void BM_QueueBurst(benchmark::State& state)
{
    platform::testing::FakeClock clock;
    listerra::RecordingTrayBackend tray;
    listerra::FakeHostWindow host;
    host.visible = false;
    platform::testing::FakeSoundPlayer sound;
    QStringList records;
    for (int i = 1; i <= kBurst; ++i)
        records << record(i, QStringLiteral("TEXT"));
    for (auto _ : state) {
        listerra::TrayController controller(
            clock, tray, host, sound, [](const listerra::Broadcast&) { return true; },
            [] { return true; });
        for (const QString& r : records)
            controller.QueuePendingMessage(r);
        // Reading Tag() keeps the controller's queued state live, so the compiler cannot drop the
        // loop.
        benchmark::DoNotOptimize(controller.Tag().size());
    }
    state.counters["records"] = kBurst;
}
BENCHMARK(BM_QueueBurst)->Unit(benchmark::kMillisecond);

// Everything but the tray click and one event pass runs with timing paused, including queueing the
// 10,000 records, which BM_QueueBurst measures instead.
void BM_TrayClickBurst(benchmark::State& state)
{
    const double rssBefore = peakRssMiB();
    int lost = 0;
    int open = 0;
    for (auto _ : state) {
        state.PauseTiming();
        listerra::ResetAlertSlots();
        platform::testing::FakeClock clock;
        platform::testing::FakeShell shell;
        listerra::RecordingTrayBackend tray;
        listerra::FakeHostWindow host;
        host.visible = false;
        platform::testing::FakeSoundPlayer sound;
        listerra::AlertWindows alerts(clock, shell);
        int shown = 0;
        listerra::TrayController controller(
            clock, tray, host, sound,
            [&](const listerra::Broadcast& b) {
                ++shown;
                return alerts.DisplayBCast(b, false);
            },
            [] { return true; });
        for (int i = 1; i <= kBurst; ++i)
            controller.QueuePendingMessage(record(i, QStringLiteral("TEXT")));
        state.ResumeTiming();

        controller.TrayClick(false);
        QCoreApplication::processEvents();

        state.PauseTiming();
        // Records never handed over plus records still pending; for example 9,990 shown with 0
        // pending gives lost = 10.
        lost = kBurst - shown + controller.pendingCount();
        // Read before CloseAll, since CloseAll would leave nothing open.
        open = alerts.openCount();
        alerts.CloseAll();
        state.ResumeTiming();
    }
    // These counters hold the values of the last iteration only.
    state.counters["lost"] = lost;
    state.counters["windows_open"] = open;
    state.counters["peak_rss_MiB"] = peakRssMiB();
    // The peak measured before the first iteration is subtracted, giving how far the three
    // iterations raised it.
    state.counters["peak_rss_growth_MiB"] = peakRssMiB() - rssBefore;
}
// Fixed at 3 iterations because each one queues and shows 10,000 broadcasts.
BENCHMARK(BM_TrayClickBurst)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // Set only when unset, so a platform given in the environment wins; it must come before
    // QApplication is constructed, which picks the platform plugin.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // QApplication has already removed the arguments Qt recognises, so only benchmark options
    // should remain; any left unrecognised end the run with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
