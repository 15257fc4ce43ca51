// The broadcast history without its window: captions, the cells of a row,
// StripCHR6, the saved file, and the row-by-row fill on virtual time.

#include "grouptool/dialogs/history.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using grouptool::HistoryCells;
using grouptool::HistoryFiller;
using platform::testing::FakeClock;

// Checks the broadcast-history code apart from any real window: the progress and final captions,
// how a server record becomes the six grid cells, StripCHR6, the bytes of the saved file, and
// HistoryFiller's row-by-row fill. HistoryFiller takes a clock, a function that returns the
// current window (null once closed) and a message sink. The Rig wires these to a FakeWindow that
// logs every call with the virtual elapsed milliseconds, so tests compare the exact order and
// timing of clear, caption, row, message and sort. The metatype declaration lets HistoryCells
// serve as a QTest data column.
Q_DECLARE_METATYPE(HistoryCells)

namespace {

// The character with code 6, which StripCHR6 turns into a CR LF pair; it is built from its code
// because it has no printable literal.
const QChar kSix(6);

// Builds a record in the field order historyCells reads: index 1 is the id, 2 and 3 the two dates,
// 4 the priority, 5 the name, 6 the e-mail and 7 the subject; the full case shows that index 0
// reaches no cell.
QStringList record(const QString& id, const QString& priority = QStringLiteral("High"),
                   const QString& subject = QStringLiteral("Subject"))
{
    return {QStringLiteral("x"),
            id,
            QStringLiteral("01/02/26"),
            QStringLiteral("01/09/26"),
            priority,
            QStringLiteral("Ann Lee"),
            QStringLiteral("ann@example.com"),
            subject};
}

// The history window: what was done to it and when.
class FakeWindow : public grouptool::HistoryWindow
{
public:
    // Keeps only a reference to the clock, so the clock must outlive the window; Rig declares the
    // clock first, so it is destroyed last.
    explicit FakeWindow(FakeClock& clock) : m_clock(clock) {}
    void setCaption(const QString& caption) override
    {
        this->caption = caption;
        log(QStringLiteral("caption ") + caption);
    }
    void clearRows() override
    {
        rows.clear();
        log(QStringLiteral("clear"));
    }
    void addRow(const HistoryCells& cells) override
    {
        rows.append(cells);
        // Logs cell 1, the id column, so every row passed in needs at least two cells.
        log(QStringLiteral("row ") + cells[1]);
    }
    void sortRows() override
    {
        // A stable sort on the numeric id, so rows with equal ids keep the order they were added
        // in; an id that is not a number converts to 0 and sorts first.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const HistoryCells& a, const HistoryCells& b) {
                             return a[1].toInt() < b[1].toInt();
                         });
        log(QStringLiteral("sort"));
    }
    void log(const QString& what)
    {
        // Each event is prefixed with the virtual milliseconds, e.g. "50 row 9", so one comparison
        // checks both order and timing.
        events.append(QStringLiteral("%1 %2").arg(m_clock.elapsedMs()).arg(what));
    }

    // The window's starting caption; noBroadcasts checks that an empty history leaves it
    // unchanged.
    QString caption = QStringLiteral("Broadcast History for");
    QList<HistoryCells> rows;
    QStringList events;

private:
    FakeClock& m_clock;
};

// Member order matters: the filler is built from the clock and from lambdas reading window, so it
// comes last and is destroyed first.
struct Rig
{
    FakeClock clock{QDateTime(QDate(2026, 3, 4), QTime(13, 5, 0))};
    std::unique_ptr<FakeWindow> window = std::make_unique<FakeWindow>(clock);
    QStringList messages;
    // The window getter returns null after window.reset(), which is how tests close the window.
    // The sink also logs into the window while it is open, so completion messages show up in the
    // event order.
    HistoryFiller filler{clock, [this] { return window.get(); },
                         [this](const QString& text) {
                             messages.append(text);
                             if (window)
                                 window->log(QStringLiteral("message ") + text);
                         }};
};

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

private slots:
    // The percentage is i/count rounded to the nearest whole number, with halves rounded up: 1 of
    // 8 is 12.5, giving 13; 2 of 3 is 66.7, giving 67; 1 of 300 is 0.33, giving 0. The count
    // string is copied into the caption exactly as sent (" 4" keeps its space) but still counts as
    // 4, so 2 of it is 50%.
    void progressCaption_data()
    {
        QTest::addColumn<int>("i");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("caption");
        QTest::newRow("1 of 1") << 1 << "1"
                                << "Retrieving 1 of 1 (100%)";
        QTest::newRow("1 of 3") << 1 << "3"
                                << "Retrieving 1 of 3 (33%)";
        QTest::newRow("2 of 3") << 2 << "3"
                                << "Retrieving 2 of 3 (67%)";
        QTest::newRow("half rounds up") << 1 << "8"
                                        << "Retrieving 1 of 8 (13%)";
        QTest::newRow("below one percent") << 1 << "300"
                                           << "Retrieving 1 of 300 (0%)";
        QTest::newRow("count as sent") << 2 << " 4"
                                       << "Retrieving 2 of  4 (50%)";
    }

    void progressCaption()
    {
        QFETCH(int, i);
        QFETCH(QString, count);
        QFETCH(QString, caption);
        QCOMPARE(grouptool::historyProgressCaption(i, count), caption);
    }

    // The time is shown on a 12-hour clock with a two-digit hour and a lowercase a or p: 00:59
    // becomes "12:59 a", 12:00 becomes "12:00 p", and 09:07 keeps its leading zero.
    void finalCaption_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("caption");
        QTest::newRow("afternoon") << QDateTime(QDate(2026, 3, 4), QTime(13, 5))
                                   << "3 Broadcasts Issued as of 03/04/26 01:05 p";
        QTest::newRow("midnight") << QDateTime(QDate(2031, 12, 31), QTime(0, 59))
                                  << "3 Broadcasts Issued as of 12/31/31 12:59 a";
        QTest::newRow("noon") << QDateTime(QDate(2026, 1, 9), QTime(12, 0))
                              << "3 Broadcasts Issued as of 01/09/26 12:00 p";
        QTest::newRow("morning") << QDateTime(QDate(2026, 1, 9), QTime(9, 7))
                                 << "3 Broadcasts Issued as of 01/09/26 09:07 a";
    }

    void finalCaption()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, caption);
        QCOMPARE(grouptool::historyFinalCaption(QStringLiteral("3"), now), caption);
    }

    // The two separator arguments replace the '/' of the date and the ':' of the time. A count of
    // "1" still gives the plural "Broadcasts".
    void finalCaptionUsesTheSeparatorsGiven()
    {
        QCOMPARE(grouptool::historyFinalCaption(QStringLiteral("1"),
                                                QDateTime(QDate(2026, 3, 4), QTime(13, 5)),
                                                QLatin1Char('.'), QLatin1Char('.')),
                 QStringLiteral("1 Broadcasts Issued as of 03.04.26 01.05 p"));
    }

    // Every character 6, including one at the start or end, becomes CR LF; other control
    // characters such as 5 and 7 pass through untouched.
    void stripChr6_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("none") << "plain"
                              << "plain";
        QTest::newRow("two") << QString(QStringLiteral("a") + kSix + "b" + kSix + "c")
                             << "a\r\nb\r\nc";
        QTest::newRow("edges") << QString(kSix + QStringLiteral("x") + kSix) << "\r\nx\r\n";
        QTest::newRow("other controls kept") << QStringLiteral("a\x05\x07z") << "a\x05\x07z";
        QTest::newRow("empty") << ""
                               << "";
    }

    void stripChr6()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(grouptool::StripCHR6(in), out);
    }

    // The priority cell is the first letter of field 4, upper-cased ("high" gives "H", "n" gives
    // "N"). The name cell always has the e-mail in angle brackets, even when the e-mail is empty.
    // A record with only two fields yields empty cells for the fields it lacks.
    void cellsOfARecord_data()
    {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<HistoryCells>("cells");
        QTest::newRow("full") << record(QStringLiteral("12"), QStringLiteral("high"))
                              << HistoryCells{
                                     "01/02/26", "12", "H", "01/09/26", "Ann Lee<ann@example.com>",
                                     "Subject"};
        QStringList noEmail = record(QStringLiteral("3"), QStringLiteral("n"));
        noEmail[6].clear();
        QTest::newRow("empty e-mail")
            << noEmail << HistoryCells{"01/02/26", "3", "N", "01/09/26", "Ann Lee<>", "Subject"};
        QTest::newRow("short record") << QStringList{QStringLiteral("x"), QStringLiteral("5")}
                                      << HistoryCells{"", "5", "", "", "<>", ""};
    }

    void cellsOfARecord()
    {
        QFETCH(QStringList, fields);
        QFETCH(HistoryCells, cells);
        QCOMPARE(grouptool::historyCells(fields), cells);
    }

    // The rows hold a time in a date cell, a subject with two character-6 breaks and a non-ASCII
    // letter, so the fixture pins down how each of these is written to the file.
    void savedFileMatchesTheFixture()
    {
        const QList<HistoryCells> rows{
            {"01/02/26 10:00", "7", "H", "01/09/26", "Ann Lee<ann@example.com>",
             QStringLiteral("Line one") + kSix + "Line two" + kSix + "Line three"},
            {"01/03/26", "8", "N", "", "Bob<>", QStringLiteral("Caf\u00e9")}};
        QFile fixture(QStringLiteral(FIXTURES_DIR "/Msgs-two.txt"));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        const QByteArray expected = fixture.readAll();
        QCOMPARE(grouptool::historyFileBytes(rows), expected);

        QTemporaryDir folder;
        platform::testing::FakeShell shell;
        QString error;
        // saveHistory writes Msgs.txt into the folder it is given and then asks the shell to open
        // that file by its file URL.
        QVERIFY2(grouptool::saveHistory(rows, folder.path(), shell, &error), qPrintable(error));
        const QString path = folder.filePath(QStringLiteral("Msgs.txt"));
        QFile saved(path);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), expected);
        QCOMPARE(shell.opened, QStringList{QUrl::fromLocalFile(path).toString()});

        // A folder that cannot be written makes saveHistory return false and put "Could not save"
        // into the error text.
        QVERIFY(!grouptool::saveHistory(rows, QStringLiteral("/nonexistent/x"), shell, &error));
        QVERIFY2(error.contains(QStringLiteral("Could not save")), qPrintable(error));
    }

    void confirmation()
    {
        // The yes/no question asked before the history is fetched from the server.
        const auto prompt = grouptool::historyConfirmation();
        QCOMPARE(prompt.lines,
                 QStringList{QStringLiteral("Retrieve broadcast history from server ?")});
        QCOMPARE(prompt.title, QStringLiteral("Retrieve Broadcast History"));
        QCOMPARE(prompt.icon, grouptool::Prompt::Icon::Question);
        QCOMPARE(prompt.buttons, grouptool::Prompt::Buttons::YesNo);
    }

    void fillsRowByRowThenSorts()
    {
        Rig rig;
        // Rows arrive as ids 9, 2 and 5. The caption for row n is set first, and the row is added
        // 50 ms later, so the rows land at 50, 100 and 150. The completion message, the final
        // caption and the sort all follow at 150.
        rig.filler.HistoryReceived(QStringLiteral("3"),
                                   {record(QStringLiteral("9")), record(QStringLiteral("2")),
                                    record(QStringLiteral("5"))});
        // The date and time tail of the final caption is copied from the window, so this
        // comparison checks only its prefix and its place in the order; the next line checks the
        // month.
        QCOMPARE(
            rig.window->events,
            (QStringList{
                QStringLiteral("0 clear"),
                QStringLiteral("0 caption Retrieving 1 of 3 (33%)"),
                QStringLiteral("50 row 9"),
                QStringLiteral("50 caption Retrieving 2 of 3 (67%)"),
                QStringLiteral("100 row 2"),
                QStringLiteral("100 caption Retrieving 3 of 3 (100%)"),
                QStringLiteral("150 row 5"),
                QStringLiteral("150 message BroadCast History Retrieval Complete."),
                QStringLiteral("150 caption 3 Broadcasts Issued as of ") +
                    rig.window->caption.mid(QStringLiteral("3 Broadcasts Issued as of ").size()),
                QStringLiteral("150 sort"),
            }));
        QVERIFY(rig.window->caption.startsWith(QStringLiteral("3 Broadcasts Issued as of 03")));
        // After the sort by numeric id, the rows read 2, 5, 9.
        QCOMPARE(rig.window->rows.at(0)[1], QStringLiteral("2"));
        QCOMPARE(rig.window->rows.at(2)[1], QStringLiteral("9"));
    }

    void noBroadcasts()
    {
        Rig rig;
        // A count of "0" only sends the message: no clear, no caption change and no rows.
        rig.filler.HistoryReceived(QStringLiteral("0"), {});
        QCOMPARE(rig.messages,
                 QStringList{QStringLiteral("You have not Issued any Broadcasts to your users.")});
        QCOMPARE(rig.window->caption, QStringLiteral("Broadcast History for"));
        QVERIFY(rig.window->rows.isEmpty());

        // Also when the window is not open.
        rig.window.reset();
        // The message is sent even with no window; the sink just skips the window log.
        rig.filler.HistoryReceived(QStringLiteral("0"), {});
        QCOMPARE(rig.messages.size(), 2);
    }

    void droppedWhenTheWindowIsClosed()
    {
        Rig rig;
        rig.window.reset();
        const qint64 start = rig.clock.elapsedMs();
        // With the window already closed and a nonzero count, the filler shows nothing and takes
        // no pause, so the clock stays where it was.
        rig.filler.HistoryReceived(QStringLiteral("1"), {record(QStringLiteral("1"))});
        QVERIFY(rig.messages.isEmpty());
        QCOMPARE(rig.clock.elapsedMs(), start);
    }

    void windowClosedWhileFilling()
    {
        Rig rig;
        // The window is closed at 75 ms, during the pause before row 2. The filler finds it gone
        // at 100 ms and stops without the completion message.
        rig.clock.schedule(75, [&] { rig.window.reset(); });
        rig.filler.HistoryReceived(QStringLiteral("3"),
                                   {record(QStringLiteral("1")), record(QStringLiteral("2")),
                                    record(QStringLiteral("3"))});
        QVERIFY(!rig.window);
        QVERIFY(rig.messages.isEmpty());
        QCOMPARE(rig.clock.elapsedMs(), 100); // stopped at the next row
    }

    void aSecondHistoryStartsFromAnEmptyGrid()
    {
        Rig rig;
        rig.filler.HistoryReceived(QStringLiteral("2"),
                                   {record(QStringLiteral("1")), record(QStringLiteral("2"))});
        // The second fill clears the grid first, so only the new row remains, with a caption for
        // its own count.
        rig.filler.HistoryReceived(QStringLiteral("1"), {record(QStringLiteral("7"))});
        QCOMPARE(rig.window->rows.size(), 1);
        QCOMPARE(rig.window->rows.at(0)[1], QStringLiteral("7"));
        QVERIFY(rig.window->caption.startsWith(QStringLiteral("1 Broadcasts Issued as of ")));
    }

    void aHistoryArrivingDuringTheFillWaitsItsTurn()
    {
        Rig rig;
        // A second history arriving at 60 ms, during the first fill's pause, is queued rather than
        // mixed into that fill.
        rig.clock.schedule(60, [&] {
            rig.filler.HistoryReceived(QStringLiteral("1"), {record(QStringLiteral("7"))});
        });
        rig.filler.HistoryReceived(QStringLiteral("2"),
                                   {record(QStringLiteral("1")), record(QStringLiteral("2"))});
        QCOMPARE(rig.messages.size(), 2);
        QCOMPARE(rig.window->rows.size(), 1);
        QCOMPARE(rig.window->rows.at(0)[1], QStringLiteral("7"));
        // The first fill ran to its end before the second began.
        const int firstSort = int(rig.window->events.indexOf(QStringLiteral("100 sort")));
        QVERIFY(firstSort > 0);
        QCOMPARE(rig.window->events.at(firstSort + 1), QStringLiteral("100 clear"));
    }

    void countLargerThanTheRowsSent()
    {
        Rig rig;
        // A count of 5 with one row sent: the fill ends after the rows it has, sends one
        // completion message, and the caption still uses the count as sent.
        rig.filler.HistoryReceived(QStringLiteral("5"), {record(QStringLiteral("1"))});
        QCOMPARE(rig.window->rows.size(), 1);
        QCOMPARE(rig.messages.size(), 1);
        QVERIFY(rig.window->caption.startsWith(QStringLiteral("5 Broadcasts Issued as of ")));
    }

    void fillerDeletedDuringThePause()
    {
        FakeClock clock;
        FakeWindow window(clock);
        QStringList messages;
        // A QPointer is used because HistoryFiller is a QObject, so the test can see it deleted
        // from inside the callback.
        QPointer<HistoryFiller> filler = new HistoryFiller(
            clock, [&] { return &window; }, [&](const QString& m) { messages.append(m); });
        // The filler is deleted at 10 ms, inside the pause before its first row; it must then add
        // no row and send no message.
        clock.schedule(10, [&] { delete filler.data(); });
        filler->HistoryReceived(QStringLiteral("2"),
                                {record(QStringLiteral("1")), record(QStringLiteral("2"))});
        QVERIFY(filler.isNull());
        QVERIFY(window.rows.isEmpty());
        QVERIFY(messages.isEmpty());
    }
};

// No QApplication is needed, because this test builds no widgets.
QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
