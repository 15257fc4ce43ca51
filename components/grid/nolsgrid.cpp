/*
 * A grid widget that shows rows and columns through a QTableView over an NolSGridModel and reports
 * user input as its own signals. Public methods take 1-based row and column numbers. They check
 * them, record any failure in m_lastError and return false, 0 or a default, and otherwise pass the
 * change to the model. Structural changes reach the view only in flushView, which runs from one
 * queued call after the model's structureChanged, or at once before any hit test or geometry
 * query. The model holds the selection as a row pointer, and each flush copies it into the view.
 * The inner view converts mouse and key input into MouseDown/Move/Up, KeyDown, SelectionChange and
 * DblClick, with positions in twips and Windows-style button and key codes. Drag(1) enters a mode
 * in which that input is swallowed until a release, Escape or another Drag call ends it.
 */
#include "components/grid/nolsgrid.h"

#include "platform/twips.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

// ---- the view -------------------------------------------------------------------

// The table view inside the grid. It turns the user's mouse and key input into
// the grid's events; everything else is QTableView's.
class NolSGridView : public QTableView
{
public:
    // The view is a child of the grid, so the grid owns it; m_grid is only a back pointer.
    explicit NolSGridView(NolSGrid* grid) : QTableView(grid), m_grid(grid) {}

    // executeDelayedItemsLayout is protected in QAbstractItemView. This wrapper lets the grid
    // force pending row and column geometry before it calls rowAt, columnAt, scrollTo or reads the
    // scroll bar.
    void flushLayout() { executeDelayedItemsLayout(); }
    // Reset just before each double-click reaches QTableView and set by the grid's doubleClicked
    // connection. It is only true when Qt saw press and release on the same index, which is when
    // DblClick may be emitted.
    bool doubleClickSeen = false;

protected:
    // The pending structure is flushed first so that indexAt and the base press handling see the
    // current rows. A press always reports the selection (always = true), even on the cell that is
    // already selected. The grid position is computed before any handler runs, because handlers
    // reached through userSelected or emitMouse may delete the grid.
    void mousePressEvent(QMouseEvent* e) override
    {
        if (m_grid->m_dragging) {
            e->accept();
            return;
        }
        m_grid->flushView();
        QTableView::mousePressEvent(e);
        const QPoint pos = e->position().toPoint();
        const QPoint gridPos = m_grid->toGrid(viewport(), pos);
        const QModelIndex index = indexAt(pos);
        QPointer<NolSGrid> guard(m_grid);
        if (index.isValid())
            m_grid->userSelected(index, true);
        if (!guard)
            return;
        m_grid->emitMouse(0, buttonCode(e->button()), e->modifiers(), gridPos);
    }

    // SelectionChange is reported during a move only while the left button is held and the base
    // class has moved the current index, for example when dragging down the rows. MouseMove
    // carries a mask of all held buttons rather than one button.
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (m_grid->m_dragging) {
            e->accept();
            return;
        }
        m_grid->flushView();
        const QModelIndex before = currentIndex();
        QTableView::mouseMoveEvent(e);
        const QPoint gridPos = m_grid->toGrid(viewport(), e->position().toPoint());
        QPointer<NolSGrid> guard(m_grid);
        const QModelIndex now = currentIndex();
        if ((e->buttons() & Qt::LeftButton) && now.isValid() && now != before)
            m_grid->userSelected(now, false);
        if (!guard)
            return;
        m_grid->emitMouse(1, buttonsMask(e->buttons()), e->modifiers(), gridPos);
    }

    // During a drag the base class still ends its own press state, and then the drag ends as a
    // drop at the release point. No MouseUp is emitted in that case.
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        const QPoint gridPos = m_grid->toGrid(viewport(), e->position().toPoint());
        if (m_grid->m_dragging) {
            QTableView::mouseReleaseEvent(e);
            m_grid->endDrag(true, gridPos);
            return;
        }
        m_grid->flushView();
        QPointer<NolSGrid> guard(m_grid);
        QTableView::mouseReleaseEvent(e); // its click handlers may delete the grid
        if (!guard)
            return;
        m_grid->emitMouse(2, buttonCode(e->button()), e->modifiers(), gridPos);
    }

    // The grid row is looked up before the base call, because that call may change rows or delete
    // the grid. Row is 0 for a point below the last row, and the row > 0 test then stops DblClick.
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        if (m_grid->m_dragging) {
            e->accept();
            return;
        }
        m_grid->flushView();
        const QModelIndex index = indexAt(e->position().toPoint());
        const int row = index.isValid() ? m_grid->rowOfView(index.row()) : 0;
        doubleClickSeen = false;
        // QTableView treats a double-click away from the pressed cell as a press
        // (which comes back to mousePressEvent above); the handlers of that
        // press may delete the grid and with it this view.
        QPointer<NolSGrid> guard(m_grid);
        QTableView::mouseDoubleClickEvent(e);
        if (!guard)
            return;
        if (doubleClickSeen && row > 0 && e->button() == Qt::LeftButton)
            emit m_grid->DblClick(row, index.column() + 1);
    }

    // KeyDown is emitted before the view handles the key, and only for keys that windowsKeyCode
    // maps to a non-zero code. During a drag Escape cancels without a drop, and every key is
    // swallowed.
    void keyPressEvent(QKeyEvent* e) override
    {
        if (m_grid->m_dragging) {
            if (e->key() == Qt::Key_Escape)
                m_grid->endDrag(false, QPoint());
            e->accept();
            return;
        }
        QPointer<NolSGrid> guard(m_grid);
        const int code = NolSGrid::windowsKeyCode(e->key());
        if (code != 0)
            emit m_grid->KeyDown(code, NolSGrid::shiftState(e->modifiers()));
        if (!guard)
            return;
        // The flush and the before/after comparison run after KeyDown, so handlers of KeyDown can
        // change rows and the navigation key still acts on the updated view.
        m_grid->flushView();
        const QModelIndex before = currentIndex();
        QTableView::keyPressEvent(e);
        if (!guard)
            return;
        const QModelIndex now = currentIndex();
        if (now.isValid() && now != before)
            m_grid->userSelected(now, false);
    }

    // Toggle is Select | Deselect, so a Ctrl+click toggle also contains the Deselect bit and is
    // turned into ClearAndSelect of the whole row.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override
    {
        // One row is always selected once chosen: Ctrl+click does not deselect it.
        QItemSelectionModel::SelectionFlags flags = QTableView::selectionCommand(index, event);
        if (flags & QItemSelectionModel::Deselect)
            return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
        return flags;
    }

private:
    // Uses the same bit values as buttonsMask (1 left, 2 right, 4 middle), so press, move and
    // release share one coding. Other buttons give 0.
    static int buttonCode(Qt::MouseButton button)
    {
        switch (button) {
        case Qt::LeftButton:
            return 1;
        case Qt::RightButton:
            return 2;
        case Qt::MiddleButton:
            return 4;
        default:
            return 0;
        }
    }
    static int buttonsMask(Qt::MouseButtons buttons)
    {
        return (buttons & Qt::LeftButton ? 1 : 0) | (buttons & Qt::RightButton ? 2 : 0) |
               (buttons & Qt::MiddleButton ? 4 : 0);
    }

    NolSGrid* m_grid;
    friend class NolSGrid;
};

namespace {

// Draws cells with their own ellipsis and single-line modes.
class NolSGridDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The alignment code of the cell decides elision and wrapping. If any of the three ellipsis
    // bits is set the text is cut at the right with "…"; otherwise it is clipped.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const int code = index.data(NolSGridModel::AlignmentCodeRole).toInt();
        constexpr int kEllipsis = 0x40000 | 0x8000 | 0x4000; // word, end, path ellipsis
        constexpr int kSingleLine = 0x20;
        option->textElideMode = (code & kEllipsis) ? Qt::ElideRight : Qt::ElideNone;
        if (code & kSingleLine) {
            option->features &= ~QStyleOptionViewItem::WrapText;
            // "\r\n" is replaced first so that a Windows line break becomes one space, not two:
            // "a\r\nb" becomes "a b". The contains test skips the replacements when there is no
            // break.
            if (option->text.contains(u'\n') || option->text.contains(u'\r')) {
                option->text.replace(QLatin1String("\r\n"), QLatin1String(" "));
                option->text.replace(u'\n', u' ');
                option->text.replace(u'\r', u' ');
            }
        }
    }
};

} // namespace

// ---- sort keys ---------------------------------------------------------------------

void NolSGridSortKeys::ClearKeys()
{
    // After this Count() is 0, so every getter returns 0 until a key is set again.
    m_keys.clear();
    m_lastError.clear();
}

// n is 1-based. The list only grows, never shrinks, and the new keys take Key's default values.
// Example: with one key, KeyColumn(3, 2) grows the list to three, and key 2 keeps its defaults.
// MaxKeys is the upper limit.
bool NolSGridSortKeys::extendTo(int n)
{
    if (n < 1 || n > MaxKeys) {
        m_lastError = QStringLiteral("sort key %1 is out of range (1 to %2)").arg(n).arg(MaxKeys);
        return false;
    }
    if (size_t(n) > m_keys.size())
        m_keys.resize(size_t(n));
    m_lastError.clear();
    return true;
}

// The column is checked before the list is extended, so a rejected call does not grow it. Column 0
// is accepted, and SortRows skips such a key. The upper bound is only checked by SortRows, against
// the column count at that time.
bool NolSGridSortKeys::KeyColumn(int n, int column)
{
    if (column < 0) {
        m_lastError = QStringLiteral("sort key column %1 is out of range").arg(column);
        return false;
    }
    if (!extendTo(n))
        return false;
    m_keys[size_t(n - 1)].column = column;
    return true;
}

// Out-of-range n returns 0 and leaves m_lastError as it is. The same holds for the other getters.
int NolSGridSortKeys::KeyColumn(int n) const
{
    return n >= 1 && n <= Count() ? m_keys[size_t(n - 1)].column : 0;
}

// The order is checked before extendTo, so an invalid order leaves the list unchanged.
bool NolSGridSortKeys::KeyOrder(int n, int order)
{
    if (order != Ascending && order != Descending) {
        m_lastError = QStringLiteral("sort order %1 is neither 1 (up) nor 2 (down)").arg(order);
        return false;
    }
    if (!extendTo(n))
        return false;
    m_keys[size_t(n - 1)].order = order;
    return true;
}

int NolSGridSortKeys::KeyOrder(int n) const
{
    return n >= 1 && n <= Count() ? m_keys[size_t(n - 1)].order : 0;
}

// The type code is not checked here; SortRows passes it to the model unchanged.
bool NolSGridSortKeys::KeyType(int n, int code)
{
    if (!extendTo(n))
        return false;
    m_keys[size_t(n - 1)].type = code;
    return true;
}

int NolSGridSortKeys::KeyType(int n) const
{
    return n >= 1 && n <= Count() ? m_keys[size_t(n - 1)].type : 0;
}

// ---- the grid ---------------------------------------------------------------------------

NolSGrid::NolSGrid(QWidget* parent) : QWidget(parent)
{
    // The model is created before the view so that it exists for setModel below. Zero margins let
    // the view fill the grid, so grid and viewport coordinates differ only by the header and frame
    // offset.
    m_model = new NolSGridModel(this);
    m_view = new NolSGridView(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);

    // Editing and view-side sorting are off: SortRows sorts the model itself. Vertical per-item
    // scrolling makes the scroll bar value a row index, which flushView relies on when it restores
    // the top row.
    m_view->setModel(m_model);
    m_view->setItemDelegate(new NolSGridDelegate(m_view));
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setWordWrap(false);
    m_view->setSortingEnabled(false);
    m_view->setCornerButtonEnabled(false);
    m_view->setTabKeyNavigation(false);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    m_view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    // A minimum section size of 1 lets DefaultRowHeight go down to 1 pixel.
    QHeaderView* rows = m_view->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);

    QHeaderView* header = m_view->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setSortIndicatorShown(false);
    header->setStretchLastSection(false);
    // A minimum size of 0 lets a column be given width 0 without the header enlarging it.
    header->setMinimumSectionSize(0);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // Mouse tracking produces MouseMove with no button held. The filter on both viewports serves
    // the grid's single tool tip and turns header mouse input into the grid's mouse signals.
    m_view->viewport()->setMouseTracking(true);
    header->viewport()->setMouseTracking(true);
    m_view->viewport()->installEventFilter(this);
    header->viewport()->installEventFilter(this);
    setFocusProxy(m_view);

    // Any number of model changes before control returns to the event loop lead to a single flush.
    connect(m_model, &NolSGridModel::structureChanged, this, &NolSGrid::scheduleFlush);
    // Header sections are 0-based and HeaderClick is 1-based. A double-click on a header sends a
    // second HeaderClick, for its second click.
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int section) { emit HeaderClick(section + 1); });
    connect(header, &QHeaderView::sectionDoubleClicked, this, [this](int section) {
        if (section >= 0)
            emit HeaderClick(section + 1);
    });
    // Only widths the user drags are copied to the model here. ColumnShown(true) and ColumnWidth
    // set the section size back, which fires this again with the same width.
    connect(header, &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        // Hiding a column first sizes it to 0; that is not the column's width.
        if (section >= 0 && section < m_model->columnTotal() &&
            !m_view->horizontalHeader()->isSectionHidden(section) && !m_hidingColumn)
            m_model->setColumnWidth(section, size);
    });
    // Qt emits doubleClicked only when both clicks hit the same index; the flag is read after the
    // base double-click handler returns.
    connect(m_view, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex&) { m_view->doubleClickSeen = true; });

    // The default height of 19 also sets 16-pixel icons through DefaultRowHeight.
    DefaultRowHeight(19);
    m_lastError.clear();
}

NolSGrid::~NolSGrid() = default;

QTableView* NolSGrid::view() const
{
    return m_view;
}

// ---- errors -----------------------------------------------------------------------------------

bool NolSGrid::fail(const QString& message) const
{
    // This is const so that const getters can record their failure, and it always returns false so
    // callers can write return fail(...).
    m_lastError = message;
    return false;
}

// clear() leaves the string null, so the next success finds it null and skips the clear.
bool NolSGrid::succeed() const
{
    if (!m_lastError.isNull())
        m_lastError.clear();
    return true;
}

// Example: with 5 rows, row 6 fails with "row 6 is out of range (1 to 5)", and with no rows the
// message names the empty grid.
bool NolSGrid::checkRow(int row) const
{
    const int total = m_model->rowTotal();
    if (row < 1 || row > total)
        return fail(total == 0
                        ? QStringLiteral("row %1 is out of range (the grid has no rows)").arg(row)
                        : QStringLiteral("row %1 is out of range (1 to %2)").arg(row).arg(total));
    return true;
}

bool NolSGrid::checkColumn(int column) const
{
    const int total = m_model->columnTotal();
    if (column < 1 || column > total)
        return fail(
            total == 0
                ? QStringLiteral("column %1 is out of range (the grid has no columns)").arg(column)
                : QStringLiteral("column %1 is out of range (1 to %2)").arg(column).arg(total));
    return true;
}

bool NolSGrid::checkCell(int row, int column) const
{
    // Short-circuit: when the row is bad the column is not checked, so the error names the row.
    return checkRow(row) && checkColumn(column);
}

// ---- columns ----------------------------------------------------------------------------------

int NolSGrid::AddColumn(const QString& key, const QString& header, int alignment, int image,
                        int width, bool shown)
{
    // A failure returns 0, which is never a valid column number. The pending structure is applied
    // before the column count changes. A negative image becomes NoImage.
    if (width < 0) {
        fail(QStringLiteral("column width %1 is negative").arg(width));
        return 0;
    }
    flushView();
    m_model->addColumn(key, header, alignment, image < 0 ? NoImage : image, width);
    const int c = m_model->columnTotal() - 1;
    m_view->horizontalHeader()->resizeSection(c, width);
    // m_hidingColumn stops the sectionResized handler from storing the 0 width that hiding
    // produces, so the model keeps the width given here.
    if (!shown) {
        m_hidingColumn = true;
        m_view->setColumnHidden(c, true);
        m_hidingColumn = false;
    }
    succeed();
    return c + 1;
}

int NolSGrid::Columns() const
{
    return m_model->columnTotal();
}

int NolSGrid::ColumnIndex(const QString& key) const
{
    // The model's 0-based index is turned into the grid's 1-based number.
    return m_model->columnIndex(key) + 1;
}

QString NolSGrid::ColumnKey(int column) const
{
    if (!checkColumn(column))
        return QString();
    succeed();
    return m_model->column(column - 1).key;
}

QString NolSGrid::ColumnHeader(int column) const
{
    if (!checkColumn(column))
        return QString();
    succeed();
    return m_model->column(column - 1).header;
}

int NolSGrid::ColumnWidth(int column) const
{
    if (!checkColumn(column))
        return 0;
    succeed();
    return m_model->column(column - 1).width;
}

bool NolSGrid::ColumnWidth(int column, int width)
{
    if (!checkColumn(column))
        return false;
    if (width < 0)
        return fail(QStringLiteral("column width %1 is negative").arg(width));
    // The model is set first; the header resize then fires sectionResized, which writes the same
    // width again.
    m_model->setColumnWidth(column - 1, width);
    m_view->horizontalHeader()->resizeSection(column - 1, width);
    return succeed();
}

bool NolSGrid::ColumnShown(int column) const
{
    if (!checkColumn(column))
        return false;
    succeed();
    // The view's hidden state is the only record of whether a column is shown.
    return !m_view->isColumnHidden(column - 1);
}

bool NolSGrid::ColumnShown(int column, bool shown)
{
    if (!checkColumn(column))
        return false;
    m_hidingColumn = true;
    m_view->setColumnHidden(column - 1, !shown);
    m_hidingColumn = false;
    // Hiding sized the section to 0, so showing restores the width stored in the model.
    if (shown)
        m_view->horizontalHeader()->resizeSection(column - 1, m_model->column(column - 1).width);
    return succeed();
}

QString NolSGrid::ColumnNote(int column) const
{
    if (!checkColumn(column))
        return QString();
    succeed();
    return m_model->column(column - 1).note;
}

bool NolSGrid::ColumnNote(int column, const QString& note)
{
    if (!checkColumn(column))
        return false;
    m_model->setColumnNote(column - 1, note);
    return succeed();
}

// ---- rows -------------------------------------------------------------------------------------

int NolSGrid::Rows() const
{
    return m_model->rowTotal();
}

int NolSGrid::AddRow()
{
    return AddRow(-1, QString(), true);
}

int NolSGrid::AddRow(int before)
{
    return AddRow(before, QString(), true);
}

// before = -1 appends, and 1 to total+1 inserts in front of that row, with total+1 also appending.
// Example: with 3 rows, before 4 gives position 3 and returns 4, while before 0 fails and returns
// 0. The row is hidden when shown is false.
int NolSGrid::AddRow(int before, const QString& key, bool shown)
{
    const int total = m_model->rowTotal();
    int position;
    if (before == -1) {
        position = total;
    } else if (before >= 1 && before <= total + 1) {
        position = before - 1;
    } else {
        fail(QStringLiteral("row %1 is out of range (1 to %2, or -1 to append)")
                 .arg(before)
                 .arg(total + 1));
        return 0;
    }
    m_model->insertRow(position, key, !shown);
    succeed();
    return position + 1;
}

bool NolSGrid::RemoveRow(int row)
{
    if (!checkRow(row))
        return false;
    m_model->removeRow(row - 1);
    return succeed();
}

void NolSGrid::Clear()
{
    // Only rows are removed; columns and their settings stay.
    m_model->clearRows();
    succeed();
}

QString NolSGrid::RowKey(int row) const
{
    if (!checkRow(row))
        return QString();
    succeed();
    return m_model->row(row - 1)->key;
}

bool NolSGrid::RowShown(int row) const
{
    if (!checkRow(row))
        return false;
    succeed();
    return !m_model->row(row - 1)->hidden;
}

bool NolSGrid::RowShown(int row, bool shown)
{
    if (!checkRow(row))
        return false;
    m_model->setRowHidden(row - 1, !shown);
    return succeed();
}

// ---- cells ------------------------------------------------------------------------------------

QString NolSGrid::CellText(int row, int column) const
{
    if (!checkCell(row, column))
        return QString();
    succeed();
    return m_model->text(row - 1, column - 1);
}

bool NolSGrid::CellText(int row, int column, QString text)
{
    if (!checkCell(row, column))
        return false;
    m_model->setText(row - 1, column - 1, std::move(text));
    return succeed();
}

// This replaces the cell's whole format, while each Cell* setter below copies the current format
// and changes one field. Negative arguments mean "use the default": column alignment, no image,
// default colours. A missing font stores -1, meaning no font of its own.
bool NolSGrid::CellDetails(int row, int column, QString text, int alignment, int image,
                           int backColour, int foreColour, const std::optional<QFont>& font)
{
    if (!checkCell(row, column))
        return false;
    NolSGridCellFormat format;
    format.alignment = alignment < 0 ? ColumnAlignment : alignment;
    format.image = image < 0 ? NoImage : image;
    format.backColour = backColour < 0 ? DefaultColour : backColour;
    format.foreColour = foreColour < 0 ? DefaultColour : foreColour;
    // The model keeps one table of fonts, and the cell stores only the index that internFont
    // returns.
    format.font = font ? m_model->internFont(*font) : -1;
    m_model->setCell(row - 1, column - 1, std::move(text), format);
    return succeed();
}

QFont NolSGrid::CellFont(int row, int column) const
{
    // Both a bad cell and a cell with no font of its own return the grid widget's font. Only
    // lastError tells the two cases apart.
    if (!checkCell(row, column))
        return font();
    succeed();
    const NolSGridCellFormat& f = m_model->cellFormat(row - 1, column - 1);
    return f.font >= 0 ? m_model->font(f.font) : font();
}

bool NolSGrid::CellFont(int row, int column, const QFont& font)
{
    if (!checkCell(row, column))
        return false;
    NolSGridCellFormat f = m_model->cellFormat(row - 1, column - 1);
    f.font = m_model->internFont(font);
    m_model->setCellFormat(row - 1, column - 1, f);
    return succeed();
}

bool NolSGrid::CellHasFont(int row, int column) const
{
    if (!checkCell(row, column))
        return false;
    succeed();
    return m_model->cellFormat(row - 1, column - 1).font >= 0;
}

int NolSGrid::CellImage(int row, int column) const
{
    // On a bad cell the getters return the default value and set the error, so callers must check
    // lastError to tell that from a real default.
    if (!checkCell(row, column))
        return NoImage;
    succeed();
    return m_model->cellFormat(row - 1, column - 1).image;
}

bool NolSGrid::CellImage(int row, int column, int image)
{
    if (!checkCell(row, column))
        return false;
    NolSGridCellFormat f = m_model->cellFormat(row - 1, column - 1);
    f.image = image < 0 ? NoImage : image;
    m_model->setCellFormat(row - 1, column - 1, f);
    return succeed();
}

int NolSGrid::CellAlignment(int row, int column) const
{
    if (!checkCell(row, column))
        return ColumnAlignment;
    succeed();
    return m_model->cellFormat(row - 1, column - 1).alignment;
}

bool NolSGrid::CellAlignment(int row, int column, int alignment)
{
    if (!checkCell(row, column))
        return false;
    NolSGridCellFormat f = m_model->cellFormat(row - 1, column - 1);
    f.alignment = alignment < 0 ? ColumnAlignment : alignment;
    m_model->setCellFormat(row - 1, column - 1, f);
    return succeed();
}

int NolSGrid::CellBackColour(int row, int column) const
{
    if (!checkCell(row, column))
        return DefaultColour;
    succeed();
    return m_model->cellFormat(row - 1, column - 1).backColour;
}

bool NolSGrid::CellBackColour(int row, int column, int colour)
{
    if (!checkCell(row, column))
        return false;
    NolSGridCellFormat f = m_model->cellFormat(row - 1, column - 1);
    f.backColour = colour < 0 ? DefaultColour : colour;
    m_model->setCellFormat(row - 1, column - 1, f);
    return succeed();
}

int NolSGrid::CellForeColour(int row, int column) const
{
    if (!checkCell(row, column))
        return DefaultColour;
    succeed();
    return m_model->cellFormat(row - 1, column - 1).foreColour;
}

bool NolSGrid::CellForeColour(int row, int column, int colour)
{
    if (!checkCell(row, column))
        return false;
    NolSGridCellFormat f = m_model->cellFormat(row - 1, column - 1);
    f.foreColour = colour < 0 ? DefaultColour : colour;
    m_model->setCellFormat(row - 1, column - 1, f);
    return succeed();
}

// ---- selection and geometry
// ----------------------------------------------------------------------

int NolSGrid::SelectedRow() const
{
    // The model stores the selected row itself, and its position is looked up on each call, so the
    // number reflects where that row is now.
    return m_model->indexOf(m_model->selected()) + 1;
}

bool NolSGrid::SelectedRow(int row)
{
    // Row 0 clears the selection. Only a real row asks for the view to scroll to it.
    if (row != 0 && !checkRow(row))
        return false;
    m_model->setSelected(row == 0 ? nullptr : m_model->row(row - 1));
    m_scrollToSelected = row != 0;
    // While the structure is dirty the row may have no view row yet; flushView calls
    // applySelectionToView after syncing.
    if (!m_model->structureDirty())
        applySelectionToView(); // otherwise the coming flush does it
    return succeed();
}

// The scroll request is used up here, whether or not it is acted on. The selection is cleared when
// no row is selected, the row is hidden (viewRow < 0) or there are no columns.
void NolSGrid::applySelectionToView()
{
    QItemSelectionModel* selection = m_view->selectionModel();
    const NolSGridModel::Row* row = m_model->selected();
    const bool scroll = m_scrollToSelected;
    m_scrollToSelected = false;
    const int columns = m_model->columnTotal();
    if (!row || row->viewRow < 0 || columns == 0) {
        selection->clear();
        return;
    }
    // Example: current column 7 with 4 columns gives 3. If that column is hidden the first shown
    // column is used, and if all are hidden the clamped one stays.
    int column = std::clamp(m_currentColumn, 0, columns - 1);
    if (m_view->isColumnHidden(column)) {
        for (int c = 0; c < columns; ++c)
            if (!m_view->isColumnHidden(c)) {
                column = c;
                break;
            }
    }
    const QModelIndex index = m_model->index(row->viewRow, column);
    // Auto-scroll follows the request for the duration of setCurrentIndex, so a selection copied
    // during a flush does not move the view unless SelectedRow asked for it.
    const bool autoScroll = m_view->hasAutoScroll();
    m_view->setAutoScroll(scroll);
    selection->setCurrentIndex(index,
                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_view->setAutoScroll(autoScroll);
    // Layout is forced first so scrollTo sees the current row positions; a hidden view is not
    // scrolled.
    if (scroll && m_view->isVisible()) {
        m_view->flushLayout();
        m_view->scrollTo(index);
    }
}

int NolSGrid::rowOfView(int viewRow) const
{
    // Converts a view row (hidden rows excluded) to the 1-based model row.
    return m_model->indexOf(m_model->viewRowAt(viewRow)) + 1;
}

QPoint NolSGrid::toGrid(const QWidget* from, QPoint p) const
{
    // mapTo needs from to be the grid or one of its descendants, which holds for the view's
    // viewports.
    return from->mapTo(this, p);
}

// x and y are grid pixels, and both outputs are 0 outside the grid. A point over the header,
// inside the viewport's width, gets a column but row 0. Past the last column, columnAt gives -1
// and column becomes 0. Both flushes run first so the lookup uses current rows and geometry.
void NolSGrid::CellFromPoint(int x, int y, int& row, int& column)
{
    row = 0;
    column = 0;
    succeed();
    flushView();
    m_view->flushLayout();
    const QPoint p(x, y);
    if (!rect().contains(p))
        return;
    const QWidget* viewport = m_view->viewport();
    const QPoint v = viewport->mapFrom(this, p);
    if (v.x() >= 0 && v.x() < viewport->width()) {
        const int c = m_view->columnAt(v.x());
        column = c >= 0 ? c + 1 : 0;
    }
    if (viewport->rect().contains(v))
        row = rowOfView(m_view->rowAt(v.y()));
}

// The result is in grid pixels and may lie outside the visible area when the cell is scrolled
// away. Hidden rows and columns fail because they have no position.
bool NolSGrid::CellBounds(int row, int column, int& left, int& top, int& width, int& height)
{
    left = top = width = height = 0;
    if (!checkCell(row, column))
        return false;
    flushView();
    m_view->flushLayout();
    const NolSGridModel::Row* r = m_model->row(row - 1);
    if (r->viewRow < 0)
        return fail(QStringLiteral("row %1 is hidden").arg(row));
    if (m_view->isColumnHidden(column - 1))
        return fail(QStringLiteral("column %1 is hidden").arg(column));
    // The whole cell, grid line included.
    const QPoint origin = m_view->viewport()->mapTo(this, QPoint(0, 0));
    left = origin.x() + m_view->columnViewportPosition(column - 1);
    top = origin.y() + m_view->rowViewportPosition(r->viewRow);
    width = m_view->columnWidth(column - 1);
    height = m_view->rowHeight(r->viewRow);
    return succeed();
}

// Any index whose view row has no model row is ignored. SelectionChange is emitted when the row or
// the current column changed, or always when always is true; both numbers are 1-based. The model
// and m_currentColumn are updated before the signal so that handlers read the new selection.
void NolSGrid::userSelected(const QModelIndex& index, bool always)
{
    NolSGridModel::Row* row = m_model->viewRowAt(index.row());
    if (!row)
        return;
    const bool changed = row != m_model->selected() || index.column() != m_currentColumn;
    m_model->setSelected(row);
    m_currentColumn = index.column();
    if (changed || always)
        emit SelectionChange(m_model->indexOf(row) + 1, index.column() + 1);
}

// ---- sorting
// ---------------------------------------------------------------------------------------

bool NolSGrid::SortRows()
{
    // Key columns go from 1-based to 0-based, and keys with column 0 are skipped. Every key is
    // checked before sortRows, so one bad column fails without sorting anything. Any order other
    // than Descending sorts ascending. Example: keys (2, Descending), (0), (1, Ascending) give
    // model keys (1, true) and (0, false).
    std::vector<NolSGridModel::SortKey> keys;
    for (size_t i = 0; i < m_sortKeys.m_keys.size(); ++i) {
        const NolSGridSortKeys::Key& key = m_sortKeys.m_keys[i];
        if (key.column == 0)
            continue;
        if (key.column > m_model->columnTotal())
            return fail(QStringLiteral("sort key %1: column %2 is out of range (1 to %3)")
                            .arg(i + 1)
                            .arg(key.column)
                            .arg(m_model->columnTotal()));
        keys.push_back({key.column - 1, key.order == NolSGridSortKeys::Descending, key.type});
    }
    m_model->sortRows(keys);
    return succeed();
}

// ---- drawing
// ------------------------------------------------------------------------------------------

void NolSGrid::Redraw(bool on)
{
    // While off, the queued flush skips its work and the model sends no notifications, so changes
    // pile up until Redraw(true) or a query flushes. Switching on flushes first and then repaints
    // the grid, the cells and the header.
    m_redraw = on;
    m_model->setNotify(on);
    if (!on) {
        setUpdatesEnabled(false);
        return;
    }
    flushView();
    setUpdatesEnabled(true);
    update();
    m_view->viewport()->update();
    m_view->horizontalHeader()->viewport()->update();
}

int NolSGrid::DefaultRowHeight() const
{
    return m_view->verticalHeader()->defaultSectionSize();
}

bool NolSGrid::DefaultRowHeight(int pixels)
{
    // The icon side is the row height minus 3, between 1 and 32: 19 gives 16, 2 gives 1, and 100
    // gives 32.
    if (pixels < 1 || pixels > 1000)
        return fail(QStringLiteral("row height %1 is out of range (1 to 1000)").arg(pixels));
    m_view->verticalHeader()->setDefaultSectionSize(pixels);
    const int icon = std::max(1, std::min(pixels - 3, 32));
    m_view->setIconSize(QSize(icon, icon));
    return succeed();
}

QList<QPixmap> NolSGrid::Images() const
{
    return m_model->images();
}

void NolSGrid::Images(const QList<QPixmap>& images)
{
    m_model->setImages(images);
}

bool NolSGrid::GridLines() const
{
    return m_view->showGrid();
}

void NolSGrid::GridLines(bool on)
{
    m_view->setShowGrid(on);
}

void NolSGrid::Refresh()
{
    flushView();
    m_view->flushLayout();
}

// At most one flush is queued at a time. The call is bound to this object, so Qt drops it if the
// grid is deleted first.
void NolSGrid::scheduleFlush()
{
    if (m_flushPosted)
        return;
    m_flushPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_flushPosted = false;
            if (m_redraw)
                flushView();
        },
        Qt::QueuedConnection);
}

void NolSGrid::flushView()
{
    // The callback runs on every flush, even when nothing is dirty, and so on every mouse event
    // the view handles. The flag stops it running again if it flushes itself.
    if (m_beforeViewUpdate && !m_inBeforeViewUpdate) {
        m_inBeforeViewUpdate = true;
        m_beforeViewUpdate();
        m_inBeforeViewUpdate = false;
    }
    if (!m_model->structureDirty())
        return;
    // Keep the top row where it is (when scrolled down) unless a written
    // selection asks to be seen.
    const NolSGridModel::Row* anchor = nullptr;
    // The top row is kept only when the view is visible and scrolled down and no SelectedRow call
    // asked to be scrolled to.
    if (m_view->isVisible() && !m_scrollToSelected && m_view->verticalScrollBar()->value() > 0)
        anchor = m_model->viewRowAt(m_view->rowAt(0));
    const int anchorRow = m_model->syncView(anchor);
    applySelectionToView();
    // syncView returns the anchor's new view row, or a negative value when there is none. Per-item
    // scrolling makes that row number a valid scroll bar value once layout is current.
    if (anchorRow >= 0) {
        m_view->flushLayout();
        m_view->verticalScrollBar()->setValue(anchorRow);
    }
}

// ---- mouse, keys and dragging
// ----------------------------------------------------------------------------

void NolSGrid::emitMouse(int kind, int button, Qt::KeyboardModifiers modifiers, QPoint gridPos)
{
    // Kind 0 is a press, 1 a move and anything else a release. Grid pixels are converted to twips
    // with the current pixels-per-twip factor.
    const int perPixel = platform::twipsPerPixel();
    const int x = platform::pixelsToTwips(gridPos.x(), perPixel);
    const int y = platform::pixelsToTwips(gridPos.y(), perPixel);
    const int shift = shiftState(modifiers);
    switch (kind) {
    case 0:
        emit MouseDown(button, shift, x, y);
        break;
    case 1:
        emit MouseMove(button, shift, x, y);
        break;
    default:
        emit MouseUp(button, shift, x, y);
        break;
    }
}

bool NolSGrid::eventFilter(QObject* watched, QEvent* event)
{
    QWidget* viewport = m_view->viewport();
    QWidget* headerViewport = m_view->horizontalHeader()->viewport();
    if (watched != viewport && watched != headerViewport)
        return QWidget::eventFilter(watched, event);
    // Returning true keeps the view and header from showing their own item tool tips; an empty
    // toolTip hides any tip that is showing.
    if (event->type() == QEvent::ToolTip) {
        // The grid has one tool tip, set by its owner as the mouse moves.
        const auto* help = static_cast<QHelpEvent*>(event);
        if (toolTip().isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), toolTip(), static_cast<QWidget*>(watched));
        return true;
    }
    // Header mouse input uses the same coding as the view, with a double-click counting as a
    // press. The event is not consumed, so the header still handles clicks and resizing.
    if (watched == headerViewport && !m_dragging) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove: {
            const auto* e = static_cast<QMouseEvent*>(event);
            const QPoint gridPos = toGrid(headerViewport, e->position().toPoint());
            int button;
            if (event->type() == QEvent::MouseMove)
                button = (e->buttons() & Qt::LeftButton ? 1 : 0) |
                         (e->buttons() & Qt::RightButton ? 2 : 0) |
                         (e->buttons() & Qt::MiddleButton ? 4 : 0);
            else
                button = e->button() == Qt::LeftButton     ? 1
                         : e->button() == Qt::RightButton  ? 2
                         : e->button() == Qt::MiddleButton ? 4
                                                           : 0;
            const int kind = event->type() == QEvent::MouseMove            ? 1
                             : event->type() == QEvent::MouseButtonRelease ? 2
                                                                           : 0;
            emitMouse(kind, button, e->modifiers(), gridPos);
            break;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NolSGrid::DragIcon(const QPixmap& icon)
{
    m_dragIcon = icon;
    // While a drag is on, the new icon is applied at once; with no icon the standard drag-move
    // cursor is used.
    if (m_dragging)
        m_view->viewport()->setCursor(m_dragIcon.isNull() ? QCursor(Qt::DragMoveCursor)
                                                          : QCursor(m_dragIcon));
}

void NolSGrid::Drag(int action)
{
    // Action 1 starts a drag and is ignored while one is on, 2 drops at the cursor's current
    // position, and any other value cancels. Actions 2 and others do nothing when no drag is on.
    switch (action) {
    case 1: {
        if (m_dragging)
            return;
        m_dragging = true;
        QWidget* viewport = m_view->viewport();
        viewport->setCursor(m_dragIcon.isNull() ? QCursor(Qt::DragMoveCursor)
                                                : QCursor(m_dragIcon));
        // While a button is held the viewport already gets every mouse event.
        if (viewport->isVisible() && QGuiApplication::mouseButtons() == Qt::NoButton) {
            viewport->grabMouse();
            m_grabbing = true;
        }
        // DragStart comes after the cursor and grab are set, so its handlers see the drag state.
        emit DragStart();
        break;
    }
    case 2:
        if (m_dragging)
            endDrag(true, mapFromGlobal(QCursor::pos()));
        break;
    default:
        if (m_dragging)
            endDrag(false, QPoint());
        break;
    }
}

void NolSGrid::endDrag(bool drop, QPoint gridPos)
{
    // The flag is cleared before DragDrop so handlers may start a new drag. The mouse is only
    // released if Drag grabbed it.
    m_dragging = false;
    QWidget* viewport = m_view->viewport();
    viewport->unsetCursor();
    if (m_grabbing) {
        m_grabbing = false;
        viewport->releaseMouse();
    }
    // A drop outside the grid's own rectangle ends the drag silently; a drop inside sends this
    // grid as source with twips coordinates.
    if (drop && rect().contains(gridPos)) {
        const int perPixel = platform::twipsPerPixel();
        emit DragDrop(this, platform::pixelsToTwips(gridPos.x(), perPixel),
                      platform::pixelsToTwips(gridPos.y(), perPixel));
    }
}

// ---- key codes
// ----------------------------------------------------------------------------------------------

int NolSGrid::shiftState(Qt::KeyboardModifiers modifiers)
{
    // Shift is 1, Ctrl 2 and Alt 4; Meta is not reported. Example: Ctrl+Shift gives 3.
    return (modifiers & Qt::ShiftModifier ? 1 : 0) | (modifiers & Qt::ControlModifier ? 2 : 0) |
           (modifiers & Qt::AltModifier ? 4 : 0);
}

// Maps Qt key codes to Windows virtual-key codes, and returns 0 for keys it does not know, for
// which no KeyDown is sent. Letters use their capital code whatever the case: Qt::Key_C gives 0x41
// + 2 = 0x43. F1 gives 0x70.
int NolSGrid::windowsKeyCode(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return 0x41 + (key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return 0x30 + (key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return 0x70 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 9;
    case Qt::Key_Clear:
        return 12;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 13;
    case Qt::Key_Shift:
        return 16;
    case Qt::Key_Control:
        return 17;
    case Qt::Key_Alt:
        return 18;
    case Qt::Key_Pause:
        return 19;
    case Qt::Key_CapsLock:
        return 20;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Space:
        return 32;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    case Qt::Key_Print:
        return 44;
    case Qt::Key_Insert:
        return 45;
    case Qt::Key_Delete:
        return 46;
    case Qt::Key_Meta:
        return 91;
    case Qt::Key_Menu:
        return 93;
    case Qt::Key_NumLock:
        return 144;
    case Qt::Key_ScrollLock:
        return 145;
    // US layout punctuation, shifted or not.
    case Qt::Key_Semicolon:
    case Qt::Key_Colon:
        return 186;
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        return 187;
    case Qt::Key_Comma:
    case Qt::Key_Less:
        return 188;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        return 189;
    case Qt::Key_Period:
    case Qt::Key_Greater:
        return 190;
    case Qt::Key_Slash:
    case Qt::Key_Question:
        return 191;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde:
        return 192;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft:
        return 219;
    case Qt::Key_Backslash:
    case Qt::Key_Bar:
        return 220;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight:
        return 221;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl:
        return 222;
    // A shifted digit symbol gets the code of its digit key on a US layout: '!' gives the '1' key
    // and ')' the '0' key. Shift itself is reported separately in the shift state.
    case Qt::Key_Exclam:
        return 0x31;
    case Qt::Key_At:
        return 0x32;
    case Qt::Key_NumberSign:
        return 0x33;
    case Qt::Key_Dollar:
        return 0x34;
    case Qt::Key_Percent:
        return 0x35;
    case Qt::Key_AsciiCircum:
        return 0x36;
    case Qt::Key_Ampersand:
        return 0x37;
    case Qt::Key_Asterisk:
        return 0x38;
    case Qt::Key_ParenLeft:
        return 0x39;
    case Qt::Key_ParenRight:
        return 0x30;
    default:
        return 0;
    }
}
