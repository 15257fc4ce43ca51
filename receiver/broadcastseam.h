#pragma once

#include <QString>
#include <QVariant>

#include <optional>

class QWidget;

namespace listerra {

struct ListerraServices;

// What the broadcast side (store, inbox, alert windows, tray queue) reaches of
// the control that owns it. The control implements it; code under inbox/ and
// tray/ never includes the control's header.
class BroadcastHost
{
public:
    virtual ~BroadcastHost() = default;

    // The platform services (settings, clock, sound, shell, tray).
    virtual const ListerraServices& services() const = 0;
    // The control's widget: the parent of what the inbox shows inside it.
    virtual QWidget* controlWidget() = 0;
    // Whether the host window (the form the control sits on) is visible;
    // nothing when the control sits on no form.
    virtual std::optional<bool> hostVisible() const = 0;

    // The control's properties that the broadcast side reads or writes.
    virtual QString AppPath() const = 0;
    virtual QString SoundFile() const = 0;
    virtual void setSoundFile(const QString& file) = 0;
    virtual int DisplayStyle() const = 0;
    // The control's State (0 Logging, 1 Online, 2 OFFLINE).
    virtual int State() const = 0;
    // Raises the control's SetMeForeGround event (the tray click shows the
    // host window again).
    virtual void raiseSetMeForeGround() = 0;
};

// Where the session hands over to the broadcast store, the inbox, the alert
// windows and the tray queue.
//
// How the broadcast side plugs into the control:
//  - The control owns exactly one seam (std::unique_ptr). Unless the host
//    hands one in (ListerraParts::broadcasts, tests do), the control makes
//    ControlBroadcastSeam (inbox/controlbroadcastseam.h): the store and the
//    arrival (BroadcastStoreSeam) with the inbox, the alert windows and the
//    tray controller subscribed to the arrivals.
//  - Right after the seam is made or handed in, the control calls attach()
//    with itself as BroadcastHost; from then on host() is valid until the seam
//    is destroyed (the control destroys its seam before anything else it
//    owns, in its destructor). Windows the seam opens take
//    host()->controlWidget() as parent or are owned by the seam; the seam
//    closes them in CloseAlertWindows() and in its destructor.
//  - The control forwards its published inbox and alert methods
//    (AddBCastToGrid, DisplayBCast, NextcBCast, SortGrid, ...) to the seam
//    unchanged, and the session calls ReceiveBCast for each "NOL_BCAST" line,
//    StartLoadingStoredBCasts in GoNolCOM and CloseAlertWindows in StopNol.
//  - The alert slot tables (BCastSlotUsed, WebBCastSlotUsed) are module-wide
//    values in ReceiverModule (session/receivermodule.h; forms/alertslots.h
//    reaches them), and ReceiverModule::reset() clears them. Other values
//    shared by the controls of a process go there too, not into statics.
//  - Waits: the seam never runs an event loop of its own. A wait goes through
//    the Clock (Clock::waitFor) of services(); across it the control, the seam
//    and any window may be deleted: hold windows by QPointer and re-check
//    after the wait. ReceiveBCast is never re-entered: lines that arrive
//    during a wait are handled after the current one.
//  - The tray icon is a platform service (TrayBackend, receiver/traybackend.h,
//    in ListerraServices::tray); the seam's tray controller drives it.
class BroadcastSeam
{
public:
    virtual ~BroadcastSeam() = default;

    // The control the seam works for (called once, by the control).
    void attach(BroadcastHost& host)
    {
        m_host = &host;
        attached();
    }
    BroadcastHost* host() const { return m_host; }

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
    // The control's public methods TrayClick and PlaySound.
    virtual void TrayClick(bool isRightButton) { (void)isRightButton; }
    virtual void PlaySound() {}

protected:
    // host() has just been set.
    virtual void attached() {}

private:
    BroadcastHost* m_host = nullptr;
};

} // namespace listerra
