// Start-up load of the inbox: 100 stored broadcasts read from the INI
// settings file on disk into the grid (LoadOldBCasts: read, rows, sort by
// arrival time, select the last row) and shown (the grid's view brought up to
// date and painted once, offscreen).
//
// Goal: 100 stored broadcasts in the inbox in 50 ms or less.

#include "receiver/inbox/broadcaststore.h"
#include "receiver/inbox/inbox.h"
#include "receiver/inbox/inboxhost.h"

#include "components/grid/nolsgrid.h"
#include "platform/inisettingsstore.h"
#include "platform/qtclock.h"

#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

QString record(int id)
{
    // Arrival times over two years, so the sort crosses a year end.
    const QDateTime arrival = QDateTime(QDate(2026, 11, 1), QTime(8, 0)).addSecs(qint64(id) * 9000);
    return QStringLiteral("NOL_BCAST|%1|%2|ALLTEXT|00:00:01:05|Maintenance tonight %1|IT Service "
                          "Desk|it@example.org|The quarterly maintenance window starts tonight at "
                          "22:00.\r\nPlease save your work.|10|http://intranet.example.org/it/%1|"
                          "12|13||%3|||\n")
        .arg(QString::number(id), id % 3 ? QStringLiteral("LOW") : QStringLiteral("HIGH"),
             QLocale::c().toString(arrival, QStringLiteral("MM/dd/yy HH:mm:ss")));
}

// Reads the store from its file afresh on every load, as a starting control does.
class FileHost : public listerra::InboxHost
{
public:
    explicit FileHost(QString folder) : m_folder(std::move(folder)) {}
    QStringList storedBCasts() override
    {
        platform::IniSettingsStore settings(m_folder);
        return listerra::BroadcastStore(settings).records();
    }
    bool DeleteBCastMessage(const QString&, QString*) override { return true; }
    void DisplayBCast(const QString&, bool) override {}
    void openMailAddress(const QString&) override {}
    void ReportError(const QString&, const QString&) override {}

private:
    QString m_folder;
};

void BM_LoadOldBCasts(benchmark::State& state)
{
    QTemporaryDir dir;
    {
        platform::IniSettingsStore settings(dir.path());
        listerra::BroadcastStore store(settings);
        QStringList newestFirst;
        for (int id = 100; id >= 1; --id)
            newestFirst << record(id);
        if (!store.storeNewest(newestFirst, QStringLiteral("100"))) {
            state.SkipWithError("the store could not be written");
            return;
        }
    }
    FileHost host(dir.path());
    QWidget surface;
    surface.resize(533, 350);
    listerra::Inbox inbox(surface, platform::QtClock::instance(), host);
    surface.show();
    QCoreApplication::processEvents();

    for (auto _ : state) {
        inbox.LoadOldBCasts();
        inbox.grid()->Refresh();
        benchmark::DoNotOptimize(inbox.grid()->grab());
        state.PauseTiming();
        const NolSGrid& g = *inbox.grid();
        if (g.Rows() != 100 || g.SelectedRow() != 100 || g.CellText(1, 1) != QLatin1String("1") ||
            g.CellText(100, 1) != QLatin1String("100")) {
            state.SkipWithError("the inbox does not hold the 100 broadcasts oldest first");
            return;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadOldBCasts)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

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
    return 0;
}
