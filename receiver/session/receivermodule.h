#pragma once

#include "wireformat.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>

class Listerra;

namespace platform {
class Clock;
}

namespace listerra {

// One row of the server table: an entry of the server list.
struct ServerEntry
{
    QString host;
    QString port;
};

// Rows 0 to 200 of the server table.
inline constexpr int kServerRows = 201;

// The session values every control of the process shares.
struct SessionModule
{
    // Server entries from the server list line, addressed by the entry's index.
    std::array<ServerEntry, kServerRows> ServerTable;
    // The entry count of the server list loaded last.
    int ServerCount = 0;
    // Where the socket is to be connected.
    QString ServerHost;
    int ServerPort = 0;
    // From a successful log-on reply until the keep-alive check finds the
    // socket closed.
    bool LoggedOn = false;
    // Set by StopNol: a connection wait in progress gives up and no new
    // connection is made. GoNolCOM (the host starting the control again)
    // clears it.
    bool StopRequested = false;
    // Reason of the last failed send or registration.
    QString LastError;
    // Ticks of the keep-alive timer since its last check.
    int KeepAliveTicks = 0;
    // The tray form is loaded (its icon may be shown), and the control that
    // loaded it.
    bool TrayFormLoaded = false;
    const void* TrayOwner = nullptr;
};

// The values of the receiver's message box. The flags are false while a box
// loads and become true when its button is pressed; they stay so after the
// box has closed, until the next box loads. MsgBoxKind, MsgBoxTitle and
// MsgBoxText are those of the box shown (or shown last).
struct MsgBoxFlags
{
    bool OkPressed = false, YesPressed = false, NoPressed = false;
    QString MsgBoxKind, MsgBoxTitle, MsgBoxText;
};

// A message waiting for the open box to close, with the clock its box's timer
// runs on.
struct QueuedMessage
{
    QString kind, title, text;
    platform::Clock* clock = nullptr;
};

// Indices 0 to 100 of the alert window tables. Index 0 is the overflow
// window: it is never searched, and every alert of a kind that finds slots
// 1-100 taken goes to it.
inline constexpr int kAlertSlots = 101;

// The slot tables of the alert windows: "1" while the window of that index is
// open, "" while it is free.
struct AlertSlotTables
{
    std::array<QString, kAlertSlots> BCastSlotUsed;
    std::array<QString, kAlertSlots> WebBCastSlotUsed;
};

// The receiver's module-wide values: what every control of a process shares.
// There is one object per process, used on the user-interface thread only;
// everything that was a module-level variable of the receiver lives here, so
// that one reset() (tests, a host starting over) brings all of it back to the
// values at process start.
struct ReceiverModule
{
    // The fields of the text split last (see SplitFields) and the number of
    // fields that split wrote; the array an outgoing line is built in. The
    // session's dispatch and the outgoing lines use them; broadcasts travel
    // as Broadcast values and never through them.
    FieldArray InFields;
    int InFieldCount = 0;
    FieldArray OutFields;

    SessionModule Session;

    // The message box: its flags, the open box and the messages waiting.
    MsgBoxFlags MsgBox;
    QPointer<QWidget> MsgBoxWindow;
    QList<QueuedMessage> MsgBoxQueue;

    // The running receiver: set when a control is created and when GoNolCOM
    // starts it, cleared by StopNol and when that control goes away. Only the
    // tray icon reads it (its clicks count while a receiver runs); forms and
    // windows reach their control through the interfaces they are given.
    Listerra* ThisReceiver = nullptr;
    // The registration form is open.
    bool RegisterFormOpen = false;

    // The alert windows' slot tables (forms/alertslots.h).
    AlertSlotTables AlertSlots;

    // Back to the values at process start. An open message box is closed and
    // its queue dropped.
    void reset();
};

// The object of this process.
ReceiverModule& Module();

// Shorthands for parts of it.
inline SessionModule& Session()
{
    return Module().Session;
}
inline void ResetSession()
{
    Module().reset();
}
inline Listerra* ThisReceiver()
{
    return Module().ThisReceiver;
}

} // namespace listerra
