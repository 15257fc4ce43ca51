#pragma once

#include "platform/secretstore.h"
#include "platform/settingsstore.h"

namespace listerra {

// The user's secrets in the desktop keyring (Secret Service, through
// QtKeychain): service = app, key = key. Where no keyring answers, the secret
// goes to the settings store instead: section "Settings", key = key, of the
// app's file (the INI settings files are readable by their owner only).
//
// Reading asks the keyring first and falls back to the settings store. A
// successful keyring write removes any value left in the settings store.
// Each keyring call runs its job in a nested event loop for at most
// timeoutMs milliseconds.
class KeychainSecretStore : public platform::SecretStore
{
public:
    explicit KeychainSecretStore(platform::SettingsStore& fallback, int timeoutMs = 5000);

    QString readSecret(const QString& app, const QString& key) override;
    bool writeSecret(const QString& app, const QString& key, const QString& value) override;
    QString lastError() const override { return m_lastError; }

    // Whether the last keyring call was answered by the keyring (for hosts
    // that tell the user where the password lives).
    bool lastUsedKeyring() const { return m_lastUsedKeyring; }

private:
    platform::SettingsStore& m_fallback;
    int m_timeoutMs;
    QString m_lastError;
    bool m_lastUsedKeyring = false;
};

} // namespace listerra
