#pragma once

#include "../settingsstore.h"

#include <QMap>

namespace platform::testing {

// A settings store held in memory. Tests can make it fail writes and inspect
// what was committed (durable) apart from what is only pending in a batch.
class MemorySettingsStore : public SettingsStore
{
public:
    QString read(const QString& app, const QString& section, const QString& key,
                 const QString& defaultValue = {}) const override;
    bool write(const QString& app, const QString& section, const QString& key,
               const QString& value) override;
    bool remove(const QString& app, const QString& section, const QString& key) override;
    void beginBatch() override;
    bool commitBatch() override;
    QString lastError() const override { return m_lastError; }

    // From now on every write or commit fails (as a full disk would).
    void setFailWrites(bool fail) { m_failWrites = fail; }
    // What a crash right now would leave behind: the last committed state.
    QString durable(const QString& app, const QString& section, const QString& key,
                    const QString& defaultValue = {}) const;
    int commitCount() const { return m_commits; }

    using Key = std::tuple<QString, QString, QString>;
    QMap<Key, QString> durableValues() const { return m_durable; }

private:
    QMap<Key, QString> m_live;
    QMap<Key, QString> m_durable;
    int m_batchDepth = 0;
    bool m_failWrites = false;
    int m_commits = 0;
    QString m_lastError;
};

} // namespace platform::testing
