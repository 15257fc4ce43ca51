#pragma once

#include "settingsstore.h"

#include <QHash>
#include <QList>
#include <QSet>

namespace platform {

// One INI file per application: <folder>/<app>.ini, sections as INI groups.
// The folder defaults to $XDG_CONFIG_HOME (else ~/.config) and is created when
// missing. Files are written by atomic replace and readable by their owner
// only. A missing or corrupt file reads as defaults; a line that cannot be read
// is skipped and the rest of the file still counts.
//
// As with the Windows profile functions, section and key names are compared
// without regard to case; a name keeps the spelling it was first written with.
// Application names are file names and are compared exactly.
//
// Values, section and key names are escaped in the file so that any text reads
// back exactly: "\\" for a backslash, "\n", "\r", "\t", "\0", "\xHH" for other
// control characters, "\s" for a space at either end, "\uHHHH" for a lone
// surrogate, and in names "\=", "\;", "\#", "\[", "\]". Other characters are
// stored as UTF-8.
//
// Reads see changes other store objects (or processes) made to the file: the
// file is read again when it has changed on disk. A write takes a lock file
// (<app>.ini.lock) for its read-modify-replace, so two programs of one user
// that write the same file lose none of each other's values. Writes that are not yet
// durable (inside a batch, or after a failed write) are kept in memory and
// re-applied on top of such changes.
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
    // The reason of the last failure; it stays until a later failure replaces it.
    QString lastError() const override;

    QString folder() const { return m_folder; }
    QString filePath(const QString& app) const;

    // Drops what is cached in memory, so the next read loads the file again.
    // Writes that are not yet durable are kept.
    void reload();

    // The text of one value, section or key name as it is stored in the file,
    // and back (exposed for tests).
    static QString escapeValue(const QString& text);
    static QString escapeName(const QString& text);
    static QString unescape(QStringView text);

private:
    struct Entry
    {
        QString name;
        QString value;
    };
    struct Section
    {
        QString name;
        QList<Entry> entries;
        QHash<QString, qsizetype> index; // folded key -> position in entries
    };
    struct AppData
    {
        QList<Section> sections;
        QHash<QString, qsizetype> index; // folded section -> position in sections
    };
    struct Change
    {
        QString section;
        QString key;
        QString value;
        bool remove = false;
        // section and key as compared (case-folded), filled when the change is queued
        QString foldedSection;
        QString foldedKey;
    };
    struct FileStamp
    {
        bool exists = false;
        qint64 device = 0;
        qint64 inode = 0;
        qint64 size = 0;
        qint64 mtimeSec = 0;
        qint64 mtimeNsec = 0;
        bool operator==(const FileStamp&) const = default;
    };
    struct AppCache
    {
        AppData data;
        FileStamp stamp;
        bool loaded = false;
        QList<Change> pending; // not yet durable, in order
    };

    AppCache& load(const QString& app) const;
    bool change(const QString& app, Change c);
    bool save(const QString& app);
    bool fail(const QString& error);

    static bool apply(AppData& data, const Change& c);
    static AppData parse(const QByteArray& bytes);
    static QByteArray serialize(const AppData& data);
    static FileStamp stampOf(const QString& path);

    QString m_folder;
    mutable QHash<QString, AppCache> m_cache;
    QSet<QString> m_dirty;
    int m_batchDepth = 0;
    QString m_lastError;
};

} // namespace platform
