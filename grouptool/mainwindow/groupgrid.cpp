#include "groupgrid.h"

#include "components/grid/nolsgrid.h"

#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QPair>

#include <algorithm>
#include <limits>

namespace grouptool {

namespace {

const QString kHeaderKind = QStringLiteral("1");
const QString kPersonKind = QStringLiteral("0");

QString field(const QStringList& record, int f)
{
    return f >= 1 && f <= record.size() ? record[f - 1] : QString();
}

// The hourglass for the time of a long step, when there is a screen to show it on.
class WaitCursor
{
public:
    WaitCursor()
    {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            m_set = true;
        }
    }
    ~WaitCursor()
    {
        if (m_set)
            QGuiApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool m_set = false;
};

// The leading whole number of a text (spaces, a sign, digits), 0 when there is none.
qint64 leadingNumber(QStringView t)
{
    qsizetype i = 0;
    while (i < t.size() && (t[i] == u' ' || t[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
        negative = t[i] == u'-';
        ++i;
    }
    qint64 value = 0;
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / 10 - 1;
    while (i < t.size() && t[i] >= u'0' && t[i] <= u'9') {
        if (value < limit)
            value = value * 10 + (t[i].unicode() - u'0');
        ++i;
    }
    return negative ? -value : value;
}

} // namespace

namespace {

// The look of one cell: alignment, colours and font, as the grid takes them.
struct Style
{
    enum Font
    {
        GridFont,
        HeaderFont, // Verdana 10 bold
        LinkFont,   // Verdana 8 underlined
    };
    int alignment = NolSGrid::ColumnAlignment;
    int backColour = NolSGrid::DefaultColour;
    int foreColour = NolSGrid::DefaultColour;
    Font font = GridFont;
};

const QFont& headerFont()
{
    static const QFont f = [] {
        QFont font(QStringLiteral("Verdana"), 10);
        font.setBold(true);
        return font;
    }();
    return f;
}

const QFont& linkFont()
{
    static const QFont f = [] {
        QFont font(QStringLiteral("Verdana"), 8);
        font.setUnderline(true);
        return font;
    }();
    return f;
}

constexpr Style kHeaderLink{NolSGrid::AlignCentre, GroupGrid::Silver, GroupGrid::Blue,
                            Style::LinkFont};
constexpr Style kHeaderPlain{NolSGrid::AlignSingleLineEllipsis, GroupGrid::Silver,
                             NolSGrid::DefaultColour, Style::GridFont};

Style headerStyle(int column)
{
    switch (column) {
    case GroupGrid::ColKind:
        return {};
    case GroupGrid::ColImage:
        return {NolSGrid::AlignLeft, GroupGrid::Silver, GroupGrid::White, Style::GridFont};
    case GroupGrid::ColGroup:
    case GroupGrid::ColName:
        return {NolSGrid::AlignLeft, GroupGrid::Silver, NolSGrid::DefaultColour, Style::HeaderFont};
    case GroupGrid::ColEmail:
    case GroupGrid::ColCanBroadcast:
    case GroupGrid::ColIsReg:
        return kHeaderLink;
    default: // column 7 while empty, 9 to 12
        return kHeaderPlain;
    }
}

Style personStyle(int column)
{
    switch (column) {
    case GroupGrid::ColKind:
    case GroupGrid::ColImage:
        return {NolSGrid::AlignLeft, NolSGrid::DefaultColour, GroupGrid::White, Style::GridFont};
    case GroupGrid::ColName:
        return {NolSGrid::AlignLeft, NolSGrid::DefaultColour, GroupGrid::Blue, Style::LinkFont};
    case GroupGrid::ColCanBroadcast:
    case GroupGrid::ColBroadcastToAll:
        return {NolSGrid::AlignCentre, NolSGrid::DefaultColour, GroupGrid::Blue, Style::LinkFont};
    case GroupGrid::ColIsReg:
    case GroupGrid::ColWendaro:
        return {NolSGrid::AlignCentre, NolSGrid::DefaultColour, NolSGrid::DefaultColour,
                Style::GridFont};
    default: // 3, 5, 10, 11, 12
        return {};
    }
}

// ---- filling rows -------------------------------------------------------------------------------

void setCell(NolSGrid& grid, int row, int column, const QString& text, const Style& style)
{
    std::optional<QFont> font;
    if (style.font == Style::HeaderFont)
        font = headerFont();
    else if (style.font == Style::LinkFont)
        font = linkFont();
    grid.CellDetails(row, column, text, style.alignment, NolSGrid::NoImage, style.backColour,
                     style.foreColour, font);
}

void fillHeaderRow(NolSGrid& grid, int row, const QString& name, const QString& count)
{
    setCell(grid, row, GroupGrid::ColKind, kHeaderKind, headerStyle(GroupGrid::ColKind));
    const Style image = headerStyle(GroupGrid::ColImage);
    grid.CellDetails(row, GroupGrid::ColImage, QString(), image.alignment,
                     GroupGrid::ImageContracted, image.backColour, image.foreColour);
    setCell(grid, row, GroupGrid::ColGroup, name, headerStyle(GroupGrid::ColGroup));
    setCell(grid, row, GroupGrid::ColName, QLatin1Char('(') + count + QLatin1Char(')'),
            headerStyle(GroupGrid::ColName));
    setCell(grid, row, GroupGrid::ColEmail, QStringLiteral("Delete Group"),
            headerStyle(GroupGrid::ColEmail));
    setCell(grid, row, GroupGrid::ColCanBroadcast, QStringLiteral("Add One"),
            headerStyle(GroupGrid::ColCanBroadcast));
    setCell(grid, row, GroupGrid::ColBroadcastToAll, QString(),
            headerStyle(GroupGrid::ColBroadcastToAll));
    setCell(grid, row, GroupGrid::ColIsReg, QStringLiteral("Add Many"),
            headerStyle(GroupGrid::ColIsReg));
    for (int c = GroupGrid::ColWendaro; c <= GroupGrid::ColLastName; ++c)
        setCell(grid, row, c, QString(), headerStyle(c));
}

void fillPersonRow(NolSGrid& grid, int row, const QStringList& columns)
{
    for (int c = 1; c <= GroupGrid::ColumnCount; ++c) {
        QString text;
        if (c == GroupGrid::ColKind)
            text = kPersonKind;
        else if (c != GroupGrid::ColImage && c <= columns.size())
            text = columns[c - 1];
        setCell(grid, row, c, text, personStyle(c));
    }
}

} // namespace

// What the grid holds, by group and e-mail, so that no lookup scans the rows.
// Row pointers stay valid while rows are inserted, removed and sorted around
// them (each row of the grid's store lives in its own block).
struct GroupGrid::Index
{
    using Row = NolSGridModel::Row;
    QHash<QString, std::vector<Row*>> headers;     // group → its header rows, any order
    QHash<QString, int> persons;                   // group → number of person rows
    QHash<QPair<QString, QString>, int> cellPairs; // (column 3, column 5) → number of rows
    int rows = 0;                                  // rows counted in

    void clear()
    {
        headers.clear();
        persons.clear();
        cellPairs.clear();
        rows = 0;
    }
};

GroupGrid::GroupGrid(NolSGrid* grid, QObject* parent)
    : QObject(parent), m_grid(grid), m_index(std::make_unique<Index>())
{
    Q_ASSERT(grid);
    m_grid->setBeforeViewUpdate([this] { EnsureSorted(); });
    rebuildIndex();
}

GroupGrid::~GroupGrid()
{
    if (m_grid)
        m_grid->setBeforeViewUpdate({});
}

NolSGrid* GroupGrid::grid() const
{
    return m_grid;
}

// ---- set-up ------------------------------------------------------------------------------

void GroupGrid::SetUpGrid(const QList<QPixmap>& images)
{
    struct ColumnSpec
    {
        const char* key;
        const char* header;
        int width;
        bool shown;
    };
    static constexpr ColumnSpec kColumns[ColumnCount] = {
        {"0/1", "", 32, false},
        {"IsHeader", "", 32, true},
        {"Group Name", "Group Name", 120, true},
        {"Last, First", "Last, First", 120, true},
        {"Email", "Email", 80, true},
        {"Can BroadCast", "Can Broadcast", 105, true},
        {"Broadcast To All", "Broadcast To All", 105, true},
        {"Is Reg", "Is Registered", 105, true},
        {"Wendaro", "Wendaro", 70, false},
        {"Nick Name", "Nick Name", 60, false},
        {"First Name", "First Name", 60, false},
        {"Last Name", "Last Name", 60, false},
    };
    m_grid->Redraw(false);
    m_grid->Images(images);
    for (const ColumnSpec& c : kColumns)
        m_grid->AddColumn(QString::fromLatin1(c.key), QString::fromLatin1(c.header),
                          NolSGrid::AlignLeft, NolSGrid::NoImage, c.width, c.shown);
    m_grid->DefaultRowHeight(19);
    m_grid->Redraw(true);
    setDefaultKeys();
    sortNow();
}

void GroupGrid::setDefaultKeys()
{
    NolSGridSortKeys& keys = m_grid->SortKeys();
    keys.ClearKeys();
    keys.KeyColumn(1, ColGroup);
    keys.KeyType(1, SortKindText);
    keys.KeyOrder(1, NolSGridSortKeys::Ascending);
    keys.KeyColumn(2, ColKind);
    keys.KeyType(2, SortKindText);
    keys.KeyOrder(2, NolSGridSortKeys::Descending);
}

// ---- what the server delivers -----------------------------------------------------------

void GroupGrid::GroupReceived(int count, const Records& table)
{
    // New header rows stay below the sorted rows until the next sort asks for
    // them: a sort put off from before they came is done first.
    EnsureSorted();
    checkIndex();
    const int n = std::min<qsizetype>(count, table.size());
    for (int i = 0; i < n; ++i) {
        const QStringList& record = table[i];
        const int row = m_grid->AddRow();
        if (row == 0)
            continue;
        fillHeaderRow(*m_grid, row, field(record, 1), field(record, 2));
        rowAdded(row);
    }
    if (n > 0)
        m_knownSorted = false;
}

void GroupGrid::PersonReceived(const QString& groupName, int count, const Records& table)
{
    checkIndex();
    // A group that has several header rows (the server sent it twice) gets
    // its IM link on the first of them, and which is first depends on the
    // order: such a batch sees the rows sorted as they were before it and
    // sorts at its end, like every batch before the sorts were put off.
    const auto headers = m_index->headers.constFind(groupName);
    const bool severalHeaders = headers != m_index->headers.cend() && headers->size() > 1;
    if (severalHeaders)
        EnsureSorted();
    const int n = std::min<qsizetype>(count, table.size());
    m_index->cellPairs.reserve(m_index->cellPairs.size() + n);
    // Rows are added below every other row, so the header row found once
    // stays the header row through the batch; the last record that becomes a
    // row sets the group's IM link.
    const int header = n > 0 ? HeaderRowOfGroup(groupName) : 0;
    int lastAdded = -1;
    QStringList columns;
    for (int i = 0; i < n; ++i) {
        const QStringList& f = table[i];
        const int row = m_grid->AddRow(-1, QString(), false);
        if (row == 0)
            continue;
        const QString first = field(f, 15);
        const QString last = field(f, 16);
        columns = {kPersonKind,  QString(),    groupName,    last + QStringLiteral(", ") + first,
                   field(f, 6),  field(f, 13), field(f, 14), field(f, 7),
                   field(f, 12), field(f, 11), first,        last};
        fillPersonRow(*m_grid, row, columns);
        rowAdded(row);
        lastAdded = i;
    }
    if (header > 0 && lastAdded >= 0) {
        const QString im = field(table[lastAdded], 17);
        const bool enabled = !im.isEmpty() && im != QLatin1String("N");
        setCell(*m_grid, header, ColBroadcastToAll,
                enabled ? QStringLiteral("Disable IM") : QStringLiteral("Enable IM"), kHeaderLink);
    }
    m_knownSorted = false;
    requestSort();
    if (severalHeaders)
        EnsureSorted();
}

// ---- routines ------------------------------------------------------------------------------

bool GroupGrid::IsEmailInGroup(const QString& groupName, const QString& email)
{
    checkIndex();
    return m_index->cellPairs.value(qMakePair(groupName, email)) > 0;
}

bool GroupGrid::AddThisPersonToGroup(const QString& group, const QString& firstName,
                                     const QString& lastName, const QString& email, bool can1,
                                     bool can2)
{
    if (FirstRowOfGroup(group) == 0)
        return false;
    if (!m_addPerson)
        return false;
    // The server link waits for the answer with events flowing: the grid may
    // be reloaded, or this window closed, meanwhile.
    QPointer<GroupGrid> self(this);
    const bool added = m_addPerson(email, firstName, lastName, can1, can2, true, group, false);
    if (!self || !m_grid)
        return added;
    if (!added)
        return false;
    ChangeGroupCount(group, true);
    const int found = FirstRowOfGroup(group);
    if (found == 0)
        return true; // the group went during the wait; a reload shows the person
    const QString yes = QStringLiteral("Y");
    const QString no = QStringLiteral("N");
    InsertPersonRow(found + 1,
                    {kPersonKind, QString(), group, lastName + QStringLiteral(", ") + firstName,
                     email, can1 ? yes : no, can2 ? yes : no, QStringLiteral("0"), yes, QString(),
                     firstName, lastName});
    SortRows();
    return true;
}

void GroupGrid::ChangeGroupCount(const QString& whichGroup, bool increment)
{
    EnsureSorted();
    const int row = HeaderRowOfGroup(whichGroup);
    if (row == 0)
        return;
    const QString text = m_grid->CellText(row, ColName);
    const QStringView inner =
        text.size() >= 2 ? QStringView(text).mid(1, text.size() - 2) : QStringView();
    qint64 number = leadingNumber(inner);
    number += increment ? 1 : -1;
    m_grid->CellText(row, ColName, QLatin1Char('(') + QString::number(number) + QLatin1Char(')'));
}

void GroupGrid::SortMMGrid(int lCol, bool withFlipSort)
{
    // A sort put off under the old keys comes first, so that rows equal under
    // the new keys keep the order they had.
    EnsureSorted();
    if (lCol > 3 && lCol <= m_grid->Columns()) {
        setDefaultKeys();
        NolSGridSortKeys& keys = m_grid->SortKeys();
        keys.KeyColumn(3, lCol);
        keys.KeyType(3, SortKindText);
        keys.KeyOrder(3, NolSGridSortKeys::Ascending);
        if (withFlipSort) {
            if (!m_grid->ColumnNote(lCol).isEmpty()) {
                keys.KeyOrder(3, NolSGridSortKeys::Descending);
                m_grid->ColumnNote(lCol, QString());
            } else {
                m_grid->ColumnNote(lCol, QStringLiteral("DESC"));
            }
        }
    } else if (lCol >= 1 && lCol <= 3) {
        setDefaultKeys();
    }
    WaitCursor wait;
    sortNow();
}

void GroupGrid::ExpandContractGroup(const QString& groupName, int headerRow)
{
    EnsureSorted();
    WaitCursor wait;
    NolSGridModel* model = m_grid->model();
    const bool expand = m_grid->CellImage(headerRow, ColImage) == ImageContracted;
    const int rows = m_grid->Rows();
    auto isPersonOfGroup = [&](int r) {
        const NolSGridModel::Cell* group = model->cell(r - 1, ColGroup - 1);
        const NolSGridModel::Cell* kind = model->cell(r - 1, ColKind - 1);
        return group && group->text == groupName && !(kind && kind->text == kHeaderKind);
    };
    if (expand) {
        for (int r = rows; r >= 1; --r)
            if (isPersonOfGroup(r))
                m_grid->RowShown(r, true);
    } else {
        for (int r = 1; r <= rows; ++r)
            if (isPersonOfGroup(r))
                m_grid->RowShown(r, false);
    }
    m_grid->CellImage(headerRow, ColImage, expand ? ImageExpanded : ImageContracted);
    m_grid->CellAlignment(headerRow, ColImage, NolSGrid::AlignSingleLineEllipsis);
}

// ---- row edits ---------------------------------------------------------------------------------

void GroupGrid::ClearGrid()
{
    m_grid->Clear();
    m_index->clear();
    m_sortPending = false;
    m_knownSorted = true;
}

bool GroupGrid::RemoveGridRow(int row)
{
    EnsureSorted();
    checkIndex();
    if (row < 1 || row > m_grid->Rows())
        return m_grid->RemoveRow(row); // fails, with the grid's reason
    rowRemoving(row);
    m_grid->RemoveRow(row);
    return true;
}

bool GroupGrid::SetGridCell(int row, int column, const QString& text)
{
    EnsureSorted();
    checkIndex();
    if (row < 1 || row > m_grid->Rows() || column < 1 || column > m_grid->Columns())
        return m_grid->CellText(row, column, text); // fails, with the grid's reason
    const bool indexed = column == ColKind || column == ColGroup || column == ColEmail;
    if (indexed)
        rowRemoving(row);
    m_grid->CellText(row, column, text);
    if (indexed)
        rowAdded(row);
    if (column == ColKind || column == ColGroup)
        m_knownSorted = false;
    return true;
}

int GroupGrid::InsertPersonRow(int before, const QStringList& columns)
{
    EnsureSorted();
    checkIndex();
    const int row = m_grid->AddRow(before);
    if (row == 0)
        return 0;
    fillPersonRow(*m_grid, row, columns);
    rowAdded(row);
    m_knownSorted = false;
    return row;
}

void GroupGrid::SortRows()
{
    sortNow();
}

// ---- sorting and positions ----------------------------------------------------------------------

void GroupGrid::requestSort()
{
    m_sortPending = true;
}

void GroupGrid::EnsureSorted()
{
    if (m_sortPending)
        sortNow();
}

void GroupGrid::sortNow()
{
    m_sortPending = false;
    if (!m_grid)
        return;
    m_knownSorted = m_grid->SortRows();
}

int GroupGrid::HeaderRowOfGroup(const QString& group)
{
    checkIndex();
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto it = m_index->headers.constFind(group);
        if (it == m_index->headers.cend())
            return 0;
        if (it->size() > 1 && m_sortPending) {
            // Which of several same-named headers comes first depends on the order.
            EnsureSorted();
            it = m_index->headers.constFind(group);
        }
        NolSGridModel* model = m_grid->model();
        int best = 0;
        bool valid = true;
        for (const NolSGridModel::Row* row : *it) {
            const int r = model->indexOf(row) + 1;
            if (model->text(r - 1, ColKind - 1) != kHeaderKind ||
                model->text(r - 1, ColGroup - 1) != group) {
                valid = false;
                break;
            }
            if (best == 0 || r < best)
                best = r;
        }
        if (valid)
            return best;
        rebuildIndex(); // a cell was changed behind this class's back
    }
    return 0;
}

int GroupGrid::FirstRowOfGroup(const QString& group)
{
    EnsureSorted();
    const int header = HeaderRowOfGroup(group);
    if (m_index->persons.value(group) == 0 || (header > 0 && m_knownSorted))
        return header;
    NolSGridModel* model = m_grid->model();
    const int rows = m_grid->Rows();
    for (int r = 1; r <= rows; ++r) {
        const NolSGridModel::Cell* cell = model->cell(r - 1, ColGroup - 1);
        if (cell && cell->text == group)
            return r;
    }
    return 0;
}

int GroupGrid::PersonRowOf(const QString& group, const QString& email)
{
    EnsureSorted();
    checkIndex();
    if (m_index->cellPairs.value(qMakePair(group, email)) == 0)
        return 0;
    NolSGridModel* model = m_grid->model();
    const int rows = m_grid->Rows();
    for (int r = 0; r < rows; ++r) {
        const NolSGridModel::Cell* g = model->cell(r, ColGroup - 1);
        if (!g || g->text != group)
            continue;
        const NolSGridModel::Cell* e = model->cell(r, ColEmail - 1);
        const NolSGridModel::Cell* kind = model->cell(r, ColKind - 1);
        if (e && e->text == email && !(kind && kind->text == kHeaderKind))
            return r + 1;
    }
    return 0;
}

bool GroupGrid::SetIMLink(int headerRow, const QString& text)
{
    EnsureSorted();
    if (headerRow < 1 || headerRow > m_grid->Rows() ||
        m_grid->CellText(headerRow, ColKind) != kHeaderKind)
        return false;
    setCell(*m_grid, headerRow, ColBroadcastToAll, text, kHeaderLink);
    return true;
}

// ---- the index ---------------------------------------------------------------------------------

void GroupGrid::rowAdded(int row)
{
    NolSGridModel* model = m_grid->model();
    NolSGridModel::Row* r = model->row(row - 1);
    const QString group = model->text(row - 1, ColGroup - 1);
    ++m_index->cellPairs[qMakePair(group, model->text(row - 1, ColEmail - 1))];
    if (model->text(row - 1, ColKind - 1) == kHeaderKind)
        m_index->headers[group].push_back(r);
    else
        ++m_index->persons[group];
    ++m_index->rows;
}

void GroupGrid::rowRemoving(int row)
{
    NolSGridModel* model = m_grid->model();
    NolSGridModel::Row* r = model->row(row - 1);
    const QString group = model->text(row - 1, ColGroup - 1);
    const auto pair = qMakePair(group, model->text(row - 1, ColEmail - 1));
    if (auto it = m_index->cellPairs.find(pair); it != m_index->cellPairs.end() && --*it <= 0)
        m_index->cellPairs.erase(it);
    if (model->text(row - 1, ColKind - 1) == kHeaderKind) {
        if (auto it = m_index->headers.find(group); it != m_index->headers.end()) {
            std::erase(*it, r);
            if (it->empty())
                m_index->headers.erase(it);
        }
    } else if (auto it = m_index->persons.find(group); it != m_index->persons.end() && --*it <= 0) {
        m_index->persons.erase(it);
    }
    --m_index->rows;
}

void GroupGrid::checkIndex()
{
    if (m_grid && m_grid->Rows() != m_index->rows)
        rebuildIndex();
}

void GroupGrid::rebuildIndex()
{
    m_index->clear();
    if (!m_grid)
        return;
    const int rows = m_grid->Rows();
    m_index->cellPairs.reserve(rows);
    for (int r = 1; r <= rows; ++r)
        rowAdded(r);
}

} // namespace grouptool
