#pragma once

// The command line of wendaro.

#include <QString>
#include <QStringList>

#include <optional>

namespace wendaro {

struct Options
{
    // The host's folder, absolute and ending in "/": the control finds the
    // one-time server address file "NolIP.Nol" and the alert sound there.
    QString appPath;
    // Print the control's events to standard output.
    bool events = false;
    // The local network address the control reports to the server; empty:
    // the control's own choice.
    QString localAddress;
    // --tls / --no-tls: the control's UseTLS for this run and the next
    // (kept with its other properties); unset: as saved.
    std::optional<bool> useTls;
};

struct ParsedOptions
{
    enum class Outcome
    {
        Run,
        Help,
        Error
    };
    Outcome outcome = Outcome::Run;
    Options options;
    // The help text (Help) or the reason (Error).
    QString text;
    // Options the parser does not know (an Error).
    QStringList unknownOptions;
};

// Parses arguments (the program name first, as in main's argv). programDir is
// the folder of the wendaro program, the default host folder. Needs no
// application object.
ParsedOptions parseOptions(const QStringList& arguments, const QString& programDir);

// The host's folder when the command line names none: the program's own
// folder when the alert sound "NewsAlert.wav" lies beside the program (a
// build tree), else the installed data folder, dataDirFromProgram relative to
// the program's folder ("../share/wendaro" for an installation), when it
// holds the sound; else the program's folder. Absolute, ending in "/".
QString defaultHostFolder(const QString& programDir, const QString& dataDirFromProgram);
// The installed data folder relative to the program's folder, as built.
QString installedDataDirFromProgram();

// A folder path made absolute, cleaned, and ending in "/".
QString folderWithSeparator(const QString& folder);

} // namespace wendaro
