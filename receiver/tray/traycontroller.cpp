#include "traycontroller.h"

#include "receiver/broadcast.h"

#include "hostwindow.h"

#include "platform/clock.h"
#include "platform/sound.h"

#include <QFileInfo>
#include <QPointer>

namespace listerra {

TrayController::TrayController(platform::Clock& clock, TrayBackend& tray, HostWindow& host,
                               platform::SoundPlayer& sound, DisplayFunction display,
                               OnlineFunction online, QObject* parent)
    : QObject(parent), m_clock(clock), m_tray(tray), m_host(host), m_sound(sound),
      m_display(std::move(display)), m_online(std::move(online)),
      m_tmrPendMsg(clock.createTimer(this))
{
    m_tmrPendMsg->setInterval(kPendMsgIntervalMs);
    connect(m_tmrPendMsg.get(), &platform::Timer::timeout, this, &TrayController::onPendMsgTick);
    // The icon's clicks, queued so that a click never runs inside the tray's
    // own event handling.
    const QPointer<TrayController> self(this);
    m_tray.setClickHandler([self](bool rightButton) {
        if (self)
            QMetaObject::invokeMethod(
                self.data(),
                [self, rightButton] {
                    if (self)
                        self->iconClicked(rightButton);
                },
                Qt::QueuedConnection);
    });
}

TrayController::~TrayController()
{
    m_tray.setClickHandler({});
}

void TrayController::iconClicked(bool rightButton)
{
    if (m_clickFilter && !m_clickFilter())
        return;
    TrayClick(rightButton);
}

void TrayController::SetTrayImage(TrayImage image)
{
    m_tray.SetTrayImage(image);
    m_iconAdded = true;
}

void TrayController::SetTrayToolTip(const QString& text)
{
    m_tray.SetTrayToolTip(TrayTipText(text));
}

void TrayController::DeleteTrayImage()
{
    m_tray.DeleteTrayImage();
    m_iconAdded = false;
}

void TrayController::QueuePendingMessage(const Broadcast& broadcast)
{
    m_queue.append(broadcast);
    m_tmrPendMsg->start();
}

void TrayController::QueuePendingMessage(const QString& record)
{
    QueuePendingMessage(Broadcast::fromRecord(record));
}

QStringList TrayController::pendingRecords() const
{
    QStringList records;
    records.reserve(m_queue.size());
    for (const Broadcast& b : m_queue)
        records.append(b.record());
    return records;
}

QString TrayController::Tag() const
{
    if (m_queue.isEmpty())
        return {};
    QString text = QString::number(m_queue.size());
    text += kQueueSeparator;
    for (const Broadcast& b : m_queue) {
        text += b.record();
        text += kQueueSeparator;
    }
    return text;
}

void TrayController::TrayClick(bool isRightButton)
{
    (void)isRightButton; // both buttons act alike
    if (m_inClick)
        return; // a click while one is being handled is dropped
    m_inClick = true;
    const QPointer<TrayController> self(this);

    if (!m_queue.isEmpty()) {
        // Take the waiting records; records that arrive while they are shown
        // form a new queue for the next click.
        QList<Broadcast> waiting;
        waiting.swap(m_queue);
        for (qsizetype i = 0; i < waiting.size(); ++i) {
            const bool shown = m_display ? m_display(waiting[i]) : false;
            if (!self)
                return; // the control went away while a window opened
            if (!shown) {
                // Keep this record and the ones after it, ahead of newer ones.
                QList<Broadcast> rest = waiting.mid(i);
                rest.append(m_queue);
                m_queue.swap(rest);
                break;
            }
        }
    } else if (m_host.exists()) {
        if (m_host.isVisible()) {
            m_host.hide();
        } else {
            m_host.showMaximized();
            emit SetMeForeGround();
            if (!self)
                return;
        }
    }
    m_inClick = false;
}

void TrayController::onPendMsgTick()
{
    if (m_queue.isEmpty()) {
        m_tmrPendMsg->stop();
        SetTrayImage(m_online && m_online() ? TrayImage::imgOnline : TrayImage::imgOffline);
        return;
    }
    // No blinking while the host window shows (a window that cannot be asked
    // counts as showing).
    if (!m_host.exists() || (m_host.isVisible() && !m_host.isMinimized()))
        return;
    m_blinkFrame = m_blinkFrame == TrayImage::imgB1 ? TrayImage::imgB2 : TrayImage::imgB1;
    SetTrayImage(m_blinkFrame);
}

void TrayController::PlaySound(const QString& soundFile)
{
    if (!m_sound.hasOutputDevice())
        return;
    if (soundFile.isEmpty() || !QFileInfo(soundFile).isFile())
        return;
    m_sound.playAsync(soundFile);
}

} // namespace listerra
