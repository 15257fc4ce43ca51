/*
 * Keeps two maps of the same shape: live values, which reads and writes use, and durable values,
 * copied from live per application when a commit succeeds. Writes and removals mark their
 * application dirty. Outside a batch they commit that application at once; inside one, the
 * outermost commitBatch commits every dirty application together. Keys are compared folded, while
 * each entry carries its first-written spelling for the inspection methods.
 */
#include "memorysettingsstore.h"

namespace platform::testing {

MemorySettingsStore::Key MemorySettingsStore::fold(const QString& app, const QString& section,
                                                   const QString& key)
{
    // Only section and key are folded: ("A","Window","Width") and ("A","WINDOW","width") share an
    // entry, but application "a" is another one.
    return {app, section.toCaseFolded(), key.toCaseFolded()};
}

QString MemorySettingsStore::read(const QString& app, const QString& section, const QString& key,
                                  const QString& defaultValue) const
{
    // Reads the live map, so a write whose commit failed is still seen.
    const auto it = m_live.constFind(fold(app, section, key));
    return it == m_live.cend() ? defaultValue : it->value;
}

QString MemorySettingsStore::durable(const QString& app, const QString& section, const QString& key,
                                     const QString& defaultValue) const
{
    const auto it = m_durable.constFind(fold(app, section, key));
    return it == m_durable.cend() ? defaultValue : it->value;
}

bool MemorySettingsStore::write(const QString& app, const QString& section, const QString& key,
                                const QString& value)
{
    const Key k = fold(app, section, key);
    auto it = m_live.find(k);
    if (it == m_live.end()) {
        // A section already present keeps its spelling for new keys too.
        QString sectionName = section;
        for (auto s = m_live.cbegin(); s != m_live.cend(); ++s) {
            if (std::get<0>(s.key()) == app && std::get<1>(s.key()) == std::get<1>(k)) {
                sectionName = std::get<1>(s->spelled);
                break;
            }
        }
        m_live.insert(k, Value{{app, sectionName, key}, value});
    } else {
        // An existing entry keeps its first spelling of the key; only the value changes.
        it->value = value;
    }
    // Marked before committing, so a failed commit leaves the application dirty for the next one.
    m_dirty.insert(app);
    if (m_batchDepth > 0)
        return true;
    return commitApps({app});
}

bool MemorySettingsStore::remove(const QString& app, const QString& section, const QString& key)
{
    // Removing an absent key still marks the application dirty and commits it.
    m_live.remove(fold(app, section, key));
    m_dirty.insert(app);
    if (m_batchDepth > 0)
        return true;
    return commitApps({app});
}

void MemorySettingsStore::beginBatch()
{
    ++m_batchDepth;
}

bool MemorySettingsStore::commitBatch()
{
    if (m_batchDepth == 0)
        return true; // unbalanced commit: nothing is open
    // Nested batches: only the outermost commitBatch commits.
    if (--m_batchDepth > 0)
        return true;
    if (m_dirty.isEmpty())
        return true;
    return commitApps(m_dirty);
}

bool MemorySettingsStore::commitApps(QSet<QString> apps)
{
    // On failure neither durable values nor the dirty set change.
    if (m_failWrites) {
        m_lastError = QStringLiteral("Could not write the settings (writes are set to fail).");
        return false;
    }
    // The application's durable entries are replaced wholesale, so keys removed from live vanish
    // too.
    for (auto it = m_durable.begin(); it != m_durable.end();) {
        if (apps.contains(std::get<0>(it.key())))
            it = m_durable.erase(it);
        else
            ++it;
    }
    for (auto it = m_live.cbegin(); it != m_live.cend(); ++it) {
        if (apps.contains(std::get<0>(it.key())))
            m_durable.insert(it.key(), *it);
    }
    for (const QString& app : apps)
        m_dirty.remove(app);
    ++m_commits;
    return true;
}

QMap<MemorySettingsStore::Key, QString> MemorySettingsStore::durableValues() const
{
    QMap<Key, QString> out;
    for (auto it = m_durable.cbegin(); it != m_durable.cend(); ++it)
        out.insert(it->spelled, it->value);
    return out;
}

QMap<QString, QString> MemorySettingsStore::durableSection(const QString& app,
                                                           const QString& section) const
{
    QMap<QString, QString> out;
    for (auto it = m_durable.cbegin(); it != m_durable.cend(); ++it) {
        // Names here are compared exactly as spelled, not folded.
        if (std::get<0>(it->spelled) == app && std::get<1>(it->spelled) == section)
            out.insert(std::get<2>(it->spelled), it->value);
    }
    return out;
}

} // namespace platform::testing
