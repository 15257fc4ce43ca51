#pragma once

// GroupGrid: the group tool's model of the server's groups and people, held in
// the main window's grid NolSGrid1 and nowhere else.
//
// Each group is one header row (column 1 "1") followed by its people, one
// person row (column 1 "0") each; a person in several groups has a row in
// each. The columns:
//
//    1 "0/1"              header "1", person "0" (not shown)
//    2 "IsHeader"         header: the expand image (1 contracted, 0 expanded)
//    3 "Group Name"       the group's name, in both kinds of row
//    4 "Last, First"      header "(" count ")", person "Last, First"
//    5 "Email"            header link "Delete Group", person e-mail address
//    6 "Can BroadCast"    header link "Add One", person "Y"/"N"
//    7 "Broadcast To All" header "Enable IM"/"Disable IM" (empty until a
//                         person of the group arrives), person "Y"/"N"
//    8 "Is Reg"           header link "Add Many", person "1"/"0"
//    9 "Wendaro"          person "Y"/"N" (not shown)
//   10 "Nick Name", 11 "First Name", 12 "Last Name" (not shown)
//
// Loading stays near-linear in the number of people: the grid keeps an index
// from a group name to its header rows and a count of rows per (group,
// e-mail), so no record scans the grid; the sort that each batch of people
// asks for is put off and done once, before the grid is next painted or a row
// number is handed out or used (the grid's view-update hook, and every call of
// this class that takes or gives a row number). What anyone sees or reads by
// position is therefore exactly the grid after a full sort.
//
// Row edits must go through this class (RemoveGridRow, SetGridCell,
// InsertPersonRow, ClearGrid...) so that the indexes stay true. A change of
// the number of rows made on the NolSGrid directly is noticed and the indexes
// are built again; a write of column 1, 3 or 5 made directly is not.

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class NolSGrid;

namespace grouptool {

class GroupGrid : public QObject
{
    Q_OBJECT
public:
    enum Column
    {
        ColKind = 1,
        ColImage = 2,
        ColGroup = 3,
        ColName = 4,
        ColEmail = 5,
        ColCanBroadcast = 6,
        ColBroadcastToAll = 7,
        ColIsReg = 8,
        ColWendaro = 9,
        ColNickName = 10,
        ColFirstName = 11,
        ColLastName = 12,
        ColumnCount = 12,
    };
    static constexpr int ImageExpanded = 0;
    static constexpr int ImageContracted = 1;
    static constexpr int SortKindText = 102;

    // Colours as Windows colour values (0x00BBGGRR).
    static constexpr int Silver = 0xC0C0C0;
    static constexpr int White = 0xFFFFFF;
    static constexpr int Blue = 0xFF0000;

    // A table of records as the server link delivers it: records[i] is record
    // i + 1, records[i][f - 1] its field f. Missing fields read as empty.
    using Records = QList<QStringList>;

    // The person fields of one AddPerson call, in the order the server link takes them.
    using AddPersonFn = std::function<bool(
        const QString& email, const QString& firstName, const QString& lastName, bool canBroadcast,
        bool broadcastToAll, bool wendaro, const QString& group, bool lastFlag)>;

    // The grid is not owned; it must outlive this object or be deleted with it.
    explicit GroupGrid(NolSGrid* grid, QObject* parent = nullptr);
    ~GroupGrid() override;

    NolSGrid* grid() const;

    // Builds the twelve columns, the images and the default sort keys, and
    // sorts the (empty) grid. `images` are image 0 (expanded) and 1 (contracted).
    void SetUpGrid(const QList<QPixmap>& images);

    // The server link's AddPerson, used by AddThisPersonToGroup.
    void setAddPerson(AddPersonFn fn) { m_addPerson = std::move(fn); }

    // ---- what the server delivers ---------------------------------------------------
    // Appends one header row per record (field 1 name, field 2 number of
    // people). Does not sort.
    void GroupReceived(int count, const Records& table);
    // Appends one hidden person row per record of the 17-field table, writes
    // the group's IM link (the last record decides) and sorts (put off, see above).
    void PersonReceived(const QString& groupName, int count, const Records& table);

    // ---- the routines other windows call ----------------------------------------------
    // Whether any row, header rows too, has this group and this e-mail.
    bool IsEmailInGroup(const QString& groupName, const QString& email);
    // Adds a person through the server link and, when it answers true, as a
    // shown person row after the group's first row; the count goes up by one.
    bool AddThisPersonToGroup(const QString& group, const QString& firstName,
                              const QString& lastName, const QString& email, bool can1, bool can2);
    // Adds one to (or takes one from) the count of the group's first header row.
    void ChangeGroupCount(const QString& whichGroup, bool increment);
    // Sorts by the default keys, and by column lCol within each group when lCol
    // is beyond 3 (with flip: ascending on the first call, then alternating).
    void SortMMGrid(int lCol, bool withFlipSort);
    // Shows the group's people when its header shows image 1, else hides them.
    void ExpandContractGroup(const QString& groupName, int headerRow);

    // ---- row edits that keep the indexes true --------------------------------------------
    // Removes every row (the columns stay).
    void ClearGrid();
    bool RemoveGridRow(int row);
    // Writes one cell's text, keeping its format.
    bool SetGridCell(int row, int column, const QString& text);
    // Inserts a shown person row before row `before` (-1 appends) filled from
    // the twelve column texts (column 1 .. 12; column 1 is written "0", column 2
    // empty) in the person-row formats. Returns its row, 0 on failure.
    int InsertPersonRow(int before, const QStringList& columns);
    // Sorts now by the grid's current keys.
    void SortRows();

    // ---- reading by position ----------------------------------------------------------------
    // Does a put-off sort now. Anyone reading the grid by row number without a
    // row number from the grid itself calls this first.
    void EnsureSorted();
    bool SortPending() const { return m_sortPending; }
    // The first row, from row 1 down, whose column 3 is the group (0 when none).
    int FirstRowOfGroup(const QString& group);
    // The first header row of the group (0 when none).
    int HeaderRowOfGroup(const QString& group);
    // The first person row, from row 1 down, of this group with this e-mail
    // (0 when none).
    int PersonRowOf(const QString& group, const QString& email);
    // Writes a header row's IM cell (column 7) in the link format.
    bool SetIMLink(int headerRow, const QString& text);

private:
    struct Index;

    void rowAdded(int row);
    void rowRemoving(int row);
    void checkIndex();
    void rebuildIndex();
    void requestSort();
    void sortNow();
    void setDefaultKeys();

    QPointer<NolSGrid> m_grid;
    std::unique_ptr<Index> m_index;
    AddPersonFn m_addPerson;
    bool m_sortPending = false;
    bool m_knownSorted = true; // rows unchanged in order since the last full sort
};

} // namespace grouptool
