#pragma once

#include <QString>

namespace platform {

// The per-user settings store: text values addressed by application, section
// and key. Any text (with "|", CR, LF, control characters) reads back exactly.
class SettingsStore
{
public:
    virtual ~SettingsStore() = default;

    virtual QString read(const QString& app, const QString& section, const QString& key,
                         const QString& defaultValue = {}) const = 0;

    // Stores one value. Outside a batch the value is durable when the call
    // returns; false (and lastError()) when it could not be written. The value
    // is kept in memory either way, so later reads in this run see it.
    virtual bool write(const QString& app, const QString& section, const QString& key,
                       const QString& value) = 0;

    // Removes one key; same durability as write().
    virtual bool remove(const QString& app, const QString& section, const QString& key) = 0;

    // Batches: between beginBatch() and commitBatch() writes go to memory only;
    // commitBatch() makes all of them durable as one unit (one atomic replace
    // per application file), so a crash leaves either every write of the batch
    // or none. Batches nest; only the outermost commit writes. Returns false
    // when a file could not be written.
    virtual void beginBatch() = 0;
    virtual bool commitBatch() = 0;

    // The reason of the last failed write or commit, empty when none failed.
    virtual QString lastError() const = 0;
};

// RAII helper: one batch for the lifetime of the object.
class SettingsBatch
{
public:
    explicit SettingsBatch(SettingsStore& store) : m_store(store) { m_store.beginBatch(); }
    ~SettingsBatch()
    {
        if (!m_committed)
            m_store.commitBatch();
    }
    bool commit()
    {
        m_committed = true;
        return m_store.commitBatch();
    }
    SettingsBatch(const SettingsBatch&) = delete;
    SettingsBatch& operator=(const SettingsBatch&) = delete;

private:
    SettingsStore& m_store;
    bool m_committed = false;
};

} // namespace platform
