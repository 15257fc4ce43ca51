/*
 * Turns the grid's mouse, key, drag and menu events into edits of groups and persons. Each edit is
 * sent to the server through the link and applied to the grid only once the server agrees. Events
 * come either as the grid's signals in twips, which are converted to pixels and cells, or through
 * the *Cell entry points already in pixels and cells; both paths end in press, release, key, drop
 * or the menu handlers. send numbers each edit, marks its person or group row pending and queues
 * it, and answered applies or reports the answers in sending order. While an edit is queued, its
 * person or group takes no further edit, drag, cut, copy or menu action. connectGrid must be
 * called after construction before the grid's signals and the menu's actions reach these handlers.
 */
#include "gridediting.h"

#include "components/grid/nolsgrid.h"
#include "grouptool/common/prompt.h"
#include "grouptool/mainwindow/groupgrid.h"
#include "grouptool/mainwindow/grouplink.h"
#include "platform/clock.h"
#include "platform/twips.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QTableView>
#include <QWidget>

namespace grouptool {

namespace {

// Title of every yes/no question asked here, the IM change as well as the group delete.
const QString kConfirmTitle = QStringLiteral("Confirm Delete");

// Builds a Yes/No question whose only line is the given text.
Prompt question(const QString& text)
{
    return Prompt{{text}, kConfirmTitle, Prompt::Icon::Question, Prompt::Buttons::YesNo};
}

// Returns the first action of the menu with that object name, or null when there is no menu or no
// match; every use below checks for null, so a menu without an item only loses that item's
// feature.
QAction* findAction(QMenu* menu, const char* name)
{
    if (!menu)
        return nullptr;
    const QString wanted = QString::fromLatin1(name);
    for (QAction* a : menu->actions())
        if (a->objectName() == wanted)
            return a;
    return nullptr;
}

} // namespace

// m_gridGuard, built from the same grid, is what sgrid and alive consult before any use of m_grid.
// The four actions are looked up once, here, so items added to the menu later are never found.
GridEditing::GridEditing(GroupGrid& grid, GroupLink& link, Prompter& prompter,
                         platform::Clock& clock, QMenu* menu, QWidget* focusTaker, QObject* parent)
    : QObject(parent), m_grid(grid), m_gridGuard(&grid), m_link(link), m_prompter(&prompter),
      m_clock(clock), m_menu(menu), m_focusTaker(focusTaker), m_cut(findAction(menu, "mnuCut")),
      m_copy(findAction(menu, "mnuCopy")), m_paste(findAction(menu, "mnuPaste")),
      m_delete(findAction(menu, "mnuDelete")), m_dragTimer(clock.createTimer())
{
    // One timeout per press; MouseUp and releaseCell stop it, so a short click never reaches
    // pressHeldLong.
    m_dragTimer->setSingleShot(true);
    m_dragTimer->setInterval(DragWaitMs);
    connect(m_dragTimer.get(), &platform::Timer::timeout, this, &GridEditing::pressHeldLong);
    // Beeps only when the running application object is a QApplication, so it does nothing under a
    // plain QCoreApplication or with no application at all.
    m_beep = [] {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            QApplication::beep();
    };
    // The point is in the grid's own pixels and is mapped to screen coordinates; nothing opens
    // once the menu or the grid is gone.
    m_popup = [this](QPoint at) {
        NolSGrid* g = sgrid();
        if (m_menu && g)
            m_menu->popup(g->mapToGlobal(at));
    };
}

GridEditing::~GridEditing() = default;

// Each call adds connections, since none uses Qt::UniqueConnection; with no grid, nothing is
// connected, not even the menu items.
void GridEditing::connectGrid()
{
    NolSGrid* g = sgrid();
    if (!g)
        return;
    connect(g, &NolSGrid::HeaderClick, this, &GridEditing::HeaderClick);
    connect(g, &NolSGrid::MouseDown, this, &GridEditing::MouseDown);
    connect(g, &NolSGrid::MouseMove, this, &GridEditing::MouseMove);
    connect(g, &NolSGrid::MouseUp, this, &GridEditing::MouseUp);
    connect(g, &NolSGrid::DragDrop, this, &GridEditing::DragDrop);
    connect(g, &NolSGrid::KeyDown, this, &GridEditing::KeyDown);
    // Queued: the menu has closed before its action is handled.
    const auto item = [this](QAction* action, void (GridEditing::*handler)()) {
        // Items that findAction did not find are skipped.
        if (action)
            connect(action, &QAction::triggered, this, handler, Qt::QueuedConnection);
    };
    item(m_cut, &GridEditing::mnuCut_Click);
    item(m_copy, &GridEditing::mnuCopy_Click);
    item(m_paste, &GridEditing::mnuPaste_Click);
    item(m_delete, &GridEditing::mnuDelete_Click);
}

void GridEditing::setLinkPicture(const QPixmap& picture)
{
    m_linkPicture = picture;
}

void GridEditing::setDragPicture(const QPixmap& picture)
{
    m_dragPicture = picture;
}

// The hotspot scales with the picture: a 64 by 64 picture gives (24, 6), and integer division
// turns 20 by 20 into (240/32, 60/32) = (7, 1). A null picture falls back to Qt's pointing hand.
QCursor GridEditing::linkCursor(const QPixmap& picture)
{
    if (picture.isNull())
        return QCursor(Qt::PointingHandCursor);
    // The hand's fingertip, at (12, 3) of the 32 by 32 drawing.
    const int hotX = picture.width() * 12 / 32;
    const int hotY = picture.height() * 3 / 32;
    return QCursor(picture, hotX, hotY);
}

QString GridEditing::toolTip() const
{
    // The tip that moveCell last set, or empty once the grid is gone.
    NolSGrid* g = sgrid();
    return g ? g->toolTip() : QString();
}

// ---- the grid ------------------------------------------------------------------------------

NolSGrid* GridEditing::sgrid() const
{
    // Null when the guard is empty or its grid is gone; every grid access in this file goes
    // through this or alive.
    return m_gridGuard ? m_gridGuard->grid() : nullptr;
}

bool GridEditing::alive() const
{
    return m_gridGuard && m_gridGuard->grid();
}

// Integer division truncates, and the divisor is clamped to 1 so a zero or negative
// twips-per-pixel cannot divide by zero. At 15 twips per pixel, (1500, 300) becomes (100, 20).
QPoint GridEditing::pixelsOf(int xTwips, int yTwips) const
{
    const int perPixel = std::max(1, platform::twipsPerPixel());
    return QPoint(xTwips / perPixel, yTwips / perPixel);
}

// With no grid, the Cell comes back as default-constructed. A hit on row 0 has its column forced
// to 0, so no column-specific handler can match it.
GridEditing::Cell GridEditing::cellAt(int xTwips, int yTwips) const
{
    Cell cell;
    NolSGrid* g = sgrid();
    if (!g)
        return cell;
    const QPoint p = pixelsOf(xTwips, yTwips);
    g->CellFromPoint(p.x(), p.y(), cell.row, cell.column);
    if (cell.row == 0)
        cell.column = 0;
    return cell;
}

bool GridEditing::isHeader(int row) const
{
    // False once the grid is gone, so header-only paths are skipped.
    return alive() && m_grid.rowRef(row).header;
}

QString GridEditing::groupOf(int row) const
{
    return alive() ? m_grid.rowRef(row).group : QString();
}

PersonKey GridEditing::personAt(int row) const
{
    // Rows at or below 0 and group header rows give a null key. The key pairs group and email, so
    // one address in two groups gives two distinct persons.
    if (row <= 0 || !alive())
        return {};
    const GroupGrid::RowRef ref = m_grid.rowRef(row);
    if (ref.isNull() || ref.header)
        return {};
    return {ref.group, ref.email};
}

const GroupModel::Person* GridEditing::personOf(const PersonKey& person) const
{
    // Looks the person up in the grid's model by group and email; null when absent or when the
    // grid is gone.
    return alive() ? m_grid.model().person(person.group, person.email) : nullptr;
}

QString GridEditing::nameOf(const PersonKey& person) const
{
    const GroupModel::Person* p = personOf(person);
    // Last name, a comma and a space, then first name; empty when the person is not found.
    return p ? p->lastName + QStringLiteral(", ") + p->firstName : QString();
}

int GridEditing::rowOf(const PersonKey& person) const
{
    // 0 is the answer for a null key, a gone grid or a person no longer shown, and callers read 0
    // as "gone".
    if (person.isNull() || !alive())
        return 0;
    return m_grid.PersonRowOf(person.group, person.email);
}

// ---- edits in flight ---------------------------------------------------------------------

bool GridEditing::personPending(const PersonKey& person) const
{
    // Linear scan of the queue; only edits carrying a person key count, so a queued group edit
    // never blocks its members.
    for (const Edit& e : m_inFlight)
        if (!e.person.isNull() && e.person == person)
            return true;
    return false;
}

bool GridEditing::groupPending(const QString& group) const
{
    // Only edits carrying a group name count, so queued person edits do not block their group.
    for (const Edit& e : m_inFlight)
        if (!e.group.isNull() && e.group == group)
            return true;
    return false;
}

void GridEditing::mark(const Edit& edit, bool pending)
{
    // An edit may carry a person, a group or both, and each non-null part is marked.
    if (!alive())
        return;
    if (!edit.person.isNull())
        m_grid.markPerson(edit.person.group, edit.person.email, pending);
    if (!edit.group.isNull())
        m_grid.markGroup(edit.group, pending);
}

// The id is read before the edit moves into the queue. The row is marked and the edit queued
// before the request goes out, so an answer delivered at once, from inside request, still finds
// its edit. this is passed as the request's context object, and the QPointer drops answers that
// arrive after this object is destroyed.
void GridEditing::send(Edit edit, const Request& request)
{
    edit.id = m_nextEdit++;
    const quint64 id = edit.id;
    mark(edit, true);
    m_inFlight.push_back(std::move(edit));
    QPointer<GridEditing> self(this);
    request(this, [self, id](const groupservice::Outcome& outcome) {
        if (self)
            self->answered(id, outcome);
    });
}

// An id not in the queue is ignored. Answers are then applied strictly in queue order: if edits 4
// and 5 are sent and 5 is answered first, 5 waits, and both run in order once 4 is answered.
void GridEditing::answered(quint64 id, const groupservice::Outcome& outcome)
{
    for (Edit& e : m_inFlight) {
        if (e.id == id) {
            e.answered = true;
            e.outcome = outcome;
            break;
        }
    }
    // m_applying stops a nested call, made from inside apply or a callFailed slot, from draining
    // the queue a second time; the outer loop picks up the new answer.
    if (m_applying)
        return; // the loop below takes it
    // A slot or apply may destroy this object; self ends the loop then, and no member is touched
    // afterwards.
    QPointer<GridEditing> self(this);
    m_applying = true;
    while (self && !m_inFlight.empty() && m_inFlight.front().answered) {
        Edit edit = std::move(m_inFlight.front());
        m_inFlight.pop_front();
        // Still marked while another edit of the same row waits.
        Edit still;
        // A part is unmarked only if no other queued edit still needs it: with two edits of the
        // same person queued, popping the first leaves still.person null, so the row stays marked.
        still.person = personPending(edit.person) ? PersonKey() : edit.person;
        still.group = groupPending(edit.group) ? QString() : edit.group;
        mark(still, false);
        // Success applies the change, if the grid still lives. A failure with the same error as
        // the last one reported, from an edit sent before that report, stays silent. Anything else
        // is reported.
        if (edit.outcome.done()) {
            if (alive() && edit.apply)
                edit.apply();
        } else if (edit.outcome.result == groupservice::Outcome::Result::Failed &&
                   edit.id < m_failureShownBefore && edit.outcome.error == m_failureShown) {
            // The connection went with several edits on their way: said once.
        } else {
            if (edit.outcome.result == groupservice::Outcome::Result::Failed) {
                // Every edit sent by now falls under this report. For example, edits 3, 4 and 5
                // fail with error E: 3 reports and sets the bound to 6, 4 and 5 stay silent, and a
                // later edit 6 failing with E reports again.
                m_failureShownBefore = m_nextEdit;
                m_failureShown = edit.outcome.error;
            }
            // Carries the edit's own message and the server's error.
            emit callFailed(edit.failure, edit.outcome.error);
        }
    }
    // Skipped when the object was destroyed inside the loop.
    if (self)
        m_applying = false;
}

// ---- the grid's events ------------------------------------------------------------------------

void GridEditing::HeaderClick(int column)
{
    // The column is passed on unchanged to SortMMGrid.
    headerClicked(column);
}

// The x pixel value goes to press twice, alone and inside at; the shift argument is ignored.
void GridEditing::MouseDown(int button, int, int x, int y)
{
    m_pressX = x;
    m_pressY = y;
    const Cell cell = cellAt(x, y);
    const QPoint at = pixelsOf(x, y);
    press(button, cell, at.x(), at);
}

void GridEditing::MouseUp(int button, int, int x, int y)
{
    // A release before the press's 50 ms is a click, not a drag.
    m_pressHeld = false;
    m_dragTimer->stop();
    const Cell cell = cellAt(x, y);
    release(button, cell, pixelsOf(x, y));
}

// Only the cell under the pointer matters; button and shift are ignored.
void GridEditing::MouseMove(int, int, int x, int y)
{
    const Cell cell = cellAt(x, y);
    moveCell(cell.row, cell.column);
}

void GridEditing::DragDrop(QWidget*, int x, int y)
{
    // The source widget is ignored; only the row under the drop point counts.
    drop(cellAt(x, y).row);
}

void GridEditing::KeyDown(int keyCode, int shift)
{
    NolSGrid* g = sgrid();
    if (!g)
        return;
    const QModelIndex current = g->view()->currentIndex();
    // The view's column is shifted by one to the numbering key expects, where 0 means no column;
    // with no current index it gets 0, which key ignores.
    keyCell(keyCode, shift, g->SelectedRow(), current.isValid() ? current.column() + 1 : 0);
}

void GridEditing::keyCell(int keyCode, int shift, int row, int column)
{
    key(keyCode, shift, Cell{row, column});
}

void GridEditing::mnuCut_Click()
{
    cut();
}

void GridEditing::mnuCopy_Click()
{
    copy();
}

void GridEditing::mnuPaste_Click()
{
    paste();
}

void GridEditing::mnuDelete_Click()
{
    deletePerson();
}

void GridEditing::pressCell(int button, int row, int column, int xPixels, QPoint at)
{
    // Entry point already in cells and pixels, skipping the twips conversion.
    press(button, Cell{row, column}, xPixels, at);
}

// Sets the tooltip and pointer for the cell under the mouse: row 0 restores the widget's default
// cursor, a cell with a tip shows the link cursor, any other cell the arrow.
void GridEditing::moveCell(int row, int column)
{
    NolSGrid* g = sgrid();
    if (!g)
        return;
    if (row == 0) {
        g->setToolTip(QString());
        setPointer(Pointer::Default);
        return;
    }
    if (dragging() && m_beep) {
        // The grid shows no movement while it drags: a drag is still
        // remembered only when it was let go outside the grid. Each move
        // over a row beeps until the next drop on the grid.
        m_beep();
    }
    const QString group = groupOf(row);
    QString tip;
    if (isHeader(row)) {
        switch (column) {
        case GroupGrid::ColImage:
            tip = QStringLiteral("Expand / Contract Group");
            break;
        case GroupGrid::ColEmail:
            tip = QStringLiteral("Delete ") + group + QStringLiteral(" Group");
            break;
        case GroupGrid::ColCanBroadcast:
            tip = QStringLiteral("Add One Person to ") + group + QStringLiteral(" Group");
            break;
        case GroupGrid::ColBroadcastToAll:
            // The tip offers the opposite of the group's state: a group with IM disabled is
            // offered "Enable".
            tip = (imOff(row) ? QStringLiteral("Enable IM for ")
                              : QStringLiteral("Disable IM for ")) +
                  group + QStringLiteral(" Group");
            break;
        case GroupGrid::ColIsReg:
            tip = QStringLiteral("Add Many Persons to ") + group + QStringLiteral(" Group");
            break;
        default:
            break;
        }
    } else {
        switch (column) {
        case GroupGrid::ColName:
            tip = QStringLiteral("Click,Drag and Drop to Move Groups OR Right Click for Options");
            break;
        case GroupGrid::ColCanBroadcast:
        case GroupGrid::ColBroadcastToAll:
            // The tip offers the opposite of the person's current Y/N value.
            tip = rightOf(personAt(row), column) ? QStringLiteral("Click to Change to N")
                                                 : QStringLiteral("Click to Change to Y");
            break;
        default:
            break;
        }
    }
    if (tip.isEmpty()) {
        g->setToolTip(QString());
        setPointer(Pointer::Arrow);
        return;
    }
    g->setToolTip(tip);
    setPointer(Pointer::Link);
}

void GridEditing::releaseCell(int button, int row, int column, QPoint at)
{
    // Same reset as MouseUp, so a held press cannot turn into a drag after the release.
    m_pressHeld = false;
    m_dragTimer->stop();
    release(button, Cell{row, column}, at);
}

void GridEditing::dropCell(int row)
{
    drop(row);
}

// ---- handlers --------------------------------------------------------------------------------

void GridEditing::headerClicked(int column)
{
    // Sorting happens only while the grid lives; otherwise the click is dropped.
    if (alive())
        m_grid.SortMMGrid(column, true);
}

// Only three presses do anything: the image column (focus, and expanding on a header), a left
// press on a person's name (arming a drag), and a right press on a header's group column while a
// cut or copy waits (the paste menu). Other clicks take effect in release.
void GridEditing::press(int button, const Cell& cell, int xPixels, QPoint at)
{
    NolSGrid* g = sgrid();
    if (!g || cell.row == 0)
        return;
    const int row = cell.row;
    const bool header = isHeader(row);

    if (cell.column == GroupGrid::ColImage) {
        // Focus moves away on any image-column press, header or not.
        if (m_focusTaker)
            m_focusTaker->setFocus();
        if (header) {
            int left = 0, top = 0, width = 0, height = 0;
            // Only a press within ExpandZonePixels of the cell's left edge toggles; with left =
            // 40, x must be below 40 + ExpandZonePixels. If CellBounds fails, nothing toggles.
            if (g->CellBounds(row, cell.column, left, top, width, height) &&
                left + ExpandZonePixels > xPixels)
                m_grid.ExpandContractGroup(groupOf(row), row);
        }
        return;
    }

    if (cell.column == GroupGrid::ColName && !header && button == LeftButton) {
        // A drag once the press has lasted 50 ms (pressHeldLong).
        m_pressPerson = personAt(row);
        m_pressHeld = true;
        m_dragTimer->start();
        return;
    }

    if (cell.column == GroupGrid::ColGroup && header && button == RightButton &&
        (m_cutPending || m_copyPending)) {
        // The target is remembered now; paste checks that the group still exists.
        m_pasteTarget = groupOf(row);
        // The menu then offers only Paste, labelled with the waiting person's name.
        for (QAction* a : {m_cut.data(), m_copy.data(), m_delete.data()})
            if (a)
                a->setEnabled(false);
        if (m_paste) {
            m_paste->setEnabled(true);
            m_paste->setText(QStringLiteral("Paste ") + (m_cutPending ? m_cutName : m_copyName));
        }
        popUp(at);
    }
}

void GridEditing::pressHeldLong()
{
    // m_pressPerson is cleared first, so each press starts at most one drag. The drag is refused
    // if the press was released, the grid is gone, the person is no longer shown, or one of their
    // edits is queued.
    const PersonKey person = m_pressPerson;
    m_pressPerson = {};
    NolSGrid* g = sgrid();
    if (!m_pressHeld || !g || rowOf(person) == 0 || personPending(person))
        return;
    g->DragIcon(m_dragPicture);
    g->Drag(1);
    // Remembered until drop, which clears it.
    m_drag = person;
}

// Where clicks take effect. On a header, "Add One" and "Add Many" are emitted at once, while the
// group delete and the IM toggle ask first and then send. On a person, a left click on a broadcast
// column toggles that right, and any other button opens the context menu.
void GridEditing::release(int button, const Cell& cell, QPoint at)
{
    m_pressHeld = false;
    if (!alive() || cell.row == 0)
        return;
    const int row = cell.row;
    const QString group = groupOf(row);
    const bool header = isHeader(row);

    // The "Add One" and "Add Many" links of a header row.
    if (header && cell.column == GroupGrid::ColCanBroadcast && button == LeftButton) {
        setPointer(Pointer::Arrow);
        emit addOneRequested(group);
        return;
    }
    if (header && cell.column == GroupGrid::ColIsReg && button == LeftButton) {
        setPointer(Pointer::Arrow);
        emit addManyRequested(group);
        return;
    }

    QPointer<GridEditing> self(this);
    if (header) {
        // Group edits take the left button and only a group with no edit queued.
        if (button != LeftButton || groupPending(group))
            return;
        if (cell.column == GroupGrid::ColEmail) {
            m_prompter->askThen(
                question(QStringLiteral("Delete ") + group + QStringLiteral(" Group ?")),
                [self, group](bool yes) {
                    // Checked again after the answer, since the grid may have gone or another edit
                    // of the group may have been sent while the question was open.
                    if (!yes || !self || !self->alive() || self->groupPending(group))
                        return;
                    Edit edit;
                    edit.group = group;
                    edit.failure =
                        QStringLiteral("The server did not delete the group %1.").arg(group);
                    // The request runs at once inside send, and apply runs only from answered on
                    // this same object, so the raw pointer is used only while the object exists.
                    GridEditing* editing = self.data();
                    edit.apply = [editing, group] { editing->m_grid.removeGroup(group); };
                    self->send(std::move(edit),
                               [editing, group](QObject* c, groupservice::Answer a) {
                                   editing->m_link.requestDeleteGroup(group, c, std::move(a));
                               });
                });
        } else if (cell.column == GroupGrid::ColBroadcastToAll) {
            // Decided once, at the click, and carried into the question, apply and the request, so
            // all three agree even if the IM state changes before the server answers.
            const bool enable = imOff(row);
            m_prompter->askThen(
                question((enable ? QStringLiteral("Enable IM Status for ")
                                 : QStringLiteral("Disable IM Status for ")) +
                         group + QStringLiteral(" Group ?")),
                [self, group, enable](bool yes) {
                    if (!yes || !self || !self->alive() || self->groupPending(group))
                        return;
                    Edit edit;
                    edit.group = group;
                    edit.failure =
                        QStringLiteral("The server did not %1 IM for the group %2.")
                            .arg(enable ? QStringLiteral("enable") : QStringLiteral("disable"),
                                 group);
                    GridEditing* editing = self.data();
                    edit.apply = [editing, group, enable] {
                        editing->m_grid.setGroupIM(group, enable);
                    };
                    self->send(std::move(edit), [editing, group, enable](QObject* c,
                                                                         groupservice::Answer a) {
                        editing->m_link.requestSetIMEnabled(group, enable, c, std::move(a));
                    });
                });
        }
        return;
    }

    // Only the two broadcast columns toggle on a left click.
    if (button == LeftButton) {
        if (cell.column != GroupGrid::ColCanBroadcast &&
            cell.column != GroupGrid::ColBroadcastToAll)
            return;
        const PersonKey person = personAt(row);
        if (person.isNull() || personPending(person))
            return;
        const bool can = cell.column == GroupGrid::ColCanBroadcast;
        // The new value is the inverse of the current one: a person who can broadcast is sent "N"
        // and then set to false.
        const bool value = !rightOf(person, cell.column);
        const QString yesNo = value ? QStringLiteral("Y") : QStringLiteral("N");
        Edit edit;
        edit.person = person;
        edit.failure =
            QStringLiteral("The server did not change \"%1\" of %2 in the group %3.")
                .arg(can ? QStringLiteral("Can Broadcast") : QStringLiteral("Broadcast To All"),
                     person.email, person.group);
        // Sets the value that was sent rather than toggling again, so the grid ends as the server
        // was asked.
        edit.apply = [this, person, can, value] {
            m_grid.setRight(person.group, person.email,
                            can ? GroupGrid::Right::CanBroadcast : GroupGrid::Right::BroadcastToAll,
                            value);
        };
        send(std::move(edit), [this, person, can, yesNo](QObject* c, groupservice::Answer a) {
            if (can)
                m_link.requestSetCanBroadcast(person.email, person.group, yesNo, c, std::move(a));
            else
                m_link.requestSetBroadcastToAll(person.email, person.group, yesNo, c, std::move(a));
        });
        return;
    }

    // Any other button on a person row: the context menu.
    m_menuPerson = personAt(row);
    const GroupModel::Person* p = personOf(m_menuPerson);
    if (m_delete && p)
        m_delete->setText(QStringLiteral("Delete ") + p->firstName + QLatin1Char(' ') +
                          p->lastName);
    // Nothing to do with a person whose edit awaits the server's answer.
    const bool free = !personPending(m_menuPerson);
    for (QAction* a : {m_cut.data(), m_copy.data(), m_delete.data()})
        if (a)
            a->setEnabled(free);
    // Paste is offered only from a group header, so it is off on a person's menu.
    if (m_paste)
        m_paste->setEnabled(false);
    popUp(at);
}

// Enter and Space act like a left click at the cell, except in the image column, where they expand
// or contract a header without the zone test press uses. The menu key, or F10 with a shift value
// exactly equal to kShift, opens the header's paste menu through press or the person's menu
// through release. Other keys do nothing.
void GridEditing::key(int keyCode, int shift, const Cell& cell)
{
    constexpr int kEnter = 13, kSpace = 32, kMenu = 93, kF10 = 0x79, kShift = 1;
    NolSGrid* g = sgrid();
    if (!g || !alive() || cell.row == 0 || cell.column == 0)
        return;
    // The menu opens below the cell, as if it had been clicked.
    QPoint at;
    int left = 0, top = 0, width = 0, height = 0;
    // If CellBounds fails, the menu opens at the grid's top-left corner.
    if (g->CellBounds(cell.row, cell.column, left, top, width, height))
        at = QPoint(left, top + height);
    const bool header = isHeader(cell.row);

    if (keyCode == kEnter || keyCode == kSpace) {
        if (cell.column == GroupGrid::ColImage) {
            if (header)
                m_grid.ExpandContractGroup(groupOf(cell.row), cell.row);
            return;
        }
        release(LeftButton, cell, at);
        return;
    }
    if (keyCode == kMenu || (keyCode == kF10 && shift == kShift)) {
        if (header)
            press(RightButton, Cell{cell.row, GroupGrid::ColGroup}, 0, at);
        else
            release(RightButton, cell, at);
    }
}

void GridEditing::drop(int row)
{
    // Cleared first, so each drag drops at most once, even when refused.
    const PersonKey person = m_drag;
    m_drag = {};
    if (row == 0 || person.isNull() || !alive())
        return;
    // row < 0 is rejected before isHeader is asked.
    if (row < 0 || !isHeader(row))
        return; // a drop on a person row moves nothing
    const int from = rowOf(person);
    if (from == 0 || personPending(person))
        return; // the person went during the drag, or an edit of theirs is on its way
    const QString target = groupOf(row);
    // Dropping a person on their own group's header ends here too, since their email is already in
    // it.
    if (m_grid.IsEmailInGroup(target, person.email)) {
        refuse(nameOf(person), target);
        return;
    }
    movePerson(person, target);
}

// Shared by drop and by pasting a cut; the request names the person's current group as the source.
void GridEditing::movePerson(const PersonKey& person, const QString& target)
{
    Edit edit;
    edit.person = person;
    edit.failure = QStringLiteral("The server did not move %1 from the group %2 to the group %3.")
                       .arg(person.email, person.group, target);
    // Found again: the grid may have changed while the server answered. When
    // the person has gone (a reload), the reloaded grid already shows the move.
    edit.apply = [this, person, target] { m_grid.movePerson(person.email, person.group, target); };
    send(std::move(edit), [this, person, target](QObject* c, groupservice::Answer a) {
        m_link.requestMovePerson(person.email, person.group, target, c, std::move(a));
    });
}

void GridEditing::refuse(const QString& name, const QString& target)
{
    // Information only, with an OK button; nothing is sent.
    m_prompter->inform(Prompt{{name + QStringLiteral(" is Already in ") + target},
                              QStringLiteral("Already in Group"),
                              Prompt::Icon::Exclamation,
                              Prompt::Buttons::Ok});
}

// Cut and copy only remember a person; nothing is sent until paste. Each clears the other's flag,
// so at most one is pending.
void GridEditing::cut()
{
    const int row = rowOf(m_menuPerson);
    if (row == 0 || personPending(m_menuPerson))
        return;
    m_cutPending = true;
    m_copyPending = false;
    m_pending = m_menuPerson;
    m_cutName = nameOf(m_menuPerson);
}

void GridEditing::copy()
{
    const int row = rowOf(m_menuPerson);
    if (row == 0 || personPending(m_menuPerson))
        return;
    m_copyPending = true;
    m_cutPending = false;
    m_pending = m_menuPerson;
    m_copyName = nameOf(m_menuPerson);
}

// Only the name of the kind that was pending is cleared; the menu person is forgotten as well.
void GridEditing::clearPending()
{
    if (m_cutPending)
        m_cutName.clear();
    if (m_copyPending)
        m_copyName.clear();
    m_cutPending = false;
    m_copyPending = false;
    m_pending = {};
    m_menuPerson = {};
}

// Checks in order: something waits, the target group still has a header row, the person is still
// shown, they are not already in the target, and none of their edits is queued. A cut then becomes
// a move; a copy adds the person's fields to the target.
void GridEditing::paste()
{
    if ((!m_cutPending && !m_copyPending) || !alive())
        return;
    const QString target = m_pasteTarget;
    if (target.isNull() || m_grid.HeaderRowOfGroup(target) == 0)
        return; // the group went since the menu opened
    const PersonKey person = m_pending;
    const int row = rowOf(person);
    if (row == 0) {
        // The person has left that group since the cut or copy: nothing to paste.
        clearPending();
        return;
    }
    if (m_grid.IsEmailInGroup(target, person.email)) {
        refuse(nameOf(person), target);
        // The refusal keeps the cut or copy, so another group can still be tried.
        return; // still pending
    }

    if (personPending(person))
        return; // an edit of that person is on its way: the cut or copy stays pending
    if (m_cutPending) {
        clearPending();
        movePerson(person, target);
        return;
    }

    const GroupModel::Person* found = personOf(person);
    if (!found)
        return;
    // Taken from the model now, so the request and apply use the same fields even if the person
    // changes before the answer.
    GroupModel::Person copied = *found;
    copied.nickName.clear(); // the copy's row shows no nick name
    clearPending();
    Edit edit;
    edit.person = person;
    edit.failure =
        QStringLiteral("The server did not copy %1 to the group %2.").arg(person.email, target);
    // When the group went meanwhile, a reload shows the copy.
    edit.apply = [this, copied, target] { m_grid.copyPerson(copied, target); };
    send(std::move(edit), [this, copied, target](QObject* c, groupservice::Answer a) {
        m_link.requestAddPerson(copied.email, copied.firstName, copied.lastName,
                                copied.canBroadcast, copied.broadcastToAll, copied.wendaro, target,
                                false, c, std::move(a));
    });
}

// Sent at once with no question, unlike the group delete.
void GridEditing::deletePerson()
{
    const PersonKey person = m_menuPerson;
    if (rowOf(person) == 0 || personPending(person))
        return;
    Edit edit;
    edit.person = person;
    edit.failure = QStringLiteral("The server did not remove %1 from the group %2.")
                       .arg(person.email, person.group);
    edit.apply = [this, person] { m_grid.removePerson(person.group, person.email); };
    send(std::move(edit), [this, person](QObject* c, groupservice::Answer a) {
        m_link.requestDeletePerson(person.email, person.group, c, std::move(a));
    });
}

bool GridEditing::imOff(int row) const
{
    // Only an explicit Disabled counts; a missing group gives false.
    const GroupModel::Group* group = alive() ? m_grid.groupAt(row) : nullptr;
    return group && group->im == GroupModel::IM::Disabled;
}

bool GridEditing::rightOf(const PersonKey& person, int column) const
{
    const GroupModel::Person* p = personOf(person);
    if (!p)
        return false;
    // Any column other than ColCanBroadcast reads broadcastToAll; a missing person gives false.
    return column == GroupGrid::ColCanBroadcast ? p->canBroadcast : p->broadcastToAll;
}

// ---- pointer and menu --------------------------------------------------------------------------

void GridEditing::setPointer(Pointer pointer)
{
    NolSGrid* g = sgrid();
    if (!g)
        return;
    // Repeats are skipped, so moving within cells of one kind does not reset the cursor on every
    // move. With no grid, neither the cursor nor m_pointer changes.
    if (pointer == m_pointer)
        return;
    m_pointer = pointer;
    switch (pointer) {
    case Pointer::Default:
        g->unsetCursor();
        break;
    case Pointer::Arrow:
        g->setCursor(Qt::ArrowCursor);
        break;
    case Pointer::Link:
        g->setCursor(linkCursor(m_linkPicture));
        break;
    }
}

void GridEditing::popUp(QPoint at)
{
    // Goes through m_popup, which does nothing without a menu or grid.
    if (m_popup)
        m_popup(at);
}

} // namespace grouptool
