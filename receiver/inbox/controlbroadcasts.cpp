#include "controlbroadcasts.h"

#include "broadcastarrival.h"
#include "broadcaststore.h"
#include "inbox.h"
#include "receiver/broadcast.h"

#include "receiver/forms/alertslots.h"
#include "receiver/forms/alertwindows.h"
#include "receiver/forms/frmmsgbox.h"
#include "receiver/forms/serverlinks.h"
#include "receiver/listerraservices.h"
#include "receiver/tray/hostwindow.h"
#include "receiver/tray/traycontroller.h"

#include "platform/shell.h"

namespace listerra {

namespace {
constexpr int kOnline = 1;
} // namespace

ControlBroadcasts::ControlBroadcasts(BroadcastHost& host) : m_host(host)
{
    const ListerraServices& services = host.services();
    m_hostWindow = std::make_unique<WidgetHostWindow>(host.controlWidget());
    m_alerts = std::make_unique<AlertWindows>(*services.clock, *services.shell);
    m_alerts->setMessageBoxes(&host.messageBoxes());
    m_tray = std::make_unique<TrayController>(
        *services.clock, *services.tray, *m_hostWindow, *services.sound,
        [this](const Broadcast& broadcast) { return m_alerts->DisplayBCast(broadcast, false); },
        [this] { return m_host.State() == kOnline; });
    // The icon's clicks count while the control runs (not after StopNol).
    m_tray->setIconClickFilter([this] { return m_host.running(); });
    QObject::connect(m_tray.get(), &TrayController::SetMeForeGround, m_tray.get(),
                     [this] { m_host.raiseSetMeForeGround(); });
    BroadcastSink& sink = *this;
    m_arrival = std::make_unique<BroadcastArrival>(*services.settings, *services.clock,
                                                   *services.sound, sink);
    InboxHost& inboxHost = *this;
    m_inbox = std::make_unique<Inbox>(*host.controlWidget(), *services.clock, inboxHost);
    m_inbox->setDisplayStyle(host.DisplayStyle());

    // The parts hear of an arrival first, each once: a row, then a window or
    // a place in the tray's queue.
    subscribe({[this](const Broadcast& b) { m_inbox->AddBroadcast(b); },
               [this](const Broadcast& b, Showing showing) {
                   if (showing == Showing::Alert)
                       m_alerts->DisplayBCast(b, false);
                   else
                       m_tray->QueuePendingMessage(b);
               }});
}

ControlBroadcasts::~ControlBroadcasts()
{
    // The inbox goes first (it may still ask for the stored broadcasts), then
    // what the arrival holds is written.
    m_inbox.reset();
    m_arrival.reset();
}

void ControlBroadcasts::subscribe(Subscriber subscriber)
{
    m_subscribers.append(std::move(subscriber));
}

void ControlBroadcasts::addDecision(Decision decision)
{
    m_decisions.append(std::move(decision));
}

// ---- The session's calls ------------------------------------------------------

void ControlBroadcasts::ReceiveBCast(const receiverprotocol::Broadcast& message)
{
    m_arrival->ReceiveBCast(message);
}

void ControlBroadcasts::StartLoadingStoredBCasts()
{
    m_inbox->StartLoadingStoredBCasts();
}

void ControlBroadcasts::CloseAlertWindows()
{
    m_alerts->CloseAll();
}

// ---- What the arrival hands on ---------------------------------------------------

void ControlBroadcasts::AddBCastToGrid(const Broadcast& broadcast)
{
    // A copy: a subscriber may change the list while it is walked.
    const QList<Subscriber> subscribers = m_subscribers;
    for (const Subscriber& s : subscribers)
        if (s.arrived)
            s.arrived(broadcast);
}

void ControlBroadcasts::DisplayBCast(const Broadcast& broadcast, bool withIncrementToTime)
{
    (void)withIncrementToTime; // an arrival never adds the time since arrival
    show(broadcast, Showing::Alert);
}

void ControlBroadcasts::QueuePendingMessage(const Broadcast& broadcast)
{
    show(broadcast, Showing::Pending);
}

void ControlBroadcasts::show(const Broadcast& broadcast, Showing proposed)
{
    Showing showing = proposed;
    const QList<Decision> decisions = m_decisions;
    for (const Decision& decide : decisions)
        showing = decide(broadcast, showing);
    const QList<Subscriber> subscribers = m_subscribers;
    for (const Subscriber& s : subscribers)
        if (s.shown)
            s.shown(broadcast, showing);
}

std::optional<bool> ControlBroadcasts::hostVisible() const
{
    return m_host.hostVisible();
}

QString ControlBroadcasts::appPath() const
{
    return m_host.AppPath();
}

QString ControlBroadcasts::soundFile() const
{
    return m_host.SoundFile();
}

void ControlBroadcasts::setSoundFile(const QString& file)
{
    m_host.setSoundFile(file);
}

// ---- The control's published methods -------------------------------------------

void ControlBroadcasts::AddBCastToGrid(const QString& strBCast)
{
    m_inbox->AddBCastToGrid(strBCast);
}

void ControlBroadcasts::DisplayBCast(const QString& strBCast, bool withIncrementToTime)
{
    m_alerts->DisplayBCast(strBCast, withIncrementToTime);
}

QString ControlBroadcasts::FormatTimeSinceIssue(int secs)
{
    return AlertWindows::FormatTimeSinceIssue(secs);
}

qint16 ControlBroadcasts::NextcBCast()
{
    return m_alerts->NextcBCast();
}

qint16 ControlBroadcasts::NextcWebBCast()
{
    return m_alerts->NextcWebBCast();
}

void ControlBroadcasts::SortGrid(int lCol, bool withFlipSort)
{
    m_inbox->SortGrid(lCol, withFlipSort);
}

QVariant ControlBroadcasts::DeleteSelectedBCast()
{
    m_inbox->DeleteSelectedBCast();
    return {};
}

void ControlBroadcasts::ShowPrevBCasts()
{
    // Published, and does nothing.
}

void ControlBroadcasts::DeleteBCastMessage(const QString& bcastMsgString)
{
    // Broadcasts stored earlier in this event go first, so that the removal is
    // written (or fails) on its own, now.
    m_arrival->flush();
    BroadcastStore store(*m_host.services().settings);
    store.deleteMessage(bcastMsgString);
    m_lastDeleteError = store.lastError();
}

void ControlBroadcasts::DisplayStyleChanged(int style)
{
    m_inbox->setDisplayStyle(style);
}

void ControlBroadcasts::TrayClick(bool isRightButton)
{
    m_tray->TrayClick(isRightButton);
}

void ControlBroadcasts::PlaySound()
{
    m_tray->PlaySound(m_host.SoundFile());
}

// ---- What the inbox asks of the control ----------------------------------------

QStringList ControlBroadcasts::storedBCasts()
{
    // Broadcasts that arrived in this event are written first.
    m_arrival->flush();
    return BroadcastStore(*m_host.services().settings).records();
}

bool ControlBroadcasts::DeleteBCastMessage(const QString& record, QString* error)
{
    DeleteBCastMessage(record);
    if (error)
        *error = lastDeleteError();
    return lastDeleteError().isEmpty();
}

void ControlBroadcasts::openMailAddress(const QString& address)
{
    OpenServerMail(*m_host.services().shell, *m_host.services().clock, address,
                   &m_host.messageBoxes());
}

void ControlBroadcasts::ReportError(const QString& title, const QString& message)
{
    m_host.messageBoxes().show(*m_host.services().clock, QStringLiteral("OK"), title, message);
}

} // namespace listerra
