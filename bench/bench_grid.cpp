// Speed and memory of the grid component with 12 columns and 100,000 rows,
// each figure next to its floor measured in the same run:
//  - fill the rows with text and formats vs. filling a plain vector of rows of
//    12 QStrings with the same texts;
//  - sort on 3 keys vs. std::stable_sort of that vector on the same keys;
//  - hide 50,000 rows, and show them again;
//  - peak memory of the process (VmHWM).
// The grid is shown (offscreen) and every timed step includes bringing the
// view up to date. Run a Release build: bench_grid [benchmark options].

#include "components/grid/nolsgrid.h"
#include "procstatus.h"

#include <QApplication>
#include <QFile>
#include <QFont>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// With kColumns, the size of the grid and of the floor vector; the hide benchmark's 50,000 is half
// of it.
constexpr int kRows = 100000;
constexpr int kColumns = 12;
// Each column draws its texts from this many precomputed strings, picked by hashing the row and
// column.
constexpr int kVariants = 4096; // texts per column to copy from

// The machine is shared: figures are this thread's CPU time (page faults
// included), which other processes do not inflate as they do wall time.
struct Clock
{
    using time_point = double; // milliseconds
    // Converts seconds and nanoseconds to fractional milliseconds; for example 1 s and 500,000 ns
    // give 1000.5.
    static time_point now()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }
};
using FloorRows = std::vector<std::array<QString, kColumns>>;

// Keyed by figure name; heap figures are stored here too, in MB despite the map's name.
std::map<std::string, double> g_bestMs; // best time per figure, for the summary

// Keeps the smallest value seen per name; the first value for a name is always stored.
void record(const std::string& name, double ms)
{
    auto it = g_bestMs.find(name);
    if (it == g_bestMs.end() || ms < it->second)
        g_bestMs[name] = ms;
}

double msSince(Clock::time_point start)
{
    return Clock::now() - start;
}

// A fixed integer hash, so every fill, of the floor and of the grid, draws the same texts for the
// same cell.
quint32 mix(quint32 x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Rows 0, 50, 100 and so on, 0-based: 2,000 header rows among the 100,000.
bool isHeaderRow(int r)
{
    return r % 50 == 0;
}

// Texts like the group tool's: a header row per group, people in shuffled order.
struct TextPool
{
    // variants[c] holds the kVariants candidate texts for column c; column 1 is all empty strings
    // and column 8 all "Y".
    std::array<std::vector<QString>, kColumns> variants;

    // Built only once, through pool(); the benchmarks call pool() before timing so this
    // construction is never measured.
    TextPool()
    {
        for (int v = 0; v < kVariants; ++v) {
            const QString n = QString::number(v);
            variants[0].push_back(v % 2 ? "1" : "0");
            variants[1].push_back(QString());
            variants[2].push_back("Group " + QString::number(v % 2000));
            variants[3].push_back("Last" + n + ", First" + QString::number(v * 7 % 1000));
            variants[4].push_back("user" + n + "@example.com");
            variants[5].push_back(v % 3 ? "Y" : "N");
            variants[6].push_back(v % 5 ? "N" : "Y");
            variants[7].push_back(v % 2 ? "1" : "0");
            variants[8].push_back("Y");
            variants[9].push_back("nick" + n);
            variants[10].push_back("First" + QString::number(v * 7 % 1000));
            variants[11].push_back("Last" + n);
        }
    }

    // A fresh copy (allocated and copied, as a caller building it would).
    QString text(int r, int c) const
    {
        // Column 0 ignores the pool: "1" on header rows, "0" elsewhere.
        if (c == 0)
            return isHeaderRow(r) ? QStringLiteral("1") : QStringLiteral("0");
        // The cell's flat index r * 12 + c is hashed and reduced modulo kVariants to pick a
        // string.
        const QString& s = variants[size_t(c)][mix(quint32(r * kColumns + c)) % kVariants];
        return QString(s.constData(), s.size());
    }
};

const TextPool& pool()
{
    static const TextPool p;
    return p;
}

// glibc's mallinfo2: uordblks counts bytes in allocated heap chunks and hblkhd bytes in mapped
// blocks; a difference of two readings can be negative if memory was freed in between.
double heapMb()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0); // small blocks and mapped ones
}

// ---- the floor ------------------------------------------------------------------

FloorRows fillFloor()
{
    const TextPool& p = pool();
    FloorRows rows;
    rows.reserve(kRows); // the strictest floor: no regrowth
    // Row r holds text(r, c) at index c, the same text the grid gets at 1-based column c + 1.
    for (int r = 0; r < kRows; ++r) {
        rows.emplace_back();
        auto& row = rows.back();
        for (int c = 0; c < kColumns; ++c)
            row[size_t(c)] = p.text(r, c);
    }
    return rows;
}

// Case-insensitive first, ties broken case-sensitively, so the order is total; "ABC" and "abc" tie
// at first and then "ABC" sorts first.
int compareText(const QString& a, const QString& b)
{
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c : a.compare(b);
}

// The group tool's keys: group name up, row kind down, one more column up.
bool floorLess(const std::array<QString, kColumns>& a, const std::array<QString, kColumns>& b)
{
    // Indices 2, 0 and 4 are the group name, the header flag and the email.
    int c = compareText(a[2], b[2]);
    if (c != 0)
        return c < 0;
    c = compareText(a[0], b[0]);
    // The sign is reversed here, so in one group the header row ("1") comes before the people
    // ("0").
    if (c != 0)
        return c > 0;
    return compareText(a[4], b[4]) < 0;
}

// ---- the grid ---------------------------------------------------------------------

std::unique_ptr<NolSGrid> makeGrid()
{
    // Columns are added between Redraw(false) and Redraw(true), and the grid is shown with events
    // processed, so the fill starts on a visible grid.
    auto grid = std::make_unique<NolSGrid>();
    grid->resize(900, 600);
    grid->Redraw(false);
    const char* keys[kColumns] = {"0/1",     "IsHeader",      "Group Name",       "Last, First",
                                  "Email",   "Can BroadCast", "Broadcast To All", "Is Reg",
                                  "Wendaro", "Nick Name",     "First Name",       "Last Name"};
    const int widths[kColumns] = {32, 32, 120, 120, 80, 105, 105, 105, 70, 60, 60, 60};
    for (int c = 0; c < kColumns; ++c)
        grid->AddColumn(keys[c], keys[c], 0, -1, widths[c], c != 0 && c < 8);
    grid->DefaultRowHeight(19);
    grid->Redraw(true);
    grid->show();
    QCoreApplication::processEvents();
    return grid;
}

// Rows with the group tool's formats: silver header rows, blue underlined links.
void fillGrid(NolSGrid& g)
{
    const TextPool& p = pool();
    constexpr int silver = 0xC0C0C0, white = 0xFFFFFF, blue = 0xFF0000;
    QFont headerFont("Verdana", 10);
    headerFont.setBold(true);
    QFont linkFont("Verdana", 8);
    linkFont.setUnderline(true);
    // Grid columns are 1-based; column c shows pool text c - 1, except on header rows, whose first
    // two columns take texts 0 and 1.
    for (int r = 0; r < kRows; ++r) {
        const int row = g.AddRow();
        if (isHeaderRow(r)) {
            g.CellDetails(row, 1, p.text(r, 0));
            g.CellDetails(row, 2, p.text(r, 1), 0, 1, silver, white);
            g.CellDetails(row, 3, p.text(r, 2), 0, -1, silver, -1, headerFont);
            g.CellDetails(row, 4, p.text(r, 3), 0, -1, silver, -1, headerFont);
            for (int c = 5; c <= 8; ++c)
                g.CellDetails(row, c, p.text(r, c - 1), 1, -1, silver, blue, linkFont);
            for (int c = 9; c <= 12; ++c)
                g.CellDetails(row, c, p.text(r, c - 1), 0x40020, -1, silver);
        } else {
            g.CellDetails(row, 1, p.text(r, 0), 0, -1, -1, white);
            g.CellDetails(row, 2, p.text(r, 1), 0, -1, -1, white);
            g.CellDetails(row, 3, p.text(r, 2));
            g.CellDetails(row, 4, p.text(r, 3), 0, -1, -1, blue, linkFont);
            g.CellDetails(row, 5, p.text(r, 4));
            g.CellDetails(row, 6, p.text(r, 5), 1, -1, -1, blue, linkFont);
            g.CellDetails(row, 7, p.text(r, 6), 1, -1, -1, blue, linkFont);
            g.CellDetails(row, 8, p.text(r, 7), 1);
            g.CellDetails(row, 9, p.text(r, 8), 1);
            for (int c = 10; c <= 12; ++c)
                g.CellDetails(row, c, p.text(r, c - 1));
        }
    }
    g.Refresh();
    QCoreApplication::processEvents();
}

// Grid columns 3, 1 and 5 hold floor indices 2, 0 and 4, with orders 1, 2, 1 in the same up, down,
// up pattern as floorLess, so both sorts order the same data the same way.
void setGroupToolKeys(NolSGrid& g)
{
    NolSGridSortKeys& keys = g.SortKeys();
    keys.ClearKeys();
    keys.KeyColumn(1, 3);
    keys.KeyType(1, 102);
    keys.KeyOrder(1, 1);
    keys.KeyColumn(2, 1);
    keys.KeyType(2, 102);
    keys.KeyOrder(2, 2);
    keys.KeyColumn(3, 5);
    keys.KeyType(3, 102);
    keys.KeyOrder(3, 1);
}

// ---- benchmarks ----------------------------------------------------------------------

void BM_FillFloor(benchmark::State& state)
{
    pool();
    for (auto _ : state) {
        // Read inside each iteration; the rows are still alive when the second reading is taken,
        // and are freed when the iteration ends.
        const double heapBefore = heapMb();
        const auto start = Clock::now();
        FloorRows rows = fillFloor();
        benchmark::DoNotOptimize(rows.data());
        const double ms = msSince(start);
        // With UseManualTime the reported time is this value, given in seconds.
        state.SetIterationTime(ms / 1000);
        record("fill floor", ms);
        record("heap of the floor, MB", heapMb() - heapBefore);
        state.counters["heap_MB"] = heapMb() - heapBefore;
    }
}

void BM_FillGrid(benchmark::State& state)
{
    pool();
    for (auto _ : state) {
        // The grid is made before the heap reading and the clock start, so column setup is not
        // timed; the heap difference covers everything the fill allocates.
        auto grid = makeGrid();
        const double heapBefore = heapMb();
        const auto start = Clock::now();
        fillGrid(*grid);
        const double ms = msSince(start);
        state.SetIterationTime(ms / 1000);
        record("fill grid", ms);
        record("heap of the grid, MB", heapMb() - heapBefore);
        state.counters["heap_MB"] = heapMb() - heapBefore;
        state.counters["formats"] = grid->model()->formatCount();
    }
}

void BM_SortFloor(benchmark::State& state)
{
    // Filled once; each iteration sorts its own copy, and only the sort is timed.
    const FloorRows master = fillFloor();
    for (auto _ : state) {
        FloorRows rows = master; // shares the texts
        const auto start = Clock::now();
        std::stable_sort(rows.begin(), rows.end(), floorLess);
        const double ms = msSince(start);
        state.SetIterationTime(ms / 1000);
        record("sort floor", ms);
    }
}

void BM_SortGrid(benchmark::State& state)
{
    // The grid is rebuilt and refilled every iteration so each sort starts from the fill order;
    // only the sort and the view update are timed.
    for (auto _ : state) {
        auto grid = makeGrid();
        fillGrid(*grid);
        setGroupToolKeys(*grid);
        const auto start = Clock::now();
        grid->SortRows();
        grid->Refresh();
        QCoreApplication::processEvents();
        const double ms = msSince(start);
        state.SetIterationTime(ms / 1000);
        record("sort grid", ms);
    }
}

// Mixed kinds: text up, number down, date up (no floor; for information).
void BM_SortGridMixedKinds(benchmark::State& state)
{
    for (auto _ : state) {
        auto grid = makeGrid();
        fillGrid(*grid);
        // Rows are 1-based here; columns 10 and 11 get a number from 0 to 4999 and a date-like
        // text whose fields range 01-12, 01-28, 00-29, then hour, minute and second.
        for (int r = 1; r <= kRows; ++r) {
            const quint32 h = mix(quint32(r));
            grid->CellText(r, 10, QString::number(h % 5000));
            grid->CellText(r, 11,
                           QString::asprintf("%02u/%02u/%02u %02u:%02u:%02u", h % 12 + 1,
                                             h % 28 + 1, h % 30, h % 24, h % 60, (h >> 8) % 60));
        }
        NolSGridSortKeys& keys = grid->SortKeys();
        keys.ClearKeys();
        keys.KeyColumn(1, 3);
        keys.KeyType(1, 102);
        // Only the second key is given an order here; the first and third keep the orders the grid
        // assigns.
        keys.KeyColumn(2, 10);
        keys.KeyType(2, 100);
        keys.KeyOrder(2, 2);
        keys.KeyColumn(3, 11);
        keys.KeyType(3, 200);
        const auto start = Clock::now();
        grid->SortRows();
        grid->Refresh();
        QCoreApplication::processEvents();
        const double ms = msSince(start);
        state.SetIterationTime(ms / 1000);
        record("sort grid, text/number/date", ms);
    }
}

void BM_HideAndShowGrid(benchmark::State& state)
{
    for (auto _ : state) {
        auto grid = makeGrid();
        fillGrid(*grid);
        auto start = Clock::now();
        // Even rows 2 to 100,000: 50,000 rows, hidden and then shown, each step timed on its own
        // and their sum reported as the iteration time.
        for (int r = 2; r <= kRows; r += 2)
            grid->RowShown(r, false);
        grid->Refresh();
        QCoreApplication::processEvents();
        const double hideMs = msSince(start);
        start = Clock::now();
        for (int r = 2; r <= kRows; r += 2)
            grid->RowShown(r, true);
        grid->Refresh();
        QCoreApplication::processEvents();
        const double showMs = msSince(start);
        state.SetIterationTime((hideMs + showMs) / 1000);
        state.counters["hide_ms"] = hideMs;
        state.counters["show_ms"] = showMs;
        record("hide 50,000 rows", hideMs);
        record("show 50,000 rows", showMs);
    }
}

// Fixed iteration counts keep every figure a best of 7 runs, or 3 for the mixed-kind sort.
BENCHMARK(BM_FillFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_FillGrid)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_SortFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_SortGrid)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_SortGridMixedKinds)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HideAndShowGrid)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// Prints nothing when either figure is missing, for example when a filter skipped its benchmark,
// or when the floor is not positive; otherwise the ratio is figure over floor, so 120 ms against
// 40 ms prints 3.00.
void printRatio(const char* what, const char* figure, const char* floor, const char* unit = "ms")
{
    const auto f = g_bestMs.find(figure);
    const auto b = g_bestMs.find(floor);
    if (f == g_bestMs.end() || b == g_bestMs.end() || b->second <= 0)
        return;
    std::printf("%-34s %9.1f %s  floor %9.1f %s  ratio %.2f\n", what, f->second, unit, b->second,
                unit, f->second / b->second);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The summary comes from g_bestMs after all benchmarks have run, so it shows each figure's
    // best run.
    std::printf("\nGrid, %d rows x %d columns (best of the runs, thread CPU time)\n", kRows,
                kColumns);
    printRatio("fill with text and formats", "fill grid", "fill floor");
    printRatio("sort on 3 keys", "sort grid", "sort floor");
    // Figures with no floor are printed alone, and only when their benchmark ran.
    for (const char* name : {"sort grid, text/number/date", "hide 50,000 rows", "show 50,000 rows"})
        if (g_bestMs.count(name))
            std::printf("%-34s %9.1f ms\n", name, g_bestMs[name]);
    printRatio("heap in use after the fill", "heap of the grid, MB", "heap of the floor, MB", "MB");
    // The kilobyte reading is divided by 1024 in integer arithmetic, so the MB figure is
    // truncated.
    std::printf("peak memory of the process (VmHWM) %ld MB\n", procStatusKb("VmHWM") / 1024);
    return 0;
}
