/*
 * Shows a small always-on-top window with a spinning ring while an upload runs. A file-wide count
 * of open windows goes up in the constructor and down once in unload, which both closing and
 * destruction reach; UploadingOpen reads it. One timer steps the ring through its four frames
 * every 100 ms. The other fires once, 100 ms after construction, to set the stay-on-top flag.
 */
#include "frmuploading.h"

#include "platform/accessibility.h"
#include "platform/clock.h"
#include "platform/screenscale.h"
#include "platform/twips.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace grouptool {

namespace {
// Count of frmUploading windows constructed and not yet unloaded.
int g_openCount = 0;
}

// Four frames of a grey ring with a navy quarter arc. Frame i starts at 90 - 90*i degrees and
// sweeps -90 (clockwise): frame 0 runs from 12 o'clock to 3 o'clock, and frame 1 from 3 to 6.
// Played in order, the arc steps clockwise. Qt arc angles are in sixteenths of a degree, hence the
// factor 16.
QList<QPixmap> searchAnimationFrames(int size)
{
    QList<QPixmap> frames;
    for (int i = 0; i < 4; ++i) {
        QPixmap pixmap = platform::screenPixmap(QSize(size, size));
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by 3 pixels on each side so the 4-pixel pen stays inside the pixmap.
        const QRectF ring(3, 3, size - 6, size - 6);
        p.setPen(QPen(QColor(192, 192, 192), 4));
        p.drawEllipse(ring);
        p.setPen(QPen(QColor(0, 0, 128), 4, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(ring, (90 - 90 * i) * 16, -90 * 16);
        frames.append(pixmap);
    }
    return frames;
}

frmUploading::frmUploading(platform::Clock& clock, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_img(searchAnimationFrames()), m_tmrOnTop(clock.createTimer(this)),
      m_tmrRotate(clock.createTimer(this))
{
    setObjectName(QStringLiteral("frmUploading"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Uploading"));
    // A screen reader reads the window as it appears: nothing else tells a
    // person who cannot see it that the upload is running.
    platform::makeAlertWindow(this);
    setFixedSize(platform::twipsToPixels(kWidthTwips), platform::twipsToPixels(kHeightTwips));

    auto* layout = new QHBoxLayout(this);
    m_imgSrch = new QLabel(this);
    m_imgSrch->setObjectName(QStringLiteral("imgSrch"));
    m_imgSrch->setPixmap(m_img.at(0));
    auto* label = new QLabel(
        QStringLiteral("Uploading File to Tarvo-Server     One Moment Please ..."), this);
    label->setObjectName(QStringLiteral("Label1"));
    label->setFont(QFont(QStringLiteral("Arial"), 10));
    label->setWordWrap(true);
    layout->addWidget(m_imgSrch);
    layout->addWidget(label, 1);
    setAccessibleDescription(label->text());

    // Load.
    ++g_openCount;
    m_tmrRotate->setInterval(100);
    connect(m_tmrRotate.get(), &platform::Timer::timeout, this, [this] { rotate(); });
    m_tmrRotate->start();
    m_tmrOnTop->setInterval(100);
    connect(m_tmrOnTop.get(), &platform::Timer::timeout, this, [this] {
        // Stopping on the first tick makes this timer fire once.
        m_tmrOnTop->stop();
        const bool visible = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (visible)
            show(); // changing the flags hides a shown window
    });
    m_tmrOnTop->start();
}

frmUploading::~frmUploading()
{
    unload();
}

bool frmUploading::UploadingOpen()
{
    return g_openCount > 0;
}

void frmUploading::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Once: the step that keeps it on top shows it a second time.
    if (!m_announced) {
        m_announced = true;
        platform::announceAlert(this);
    }
}

void frmUploading::closeEvent(QCloseEvent* event)
{
    unload();
    QWidget::closeEvent(event);
}

void frmUploading::unload()
{
    // closeEvent and the destructor both call this; the flag makes sure the timers stop and the
    // count drops only once.
    if (m_unloaded)
        return;
    m_unloaded = true;
    m_tmrRotate->stop();
    m_tmrOnTop->stop();
    --g_openCount;
}

void frmUploading::rotate()
{
    // img(0) -> img(1) -> img(2) -> img(3) -> img(0).
    m_frame = (m_frame + 1) % 4;
    // m_frame cycles 0, 1, 2, 3, 0, matching the four frames of m_img.
    m_imgSrch->setPixmap(m_img.at(m_frame));
}

} // namespace grouptool
