// Reading a 100,000-line people list: splitting it into rows in memory, and
// loading the file through the wizard's people-list panel (its pauses every
// ten lines run on virtual time, so only the work is measured).
// Goal: >= 200 MB/s or <= 0.5 s for the whole list.

#include "grouptool/dialogs/peoplelist.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kLines = 100000;

// Names and addresses of ordinary lengths, some with a nickname, some with
// Windows-1252 letters, CR LF line ends.
QByteArray peopleList()
{
    QByteArray bytes;
    bytes.reserve(kLines * 56);
    for (int i = 0; i < kLines; ++i) {
        bytes += (i % 7 == 0) ? QByteArray("Ren\xe9") : QByteArray("Firstname");
        bytes += QByteArray::number(i);
        bytes += ",Lastname-";
        bytes += QByteArray::number(i % 977);
        bytes += ",person.";
        bytes += QByteArray::number(i);
        bytes += "@example.com";
        if (i % 5 == 0)
            bytes += ",Nick";
        bytes += "\r\n";
    }
    return bytes;
}

void BM_ParsePeopleList(benchmark::State& state)
{
    const QByteArray bytes = peopleList();
    for (auto _ : state) {
        auto rows = grouptool::parsePeopleList(bytes);
        benchmark::DoNotOptimize(rows);
        if (rows.size() != kLines)
            state.SkipWithError("wrong number of rows");
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.counters["lines"] = kLines;
    state.counters["MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_ParsePeopleList)->Unit(benchmark::kMillisecond);

void BM_LoadPeopleListFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("people.txt"));
    const QByteArray bytes = peopleList();
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            state.SkipWithError("could not write the list");
            return;
        }
    }
    platform::testing::FakeClock clock;
    platform::testing::FakeShell shell;
    grouptool::PeopleListPanel panel(clock, shell);
    for (auto _ : state) {
        if (!panel.load(path) || panel.rows().size() != kLines)
            state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.counters["lines"] = kLines;
}
BENCHMARK(BM_LoadPeopleListFile)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
