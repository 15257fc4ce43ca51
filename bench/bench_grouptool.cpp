// The group tool's grid at the size of a large organisation: 1,000 groups and
// 100,000 people delivered as the server link's GroupReceived and
// PersonReceived events (batches of at most 500 records) into the real main
// window (offscreen, shown), measured from the first event to the sorted grid
// on screen. In the same run the plain algorithm (a scan from the top for each
// person's header row, a sort of the whole grid after each batch) loads 10,000
// people into 100 groups, and the real one the same 10,000. Then, at 100,000
// people: expanding and contracting a group of 1,000, a header-click sort, and
// adding one person; and the peak memory of the process.
//
// Figures are wall time and this thread's CPU time (the machine may be shared:
// CPU time is what other processes do not inflate). Run a Release build:
//   bench_grouptool [--people N] [--groups N] [--plain-people N]
// --plain-people sets the size of the plain algorithm's load (a tenth of
// --people by default); its cost grows with the square of the people, so
// the ratio at the full size (--plain-people 100000) is the one that counts,
// and takes minutes.

#include "components/grid/nolsgrid.h"
#include "components/groupservice/nolgrouptable.h"
#include "grouptool/common/messageboxes.h"
#include "grouptool/mainwindow/frmmain.h"
#include "grouptool/mainwindow/groupgrid.h"
#include "grouptool/mainwindow/grouplink.h"
#include "grouptoolbenchfakes.h"
#include "platform/instancelock.h"
#include "platform/qtclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/memorysettingsstore.h"
#include "procstatus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

struct Timing
{
    double wallMs = 0;
    double cpuMs = 0;
};

double cpuNowMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

Timing measure(const std::function<void()>& work)
{
    QElapsedTimer wall;
    wall.start();
    const double cpu = cpuNowMs();
    work();
    return {double(wall.nsecsElapsed()) / 1e6, cpuNowMs() - cpu};
}

// The events of a load: group batches, then each group's people in batches.
struct Load
{
    std::vector<NolGroupTable> groupBatches;
    struct People
    {
        QString group;
        NolGroupTable table;
    };
    std::vector<People> peopleBatches;
    int people = 0;
};

QString groupName(int g)
{
    return QStringLiteral("Group %1").arg(g, 4, 10, QLatin1Char('0'));
}

// Group 0 has `bigGroup` people; the others share the rest. The server sends
// groups in its own order (here not sorted), people in theirs.
Load makeLoad(int groups, int people, int bigGroup)
{
    Load load;
    NolGroupTable batch(2);
    std::vector<int> sizes(size_t(groups), 0);
    sizes[0] = std::min(bigGroup, people);
    const int rest = people - sizes[0];
    for (int g = 1; g < groups; ++g)
        sizes[size_t(g)] = rest / (groups - 1) + (g <= rest % (groups - 1) ? 1 : 0);
    for (int k = 0; k < groups; ++k) {
        const int g = (k * 7919) % groups; // a fixed shuffle
        batch.appendRecord({groupName(g), QString::number(sizes[size_t(g)])});
        if (batch.recordCount() == 500 || k == groups - 1) {
            load.groupBatches.push_back(batch);
            batch = NolGroupTable(2);
        }
    }
    int person = 0;
    for (int k = 0; k < groups; ++k) {
        const int g = (k * 7919) % groups;
        NolGroupTable t(17);
        for (int i = 0; i < sizes[size_t(g)]; ++i) {
            const int p = person++;
            QStringList f(17);
            f[0] = QString::number(p);
            f[1] = groupName(g);
            f[5] = QStringLiteral("person%1@example.org").arg((p * 104729) % 1000003);
            f[6] = p % 3 ? QStringLiteral("1") : QStringLiteral("0");
            f[10] = QStringLiteral("nick%1").arg(p % 977);
            f[11] = QStringLiteral("Y");
            f[12] = p % 2 ? QStringLiteral("Y") : QStringLiteral("N");
            f[13] = p % 5 ? QStringLiteral("N") : QStringLiteral("Y");
            f[14] = QStringLiteral("First%1").arg(p % 4099);
            f[15] = QStringLiteral("Last%1").arg((p * 31) % 8191);
            f[16] = g % 2 ? QStringLiteral("Y") : QStringLiteral("N");
            t.appendRecord(f);
            if (t.recordCount() == 500 || i == sizes[size_t(g)] - 1) {
                load.peopleBatches.push_back({groupName(g), t});
                t = NolGroupTable(17);
            }
        }
    }
    load.people = person;
    return load;
}

// The plain algorithm, on a grid of its own set up like the real one.
class PlainGrid
{
public:
    explicit PlainGrid(NolSGrid& g) : g(g) {}

    void groupReceived(const NolGroupTable& t)
    {
        for (int r = 1; r <= t.recordCount(); ++r) {
            const int row = g.AddRow();
            header(row, t.at(1, r), t.at(2, r));
        }
    }
    void personReceived(const QString& group, const NolGroupTable& t)
    {
        for (int r = 1; r <= t.recordCount(); ++r) {
            const int row = g.AddRow(-1, QString(), false);
            const QString cols[12] = {
                "0",         "",          group,       t.at(16, r) + ", " + t.at(15, r),
                t.at(6, r),  t.at(13, r), t.at(14, r), t.at(7, r),
                t.at(12, r), t.at(11, r), t.at(15, r), t.at(16, r)};
            for (int c = 1; c <= 12; ++c)
                g.CellDetails(row, c, cols[c - 1], c == 6 || c == 7 || c == 8 ? 1 : 0, -1, -1,
                              c <= 2 ? 0xFFFFFF : (c == 4 || c == 6 || c == 7 ? 0xFF0000 : -1),
                              c == 4 || c == 6 || c == 7 ? std::optional<QFont>(link)
                                                         : std::nullopt);
            for (int h = 1; h <= g.Rows(); ++h) {
                if (g.CellText(h, 1) == "1" && g.CellText(h, 3) == group) {
                    const QString im = t.at(17, r);
                    g.CellDetails(h, 7, !im.isEmpty() && im != "N" ? "Disable IM" : "Enable IM", 1,
                                  -1, 0xC0C0C0, 0xFF0000, link);
                    break;
                }
            }
        }
        g.SortRows();
    }

private:
    void header(int row, const QString& name, const QString& count)
    {
        const QString cols[12] = {
            "1", "", name, "(" + count + ")", "Delete Group", "Add One", "", "Add Many", "",
            "",  "", ""};
        for (int c = 1; c <= 12; ++c)
            g.CellDetails(
                row, c, cols[c - 1], c == 5 || c == 6 || c == 8 ? 1 : 0, c == 2 ? 1 : -1,
                c == 1 ? -1 : 0xC0C0C0,
                c == 2 ? 0xFFFFFF : (c == 5 || c == 6 || c == 8 ? 0xFF0000 : -1),
                c == 3 || c == 4
                    ? std::optional<QFont>(bold)
                    : (c == 5 || c == 6 || c == 8 ? std::optional<QFont>(link) : std::nullopt));
    }

    NolSGrid& g;
    QFont bold{QStringLiteral("Verdana"), 10, QFont::Bold};
    QFont link{QStringLiteral("Verdana"), 8};
};

struct Window
{
    Window()
    {
        window = std::make_unique<grouptool::frmMain>(grouptool::MainWindowServices{
            platform::QtClock::instance(), settings, shell, boxes, lock, link, [] {}});
        window->Form_Load();
        delete window->logOnDialog();
        window->show();
        QCoreApplication::processEvents();
    }

    // Delivers the load and brings the grid on screen up to date.
    void deliver(const Load& load)
    {
        emit link.TotalsReceived(QString::number(load.groupBatches.size()),
                                 QString::number(load.people));
        for (const NolGroupTable& t : load.groupBatches)
            emit link.GroupReceived(QString::number(t.recordCount()), t);
        for (const Load::People& p : load.peopleBatches)
            emit link.PersonReceived(p.group, QString::number(p.table.recordCount()), p.table);
        window->NolSGrid1()->Refresh();
        QCoreApplication::processEvents();
    }

    platform::testing::MemorySettingsStore settings;
    platform::testing::FakeShell shell;
    benchfakes::NoBoxes boxes;
    benchfakes::NoLock lock;
    benchfakes::YesLink link;
    std::unique_ptr<grouptool::frmMain> window;
};

void print(const char* what, const Timing& t, const char* goal = "")
{
    std::printf("%-58s %9.1f ms wall %9.1f ms cpu  %s\n", what, t.wallMs, t.cpuMs, goal);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int people = 100000;
    int groups = 1000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--people")
            people = args[i + 1].toInt();
        if (args[i] == "--groups")
            groups = args[i + 1].toInt();
    }
    int smallPeople = people / 10;
    for (int i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--plain-people")
            smallPeople = std::max(1, args[i + 1].toInt());
    const int smallGroups = std::max(1, smallPeople / 100);

    std::printf("Load events: %d groups and %d people; plain algorithm on %d people in %d "
                "groups.\n\n",
                groups, people, smallPeople, smallGroups);

    // The plain algorithm on the small load, and the real one on the same load.
    const Load small = makeLoad(smallGroups, smallPeople, 100);
    Timing plainSmall;
    {
        Window w; // for its grid set-up; the plain algorithm fills a grid of its own
        NolSGrid grid;
        grouptool::GroupGrid setUp(&grid);
        setUp.SetUpGrid(w.window->NolSGrid1()->Images());
        grid.setBeforeViewUpdate({});
        grid.resize(900, 600);
        grid.show();
        PlainGrid plain(grid);
        plainSmall = measure([&] {
            for (const NolGroupTable& t : small.groupBatches)
                plain.groupReceived(t);
            for (const Load::People& p : small.peopleBatches)
                plain.personReceived(p.group, p.table);
            grid.Refresh();
            QCoreApplication::processEvents();
        });
    }
    Timing realSmall;
    {
        Window w;
        realSmall = measure([&] { w.deliver(small); });
    }
    print("plain algorithm, small load, to the sorted grid", plainSmall);
    print("real main window, small load, to the sorted grid", realSmall);
    std::printf("%-58s %9.1fx wall %9.1fx cpu\n\n", "  speed-up on the same load",
                plainSmall.wallMs / realSmall.wallMs, plainSmall.cpuMs / realSmall.cpuMs);

    // The full load.
    const Load full = makeLoad(groups, people, 1000);
    Window w;
    const Timing load = measure([&] { w.deliver(full); });
    print("real main window, full load, first event to sorted grid", load, "(goal <= 400 ms)");
    std::printf("%-58s %9.1fx wall %9.1fx cpu\n", "  plain (its load) / real (full load)",
                plainSmall.wallMs / load.wallMs, plainSmall.cpuMs / load.cpuMs);
    std::printf("%-58s %9.1fx wall %9.1fx cpu\n",
                "  plain (small load) per person / real per person",
                plainSmall.wallMs / smallPeople / (load.wallMs / people),
                plainSmall.cpuMs / smallPeople / (load.cpuMs / people));

    grouptool::GroupGrid& grid = w.window->grid();
    NolSGrid* g = w.window->NolSGrid1();
    const QString big = groupName(0);
    const int header = grid.HeaderRowOfGroup(big);
    const Timing expand = measure([&] {
        grid.ExpandContractGroup(big, grid.HeaderRowOfGroup(big));
        g->Refresh();
        QCoreApplication::processEvents();
    });
    const Timing contract = measure([&] {
        grid.ExpandContractGroup(big, grid.HeaderRowOfGroup(big));
        g->Refresh();
        QCoreApplication::processEvents();
    });
    const Timing sortEmail = measure([&] {
        grid.SortMMGrid(5, true);
        g->Refresh();
        QCoreApplication::processEvents();
    });
    const Timing sortBack = measure([&] {
        grid.SortMMGrid(3, true);
        g->Refresh();
        QCoreApplication::processEvents();
    });
    const Timing add = measure([&] {
        grid.AddThisPersonToGroup(big, QStringLiteral("Ada"), QStringLiteral("Lovelace"),
                                  QStringLiteral("ada@example.org"), true, false);
        g->Refresh();
        QCoreApplication::processEvents();
    });
    std::printf("\nAt %d rows (group of %s people at row %d):\n", g->Rows(),
                qPrintable(g->CellText(header, 4)), header);
    print("expand a group of 1,000", expand, "(goal <= 10 ms)");
    print("contract it again", contract, "(goal <= 10 ms)");
    print("header click: sort by e-mail", sortEmail, "(goal <= 100 ms)");
    print("header click: back to group order", sortBack, "(goal <= 100 ms)");
    print("AddThisPersonToGroup", add, "(goal <= 20 ms)");
    std::printf("\nPeak memory (VmHWM): %.1f MB (goal <= 250 MB)\n",
                double(procStatusKb("VmHWM")) / 1024.0);
    return 0;
}
