#pragma once

// The command line of nolvar-devserver.

#include "devserver.h"

#include <QString>
#include <QStringList>

namespace devserver {

struct Options
{
    DevServerConfig config;
    bool help = false;
    QString helpText;
    QString error; // non-empty: the command line is wrong
};

// Reads the arguments (without the program name). The database defaults to
// devserver.db in the user's XDG data folder (nolvar-devserver/). The
// environment variable NOLVAR_ADMIN_PASSWORD, when set, replaces the default
// administrator password "quill" for a new database (and for
// --reset-admin-password).
Options parseOptions(const QStringList& arguments);

// The default database file.
QString defaultDatabasePath();

} // namespace devserver
