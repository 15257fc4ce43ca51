/*
 * Wraps another settings store by reference: reads and beginBatch pass straight through, while
 * write, remove and commitBatch first finish on the inner store and then call the probe, so the
 * probe sees the inner store's state right after each change.
 */
#pragma once

#include "../settingsstore.h"

#include <functional>

namespace platform::testing {

// Passes everything on to another store and calls a probe after every write,
// removal and commit: the moments a crash could strike.
class ProbingSettingsStore : public SettingsStore
{
public:
    enum Moment
    {
        AfterWrite,
        AfterCommit
    };

    // The inner store is held by reference and must outlive this wrapper.
    ProbingSettingsStore(SettingsStore& inner, std::function<void(Moment)> probe)
        : m_inner(inner), m_probe(std::move(probe))
    {
    }

    QString read(const QString& app, const QString& section, const QString& key,
                 const QString& defaultValue = {}) const override
    {
        return m_inner.read(app, section, key, defaultValue);
    }
    bool write(const QString& app, const QString& section, const QString& key,
               const QString& value) override
    {
        // The probe runs whether the inner write succeeded or not.
        const bool ok = m_inner.write(app, section, key, value);
        ++writes;
        m_probe(AfterWrite);
        return ok;
    }
    bool remove(const QString& app, const QString& section, const QString& key) override
    {
        const bool ok = m_inner.remove(app, section, key);
        // A removal reports the same moment as a write.
        m_probe(AfterWrite);
        return ok;
    }
    void beginBatch() override { m_inner.beginBatch(); }
    bool commitBatch() override
    {
        const bool ok = m_inner.commitBatch();
        // Probed after every commitBatch, including a nested one that commits nothing.
        m_probe(AfterCommit);
        return ok;
    }
    QString lastError() const override { return m_inner.lastError(); }

    int writes = 0; // writes passed on

private:
    SettingsStore& m_inner;
    std::function<void(Moment)> m_probe;
};

} // namespace platform::testing
