/*
 * Builds the web-page alert window for one broadcast, on AlertWindow's shared slot, flash and
 * header handling. The constructor places the heading, time panel, logo and a button group whose
 * arrow Timer3 steps through three places every 500 ms. Load resets the arrow, starts Timer3 and
 * centres the window; Fill keeps the broadcast's link. The link label and the button both open
 * that link through openPageAndClose and then close the window, and unloading stops Timer3.
 */
#include "frmbcastwebpage.h"

#include "alertslots.h"
#include "alertsupport.h"

#include "components/timecountup/noltimecountup.h"
#include "platform/clock.h"
#include "platform/keyboardlink.h"
#include "platform/screenscale.h"
#include "platform/shell.h"
#include "platform/windowplace.h"
#include "receiver/broadcast.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

namespace listerra {

using namespace alertsupport;

namespace {

constexpr int kFrameWidthTwips = 120;
constexpr int kFrameHeightTwips = 450;

} // namespace

// Window flags give a title bar, system menu, minimise and close buttons but no maximise, matching
// the fixed size set at the end of the constructor.
frmBCastWebPage::frmBCastWebPage(platform::Clock& clock, platform::Shell& shell, QWidget* parent)
    : AlertWindow(clock, shell, &AlertSlotTables::WebBCastSlotUsed, parent,
                  Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                      Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_Timer3(clock.createTimer(this))
{
    setObjectName(QStringLiteral("frmBCastWebPage"));
    setWindowTitle(QStringLiteral("Broadcast Web Page Alert - Wendaro"));
    // The window's font is inherited by any child not given its own.
    const QFont arial = alertsupport::font(QStringLiteral("Arial"), 9.75);
    const QFont arialBold = alertsupport::font(QStringLiteral("Arial"), 9.75, true);
    setFont(arial);

    auto* frame4 = new QFrame(this);
    frame4->setObjectName(QStringLiteral("Frame4"));
    frame4->setFrameShape(QFrame::Box);
    frame4->setFrameShadow(QFrame::Sunken);
    // The frame only draws the sunken box; the heading labels are the window's children, placed in
    // window coordinates.
    frame4->setGeometry(twipsRect(0, -120, 6915, 1575));

    // Heading, placed on the window (the frame's places, frame at 0,-120).
    label(this, QStringLiteral("lblFromCaption"), QStringLiteral("From :"), {120, 120, 900, 255},
          arialBold);
    m_NameBox = label(this, QStringLiteral("NameBox"), {}, {1080, 120, 3600, 255}, arial);
    label(this, QStringLiteral("lblEmailCaption"), QStringLiteral("Email :"), {120, 390, 900, 255},
          arialBold);
    m_EmailBox = label(this, QStringLiteral("EmailBox"), {}, {1080, 390, 3600, 255}, arial);
    linkStyle(m_EmailBox); // looks like a link; has no action
    label(this, QStringLiteral("lblDateCaption"), QStringLiteral("Date :"), {120, 675, 900, 255},
          arialBold);
    m_lblDate = label(this, QStringLiteral("lblDate"), {}, {1080, 675, 3000, 255}, arial);
    label(this, QStringLiteral("lblInfoCaption"), QStringLiteral("Info :"), {120, 930, 900, 255},
          arialBold);
    m_lblBCastHLink =
        label(this, QStringLiteral("lblBCastHLink"),
              QStringLiteral("For more information, click here"), {1080, 930, 3600, 255}, arial);
    linkStyle(m_lblBCastHLink);
    // The filter takes the mouse click and the keyboard link takes the keyboard, and both reach
    // lblBCastHLink_Click.
    m_lblBCastHLink->installEventFilter(this);
    platform::makeKeyboardLink(m_lblBCastHLink, [this] { lblBCastHLink_Click(); });
    label(this, QStringLiteral("lblPriorityCaption"), QStringLiteral("Priority :"),
          {4740, 900, 1200, 255}, arialBold);
    m_lblPriority =
        label(this, QStringLiteral("lblPriority"), {}, {5940, 900, 900, 255}, arialBold);
    label(this, QStringLiteral("lblIDCaption"), QStringLiteral("ID # :"), {4740, 1140, 1200, 255},
          arialBold);
    m_lblID = label(this, QStringLiteral("lblID"), {}, {5940, 1140, 900, 255}, arialBold);

    auto* picTest = new QWidget(this);
    picTest->setObjectName(QStringLiteral("picTest"));
    picTest->setGeometry(twipsRect(4740, 60, 2115, 735));
    const QFont small = verdana(8.25, true);
    label(picTest, QStringLiteral("lblTime"), QStringLiteral("Time"), {60, 60, 660, 195}, small);
    label(picTest, QStringLiteral("lblSince"), QStringLiteral("since"), {60, 240, 660, 195}, small);
    label(picTest, QStringLiteral("lblIssue"), QStringLiteral("issue"), {60, 420, 660, 195}, small);
    m_NolTimeCountUp1 = new NolTimeCountUp(clock, picTest);
    m_NolTimeCountUp1->setObjectName(QStringLiteral("NolTimeCountUp1"));
    m_NolTimeCountUp1->setAccessibleName(QStringLiteral("Time since issue"));
    m_NolTimeCountUp1->setGeometry(twipsRect(720, 30, 810, 570));
    auto* clockIcon = new QLabel(picTest);
    clockIcon->setObjectName(QStringLiteral("imgClock"));
    clockIcon->setGeometry(twipsRect(1600, 60, 480, 480));
    clockIcon->setPixmap(picture(Picture::Clock, px(480)));

    label(this, QStringLiteral("lblSubjectCaption"), QStringLiteral("Subject :"),
          {60, 1560, 960, 255}, arialBold);
    m_lblSubject = label(this, QStringLiteral("lblSubject"), {}, {1080, 1560, 5700, 510}, arial);
    m_lblSubject->setWordWrap(true);
    m_lblSubject->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* rule = new QFrame(this);
    rule->setObjectName(QStringLiteral("ruleFrame"));
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    rule->setGeometry(twipsRect(60, 2040, 6780, 35));

    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("picLogo"));
    logo->setAutoFillBackground(true);
    QPalette white = logo->palette();
    white.setColor(QPalette::Window, Qt::white);
    logo->setPalette(white);
    logo->setGeometry(twipsRect(120, 2220, 2295, 675));
    logo->setPixmap(picture(Picture::Logo, 0));

    auto* group = new QWidget(this);
    group->setObjectName(QStringLiteral("picButtonGroup"));
    group->setGeometry(twipsRect(3180, 2220, 3690, 675));
    // Right-aligned where the arrow starts: where the text comes out wider (a
    // scaled display draws it unhinted) it grows to the left, into the free
    // space after the logo, never under the arrow.
    auto* goTo = label(this, QStringLiteral("lblGoTo"), QStringLiteral("Go To Web Page"),
                       {3180, 2400, 1500, 255}, arial);
    goTo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    goTo->setGeometry(twipsRect(3180, 2400, 1500, 255));
    platform::fitLabelWidth(goTo);
    QPalette navy = goTo->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    goTo->setPalette(navy);
    m_Image4 = new QLabel(group);
    m_Image4->setObjectName(QStringLiteral("Image4"));
    // Starts at the third place, the same one Load returns it to and m_arrowLeft holds initially.
    m_Image4->setGeometry(twipsRect(kArrowLeft3, 60, 480, 480));
    m_Image4->setPixmap(picture(Picture::Arrow, px(480)));
    m_btnGoToPage = new QPushButton(group);
    m_btnGoToPage->setObjectName(QStringLiteral("btnGoToPage"));
    // Its right edge two pixels inside the window (the design's 1455 wide
    // put the button's border just past it).
    m_btnGoToPage->setGeometry(twipsRect(2220, 0, 1410, 615));
    m_btnGoToPage->setIcon(icon(Picture::Globe));
    m_btnGoToPage->setIconSize(QSize(px(450), px(450)));
    m_btnGoToPage->setToolTip(QStringLiteral("Go To Web Page"));
    m_btnGoToPage->setAccessibleName(goTo->text()); // the button shows only a globe
    m_btnGoToPage->setFocus(); // the window opens with the focus here, not on the link
    // The button and the link label lead to the same openPageAndClose.
    connect(m_btnGoToPage, &QPushButton::clicked, this, &frmBCastWebPage::btnGoToPage_Click);

    m_frameHide = new QFrame(this);
    m_frameHide->setObjectName(QStringLiteral("frameHide"));
    m_frameHide->hide();
    // The slot box and the hidden link label sit in a frame that is never shown.
    m_slotBox = new QLineEdit(m_frameHide);
    m_slotBox->setObjectName(QStringLiteral("txtcWebBCast"));
    m_lblWebPageHOLD = new QLabel(m_frameHide);
    m_lblWebPageHOLD->setObjectName(QStringLiteral("lblWebPageHOLD"));
    // Plain text, so a link containing markup characters is kept as written.
    m_lblWebPageHOLD->setTextFormat(Qt::PlainText);

    // Set here; Timer3 runs only after Load starts it.
    m_Timer3->setInterval(500);
    connect(m_Timer3.get(), &platform::Timer::timeout, this, &frmBCastWebPage::onTimer3);

    // As high as the lower row needs: the design's 3045 left the logo and the
    // button half cut off below the title bar.
    setFixedSize(px(kWidthTwips - kFrameWidthTwips), px(kHeightTwips - kFrameHeightTwips + 360));
}

frmBCastWebPage::~frmBCastWebPage() = default;

void frmBCastWebPage::Load(int i)
{
    AlertWindow::Load(i);
    m_lblWebPageHOLD->hide();
    // A reused window starts its arrow again at the third place whichever place the last load left
    // it at.
    moveArrow(kArrowLeft3);
    m_Timer3->start();
    centreOnScreen();
}

void frmBCastWebPage::centreOnScreen()
{
    platform::centreOnScreen(this);
}

void frmBCastWebPage::Fill(const Broadcast& b, const Counter& counter)
{
    fillHeader(b, counter);
    // The link is kept twice: shown in the hidden label and as the tag openPageAndClose opens.
    m_lblWebPageHOLD->setText(b.link);
    m_linkTag = b.link;
}

int frmBCastWebPage::arrowLeftTwips() const
{
    // The stored twips value, not one read back from the pixel position, so onTimer3's exact
    // comparisons do not depend on pixel rounding.
    return m_arrowLeft;
}

void frmBCastWebPage::moveArrow(int leftTwips)
{
    // Stores the twips place before moving, so arrowLeftTwips always matches the last move.
    m_arrowLeft = leftTwips;
    m_Image4->move(px(leftTwips), m_Image4->y());
}

void frmBCastWebPage::onTimer3()
{
    const int left = arrowLeftTwips();
    // Steps 1740 to 1500, 1500 to 1620, 1620 to 1740; any other stored value also goes to 1500. At
    // 500 ms a tick, one round takes 1.5 seconds.
    int next = kArrowLeft1;
    if (left == kArrowLeft1)
        next = kArrowLeft2;
    else if (left == kArrowLeft2)
        next = kArrowLeft3;
    moveArrow(next);
}

void frmBCastWebPage::openPageAndClose()
{
    // A refused address opens nothing and is reported; the window closes anyway.
    openServerLink(m_linkTag);
    // Closing also frees the slot, through AlertWindow.
    close();
}

void frmBCastWebPage::lblBCastHLink_Click()
{
    openPageAndClose();
}

void frmBCastWebPage::btnGoToPage_Click()
{
    openPageAndClose();
}

bool frmBCastWebPage::eventFilter(QObject* watched, QEvent* event)
{
    // Only a left button release on the link label is handled and consumed, so the label does not
    // see it; everything else goes to the base filter.
    if (watched == m_lblBCastHLink && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        lblBCastHLink_Click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void frmBCastWebPage::unloading()
{
    // Stops the arrow timer so it cannot move the arrow after the window has unloaded.
    m_Timer3->stop();
}

} // namespace listerra
