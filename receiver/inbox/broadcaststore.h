#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace platform {
class SettingsStore;
}

namespace listerra {

// The stored broadcasts: section "BCasts" of the receiver's settings
// ("TarvoPVT"). "BCastCount" holds n (0 to 100), "BCAST_1" the newest record
// through "BCAST_<n>" the oldest, "BCastLastID" the ID of the newest broadcast
// stored. Keys numbered above n may still hold an old record; nothing reads
// them.
//
// Each change (one stored arrival, one deletion) is written as one batch of
// the settings store, so a crash leaves either the list before it or the list
// after it. Failures are returned and kept in lastError(); nothing throws.
class BroadcastStore
{
public:
    static constexpr int kMaxRecords = 100;

    static const QString kApp;          // "TarvoPVT"
    static const QString kSection;      // "BCasts"
    static const QString kCountKey;     // "BCastCount"
    static const QString kLastIdKey;    // "BCastLastID"
    static const QString kRecordPrefix; // "BCAST_"

    explicit BroadcastStore(platform::SettingsStore& settings);

    // "BCAST_<i>".
    static QString recordKey(int i);

    // The number in "BCastCount", kept within 0..100.
    int count() const;
    // Records 1..count(), newest first.
    QStringList records() const;
    // The text of "BCastLastID" ("0" when absent).
    QString lastId() const;
    bool setLastId(const QString& id);

    // Puts a record at "BCAST_1" and moves the others one key down; the oldest
    // drops out once 100 are stored.
    bool store(const QString& record);

    // Several records at once, newest first: the same keys and values as
    // storing them one by one, oldest first, and then writing lastId (when
    // given) to "BCastLastID", but with every record read and written once,
    // all in one batch.
    bool storeNewest(const QStringList& newestFirst,
                     const std::optional<QString>& lastId = std::nullopt);

    // Removes the first stored record equal to text (every character, the
    // final line feed included): the records after it move one key up, the
    // last key keeps its old value (or is emptied when the removed record was
    // the last) and the count goes down by one. No equal record: nothing is
    // written, and the result is true.
    bool deleteMessage(const QString& text);

    // The reason of the last failed write, empty when the last change worked.
    QString lastError() const { return m_lastError; }

private:
    QString read(const QString& key, const QString& defaultValue = {}) const;
    void write(const QString& key, const QString& value, bool& ok);
    bool commit(bool ok);

    platform::SettingsStore& m_settings;
    QString m_lastError;
};

} // namespace listerra
