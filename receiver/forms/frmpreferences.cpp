/*
 * Builds the preferences window, whose only live control is a "Click Here" link asking whether to
 * register as a new user. A click runs the replaceable question function. The default one opens a
 * self-deleting QMessageBox without a nested event loop and reports the pressed button through a
 * callback. That callback holds a QPointer to the window, so an answer arriving after the window
 * is gone is dropped. m_asking blocks a second question while one is pending, and onAnswer clears
 * it. A Yes writes "False" under the registered setting and asks the host to shut down. The link
 * responds to a left mouse release inside it and, through makeKeyboardLink, to the keyboard.
 */
#include "frmpreferences.h"

#include "frmregister.h"
#include "receiver/session/registration.h"
#include "receiver/session/settingsnames.h"

#include "platform/keyboardlink.h"
#include "platform/screenscale.h"
#include "platform/settingsstore.h"
#include "platform/twips.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

namespace listerra {

namespace {

QPixmap bulletPixmap()
{
    // 120 twips in pixels, but never under 4 pixels, so the bullet stays visible on a low scale.
    const int side = std::max(4, platform::twipsToPixels(120));
    QPixmap pm = platform::screenPixmap(QSize(side, side));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // The ellipse is inset half a pixel on each side, so the antialiased edge stays inside the
    // pixmap.
    p.drawEllipse(QRectF(0.5, 0.5, side - 1, side - 1));
    return pm;
}

} // namespace

frmPreferences::frmPreferences(RegistrationHost& host, QWidget* parent)
    : ReceiverDialog(parent), m_host(host)
{
    setObjectName(QStringLiteral("frmPreferences"));
    setWindowTitle(QStringLiteral("Preferences"));
    setFont(QFont(QStringLiteral("Verdana"), 9));
    setFixedSize(platform::twipsToPixels(kWidthTwips), platform::twipsToPixels(kHeightTwips));

    m_bullet = new QLabel(this);
    m_bullet->setObjectName(QStringLiteral("Shape1"));
    m_bullet->setPixmap(bulletPixmap());
    m_bullet->setAlignment(Qt::AlignCenter);
    PlaceTwips(m_bullet, 240, 300, 240, 255);

    m_Label1 = new QLabel(QStringLiteral("Register as New User"), this);
    m_Label1->setObjectName(QStringLiteral("Label1"));
    PlaceTwips(m_Label1, 600, 300, 2400, 255);

    m_lblNewUser = new QLabel(QStringLiteral("Click Here"), this);
    m_lblNewUser->setObjectName(QStringLiteral("lblNewUser"));
    m_lblNewUser->setStyleSheet(QStringLiteral("color: blue"));
    QFont underlined = font();
    underlined.setUnderline(true);
    m_lblNewUser->setFont(underlined);
    m_lblNewUser->setCursor(Qt::PointingHandCursor);
    // The filter turns a left-button release on the label into a click.
    m_lblNewUser->installEventFilter(this);
    m_lblNewUser->setAccessibleDescription(m_Label1->text());
    platform::makeKeyboardLink(m_lblNewUser, [this] { lblNewUser_Click(); });
    PlaceTwips(m_lblNewUser, 3060, 300, 1200, 255);

    m_Label2 = new QLabel(
        QStringLiteral("Other Preferences and Settings not yet available in Beta Version"), this);
    m_Label2->setObjectName(QStringLiteral("Label2"));
    m_Label2->setWordWrap(true);
    PlaceTwips(m_Label2, 240, 720, 4320, 510);

    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("Line1"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    PlaceTwips(line, 120, 1320, kWidthTwips - 240, 30);

    m_Command1 = new QPushButton(QStringLiteral("&Close"), this);
    m_Command1->setObjectName(QStringLiteral("Command1"));
    m_Command1->setAutoDefault(false);
    m_Command1->setFocus(); // the window opens with the focus here, not on the link
    PlaceTwips(m_Command1, kWidthTwips - 1695, 1560, 1455, 495);
    connect(m_Command1, &QPushButton::clicked, this, &QWidget::close);

    m_question = [](QWidget* parent, AnswerFn answer) {
        QMessageBox* box = makeNewUserQuestion(parent);
        // The box deletes itself when it closes. As a child of the window, it also goes when the
        // window does.
        box->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(box, &QMessageBox::finished, box, [box, answer](int result) {
            // finished carries the button's role for standard buttons: ask
            // the box which one was pressed.
            QAbstractButton* clicked = box->clickedButton();
            // With no clicked button, the finished result is taken as the answer.
            answer(clicked ? box->standardButton(clicked) : QMessageBox::StandardButton(result));
        });
        // open() shows the box window-modal and returns at once; the answer arrives later through
        // finished.
        box->open();
    };

    // Escape closes the window as its Close button does.
    setEscapeCloses(true);

    // Load.
    m_Label2->hide();
}

frmPreferences::~frmPreferences() = default;

QMessageBox* frmPreferences::makeNewUserQuestion(QWidget* parent)
{
    // The lines are joined with LF: the box breaks lines there, not at CR.
    auto* box = new QMessageBox(
        QMessageBox::Question, QStringLiteral("Change Identity and Re-Register ?"),
        QStringLiteral("Register as New User ?\nWendaro will be shut down and\nthe next "
                       "time "
                       "Wendaro is launched\nit will take you thru the registration process "
                       "again."),
        QMessageBox::Yes | QMessageBox::No, parent);
    box->setObjectName(QStringLiteral("NewUserQuestion"));
    // Plain text, so nothing in the message is read as markup.
    box->setTextFormat(Qt::PlainText);
    // Enter on an untouched box answers No, the choice that changes nothing.
    box->setDefaultButton(QMessageBox::No);
    return box;
}

void frmPreferences::lblNewUser_Click()
{
    // One question at a time. It does not block: the answer arrives later,
    // and not at all when the window (with the box, its child) goes first.
    if (m_asking)
        return;
    // Set before the question runs, because a test question may answer at once and clear it again
    // inside the call.
    m_asking = true;
    QPointer<frmPreferences> self(this);
    m_question(this, [self](QMessageBox::StandardButton answer) {
        if (self)
            self->onAnswer(answer);
    });
}

void frmPreferences::onAnswer(QMessageBox::StandardButton answer)
{
    // Cleared for every answer, No included, so the link works again afterwards.
    m_asking = false;
    if (answer != QMessageBox::Yes)
        return;
    // The stored "False" makes the next start go through registration again.
    m_host.settings().write(settingsnames::kApp, settingsnames::kSettings,
                            settingsnames::kRegistered, QStringLiteral("False"));
    m_host.shutMeDown();
}

bool frmPreferences::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_lblNewUser && event->type() == QEvent::MouseButtonRelease) {
        const auto* me = static_cast<QMouseEvent*>(event);
        // Only a left release inside the label counts: pressing, dragging off and releasing does
        // not click.
        if (me->button() == Qt::LeftButton &&
            m_lblNewUser->rect().contains(me->position().toPoint())) {
            lblNewUser_Click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace listerra
