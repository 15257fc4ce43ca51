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
#include <QCryptographicHash>

namespace listerra {

namespace {

// The keyring entries of one account: each key carries a name made from the
// account's folder, so two accounts never share a password.
class AccountSecretStore final : public platform::SecretStore
{
public:
    AccountSecretStore(std::shared_ptr<platform::SecretStore> inner, const QString& folder)
        : m_inner(std::move(inner)),
          m_account(QString::fromLatin1(
              QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256)
                  .toHex()
                  .left(16)))
    {
    }
    QString readSecret(const QString& app, const QString& key) override
    {
        return m_inner->readSecret(app, key + QStringLiteral(" account ") + m_account);
    }
    bool writeSecret(const QString& app, const QString& key, const QString& value) override
    {
        return m_inner->writeSecret(app, key + QStringLiteral(" account ") + m_account, value);
    }
    QString lastError() const override { return m_inner->lastError(); }

private:
    std::shared_ptr<platform::SecretStore> m_inner;
    QString m_account;
};

} // namespace

ListerraServices ListerraServices::forAccount(const QString& settingsFolder)
{
    ListerraServices services;
    services.settings = std::make_shared<platform::IniSettingsStore>(settingsFolder);
    services.completePlatform();
    services.secrets = std::make_shared<AccountSecretStore>(services.secrets, settingsFolder);
    return services;
}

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
