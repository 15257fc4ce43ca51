#pragma once

#include "grouptool/common/prompt.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

namespace platform {
class Clock;
class Shell;
} // namespace platform

namespace grouptool {

// One row of the history grid, by column: "Issue Date", "ID #", "P",
// "Exp. Date", "From", "Subject".
using HistoryCells = std::array<QString, 6>;

// The history grid's columns: key and header text, width in pixels.
struct HistoryColumn
{
    const char* key;
    int width;
};
inline constexpr std::array<HistoryColumn, 6> kHistoryColumns{{{"Issue Date", 100},
                                                               {"ID #", 36},
                                                               {"P", 18},
                                                               {"Exp. Date", 100},
                                                               {"From", 84},
                                                               {"Subject", 256}}};

inline constexpr char kHistoryFirstCaption[] = "Broadcast History for";
inline constexpr char kNoBroadcastsMessage[] = "You have not Issued any Broadcasts to your users.";
inline constexpr char kHistoryCompleteMessage[] = "BroadCast History Retrieval Complete.";
inline constexpr char kHistoryFileName[] = "Msgs.txt";

// The question before asking the server for the history.
Prompt historyConfirmation();

// "Retrieving 2 of 3 (67%)": row i of count, the percentage rounded to a
// whole number.
QString historyProgressCaption(int i, const QString& count);
// count + " Broadcasts Issued as of " + the date and time as "mm/dd/yy hh:mm"
// on the 12-hour clock and "a" or "p", with the given separators in place of
// "/" and ":".
QString historyFinalCaption(const QString& count, const QDateTime& now,
                            QChar dateSeparator = QLatin1Char('/'),
                            QChar timeSeparator = QLatin1Char(':'));
// The date and time separators of the user's locale.
QChar localeDateSeparator();
QChar localeTimeSeparator();

// The text with each character 6 (the server's line break) replaced by CR LF.
QString StripCHR6(QStringView text);

// The cells of one broadcast: record[k - 1] is field k (2 number, 3 issue
// date, 4 expiry date, 5 priority, 6 sender's name, 7 sender's address,
// 8 subject). Missing fields are empty.
HistoryCells historyCells(const QStringList& record);

// The saved history "Msgs.txt", Windows-1252: per row the first five cells
// joined by tabs, "SUBJECT:  " and the subject with its line breaks, two empty
// lines; every line ended by CR LF.
QByteArray historyFileBytes(const QList<HistoryCells>& rows);

// Writes "Msgs.txt" into folder and opens it in the user's text editor. False
// with the reason in *error when it could not be written.
bool saveHistory(const QList<HistoryCells>& rows, const QString& folder, platform::Shell& shell,
                 QString* error = nullptr);

// The history window as the fill sees it.
class HistoryWindow
{
public:
    virtual ~HistoryWindow() = default;
    virtual void setCaption(const QString& caption) = 0;
    virtual void clearRows() = 0;
    virtual void addRow(const HistoryCells& cells) = 0;
    // Sorts by "ID #", ascending.
    virtual void sortRows() = 0;
};

// The main window's handling of the history the server sends: fills the
// open history window row by row with a progress caption, 50 ms apart (on the
// clock, events flowing), then reports completion, sets the final caption and
// sorts. A history arriving while another is being filled waits its turn.
class HistoryFiller : public QObject
{
    Q_OBJECT
public:
    // window() gives the open history window, or nullptr when none is open;
    // it is asked again after every wait. showMessage() shows a text in the
    // "Message from Server" window.
    HistoryFiller(platform::Clock& clock, std::function<HistoryWindow*()> window,
                  std::function<void(const QString&)> showMessage, QObject* parent = nullptr);

    void HistoryReceived(const QString& count, const QList<QStringList>& records);

    static constexpr int kRowPauseMs = 50;

private:
    struct Pending
    {
        QString count;
        QList<QStringList> records;
    };
    bool fill(const Pending& history); // false when this object went away

    platform::Clock& m_clock;
    std::function<HistoryWindow*()> m_window;
    std::function<void(const QString&)> m_showMessage;
    QList<Pending> m_queue;
    bool m_filling = false;
};

} // namespace grouptool
