#pragma once

#include "newgroup.h"
#include "peoplelist.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class NolSGrid;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace components {
class FtpClient;
}
namespace platform {
class Clock;
class Shell;
class Timer;
} // namespace platform

namespace grouptool {

class MainWindowLink;
class Prompter;
class frmUploading;

// "Add New Group": the new-group wizard. Names the group, loads and reviews a
// people list and uploads it (NewGroupUploader). Opened empty by "New Group",
// or by "Add Many" with the group's name filled in and locked
// (setGroupName(name, false)). Deletes itself when closed; it can't be closed
// while an upload runs.
class frmNewGroup : public QWidget, private NewGroupUi
{
    Q_OBJECT
public:
    struct Services
    {
        platform::Clock& clock;
        platform::Shell& shell;
        Prompter& prompter;
        components::FtpClient& ftp;
        MainWindowLink& mainWindow;
        // The address and log-on of the upload, asked for when it starts.
        std::function<UploadTarget()> uploadTarget;
    };
    explicit frmNewGroup(const Services& services, QWidget* parent = nullptr);
    ~frmNewGroup() override;

    // "Add Many": the group's name, and the name box locked.
    void setGroupName(const QString& name, bool editable);

    // The wizard's values as the upload file carries them.
    NewGroupForm form() const;

    // The file dialog of "Locate File" (tests replace it): gives the chosen
    // file, or nothing when cancelled.
    std::function<std::optional<QString>()> chooseFile;

    QLineEdit* txtDeptName() const { return m_txtDeptName; }
    QCheckBox* chkCanBCast() const { return m_chkCanBCast; }
    QComboBox* cmbMessengerType() const { return m_cmbMessengerType; }
    QCheckBox* chkAutoAdd() const { return m_chkAutoAdd; }
    QLabel* picPeople() const { return m_picPeople; }
    QPushButton* btnLocate() const { return m_btnLocate; }
    QLabel* clickHere() const { return m_clickHere; }
    QLabel* lblMany() const { return m_lblMany; }
    NolSGrid* NolSGrid1() const { return m_grid; }
    QToolButton* btnPrint() const { return m_btnPrint; }
    QPushButton* Command1() const { return m_command1; }
    QPushButton* btnGO() const { return m_btnGO; }
    QFrame* frameOneMomentPlease() const { return m_frameOneMoment; }
    QLabel* lblCount() const { return m_lblCount; }
    frmUploading* uploadingWindow() const { return m_uploading.data(); }
    PeopleListPanel& peopleList() { return *m_list; }
    bool isUploading() const;

    // The drop on picPeople, as the window receives it.
    void dropFiles(const QStringList& paths);
    void locateFile();
    void createGroup();

    // The window is a little taller than its first design (7470) so that
    // the people-list panel's texts fit in the fonts the system has.
    static constexpr int kWidthTwips = 8925;
    static constexpr int kHeightTwips = 7800;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // NewGroupUi
    void showUploading() override;
    bool isUploadingOpen() const override;
    void closeUploading() override;
    void showOneMomentPlease() override;
    void closeWizard() override;

    void buildPanels();
    void setUpReviewGrid();
    void showFileError(const QString& error);
    // "Click Here": the example people list opens in the text editor.
    void showExampleList();
    std::optional<QString> runFileDialog();

    Services m_services;
    std::unique_ptr<PeopleListPanel> m_list;
    std::unique_ptr<NewGroupUploader> m_uploader;
    std::unique_ptr<platform::Timer> m_tmrCountUp;
    QPointer<frmUploading> m_uploading;
    QString m_lastChosenFile;
    bool m_wizardCloses = false;

    QLineEdit* m_txtDeptName = nullptr;
    QComboBox* m_cmbMessengerType = nullptr;
    QLabel* m_lblMessengerType = nullptr;
    QCheckBox* m_chkCanBCast = nullptr;
    QLabel* m_chkCanBCastText = nullptr;
    QGroupBox* m_frameAuthority = nullptr;
    QRadioButton* m_optBCasts[2] = {};
    QCheckBox* m_chkDoNotInvite = nullptr;
    QLineEdit* m_txtFromName = nullptr;
    QLineEdit* m_txtFromEmailAddress = nullptr;
    QLineEdit* m_txtSubject = nullptr;
    QPlainTextEdit* m_txtBody = nullptr;
    QLineEdit* m_txtLink = nullptr;
    QCheckBox* m_chkAutoAdd = nullptr;
    QLabel* m_picPeople = nullptr;
    QPushButton* m_btnLocate = nullptr;
    QLabel* m_clickHere = nullptr;
    QLabel* m_lblMany = nullptr;
    NolSGrid* m_grid = nullptr;
    QToolButton* m_btnPrint = nullptr;
    QPushButton* m_command1 = nullptr;
    QPushButton* m_btnGO = nullptr;
    QFrame* m_frameOneMoment = nullptr;
    QLabel* m_lblCount = nullptr;
};

} // namespace grouptool
