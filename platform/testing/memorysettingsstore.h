#pragma once

#include "../settingsstore.h"

#include <QMap>
#include <QSet>

#include <tuple>

namespace platform::testing {

// A settings store held in memory. Tests can make it fail writes and inspect
// what was committed (durable) apart from what is only pending in a batch.
// Like the INI store, section and key names are compared without regard to
// case and keep the spelling they were first written with; application names
// are compared exactly. A write that fails stays in memory (reads see it) and
// becomes durable with the next successful write or commit of its application.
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
    QMap<Key, QString> durableValues() const;
    // Every committed key and value of one section (names as first written).
    QMap<QString, QString> durableSection(const QString& app, const QString& section) const;

private:
    struct Value
    {
        Key spelled; // names as first written
        QString value;
    };
    static Key fold(const QString& app, const QString& section, const QString& key);
    bool commitApps(QSet<QString> apps);

    QMap<Key, Value> m_live;    // by application, folded section, folded key
    QMap<Key, Value> m_durable; // the same, as last committed
    QSet<QString> m_dirty;      // applications with changes not yet durable
    int m_batchDepth = 0;
    bool m_failWrites = false;
    int m_commits = 0;
    QString m_lastError;
};

} // namespace platform::testing
