#include "broadcaststoreseam.h"

#include "broadcastarrival.h"
#include "broadcaststore.h"

#include "../listerraservices.h"

namespace listerra {

BroadcastStoreSeam::BroadcastStoreSeam() = default;

BroadcastStoreSeam::~BroadcastStoreSeam() = default;

BroadcastArrival& BroadcastStoreSeam::arrival()
{
    if (!m_arrival) {
        const ListerraServices& services = host()->services();
        m_arrival = std::make_unique<BroadcastArrival>(*services.settings, *services.clock,
                                                       *services.sound, m_sink);
    }
    return *m_arrival;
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

void BroadcastStoreSeam::AddBCastToGrid(const QString& strBCast)
{
    if (m_recordCalls)
        m_gridRows.append(strBCast);
}

void BroadcastStoreSeam::DisplayBCast(const QString& strBCast, bool withIncrementToTime)
{
    (void)withIncrementToTime;
    if (m_recordCalls)
        m_displayed.append(strBCast);
}

void BroadcastStoreSeam::QueuePendingMessage(const QString& record)
{
    m_pending.append(record);
}

void BroadcastStoreSeam::ControlSink::AddBCastToGrid(const QString& record)
{
    m_seam.AddBCastToGrid(record);
}

void BroadcastStoreSeam::ControlSink::DisplayBCast(const QString& record, bool withIncrementToTime)
{
    m_seam.DisplayBCast(record, withIncrementToTime);
}

void BroadcastStoreSeam::ControlSink::QueuePendingMessage(const QString& record)
{
    m_seam.QueuePendingMessage(record);
}

std::optional<bool> BroadcastStoreSeam::ControlSink::hostVisible() const
{
    // The host window is the form the control sits on; a control on no form
    // has none to ask.
    if (!m_seam.host())
        return std::nullopt;
    return m_seam.host()->hostVisible();
}

QString BroadcastStoreSeam::ControlSink::appPath() const
{
    return m_seam.host() ? m_seam.host()->AppPath() : QString();
}

QString BroadcastStoreSeam::ControlSink::soundFile() const
{
    return m_seam.host() ? m_seam.host()->SoundFile() : QString();
}

void BroadcastStoreSeam::ControlSink::setSoundFile(const QString& file)
{
    if (m_seam.host())
        m_seam.host()->setSoundFile(file);
}

} // namespace listerra
