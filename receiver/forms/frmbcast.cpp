/*
 * Builds and lays out the text alert window for one broadcast, on top of AlertWindow's shared
 * slot, flash and header handling. The constructor places every control at its design place in
 * twips. Load resets the state kept between loads and starts tmrOnTop, which brings the window
 * forward once. Fill resets the link line, fills the heading, status bar and message, and calls
 * SetDisplay when the broadcast has a more-information link. Every size change, whether from a
 * resize event, Fill or SetDisplay, ends in layoutForSize, which places the controls again from
 * the window's current outer size in twips.
 */
#include "frmbcast.h"

#include "alertslots.h"
#include "alertsupport.h"

#include "components/statbar/nolstatbar.h"
#include "components/timecountup/noltimecountup.h"
#include "platform/clock.h"
#include "platform/keyboardlink.h"
#include "receiver/broadcast.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QResizeEvent>

#include <algorithm>

namespace listerra {

using namespace alertsupport;

namespace {

// The window's border and title bar, in twips: the window's outer size is
// its inner size plus these.
constexpr int kFrameWidthTwips = 120;
constexpr int kFrameHeightTwips = 450;
constexpr int kStatBarTwips = 300;
const QString kDesignLinkCaption = QStringLiteral("For more information, click here");

} // namespace

// The slot table pointer tells AlertWindow which slot array this window frees on close; the timer
// is parented to the window and only started by Load.
frmBCast::frmBCast(platform::Clock& clock, platform::Shell& shell, QWidget* parent)
    : AlertWindow(clock, shell, &AlertSlotTables::BCastSlotUsed, parent, Qt::Window),
      m_tmrOnTop(clock.createTimer(this))
{
    setObjectName(QStringLiteral("frmBCast"));
    setWindowTitle(QStringLiteral("Broadcast Alert - Wendaro"));
    const QFont caption = verdana(9, true);
    const QFont value = verdana(9);

    // The tool bar: logo and the time since issue.
    m_frameToolBar = new QFrame(this);
    m_frameToolBar->setObjectName(QStringLiteral("frameToolBar"));
    m_frameToolBar->setFrameShape(QFrame::Box);
    m_frameToolBar->setFrameShadow(QFrame::Sunken);
    // The negative top puts the frame's upper border above the window's top edge, out of view.
    m_frameToolBar->setGeometry(twipsRect(0, -120, 7335, 900));
    auto* logo = new QLabel(m_frameToolBar);
    logo->setObjectName(QStringLiteral("picLogo"));
    logo->setAutoFillBackground(true);
    QPalette white = logo->palette();
    white.setColor(QPalette::Window, Qt::white);
    logo->setPalette(white);
    logo->setGeometry(twipsRect(60, 150, 2295, 675));
    logo->setPixmap(picture(Picture::Logo, 0));
    logo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // The time panel is moved horizontally by layoutForSize to keep it against the right edge;
    // only its x changes there.
    m_picTest = new QWidget(m_frameToolBar);
    m_picTest->setObjectName(QStringLiteral("picTest"));
    m_picTest->setGeometry(twipsRect(5180, 120, 2115, 735));
    const QFont small = verdana(8.25, true);
    label(m_picTest, QStringLiteral("lblTime"), QStringLiteral("Time"), {60, 60, 660, 195}, small);
    label(m_picTest, QStringLiteral("lblSince"), QStringLiteral("since"), {60, 240, 660, 195},
          small);
    label(m_picTest, QStringLiteral("lblIssue"), QStringLiteral("issue"), {60, 420, 660, 195},
          small);
    m_NolTimeCountUp1 = new NolTimeCountUp(clock, m_picTest);
    m_NolTimeCountUp1->setObjectName(QStringLiteral("NolTimeCountUp1"));
    m_NolTimeCountUp1->setAccessibleName(QStringLiteral("Time since issue"));
    m_NolTimeCountUp1->setGeometry(twipsRect(720, 30, 810, 570));
    auto* clockIcon = new QLabel(m_picTest);
    clockIcon->setObjectName(QStringLiteral("imgClock"));
    clockIcon->setGeometry(twipsRect(1600, 60, 480, 480));
    clockIcon->setPixmap(picture(Picture::Clock, px(480)));

    // Heading.
    label(this, QStringLiteral("lblFromCaption"), QStringLiteral("From :"), {60, 900, 900, 255},
          caption);
    m_NameBox = label(this, QStringLiteral("NameBox"), {}, {1020, 900, 2445, 255}, value);
    label(this, QStringLiteral("lblEmailCaption"), QStringLiteral("Email :"), {60, 1170, 900, 255},
          caption);
    m_EmailBox = label(this, QStringLiteral("EmailBox"), {}, {1020, 1170, 2445, 255}, value);
    linkStyle(m_EmailBox);
    m_EmailBox->installEventFilter(this);
    m_EmailBox->setAccessibleName(QStringLiteral("Email")); // while it shows no address
    platform::makeKeyboardLink(m_EmailBox, [this] { EmailBox_Click(); });
    label(this, QStringLiteral("lblDateCaption"), QStringLiteral("Date :"), {60, 1450, 900, 255},
          caption);
    m_lblDate = label(this, QStringLiteral("lblDate"), {}, {1020, 1450, 2085, 255}, value);
    m_lblSubjectCaption = label(this, QStringLiteral("lblSubjectCaption"),
                                QStringLiteral("Subject :"), {60, 1770, 960, 255}, caption);
    m_lblSubject = label(this, QStringLiteral("lblSubject"), {}, {1020, 1785, 6195, 255}, value);
    m_Label5 = label(this, QStringLiteral("Label5"), QStringLiteral("Priority :"),
                     {5520, 900, 1020, 255}, caption);
    // 225 and 1005 twips are the design widths that fitPriority restores before each fit.
    m_lblPriority = label(this, QStringLiteral("lblPriority"), {}, {6540, 900, 225, 255}, caption);
    m_Label8 = label(this, QStringLiteral("Label8"), QStringLiteral("ID # :"),
                     {5520, 1140, 660, 255}, caption);
    m_lblID = label(this, QStringLiteral("lblID"), {}, {6180, 1140, 1005, 255}, caption);
    m_lblInfo = label(this, QStringLiteral("lblInfo"), QStringLiteral("Info: "),
                      {60, 2100, 900, 255}, caption);
    m_lblBCastHLink =
        label(this, QStringLiteral("lblBCastHLink"), kDesignLinkCaption, {960, 2100, 6195, 255},
              alertsupport::font(QStringLiteral("Arial"), 9.75));
    linkStyle(m_lblBCastHLink);
    m_lblBCastHLink->installEventFilter(this);
    platform::makeKeyboardLink(m_lblBCastHLink, [this] { lblBCastHLink_Click(); });

    // Its top and height are set again by layoutForSize by whether the link line shows; the width
    // and height given here last only until the first layout.
    m_txtBCastMessage = new QPlainTextEdit(this);
    m_txtBCastMessage->setObjectName(QStringLiteral("txtBCastMessage"));
    m_txtBCastMessage->setFont(value);
    m_txtBCastMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_txtBCastMessage->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_txtBCastMessage->setGeometry(twipsRect(0, 2400, 7275, 4515));
    m_txtBCastMessage->setAccessibleName(QStringLiteral("Message"));
    // The window opens with the focus on the message, not on a link that a
    // key typed on at that moment would follow.
    m_txtBCastMessage->setFocus();

    m_NolStatBar1 = new NolStatBar(this);
    m_NolStatBar1->setObjectName(QStringLiteral("NolStatBar1"));

    // The hidden frame: the window's own slot number.
    m_frameHide = new QFrame(this);
    m_frameHide->setObjectName(QStringLiteral("frameHide"));
    m_frameHide->hide();
    m_slotBox = new QLineEdit(m_frameHide);
    m_slotBox->setObjectName(QStringLiteral("txtcBCast"));

    // Set here and again in Load; the timer runs only after Load starts it.
    m_tmrOnTop->setInterval(100);
    connect(m_tmrOnTop.get(), &platform::Timer::timeout, this, &frmBCast::onOnTop);

    // Outer design size minus the frame gives the inner size Qt sizes; widthTwips and heightTwips
    // add the frame back, so after this W is 7320 and H is 7275.
    resize(px(kWidthTwips - kFrameWidthTwips), px(kHeightTwips - kFrameHeightTwips));
}

frmBCast::~frmBCast() = default;

void frmBCast::Load(int i)
{
    AlertWindow::Load(i);
    m_hasMoreInfo = false;
    // Clears the status bar's panes from 1 through kPanes, so a reused window shows nothing from
    // its previous broadcast until Fill sets pane 3.
    for (int pane = 1; pane <= NolStatBar::kPanes; ++pane) {
        m_NolStatBar1->PaneText(pane, QString());
        m_NolStatBar1->PanePicture(pane, QPixmap());
    }
    resetLinkLine();
    resize(px(kWidthTwips - kFrameWidthTwips), px(kHeightTwips - kFrameHeightTwips));
    m_tmrOnTop->setInterval(100);
    // onOnTop stops the timer on its first tick, so each Load brings the window forward once,
    // about 100 ms later.
    m_tmrOnTop->start();
}

// Runs at the start of every Fill, so a reused window never keeps the previous broadcast's link
// tag or its visible link line; SetDisplay sets both again when there is a link.
void frmBCast::resetLinkLine()
{
    m_linkTag.clear();
    m_lblBCastHLink->setText(kDesignLinkCaption);
    m_hasMoreInfo = false;
    layoutForSize();
}

int frmBCast::widthTwips() const
{
    // Pixel width back to twips plus the frame, for example 7200 twips inner gives 7320; any
    // rounding in twips() carries into every place layoutForSize derives.
    return twips(width()) + kFrameWidthTwips;
}

int frmBCast::heightTwips() const
{
    return twips(height()) + kFrameHeightTwips;
}

void frmBCast::Fill(const Broadcast& b, const Counter& counter)
{
    resetLinkLine();
    fillHeader(b, counter);
    // Grows the subject to its text; layoutForSize may then cut it back to the room the window
    // leaves.
    m_lblSubject->adjustSize();
    m_NolStatBar1->PaneText3(QStringLiteral("Broadcast ID #: ") + b.id);
    m_NolStatBar1->PanePicture3(picture(Picture::I2, 16));
    QString message = b.body;
    // Character code 6 in the body stands for a line break; it becomes CR LF and is then turned
    // into LF with the other breaks.
    message.replace(QChar(6), QStringLiteral("\r\n"));
    // The message box shows CR LF (or a lone CR) as one line break.
    message.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    message.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_txtBCastMessage->setPlainText(message);
    layoutForSize();
    // A text alert with a more-information link shows it above the message.
    if (b.hasMoreInfoLink())
        SetDisplay(b.adBanner, b.priority, false, !b.link.isEmpty(), false,
                   b.link.isEmpty() ? QString() : b.link);
}

void frmBCast::SetDisplay(const QString& adBannerURL, const QString& priority, bool allHtml,
                          bool hasMoreInfo, bool fifth, const QString& moreInfoLinkURL)
{
    (void)allHtml; // not read
    (void)fifth;   // only chose whether the process's folder changed; it never does here
    m_hasMoreInfo = hasMoreInfo;
    m_lblPriority->setText(priority);
    // Only the width and the shown state last; layoutForSize below sets the top and height again
    // from m_hasMoreInfo.
    m_txtBCastMessage->setGeometry(0, px(1020), px(6975), m_txtBCastMessage->height());
    m_txtBCastMessage->show();
    // With no banner the outer height is 5955 twips, giving an inner size of 7395 by 5505
    // pixels-in-twips; with a banner it is 6975.
    const int heightTwips = adBannerURL.isEmpty() ? 5955 : 6975;
    resize(px(7515 - kFrameWidthTwips), px(heightTwips - kFrameHeightTwips));
    m_linkTag = moreInfoLinkURL;
    m_lblBCastHLink->setText(moreInfoLinkURL);
    // Needed because a resize to the same size sends no resize event, and m_hasMoreInfo or the
    // priority text may have changed.
    layoutForSize(); // also when the size did not change
}

void frmBCast::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutForSize();
}

void frmBCast::layoutForSize()
{
    // W and H are the outer size in twips.
    const int W = widthTwips();
    const int H = heightTwips();
    const int inner = W - kFrameWidthTwips;

    // Only the width follows the window; the height stays as built.
    m_frameToolBar->setGeometry(0, px(-120), px(inner), m_frameToolBar->height());
    m_picTest->move(px(inner - 2155), m_picTest->y());

    // With a link the message box starts 300 twips lower to make room for the link line at 2100.
    // Either way it ends at H - 750: at H 7275 that is 2100 + 4425 or 2400 + 4125, both 6525,
    // exactly the inner height 6825 minus the 300-twip status bar.
    const int top = m_hasMoreInfo ? 2400 : 2100;
    const int height = m_hasMoreInfo ? H - 3150 : H - 2850;
    m_txtBCastMessage->setGeometry(0, px(top), px(inner), px(std::max(0, height)));
    // The link line shows above the message box only with a link.
    m_lblInfo->setVisible(m_hasMoreInfo);
    m_lblBCastHLink->setVisible(m_hasMoreInfo);
    // The link line runs from 960 twips to 60 twips short of the inner right edge, never negative
    // on a very narrow window.
    m_lblBCastHLink->setGeometry(px(960), px(2100), std::max(0, px(inner - 960 - 60)), px(255));

    // Priority and ID captions and values keep fixed distances from the outer right edge: at W
    // 7320 the captions stand at 5445, the priority value at 6435 and the ID value at 6075.
    m_Label5->move(px(W - 1875), m_Label5->y());
    m_lblPriority->move(px(W - 885), m_lblPriority->y());
    m_Label8->move(px(W - 1875), m_Label8->y());
    m_lblID->move(px(W - 1245), m_lblID->y());
    fitPriority();

    // The subject keeps to the window's width.
    const int subjectRoom = std::max(0, px(inner) - m_lblSubject->x() - px(60));
    // The subject is only ever shortened here, never widened; widening happens in Fill's
    // adjustSize.
    if (m_lblSubject->width() > subjectRoom)
        m_lblSubject->resize(subjectRoom, m_lblSubject->height());

    const int barHeight = px(kStatBarTwips);
    // Status bar spans the full inner width at the bottom; raise keeps it drawn above the message
    // box should they overlap.
    m_NolStatBar1->setGeometry(0, this->height() - barHeight, this->width(), barHeight);
    m_NolStatBar1->raise();
}

void frmBCast::fitPriority()
{
    // The values keep their places but grow to show their whole text; one
    // that would run past the right edge moves left, with its caption.
    const int right = width() - px(60);
    auto fit = [&](QLabel* caption, QLabel* v) {
        // The extra 2 pixels give the text a little room beyond its measured advance.
        const int textWidth = v->fontMetrics().horizontalAdvance(v->text()) + 2;
        v->resize(std::max(v->width(), textWidth), v->height());
        if (v->x() + v->width() > right) {
            // Moves the value so its right edge meets the margin, but never left of the window's
            // left edge.
            v->move(std::max(0, right - v->width()), v->y());
            const int captionWidth =
                caption->fontMetrics().horizontalAdvance(caption->text()) + px(60);
            // The caption moves only if its text plus 60 twips would reach the moved value.
            if (caption->x() + captionWidth > v->x())
                caption->move(std::max(0, v->x() - captionWidth), caption->y());
        }
    };
    // Restoring the design widths first keeps each layout from starting with the previous layout's
    // widened label, so widths follow the current text and do not only ever grow.
    m_lblPriority->resize(px(225), m_lblPriority->height());
    fit(m_Label5, m_lblPriority);
    m_lblID->resize(px(1005), m_lblID->height());
    fit(m_Label8, m_lblID);
}

void frmBCast::onOnTop()
{
    // Once to the top of the stack; afterwards an ordinary window.
    m_tmrOnTop->stop();
    // Counted even when the window is hidden and so not raised.
    ++m_broughtForward;
    if (isVisible()) {
        raise();
        activateWindow();
    }
}

void frmBCast::lblBCastHLink_Click()
{
    // Surrounding spaces are dropped from the tag before it is opened.
    openServerLink(m_linkTag.trimmed());
}

void frmBCast::EmailBox_Click()
{
    openServerMail(m_EmailBox->text().trimmed());
}

bool frmBCast::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton) {
            // A left release on the link or the address runs its click handler; the event still
            // goes on to the base filter, so the labels also see it.
            if (watched == m_lblBCastHLink)
                lblBCastHLink_Click();
            else if (watched == m_EmailBox)
                EmailBox_Click();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void frmBCast::unloading()
{
    // Stops the bring-forward timer so it cannot fire after the window has unloaded.
    m_tmrOnTop->stop();
}

} // namespace listerra
