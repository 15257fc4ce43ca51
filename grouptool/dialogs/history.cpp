/*
 * Turns the server's broadcast history into grid rows, captions and a saved text file, and feeds
 * the rows into the open history window. historyCells maps one server record to six cells, the
 * caption helpers format the progress and completion text, and historyFileBytes with saveHistory
 * write the text file and open it. HistoryFiller queues each history that arrives and fills the
 * window one row per pause. After every wait it asks its window callback again, because events run
 * meanwhile and the window, or the filler itself, may be gone.
 */
#include "history.h"

#include "platform/leadingnumber.h"

#include "platform/clock.h"
#include "platform/codec.h"
#include "platform/shell.h"

#include <QDir>
#include <QLocale>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>

#include <limits>

namespace grouptool {

namespace {

// Returns the format's first character that is neither a field letter, a space nor a quote. For
// example, "dd.MM.yyyy" with the letters "dMyg" yields '.', while a format made only of fields and
// spaces gives the fallback.
QChar firstSeparator(const QString& format, const QString& fieldLetters, QChar fallback)
{
    for (const QChar c : format) {
        if (!fieldLetters.contains(c) && c != QLatin1Char(' ') && c != QLatin1Char('\''))
            return c;
    }
    return fallback;
}

QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

Prompt historyConfirmation()
{
    return Prompt{{QStringLiteral("Retrieve broadcast history from server ?")},
                  QStringLiteral("Retrieve Broadcast History"),
                  Prompt::Icon::Question,
                  Prompt::Buttons::YesNo};
}

QString historyProgressCaption(int i, const QString& count)
{
    const qint64 total = platform::leadingNumber(count);
    qint64 percent = 0;
    // Worked example: i = 2 and total = 3 give (400 + 3) / 6 = 67, which is 66.67 rounded. A count
    // with no leading number, or zero, leaves the text at 0%.
    if (total > 0) // i / total * 100, halves rounded up
        percent = (200 * qint64(i) + total) / (2 * total);
    return QStringLiteral("Retrieving %1 of %2 (%3%)").arg(i).arg(count).arg(percent);
}

QString historyFinalCaption(const QString& count, const QDateTime& now, QChar dateSeparator,
                            QChar timeSeparator)
{
    const QDate d = now.date();
    const QTime t = now.time();
    // Midnight and noon both show as 12: 00:05 becomes "12:05 a" and 13:05 becomes "01:05 p".
    int hour = t.hour() % 12;
    if (hour == 0)
        hour = 12;
    const QString stamp = twoDigits(d.month()) + dateSeparator + twoDigits(d.day()) +
                          dateSeparator + twoDigits(d.year() % 100) + QLatin1Char(' ') +
                          twoDigits(hour) + timeSeparator + twoDigits(t.minute()) +
                          QLatin1Char(' ') + (t.hour() < 12 ? QLatin1Char('a') : QLatin1Char('p'));
    return count + QStringLiteral(" Broadcasts Issued as of ") + stamp;
}

QChar localeDateSeparator()
{
    return firstSeparator(QLocale::system().dateFormat(QLocale::ShortFormat),
                          QStringLiteral("dMyg"), QLatin1Char('/'));
}

QChar localeTimeSeparator()
{
    return firstSeparator(QLocale::system().timeFormat(QLocale::ShortFormat),
                          QStringLiteral("hHmsaApPtz"), QLatin1Char(':'));
}

QString StripCHR6(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() == 6)
            out += QLatin1String("\r\n");
        else
            out += c;
    }
    return out;
}

HistoryCells historyCells(const QStringList& record)
{
    // Server fields are numbered from 1. QStringList::value gives an empty string past the end, so
    // a short record yields empty cells instead of failing.
    auto field = [&record](int k) { return record.value(k - 1); };
    HistoryCells cells;
    cells[0] = field(3);
    cells[1] = field(2);
    // Only the first character of the priority field is kept, in upper case.
    cells[2] = field(5).left(1).toUpper();
    cells[3] = field(4);
    cells[4] = field(6) + QLatin1Char('<') + field(7) + QLatin1Char('>');
    cells[5] = field(8);
    return cells;
}

QByteArray historyFileBytes(const QList<HistoryCells>& rows)
{
    QString out;
    for (const HistoryCells& row : rows) {
        // Only the first five cells go on the tab-joined line. The subject, cell 5, gets its own
        // line with its server line breaks expanded.
        for (int c = 0; c < 5; ++c) {
            if (c > 0)
                out += QLatin1Char('\t');
            out += row[static_cast<size_t>(c)];
        }
        out += QLatin1String("\r\n");
        out += QLatin1String("SUBJECT:  ") + StripCHR6(row[5]) + QLatin1String("\r\n");
        out += QLatin1String("\r\n\r\n");
    }
    return platform::toWindows1252(out);
}

bool saveHistory(const QList<HistoryCells>& rows, const QString& folder, platform::Shell& shell,
                 QString* error)
{
    const QString path = QDir(folder).filePath(QString::fromLatin1(kHistoryFileName));
    const QByteArray bytes = historyFileBytes(rows);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier Msgs.txt as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("Could not save the history to \"%1\": %2.")
                         .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    // No editor for text files is not an error: the file is written.
    shell.open(QUrl::fromLocalFile(path).toString());
    return true;
}

HistoryFiller::HistoryFiller(platform::Clock& clock, std::function<HistoryWindow*()> window,
                             std::function<void(const QString&)> showMessage, QObject* parent)
    : QObject(parent), m_clock(clock), m_window(std::move(window)),
      m_showMessage(std::move(showMessage))
{
}

void HistoryFiller::HistoryReceived(const QString& count, const QList<QStringList>& records)
{
    // The history is queued before m_filling is checked. A history that arrives during a running
    // fill's wait, re-entering through the event loop, is therefore appended and then drained by
    // the outer loop below.
    m_queue.append(Pending{count, records});
    if (m_filling)
        return; // the running fill takes it when it is done
    m_filling = true;
    QPointer<HistoryFiller> self(this);
    while (!m_queue.isEmpty()) {
        const Pending next = m_queue.takeFirst();
        // Either condition means this object was deleted during a wait, so the loop stops without
        // touching its members.
        if (!fill(next) || !self)
            return;
    }
    m_filling = false;
}

bool HistoryFiller::fill(const Pending& history)
{
    QPointer<HistoryFiller> self(this);
    // Only the exact text "0" means no broadcasts. showMessage may run events, so the result
    // reports whether this object survived.
    if (history.count == QLatin1String("0")) {
        m_showMessage(QString::fromLatin1(kNoBroadcastsMessage));
        return bool(self);
    }
    if (!m_window())
        return true; // no window open: dropped

    // A second history while the window is open replaces the first.
    m_window()->clearRows();
    // Rows the server did not send are not made up: the count only sets the
    // progress text.
    const qint64 total =
        qMin<qint64>(platform::leadingNumber(history.count), history.records.size());
    for (qint64 i = 1; i <= total; ++i) {
        if (HistoryWindow* w = m_window())
            w->setCaption(historyProgressCaption(int(i), history.count));
        // The wait lets events run, so both the filler's deletion and the window's closing are
        // checked again before the row is added.
        m_clock.waitFor(kRowPauseMs);
        if (!self)
            return false;
        HistoryWindow* w = m_window();
        if (!w)
            return true; // closed while filling: the rest has nowhere to go
        w->addRow(historyCells(history.records.at(i - 1)));
    }
    m_showMessage(QString::fromLatin1(kHistoryCompleteMessage));
    if (!self)
        return false;
    HistoryWindow* w = m_window();
    if (!w)
        return true;
    // The final caption uses the locale's separators and replaces the last progress caption. The
    // sort runs only once every row is in.
    w->setCaption(historyFinalCaption(history.count, m_clock.now(), localeDateSeparator(),
                                      localeTimeSeparator()));
    w->sortRows();
    return true;
}

} // namespace grouptool
