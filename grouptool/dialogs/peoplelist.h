#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>

#include <array>
#include <functional>

namespace platform {
class Clock;
class Shell;
} // namespace platform

namespace grouptool {

struct Prompt;

// The fields of one people-list line: first name, last name, e-mail address,
// forced nickname. Fields are numbered from 1, as the file's users count them.
struct ListFields
{
    static constexpr int kCapacity = 4;
    std::array<QString, kCapacity> fields;

    const QString& at(int n) const { return fields[static_cast<size_t>(n - 1)]; }
    QString& at(int n) { return fields[static_cast<size_t>(n - 1)]; }
    bool operator==(const ListFields&) const = default;
};

} // namespace grouptool

Q_DECLARE_TYPEINFO(grouptool::ListFields, Q_RELOCATABLE_TYPE);

namespace grouptool {

// Splits one line at its commas: no quoting, no escaping, nothing trimmed.
// Missing fields stay empty; fields after the fourth are dropped. A line
// longer than 32767 characters is not split: it all goes into field 1.
ListFields ParseListLine(QStringView line);

// Calls fn for each line of text. A line ends at CR or at CR LF; a lone LF is
// part of the line. The end of the text ends the last line (a final CR or
// CR LF adds no empty line).
void forEachListLine(QStringView text, const std::function<void(QStringView)>& fn);

// A whole people-list file (Windows-1252 bytes) as rows, one per line.
QList<ListFields> parsePeopleList(QByteArrayView bytes);

// The reviewed list as saved for reading: per row "f1, f2, f3, f4" and CR LF,
// in Windows-1252.
QByteArray savedListBytes(const QList<ListFields>& rows);

// The files of the people-list panel.
inline constexpr char kSavedListFileName[] = "PList.txt";
inline constexpr char kExampleListFileName[] = "ExamplePeopleList.txt";
inline constexpr char kPeopleListFilter[] = "Text Files (*.txt)";

// The message when a list can't be read.
Prompt fileInputErrorPrompt();

// The people-list panel of the new-group wizard without its widgets: the
// reviewed rows, the count, loading, clearing and saving. The form mirrors the
// rows into its review grid through the signals.
//
// A load pauses 200 ms (on the clock, events flowing) before every tenth line,
// so the window stays live. A Clear or another load during those pauses
// supersedes the running load, which stops quietly; the newest command wins.
// The panel may be deleted during a pause.
class PeopleListPanel : public QObject
{
    Q_OBJECT
public:
    PeopleListPanel(platform::Clock& clock, platform::Shell& shell, QObject* parent = nullptr);

    const QList<ListFields>& rows() const { return m_rows; }
    // The count label's text: "0" until a load completes.
    QString count() const { return m_count; }
    bool isLoading() const { return m_loading; }

    // Loads a dropped file list: only the first file is read. An empty list
    // fails as an unreadable file does.
    bool loadDropped(const QStringList& paths);
    // Empties the list and loads the file. True when the whole file was read;
    // false when it failed (failed() was sent; the rows read so far stay, the
    // count stays "0") or a newer command superseded it.
    bool load(const QString& path);
    // Empties the list; the count becomes "0".
    void clear();

    // Writes the saved list ("PList.txt") into folder and opens it in the
    // user's text editor. False with the reason in *error when it could not be
    // written; a failure to open the editor is not an error.
    bool saveAndShow(const QString& folder, QString* error = nullptr);
    // Writes the shipped example list into folder (unless it is there) and
    // opens it in the user's text editor. False with the reason in *error.
    bool showExample(const QString& folder, QString* error = nullptr);

    // The pause before every tenth line.
    static constexpr int kPauseMs = 200;
    static constexpr int kLinesPerPause = 10;

signals:
    void rowsCleared();
    void rowAdded(int index); // 0-based into rows()
    void countChanged(const QString& count);
    void failed(const grouptool::Prompt& prompt);

private:
    void setCount(const QString& count);
    void emptyList();

    platform::Clock& m_clock;
    platform::Shell& m_shell;
    QList<ListFields> m_rows;
    QString m_count = QStringLiteral("0");
    quint64 m_generation = 0;
    bool m_loading = false;
};

// The example list shipped with the program.
QByteArray exampleListBytes();

} // namespace grouptool
