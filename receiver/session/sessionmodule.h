#pragma once

#include <QString>

#include <array>

class Listerra;

namespace listerra {

// One row of the server table: an entry of the server list.
struct ServerEntry
{
    QString host;
    QString port;
};

// Rows 0 to 200 of the server table.
inline constexpr int kServerRows = 201;

// The receiver's module-wide session values. There is one set per process,
// shared by every control in it and used on the user-interface thread only.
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
    // Set by StopNol, never cleared: a connection wait in progress gives up.
    bool StopRequested = false;
    // Reason of the last failed send or registration.
    QString LastError;
    // Ticks of the keep-alive timer since its last check.
    int KeepAliveTicks = 0;
    // The control the receiver's own forms call back into; set when a control
    // is created, cleared by StopNol and when that control goes away.
    Listerra* ThisReceiver = nullptr;
    // The tray form is loaded (its icon may be shown).
    bool TrayFormLoaded = false;
};

// The values of this process.
SessionModule& Session();

// Back to the values at process start (tests, and a host that starts a new
// session after StopNol).
void ResetSession();

// The control the receiver's forms call back into, or nullptr.
inline Listerra* ThisReceiver()
{
    return Session().ThisReceiver;
}

} // namespace listerra
