// The inbox on the control's surface: rows, read state, reading pane, sorting,
// loading the stored broadcasts, deleting, the header strip's drag and the
// style without grid. Virtual time, settings in memory, offscreen widgets.

#include "receiver/inbox/inbox.h"

#include "components/grid/nolsgrid.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/memorysettingsstore.h"
#include "platform/twips.h"
#include "receiver/inbox/broadcaststore.h"
#include "receiver/inbox/inboxhost.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>

#include <memory>

using listerra::BroadcastStore;
using listerra::Inbox;
using listerra::InboxLayout;

namespace {

// A record as the arrival builds it: fields 1..14, the arrival time, "|||", LF.
QString rec(const QString& id, const QString& received = QStringLiteral("01/15/26 09:30:00"),
            const QString& subject = QStringLiteral("Subject"),
            const QString& from = QStringLiteral("Ann Smith"),
            const QString& priority = QStringLiteral("HIGH"))
{
    // The arguments map as %1 id, %2 priority, %3 subject, %4 from and %5 received. The body holds
    // a CRLF, which the reading pane shows as a single newline, and the default priority HIGH
    // appears as "H" in grid column 3.
    return QStringLiteral("NOL_BCAST|%1|%2|TEXT|00:00:00:05|%3|%4|ann@example.org|"
                          "Line one\r\nLine two|10|http://example.org/more|12|13||%5|||\n")
        .arg(id, priority, subject, from, received);
}

// Records what the inbox asks of its host: storeReads counts loads, deleted lists the records it
// asked to delete, and displayed keeps each record with its flag. Deletion goes to a real
// BroadcastStore over the test's in-memory settings, so setFailWrites makes it fail.
class FakeHost : public listerra::InboxHost
{
public:
    explicit FakeHost(platform::testing::MemorySettingsStore& settings) : store(settings) {}

    QStringList storedBCasts() override
    {
        ++storeReads;
        return store.records();
    }
    bool DeleteBCastMessage(const QString& record, QString* error) override
    {
        deleted.append(record);
        // The error text is filled in only when the delete fails and a pointer was given.
        const bool ok = store.deleteMessage(record);
        if (!ok && error)
            *error = store.lastError();
        return ok;
    }
    void DisplayBCast(const QString& record, bool withIncrementToTime) override
    {
        displayed.append({record, withIncrementToTime});
    }
    void openMailAddress(const QString& address) override
    {
        // A URL is recorded only when the shell reports success; the one taken is the last one the
        // shell opened.
        if (shell.openMailFromServer(address))
            urls.append(shell.opened.constLast());
    }
    void ReportError(const QString& title, const QString& message) override
    {
        errors.append(title + QStringLiteral(": ") + message);
    }

    BroadcastStore store;
    int storeReads = 0;
    QStringList deleted;
    QList<QPair<QString, bool>> displayed;
    QStringList urls;
    QStringList errors;
    platform::testing::FakeShell shell;
};

struct Rig
{
    Rig()
    {
        // The surface starts at the inbox's design size, converted from twips to pixels, so the
        // layout starts from its design geometry.
        surface.resize(platform::twipsToPixels(InboxLayout::kDesignWidth),
                       platform::twipsToPixels(InboxLayout::kDesignHeight));
        // inbox is declared last, so it is destroyed first, while the clock, host and surface it
        // was given still exist.
        inbox = std::make_unique<Inbox>(surface, clock, host);
        surface.show();
    }

    NolSGrid& grid() const { return *inbox->grid(); }
    QStringList column(int c) const
    {
        // Reads column c for rows 1 to Rows(); rows are 1-based.
        QStringList out;
        for (int r = 1; r <= grid().Rows(); ++r)
            out << grid().CellText(r, c);
        return out;
    }
    // Records are stored oldest first; storedIds reads them back newest first, as the data in
    // deleteSelected expects.
    void storeRecords(const QStringList& oldestFirst)
    {
        for (const QString& r : oldestFirst)
            host.store.store(r);
    }
    QStringList storedIds() const
    {
        QStringList ids;
        // section(u'|', 1, 1) takes the field after NOL_BCAST, the broadcast id.
        for (const QString& r : host.store.records())
            ids << r.section(u'|', 1, 1);
        return ids;
    }

    platform::testing::FakeClock clock;
    platform::testing::MemorySettingsStore settings;
    FakeHost host{settings};
    QWidget surface;
    std::unique_ptr<Inbox> inbox;
};

int px(int twips)
{
    return platform::twipsToPixels(twips);
}

void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    // Sends the event directly rather than through QTest, so a move can carry held buttons
    // (LeftButton) with no button of its own, as a drag needs.
    QMouseEvent e(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, buttons,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

} // namespace

class TestInbox : public QObject
{
    Q_OBJECT

private slots:
    void setUpShape();
    void arrivalIsBoldSelectedAndShown();
    void serverTextIsPlain();
    void arrivalWhileAnotherRowIsSelected();
    void selectingMakesRowPlainOnce();
    void clickOnRowMakesItRead();
    void mouseDownShowsRowWithoutReadingIt();
    void doubleClickReopensWithElapsedTime();
    void sortAlternation_data();
    void sortAlternation();
    void headerClickSorts();
    void loadingIsOneShotAfterTwoSeconds();
    void loadingSortsByArrivalAcrossYearEnd();
    void loadingKeepsArrivalOrderWithinOneSecond();
    void loadingEmptyStoreLeavesGridEmpty();
    void loadingCountAbove100ShowsTheHundredStored();
    void deleteSelected_data();
    void deleteSelected();
    void deleteWithStoreFailureKeepsRow_data();
    void deleteWithStoreFailureKeepsRow();
    void deleteKeyOnTheGrid();
    void otherKeysDoNothing();
    void stripDragLimits_data();
    void stripDragLimits();
    void stripDragNeedsLeftButtonAlone();
    void stripDragWithTheMouse();
    void stripLabelsTakeTheirOwnPress();
    void resizeFollowsControl();
    void noGridStyleKeepsLogoSize();
    void emailLabelOpensMail();
    void partsGoWithTheInbox();
};

void TestInbox::setUpShape()
{
    Rig rig;
    const NolSGrid& g = rig.grid();
    // The expected layout has eight columns, where D, Text and HasBeenRead are hidden; each key
    // equals its header.
    QCOMPARE(g.objectName(), QStringLiteral("NolSGrid1"));
    QCOMPARE(g.Columns(), 8);
    const QStringList keys{"ID #", "D", "P", "From", "Subject", "Received", "Text", "HasBeenRead"};
    const QList<int> widths{60, 25, 25, 100, 391, 128, 20, 20};
    const QList<bool> shown{true, false, true, true, true, true, false, false};
    for (int c = 1; c <= 8; ++c) {
        QCOMPARE(g.ColumnKey(c), keys.at(c - 1));
        QCOMPARE(g.ColumnHeader(c), keys.at(c - 1));
        // Column 6 is checked only against a lower bound, because its width depends on the font:
        // it must fit "12/31/26 23:59:59" in bold.
        if (c == 6) {
            // At least its design width, and wide enough for a bold time.
            QFont bold = g.font();
            bold.setBold(true);
            QVERIFY(g.ColumnWidth(c) >= 128);
            QVERIFY(g.ColumnWidth(c) >
                    QFontMetrics(bold).horizontalAdvance(QStringLiteral("12/31/26 23:59:59")));
        } else {
            QCOMPARE(g.ColumnWidth(c), widths.at(c - 1));
        }
        QCOMPARE(g.ColumnShown(c), shown.at(c - 1));
    }
    QCOMPARE(g.Rows(), 0);
    QCOMPARE(g.DefaultRowHeight(), 19);
    for (const char* name :
         {"picHeader", "lblFrom", "lblEmail", "lblReceived", "lblSubject", "txtBody", "Picture1"})
        QVERIFY2(rig.surface.findChild<QWidget*>(QString::fromLatin1(name)), name);
    // Picture1 is hidden in the default style; the NoGrid style shows it.
    QVERIFY(!rig.inbox->picture1()->isVisible());
    QVERIFY(rig.inbox->lblEmail()->font().underline());
    QCOMPARE(rig.inbox->lblEmail()->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(rig.inbox->picHeader()->cursor().shape(), Qt::SizeVerCursor);

    platform::Timer* timer = rig.inbox->tmrLoadOldBCasts();
    QCOMPARE(timer->objectName(), QStringLiteral("tmrLoadOldBCasts"));
    QCOMPARE(timer->interval(), 2000);
    // The load timer is idle until StartLoadingStoredBCasts or GoNolCOM arms it.
    QVERIFY(!timer->isEnabled());
}

void TestInbox::arrivalIsBoldSelectedAndShown()
{
    Rig rig;
    // The lowercase priority "medium" appears as "M" in column 3.
    const QString r = rec("42", "12/31/26 23:59:58", "Fire drill", "Bob Jones", "medium");
    rig.inbox->AddBCastToGrid(r);
    const NolSGrid& g = rig.grid();
    QCOMPARE(g.Rows(), 1);
    // Column 7 holds the whole record, and column 8, HasBeenRead, is empty for a new row.
    const QStringList texts{"42", "D", "M", "Bob Jones", "Fire drill", "12/31/26 23:59:58", r};
    for (int c = 1; c <= 7; ++c) {
        QCOMPARE(g.CellText(1, c), texts.at(c - 1));
        QVERIFY(g.CellFont(1, c).bold());
        QVERIFY(!g.CellFont(1, c).underline());
        QCOMPARE(g.CellAlignment(1, c), (c == 2 || c == 3) ? 1 : 0x40020);
        QCOMPARE(g.CellImage(1, c), c == 7 ? 0 : -1);
    }
    QCOMPARE(g.CellText(1, 8), QString());
    QCOMPARE(g.SelectedRow(), 1);
    QCOMPARE(rig.inbox->lblFrom()->text(), QStringLiteral("Bob Jones"));
    QCOMPARE(rig.inbox->lblSubject()->text(), QStringLiteral("Fire drill"));
    QCOMPARE(rig.inbox->lblReceived()->text(), QStringLiteral("12/31/26 23:59:58"));
    QCOMPARE(rig.inbox->lblEmail()->text(), QStringLiteral("ann@example.org"));
    QCOMPARE(rig.inbox->txtBody()->toPlainText(), QStringLiteral("Line one\nLine two"));
}

void TestInbox::serverTextIsPlain()
{
    Rig rig;
    // The labels must use plain text, so markup from the server shows literally and no link opens.
    const QString markup = QStringLiteral("<b>bold</b> <a href='http://x'>link</a>");
    rig.inbox->AddBCastToGrid(rec("1", "01/15/26 09:30:00", markup, markup));
    for (QLabel* label : {rig.inbox->lblFrom(), rig.inbox->lblSubject(), rig.inbox->lblEmail(),
                          rig.inbox->lblReceived()}) {
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->openExternalLinks(), false);
    }
    QCOMPARE(rig.inbox->lblSubject()->text(), markup);
    QCOMPARE(rig.inbox->lblFrom()->text(), markup);
}

void TestInbox::arrivalWhileAnotherRowIsSelected()
{
    Rig rig;
    rig.inbox->AddBCastToGrid(rec("1", "01/15/26 09:30:00", "First"));
    rig.inbox->AddBCastToGrid(rec("2", "01/15/26 09:31:00", "Second"));
    // Row 1 is selected and read. The new arrival then takes the selection and the pane, while row
    // 2 stays bold because it was never selected.
    rig.grid().SelectedRow(1);
    rig.inbox->SelectionChange(1, 1);
    QCOMPARE(rig.inbox->lblSubject()->text(), QStringLiteral("First"));

    rig.inbox->AddBCastToGrid(rec("3", "01/15/26 09:32:00", "Third"));
    QCOMPARE(rig.grid().SelectedRow(), 3);
    QCOMPARE(rig.inbox->lblSubject()->text(), QStringLiteral("Third"));
    QVERIFY(rig.grid().CellFont(3, 1).bold());
    QVERIFY(rig.grid().CellFont(2, 1).bold());
    QVERIFY(!rig.grid().CellFont(1, 1).bold());
}

void TestInbox::selectingMakesRowPlainOnce()
{
    Rig rig;
    const QString r = rec("7");
    rig.inbox->AddBCastToGrid(r);
    rig.inbox->AddBCastToGrid(rec("8", "01/15/26 09:31:00", "Other", "Carl"));
    NolSGrid& g = rig.grid();

    // Selecting a row in any column marks it read: all seven cells lose bold but keep Verdana and
    // their alignment, and the column 7 image goes to -1.
    rig.inbox->SelectionChange(1, 4);
    for (int c = 1; c <= 7; ++c) {
        QVERIFY(!g.CellFont(1, c).bold());
        QCOMPARE(g.CellFont(1, c).family(), QStringLiteral("Verdana"));
        QCOMPARE(g.CellAlignment(1, c), (c == 2 || c == 3) ? 1 : 0x40020);
        QCOMPARE(g.CellImage(1, c), -1);
    }
    QCOMPARE(g.CellText(1, 7), r);
    QCOMPARE(rig.inbox->lblFrom()->text(), QStringLiteral("Ann Smith"));
    QVERIFY(g.CellFont(2, 1).bold()); // the other row is still unread

    // Selecting it again changes nothing; row 0 does nothing at all.
    rig.inbox->lblFrom()->setText(QStringLiteral("x"));
    // Row 0 is ignored, so the label keeps "x". Selecting row 1 again refreshes the pane, and the
    // row stays plain.
    rig.inbox->SelectionChange(0, 1);
    QCOMPARE(rig.inbox->lblFrom()->text(), QStringLiteral("x"));
    rig.inbox->SelectionChange(1, 1);
    QVERIFY(!g.CellFont(1, 1).bold());
    QCOMPARE(rig.inbox->lblFrom()->text(), QStringLiteral("Ann Smith"));
}

void TestInbox::clickOnRowMakesItRead()
{
    Rig rig;
    rig.inbox->AddBCastToGrid(rec("1", "01/15/26 09:30:00", "First"));
    rig.inbox->AddBCastToGrid(rec("2", "01/15/26 09:31:00", "Second"));
    NolSGrid& g = rig.grid();
    g.Refresh();
    int left = 0, top = 0, width = 0, height = 0;
    QVERIFY(g.CellBounds(1, 5, left, top, width, height));
    QWidget* viewport = g.view()->viewport();
    // CellBounds gives grid coordinates, which are mapped to the viewport because the click has to
    // land there to reach a cell.
    const QPoint at = viewport->mapFrom(&g, QPoint(left + width / 2, top + height / 2));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QCOMPARE(g.SelectedRow(), 1);
    QVERIFY(!g.CellFont(1, 1).bold());
    QVERIFY(g.CellFont(2, 1).bold());
    QCOMPARE(rig.inbox->lblSubject()->text(), QStringLiteral("First"));
}

void TestInbox::mouseDownShowsRowWithoutReadingIt()
{
    Rig rig;
    rig.inbox->AddBCastToGrid(rec("1", "01/15/26 09:30:00", "First", "Ann"));
    rig.inbox->AddBCastToGrid(rec("2", "01/15/26 09:31:00", "Second", "Bob"));
    NolSGrid& g = rig.grid();
    g.Refresh();
    int left = 0, top = 0, width = 0, height = 0;
    QVERIFY(g.CellBounds(1, 4, left, top, width, height));
    // MouseDown takes twips, so pixel positions are multiplied by twipsPerPixel. A button-2 press
    // on row 1 shows it in the pane but neither marks it read nor moves the selection from row 2.
    const int perPixel = platform::twipsPerPixel();
    rig.inbox->MouseDown(2, 0, (left + 2) * perPixel, (top + 2) * perPixel);
    QCOMPARE(rig.inbox->lblFrom()->text(), QStringLiteral("Ann"));
    QCOMPARE(rig.inbox->lblSubject()->text(), QStringLiteral("First"));
    QVERIFY(g.CellFont(1, 1).bold());
    QCOMPARE(g.SelectedRow(), 2);

    // Below the rows: nothing changes.
    rig.inbox->MouseDown(1, 0, 10 * perPixel, (g.height() - 2) * perPixel);
    QCOMPARE(rig.inbox->lblFrom()->text(), QStringLiteral("Ann"));
}

void TestInbox::doubleClickReopensWithElapsedTime()
{
    Rig rig;
    const QString r = rec("5");
    rig.inbox->AddBCastToGrid(r);
    // Double-clicking an existing row hands its record to the host with withIncrementToTime set.
    // Rows 2 and 0 do not exist and are ignored.
    rig.inbox->DblClick(1, 3);
    QCOMPARE(rig.host.displayed.size(), 1);
    QCOMPARE(rig.host.displayed.at(0).first, r);
    QCOMPARE(rig.host.displayed.at(0).second, true);
    rig.inbox->DblClick(2, 3); // no such row
    rig.inbox->DblClick(0, 3);
    QCOMPARE(rig.host.displayed.size(), 1);
}

void TestInbox::sortAlternation_data()
{
    // clicks are column numbers passed to SortGrid in turn, ids is the expected column 1
    // afterwards, and note6 is column 6's note.
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("note6");

    // IDs 1..4: subjects c, a, d, b; arrival 1: 12/30/26, 2: 01/02/27,
    // 3: 06/01/26, 4: 01/01/27.
    QTest::newRow("subject once: ascending")
        << QList<int>{5} << QStringList{"2", "4", "1", "3"} << "";
    QTest::newRow("subject twice: descending")
        << QList<int>{5, 5} << QStringList{"3", "1", "4", "2"} << "";
    QTest::newRow("subject three times: ascending again")
        << QList<int>{5, 5, 5} << QStringList{"2", "4", "1", "3"} << "";
    // By arrival the order is 3 (06/01/26), 1, 4, 2 (01/02/27). One arrival click sorts ascending
    // and leaves DESC on column 6, not on column 1, and a second click on either arrival column
    // sorts descending and clears it.
    QTest::newRow("ID # sorts by arrival date, not text")
        << QList<int>{1} << QStringList{"3", "1", "4", "2"} << "DESC";
    QTest::newRow("ID # then Received share one turn")
        << QList<int>{1, 6} << QStringList{"2", "4", "1", "3"} << "";
    QTest::newRow("Received then ID #")
        << QList<int>{6, 1} << QStringList{"2", "4", "1", "3"} << "";
    QTest::newRow("other columns keep their own turn")
        << QList<int>{6, 5, 6} << QStringList{"2", "4", "1", "3"} << "";
}

void TestInbox::sortAlternation()
{
    QFETCH(QList<int>, clicks);
    QFETCH(QStringList, ids);
    QFETCH(QString, note6);
    Rig rig;
    rig.inbox->AddBCastToGrid(rec("1", "12/30/26 10:00:00", "c"));
    rig.inbox->AddBCastToGrid(rec("2", "01/02/27 10:00:00", "a"));
    rig.inbox->AddBCastToGrid(rec("3", "06/01/26 10:00:00", "d"));
    rig.inbox->AddBCastToGrid(rec("4", "01/01/27 10:00:00", "b"));
    for (int c : clicks)
        rig.inbox->SortGrid(c, false);
    QCOMPARE(rig.column(1), ids);
    QCOMPARE(rig.grid().ColumnNote(6), note6);
    QCOMPARE(rig.grid().ColumnNote(1), QString());
    // The selection follows its row.
    QCOMPARE(rig.grid().CellText(rig.grid().SelectedRow(), 1), QStringLiteral("4"));
}

// Both rows have the same time, so subjects b and a decide the order. The HeaderClick signal sorts
// ascending and leaves DESC on column 5.
void TestInbox::headerClickSorts()
{
    Rig rig;
    rig.inbox->AddBCastToGrid(rec("1", "01/15/26 09:30:00", "b"));
    rig.inbox->AddBCastToGrid(rec("2", "01/15/26 09:30:00", "a"));
    emit rig.grid().HeaderClick(5);
    QCOMPARE(rig.column(1), (QStringList{"2", "1"}));
    QCOMPARE(rig.grid().ColumnNote(5), QStringLiteral("DESC"));
}

void TestInbox::loadingIsOneShotAfterTwoSeconds()
{
    Rig rig;
    rig.storeRecords({rec("1", "01/15/26 09:00:00"), rec("2", "01/15/26 09:10:00")});
    // Arms the 2000 ms timer. The load then clears the grid and refills it from the store, so id
    // 3, which was never stored, disappears.
    rig.inbox->StartLoadingStoredBCasts();
    // An arrival in the two seconds before loading: its row goes with the
    // clearing and comes back only if it was stored.
    rig.inbox->AddBCastToGrid(rec("3", "01/15/26 09:30:00"));
    rig.clock.advance(1999);
    QCOMPARE(rig.host.storeReads, 0);
    QCOMPARE(rig.grid().Rows(), 1);
    // The store is read once, at exactly 2000 ms. The timer then disables itself, so another 10 s
    // brings no second read.
    rig.clock.advance(1);
    QCOMPARE(rig.host.storeReads, 1);
    QCOMPARE(rig.column(1), (QStringList{"1", "2"}));
    QVERIFY(!rig.inbox->tmrLoadOldBCasts()->isEnabled());
    rig.clock.advance(10000);
    QCOMPARE(rig.host.storeReads, 1);

    const NolSGrid& g = rig.grid();
    for (int r = 1; r <= 2; ++r) {
        for (int c = 1; c <= 7; ++c) {
            // Loaded rows carry no cell font of their own, so they are plain, while column 7 still
            // gets image 0.
            QVERIFY(!g.CellHasFont(r, c));
            QVERIFY(!g.CellFont(r, c).bold());
        }
        QCOMPARE(g.CellText(r, 2), QStringLiteral("D"));
        QCOMPARE(g.CellText(r, 3), QStringLiteral("H"));
        QCOMPARE(g.CellAlignment(r, 2), 1);
        QCOMPARE(g.CellAlignment(r, 3), 1);
        QCOMPARE(g.CellAlignment(r, 7), 0x40020);
        QCOMPARE(g.CellImage(r, 7), 0);
    }
    QCOMPARE(g.CellText(2, 7), rec("2", "01/15/26 09:10:00"));
    QCOMPARE(g.SelectedRow(), 2);
}

// Sorting by text would put "01/01/27" first; the arrival sort puts it last and selects it.
void TestInbox::loadingSortsByArrivalAcrossYearEnd()
{
    Rig rig;
    // Stored in arrival order: November, December, then January of the next
    // year (as text "01/..." would come first).
    rig.storeRecords({rec("10", "11/20/26 08:00:00"), rec("11", "12/31/26 23:59:59"),
                      rec("12", "01/01/27 00:00:01")});
    rig.inbox->LoadOldBCasts();
    QCOMPARE(rig.column(1), (QStringList{"10", "11", "12"}));
    QCOMPARE(rig.grid().SelectedRow(), 3);
    QCOMPARE(rig.grid().CellText(3, 1), QStringLiteral("12"));
}

// Equal arrival times keep the order of the store.
void TestInbox::loadingKeepsArrivalOrderWithinOneSecond()
{
    Rig rig;
    rig.storeRecords({rec("5", "03/01/26 10:00:00"), rec("6", "03/01/26 10:00:00"),
                      rec("7", "03/01/26 10:00:00")});
    rig.inbox->LoadOldBCasts();
    QCOMPARE(rig.column(1), (QStringList{"5", "6", "7"}));
}

// Loading an empty store still clears the row added earlier and leaves nothing selected.
void TestInbox::loadingEmptyStoreLeavesGridEmpty()
{
    Rig rig;
    rig.inbox->AddBCastToGrid(rec("1"));
    rig.inbox->StartLoadingStoredBCasts();
    rig.clock.advance(2000);
    QCOMPARE(rig.grid().Rows(), 0);
    QCOMPARE(rig.grid().SelectedRow(), 0);
}

void TestInbox::loadingCountAbove100ShowsTheHundredStored()
{
    Rig rig;
    // A store edited from outside: 150 records and a count of 150.
    for (int i = 1; i <= 150; ++i)
        rig.settings.write(
            BroadcastStore::kApp, BroadcastStore::kSection, BroadcastStore::recordKey(i),
            rec(QString::number(1000 - i),
                QStringLiteral("02/01/26 10:%1:00").arg(59 - i % 60, 2, 10, QLatin1Char('0'))));
    rig.settings.write(BroadcastStore::kApp, BroadcastStore::kSection, BroadcastStore::kCountKey,
                       QStringLiteral("150"));
    rig.inbox->LoadOldBCasts();
    QCOMPARE(rig.grid().Rows(), 100);
    QCOMPARE(rig.grid().SelectedRow(), 100);
}

void TestInbox::deleteSelected_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QStringList>("rowsAfter");
    QTest::addColumn<int>("selectedAfter");
    QTest::addColumn<QStringList>("storedAfter"); // newest first

    // Each case runs both ways: the Delete key through KeyDown, and DeleteSelectedBCast.
    for (bool byKey : {true, false}) {
        const char* how = byKey ? "Delete key" : "DeleteSelectedBCast";
        // Rows 1 to 3 are loaded and the given row is selected. Deleting the last row selects the
        // new last row, deleting the middle row selects the row that moved up, and with row 0
        // selected nothing is removed.
        QTest::addRow("%s, last row: the new last row", how)
            << byKey << 3 << QStringList{"1", "2"} << 2 << QStringList{"2", "1"};
        QTest::addRow("%s, middle row: the row that moved up", how)
            << byKey << 2 << QStringList{"1", "3"} << 2 << QStringList{"3", "1"};
        QTest::addRow("%s, first row", how)
            << byKey << 1 << QStringList{"2", "3"} << 1 << QStringList{"3", "2"};
        QTest::addRow("%s, none selected: nothing removed", how)
            << byKey << 0 << QStringList{"1", "2", "3"} << 0 << QStringList{"3", "2", "1"};
    }
}

void TestInbox::deleteSelected()
{
    QFETCH(bool, byKey);
    QFETCH(int, selected);
    QFETCH(QStringList, rowsAfter);
    QFETCH(int, selectedAfter);
    QFETCH(QStringList, storedAfter);
    Rig rig;
    const QStringList records{rec("1", "01/15/26 09:00:00"), rec("2", "01/15/26 09:10:00"),
                              rec("3", "01/15/26 09:20:00")};
    rig.storeRecords(records);
    rig.inbox->LoadOldBCasts();
    rig.grid().SelectedRow(selected);
    rig.inbox->SelectionChange(selected, 1);

    // DeleteSelectedBCast returns an invalid QVariant after a delete, and result also stays
    // invalid on the key path.
    QVariant result;
    if (byKey)
        rig.inbox->KeyDown(Inbox::kDeleteKey, 0);
    else
        result = rig.inbox->DeleteSelectedBCast();
    QVERIFY(!result.isValid());
    QCOMPARE(rig.column(1), rowsAfter);
    QCOMPARE(rig.grid().SelectedRow(), selectedAfter);
    QCOMPARE(rig.storedIds(), storedAfter);
    // The host is asked once per deletion and not at all when no row is selected; either way, the
    // pane is empty afterwards.
    QCOMPARE(rig.host.deleted.size(), selected == 0 ? 0 : 1);
    for (QLabel* label : {rig.inbox->lblFrom(), rig.inbox->lblSubject(), rig.inbox->lblReceived(),
                          rig.inbox->lblEmail()})
        QCOMPARE(label->text(), QString());
    QCOMPARE(rig.inbox->txtBody()->toPlainText(), QString());
    QVERIFY(rig.host.errors.isEmpty());
    QCOMPARE(rig.inbox->lastError(), QString());
}

void TestInbox::deleteWithStoreFailureKeepsRow_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Delete key: the user is told") << true;
    QTest::newRow("DeleteSelectedBCast: the reason is kept") << false;
}

void TestInbox::deleteWithStoreFailureKeepsRow()
{
    QFETCH(bool, byKey);
    Rig rig;
    rig.storeRecords({rec("1", "01/15/26 09:00:00"), rec("2", "01/15/26 09:10:00")});
    rig.inbox->LoadOldBCasts();
    rig.inbox->SelectionChange(2, 1);
    // Failing writes make the store refuse the delete, so the row, the selection and the pane stay
    // as they were and lastError is set. Only the key path also reports to the host.
    rig.settings.setFailWrites(true);
    if (byKey)
        rig.inbox->KeyDown(Inbox::kDeleteKey, 0);
    else
        rig.inbox->DeleteSelectedBCast();
    QCOMPARE(rig.column(1), (QStringList{"1", "2"}));
    QCOMPARE(rig.grid().SelectedRow(), 2);
    QVERIFY(!rig.inbox->lastError().isEmpty());
    QCOMPARE(rig.host.errors.size(), byKey ? 1 : 0);
    if (byKey)
        QVERIFY(rig.host.errors.at(0).contains(QStringLiteral("could not be deleted")));
    QCOMPARE(rig.inbox->lblSubject()->text(), QStringLiteral("Subject"));

    // Once the store can be written again the same key works.
    rig.settings.setFailWrites(false);
    // Row 2 is still selected, so the same key now deletes it from both the grid and the store.
    rig.inbox->KeyDown(Inbox::kDeleteKey, 0);
    QCOMPARE(rig.column(1), (QStringList{"1"}));
    QCOMPARE(rig.storedIds(), (QStringList{"1"}));
}

void TestInbox::deleteKeyOnTheGrid()
{
    Rig rig;
    rig.storeRecords({rec("1", "01/15/26 09:00:00"), rec("2", "01/15/26 09:10:00")});
    rig.inbox->LoadOldBCasts();
    rig.grid().Refresh();
    // The view needs focus so the key press goes to the grid, which passes Delete on to the inbox.
    rig.grid().view()->setFocus();
    QTest::keyClick(rig.grid().view(), Qt::Key_Delete);
    QCOMPARE(rig.column(1), (QStringList{"1"}));
    QCOMPARE(rig.storedIds(), (QStringList{"1"}));
}

void TestInbox::otherKeysDoNothing()
{
    Rig rig;
    rig.storeRecords({rec("1")});
    rig.inbox->LoadOldBCasts();
    // Key codes other than kDeleteKey, here 45 and 8, change neither the grid nor the store.
    rig.inbox->KeyDown(45, 0); // Insert
    rig.inbox->KeyDown(8, 0);  // Backspace
    QCOMPARE(rig.grid().Rows(), 1);
    QCOMPARE(rig.storedIds(), (QStringList{"1"}));
}

void TestInbox::stripDragLimits_data()
{
    // All values are twips on a control 7995 wide, starting from headerTop 2000, grid 2010 and
    // body 2670. A move shifts all three alike, so -200 gives 1800, 1810 and 2470.
    QTest::addColumn<int>("controlHeight");
    QTest::addColumn<int>("moveBy"); // twips, from a press at 300 inside the strip
    QTest::addColumn<int>("headerTop");
    QTest::addColumn<int>("gridHeight");
    QTest::addColumn<int>("bodyTop");
    QTest::addColumn<bool>("stillDragging");

    QTest::newRow("up a little") << 5250 << -200 << 1800 << 1810 << 2470 << true;
    QTest::newRow("down a little") << 5250 << 300 << 2300 << 2310 << 2970 << true;
    QTest::newRow("up to a grid of 1,520") << 5250 << -490 << 1510 << 1520 << 2180 << true;
    // A move of -510 would leave a 1500 grid, so the drag ends with the strip at 1510 and the grid
    // at 1500.
    QTest::newRow("up to a grid of 1,500: stops") << 5250 << -510 << 1510 << 1500 << 2180 << false;
    QTest::newRow("far up: stops at 1,500") << 5250 << -1900 << 1510 << 1500 << 2180 << false;
    QTest::newRow("down to height - 1,500 exactly") << 5250 << 1740 << 3740 << 3750 << 4410 << true;
    // +1740 still fits (grid 3750 = 5250 - 1500). One twip more ends the drag at 3250 = 5250 -
    // 2000, and on a 9000 control the same rule gives 7000.
    QTest::newRow("down past height - 1,500: stops at height - 2,000")
        << 5250 << 1741 << 3250 << 3250 << 3920 << false;
    QTest::newRow("far down on a taller control") << 9000 << 8000 << 7000 << 7000 << 7670 << false;
}

void TestInbox::stripDragLimits()
{
    QFETCH(int, controlHeight);
    QFETCH(int, moveBy);
    QFETCH(int, headerTop);
    QFETCH(int, gridHeight);
    QFETCH(int, bodyTop);
    QFETCH(bool, stillDragging);
    InboxLayout layout;
    layout.resize(7995, controlHeight);
    layout.mouseDown(300);
    QVERIFY(layout.dragging());
    // The first argument is the button state, where 1 is the left button alone.
    layout.mouseMove(1, float(300 + moveBy));
    QCOMPARE(layout.headerTop(), headerTop);
    QCOMPARE(layout.gridHeight(), gridHeight);
    QCOMPARE(layout.bodyTop(), bodyTop);
    QCOMPARE(layout.bodyHeight(), controlHeight - bodyTop);
    QCOMPARE(layout.dragging(), stillDragging);

    // After a limit the strip stays until the next press.
    layout.mouseMove(1, 300 + moveBy + 100.0f);
    if (!stillDragging)
        QCOMPARE(layout.headerTop(), headerTop);
    layout.mouseUp();
    QVERIFY(!layout.dragging());
}

void TestInbox::stripDragNeedsLeftButtonAlone()
{
    InboxLayout layout;
    layout.resize(7995, 5250);
    // Moves without a press, or with button states 2 or 3, leave the strip alone. Left alone after
    // a press at 100, a move to 400 shifts it by 300, to 2300.
    layout.mouseMove(1, 500); // no press
    QCOMPARE(layout.headerTop(), 2000);
    layout.mouseDown(100);
    layout.mouseMove(2, 400);
    layout.mouseMove(3, 400);
    QCOMPARE(layout.headerTop(), 2000);
    layout.mouseMove(1, 400);
    QCOMPARE(layout.headerTop(), 2300);
}

void TestInbox::stripDragWithTheMouse()
{
    Rig rig;
    QWidget* strip = rig.inbox->picHeader();
    const int startTop = strip->y();
    QCOMPARE(startTop, px(2000));
    QCOMPARE(rig.grid().height(), px(2010));
    const QPoint grab(strip->width() / 2 - 20, 30);
    sendMouse(strip, QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(rig.inbox->layout().dragging());
    sendMouse(strip, QEvent::MouseMove, grab + QPoint(0, 20), Qt::NoButton, Qt::LeftButton);
    // Strip, grid and body move together in pixels, and the body still reaches the bottom of the
    // surface.
    QCOMPARE(strip->y(), startTop + 20);
    QCOMPARE(rig.grid().height(), px(rig.inbox->layout().gridHeight()));
    QCOMPARE(rig.inbox->txtBody()->y(), px(rig.inbox->layout().bodyTop()));
    QCOMPARE(rig.inbox->txtBody()->y() + rig.inbox->txtBody()->height(), rig.surface.height());

    // Far up: the drag ends at its limit.
    sendMouse(strip, QEvent::MouseMove, grab - QPoint(0, 200), Qt::NoButton, Qt::LeftButton);
    QVERIFY(!rig.inbox->layout().dragging());
    QCOMPARE(strip->y(), px(1510));
    QCOMPARE(rig.grid().height(), px(1500));
    sendMouse(strip, QEvent::MouseButtonRelease, grab, Qt::LeftButton, Qt::NoButton);
}

void TestInbox::stripLabelsTakeTheirOwnPress()
{
    Rig rig;
    // A press on these labels does not start a strip drag.
    for (QLabel* label : {rig.inbox->lblFrom(), rig.inbox->lblReceived()}) {
        QTest::mousePress(label, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(!rig.inbox->layout().dragging());
        QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(2, 2));
    }
}

void TestInbox::resizeFollowsControl()
{
    Rig rig;
    // The layout tracks the surface size in twips. The grid keeps its height of px(2010), and the
    // body starts at px(2670) and takes the rest.
    rig.surface.resize(600, 400);
    const InboxLayout& l = rig.inbox->layout();
    QCOMPARE(l.controlWidth(), platform::pixelsToTwips(600));
    QCOMPARE(l.controlHeight(), platform::pixelsToTwips(400));
    QCOMPARE(rig.inbox->picHeader()->width(), 600);
    QCOMPARE(rig.grid().geometry(), QRect(0, 0, 600, px(2010)));
    QCOMPARE(rig.inbox->txtBody()->geometry(), QRect(0, px(2670), 600, 400 - px(2670)));
}

void TestInbox::noGridStyleKeepsLogoSize()
{
    Rig rig;
    // NoGrid sets the surface to a 520-twip square with Picture1 shown and the grid hidden, and
    // keeps that size through a resize.
    rig.inbox->setDisplayStyle(Inbox::NoGrid);
    const int side = px(520);
    QCOMPARE(rig.surface.size(), QSize(side, side));
    QVERIFY(rig.inbox->picture1()->isVisible());
    QVERIFY(!rig.grid().isVisible());
    rig.surface.resize(700, 500);
    QCOMPARE(rig.surface.size(), QSize(side, side));

    // The hidden grid is still filled.
    rig.inbox->AddBCastToGrid(rec("1"));
    QCOMPARE(rig.grid().Rows(), 1);

    // After switching back to WithGrid and resizing, the grid is shown and spans the full
    // 700-pixel width.
    rig.inbox->setDisplayStyle(Inbox::WithGrid);
    rig.surface.resize(700, 500);
    QVERIFY(rig.grid().isVisible());
    QVERIFY(!rig.inbox->picture1()->isVisible());
    QCOMPARE(rig.grid().width(), 700);
}

void TestInbox::emailLabelOpensMail()
{
    Rig rig;
    rig.inbox->AddBCastToGrid(rec("1"));
    // A left click opens mailto: followed by the email label's text. A right click opens nothing
    // and starts no drag.
    QTest::mouseClick(rig.inbox->lblEmail(), Qt::LeftButton, {}, QPoint(3, 3));
    QCOMPARE(rig.host.urls, (QStringList{"mailto:ann@example.org"}));
    QTest::mouseClick(rig.inbox->lblEmail(), Qt::RightButton, {}, QPoint(3, 3));
    QCOMPARE(rig.host.urls.size(), 1);
    QVERIFY(!rig.inbox->layout().dragging());
}

void TestInbox::partsGoWithTheInbox()
{
    {
        Rig rig;
        // Destroying the inbox removes its child widgets from the surface, and a later resize must
        // not reach it.
        rig.inbox.reset();
        QVERIFY(!rig.surface.findChild<QWidget*>(QStringLiteral("NolSGrid1")));
        QVERIFY(!rig.surface.findChild<QWidget*>(QStringLiteral("txtBody")));
        rig.surface.resize(300, 300); // no inbox listens any more
    }
    // The surface may go first.
    platform::testing::FakeClock clock;
    platform::testing::MemorySettingsStore settings;
    FakeHost host(settings);
    auto surface = std::make_unique<QWidget>();
    Inbox inbox(*surface, clock, host);
    // With the surface gone first, every call must still return without touching it; storeReads of
    // 0 shows the timer's load never read the store.
    surface.reset();
    inbox.StartLoadingStoredBCasts();
    clock.advance(2000);
    inbox.AddBCastToGrid(rec("1"));
    inbox.SortGrid(5);
    inbox.DeleteSelectedBCast();
    inbox.SelectionChange(1, 1);
    inbox.DblClick(1, 1);
    QCOMPARE(host.storeReads, 0);
}

QTEST_MAIN(TestInbox)
#include "tst_inbox.moc"
