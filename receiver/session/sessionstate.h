#pragma once

// The state of one control's session with its server: the server table and
// the chosen server, whether it is logged on or stopped, and the last error.
// Each control's Connection owns one; nothing of it is shared between the
// controls of a process.

#include <QString>

#include <array>

namespace listerra {

// One row of the server table: an entry of the server list.
struct ServerEntry
{
    QString host;
    QString port;
};

// Rows 0 to 200 of the server table.
inline constexpr int kServerRows = 201;

struct SessionState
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
    // The tray icon is loaded (shown by GoNolCOM, removed by StopNol).
    bool TrayFormLoaded = false;
    // The control runs: from its creation and each GoNolCOM until StopNol.
    // Clicks on its tray icon count only then.
    bool Running = true;
};

} // namespace listerra
