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

// The platform services the Listerra control runs on. A host normally lets
// the control build the real ones (ListerraServices::defaults()); tests hand
// in fakes. Members left empty are filled with the real service when the
// control is created.
struct ListerraServices
{
    std::shared_ptr<platform::Clock> clock;             // QtClock::instance()
    std::shared_ptr<platform::SettingsStore> settings;  // IniSettingsStore ($XDG_CONFIG_HOME)
    std::shared_ptr<platform::SecretStore> secrets;     // keyring, settings as fallback
    std::shared_ptr<platform::Shell> shell;             // DesktopShell
    std::shared_ptr<platform::SoundPlayer> sound;       // QtSoundPlayer (alert sounds)
    std::shared_ptr<platform::TcpSocket> socket;        // QtTcpSocket
    std::shared_ptr<platform::SystemNotifier> notifier; // logind's resume notification
    std::shared_ptr<TrayBackend> tray;                  // QtTrayBackend (none without widgets)
    // The local network address the log-on reports; empty: the socket's own
    // (the first non-loopback IPv4 address of an interface that is up).
    std::function<QString()> localAddress;

    // The real platform services and tray.
    static ListerraServices defaults();
    // The same for another account in the same process: settings in
    // settingsFolder, the password in the keyring under that folder.
    static ListerraServices forAccount(const QString& settingsFolder);
    // Fills every empty member as defaults() does.
    void completePlatform();
};

// The parts of one control that a host (or a test) may hand in instead of
// the control's own. The control owns them. Empty members: the control makes
// its own registration (RegistrationController with its forms) and broadcast
// seam (its ControlBroadcasts); a seam handed in takes the broadcasts the
// session hands over instead.
struct ListerraParts
{
    ListerraParts();
    ListerraParts(ListerraParts&&) noexcept;
    ListerraParts& operator=(ListerraParts&&) noexcept;
    ~ListerraParts();

    std::unique_ptr<RegistrationUi> registration;
    std::unique_ptr<BroadcastSeam> broadcasts;
};

} // namespace listerra
