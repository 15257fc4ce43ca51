// The group tool end to end: the real corralix against the real
// nolvar-server, each in its own process on loopback, over TLS (the group
// service speaks nothing else), the server holding 1,000 groups and 100,000
// people (seeded once with `nolvar-server --seed large`). Each run starts
// corralix offscreen with --server, --group-port, --fingerprint (the one the
// server logs), --password-stdin, --log-on and --events, and measures from
// the moment the log-on dialog's Log On is pressed to the sorted grid painted
// (corralix's "LogOnPressed" and "GridShown" events, stamped with the
// system's monotonic clock). It prints per run
//   log-on to sorted grid: <ms> ms
// and where the time went: log-on (pressed to the totals: connection, the
// challenge and response, the load asked for), the load (totals to the last
// batch of people: the server reading and sending, the wire, and corralix
// building the model and the rows as they stream in), and the final sort and
// paint.
//
// Then TLS against plain TCP on the same run. Neither program can speak plain
// TCP to the group service (nothing on the command line or in the settings
// switches TLS off), so this part runs both sides in this process, with the
// code-only switches GroupServerConfig::plainTcpForBenchmark and
// NolGroupCOM::setTlsEnabled(false): a server (the real classes, on a copy of
// the database) in a thread of its own for each mode, and the group tool's
// real main window and NolGroupCOM on this thread, from LogOnAndLoad to the
// grid sorted and painted, the modes taking turns. It prints
//   in-process log-on to sorted grid, TLS: <ms> ms, plain: <ms> ms
// and the medians and their ratio (goal: TLS within 10 % of plain).
//
// Left out: the program's start-up before its dialog is up, the server's
// seeding, and the window manager (offscreen platform: the paint is real, the
// compositing is not). The machine may be shared: each run also prints the
// load average and the processor time each process spent (user + system, from
// /proc), which other processes do not inflate.
//
//   bench_grouptool_e2e [--runs N] [--people N]
//
// Build Release (build/release). The database is made in a temporary folder
// on first use and reused by the runs.

#include "components/grid/nolsgrid.h"
#include "grouptool/mainwindow/frmmain.h"
#include "grouptool/mainwindow/groupgrid.h"
#include "grouptool/mainwindow/grouplink.h"
#include "grouptoolbenchfakes.h"
#include "platform/qtclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/memorysettingsstore.h"
#include "server/server.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kTimeoutMs = 300000;

// User + system processor time of a process so far, in milliseconds.
double cpuMs(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // Fields after the command name in parentheses: state is field 3,
    // utime 14 and stime 15.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    static const double tick = double(sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / tick;
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Starts the server; its group port, 0 on failure. *fingerprint: its
// certificate's, from its log.
int startServer(QProcess& server, const QTemporaryDir& dir, int people, QString* fingerprint)
{
    server.setProgram(QStringLiteral(SERVER_PROGRAM));
    server.setArguments({"--db", dir.filePath("bench.sqlite"), "--seed",
                         QStringLiteral("large:%1").arg(people), "--group-port", "0",
                         "--receiver-port", "0", "--ftp-port", "off", "--listen", "127.0.0.1"});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    server.setProcessEnvironment(env);
    server.start();
    if (!server.waitForStarted(kTimeoutMs))
        return 0;
    const QRegularExpression listening("group service listening on \\S+ port (\\d+)");
    QByteArray log;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kTimeoutMs && server.state() == QProcess::Running) {
        server.waitForReadyRead(200);
        log += server.readAllStandardError();
        const auto match = listening.match(QString::fromUtf8(log));
        if (match.hasMatch()) {
            *fingerprint = QRegularExpression("TLS certificate SHA-256 fingerprint: ([0-9A-F:]+)")
                               .match(QString::fromUtf8(log))
                               .captured(1);
            return match.captured(1).toInt();
        }
    }
    std::fprintf(stderr, "%s\n", log.constData());
    return 0;
}

struct Run
{
    bool ok = false;
    double pressed = 0, totals = 0, lastPeople = 0, loaded = 0, shown = 0;
    int rows = 0;
    double clientCpuMs = 0;
    double serverCpuMs = 0;
};

Run runOnce(const QTemporaryDir& dir, int port, const QString& fingerprint, qint64 serverPid)
{
    Run run;
    const double serverBefore = cpuMs(serverPid);
    QProcess corralix;
    corralix.setProgram(QStringLiteral(CORRALIX_PATH));
    corralix.setArguments({"--server", "127.0.0.1", "--group-port", QString::number(port),
                           "--fingerprint", fingerprint, "--password-stdin", "--log-on",
                           "--events"});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = dir.filePath(QStringLiteral("client/") + QString::fromLatin1(name));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
        env.insert(QString::fromLatin1(name), path);
    }
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    corralix.setProcessEnvironment(env);
    corralix.start();
    if (!corralix.waitForStarted(kTimeoutMs))
        return run;
    corralix.write("quill\n");
    QByteArray pending;
    QElapsedTimer waited;
    waited.start();
    bool done = false;
    while (!done && waited.elapsed() < kTimeoutMs && corralix.state() == QProcess::Running) {
        corralix.waitForReadyRead(100);
        pending += corralix.readAllStandardOutput();
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QJsonObject e = QJsonDocument::fromJson(pending.left(nl)).object();
            pending.remove(0, nl + 1);
            const QString name = e.value("event").toString();
            const double t = e.value("t").toDouble();
            if (name == "LogOnPressed")
                run.pressed = t;
            else if (name == "TotalsReceived")
                run.totals = t;
            else if (name == "PersonReceived")
                run.lastPeople = t;
            else if (name == "LoadFinished")
                run.loaded = t;
            else if (name == "GridShown") {
                run.shown = t;
                run.rows = e.value("rows").toInt();
                run.clientCpuMs = cpuMs(corralix.processId());
                run.serverCpuMs = cpuMs(serverPid) - serverBefore;
                done = true;
            } else if (name == "MessageBox" || name == "Prompt") {
                std::fprintf(stderr, "corralix: %s\n",
                             QJsonDocument(e).toJson(QJsonDocument::Compact).constData());
            }
        }
    }
    run.ok = done && run.pressed > 0;
    corralix.kill();
    corralix.waitForFinished(30000);
    return run;
}

// A server of the real classes in a thread of its own, on its own copy of
// the database.
class ServerThread
{
public:
    bool start(const QString& database, bool plain)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this, database, plain] {
                nolserver::ServerConfig config;
                config.databasePath = database;
                config.groupPort = 0;
                config.receiverPort = -1;
                config.ftpPort = -1;
                config.adminSocket = false;
                config.group.plainTcpForBenchmark = plain;
                m_server = std::make_unique<nolserver::Server>(platform::QtClock::instance(),
                                                               config, nullptr);
                QString error;
                if (m_server->start(&error)) {
                    m_port = m_server->groupPort();
                    m_fingerprint = m_server->tlsIdentity().fingerprint;
                } else {
                    std::fprintf(stderr, "in-process server: %s\n", qPrintable(error));
                }
            },
            Qt::BlockingQueuedConnection);
        return m_port != 0;
    }
    ~ServerThread()
    {
        if (m_thread.isRunning()) {
            QMetaObject::invokeMethod(
                &m_context, [this] { m_server.reset(); }, Qt::BlockingQueuedConnection);
            m_thread.quit();
            m_thread.wait();
        }
    }
    int port() const { return m_port; }
    QString fingerprint() const { return m_fingerprint; }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<nolserver::Server> m_server;
    int m_port = 0;
    QString m_fingerprint;
};

// The group tool's main window and NolGroupCOM in this process: from
// LogOnAndLoad to the grid sorted and painted, as corralix does it. 0 on
// failure.
double inProcessRun(int port, bool tls, const QString& fingerprint)
{
    platform::testing::MemorySettingsStore settings;
    platform::testing::FakeShell shell;
    benchfakes::NoBoxes boxes;
    benchfakes::NoLock lock;
    groupservice::PinnedCertificateTrust trust(fingerprint);
    grouptool::GroupServiceLink link(platform::QtClock::instance());
    link.setTlsEnabled(tls);
    link.setCertificateTrust(&trust);
    grouptool::frmMain window(
        {platform::QtClock::instance(), settings, shell, boxes, lock, link, [] {}});
    window.Form_Load();
    delete window.logOnDialog();
    window.show();
    QCoreApplication::processEvents();
    bool loaded = false;
    // Queued: after the window's own handler, as in corralix.
    QObject::connect(
        &link, &grouptool::GroupLink::loadFinished, &window, [&] { loaded = true; },
        Qt::QueuedConnection);
    QElapsedTimer timer;
    timer.start();
    link.SetServer(QStringLiteral("127.0.0.1"), QString::number(port));
    if (!link.LogOnAndLoad(QStringLiteral("OS-DBT"), QStringLiteral("quill"))) {
        std::fprintf(stderr, "in-process log-on: %s\n", qPrintable(link.lastError()));
        return 0;
    }
    if (!platform::QtClock::instance().waitFor(kTimeoutMs, [&] { return loaded; }))
        return 0;
    window.grid().EnsureSorted();
    NolSGrid* grid = window.NolSGrid1();
    grid->Refresh();
    grid->view()->viewport()->repaint();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    link.Disconnect();
    return ms;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// TLS against plain TCP, the modes taking turns.
void compareInProcess(const QTemporaryDir& dir, int runs)
{
    QFile::copy(dir.filePath("bench.sqlite"), dir.filePath("tls.sqlite"));
    QFile::copy(dir.filePath("bench.sqlite"), dir.filePath("plain.sqlite"));
    ServerThread tlsServer;
    ServerThread plainServer;
    if (!tlsServer.start(dir.filePath("tls.sqlite"), false) ||
        !plainServer.start(dir.filePath("plain.sqlite"), true)) {
        std::fprintf(stderr, "the in-process servers did not start\n");
        return;
    }
    std::vector<double> tls, plain;
    for (int i = 0; i < runs; ++i) {
        const double t = inProcessRun(tlsServer.port(), true, tlsServer.fingerprint());
        const double p = inProcessRun(plainServer.port(), false, QString());
        if (t <= 0 || p <= 0) {
            std::fprintf(stderr, "in-process run %d failed\n", i + 1);
            continue;
        }
        tls.push_back(t);
        plain.push_back(p);
        std::printf("in-process log-on to sorted grid, TLS: %.0f ms, plain: %.0f ms; load average "
                    "%s\n",
                    t, p, qPrintable(loadAverage()));
        std::fflush(stdout);
    }
    if (!tls.empty())
        std::printf(
            "median in-process log-on to sorted grid: TLS %.0f ms, plain %.0f ms, TLS/plain "
            "%.3f (goal: at most 1.10; %zu runs each)\n",
            median(tls), median(plain), median(tls) / median(plain), tls.size());
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 5;
    int people = 100000;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--runs")
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--people")
            people = std::max(1, args[i + 1].toInt());
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    QProcess server;
    QElapsedTimer seeding;
    seeding.start();
    QString fingerprint;
    const int port = startServer(server, dir, people, &fingerprint);
    if (port == 0) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    std::printf("server up with %d people in %lld ms (seeding included); load average %s\n", people,
                seeding.elapsed(), qPrintable(loadAverage()));
    std::vector<double> totals;
    for (int i = 0; i < runs; ++i) {
        const QString load = loadAverage();
        const Run r = runOnce(dir, port, fingerprint, server.processId());
        if (!r.ok) {
            std::fprintf(stderr, "run %d: corralix did not show the grid\n", i + 1);
            continue;
        }
        const double total = r.shown - r.pressed;
        totals.push_back(total);
        std::printf("log-on to sorted grid: %.0f ms\n", total);
        std::printf("  log-on %.0f ms, load (server, wire, model and rows) %.0f ms, "
                    "end of load to sorted and painted %.0f ms; %d rows; load average %s\n",
                    r.totals - r.pressed, r.loaded - r.totals, r.shown - r.loaded, r.rows,
                    qPrintable(load));
        std::printf("  processor time: corralix %.0f ms (from its start), nolvar-server %.0f ms\n",
                    r.clientCpuMs, r.serverCpuMs);
        std::fflush(stdout);
    }
    if (!totals.empty()) {
        std::sort(totals.begin(), totals.end());
        std::printf("median log-on to sorted grid: %.0f ms (best %.0f ms, %zu runs)\n",
                    totals[totals.size() / 2], totals.front(), totals.size());
    }
    ::kill(pid_t(server.processId()), SIGTERM);
    if (!server.waitForFinished(30000))
        server.kill();
    // The database is closed now: the in-process servers take copies.
    compareInProcess(dir, runs);
    return totals.empty() ? 1 : 0;
}
