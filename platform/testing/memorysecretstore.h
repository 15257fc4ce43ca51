#pragma once

#include "platform/secretstore.h"

#include <QMap>
#include <QPair>

#include <functional>

namespace platform::testing {

// A secret store held in memory, for tests.
class MemorySecretStore : public platform::SecretStore
{
public:
    QString readSecret(const QString& app, const QString& key) override
    {
        ++reads;
        return m_values.value({app, key});
    }
    bool writeSecret(const QString& app, const QString& key, const QString& value) override
    {
        ++writes;
        if (onWrite)
            onWrite(); // a keyring call lets other events run
        if (failWrites) {
            m_lastError = QStringLiteral("The secret could not be stored.");
            return false;
        }
        m_lastError.clear();
        m_values.insert({app, key}, value);
        return true;
    }
    QString lastError() const override { return m_lastError; }

    bool contains(const QString& app, const QString& key) const
    {
        return m_values.contains({app, key});
    }

    bool failWrites = false;
    // Runs at the start of every write, as events run while a keyring answers.
    std::function<void()> onWrite;
    int reads = 0;
    int writes = 0;

private:
    QMap<QPair<QString, QString>, QString> m_values;
    QString m_lastError;
};

} // namespace platform::testing
