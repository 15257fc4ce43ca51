/*
 * Turns wendaro's command line into a ParsedOptions and works out the host folder used when none
 * is given. parseOptions sets up a QCommandLineParser with five options and help. It then checks,
 * in order: parse errors, help, stray arguments, the folder, the TLS pair and the address; the
 * first problem ends it with an Error outcome. Unknown option names are kept so that main can
 * parse again once QApplication has removed the window system's own options. Every folder goes
 * through folderWithSeparator, so appPath is always absolute and ends in "/".
 */
#include "options.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>

namespace wendaro {

QString folderWithSeparator(const QString& folder)
{
    // absoluteFilePath resolves a relative folder against the current directory, and cleanPath
    // drops "." and ".." parts. For example, "build/../data" run from /home/u gives
    // "/home/u/data", then "/home/u/data/". A path that already ends in "/", such as "/", gets no
    // second one.
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (!path.endsWith(u'/'))
        path += u'/';
    return path;
}

namespace {
const QString kSoundFile = QStringLiteral("NewsAlert.wav");
} // namespace

QString defaultHostFolder(const QString& programDir, const QString& dataDirFromProgram)
{
    const QDir program(programDir);
    // The sound beside the program marks a build tree, so the program's own folder wins over the
    // installed data folder.
    if (QFileInfo::exists(program.filePath(kSoundFile)))
        return folderWithSeparator(programDir);
    // This is empty when built without WENDARO_DATA_DIR_FROM_PROGRAM; then only the program's
    // folder is tried.
    if (!dataDirFromProgram.isEmpty()) {
        // filePath joins a relative dataDirFromProgram to the program's folder. For example,
        // "../share/wendaro" beside /usr/bin gives "/usr/bin/../share/wendaro", which
        // folderWithSeparator cleans to "/usr/share/wendaro/".
        const QString data = program.filePath(dataDirFromProgram);
        if (QFileInfo::exists(QDir(data).filePath(kSoundFile)))
            return folderWithSeparator(data);
    }
    // When neither place holds the sound, the program's folder is used anyway, so a folder is
    // always returned.
    return folderWithSeparator(programDir);
}

QString installedDataDirFromProgram()
{
#ifdef WENDARO_DATA_DIR_FROM_PROGRAM
    return QStringLiteral(WENDARO_DATA_DIR_FROM_PROGRAM);
#else
    return QString();
#endif
}

ParsedOptions parseOptions(const QStringList& arguments, const QString& programDir)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Wendaro: receives the broadcasts of a Nolvar server."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption appPathOption(
        QStringLiteral("app-path"),
        QStringLiteral(
            "The host's folder, where the receiver finds the server address file "
            "\"NolIP.Nol\" and the alert sound (default: the folder of this program, or the "
            "installed data folder that holds the alert sound)."),
        QStringLiteral("DIR"));
    const QCommandLineOption eventsOption(
        QStringLiteral("events"),
        QStringLiteral("Print every event of the receiver to standard output, one JSON object a "
                       "line."));
    const QCommandLineOption localAddressOption(
        QStringLiteral("local-address"),
        QStringLiteral("The IPv4 address the receiver reports to the server as its own (default: "
                       "the first address of a network interface that is up, other than "
                       "loopback)."),
        QStringLiteral("ADDRESS"));
    const QCommandLineOption tlsOption(
        QStringLiteral("tls"),
        QStringLiteral("Connect to the server inside TLS (the server's TLS port for receivers). "
                       "Kept for later runs, like the menu's \"Use TLS\"."));
    const QCommandLineOption noTlsOption(
        QStringLiteral("no-tls"),
        QStringLiteral("Connect to the server in plain TCP (passwords travel in clear). Kept for "
                       "later runs."));
    parser.addOption(appPathOption);
    parser.addOption(eventsOption);
    parser.addOption(localAddressOption);
    parser.addOption(tlsOption);
    parser.addOption(noTlsOption);

    ParsedOptions result;
    // fail sets the outcome and the reason, then returns a copy of result, so anything stored
    // before it (unknownOptions) goes out with the error.
    auto fail = [&result](const QString& reason) {
        result.outcome = ParsedOptions::Outcome::Error;
        result.text = reason;
        return result;
    };

    if (!parser.parse(arguments)) {
        // main's first parse retries only errors that carry these names, since they may belong to
        // the window system.
        result.unknownOptions = parser.unknownOptionNames();
        return fail(parser.errorText());
    }
    // addHelpOption also registers --help-all, but returns no option object for it, so it is
    // checked by name.
    if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"))) {
        result.outcome = ParsedOptions::Outcome::Help;
        // The parser names the program by the path it was started with (or
        // not at all without an application object): name it plainly.
        QString help = parser.helpText();
        // firstLineEnd is the length of the first line ("Usage: <path> [options]"), so only that
        // line is replaced and its line end stays.
        const qsizetype firstLineEnd = help.indexOf(u'\n');
        help.replace(0, firstLineEnd, QStringLiteral("Usage: wendaro [options]"));
        result.text = help;
        return result;
    }
    // The program takes no positional arguments; only the first stray one is named in the error.
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments()[0]));

    if (parser.isSet(appPathOption)) {
        const QString folder = parser.value(appPathOption);
        // "--app-path=" gives an empty value, which is refused rather than read as the current
        // directory.
        if (folder.isEmpty())
            return fail(QStringLiteral("--app-path needs a folder"));
        // A relative folder is checked against the current directory, the same base
        // folderWithSeparator resolves it with.
        if (!QFileInfo(folder).isDir())
            return fail(QStringLiteral("No such folder: %1").arg(folder));
        result.options.appPath = folderWithSeparator(folder);
    } else {
        // main's first parse passes an empty programDir, but uses that parse only for help and
        // mistakes.
        result.options.appPath = folderWithSeparator(programDir);
    }

    result.options.events = parser.isSet(eventsOption);

    // Giving both is an error rather than last-wins. Giving neither leaves useTls unset, so the
    // saved UseTLS stands.
    if (parser.isSet(tlsOption) && parser.isSet(noTlsOption))
        return fail(QStringLiteral("--tls and --no-tls exclude each other"));
    if (parser.isSet(tlsOption))
        result.options.useTls = true;
    else if (parser.isSet(noTlsOption))
        result.options.useTls = false;

    if (parser.isSet(localAddressOption)) {
        const QString address = parser.value(localAddressOption).trimmed();
        QHostAddress host;
        // setAddress also accepts IPv6, hence the protocol check. The stored value is the address
        // as QHostAddress prints it, not as typed.
        if (!host.setAddress(address) || host.protocol() != QAbstractSocket::IPv4Protocol)
            return fail(QStringLiteral("Not an IPv4 address: %1").arg(address));
        result.options.localAddress = host.toString();
    }
    return result;
}

} // namespace wendaro
