/*
 * Opens an address with the desktop's handler once the base class allows it, failing with a
 * message when the application is not a GUI one or the desktop refuses the trimmed address.
 */
#include "desktopshell.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace platform {

bool DesktopShell::open(const QString& address, QString* error)
{
    if (!Shell::isAllowed(address, error))
        return false;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (error)
            *error =
                QStringLiteral("Could not open \"%1\": there is no desktop session.").arg(address);
        return false;
    }
    if (!QDesktopServices::openUrl(QUrl(address.trimmed(), QUrl::TolerantMode))) {
        if (error)
            *error = QStringLiteral("The desktop could not open \"%1\".").arg(address);
        return false;
    }
    return true;
}

} // namespace platform
