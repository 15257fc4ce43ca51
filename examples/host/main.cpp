// A host window of the Listerra receiver control.
//
//   listerra-example-host [--app-path DIR] [--bag FILE] [--exit-on-log-on]
//                         [--timeout SECONDS] [--second-account DIR]
//
// It shows how a host:
//  - creates the control and places it on its window;
//  - restores the control's saved properties from a property bag (or starts
//    it as a new control), and saves them again when the window closes;
//  - sets properties by name (QObject::setProperty), as a form designer does;
//  - starts the session with GoNolCOM and LogOn;
//  - listens to the control's events (Qt signals).
//
// The user's identity and the server list come from the receiver's own
// settings ($XDG_CONFIG_HOME/TarvoPVT.ini), written when the user registers.
// Every event is printed on standard output, one line each.
//
// --second-account DIR shows a second control beside the first, for another
// person (or another server): its settings live in DIR (registered there like
// the first account's). The two controls keep separate sessions; each line it
// prints starts with "second: ".
//
// --exit-on-log-on ends the program once the server has answered the log-on:
// exit code 0 when it was accepted, 1 when refused or the log-on could not be
// sent, 2 when no answer came within --timeout seconds (default 60).

#include <listerra/listerra.h>
#include <listerra/propertybag.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMetaEnum>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

template <typename Enum>
QString keyOf(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(int(value)));
}

// Prints what a control raises, each line with prefix in front.
void printEvents(Listerra* control, QObject* context, const QString& prefix)
{
    QObject::connect(control, &Listerra::StateChanged, context, [prefix](Listerra::Presence s) {
        say(prefix + QStringLiteral("StateChanged %1").arg(keyOf(s)));
    });
    QObject::connect(control, &Listerra::LogOnError, context, [prefix](const QString& error) {
        say(prefix + QStringLiteral("LogOnError %1").arg(error));
    });
    QObject::connect(
        control, &Listerra::RcvdLogonResponse, context,
        [prefix](Listerra::NolOutcome outcome, Listerra::NolLogOnReason note) {
            say(prefix +
                QStringLiteral("RcvdLogonResponse %1 %2").arg(keyOf(outcome), keyOf(note)));
        });
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("listerra-example-host"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("An example host of the Listerra receiver control."));
    parser.addHelpOption();
    const QCommandLineOption appPathOption(
        QStringLiteral("app-path"),
        QStringLiteral("The host's folder (AppPath): the alert sound \"NewsAlert.wav\" and the "
                       "one-time server address file \"NolIP.Nol\" (default: the current folder)."),
        QStringLiteral("DIR"), QDir::currentPath());
    const QCommandLineOption bagOption(
        QStringLiteral("bag"),
        QStringLiteral("The property-bag file (default: listerra-example.bag.json in the "
                       "configuration folder)."),
        QStringLiteral("FILE"));
    const QCommandLineOption exitOption(
        QStringLiteral("exit-on-log-on"),
        QStringLiteral("End once the server has answered the log-on (exit code 0: accepted)."));
    const QCommandLineOption timeoutOption(
        QStringLiteral("timeout"), QStringLiteral("With --exit-on-log-on: give up after SECONDS."),
        QStringLiteral("SECONDS"), QStringLiteral("60"));
    const QCommandLineOption secondOption(
        QStringLiteral("second-account"),
        QStringLiteral("Show a second control, for the account whose settings are in DIR."),
        QStringLiteral("DIR"));
    parser.addOptions({appPathOption, bagOption, exitOption, timeoutOption, secondOption});
    parser.process(app);

    QString appPath = QDir(parser.value(appPathOption)).absolutePath();
    if (!appPath.endsWith(u'/'))
        appPath += u'/';
    QString bagPath = parser.value(bagOption);
    if (bagPath.isEmpty())
        bagPath = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                      .filePath(QStringLiteral("listerra-example.bag.json"));
    const bool exitOnLogOn = parser.isSet(exitOption);

    // The window and the control on it. The window owns the control.
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Listerra example host"));
    auto* control = new Listerra(&window);
    // With a second account the two controls stand side by side.
    Listerra* second = nullptr;
    if (parser.isSet(secondOption)) {
        auto* both = new QWidget(&window);
        auto* layout = new QHBoxLayout(both);
        layout->addWidget(control);
        second = Listerra::createForAccount(QDir(parser.value(secondOption)).absolutePath(), both);
        layout->addWidget(second);
        window.setCentralWidget(both);
        second->setProperty("AppPath", appPath);
        printEvents(second, &window, QStringLiteral("second: "));
    } else {
        window.setCentralWidget(control);
    }

    // The saved properties, or a new control.
    listerra::FilePropertyBag bag(bagPath);
    if (bag.load())
        control->ReadProperties(bag);
    else
        control->InitProperties();

    // Properties by name, as a form designer or a script would set them.
    control->setProperty("AppPath", appPath);
    control->setProperty("DisplayStyle", QVariant::fromValue(Listerra::WithGrid));
    say(QStringLiteral("AppPath %1").arg(control->property("AppPath").toString()));

    // The control's events.
    QObject::connect(control, &Listerra::StateChanged, &window,
                     [&window](Listerra::Presence state) {
                         say(QStringLiteral("StateChanged %1").arg(keyOf(state)));
                         window.statusBar()->showMessage(keyOf(state));
                     });
    QObject::connect(control, &Listerra::LogOnError, &app, [exitOnLogOn](const QString& error) {
        say(QStringLiteral("LogOnError %1").arg(error));
        if (exitOnLogOn)
            QApplication::exit(1);
    });
    QObject::connect(
        control, &Listerra::RcvdLogonResponse, &app,
        [exitOnLogOn](Listerra::NolOutcome outcome, Listerra::NolLogOnReason note) {
            say(QStringLiteral("RcvdLogonResponse %1 %2").arg(keyOf(outcome), keyOf(note)));
            if (exitOnLogOn)
                QApplication::exit(outcome == Listerra::Nol_Success ? 0 : 1);
        });
    QObject::connect(control, &Listerra::RcvdBuddyMSG, &app,
                     [](const QString& text, const QString& fromEmail, const QString&,
                        const QString&, const QString&) {
                         say(QStringLiteral("RcvdBuddyMSG from %1: %2").arg(fromEmail, text));
                     });
    QObject::connect(control, &Listerra::SetMeForeGround, &window, [&window] {
        window.show();
        window.raise();
        window.activateWindow();
    });
    // The control asks its host to close the application.
    QObject::connect(control, &Listerra::ShutMeDown, &window, &QWidget::close,
                     Qt::QueuedConnection);

    // Before the control goes away: end the session, save the properties.
    QObject::connect(&app, &QApplication::aboutToQuit, control, [control, second, &bag] {
        if (second)
            second->StopNol();
        control->StopNol();
        control->WriteProperties(bag);
        if (!bag.save())
            say(QStringLiteral("cannot save the properties: %1").arg(bag.lastError()));
    });

    if (exitOnLogOn) {
        const int seconds = parser.value(timeoutOption).toInt();
        QTimer::singleShot(std::max(1, seconds) * 1000, &app, [] {
            say(QStringLiteral("no answer to the log-on"));
            QApplication::exit(2);
        });
    }

    window.resize(second ? QSize(2 * control->sizeHint().width(), control->sizeHint().height())
                         : control->sizeHint());
    window.show();
    // Once the event loop runs: load the identity and the server, then log on.
    QTimer::singleShot(0, control, [control] {
        QMetaObject::invokeMethod(control, "GoNolCOM");
        control->LogOn();
    });
    if (second) {
        QTimer::singleShot(0, second, [second] {
            second->GoNolCOM();
            second->LogOn();
        });
    }
    return QApplication::exec();
}
