#pragma once

#include <QString>

namespace platform {

// Where the user's secrets (the log-on password) are kept: the desktop keyring
// when one answers, otherwise a private fallback. Never logged, never shown.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    // The stored secret, or an empty text when there is none.
    virtual QString readSecret(const QString& app, const QString& key) = 0;
    // False with lastError() when the secret could not be stored anywhere.
    virtual bool writeSecret(const QString& app, const QString& key, const QString& value) = 0;
    virtual QString lastError() const = 0;
};

} // namespace platform
