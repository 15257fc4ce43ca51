// nolvar-server: see server.h and README.md.

#include "server/admin/adminsocket.h"
#include "server/net/logtext.h"
#include "server/net/tlsidentity.h"
#include "server/options.h"
#include "server/server.h"

#include "platform/qtclock.h"
#include "platform/terminationsignals.h"

#include <QCoreApplication>
#include <QDateTime>

#include <csignal>
#include <cstdio>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// One line per event on stderr, with the time. Texts from the network may
// hold control characters: they are written as visible escapes.
void logLine(const QString& text)
{
    const QByteArray line =
        (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) +
         nolserver::escapeForLog(text) + u'\n')
            .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

// Every receiver connection is an open file: raise the soft limit on open
// files to the hard one, and keep the receivers' bound within what is left
// after the server's own files (database, listeners, group clients, FTP).
void fitOpenFileLimit(nolserver::ServerConfig& config)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    constexpr rlim_t kReserve = 128;
    if (limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= rlim_t(config.receiver.limits.maxConnections) + kReserve)
        return;
    const int fit = limit.rlim_cur > 2 * kReserve ? int(limit.rlim_cur - kReserve) : 16;
    logLine(QStringLiteral("open files are limited to %1 (ulimit -n): at most %2 receivers at once")
                .arg(qulonglong(limit.rlim_cur))
                .arg(fit));
    config.receiver.limits.maxConnections = fit;
}

// NOLVAR_PASSWORD_COST="passes,KiB" sets the cost of new password hashes
// (default: see passwordhash.h); stored hashes of another cost are
// re-hashed at the next good log-on.
bool readPasswordCost(nolserver::ServerConfig& config)
{
    const QString text = qEnvironmentVariable("NOLVAR_PASSWORD_COST");
    if (text.isEmpty())
        return true;
    const QStringList parts = text.split(u',');
    bool passesOk = false;
    bool memoryOk = false;
    const qulonglong passes = parts.value(0).toULongLong(&passesOk);
    const qulonglong memoryKiB = parts.value(1).toULongLong(&memoryOk);
    if (parts.size() != 2 || !passesOk || !memoryOk || passes < 1 || passes > 100 ||
        memoryKiB < 8 || memoryKiB > 4 * 1024 * 1024) {
        logLine(QStringLiteral("NOLVAR_PASSWORD_COST must be \"passes,KiB\" (1-100 passes, "
                               "8 KiB to 4 GiB), not \"%1\"")
                    .arg(text));
        return false;
    }
    config.receiver.passwordCost = {passes, std::size_t(memoryKiB)};
    logLine(
        QStringLiteral("password hashes: Argon2id, %1 passes, %2 KiB").arg(passes).arg(memoryKiB));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Everything the server and its FTP child create is the user's alone
    // (the database, its journal files, uploads, the command socket).
    ::umask(077);

    // Qt's plain poll() event loop, not GLib's: with thousands of receivers
    // connected, GLib's handling of socket notifiers costs time that grows
    // with their number on every write (a broadcast to 10,000 receivers took
    // seconds instead of a fraction of one).
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nolvar-server"));

    if (nolserver::isFingerprintCommand(app.arguments().mid(1)))
        return nolserver::runFingerprintCommand(app.arguments().mid(1));
    if (nolserver::isAdminCommand(app.arguments().mid(1)))
        return nolserver::runAdminCommand(app.arguments().mid(1));

    const nolserver::Options options = nolserver::parseOptions(app.arguments().mid(1));
    if (options.help) {
        std::fputs(options.helpText.toUtf8().constData(), stdout);
        return 0;
    }
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "nolvar-server: %s\n", options.error.toUtf8().constData());
        return 2;
    }

    // SIGINT and SIGTERM stop the server between two requests, so that it
    // closes its database cleanly.
    platform::TerminationSignals stopSignals({SIGINT, SIGTERM});
    nolserver::ServerConfig config = options.config;
    fitOpenFileLimit(config);
    if (!readPasswordCost(config))
        return 2;
    nolserver::Server server(platform::QtClock::instance(), config, logLine);
    QString error;
    if (!server.start(&error)) {
        logLine(QStringLiteral("can't start: %1").arg(error));
        return 1;
    }
    QObject::connect(&stopSignals, &platform::TerminationSignals::received, &app,
                     [&](int signalNumber) {
                         logLine(QStringLiteral("signal %1: stopping").arg(signalNumber));
                         server.stop();
                         QCoreApplication::quit();
                     });
    const int code = app.exec();
    server.stop();
    logLine(QStringLiteral("stopped"));
    return code;
}
