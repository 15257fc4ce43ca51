/*
 * Wires the broadcast store seam to three parts built in attached(): the inbox on the control's
 * widget, the alert windows and the tray controller. Until attached() runs, each part is null, so
 * the forwarding methods do nothing, except the slot counters, which fall back to the shared slot
 * table. Arrivals reach the parts through the one subscriber that attached() registers at its end.
 * The inbox calls back through the private InboxHost methods to read and delete stored records,
 * open a mail address and report errors.
 */
#include "controlbroadcastseam.h"

#include "broadcastarrival.h"
#include "broadcaststore.h"
#include "inbox.h"
#include "receiver/broadcast.h"

#include "receiver/forms/alertwindows.h"
#include "receiver/forms/frmmsgbox.h"
#include "receiver/forms/serverlinks.h"
#include "receiver/listerraservices.h"
#include "receiver/session/receivermodule.h"
#include "receiver/tray/hostwindow.h"
#include "receiver/tray/traycontroller.h"

#include "platform/shell.h"

namespace listerra {

namespace {
// Compared with the host's State(). The tray's online callback is true only when a host is set and
// its state equals this value.
constexpr int kOnline = 1;
} // namespace

ControlBroadcastSeam::ControlBroadcastSeam() = default;

ControlBroadcastSeam::~ControlBroadcastSeam() = default;

void ControlBroadcastSeam::attached()
{
    BroadcastHost& h = *host();
    const ListerraServices& services = h.services();
    // The host window and the alert windows are made first because the tray takes the window by
    // reference and shows queued broadcasts through m_alerts.
    m_hostWindow = std::make_unique<WidgetHostWindow>(h.controlWidget());
    m_alerts = std::make_unique<AlertWindows>(*services.clock, *services.shell);
    m_tray = std::make_unique<TrayController>(
        *services.clock, *services.tray, *m_hostWindow, *services.sound,
        [this](const Broadcast& broadcast) { return m_alerts->DisplayBCast(broadcast, false); },
        [this] { return host() && host()->State() == kOnline; });
    // The icon's clicks count while a receiver is running (not after StopNol).
    m_tray->setIconClickFilter([] { return Module().ThisReceiver != nullptr; });
    QObject::connect(m_tray.get(), &TrayController::SetMeForeGround, m_tray.get(), [this] {
        // host() is read when the signal fires, so a signal that arrives after the host is gone
        // does nothing.
        if (host())
            host()->raiseSetMeForeGround();
    });
    // The inbox gets this object as its InboxHost, so its stored-record reads, deletes, mail links
    // and error reports come back to the private methods below.
    InboxHost& inboxHost = *this;
    m_inbox = std::make_unique<Inbox>(*h.controlWidget(), *services.clock, inboxHost);
    m_inbox->setDisplayStyle(h.DisplayStyle());

    // Each part hears of an arrival once, in this order.
    Subscriber parts;
    parts.addToInbox = [this](const Broadcast& b) { m_inbox->AddBroadcast(b); };
    parts.showAlert = [this](const Broadcast& b) { m_alerts->DisplayBCast(b, false); };
    parts.queuePending = [this](const Broadcast& b) { m_tray->QueuePendingMessage(b); };
    subscribe(std::move(parts));
}

void ControlBroadcastSeam::StartLoadingStoredBCasts()
{
    if (m_inbox)
        m_inbox->StartLoadingStoredBCasts();
}

void ControlBroadcastSeam::CloseAlertWindows()
{
    if (m_alerts)
        m_alerts->CloseAll();
}

void ControlBroadcastSeam::AddBCastToGrid(const QString& strBCast)
{
    if (m_inbox)
        m_inbox->AddBCastToGrid(strBCast);
}

void ControlBroadcastSeam::DisplayBCast(const QString& strBCast, bool withIncrementToTime)
{
    if (m_alerts)
        m_alerts->DisplayBCast(strBCast, withIncrementToTime);
}

QString ControlBroadcastSeam::FormatTimeSinceIssue(int secs)
{
    return AlertWindows::FormatTimeSinceIssue(secs);
}

qint16 ControlBroadcastSeam::NextcBCast()
{
    // With no alert windows yet, the next free slot is taken from the shared slot table instead.
    return m_alerts ? m_alerts->NextcBCast() : NextFreeSlot(AlertSlots().BCastSlotUsed);
}

qint16 ControlBroadcastSeam::NextcWebBCast()
{
    return m_alerts ? m_alerts->NextcWebBCast() : NextFreeSlot(AlertSlots().WebBCastSlotUsed);
}

void ControlBroadcastSeam::SortGrid(int lCol, bool withFlipSort)
{
    if (m_inbox)
        m_inbox->SortGrid(lCol, withFlipSort);
}

QVariant ControlBroadcastSeam::DeleteSelectedBCast()
{
    if (m_inbox)
        m_inbox->DeleteSelectedBCast();
    // Always returns an empty QVariant, whatever the delete did.
    return {};
}

void ControlBroadcastSeam::DisplayStyleChanged(int style)
{
    if (m_inbox)
        m_inbox->setDisplayStyle(style);
}

void ControlBroadcastSeam::TrayClick(bool isRightButton)
{
    if (m_tray)
        m_tray->TrayClick(isRightButton);
}

void ControlBroadcastSeam::PlaySound()
{
    if (m_tray && host())
        m_tray->PlaySound(host()->SoundFile());
}

// ---- What the inbox asks of the control ----------------------------------------

QStringList ControlBroadcastSeam::storedBCasts()
{
    if (!host())
        return {};
    // Broadcasts that arrived in this event are written first.
    arrival().flush();
    return BroadcastStore(*host()->services().settings).records();
}

bool ControlBroadcastSeam::DeleteBCastMessage(const QString& record, QString* error)
{
    // The base class's delete leaves its outcome in lastDeleteError, which is read back here as
    // the InboxHost result. An empty error means the delete succeeded.
    BroadcastStoreSeam::DeleteBCastMessage(record);
    if (error)
        *error = lastDeleteError();
    return lastDeleteError().isEmpty();
}

void ControlBroadcastSeam::openMailAddress(const QString& address)
{
    if (host())
        OpenServerMail(*host()->services().shell, *host()->services().clock, address);
}

void ControlBroadcastSeam::ReportError(const QString& title, const QString& message)
{
    ShowMessageBox(QStringLiteral("OK"), title, message);
}

} // namespace listerra
