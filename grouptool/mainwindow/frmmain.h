#pragma once

#include "grouptool/common/frmmsgbox.h"
#include "grouptool/common/runvalues.h"
#include "grouptool/dialogs/frmlogon.h"
#include "grouptool/dialogs/mainwindowlink.h"
#include "grouptool/dialogs/newgroup.h"
#include "grouptool/mainwindow/grouplink.h"
#include "grouptool/model/groupmodel.h"

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class NolSGrid;
class NolGroupTable;
class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolBar;

namespace components {
class FtpClient;
class NolFTP;
} // namespace components

namespace platform {
class Clock;
class InstanceLock;
class SettingsStore;
class Shell;
} // namespace platform

namespace grouptool {

class GridEditing;
class GroupGrid;
class HistoryFiller;
class MessageBoxes;
class Prompter;
class frmAddOne;
class frmHistory;
class frmMsgBox;
class frmNewGroup;

// Where the main window's resizing puts the grid, the settings panel and the
// totals strip, in twips, for the window's outer size in twips. The grid and
// the panel fill the window below the totals strip: top 1260, left 0, width =
// window width - 120, height = window height - 2010; the strip is as wide.
// Sizes can come out negative for a tiny window; the caller then leaves that
// part where it was.
struct MainLayout
{
    QRect grid;
    QRect settings;
    int groupsWidth = 0;
};
MainLayout mainLayoutFor(int widthTwips, int heightTwips);

// What the main window works with; all must outlive it.
struct MainWindowServices
{
    platform::Clock& clock;
    platform::SettingsStore& settings;
    platform::Shell& shell;
    MessageBoxes& messages;
    platform::InstanceLock& instanceLock;
    GroupLink& link; // NolGroupCOM1
    // Ends the group tool (default: QCoreApplication::exit(0)).
    std::function<void()> quit;
};

// frmMain, "Nolvar Grouping Tool": the toolbar (New Group, Refresh Grid,
// Settings, Help), the totals strip, the grid of groups and people, the
// settings panel over the grid, and the status bar. It starts hidden and opens
// the log-on dialog; the first totals from the server show it and close the
// dialog. Every server event reaches the window through the link.
class frmMain : public QWidget, public LogOnHost, public MainWindowLink
{
    Q_OBJECT
public:
    explicit frmMain(MainWindowServices services, QWidget* parent = nullptr);
    ~frmMain() override;

    static constexpr int kWidthTwips = 10410;
    static constexpr int kHeightTwips = 8445;

    // Start-up: the single-copy warning, the toolbar, the grid, then the
    // log-on dialog (the window itself stays hidden).
    void Form_Load();

    // ---- the routines other windows call ------------------------------------------------
    GroupGrid& grid() { return *m_grid; }
    // The groups and people (shown by the grid).
    GroupModel& model() { return m_model; }
    // The mouse editing of the grid (its menu is mnuCutPaste).
    GridEditing& editing() { return *m_editing; }
    NolSGrid* NolSGrid1() const { return m_sgrid; }
    // Empties the grid, waits one second with events flowing, and logs on and
    // loads again with the password typed at log-on.
    void RefreshGrid();
    // The one way the grid is loaded again ("Refresh Grid", the wizard's
    // reload): a load still on its way is abandoned (its late rows never reach
    // the new grid), the grid is emptied, after `pauseMs` the group tool logs
    // on and loads again. A failure is shown to the administrator. A reload
    // asked for while one runs is left to the running one.
    void reloadGrid(int pauseMs);
    // True while a load's rows are still arriving.
    bool loading() const { return m_loading; }
    // MainWindowLink: what the dialogs call.
    bool IsEmailInGroup(const QString& group, const QString& email) override;
    bool AddThisPersonToGroup(const QString& group, const QString& firstName,
                              const QString& lastName, const QString& email, bool canBroadcast,
                              bool broadcastToAll) override;
    void addThisPersonToGroupThen(const QString& group, const QString& firstName,
                                  const QString& lastName, const QString& email, bool canBroadcast,
                                  bool broadcastToAll,
                                  std::function<void(bool added)> done) override;
    void ClearGridAndRefresh() override;
    groupservice::UploadCredentialResult UploadCredential() override;
    // Opens an address with the user's default program.
    void NolToURL(const QString& address);

    // ---- the dialogs ------------------------------------------------------------------------
    // The new-group wizard, shown without blocking. Empty group: "New Group",
    // the name box free. A group ("Add Many" on its header row): its name in
    // the name box, which can't be edited. A wizard already open is brought
    // to the front (with the group's name, unless it is uploading).
    frmNewGroup* openNewGroup(const QString& group = QString());
    // "Add One" on a group's header row: the add-person dialog for that
    // group, shown without blocking; one already open takes the group.
    frmAddOne* openAddOne(const QString& group);
    // Where and as whom the new-group upload logs on: the server's address as
    // typed at log-on, the FTP port and account from the settings.
    UploadTarget uploadTarget() const;
    // What asks the administrator Yes/No and shows the dialogs' messages
    // (default: message boxes waited for on the clock).
    void setPrompter(Prompter& prompter);
    // The FTP client of the upload (default: NolFTP1).
    void setFtpClient(components::FtpClient& ftp);
    components::NolFTP& NolFTP1() { return *m_ftp; }

    // ---- LogOnHost ------------------------------------------------------------------------
    RunValues& runValues() override { return m_values; }
    void SetServer(const QString& address, const QString& port) override;
    bool LogOnAndLoad(const QString& clientCode, const QString& password) override;
    groupservice::LogOnFailure lastLogOnFailure() const override;
    QString lastError() const override;
    void setAdminPassword(const QString& password) override;
    bool mainWindowVisible() const override { return isVisible(); }
    void endGroupTool() override;
    // The group service's port for every log-on; empty (the default) is "1959".
    void setGroupPort(const QString& port) { m_groupPort = port; }

    // ---- server events -------------------------------------------------------------------
    void TotalsReceived(qint64 totalGroups, qint64 totalPeople);
    void GroupsReceived(const QList<groupservice::GroupRecord>& groups);
    void PeopleReceived(const QString& groupName, const QList<groupservice::PersonRecord>& people);
    void LogOnRejected();
    void ServerMessage(const QString& text);
    // The broadcast history fills the open history window row by row.
    void HistoryReceived(const QString& count, const NolGroupTable& table);
    // The connection went away; the load ended.
    void connectionLost(const QString& reason);
    void LoadFinished();
    void AdminInfoReceived(const QString& v1, const QString& v2, const QString& v3,
                           const QString& v4, const QString& v5, const QString& v6,
                           const QString& v7, const QString& v8, const QString& v9,
                           const QString& v10, const QString& v11, const QString& v12);

    // ---- toolbar and settings panel -------------------------------------------------------
    enum class ToolButton
    {
        NewGroup,
        RefreshGrid,
        Settings,
        Help,
    };
    void cToolbar1_ButtonClick(ToolButton button);
    void btnApplyInfo_Click();
    void btnGetIt_Click();
    void EnablebtnApplyInfo();
    // "Get Broadcast History": asks, asks the server, opens the history window.
    void btnBCastHistiry_Click();
    // Opens the history window (or empties the open one) for the rows to come.
    void openHistory();

    // ---- controls (for the other windows and the tests) ------------------------------------
    frmLogOn* logOnDialog() const { return m_logOn; }
    frmMsgBox* messageBox() const { return m_msgBox; }
    QToolBar* cToolbar1() const { return m_toolbar; }
    QAction* toolAction(ToolButton button) const;
    QWidget* cReBar1() const { return m_rebar; }
    QLabel* picTest() const { return m_picTest; }
    QWidget* picGroups() const { return m_picGroups; }
    QLabel* lblTotalGroups() const { return m_totalGroups; }
    QLabel* lblTotalPeople() const { return m_totalPeople; }
    QWidget* picSettings() const { return m_picSettings; }
    QLineEdit* txtPassword() const { return m_txtPassword; }
    QLineEdit* txtNewRegEmail() const { return m_txtNewRegEmail; }
    QPushButton* btnApplyInfo() const { return m_btnApplyInfo; }
    QLineEdit* txtEmail() const { return m_txtEmail; }
    QPushButton* btnGetIt() const { return m_btnGetIt; }
    QPushButton* btnBCastHistiry() const { return m_btnHistory; }
    QWidget* NolStatBar1() const { return m_statusBar; }
    QLineEdit* Text1() const { return m_text1; }
    QLabel* imgLink() const { return m_imgLink; }
    QLabel* imgDrag() const { return m_imgDrag; }
    QMenu* mnuCutPaste() const { return m_menu; }
    frmNewGroup* newGroupWizard() const;
    frmAddOne* addOneDialog() const;
    frmHistory* historyWindow() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    // Closing the main window ends the program once no other of its windows
    // (the wizard, the add-person dialog, the history) is open.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shows a failure in this window: what happened, why, what to do.
    void showFailure(const QStringList& lines);
    // A call of the server link that gave false: `what` says what was not done.
    void callFailed(const QString& what);
    // The same with the reason the answer gave.
    void callFailed(const QString& what, const QString& reason);
    // Ends the load on its way, if any: its events no longer reach the grid.
    void abandonLoad();
    void endWhenNoWindowIsLeft();
    void watchWindow(QWidget* window);
    void buildControls();
    void buildSettingsPanel();
    void SetUpToolBar();
    void Form_Resize();

    MainWindowServices m_services;
    RunValues m_values;
    QString m_groupPort;
    NolSGrid* m_sgrid = nullptr;
    GroupModel m_model;
    std::unique_ptr<GroupGrid> m_grid;
    std::unique_ptr<GridEditing> m_editing;
    QPointer<frmLogOn> m_logOn;
    QPointer<frmMsgBox> m_msgBox;
    std::unique_ptr<Prompter> m_ownPrompter;
    Prompter* m_prompter = nullptr;
    std::unique_ptr<components::NolFTP> m_ftp;
    components::FtpClient* m_ftpClient = nullptr;
    std::unique_ptr<HistoryFiller> m_historyFiller;
    QPointer<frmNewGroup> m_newGroup;
    QPointer<frmAddOne> m_addOne;
    QPointer<frmHistory> m_history;
    bool m_askingHistory = false;
    bool m_closed = false;         // the main window was closed by the administrator
    bool m_loading = false;        // a load's rows are arriving
    bool m_ignoreLoad = false;     // a reload abandoned the load; the new one has not begun
    bool m_reloading = false;      // reloadGrid() runs
    bool m_reloadRejected = false; // the server refused the password during a reload
    bool m_abandoning = false;     // our own Disconnect(): not a lost connection
    QString m_reportedError;       // the reason in the last failure shown

    QWidget* m_rebar = nullptr;
    QToolBar* m_toolbar = nullptr;
    QAction* m_actions[4] = {};
    QLabel* m_picTest = nullptr;
    QWidget* m_picGroups = nullptr;
    QLabel* m_totalGroups = nullptr;
    QLabel* m_totalPeople = nullptr;
    QWidget* m_picSettings = nullptr;
    QLineEdit* m_txtPassword = nullptr;
    QLineEdit* m_txtNewRegEmail = nullptr;
    QPushButton* m_btnApplyInfo = nullptr;
    QLineEdit* m_txtEmail = nullptr;
    QPushButton* m_btnGetIt = nullptr;
    QPushButton* m_btnHistory = nullptr;
    QWidget* m_statusBar = nullptr;
    QLineEdit* m_text1 = nullptr;
    QLabel* m_imgLink = nullptr;
    QLabel* m_imgDrag = nullptr;
    QMenu* m_menu = nullptr;
};

} // namespace grouptool
