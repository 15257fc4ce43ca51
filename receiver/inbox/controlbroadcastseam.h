#pragma once

#include "broadcaststoreseam.h"
#include "inboxhost.h"

#include <memory>

namespace listerra {

class AlertWindows;
class Inbox;
class TrayController;
class WidgetHostWindow;

// The control's own broadcast seam: the broadcast store and arrival
// (BroadcastStoreSeam) with the inbox on the control's surface, the alert
// windows and the tray icon's pending queue behind it.
//
//  - AddBCastToGrid, SortGrid, DeleteSelectedBCast, the one-shot loading of
//    the stored broadcasts and the display style go to the Inbox;
//  - DisplayBCast, NextcBCast, NextcWebBCast, FormatTimeSinceIssue and the
//    closing of the alert windows go to the AlertWindows;
//  - TrayClick and PlaySound go to the TrayController, which shows waiting
//    broadcasts through the alert windows and asks the control to raise
//    SetMeForeGround.
//
// The parts are made when the control attaches the seam, and go with it; each
// subscribes once to the arrivals (BroadcastStoreSeam::subscribe): a new
// broadcast becomes an inbox row, then an alert window or a place in the
// tray's pending queue.
class ControlBroadcastSeam : public BroadcastStoreSeam, private InboxHost
{
public:
    ControlBroadcastSeam();
    ~ControlBroadcastSeam() override;

    void StartLoadingStoredBCasts() override;
    void CloseAlertWindows() override;
    void AddBCastToGrid(const QString& strBCast) override;
    void DisplayBCast(const QString& strBCast, bool withIncrementToTime) override;
    QString FormatTimeSinceIssue(int secs) override;
    qint16 NextcBCast() override;
    qint16 NextcWebBCast() override;
    void SortGrid(int lCol, bool withFlipSort) override;
    QVariant DeleteSelectedBCast() override;
    void DisplayStyleChanged(int style) override;
    void TrayClick(bool isRightButton) override;
    void PlaySound() override;

    // The parts (nullptr until the control attaches the seam).
    Inbox* inbox() const { return m_inbox.get(); }
    AlertWindows* alerts() const { return m_alerts.get(); }
    TrayController* tray() const { return m_tray.get(); }

protected:
    void attached() override;

private:
    // InboxHost
    QStringList storedBCasts() override;
    bool DeleteBCastMessage(const QString& record, QString* error) override;
    void openMailAddress(const QString& address) override;
    void ReportError(const QString& title, const QString& message) override;

    std::unique_ptr<WidgetHostWindow> m_hostWindow;
    std::unique_ptr<AlertWindows> m_alerts;
    std::unique_ptr<TrayController> m_tray;
    std::unique_ptr<Inbox> m_inbox;
};

} // namespace listerra
