/*
 * Builds the non-blocking "Message from Server" window: a fixed-size dialog laid out in twips,
 * holding an information picture, a word-wrapped plain-text caption and a default OK button that
 * closes it. The clock's timer fires once, 100 ms after construction, and sets the stays-on-top
 * flag, showing the window again at its old place if it was already visible. setMessage replaces
 * the caption text, and showCentred places the window both before and after it is shown.
 */
#include "grouptool/common/frmmsgbox.h"

#include "grouptool/common/windowplace.h"

#include "platform/clock.h"
#include "platform/screenscale.h"
#include "platform/twips.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace grouptool {

namespace {

// Each of the four twip values is converted to pixels on its own, so rounding applies separately
// to position and size.
QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(platform::twipsToPixels(left), platform::twipsToPixels(top),
                 platform::twipsToPixels(width), platform::twipsToPixels(height));
}

} // namespace

frmMsgBox::frmMsgBox(platform::Clock& clock, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("frmMsgBox"));
    // The dialog deletes itself when closed, so a pointer to it must not be used after the window
    // closes.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(QStringLiteral("Message from Server"));
    setFixedSize(platform::twipsToPixels(4500), platform::twipsToPixels(2325));

    m_image = new QLabel(this);
    m_image->setObjectName(QStringLiteral("Image1"));
    m_image->setGeometry(twipsRect(120, 120, 240, 240));
    // The picture is drawn at the same 240-twip side as its label, so it fills the label without
    // scaling.
    const int iconSize = platform::twipsToPixels(240);
    m_image->setPixmap(
        platform::messageIcon(platform::MessageIcon::Information, iconSize, style()));

    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("lblCaption"));
    m_caption->setGeometry(twipsRect(780, 120, 3600, 1455));
    m_caption->setFont(QFont(QStringLiteral("Verdana"), 9));
    // Server text is shown literally, even when it contains markup characters.
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setWordWrap(true);
    m_caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_caption->setAttribute(Qt::WA_TranslucentBackground);

    m_ok = new QPushButton(QStringLiteral("&OK"), this);
    m_ok->setObjectName(QStringLiteral("Command1"));
    m_ok->setGeometry(twipsRect(2940, 1800, 1395, 435));
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSizeF(9.75);
    m_ok->setFont(arial);
    // Being the default button, Enter presses OK.
    m_ok->setDefault(true);
    // Closing the dialog also deletes it because of WA_DeleteOnClose.
    connect(m_ok, &QPushButton::clicked, this, &QDialog::close);

    m_onTop = clock.createTimer();
    m_onTop->setInterval(100);
    connect(m_onTop.get(), &platform::Timer::timeout, this, &frmMsgBox::tmrOnTop_Timer);
    // Started here; its slot stops it at once, so the flag is set only one time.
    m_onTop->start();
}

frmMsgBox::~frmMsgBox() = default;

void frmMsgBox::setMessage(const QString& text)
{
    m_caption->setText(text);
}

QString frmMsgBox::message() const
{
    return m_caption->text();
}

void frmMsgBox::showCentred()
{
    centreOnScreen(this);
    show();
    centreOnScreen(this); // again, now that the frame is known
}

void frmMsgBox::tmrOnTop_Timer()
{
    // Stopped first so that the stays-on-top step runs once, not every 100 ms.
    m_onTop->stop();
    // Changing the flags hides a shown window: show it again where it was.
    const bool shown = isVisible();
    const QPoint at = pos();
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (shown) {
        move(at);
        show();
    }
}

} // namespace grouptool
