// Hostile server data into a logged-on Listerra control: the input arrives on
// the connection as it is, then five virtual seconds pass so that the timers
// the data started fire. One control (on fake services, with the real
// broadcast store) serves every input; a dropped connection is logged on again.

#include "platform/tcpsocket.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/fakesystemnotifier.h"
#include "platform/testing/faketcpsocket.h"
#include "platform/testing/memorysecretstore.h"
#include "platform/testing/memorysettingsstore.h"
#include "receiver/forms/frmmsgbox.h"
#include "receiver/listerra.h"
#include "receiver/listerraservices.h"
#include "receiver/registrationui.h"
#include "receiver/traybackend.h"

#include <QApplication>
#include <QByteArray>
#include <QWidget>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The registration forms stay shut: their side of the seam does nothing.
class QuietRegistrationUi : public listerra::RegistrationUi
{
public:
    void ShowRegisterForm() override {}
    void ShowPasswordPrompt() override {}
    bool IsRegisterFormOpen() const override { return false; }
    void SetSysOpAddress(const QString&) override {}
    void RegistrationOutcome(const QString&, const QString&) override {}
    void ShowPreferencesWindow() override {}
};

const QString kApp = QStringLiteral("TarvoPVT");
const QString kSettings = QStringLiteral("Settings");

struct Target
{
    Target()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Thousands of inputs would print thousands of window warnings.
        if (!qEnvironmentVariableIsSet("FUZZ_VERBOSE"))
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
                if (type == QtFatalMsg) {
                    std::fprintf(stderr, "%s\n", qPrintable(m));
                    std::abort();
                }
            });
        app = std::make_unique<QApplication>(argc, argv);

        clock = std::make_shared<platform::testing::FakeClock>();
        settings = std::make_shared<platform::testing::MemorySettingsStore>();
        secrets = std::make_shared<platform::testing::MemorySecretStore>();
        socket = std::make_shared<platform::testing::FakeTcpSocket>(clock.get());

        listerra::ListerraServices services;
        services.clock = clock;
        services.settings = settings;
        services.secrets = secrets;
        services.shell = std::make_shared<platform::testing::FakeShell>();
        services.socket = socket;
        services.notifier = std::make_shared<platform::testing::FakeSystemNotifier>();
        services.tray = std::make_shared<listerra::RecordingTrayBackend>();
        listerra::ListerraParts parts;
        parts.registration = std::make_unique<QuietRegistrationUi>();
        services.localAddress = [] { return QStringLiteral("10.1.2.3"); };
        control = std::make_unique<Listerra>(std::move(services), std::move(parts));

        settings->write(kApp, kSettings, QStringLiteral("Registered"), QStringLiteral("True"));
        settings->write(kApp, kSettings, QStringLiteral("Email Address"),
                        QStringLiteral("ann@example.org"));
        secrets->writeSecret(kApp, QStringLiteral("SUPswd"), QStringLiteral("Secret1"));
        settings->write(kApp, kSettings, QStringLiteral("GLOBAL_NOLVARTCP"),
                        QStringLiteral("GLOBAL_NOLVARTCP|1|1|srv.example|1961|||\n"));
        socket->setAnswer(platform::testing::FakeTcpSocket::Answer::Accept);
        control->GoNolCOM();
        logOn();
    }

    void logOn()
    {
        if (socket->state() != platform::TcpSocket::Connected) {
            ++logOns;
            control->LogOn();
            if (socket->state() == platform::TcpSocket::Connected)
                socket->injectLine(QStringLiteral("LOGON|OK|||"));
        }
        if (socket->state() == platform::TcpSocket::Connected)
            ++connectedInputs;
    }

    // Closes what the input opened, so that memory does not grow.
    void tidy()
    {
        if (control->messageBoxes().current())
            ++messageBoxes;
        control->messageBoxes().closeAll();
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget* w : windows)
            if (w != control.get() && w->isVisible()) {
                ++windowsClosed;
                w->close();
            }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        sentTotal += size_t(socket->sentBytes().size());
        socket->clearSent();
    }

    ~Target()
    {
        if (qEnvironmentVariableIsSet("FUZZ_VERBOSE"))
            std::fprintf(stderr,
                         "fuzz_dispatch: %d log-ons, %d inputs on a connection, state %d, %d "
                         "message boxes, %d other windows, %zu bytes sent\n",
                         logOns, connectedInputs, int(control->State()), messageBoxes,
                         windowsClosed, sentTotal);
        control.reset();
        listerra::CloseAllMessageBoxes();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        socket.reset();
        app.reset();
    }

    int logOns = 0;
    int messageBoxes = 0;
    int windowsClosed = 0;
    int connectedInputs = 0;
    size_t sentTotal = 0;
    int argc = 1;
    char arg0[16] = "fuzz_dispatch";
    char* argv[2] = {arg0, nullptr};
    std::unique_ptr<QApplication> app;
    std::shared_ptr<platform::testing::FakeClock> clock;
    std::shared_ptr<platform::testing::MemorySettingsStore> settings;
    std::shared_ptr<platform::testing::MemorySecretStore> secrets;
    std::shared_ptr<platform::testing::FakeTcpSocket> socket;
    std::unique_ptr<Listerra> control;
};

} // namespace

static Target* target = nullptr;

// The control, its windows and the fonts they load are set up before the
// first input, so that the per-input leak check sees only what an input
// leaves behind.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (target)
        return 0;
    target = new Target;
    // One pass over a session with a message box and a broadcast loads the
    // fonts and caches a first input would otherwise load.
    target->socket->inject(
        QByteArray("MSGBOX|Notice|Text|||\nNOL_BCAST|1|HIGH|ALLTEXT|00:00:01:05|S|Ann|"
                   "ann@example.org|Body|x|http://example.org|y|z|http://b.example|||\n"));
    target->clock->advance(5000);
    QCoreApplication::processEvents();
    target->tidy();
    // Taken down at exit while Qt is still whole: Qt's own tables made on
    // first use (by the windows the pass above opened) are torn down by exit
    // handlers of their own, which run after one registered later.
    std::atexit([] { delete target; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!target)
        LLVMFuzzerInitialize(nullptr, nullptr);
    target->logOn();
    target->socket->inject(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    target->clock->advance(5000);
    QCoreApplication::processEvents();
    target->tidy();
    return 0;
}
