// Editing in the group tool's grid: the click-or-drag wait on virtual time,
// moving by drag and drop, the context menu's texts and states, cut, copy and
// paste (the person is kept, not the row), deleting, the confirmations and
// the refusal, nothing changing when the server says no, tool tips and the
// pointer, handlers that wait not being re-entered, and the real grid widget
// driven with mouse events.

#include "grouptool/mainwindow/gridediting.h"

#include "grouptool/dialogs/frmaddone.h"
#include "grouptool/dialogs/frmnewgroup.h"
#include "grouptool/dialogs/frmuploading.h"

#include "components/grid/nolsgrid.h"
#include "fakemainservices.h"
#include "fakeprompter.h"
#include "grouptool/mainwindow/frmmain.h"
#include "grouptool/mainwindow/groupgrid.h"
#include "platform/testing/fakeclock.h"
#include "platform/testing/fakeshell.h"
#include "platform/testing/memorysettingsstore.h"
#include "platform/twips.h"

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <memory>

using grouptool::GridEditing;
using grouptool::GroupGrid;
using grouptool::PersonKey;
using grouptool::Prompt;
using platform::testing::FakeClock;
using Pointer = grouptool::GridEditing::Pointer;

namespace {

// Tests GridEditing, which turns presses, releases, moves, keys and menu choices on the group grid
// into server calls through FakeLink and into changes of the GroupGrid rows. Each test builds a
// Rig: a real grid widget in a host window, loaded with three groups, a four-item menu, a fake
// prompter and a fake clock on which the press-and-hold wait that tells a click from a drag runs.
// Most tests call the handlers with row and column numbers, then check the call log, prompts, rows
// and pending state; the last ones send real mouse and key events. People are tracked by group and
// address, so cut, copy, drag and menu choices still find them after rows move, and held calls
// queue with their rows greyed until answered in order.
constexpr int Left = GridEditing::LeftButton;
constexpr int Right = GridEditing::RightButton;

// Places each argument at a fixed index of a 17-field record, the shape fed to PersonReceived;
// unset fields stay empty, and field 10 holds the first name in lower case.
QStringList person(const QString& email, const QString& first, const QString& last,
                   const QString& can, const QString& toAll, const QString& reg,
                   const QString& wendaro, const QString& im)
{
    QStringList f(17);
    f[5] = email;
    f[6] = reg;
    f[10] = first.toLower();
    f[11] = wendaro;
    f[12] = can;
    f[13] = toAll;
    f[14] = first;
    f[15] = last;
    f[16] = im;
    return f;
}

// Alpha: Ann Archer and Bob Baker (IM on); Beta: Cid Cole (IM off); Empty:
// nobody. Sorted: 1 Alpha, 2 Ann, 3 Bob, 4 Beta, 5 Cid, 6 Empty.
struct Rig
{
    // Builds a 1000 by 400 grid so every row has on-screen bounds for mouse events, routes the
    // grid's add-person callback to the link so pasted copies reach the server log, and fills the
    // menu with Cut, Copy, Paste and Delete, each named mnu plus its text.
    Rig()
    {
        host.resize(1000, 400);
        sgrid.setGeometry(0, 0, 1000, 400);
        QPixmap image(32, 32);
        image.fill(Qt::gray);
        grid.SetUpGrid({image, image});
        grid.setAddPerson([this](const QString& e, const QString& f, const QString& l, bool c1,
                                 bool c2, bool w, const QString& g, bool last) {
            return link.AddPerson(e, f, l, c1, c2, w, g, last);
        });
        for (const char* item : {"Cut", "Copy", "Paste", "Delete"})
            menu.addAction(QString::fromLatin1(item))
                ->setObjectName(QStringLiteral("mnu") + QString::fromLatin1(item));
        editing =
            std::make_unique<GridEditing>(grid, link, prompter, clock, &menu, &focus, nullptr);
        QPixmap hand(32, 32);
        hand.fill(Qt::white);
        editing->setLinkPicture(hand);
        // Beeps are counted and popups recorded instead of sounding or opening a menu, so tests
        // can check both.
        editing->setBeep([this] { ++beeps; });
        editing->setPopup([this](QPoint at) { popups << at; });
        // Hooks the editing object to the grid widget's events; the tests that drive the real
        // widget depend on it.
        editing->connectGrid();
        load();
        host.show();
    }
    // A drag left running by a test is ended before the grid goes.
    ~Rig()
    {
        if (sgrid.Dragging())
            sgrid.Drag(0);
    }

    // Alpha and Beta are expanded after their people arrive; Empty has nobody and stays a lone
    // header.
    void load()
    {
        grid.GroupReceived(3, {{"Alpha", "2"}, {"Beta", "1"}, {"Empty", "0"}});
        grid.PersonReceived("Alpha", 2,
                            {person("ann@x.org", "Ann", "Archer", "Y", "N", "1", "Y", "Y"),
                             person("bob@x.org", "Bob", "Baker", "N", "Y", "0", "N", "Y")});
        grid.PersonReceived("Beta", 1,
                            {person("cid@x.org", "Cid", "Cole", "Y", "Y", "1", "Y", "N")});
        grid.ExpandContractGroup("Alpha", header("Alpha"));
        grid.ExpandContractGroup("Beta", header("Beta"));
    }

    // Lookups return 0 for a group or person not in the grid, which tests use to prove a row is
    // gone.
    int header(const QString& g) { return grid.HeaderRowOfGroup(g); }
    int row(const QString& g, const QString& email) { return grid.PersonRowOf(g, email); }
    QString cell(int r, int c) { return sgrid.CellText(r, c); }
    // A header's name-column cell shows the group's head count, as (2).
    QString count(const QString& g) { return cell(header(g), GroupGrid::ColName); }

    // Every row as its texts, hidden rows marked.
    QStringList snapshot()
    {
        // Sorting first means two snapshots compare equal only when rows, texts and visibility all
        // match.
        grid.EnsureSorted();
        QStringList rows;
        for (int r = 1; r <= sgrid.Rows(); ++r) {
            QStringList cells;
            for (int c = 1; c <= GroupGrid::ColumnCount; ++c)
                cells << sgrid.CellText(r, c);
            rows << (sgrid.RowShown(r) ? "" : "(hidden) ") + cells.join('|');
        }
        return rows;
    }

    // A right click on a person's name: the person's menu.
    void openMenu(const QString& g, const QString& email)
    {
        // A right press and release on a person's name; the pair opens the person's menu at the
        // given point, recorded in popups.
        editing->pressCell(Right, row(g, email), GroupGrid::ColName, 50, QPoint(7, 9));
        editing->releaseCell(Right, row(g, email), GroupGrid::ColName, QPoint(7, 9));
    }
    void cut(const QString& g, const QString& email)
    {
        openMenu(g, email);
        // The menu item acts on the person the menu was opened for, not on a row number.
        editing->mnuCut_Click();
    }
    void copy(const QString& g, const QString& email)
    {
        openMenu(g, email);
        editing->mnuCopy_Click();
    }
    // A right click on a group's name, then Paste.
    void paste(const QString& g)
    {
        // A right press on a header's group name opens the paste menu while a cut or copy is
        // pending.
        editing->pressCell(Right, header(g), GroupGrid::ColGroup, 50, QPoint(3, 4));
        editing->releaseCell(Right, header(g), GroupGrid::ColGroup, QPoint(3, 4));
        editing->mnuPaste_Click();
    }
    // A left press held on a person's name: the drag starts after 50 ms.
    void startDrag(const QString& g, const QString& email)
    {
        // Advancing by the whole wait lets a scheduled release fire first if one was set;
        // otherwise the drag starts.
        editing->pressCell(Left, row(g, email), GroupGrid::ColName, 50, QPoint());
        clock.advance(GridEditing::DragWaitMs);
    }
    // The drag ends over a row (the grid's own drag is let go first).
    void dropOn(int r)
    {
        // The widget's own drag is ended first, as when the button is let go over the grid.
        if (sgrid.Dragging())
            sgrid.Drag(0);
        editing->dropCell(r);
    }

    // The centre of a cell in the grid's view, for mouse events.
    QPoint viewportPoint(int r, int c)
    {
        int left = 0, top = 0, width = 0, height = 0;
        // Returns (-1, -1) when the cell has no bounds; CellBounds gives grid coordinates, so the
        // centre is mapped into the viewport that receives mouse events.
        if (!sgrid.CellBounds(r, c, left, top, width, height))
            return QPoint(-1, -1);
        return sgrid.view()->viewport()->mapFrom(&sgrid,
                                                 QPoint(left + width / 2, top + height / 2));
    }
    QWidget* viewport() { return sgrid.view()->viewport(); }
    // A key pressed on the grid with a cell current, as after moving there
    // with the arrow keys.
    void keyOn(int r, int c, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTableView* view = sgrid.view();
        view->setFocus();
        // Refresh makes the view hold the current rows; SelectedRow picks the row, then only the
        // current column moves, view columns counting from 0 where grid columns count from 1.
        sgrid.Refresh(); // the rows as shown
        sgrid.SelectedRow(r);
        const QModelIndex current = view->currentIndex();
        view->selectionModel()->setCurrentIndex(view->model()->index(current.row(), c - 1),
                                                QItemSelectionModel::NoUpdate);
        QTest::keyClick(view, key, modifiers);
    }
    // The grid's point of a cell in twips, as the grid's events give it.
    QPoint twipsPoint(int r, int c)
    {
        // MouseDown and MouseUp take grid coordinates in twips, so the viewport point is mapped
        // back to the grid and converted.
        const QPoint p = viewport()->mapTo(&sgrid, viewportPoint(r, c));
        return QPoint(platform::pixelsToTwips(p.x()), platform::pixelsToTwips(p.y()));
    }

    FakeClock clock;
    FakeLink link;
    FakePrompter prompter;
    QWidget host;
    // Owned by host as its child; declared before grid, which is built over it.
    NolSGrid& sgrid = *new NolSGrid(&host);
    GroupGrid grid{&sgrid};
    QMenu menu;
    QLineEdit focus;
    // Declared after everything it refers to, so it is destroyed first; some tests reset it early
    // on purpose.
    std::unique_ptr<GridEditing> editing;
    QList<QPoint> popups;
    int beeps = 0;
};

// Expected prompts are compared whole: text lines, title, icon and buttons.
Prompt confirm(const QString& text)
{
    return Prompt{{text}, "Confirm Delete", Prompt::Icon::Question, Prompt::Buttons::YesNo};
}

Prompt refusal(const QString& text)
{
    return Prompt{{text}, "Already in Group", Prompt::Icon::Exclamation, Prompt::Buttons::Ok};
}

// The four actions as one string, disabled ones marked (off), so texts and states compare in one
// go.
QString menuState(GridEditing& e)
{
    QStringList out;
    for (QAction* a : {e.mnuCut(), e.mnuCopy(), e.mnuPaste(), e.mnuDelete()})
        out << a->text() + (a->isEnabled() ? "" : " (off)");
    return out.join(" / ");
}

} // namespace

class TestGridEditing : public QObject
{
    Q_OBJECT
private slots:
    void clickOrDrag_data();
    void clickOrDrag();
    void dragNeedsLeftPressOnName_data();
    void dragNeedsLeftPressOnName();
    void dropMovesPerson();
    void dropRefused_data();
    void dropRefused();
    void dropElsewhereMovesNothing_data();
    void dropElsewhereMovesNothing();
    void dragEndedOutsideBeepsUntilDrop();
    void personMenu();
    void pasteMenu_data();
    void pasteMenu();
    void noMenu_data();
    void noMenu();
    void cutPasteMoves();
    void copyPasteAdds();
    void pasteRefusedKeepsPending_data();
    void pasteRefusedKeepsPending();
    void pasteFindsPersonAfterChanges_data();
    void pasteFindsPersonAfterChanges();
    void pasteOfPersonGoneDoesNothing_data();
    void pasteOfPersonGoneDoesNothing();
    void dragFindsPersonAfterChange();
    void dropOfPersonGoneMovesNothing();
    void menuKeepsThePerson();
    void deletePersonAsksNothing();
    void deleteGroup_data();
    void deleteGroup();
    void switchIM_data();
    void switchIM();
    void switchRights_data();
    void switchRights();
    void serverSaysNo_data();
    void serverSaysNo();
    void addOneAndAddMany();
    void expandZone_data();
    void expandZone();
    void headerClickSorts();
    void toolTipsAndPointer_data();
    void toolTipsAndPointer();
    void eventsDuringWaitComeAfter();
    void pendingGroupAndAnswersInOrder();
    void lostConnectionIsToldOnce();
    void gridGoneDuringServerCall();
    void editingGoneDuringServerCall();
    void menuActionsAreConnected();
    void widgetQuickClickIsNoDrag();
    void widgetDragAndDropMoves();
    void widgetRightClickMenuAndMove();
    void mainWindowHooksEditingUp();
    void keysDoWhatClicksDo_data();
    void keysDoWhatClicksDo();
    void keysExpandAGroup();
    void keysMoveAPersonWithCutAndPaste_data();
    void keysMoveAPersonWithCutAndPaste();
};

// ---- click or drag ------------------------------------------------------------------------------

void TestGridEditing::clickOrDrag_data()
{
    QTest::addColumn<int>("releaseAfterMs"); // -1: held on
    QTest::addColumn<bool>("drag");
    // A release before DragWaitMs is a click; holding on, or releasing after the drag has started,
    // gives a drag.
    QTest::newRow("released at once") << 0 << false;
    QTest::newRow("released after 20 ms") << 20 << false;
    QTest::newRow("released after 49 ms") << 49 << false;
    QTest::newRow("held on") << -1 << true;
    QTest::newRow("released after 80 ms: the drag had started") << 80 << true;
}

// The release is scheduled on the fake clock so it fires inside startDrag's wait; a click sends
// nothing to the server.
void TestGridEditing::clickOrDrag()
{
    QFETCH(int, releaseAfterMs);
    QFETCH(bool, drag);
    Rig rig;
    const qint64 start = rig.clock.elapsedMs();
    if (releaseAfterMs >= 0)
        rig.clock.schedule(releaseAfterMs, [&] {
            rig.editing->releaseCell(Left, rig.row("Alpha", "ann@x.org"), GroupGrid::ColName,
                                     QPoint());
        });
    rig.startDrag("Alpha", "ann@x.org");
    // Whatever the release time, the press-and-hold costs no more than DragWaitMs of virtual time.
    QVERIFY(rig.clock.elapsedMs() - start <= GridEditing::DragWaitMs);
    QCOMPARE(rig.editing->dragging(), drag);
    QCOMPARE(rig.sgrid.Dragging(), drag);
    if (drag)
        QCOMPARE(rig.editing->dragPerson(), (PersonKey{"Alpha", "ann@x.org"}));
    // A release inside the wait also clears the held press.
    if (releaseAfterMs >= 0 && releaseAfterMs < GridEditing::DragWaitMs)
        QVERIFY(!rig.editing->pressHeld());
    QVERIFY(rig.link.calls.isEmpty());
}

void TestGridEditing::dragNeedsLeftPressOnName_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("onHeader");
    QTest::newRow("right press on the name") << Right << int(GroupGrid::ColName) << false;
    QTest::newRow("left press on the e-mail") << Left << int(GroupGrid::ColEmail) << false;
    QTest::newRow("left press on a header's count") << Left << int(GroupGrid::ColName) << true;
}

// Only a left press on a person's name starts the wait: another button, another column or a
// header's count returns at once with no drag.
void TestGridEditing::dragNeedsLeftPressOnName()
{
    QFETCH(int, button);
    QFETCH(int, column);
    QFETCH(bool, onHeader);
    Rig rig;
    const qint64 start = rig.clock.elapsedMs();
    const int r = onHeader ? rig.header("Alpha") : rig.row("Alpha", "ann@x.org");
    rig.editing->pressCell(button, r, column, 50, QPoint());
    QCOMPARE(rig.clock.elapsedMs(), start); // no wait
    QVERIFY(!rig.editing->dragging());
    QVERIFY(!rig.sgrid.Dragging());
}

// ---- drag and drop ---------------------------------------------------------------------------

void TestGridEditing::dropMovesPerson()
{
    // One MovePerson call, then the row moves locally: gone from Alpha, under Beta's header as
    // Last, First, and both counts change.
    Rig rig;
    rig.startDrag("Alpha", "ann@x.org");
    QVERIFY(rig.editing->dragging());
    rig.dropOn(rig.header("Beta"));
    QCOMPARE(rig.link.calls, QStringList{"MovePerson(ann@x.org,Alpha,Beta)"});
    QVERIFY(!rig.editing->dragging());
    QCOMPARE(rig.row("Alpha", "ann@x.org"), 0);
    const int moved = rig.row("Beta", "ann@x.org");
    QVERIFY(moved > rig.header("Beta"));
    QCOMPARE(rig.cell(moved, GroupGrid::ColName), QString("Archer, Ann"));
    QCOMPARE(rig.count("Alpha"), QString("(1)"));
    QCOMPARE(rig.count("Beta"), QString("(2)"));
    // Sorted: each group's header, then its people.
    QCOMPARE(rig.header("Alpha"), 1);
    QCOMPARE(rig.row("Alpha", "bob@x.org"), 2);
    QCOMPARE(rig.header("Beta"), 3);
    QCOMPARE(rig.header("Empty"), 6);
    QVERIFY(rig.prompter.shown.isEmpty());
}

void TestGridEditing::dropRefused_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("alsoInTarget");
    QTest::newRow("on its own group") << "Alpha" << false;
    QTest::newRow("on a group that holds the address") << "Beta" << true;
}

// A drop on the person's own group, or on a group that holds the same address, shows one refusal
// naming person and group, sends nothing and leaves every row as it was.
void TestGridEditing::dropRefused()
{
    QFETCH(QString, target);
    QFETCH(bool, alsoInTarget);
    Rig rig;
    // A second record with Ann's address in Beta, so the address check and not the own-group check
    // refuses.
    if (alsoInTarget)
        rig.grid.PersonReceived("Beta", 1,
                                {person("ann@x.org", "Ann", "Archer", "N", "N", "1", "Y", "N")});
    const QStringList before = rig.snapshot();
    rig.startDrag("Alpha", "ann@x.org");
    rig.dropOn(rig.header(target));
    QCOMPARE(rig.prompter.shown, QList<Prompt>{refusal("Archer, Ann is Already in " + target)});
    QVERIFY(rig.link.calls.isEmpty());
    QVERIFY(!rig.editing->dragging());
    QCOMPARE(rig.snapshot(), before);
}

void TestGridEditing::dropElsewhereMovesNothing_data()
{
    QTest::addColumn<bool>("onPerson");
    QTest::newRow("on a person row") << true;
    QTest::newRow("off the rows") << false;
}

void TestGridEditing::dropElsewhereMovesNothing()
{
    QFETCH(bool, onPerson);
    Rig rig;
    const QStringList before = rig.snapshot();
    rig.startDrag("Alpha", "ann@x.org");
    // Row 0 stands for no row; either drop ends the drag quietly.
    rig.dropOn(onPerson ? rig.row("Beta", "cid@x.org") : 0);
    QVERIFY(rig.link.calls.isEmpty());
    QVERIFY(rig.prompter.shown.isEmpty());
    QVERIFY(!rig.editing->dragging());
    QCOMPARE(rig.snapshot(), before);
}

// After the widget's drag ends outside with no drop, GridEditing still counts the drag as on: each
// move over a row beeps and a move off the rows does not; once a drop ends it, moves are silent
// again.
void TestGridEditing::dragEndedOutsideBeepsUntilDrop()
{
    Rig rig;
    rig.startDrag("Alpha", "ann@x.org");
    rig.sgrid.Drag(0); // let go outside the grid: no drop
    QVERIFY(rig.editing->dragging());
    rig.editing->moveCell(rig.row("Beta", "cid@x.org"), GroupGrid::ColEmail);
    rig.editing->moveCell(rig.row("Beta", "cid@x.org"), GroupGrid::ColEmail);
    rig.editing->moveCell(0, 0); // off the rows: no beep
    QCOMPARE(rig.beeps, 2);
    QVERIFY(rig.editing->dragging());
    // The next drop on the grid ends it (a drop on a person row moves nothing).
    rig.dropOn(rig.row("Beta", "cid@x.org"));
    QVERIFY(!rig.editing->dragging());
    rig.editing->moveCell(rig.row("Beta", "cid@x.org"), GroupGrid::ColEmail);
    QCOMPARE(rig.beeps, 2);
    QVERIFY(rig.link.calls.isEmpty());
}

// ---- the context menu ---------------------------------------------------------------------------

void TestGridEditing::personMenu()
{
    // The person's menu opens at the click point, with Paste off as nothing is pending, Delete
    // naming the person as First Last, and the person kept by group and address.
    Rig rig;
    rig.openMenu("Alpha", "bob@x.org");
    QCOMPARE(rig.popups, QList<QPoint>{QPoint(7, 9)});
    QCOMPARE(menuState(*rig.editing), QString("Cut / Copy / Paste (off) / Delete Bob Baker"));
    QCOMPARE(rig.editing->menuPerson(), (PersonKey{"Alpha", "bob@x.org"}));
    QVERIFY(rig.link.calls.isEmpty());
}

void TestGridEditing::pasteMenu_data()
{
    QTest::addColumn<bool>("doCut");
    QTest::addColumn<QString>("state");
    QTest::newRow("cut pending")
        << true << "Cut (off) / Copy (off) / Paste Archer, Ann / Delete Ann Archer (off)";
    QTest::newRow("copy pending")
        << false << "Cut (off) / Copy (off) / Paste Archer, Ann / Delete Ann Archer (off)";
}

// After a cut or copy, the paste menu turns only Paste on, labelled with the name in Last, First
// form; Delete keeps the last person's text, disabled.
void TestGridEditing::pasteMenu()
{
    QFETCH(bool, doCut);
    QFETCH(QString, state);
    Rig rig;
    if (doCut)
        rig.cut("Alpha", "ann@x.org");
    else
        rig.copy("Alpha", "ann@x.org");
    QCOMPARE(rig.editing->cutPending(), doCut);
    QCOMPARE(rig.editing->copyPending(), !doCut);
    rig.popups.clear();
    // Here the press, not the release, opens the menu.
    rig.editing->pressCell(Right, rig.header("Beta"), GroupGrid::ColGroup, 50, QPoint(3, 4));
    QCOMPARE(rig.popups, QList<QPoint>{QPoint(3, 4)});
    rig.editing->releaseCell(Right, rig.header("Beta"), GroupGrid::ColGroup, QPoint(3, 4));
    QCOMPARE(rig.popups.size(), 1); // the release on a header row opens nothing more
    QCOMPARE(menuState(*rig.editing), state);
    QCOMPARE(rig.editing->pasteTarget(), QString("Beta"));

    // The person menu again: the paste item keeps its last text, disabled.
    rig.openMenu("Beta", "cid@x.org");
    QCOMPARE(menuState(*rig.editing),
             QString("Cut / Copy / Paste Archer, Ann (off) / Delete Cid Cole"));
}

void TestGridEditing::noMenu_data()
{
    QTest::addColumn<bool>("pending");
    QTest::addColumn<int>("column");
    QTest::newRow("group name, nothing pending") << false << int(GroupGrid::ColGroup);
    QTest::newRow("count, cut pending") << true << int(GroupGrid::ColName);
    QTest::newRow("Delete Group link, cut pending") << true << int(GroupGrid::ColEmail);
    QTest::newRow("image, cut pending") << true << int(GroupGrid::ColImage);
}

// On a header only the group name opens a menu, and only while something is pending; the count,
// the Delete Group link and the image never do.
void TestGridEditing::noMenu()
{
    QFETCH(bool, pending);
    QFETCH(int, column);
    Rig rig;
    if (pending)
        rig.cut("Alpha", "ann@x.org");
    rig.popups.clear();
    rig.editing->pressCell(Right, rig.header("Beta"), column, 500, QPoint());
    rig.editing->releaseCell(Right, rig.header("Beta"), column, QPoint());
    QVERIFY(rig.popups.isEmpty());
    QVERIFY(rig.link.calls.isEmpty());
}

// ---- cut, copy and paste ---------------------------------------------------------------------

void TestGridEditing::cutPasteMoves()
{
    // Cut keeps the name as Last, First; the paste on Beta moves through the server, then clears
    // the cut, its name and the menu's person.
    Rig rig;
    rig.cut("Alpha", "ann@x.org");
    QCOMPARE(rig.editing->cutName(), QString("Archer, Ann"));
    rig.paste("Beta");
    QCOMPARE(rig.link.calls, QStringList{"MovePerson(ann@x.org,Alpha,Beta)"});
    QVERIFY(rig.row("Beta", "ann@x.org") > rig.header("Beta"));
    QCOMPARE(rig.row("Alpha", "ann@x.org"), 0);
    QCOMPARE(rig.count("Alpha"), QString("(1)"));
    QCOMPARE(rig.count("Beta"), QString("(2)"));
    QVERIFY(!rig.editing->cutPending());
    QCOMPARE(rig.editing->cutName(), QString());
    QVERIFY(rig.editing->menuPerson().isNull());
}

void TestGridEditing::copyPasteAdds()
{
    Rig rig;
    rig.copy("Alpha", "ann@x.org");
    rig.paste("Empty");
    // The flags go as 0 or 1 in the order of the add callback's c1, c2 and w: Ann's can-broadcast
    // Y gives 1, broadcast-to-all N gives 0, w's Y gives 1, and the last argument is 0.
    QCOMPARE(rig.link.calls, QStringList{"AddPerson(ann@x.org,Ann,Archer,1,0,1,Empty,0)"});
    const int added = rig.row("Empty", "ann@x.org");
    // Empty had nobody, so the new row comes right under its header.
    QCOMPARE(added, rig.header("Empty") + 1);
    QStringList cells;
    for (int c = 1; c <= GroupGrid::ColumnCount; ++c)
        cells << rig.cell(added, c);
    // The new row's twelve cells: 0 and an empty image cell, group, Last, First, address, the two
    // Y/N flags, the registered mark, the w flag, an empty cell, then first and last names.
    QCOMPARE(cells, (QStringList{"0", "", "Empty", "Archer, Ann", "ann@x.org", "Y", "N", "1", "Y",
                                 "", "Ann", "Archer"}));
    QVERIFY(rig.sgrid.RowShown(added));
    QVERIFY(rig.row("Alpha", "ann@x.org") > 0); // the original stays
    QCOMPARE(rig.count("Alpha"), QString("(2)"));
    QCOMPARE(rig.count("Empty"), QString("(1)"));
    QVERIFY(!rig.editing->copyPending());
    QCOMPARE(rig.editing->copyName(), QString());
}

void TestGridEditing::pasteRefusedKeepsPending_data()
{
    QTest::addColumn<bool>("doCut");
    QTest::newRow("cut") << true;
    QTest::newRow("copy") << false;
}

// A paste into the source group is refused with a message and keeps the cut or copy pending, so a
// later paste on Beta still works and then clears it.
void TestGridEditing::pasteRefusedKeepsPending()
{
    QFETCH(bool, doCut);
    Rig rig;
    if (doCut)
        rig.cut("Alpha", "ann@x.org");
    else
        rig.copy("Alpha", "ann@x.org");
    rig.paste("Alpha");
    QCOMPARE(rig.prompter.shown, QList<Prompt>{refusal("Archer, Ann is Already in Alpha")});
    QVERIFY(rig.link.calls.isEmpty());
    QCOMPARE(rig.editing->cutPending(), doCut);
    QCOMPARE(rig.editing->copyPending(), !doCut);
    // It can still go elsewhere.
    rig.paste("Beta");
    QCOMPARE(rig.link.calls.size(), 1);
    QVERIFY(rig.row("Beta", "ann@x.org") > 0);
    QVERIFY(!rig.editing->cutPending() && !rig.editing->copyPending());
}

namespace {
// Ways to change a person's row number between the cut or copy and the paste.
enum Change
{
    Resort,
    AddAbove,
    DeleteAbove,
    Reload,
};
} // namespace

void TestGridEditing::pasteFindsPersonAfterChanges_data()
{
    QTest::addColumn<bool>("doCut");
    QTest::addColumn<int>("change");
    for (bool doCut : {true, false}) {
        const char* what = doCut ? "cut" : "copy";
        QTest::addRow("%s, then a sort by e-mail down", what) << doCut << int(Resort);
        QTest::addRow("%s, then a person added above", what) << doCut << int(AddAbove);
        QTest::addRow("%s, then the row above deleted", what) << doCut << int(DeleteAbove);
        QTest::addRow("%s, then a reload", what) << doCut << int(Reload);
    }
}

// Each change shifts Bob's row, which is checked after the switch, so a paste that used the saved
// row number would act on the wrong person; it must find Bob by group and address.
void TestGridEditing::pasteFindsPersonAfterChanges()
{
    QFETCH(bool, doCut);
    QFETCH(int, change);
    Rig rig;
    // Bob is cut or copied; then his row number changes.
    if (doCut)
        rig.cut("Alpha", "bob@x.org");
    else
        rig.copy("Alpha", "bob@x.org");
    // Bob's row at the time of the cut or copy.
    const int before = rig.row("Alpha", "bob@x.org");
    switch (change) {
    case Resort:
        rig.grid.SortMMGrid(GroupGrid::ColEmail, true); // ascending
        rig.grid.SortMMGrid(GroupGrid::ColEmail, true); // descending: Bob above Ann
        break;
    case AddAbove:
        // Aardvark sorts above Archer and Baker, pushing Bob down a row.
        QVERIFY(
            rig.grid.AddThisPersonToGroup("Alpha", "Aaron", "Aardvark", "aa@x.org", true, true));
        break;
    case DeleteAbove:
        // Deleting Ann, the row above Bob, pulls him up a row.
        rig.openMenu("Alpha", "ann@x.org");
        rig.editing->mnuDelete_Click();
        break;
    case Reload:
        // A reload builds new rows from scratch; the two sorts then put Bob ahead of Ann.
        rig.grid.ClearGrid();
        rig.load();
        rig.grid.SortMMGrid(GroupGrid::ColEmail, true);
        rig.grid.SortMMGrid(GroupGrid::ColEmail, true);
        break;
    }
    QVERIFY(rig.row("Alpha", "bob@x.org") != before);
    rig.link.calls.clear();
    rig.paste("Beta");
    // Bob's flags sent as 0/1: can broadcast N gives 0, broadcast-to-all Y gives 1, w's N gives 0.
    QCOMPARE(rig.link.calls, QStringList{doCut ? "MovePerson(bob@x.org,Alpha,Beta)"
                                               : "AddPerson(bob@x.org,Bob,Baker,0,1,0,Beta,0)"});
    const int pasted = rig.row("Beta", "bob@x.org");
    QVERIFY(pasted > 0);
    QCOMPARE(rig.cell(pasted, GroupGrid::ColName), QString("Baker, Bob"));
    // Only a cut takes Bob out of Alpha.
    QCOMPARE(rig.row("Alpha", "bob@x.org") == 0, doCut);
    // Nobody else went anywhere.
    QCOMPARE(rig.row("Beta", "ann@x.org"), 0);
    QVERIFY(rig.row("Beta", "cid@x.org") > 0);
}

void TestGridEditing::pasteOfPersonGoneDoesNothing_data()
{
    QTest::addColumn<bool>("doCut");
    QTest::newRow("cut") << true;
    QTest::newRow("copy") << false;
}

// If the cut or copied person is deleted before the paste, the paste sends nothing, shows nothing,
// changes no row and drops the pending state.
void TestGridEditing::pasteOfPersonGoneDoesNothing()
{
    QFETCH(bool, doCut);
    Rig rig;
    if (doCut)
        rig.cut("Alpha", "ann@x.org");
    else
        rig.copy("Alpha", "ann@x.org");
    rig.openMenu("Alpha", "ann@x.org");
    rig.editing->mnuDelete_Click();
    QCOMPARE(rig.row("Alpha", "ann@x.org"), 0);
    rig.link.calls.clear();
    const QStringList before = rig.snapshot();
    rig.paste("Beta");
    QVERIFY(rig.link.calls.isEmpty());
    QVERIFY(rig.prompter.shown.isEmpty());
    QCOMPARE(rig.snapshot(), before);
    QVERIFY(!rig.editing->cutPending() && !rig.editing->copyPending());
}

void TestGridEditing::dragFindsPersonAfterChange()
{
    Rig rig;
    // The drag keys on group and address too, so a row added above Bob mid-drag still leaves the
    // drop moving Bob and nobody else.
    rig.startDrag("Alpha", "bob@x.org");
    // While the drag goes on, a person is added above Bob.
    QVERIFY(rig.grid.AddThisPersonToGroup("Alpha", "Aaron", "Aardvark", "aa@x.org", true, true));
    rig.link.calls.clear();
    rig.dropOn(rig.header("Empty"));
    QCOMPARE(rig.link.calls, QStringList{"MovePerson(bob@x.org,Alpha,Empty)"});
    QVERIFY(rig.row("Empty", "bob@x.org") > 0);
    QVERIFY(rig.row("Alpha", "aa@x.org") > 0);
    QVERIFY(rig.row("Alpha", "ann@x.org") > 0);
}

void TestGridEditing::dropOfPersonGoneMovesNothing()
{
    Rig rig;
    // The row is removed locally with no server call, so the later drop finds no person and does
    // nothing.
    rig.startDrag("Alpha", "ann@x.org");
    // Ann leaves the group while the drag goes on.
    rig.grid.RemoveGridRow(rig.row("Alpha", "ann@x.org"));
    const QStringList before = rig.snapshot();
    rig.dropOn(rig.header("Beta"));
    QVERIFY(rig.link.calls.isEmpty());
    QVERIFY(rig.prompter.shown.isEmpty());
    QVERIFY(!rig.editing->dragging());
    QCOMPARE(rig.snapshot(), before);
}

void TestGridEditing::menuKeepsThePerson()
{
    Rig rig;
    rig.openMenu("Alpha", "ann@x.org");
    // The rows move before the menu's Delete is chosen: Bob comes first.
    rig.grid.SortMMGrid(GroupGrid::ColEmail, true);
    // After the second sort Bob sits in Ann's old row, yet the menu's Delete still takes Ann.
    rig.grid.SortMMGrid(GroupGrid::ColEmail, true);
    rig.editing->mnuDelete_Click();
    QCOMPARE(rig.link.calls, QStringList{"DeletePerson(ann@x.org,Alpha)"});
    QCOMPARE(rig.row("Alpha", "ann@x.org"), 0);
    QVERIFY(rig.row("Alpha", "bob@x.org") > 0);
}

// ---- deleting --------------------------------------------------------------------------------

void TestGridEditing::deletePersonAsksNothing()
{
    // Deleting a person asks nothing; six rows become five and Alpha's count drops to (1).
    Rig rig;
    rig.openMenu("Alpha", "ann@x.org");
    rig.editing->mnuDelete_Click();
    QCOMPARE(rig.link.calls, QStringList{"DeletePerson(ann@x.org,Alpha)"});
    QVERIFY(rig.prompter.shown.isEmpty());
    QCOMPARE(rig.row("Alpha", "ann@x.org"), 0);
    QCOMPARE(rig.count("Alpha"), QString("(1)"));
    QCOMPARE(rig.sgrid.Rows(), 5);
}

void TestGridEditing::deleteGroup_data()
{
    QTest::addColumn<bool>("yes");
    QTest::addColumn<int>("rowsAfter");
    // Yes removes Alpha's header and its two people, 6 rows to 3; No keeps all 6.
    QTest::newRow("Yes") << true << 3;
    QTest::newRow("No") << false << 6;
}

void TestGridEditing::deleteGroup()
{
    QFETCH(bool, yes);
    QFETCH(int, rowsAfter);
    Rig rig;
    rig.prompter.answers = {yes};
    // A left release on a header's e-mail column is the Delete Group link; it asks first, and only
    // Yes reaches the server.
    rig.editing->releaseCell(Left, rig.header("Alpha"), GroupGrid::ColEmail, QPoint());
    QCOMPARE(rig.prompter.shown, QList<Prompt>{confirm("Delete Alpha Group ?")});
    QCOMPARE(rig.link.calls, yes ? QStringList{"DeleteGroup(Alpha)"} : QStringList());
    QCOMPARE(rig.sgrid.Rows(), rowsAfter);
    QCOMPARE(rig.header("Alpha") == 0, yes);
    QCOMPARE(rig.row("Alpha", "bob@x.org") == 0, yes);
    QVERIFY(rig.row("Beta", "cid@x.org") > 0);
}

void TestGridEditing::switchIM_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("after");
    // The IM link names what it will do: Alpha, with IM on, asks to disable, sends 0 and then
    // reads Enable IM; Beta does the reverse; No leaves the text; Empty, with nobody, is treated
    // like Alpha.
    QTest::newRow("off, Yes") << "Alpha" << true << "Disable IM Status for Alpha Group ?"
                              << "SetIMEnabled(Alpha,0)"
                              << "Enable IM";
    QTest::newRow("on, Yes") << "Beta" << true << "Enable IM Status for Beta Group ?"
                             << "SetIMEnabled(Beta,1)"
                             << "Disable IM";
    QTest::newRow("off, No") << "Alpha" << false << "Disable IM Status for Alpha Group ?"
                             << ""
                             << "Disable IM";
    QTest::newRow("group without people, Yes")
        << "Empty" << true << "Disable IM Status for Empty Group ?"
        << "SetIMEnabled(Empty,0)"
        << "Enable IM";
}

void TestGridEditing::switchIM()
{
    QFETCH(QString, group);
    QFETCH(bool, yes);
    QFETCH(QString, question);
    QFETCH(QString, call);
    QFETCH(QString, after);
    Rig rig;
    rig.prompter.answers = {yes};
    // On a header the broadcast-to-all column holds the IM link.
    rig.editing->releaseCell(Left, rig.header(group), GroupGrid::ColBroadcastToAll, QPoint());
    QCOMPARE(rig.prompter.shown, QList<Prompt>{confirm(question)});
    QCOMPARE(rig.link.calls, call.isEmpty() ? QStringList() : QStringList{call});
    const int h = rig.header(group);
    QCOMPARE(rig.cell(h, GroupGrid::ColBroadcastToAll), after);
    if (yes) // the link's look
        QVERIFY(rig.sgrid.CellFont(h, GroupGrid::ColBroadcastToAll).underline());
}

void TestGridEditing::switchRights_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("after");
    // A click flips one person's Y or N at once, with no question, and sends the new value.
    QTest::newRow("can broadcast Y to N")
        << "ann@x.org" << int(GroupGrid::ColCanBroadcast) << "SetCanBroadcast(ann@x.org,Alpha,N)"
        << "N";
    QTest::newRow("can broadcast N to Y")
        << "bob@x.org" << int(GroupGrid::ColCanBroadcast) << "SetCanBroadcast(bob@x.org,Alpha,Y)"
        << "Y";
    QTest::newRow("broadcast to all N to Y") << "ann@x.org" << int(GroupGrid::ColBroadcastToAll)
                                             << "SetBroadcastToAll(ann@x.org,Alpha,Y)"
                                             << "Y";
    QTest::newRow("broadcast to all Y to N") << "bob@x.org" << int(GroupGrid::ColBroadcastToAll)
                                             << "SetBroadcastToAll(bob@x.org,Alpha,N)"
                                             << "N";
}

void TestGridEditing::switchRights()
{
    QFETCH(QString, email);
    QFETCH(int, column);
    QFETCH(QString, call);
    QFETCH(QString, after);
    Rig rig;
    rig.editing->releaseCell(Left, rig.row("Alpha", email), column, QPoint());
    QCOMPARE(rig.link.calls, QStringList{call});
    QVERIFY(rig.prompter.shown.isEmpty());
    QCOMPARE(rig.cell(rig.row("Alpha", email), column), after);
}

namespace {
// One of each edit that reaches the server, so each can be refused in turn.
enum Action
{
    ToggleCan,
    ToggleToAll,
    RemoveGroup,
    SwitchIM,
    RemovePerson,
    CutPaste,
    CopyPaste,
    DragDrop,
};
} // namespace

void TestGridEditing::serverSaysNo_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("call");
    QTest::newRow("can broadcast") << int(ToggleCan) << "SetCanBroadcast(ann@x.org,Alpha,N)";
    QTest::newRow("broadcast to all") << int(ToggleToAll) << "SetBroadcastToAll(ann@x.org,Alpha,Y)";
    QTest::newRow("delete group") << int(RemoveGroup) << "DeleteGroup(Alpha)";
    QTest::newRow("IM") << int(SwitchIM) << "SetIMEnabled(Alpha,0)";
    QTest::newRow("delete person") << int(RemovePerson) << "DeletePerson(ann@x.org,Alpha)";
    QTest::newRow("cut and paste") << int(CutPaste) << "MovePerson(ann@x.org,Alpha,Beta)";
    QTest::newRow("copy and paste")
        << int(CopyPaste) << "AddPerson(ann@x.org,Ann,Archer,1,0,1,Beta,0)";
    QTest::newRow("drag and drop") << int(DragDrop) << "MovePerson(ann@x.org,Alpha,Beta)";
}

// Every call is answered false and every question Yes, so each action reaches the server exactly
// once and the refusal must leave all rows as before.
void TestGridEditing::serverSaysNo()
{
    QFETCH(int, action);
    QFETCH(QString, call);
    Rig rig;
    // The answer is fixed when a call is made, so setting it before the action covers that call.
    rig.link.answer = false;
    rig.prompter.answers = {true};
    const QStringList before = rig.snapshot();
    const int ann = rig.row("Alpha", "ann@x.org");
    switch (action) {
    case ToggleCan:
        rig.editing->releaseCell(Left, ann, GroupGrid::ColCanBroadcast, QPoint());
        break;
    case ToggleToAll:
        rig.editing->releaseCell(Left, ann, GroupGrid::ColBroadcastToAll, QPoint());
        break;
    case RemoveGroup:
        rig.editing->releaseCell(Left, rig.header("Alpha"), GroupGrid::ColEmail, QPoint());
        break;
    case SwitchIM:
        rig.editing->releaseCell(Left, rig.header("Alpha"), GroupGrid::ColBroadcastToAll, QPoint());
        break;
    case RemovePerson:
        rig.openMenu("Alpha", "ann@x.org");
        rig.editing->mnuDelete_Click();
        break;
    case CutPaste:
        rig.cut("Alpha", "ann@x.org");
        rig.paste("Beta");
        break;
    case CopyPaste:
        rig.copy("Alpha", "ann@x.org");
        rig.paste("Beta");
        break;
    case DragDrop:
        rig.startDrag("Alpha", "ann@x.org");
        rig.dropOn(rig.header("Beta"));
        break;
    }
    QCOMPARE(rig.link.calls, QStringList{call});
    QCOMPARE(rig.snapshot(), before);
    // No message for a refusal by the server.
    for (const Prompt& p : rig.prompter.shown)
        QCOMPARE(p.buttons, Prompt::Buttons::YesNo);
    // A paste that reached the server is over, whatever it answered.
    QVERIFY(!rig.editing->cutPending() && !rig.editing->copyPending());
}

void TestGridEditing::addOneAndAddMany()
{
    // On a header, the can-broadcast column is Add One and the registered column Add Many; only
    // left releases act, and they emit signals with the group's name instead of calling the
    // server.
    Rig rig;
    QSignalSpy one(rig.editing.get(), &GridEditing::addOneRequested);
    QSignalSpy many(rig.editing.get(), &GridEditing::addManyRequested);
    // A right release on Add One does nothing.
    rig.editing->releaseCell(Right, rig.header("Beta"), GroupGrid::ColCanBroadcast, QPoint());
    QCOMPARE(one.size(), 0);
    rig.editing->releaseCell(Left, rig.header("Beta"), GroupGrid::ColCanBroadcast, QPoint());
    QCOMPARE(one.size(), 1);
    QCOMPARE(one[0][0].toString(), QString("Beta"));
    QCOMPARE(rig.editing->pointer(), Pointer::Arrow);
    rig.editing->releaseCell(Left, rig.header("Empty"), GroupGrid::ColIsReg, QPoint());
    QCOMPARE(many.size(), 1);
    QCOMPARE(many[0][0].toString(), QString("Empty"));
    QVERIFY(rig.link.calls.isEmpty());
}

void TestGridEditing::expandZone_data()
{
    QTest::addColumn<int>("offset"); // pixels from the cell's left edge
    QTest::addColumn<bool>("toggles");
    QTest::newRow("on the image") << 5 << true;
    QTest::newRow("last pixel of the zone") << GridEditing::ExpandZonePixels - 1 << true;
    // The zone covers offsets 0 to ExpandZonePixels - 1 from the image cell's left edge; the first
    // pixel past it does nothing.
    QTest::newRow("right of the zone") << GridEditing::ExpandZonePixels << false;
}

void TestGridEditing::expandZone()
{
    QFETCH(int, offset);
    QFETCH(bool, toggles);
    Rig rig;
    const int h = rig.header("Alpha");
    int left = 0, top = 0, width = 0, height = 0;
    QVERIFY(rig.sgrid.CellBounds(h, GroupGrid::ColImage, left, top, width, height));
    QVERIFY(rig.sgrid.RowShown(rig.row("Alpha", "ann@x.org")));
    // The press's x is in grid pixels, the cell's left edge plus the offset; a press inside the
    // zone toggles at once, with no release, hiding Alpha's people and swapping the header's
    // image.
    rig.editing->pressCell(Left, h, GroupGrid::ColImage, left + offset, QPoint());
    QCOMPARE(!rig.sgrid.RowShown(rig.row("Alpha", "ann@x.org")), toggles);
    QCOMPARE(rig.sgrid.CellImage(h, GroupGrid::ColImage),
             toggles ? GroupGrid::ImageContracted : GroupGrid::ImageExpanded);
}

void TestGridEditing::headerClickSorts()
{
    Rig rig;
    // A second click on the same header reverses the order, putting Bob's address ahead of Ann's.
    rig.editing->HeaderClick(GroupGrid::ColEmail);
    rig.editing->HeaderClick(GroupGrid::ColEmail);
    QCOMPARE(rig.row("Alpha", "bob@x.org"), 2); // descending: bob before ann
    QCOMPARE(rig.row("Alpha", "ann@x.org"), 3);
    rig.editing->HeaderClick(GroupGrid::ColGroup);
    QCOMPARE(rig.sgrid.SortKeys().Count(), 2);
}

void TestGridEditing::toolTipsAndPointer_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("email"); // empty: the group's header row
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<int>("pointer");
    // Columns as the grid numbers them: 2 image, 3 group, 4 count or name, 5 Delete Group or
    // address, 6 Add One or can broadcast, 7 IM or broadcast to all, 8 Add Many or registered.
    const int link = int(Pointer::Link);
    const int arrow = int(Pointer::Arrow);
    QTest::newRow("image") << "Alpha"
                           << "" << 2 << "Expand / Contract Group" << link;
    QTest::newRow("group name") << "Alpha"
                                << "" << 3 << "" << arrow;
    QTest::newRow("count") << "Alpha"
                           << "" << 4 << "" << arrow;
    QTest::newRow("Delete Group") << "Alpha"
                                  << "" << 5 << "Delete Alpha Group" << link;
    QTest::newRow("Add One") << "Alpha"
                             << "" << 6 << "Add One Person to Alpha Group" << link;
    QTest::newRow("Disable IM") << "Alpha"
                                << "" << 7 << "Disable IM for Alpha Group" << link;
    QTest::newRow("Enable IM") << "Beta"
                               << "" << 7 << "Enable IM for Beta Group" << link;
    QTest::newRow("IM cell still empty") << "Empty"
                                         << "" << 7 << "Disable IM for Empty Group" << link;
    QTest::newRow("Add Many") << "Beta"
                              << "" << 8 << "Add Many Persons to Beta Group" << link;
    QTest::newRow("person's name")
        << "Alpha"
        << "ann@x.org" << 4 << "Click,Drag and Drop to Move Groups OR Right Click for Options"
        << link;
    QTest::newRow("person's e-mail") << "Alpha"
                                     << "ann@x.org" << 5 << "" << arrow;
    QTest::newRow("Y") << "Alpha"
                       << "ann@x.org" << 6 << "Click to Change to N" << link;
    QTest::newRow("N") << "Alpha"
                       << "ann@x.org" << 7 << "Click to Change to Y" << link;
    QTest::newRow("registered") << "Alpha"
                                << "ann@x.org" << 8 << "" << arrow;
    QTest::newRow("off the rows") << ""
                                  << "" << 3 << "" << int(Pointer::Default);
}

void TestGridEditing::toolTipsAndPointer()
{
    QFETCH(QString, group);
    QFETCH(QString, email);
    QFETCH(int, column);
    QFETCH(QString, tip);
    QFETCH(int, pointer);
    Rig rig;
    // From a link first, so that every pointer is a change.
    rig.editing->moveCell(rig.header("Beta"), GroupGrid::ColEmail);
    // For an expected link, the pointer first goes to an arrow cell, so the check sees a change.
    if (Pointer(pointer) == Pointer::Link)
        rig.editing->moveCell(rig.header("Beta"), GroupGrid::ColGroup);
    const int r = group.isEmpty() ? 0 : email.isEmpty() ? rig.header(group) : rig.row(group, email);
    rig.editing->moveCell(r, column);
    QCOMPARE(rig.editing->toolTip(), tip);
    QCOMPARE(int(rig.editing->pointer()), pointer);
    switch (Pointer(pointer)) {
    case Pointer::Link:
        // Link uses the bitmap cursor from setLinkPicture, Arrow a plain arrow; Default unsets the
        // grid's cursor, so the attribute is clear.
        QCOMPARE(rig.sgrid.cursor().shape(), Qt::BitmapCursor);
        break;
    case Pointer::Arrow:
        QCOMPARE(rig.sgrid.cursor().shape(), Qt::ArrowCursor);
        break;
    case Pointer::Default:
        QVERIFY(!rig.sgrid.testAttribute(Qt::WA_SetCursor));
        break;
    }
    QCOMPARE(rig.beeps, 0);
}

// ---- waits -----------------------------------------------------------------------------------

void TestGridEditing::eventsDuringWaitComeAfter()
{
    // Edits in flight: each row is pending (grey, its links off) until its
    // answer; a click on another row is handled at once, and found by the
    // person after the rows moved; answers apply in the order of the edits.
    Rig rig;
    // callFailed carries what failed and why.
    QSignalSpy failed(rig.editing.get(), &GridEditing::callFailed);
    // With hold on, each call is logged at once but stays unanswered until release() answers the
    // oldest.
    rig.link.hold = true;
    rig.editing->releaseCell(Left, rig.row("Alpha", "ann@x.org"), GroupGrid::ColBroadcastToAll,
                             QPoint());
    const int ann = rig.row("Alpha", "ann@x.org");
    QVERIFY(rig.editing->personPending({"Alpha", "ann@x.org"}));
    QCOMPARE(rig.sgrid.CellForeColour(ann, GroupGrid::ColBroadcastToAll), GroupGrid::Grey);
    QCOMPARE(rig.sgrid.CellForeColour(ann, GroupGrid::ColName), GroupGrid::Grey);
    QCOMPARE(rig.cell(ann, GroupGrid::ColBroadcastToAll), QString("N")); // not yet
    // Its links are off: another click sends nothing, its menu offers nothing.
    rig.editing->releaseCell(Left, ann, GroupGrid::ColCanBroadcast, QPoint());
    // Her can-broadcast click was ignored and her menu offers nothing, so the Delete below sends
    // nothing either.
    rig.openMenu("Alpha", "ann@x.org");
    QCOMPARE(menuState(*rig.editing),
             QString("Cut (off) / Copy (off) / Paste (off) / Delete Ann Archer (off)"));
    rig.editing->mnuDelete_Click();
    QCOMPARE(rig.link.calls, QStringList{"SetBroadcastToAll(ann@x.org,Alpha,Y)"});

    // A click on Bob while Ann's edit is on its way; then the rows move.
    const QPoint bobCan = rig.twipsPoint(rig.row("Alpha", "bob@x.org"), GroupGrid::ColCanBroadcast);
    // Bob's click takes the twips path through MouseDown and MouseUp and is sent at once despite
    // Ann's waiting edit; then a row is inserted above him and the rows resorted.
    rig.editing->MouseDown(Left, 0, bobCan.x(), bobCan.y());
    rig.editing->MouseUp(Left, 0, bobCan.x(), bobCan.y());
    rig.grid.InsertPersonRow(rig.header("Alpha") + 1,
                             {"", "", "Alpha", "Aardvark, Aaron", "aa@x.org", "N", "N", "0", "Y",
                              "", "Aaron", "Aardvark"});
    rig.grid.SortRows();
    // Only Cid's call, made after this, is refused; Ann's and Bob's were made with the answer
    // true.
    rig.link.answer = false; // the third edit is refused
    rig.editing->releaseCell(Left, rig.row("Beta", "cid@x.org"), GroupGrid::ColCanBroadcast,
                             QPoint());
    QCOMPARE(rig.link.calls, (QStringList{"SetBroadcastToAll(ann@x.org,Alpha,Y)",
                                          "SetCanBroadcast(bob@x.org,Alpha,Y)",
                                          "SetCanBroadcast(cid@x.org,Beta,N)"}));
    QCOMPARE(rig.editing->editsInFlight(), 3);
    QCOMPARE(rig.cell(rig.row("Alpha", "bob@x.org"), GroupGrid::ColCanBroadcast), QString("N"));

    // Each release applies one answer in order: Ann's Y appears and her name turns blue again,
    // while Bob still shows N until his own answer.
    QVERIFY(rig.link.release());
    QCOMPARE(rig.cell(rig.row("Alpha", "ann@x.org"), GroupGrid::ColBroadcastToAll), QString("Y"));
    QCOMPARE(rig.sgrid.CellForeColour(rig.row("Alpha", "ann@x.org"), GroupGrid::ColName),
             GroupGrid::Blue);
    QCOMPARE(rig.cell(rig.row("Alpha", "bob@x.org"), GroupGrid::ColCanBroadcast), QString("N"));
    QVERIFY(rig.link.release());
    QCOMPARE(rig.cell(rig.row("Alpha", "bob@x.org"), GroupGrid::ColCanBroadcast), QString("Y"));
    // The inserted person keeps N, so Bob's answer went to Bob and not to his old row number.
    QCOMPARE(rig.cell(rig.row("Alpha", "aa@x.org"), GroupGrid::ColCanBroadcast), QString("N"));
    QCOMPARE(failed.size(), 0);
    // The refused third answer emits callFailed once with what and why, and Cid's cell keeps Y and
    // turns blue again.
    QVERIFY(rig.link.release());
    QCOMPARE(failed.size(), 1);
    QCOMPARE(
        failed[0][0].toString(),
        QString("The server did not change \"Can Broadcast\" of cid@x.org in the group Beta."));
    QCOMPARE(failed[0][1].toString(), QString("The server said no."));
    QCOMPARE(rig.cell(rig.row("Beta", "cid@x.org"), GroupGrid::ColCanBroadcast), QString("Y"));
    QCOMPARE(rig.sgrid.CellForeColour(rig.row("Beta", "cid@x.org"), GroupGrid::ColCanBroadcast),
             GroupGrid::Blue);
    QVERIFY(!rig.editing->busy());
}

void TestGridEditing::pendingGroupAndAnswersInOrder()
{
    // A group's edit marks its header; answers that come out of order (a
    // service that answers at once behind one that waits) still apply in
    // the order of the edits.
    Rig rig;
    rig.prompter.answers = {true};
    rig.link.hold = true;
    rig.editing->releaseCell(Left, rig.header("Beta"), GroupGrid::ColBroadcastToAll, QPoint());
    // Beta's IM switch is confirmed and held, greying the header's links.
    QVERIFY(rig.editing->groupPending("Beta"));
    QCOMPARE(rig.sgrid.CellForeColour(rig.header("Beta"), GroupGrid::ColEmail), GroupGrid::Grey);
    // Its links are off: no question is asked.
    rig.editing->releaseCell(Left, rig.header("Beta"), GroupGrid::ColEmail, QPoint());
    QCOMPARE(rig.prompter.shown.size(), 1);
    rig.link.hold = false; // the next one is answered at once...
    rig.openMenu("Alpha", "bob@x.org");
    rig.editing->mnuDelete_Click();
    // ...and waits for the first.
    QVERIFY(rig.row("Alpha", "bob@x.org") > 0);
    QCOMPARE(rig.editing->editsInFlight(), 2);
    // Releasing the first answer applies it and then the waiting delete, so Bob goes and Alpha
    // reads (1).
    QVERIFY(rig.link.release());
    QCOMPARE(rig.cell(rig.header("Beta"), GroupGrid::ColBroadcastToAll), QString("Disable IM"));
    QCOMPARE(rig.sgrid.CellForeColour(rig.header("Beta"), GroupGrid::ColEmail), GroupGrid::Blue);
    QCOMPARE(rig.row("Alpha", "bob@x.org"), 0);
    QCOMPARE(rig.count("Alpha"), QString("(1)"));
    QVERIFY(!rig.editing->busy());
}

void TestGridEditing::lostConnectionIsToldOnce()
{
    // The connection goes with three edits on their way: each is answered
    // Failed, nothing changes, and the failure is told once; a later edit
    // that fails again is told again.
    Rig rig;
    QSignalSpy failed(rig.editing.get(), &GridEditing::callFailed);
    rig.link.hold = true;
    const QStringList before = rig.snapshot();
    for (const QString& email : {QString("ann@x.org"), QString("bob@x.org")})
        rig.editing->releaseCell(Left, rig.row("Alpha", email), GroupGrid::ColCanBroadcast,
                                 QPoint());
    rig.openMenu("Beta", "cid@x.org");
    rig.editing->mnuDelete_Click();
    QCOMPARE(rig.editing->editsInFlight(), 3);
    // failHeld fails every held call with the given reason; three failures give one callFailed,
    // and the count reaches 2 only with the later, separate edit.
    rig.link.failHeld("The connection to the server was lost.");
    QVERIFY(!rig.editing->busy());
    QCOMPARE(rig.snapshot(), before);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0][1].toString(), QString("The connection to the server was lost."));
    rig.editing->releaseCell(Left, rig.row("Alpha", "ann@x.org"), GroupGrid::ColCanBroadcast,
                             QPoint());
    rig.link.failHeld("The connection to the server was lost.");
    QCOMPARE(failed.size(), 2);
}

void TestGridEditing::gridGoneDuringServerCall()
{
    // A second GridEditing over its own grid, sharing the Rig's link, prompter, clock and menu.
    auto rig = std::make_unique<Rig>();
    auto* sgrid = new NolSGrid;
    auto* grid = new GroupGrid(sgrid);
    grid->SetUpGrid({QPixmap(32, 32), QPixmap(32, 32)});
    grid->GroupReceived(1, {{"Alpha", "1"}});
    grid->PersonReceived("Alpha", 1,
                         {person("ann@x.org", "Ann", "Archer", "Y", "N", "1", "Y", "Y")});
    GridEditing editing(*grid, rig->link, rig->prompter, rig->clock, &rig->menu, nullptr);
    // The hook runs while the call is on its way and deletes the grid and its widget under the
    // editing object.
    rig->link.during = [&](const QString&) {
        delete grid;
        delete sgrid;
    };
    // Row 2 is Ann, under Alpha's header at 1; the first click reaches the server, and once the
    // grid is gone a second click sends nothing.
    editing.releaseCell(Left, 2, GroupGrid::ColCanBroadcast, QPoint());
    QCOMPARE(rig->link.calls.size(), 1);
    editing.releaseCell(Left, 2, GroupGrid::ColCanBroadcast, QPoint()); // does nothing
    QCOMPARE(rig->link.calls.size(), 1);
}

void TestGridEditing::editingGoneDuringServerCall()
{
    Rig rig;
    rig.prompter.answers = {true};
    // The hook destroys the editing object mid-call; the header must still be there, since
    // removing it would have come after the answer.
    rig.link.during = [&](const QString&) { rig.editing.reset(); };
    rig.editing->releaseCell(Left, rig.header("Alpha"), GroupGrid::ColEmail, QPoint());
    QCOMPARE(rig.link.calls, QStringList{"DeleteGroup(Alpha)"});
    QVERIFY(rig.header("Alpha") > 0); // nothing touched afterwards
}

void TestGridEditing::menuActionsAreConnected()
{
    Rig rig;
    rig.openMenu("Alpha", "ann@x.org");
    // Triggering the action queues the delete instead of running it, so nothing is sent until
    // events are processed.
    rig.editing->mnuDelete()->trigger();
    QVERIFY(rig.link.calls.isEmpty()); // handled once the menu has gone
    QCoreApplication::processEvents();
    QCOMPARE(rig.link.calls, QStringList{"DeletePerson(ann@x.org,Alpha)"});
}

// ---- the real grid widget --------------------------------------------------------------------

void TestGridEditing::widgetQuickClickIsNoDrag()
{
    Rig rig;
    const QPoint ann = rig.viewportPoint(rig.row("Alpha", "ann@x.org"), GroupGrid::ColName);
    QVERIFY(ann.x() >= 0);
    // The release is scheduled 20 ms into the wait; the press leaves the press held, and advancing
    // by the wait fires the release first, so no drag starts.
    rig.clock.schedule(20, [&] { QTest::mouseRelease(rig.viewport(), Qt::LeftButton, {}, ann); });
    QTest::mousePress(rig.viewport(), Qt::LeftButton, {}, ann);
    QVERIFY(rig.editing->pressHeld());
    rig.clock.advance(GridEditing::DragWaitMs);
    QVERIFY(!rig.editing->pressHeld()); // released after 20 ms: a click
    QVERIFY(!rig.editing->dragging());
    QVERIFY(!rig.sgrid.Dragging());
    QVERIFY(!rig.editing->busy());
}

void TestGridEditing::widgetDragAndDropMoves()
{
    Rig rig;
    const QPoint ann = rig.viewportPoint(rig.row("Alpha", "ann@x.org"), GroupGrid::ColName);
    const QPoint beta = rig.viewportPoint(rig.header("Beta"), GroupGrid::ColGroup);
    // A real press on Ann's name starts the drag only after the wait; the release over Beta's
    // header then ends the widget's drag and acts as the drop.
    QTest::mousePress(rig.viewport(), Qt::LeftButton, {}, ann);
    QVERIFY(!rig.editing->dragging());
    rig.clock.advance(GridEditing::DragWaitMs);
    QVERIFY(rig.editing->dragging());
    QVERIFY(rig.sgrid.Dragging());
    QTest::mouseRelease(rig.viewport(), Qt::LeftButton, {}, beta);
    QVERIFY(!rig.sgrid.Dragging());
    QCOMPARE(rig.link.calls, QStringList{"MovePerson(ann@x.org,Alpha,Beta)"});
    QVERIFY(rig.row("Beta", "ann@x.org") > 0);
    QCOMPARE(rig.count("Beta"), QString("(2)"));
}

void TestGridEditing::widgetRightClickMenuAndMove()
{
    Rig rig;
    const QPoint cid = rig.viewportPoint(rig.row("Beta", "cid@x.org"), GroupGrid::ColName);
    // A right click opens the person's menu at the click point mapped into grid pixels.
    QTest::mouseClick(rig.viewport(), Qt::RightButton, {}, cid);
    QCOMPARE(rig.popups.size(), 1);
    QCOMPARE(rig.popups[0], rig.viewport()->mapTo(&rig.sgrid, cid)); // grid pixels
    QCOMPARE(rig.editing->mnuDelete()->text(), QString("Delete Cid Cole"));
    QCOMPARE(rig.editing->menuPerson(), (PersonKey{"Beta", "cid@x.org"}));

    const QPoint toAll =
        rig.viewportPoint(rig.row("Beta", "cid@x.org"), GroupGrid::ColBroadcastToAll);
    // A plain move over Cid's broadcast-to-all Y sets the tip and the link cursor; a left click
    // there flips it to N and sends the call.
    QMouseEvent move(QEvent::MouseMove, toAll, rig.viewport()->mapToGlobal(toAll), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(rig.viewport(), &move);
    QCOMPARE(rig.editing->toolTip(), QString("Click to Change to N"));
    QCOMPARE(rig.sgrid.cursor().shape(), Qt::BitmapCursor);

    QTest::mouseClick(rig.viewport(), Qt::LeftButton, {}, toAll);
    QCOMPARE(rig.link.calls, QStringList{"SetBroadcastToAll(cid@x.org,Beta,N)"});
    QCOMPARE(rig.cell(rig.row("Beta", "cid@x.org"), GroupGrid::ColBroadcastToAll), QString("N"));
}

void TestGridEditing::mainWindowHooksEditingUp()
{
    FakeClock clock;
    platform::testing::MemorySettingsStore settings;
    platform::testing::FakeShell shell;
    FakeBoxes boxes;
    FakeLock lock;
    FakeLink link;
    FakePrompter prompter;
    // The real main window over fakes, loaded, its log-on dialog deleted and the fake prompter
    // set, so grid clicks go through the editing object it builds.
    grouptool::frmMain window({clock, settings, shell, boxes, lock, link, [] {}});
    window.Form_Load();
    delete window.logOnDialog();
    window.setPrompter(prompter);
    window.show();
    // Group and person tables are emitted as the link delivers them; the people table has the 17
    // fields person() fills.
    emit link.GroupReceived("1", [] {
        NolGroupTable t(2);
        t.appendRecord({"Alpha", "1"});
        return t;
    }());
    NolGroupTable people(17);
    people.appendRecord(person("ann@x.org", "Ann", "Archer", "Y", "N", "1", "Y", "Y"));
    emit link.PersonReceived("Alpha", "1", people);
    GroupGrid& grid = window.grid();
    NolSGrid* sgrid = window.NolSGrid1();
    // Alpha is expanded and the grid refreshed so Ann's row has bounds to click.
    grid.ExpandContractGroup("Alpha", grid.HeaderRowOfGroup("Alpha"));
    sgrid->Refresh();

    auto centre = [&](int r, int c) {
        int left = 0, top = 0, width = 0, height = 0;
        sgrid->CellBounds(r, c, left, top, width, height);
        return sgrid->view()->viewport()->mapFrom(sgrid,
                                                  QPoint(left + width / 2, top + height / 2));
    };
    QWidget* viewport = sgrid->view()->viewport();
    // A click on Ann's can-broadcast Y sends one call; the Delete Group link is then answered No,
    // so the count stays 1.
    QTest::mouseClick(viewport, Qt::LeftButton, {},
                      centre(grid.PersonRowOf("Alpha", "ann@x.org"), GroupGrid::ColCanBroadcast));
    QCOMPARE(link.calls, QStringList{"SetCanBroadcast(ann@x.org,Alpha,N)"});
    prompter.answers = {false};
    QTest::mouseClick(viewport, Qt::LeftButton, {},
                      centre(grid.HeaderRowOfGroup("Alpha"), GroupGrid::ColEmail));
    QCOMPARE(prompter.shown, QList<Prompt>{confirm("Delete Alpha Group ?")});
    QCOMPARE(link.calls.size(), 1);
    // The editing object's Paste is the third action of the main window's cut-and-paste menu, so
    // it was given that menu.
    QCOMPARE(window.editing().mnuPaste(), window.mnuCutPaste()->actions().at(2));

    // "Add One" and "Add Many" open their dialogs for the group.
    QTest::mouseClick(viewport, Qt::LeftButton, {},
                      centre(grid.HeaderRowOfGroup("Alpha"), GroupGrid::ColCanBroadcast));
    // Add One and Add Many make no server call; the wizard opens with the group's name filled in
    // and locked.
    QVERIFY(window.addOneDialog());
    QVERIFY(window.addOneDialog()->isVisible());
    QCOMPARE(window.addOneDialog()->txtGroupName()->text(), QString("Alpha"));
    QTest::mouseClick(viewport, Qt::LeftButton, {},
                      centre(grid.HeaderRowOfGroup("Alpha"), GroupGrid::ColIsReg));
    QVERIFY(window.newGroupWizard());
    QVERIFY(window.newGroupWizard()->isVisible());
    QCOMPARE(window.newGroupWizard()->txtDeptName()->text(), QString("Alpha"));
    QVERIFY(!window.newGroupWizard()->txtDeptName()->isEnabled());
    QCOMPARE(link.calls.size(), 1);
}

void TestGridEditing::keysDoWhatClicksDo_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("email"); // empty: the group's header row
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("done"); // server calls and dialogs asked for

    // Enter and Space on a link do what a left click does; the expected list joins server calls
    // with the dialogs asked for.
    const int enter = Qt::Key_Return, space = Qt::Key_Space;
    QTest::newRow("Enter on Delete Group")
        << "Beta"
        << "" << int(GroupGrid::ColEmail) << enter << QStringList{"DeleteGroup(Beta)"};
    QTest::newRow("Space on Delete Group")
        << "Beta"
        << "" << int(GroupGrid::ColEmail) << space << QStringList{"DeleteGroup(Beta)"};
    QTest::newRow("Enter on Add One")
        << "Beta"
        << "" << int(GroupGrid::ColCanBroadcast) << enter << QStringList{"addOne Beta"};
    QTest::newRow("Enter on Add Many")
        << "Empty"
        << "" << int(GroupGrid::ColIsReg) << enter << QStringList{"addMany Empty"};
    QTest::newRow("Enter on the IM link")
        << "Beta"
        << "" << int(GroupGrid::ColBroadcastToAll) << enter << QStringList{"SetIMEnabled(Beta,1)"};
    QTest::newRow("Space on a Y") << "Beta"
                                  << "cid@x.org" << int(GroupGrid::ColBroadcastToAll) << space
                                  << QStringList{"SetBroadcastToAll(cid@x.org,Beta,N)"};
    QTest::newRow("Enter on an N") << "Alpha"
                                   << "bob@x.org" << int(GroupGrid::ColCanBroadcast) << enter
                                   << QStringList{"SetCanBroadcast(bob@x.org,Alpha,Y)"};
    QTest::newRow("Enter on a name does nothing")
        << "Alpha"
        << "bob@x.org" << int(GroupGrid::ColName) << enter << QStringList();
    QTest::newRow("another key on a link does nothing")
        << "Beta"
        << "" << int(GroupGrid::ColEmail) << int(Qt::Key_A) << QStringList();
}

void TestGridEditing::keysDoWhatClicksDo()
{
    QFETCH(QString, group);
    QFETCH(QString, email);
    QFETCH(int, column);
    QFETCH(int, key);
    QFETCH(QStringList, done);
    Rig rig;
    // One Yes queued, so Delete Group gets past its question.
    rig.prompter.answers = {true};
    QStringList dialogs;
    connect(rig.editing.get(), &GridEditing::addOneRequested, this,
            [&](const QString& g) { dialogs << "addOne " + g; });
    connect(rig.editing.get(), &GridEditing::addManyRequested, this,
            [&](const QString& g) { dialogs << "addMany " + g; });
    const int r = email.isEmpty() ? rig.header(group) : rig.row(group, email);
    rig.keyOn(r, column, Qt::Key(key));
    // Server calls come before dialog requests in the compared list; a key never opens a popup
    // here.
    QCOMPARE(rig.link.calls + dialogs, done);
    QVERIFY(rig.popups.isEmpty());
}

void TestGridEditing::keysExpandAGroup()
{
    Rig rig;
    const int ann = rig.row("Alpha", "ann@x.org");
    QVERIFY(rig.sgrid.RowShown(ann));
    // Enter on the header's image hides Alpha's people, and Space shows them again.
    rig.keyOn(rig.header("Alpha"), GroupGrid::ColImage, Qt::Key_Return);
    QVERIFY(!rig.sgrid.RowShown(rig.row("Alpha", "ann@x.org")));
    rig.keyOn(rig.header("Alpha"), GroupGrid::ColImage, Qt::Key_Space);
    QVERIFY(rig.sgrid.RowShown(rig.row("Alpha", "ann@x.org")));
    QVERIFY(rig.link.calls.isEmpty());
}

void TestGridEditing::keysMoveAPersonWithCutAndPaste_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("context-menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
}

void TestGridEditing::keysMoveAPersonWithCutAndPaste()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Rig rig;
    // The person's menu opens below the current cell.
    const int ann = rig.row("Alpha", "ann@x.org");
    // Either menu key on a person's name opens the menu at the cell's lower-left corner in grid
    // pixels, as there is no mouse point.
    rig.keyOn(ann, GroupGrid::ColName, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(rig.popups.size(), 1);
    int left = 0, top = 0, width = 0, height = 0;
    QVERIFY(rig.sgrid.CellBounds(ann, GroupGrid::ColName, left, top, width, height));
    QCOMPARE(rig.popups[0], QPoint(left, top + height));
    QCOMPARE(rig.editing->menuPerson(), (PersonKey{"Alpha", "ann@x.org"}));
    QCOMPARE(menuState(*rig.editing), QString("Cut / Copy / Paste (off) / Delete Ann Archer"));
    rig.editing->mnuCut_Click();

    // On a group's row the same key offers the paste.
    rig.keyOn(rig.header("Beta"), GroupGrid::ColEmail, Qt::Key(key),
              Qt::KeyboardModifiers(modifiers));
    // On Beta's header row the same key opens the paste menu, the second popup.
    QCOMPARE(rig.popups.size(), 2);
    QCOMPARE(menuState(*rig.editing),
             QString("Cut (off) / Copy (off) / Paste Archer, Ann / Delete Ann Archer (off)"));
    // Paste moves the cut person to Beta without a prompt.
    rig.editing->mnuPaste_Click();
    QCOMPARE(rig.link.calls, QStringList{"MovePerson(ann@x.org,Alpha,Beta)"});
    QVERIFY(rig.row("Beta", "ann@x.org") > rig.header("Beta"));
    QVERIFY(rig.prompter.shown.isEmpty());
}

QTEST_MAIN(TestGridEditing)
#include "tst_gridediting.moc"
