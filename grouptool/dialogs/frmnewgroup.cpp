/*
 * Builds the "Add New Group" window: visible panels for the group name, broadcast authority,
 * people list and upload, plus hidden panels whose controls only supply values to the upload form.
 * A PeopleListPanel loads the people list from a drop or a file choice. The constructor wires its
 * row, count and failure signals into the review grid, the count label and the prompter. "Create
 * Group" gathers every control into a NewGroupForm with form() and passes it, with the data folder
 * and the upload target, to NewGroupUploader. The uploader calls back through the NewGroupUi
 * overrides to show the uploading window and the waiting frame and to close the wizard. While the
 * uploader is busy, a close is refused unless closeWizard set m_wizardCloses first.
 */
#include "frmnewgroup.h"

#include "datafolder.h"
#include "frmuploading.h"
#include "grouptool/common/prompt.h"
#include "grouptool/common/windowplace.h"

#include "components/grid/nolsgrid.h"
#include "platform/accessibility.h"
#include "platform/clock.h"
#include "platform/keyboardlink.h"
#include "platform/screenscale.h"
#include "platform/twips.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <limits>

namespace grouptool {

namespace {

// Every panel rectangle below is given in twips; this converts one coordinate with the platform's
// twip-to-pixel rule.
int px(int twips)
{
    return platform::twipsToPixels(twips);
}

QFont verdana(double points, bool bold = false)
{
    QFont font(QStringLiteral("Verdana"));
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// Each of x, y, width and height is converted on its own, so a design rectangle such as {0, 60,
// 8835, 975} keeps its twip layout on any screen; the object name becomes "Panel_" plus the index,
// e.g. "Panel_1".
QGroupBox* panel(QWidget* parent, int index, const QString& heading, QRect twips)
{
    auto* box = new QGroupBox(heading, parent);
    box->setObjectName(QStringLiteral("Panel_%1").arg(index));
    box->setAlignment(Qt::AlignHCenter);
    box->setFont(verdana(9.75, true));
    box->setGeometry(px(twips.x()), px(twips.y()), px(twips.width()), px(twips.height()));
    return box;
}

// Labels wrap by default; the callers that need one line (the link, "Verify that the list is OK")
// turn wrapping off again.
QLabel* label(QWidget* parent, const char* name, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setFont(verdana(8.25));
    l->setWordWrap(true);
    return l;
}

// Grey background for the disabled email fields of the hidden notification panel.
const QString kGrey = QStringLiteral("background-color: rgb(192, 192, 192);");

} // namespace

// m_uploader gets this window as its NewGroupUi, so upload progress comes back through
// showUploading, showOneMomentPlease, closeWizard and the others below; the members are built in
// their declared order, so m_list and the clock exist before the uploader and timer need them.
frmNewGroup::frmNewGroup(const Services& services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_services(services),
      m_list(std::make_unique<PeopleListPanel>(services.clock, services.shell)),
      m_uploader(std::make_unique<NewGroupUploader>(services.clock, services.prompter, services.ftp,
                                                    services.mainWindow,
                                                    static_cast<NewGroupUi&>(*this))),
      m_tmrCountUp(services.clock.createTimer(this))
{
    setObjectName(QStringLiteral("frmNewGroup"));
    // Closing deletes the window; locateFile and the destructor's QPointer checks rely on this.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Add New Group"));
    platform::makeAccessibleWindow(this);
    setFont(verdana(8.25));
    resize(px(kWidthTwips), px(kHeightTwips));
    // The widget pointers are all null until buildPanels sets them, so it has to run before the
    // load steps below dereference them.
    buildPanels();

    // Load.
    m_cmbMessengerType->hide();
    m_lblMessengerType->hide();
    m_frameAuthority->hide();
    m_frameOneMoment->hide();
    // These fields sit on a hidden panel and are never filled here; form() passes their current
    // text, which starts empty.
    for (QWidget* w :
         {static_cast<QWidget*>(m_txtFromName), static_cast<QWidget*>(m_txtFromEmailAddress),
          static_cast<QWidget*>(m_txtSubject), static_cast<QWidget*>(m_txtBody),
          static_cast<QWidget*>(m_txtLink)}) {
        w->setEnabled(false);
        w->setStyleSheet(kGrey);
    }
    m_cmbMessengerType->addItems(messengerTypes());
    m_cmbMessengerType->setCurrentIndex(0);
    m_txtDeptName->clear();
    // A checked box makes form() write autoAdd = 1.
    m_chkAutoAdd->setChecked(true);
    m_txtLink->clear();
    setUpReviewGrid();

    // The waiting frame's counter ticks once a second; showOneMomentPlease starts the timer and
    // closeEvent stops it.
    m_tmrCountUp->setInterval(1000);
    connect(m_tmrCountUp.get(), &platform::Timer::timeout, this,
            [this] { m_lblCount->setText(QString::number(m_lblCount->text().toInt() + 1)); });

    connect(m_list.get(), &PeopleListPanel::rowsCleared, this, [this] { m_grid->Clear(); });
    // The index points into m_list->rows(); field c of that row is written to grid column c for c
    // from 1 to ListFields::kCapacity, in the row AddRow returns.
    connect(m_list.get(), &PeopleListPanel::rowAdded, this, [this](int index) {
        const ListFields& row = m_list->rows().at(index);
        const int r = m_grid->AddRow();
        for (int c = 1; c <= ListFields::kCapacity; ++c)
            m_grid->CellText(r, c, row.at(c));
    });
    // The panel's count text goes to lblMany through the platform's status display rather than a
    // plain setText.
    connect(m_list.get(), &PeopleListPanel::countChanged, this,
            [this](const QString& count) { platform::showStatus(m_lblMany, count); });
    connect(m_list.get(), &PeopleListPanel::failed, this,
            [this](const Prompt& prompt) { m_services.prompter.tell(prompt); });

    connect(m_btnLocate, &QPushButton::clicked, this, &frmNewGroup::locateFile);
    // The Clear button empties the list itself; the grid is emptied only through the rowsCleared
    // connection above.
    connect(m_command1, &QPushButton::clicked, m_list.get(), &PeopleListPanel::clear);
    // Both failures, no data folder or a failed save, end in the same "File Error" prompt with the
    // error text the failing call filled in.
    connect(m_btnPrint, &QToolButton::clicked, this, [this] {
        QString error;
        const QString folder = dataFolder(&error);
        if (folder.isEmpty() || !m_list->saveAndShow(folder, &error))
            showFileError(error);
    });
    connect(m_btnGO, &QPushButton::clicked, this, &frmNewGroup::createGroup);
}

// m_uploading is a QPointer, so it is already null when the uploading window has closed and
// deleted itself; only a window that is still alive is deleted here.
frmNewGroup::~frmNewGroup()
{
    if (m_uploading)
        delete m_uploading.data();
}

// Panels 1, 5, 4 and 6 fill the visible window. Panels 3, 2 and 0 start at x 9000, past the window
// width of kWidthTwips (8925), and are hidden; their controls exist only so that form() can read
// them.
void frmNewGroup::buildPanels()
{
    // Group name.
    auto* p1 = panel(this, 1, QStringLiteral("Group Name and Messenger Type"), {0, 60, 8835, 975});
    auto* l1 = new QHBoxLayout(p1);
    QLabel* deptLabel = label(p1, "Label2_9", QStringLiteral("Dept. / Group Name :"));
    l1->addWidget(deptLabel);
    m_txtDeptName = new QLineEdit(p1);
    deptLabel->setBuddy(m_txtDeptName); // a screen reader names the box by its label
    m_txtDeptName->setObjectName(QStringLiteral("txtDeptName"));
    l1->addWidget(m_txtDeptName, 1);
    m_lblMessengerType = label(p1, "Label2_10", QStringLiteral("Which Client :"));
    l1->addWidget(m_lblMessengerType);
    m_cmbMessengerType = new QComboBox(p1);
    m_cmbMessengerType->setObjectName(QStringLiteral("cmbMessengerType"));
    l1->addWidget(m_cmbMessengerType);
    // The buddy link lets a screen reader name the combo by its label.
    m_lblMessengerType->setBuddy(m_cmbMessengerType);

    // Broadcasting authority.
    auto* p5 = panel(this, 5, QStringLiteral("Broadcasting Authority"), {0, 1320, 8835, 1575});
    auto* l5 = new QVBoxLayout(p5);
    // A check box draws its text on one line: the long text goes into a
    // label beside it that wraps, and a click on the label ticks the box.
    m_chkCanBCast = new QCheckBox(p5);
    m_chkCanBCast->setObjectName(QStringLiteral("chkCanBCast"));
    m_chkCanBCast->setFont(verdana(8.25));
    m_chkCanBCast->setChecked(true);
    m_chkCanBCastText = label(
        p5, "lblCanBCast",
        QStringLiteral("People in this Group have authority to issue instant message broadcasts "
                       "in this group. (Can be changed later on a person by person basis)."));
    // eventFilter turns a mouse release on this label into a toggle of the box.
    m_chkCanBCastText->installEventFilter(this);
    m_chkCanBCast->setAccessibleName(m_chkCanBCastText->text()); // its text stands beside it
    auto* canRow = new QHBoxLayout;
    m_chkCanBCastText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    canRow->addWidget(m_chkCanBCast, 0, Qt::AlignTop);
    canRow->addWidget(m_chkCanBCastText, 1, Qt::AlignTop);
    l5->addLayout(canRow);
    // The constructor hides this frame, but form() still reads option 0 as bcastAnyone, so the
    // default choice below sends bcastAnyone = true.
    m_frameAuthority = new QGroupBox(p5);
    m_frameAuthority->setObjectName(QStringLiteral("frameAuthority"));
    auto* la = new QVBoxLayout(m_frameAuthority);
    m_optBCasts[0] = new QRadioButton(
        QStringLiteral("People in this group can issue instant message broadcasts to ANYONE in "
                       "the entire system."),
        m_frameAuthority);
    m_optBCasts[1] = new QRadioButton(
        QStringLiteral("People in this group can issue instant message broadcasts ONLY within "
                       "this group."),
        m_frameAuthority);
    // Object names become optBCasts_0 and optBCasts_1.
    for (int i = 0; i < 2; ++i) {
        m_optBCasts[i]->setObjectName(QStringLiteral("optBCasts_%1").arg(i));
        la->addWidget(m_optBCasts[i]);
    }
    m_optBCasts[0]->setChecked(true);
    l5->addWidget(m_frameAuthority);

    // The people list.
    auto* p4 = panel(this, 4, QStringLiteral("Input the People List File"), {0, 3120, 8835, 2865});
    auto* l4 = new QGridLayout(p4);
    l4->setVerticalSpacing(4);
    // Drop target for the people list; eventFilter accepts the drag and passes the local file
    // paths to dropFiles.
    m_picPeople = new QLabel(p4);
    m_picPeople->setObjectName(QStringLiteral("picPeople"));
    // A standard file icon at 32x32 logical pixels, drawn at the ratio that
    // platform::pictureScale() gives.
    m_picPeople->setPixmap(
        style()->standardIcon(QStyle::SP_FileIcon).pixmap(QSize(32, 32), platform::pictureScale()));
    m_picPeople->setAcceptDrops(true);
    m_picPeople->installEventFilter(this);
    // Grid layout: column 0 holds the icon over rows 0 and 1, column 1 the instructions, column 2
    // the review grid over rows 0 to 4, and column 3 the Save and Clear buttons.
    l4->addWidget(m_picPeople, 0, 0, 2, 1);
    l4->addWidget(label(p4, "Label3_0",
                        QStringLiteral("Drag and drop the People List file here to begin the "
                                       "review.")),
                  0, 1);
    auto* orRow = new QHBoxLayout;
    orRow->addWidget(label(p4, "Label2_17", QStringLiteral("or")));
    m_btnLocate = new QPushButton(QStringLiteral("Locate File"), p4);
    m_btnLocate->setObjectName(QStringLiteral("btnLocate"));
    orRow->addWidget(m_btnLocate);
    orRow->addStretch();
    l4->addLayout(orRow, 1, 1);
    auto* exampleRow = new QHBoxLayout;
    // Acts as a link: a mouse release reaches showExampleList through eventFilter, and the
    // keyboard reaches it through makeKeyboardLink.
    m_clickHere = label(p4, "Label3_1", QStringLiteral("Click Here"));
    m_clickHere->setWordWrap(false);
    QFont link = verdana(8.25);
    link.setUnderline(true);
    m_clickHere->setFont(link);
    m_clickHere->setStyleSheet(QStringLiteral("color: rgb(0, 0, 255);"));
    m_clickHere->setCursor(Qt::PointingHandCursor);
    m_clickHere->installEventFilter(this);
    // The label beside it finishes the sentence, so its words become the link's accessible
    // description.
    m_clickHere->setAccessibleDescription(QStringLiteral("to see an example People List file."));
    platform::makeKeyboardLink(m_clickHere, [this] { showExampleList(); });
    exampleRow->setSpacing(6);
    exampleRow->addWidget(m_clickHere);
    exampleRow->addWidget(
        label(p4, "Label3_2", QStringLiteral("to see an example People List file.")), 1);
    l4->addLayout(exampleRow, 2, 0, 1, 2);
    l4->addWidget(label(p4, "Label5",
                        QStringLiteral("File format is comma separated in the form: First Name, "
                                       "Last Name, Email Address")),
                  3, 0, 1, 2);
    auto* countRow = new QHBoxLayout;
    QLabel* verify = label(p4, "Label2_6", QStringLiteral("Verify that the list is OK: "));
    verify->setWordWrap(false);
    countRow->addWidget(verify);
    auto* countLabel = label(p4, "Label2_16", QStringLiteral("Count"));
    QFont underlined = verdana(8.25);
    underlined.setUnderline(true);
    countLabel->setFont(underlined);
    countRow->addWidget(countLabel);
    // Starts at "0"; countChanged from the people list replaces it.
    m_lblMany = label(p4, "lblMany", QStringLiteral("0"));
    m_lblMany->setFont(verdana(8.25, true));
    m_lblMany->setFrameShape(QFrame::Box);
    m_lblMany->setAlignment(Qt::AlignCenter);
    m_lblMany->setMinimumWidth(48);
    countRow->addWidget(m_lblMany);
    countRow->addStretch();
    l4->addLayout(countRow, 4, 0, 1, 2);
    // The grid spans rows 0 to 4; column 2 takes all spare width (setColumnStretch below).
    m_grid = new NolSGrid(p4);
    m_grid->setObjectName(QStringLiteral("NolSGrid1"));
    m_grid->setFont(verdana(8.25));
    m_grid->view()->setAccessibleName(QStringLiteral("People List"));
    l4->addWidget(m_grid, 0, 2, 5, 1);
    auto* gridButtons = new QVBoxLayout;
    m_btnPrint = new QToolButton(p4);
    m_btnPrint->setObjectName(QStringLiteral("btnPrint"));
    m_btnPrint->setToolTip(QStringLiteral("Save broadcast profile"));
    m_btnPrint->setAccessibleName(QStringLiteral("Save")); // the tooltip is its description
    m_btnPrint->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    m_command1 = new QPushButton(QStringLiteral("Clear"), p4);
    m_command1->setObjectName(QStringLiteral("Command1"));
    gridButtons->addWidget(m_btnPrint);
    gridButtons->addWidget(m_command1);
    gridButtons->addStretch();
    l4->addLayout(gridButtons, 0, 3, 5, 1);
    l4->setColumnStretch(2, 1);

    // Upload.
    auto* p6 = panel(this, 6, QStringLiteral("Upload to NolServer"), {60, 6090, 8775, 1545});
    auto* l6 = new QHBoxLayout(p6);
    m_btnGO = new QPushButton(QStringLiteral("Create Group"), p6);
    m_btnGO->setObjectName(QStringLiteral("btnGO"));
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSizeF(9.75);
    arial.setBold(true);
    m_btnGO->setFont(arial);
    l6->addStretch();
    l6->addWidget(m_btnGO);
    l6->addStretch();

    // Controls the administrator never sees; they keep the values the upload
    // file carries.
    auto* p3 = panel(this, 3, QStringLiteral("Email Notification and Distribution"),
                     {9000, 0, 8835, 4000});
    auto* l3 = new QVBoxLayout(p3);
    m_chkDoNotInvite = new QCheckBox(
        QStringLiteral("Have the NolServer send an email to each person on this list and tell "
                       "them to download and install the client software."),
        p3);
    m_chkDoNotInvite->setObjectName(QStringLiteral("chkDoNotInvite"));
    // Starts partially checked and disabled, so the person can never change its state.
    m_chkDoNotInvite->setTristate(true);
    m_chkDoNotInvite->setCheckState(Qt::PartiallyChecked);
    m_chkDoNotInvite->setEnabled(false);
    l3->addWidget(m_chkDoNotInvite);
    // Creates a named line edit on the hidden panel and appends it to the panel's layout.
    auto line = [p3, l3](const char* name) {
        auto* e = new QLineEdit(p3);
        e->setObjectName(QLatin1String(name));
        l3->addWidget(e);
        return e;
    };
    m_txtFromName = line("txtFromName");
    m_txtFromEmailAddress = line("txtFromEmailAddress");
    m_txtSubject = line("txtSubject");
    m_txtBody = new QPlainTextEdit(p3);
    m_txtBody->setObjectName(QStringLiteral("txtBody"));
    l3->addWidget(m_txtBody);
    m_txtLink = line("txtLink");
    p3->hide();
    auto* p2 = panel(this, 2, QStringLiteral("Auto-Add for Messengers"), {9000, 4000, 8835, 975});
    auto* l2 = new QVBoxLayout(p2);
    m_chkAutoAdd = new QCheckBox(
        QStringLiteral("If this group is using a Messenger (not Wendaro), Auto-Add each person in "
                       "this group to each other's buddy list."),
        p2);
    m_chkAutoAdd->setObjectName(QStringLiteral("chkAutoAdd"));
    l2->addWidget(m_chkAutoAdd);
    p2->hide();
    // An empty hidden panel 0; the pointer is not kept.
    panel(this, 0, QString(), {9000, 5000, 8835, 975})->hide();

    // The waiting frame in front of everything while the grid refreshes.
    m_frameOneMoment = new QFrame(this);
    m_frameOneMoment->setObjectName(QStringLiteral("frameOneMomentPlease"));
    m_frameOneMoment->setAutoFillBackground(true);
    QPalette white = m_frameOneMoment->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_frameOneMoment->setPalette(white);
    auto* lw = new QVBoxLayout(m_frameOneMoment);
    lw->addStretch();
    auto* logo = new QLabel(m_frameOneMoment);
    logo->setObjectName(QStringLiteral("imgLogo"));
    // A still image: only the first frame of the upload window's ring animation, drawn at 64
    // pixels.
    logo->setPixmap(searchAnimationFrames(64).at(0));
    logo->setAlignment(Qt::AlignCenter);
    lw->addWidget(logo);
    auto* waiting = label(m_frameOneMoment, "Label4",
                          QStringLiteral("One moment please while the grid is refreshing ..."));
    waiting->setFont(verdana(9.75));
    waiting->setAlignment(Qt::AlignCenter);
    lw->addWidget(waiting);
    m_lblCount = label(m_frameOneMoment, "lblCount", QStringLiteral("0"));
    m_lblCount->setFont(verdana(9.75));
    m_lblCount->setAlignment(Qt::AlignCenter);
    lw->addWidget(m_lblCount);
    lw->addStretch();
    // The frame is not in any layout, so it is sized by hand to cover the whole window;
    // resizeEvent and showOneMomentPlease repeat this.
    m_frameOneMoment->setGeometry(rect());
}

void frmNewGroup::setUpReviewGrid()
{
    // Drawing is held off while the four columns are added, then turned on again once.
    m_grid->Redraw(false);
    m_grid->DefaultRowHeight(19);
    for (const char* column : {"First", "Last", "Email", "Forced NickName"}) {
        const QString key = QString::fromLatin1(column);
        // Each column uses its name as both key and heading, is left-aligned, has no image and is
        // 90 wide.
        m_grid->AddColumn(key, key, NolSGrid::AlignLeft, NolSGrid::NoImage, 90);
    }
    m_grid->GridLines(true);
    m_grid->Redraw(true);
}

void frmNewGroup::setGroupName(const QString& name, bool editable)
{
    m_txtDeptName->setText(name);
    // Passing false locks the name box, as "Add Many" does.
    m_txtDeptName->setEnabled(editable);
}

NewGroupForm frmNewGroup::form() const
{
    NewGroupForm f;
    f.fromName = m_txtFromName->text();
    f.fromEmail = m_txtFromEmailAddress->text();
    f.subject = m_txtSubject->text();
    f.body = m_txtBody->toPlainText();
    f.deptName = m_txtDeptName->text();
    f.messengerType = m_cmbMessengerType->currentText();
    f.link = m_txtLink->text();
    // The check state maps to 0 for unchecked, 1 for checked and 2 for partially checked; the
    // default checked box gives 1.
    switch (m_chkAutoAdd->checkState()) {
    case Qt::Unchecked:
        f.autoAdd = 0;
        break;
    case Qt::Checked:
        f.autoAdd = 1;
        break;
    case Qt::PartiallyChecked:
        f.autoAdd = 2;
        break;
    }
    f.canBCast = m_chkCanBCast->isChecked();
    f.bcastAnyone = m_optBCasts[0]->isChecked();
    // A copy of the loaded rows; an empty list gives an empty rows field.
    f.rows = m_list->rows();
    return f;
}

bool frmNewGroup::isUploading() const
{
    return m_uploader->isBusy();
}

void frmNewGroup::dropFiles(const QStringList& paths)
{
    m_list->loadDropped(paths);
}

std::optional<QString> frmNewGroup::runFileDialog()
{
    // A QPointer, because the dialog can be destroyed while the wait below runs events, for
    // instance together with this window.
    QPointer<QFileDialog> dialog = new QFileDialog(this, QStringLiteral("Open"), QDir::homePath(),
                                                   QString::fromLatin1(kPeopleListFilter));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // Outer optional empty: no answer yet. Set with an empty inner optional: cancelled or nothing
    // chosen. Set with a value: the chosen path. A shared_ptr lets the finished handler write it.
    auto result = std::make_shared<std::optional<std::optional<QString>>>();
    connect(dialog, &QFileDialog::finished, dialog, [dialog, result](int code) {
        if (code == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            *result = std::optional<QString>(dialog->selectedFiles().first());
        else
            *result = std::optional<QString>();
    });
    // open() returns at once; the wait below supplies the blocking that exec() would otherwise
    // give.
    dialog->open();
    // The wait ends as soon as the dialog has answered or has been destroyed; the maximum int is
    // only the time limit passed to waitFor.
    m_services.clock.waitFor(std::numeric_limits<int>::max(),
                             [&] { return result->has_value() || !dialog; });
    // A dialog that was already destroyed is not touched again.
    if (dialog)
        dialog->deleteLater();
    // A dialog destroyed before it answered counts as cancelled.
    return result->has_value() ? **result : std::optional<QString>();
}

void frmNewGroup::locateFile()
{
    // The dialog wait runs events, so this window can be closed and, through WA_DeleteOnClose,
    // deleted during it; the QPointer shows that, and the method then returns without touching any
    // member.
    QPointer<frmNewGroup> self(this);
    // When chooseFile is set, it replaces the real dialog.
    const std::optional<QString> chosen = chooseFile ? chooseFile() : runFileDialog();
    if (!self)
        return;
    // A cancel loads the file chosen last time in this window (none: the
    // error message).
    if (chosen)
        m_lastChosenFile = *chosen;
    m_list->load(m_lastChosenFile);
}

void frmNewGroup::createGroup()
{
    QString error;
    // Without a data folder no upload starts, and the person sees the error instead.
    const QString folder = dataFolder(&error);
    if (folder.isEmpty()) {
        showFileError(error);
        return;
    }
    // uploadTarget is called here, so the address and log-on are asked for only when the upload
    // starts.
    m_uploader->createGroup(form(), folder, m_services.uploadTarget());
}

void frmNewGroup::showFileError(const QString& error)
{
    // One line of text, titled "File Error", with an exclamation icon and one OK button.
    m_services.prompter.tell(Prompt{
        {error}, QStringLiteral("File Error"), Prompt::Icon::Exclamation, Prompt::Buttons::Ok});
}

void frmNewGroup::closeEvent(QCloseEvent* event)
{
    if (isUploading() && !m_wizardCloses) {
        event->ignore(); // the upload finishes first; it closes the wizard itself
        return;
    }
    // Stops the waiting frame's counter before the window goes; WA_DeleteOnClose then deletes it.
    m_tmrCountUp->stop();
    QWidget::closeEvent(event);
}

bool frmNewGroup::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_chkCanBCastText && event->type() == QEvent::MouseButtonRelease) {
        // A disabled box stays as it is, but the release is still consumed so the label does
        // nothing else with it.
        if (m_chkCanBCast->isEnabled())
            m_chkCanBCast->toggle();
        return true;
    }
    if (watched == m_picPeople) {
        if (event->type() == QEvent::DragEnter) {
            // Any drag is accepted on entry; the paths are filtered only when it is dropped.
            static_cast<QDragEnterEvent*>(event)->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            QStringList paths;
            // Only local file URLs are kept, so a drop of nothing but remote URLs passes an empty
            // list to dropFiles.
            for (const QUrl& url : drop->mimeData()->urls()) {
                if (url.isLocalFile())
                    paths.append(url.toLocalFile());
            }
            drop->acceptProposedAction();
            dropFiles(paths);
            return true;
        }
    }
    if (watched == m_clickHere && event->type() == QEvent::MouseButtonRelease) {
        showExampleList();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void frmNewGroup::showExampleList()
{
    QString error;
    const QString folder = dataFolder(&error);
    // The same error path as the Save button: no data folder, or a failed showExample, gives the
    // "File Error" prompt.
    if (folder.isEmpty() || !m_list->showExample(folder, &error))
        showFileError(error);
}

void frmNewGroup::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Keeps the waiting frame covering the whole window, since no layout sizes it.
    m_frameOneMoment->setGeometry(rect());
}

void frmNewGroup::showUploading()
{
    // A child window that deletes itself on close; m_uploading turns null at that point.
    m_uploading = new frmUploading(m_services.clock, this);
    // Placed before show so it first appears near the centre.
    centreOnScreen(m_uploading);
    m_uploading->show();
    centreOnScreen(m_uploading); // again, now that the frame is known
}

bool frmNewGroup::isUploadingOpen() const
{
    return m_uploading && m_uploading->isVisible();
}

void frmNewGroup::closeUploading()
{
    // Closing runs frmUploading's closeEvent, which stops its timers and lowers its open count;
    // WA_DeleteOnClose then deletes it and nulls m_uploading.
    if (m_uploading)
        m_uploading->close();
}

void frmNewGroup::showOneMomentPlease()
{
    m_frameOneMoment->setGeometry(rect());
    m_frameOneMoment->show();
    // raise() puts the frame above the panels, and the counter starts ticking from the label's
    // current value.
    m_frameOneMoment->raise();
    m_tmrCountUp->start();
}

void frmNewGroup::closeWizard()
{
    // The flag lets closeEvent accept this close even while the uploader still reports busy.
    m_wizardCloses = true;
    close();
}

} // namespace grouptool
