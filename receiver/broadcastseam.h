#pragma once

// The two small interfaces between the control and its broadcast side:
// BroadcastHost (what the broadcast side reaches of the control) and
// BroadcastSeam (what the session asks of the broadcast side).

#include <QString>

#include <optional>

class QWidget;

namespace receiverprotocol {
struct Broadcast;
}

namespace listerra {

class MessageBoxes;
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
    // The control's own message boxes.
    virtual MessageBoxes& messageBoxes() = 0;
    // Whether the control runs (created or started by GoNolCOM, not stopped
    // by StopNol): its tray icon's clicks count only then.
    virtual bool running() const = 0;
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

// What the session asks of the broadcast side: three calls. The control's own
// is ControlBroadcasts (inbox/controlbroadcasts.h); a host or a test may hand
// in another (ListerraParts::broadcasts), which the session then talks to
// instead. ReceiveBCast is never re-entered: lines that arrive during a wait
// are handled after the current one. Waits go through the Clock, and across
// one the control and any window may be deleted.
class BroadcastSeam
{
public:
    virtual ~BroadcastSeam() = default;

    // A "NOL_BCAST" message from the server, read once by the dispatch.
    virtual void ReceiveBCast(const receiverprotocol::Broadcast& message) = 0;
    // The control starts a session: the one-shot loading of the stored
    // broadcasts into the inbox begins.
    virtual void StartLoadingStoredBCasts() = 0;
    // The session stops: every open alert window closes.
    virtual void CloseAlertWindows() = 0;
};

} // namespace listerra
