#pragma once

#include <QString>

namespace grouptool {

// The values that live for the whole run of the group tool, in one object that
// the main window owns and hands to its dialogs. All start empty or false.
struct RunValues
{
    // The server's address as typed in the log-on dialog (every change of its
    // address box); the help link and the upload use it too.
    QString RemoteIP;
    // The administrator's password as typed at log-on; every later log-on (a
    // refresh, a reload after an upload) uses it. Kept in memory only.
    QString LogOnPassword;
    // The FTP port of the upload, "21" from the first log-on attempt on.
    QString FTPPort;
    // True while the log-on dialog is loaded.
    bool LogOnOpen = false;
    // True while the broadcast history window is loaded.
    bool HistoryOpen = false;
    // True while an upload is in progress.
    bool UploadingOpen = false;
};

} // namespace grouptool
