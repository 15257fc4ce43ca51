#pragma once

// The control's broadcast side: the store and arrival of broadcasts, the
// inbox on the control's surface, the alert windows and the tray icon's
// pending queue. The session reaches it only through BroadcastSeam; the inbox,
// the alert windows and the tray (and anything else, tests too) hear of
// arrivals by subscribing, and decisions added here choose, broadcast by
// broadcast, how a new one shows. See docs/architecture.md, "The road of a
// broadcast".

#include "../broadcastseam.h"
#include "broadcastsink.h"
#include "inboxhost.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace listerra {

class AlertWindows;
class BroadcastArrival;
class Inbox;
class TrayController;
class WidgetHostWindow;
struct Broadcast;

class ControlBroadcasts final : public BroadcastSeam, private BroadcastSink, private InboxHost
{
public:
    // How a new broadcast shows: an alert window now, or a place in the tray
    // icon's queue until the user clicks it.
    enum class Showing
    {
        Alert,
        Pending
    };
    // What a subscriber hears; either function may be empty.
    struct Subscriber
    {
        // Every arrival that passes the filter, a repeated one too.
        std::function<void(const Broadcast&)> arrived;
        // A new broadcast, stored, shown as the decisions chose.
        std::function<void(const Broadcast&, Showing)> shown;
    };
    // Chooses how a new broadcast shows, given what was chosen so far (the
    // arrival's rule first: a high priority or a visible host window alerts).
    using Decision = std::function<Showing(const Broadcast&, Showing)>;

    // The parts are made at once, on the host's services and surface; the
    // host outlives this object.
    explicit ControlBroadcasts(BroadcastHost& host);
    ~ControlBroadcasts() override;

    // BroadcastSeam
    void ReceiveBCast(const receiverprotocol::Broadcast& message) override;
    void StartLoadingStoredBCasts() override;
    void CloseAlertWindows() override;

    // Subscribers hear of arrivals in the order they subscribed; the inbox,
    // the alert windows and the tray queue subscribe first.
    void subscribe(Subscriber subscriber);
    // Decisions run in the order they were added.
    void addDecision(Decision decision);

    // The control's published methods of the inbox and the alerts.
    void AddBCastToGrid(const QString& strBCast);
    void DisplayBCast(const QString& strBCast, bool withIncrementToTime) override;
    QString FormatTimeSinceIssue(int secs);
    qint16 NextcBCast();
    qint16 NextcWebBCast();
    void SortGrid(int lCol, bool withFlipSort);
    QVariant DeleteSelectedBCast();
    void ShowPrevBCasts();
    void DeleteBCastMessage(const QString& bcastMsgString);
    void DisplayStyleChanged(int style);
    void TrayClick(bool isRightButton);
    void PlaySound();

    // The parts.
    Inbox* inbox() const { return m_inbox.get(); }
    AlertWindows* alerts() const { return m_alerts.get(); }
    TrayController* tray() const { return m_tray.get(); }
    // The arrival handler, e.g. to watch its failures or flush the store.
    BroadcastArrival& arrival() { return *m_arrival; }
    // Why the last DeleteBCastMessage could not be written, empty when it was.
    QString lastDeleteError() const { return m_lastDeleteError; }

private:
    // BroadcastSink: what the arrival hands on.
    void AddBCastToGrid(const Broadcast& broadcast) override;
    void DisplayBCast(const Broadcast& broadcast, bool withIncrementToTime) override;
    void QueuePendingMessage(const Broadcast& broadcast) override;
    std::optional<bool> hostVisible() const override;
    QString appPath() const override;
    QString soundFile() const override;
    void setSoundFile(const QString& file) override;
    void show(const Broadcast& broadcast, Showing proposed);

    // InboxHost
    QStringList storedBCasts() override;
    bool DeleteBCastMessage(const QString& record, QString* error) override;
    void openMailAddress(const QString& address) override;
    void ReportError(const QString& title, const QString& message) override;

    BroadcastHost& m_host;
    QList<Subscriber> m_subscribers;
    QList<Decision> m_decisions;
    std::unique_ptr<WidgetHostWindow> m_hostWindow;
    std::unique_ptr<AlertWindows> m_alerts;
    std::unique_ptr<TrayController> m_tray;
    std::unique_ptr<Inbox> m_inbox;
    std::unique_ptr<BroadcastArrival> m_arrival;
    QString m_lastDeleteError;
};

} // namespace listerra
