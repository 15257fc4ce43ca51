#pragma once

#include "platform/secretstore.h"
#include "platform/settingsstore.h"

namespace platform {

class Clock;

// The user's secrets in the desktop keyring (Secret Service, through
// QtKeychain): service = app, key = key. Only where no keyring service exists
// at all does the secret go to the settings store instead: section
// "Settings", key = key, of the app's file (the INI settings files are
// readable by their owner only). A keyring that exists but fails (it does not
// answer in time, refuses access, reports an error) stores nothing anywhere:
// writeSecret returns false with lastError().
//
// Reading asks the keyring first and falls back to the settings store. A
// successful keyring write removes any value left in the settings store.
// Each keyring call waits for its answer through the clock (Clock::waitFor),
// at most timeoutMs milliseconds; other events run meanwhile.
class KeychainSecretStore : public SecretStore
{
public:
    KeychainSecretStore(SettingsStore& fallback, Clock& clock, int timeoutMs = 5000);

    QString readSecret(const QString& app, const QString& key) override;
    bool writeSecret(const QString& app, const QString& key, const QString& value) override;
    QString lastError() const override { return m_lastError; }

    // Whether the last keyring call was answered by the keyring (for hosts
    // that tell the user where the password lives).
    bool lastUsedKeyring() const { return m_lastUsedKeyring; }

    // How one keyring call ended.
    struct Answer
    {
        enum Kind
        {
            Stored,    // done: the entry was read, written or deleted
            NotFound,  // the keyring answered that it holds no such entry
            NoService, // there is no keyring service on this desktop
            Failed,    // the keyring exists but failed (or did not answer in time)
        } kind = Failed;
        QString text;  // the entry read
        QString error; // why it failed
    };
    enum class Operation
    {
        Read,
        Write,
        Delete
    };

protected:
    // One keyring call (tests replace it). The default runs a QtKeychain job
    // and waits for it on the clock.
    virtual Answer callKeyring(Operation op, const QString& app, const QString& key,
                               const QString& value);

private:
    SettingsStore& m_fallback;
    Clock& m_clock;
    int m_timeoutMs;
    QString m_lastError;
    bool m_lastUsedKeyring = false;
};

} // namespace platform
