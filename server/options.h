#pragma once

// The command line of nolvar-server.

#include "server/serverconfig.h"

#include <QString>
#include <QStringList>

namespace nolserver {

struct Options
{
    ServerConfig config;
    bool help = false;
    QString helpText;
    QString error; // non-empty: the command line is wrong
};

// Reads the arguments (without the program name). The database defaults to
// server.db in the user's XDG data folder (nolvar-server/). The
// environment variable NOLVAR_ADMIN_PASSWORD, when set, replaces the default
// administrator password "quill" for a new database (and for
// --reset-admin-password).
Options parseOptions(const QStringList& arguments);

} // namespace nolserver
