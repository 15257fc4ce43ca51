// Dispatch of server lines that need no action ("SYSMSG"): the cost of
// splitting a line into the shared fields and recognising its name.

#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/fakesystemnotifier.h"
#include "platform/testing/faketcpsocket.h"
#include "platform/testing/memorysecretstore.h"
#include "platform/testing/memorysettingsstore.h"
#include "receiver/listerra.h"
#include "receiver/listerraservices.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Lines dispatched per iteration; the items and rate counters multiply iterations by it.
constexpr int kLines = 100000;

// Every service is a fake, so dispatch runs without network, disk or a real clock;
// BM_ArriveAndDispatchSysMsg later relies on the socket being the FakeTcpSocket set here.
std::unique_ptr<Listerra> makeControl()
{
    listerra::ListerraServices services;
    services.clock = std::make_shared<platform::testing::FakeClock>();
    services.settings = std::make_shared<platform::testing::MemorySettingsStore>();
    services.secrets = std::make_shared<platform::testing::MemorySecretStore>();
    services.shell = std::make_shared<platform::testing::FakeShell>();
    services.socket = std::make_shared<platform::testing::FakeTcpSocket>();
    services.notifier = std::make_shared<platform::testing::FakeSystemNotifier>();
    return std::make_unique<Listerra>(std::move(services));
}

// DoTheDataIn is called directly with one fixed line, so framing from the socket is not part of
// this figure.
void BM_DispatchSysMsg(benchmark::State& state)
{
    std::unique_ptr<Listerra> control = makeControl();
    const QString line = QStringLiteral("SYSMSG|The server will restart at 22:00|||");
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i)
            control->DoTheDataIn(line);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    // kIsRate divides the total line count by the elapsed time, giving lines per second.
    state.counters["lines/s"] =
        benchmark::Counter(double(state.iterations()) * kLines, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DispatchSysMsg)->Unit(benchmark::kMillisecond);

// The same lines as they arrive on the socket: framed, then dispatched.
void BM_ArriveAndDispatchSysMsg(benchmark::State& state)
{
    std::unique_ptr<Listerra> control = makeControl();
    QByteArray stream;
    for (int i = 0; i < kLines; ++i)
        stream += "SYSMSG|The server will restart at 22:00|||\n";
    // The cast is unchecked: it holds only because makeControl installed a FakeTcpSocket.
    auto fake =
        std::static_pointer_cast<platform::testing::FakeTcpSocket>(control->services().socket);
    // Each iteration injects one buffer of 100,000 newline-terminated lines, so the socket-side
    // framing and the dispatch are both timed.
    for (auto _ : state)
        fake->inject(stream);
    state.SetItemsProcessed(state.iterations() * kLines);
    state.counters["lines/s"] =
        benchmark::Counter(double(state.iterations()) * kLines, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ArriveAndDispatchSysMsg)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Unlike the other benchmarks, this forces the offscreen platform even when one is set, and
    // extra arguments are not rejected.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
