// nolvar-devserver: see devserver.h and README.md.

#include "adminsocket.h"
#include "devserver.h"
#include "options.h"
#include "stopsignals.h"

#include "platform/qtclock.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

namespace {

// One line per event on stderr, with the time.
void logLine(const QString& text)
{
    // Carriage returns and newlines in the text become spaces, so one event never spans two lines
    // of stderr.
    const QByteArray line =
        (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) +
         QString(text).replace(u'\n', u' ').replace(u'\r', u' ') + u'\n')
            .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nolvar-devserver"));

    // Admin commands are handled before option parsing and never start a server here.
    if (devserver::isAdminCommand(app.arguments().mid(1)))
        return devserver::runAdminCommand(app.arguments().mid(1));

    const devserver::Options options = devserver::parseOptions(app.arguments().mid(1));
    if (options.help) {
        std::fputs(options.helpText.toUtf8().constData(), stdout);
        return 0;
    }
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "nolvar-devserver: %s\n", options.error.toUtf8().constData());
        // A wrong command line exits with 2, and a server that fails to start exits with 1.
        return 2;
    }

    // Created before the server, so it is destroyed after it. The previous handlers come back only
    // once the server is gone.
    devserver::StopSignals stopSignals;
    devserver::DevServer server(platform::QtClock::instance(), options.config, logLine);
    QString error;
    if (!server.start(&error)) {
        logLine(QStringLiteral("can't start: %1").arg(error));
        return 1;
    }
    QObject::connect(&stopSignals, &devserver::StopSignals::stopRequested, &app,
                     [&](int signalNumber) {
                         logLine(QStringLiteral("signal %1: stopping").arg(signalNumber));
                         // The server is stopped inside the event loop, before quit() ends exec().
                         server.stop();
                         QCoreApplication::quit();
                     });
    const int code = app.exec();
    // This is also reached when the loop ends for some reason other than a signal.
    server.stop();
    logLine(QStringLiteral("stopped"));
    return code;
}
