/*
 * Keeps per-application settings in INI files. parse turns a file into ordered sections and
 * entries with case-folded hash indexes, apply edits that model, and serialize writes it back with
 * escaping. load caches each application's parsed file against a stat stamp and replays its
 * pending changes on top of it. change applies an edit in memory, queues it as pending and,
 * outside a batch, calls save, which under a lock file reloads, serializes and atomically replaces
 * the file, then clears pending. m_dirty holds the applications with changes not yet on disk;
 * commitBatch saves them when the outermost batch closes.
 */
#include "inisettingsstore.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <sys/stat.h>

namespace platform {

namespace {

constexpr qint64 kMaxFileSize = 256 * 1024 * 1024; // larger files are not settings
// How long a write waits for another writer of the same file, and when a lock
// left by a program that died counts as stale.
constexpr int kLockWaitMs = 10000;
constexpr int kStaleLockMs = 30000;

QString fold(const QString& name)
{
    // Full Unicode case folding, so "Window" and "WINDOW" give the same lookup key while the
    // stored name keeps its own spelling.
    return name.toCaseFolded();
}

bool isAsciiBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QStringView trimBlanks(QStringView s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    // Only spaces and tabs count as blanks; other whitespace stays part of the text.
    while (b < e && isAsciiBlank(s[b]))
        ++b;
    // A blank after a backslash is part of an escape, not padding.
    while (e > b && isAsciiBlank(s[e - 1])) {
        // Counts the backslashes just before the blank: an odd count means the last one escapes
        // it, so trimming stops. For example, a, backslash, space keeps the space, while a, two
        // backslashes, space drops it.
        qsizetype slashes = 0;
        for (qsizetype i = e - 2; i >= b && s[i] == QLatin1Char('\\'); --i)
            ++slashes;
        if (slashes % 2 == 1)
            break;
        --e;
    }
    return s.sliced(b, e - b);
}

// Position of the first c that is not escaped by a backslash, or -1.
qsizetype findUnescaped(QStringView s, QChar c, qsizetype from = 0)
{
    for (qsizetype i = from; i < s.size(); ++i) {
        // A backslash skips the character after it, so an escaped c is never matched.
        if (s[i] == QLatin1Char('\\'))
            ++i;
        else if (s[i] == c)
            return i;
    }
    return -1;
}

int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

void appendHex(QString& out, char prefix, unsigned value, int digits)
{
    // Writes value as exactly `digits` uppercase hex digits, most significant first; prefix 'x',
    // value 0x1B and 2 digits give \x1B.
    static const char hex[] = "0123456789ABCDEF";
    out += QLatin1Char('\\');
    out += QLatin1Char(prefix);
    for (int d = digits - 1; d >= 0; --d)
        out += QLatin1Char(hex[(value >> (4 * d)) & 0xF]);
}

QString escape(const QString& text, bool name)
{
    QString out;
    out.reserve(text.size() + text.size() / 8 + 8);
    const qsizetype n = text.size();
    // Bounds of the leading and trailing runs of spaces. Only spaces there become \s, since
    // trimBlanks would drop them when the file is read. For an all-space text lastNonSpace ends at
    // -1, so every space is escaped.
    qsizetype firstNonSpace = 0;
    while (firstNonSpace < n && text[firstNonSpace] == QLatin1Char(' '))
        ++firstNonSpace;
    qsizetype lastNonSpace = n - 1;
    while (lastNonSpace >= 0 && text[lastNonSpace] == QLatin1Char(' '))
        --lastNonSpace;

    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        switch (u) {
        case '\\':
            out += QLatin1String("\\\\");
            continue;
        case '\n':
            out += QLatin1String("\\n");
            continue;
        case '\r':
            out += QLatin1String("\\r");
            continue;
        case '\t':
            out += QLatin1String("\\t");
            continue;
        case 0:
            out += QLatin1String("\\0");
            continue;
        case ' ':
            if (i < firstNonSpace || i > lastNonSpace)
                out += QLatin1String("\\s");
            else
                out += c;
            continue;
        case '=':
        case ';':
        case '#':
        case '[':
        case ']':
            // In names these characters would read as a header bracket, key separator or comment
            // start, so they get a backslash. Values keep them plain because parse splits a line
            // at its first unescaped '=' and takes comments only at the line start.
            if (name)
                out += QLatin1Char('\\');
            out += c;
            continue;
        default:
            break;
        }
        // Remaining C0 controls and DEL become \xHH; 0x1B gives \x1B.
        if (u < 0x20 || u == 0x7F) {
            appendHex(out, 'x', u, 2);
        } else if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            out += c;
            out += text[++i];
        } else if (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF) {
            appendHex(out, 'u', u, 4); // not representable as UTF-8 on its own
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

QString IniSettingsStore::escapeValue(const QString& text)
{
    return escape(text, false);
}

QString IniSettingsStore::escapeName(const QString& text)
{
    return escape(text, true);
}

QString IniSettingsStore::unescape(QStringView s)
{
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        if (++i >= s.size())
            break; // a lone backslash at the end
        const QChar e = s[i];
        switch (e.unicode()) {
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case '0':
            out += QChar(0);
            break;
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'x':
        case 'u': {
            const int digits = e == QLatin1Char('x') ? 2 : 4;
            unsigned value = 0;
            // All digits must lie inside s. A string ending in backslash, x, 4 fails this, so the
            // result ends in "x4".
            bool ok = i + digits < s.size();
            for (int d = 1; ok && d <= digits; ++d) {
                const int h = hexValue(s[i + d]);
                ok = h >= 0;
                value = value * 16 + unsigned(h);
            }
            if (ok) {
                out += QChar(char16_t(value));
                i += digits;
            } else {
                out += e; // malformed: keep the letter
            }
            break;
        }
        default:
            out += e; // "\\", "\=", "\;", "\[" ... stand for themselves
            break;
        }
    }
    return out;
}

IniSettingsStore::IniSettingsStore(QString folder) : m_folder(std::move(folder))
{
    if (m_folder.isEmpty()) {
        const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
        // Relative values of XDG_CONFIG_HOME are to be ignored.
        m_folder = !xdg.isEmpty() && QDir::isAbsolutePath(xdg)
                       ? xdg
                       : QDir::homePath() + QLatin1String("/.config");
    }
}

QString IniSettingsStore::filePath(const QString& app) const
{
    // The application name becomes a plain file name: anything but letters,
    // digits, '-', '_', ' ' and inner dots is written as %XX, so a name can
    // never point outside the folder or clash with another name.
    QString name;
    // An empty name would give a bare ".ini". A lone '%' cannot come from any nonempty name,
    // because '%' is itself written as %25.
    if (app.isEmpty())
        name = QStringLiteral("%");
    const QByteArray utf8 = app.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                           (b >= '0' && b <= '9') || b == '-' || b == '_' || b == ' ' ||
                           (b == '.' && i > 0);
        if (plain)
            name += QLatin1Char(char(b));
        else
            name += QStringLiteral("%%1").arg(unsigned(b), 2, 16, QLatin1Char('0')).toUpper();
    }
    return m_folder + QLatin1Char('/') + name + QLatin1String(".ini");
}

IniSettingsStore::FileStamp IniSettingsStore::stampOf(const QString& path)
{
    FileStamp stamp;
    struct stat st
    {
    };
    // A path that cannot be stat'ed counts as absent, with every other field zero. Device and
    // inode reveal a replaced file even when its size and time match.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = qint64(st.st_dev);
    stamp.inode = qint64(st.st_ino);
    stamp.size = qint64(st.st_size);
    stamp.mtimeSec = qint64(st.st_mtim.tv_sec);
    stamp.mtimeNsec = qint64(st.st_mtim.tv_nsec);
    return stamp;
}

IniSettingsStore::AppData IniSettingsStore::parse(const QByteArray& bytes)
{
    AppData data;
    QByteArrayView rest(bytes);
    // A UTF-8 byte order mark at the start is skipped.
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);

    qsizetype current = -1; // keys before the first section header are ignored
    while (!rest.isEmpty()) {
        // Splits at '\n' and drops one trailing '\r', so both LF and CRLF files read the same.
        qsizetype nl = rest.indexOf('\n');
        QByteArrayView raw = nl < 0 ? rest : rest.first(nl);
        rest = nl < 0 ? QByteArrayView() : rest.sliced(nl + 1);
        if (raw.endsWith('\r'))
            raw.chop(1);
        if (raw.contains('\0'))
            continue; // binary garbage
        // A fresh stateless decoder per line, so a bad byte sequence rejects only its own line.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                         QStringDecoder::Flag::ConvertInitialBom);
        const QString text = decoder.decode(raw);
        if (decoder.hasError())
            continue; // not UTF-8: not ours
        const QStringView line = trimBlanks(text);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;

        if (line.startsWith(QLatin1Char('['))) {
            // The name ends at the first unescaped ']'; anything after it on the line is ignored.
            const qsizetype close = findUnescaped(line, QLatin1Char(']'), 1);
            if (close < 0) {
                current = -1; // a broken header: its keys are skipped too
                continue;
            }
            // Trimmed before unescaping, so escaped end spaces (\s) survive.
            const QString name = unescape(trimBlanks(line.sliced(1, close - 1)));
            const QString key = fold(name);
            auto it = data.index.constFind(key);
            if (it != data.index.cend()) {
                current = *it; // a repeated section adds to the first one
            } else {
                current = data.sections.size();
                data.sections.append(Section{name, {}, {}});
                data.index.insert(key, current);
            }
            continue;
        }

        // Key and value split at the first unescaped '='. A line without one, or one before any
        // valid header, is skipped.
        const qsizetype eq = findUnescaped(line, QLatin1Char('='));
        if (eq < 0 || current < 0)
            continue;
        const QString name = unescape(trimBlanks(line.first(eq)));
        Section& section = data.sections[current];
        const QString key = fold(name);
        if (section.index.contains(key))
            continue; // the first of repeated keys counts
        section.index.insert(key, section.entries.size());
        // The value is everything after the '=', trimmed and unescaped: "Name = a\s" gives key
        // "Name" and value "a ".
        section.entries.append(Entry{name, unescape(trimBlanks(line.sliced(eq + 1)))});
    }
    return data;
}

QByteArray IniSettingsStore::serialize(const AppData& data)
{
    QString text;
    for (const Section& section : data.sections) {
        // Sections with no entries are not written, so removing a section's last key drops its
        // header from the file.
        if (section.entries.isEmpty())
            continue;
        // A blank line separates each section from the one before it.
        if (!text.isEmpty())
            text += QLatin1Char('\n');
        text += QLatin1Char('[') + escapeName(section.name) + QLatin1String("]\n");
        for (const Entry& e : section.entries) {
            text += escapeName(e.name);
            text += QLatin1Char('=');
            text += escapeValue(e.value);
            text += QLatin1Char('\n');
        }
    }
    // Written as UTF-8 without a byte order mark.
    return text.toUtf8();
}

// Returns whether data changed: removing a missing key, or writing the value already stored,
// returns false.
bool IniSettingsStore::apply(AppData& data, const Change& c)
{
    const QString sectionKey = fold(c.section);
    const QString key = fold(c.key);
    auto sit = data.index.constFind(sectionKey);
    if (c.remove) {
        if (sit == data.index.cend())
            return false;
        Section& section = data.sections[*sit];
        const auto kit = section.index.constFind(key);
        if (kit == section.index.cend())
            return false;
        // Removing shifts later entries down, so the key index is rebuilt. Removing entry 1 of 3
        // moves entry 2 to position 1.
        section.entries.removeAt(*kit);
        section.index.clear();
        for (qsizetype i = 0; i < section.entries.size(); ++i)
            section.index.insert(fold(section.entries[i].name), i);
        return true;
    }
    // A new section keeps the caller's spelling, and later writes in other case reuse it.
    if (sit == data.index.cend()) {
        sit = data.index.insert(sectionKey, data.sections.size());
        data.sections.append(Section{c.section, {}, {}});
    }
    Section& section = data.sections[*sit];
    const auto kit = section.index.constFind(key);
    if (kit == section.index.cend()) {
        section.index.insert(key, section.entries.size());
        section.entries.append(Entry{c.key, c.value});
        return true;
    }
    Entry& entry = section.entries[*kit];
    if (entry.value == c.value)
        return false;
    // Only the value changes; the key keeps the spelling it was first written with.
    entry.value = c.value;
    return true;
}

IniSettingsStore::AppCache& IniSettingsStore::load(const QString& app) const
{
    // Adds an empty cache entry for an application seen the first time; m_cache is mutable so this
    // const read path can fill it.
    AppCache& cache = m_cache[app];
    const QString path = filePath(app);
    const FileStamp stamp = stampOf(path);
    // The parsed data is reused while the file's stamp is unchanged; an entry not yet loaded
    // always reads the file.
    if (cache.loaded && stamp == cache.stamp)
        return cache;

    cache.data = AppData();
    // A missing, oversized or unreadable file gives empty data, so reads fall back to their
    // defaults.
    if (stamp.exists && stamp.size <= kMaxFileSize) {
        QFile file(path);
        // Reads at most the size seen by stat.
        if (file.open(QIODevice::ReadOnly))
            cache.data = parse(file.read(stamp.size));
    }
    // Changes not yet on disk are replayed in order over the fresh contents, so edits by other
    // writers and our own both show.
    for (const Change& c : std::as_const(cache.pending))
        apply(cache.data, c);
    cache.stamp = stamp;
    cache.loaded = true;
    return cache;
}

QString IniSettingsStore::read(const QString& app, const QString& section, const QString& key,
                               const QString& defaultValue) const
{
    // Every read goes through load, so it rereads the file when the file changed on disk.
    const AppData& data = load(app).data;
    const auto sit = data.index.constFind(fold(section));
    if (sit == data.index.cend())
        return defaultValue;
    const Section& s = data.sections[*sit];
    const auto kit = s.index.constFind(fold(key));
    return kit == s.index.cend() ? defaultValue : s.entries[*kit].value;
}

bool IniSettingsStore::change(const QString& app, Change c)
{
    AppCache& cache = load(app);
    const bool changed = apply(cache.data, c);
    // While this app has pending changes, even a change that alters nothing in memory is queued
    // and saved, since the file reread at save time may hold another value for the key.
    if (!changed && !m_dirty.contains(app))
        return true; // already so on disk
    // Only the latest change of a key needs replaying.
    c.foldedSection = fold(c.section);
    c.foldedKey = fold(c.key);
    cache.pending.removeIf([&](const Change& p) {
        return p.foldedKey == c.foldedKey && p.foldedSection == c.foldedSection;
    });
    cache.pending.append(std::move(c));
    m_dirty.insert(app);
    // Inside a batch the change lives only in memory and in pending until commitBatch.
    if (m_batchDepth > 0)
        return true;
    // If save fails, the change stays pending and the app stays dirty, so the next save retries
    // it.
    return save(app);
}

bool IniSettingsStore::write(const QString& app, const QString& section, const QString& key,
                             const QString& value)
{
    return change(app, Change{section, key, value, false, {}, {}});
}

bool IniSettingsStore::remove(const QString& app, const QString& section, const QString& key)
{
    return change(app, Change{section, key, {}, true, {}, {}});
}

void IniSettingsStore::beginBatch()
{
    ++m_batchDepth;
}

bool IniSettingsStore::commitBatch()
{
    if (m_batchDepth == 0)
        return true; // no batch open
    // Nested batches save only when the outermost one closes: begin, begin, commit returns true
    // without saving, and the second commit saves.
    if (--m_batchDepth > 0)
        return true;
    bool ok = true;
    // Iterates a copy because each successful save removes its app from m_dirty.
    const QSet<QString> dirty = m_dirty;
    for (const QString& app : dirty)
        ok = save(app) && ok;
    return ok;
}

QString IniSettingsStore::lastError() const
{
    return m_lastError;
}

void IniSettingsStore::reload()
{
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        // Entries with nothing pending are dropped. Those with pending changes are only marked
        // unloaded, so load rereads the file and replays them.
        if (it->pending.isEmpty()) {
            it = m_cache.erase(it);
        } else {
            it->loaded = false;
            ++it;
        }
    }
}

bool IniSettingsStore::fail(const QString& error)
{
    // Records the message and returns false, so a failing step can return fail(...) directly.
    m_lastError = error;
    return false;
}

bool IniSettingsStore::save(const QString& app)
{
    const QString path = filePath(app);

    QDir dir(m_folder);
    // Once created, the settings folder itself gets owner-only access; parent folders created
    // along the way keep their default permissions.
    if (!dir.exists()) {
        if (!QDir().mkpath(m_folder))
            return fail(QStringLiteral("Could not create the settings folder \"%1\".")
                            .arg(QDir::toNativeSeparators(m_folder)));
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner);
    }

    // Read, change and replace the file under a lock shared with every other
    // store object and process of the user, so that no one's update is lost
    // between their read and their write.
    QLockFile lock(path + QStringLiteral(".lock"));
    // A lock file older than this counts as left behind, and tryLock may take it over.
    lock.setStaleLockTime(kStaleLockMs);
    if (!lock.tryLock(kLockWaitMs))
        return fail(QStringLiteral("Could not write the settings file \"%1\": another program "
                                   "holds it locked. Close other copies of the program and try "
                                   "again.")
                        .arg(QDir::toNativeSeparators(path)));
    // Reloading under the lock merges edits that other processes made since the last read: their
    // file plus our pending changes.
    AppCache& cache = load(app); // takes in changes made on disk meanwhile

    // QSaveFile writes a temporary file and replaces the target only on commit, so a failed write
    // leaves the old file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("Could not write the settings file \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = serialize(cache.data);
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(QStringLiteral("Could not write the settings file \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), why));
    }
    if (!file.commit())
        return fail(QStringLiteral("Could not write the settings file \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));

    cache.pending.clear();
    // The stamp of the file just written, so the next load keeps this cache instead of reading the
    // file again.
    cache.stamp = stampOf(path);
    m_dirty.remove(app);
    return true;
}

} // namespace platform
