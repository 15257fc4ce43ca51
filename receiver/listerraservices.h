#pragma once

#include <QString>

#include <functional>
#include <memory>

namespace platform {
class Clock;
class SecretStore;
class SettingsStore;
class Shell;
class SoundPlayer;
class SystemNotifier;
class TcpSocket;
} // namespace platform

namespace listerra {

class BroadcastSeam;
class RegistrationUi;
class TrayBackend;

// Everything the Listerra control uses from outside itself. A host normally
// lets the control build the real services (ListerraServices::defaults());
// tests hand in fakes. Members left empty are filled with the real service
// when the control is created: the control's own registration forms and
// broadcast store for the two seams, and a tray without an icon until the
// tray work brings the real one.
struct ListerraServices
{
    std::shared_ptr<platform::Clock> clock;             // QtClock::instance()
    std::shared_ptr<platform::SettingsStore> settings;  // IniSettingsStore ($XDG_CONFIG_HOME)
    std::shared_ptr<platform::SecretStore> secrets;     // keyring, settings as fallback
    std::shared_ptr<platform::Shell> shell;             // DesktopShell
    std::shared_ptr<platform::SoundPlayer> sound;       // QtSoundPlayer (alert sounds)
    std::shared_ptr<platform::TcpSocket> socket;        // QtTcpSocket
    std::shared_ptr<platform::SystemNotifier> notifier; // logind's resume notification
    std::shared_ptr<TrayBackend> tray;                  // no icon yet
    std::shared_ptr<RegistrationUi> registration;       // RegistrationController
    std::shared_ptr<BroadcastSeam> broadcasts;          // BroadcastStoreSeam
    // The local network address the log-on reports; empty: the socket's own
    // (the first non-loopback IPv4 address of an interface that is up).
    std::function<QString()> localAddress;

    // The real platform services and tray. The two seams stay empty, so that
    // a control made with these builds its own registration and broadcast
    // store.
    static ListerraServices defaults();
    // Fills every empty platform service and the tray as defaults() does.
    void completePlatform();
    // completePlatform(), and seams that do nothing for empty seams.
    void completeWithDefaults();
};

} // namespace listerra
