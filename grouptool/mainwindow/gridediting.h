#pragma once

// GridEditing: what the administrator does to groups and people with the
// mouse in the main grid.
//
//  - Header rows: the expand image shows or hides the group's people; the
//    links "Delete Group" (asks first), "Add One" and "Add Many" (open their
//    dialogs through addOneRequested / addManyRequested) and "Enable IM" /
//    "Disable IM" (asks first).
//  - Person rows: a click on a "Y"/"N" cell of columns 6 and 7 switches it; a
//    press held on the name for 50 ms starts a drag that moves the person to
//    the group whose header row it is dropped on; a right click opens the
//    context menu (Cut, Copy, Paste, Delete).
//  - A right click on a group's name while a cut or copy waits offers
//    "Paste " + the person's name.
//  - The keyboard reaches all of it: Enter or Space on a cell does what a
//    click on it does (links, "Y"/"N", the expand image); the context-menu
//    key or Shift+F10 does what a right click does (a person's menu, or
//    "Paste" on a group's row), so a person is moved with Cut and Paste.
//
// Every change goes to the server first, as a request of the link's
// asynchronous form; no handler waits. While the server has not answered, the
// edit is pending: its row's links are grey (GroupGrid::markPerson,
// markGroup) and do nothing, and the menu offers nothing for that person.
// The model and the grid change only when the server confirms; a refusal
// shows its message (callFailed) and changes nothing. Several edits may be in
// flight; their answers are applied in the order they were made.
//
// A question is asked without waiting (Prompter::askThen), and the 50 ms of
// a press on a name are a timer: a release before it ends is a click. So a
// person is remembered by group and e-mail address, never by row number, and
// looked up again when an answer comes. A person who has gone by then is left
// alone.

#include "grouptool/mainwindow/grouplink.h"
#include "grouptool/model/groupmodel.h"

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

class NolSGrid;
class QAction;
class QCursor;
class QMenu;
class QWidget;

namespace platform {
class Clock;
class Timer;
} // namespace platform

namespace grouptool {

class GroupGrid;
class Prompter;

// A person row as the server knows it: the group and the e-mail address.
struct PersonKey
{
    QString group;
    QString email;

    bool isNull() const { return group.isNull() && email.isNull(); }
    bool operator==(const PersonKey&) const = default;
};

class GridEditing : public QObject
{
    Q_OBJECT
public:
    // The mouse pointer over the grid.
    enum class Pointer
    {
        Default, // the grid's own
        Arrow,
        Link, // our link pointer, over everything that reacts to a click
    };

    static constexpr int LeftButton = 1;
    static constexpr int RightButton = 2;
    // How long a press on a person's name waits before it becomes a drag.
    static constexpr int DragWaitMs = 50;
    // The zone of the expand image: this many pixels from the cell's left edge.
    static constexpr int ExpandZonePixels = 20;

    // Everything given must outlive this object, except the grid and the
    // menu, which may go first (the editing then does nothing). `menu` holds
    // the actions "mnuCut", "mnuCopy", "mnuPaste" and "mnuDelete";
    // `focusTaker` takes the keyboard focus away from the grid on a press on
    // the image column.
    GridEditing(GroupGrid& grid, GroupLink& link, Prompter& prompter, platform::Clock& clock,
                QMenu* menu, QWidget* focusTaker, QObject* parent = nullptr);
    ~GridEditing() override;

    // Connects the grid's events (header click, mouse, drop) and the menu's
    // actions to the handlers below.
    void connectGrid();

    // The pictures of the link pointer and of the dragged person.
    void setLinkPicture(const QPixmap& picture);
    void setDragPicture(const QPixmap& picture);
    // Where the questions and the refusal are shown.
    void setPrompter(Prompter& prompter) { m_prompter = &prompter; }
    // The system beep (default: QApplication::beep).
    void setBeep(std::function<void()> beep) { m_beep = std::move(beep); }
    // Shows the context menu at a point of the grid, in pixels (default: the
    // menu pops up there without blocking).
    void setPopup(std::function<void(QPoint)> popup) { m_popup = std::move(popup); }

    // The link pointer: the link picture as a cursor, its hot spot on the fingertip.
    static QCursor linkCursor(const QPixmap& picture);

    // ---- the grid's events (x, y in twips, as the grid hands them out) -----------------
    void HeaderClick(int column);
    void MouseDown(int button, int shift, int x, int y);
    void MouseMove(int button, int shift, int x, int y);
    void MouseUp(int button, int shift, int x, int y);
    void DragDrop(QWidget* source, int x, int y);
    // A key on the grid's current cell (Windows key code, shift state).
    void KeyDown(int keyCode, int shift);
    void mnuCut_Click();
    void mnuCopy_Click();
    void mnuPaste_Click();
    void mnuDelete_Click();

    // ---- the same by cell (row 0 is off the rows; x and the menu point in pixels) -----------
    void pressCell(int button, int row, int column, int xPixels, QPoint at);
    void moveCell(int row, int column);
    void releaseCell(int button, int row, int column, QPoint at);
    void dropCell(int row);
    void keyCell(int keyCode, int shift, int row, int column);

    // ---- state ------------------------------------------------------------------------------
    bool pressHeld() const { return m_pressHeld; }
    bool dragging() const { return !m_drag.isNull(); }
    PersonKey dragPerson() const { return m_drag; }
    PersonKey menuPerson() const { return m_menuPerson; }
    bool cutPending() const { return m_cutPending; }
    bool copyPending() const { return m_copyPending; }
    PersonKey pendingPerson() const { return m_pending; }
    QString cutName() const { return m_cutName; }
    QString copyName() const { return m_copyName; }
    // The group a paste goes to: the group of the right click that opened the menu.
    QString pasteTarget() const { return m_pasteTarget; }
    Pointer pointer() const { return m_pointer; }
    QString toolTip() const;
    // Edits sent to the server and not answered yet.
    bool busy() const { return !m_inFlight.empty(); }
    int editsInFlight() const { return int(m_inFlight.size()); }
    // Whether an edit of that person (that group) awaits its answer.
    bool personPending(const PersonKey& person) const;
    bool groupPending(const QString& group) const;

    QAction* mnuCut() const { return m_cut; }
    QAction* mnuCopy() const { return m_copy; }
    QAction* mnuPaste() const { return m_paste; }
    QAction* mnuDelete() const { return m_delete; }

signals:
    // "Add One" on a group's header: the add-person dialog opens for the group.
    void addOneRequested(const QString& group);
    // "Add Many": the new-group wizard opens with the group's name, fixed.
    void addManyRequested(const QString& group);
    // The server refused an edit or did not answer: `what` says what was not
    // done, `why` the server's or the link's reason. The grid is left as it was.
    void callFailed(const QString& what, const QString& why);

private:
    struct Cell
    {
        int row = 0;
        int column = 0;
    };

    NolSGrid* sgrid() const;
    Cell cellAt(int xTwips, int yTwips) const;
    QPoint pixelsOf(int xTwips, int yTwips) const;
    bool isHeader(int row) const;
    QString groupOf(int row) const;
    PersonKey personAt(int row) const;
    const GroupModel::Person* personOf(const PersonKey& person) const;
    // "Last, First" of a person.
    QString nameOf(const PersonKey& person) const;
    // Whether the group of a header row has IM switched off.
    bool imOff(int row) const;
    // A right of a person by its column (6 can broadcast, 7 to all).
    bool rightOf(const PersonKey& person, int column) const;
    int rowOf(const PersonKey& person) const;

    // One edit sent to the server: what it touches (marked pending until its
    // answer), what to do when the server confirms, what to say when not.
    struct Edit
    {
        quint64 id = 0;
        PersonKey person; // a person's edit
        QString group;    // a group's edit
        QString failure;  // "The server did not ..."
        std::function<void()> apply;
        bool answered = false;
        groupservice::Outcome outcome;
    };
    using Request = std::function<void(QObject* context, groupservice::Answer answer)>;
    // Marks the edit pending and sends it; its answer is applied in order.
    void send(Edit edit, const Request& request);
    void answered(quint64 id, const groupservice::Outcome& outcome);
    void mark(const Edit& edit, bool pending);
    // False when the grid went.
    bool alive() const;
    // The press on a name has lasted long enough: a drag.
    void pressHeldLong();

    void press(int button, const Cell& cell, int xPixels, QPoint at);
    void release(int button, const Cell& cell, QPoint at);
    void drop(int row);
    void key(int keyCode, int shift, const Cell& cell);
    void headerClicked(int column);
    void cut();
    void copy();
    void paste();
    void deletePerson();

    void setPointer(Pointer pointer);
    void popUp(QPoint at);
    void refuse(const QString& name, const QString& target);
    // Moves a person to another group through the server; the grid follows on true.
    void movePerson(const PersonKey& person, const QString& target);
    void clearPending();

    GroupGrid& m_grid;
    QPointer<GroupGrid> m_gridGuard;
    GroupLink& m_link;
    Prompter* m_prompter;
    platform::Clock& m_clock;
    QPointer<QMenu> m_menu;
    QPointer<QWidget> m_focusTaker;
    QPointer<QAction> m_cut;
    QPointer<QAction> m_copy;
    QPointer<QAction> m_paste;
    QPointer<QAction> m_delete;
    QPixmap m_linkPicture;
    QPixmap m_dragPicture;
    std::function<void()> m_beep;
    std::function<void(QPoint)> m_popup;

    std::deque<Edit> m_inFlight;
    quint64 m_nextEdit = 1;
    bool m_applying = false;
    // The last failure without an answer that was shown, and the edits it
    // covers (sent before it): the same failure of those is not shown again.
    QString m_failureShown;
    quint64 m_failureShownBefore = 0;
    std::unique_ptr<platform::Timer> m_dragTimer;
    PersonKey m_pressPerson;

    bool m_pressHeld = false;
    PersonKey m_drag; // DragRow
    int m_pressX = 0; // PressX, PressY (twips)
    int m_pressY = 0;
    PersonKey m_menuPerson; // MenuRow
    bool m_cutPending = false;
    bool m_copyPending = false;
    PersonKey m_pending; // CutRow or CopyRow
    QString m_cutName;
    QString m_copyName;
    QString m_pasteTarget;
    Pointer m_pointer = Pointer::Default;
};

} // namespace grouptool
