#pragma once

#include <QString>
#include <QVariant>

namespace listerra {

// Where the session hands over to the broadcast store, the inbox and the alert
// windows. The inbox and alert work fills this seam; until then the control
// uses a BroadcastSeam whose operations do nothing.
class BroadcastSeam
{
public:
    virtual ~BroadcastSeam() = default;

    // A "NOL_BCAST" line from the server, unchanged (without its line end).
    virtual void ReceiveBCast(const QString& text) { (void)text; }
    // Starts the one-shot loading of the stored broadcasts into the inbox
    // (the control is starting a session).
    virtual void StartLoadingStoredBCasts() {}
    // Closes every open alert window and forgets them (the session stops).
    virtual void CloseAlertWindows() {}

    // The control's public methods that belong to the inbox and the alerts.
    virtual void AddBCastToGrid(const QString& strBCast) { (void)strBCast; }
    virtual void DisplayBCast(const QString& strBCast, bool withIncrementToTime)
    {
        (void)strBCast;
        (void)withIncrementToTime;
    }
    virtual QString FormatTimeSinceIssue(int secs)
    {
        (void)secs;
        return {};
    }
    virtual qint16 NextcBCast() { return 0; }
    virtual qint16 NextcWebBCast() { return 0; }
    virtual void SortGrid(int lCol, bool withFlipSort)
    {
        (void)lCol;
        (void)withFlipSort;
    }
    virtual QVariant DeleteSelectedBCast() { return {}; }
    virtual void ShowPrevBCasts() {}
    virtual void DeleteBCastMessage(const QString& bcastMsgString) { (void)bcastMsgString; }
    // The control's display style changed (the inbox lays itself out).
    virtual void DisplayStyleChanged(int style) { (void)style; }
};

} // namespace listerra
