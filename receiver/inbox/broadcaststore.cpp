/*
 * Keeps the broadcast list, newest first, in one settings section and reaches it only through
 * read() and write(). Each change opens a batch of the settings store and writes its keys with
 * write(), which remembers the first failure's reason. It then ends with commit(), which closes
 * the batch and settles lastError(). count() bounds the stored number, so the loops over record
 * keys stay within 1..100.
 */
#include "broadcaststore.h"

#include "components/receiverprotocol/messages.h"
#include "platform/settingsstore.h"
#include "receiver/session/settingsnames.h"

#include <algorithm>
#include <limits>

namespace listerra {

const QString BroadcastStore::kApp = settingsnames::kApp;
const QString BroadcastStore::kSection = settingsnames::kBCasts;
const QString BroadcastStore::kCountKey = settingsnames::kBCastCount;
const QString BroadcastStore::kLastIdKey = settingsnames::kBCastLastID;
const QString BroadcastStore::kRecordPrefix = settingsnames::kBCastRecordPrefix;

BroadcastStore::BroadcastStore(platform::SettingsStore& settings) : m_settings(settings) {}

QString BroadcastStore::recordKey(int i)
{
    return kRecordPrefix + QString::number(i);
}

QString BroadcastStore::read(const QString& key, const QString& defaultValue) const
{
    return m_settings.read(kApp, kSection, key, defaultValue);
}

void BroadcastStore::write(const QString& key, const QString& value, bool& ok)
{
    // The store write still runs after an earlier failure; only the first failure's reason is
    // kept.
    if (!m_settings.write(kApp, kSection, key, value) && ok) {
        ok = false;
        m_lastError = m_settings.lastError();
    }
}

bool BroadcastStore::commit(bool ok)
{
    // The batch is committed even when a write failed, so the batch the caller opened is ended;
    // its error counts only if nothing failed before.
    if (!m_settings.commitBatch() && ok) {
        ok = false;
        m_lastError = m_settings.lastError();
    }
    if (ok)
        m_lastError.clear();
    else if (m_lastError.isEmpty())
        m_lastError = QStringLiteral("The stored broadcasts could not be written.");
    return ok;
}

int BroadcastStore::count() const
{
    const qint64 n = receiverprotocol::leadingNumber64(read(kCountKey, QStringLiteral("0")));
    // A stored count of 250 reads as 100, and a negative one as 0.
    return int(std::clamp<qint64>(n, 0, kMaxRecords));
}

QStringList BroadcastStore::records() const
{
    const int n = count();
    QStringList out;
    out.reserve(n);
    for (int i = 1; i <= n; ++i)
        out.append(read(recordKey(i)));
    return out;
}

QString BroadcastStore::lastId() const
{
    return read(kLastIdKey, QStringLiteral("0"));
}

bool BroadcastStore::setLastId(const QString& id)
{
    m_settings.beginBatch();
    bool ok = true;
    write(kLastIdKey, id, ok);
    return commit(ok);
}

bool BroadcastStore::store(const QString& record)
{
    return storeNewest(QStringList{record});
}

bool BroadcastStore::storeNewest(const QStringList& newestFirst,
                                 const std::optional<QString>& lastId)
{
    const int n = count();
    const int added = int(std::min<qsizetype>(newestFirst.size(), kMaxRecords));
    // With 100 stored and 3 new, added is 3 and kept is 97; with 150 new, only the first 100 are
    // taken and none are kept.
    const int kept = std::min(n, kMaxRecords - added);

    // Every record is read before the first is written.
    QStringList older;
    older.reserve(kept);
    // With nothing to add, no record is read or written; only the last ID, when given, goes into
    // the batch.
    if (added > 0) {
        for (int i = 1; i <= kept; ++i)
            older.append(read(recordKey(i)));
    }

    m_settings.beginBatch();
    bool ok = true;
    if (lastId)
        write(kLastIdKey, *lastId, ok);
    if (added > 0) {
        for (int i = 0; i < added; ++i)
            write(recordKey(i + 1), newestFirst[i], ok);
        for (int i = 0; i < kept; ++i)
            write(recordKey(added + i + 1), older[i], ok);
        write(kCountKey, QString::number(added + kept), ok);
    }
    return commit(ok);
}

bool BroadcastStore::deleteMessage(const QString& text)
{
    const int n = count();
    for (int i = 1; i <= n; ++i) {
        if (read(recordKey(i)) != text)
            continue;
        m_settings.beginBatch();
        bool ok = true;
        // Each later record moves one key up; key n keeps its value, which is unread once the
        // count drops.
        if (i != n) {
            for (int j = i + 1; j <= n; ++j)
                write(recordKey(j - 1), read(recordKey(j)), ok);
        } else {
            write(recordKey(n), QString(), ok);
        }
        write(kCountKey, QString::number(n - 1), ok);
        return commit(ok);
    }
    // lastError() is cleared, as after a change that worked.
    m_lastError.clear();
    return true;
}

} // namespace listerra
