// Framing and splitting the server's byte stream as the control does it, next
// to a plain memchr scan of the same bytes. Goal: above 1 GB/s, far beyond
// any server's rate.
#include "components/receiverprotocol/lineframer.h"
#include "components/receiverprotocol/messages.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

namespace {

// 64 << 20 is 67,108,864 bytes. The loop below stops only once a whole line has crossed this, so
// the stream ends a little past it.
constexpr qsizetype kStreamBytes = qsizetype(64) << 20;

// A stream of broadcast lines as a server sends them: mostly NOL_BCAST lines
// with bodies of a few hundred characters, some presence and system lines,
// about one line in eight with Windows-1252 punctuation.
const QByteArray& stream()
{
    // A function-local static, so the stream is built once, on the first call. main calls stream()
    // before any benchmark, so building it is never timed.
    static const QByteArray data = [] {
        // A fixed seed gives the same bytes on every run, so results from different runs compare
        // on the same input.
        std::mt19937 rng(1961);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const char* words[] = {"server", "maintenance", "tonight", "the",     "building",
                               "will",   "be",          "closed",  "please",  "save",
                               "your",   "work",        "meeting", "room",    "fire",
                               "drill",  "at",          "noon",    "network", "update"};
        QByteArray out;
        // The extra 4096 bytes leave room for the last line, which starts below the limit and may
        // end past it.
        out.reserve(kStreamBytes + 4096);
        int id = 1000;
        while (out.size() < kStreamBytes) {
            // Kinds 0 and 1 give SYSMSG lines (20%), kind 2 gives MSGBOX lines (10%), and kinds 3
            // to 9 give NOL_BCAST lines (70%).
            const int kind = pick(0, 9);
            if (kind < 2) {
                out += "SYSMSG|";
                out += QByteArray::number(pick(0, 99999));
                out += "|||\n";
                continue;
            }
            if (kind == 2) {
                out += "MSGBOX|Notice|The server restarts at ";
                out += QByteArray::number(pick(1, 12));
                out += " o'clock.|||\n";
                continue;
            }
            QByteArray body;
            // Between 15 and 250 words. After each word, pick(0, 12) == 0 (one time in 13) puts
            // \x06 instead of a space.
            const int words_ = pick(15, 250);
            for (int w = 0; w < words_; ++w) {
                body += words[pick(0, 19)];
                body += (pick(0, 12) == 0) ? '\x06' : ' ';
            }
            if (pick(0, 7) == 0)
                body += "\x93quoted\x94 \x80 10 \x96 caf\xE9";
            out += "NOL_BCAST|";
            // Pre-incremented, so the first broadcast ID is 1001.
            out += QByteArray::number(++id);
            out += pick(0, 2) == 0 ? "|HIGH|" : "|LOW|";
            out += pick(0, 1) ? "ALLTEXT|" : "SENDWEB|";
            out += "00:00:01:05|Subject of broadcast ";
            out += QByteArray::number(id);
            out += "|Help Desk|helpdesk@example.org|";
            out += body;
            out += "|x|http://intranet.example.org/news/";
            out += QByteArray::number(id);
            out += ".htm|||http://intranet.example.org/banner.png|||\n";
        }
        return out;
    }();
    return data;
}

void BM_MemchrScan(benchmark::State& state)
{
    const QByteArray& s = stream();
    // The chunk size comes from the Arg below, either 65536 or 1460 bytes. Chunks cut lines at
    // arbitrary points.
    const qsizetype chunk = state.range(0);
    for (auto _ : state) {
        qsizetype lines = 0;
        for (qsizetype off = 0; off < s.size(); off += chunk) {
            // The last chunk is whatever is left, so it may be shorter than chunk.
            const qsizetype n = std::min(chunk, s.size() - off);
            const char* p = s.constData() + off;
            const char* end = p + n;
            // The scan ends when memchr finds no newline in the rest of the chunk, including when
            // the rest is empty.
            while (const void* hit = std::memchr(p, '\n', size_t(end - p))) {
                ++lines;
                p = static_cast<const char*>(hit) + 1;
            }
        }
        // Keeps the line count observable, so the scan can't be optimised away.
        benchmark::DoNotOptimize(lines);
    }
    // This sets the bytes_per_second counter that RatioReporter reads.
    state.SetBytesProcessed(state.iterations() * s.size());
}

// The control's path: the framer hands each line of an arrival, decoded into
// one reused string, to the handler, which reads it as a message.
void BM_FrameAndSplit(benchmark::State& state)
{
    const QByteArray& s = stream();
    const qsizetype chunk = state.range(0);
    qsizetype lines = 0;
    for (auto _ : state) {
        // A new framer each iteration, so every pass begins from the same state.
        receiverprotocol::LineFramer framer;
        qsizetype fields = 0;
        lines = 0;
        for (qsizetype off = 0; off < s.size(); off += chunk) {
            const qsizetype n = std::min(chunk, s.size() - off);
            framer.forEachLine(QByteArrayView(s.constData() + off, n), [&](const QString& line) {
                // Adds the alternative's index plus one, so each parsed message feeds into fields
                // and the parsing can't be dropped.
                if (const auto m = receiverprotocol::readServerMessage(line))
                    fields += qsizetype(m->index()) + 1;
                ++lines;
                return true;
            });
        }
        benchmark::DoNotOptimize(fields);
    }
    state.SetBytesProcessed(state.iterations() * s.size());
    // lines is reset at the start of each iteration, so this reports the count from the last pass.
    state.counters["lines"] = double(lines);
}

// 64 << 10 is 65536, which matches the "65536" name that main looks up. 1460 is a typical TCP
// segment payload.
BENCHMARK(BM_MemchrScan)->Arg(64 << 10)->Arg(1460)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameAndSplit)->Arg(64 << 10)->Arg(1460)->Unit(benchmark::kMillisecond);

// Prints the usual table, then framing and splitting as a share of memchr.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred)
                continue;
            // Single runs, or the median of repetitions.
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")
                continue;
            const auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end())
                rates[r.run_name.str()] = it->second.value;
        }
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    stream(); // built before timing
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nstream: %lld bytes\n", static_cast<long long>(stream().size()));
    for (const char* arg : {"65536", "1460"}) {
        const auto memchrRate = reporter.rates.find(std::string("BM_MemchrScan/") + arg);
        // A missing or zero memchr rate would leave nothing to divide by, so that size is skipped.
        if (memchrRate == reporter.rates.end() || memchrRate->second <= 0)
            continue;
        const auto rate = reporter.rates.find(std::string("BM_FrameAndSplit/") + arg);
        if (rate == reporter.rates.end())
            continue;
        // Rates are in bytes per second and are shown divided by 1e6. For example, 900e6 framing
        // against 3000e6 for memchr prints 900 MB/s, memchr 3000 MB/s, ratio 0.300.
        std::printf("BM_FrameAndSplit/%s: %.0f MB/s (goal > 1000 MB/s), memchr %.0f MB/s, "
                    "ratio %.3f\n",
                    arg, rate->second / 1e6, memchrRate->second / 1e6,
                    rate->second / memchrRate->second);
    }
    return 0;
}
