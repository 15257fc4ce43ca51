// Editing in the group tool's grid at the size of a large organisation: 1,000
// groups and 100,000 people loaded into the real main window (offscreen,
// shown, every group expanded), then through the window's grid editing:
//  - a move by drag and drop (press held on a name, drop on another group's header),
//  - a copy and paste onto another group,
//  - a delete from the context menu,
//  - and, beyond those, deleting a whole group of 100 people (answering Yes).
// Each is timed from the moment the server link answers true to the re-sorted
// grid on screen (the grid's pending view update done), and also as a whole
// from the user's action (for the move, after the 50 ms click-or-drag wait).
// Every operation is repeated and the median and the worst are printed.
//
// Then 50 edits in flight: 50 clicks on "Can Broadcast" cells of different
// people, made one after the other while a server that answers each request
// 200 ms after it was made (on a timer, in order) has answered none of them.
// Printed: the CPU time of each click, whether all 50 were applied in the
// order they were made, and how the window kept up meanwhile: the longest
// gap between two ticks of a 10 ms timer and the grid's paints while the
// answers were awaited. Left out: the network and the server's work (the
// answers are the link's default, delayed).
//
// Figures are wall time and this thread's CPU time. Run a Release build:
//   bench_gridediting [--people N] [--groups N] [--repeat N]

#include "components/grid/nolsgrid.h"
#include "components/groupservice/nolgrouptable.h"
#include "grouptool/common/messageboxes.h"
#include "grouptool/common/prompt.h"
#include "grouptool/mainwindow/frmmain.h"
#include "grouptool/mainwindow/gridediting.h"
#include "grouptool/mainwindow/groupgrid.h"
#include "grouptool/mainwindow/grouplink.h"
#include "grouptoolbenchfakes.h"
#include "platform/instancelock.h"
#include "platform/qtclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/memorysettingsstore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

double cpuNowMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

QElapsedTimer& wallClock()
{
    static QElapsedTimer t = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return t;
}

double wallNowMs()
{
    return double(wallClock().nsecsElapsed()) / 1e6;
}

struct Stamp
{
    double wall = 0;
    double cpu = 0;
    static Stamp now() { return {wallNowMs(), cpuNowMs()}; }
};

class YesPrompter : public grouptool::Prompter
{
public:
    bool ask(const grouptool::Prompt&) override { return true; }
    void tell(const grouptool::Prompt&) override { ++told; }
    int told = 0;
};

QString groupName(int g)
{
    return QStringLiteral("Group %1").arg(g, 4, 10, QLatin1Char('0'));
}

QString email(int p)
{
    return QStringLiteral("person%1@example.org").arg(p);
}

// Answers every request 200 ms after it was made, in order, as a server
// across a slow link; with `later` off it answers at once.
class LaterLink : public benchfakes::YesLink
{
public:
    bool later = false;
    int delayMs = 200;
    std::vector<QString> order; // the requests answered, in order

    void requestSetCanBroadcast(const QString& e, const QString& g, const QString& yn,
                                QObject* context, Answer answer) override
    {
        if (!later) {
            YesLink::requestSetCanBroadcast(e, g, yn, context, std::move(answer));
            return;
        }
        QPointer<QObject> guard(context);
        QTimer::singleShot(delayMs, this, [this, e, guard, answer = std::move(answer)] {
            order.push_back(e);
            if (guard)
                answer(groupservice::Outcome::ok());
        });
    }
};

// Counts paints of a widget.
class PaintCounter : public QObject
{
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Result
{
    std::vector<double> fromTrueWall, fromTrueCpu, wholeWall;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double worst(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

void print(const char* what, const Result& r)
{
    std::printf("%-28s from true: median %6.1f ms wall %6.1f ms cpu, worst %6.1f ms wall;"
                "  whole: median %6.1f ms wall   (goal <= 20 ms from true)\n",
                what, median(r.fromTrueWall), median(r.fromTrueCpu), worst(r.fromTrueWall),
                median(r.wholeWall));
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int people = 100000;
    int groups = 1000;
    int repeat = 9;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--people")
            people = args[i + 1].toInt();
        if (args[i] == "--groups")
            groups = args[i + 1].toInt();
        if (args[i] == "--repeat")
            repeat = args[i + 1].toInt();
    }
    groups = std::max(groups, 4);

    platform::testing::MemorySettingsStore settings;
    platform::testing::FakeShell shell;
    benchfakes::NoBoxes boxes;
    benchfakes::NoLock lock;
    LaterLink link;
    Stamp answered; // when the link last said yes
    link.onAnswer = [&answered] { answered = Stamp::now(); };
    YesPrompter prompter;
    grouptool::frmMain window(grouptool::MainWindowServices{platform::QtClock::instance(), settings,
                                                            shell, boxes, lock, link, [] {}});
    window.Form_Load();
    delete window.logOnDialog();
    window.resize(1000, 700);
    window.show();
    QCoreApplication::processEvents();

    // The load: groups in batches of 500, then each group's people in batches of 500.
    const int perGroup = people / groups;
    NolGroupTable groupTable(2);
    for (int g = 0; g < groups; ++g) {
        groupTable.appendRecord({groupName(g), QString::number(perGroup)});
        if (groupTable.recordCount() == 500 || g == groups - 1) {
            emit link.GroupReceived(QString::number(groupTable.recordCount()), groupTable);
            groupTable = NolGroupTable(2);
        }
    }
    int p = 0;
    for (int g = 0; g < groups; ++g) {
        NolGroupTable t(17);
        for (int i = 0; i < perGroup; ++i, ++p) {
            QStringList f(17);
            f[5] = email(p);
            f[6] = p % 3 ? QStringLiteral("1") : QStringLiteral("0");
            f[11] = QStringLiteral("Y");
            f[12] = p % 2 ? QStringLiteral("Y") : QStringLiteral("N");
            f[13] = p % 5 ? QStringLiteral("N") : QStringLiteral("Y");
            f[14] = QStringLiteral("First%1").arg(p % 4099);
            f[15] = QStringLiteral("Last%1").arg((p * 31) % 8191);
            f[16] = QStringLiteral("Y");
            t.appendRecord(f);
            if (t.recordCount() == 500 || i == perGroup - 1) {
                emit link.PersonReceived(groupName(g), QString::number(t.recordCount()), t);
                t = NolGroupTable(17);
            }
        }
    }
    grouptool::GroupGrid& grid = window.grid();
    NolSGrid* sgrid = window.NolSGrid1();
    for (int g = 0; g < groups; ++g)
        grid.ExpandContractGroup(groupName(g), grid.HeaderRowOfGroup(groupName(g)));
    sgrid->Refresh();
    QCoreApplication::processEvents();

    grouptool::GridEditing& editing = window.editing();
    editing.setPrompter(prompter);
    editing.setPopup([](QPoint) {});
    auto onScreen = [&] {
        sgrid->Refresh();
        QCoreApplication::processEvents();
    };
    auto fromTrue = [&](Result& r, const Stamp& start) {
        const Stamp end = Stamp::now();
        r.fromTrueWall.push_back(end.wall - answered.wall);
        r.fromTrueCpu.push_back(end.cpu - answered.cpu);
        r.wholeWall.push_back(end.wall - start.wall);
    };
    auto openMenu = [&](const QString& group, const QString& address) {
        const int row = grid.PersonRowOf(group, address);
        editing.pressCell(grouptool::GridEditing::RightButton, row, grouptool::GroupGrid::ColName,
                          10, QPoint());
        editing.releaseCell(grouptool::GridEditing::RightButton, row, grouptool::GroupGrid::ColName,
                            QPoint());
    };
    auto pasteOn = [&](const QString& group) {
        const int header = grid.HeaderRowOfGroup(group);
        editing.pressCell(grouptool::GridEditing::RightButton, header,
                          grouptool::GroupGrid::ColGroup, 10, QPoint());
        editing.releaseCell(grouptool::GridEditing::RightButton, header,
                            grouptool::GroupGrid::ColGroup, QPoint());
        editing.mnuPaste_Click();
    };

    std::printf("Grid of %d rows (%d groups, %d people), every group expanded; %d runs each.\n\n",
                sgrid->Rows(), groups, p, repeat);

    Result move, copyPaste, remove, removeGroup;
    for (int k = 0; k < repeat; ++k) {
        // People from the middle of the grid, each used once.
        const int mid = groups / 2 + k % (groups / 4);
        const int person = mid * perGroup + perGroup / 2;
        const QString from = groupName(mid);
        const QString to = groupName((mid + groups / 3) % groups);

        // Move by drag and drop (the 50 ms wait before the drag is not timed).
        const int row = grid.PersonRowOf(from, email(person));
        editing.pressCell(grouptool::GridEditing::LeftButton, row, grouptool::GroupGrid::ColName,
                          10, QPoint());
        platform::QtClock::instance().waitFor(1000, [&] { return editing.dragging(); });
        if (!editing.dragging()) {
            std::printf("the drag did not start\n");
            return 1;
        }
        sgrid->Drag(0);
        Stamp start = Stamp::now();
        editing.dropCell(grid.HeaderRowOfGroup(to));
        onScreen();
        fromTrue(move, start);
        if (grid.PersonRowOf(to, email(person)) == 0) {
            std::printf("the move did not happen\n");
            return 1;
        }

        // Copy and paste.
        const int other = person + 1;
        openMenu(from, email(other));
        editing.mnuCopy_Click();
        start = Stamp::now();
        pasteOn(to);
        onScreen();
        fromTrue(copyPaste, start);
        if (grid.PersonRowOf(to, email(other)) == 0) {
            std::printf("the paste did not happen\n");
            return 1;
        }

        // Delete.
        const int gone = person + 2;
        openMenu(from, email(gone));
        start = Stamp::now();
        editing.mnuDelete_Click();
        onScreen();
        fromTrue(remove, start);
        if (grid.PersonRowOf(from, email(gone)) != 0) {
            std::printf("the delete did not happen\n");
            return 1;
        }
    }
    for (int k = 0; k < repeat; ++k) {
        const QString group = groupName(groups / 4 - 1 - k % (groups / 8));
        const int header = grid.HeaderRowOfGroup(group);
        if (header == 0)
            continue;
        const Stamp start = Stamp::now();
        editing.releaseCell(grouptool::GridEditing::LeftButton, header,
                            grouptool::GroupGrid::ColEmail, QPoint());
        onScreen();
        fromTrue(removeGroup, start);
        if (grid.HeaderRowOfGroup(group) != 0) {
            std::printf("the group was not deleted\n");
            return 1;
        }
    }
    print("move by drag and drop", move);
    print("copy and paste", copyPaste);
    print("delete from the menu", remove);
    print("delete a group of 100", removeGroup);

    // 50 edits in flight against a server that answers after 200 ms.
    constexpr int kInFlight = 50;
    link.later = true;
    std::vector<QString> clicked;
    std::vector<double> clickCpu;
    std::vector<bool> before;
    const int base = (groups / 2 + 3) * perGroup;
    for (int k = 0; k < kInFlight; ++k) {
        const int person = base + k;
        const QString group = groupName(person / perGroup);
        const grouptool::GroupModel::Person* found = window.model().person(group, email(person));
        if (!found) {
            std::printf("person %d is not in the grid\n", person);
            return 1;
        }
        before.push_back(found->canBroadcast);
        const int row = grid.PersonRowOf(group, email(person));
        const double cpu = cpuNowMs();
        editing.releaseCell(grouptool::GridEditing::LeftButton, row,
                            grouptool::GroupGrid::ColCanBroadcast, QPoint());
        clickCpu.push_back(cpuNowMs() - cpu);
        clicked.push_back(email(person));
    }
    const int inFlight = editing.editsInFlight();
    PaintCounter painted;
    sgrid->view()->viewport()->installEventFilter(&painted);
    QElapsedTimer gap;
    double longestGap = 0;
    int ticks = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, double(gap.nsecsElapsed()) / 1e6);
        gap.restart();
        ++ticks;
        // Something to paint while the answers are awaited, as a pointer moving over the grid.
        sgrid->view()->viewport()->update();
    });
    gap.start();
    heartbeat.start(10);
    const double waitStart = wallNowMs();
    const double waitCpu = cpuNowMs();
    platform::QtClock::instance().waitFor(5000, [&] { return !editing.busy(); });
    const double waited = wallNowMs() - waitStart;
    // The answers applied, the heartbeat's repaints and the idle loop.
    const double answersCpu = cpuNowMs() - waitCpu;
    heartbeat.stop();
    sgrid->view()->viewport()->removeEventFilter(&painted);
    bool applied = link.order == clicked;
    for (int k = 0; k < kInFlight && applied; ++k) {
        const int person = base + k;
        const auto* now = window.model().person(groupName(person / perGroup), email(person));
        applied = now && now->canBroadcast != before[size_t(k)];
    }
    std::printf("\n%d edits in flight (server answers each after %d ms): click median %.2f ms "
                "cpu, worst %.2f ms cpu; %d pending at once; all answered after %.0f ms;\n"
                "  applied in order: %s; %.1f ms cpu while waiting (%.2f ms per answer, paints "
                "included);\n  window: %d ticks of a 10 ms timer, longest gap %.1f ms, "
                "%d grid paints while waiting\n",
                kInFlight, link.delayMs, median(clickCpu), worst(clickCpu), inFlight, waited,
                applied ? "yes" : "NO", answersCpu, answersCpu / kInFlight, ticks, longestGap,
                painted.paints);
    return applied ? 0 : 1;
}
