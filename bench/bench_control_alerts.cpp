// The receiver control end to end in one process, offscreen: a QTcpServer on
// loopback sends broadcast lines to a real Listerra control (settings in an
// INI file in a temporary folder).
//
//  1. Alert latency: 1,000 HIGH "NOL_BCAST" lines in sequence; for each, the
//     time from the server's write to the first expose of the alert window it
//     opens (the window is closed again before the next line). The first
//     window is made for it (cold) and reported alone; the others reuse it
//     (warm). Goal, warm: p50 <= 3 ms, p99 <= 20 ms. The machine's load
//     average is printed with the figures. Left out: a real display server
//     (the offscreen platform exposes at once) and the fsync of the settings
//     file when the file system does not wait for it.
//     The same run measures it twice: over plain TCP, then with the
//     control's UseTLS on against a QSslServer with a self-signed
//     certificate made here (the control pins it at its first log-on, as a
//     receiver does); goal: TLS p99 within 2 ms of plain. Both ends are in
//     this process, so the server's encryption counts in the figures too.
//     BENCH_TLS_FIRST=1 measures TLS first (the order should not decide).
//  2. Burst while hidden: 10,000 MEDIUM broadcasts while the host window is
//     hidden; all must wait in the tray queue (and get their inbox row). Then
//     one tray click shows them: the click returns with the queue empty, at
//     most 101 alert windows open (slots 1-100 and the overflow window, which
//     holds the newest). Reports the time of both steps and the peak memory.
//
//   bench_control_alerts                 both (the burst first, so that its peak
//                                memory is the process's)
//   bench_control_alerts latency [count] only the latency, plain and TLS (1,000
//                                each by default)
//   bench_control_alerts burst [count]   only the burst (10,000 by default)

#include "receiver/forms/alertslots.h"
#include "receiver/forms/alertwindows.h"
#include "receiver/inbox/broadcastarrival.h"
#include "receiver/inbox/broadcaststore.h"
#include "receiver/inbox/controlbroadcasts.h"
#include "receiver/inbox/inbox.h"
#include "receiver/listerra.h"
#include "receiver/listerraservices.h"
#include "receiver/tray/traycontroller.h"

#include "components/grid/nolsgrid.h"
#include "platform/clock.h"
#include "platform/inisettingsstore.h"
#include "platform/tcpsocket.h"
#include "platform/testing/memorysecretstore.h"
#include "platform/tlscertificates.h"
#include "procstatus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

const QString kApp = QStringLiteral("TarvoPVT");
const QString kSettings = QStringLiteral("Settings");

QByteArray bcastLine(int id, const char* priority)
{
    return QStringLiteral("NOL_BCAST|%1|%2|ALLTEXT|00:00:01:05|Maintenance tonight %1|IT Service "
                          "Desk|it@example.org|The quarterly maintenance window starts tonight at "
                          "22:00.\x06Please save your work and log off before then.|10|"
                          "http://intranet.example.org/it/%1|12|13||||\n")
        .arg(QString::number(id), QString::fromLatin1(priority))
        .toLatin1();
}

// Notes the time of the first expose of any window after arm().
class ExposeWatch : public QObject
{
public:
    explicit ExposeWatch(const QElapsedTimer& clock) : m_clock(clock) {}
    void arm() { m_exposedAtNs = -1; }
    qint64 exposedAtNs() const { return m_exposedAtNs; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && m_exposedAtNs < 0) {
            auto* window = qobject_cast<QWindow*>(watched);
            if (window && window->isExposed() && window->objectName().startsWith("frmBCast"))
                m_exposedAtNs = m_clock.nsecsElapsed();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer& m_clock;
    qint64 m_exposedAtNs = -1;
};

// A registered receiver control on a host window, logged on to a loopback
// server.
struct Session
{
    explicit Session(bool tls = false)
        : tls(tls), server(tls ? std::make_unique<QSslServer>() : std::make_unique<QTcpServer>())
    {
    }

    const bool tls;
    QTemporaryDir dir;
    std::unique_ptr<QTcpServer> server;
    std::shared_ptr<platform::IniSettingsStore> settings;
    std::unique_ptr<QWidget> host;
    Listerra* control = nullptr;
    listerra::ControlBroadcasts* seam = nullptr;
    QTcpSocket* peer = nullptr;

    bool start(QString* why)
    {
        listerra::ResetAlertSlots();
        if (tls && !encrypt(why))
            return false;
        if (!dir.isValid() || !server->listen(QHostAddress(QHostAddress::LocalHost))) {
            *why = QStringLiteral("no temporary folder or no loopback port");
            return false;
        }
        settings = std::make_shared<platform::IniSettingsStore>(dir.path());
        settings->write(kApp, kSettings, "Registered", "True");
        settings->write(kApp, kSettings, "Email Address", "ann@example.org");
        settings->write(
            kApp, kSettings, "GLOBAL_NOLVARTCP",
            QStringLiteral("GLOBAL_NOLVARTCP|1|1|127.0.0.1|%1|||\n").arg(server->serverPort()));
        auto secrets = std::make_shared<platform::testing::MemorySecretStore>();
        secrets->writeSecret(kApp, QStringLiteral("SUPswd"), QStringLiteral("Secret1"));
        listerra::ListerraServices services;
        services.settings = settings;
        services.secrets = secrets;
        services.localAddress = [] { return QStringLiteral("192.0.2.10"); };
        host = std::make_unique<QWidget>();
        host->resize(800, 600);
        control = new Listerra(std::move(services), host.get());
        control->setUseTLS(tls);
        seam = &control->broadcasts();
        host->show();
        control->GoNolCOM();
        control->LogOn();
        if (!waitUntil([&] { return server->hasPendingConnections(); })) {
            *why = QStringLiteral("the control did not connect");
            return false;
        }
        // With TLS the control's first connection only learns the certificate
        // (it pins it and connects again): it ends after its handshake.
        for (;;) {
            peer = server->nextPendingConnection();
            peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            if (!waitUntil([&] {
                    return peer->canReadLine() || peer->state() != QAbstractSocket::ConnectedState;
                })) {
                *why = QStringLiteral("no LOGON line");
                return false;
            }
            if (peer->canReadLine())
                break;
            if (!waitUntil([&] { return server->hasPendingConnections(); })) {
                *why = QStringLiteral("the control did not connect again");
                return false;
            }
        }
        peer->readAll();
        peer->write("LOGON|OK|||\n");
        if (!waitUntil([&] { return control->State() == Listerra::Online; })) {
            *why = QStringLiteral("the control did not go online");
            return false;
        }
        if (!seam)
            return false;
        // The stored broadcasts are loaded into the grid 2 s after GoNolCOM,
        // which clears it; the measured arrivals come after that.
        if (!waitUntil([&] { return !seam->inbox()->tmrLoadOldBCasts()->isEnabled(); })) {
            *why = QStringLiteral("the stored broadcasts were not loaded");
            return false;
        }
        return true;
    }

    // The server's certificate, made here.
    bool encrypt(QString* why)
    {
        QString error;
        const auto made = platform::makeSelfSignedCertificate(
            QStringLiteral("bench"), {QStringLiteral("127.0.0.1")}, 1, &error);
        if (!made) {
            *why = QStringLiteral("no certificate: ") + error;
            return false;
        }
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setProtocol(QSsl::TlsV1_2OrLater);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        config.setLocalCertificate(QSslCertificate(made->certificatePem, QSsl::Pem));
        config.setPrivateKey(QSslKey(made->keyPem, QSsl::Ec, QSsl::Pem));
        static_cast<QSslServer&>(*server).setSslConfiguration(config);
        return true;
    }

    template <typename Pred>
    static bool waitUntil(Pred pred, int maxMs = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (!pred()) {
            if (t.elapsed() > maxMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        return true;
    }
};

// CPU time of this thread, in nanoseconds: the work of one alert whatever the
// other processes on the machine take (the wall-clock figures include their
// share).
qint64 threadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

struct Latency
{
    double warmP50 = 0, warmP99 = 0;
    bool ok = false;
};

Latency latencyOnce(int count, bool tls)
{
    Latency result;
    Session s(tls);
    QString why;
    if (!s.start(&why)) {
        std::printf("latency (%s): %s\n", tls ? "TLS" : "plain TCP", qPrintable(why));
        return result;
    }
    QElapsedTimer clock;
    clock.start();
    ExposeWatch watch(clock);
    qApp->installEventFilter(&watch);
    // Where the time goes: from the server's write to the bytes reaching the
    // control's socket, and from there to the expose.
    qint64 arrivedAtNs = -1;
    QObject::connect(s.control->services().socket.get(), &platform::TcpSocket::dataArrived,
                     s.control, [&] {
                         if (arrivedAtNs < 0)
                             arrivedAtNs = clock.nsecsElapsed();
                     });
    std::vector<double> wireMs;
    std::vector<double> ms;
    std::vector<double> cpuMs;
    ms.reserve(size_t(count));
    cpuMs.reserve(size_t(count));
    for (int id = 1; id <= count; ++id) {
        watch.arm();
        arrivedAtNs = -1;
        const qint64 cpu0 = threadCpuNs();
        const qint64 t0 = clock.nsecsElapsed();
        s.peer->write(bcastLine(id, "HIGH"));
        s.peer->flush();
        if (!Session::waitUntil([&] { return watch.exposedAtNs() >= 0; }, 10000)) {
            std::printf("latency: no alert window for broadcast %d\n", id);
            return result;
        }
        ms.push_back(double(watch.exposedAtNs() - t0) / 1e6);
        wireMs.push_back(double(arrivedAtNs - t0) / 1e6);
        cpuMs.push_back(double(threadCpuNs() - cpu0) / 1e6);
        s.seam->alerts()->CloseAll();
        QCoreApplication::processEvents();
    }
    qApp->removeEventFilter(&watch);
    const NolSGrid& grid = *s.seam->inbox()->grid();
    const double cold = ms.front();
    const std::vector<double> warm(ms.begin() + 1, ms.end());
    const std::vector<double> warmCpu(cpuMs.begin() + 1, cpuMs.end());
    const std::vector<double> warmWire(wireMs.begin() + 1, wireMs.end());
    QFile loadavg(QStringLiteral("/proc/loadavg"));
    const QByteArray load =
        loadavg.open(QIODevice::ReadOnly) ? loadavg.readAll().trimmed() : QByteArray("?");
    std::printf("alert latency over %s, %d HIGH broadcasts on loopback to the first expose of the "
                "alert window (load average %s):\n  cold (first window made) %.2f ms\n  warm (%d): "
                "p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms (goal p50 <= 3, "
                "p99 <= 20); inbox rows %d\n"
                "  CPU time of the process's thread per alert (to the expose, plus what "
                "the wait loop\n  ran after it): cold %.2f ms; warm p50 %.2f ms, p99 %.2f ms\n"
                "  of it, the server's write to the bytes in the control's socket: warm p50 "
                "%.2f ms, p99 %.2f ms\n",
                tls ? "TLS" : "plain TCP", count, load.constData(), cold, int(warm.size()),
                percentile(warm, 0.50), percentile(warm, 0.90), percentile(warm, 0.99),
                percentile(warm, 1.0), grid.Rows(), cpuMs.front(), percentile(warmCpu, 0.50),
                percentile(warmCpu, 0.99), percentile(warmWire, 0.50), percentile(warmWire, 0.99));
    s.control->StopNol();
    result.warmP50 = percentile(warm, 0.50);
    result.warmP99 = percentile(warm, 0.99);
    result.ok = grid.Rows() == count;
    return result;
}

// Plain TCP, then TLS, in the same run.
int latency(int count)
{
    const bool tlsFirst = qEnvironmentVariableIntValue("BENCH_TLS_FIRST") == 1;
    const Latency first = latencyOnce(count, tlsFirst);
    const Latency second = latencyOnce(count, !tlsFirst);
    const Latency& plain = tlsFirst ? second : first;
    const Latency& tls = tlsFirst ? first : second;
    if (!plain.ok || !tls.ok)
        return 1;
    std::printf("TLS against plain TCP, warm: p50 %+.2f ms, p99 %+.2f ms (goal: p99 within 2 ms)\n",
                tls.warmP50 - plain.warmP50, tls.warmP99 - plain.warmP99);
    return 0;
}

int burst(int count)
{
    Session s;
    QString why;
    if (!s.start(&why)) {
        std::printf("burst: %s\n", qPrintable(why));
        return 1;
    }
    QCoreApplication::processEvents();
    s.host->hide();
    const long rssBefore = procStatusKb("VmRSS");
    const long hwmBefore = procStatusKb("VmHWM");

    QByteArray lines;
    for (int id = 1; id <= count; ++id)
        lines += bcastLine(id, "MEDIUM");
    listerra::TrayController& tray = *s.seam->tray();
    const NolSGrid& grid = *s.seam->inbox()->grid();
    QElapsedTimer t;
    t.start();
    s.peer->write(lines);
    s.peer->flush();
    const bool arrived = Session::waitUntil(
        [&] { return tray.pendingCount() == count && grid.Rows() == count; }, 600000);
    const double arriveMs = double(t.nsecsElapsed()) / 1e6;
    const long hwmArrived = procStatusKb("VmHWM");
    if (!arrived) {
        std::printf("burst: only %d of %d queued (%d rows)\n", tray.pendingCount(), count,
                    grid.Rows());
        return 1;
    }
    const int openBefore = s.seam->alerts()->openCount();

    t.restart();
    s.control->TrayClick(false);
    const double clickMs = double(t.nsecsElapsed()) / 1e6;
    const int open = s.seam->alerts()->openCount();
    const long hwmClicked = procStatusKb("VmHWM");
    listerra::BroadcastStore store(*s.settings);
    s.seam->arrival().flush();
    const bool kept = store.count() == 100 && store.lastId() == QString::number(count);

    std::printf("burst of %d MEDIUM broadcasts while the host window is hidden:\n"
                "  arrival (rows, store, queue) %.0f ms, %.3f ms per broadcast; queued %d, "
                "rows %d, alert windows open before the click %d\n"
                "  tray click: %.0f ms; queue afterwards %d, alert windows open %d (at most 101); "
                "store holds the 100 newest: %s\n"
                "  memory: RSS before %ld kB, peak after arrival %ld kB, peak after click %ld kB "
                "(peak before %ld kB)\n",
                count, arriveMs, arriveMs / count, count, grid.Rows(), openBefore, clickMs,
                tray.pendingCount(), open, kept ? "yes" : "NO", rssBefore, hwmArrived, hwmClicked,
                hwmBefore);
    s.control->StopNol();
    return (tray.pendingCount() == 0 && open <= 101 && kept) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int count = argc > 2 ? std::max(1, atoi(argv[2])) : 0;
    int rc = 0;
    if (what.isEmpty() || what == QLatin1String("burst"))
        rc |= burst(count ? count : 10000);
    if (what.isEmpty() || what == QLatin1String("latency"))
        rc |= latency(count ? count : 1000);
    return rc;
}
