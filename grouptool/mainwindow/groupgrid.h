#pragma once

// GroupGrid: the main window's grid NolSGrid1 showing the group model
// (GroupModel): what the server delivers goes into the model and becomes
// rows filled from it; every change goes to the model first and the rows
// follow. Nothing is read back from a cell to decide anything: which group
// or person a row shows is kept with the row (rowRef()).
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
// Row edits must go through this class (the editing operations below, or
// RemoveGridRow, SetGridCell, InsertPersonRow, ClearGrid...) so that the
// indexes stay true. A change of the number of rows made on the NolSGrid
// directly is noticed and the indexes are built again from the cells' group
// and e-mail texts; a write of column 1, 3 or 5 made directly is not.

#include "components/groupservice/grouprecords.h"
#include "grouptool/model/groupmodel.h"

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
    // The links of a row whose edit awaits the server's answer.
    static constexpr int Grey = 0x808080;

    // A table of records as the server link delivers it: records[i] is record
    // i + 1, records[i][f - 1] its field f. Missing fields read as empty.
    using Records = QList<QStringList>;

    // The person fields of one AddPerson call, in the order the server link takes them.
    using AddPersonFn = std::function<bool(
        const QString& email, const QString& firstName, const QString& lastName, bool canBroadcast,
        bool broadcastToAll, bool wendaro, const QString& group, bool lastFlag)>;

    // Which group or person a row shows.
    struct RowRef
    {
        bool header = false;
        QString group;
        QString email;                      // person rows
        GroupModel::Group* entry = nullptr; // header rows: the group's entry in the model
        bool isNull() const { return group.isNull() && email.isNull(); }
    };
    // The rights of a person row.
    enum class Right
    {
        CanBroadcast,
        BroadcastToAll,
    };

    // The grid is not owned; it must outlive this object or be deleted with
    // it. `model` (which must outlive this object) holds the groups and
    // people; without one the grid keeps a model of its own.
    explicit GroupGrid(NolSGrid* grid, GroupModel* model = nullptr, QObject* parent = nullptr);
    ~GroupGrid() override;

    NolSGrid* grid() const;
    GroupModel& model() const { return *m_model; }

    // Builds the twelve columns, the images and the default sort keys, and
    // sorts the (empty) grid. `images` are image 0 (expanded) and 1 (contracted).
    void SetUpGrid(const QList<QPixmap>& images);

    // The server link's AddPerson, used by AddThisPersonToGroup.
    void setAddPerson(AddPersonFn fn) { m_addPerson = std::move(fn); }

    // ---- what the server delivers ---------------------------------------------------
    // A batch of groups: into the model, one header row each. Does not sort.
    void addGroups(const QList<groupservice::GroupRecord>& groups);
    // A batch of people of one group: into the model, one hidden person row
    // each; the group's IM link follows the last of them; sorts (put off, see above).
    void addPeople(const QString& groupName, const QList<groupservice::PersonRecord>& people);
    // The same from records of texts (field 1 name, field 2 number of people;
    // the 17 person fields), the first `count` of them.
    void GroupReceived(int count, const Records& table);
    void PersonReceived(const QString& groupName, int count, const Records& table);

    // ---- the routines other windows call ----------------------------------------------
    // Whether the person is in the group.
    bool IsEmailInGroup(const QString& groupName, const QString& email);
    // Adds a person through the server link and, when it answers true, as a
    // shown person row after the group's first row; the count goes up by one.
    bool AddThisPersonToGroup(const QString& group, const QString& firstName,
                              const QString& lastName, const QString& email, bool can1, bool can2);
    // The part of AddThisPersonToGroup after the server agreed: the person as
    // a shown row after the group's first row, the count up by one. False
    // when the group has no row (a reload shows the person).
    bool personAdded(const QString& group, const QString& firstName, const QString& lastName,
                     const QString& email, bool can1, bool can2);
    // Adds one to (or takes one from) the number of people of the group (of
    // the entry its first header row shows) and shows it.
    void ChangeGroupCount(const QString& whichGroup, bool increment);
    // Sorts by the default keys, and by column lCol within each group when lCol
    // is beyond 3 (with flip: ascending on the first call, then alternating).
    void SortMMGrid(int lCol, bool withFlipSort);
    // Shows the group's people when its header shows image 1, else hides them.
    void ExpandContractGroup(const QString& groupName, int headerRow);

    // ---- the editing operations (after the server agreed): model first, rows follow --
    // Switches a right of a person; false when the person is not in the grid.
    bool setRight(const QString& group, const QString& email, Right right, bool value);
    // The IM status of a group (the entry its first header row shows).
    bool setGroupIM(const QString& group, bool enabled);
    // Moves a person to another group: the counts of both change, the row
    // follows its group. False when the person is not in the grid.
    bool movePerson(const QString& email, const QString& from, const QString& to);
    // A copy of a person of one group added to another (shown under its header).
    bool copyPerson(const GroupModel::Person& person, const QString& to);
    // Removes a person from a group (one row); the count goes down by one.
    bool removePerson(const QString& group, const QString& email);
    // Removes a group: all its rows.
    void removeGroup(const QString& group);

    // An edit of a person (or of a group) awaits the server's answer: its
    // row's links are shown grey until it is unmarked.
    void markPerson(const QString& group, const QString& email, bool pending);
    void markGroup(const QString& group, bool pending);

    // ---- what a row shows --------------------------------------------------------------------
    // The group or person of a row (null for row 0 or beyond the rows).
    RowRef rowRef(int row);
    // The person a person row shows, the group entry a header row shows
    // (nullptr otherwise).
    const GroupModel::Person* personAt(int row);
    const GroupModel::Group* groupAt(int row);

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

private:
    struct Index;

    void rowAdded(int row, RowRef ref);
    void rowAddedFromCells(int row);
    int fillPersonRowAt(int before, const QString& group, const GroupModel::Person& person,
                        bool shown);
    void showCount(int headerRow, qint64 count);
    void showIM(int headerRow, GroupModel::IM im);
    void rowRemoving(int row);
    void checkIndex();
    void rebuildIndex();
    void requestSort();
    void sortNow();
    void setDefaultKeys();

    QPointer<NolSGrid> m_grid;
    std::unique_ptr<GroupModel> m_ownModel;
    GroupModel* m_model;
    std::unique_ptr<Index> m_index;
    AddPersonFn m_addPerson;
    bool m_sortPending = false;
    bool m_knownSorted = true; // rows unchanged in order since the last full sort
};

} // namespace grouptool
