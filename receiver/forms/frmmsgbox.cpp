#include "frmmsgbox.h"

#include "receiverdialog.h"

#include "platform/clock.h"
#include "platform/qtclock.h"
#include "platform/screenscale.h"
#include "platform/twips.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QList>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace listerra {

namespace {

QRect twipsRect(int left, int top, int width, int height)
{
    using platform::twipsToPixels;
    return QRect(twipsToPixels(left), twipsToPixels(top), twipsToPixels(width),
                 twipsToPixels(height));
}

QFont arial(bool bold = false)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(9.75);
    font.setBold(bold);
    return font;
}

// Lines of a message are joined with CR; the label breaks lines at LF.
QString displayText(QString text)
{
    text.replace(QLatin1StringView("\r\n"), QLatin1StringView("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

} // namespace

MessageBoxes::MessageBoxes() = default;

MessageBoxes::~MessageBoxes()
{
    // The unowned boxes end at the process's exit, after the application
    // object: no window may be touched then.
    if (QCoreApplication::instance())
        closeAll();
}

MessageBoxes& MessageBoxes::unowned()
{
    // Boxes of no control: the windows made on their own share these.
    static MessageBoxes boxes;
    return boxes;
}

frmMsgBox* MessageBoxes::current() const
{
    return m_box.data();
}

void MessageBoxes::load(const Queued& m)
{
    m_flags.MsgBoxKind = m.kind;
    m_flags.MsgBoxTitle = m.title;
    m_flags.MsgBoxText = m.text;
    m_flags.NoPressed = false;
    m_flags.YesPressed = false;
    m_flags.OkPressed = false;

    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return; // no widgets in this process (a non-GUI host or test): the values only

    platform::Clock& clock = m.clock ? *m.clock : platform::QtClock::instance();
    auto* box = new frmMsgBox(clock, m.kind, m.title, m.text, nullptr, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_box = box;
    CenterOnScreen(box);
    box->show();
    CenterOnScreen(box); // again, now that the window frame is known
    box->activateWindow();
}

void MessageBoxes::show(platform::Clock& clock, const QString& kind, const QString& title,
                        const QString& message)
{
    if (frmMsgBox* box = current()) {
        // One box at a time: this message waits until the open one closes.
        while (m_queue.size() >= kMaxQueuedMessages)
            m_queue.removeFirst();
        m_queue.append({kind, title, message, &clock});
        box->show();
        box->raise();
        return;
    }
    load({kind, title, message, &clock});
}

void MessageBoxes::pressed(frmMsgBox* box, bool MsgBoxFlags::*flag)
{
    m_flags.*flag = true;
    if (box != current())
        return;
    // The open box has closed: the next waiting message, if any, loads now.
    m_box = nullptr;
    if (!m_queue.isEmpty())
        load(m_queue.takeFirst());
}

void MessageBoxes::closeAll()
{
    m_queue.clear();
    if (frmMsgBox* box = current()) {
        m_box = nullptr;
        box->m_owner = nullptr;
        box->m_closing = true;
        box->close();
    }
}

void ShowMessageBox(platform::Clock& clock, const QString& kind, const QString& title,
                    const QString& message)
{
    MessageBoxes::unowned().show(clock, kind, title, message);
}

void ShowMessageBox(const QString& kind, const QString& title, const QString& message)
{
    MessageBoxes::unowned().show(platform::QtClock::instance(), kind, title, message);
}

frmMsgBox* CurrentMessageBox()
{
    return MessageBoxes::unowned().current();
}

int QueuedMessageCount()
{
    return MessageBoxes::unowned().queuedCount();
}

void CloseAllMessageBoxes()
{
    MessageBoxes::unowned().closeAll();
}

const MsgBoxFlags& MsgBoxState()
{
    return MessageBoxes::unowned().flags();
}

int frmMsgBox::heightTwipsFor(qsizetype messageLength)
{
    return int(messageLength / 28) * 255 + 1485;
}

int frmMsgBox::labelHeightTwipsFor(qsizetype messageLength)
{
    return int(messageLength / 28 + 1) * 255;
}

frmMsgBox::frmMsgBox(platform::Clock& clock, const QString& kind, const QString& title,
                     const QString& message, QWidget* parent, MessageBoxes* owner)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      m_owner(owner)
{
    setObjectName(QStringLiteral("frmMsgBox"));
    setModal(false);
    setWindowIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));

    m_picLogo = new QLabel(this);
    m_picLogo->setObjectName(QStringLiteral("picLogo"));
    m_picLogo->setAutoFillBackground(true);
    QPalette navy = m_picLogo->palette();
    navy.setColor(QPalette::Window, QColor(0, 0, 128));
    m_picLogo->setPalette(navy);

    m_Image1 = new QLabel(this);
    m_Image1->setObjectName(QStringLiteral("Image1"));
    m_Image1->setPixmap(platform::messageIcon(platform::MessageIcon::Information, 32, style()));

    m_lblMsg = new QLabel(this);
    m_lblMsg->setObjectName(QStringLiteral("lblMsg"));
    m_lblMsg->setTextFormat(Qt::PlainText); // server text is shown as it is, never as markup
    m_lblMsg->setWordWrap(true);
    m_lblMsg->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_lblMsg->setFont(arial());

    m_btnOK = new QPushButton(QStringLiteral("&OK"), this);
    m_btnOK->setObjectName(QStringLiteral("btnOK"));
    m_btnOK->setFont(arial(true));
    m_btnYES = new QPushButton(QStringLiteral("&YES"), this);
    m_btnYES->setObjectName(QStringLiteral("btnYES"));
    m_btnYES->setIcon(style()->standardIcon(QStyle::SP_DialogYesButton));
    m_btnNO = new QPushButton(QStringLiteral("&NO"), this);
    m_btnNO->setObjectName(QStringLiteral("btnNO"));
    m_btnNO->setIcon(style()->standardIcon(QStyle::SP_DialogNoButton));
    for (QPushButton* b : {m_btnOK, m_btnYES, m_btnNO})
        b->setAutoDefault(false);
    // Tab follows the buttons from left to right: NO stands left of YES.
    setTabOrder(m_btnNO, m_btnYES);

    m_tmrOnTop = clock.createTimer(this);
    m_tmrOnTop->setObjectName(QStringLiteral("tmrOnTop"));
    m_tmrOnTop->setInterval(100);
    connect(m_tmrOnTop.get(), &platform::Timer::timeout, this, &frmMsgBox::onTopTick);
    m_tmrOnTop->start();

    connect(m_btnOK, &QPushButton::clicked, this, [this] { press(&MsgBoxFlags::OkPressed); });
    connect(m_btnYES, &QPushButton::clicked, this, [this] { press(&MsgBoxFlags::YesPressed); });
    connect(m_btnNO, &QPushButton::clicked, this, [this] { press(&MsgBoxFlags::NoPressed); });

    // Button set.
    if (kind == QLatin1StringView("OK")) {
        m_btnNO->setVisible(false);
        m_btnYES->setVisible(false);
        m_btnOK->setVisible(true);
        m_btnOK->setDefault(true);
    } else if (kind == QLatin1StringView("Y/N")) {
        m_btnNO->setVisible(true);
        m_btnYES->setVisible(true);
        m_btnOK->setVisible(false);
    }

    setWindowTitle(title);
    m_lblMsg->setText(displayText(message));

    // Sizes: 28 characters a line of the label.
    using platform::twipsToPixels;
    m_heightTwips = heightTwipsFor(message.size());
    m_labelHeightTwips = labelHeightTwipsFor(message.size());
    const QRect ruleLabel = twipsRect(1020, 120, 4095, m_labelHeightTwips);
    const int ruleHeightPx = twipsToPixels(m_heightTwips);
    // The buttons keep their distance from the bottom edge.
    const int buttonsFromBottomPx = ruleHeightPx - twipsToPixels(buttonTopTwips());

    // A text the rule leaves too little room for (lines joined with CR, long
    // words) grows the box so that all of it shows; a text too long for the
    // screen is cut so that the box, and its buttons, stay on the screen.
    int labelPx = std::max(ruleLabel.height(), m_lblMsg->heightForWidth(ruleLabel.width()));
    int heightPx = ruleHeightPx + (labelPx - ruleLabel.height());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const int maxPx = screen->availableGeometry().height() - kTitleAllowancePx;
        const int minLabelPx = twipsToPixels(255);
        if (heightPx > maxPx && labelPx > minLabelPx) {
            const int cut = std::min(heightPx - maxPx, labelPx - minLabelPx);
            labelPx -= cut;
            heightPx -= cut;
        }
    }

    const int buttonTopPx = heightPx - buttonsFromBottomPx;
    m_Image1->setGeometry(twipsToPixels(420), twipsToPixels(120), 32, 32);
    m_lblMsg->setGeometry(ruleLabel.x(), ruleLabel.y(), ruleLabel.width(), labelPx);
    m_btnOK->setGeometry(twipsToPixels(3720), buttonTopPx, twipsToPixels(1455), twipsToPixels(555));
    m_btnYES->setGeometry(twipsToPixels(3720), buttonTopPx, twipsToPixels(1455),
                          twipsToPixels(555));
    m_btnNO->setGeometry(twipsToPixels(2160), buttonTopPx, twipsToPixels(1455), twipsToPixels(555));
    setFixedSize(twipsToPixels(kWidthTwips), heightPx);
    m_picLogo->setGeometry(0, 0, twipsToPixels(350), height());
}

frmMsgBox::~frmMsgBox() = default;

void frmMsgBox::reject()
{
    // No control menu: only the buttons close the box.
}

void frmMsgBox::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (m_picLogo)
        m_picLogo->setGeometry(0, 0, m_picLogo->width(), event->size().height());
}

void frmMsgBox::closeEvent(QCloseEvent* event)
{
    if (!m_closing) {
        event->ignore(); // only the buttons close the box
        return;
    }
    // Not QDialog::closeEvent: it would go through reject(), which keeps the
    // box open.
    event->accept();
}

void frmMsgBox::onTopTick()
{
    m_tmrOnTop->stop();
    // The window was created on top of ordinary windows; bring it up once
    // more now that it is mapped.
    raise();
}

void frmMsgBox::press(bool MsgBoxFlags::*flag)
{
    if (m_closing)
        return;
    m_closing = true;
    close();
    if (MessageBoxes* owner = std::exchange(m_owner, nullptr))
        owner->pressed(this, flag);
}

} // namespace listerra
