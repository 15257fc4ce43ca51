#pragma once

#include "../broadcastseam.h"
#include "broadcastsink.h"

#include <QStringList>

#include <memory>

namespace listerra {

class BroadcastArrival;

// The control's broadcast seam with the broadcast store behind it: a
// "NOL_BCAST" line goes through BroadcastArrival (record, last-ID rule, store,
// sound, alert or pending queue), DeleteBCastMessage removes a stored record,
// ShowPrevBCasts does nothing.
//
// The arrival reaches the inbox and the alert windows through this seam's own
// AddBCastToGrid and DisplayBCast (as the control's methods do); they do
// nothing here until the inbox and alert work overrides them. The pending
// queue of the tray icon is QueuePendingMessage below, kept in memory until
// the tray work takes it over.
//
// Broadcasts reach the settings store at the end of the event that brought
// them (see BroadcastArrival). Code that reads the stored list within that
// event calls arrival().flush() first, as DeleteBCastMessage does.
class BroadcastStoreSeam : public BroadcastSeam
{
public:
    // The services (settings, clock, sound) are taken from the host when the
    // first broadcast arrives; until the control attaches the seam nothing is
    // stored.
    BroadcastStoreSeam();
    ~BroadcastStoreSeam() override;

    void ReceiveBCast(const QString& text) override;
    void DeleteBCastMessage(const QString& bcastMsgString) override;
    void ShowPrevBCasts() override;
    void AddBCastToGrid(const QString& strBCast) override;
    void DisplayBCast(const QString& strBCast, bool withIncrementToTime) override;

    // A broadcast that waits for the user behind the tray icon.
    virtual void QueuePendingMessage(const QString& record);
    // The records queued so far, oldest first.
    QStringList pendingMessages() const { return m_pending; }

    // Remembers the records handed to AddBCastToGrid and DisplayBCast (for
    // tests; off by default so that nothing grows in a long run).
    void setRecordCalls(bool on) { m_recordCalls = on; }
    bool recordsCalls() const { return m_recordCalls; }
    QStringList gridRows() const { return m_gridRows; }
    QStringList displayed() const { return m_displayed; }

    // The arrival handler (made on first use), e.g. to watch its failures.
    BroadcastArrival& arrival();
    // Why the last DeleteBCastMessage could not be written, empty when it was.
    QString lastDeleteError() const { return m_lastDeleteError; }

private:
    class ControlSink : public BroadcastSink
    {
    public:
        explicit ControlSink(BroadcastStoreSeam& seam) : m_seam(seam) {}
        void AddBCastToGrid(const QString& record) override;
        void DisplayBCast(const QString& record, bool withIncrementToTime) override;
        void QueuePendingMessage(const QString& record) override;
        std::optional<bool> hostVisible() const override;
        QString appPath() const override;
        QString soundFile() const override;
        void setSoundFile(const QString& file) override;

    private:
        BroadcastStoreSeam& m_seam;
    };

    ControlSink m_sink{*this};
    std::unique_ptr<BroadcastArrival> m_arrival;
    QStringList m_pending;
    bool m_recordCalls = false;
    QStringList m_gridRows;
    QStringList m_displayed;
    QString m_lastDeleteError;
};

} // namespace listerra
