#include "broadcaststoreseam.h"

#include "broadcastarrival.h"
#include "broadcaststore.h"
#include "receiver/broadcast.h"

#include "../listerraservices.h"

namespace listerra {

BroadcastStoreSeam::BroadcastStoreSeam() = default;

BroadcastStoreSeam::~BroadcastStoreSeam() = default;

BroadcastArrival& BroadcastStoreSeam::arrival()
{
    if (!m_arrival) {
        const ListerraServices& services = host()->services();
        m_delivery.host = host();
        m_arrival = std::make_unique<BroadcastArrival>(*services.settings, *services.clock,
                                                       *services.sound, m_delivery);
    }
    return *m_arrival;
}

void BroadcastStoreSeam::subscribe(Subscriber subscriber)
{
    m_delivery.subscribers.append(std::move(subscriber));
}

void BroadcastStoreSeam::ReceiveBCast(const QString& text)
{
    if (!host())
        return;
    arrival().ReceiveBCast(text);
}

void BroadcastStoreSeam::DeleteBCastMessage(const QString& bcastMsgString)
{
    if (!host())
        return;
    // Broadcasts stored earlier in this event go first, so that the removal is
    // written (or fails) on its own, now.
    if (m_arrival)
        m_arrival->flush();
    BroadcastStore store(*host()->services().settings);
    store.deleteMessage(bcastMsgString);
    m_lastDeleteError = store.lastError();
}

void BroadcastStoreSeam::ShowPrevBCasts()
{
    // Published, and does nothing.
}

// ---- Delivery ---------------------------------------------------------------------

void BroadcastStoreSeam::Delivery::AddBCastToGrid(const Broadcast& broadcast)
{
    for (const Subscriber& s : std::as_const(subscribers))
        if (s.addToInbox)
            s.addToInbox(broadcast);
}

void BroadcastStoreSeam::Delivery::DisplayBCast(const Broadcast& broadcast,
                                                bool withIncrementToTime)
{
    (void)withIncrementToTime; // an arrival never adds the time since arrival
    for (const Subscriber& s : std::as_const(subscribers))
        if (s.showAlert)
            s.showAlert(broadcast);
}

void BroadcastStoreSeam::Delivery::QueuePendingMessage(const Broadcast& broadcast)
{
    for (const Subscriber& s : std::as_const(subscribers))
        if (s.queuePending)
            s.queuePending(broadcast);
}

std::optional<bool> BroadcastStoreSeam::Delivery::hostVisible() const
{
    // The host window is the form the control sits on; a control on no form
    // has none to ask.
    if (!host)
        return std::nullopt;
    return host->hostVisible();
}

QString BroadcastStoreSeam::Delivery::appPath() const
{
    return host ? host->AppPath() : QString();
}

QString BroadcastStoreSeam::Delivery::soundFile() const
{
    return host ? host->SoundFile() : QString();
}

void BroadcastStoreSeam::Delivery::setSoundFile(const QString& file)
{
    if (host)
        host->setSoundFile(file);
}

} // namespace listerra
