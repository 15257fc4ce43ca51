// wendaro: the end-user host of the Listerra receiver control.
//
//   wendaro [--app-path DIR] [--events] [--local-address ADDRESS] [--tls | --no-tls]
//
// The control's properties are kept in wendaro.bag.json and its settings in
// TarvoPVT.ini, both in $XDG_CONFIG_HOME (else ~/.config).

#include "eventprinter.h"
#include "options.h"
#include "wendarowindow.h"

#include "platform/inisettingsstore.h"
#include "platform/terminationsignals.h"
#include "receiver/listerra.h"
#include "receiver/listerraservices.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

const QString kSettingsApp = QStringLiteral("TarvoPVT");
const QString kSettingsSection = QStringLiteral("Settings");
const QString kAppPathKey = QStringLiteral("AppPath");
const QString kBagFile = QStringLiteral("wendaro.bag.json");

void writeLine(std::FILE* stream, const QByteArray& line)
{
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Prints the help or the mistake; the exit code.
int report(const wendaro::ParsedOptions& parsed)
{
    if (parsed.outcome == wendaro::ParsedOptions::Outcome::Help) {
        writeLine(stdout, parsed.text.trimmed().toLocal8Bit());
        return 0;
    }
    writeLine(stderr, ("wendaro: " + parsed.text).toLocal8Bit());
    writeLine(stderr, QByteArrayLiteral("Try 'wendaro --help'."));
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    // The help and mistakes on the command line need no display: read the
    // command line before the application object first. Options the parser
    // does not know may be the window system's own (-platform, -display...),
    // which the application object takes out; the command line is read again
    // after it.
    {
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments.append(QString::fromLocal8Bit(argv[i]));
        const wendaro::ParsedOptions early = wendaro::parseOptions(arguments, QString());
        if (early.outcome == wendaro::ParsedOptions::Outcome::Help)
            return report(early);
        if (early.outcome == wendaro::ParsedOptions::Outcome::Error &&
            early.unknownOptions.isEmpty())
            return report(early);
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("wendaro"));
    QApplication::setApplicationDisplayName(QStringLiteral("Wendaro"));
    // The installed menu entry, so desktops match the window to it.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.nolvar.Wendaro"));

    const wendaro::ParsedOptions parsed =
        wendaro::parseOptions(QApplication::arguments(),
                              wendaro::defaultHostFolder(QApplication::applicationDirPath(),
                                                         wendaro::installedDataDirFromProgram()));
    if (parsed.outcome != wendaro::ParsedOptions::Outcome::Run)
        return report(parsed);
    const wendaro::Options& options = parsed.options;

    // As a host's installer would: the control reads the host's folder from
    // its settings.
    platform::IniSettingsStore settings;
    if (!settings.write(kSettingsApp, kSettingsSection, kAppPathKey, options.appPath))
        writeLine(
            stderr,
            ("wendaro: cannot write the setting AppPath: " + settings.lastError()).toLocal8Bit());

    listerra::ListerraServices services;
    if (!options.localAddress.isEmpty()) {
        const QString address = options.localAddress;
        services.localAddress = [address] { return address; };
    }
    auto* control = new Listerra(std::move(services));

    wendaro::EventPrinter printer([](const QByteArray& line) { writeLine(stdout, line); });
    if (options.events) {
        QStringList events = wendaro::EventPrinter::declaredEvents(*control->metaObject());
        printer.attach(control, events);
    }

    wendaro::WendaroWindow window(control, QDir(settings.folder()).filePath(kBagFile));
    if (!window.restoreProperties())
        writeLine(stderr, QStringLiteral("wendaro: cannot read the properties from %1: %2")
                              .arg(window.bagPath(), window.lastError())
                              .toLocal8Bit());
    control->setAppPath(options.appPath);
    if (options.useTls)
        control->setUseTLS(*options.useTls);

    // Ending the program by a signal closes the window as the user would, so
    // that the control logs off and its properties are saved.
    platform::TerminationSignals quitSignals({SIGINT, SIGTERM, SIGHUP});
    QObject::connect(&quitSignals, &platform::TerminationSignals::received, &window,
                     &QWidget::close);

    window.show();
    // Once the event loop runs, so that the window is up first.
    QTimer::singleShot(0, &window, &wendaro::WendaroWindow::start);

    return QApplication::exec();
}
