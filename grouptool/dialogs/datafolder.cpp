/*
 * Builds the tool's data folder path under the user's generic writable data location and creates
 * it along with any missing parents. If either step fails, it returns an empty string and, when
 * error is given, a reason the user can read.
 */
#include "datafolder.h"

#include <QDir>
#include <QStandardPaths>

namespace grouptool {

QString dataFolder(QString* error)
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) {
        if (error)
            *error = QStringLiteral("There is no folder for the group tool's files (set "
                                    "XDG_DATA_HOME or HOME).");
        return {};
    }
    const QString folder = QDir(base).filePath(QStringLiteral("corralix"));
    // mkpath also succeeds when the folder already exists, so calling this again returns the same
    // path.
    if (!QDir().mkpath(folder)) {
        if (error)
            *error = QStringLiteral("Could not create the folder \"%1\" for the group tool's "
                                    "files. Check that it can be written.")
                         .arg(QDir::toNativeSeparators(folder));
        return {};
    }
    return folder;
}

} // namespace grouptool
