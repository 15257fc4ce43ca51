#include "listerraservices.h"

#include "broadcastseam.h"
#include "platform/desktopshell.h"
#include "platform/inisettingsstore.h"
#include "platform/qtclock.h"
#include "platform/qtsoundplayer.h"
#include "platform/qttcpsocket.h"
#include "platform/systemnotifier.h"
#include "registrationui.h"
#include "session/keychainsecretstore.h"
#include "tray/traybackend.h"

namespace listerra {

ListerraServices ListerraServices::defaults()
{
    ListerraServices services;
    services.completePlatform();
    return services;
}

void ListerraServices::completeWithDefaults()
{
    completePlatform();
    if (!registration)
        registration = std::make_shared<NullRegistrationUi>();
    if (!broadcasts)
        broadcasts = std::make_shared<BroadcastSeam>();
}

void ListerraServices::completePlatform()
{
    if (!clock)
        clock = std::shared_ptr<platform::Clock>(&platform::QtClock::instance(),
                                                 [](platform::Clock*) {});
    if (!settings)
        settings = std::make_shared<platform::IniSettingsStore>();
    if (!secrets) {
        // The keyring store falls back to the settings store: keep it alive
        // as long as the secret store is.
        auto keep = settings;
        secrets = std::shared_ptr<platform::SecretStore>(
            new KeychainSecretStore(*keep), [keep](platform::SecretStore* s) { delete s; });
    }
    if (!shell)
        shell = std::make_shared<platform::DesktopShell>();
    if (!sound)
        sound = std::make_shared<platform::QtSoundPlayer>();
    if (!socket)
        socket = std::make_shared<platform::QtTcpSocket>();
    if (!notifier)
        notifier = std::make_shared<platform::LogindSystemNotifier>();
    if (!tray)
        tray = std::make_shared<NullTrayBackend>();
}

} // namespace listerra
