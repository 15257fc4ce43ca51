// Contract tests of the grid component NolSGrid.

#include "components/grid/nolsgrid.h"

#include "platform/twips.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <functional>

namespace {

// Silver has three equal bytes, so it is the same colour in either byte order. kBlue and kRed
// differ only in which byte is set.
constexpr int kSilver = 0xC0C0C0;
constexpr int kBlue = 0xFF0000; // 0x00BBGGRR
constexpr int kRed = 0x0000FF;

// Every observable piece of the grid's content, to check that a failed call
// changed nothing.
QStringList dump(const NolSGrid& g)
{
    QStringList out;
    out << QStringLiteral("rows=%1 columns=%2 selected=%3")
               .arg(g.Rows())
               .arg(g.Columns())
               .arg(g.SelectedRow());
    // The arg overload that takes two QStrings fills the two lowest remaining placeholders, %2 and
    // %3, with the key and the note. The width and the shown flag then take %4 and %5.
    for (int c = 1; c <= g.Columns(); ++c)
        out << QStringLiteral("col %1 %2 %3 %4 %5")
                   .arg(c)
                   .arg(g.ColumnKey(c), g.ColumnNote(c))
                   .arg(g.ColumnWidth(c))
                   .arg(g.ColumnShown(c));
    for (int r = 1; r <= g.Rows(); ++r) {
        QString line = QStringLiteral("row %1 shown=%2:").arg(r).arg(g.RowShown(r));
        for (int c = 1; c <= g.Columns(); ++c)
            line += QStringLiteral(" [%1|%2|%3|%4|%5|%6]")
                        .arg(g.CellText(r, c))
                        .arg(g.CellAlignment(r, c))
                        .arg(g.CellImage(r, c))
                        .arg(g.CellBackColour(r, c))
                        .arg(g.CellForeColour(r, c))
                        .arg(g.CellFont(r, c).bold());
        out << line;
    }
    return out;
}

// Reads by grid row number, so hidden rows are included.
QStringList column(const NolSGrid& g, int c)
{
    QStringList out;
    for (int r = 1; r <= g.Rows(); ++r)
        out << g.CellText(r, c);
    return out;
}

// A grid with the given columns and one row per entry of `rows` (cells split at ',').
void fill(NolSGrid& g, int columns, const QStringList& rows)
{
    // Columns get the keys k1, k2 and so on and are 60 pixels wide. An empty line still splits
    // into one empty cell, so {""} makes one row. Cells beyond the column count are dropped, and
    // missing cells stay unwritten.
    for (int c = 1; c <= columns; ++c)
        g.AddColumn(QStringLiteral("k%1").arg(c), QStringLiteral("Column %1").arg(c), 0, -1, 60);
    for (const QString& line : rows) {
        const int r = g.AddRow();
        const QStringList cells = line.split(u',');
        for (int c = 0; c < cells.size() && c < columns; ++c)
            g.CellText(r, c + 1, cells[c]);
    }
}

// Counts the paint events that reach the watched widget. Returning false passes every event on, so
// painting itself goes ahead.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

void sendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
               Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Built by hand so that the button that changed and the buttons held can differ, as in a move
    // with NoButton while LeftButton is down.
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, modifiers);
    QApplication::sendEvent(w, &e);
}

} // namespace

// Most tests build a grid that is never shown and check its 1-based row and column calls and the
// model behind its view. The tests that need geometry, clicks or painting use shownGrid.
class TestNolSGrid : public QObject
{
    Q_OBJECT

private:
    // A shown grid of `rows` rows and 3 columns, 400 x 300 pixels.
    std::unique_ptr<NolSGrid> shownGrid(int rows)
    {
        // Each cell's text is r<row>c<column>, which later tests compare against, for example
        // r101c1.
        auto g = std::make_unique<NolSGrid>();
        g->resize(400, 300);
        g->AddColumn("a", "A", 0, -1, 100);
        g->AddColumn("b", "B", 0, -1, 120);
        g->AddColumn("c", "C", 0, -1, 80);
        for (int r = 1; r <= rows; ++r) {
            g->AddRow();
            for (int c = 1; c <= 3; ++c)
                g->CellText(r, c, QStringLiteral("r%1c%2").arg(r).arg(c));
        }
        g->show();
        // Returns nullptr when the window is never exposed, and callers check for that with
        // QVERIFY(g). Refresh afterwards brings the view in line with the rows just added.
        if (!QTest::qWaitForWindowExposed(g.get()))
            return nullptr;
        g->Refresh();
        return g;
    }

    // Centre of a cell in the view's viewport.
    static QPoint cellCentreInViewport(NolSGrid& g, int row, int column)
    {
        int left, top, width, height;
        // CellBounds gives grid coordinates, and mapping them into the viewport gives the point
        // that QTest must click. (-1, -1) comes back for a cell without bounds, such as one in a
        // hidden column.
        if (!g.CellBounds(row, column, left, top, width, height))
            return QPoint(-1, -1);
        const QPoint gridPoint(left + width / 2, top + height / 2);
        return g.view()->viewport()->mapFrom(&g, gridPoint);
    }

private slots:
    // ---- columns --------------------------------------------------------------

    void columnsAreNumberedInOrderAdded()
    {
        // AddColumn returns the new 1-based column number, and the final false in the first call
        // adds that column hidden. ColumnIndex answers 0 for a key it doesn't know. The model's
        // header data is 0-based, so section 2 is column 3.
        NolSGrid g;
        QCOMPARE(g.AddColumn("0/1", "", 0, -1, 32, false), 1);
        QCOMPARE(g.AddColumn("Group Name", "Group Name", 0, -1, 120), 2);
        QCOMPARE(g.AddColumn("Email", "Email", 1, -1, 80, true), 3);
        QCOMPARE(g.Columns(), 3);
        QCOMPARE(g.ColumnKey(2), QString("Group Name"));
        QCOMPARE(g.ColumnHeader(3), QString("Email"));
        QCOMPARE(g.ColumnIndex("Email"), 3);
        QCOMPARE(g.ColumnIndex("nope"), 0);
        QCOMPARE(g.ColumnShown(1), false);
        QCOMPARE(g.ColumnShown(2), true);
        QCOMPARE(g.ColumnWidth(1), 32); // a hidden column keeps its width
        QCOMPARE(g.ColumnWidth(2), 120);
        QCOMPARE(g.model()->headerData(2, Qt::Horizontal).toString(), QString("Email"));
    }

    void hiddenColumnCellsStayReadable()
    {
        NolSGrid g;
        g.AddColumn("shown", "Shown", 0, -1, 50);
        // Added hidden with width 20. A width written while the column is hidden is the one the
        // header gets once it is shown again; header section 1 is column 2.
        g.AddColumn("hidden", "Hidden", 0, -1, 20, false);
        const int r = g.AddRow();
        QVERIFY(g.CellText(r, 2, "record"));
        QCOMPARE(g.CellText(r, 2), QString("record"));
        QVERIFY(g.ColumnShown(2, true));
        QCOMPARE(g.ColumnWidth(2), 20);
        QVERIFY(g.ColumnShown(2, false));
        QVERIFY(g.ColumnWidth(2, 33));
        QCOMPARE(g.ColumnWidth(2), 33);
        QVERIFY(g.ColumnShown(2, true));
        QCOMPARE(g.view()->horizontalHeader()->sectionSize(1), 33);
    }

    void addColumnRejectsNegativeWidth()
    {
        NolSGrid g;
        // A negative width is refused: the call returns 0, sets an error and adds nothing. The
        // next good call clears lastError.
        QCOMPARE(g.AddColumn("x", "X", 0, -1, -5), 0);
        QVERIFY(!g.lastError().isEmpty());
        QCOMPARE(g.Columns(), 0);
        QCOMPARE(g.AddColumn("x", "X", 0, -1, 5), 1);
        QVERIFY(g.lastError().isEmpty());
    }

    void columnAddedAfterRowsReadsEmpty()
    {
        NolSGrid g;
        fill(g, 1, {"a", "b"});
        // Rows that existed before the column was added read empty in it and can be written there;
        // their older cells are untouched.
        QCOMPARE(g.AddColumn("late", "Late"), 2);
        QCOMPARE(g.CellText(1, 2), QString());
        QVERIFY(g.CellText(2, 2, "x"));
        QCOMPARE(g.CellText(2, 2), QString("x"));
        QCOMPARE(g.CellText(2, 1), QString("b"));
    }

    void columnsKeepWidthAndVisibilityAcrossRowChanges()
    {
        NolSGrid g;
        g.AddColumn("a", "A", 0, -1, 70);
        g.AddColumn("b", "B", 0, -1, 20, false);
        g.AddColumn("c", "C", 0, -1, 90);
        // Twenty rows go through a hide, a removal, a sort, Clear and a new row, each of which may
        // rebuild the view's model. The header must keep three sections with widths 70 and 90 and
        // column 2 hidden, while ColumnWidth(2) still reports 20.
        for (int i = 0; i < 20; ++i)
            g.AddRow();
        g.Refresh();
        g.RowShown(3, false);
        g.RemoveRow(1);
        g.SortKeys().ClearKeys();
        g.SortKeys().KeyColumn(1, 1);
        g.SortRows();
        g.Refresh();
        g.Clear();
        g.AddRow();
        g.Refresh();
        QHeaderView* header = g.view()->horizontalHeader();
        QCOMPARE(header->count(), 3);
        QCOMPARE(header->sectionSize(0), 70);
        QVERIFY(header->isSectionHidden(1));
        QCOMPARE(header->sectionSize(2), 90);
        QCOMPARE(g.ColumnWidth(2), 20);
        QCOMPARE(g.ColumnShown(2), false);
    }

    void columnNotes()
    {
        NolSGrid g;
        // Two columns and no rows.
        fill(g, 2, {});
        QCOMPARE(g.ColumnNote(2), QString());
        QVERIFY(g.ColumnNote(2, "DESC"));
        QCOMPARE(g.ColumnNote(2), QString("DESC"));
        QCOMPARE(g.ColumnNote(1), QString());
        g.Clear(); // notes belong to the columns
        QCOMPARE(g.ColumnNote(2), QString("DESC"));
    }

    // ---- rows ------------------------------------------------------------------

    void addRow_data()
    {
        // how picks the AddRow form. before is the row to insert in front of, and -1 or Rows()+1
        // append. expectedColumn is column 1 once the new row holds the text new. shown is false
        // only for the form whose third argument is false.
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("expectedRow");
        QTest::addColumn<QStringList>("expectedColumn");
        QTest::addColumn<bool>("shown");
        // Starting rows: a, b, c. The new row gets the text "new".
        QTest::newRow("append") << "append" << 0 << 4 << QStringList{"a", "b", "c", "new"} << true;
        QTest::newRow("append -1")
            << "index" << -1 << 4 << QStringList{"a", "b", "c", "new"} << true;
        QTest::newRow("insert before 1")
            << "index" << 1 << 1 << QStringList{"new", "a", "b", "c"} << true;
        QTest::newRow("insert before 3")
            << "index" << 3 << 3 << QStringList{"a", "b", "new", "c"} << true;
        QTest::newRow("insert at Rows+1")
            << "index" << 4 << 4 << QStringList{"a", "b", "c", "new"} << true;
        QTest::newRow("hidden append")
            << "hidden" << -1 << 4 << QStringList{"a", "b", "c", "new"} << false;
        QTest::newRow("hidden insert")
            << "hidden" << 2 << 2 << QStringList{"a", "new", "b", "c"} << false;
    }

    void addRow()
    {
        QFETCH(QString, how);
        QFETCH(int, before);
        QFETCH(int, expectedRow);
        QFETCH(QStringList, expectedColumn);
        QFETCH(bool, shown);
        NolSGrid g;
        fill(g, 1, {"a", "b", "c"});
        int r = 0;
        // "append" calls AddRow with no argument, "index" passes only before, and the hidden rows
        // pass an empty key and false.
        if (how == "append")
            r = g.AddRow();
        else if (how == "index")
            r = g.AddRow(before);
        else
            r = g.AddRow(before, "", false);
        QCOMPARE(r, expectedRow);
        QVERIFY(g.lastError().isEmpty());
        QCOMPARE(g.Rows(), 4);
        QVERIFY(g.CellText(r, 1, "new"));
        QCOMPARE(column(g, 1), expectedColumn);
        QCOMPARE(g.RowShown(r), shown);
        g.Refresh();
        // After Refresh the view lists only shown rows, so a hidden new row leaves it at 3.
        QCOMPARE(g.view()->model()->rowCount(), shown ? 4 : 3);
    }

    void addRowOutOfRange_data()
    {
        QTest::addColumn<int>("before");
        // With three rows, the accepted values are -1 and 1 to 4; 0, -2, 5 and a very large number
        // must all fail.
        QTest::newRow("0") << 0;
        QTest::newRow("-2") << -2;
        QTest::newRow("Rows+2") << 5;
        QTest::newRow("huge") << 1000000;
    }

    void addRowOutOfRange()
    {
        QFETCH(int, before);
        NolSGrid g;
        fill(g, 1, {"a", "b", "c"});
        const QStringList before_ = dump(g);
        QCOMPARE(g.AddRow(before), 0);
        QVERIFY(!g.lastError().isEmpty());
        // A refused AddRow returns 0, sets the error and changes nothing that dump can see.
        QCOMPARE(dump(g), before_);
    }

    void addRowKeepsKey()
    {
        NolSGrid g;
        fill(g, 1, {});
        // The second argument is the row key; a row added without one has an empty key.
        const int r = g.AddRow(-1, "person", false);
        QCOMPARE(g.RowKey(r), QString("person"));
        QCOMPARE(g.RowKey(g.AddRow()), QString());
    }

    void removeRowMovesRowsUp()
    {
        NolSGrid g;
        fill(g, 2, {"a,1", "b,2", "c,3", "d,4"});
        // The rows below the removed one move up by one, in every column at once: removing row 2
        // of a, b, c, d makes c row 2 and 3 its second cell.
        QVERIFY(g.RemoveRow(2));
        QCOMPARE(g.Rows(), 3);
        QCOMPARE(column(g, 1), (QStringList{"a", "c", "d"}));
        QCOMPARE(column(g, 2), (QStringList{"1", "3", "4"}));
        QVERIFY(g.RemoveRow(3));
        QVERIFY(g.RemoveRow(1));
        QCOMPARE(column(g, 1), QStringList{"c"});
        g.Refresh();
        QCOMPARE(g.view()->model()->rowCount(), 1);
        QCOMPARE(g.view()->model()->index(0, 0).data().toString(), QString("c"));
    }

    void removeRowAndSelection()
    {
        NolSGrid g;
        fill(g, 1, {"a", "b", "c", "d"});
        QVERIFY(g.SelectedRow(3));
        QVERIFY(g.RemoveRow(1)); // a row above the selection: the selection moves up with its row
        QCOMPARE(g.SelectedRow(), 2);
        QCOMPARE(g.CellText(g.SelectedRow(), 1), QString("c"));
        QVERIFY(g.RemoveRow(2)); // the selected row itself
        // Removing the selected row itself leaves no selection instead of moving it to a
        // neighbour.
        QCOMPARE(g.SelectedRow(), 0);
        QCOMPARE(column(g, 1), (QStringList{"b", "d"}));
    }

    void clearKeepsColumns()
    {
        NolSGrid g;
        fill(g, 3, {"a", "b"});
        g.SelectedRow(2);
        // Clear drops the rows and the selection but keeps the columns. The next row is number 1
        // again and has none of the old row 1's text.
        g.Clear();
        QCOMPARE(g.Rows(), 0);
        QCOMPARE(g.Columns(), 3);
        QCOMPARE(g.SelectedRow(), 0);
        QCOMPARE(g.view()->model()->rowCount(), 0);
        QCOMPARE(g.AddRow(), 1);
        QCOMPARE(g.CellText(1, 1), QString());
    }

    void hiddenRowsKeepIndexAndCells()
    {
        NolSGrid g;
        fill(g, 2, {"a,1", "b,2", "c,3", "d,4"});
        // Hidden rows keep their numbers and cells and can still be written. With rows 2 and 3
        // hidden the view shows rows 1 and 4, so view index 1 is d; showing row 2 again makes
        // index 1 b.
        QVERIFY(g.RowShown(2, false));
        QVERIFY(g.RowShown(3, false));
        QCOMPARE(g.Rows(), 4);
        QCOMPARE(g.RowShown(2), false);
        QCOMPARE(g.RowShown(1), true);
        QCOMPARE(g.CellText(3, 1), QString("c"));
        QVERIFY(g.CellText(3, 2, "33"));
        g.Refresh();
        QCOMPARE(g.view()->model()->rowCount(), 2);
        QCOMPARE(g.view()->model()->index(1, 0).data().toString(), QString("d"));
        QVERIFY(g.RowShown(2, true));
        g.Refresh();
        QCOMPARE(g.view()->model()->rowCount(), 3);
        QCOMPARE(g.view()->model()->index(1, 0).data().toString(), QString("b"));
        QCOMPARE(g.CellText(3, 2), QString("33"));
    }

    void hideManyRowsAndShowThemAgain()
    {
        NolSGrid g;
        g.AddColumn("n", "N");
        // Two thousand rows each hold their own number, then every even row is hidden. The view
        // keeps the odd rows 1, 3 … 1999, so index 999 is 2 × 999 + 1 = 1999.
        for (int r = 1; r <= 2000; ++r)
            g.CellText(g.AddRow(), 1, QString::number(r));
        for (int r = 2; r <= 2000; r += 2)
            g.RowShown(r, false);
        g.Refresh();
        QCOMPARE(g.view()->model()->rowCount(), 1000);
        QCOMPARE(g.view()->model()->index(999, 0).data().toString(), QString("1999"));
        for (int r = 2; r <= 2000; r += 2)
            g.RowShown(r, true);
        g.Refresh();
        QCOMPARE(g.view()->model()->rowCount(), 2000);
        QCOMPARE(g.view()->model()->index(1999, 0).data().toString(), QString("2000"));
    }

    // ---- cells -----------------------------------------------------------------

    void cellTextRoundTrip()
    {
        NolSGrid g;
        fill(g, 2, {"", ""});
        QCOMPARE(g.CellText(1, 1), QString()); // never written
        // A newline, a pipe, an accented letter and a control character must all be stored and
        // read back unchanged.
        const QString awkward = QString("line1\nline2|\u00e9") + QChar(6);
        QVERIFY(g.CellText(1, 2, awkward));
        QCOMPARE(g.CellText(1, 2), awkward);
        QVERIFY(g.CellText(1, 2, "again"));
        QCOMPARE(g.CellText(1, 2), QString("again"));
    }

    void cellTextKeepsFormat()
    {
        NolSGrid g;
        fill(g, 4, {""});
        QFont bold("Verdana", 10);
        bold.setBold(true);
        // CellDetails sets the text and the format together; the CellText call afterwards must
        // change only the text.
        QVERIFY(g.CellDetails(1, 4, "(3)", 0, -1, kSilver, -1, bold));
        QVERIFY(g.CellText(1, 4, "(4)"));
        QCOMPARE(g.CellText(1, 4), QString("(4)"));
        QCOMPARE(g.CellBackColour(1, 4), kSilver);
        QVERIFY(g.CellFont(1, 4).bold());
        QCOMPARE(g.CellAlignment(1, 4), 0);
    }

    void cellDetails_data()
    {
        // The columns are the cell's own alignment code, its image index, its Windows back and
        // fore colours (-1 for none), whether a font is passed, and the Qt horizontal flag the
        // view must report. The rows show 0 as left, 1 as centred and 2 as right.
        QTest::addColumn<int>("alignment");
        QTest::addColumn<int>("image");
        QTest::addColumn<int>("back");
        QTest::addColumn<int>("fore");
        QTest::addColumn<bool>("withFont");
        QTest::addColumn<int>("qtHorizontal");
        QTest::newRow("left plain") << 0 << -1 << -1 << -1 << false << int(Qt::AlignLeft);
        QTest::newRow("centred link")
            << 1 << -1 << kSilver << kBlue << true << int(Qt::AlignHCenter);
        QTest::newRow("ellipsis image")
            << 0x40020 << 1 << -1 << 0xFFFFFF << false << int(Qt::AlignLeft);
        QTest::newRow("right") << 2 << 0 << kRed << -1 << true << int(Qt::AlignRight);
    }

    void cellDetails()
    {
        QFETCH(int, alignment);
        QFETCH(int, image);
        QFETCH(int, back);
        QFETCH(int, fore);
        QFETCH(bool, withFont);
        QFETCH(int, qtHorizontal);
        NolSGrid g;
        QPixmap p0(32, 32), p1(32, 32);
        p0.fill(Qt::red);
        p1.fill(Qt::green);
        // Two images, so indices 0 and 1 are valid.
        g.Images({p0, p1});
        fill(g, 2, {"", ""});
        QFont font("Verdana", 8);
        font.setUnderline(true);
        // Without a font argument the cell gets no font of its own, and CellHasFont must show
        // that.
        const bool ok = withFont ? g.CellDetails(2, 2, "text", alignment, image, back, fore, font)
                                 : g.CellDetails(2, 2, "text", alignment, image, back, fore);
        QVERIFY(ok);
        QCOMPARE(g.CellText(2, 2), QString("text"));
        QCOMPARE(g.CellAlignment(2, 2), alignment);
        QCOMPARE(g.CellImage(2, 2), image);
        QCOMPARE(g.CellBackColour(2, 2), back);
        QCOMPARE(g.CellForeColour(2, 2), fore);
        QCOMPARE(g.CellHasFont(2, 2), withFont);
        QCOMPARE(g.CellFont(2, 2).underline(), withFont);
        // What the view draws.
        g.Refresh();
        const QModelIndex i = g.view()->model()->index(1, 1);
        QCOMPARE(i.data().toString(), QString("text"));
        // The view gets a Qt alignment flag and also the raw code through AlignmentCodeRole.
        QCOMPARE(i.data(Qt::TextAlignmentRole).toInt() & int(Qt::AlignHorizontal_Mask),
                 qtHorizontal);
        QCOMPARE(i.data(NolSGridModel::AlignmentCodeRole).toInt(), alignment);
        QCOMPARE(i.data(Qt::DecorationRole).isValid(), image >= 0);
        QCOMPARE(i.data(Qt::BackgroundRole).isValid(), back >= 0);
        // The colour bytes are unpacked low byte first: kSilver 0xC0C0C0 gives (192, 192, 192),
        // and kRed 0x0000FF gives (255, 0, 0).
        if (back >= 0)
            QCOMPARE(i.data(Qt::BackgroundRole).value<QColor>(),
                     QColor(back & 0xff, (back >> 8) & 0xff, (back >> 16) & 0xff));
        if (fore >= 0)
            QCOMPARE(i.data(Qt::ForegroundRole).value<QColor>(),
                     QColor(fore & 0xff, (fore >> 8) & 0xff, (fore >> 16) & 0xff));
        QCOMPARE(i.data(Qt::FontRole).isValid(), withFont);
        // Other cells are untouched.
        QCOMPARE(g.CellText(2, 1), QString());
        QCOMPARE(g.CellBackColour(2, 1), -1);
    }

    void cellDetailsLeftOutArgumentsTakeDefaults()
    {
        NolSGrid g;
        fill(g, 2, {""});
        QFont bold("Verdana", 9);
        bold.setBold(true);
        // Arguments left out of a later CellDetails call do not keep their earlier values: back
        // and fore go back to -1 and the font is dropped. With only the text given, the alignment
        // becomes ColumnAlignment.
        QVERIFY(g.CellDetails(1, 2, "x", 1, 0, kSilver, kBlue, bold));
        QVERIFY(g.CellDetails(1, 2, "y", 0x40020, 1));
        QCOMPARE(g.CellText(1, 2), QString("y"));
        QCOMPARE(g.CellAlignment(1, 2), 0x40020);
        QCOMPARE(g.CellImage(1, 2), 1);
        QCOMPARE(g.CellBackColour(1, 2), -1);
        QCOMPARE(g.CellForeColour(1, 2), -1);
        QCOMPARE(g.CellHasFont(1, 2), false);
        QVERIFY(g.CellDetails(1, 2, "z"));
        QCOMPARE(g.CellAlignment(1, 2), int(NolSGrid::ColumnAlignment));
    }

    void cellWithoutAlignmentUsesTheColumns()
    {
        NolSGrid g;
        g.AddColumn("c", "C", 1, -1, 40);
        g.CellText(g.AddRow(), 1, "x");
        g.Refresh();
        const QModelIndex i = g.view()->model()->index(0, 0);
        // A cell with no alignment of its own reports its column's code, here 1 from AddColumn.
        QCOMPARE(i.data(NolSGridModel::AlignmentCodeRole).toInt(), 1);
    }

    void cellFontBoldTested()
    {
        NolSGrid g;
        QFont design("Verdana", 9);
        g.setFont(design);
        // Seven columns and two rows; only row 1 gets a font.
        fill(g, 7, {"", ""});
        QFont bold("Verdana", 9);
        bold.setBold(true);
        bold.setUnderline(false);
        for (int c = 1; c <= 7; ++c)
            QVERIFY(g.CellDetails(1, c, "t", 0x40020, -1, -1, -1, bold));
        QVERIFY(g.CellFont(1, 1).bold());
        QCOMPARE(g.CellFont(1, 1).family(), QString("Verdana"));
        QVERIFY(!g.CellFont(2, 1).bold()); // no font of its own: the grid's font
        QCOMPARE(g.CellFont(2, 1).family(), g.font().family());
        QFont plain("Verdana", 9);
        // Writing a font replaces only the font; the text and alignment stay.
        QVERIFY(g.CellFont(1, 1, plain));
        QVERIFY(!g.CellFont(1, 1).bold());
        QCOMPARE(g.CellText(1, 1), QString("t"));
        QCOMPARE(g.CellAlignment(1, 1), 0x40020);
    }

    void cellImageReadAndWrite()
    {
        NolSGrid g;
        fill(g, 2, {""});
        QCOMPARE(g.CellImage(1, 2), -1);
        QVERIFY(g.CellImage(1, 2, 1));
        QCOMPARE(g.CellImage(1, 2), 1);
        QVERIFY(g.CellImage(1, 2, 0));
        QCOMPARE(g.CellImage(1, 2), 0);
        // Any negative index reads back as -1.
        QVERIFY(g.CellImage(1, 2, -7));
        QCOMPARE(g.CellImage(1, 2), -1);
    }

    void colourConversion_data()
    {
        QTest::addColumn<int>("windows");
        QTest::addColumn<QColor>("expected");
        // In the Windows value the low byte is red and the high byte is blue. -1 and the value
        // with the top bit set both give an invalid QColor, meaning no colour.
        QTest::newRow("red") << 0x0000FF << QColor(255, 0, 0);
        QTest::newRow("blue") << 0xFF0000 << QColor(0, 0, 255);
        QTest::newRow("silver") << 0xC0C0C0 << QColor(192, 192, 192);
        QTest::newRow("default") << -1 << QColor();
        QTest::newRow("system colour") << int(0x8000000F) << QColor();
    }

    void colourConversion()
    {
        QFETCH(int, windows);
        QFETCH(QColor, expected);
        QCOMPARE(NolSGridModel::colourFromWindows(windows), expected);
    }

    // ---- failures ------------------------------------------------------------------

    void outOfRange_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        // The grid has rows a, b, c and two columns. Each bad pair misses a row (0, -1 or 4), a
        // column (0 or 3), or both.
        const QStringList ops{"CellText",     "SetCellText",   "CellDetails",
                              "CellFont",     "SetCellFont",   "CellImage",
                              "SetCellImage", "SetBackColour", "CellBounds"};
        const QList<QPair<int, int>> bad{{0, 1}, {-1, 1}, {4, 1}, {1, 0}, {1, 3}, {99, 99}};
        for (const QString& op : ops)
            for (const auto& [r, c] : bad)
                QTest::addRow("%s(%d,%d)", qPrintable(op), r, c) << op << r << c;
        // Row-only calls take rows 0, -1 and 4. SetSelectedRow leaves out 0 because 0 clears the
        // selection. Column-only calls take columns 0, 3 and -1.
        for (int r : {0, -1, 4})
            for (const char* op : {"RowShown", "SetRowShown", "RemoveRow", "RowKey"})
                QTest::addRow("%s(%d)", op, r) << QString(op) << r << 1;
        for (int r : {-1, 4})
            QTest::addRow("SetSelectedRow(%d)", r) << QString("SetSelectedRow") << r << 1;
        for (int c : {0, 3, -1})
            for (const char* op :
                 {"ColumnNote", "SetColumnNote", "SetColumnWidth", "SetColumnShown", "ColumnKey"})
                QTest::addRow("%s(%d)", op, c) << QString(op) << 1 << c;
    }

    void outOfRange()
    {
        QFETCH(QString, op);
        QFETCH(int, row);
        QFETCH(int, column);
        NolSGrid g;
        // A selection, a hidden row and a note make dump cover those states as well.
        fill(g, 2, {"a,1", "b,2", "c,3"});
        g.SelectedRow(2);
        g.RowShown(3, false);
        g.ColumnNote(1, "note");
        const QStringList before = dump(g);
        QSignalSpy selection(&g, &NolSGrid::SelectionChange);
        QSignalSpy reset(g.model(), &QAbstractItemModel::modelReset);
        QSignalSpy changed(g.model(), &QAbstractItemModel::dataChanged);
        QSignalSpy structure(g.model(), &NolSGridModel::structureChanged);

        // Each lambda returns true if anything looks like success: a true result, a non-null
        // string, a bold font or an image other than -1.
        const std::map<QString, std::function<bool()>> calls{
            {"CellText", [&] { return !g.CellText(row, column).isNull(); }},
            {"SetCellText", [&] { return g.CellText(row, column, "x"); }},
            {"CellDetails",
             [&] { return g.CellDetails(row, column, "x", 1, 0, 5, 6, QFont("Arial")); }},
            {"CellFont", [&] { return g.CellFont(row, column).bold(); }},
            {"SetCellFont", [&] { return g.CellFont(row, column, QFont("Arial")); }},
            {"CellImage", [&] { return g.CellImage(row, column) != -1; }},
            {"SetCellImage", [&] { return g.CellImage(row, column, 1); }},
            {"SetBackColour", [&] { return g.CellBackColour(row, column, 5); }},
            {"CellBounds",
             [&] {
                 // The outputs start at 1, so a call that fails without zeroing them is caught.
                 int l = 1, t = 1, w = 1, h = 1;
                 const bool ok = g.CellBounds(row, column, l, t, w, h);
                 return ok || l || t || w || h;
             }},
            {"RowShown", [&] { return g.RowShown(row); }},
            {"SetRowShown", [&] { return g.RowShown(row, false); }},
            {"RemoveRow", [&] { return g.RemoveRow(row); }},
            {"RowKey", [&] { return !g.RowKey(row).isNull(); }},
            {"SetSelectedRow", [&] { return g.SelectedRow(row); }},
            {"ColumnNote", [&] { return !g.ColumnNote(column).isNull(); }},
            {"SetColumnNote", [&] { return g.ColumnNote(column, "x"); }},
            {"SetColumnWidth", [&] { return g.ColumnWidth(column, 10); }},
            {"SetColumnShown", [&] { return g.ColumnShown(column, false); }},
            {"ColumnKey", [&] { return !g.ColumnKey(column).isNull(); }},
        };
        QVERIFY(calls.count(op));
        // The call must fail, set an error, emit no signal from the grid or the model, and leave
        // every dumped value unchanged.
        QVERIFY2(!calls.at(op)(), "the call should fail");
        QVERIFY(!g.lastError().isEmpty());
        QCOMPARE(selection.count(), 0);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(structure.count(), 0);
        QCOMPARE(dump(g), before);
        // A good call afterwards works and clears the error.
        QCOMPARE(g.CellText(1, 1), QString("a"));
        QVERIFY(g.lastError().isEmpty());
    }

    void errorTextNamesTheRange()
    {
        NolSGrid g;
        fill(g, 2, {"a", "b"});
        // The error text holds both the bad number and the valid range; with two rows these are 5
        // and 1 to 2.
        QVERIFY(!g.RemoveRow(5));
        QVERIFY(g.lastError().contains("5"));
        QVERIFY(g.lastError().contains("1 to 2"));
        QCOMPARE(g.CellText(1, 9), QString());
        QVERIFY(g.lastError().contains("column 9"));
    }

    // ---- sorting -----------------------------------------------------------------------

    void sortKeys()
    {
        NolSGrid g;
        NolSGridSortKeys& keys = g.SortKeys();
        keys.ClearKeys();
        QCOMPARE(keys.Count(), 0);
        // Keys are numbered from 1. Writing key 3 extends the list to three keys, and key 2, never
        // written, reads column 0, order 1 and type 102.
        QVERIFY(keys.KeyColumn(1, 3));
        QVERIFY(keys.KeyType(1, 102));
        QVERIFY(keys.KeyOrder(1, 1));
        QVERIFY(keys.KeyColumn(3, 5)); // extends the list
        QCOMPARE(keys.Count(), 3);
        QCOMPARE(keys.KeyColumn(2), 0);
        QCOMPARE(keys.KeyOrder(2), 1);
        QCOMPARE(keys.KeyType(2), 102);
        QCOMPARE(keys.KeyColumn(3), 5);
        // Order 3 is refused and the old order stays. Key 0, key MaxKeys + 1 and a negative column
        // are refused too, and Count does not change.
        QVERIFY(!keys.KeyOrder(1, 3));
        QVERIFY(!keys.lastError().isEmpty());
        QCOMPARE(keys.KeyOrder(1), 1);
        QVERIFY(!keys.KeyColumn(0, 1));
        QVERIFY(!keys.KeyColumn(NolSGridSortKeys::MaxKeys + 1, 1));
        QVERIFY(!keys.KeyColumn(1, -1));
        QCOMPARE(keys.Count(), 3);
        // A key past the end of the list reads as column 0.
        QCOMPARE(keys.KeyColumn(9), 0);
        keys.ClearKeys();
        QCOMPARE(keys.Count(), 0);
        // SortKeys returns the same object each time, so changes made through one reference are
        // the ones SortRows uses.
        QCOMPARE(&g.SortKeys(), &keys);
    }

    void sortRows_data()
    {
        QTest::addColumn<QStringList>("rows"); // "key1,key2,tag"
        QTest::addColumn<QList<int>>("keyColumns");
        QTest::addColumn<QList<int>>("orders");
        QTest::addColumn<QList<int>>("types");
        QTest::addColumn<QStringList>("expectedTags");

        // As the row names show, types 102, 100 and 200 are text, number and date, and orders 1
        // and 2 are up and down. Text is compared without case first, then upper case goes before
        // lower, so A comes before a and B before b; exactly equal texts keep their input order.
        QTest::newRow("text up, ties stable")
            << QStringList{"b,,1", "a,,2", "B,,3", "a,,4", "c,,5", "A,,6"} << QList<int>{1}
            << QList<int>{1} << QList<int>{102} << QStringList{"6", "2", "4", "3", "1", "5"};
        QTest::newRow("text down, ties stable")
            << QStringList{"b,,1", "a,,2", "b,,3", "a,,4", "c,,5"} << QList<int>{1} << QList<int>{2}
            << QList<int>{102} << QStringList{"5", "1", "3", "2", "4"};
        QTest::newRow("text case-insensitive")
            << QStringList{"beta,,1", "Alpha,,2", "alpha2,,3", "ALPHA,,4"} << QList<int>{1}
            << QList<int>{1} << QList<int>{102} << QStringList{"4", "2", "3", "1"};
        QTest::newRow("text, empty first")
            << QStringList{"x,,1", ",,2", "a,,3"} << QList<int>{1} << QList<int>{1}
            << QList<int>{102} << QStringList{"2", "3", "1"};
        QTest::newRow("text compares digits as text")
            << QStringList{"10,,1", "9,,2", "100,,3"} << QList<int>{1} << QList<int>{1}
            << QList<int>{102} << QStringList{"1", "3", "2"};
        // Text that doesn't start with a number counts as 0, and 2.5x counts as 2.5. That gives
        // -5, abc, empty, 2.5, 9, 10, 100, with abc and the empty cell tied at 0 and kept in
        // order.
        QTest::newRow("number up")
            << QStringList{"10,,1", "9,,2", "100,,3", "-5,,4", "abc,,5", "2.5x,,6", ",,7"}
            << QList<int>{1} << QList<int>{1} << QList<int>{100}
            << QStringList{"4", "5", "7", "6", "2", "1", "3"};
        QTest::newRow("number down, ties stable")
            << QStringList{"3,,1", "1,,2", "3,,3", "x,,4", "0,,5"} << QList<int>{1} << QList<int>{2}
            << QList<int>{100} << QStringList{"1", "3", "2", "4", "5"};
        // Dates that can't be read sort before all real ones, and the two-digit years 99 and 00
        // are 1999 and 2000.
        QTest::newRow("date up") << QStringList{"12/31/99 23:59:59,,1", "01/01/00 00:00:00,,2",
                                                "02/03/24 10:00:00,,3", "02/03/24 09:59:59,,4",
                                                "garbage,,5",           "01/15/24 10:00:00,,6"}
                                 << QList<int>{1} << QList<int>{1} << QList<int>{200}
                                 << QStringList{"5", "1", "2", "6", "4", "3"};
        // Year 68 is 2068 and year 69 is 1969, so the descending order is 4, 2, 1, 5 with the bad
        // date last.
        QTest::newRow("date down")
            << QStringList{"12/31/99 23:59:59,,1", "01/01/00 00:00:00,,2", "bad,,3",
                           "06/30/68 12:00:00,,4", "06/30/69 12:00:00,,5"}
            << QList<int>{1} << QList<int>{2} << QList<int>{200}
            << QStringList{"4", "2", "1", "5", "3"};
        QTest::newRow("date as text sorts by month first")
            << QStringList{"12/31/99 23:59:59,,1", "01/01/25 00:00:00,,2"} << QList<int>{1}
            << QList<int>{1} << QList<int>{102} << QStringList{"2", "1"};
        // Key 1 groups by text going up, and key 2 orders each group going down. g1 holds tags 2,
        // 4 and 5 with key 2 values 0, 1 and 0, giving 4 then 2, 5; g2 gives 3, 1.
        QTest::newRow("two keys: text up then text down")
            << QStringList{"g2,0,1", "g1,0,2", "g2,1,3", "g1,1,4", "g1,0,5"} << QList<int>{1, 2}
            << QList<int>{1, 2} << QList<int>{102, 102} << QStringList{"4", "2", "5", "3", "1"};
        // sales and Sales are separate groups, with Sales first, and key 2 sorts within each
        // group.
        QTest::newRow("groups differing in case stay apart")
            << QStringList{"sales,0,1", "Sales,1,2", "sales,1,3", "Sales,0,4"} << QList<int>{1, 2}
            << QList<int>{1, 2} << QList<int>{102, 102} << QStringList{"2", "4", "3", "1"};
        // The tag column is key 3 here. In group a the number 10 comes first going down, then the
        // two 2s ordered by tag going up, 0 then 1.
        QTest::newRow("three keys, mixed types")
            << QStringList{"a,2,1", "a,10,2", "b,1,3", "a,2,0"} << QList<int>{1, 2, 3}
            << QList<int>{1, 2, 1} << QList<int>{102, 100, 100} << QStringList{"2", "0", "1", "3"};
        // A key on column 0 is passed over instead of being treated as an error.
        QTest::newRow("column 0 key skipped")
            << QStringList{"b,,1", "a,,2"} << QList<int>{0, 1} << QList<int>{1, 1}
            << QList<int>{102, 102} << QStringList{"2", "1"};
        // Texts that share a long beginning are compared beyond it, character by character. The
        // order is the empty text, then person0000000 which is a prefix of the rest, then …002,
        // …011 and …012, then …01@; Person counts the same as person.
        QTest::newRow("shared beginning longer than eight characters")
            << QStringList{"person000000012@x,,1", "person000000002@x,,2", ",,3",
                           "person00000001@x,,4",  "Person000000011@x,,5", "person0000000,,6"}
            << QList<int>{1} << QList<int>{1} << QList<int>{102}
            << QStringList{"3", "6", "2", "5", "1", "4"};
        // group comes first because it is a prefix of the rest. GROUPE and groupe fold together
        // with upper case first, and the forms with an accented E follow those with a plain E.
        QTest::newRow("texts that fold and texts that do not, with one beginning")
            << QStringList{"groupé,,1", "GROUPE,,2", "groupe,,3", "GroupÉ,,4", "group,,5"}
            << QList<int>{1} << QList<int>{1} << QList<int>{102}
            << QStringList{"5", "2", "3", "4", "1"};
        QTest::newRow("long shared beginnings, case and a wide character further on")
            << QStringList{"abcdefghijkl,,1",      "abcdefghIJKa,,2",    "abcdefghijklmnopq,,3",
                           "abcdefghijklmnopQ,,4", "abcdefgh€b,,5",      "abcdefgh€a,,6",
                           "abcdefgh,,7",          "abcdefghijklmnop,,8"}
            << QList<int>{1} << QList<int>{1} << QList<int>{102}
            << QStringList{"7", "2", "1", "8", "4", "3", "6", "5"};
        // With no keys, SortRows still succeeds and leaves the order as it was.
        QTest::newRow("no keys: order unchanged")
            << QStringList{"b,,1", "a,,2"} << QList<int>{} << QList<int>{} << QList<int>{}
            << QStringList{"1", "2"};
    }

    void sortRows()
    {
        QFETCH(QStringList, rows);
        QFETCH(QList<int>, keyColumns);
        QFETCH(QList<int>, orders);
        QFETCH(QList<int>, types);
        QFETCH(QStringList, expectedTags);
        NolSGrid g;
        fill(g, 3, rows);
        NolSGridSortKeys& keys = g.SortKeys();
        // Cleared first, so only this row's keys take part.
        keys.ClearKeys();
        for (int k = 0; k < keyColumns.size(); ++k) {
            QVERIFY(keys.KeyColumn(k + 1, keyColumns[k]));
            QVERIFY(keys.KeyOrder(k + 1, orders[k]));
            QVERIFY(keys.KeyType(k + 1, types[k]));
        }
        QVERIFY(g.SortRows());
        QCOMPARE(column(g, 3), expectedTags);
        g.Refresh();
        // The view shows the sorted order after Refresh.
        QCOMPARE(g.view()->model()->index(0, 2).data().toString(), expectedTags.first());
    }

    void sortKeepsHiddenRowsSelectionAndFormats()
    {
        NolSGrid g;
        // Sorting c, a, d, b moves each row's flags with it: hidden a ends at row 1, selected b at
        // row 2 and d's formats at row 4. The view then shows b, c and d, with b current.
        fill(g, 2, {"c,1", "a,2", "d,3", "b,4"});
        QFont bold("Verdana", 9);
        bold.setBold(true);
        g.CellDetails(3, 1, "d", 1, 0, kSilver, kBlue, bold);
        g.RowShown(2, false); // "a"
        g.SelectedRow(4);     // "b"
        g.SortKeys().ClearKeys();
        g.SortKeys().KeyColumn(1, 1);
        QVERIFY(g.SortRows());
        QCOMPARE(column(g, 1), (QStringList{"a", "b", "c", "d"}));
        QCOMPARE(column(g, 2), (QStringList{"2", "4", "1", "3"}));
        QCOMPARE(g.RowShown(1), false);
        QCOMPARE(g.RowShown(2), true);
        QCOMPARE(g.SelectedRow(), 2);
        QVERIFY(g.CellFont(4, 1).bold());
        QCOMPARE(g.CellBackColour(4, 1), kSilver);
        g.Refresh();
        QCOMPARE(g.view()->model()->rowCount(), 3);
        QCOMPARE(g.view()->model()->index(0, 0).data().toString(), QString("b"));
        QCOMPARE(g.view()->selectionModel()->currentIndex().row(), 0);
    }

    void sortOnBadColumnFailsAndKeepsOrder()
    {
        NolSGrid g;
        fill(g, 2, {"b", "a"});
        g.SortKeys().ClearKeys();
        g.SortKeys().KeyColumn(1, 1);
        g.SortKeys().KeyColumn(2, 3);
        // Key 2 names a column that doesn't exist, so the sort fails as a whole and no row moves.
        QVERIFY(!g.SortRows());
        QVERIFY(g.lastError().contains("column 3"));
        QCOMPARE(column(g, 1), (QStringList{"b", "a"}));
    }

    void sortIsStableOnManyTies()
    {
        NolSGrid g;
        g.AddColumn("k", "K");
        g.AddColumn("i", "I");
        // Three thousand rows have the key i mod 7 and the original index in column 2. Sorted by
        // number going down, rows with equal keys must keep their indices rising.
        for (int i = 0; i < 3000; ++i) {
            const int r = g.AddRow();
            g.CellText(r, 1, QString::number(i % 7));
            g.CellText(r, 2, QString::number(i));
        }
        g.SortKeys().ClearKeys();
        g.SortKeys().KeyColumn(1, 1);
        g.SortKeys().KeyType(1, 100);
        g.SortKeys().KeyOrder(1, 2);
        QVERIFY(g.SortRows());
        for (int r = 2; r <= g.Rows(); ++r) {
            const int k0 = g.CellText(r - 1, 1).toInt(), k1 = g.CellText(r, 1).toInt();
            QVERIFY(k0 >= k1);
            if (k0 == k1)
                QVERIFY(g.CellText(r - 1, 2).toInt() < g.CellText(r, 2).toInt());
        }
    }

    void numberKey_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        // numberKey reads a leading number after spaces and an optional sign and ignores whatever
        // follows; no digits give 0. Twelve digits, beyond int range, are kept exactly.
        QTest::newRow("plain") << "42" << 42.0;
        QTest::newRow("leading spaces") << "  17abc" << 17.0;
        QTest::newRow("negative") << "-3.5" << -3.5;
        QTest::newRow("plus") << "+8" << 8.0;
        QTest::newRow("fraction") << "0.25kg" << 0.25;
        QTest::newRow("none") << "abc" << 0.0;
        QTest::newRow("empty") << "" << 0.0;
        QTest::newRow("sign only") << "-" << 0.0;
        QTest::newRow("big id") << "123456789012" << 123456789012.0;
    }

    void numberKey()
    {
        QFETCH(QString, text);
        QFETCH(double, expected);
        QCOMPARE(NolSGridModel::numberKey(text), expected);
    }

    void dateTimeKey_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("expected");
        // dateTimeKey turns a month/day/year date and time into the digits yyyymmddhhmmss held in
        // a double, so 02/03/24 10:11:12 becomes 20240203101112. Year 68 maps to 2068 and 69 to
        // 1969, and missing time parts count as 0. PM adds 12 hours and 12 AM is hour 0. Any
        // invalid field or leftover text gives -1.
        QTest::newRow("full") << "02/03/24 10:11:12" << 20240203101112.0;
        QTest::newRow("year 68") << "01/01/68 00:00:00" << 20680101000000.0;
        QTest::newRow("year 69") << "01/01/69 00:00:00" << 19690101000000.0;
        QTest::newRow("four-digit year") << "12/31/1999 23:59:59" << 19991231235959.0;
        QTest::newRow("one-digit fields") << "2/3/24 9:05:07" << 20240203090507.0;
        QTest::newRow("no seconds") << "02/03/24 10:11" << 20240203101100.0;
        QTest::newRow("date only") << "02/03/24" << 20240203000000.0;
        QTest::newRow("PM") << "02/03/24 1:00:00 PM" << 20240203130000.0;
        QTest::newRow("12 AM") << "02/03/24 12:30:00 am" << 20240203003000.0;
        QTest::newRow("leap day") << "02/29/24 00:00:00" << 20240229000000.0;
        QTest::newRow("not a leap day") << "02/29/23 00:00:00" << -1.0;
        QTest::newRow("month 13") << "13/01/24 00:00:00" << -1.0;
        QTest::newRow("hour 24") << "01/01/24 24:00:00" << -1.0;
        QTest::newRow("three-digit year") << "01/01/124" << -1.0;
        QTest::newRow("trailing text") << "01/01/24 10:00:00 x" << -1.0;
        QTest::newRow("empty") << "" << -1.0;
        QTest::newRow("garbage") << "yesterday" << -1.0;
    }

    void dateTimeKey()
    {
        QFETCH(QString, text);
        QFETCH(double, expected);
        QCOMPARE(NolSGridModel::dateTimeKey(text), expected);
    }

    // ---- selection ------------------------------------------------------------------------

    void writingSelectedRowRaisesNoEvent()
    {
        NolSGrid g;
        fill(g, 2, {"a", "b", "c"});
        QSignalSpy spy(&g, &NolSGrid::SelectionChange);
        QCOMPARE(g.SelectedRow(), 0);
        // Writing 3 or 0 succeeds without a SelectionChange, and 0 clears the selection. 4 is past
        // the three rows, so it fails and leaves 0.
        QVERIFY(g.SelectedRow(3));
        QCOMPARE(g.SelectedRow(), 3);
        QVERIFY(g.SelectedRow(0));
        QCOMPARE(g.SelectedRow(), 0);
        QVERIFY(!g.SelectedRow(4));
        QCOMPARE(g.SelectedRow(), 0);
        QCOMPARE(spy.count(), 0);
    }

    void selectedRowShowsInTheView()
    {
        auto g = shownGrid(50);
        QVERIFY(g);
        // Row 40 becomes view row 39, is selected, and is scrolled so that its bounds lie inside
        // the grid.
        QVERIFY(g->SelectedRow(40));
        QCOMPARE(g->view()->selectionModel()->currentIndex().row(), 39);
        QVERIFY(g->view()->selectionModel()->isRowSelected(39, QModelIndex()));
        int l, t, w, h;
        QVERIFY(g->CellBounds(40, 1, l, t, w, h));
        QVERIFY(t >= 0 && t + h <= g->height()); // scrolled into view
        // Selecting a freshly added row before the view caught up.
        const int r = g->AddRow();
        g->CellText(r, 1, "new");
        // The new row isn't in the view yet. SelectedRow accepts it at once, and the view's
        // current index follows after the event loop turns.
        QVERIFY(g->SelectedRow(r));
        QCOMPARE(g->SelectedRow(), r);
        QCoreApplication::processEvents();
        QCOMPARE(g->view()->selectionModel()->currentIndex().row(), r - 1);
    }

    void userClickRaisesSelectionChange()
    {
        auto g = shownGrid(10);
        QVERIFY(g);
        QSignalSpy spy(g.get(), &NolSGrid::SelectionChange);
        QWidget* vp = g->view()->viewport();
        // SelectionChange carries the 1-based row and column that were clicked.
        QTest::mouseClick(vp, Qt::LeftButton, {}, cellCentreInViewport(*g, 4, 2));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 4);
        QCOMPARE(spy.at(0).at(1).toInt(), 2);
        QCOMPARE(g->SelectedRow(), 4);
        // A click on the row already selected is a selection too (it may be unread).
        QTest::mouseClick(vp, Qt::LeftButton, {}, cellCentreInViewport(*g, 4, 2));
        QCOMPARE(spy.count(), 2);
        // Writing the selection raises nothing; clicking it then does.
        g->SelectedRow(7);
        QCOMPARE(spy.count(), 2);
        QTest::mouseClick(vp, Qt::LeftButton, {}, cellCentreInViewport(*g, 7, 1));
        QCOMPARE(spy.count(), 3);
        QCOMPARE(spy.at(2).at(0).toInt(), 7);
        QCOMPARE(spy.at(2).at(1).toInt(), 1);
        // A click below the last row selects nothing.
        QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(10, vp->height() - 2));
        // Nothing is raised for the empty area below the rows, and the selection stays at 7.
        QCOMPARE(spy.count(), 3);
        QCOMPARE(g->SelectedRow(), 7);
    }

    void clickSkipsHiddenRows()
    {
        auto g = shownGrid(10);
        QVERIFY(g);
        g->RowShown(2, false);
        g->RowShown(3, false);
        g->Refresh();
        QSignalSpy spy(g.get(), &NolSGrid::SelectionChange);
        // The second row on screen is grid row 4.
        const QPoint p(20, g->view()->rowViewportPosition(1) + 5);
        QTest::mouseClick(g->view()->viewport(), Qt::LeftButton, {}, p);
        // With rows 2 and 3 hidden, the second row on screen is grid row 4, and that is the row
        // reported.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 4);
        QCOMPARE(g->SelectedRow(), 4);
    }

    void keyboardMovesSelection()
    {
        auto g = shownGrid(10);
        QVERIFY(g);
        g->SelectedRow(3);
        QSignalSpy select(g.get(), &NolSGrid::SelectionChange);
        QSignalSpy keys(g.get(), &NolSGrid::KeyDown);
        // Down raises KeyDown with code 40. The selection then moves from 3 to 4, and
        // SelectionChange reports the new row.
        QTest::keyClick(g->view(), Qt::Key_Down);
        QCOMPARE(keys.count(), 1);
        QCOMPARE(keys.at(0).at(0).toInt(), 40);
        QCOMPARE(select.count(), 1);
        QCOMPARE(select.at(0).at(0).toInt(), 4);
        QCOMPARE(g->SelectedRow(), 4);
    }

    void keyDownCodes()
    {
        auto g = shownGrid(3);
        QVERIFY(g);
        QSignalSpy keys(g.get(), &NolSGrid::KeyDown);
        QTest::keyClick(g->view(), Qt::Key_Delete);
        QTest::keyClick(g->view(), Qt::Key_Delete, Qt::ShiftModifier | Qt::ControlModifier);
        QTest::keyClick(g->view(), Qt::Key_A, Qt::AltModifier);
        // The modifier keys are pressed first and raise their own KeyDown.
        QList<QList<QVariant>> seen;
        for (const QList<QVariant>& k : keys)
            seen << k;
        // The second KeyDown argument is a modifier mask: Shift 1, Control 2 and Alt 4, so
        // Shift+Control gives 3. A modifier key that is pressed already counts itself, as in {16,
        // 1}.
        QCOMPARE(seen,
                 (QList<QList<QVariant>>{{46, 0}, {16, 1}, {17, 3}, {46, 3}, {18, 4}, {65, 4}}));
    }

    void deleteKeyHandlerMayRemoveRows()
    {
        // The receiver removes the selected row from its KeyDown handler.
        auto g = shownGrid(5);
        QVERIFY(g);
        g->SelectedRow(5);
        // The handler removes a row and moves the selection while the grid is still handling the
        // key. Two presses take 5 rows down to 3, and the selection ends on row 3.
        connect(g.get(), &NolSGrid::KeyDown, g.get(), [&g](int code, int) {
            if (code != 46)
                return;
            const int r = g->SelectedRow();
            g->RemoveRow(r);
            g->SelectedRow(g->Rows());
        });
        QTest::keyClick(g->view(), Qt::Key_Delete);
        QTest::keyClick(g->view(), Qt::Key_Delete);
        QCOMPARE(g->Rows(), 3);
        QCOMPARE(g->SelectedRow(), 3);
        // The view catches up with the removals only after the event loop turns.
        QCoreApplication::processEvents();
        QCOMPARE(g->view()->model()->rowCount(), 3);
        QCOMPARE(g->view()->selectionModel()->currentIndex().row(), 2);
    }

    void windowsKeyCodes_data()
    {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<int>("code");
        // Qt keys map to the Windows codes listed; letters and digits get their upper-case
        // character codes, such as A 65 and 5 53.
        QTest::newRow("Delete") << int(Qt::Key_Delete) << 46;
        QTest::newRow("Return") << int(Qt::Key_Return) << 13;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 27;
        QTest::newRow("A") << int(Qt::Key_A) << 65;
        QTest::newRow("Z") << int(Qt::Key_Z) << 90;
        QTest::newRow("5") << int(Qt::Key_5) << 53;
        QTest::newRow("F1") << int(Qt::Key_F1) << 112;
        QTest::newRow("F12") << int(Qt::Key_F12) << 123;
        QTest::newRow("Left") << int(Qt::Key_Left) << 37;
        QTest::newRow("Down") << int(Qt::Key_Down) << 40;
        QTest::newRow("Home") << int(Qt::Key_Home) << 36;
        QTest::newRow("PageDown") << int(Qt::Key_PageDown) << 34;
        QTest::newRow("Shift") << int(Qt::Key_Shift) << 16;
        QTest::newRow("comma") << int(Qt::Key_Comma) << 188;
        // A key with no code in the table maps to 0.
        QTest::newRow("unknown") << int(Qt::Key_MediaPlay) << 0;
    }

    void windowsKeyCodes()
    {
        QFETCH(int, qtKey);
        QFETCH(int, code);
        QCOMPARE(NolSGrid::windowsKeyCode(qtKey), code);
    }

    // ---- geometry ---------------------------------------------------------------------------

    void cellFromPointAndCellBounds()
    {
        auto g = shownGrid(20);
        QVERIFY(g);
        // Rows are 19 pixels tall. Each cell's centre and top-left corner map back to that cell,
        // and the next row starts 19 pixels lower while the next column starts one column width to
        // the right.
        g->DefaultRowHeight(19);
        for (int r : {1, 2, 7}) {
            for (int c : {1, 2, 3}) {
                int l, t, w, h;
                QVERIFY(g->CellBounds(r, c, l, t, w, h));
                QCOMPARE(h, 19);
                QCOMPARE(w, g->ColumnWidth(c));
                int row = -1, column = -1;
                g->CellFromPoint(l + w / 2, t + h / 2, row, column);
                QCOMPARE(row, r);
                QCOMPARE(column, c);
                g->CellFromPoint(l, t, row, column); // the corner belongs to the cell
                QCOMPARE(row, r);
                QCOMPARE(column, c);
            }
        }
        int l1, t1, w1, h1, l2, t2, w2, h2;
        QVERIFY(g->CellBounds(1, 1, l1, t1, w1, h1));
        QVERIFY(g->CellBounds(2, 2, l2, t2, w2, h2));
        QCOMPARE(t2, t1 + 19);
        QCOMPARE(l2, l1 + w1);
        QVERIFY(t1 > 0); // below the header
    }

    void cellFromPointOffTheRows()
    {
        // Points off the rows give row 0 and points off the columns give column 0. A point on the
        // header keeps its column but gets row 0.
        auto g = shownGrid(3);
        QVERIFY(g);
        int row = -1, column = -1;
        int l, t, w, h;
        QVERIFY(g->CellBounds(1, 2, l, t, w, h));
        g->CellFromPoint(l + 5, t / 2, row, column); // on the header
        QCOMPARE(row, 0);
        QCOMPARE(column, 2);
        QVERIFY(g->CellBounds(3, 1, l, t, w, h));
        g->CellFromPoint(l + 5, t + h + 40, row, column); // below the last row
        QCOMPARE(row, 0);
        // x = 390, near the right edge of the 400-pixel-wide grid, lies past the last column.
        g->CellFromPoint(390, t + 2, row, column); // right of the last column
        QCOMPARE(column, 0);
        g->CellFromPoint(-5, -5, row, column); // outside
        QCOMPARE(row, 0);
        QCOMPARE(column, 0);
        g->CellFromPoint(5000, 20, row, column);
        QCOMPARE(row, 0);
        QCOMPARE(column, 0);
    }

    void cellFromPointFollowsHiddenRowsAndChanges()
    {
        auto g = shownGrid(10);
        QVERIFY(g);
        int l, t, w, h;
        QVERIFY(g->CellBounds(1, 1, l, t, w, h));
        // y2 is 5 pixels into the second row on screen, taking the row height as the default of
        // 19.
        const int x = l + 5, y2 = t + 19 + 5; // second row on screen
        int row, column;
        g->CellFromPoint(x, y2, row, column);
        QCOMPARE(row, 2);
        g->RowShown(2, false); // no event loop turn needed: the query catches up
        g->CellFromPoint(x, y2, row, column);
        QCOMPARE(row, 3);
        // A hidden row has no bounds, and the error names the reason.
        QVERIFY(!g->CellBounds(2, 1, l, t, w, h));
        QVERIFY(g->lastError().contains("hidden"));
        // Inserting before row 1 pushes the old row 1 down into the second row on screen, as its
        // text r1c1 shows.
        g->AddRow(1);
        g->CellFromPoint(x, y2, row, column);
        QCOMPARE(row, 2); // the old row 1, now row 2
        QCOMPARE(g->CellText(row, 1), QString("r1c1"));
    }

    void cellBoundsOfHiddenColumnFails()
    {
        auto g = shownGrid(2);
        QVERIFY(g);
        g->ColumnShown(2, false);
        int l, t, w, h;
        // A hidden column has no bounds, and its width output is 0. Column 3 then starts right
        // where column 1 ends, shifted by the viewport's position inside the grid.
        QVERIFY(!g->CellBounds(1, 2, l, t, w, h));
        QCOMPARE(w, 0);
        QVERIFY(g->CellBounds(1, 3, l, t, w, h));
        QCOMPARE(l, g->ColumnWidth(1) + g->view()->viewport()->mapTo(g.get(), QPoint(0, 0)).x());
    }

    void defaultRowHeight()
    {
        NolSGrid g;
        QCOMPARE(g.DefaultRowHeight(), 19);
        // The default height is 19. 0 is refused and the old value is kept.
        QVERIFY(g.DefaultRowHeight(25));
        QCOMPARE(g.DefaultRowHeight(), 25);
        QVERIFY(!g.DefaultRowHeight(0));
        QCOMPARE(g.DefaultRowHeight(), 25);
    }

    // ---- events ---------------------------------------------------------------------------------

    void mouseEventsCarryTwips()
    {
        auto g = shownGrid(10);
        QVERIFY(g);
        // Mouse events carry the button, the modifier mask and the point in grid coordinates as
        // twips, which is pixels times twipsPerPixel. The right button is 2 and Shift is 1, and a
        // move with Left held reports 1 as its button.
        const int perPixel = platform::twipsPerPixel();
        QSignalSpy down(g.get(), &NolSGrid::MouseDown);
        QSignalSpy move(g.get(), &NolSGrid::MouseMove);
        QSignalSpy up(g.get(), &NolSGrid::MouseUp);
        QWidget* vp = g->view()->viewport();
        const QPoint vpPoint = cellCentreInViewport(*g, 3, 2);
        const QPoint gridPoint = vp->mapTo(g.get(), vpPoint);

        QTest::mousePress(vp, Qt::RightButton, Qt::ShiftModifier, vpPoint);
        QTest::mouseRelease(vp, Qt::RightButton, Qt::ShiftModifier, vpPoint);
        QCOMPARE(down.count(), 1);
        QCOMPARE(down.at(0),
                 (QList<QVariant>{2, 1, gridPoint.x() * perPixel, gridPoint.y() * perPixel}));
        QCOMPARE(up.count(), 1);
        QCOMPARE(up.at(0),
                 (QList<QVariant>{2, 1, gridPoint.x() * perPixel, gridPoint.y() * perPixel}));

        sendMouse(vp, QEvent::MouseMove, vpPoint + QPoint(3, 1), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(move.count(), 1);
        QCOMPARE(move.at(0), (QList<QVariant>{1, 0, (gridPoint.x() + 3) * perPixel,
                                              (gridPoint.y() + 1) * perPixel}));

        // The twips go back to the cell the way the programs convert them.
        int row, column;
        const QList<QVariant> args = down.at(0);
        // Dividing by twipsPerPixel gives back the grid pixel, which CellFromPoint maps to row 3,
        // column 2.
        g->CellFromPoint(args.at(2).toInt() / perPixel, args.at(3).toInt() / perPixel, row, column);
        QCOMPARE(row, 3);
        QCOMPARE(column, 2);
    }

    void pressRaisesSelectionChangeThenMouseDown()
    {
        auto g = shownGrid(5);
        QVERIFY(g);
        QStringList order;
        connect(g.get(), &NolSGrid::SelectionChange, g.get(),
                [&](int r, int) { order << QStringLiteral("select %1").arg(r); });
        connect(g.get(), &NolSGrid::MouseDown, g.get(),
                [&](int b, int, int, int) { order << QStringLiteral("down %1").arg(b); });
        connect(g.get(), &NolSGrid::MouseUp, g.get(),
                [&](int b, int, int, int) { order << QStringLiteral("up %1").arg(b); });
        QTest::mouseClick(g->view()->viewport(), Qt::LeftButton, {},
                          cellCentreInViewport(*g, 2, 1));
        // A press on a row selects it first, so SelectionChange comes before MouseDown, and
        // MouseUp comes last.
        QCOMPARE(order, (QStringList{"select 2", "down 1", "up 1"}));
    }

    void headerRaisesHeaderClickAndMouseEvents()
    {
        auto g = shownGrid(5);
        QVERIFY(g);
        QSignalSpy click(g.get(), &NolSGrid::HeaderClick);
        QSignalSpy down(g.get(), &NolSGrid::MouseDown);
        QSignalSpy select(g.get(), &NolSGrid::SelectionChange);
        QHeaderView* header = g->view()->horizontalHeader();
        // 30 pixels into the second header section, which is column 2.
        const QPoint p(header->sectionViewportPosition(1) + 30, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, p);
        // The header raises HeaderClick with the column, and MouseDown with a point that maps to
        // row 0, but selects nothing.
        QCOMPARE(click.count(), 1);
        QCOMPARE(click.at(0).at(0).toInt(), 2);
        QCOMPARE(down.count(), 1);
        int row, column;
        const int perPixel = platform::twipsPerPixel();
        g->CellFromPoint(down.at(0).at(2).toInt() / perPixel, down.at(0).at(3).toInt() / perPixel,
                         row, column);
        QCOMPARE(row, 0);
        QCOMPARE(column, 2);
        QCOMPARE(select.count(), 0);
        QCOMPARE(g->SelectedRow(), 0);
        QCOMPARE(column, 2);
    }

    void doubleClickRaisesDblClick()
    {
        auto g = shownGrid(5);
        QVERIFY(g);
        QSignalSpy dbl(g.get(), &NolSGrid::DblClick);
        QSignalSpy down(g.get(), &NolSGrid::MouseDown);
        QWidget* vp = g->view()->viewport();
        const QPoint p = cellCentreInViewport(*g, 3, 3);
        // The click and the double-click together raise one MouseDown; the double-click raises
        // DblClick with the row and column instead.
        QTest::mouseClick(vp, Qt::LeftButton, {}, p);
        QTest::mouseDClick(vp, Qt::LeftButton, {}, p);
        QCOMPARE(dbl.count(), 1);
        QCOMPARE(dbl.at(0), (QList<QVariant>{3, 3}));
        QCOMPARE(down.count(), 1); // the second press is the double-click
        // Not on a row: no DblClick.
        const QPoint empty(10, vp->height() - 3);
        QTest::mouseClick(vp, Qt::LeftButton, {}, empty);
        QTest::mouseDClick(vp, Qt::LeftButton, {}, empty);
        QCOMPARE(dbl.count(), 1);
    }

    void doubleClickHandlerDeletesTheGrid()
    {
        // A double-click away from the pressed cell is handled as a press;
        // the host deletes the grid from that press's MouseDown.
        auto g = shownGrid(5);
        QVERIFY(g);
        QWidget* vp = g->view()->viewport();
        QTest::mouseClick(vp, Qt::LeftButton, {}, cellCentreInViewport(*g, 2, 2));
        // The unique_ptr gives up ownership so the handler alone deletes the grid. The QPointer
        // then shows that the grid is gone once sendEvent returns.
        NolSGrid* grid = g.release();
        QPointer<NolSGrid> watch(grid);
        connect(grid, &NolSGrid::MouseDown, grid, [grid] { delete grid; });
        const QPoint p = cellCentreInViewport(*grid, 4, 2);
        // Built by hand so that only a double-click event is sent, on row 4 instead of row 2 that
        // was clicked before.
        QMouseEvent dbl(QEvent::MouseButtonDblClick, p, vp->mapToGlobal(p), Qt::LeftButton,
                        Qt::LeftButton, {});
        QApplication::sendEvent(vp, &dbl);
        QVERIFY(!watch);
    }

    void dragAndDropOnTheGrid()
    {
        auto g = shownGrid(10);
        QVERIFY(g);
        QPixmap icon(16, 16);
        icon.fill(Qt::blue);
        g->DragIcon(icon);
        QCOMPARE(g->DragIcon().size(), QSize(16, 16));
        // Drag() called from the MouseDown handler starts a drag on the pressed cell and raises
        // DragStart.
        connect(g.get(), &NolSGrid::MouseDown, g.get(), [&g](int button, int, int, int) {
            if (button == 1)
                g->Drag();
        });
        QSignalSpy start(g.get(), &NolSGrid::DragStart);
        QSignalSpy drop(g.get(), &NolSGrid::DragDrop);
        QSignalSpy up(g.get(), &NolSGrid::MouseUp);
        QSignalSpy move(g.get(), &NolSGrid::MouseMove);
        QWidget* vp = g->view()->viewport();
        const QPoint from = cellCentreInViewport(*g, 4, 1);
        const QPoint to = cellCentreInViewport(*g, 1, 2);
        QTest::mousePress(vp, Qt::LeftButton, {}, from);
        QCOMPARE(start.count(), 1);
        QVERIFY(g->Dragging());
        sendMouse(vp, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(move.count(), 0);     // dragging: no MouseMove
        QCOMPARE(g->SelectedRow(), 4); // and no drag-selection
        QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
        QVERIFY(!g->Dragging());
        // Releasing ends the drag with DragDrop instead of MouseUp. DragDrop carries the grid as
        // the source and the drop point in twips.
        QCOMPARE(up.count(), 0);
        QCOMPARE(drop.count(), 1);
        QCOMPARE(drop.at(0).at(0).value<QWidget*>(), g.get());
        const int perPixel = platform::twipsPerPixel();
        int row, column;
        g->CellFromPoint(drop.at(0).at(1).toInt() / perPixel, drop.at(0).at(2).toInt() / perPixel,
                         row, column);
        QCOMPARE(row, 1);
        QCOMPARE(column, 2);
    }

    void dragReleasedOutsideDropsNothing()
    {
        auto g = shownGrid(5);
        QVERIFY(g);
        QSignalSpy drop(g.get(), &NolSGrid::DragDrop);
        QWidget* vp = g->view()->viewport();
        const QPoint from = cellCentreInViewport(*g, 2, 1);
        QTest::mousePress(vp, Qt::LeftButton, {}, from);
        // Drag(1) starts a drag after the press; released outside the grid, the drag ends without
        // a drop.
        g->Drag(1);
        QTest::mouseRelease(vp, Qt::LeftButton, {},
                            vp->mapFrom(g.get(), QPoint(g->width() + 50, 10)));
        QVERIFY(!g->Dragging());
        QCOMPARE(drop.count(), 0);
        // Drag(0) cancels; Escape too.
        g->Drag(1);
        g->Drag(0);
        QVERIFY(!g->Dragging());
        g->Drag(1);
        QTest::keyClick(g->view(), Qt::Key_Escape);
        QVERIFY(!g->Dragging());
        QCOMPARE(drop.count(), 0);
        // After the drag, mouse events come again.
        QSignalSpy up(g.get(), &NolSGrid::MouseUp);
        QTest::mouseClick(vp, Qt::LeftButton, {}, from);
        QCOMPARE(up.count(), 1);
    }

    // ---- painting -----------------------------------------------------------------------------

    void redrawFalseSuppressesPainting()
    {
        auto g = shownGrid(5);
        QVERIFY(g);
        QCoreApplication::processEvents();
        PaintCounter counter;
        g->view()->viewport()->installEventFilter(&counter);
        // Redraw(false) turns off updatesEnabled. No paint event reaches the viewport, even with
        // update(), repaint() and a turn of the event loop.
        g->Redraw(false);
        QCOMPARE(g->Redraw(), false);
        QVERIFY(!g->updatesEnabled());
        for (int i = 0; i < 50; ++i) {
            // Each insert goes before row 1, so the last one, 49, ends on top. 5 + 50 rows, less
            // hidden row 4, gives 54 once painting is back on.
            const int r = g->AddRow(1);
            g->CellDetails(r, 1, QString::number(i), 1, -1, kSilver);
        }
        g->CellText(3, 2, "changed");
        g->RowShown(4, false);
        g->view()->viewport()->update();
        g->repaint();
        QCoreApplication::processEvents();
        QCOMPARE(counter.paints, 0);
        g->Redraw(true);
        QVERIFY(g->updatesEnabled());
        QTRY_VERIFY(counter.paints >= 1);
        QCOMPARE(g->view()->model()->rowCount(), 54);
        QCOMPARE(g->view()->model()->index(0, 0).data().toString(), QString("49"));
    }

    void cellChangesRepaintWhenRedrawOn()
    {
        auto g = shownGrid(5);
        QVERIFY(g);
        QSignalSpy changed(g->model(), &QAbstractItemModel::dataChanged);
        g->CellText(2, 2, "x");
        // While painting is on, each cell write emits one dataChanged, and while it is off none is
        // emitted. The view still shows the new text once painting is back.
        QCOMPARE(changed.count(), 1);
        g->Redraw(false);
        g->CellText(2, 2, "y");
        QCOMPARE(changed.count(), 1); // nothing while painting is off
        g->Redraw(true);
        QCOMPARE(g->view()->model()->index(1, 1).data().toString(), QString("y"));
    }

    void rowChangesReachTheViewOnTheNextTurn()
    {
        auto g = shownGrid(3);
        QVERIFY(g);
        QSignalSpy reset(g->model(), &QAbstractItemModel::modelReset);
        // 100 additions and 50 hides reach the view together on the next turn of the event loop as
        // one model reset: 103 rows less 50 hidden is 53.
        for (int i = 0; i < 100; ++i)
            g->AddRow();
        for (int r = 1; r <= 50; ++r)
            g->RowShown(r, false);
        QCOMPARE(g->view()->model()->rowCount(), 3); // not yet
        QCoreApplication::processEvents();
        QCOMPARE(g->view()->model()->rowCount(), 53);
        QCOMPARE(reset.count(), 1); // all together
    }

    void scrollPositionKeepsItsTopRow()
    {
        auto g = shownGrid(200);
        QVERIFY(g);
        // Scrolling to 100 puts r101c1 on top. Inserting rows before it and hiding a row above it
        // must leave that same row at the top.
        g->view()->verticalScrollBar()->setValue(100);
        const QString top = g->view()->model()->index(g->view()->rowAt(0), 0).data().toString();
        QCOMPARE(top, QString("r101c1"));
        for (int i = 0; i < 10; ++i)
            g->AddRow(1);
        g->RowShown(50, false);
        QCoreApplication::processEvents();
        QCOMPARE(g->view()->model()->index(g->view()->rowAt(0), 0).data().toString(), top);
    }

    void imagesAndToolTip()
    {
        auto g = shownGrid(2);
        QVERIFY(g);
        QPixmap a(32, 32), b(32, 32);
        a.fill(Qt::red);
        b.fill(Qt::yellow);
        g->Images({a, b});
        QCOMPARE(g->Images().size(), 2);
        g->CellDetails(1, 1, "", 0x40020, 1);
        QVERIFY(g->view()->model()->index(0, 0).data(Qt::DecorationRole).canConvert<QIcon>());
        // An index past the two images is stored and read back, but it gives no DecorationRole.
        g->CellImage(1, 1, 5); // beyond the list: nothing drawn, kept
        QCOMPARE(g->CellImage(1, 1), 5);
        QVERIFY(!g->view()->model()->index(0, 0).data(Qt::DecorationRole).isValid());
        g->setToolTip("Expand / Contract Group");
        QCOMPARE(g->toolTip(), QString("Expand / Contract Group"));
        QHelpEvent help(QEvent::ToolTip, QPoint(5, 25), g->mapToGlobal(QPoint(5, 25)));
        QApplication::sendEvent(g->view()->viewport(), &help); // shown without a crash
        g->grab();                                             // paints every kind of cell
    }
};

// QTEST_MAIN creates a QApplication, which the widget tests need.
QTEST_MAIN(TestNolSGrid)
#include "tst_nolsgrid.moc"
