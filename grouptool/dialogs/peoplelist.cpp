/*
 * Reads, shows and writes people lists: Windows-1252 text whose lines hold comma-separated fields.
 * parsePeopleList decodes the bytes, forEachListLine cuts the text at CR or CR LF, and
 * ParseListLine splits each line into fields numbered from 1. PeopleListPanel loads a file into
 * its rows, pausing every kLinesPerPause rows, emitting a signal per row and finally the count. A
 * generation counter, bumped whenever the list is emptied, lets a load that wakes from a pause see
 * that it was cleared or replaced. The panel also saves its rows and writes the bundled example
 * list, then opens either file in the user's editor.
 */
#include "peoplelist.h"

#include "grouptool/common/prompt.h"

#include "platform/clock.h"
#include "platform/codec.h"
#include "platform/shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

namespace grouptool {

namespace {

// Longer lines are not split at all.
constexpr qsizetype kLongestSplitLine = 32767;

bool writeAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("Could not write \"%1\": %2.")
                         .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    return true;
}

void openInEditor(platform::Shell& shell, const QString& path)
{
    // A desktop without an editor for text files is not an error here: the
    // file has been written and the user can open it by hand.
    shell.open(QUrl::fromLocalFile(path).toString());
}

} // namespace

ListFields ParseListLine(QStringView line)
{
    ListFields out;
    // A line over the limit is kept whole in field 1, commas included.
    if (line.size() > kLongestSplitLine) {
        out.at(1) = line.toString();
        return out;
    }
    // Each comma closes the next field, and the text after the last comma becomes the following
    // field. Example: "Ann,Lee,a@x" gives field 1 "Ann", field 2 "Lee" and field 3 "a@x".
    int field = 0;
    qsizetype start = 0;
    for (;;) {
        const qsizetype comma = line.indexOf(QLatin1Char(','), start);
        if (comma < 0)
            break;
        ++field;
        if (field <= ListFields::kCapacity)
            out.at(field) = line.mid(start, comma - start).toString();
        start = comma + 1;
        if (field >= ListFields::kCapacity)
            return out; // the field after the last comma would be dropped too
    }
    // Because the loop returns once field reaches kCapacity, field + 1 is at most kCapacity here.
    // A line with no comma puts all its text in field 1, and an empty line gives an empty field 1.
    out.at(field + 1) = line.mid(start).toString();
    return out;
}

void forEachListLine(QStringView text, const std::function<void(QStringView)>& fn)
{
    qsizetype start = 0;
    const qsizetype n = text.size();
    while (start < n) {
        // Only CR ends a line, so CR LF counts once and a lone LF stays inside the line. A
        // trailing CR adds no empty last line because the loop ends when start reaches n, but two
        // CRs in a row yield an empty line. Empty text yields no lines.
        qsizetype cr = text.indexOf(QLatin1Char('\r'), start);
        if (cr < 0) {
            fn(text.mid(start));
            return;
        }
        fn(text.mid(start, cr - start));
        start = cr + 1;
        if (start < n && text.at(start) == QLatin1Char('\n'))
            ++start;
    }
}

QList<ListFields> parsePeopleList(QByteArrayView bytes)
{
    const QString text = platform::fromWindows1252(bytes);
    QList<ListFields> rows;
    // One line per CR plus one is an upper bound on the row count.
    rows.reserve(text.count(QLatin1Char('\r')) + 1);
    forEachListLine(text, [&rows](QStringView line) { rows.append(ParseListLine(line)); });
    return rows;
}

QByteArray savedListBytes(const QList<ListFields>& rows)
{
    QString text;
    for (const ListFields& row : rows) {
        text += row.at(1);
        // The saved list separates fields with a comma and a space.
        text += QLatin1String(", ");
        text += row.at(2);
        text += QLatin1String(", ");
        text += row.at(3);
        text += QLatin1String(", ");
        text += row.at(4);
        text += QLatin1String("\r\n");
    }
    return platform::toWindows1252(text);
}

Prompt fileInputErrorPrompt()
{
    return Prompt{{QStringLiteral("File Read/Input Error"), QString(),
                   QStringLiteral("See Example Person List File")},
                  QStringLiteral("File Input Error"),
                  Prompt::Icon::Exclamation,
                  Prompt::Buttons::Ok};
}

QByteArray exampleListBytes()
{
    // The example is read from the program's Qt resources. If it cannot be opened, the result is
    // empty, which showExample reports as an error.
    QFile file(QStringLiteral(":/grouptool/ExamplePeopleList.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

PeopleListPanel::PeopleListPanel(platform::Clock& clock, platform::Shell& shell, QObject* parent)
    : QObject(parent), m_clock(clock), m_shell(shell)
{
}

void PeopleListPanel::setCount(const QString& count)
{
    // The signal fires only on a real change, so repeated clears to "0" emit it once.
    if (m_count == count)
        return;
    m_count = count;
    emit countChanged(m_count);
}

void PeopleListPanel::emptyList()
{
    ++m_generation; // a load waiting in a pause stops when it wakes
    m_rows.clear();
    emit rowsCleared();
    setCount(QStringLiteral("0"));
}

void PeopleListPanel::clear()
{
    emptyList();
    // Unlike emptyList alone, clear also ends the loading state.
    m_loading = false;
}

bool PeopleListPanel::loadDropped(const QStringList& paths)
{
    // An empty drop empties the list and is reported as a file input error.
    if (paths.isEmpty()) {
        emptyList();
        m_loading = false;
        emit failed(fileInputErrorPrompt());
        return false;
    }
    return load(paths.first());
}

bool PeopleListPanel::load(const QString& path)
{
    // Emptying bumps the generation before this load captures it, so any earlier load paused in a
    // wait stops when it wakes.
    emptyList();
    const quint64 generation = m_generation;
    m_loading = true;

    QPointer<PeopleListPanel> self(this);
    auto fail = [&] {
        m_loading = false;
        emit failed(fileInputErrorPrompt());
        return false;
    };

    if (path.isEmpty() || QFileInfo(path).isDir())
        return fail();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail();
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return fail();
    file.close();

    const QList<ListFields> parsed = parsePeopleList(bytes);
    int counter = 0;
    for (const ListFields& row : parsed) {
        // The pause comes before every kLinesPerPause-th row and the counter then restarts, so
        // events run once per kLinesPerPause rows.
        if (++counter == kLinesPerPause) {
            m_clock.waitFor(kPauseMs);
            if (!self || m_generation != generation)
                return false; // gone, cleared or superseded meanwhile
            counter = 0;
        }
        m_rows.append(row);
        // A rowAdded handler may delete, clear or reload the panel, hence the check after each
        // emit.
        emit rowAdded(int(m_rows.size() - 1));
        if (!self || m_generation != generation)
            return false;
    }
    m_loading = false;
    // The count is set only when every parsed row has been added.
    setCount(QString::number(m_rows.size()));
    return true;
}

bool PeopleListPanel::saveAndShow(const QString& folder, QString* error)
{
    const QString path = QDir(folder).filePath(QString::fromLatin1(kSavedListFileName));
    if (!writeAtomically(path, savedListBytes(m_rows), error))
        return false;
    openInEditor(m_shell, path);
    return true;
}

bool PeopleListPanel::showExample(const QString& folder, QString* error)
{
    const QString path = QDir(folder).filePath(QString::fromLatin1(kExampleListFileName));
    // The example is written only when the folder has none, so an existing copy there is kept and
    // opened as it is.
    if (!QFileInfo::exists(path)) {
        const QByteArray bytes = exampleListBytes();
        if (bytes.isEmpty()) {
            if (error)
                *error = QStringLiteral("The example people list is missing from the program.");
            return false;
        }
        if (!writeAtomically(path, bytes, error))
            return false;
    }
    openInEditor(m_shell, path);
    return true;
}

} // namespace grouptool
