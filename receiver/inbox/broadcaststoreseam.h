#pragma once

#include "../broadcastseam.h"
#include "broadcastsink.h"

#include <QList>

#include <functional>
#include <memory>

namespace listerra {

class BroadcastArrival;
struct Broadcast;

// The control's broadcast seam with the broadcast store behind it: a
// "NOL_BCAST" line goes through BroadcastArrival (parse, filter, last-ID
// rule, store, sound, then the alert or the pending queue),
// DeleteBCastMessage removes a stored record, ShowPrevBCasts does nothing.
//
// What the arrival decides goes, as one Broadcast value, to the subscribers:
// the inbox, the alert windows and the tray's pending queue subscribe once
// (ControlBroadcastSeam does that when it is attached); a seam without
// subscribers stores broadcasts and shows nothing.
//
// Broadcasts reach the settings store at the end of the event that brought
// them (see BroadcastArrival). Code that reads the stored list within that
// event calls arrival().flush() first, as DeleteBCastMessage does.
class BroadcastStoreSeam : public BroadcastSeam
{
public:
    // Where arrivals go. Any of the three may be empty.
    struct Subscriber
    {
        // A new inbox row (every arrival that passes the filter).
        std::function<void(const Broadcast&)> addToInbox;
        // An alert window now.
        std::function<void(const Broadcast&)> showAlert;
        // The tray's pending queue (the host window is hidden).
        std::function<void(const Broadcast&)> queuePending;
    };

    // The services (settings, clock, sound) are taken from the host when the
    // first broadcast arrives; until the control attaches the seam nothing is
    // stored.
    BroadcastStoreSeam();
    ~BroadcastStoreSeam() override;

    void ReceiveBCast(const QString& text) override;
    void DeleteBCastMessage(const QString& bcastMsgString) override;
    void ShowPrevBCasts() override;

    // Adds a subscriber; arrivals go to the subscribers in the order they
    // subscribed.
    void subscribe(Subscriber subscriber);

    // The arrival handler (made on first use), e.g. to watch its failures.
    BroadcastArrival& arrival();
    // Why the last DeleteBCastMessage could not be written, empty when it was.
    QString lastDeleteError() const { return m_lastDeleteError; }

private:
    // What the arrival reaches: the subscribers, and the control's properties
    // and host window through the BroadcastHost.
    class Delivery : public BroadcastSink
    {
    public:
        void AddBCastToGrid(const Broadcast& broadcast) override;
        void DisplayBCast(const Broadcast& broadcast, bool withIncrementToTime) override;
        void QueuePendingMessage(const Broadcast& broadcast) override;
        std::optional<bool> hostVisible() const override;
        QString appPath() const override;
        QString soundFile() const override;
        void setSoundFile(const QString& file) override;

        BroadcastHost* host = nullptr;
        QList<Subscriber> subscribers;
    };

    Delivery m_delivery;
    std::unique_ptr<BroadcastArrival> m_arrival;
    QString m_lastDeleteError;
};

} // namespace listerra
