#include "listerraservices.h"

#include "broadcastseam.h"
#include "registrationui.h"
#include "tray/qttraybackend.h"
#include "traybackend.h"

#include "platform/desktopshell.h"
#include "platform/inisettingsstore.h"
#include "platform/keychainsecretstore.h"
#include "platform/qtclock.h"
#include "platform/qtsoundplayer.h"
#include "platform/qttcpsocket.h"
#include "platform/systemnotifier.h"

#include <QApplication>

namespace listerra {

ListerraServices ListerraServices::defaults()
{
    ListerraServices services;
    services.completePlatform();
    return services;
}

void ListerraServices::completePlatform()
{
    if (!clock)
        clock = std::shared_ptr<platform::Clock>(&platform::QtClock::instance(),
                                                 [](platform::Clock*) {});
    if (!settings)
        settings = std::make_shared<platform::IniSettingsStore>();
    if (!secrets) {
        // The keyring store falls back to the settings store and waits on
        // the clock: keep both alive as long as the secret store is.
        auto keepSettings = settings;
        auto keepClock = clock;
        secrets = std::shared_ptr<platform::SecretStore>(
            new platform::KeychainSecretStore(*keepSettings, *keepClock),
            [keepSettings, keepClock](platform::SecretStore* s) { delete s; });
    }
    if (!shell)
        shell = std::make_shared<platform::DesktopShell>();
    if (!sound)
        sound = std::make_shared<platform::QtSoundPlayer>();
    if (!socket)
        socket = std::make_shared<platform::QtTcpSocket>();
    if (!notifier)
        notifier = std::make_shared<platform::LogindSystemNotifier>();
    // The notification-area icon needs a widget application; without one
    // (a console host) there is no icon.
    if (!tray) {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            tray = std::make_shared<QtTrayBackend>();
        else
            tray = std::make_shared<NullTrayBackend>();
    }
}

ListerraParts::ListerraParts() = default;
ListerraParts::ListerraParts(ListerraParts&&) noexcept = default;
ListerraParts& ListerraParts::operator=(ListerraParts&&) noexcept = default;
ListerraParts::~ListerraParts() = default;

} // namespace listerra
