/*
 * Holds what the text and web-page alert windows have in common. The constructor takes a flash
 * timer from the clock. Load marks the window loaded, records its slot, resets the icon and tick
 * count, and starts the flashing and the counter; a kind's Fill calls fillHeader. Closing or
 * destroying a loaded window clears its entry in the shared slot table that the member pointer
 * m_slotTable selects. Load and closeEvent use the frame, slot box and counter, so the kind's
 * constructor must make them first.
 */
#include "alertwindow.h"

#include "alertsupport.h"
#include "serverlinks.h"

#include "components/timecountup/noltimecountup.h"
#include "platform/accessibility.h"
#include "platform/clock.h"
#include "receiver/broadcast.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>

namespace listerra {

AlertWindow::AlertWindow(platform::Clock& clock, platform::Shell& shell, SlotTable slotTable,
                         QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_clock(clock), m_shell(shell), m_slotTable(slotTable),
      m_flash(clock.createTimer(this))
{
    platform::makeAlertWindow(this); // a screen reader reads it as it opens
    // Closing only hides the window, so AlertWindows can load it again for a later alert instead
    // of making a new one.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowIcon(alertsupport::icon(alertsupport::Picture::Design));
    m_flash->setInterval(kFlashIntervalMs);
    connect(m_flash.get(), &platform::Timer::timeout, this, &AlertWindow::onFlash);
}

AlertWindow::~AlertWindow()
{
    // The guard matters after a close: closeEvent has already freed the slot, and another window
    // may have taken that index since.
    if (m_loaded)
        freeSlot();
}

void AlertWindow::freeSlot()
{
    // The range check skips m_slot -1, a window that was never loaded.
    if (m_slot >= 0 && m_slot < kAlertSlots)
        (AlertSlots().*m_slotTable)[size_t(m_slot)].clear();
}

void AlertWindow::Load(int index)
{
    m_frameHide->hide();
    // Ticks restart at 0, so a reloaded window flashes again in full: 7 ticks at 500 ms give six
    // switches between I1 and I2, then the end icon after 3.5 s.
    m_flashTicks = 0;
    m_loaded = true;
    m_slot = index;
    m_slotBox->setText(QString::number(index));
    setFormIcon(FormIcon::Design);
    m_flash->setInterval(kFlashIntervalMs);
    m_flash->start();
    m_NolTimeCountUp1->Counting(true);
}

void AlertWindow::fillHeader(const Broadcast& b, const Counter& counter)
{
    m_NameBox->setText(b.from);
    m_EmailBox->setText(b.email);
    m_lblDate->setText(b.arrival);
    m_lblSubject->setText(b.subject);
    m_lblPriority->setText(b.priority);
    m_lblID->setText(b.id);
    // The screen reader gets priority, subject and sender in one description when announce is
    // called.
    setAccessibleDescription(
        QStringLiteral("Priority: %1. Subject: %2. From: %3.").arg(b.priority, b.subject, b.from));
    m_NolTimeCountUp1->Days(counter.days);
    m_NolTimeCountUp1->Hours(counter.hours);
    m_NolTimeCountUp1->Minutes(counter.minutes);
    m_NolTimeCountUp1->Seconds(counter.seconds);
}

void AlertWindow::setFormIcon(FormIcon which)
{
    using alertsupport::Picture;
    m_icon = which;
    // Any icon other than I1 or I2 shows the Design picture.
    setWindowIcon(alertsupport::icon(which == FormIcon::I1   ? Picture::I1
                                     : which == FormIcon::I2 ? Picture::I2
                                                             : Picture::Design));
}

void AlertWindow::onFlash()
{
    ++m_flashTicks;
    if (m_flashTicks < kFlashTicks) {
        // From Design the first tick goes to I1, because only I1 switches to I2.
        setFormIcon(m_icon == FormIcon::I1 ? FormIcon::I2 : FormIcon::I1);
    } else {
        m_flash->stop();
        setFormIcon(flashEndIcon());
    }
}

void AlertWindow::announce()
{
    platform::announceAlert(this);
}

bool AlertWindow::openServerLink(const QString& address)
{
    return OpenServerLink(m_shell, m_clock, address, m_messageBoxes);
}

bool AlertWindow::openServerMail(const QString& mailAddress)
{
    return OpenServerMail(m_shell, m_clock, mailAddress, m_messageBoxes);
}

void AlertWindow::closeEvent(QCloseEvent* event)
{
    // Unload: free this window's slot, stop the flashing and the counter.
    if (m_loaded)
        freeSlot();
    m_loaded = false;
    m_flash->stop();
    // The kind stops its own parts before the counter stops and the event is accepted.
    unloading();
    m_NolTimeCountUp1->Counting(false); // a closed window counts no more
    event->accept();
    // Emitted after the slot is freed; m_slot keeps its value, so index() still reports the old
    // slot.
    emit closed(m_slot);
}

} // namespace listerra
