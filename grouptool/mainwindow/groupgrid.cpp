/*
 * GroupGrid fills an NolSGrid with group header rows and person rows from server records, keeps a
 * GroupModel in step with them, and carries out the edits (rights, moves, copies, removals, IM
 * status) on both. An Index maps each grid row object to the group or person it shows, so a row
 * number is found from the row pointer's current position and never by reading cells. checkIndex
 * rebuilds the index whenever the grid's row count differs from the count the index holds. Sorting
 * is put off: adding people only requests a sort, and EnsureSorted performs it. EnsureSorted is
 * hooked to the grid's before-view-update callback and called at the start of most operations, so
 * positions are read in sorted order; m_knownSorted records that the last sort succeeded and
 * nothing has disturbed the order since.
 */
#include "groupgrid.h"

#include "components/grid/nolsgrid.h"

#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QPair>
#include <QPointer>

#include <algorithm>
#include <limits>

namespace grouptool {

namespace {

// The kind column holds "1" on header rows and "0" on person rows; rowAddedFromCells tells the two
// apart by this text, and the descending second sort key puts "1" above "0", so a group's header
// sorts above its people.
const QString kHeaderKind = QStringLiteral("1");
const QString kPersonKind = QStringLiteral("0");

// The hourglass for the time of a long step, when there is a screen to show it on.
class WaitCursor
{
public:
    // Sets the override cursor only when the running application is a QGuiApplication; under a
    // plain QCoreApplication there is nothing to show it on, and m_set stays false.
    WaitCursor()
    {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            m_set = true;
        }
    }
    // Restores only an override this object set, so the application's override-cursor stack stays
    // balanced.
    ~WaitCursor()
    {
        if (m_set)
            QGuiApplication::restoreOverrideCursor();
    }
    // Not copyable, so each override is restored exactly once.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool m_set = false;
};

} // namespace

namespace {

// The look of one cell: alignment, colours and font, as the grid takes them.
struct Style
{
    // Which font setCell hands the grid: GridFont passes none, the other two map to headerFont()
    // and linkFont().
    enum Font
    {
        GridFont,
        HeaderFont, // Verdana 10 bold
        LinkFont,   // Verdana 8 underlined
    };
    // A default-constructed Style, as returned for the kind column, passes the grid's own
    // ColumnAlignment and DefaultColour values.
    int alignment = NolSGrid::ColumnAlignment;
    int backColour = NolSGrid::DefaultColour;
    int foreColour = NolSGrid::DefaultColour;
    Font font = GridFont;
};

const QFont& headerFont()
{
    // Built once, on first use, by the lambda; the returned reference stays valid for the rest of
    // the program.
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

// The style of a header row's links: "Delete Group", "Add One", "Add Many", and the IM link that
// showIM writes.
constexpr Style kHeaderLink{NolSGrid::AlignCentre, GroupGrid::Silver, GroupGrid::Blue,
                            Style::LinkFont};
constexpr Style kHeaderPlain{NolSGrid::AlignSingleLineEllipsis, GroupGrid::Silver,
                             NolSGrid::DefaultColour, Style::GridFont};

// Header-row styles by column; the group and name columns use the bold header font, the link
// columns kHeaderLink.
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

// Person-row styles by column; the name and the two rights columns look like links (blue,
// underlined), the same three columns markPerson greys while an edit is pending.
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
    // Stays empty for GridFont, so no font is passed to CellDetails.
    std::optional<QFont> font;
    if (style.font == Style::HeaderFont)
        font = headerFont();
    else if (style.font == Style::LinkFont)
        font = linkFont();
    grid.CellDetails(row, column, text, style.alignment, NolSGrid::NoImage, style.backColour,
                     style.foreColour, font);
}

// Writes every column of a new header row. The image column gets ImageContracted, so a new group
// starts contracted, and the name column shows the count in brackets, e.g. count "3" gives "(3)".
// The IM column starts empty until showIM fills it.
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

// Writes all columns of a person row from the texts personColumns builds. The kind column is
// always "0" and the image column always empty, whatever `columns` holds; columns beyond the
// list's length are written empty.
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

// "Y" for true and "N" for false; personOf and SetGridCell treat only an exact "Y" as true.
QString yesNo(bool value)
{
    static const QString yes = QStringLiteral("Y");
    static const QString no = QStringLiteral("N");
    return value ? yes : no;
}

// The twelve column texts of a person row showing `person` in `group`.
QStringList personColumns(const QString& group, const GroupModel::Person& person)
{
    // The registered column uses "1"/"0", not "Y"/"N", and personOf reads it back by comparing
    // with "1". The list's order is the column order.
    static const QString one = QStringLiteral("1");
    static const QString zero = QStringLiteral("0");
    return {kPersonKind,
            QString(),
            group,
            person.lastName + QStringLiteral(", ") + person.firstName,
            person.email,
            yesNo(person.canBroadcast),
            yesNo(person.broadcastToAll),
            person.registered ? one : zero,
            yesNo(person.wendaro),
            person.nickName,
            person.firstName,
            person.lastName};
}

// A person from the twelve column texts of a person row (column 1 .. 12).
GroupModel::Person personOf(const QStringList& columns)
{
    // The reverse of personColumns for the fields a Person keeps. value() yields an empty string
    // past the list's end, so a short list gives empty texts and false flags; any text other than
    // the exact "Y" or "1", e.g. "y", reads as false.
    GroupModel::Person p;
    p.email = columns.value(GroupGrid::ColEmail - 1);
    p.canBroadcast = columns.value(GroupGrid::ColCanBroadcast - 1) == u"Y";
    p.broadcastToAll = columns.value(GroupGrid::ColBroadcastToAll - 1) == u"Y";
    p.registered = columns.value(GroupGrid::ColIsReg - 1) == u"1";
    p.wendaro = columns.value(GroupGrid::ColWendaro - 1) == u"Y";
    p.nickName = columns.value(GroupGrid::ColNickName - 1);
    p.firstName = columns.value(GroupGrid::ColFirstName - 1);
    p.lastName = columns.value(GroupGrid::ColLastName - 1);
    return p;
}

} // namespace

// Which group or person each row shows, and the rows of each group, so that
// no lookup scans the rows or reads a cell. Row pointers stay valid while rows
// are inserted, removed and sorted around them (each row of the grid's store
// lives in its own block).
struct GroupGrid::Index
{
    using Row = NolSGridModel::Row;
    // Keyed by row pointer, so an entry stays with its row when sorting moves it.
    QHash<const Row*, RowRef> refs;                 // every row counted in
    QHash<QString, std::vector<Row*>> headers;      // group → its header rows, any order
    QHash<QString, std::vector<Row*>> people;       // group → its person rows, any order
    // Counts duplicate rows of the same person; RemoveGridRow drops the person from the model only
    // when the count is 1, i.e. when the last such row goes.
    QHash<QPair<QString, QString>, int> personRows; // (group, e-mail) → number of rows
    // Compared with the grid's Rows() by checkIndex; a difference means rows changed behind this
    // class's back.
    int rows = 0;                                   // rows counted in

    void clear()
    {
        refs.clear();
        headers.clear();
        people.clear();
        personRows.clear();
        rows = 0;
    }
};

// Without a model given, GroupGrid creates and owns one, so m_model is never null afterwards.
GroupGrid::GroupGrid(NolSGrid* grid, GroupModel* model, QObject* parent)
    : QObject(parent), m_grid(grid), m_model(model), m_index(std::make_unique<Index>())
{
    Q_ASSERT(grid);
    if (!m_model) {
        m_ownModel = std::make_unique<GroupModel>();
        m_model = m_ownModel.get();
    }
    // Every view update first performs a sort put off by requestSort, so the grid is never drawn
    // in unsorted order.
    m_grid->setBeforeViewUpdate([this] { EnsureSorted(); });
    // Rows the grid already holds are read from their cells, since no RowRef is known for them
    // yet.
    rebuildIndex();
}

// Removes the before-view-update hook while the grid is still there, so it no longer calls into
// this object after it is destroyed.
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
    // One entry per grid column: key, header caption, width in the grid's units, and whether the
    // column is shown. The table's order is the column order, 1 to 12.
    struct ColumnSpec
    {
        const char* key;
        const char* header;
        int width;
        bool shown;
    };
    // The kind column and the last four are hidden; they hold data read back by personOf and the
    // sort keys.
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
    // Drawing is switched off while the images and columns are added and switched back on after.
    m_grid->Redraw(false);
    m_grid->Images(images);
    for (const ColumnSpec& c : kColumns)
        m_grid->AddColumn(QString::fromLatin1(c.key), QString::fromLatin1(c.header),
                          NolSGrid::AlignLeft, NolSGrid::NoImage, c.width, c.shown);
    m_grid->DefaultRowHeight(19);
    m_grid->Redraw(true);
    setDefaultKeys();
    // Sorts at once, so the grid starts known-sorted under the default keys.
    sortNow();
}

// Group name ascending, then kind descending. Example: rows (B,"0"), (A,"0"), (A,"1") sort to
// (A,"1"), (A,"0"), (B,"0"): each header directly above its people.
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

void GroupGrid::addGroups(const QList<groupservice::GroupRecord>& groups)
{
    // New header rows stay below the sorted rows until the next sort asks for
    // them: a sort put off from before they came is done first.
    EnsureSorted();
    // Brings the index in line with the grid before new rows are counted in.
    checkIndex();
    for (const groupservice::GroupRecord& record : groups) {
        // The group enters the model even when AddRow fails (returns 0); then it has no row and is
        // skipped.
        GroupModel::Group* entry = m_model->addGroup(record);
        const int row = m_grid->AddRow();
        if (row == 0)
            continue;
        // The count shown comes from the model's entry, which may already count people added
        // earlier.
        fillHeaderRow(*m_grid, row, record.name, QString::number(entry->people));
        rowAdded(row, RowRef{true, record.name, QString(), entry});
    }
    if (!groups.isEmpty())
        m_knownSorted = false;
}

void GroupGrid::addPeople(const QString& groupName, const QList<groupservice::PersonRecord>& people)
{
    checkIndex();
    // A group that has several header rows (the server sent it twice) gets
    // its IM link on the first of them, and which is first depends on the
    // order: such a batch sees the rows sorted as they were before it and
    // sorts at its end, like every batch before the sorts were put off.
    const auto headers = m_index->headers.constFind(groupName);
    // Only such a group makes which header is first depend on order; a single header needs no sort
    // before the batch.
    const bool severalHeaders = headers != m_index->headers.cend() && headers->size() > 1;
    if (severalHeaders)
        EnsureSorted();
    // Reserves room for one index entry per person of the batch.
    m_index->refs.reserve(m_index->refs.size() + people.size());
    m_index->personRows.reserve(m_index->personRows.size() + people.size());
    // Rows are added below every other row, so the header row found once
    // stays the header row through the batch; the last person that becomes a
    // row sets the group's IM status.
    const int header = people.isEmpty() ? 0 : HeaderRowOfGroup(groupName);
    const groupservice::PersonRecord* last = nullptr;
    for (const groupservice::PersonRecord& person : people) {
        m_model->addPerson(groupName, person);
        // Appended hidden (shown is false), so new people stay out of sight under their header
        // until it is expanded.
        const int row = m_grid->AddRow(-1, QString(), false);
        if (row == 0)
            continue;
        fillPersonRow(*m_grid, row, personColumns(groupName, person));
        rowAdded(row, RowRef{false, groupName, person.email, nullptr});
        last = &person;
    }
    // Only when a header exists and at least one person became a row. Example: three people with
    // groupIM true, true, false leave the group Disabled.
    if (header > 0 && last) {
        // The header's RowRef entry may be null; setIM receives it as it is.
        GroupModel::Group* entry = m_index->refs.value(m_grid->model()->row(header - 1)).entry;
        m_model->setIM(groupName, last->groupIM, entry);
        showIM(header, last->groupIM ? GroupModel::IM::Enabled : GroupModel::IM::Disabled);
    }
    m_knownSorted = false;
    // Requests the sort rather than doing it, so a run of batches is sorted once, at the next
    // EnsureSorted or view update.
    requestSort();
    if (severalHeaders)
        EnsureSorted();
}

// The count is clamped to the table's size: count 10 with 7 records converts 7; a negative count
// converts none.
void GroupGrid::GroupReceived(int count, const Records& table)
{
    QList<groupservice::GroupRecord> groups;
    const qsizetype n = std::clamp<qsizetype>(count, 0, table.size());
    groups.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        groups.append(groupservice::groupRecord(table[i]));
    addGroups(groups);
}

// Same clamping as GroupReceived, then the people are added under `groupName`.
void GroupGrid::PersonReceived(const QString& groupName, int count, const Records& table)
{
    QList<groupservice::PersonRecord> people;
    const qsizetype n = std::clamp<qsizetype>(count, 0, table.size());
    people.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        people.append(groupservice::personRecord(table[i]));
    addPeople(groupName, people);
}

// ---- routines ------------------------------------------------------------------------------

bool GroupGrid::IsEmailInGroup(const QString& groupName, const QString& email)
{
    return m_model->IsEmailInGroup(groupName, email);
}

// Returns false without calling the server when the group has no row or no add-person callback is
// set.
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
    // If this object or the grid went during the call, the server's answer is returned without
    // touching the grid.
    if (!self || !m_grid)
        return added;
    if (!added)
        return false;
    personAdded(group, firstName, lastName, email, can1, can2);
    return true;
}

// Updates the header count, the model and the grid for a person the server has added. A new person
// is written as not registered and with wendaro set; the row is inserted just below the group's
// first row, then SortRows moves it to its place.
bool GroupGrid::personAdded(const QString& group, const QString& firstName, const QString& lastName,
                            const QString& email, bool can1, bool can2)
{
    if (!m_grid)
        return false;
    ChangeGroupCount(group, true);
    const int found = FirstRowOfGroup(group);
    if (found == 0)
        return false; // the group went meanwhile; a reload shows the person
    GroupModel::Person person;
    person.email = email;
    person.firstName = firstName;
    person.lastName = lastName;
    person.canBroadcast = can1;
    person.broadcastToAll = can2;
    person.registered = false;
    person.wendaro = true;
    m_model->AddThisPersonToGroup(group, person);
    // The row is inserted shown, unlike rows from addPeople.
    fillPersonRowAt(found + 1, group, person, true);
    SortRows();
    return true;
}

// Shows the new count that the model returns; the model entry comes from the header row's RowRef,
// falling back to a model lookup by name.
void GroupGrid::ChangeGroupCount(const QString& whichGroup, bool increment)
{
    EnsureSorted();
    const int row = HeaderRowOfGroup(whichGroup);
    if (row == 0)
        return;
    GroupModel::Group* entry = m_index->refs.value(m_grid->model()->row(row - 1)).entry;
    if (!entry)
        entry = m_model->group(whichGroup);
    if (!entry)
        return;
    showCount(row, m_model->ChangeGroupCount(whichGroup, increment, entry));
}

// A column above 3 becomes the third key after the default keys; columns 1 to 3 restore the
// default keys alone; any other value keeps the current keys and only sorts again.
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
        // The column note toggles the flip. Note empty: ascending, note set to "DESC". Next flip:
        // note found, descending, note cleared.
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

// Shows or hides every person row of the group according to the header's image: contracted means
// expand. The model's 0-based index of each row object plus 1 gives the grid's 1-based row.
void GroupGrid::ExpandContractGroup(const QString& groupName, int headerRow)
{
    EnsureSorted();
    checkIndex();
    WaitCursor wait;
    NolSGridModel* model = m_grid->model();
    const bool expand = m_grid->CellImage(headerRow, ColImage) == ImageContracted;
    const auto people = m_index->people.constFind(groupName);
    if (people != m_index->people.cend()) {
        for (const NolSGridModel::Row* row : *people)
            m_grid->RowShown(model->indexOf(row) + 1, expand);
    }
    // The image is swapped to match the new state, so the next call reverses it.
    m_grid->CellImage(headerRow, ColImage, expand ? ImageExpanded : ImageContracted);
    m_grid->CellAlignment(headerRow, ColImage, NolSGrid::AlignSingleLineEllipsis);
}

// ---- the editing operations ---------------------------------------------------------------

bool GroupGrid::setRight(const QString& group, const QString& email, Right right, bool value)
{
    const bool known = right == Right::CanBroadcast
                           ? m_model->setCanBroadcast(group, email, value)
                           : m_model->setBroadcastToAll(group, email, value);
    const int row = PersonRowOf(group, email);
    if (row == 0)
        return known;
    m_grid->CellText(row, right == Right::CanBroadcast ? ColCanBroadcast : ColBroadcastToAll,
                     yesNo(value));
    return true;
}

// Greys the person's three link columns while an edit is pending and makes them blue again after;
// a person without a row is left alone.
void GroupGrid::markPerson(const QString& group, const QString& email, bool pending)
{
    const int row = PersonRowOf(group, email);
    if (row == 0)
        return;
    for (int column : {ColName, ColCanBroadcast, ColBroadcastToAll})
        m_grid->CellForeColour(row, column, pending ? Grey : Blue);
}

// Greys the header's link columns while pending. The IM column is a link only when it has text, so
// an empty one goes back to the default colour rather than blue.
void GroupGrid::markGroup(const QString& group, bool pending)
{
    const int row = HeaderRowOfGroup(group);
    if (row == 0)
        return;
    for (int column : {ColEmail, ColCanBroadcast, ColBroadcastToAll, ColIsReg}) {
        const bool link = column != ColBroadcastToAll || !m_grid->CellText(row, column).isEmpty();
        m_grid->CellForeColour(row, column,
                               pending ? Grey
                               : link  ? Blue
                                       : int(NolSGrid::DefaultColour));
    }
}

// The model is updated even when the group has no header row (entry null); the result then is
// false and the grid is untouched.
bool GroupGrid::setGroupIM(const QString& group, bool enabled)
{
    const int header = HeaderRowOfGroup(group);
    GroupModel::Group* entry =
        header > 0 ? m_index->refs.value(m_grid->model()->row(header - 1)).entry : nullptr;
    m_model->setIM(group, enabled, entry);
    if (header == 0)
        return false;
    showIM(header, enabled ? GroupModel::IM::Enabled : GroupModel::IM::Disabled);
    return true;
}

// Moves the person in the model, changes both counts, then rewrites the row's group cell and
// re-indexes it under the new group with the same RowRef.
bool GroupGrid::movePerson(const QString& email, const QString& from, const QString& to)
{
    if (PersonRowOf(from, email) == 0)
        return false;
    m_model->movePerson(email, from, to);
    ChangeGroupCount(to, true);
    ChangeGroupCount(from, false);
    // Looked up again: ChangeGroupCount sorts first when a sort is pending, which can move the
    // row.
    const int row = PersonRowOf(from, email);
    if (row == 0)
        return false;
    NolSGridModel::Row* r = m_grid->model()->row(row - 1);
    RowRef ref = m_index->refs.value(r);
    rowRemoving(row);
    m_grid->CellText(row, ColGroup, to);
    ref.group = to;
    rowAdded(row, ref);
    m_knownSorted = false;
    // Sorts now so the row lands under its new group.
    SortRows();
    return true;
}

// Adds a second row for the person under `to`; the person's row in the source group is not
// touched. Fails without a header row for `to`.
bool GroupGrid::copyPerson(const GroupModel::Person& person, const QString& to)
{
    const int header = HeaderRowOfGroup(to);
    if (header == 0)
        return false;
    ChangeGroupCount(to, true);
    m_model->addPerson(to, person);
    fillPersonRowAt(header + 1, to, person, true);
    SortRows();
    return true;
}

// RemoveGridRow also drops the person from the model when this was the person's last row.
bool GroupGrid::removePerson(const QString& group, const QString& email)
{
    const int row = PersonRowOf(group, email);
    if (row == 0)
        return false;
    RemoveGridRow(row);
    ChangeGroupCount(group, false);
    return true;
}

// Collects the 1-based rows of every header and person of the group, then removes them.
void GroupGrid::removeGroup(const QString& group)
{
    EnsureSorted();
    checkIndex();
    NolSGridModel* model = m_grid->model();
    std::vector<int> rows;
    for (const auto* list : {&m_index->headers, &m_index->people}) {
        const auto it = list->constFind(group);
        if (it != list->cend())
            for (const NolSGridModel::Row* row : *it)
                rows.push_back(model->indexOf(row) + 1);
    }
    // Removed from the highest row down, so each removal leaves the rows still to remove where
    // they were; e.g. rows 4, 9, 5 go as 9, 5, 4.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows) {
        rowRemoving(row);
        m_grid->RemoveRow(row);
    }
    m_model->removeGroup(group);
}

// ---- what a row shows -----------------------------------------------------------------------

GroupGrid::RowRef GroupGrid::rowRef(int row)
{
    checkIndex();
    if (!m_grid || row < 1 || row > m_grid->Rows())
        return {};
    return m_index->refs.value(m_grid->model()->row(row - 1));
}

// Looks the person up in the model by the row's group and e-mail; null for header rows, unknown
// rows and people the model no longer holds.
const GroupModel::Person* GroupGrid::personAt(int row)
{
    const RowRef ref = rowRef(row);
    return ref.isNull() || ref.header ? nullptr : m_model->person(ref.group, ref.email);
}

const GroupModel::Group* GroupGrid::groupAt(int row)
{
    const RowRef ref = rowRef(row);
    // A null RowRef has header false, so out-of-range rows end here too.
    if (!ref.header)
        return nullptr;
    return ref.entry ? ref.entry : m_model->group(ref.group);
}

// ---- row edits ---------------------------------------------------------------------------------

void GroupGrid::ClearGrid()
{
    m_grid->Clear();
    m_index->clear();
    m_model->clear();
    m_sortPending = false;
    m_knownSorted = true;
}

bool GroupGrid::RemoveGridRow(int row)
{
    EnsureSorted();
    checkIndex();
    // Out of range goes to the grid anyway, so the failure carries the grid's own reason.
    if (row < 1 || row > m_grid->Rows())
        return m_grid->RemoveRow(row); // fails, with the grid's reason
    const RowRef ref = m_index->refs.value(m_grid->model()->row(row - 1));
    if (!ref.header && m_index->personRows.value(qMakePair(ref.group, ref.email)) == 1)
        m_model->removePerson(ref.group, ref.email);
    // Unindexed before removal: rowRemoving finds the row object by its position, which RemoveRow
    // would take away.
    rowRemoving(row);
    m_grid->RemoveRow(row);
    return true;
}

// Writes a cell and keeps model and index in step. On a person row, a new group moves the person
// and re-indexes the row, and the rights columns go through setRight. The index columns (kind,
// group, e-mail) are re-read from the cells after the write.
bool GroupGrid::SetGridCell(int row, int column, const QString& text)
{
    EnsureSorted();
    checkIndex();
    if (row < 1 || row > m_grid->Rows() || column < 1 || column > m_grid->Columns())
        return m_grid->CellText(row, column, text); // fails, with the grid's reason
    NolSGridModel::Row* r = m_grid->model()->row(row - 1);
    RowRef ref = m_index->refs.value(r);
    if (!ref.header && column == ColGroup) {
        m_model->movePerson(ref.email, ref.group, text);
        rowRemoving(row);
        m_grid->CellText(row, column, text);
        ref.group = text;
        rowAdded(row, ref);
        m_knownSorted = false;
        return true;
    }
    if (!ref.header && (column == ColCanBroadcast || column == ColBroadcastToAll)) {
        setRight(ref.group, ref.email,
                 column == ColCanBroadcast ? Right::CanBroadcast : Right::BroadcastToAll,
                 text == u"Y");
        m_grid->CellText(row, column, text);
        return true;
    }
    const bool indexed = column == ColKind || column == ColGroup || column == ColEmail;
    if (indexed)
        rowRemoving(row);
    m_grid->CellText(row, column, text);
    if (indexed)
        rowAddedFromCells(row);
    // Kind and group are the sort keys, so writing them makes the order unknown.
    if (column == ColKind || column == ColGroup)
        m_knownSorted = false;
    return true;
}

// The group comes from the group column of the texts; the model gets the person before the row is
// inserted.
int GroupGrid::InsertPersonRow(int before, const QStringList& columns)
{
    const QString group = columns.value(ColGroup - 1);
    const GroupModel::Person person = personOf(columns);
    m_model->addPerson(group, person);
    return fillPersonRowAt(before, group, person, true);
}

// Inserts a person row before row `before` and counts it in; returns the new row, or 0 when the
// grid did not add it.
int GroupGrid::fillPersonRowAt(int before, const QString& group, const GroupModel::Person& person,
                               bool shown)
{
    EnsureSorted();
    checkIndex();
    const int row = m_grid->AddRow(before, QString(), shown);
    if (row == 0)
        return 0;
    fillPersonRow(*m_grid, row, personColumns(group, person));
    rowAdded(row, RowRef{false, group, person.email, nullptr});
    m_knownSorted = false;
    return row;
}

void GroupGrid::showCount(int headerRow, qint64 count)
{
    m_grid->CellText(headerRow, ColName,
                     QLatin1Char('(') + QString::number(count) + QLatin1Char(')'));
}

// Unknown leaves the cell as it is. The link names the action a click takes: an Enabled group
// shows "Disable IM".
void GroupGrid::showIM(int headerRow, GroupModel::IM im)
{
    if (im == GroupModel::IM::Unknown)
        return;
    setCell(*m_grid, headerRow, ColBroadcastToAll,
            im == GroupModel::IM::Enabled ? QStringLiteral("Disable IM")
                                          : QStringLiteral("Enable IM"),
            kHeaderLink);
}

// Sorts immediately, whether or not a sort was requested.
void GroupGrid::SortRows()
{
    sortNow();
}

// ---- sorting and positions ----------------------------------------------------------------------

void GroupGrid::requestSort()
{
    // Only flags the sort; EnsureSorted or the next view update carries it out.
    m_sortPending = true;
}

void GroupGrid::EnsureSorted()
{
    if (m_sortPending)
        sortNow();
}

void GroupGrid::sortNow()
{
    // The flag is cleared even when the grid is gone, so a missing grid is not asked again.
    m_sortPending = false;
    if (!m_grid)
        return;
    // The grid's result decides whether the order counts as known.
    m_knownSorted = m_grid->SortRows();
}

// Returns the topmost of the group's header rows, or 0 when it has none.
int GroupGrid::HeaderRowOfGroup(const QString& group)
{
    checkIndex();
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
    for (const NolSGridModel::Row* row : *it) {
        const int r = model->indexOf(row) + 1;
        if (best == 0 || r < best)
            best = r;
    }
    return best;
}

// With a header and a known sort order, the header is the first row, since the sort puts it above
// its people. Otherwise the topmost of header and person rows wins: header at 8, people at 3 and
// 12 gives 3. No rows at all gives 0.
int GroupGrid::FirstRowOfGroup(const QString& group)
{
    EnsureSorted();
    const int header = HeaderRowOfGroup(group);
    const auto people = m_index->people.constFind(group);
    if (people == m_index->people.cend() || (header > 0 && m_knownSorted))
        return header;
    NolSGridModel* model = m_grid->model();
    int best = header;
    for (const NolSGridModel::Row* row : *people) {
        const int r = model->indexOf(row) + 1;
        if (best == 0 || r < best)
            best = r;
    }
    return best;
}

// The count check returns 0 without scanning. Otherwise the group's person rows with this e-mail
// are scanned and the topmost wins, so duplicates yield their first row.
int GroupGrid::PersonRowOf(const QString& group, const QString& email)
{
    EnsureSorted();
    checkIndex();
    if (m_index->personRows.value(qMakePair(group, email)) == 0)
        return 0;
    NolSGridModel* model = m_grid->model();
    int best = 0;
    for (const NolSGridModel::Row* row : m_index->people.value(group)) {
        if (m_index->refs.value(row).email != email)
            continue;
        const int r = model->indexOf(row) + 1;
        if (best == 0 || r < best)
            best = r;
    }
    return best;
}

// ---- the index ---------------------------------------------------------------------------------

void GroupGrid::rowAdded(int row, RowRef ref)
{
    NolSGridModel::Row* r = m_grid->model()->row(row - 1);
    if (ref.header) {
        m_index->headers[ref.group].push_back(r);
    } else {
        m_index->people[ref.group].push_back(r);
        ++m_index->personRows[qMakePair(ref.group, ref.email)];
    }
    m_index->refs.insert(r, std::move(ref));
    ++m_index->rows;
}

// The kind cell decides: "1" makes a header, whose model entry is looked up by group name;
// anything else makes a person row keyed by its e-mail.
void GroupGrid::rowAddedFromCells(int row)
{
    // Only for rows written behind this class's back (see the header comment).
    NolSGridModel* model = m_grid->model();
    RowRef ref;
    ref.header = model->text(row - 1, ColKind - 1) == kHeaderKind;
    ref.group = model->text(row - 1, ColGroup - 1);
    if (ref.header)
        ref.entry = m_model->group(ref.group);
    else
        ref.email = model->text(row - 1, ColEmail - 1);
    rowAdded(row, ref);
}

// A row the index does not hold is ignored, and the row counter is left unchanged.
void GroupGrid::rowRemoving(int row)
{
    NolSGridModel::Row* r = m_grid->model()->row(row - 1);
    const auto found = m_index->refs.find(r);
    if (found == m_index->refs.end())
        return;
    const RowRef ref = *found;
    m_index->refs.erase(found);
    auto& lists = ref.header ? m_index->headers : m_index->people;
    if (auto it = lists.find(ref.group); it != lists.end()) {
        std::erase(*it, r);
        // An empty list is erased, so lookups with constFind treat the group as having no such
        // rows.
        if (it->empty())
            lists.erase(it);
    }
    if (!ref.header) {
        const auto pair = qMakePair(ref.group, ref.email);
        // The count drops by one, and the pair is erased when it reaches 0 or below.
        if (auto it = m_index->personRows.find(pair); it != m_index->personRows.end() && --*it <= 0)
            m_index->personRows.erase(it);
    }
    --m_index->rows;
}

void GroupGrid::checkIndex()
{
    // Only a difference in row count triggers a rebuild.
    if (m_grid && m_grid->Rows() != m_index->rows)
        rebuildIndex();
}

void GroupGrid::rebuildIndex()
{
    // Rows still known keep what they show; rows added behind this class's
    // back are read from their cells.
    QHash<const NolSGridModel::Row*, RowRef> known = std::move(m_index->refs);
    m_index->clear();
    if (!m_grid)
        return;
    NolSGridModel* model = m_grid->model();
    const int rows = m_grid->Rows();
    m_index->refs.reserve(rows);
    for (int r = 1; r <= rows; ++r) {
        const auto it = known.constFind(model->row(r - 1));
        if (it != known.cend())
            rowAdded(r, *it);
        else
            rowAddedFromCells(r);
    }
}

} // namespace grouptool
