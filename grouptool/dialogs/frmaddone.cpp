/*
 * Builds the add-person window as a fixed-size grid of labelled fields. On "Add Person" it copies
 * the fields into an AddPersonInput and hands it to addPersonThen, which checks it, prompts on a
 * failure and passes the person to the main window. The answer comes back through a callback, and
 * the window closes, and so deletes itself, only when the person was added. A flag stops a second
 * click from starting another add while the first is still waiting.
 */
#include "frmaddone.h"

#include "addperson.h"

#include "platform/accessibility.h"
#include "platform/twips.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

namespace grouptool {

namespace {

// Point size 9; bold is used for the captions, the group box and the buttons, and regular for the
// window's own font.
QFont verdana(bool bold)
{
    QFont font(QStringLiteral("Verdana"), 9);
    font.setBold(bold);
    return font;
}

} // namespace

frmAddOne::frmAddOne(MainWindowLink& mainWindow, Prompter& prompter, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_mainWindow(mainWindow), m_prompter(prompter)
{
    setObjectName(QStringLiteral("frmAddOne"));
    // With this flag, closing by Cancel, by the title bar or after a successful add also deletes
    // the window.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Add Person to Group"));
    platform::makeAccessibleDialog(this);
    setFont(verdana(false));
    // Sizes are given in twips and converted to pixels here.
    setFixedSize(platform::twipsToPixels(kWidthTwips), platform::twipsToPixels(kHeightTwips));

    auto* grid = new QGridLayout(this);
    QList<QLabel*> labels;
    const QStringList captions{
        QStringLiteral("Group Name :"),    QStringLiteral("First Name :"),
        QStringLiteral("Last Name :"),     QStringLiteral("Email Address :"),
        QStringLiteral("Can Broadcast :"), QStringLiteral("Can Broadcast to All :")};
    // Caption i goes into row i, column 0; the edit and options helpers below use that row to find
    // their label or caption.
    for (int i = 0; i < captions.size(); ++i) {
        auto* label = new QLabel(captions.at(i), this);
        label->setObjectName(QStringLiteral("Label1_%1").arg(i));
        label->setFont(verdana(true));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(label, i, 0);
        labels.append(label);
    }
    auto edit = [this, grid, &labels](const char* name, int row) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(name));
        grid->addWidget(e, row, 1);
        labels.at(row)->setBuddy(e); // a screen reader names the box by its label
        return e;
    };
    m_txtGroupName = edit("txtGroupName", 0);
    // The group comes from the opener and is shown read-only and greyed.
    m_txtGroupName->setEnabled(false);
    m_txtGroupName->setFont(verdana(true));
    m_txtGroupName->setStyleSheet(QStringLiteral("background-color: rgb(192, 192, 192);"));
    m_txtFirstName = edit("txtFirstName", 1);
    m_txtLastName = edit("txtLastName", 2);
    m_txtEmail = edit("txtEmail", 3);

    // Builds one Y/N row: both buttons share a QButtonGroup, which is exclusive, so exactly one
    // stays checked; selected picks the button that starts checked.
    auto options = [this, grid, &captions](QRadioButton*(&opts)[2], const char* name, int row,
                                           int selected) {
        auto* frame = new QWidget(this);
        auto* row_layout = new QHBoxLayout(frame);
        row_layout->setContentsMargins(0, 0, 0, 0);
        auto* group = new QButtonGroup(frame);
        const QStringList texts{QStringLiteral("Y"), QStringLiteral("N")};
        for (int i = 0; i < 2; ++i) {
            opts[i] = new QRadioButton(texts.at(i), frame);
            opts[i]->setObjectName(QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(i));
            // Read out with its question: "Can Broadcast: Yes".
            opts[i]->setAccessibleName(captions.at(row).section(QLatin1Char(':'), 0, 0).trimmed() +
                                       (i == 0 ? QStringLiteral(": Yes") : QStringLiteral(": No")));
            group->addButton(opts[i]);
            row_layout->addWidget(opts[i]);
        }
        row_layout->addStretch();
        opts[selected]->setChecked(true);
        grid->addWidget(frame, row, 1);
    };
    // The starting choices match AddPersonInput's defaults: can broadcast starts on Y (index 0),
    // broadcast to all on N (index 1).
    options(m_optCan1, "optCan1", 4, 0);
    options(m_optCan2, "optCan2", 5, 1);

    auto* frame3 = new QFrame(this);
    frame3->setObjectName(QStringLiteral("Frame3"));
    frame3->setFrameShape(QFrame::HLine);
    grid->addWidget(frame3, 6, 0, 1, 2);

    auto* buttons = new QHBoxLayout;
    m_command1 = new QPushButton(QStringLiteral("&Cancel"), this);
    m_command1->setObjectName(QStringLiteral("Command1"));
    m_command1->setFont(verdana(true));
    m_btnAdd = new QPushButton(QStringLiteral("&Add Person"), this);
    m_btnAdd->setObjectName(QStringLiteral("btnAdd"));
    m_btnAdd->setFont(verdana(true));
    buttons->addStretch();
    buttons->addWidget(m_command1);
    buttons->addWidget(m_btnAdd);
    grid->addLayout(buttons, 7, 0, 1, 2);

    connect(m_command1, &QPushButton::clicked, this, &QWidget::close);
    connect(m_btnAdd, &QPushButton::clicked, this, &frmAddOne::add);
}

void frmAddOne::add()
{
    if (m_adding)
        return; // a click while the first one waits for the server or a message
    // The flag is set before the call and cleared only in the callback, so it covers the whole
    // wait, including any prompt shown.
    m_adding = true;
    AddPersonInput input;
    input.group = m_txtGroupName->text();
    input.firstName = m_txtFirstName->text();
    input.lastName = m_txtLastName->text();
    input.email = m_txtEmail->text();
    // Index 0 is the "Y" button, so each right is true when its Y is checked.
    input.canBroadcast = m_optCan1[0]->isChecked();
    input.broadcastToAll = m_optCan2[0]->isChecked();
    // The window may be closed, and so deleted, before the callback runs; the QPointer then reads
    // null and the callback does nothing.
    QPointer<frmAddOne> self(this);
    addPersonThen(input, m_mainWindow, m_prompter, [self](bool added) {
        if (!self)
            return;
        // After a failed check the flag clears and the window stays open, so the user can correct
        // the fields and click again.
        self->m_adding = false;
        if (added)
            self->close();
    });
}

} // namespace grouptool
