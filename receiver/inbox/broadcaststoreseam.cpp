#include "broadcaststoreseam.h"

#include "broadcastarrival.h"
#include "broadcaststore.h"

#include "../listerra.h"
#include "../listerraservices.h"

namespace listerra {

BroadcastStoreSeam::BroadcastStoreSeam(::Listerra& control) : m_control(&control) {}

BroadcastStoreSeam::~BroadcastStoreSeam() = default;

BroadcastArrival& BroadcastStoreSeam::arrival()
{
    if (!m_arrival) {
        const ListerraServices& services = m_control->services();
        m_arrival = std::make_unique<BroadcastArrival>(*services.settings, *services.clock,
                                                       *services.sound, m_sink);
    }
    return *m_arrival;
}

void BroadcastStoreSeam::ReceiveBCast(const QString& text)
{
    if (!m_control)
        return;
    arrival().ReceiveBCast(text);
}

void BroadcastStoreSeam::DeleteBCastMessage(const QString& bcastMsgString)
{
    if (!m_control)
        return;
    // Broadcasts stored earlier in this event go first, so that the removal is
    // written (or fails) on its own, now.
    if (m_arrival)
        m_arrival->flush();
    BroadcastStore store(*m_control->services().settings);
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
    if (m_seam.m_control)
        m_seam.m_control->AddBCastToGrid(record);
}

void BroadcastStoreSeam::ControlSink::DisplayBCast(const QString& record, bool withIncrementToTime)
{
    if (m_seam.m_control)
        m_seam.m_control->DisplayBCast(record, withIncrementToTime);
}

void BroadcastStoreSeam::ControlSink::QueuePendingMessage(const QString& record)
{
    m_seam.QueuePendingMessage(record);
}

std::optional<bool> BroadcastStoreSeam::ControlSink::hostVisible() const
{
    // The host window is the form the control sits on; a control on no form
    // has none to ask.
    const ::Listerra* control = m_seam.m_control;
    if (!control || !control->parentWidget())
        return std::nullopt;
    return control->window()->isVisible();
}

QString BroadcastStoreSeam::ControlSink::appPath() const
{
    return m_seam.m_control ? m_seam.m_control->AppPath() : QString();
}

QString BroadcastStoreSeam::ControlSink::soundFile() const
{
    return m_seam.m_control ? m_seam.m_control->SoundFile() : QString();
}

void BroadcastStoreSeam::ControlSink::setSoundFile(const QString& file)
{
    if (m_seam.m_control)
        m_seam.m_control->setSoundFile(file);
}

} // namespace listerra
