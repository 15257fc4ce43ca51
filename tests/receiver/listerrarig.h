/*
 * Builds a `Listerra` control on fake services and two recording seams, for tests that drive it
 * end to end. The constructor creates the fakes as shared pointers that both the test and the
 * control hold. It moves the seams into the control while keeping raw pointers to them, and
 * attaches signal spies once the control exists. Helper methods seed settings for a registered
 * user, log on against an accepting fake socket, and read back emitted presence states and sent
 * lines. Teardown order matters: spies, then the control, then message boxes, deferred deletions
 * and the alert slots.
 */
#pragma once

// A Listerra control on fake services: virtual time, a scripted socket,
// settings and secrets in memory, a recording tray and recording seams.

#include "components/receiverprotocol/messages.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/fakesystemnotifier.h"
#include "platform/testing/faketcpsocket.h"
#include "platform/testing/memorysecretstore.h"
#include "platform/testing/memorysettingsstore.h"
#include "receiver/broadcastseam.h"
#include "receiver/forms/alertslots.h"
#include "receiver/forms/frmmsgbox.h"
#include "receiver/listerra.h"
#include "receiver/listerraservices.h"
#include "receiver/registrationui.h"
#include "receiver/session/sessionstate.h"
#include "receiver/traybackend.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QStringList>

#include <functional>
#include <memory>

namespace rig {

// Remembers every call of the registration seam.
class RecordingRegistrationUi : public listerra::RegistrationUi
{
public:
    void ShowRegisterForm() override { calls.append(QStringLiteral("ShowRegisterForm")); }
    void ShowPasswordPrompt() override { calls.append(QStringLiteral("ShowPasswordPrompt")); }
    bool IsRegisterFormOpen() const override { return formOpen; }
    void SetSysOpAddress(const QString& address) override
    {
        calls.append(QStringLiteral("SetSysOpAddress:") + address);
    }
    // Each outcome is logged as "RegistrationOutcome:" followed by the two fields joined by a
    // slash.
    void RegistrationOutcome(const QString& field2, const QString& field3) override
    {
        if (onOutcome)
            onOutcome();
        calls.append(QStringLiteral("RegistrationOutcome:") + field2 + u'/' + field3);
    }
    void ShowPreferencesWindow() override { calls.append(QStringLiteral("ShowPreferencesWindow")); }

    QStringList calls;
    bool formOpen = false;
    std::function<void()> onOutcome; // runs first inside RegistrationOutcome
};

// Remembers what the session hands to the broadcast side.
class RecordingBroadcastSeam : public listerra::BroadcastSeam
{
public:
    // Both the ID list and the full messages grow together, so their indices line up.
    void ReceiveBCast(const receiverprotocol::Broadcast& message) override
    {
        received.append(message.id);
        messages.append(message);
    }
    void StartLoadingStoredBCasts() override { ++loadsStarted; }
    void CloseAlertWindows() override { ++alertClosings; }

    QStringList received; // the broadcasts' IDs
    QList<receiverprotocol::Broadcast> messages;
    int loadsStarted = 0;
    int alertClosings = 0;
};

// The application and section names under which `setSetting` and `setting` read and write.
inline const QString kApp = QStringLiteral("TarvoPVT");
inline const QString kSettings = QStringLiteral("Settings");

struct Rig
{
    Rig()
    {
        // Alert slot state outlives a single `Rig`, so it is cleared here and again in the
        // destructor. Each test then starts from empty slots, whatever an earlier one left behind.
        listerra::ResetAlertSlots();
        clock = std::make_shared<platform::testing::FakeClock>();
        settings = std::make_shared<platform::testing::MemorySettingsStore>();
        secrets = std::make_shared<platform::testing::MemorySecretStore>();
        shell = std::make_shared<platform::testing::FakeShell>();
        // The socket gets only a raw pointer to the clock. The `clock` member is declared before
        // `socket`, so the Rig's clock is destroyed after its socket.
        socket = std::make_shared<platform::testing::FakeTcpSocket>(clock.get());
        notifier = std::make_shared<platform::testing::FakeSystemNotifier>();
        tray = std::make_shared<listerra::RecordingTrayBackend>();

        listerra::ListerraServices services;
        services.clock = clock;
        services.settings = settings;
        services.secrets = secrets;
        services.shell = shell;
        services.socket = socket;
        services.notifier = notifier;
        services.tray = tray;
        // The lambda captures `this`, so changing `localAddress` later changes what the control
        // reads next. `Rig` can be neither copied nor moved, because of its user-declared
        // destructor and `unique_ptr` members, so the captured pointer stays valid.
        services.localAddress = [this] { return localAddress; };
        listerra::ListerraParts parts;
        auto ownRegistration = std::make_unique<RecordingRegistrationUi>();
        auto ownBroadcasts = std::make_unique<RecordingBroadcastSeam>();
        // The raw pointers must be taken before the `unique_ptr`s move into `parts`. After the
        // move, the control owns both seams.
        registration = ownRegistration.get();
        broadcasts = ownBroadcasts.get();
        parts.registration = std::move(ownRegistration);
        parts.broadcasts = std::move(ownBroadcasts);
        control = std::make_unique<Listerra>(std::move(services), std::move(parts));

        // The spies attach after construction, so signals emitted inside the `Listerra`
        // constructor are not recorded.
        stateChanged = std::make_unique<QSignalSpy>(control.get(), &Listerra::StateChanged);
        logOnError = std::make_unique<QSignalSpy>(control.get(), &Listerra::LogOnError);
        logonResponse = std::make_unique<QSignalSpy>(control.get(), &Listerra::RcvdLogonResponse);
    }

    ~Rig()
    {
        // The spies go first, before the object they watch. Then the control is destroyed, open
        // message boxes are closed, and pending `deleteLater` deletions are flushed so no widget
        // outlives the test.
        stateChanged.reset();
        logOnError.reset();
        logonResponse.reset();
        control.reset();
        listerra::CloseAllMessageBoxes();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        listerra::ResetAlertSlots();
    }

    // The host deletes the control (its spies first).
    void destroyControl()
    {
        // Unlike the destructor, this leaves message boxes and alert slots alone, so a test can
        // inspect them after the control is gone.
        stateChanged.reset();
        logOnError.reset();
        logonResponse.reset();
        control.reset();
    }
    void setSetting(const QString& key, const QString& value)
    {
        settings->write(kApp, kSettings, key, value);
    }
    QString setting(const QString& key) const { return settings->read(kApp, kSettings, key); }

    // A registered user with a one-server list, after GoNolCOM.
    void startRegistered(const QString& host = QStringLiteral("srv.example"), int port = 1961)
    {
        setSetting(QStringLiteral("Registered"), QStringLiteral("True"));
        setSetting(QStringLiteral("Email Address"), QStringLiteral("ann@example.org"));
        secrets->writeSecret(kApp, QStringLiteral("SUPswd"), QStringLiteral("Secret1"));
        // With the defaults, this writes "GLOBAL_NOLVARTCP|1|1|srv.example|1961|||\n".
        setSetting(QStringLiteral("GLOBAL_NOLVARTCP"), QStringLiteral("GLOBAL_NOLVARTCP|1|1|") +
                                                           host + u'|' + QString::number(port) +
                                                           QStringLiteral("|||\n"));
        control->GoNolCOM();
    }

    // startRegistered, LogOn against an accepting server, and its reply.
    void logOnOnline()
    {
        startRegistered();
        socket->setAnswer(platform::testing::FakeTcpSocket::Answer::Accept);
        control->LogOn();
        // The server's reply is injected only after `LogOn` has connected through the accepting
        // socket.
        socket->injectLine(QStringLiteral("LOGON|OK|||"));
    }

    QList<int> states() const
    {
        QList<int> out;
        // Each `StateChanged` emission's first argument, as a `Presence` stored as int, in
        // emission order.
        for (const QList<QVariant>& args : *stateChanged)
            out.append(args.at(0).value<Listerra::Presence>());
        return out;
    }

    QStringList sentNamed(const QString& name) const
    {
        QStringList out;
        const QStringList lines = socket->sentLines();
        for (const QString& line : lines)
            if (line.startsWith(name + u'|'))
                out.append(line);
        return out;
    }

    template <typename T = platform::Timer>
    T* child(const char* name) const
    {
        // Finds a child of the control by object name, searching recursively. The default type is
        // `platform::Timer`, and the result is null when nothing matches.
        return control->findChild<T*>(QString::fromLatin1(name));
    }

    std::shared_ptr<platform::testing::FakeClock> clock;
    std::shared_ptr<platform::testing::MemorySettingsStore> settings;
    std::shared_ptr<platform::testing::MemorySecretStore> secrets;
    std::shared_ptr<platform::testing::FakeShell> shell;
    std::shared_ptr<platform::testing::FakeTcpSocket> socket;
    std::shared_ptr<platform::testing::FakeSystemNotifier> notifier;
    std::shared_ptr<listerra::RecordingTrayBackend> tray;
    // Owned by the control.
    RecordingRegistrationUi* registration = nullptr;
    RecordingBroadcastSeam* broadcasts = nullptr;
    QString localAddress = QStringLiteral("10.1.2.3");
    std::unique_ptr<Listerra> control;
    std::unique_ptr<QSignalSpy> stateChanged;
    std::unique_ptr<QSignalSpy> logOnError;
    std::unique_ptr<QSignalSpy> logonResponse;
};

} // namespace rig
