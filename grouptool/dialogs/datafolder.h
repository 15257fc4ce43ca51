#pragma once

#include <QString>

namespace grouptool {

// The folder where the group tool writes its files (the upload file
// "PList.txt", the saved people list, the saved history "Msgs.txt", the
// example people list): "corralix" under the user's XDG data folder
// ($XDG_DATA_HOME, by default ~/.local/share). The program's own folder is
// read-only once installed, so nothing is written beside the program.
//
// Creates the folder when it is missing. Empty, with the reason in *error,
// when it can't be created.
QString dataFolder(QString* error = nullptr);

} // namespace grouptool
