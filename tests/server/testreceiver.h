#pragma once

// The real receiver control for tests against the server program: its own
// settings folder, a memory secret store, registered (or not) as `email`,
// the server on 127.0.0.1:`port`.

#include "platform/inisettingsstore.h"
#include "platform/testing/memorysecretstore.h"
#include "receiver/forms/alertslots.h"
#include "receiver/forms/frmmsgbox.h"
#include "receiver/listerra.h"
#include "receiver/listerraservices.h"

#include <QCoreApplication>

#include <memory>

namespace {

const QString kApp = QStringLiteral("TarvoPVT");
const QString kSettings = QStringLiteral("Settings");
const QString kBCasts = QStringLiteral("BCasts");

// One receiver with its own settings folder, logging on as `email`.
struct Receiver
{
    Receiver(const QString& folder, quint16 port, const QString& email, const QString& password,
             bool registered = true)
    {
        listerra::ResetAlertSlots();
        settings = std::make_shared<platform::IniSettingsStore>(folder);
        settings->write(kApp, kSettings, "Registered", registered ? "True" : "False");
        settings->write(kApp, kSettings, "Email Address", email);
        settings->write(kApp, kSettings, "GLOBAL_NOLVARTCP",
                        QStringLiteral("GLOBAL_NOLVARTCP|1|1|127.0.0.1|%1|||\n").arg(port));
        auto secrets = std::make_shared<platform::testing::MemorySecretStore>();
        secrets->writeSecret(kApp, "SUPswd", password);
        listerra::ListerraServices services;
        services.settings = settings;
        services.secrets = secrets;
        services.localAddress = [] { return QStringLiteral("192.0.2.10"); };
        control = std::make_unique<Listerra>(std::move(services));
        control->GoNolCOM();
    }
    ~Receiver()
    {
        control->StopNol();
        control.reset();
        listerra::CloseAllMessageBoxes();
        // Processes pending deferred deletions at once, since a test may not run an event loop
        // that would do it, so objects queued for deletion during this receiver's life are gone
        // before the next one is built.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        listerra::ResetAlertSlots();
    }
    int storedCount() const { return settings->read(kApp, kBCasts, "BCastCount").toInt(); }
    QString newest() const { return settings->read(kApp, kBCasts, "BCAST_1"); }

    std::shared_ptr<platform::IniSettingsStore> settings;
    std::unique_ptr<Listerra> control;
};

} // namespace
