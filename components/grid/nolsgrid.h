#pragma once

// NolSGrid: the data grid both programs show their rows in.
//
// A QWidget holding a QTableView over NolSGridModel. Rows and columns count
// from 1. Widths, row heights, CellFromPoint and CellBounds are pixels in the
// grid widget's own coordinates; the mouse events hand out twips. Colours are
// Windows colour values (0x00BBGGRR), -1 (or any negative value, such as a
// system colour) the default. See docs/grid.md.
//
// Properties follow one pattern: the getter has the property's name and the
// setter is an overload of the same name with the new value as last argument,
// e.g. CellText(row, column) and CellText(row, column, text); Redraw() and
// Redraw(false).
//
// Errors. A row or column out of range (or another bad argument) makes the
// call fail: setters and operations return false (AddColumn and AddRow return
// 0), getters return an empty value (empty text, -1, false, 0), nothing is
// changed and no signal is emitted. lastError() then describes the failure;
// every call that can fail clears it when it succeeds.
//
// Selection. SelectedRow is the selected row, 0 for none; the selection follows
// its row through inserts, removals and sorts (it becomes 0 when its row is
// removed or the grid is cleared). Writing SelectedRow does NOT raise
// SelectionChange: only the user does, by clicking a cell (every click on a
// row, also on the row already selected) or by moving the selection with the
// keyboard or by dragging over rows with the left button.
//
// Event order for a press on a cell: the row is selected, SelectionChange
// (row, column), then MouseDown. A left double-click on a row raises
// DblClick(row, column) in place of the second MouseDown. KeyDown comes before the
// grid's own handling of the key.
//
// Dragging: Drag() (normally from a MouseDown handler while the button is
// held) starts a drag of the grid and raises DragStart; the mouse pointer shows
// DragIcon. While dragging, the grid raises no MouseMove or MouseUp; the next
// button release ends the drag and, when it happens over the grid, raises
// DragDrop(this grid, x, y) with x and y in twips. A release elsewhere, Escape
// or Drag(0) ends it without a drop.
//
// Painting: Redraw(false) stops all painting of the grid until Redraw(true),
// which repaints it once. Row changes (adding, removing, hiding, sorting) reach
// the view together on the next turn of the event loop (or at once when a call
// needs the view's geometry), so loops of thousands of calls stay fast.

#include "components/grid/nolsgridmodel.h"

#include <QFont>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QTableView;
class NolSGridView;

// The sort key list of a grid: key 1 is compared first. Keys count from 1; a
// key written beyond the end extends the list (gaps get column 0, which the
// sort skips). Order 1 sorts up, 2 down. Type 100 compares the leading number
// of the text (0 when there is none); 200 compares a date and time
// "mm/dd/yy hh:mm:ss" (see SortRows); every other code, 102 among them,
// compares text.
class NolSGridSortKeys
{
public:
    static constexpr int MaxKeys = 16;
    static constexpr int Ascending = 1;
    static constexpr int Descending = 2;

    void ClearKeys();
    int Count() const { return int(m_keys.size()); }

    bool KeyColumn(int n, int column);
    int KeyColumn(int n) const; // 0 when n is not a key
    bool KeyOrder(int n, int order);
    int KeyOrder(int n) const; // 0 when n is not a key
    bool KeyType(int n, int code);
    int KeyType(int n) const; // 0 when n is not a key

    QString lastError() const { return m_lastError; }

private:
    struct Key
    {
        int column = 0;
        int order = Ascending;
        int type = NolSGridModel::SortText;
    };
    friend class NolSGrid;
    bool extendTo(int n);
    std::vector<Key> m_keys;
    QString m_lastError;
};

class NolSGrid : public QWidget
{
    Q_OBJECT
public:
    // Alignment codes (Windows DrawText flags). The low two bits choose left (0),
    // centred (1) or right (2); 0x20 keeps the text on one line; 0x40000 or
    // 0x8000 end a text that does not fit with an ellipsis. Text is always
    // centred vertically.
    static constexpr int AlignLeft = 0;
    static constexpr int AlignCentre = 1;
    static constexpr int AlignSingleLineEllipsis = 0x40020;
    static constexpr int ColumnAlignment = NolSGridCellFormat::ColumnAlignment;

    static constexpr int SortNumber = NolSGridModel::SortNumber;
    static constexpr int SortText = NolSGridModel::SortText;
    static constexpr int SortDateTime = NolSGridModel::SortDateTime;

    static constexpr int DefaultColour = -1;
    static constexpr int NoImage = -1;

    explicit NolSGrid(QWidget* parent = nullptr);
    ~NolSGrid() override;

    // ---- columns -------------------------------------------------------------
    // Adds a column after the others and returns its number (0 on failure: a
    // negative width). Cells of a column that is not shown stay readable and
    // writable. `alignment` is the alignment of the header and of every cell
    // that has none of its own.
    int AddColumn(const QString& key, const QString& header, int alignment = AlignLeft,
                  int image = NoImage, int width = 100, bool shown = true);
    int Columns() const;
    int ColumnIndex(const QString& key) const; // 0 when no column has the key
    QString ColumnKey(int column) const;
    QString ColumnHeader(int column) const;
    int ColumnWidth(int column) const;
    bool ColumnWidth(int column, int width);
    bool ColumnShown(int column) const;
    bool ColumnShown(int column, bool shown);
    // A text kept per column for the caller (e.g. the last sort direction); starts empty.
    QString ColumnNote(int column) const;
    bool ColumnNote(int column, const QString& note);

    // ---- rows -------------------------------------------------------------------
    int Rows() const; // every row, shown or hidden
    // Appends a row; returns its number (Rows()).
    int AddRow();
    // Inserts a row before row `before` (1 .. Rows() + 1; -1 appends) and returns
    // its number, 0 on failure. A row added with shown false starts hidden.
    int AddRow(int before);
    int AddRow(int before, const QString& key, bool shown);
    // Removes a row; the rows below move up.
    bool RemoveRow(int row);
    // Removes every row; columns, notes, sort keys and images stay.
    void Clear();
    QString RowKey(int row) const;
    // A hidden row keeps its number and its cells; it only is not drawn.
    bool RowShown(int row) const;
    bool RowShown(int row, bool shown);

    // ---- cells -------------------------------------------------------------------
    QString CellText(int row, int column) const;
    bool CellText(int row, int column, QString text); // keeps the cell's format
    // Sets text and format together. Arguments left out take their defaults (the
    // column's alignment, no image, default colours, the grid's font); they do
    // not keep the cell's earlier values.
    bool CellDetails(int row, int column, QString text, int alignment = ColumnAlignment,
                     int image = NoImage, int backColour = DefaultColour,
                     int foreColour = DefaultColour,
                     const std::optional<QFont>& font = std::nullopt);
    // The font last given to the cell; the grid's font when it has none.
    QFont CellFont(int row, int column) const;
    bool CellFont(int row, int column, const QFont& font);
    bool CellHasFont(int row, int column) const;
    int CellImage(int row, int column) const; // -1 when none (or on failure)
    bool CellImage(int row, int column, int image);
    // The cell's own alignment code, ColumnAlignment (-1) when it has none.
    int CellAlignment(int row, int column) const;
    bool CellAlignment(int row, int column, int alignment);
    int CellBackColour(int row, int column) const; // -1 default (or on failure)
    bool CellBackColour(int row, int column, int colour);
    int CellForeColour(int row, int column) const;
    bool CellForeColour(int row, int column, int colour);

    // ---- selection and geometry --------------------------------------------------
    int SelectedRow() const; // 0 when none
    // Selects a row (0 clears the selection) and scrolls it into view. Raises no
    // SelectionChange. A hidden row can be selected; nothing is highlighted then.
    bool SelectedRow(int row);
    // The cell under a point (pixels, grid coordinates). row is 0 when the point
    // is on no row (header, empty area, outside); column is the column under x
    // (also over the header), 0 when there is none.
    void CellFromPoint(int x, int y, int& row, int& column);
    // The cell's rectangle in pixels, grid coordinates (also for cells scrolled
    // out of sight). Fails for a hidden row or column.
    bool CellBounds(int row, int column, int& left, int& top, int& width, int& height);

    // ---- sorting ---------------------------------------------------------------------
    NolSGridSortKeys& SortKeys() { return m_sortKeys; }
    // Orders the rows by the keys, key 1 first; stable (rows equal on every key
    // keep their order), hidden rows and the selection move with their rows.
    //  - 102 (and other codes): case-insensitive text order; texts that differ
    //    only in case are ordered by their exact text (upper case first), so
    //    they never count as equal.
    //  - 100: the text's leading number (spaces, sign, digits, a fraction), 0
    //    when there is none.
    //  - 200: "mm/dd/yy hh:mm:ss" (also one-digit fields, four-digit years, no
    //    seconds, no time, AM/PM). Two-digit years 00-68 are 2000-2068 and
    //    69-99 are 1969-1999. An unreadable text sorts before every date
    //    (after every date when descending).
    // Keys with column 0 are skipped. Fails, leaving the order alone, when a
    // key's column is beyond Columns().
    bool SortRows();

    // ---- drawing -------------------------------------------------------------------------
    bool Redraw() const { return m_redraw; }
    void Redraw(bool on);
    int DefaultRowHeight() const;
    bool DefaultRowHeight(int pixels); // every row; 19 at start
    QList<QPixmap> Images() const;
    void Images(const QList<QPixmap>& images); // image indexes count from 0
    bool GridLines() const;
    void GridLines(bool on);
    // Applies pending row changes to the view now (normally done on the next
    // turn of the event loop).
    void Refresh();
    // Work that the owner of the rows has put off (for instance one sort for
    // many rows streaming in) and must finish before the view shows the rows
    // or hands out a row number: `hook` runs at the start of every view update
    // (the queued one after row changes, Refresh, Redraw(true), CellFromPoint,
    // CellBounds and before user input is handled). It may add, remove, hide
    // and sort rows; it is not called again while it runs.
    void setBeforeViewUpdate(std::function<void()> hook) { m_beforeViewUpdate = std::move(hook); }

    // ---- dragging --------------------------------------------------------------------------
    QPixmap DragIcon() const { return m_dragIcon; }
    void DragIcon(const QPixmap& icon);
    // 1 starts a drag, 0 cancels it, 2 drops it where the mouse pointer is.
    void Drag(int action = 1);
    bool Dragging() const { return m_dragging; }

    QString lastError() const { return m_lastError; }
    QTableView* view() const;
    NolSGridModel* model() const { return m_model; }

    // Windows virtual-key code of a Qt key (0 when it has none) and the Shift
    // argument of the key and mouse events (1 Shift, 2 Ctrl, 4 Alt).
    static int windowsKeyCode(int qtKey);
    static int shiftState(Qt::KeyboardModifiers modifiers);

signals:
    void HeaderClick(int column);
    void SelectionChange(int row, int column);
    void KeyDown(int keyCode, int shift);
    // button: 1 left, 2 right, 4 middle (MouseMove: the buttons held); x, y in twips.
    void MouseDown(int button, int shift, int x, int y);
    void MouseMove(int button, int shift, int x, int y);
    void MouseUp(int button, int shift, int x, int y);
    void DblClick(int row, int column);
    void DragStart();
    void DragDrop(QWidget* source, int x, int y);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class NolSGridView;

    bool fail(const QString& message) const;
    bool succeed() const;
    bool checkRow(int row) const;
    bool checkColumn(int column) const;
    bool checkCell(int row, int column) const;

    void scheduleFlush();
    void flushView();
    void applySelectionToView();
    int rowOfView(int viewRow) const; // 1-based grid row, 0 when none
    QPoint toGrid(const QWidget* from, QPoint p) const;
    void emitMouse(int kind, int button, Qt::KeyboardModifiers modifiers, QPoint gridPos);
    void endDrag(bool drop, QPoint gridPos);
    // Records a selection made by the user on the view and raises SelectionChange.
    void userSelected(const QModelIndex& index, bool always);

    NolSGridModel* m_model = nullptr;
    NolSGridView* m_view = nullptr;
    NolSGridSortKeys m_sortKeys;
    QPixmap m_dragIcon;
    mutable QString m_lastError;
    int m_currentColumn = 0; // 0-based column of the selection in the view
    bool m_redraw = true;
    bool m_flushPosted = false;
    bool m_scrollToSelected = false;
    bool m_dragging = false;
    bool m_grabbing = false;     // the viewport holds the mouse for a drag
    bool m_hidingColumn = false; // a column is being hidden: its 0 size is not its width
    bool m_inBeforeViewUpdate = false;
    std::function<void()> m_beforeViewUpdate;
};
