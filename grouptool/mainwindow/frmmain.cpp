/*
 * The group tool's main window: it builds its widgets from twip coordinates, starts hidden behind
 * the log-on dialog through Form_Load, and fills its GroupGrid and total labels from the
 * GroupLink's signals. The flags m_loading, m_reloading, m_ignoreLoad and m_abandoning, with
 * m_reportedError, let reloads, abandoned loads, lost connections and failed calls decide together
 * which single message the administrator sees. The new-group, add-one and history dialogs are made
 * on first use and reused after that. They are watched through the event filter, so the program
 * ends through m_services.quit once the main window is closed and none of them is visible. Calls
 * into the link or the clock are followed by a check of a QPointer to this window, and the code
 * stops when the window is gone.
 */
#include "frmmain.h"

#include "components/ftp/nolftp.h"
#include "components/grid/nolsgrid.h"
#include "components/groupservice/nolgrouptable.h"
#include "components/statbar/nolstatbar.h"
#include "grouptool/common/frmmsgbox.h"
#include "grouptool/common/messageboxes.h"
#include "grouptool/common/messageboxprompter.h"
#include "grouptool/common/pictures.h"
#include "grouptool/common/windowplace.h"
#include "grouptool/dialogs/frmaddone.h"
#include "grouptool/dialogs/frmhistory.h"
#include "grouptool/dialogs/frmnewgroup.h"
#include "grouptool/dialogs/frmuploading.h"
#include "grouptool/dialogs/ftpsettings.h"
#include "grouptool/dialogs/history.h"
#include "grouptool/dialogs/servertrust.h"
#include "grouptool/mainwindow/gridediting.h"
#include "grouptool/mainwindow/groupgrid.h"
#include "grouptool/mainwindow/grouplink.h"
#include "platform/accessibility.h"
#include "platform/clock.h"
#include "platform/instancelock.h"
#include "platform/settingsstore.h"
#include "platform/shell.h"
#include "platform/tlscertificates.h"
#include "platform/twips.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QTableView>
#include <QToolBar>

namespace grouptool {

namespace {

// The client code reloadGrid passes to LogOnAndLoad; this window's own LogOnAndLoad takes its code
// from its caller instead.
const QString kClientCode = QStringLiteral("OS-DBT");
const QString kCaption = QStringLiteral("Nolvar Grouping Tool");

// Every place and size in this window is written in twips and turned into pixels here.
int px(int twips)
{
    return platform::twipsToPixels(twips);
}

QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(px(left), px(top), px(width), px(height));
}

QFont verdana(qreal points, bool bold = false)
{
    QFont f(QStringLiteral("Verdana"));
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

QFont arial(qreal points)
{
    QFont f(QStringLiteral("Arial"));
    f.setPointSizeF(points);
    return f;
}

// The screen's mouse pointer, as the whole program shows it.
void setScreenPointer(Qt::CursorShape shape)
{
    // Without a QApplication, only a QCoreApplication, there is no pointer to set, so the call
    // does nothing.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // Replaces the top override rather than pushing another, so repeated clicks never stack
    // overrides.
    if (QApplication::overrideCursor())
        QApplication::changeOverrideCursor(shape);
    else
        QApplication::setOverrideCursor(shape);
}

void defaultScreenPointer()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // Pops every override, also any pushed elsewhere, until the plain pointer shows again.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

// Shows a dialog without blocking and brings it to the front; a dialog just
// made opens in the middle of the screen (placed again once shown, when its
// frame is known).
void showToFront(QWidget* window, bool opened)
{
    if (opened)
        centreOnScreen(window);
    window->show();
    if (opened)
        centreOnScreen(window);
    // Raise and activate run for reused dialogs too, which brings an open dialog hidden behind
    // others back to the front.
    window->raise();
    window->activateWindow();
}

} // namespace

// Takes the outer frame size in twips. The grid starts 1260 twips down, below the rebar and totals
// strip, and is 120 narrower and 2010 shorter than the frame: a 10575 x 8445 frame gives a 10455 x
// 6435 grid at (0, 1260), the size buildControls starts with. A small frame gives negative sizes,
// which Form_Resize skips.
MainLayout mainLayoutFor(int widthTwips, int heightTwips)
{
    MainLayout layout;
    layout.grid = QRect(0, 1260, widthTwips - 120, heightTwips - 2010);
    // The settings panel takes exactly the grid's area, so raising it hides the grid.
    layout.settings = layout.grid;
    layout.groupsWidth = widthTwips - 120;
    return layout;
}

frmMain::frmMain(MainWindowServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services))
{
    // With no quit function supplied, ending the program exits the event loop with code 0.
    if (!m_services.quit)
        m_services.quit = [] { QCoreApplication::exit(0); };
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(kCaption);
    platform::makeAccessibleWindow(this);
    setFont(verdana(9));
    setWindowIcon(pictureIcon(QStringLiteral("corralix")));
    resize(px(kWidthTwips), px(kHeightTwips));
    // Controls come first: the grid editing, the pictures and the menu used below are made there.
    buildControls();

    // The message boxes of the dialogs stand on their own, centred on the screen.
    m_ownPrompter = std::make_unique<MessageBoxPrompter>(m_services.clock);
    // Starts with the window's own prompter; setPrompter may replace it later, for the grid
    // editing as well.
    m_prompter = m_ownPrompter.get();
    // The mouse editing of the grid; "Add One" and "Add Many" open their dialogs.
    m_editing = std::make_unique<GridEditing>(*m_grid, m_services.link, *m_prompter,
                                              m_services.clock, m_menu, m_text1);
    // The pictures come from the hidden labels built in buildControls.
    m_editing->setLinkPicture(m_imgLink->pixmap());
    m_editing->setDragPicture(m_imgDrag->pixmap());
    m_editing->connectGrid();
    connect(m_editing.get(), &GridEditing::addOneRequested, this,
            [this](const QString& group) { openAddOne(group); });
    connect(m_editing.get(), &GridEditing::addManyRequested, this,
            [this](const QString& group) { openNewGroup(group); });
    m_ftp = std::make_unique<components::NolFTP>(m_services.clock);
    m_ftpClient = m_ftp.get();
    // The filler asks for the history window through a function at each use and gets nullptr when
    // none of this window's is open.
    m_historyFiller = std::make_unique<HistoryFiller>(
        m_services.clock, [this]() -> HistoryWindow* { return historyWindow(); },
        [this](const QString& text) { ServerMessage(text); });

    // Connected in the constructor, these handlers run before any handler connected later to the
    // same signals.
    GroupLink& link = m_services.link;
    connect(&link, &GroupLink::totalsArrived, this, &frmMain::TotalsReceived);
    connect(&link, &GroupLink::groupsArrived, this, &frmMain::GroupsReceived);
    connect(&link, &GroupLink::peopleArrived, this, &frmMain::PeopleReceived);
    connect(&link, &GroupLink::LogOnRejected, this, &frmMain::LogOnRejected);
    connect(&link, &GroupLink::ServerMessage, this, &frmMain::ServerMessage);
    connect(&link, &GroupLink::HistoryReceived, this, &frmMain::HistoryReceived);
    connect(&link, &GroupLink::AdminInfoReceived, this, &frmMain::AdminInfoReceived);
    connect(&link, &GroupLink::loadFinished, this, &frmMain::LoadFinished);
    connect(&link, &GroupLink::disconnected, this, &frmMain::connectionLost);
    connect(m_editing.get(), &GridEditing::callFailed, this,
            [this](const QString& what, const QString& why) { callFailed(what, why); });
}

// A delete of a null pointer does nothing, so dialogs never opened, or already gone, are skipped.
frmMain::~frmMain()
{
    // The dialogs go first: they call back into this window and its parts.
    for (QWidget* w :
         {static_cast<QWidget*>(m_newGroup.data()), static_cast<QWidget*>(m_addOne.data()),
          static_cast<QWidget*>(m_history.data())})
        delete w;
    // The log-on dialog and the server message window go after the three dialogs.
    if (m_logOn)
        delete m_logOn.data();
    if (m_msgBox)
        delete m_msgBox.data();
}

// ---- building the window ------------------------------------------------------------------

void frmMain::buildControls()
{
    // The rebar across the top: the toolbar band and the picture band.
    m_rebar = new QWidget(this);
    m_rebar->setObjectName(QStringLiteral("cReBar1"));
    auto* rebarLayout = new QHBoxLayout(m_rebar);
    rebarLayout->setContentsMargins(2, 2, 2, 2);
    m_toolbar = new QToolBar(m_rebar);
    m_toolbar->setObjectName(QStringLiteral("cToolbar1"));
    rebarLayout->addWidget(m_toolbar);
    rebarLayout->addStretch(1);
    m_picTest = new QLabel(m_rebar);
    m_picTest->setObjectName(QStringLiteral("picTest"));
    // A white Window colour with autoFillBackground gives the logo a white band whatever the style
    // paints around it.
    m_picTest->setAutoFillBackground(true);
    QPalette white = m_picTest->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_picTest->setPalette(white);
    m_picTest->setPixmap(picture(QStringLiteral("logo"), px(2955), px(825)));
    m_picTest->setMouseTracking(true);
    // The window filters the logo's events: a mouse move over it puts back the plain pointer (see
    // eventFilter).
    m_picTest->installEventFilter(this);
    rebarLayout->addWidget(m_picTest);

    // The totals strip.
    m_picGroups = new QWidget(this);
    m_picGroups->setObjectName(QStringLiteral("picGroups"));
    m_picGroups->setGeometry(twipsRect(10, 960, 7095, 315));
    auto* label1 = new QLabel(QStringLiteral("Total Groups :"), m_picGroups);
    label1->setObjectName(QStringLiteral("Label1"));
    label1->setGeometry(twipsRect(60, 0, 1395, 255));
    m_totalGroups = new QLabel(m_picGroups);
    m_totalGroups->setObjectName(QStringLiteral("lblTotalGroups"));
    m_totalGroups->setGeometry(twipsRect(1440, 0, 675, 255));
    auto* label2 = new QLabel(QStringLiteral("Total People :"), m_picGroups);
    label2->setObjectName(QStringLiteral("Label2"));
    label2->setGeometry(twipsRect(2280, 0, 1395, 255));
    m_totalPeople = new QLabel(m_picGroups);
    m_totalPeople->setObjectName(QStringLiteral("lblTotalPeople"));
    m_totalPeople->setGeometry(twipsRect(3660, 0, 675, 255));
    // Plain text, so the numbers shown are never read as rich text.
    for (QLabel* l : {m_totalGroups, m_totalPeople})
        l->setTextFormat(Qt::PlainText);

    // The grid.
    m_sgrid = new NolSGrid(this);
    m_sgrid->setObjectName(QStringLiteral("NolSGrid1"));
    m_sgrid->setGeometry(twipsRect(0, 1260, 10455, 6435));
    m_sgrid->view()->setAccessibleName(QStringLiteral("Groups and People"));
    // GroupGrid works on the NolSGrid view and on this window's own model; the window owns both
    // the GroupGrid and the model.
    m_grid = std::make_unique<GroupGrid>(m_sgrid, &m_model);
    // The grid calls this to add a person with the blocking link call; the returned value tells
    // the grid whether the server added them.
    m_grid->setAddPerson([this](const QString& email, const QString& first, const QString& last,
                                bool can1, bool can2, bool wendaro, const QString& group,
                                bool lastFlag) {
        // If the window is deleted during the call, no failure is shown, but the result is still
        // returned to the grid.
        QPointer<frmMain> self(this);
        const bool added =
            m_services.link.AddPerson(email, first, last, can1, can2, wendaro, group, lastFlag);
        if (self && !added)
            callFailed(
                QStringLiteral("The server did not add %1 to the group %2.").arg(email, group));
        return added;
    });

    buildSettingsPanel();

    // The status bar: three empty panes; nothing is written to it.
    auto* statusBar = new NolStatBar(this);
    statusBar->setObjectName(QStringLiteral("NolStatBar1"));
    m_statusBar = statusBar;

    // Out of sight: the focus taker and the pictures of the grid's pointers.
    m_text1 = new QLineEdit(this);
    m_text1->setObjectName(QStringLiteral("Text1"));
    m_text1->setGeometry(twipsRect(120, 7800, 1000, 285));
    // The keyboard focus rests here after an action on the grid; being out of
    // sight, it is no Tab stop.
    m_text1->setAccessibleName(QStringLiteral("Groups and People"));
    m_text1->setFocusPolicy(Qt::NoFocus);
    m_imgLink = new QLabel(this);
    m_imgLink->setObjectName(QStringLiteral("imgLink"));
    m_imgLink->setPixmap(picture(QStringLiteral("link"), 32));
    // Placed here first; Form_Load moves it far off to the left.
    m_imgLink->setGeometry(twipsRect(1200, 7800, 480, 480));
    m_imgDrag = new QLabel(this);
    m_imgDrag->setObjectName(QStringLiteral("imgDrag"));
    m_imgDrag->setPixmap(picture(QStringLiteral("drag"), 32));
    // Only its picture is used, as the grid editing's drag picture.
    m_imgDrag->hide();

    // The grid's context menu (its items are handled with the grid's editing).
    m_menu = new QMenu(QStringLiteral("mnuCutPaste"), this);
    m_menu->setObjectName(QStringLiteral("mnuCutPaste"));
    for (const char* item : {"Cut", "Copy", "Paste", "Delete"}) {
        QAction* a = m_menu->addAction(QString::fromLatin1(item));
        // Each item's object name is "mnu" and its text, for example "mnuDelete".
        a->setObjectName(QStringLiteral("mnu") + QString::fromLatin1(item));
    }
}

void frmMain::buildSettingsPanel()
{
    m_picSettings = new QWidget(this);
    m_picSettings->setObjectName(QStringLiteral("picSettings"));
    m_picSettings->setGeometry(twipsRect(0, 1260, 7215, 6435));
    m_picSettings->setAutoFillBackground(true);

    // These four helpers give every control of the panel the same naming and fonts; frame titles
    // are bold and blue.
    auto frame = [this](const char* name, const char* caption, qreal points, QRect place) {
        auto* box = new QGroupBox(QString::fromLatin1(caption), m_picSettings);
        box->setObjectName(QString::fromLatin1(name));
        box->setGeometry(place);
        box->setFont(verdana(points, true));
        box->setStyleSheet(QStringLiteral("QGroupBox { color: blue; }"));
        return box;
    };
    auto label = [](QWidget* parent, const QString& text, QRect place) {
        auto* l = new QLabel(text, parent);
        l->setGeometry(place);
        l->setFont(arial(9));
        return l;
    };
    auto button = [](QWidget* parent, const char* name, const char* text, QRect place) {
        auto* b = new QPushButton(QString::fromLatin1(text), parent);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(place);
        b->setFont(verdana(9.75, true));
        b->setAutoDefault(false);
        return b;
    };
    auto edit = [](QWidget* parent, const char* name, QRect place) {
        auto* e = new QLineEdit(parent);
        e->setObjectName(QString::fromLatin1(name));
        e->setGeometry(place);
        e->setFont(verdana(9));
        return e;
    };

    QGroupBox* frame1 =
        frame("Frame1", " System Administrator ", 9, twipsRect(120, 180, 3555, 2235));
    QLabel* passwordLabel =
        label(frame1, QStringLiteral("Log-On Password"), twipsRect(120, 300, 3000, 240));
    m_txtPassword = edit(frame1, "txtPassword", twipsRect(120, 540, 3000, 315));
    // Named by the labels above them, not by the box's title.
    passwordLabel->setBuddy(m_txtPassword);
    // The administrator's password: shown as dots, as in the log-on dialog.
    m_txtPassword->setEchoMode(QLineEdit::Password);
    auto* affEmail = label(frame1, QStringLiteral("System Administrator Email Address"),
                           twipsRect(120, 960, 3390, 240));
    affEmail->setObjectName(QStringLiteral("lblAffEmail"));
    m_txtNewRegEmail = edit(frame1, "txtNewRegEmail", twipsRect(120, 1200, 3000, 345));
    affEmail->setBuddy(m_txtNewRegEmail);
    m_btnApplyInfo = button(frame1, "btnApplyInfo", "Apply", twipsRect(2040, 1680, 1095, 435));
    // Apply starts disabled; EnablebtnApplyInfo enables it once both boxes have text.
    m_btnApplyInfo->setEnabled(false);

    QGroupBox* frame2 = frame("Frame2", " Get User Password ", 9, twipsRect(3780, 180, 3315, 2235));
    label(frame2, QStringLiteral("Get Password for 1 of your users"),
          twipsRect(180, 420, 3000, 240));
    QLabel* emailLabel =
        label(frame2, QStringLiteral("Email Address :"), twipsRect(180, 960, 3000, 240));
    m_txtEmail = edit(frame2, "txtEmail", twipsRect(180, 1200, 2955, 345));
    emailLabel->setBuddy(m_txtEmail);
    m_btnGetIt = button(frame2, "btnGetIt", "Get It", twipsRect(2040, 1680, 1095, 435));

    QGroupBox* frame5 =
        frame("Frame5", " Broadcast History ", 9.75, twipsRect(120, 2880, 3555, 2235));
    m_btnHistory =
        button(frame5, "btnBCastHistiry", "Get Broadcast History", twipsRect(300, 960, 2655, 435));

    connect(m_txtPassword, &QLineEdit::textChanged, this, &frmMain::EnablebtnApplyInfo);
    connect(m_txtNewRegEmail, &QLineEdit::textChanged, this, &frmMain::EnablebtnApplyInfo);
    // Queued like the other buttons, so the blocking ApplyAdminInfo call runs after the click has
    // ended.
    connect(m_btnApplyInfo, &QPushButton::clicked, this, &frmMain::btnApplyInfo_Click,
            Qt::QueuedConnection);
    connect(m_btnGetIt, &QPushButton::clicked, this, &frmMain::btnGetIt_Click,
            Qt::QueuedConnection);
    // Queued: the question waits with events flowing; the click is over by then.
    connect(m_btnHistory, &QPushButton::clicked, this, &frmMain::btnBCastHistiry_Click,
            Qt::QueuedConnection);
}

// Called from Form_Load; each action is stored in m_actions at the index of its ToolButton value,
// which toolAction reads.
void frmMain::SetUpToolBar()
{
    m_toolbar->setIconSize(QSize(32, 32));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    const struct
    {
        ToolButton button;
        const char* caption;
        const char* image;
    } buttons[] = {
        {ToolButton::NewGroup, "New Group", "newgroup"},
        {ToolButton::RefreshGrid, "Refresh Grid", "refresh"},
        {ToolButton::Settings, "Settings", "settings"},
        {ToolButton::Help, "Help", "help"},
    };
    for (const auto& b : buttons) {
        QAction* action = m_toolbar->addAction(pictureIcon(QString::fromLatin1(b.image)),
                                               QString::fromLatin1(b.caption));
        action->setObjectName(QString::fromLatin1(b.caption));
        action->setToolTip(QString::fromLatin1(b.caption));
        // Copied so the lambda captures the button value, not the loop's table entry.
        const ToolButton which = b.button;
        // Queued: a refresh waits with events flowing; the click is over by then.
        connect(
            action, &QAction::triggered, this, [this, which] { cToolbar1_ButtonClick(which); },
            Qt::QueuedConnection);
        m_actions[int(b.button)] = action;
    }
    // A first height of 960 twips; Form_Resize sets the rebar again at each resize.
    m_rebar->setGeometry(0, 0, width(), px(960));
}

QAction* frmMain::toolAction(ToolButton button) const
{
    return m_actions[int(button)];
}

// ---- start-up -------------------------------------------------------------------------------

void frmMain::Form_Load()
{
    // A second running instance only gets a warning; the start goes on.
    if (m_services.instanceLock.otherInstanceRunning())
        m_services.messages.show({QStringLiteral("Nolvar Grouping Tool Already Running."),
                                  QStringLiteral("Try Ctrl-Alt-Del, then End Task first.")},
                                 kCaption, MessageBoxes::Icon::Exclamation);
    // Moved 2000 twips to the left: out of sight, yet still there to take the focus.
    m_text1->move(px(-2000), m_text1->y());
    m_imgLink->move(px(-2000), m_imgLink->y());
    m_picSettings->hide();
    SetUpToolBar();
    m_grid->SetUpGrid(
        {picture(QStringLiteral("expanded"), 32), picture(QStringLiteral("contracted"), 32)});
    // The main window stays hidden until the first totals arrive; until then only the log-on
    // dialog is seen.
    hide();
    move(px(500), px(500));
    Form_Resize();

    auto* dialog = new frmLogOn(*this, m_services.settings, m_services.clock, m_services.messages);
    // Kept in m_logOn so the destructor deletes it.
    m_logOn = dialog;
    dialog->show();
}

void frmMain::endGroupTool()
{
    m_services.quit();
}

// ---- the server link ----------------------------------------------------------------------

void frmMain::SetServer(const QString& address, const QString& port)
{
    // A non-empty port set through setGroupPort overrides the port the caller passes.
    m_services.link.SetServer(address, m_groupPort.isEmpty() ? port : m_groupPort);
}

bool frmMain::LogOnAndLoad(const QString& clientCode, const QString& password)
{
    QPointer<frmMain> self(this);
    const bool ok = m_services.link.LogOnAndLoad(clientCode, password);
    // m_loading lets connectionLost tell a load cut short from a plain loss of the connection.
    if (self && ok)
        m_loading = true; // until the load's end, or a rejection (then no load follows)
    return ok;
}

groupservice::LogOnFailure frmMain::lastLogOnFailure() const
{
    return m_services.link.lastLogOnFailure();
}

QString frmMain::lastError() const
{
    return m_services.link.lastError();
}

void frmMain::setAdminPassword(const QString& password)
{
    m_txtPassword->setText(password);
}

void frmMain::TotalsReceived(qint64 totalGroups, qint64 totalPeople)
{
    // Shown first: the dialog ends the program when it closes over a hidden window.
    if (isHidden())
        show();
    // While the log-on dialog is open, the password typed there is kept in m_values for later
    // reloads before the dialog unloads.
    if (m_values.LogOnOpen && m_logOn) {
        m_values.LogOnPassword = m_logOn->txtLogOnPassword()->text();
        m_logOn->unload();
    }
    platform::showStatus(m_totalGroups, QString::number(totalGroups));
    platform::showStatus(m_totalPeople, QString::number(totalPeople));
}

void frmMain::GroupsReceived(const QList<groupservice::GroupRecord>& groups)
{
    // From the start of reloadGrid until its log-on call returns, rows that arrive are not added
    // to the grid.
    if (!m_ignoreLoad)
        m_grid->addGroups(groups);
}

void frmMain::PeopleReceived(const QString& groupName,
                             const QList<groupservice::PersonRecord>& people)
{
    if (!m_ignoreLoad)
        m_grid->addPeople(groupName, people);
}

void frmMain::LogOnRejected()
{
    m_loading = false;
    // During a reload the rejection is only noted; reloadGrid reports it once its log-on call has
    // returned.
    if (m_reloading) {
        m_reloadRejected = true;
        return;
    }
    // Otherwise the rejection goes to the log-on dialog while it is open; with it closed nothing
    // is shown.
    if (m_values.LogOnOpen && m_logOn)
        m_logOn->LogOnRejected();
}

void frmMain::LoadFinished()
{
    m_loading = false;
}

void frmMain::connectionLost(const QString& reason)
{
    // Read before clearing, to pick the message below.
    const bool wasLoading = m_loading;
    m_loading = false;
    // Our own ending of a load, a reload (which tells its own outcome) or the
    // log-on dialog (which shows its own errors) need no message here.
    if (m_abandoning || m_reloading || (m_values.LogOnOpen && m_logOn) || isHidden())
        return;
    // A call that failed because of this has told it already.
    if (!m_reportedError.isEmpty() && m_reportedError == reason) {
        m_reportedError.clear();
        return;
    }
    // Recorded so the same reason is not shown twice: if the next lost connection or call brings
    // reason "X" again, it is cleared silently, and a third "X" is shown again.
    m_reportedError = reason;
    // A load still running when the connection went means the grid holds only part of the rows.
    if (wasLoading)
        showFailure({QStringLiteral("The loading of groups and people stopped before it was "
                                    "complete."),
                     reason,
                     QStringLiteral("The grid shows only part of them. Press Refresh Grid to "
                                    "load them again.")});
    else
        showFailure({QStringLiteral("The connection to the server was lost."), reason,
                     QStringLiteral("The grid shows what the server last confirmed. Press "
                                    "Refresh Grid to log on again before you change anything.")});
}

// Empty lines, such as an empty reason, are dropped so the box shows no blank lines.
void frmMain::showFailure(const QStringList& lines)
{
    QStringList shown;
    for (const QString& line : lines)
        if (!line.isEmpty())
            shown << line;
    m_services.messages.show(shown, kCaption, MessageBoxes::Icon::Exclamation);
}

void frmMain::callFailed(const QString& what)
{
    // The reason is whatever the link last recorded as its error.
    callFailed(what, m_services.link.lastError());
}

void frmMain::callFailed(const QString& what, const QString& reason)
{
    QString why = reason;
    // The raw reason is stored, even empty, and connectionLost never matches an empty one; only
    // the text shown gets the sentence below.
    m_reportedError = why;
    if (why.isEmpty())
        why = QStringLiteral("The server gave no reason.");
    showFailure({what, why,
                 QStringLiteral("Nothing was changed in the grid. Try again; if it keeps "
                                "failing, press Refresh Grid to log on again.")});
}

// One message window is reused: a later message replaces its text and shows it again if it was
// hidden, and only the first opening centres it.
void frmMain::ServerMessage(const QString& text)
{
    if (!m_msgBox) {
        m_msgBox = new frmMsgBox(m_services.clock, this);
        m_msgBox->setMessage(text);
        m_msgBox->showCentred();
        return;
    }
    m_msgBox->setMessage(text);
    if (!m_msgBox->isVisible())
        m_msgBox->show();
}

void frmMain::HistoryReceived(const QString& count, const NolGroupTable& table)
{
    QList<QStringList> records;
    records.reserve(table.recordCount());
    // The table's records are numbered from 1 to recordCount(); they are copied in order for the
    // filler.
    for (int r = 1; r <= table.recordCount(); ++r)
        records.append(table.record(r));
    m_historyFiller->HistoryReceived(count, records);
}

void frmMain::AdminInfoReceived(const QString&, const QString&, const QString&, const QString&,
                                const QString&, const QString&, const QString&, const QString& v8,
                                const QString&, const QString&, const QString&, const QString&)
{
    // Of the twelve values only the eighth, the administrator's e-mail address, is used; it fills
    // the settings panel's e-mail box.
    m_txtNewRegEmail->setText(v8);
}

// ---- toolbar ----------------------------------------------------------------------------------

void frmMain::cToolbar1_ButtonClick(ToolButton button)
{
    // The arrow for the time of the click; then the grid's own pointers again.
    setScreenPointer(Qt::ArrowCursor);
    // The guard puts the pointer back on every way out of the switch, also when a reload returns
    // early.
    const auto restore = qScopeGuard([] { defaultScreenPointer(); });
    switch (button) {
    case ToolButton::NewGroup:
        openNewGroup();
        // The settings panel is hidden after the wizard has been opened or raised.
        m_picSettings->hide();
        break;
    case ToolButton::RefreshGrid:
        m_picSettings->hide();
        // No pause here; RefreshGrid reloads with a 1000 ms pause.
        reloadGrid(0);
        break;
    case ToolButton::Settings:
        m_picSettings->show();
        // Raised so the panel covers the grid, which has the same place.
        m_picSettings->raise();
        break;
    case ToolButton::Help:
        // The help page is asked from the server address in m_values, over http.
        NolToURL(QStringLiteral("http://") + m_values.RemoteIP +
                 QStringLiteral("/NolGroupingTool.htm"));
        break;
    }
}

bool frmMain::IsEmailInGroup(const QString& group, const QString& email)
{
    return m_grid->IsEmailInGroup(group, email);
}

bool frmMain::AddThisPersonToGroup(const QString& group, const QString& firstName,
                                   const QString& lastName, const QString& email, bool canBroadcast,
                                   bool broadcastToAll)
{
    return m_grid->AddThisPersonToGroup(group, firstName, lastName, email, canBroadcast,
                                        broadcastToAll);
}

void frmMain::addThisPersonToGroupThen(const QString& group, const QString& firstName,
                                       const QString& lastName, const QString& email,
                                       bool canBroadcast, bool broadcastToAll,
                                       std::function<void(bool added)> done)
{
    // A group not in the grid (first row 0) fails at once without a request, and done still gets
    // false.
    if (m_grid->FirstRowOfGroup(group) == 0) {
        if (done)
            done(false);
        return;
    }
    QPointer<frmMain> self(this);
    // The server's answer comes later through the callback; the grid changes only after the server
    // confirms the person was added.
    m_services.link.requestAddPerson(
        email, firstName, lastName, canBroadcast, broadcastToAll, true, group, false, this,
        [self, group, firstName, lastName, email, canBroadcast, broadcastToAll,
         done](const groupservice::Outcome& outcome) {
            // With the window gone, neither the grid nor done is touched.
            if (!self)
                return;
            if (!outcome.done()) {
                self->callFailed(
                    QStringLiteral("The server did not add %1 to the group %2.").arg(email, group),
                    outcome.error);
            } else {
                self->m_grid->personAdded(group, firstName, lastName, email, canBroadcast,
                                          broadcastToAll);
            }
            // done runs after failure and success alike, once the grid has been updated.
            if (done)
                done(outcome.done());
        });
}

void frmMain::ClearGridAndRefresh()
{
    // Clearing is left to reloadGrid, which empties the grid before it logs on again.
    RefreshGrid();
}

void frmMain::NolToURL(const QString& address)
{
    m_services.shell.open(address);
}

void frmMain::RefreshGrid()
{
    reloadGrid(1000);
}

void frmMain::abandonLoad()
{
    if (m_loading) {
        // Closing the connection drops every event of the load still queued.
        m_abandoning = true;
        // m_abandoning is true only around this call, so the lost connection it causes shows no
        // message.
        m_services.link.Disconnect();
        m_abandoning = false;
        m_loading = false;
    }
}

void frmMain::reloadGrid(int pauseMs)
{
    // A reload already running skips this one.
    if (m_reloading)
        return; // the reload running now loads everything anyway
    QPointer<frmMain> self(this);
    m_reloading = true;
    // Both flags stay set through the clear, the pause and the log-on, so a lost connection shows
    // no message and arriving rows are not added.
    m_ignoreLoad = true;
    abandonLoad();
    // Emptied before the pause, so the grid stays empty while it waits.
    m_grid->ClearGrid();
    if (pauseMs > 0) {
        m_services.clock.waitFor(pauseMs);
        // The window may be deleted during the wait; everything after uses its members.
        if (!self)
            return;
    }
    // Reset just before the log-on, so only a rejection of this log-on counts.
    m_reloadRejected = false;
    const bool ok = m_services.link.LogOnAndLoad(kClientCode, m_values.LogOnPassword);
    if (!self)
        return;
    // Cleared only after the log-on call returns, so events that came in during it were still
    // treated as part of the reload.
    m_reloading = false;
    m_ignoreLoad = false;
    if (!ok) {
        const QString why = m_services.link.lastError();
        // Stored so a lost connection with the same reason is not shown a second time.
        m_reportedError = why;
        showFailure({QStringLiteral("The groups and people could not be loaded again."), why,
                     QStringLiteral("Check that the server is running and can be reached, then "
                                    "press Refresh Grid.")});
    } else if (m_reloadRejected) {
        // LogOnAndLoad succeeded but LogOnRejected came during it: the kept password no longer
        // works.
        showFailure({QStringLiteral("The server no longer accepts the log-on password typed at "
                                    "log-on, so the grid could not be loaded again."),
                     QStringLiteral("Close the group tool and log on again with the current "
                                    "password.")});
    } else {
        // Only an accepted log-on starts a load, whose end or rejection clears m_loading again.
        m_loading = true;
    }
}

// ---- the dialogs ------------------------------------------------------------------------------

frmNewGroup* frmMain::openNewGroup(const QString& group)
{
    // The wizard is made only when m_newGroup is empty (never opened, or deleted); otherwise the
    // open one is reused.
    const bool opened = !m_newGroup;
    if (opened) {
        frmNewGroup::Services services{
            m_services.clock, m_services.shell, *m_prompter, *m_ftpClient, *this, [this] {
                // Given as a function, so the FTP settings and stored fingerprint are read anew at
                // each use.
                return uploadTarget();
            }};
        m_newGroup = new frmNewGroup(services, this);
        watchWindow(m_newGroup);
    }
    // A given group name is put in only while no upload runs, so an upload in progress keeps its
    // name.
    if (!group.isEmpty() && !m_newGroup->isUploading())
        m_newGroup->setGroupName(group, false);
    showToFront(m_newGroup, opened);
    return m_newGroup;
}

frmAddOne* frmMain::openAddOne(const QString& group)
{
    const bool opened = !m_addOne;
    if (opened) {
        m_addOne = new frmAddOne(*this, *m_prompter, this);
        watchWindow(m_addOne);
    }
    // Set each time, even to an empty name, so a reused dialog never shows an earlier group.
    m_addOne->txtGroupName()->setText(group);
    showToFront(m_addOne, opened);
    return m_addOne;
}

groupservice::UploadCredentialResult frmMain::UploadCredential()
{
    return m_services.link.GetUploadCredential();
}

UploadTarget frmMain::uploadTarget() const
{
    const FtpSettings ftp = FtpSettings::read(m_services.settings);
    // The FTP pickup shows the group service's certificate.
    const QString fingerprint = platform::normalizedFingerprint(m_services.settings.read(
        QString::fromLatin1(kToolSettingsApp), QString::fromLatin1(kToolSettingsSection),
        ServerCertificateTrust::kKey));
    // A port known in m_values wins over the stored FTP port; the host is the server's address
    // from m_values.
    return UploadTarget{m_values.RemoteIP, m_values.FTPPort.isEmpty() ? ftp.port : m_values.FTPPort,
                        ftp.user, ftp.password, fingerprint};
}

void frmMain::setPrompter(Prompter& prompter)
{
    // Dialogs already made keep the prompter they were given when they were made.
    m_prompter = &prompter;
    m_editing->setPrompter(prompter);
}

void frmMain::setFtpClient(components::FtpClient& ftp)
{
    m_ftpClient = &ftp;
}

frmNewGroup* frmMain::newGroupWizard() const
{
    return m_newGroup.data();
}

frmAddOne* frmMain::addOneDialog() const
{
    return m_addOne.data();
}

frmHistory* frmMain::historyWindow() const
{
    // Open from its load until it is closed (Exit or its close button).
    frmHistory* open = frmHistory::current();
    // frmHistory::current() may be a history window of another owner; only this window's m_history
    // counts.
    return open && open == m_history ? open : nullptr;
}

void frmMain::btnBCastHistiry_Click()
{
    if (m_askingHistory)
        return; // the question or the request of an earlier click is still on its way
    // Cleared on a No and when the request's outcome arrives, so clicks in between are ignored.
    m_askingHistory = true;
    QPointer<frmMain> self(this);
    m_prompter->askThen(historyConfirmation(), [self](bool yes) {
        if (!self)
            return;
        if (!yes) {
            self->m_askingHistory = false;
            return;
        }
        // The answer comes before the history's rows, so the window opened
        // then is there to take them.
        self->m_services.link.requestGetBroadcastHistory(
            self, [self](const groupservice::Outcome& outcome) {
                if (!self)
                    return;
                self->m_askingHistory = false;
                if (!outcome.done()) {
                    self->callFailed(
                        QStringLiteral("The broadcast history could not be retrieved."),
                        outcome.error);
                    return;
                }
                // Opened only after the request succeeded.
                self->openHistory();
            });
    });
}

void frmMain::openHistory()
{
    frmHistory* open = historyWindow();
    if (open) {
        // A new retrieval starts from an empty window.
        open->clearRows();
        // The caption goes back to the first one, as for a new window.
        open->setCaption(QString::fromLatin1(kHistoryFirstCaption));
    } else {
        m_history = new frmHistory(m_services.shell, *m_prompter, this);
        watchWindow(m_history);
    }
    // Centred only when the window was just made.
    showToFront(m_history, !open);
}

// ---- settings panel ---------------------------------------------------------------------------

void frmMain::EnablebtnApplyInfo()
{
    // Apply is enabled only while both the password and the e-mail box have text.
    m_btnApplyInfo->setEnabled(!m_txtPassword->text().isEmpty() &&
                               !m_txtNewRegEmail->text().isEmpty());
}

void frmMain::btnApplyInfo_Click()
{
    const QString empty;
    QPointer<frmMain> self(this);
    // On success the button stays disabled until either box is edited again.
    m_btnApplyInfo->setEnabled(false);
    // Besides the fixed first value, only the e-mail address and the password carry text; the six
    // other text fields go empty.
    const bool stored = m_services.link.ApplyAdminInfo(
        QStringLiteral("Nolvar"), empty, empty, empty, empty, empty, empty,
        m_txtNewRegEmail->text(), true, m_txtPassword->text());
    // If the window is deleted during the call, nothing more is done.
    if (!self)
        return;
    if (!stored) {
        // The button comes back so that the administrator can try again.
        EnablebtnApplyInfo();
        callFailed(QStringLiteral("The administrator's e-mail address and password were not "
                                  "stored."));
    }
}

void frmMain::btnGetIt_Click()
{
    const QString email = m_txtEmail->text();
    // An empty box does nothing: no question and no request.
    if (email.isEmpty())
        return;
    // The server keeps no password it could send back: it gives the user a
    // new one, so the administrator is asked first.
    QPointer<frmMain> self(this);
    m_prompter->askThen(
        Prompt{{QStringLiteral("Reset the password of %1? The old password stops working.")
                    .arg(email)},
               kCaption,
               Prompt::Icon::Question,
               Prompt::Buttons::YesNo},
        [self, email](bool yes) {
            if (!yes || !self)
                return;
            self->m_services.link.requestGetUserPassword(
                email, self, [self, email](const groupservice::Outcome& outcome) {
                    // Only a failure is reported; a reset that succeeded shows nothing here.
                    if (self && !outcome.done())
                        self->callFailed(
                            QStringLiteral("The password of %1 was not reset.").arg(email),
                            outcome.error);
                });
        });
}

// ---- resizing -------------------------------------------------------------------------------

void frmMain::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The layout follows every size change, including those the system makes.
    Form_Resize();
}

// The rebar gets the full width and at least 900 twips of height, more when its contents need it.
void frmMain::Form_Resize()
{
    // Each step on its own; a size that comes out negative leaves that part alone.
    if (m_rebar)
        m_rebar->setGeometry(0, 0, width(), std::max(m_rebar->sizeHint().height(), px(900)));
    // The layout is worked out from the outer frame size, frame included, in twips.
    const QSize outer = frameGeometry().size();
    const MainLayout layout = mainLayoutFor(platform::pixelsToTwips(outer.width()),
                                            platform::pixelsToTwips(outer.height()));
    auto place = [](QWidget* w, const QRect& twips) {
        if (!w || twips.width() < 0 || twips.height() < 0)
            return;
        w->setGeometry(twipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
    };
    place(m_sgrid, layout.grid);
    place(m_picSettings, layout.settings);
    // The totals strip keeps its height and takes the grid's width.
    if (m_picGroups && layout.groupsWidth >= 0)
        m_picGroups->resize(px(layout.groupsWidth), m_picGroups->height());
    if (m_statusBar) {
        // A 300-twip strip along the bottom edge of the window's inside.
        const int h = px(300);
        m_statusBar->setGeometry(0, height() - h, width(), h);
    }
}

void frmMain::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // A close that a handler refused changes nothing.
    if (!event->isAccepted())
        return;
    m_closed = true;
    // Queued, so the check runs once the close has finished and the window is hidden.
    QMetaObject::invokeMethod(this, &frmMain::endWhenNoWindowIsLeft, Qt::QueuedConnection);
}

void frmMain::showEvent(QShowEvent* event)
{
    // A shown window is no longer closed, so dialogs that hide no longer end the program.
    m_closed = false;
    QWidget::showEvent(event);
}

void frmMain::endWhenNoWindowIsLeft()
{
    // Only a closed main window that is not shown again can end the program.
    if (!m_closed || isVisible())
        return;
    for (QWidget* w :
         {static_cast<QWidget*>(m_newGroup.data()), static_cast<QWidget*>(m_addOne.data()),
          static_cast<QWidget*>(m_history.data())})
        if (w && w->isVisible())
            return;
    // Reset first, so checks still queued do not call quit a second time.
    m_closed = false;
    m_services.quit();
}

void frmMain::watchWindow(QWidget* window)
{
    // The window filters the dialog's events so that its hiding or closing triggers the end check.
    window->installEventFilter(this);
}

// After the main window has closed, every Hide or Close of a watched dialog queues the end check,
// which decides whether any window is left; the logo's events never count.
bool frmMain::eventFilter(QObject* watched, QEvent* event)
{
    // A window of the program closed: the program ends with the last one.
    if (m_closed && (event->type() == QEvent::Hide || event->type() == QEvent::Close) &&
        watched != m_picTest)
        QMetaObject::invokeMethod(this, &frmMain::endWhenNoWindowIsLeft, Qt::QueuedConnection);
    // Moving the mouse over the logo removes every override pointer.
    if (watched == m_picTest && event->type() == QEvent::MouseMove)
        defaultScreenPointer();
    return QWidget::eventFilter(watched, event);
}

} // namespace grouptool
