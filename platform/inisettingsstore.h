#pragma once

#include "settingsstore.h"

#include <QHash>
#include <QMap>
#include <QSet>

namespace platform {

// One INI file per application: <folder>/<app>.ini, sections as INI groups.
// The folder defaults to $XDG_CONFIG_HOME (else ~/.config). Files are written
// by atomic replace and readable by their owner only. A missing or corrupt
// file reads as defaults.
class IniSettingsStore : public SettingsStore
{
public:
    explicit IniSettingsStore(QString folder = {});

    QString read(const QString& app, const QString& section, const QString& key,
                 const QString& defaultValue = {}) const override;
    bool write(const QString& app, const QString& section, const QString& key,
               const QString& value) override;
    bool remove(const QString& app, const QString& section, const QString& key) override;
    void beginBatch() override;
    bool commitBatch() override;
    QString lastError() const override;

    QString folder() const { return m_folder; }
    QString filePath(const QString& app) const;

    // Drops what is cached in memory, so the next read loads the file again.
    void reload();

private:
    using Section = QMap<QString, QString>;
    using AppData = QMap<QString, Section>;

    AppData& load(const QString& app) const;
    bool save(const QString& app);

    QString m_folder;
    mutable QHash<QString, AppData> m_cache;
    QSet<QString> m_dirty;
    int m_batchDepth = 0;
    QString m_lastError;
};

} // namespace platform
