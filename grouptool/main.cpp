// corralix: the Nolvar Grouping Tool, the administrator's program.
//
//   corralix [--server ADDRESS] [--group-port N] [--fingerprint SHA256] [--password-stdin]
//            [--log-on] [--events]
//
// Without options it starts as the administrator knows it: the log-on dialog,
// then the main window. The options serve scripts and tests:
//   --server ADDRESS   puts ADDRESS into the log-on dialog's address box (and so
//                      into the stored setting)
//   --group-port N     the group service's port; the program otherwise always
//                      uses 1959
//   --fingerprint SHA256  trusts the server certificate with this SHA-256
//                      fingerprint (what `nolvar-server fingerprint --db …`
//                      prints) from now on: it is kept in the settings
//                      ("CfgTool", "Settings", "ServerFingerprint") in place
//                      of one trusted before, so no question is asked
//   --password-stdin   reads the password from the first line of standard input
//                      into the password box (never from the command line,
//                      where other users could read it)
//   --log-on           presses "Log On" once the dialog is up
//   --events           prints what happens on standard output, one JSON object
//                      a line (the password never appears), each with "t", the
//                      system's monotonic clock in milliseconds: the log-on
//                      pressed, the server's events, the end of the load and
//                      the sorted grid painted ("GridShown")

#include "components/grid/nolsgrid.h"
#include "components/groupservice/grouprecords.h"
#include "grouptool/dialogs/frmlogon.h"
#include "grouptool/dialogs/servertrust.h"
#include "grouptool/common/messageboxprompter.h"
#include "grouptool/mainwindow/frmmain.h"
#include "grouptool/mainwindow/groupgrid.h"
#include "grouptool/mainwindow/grouplink.h"
#include "grouptool/common/messageboxes.h"
#include "platform/desktopshell.h"
#include "platform/inisettingsstore.h"
#include "platform/instancelock.h"
#include "platform/qtclock.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTextStream>

#include <QAbstractItemView>
#include <QTableView>

#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>

namespace {

double monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void printEvent(QJsonObject object)
{
    object.insert(QStringLiteral("t"), monotonicMs());
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// Message boxes that are also printed as events.
class PrintingMessageBoxes : public grouptool::MessageBoxes
{
public:
    explicit PrintingMessageBoxes(bool print) : m_print(print) {}
    void show(const QStringList& lines, const QString& title, Icon icon) override
    {
        if (m_print)
            printEvent({{"event", "MessageBox"},
                        {"title", title},
                        {"lines", QJsonArray::fromStringList(lines)}});
        m_real.show(lines, title, icon);
    }

private:
    bool m_print;
    grouptool::QtMessageBoxes m_real;
};

// The dialogs' questions and messages, also printed as events (the answer
// too, once given).
class PrintingPrompter : public grouptool::Prompter
{
public:
    explicit PrintingPrompter(platform::Clock& clock) : m_real(clock) {}
    bool ask(const grouptool::Prompt& prompt) override
    {
        print(prompt);
        const bool yes = m_real.ask(prompt);
        printEvent({{"event", "PromptAnswered"}, {"title", prompt.title}, {"yes", yes}});
        return yes;
    }
    void tell(const grouptool::Prompt& prompt) override
    {
        print(prompt);
        m_real.tell(prompt);
    }

private:
    static void print(const grouptool::Prompt& prompt)
    {
        printEvent({{"event", "Prompt"},
                    {"title", prompt.title},
                    {"lines", QJsonArray::fromStringList(prompt.lines)}});
    }
    grouptool::MessageBoxPrompter m_real;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("corralix"));
    QApplication::setApplicationDisplayName(QStringLiteral("Nolvar Grouping Tool"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Nolvar Grouping Tool."));
    parser.addHelpOption();
    const QCommandLineOption server(QStringLiteral("server"),
                                    QStringLiteral("The server's address for the log-on dialog."),
                                    QStringLiteral("ADDRESS"));
    const QCommandLineOption groupPort(QStringLiteral("group-port"),
                                       QStringLiteral("The group service's port (default 1959)."),
                                       QStringLiteral("N"));
    const QCommandLineOption passwordStdin(
        QStringLiteral("password-stdin"),
        QStringLiteral("Read the password from the first line of standard input."));
    const QCommandLineOption fingerprint(
        QStringLiteral("fingerprint"),
        QStringLiteral("Trust the server certificate with this SHA-256 fingerprint (as "
                       "'nolvar-server fingerprint --db FILE' prints it)."),
        QStringLiteral("SHA256"));
    const QCommandLineOption logOn(QStringLiteral("log-on"),
                                   QStringLiteral("Press Log On once the dialog is up."));
    const QCommandLineOption events(QStringLiteral("events"),
                                    QStringLiteral("Print events on standard output."));
    parser.addOptions({server, groupPort, fingerprint, passwordStdin, logOn, events});
    parser.process(app);

    QString port;
    if (parser.isSet(groupPort)) {
        bool ok = false;
        const int n = parser.value(groupPort).toInt(&ok);
        if (!ok || n < 1 || n > 65535) {
            std::fprintf(stderr, "corralix: --group-port needs a port from 1 to 65535\n");
            return 2;
        }
        port = QString::number(n);
    }
    QString password;
    if (parser.isSet(passwordStdin)) {
        std::string line;
        std::getline(std::cin, line);
        password = QString::fromStdString(line).trimmed();
    }
    const bool print = parser.isSet(events);

    platform::QtClock& clock = platform::QtClock::instance();
    platform::IniSettingsStore settings;
    platform::DesktopShell shell;
    PrintingMessageBoxes messages(print);
    platform::LockFileInstanceLock instanceLock(QStringLiteral("corralix"));
    grouptool::GroupServiceLink link(clock);

    PrintingPrompter prompter(clock); // outlives the window that uses it
    grouptool::MessageBoxPrompter boxes(clock);
    grouptool::ServerCertificateTrust trust(
        settings, print ? static_cast<grouptool::Prompter&>(prompter) : boxes);
    if (parser.isSet(fingerprint) && !trust.trust(parser.value(fingerprint))) {
        std::fprintf(stderr, "corralix: --fingerprint needs a SHA-256 fingerprint: 64 hex digits, "
                             "in pairs separated by colons or not\n");
        return 2;
    }
    link.setCertificateTrust(&trust);
    grouptool::frmMain window({clock, settings, shell, messages, instanceLock, link, {}});
    window.setGroupPort(port);
    if (print) {
        window.setPrompter(prompter);
        // After the window's own handler (which takes the typed totals).
        QObject::connect(&link, &grouptool::GroupLink::totalsArrived, &window,
                         [&](qint64 groups, qint64 people) {
                             printEvent({{"event", "TotalsReceived"},
                                         {"totalGroups", QString::number(groups)},
                                         {"totalPeople", QString::number(people)},
                                         {"mainWindowVisible", window.isVisible()}});
                         });
        QObject::connect(&link, &grouptool::GroupLink::groupsArrived, &window,
                         [&](const QList<groupservice::GroupRecord>& groups) {
                             QJsonArray names;
                             for (const groupservice::GroupRecord& g : groups)
                                 names.append(g.name);
                             printEvent({{"event", "GroupReceived"},
                                         {"count", QString::number(groups.size())},
                                         {"groups", names},
                                         {"rows", window.NolSGrid1()->Rows()}});
                         });
        QObject::connect(
            &link, &grouptool::GroupLink::peopleArrived, &window,
            [&](const QString& group, const QList<groupservice::PersonRecord>& people) {
                printEvent({{"event", "PersonReceived"},
                            {"group", group},
                            {"count", QString::number(people.size())},
                            {"rows", window.NolSGrid1()->Rows()}});
            });
        QObject::connect(&link, &grouptool::GroupLink::LogOnRejected, &window, [] {
            printEvent({{"event", "LogOnRejected"}});
        });
        QObject::connect(&link, &grouptool::GroupLink::ServerMessage, &window,
                         [](const QString& text) {
                             printEvent({{"event", "ServerMessage"}, {"text", text}});
                         });
        // The end of a load: the grid sorted and painted once, as the
        // administrator then sees it (queued: after the window's own handler).
        QObject::connect(
            &link, &grouptool::GroupLink::loadFinished, &window,
            [&] {
                printEvent({{"event", "LoadFinished"}, {"rows", window.NolSGrid1()->Rows()}});
                window.grid().EnsureSorted();
                NolSGrid* grid = window.NolSGrid1();
                grid->Refresh();
                grid->view()->viewport()->repaint();
                printEvent({{"event", "GridShown"},
                            {"rows", grid->Rows()},
                            {"firstGroup", grid->CellText(1, grouptool::GroupGrid::ColGroup)}});
            },
            Qt::QueuedConnection);
    }
    window.Form_Load();

    if (grouptool::frmLogOn* dialog = window.logOnDialog()) {
        if (parser.isSet(server))
            dialog->txtRemoteIP()->setText(parser.value(server));
        if (!password.isEmpty())
            dialog->txtLogOnPassword()->setText(password);
        if (print)
            printEvent({{"event", "LogOnDialogShown"}, {"address", dialog->txtRemoteIP()->text()}});
        if (parser.isSet(logOn))
            QMetaObject::invokeMethod(
                dialog,
                [dialog, print] {
                    if (print)
                        printEvent({{"event", "LogOnPressed"}});
                    dialog->btnLogOn_Click();
                },
                Qt::QueuedConnection);
    }
    // The main window ends the program once none of its windows is left open
    // (the log-on dialog ends it when closed before the log-on).
    QApplication::setQuitOnLastWindowClosed(false);
    return app.exec();
}
