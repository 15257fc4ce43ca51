/*
 * Builds the upload's FTP log-on settings from the tool's settings store. It reads the user,
 * password and port from one application and section, and each key that is absent takes its
 * compiled-in default.
 */
#include "ftpsettings.h"

#include "platform/settingsstore.h"

namespace grouptool {

FtpSettings FtpSettings::read(const platform::SettingsStore& settings)
{
    const QString app = QString::fromLatin1(kToolSettingsApp);
    const QString section = QString::fromLatin1(kToolSettingsSection);
    FtpSettings s;
    s.user = settings.read(app, section, QString::fromLatin1(kFtpUserKey),
                           QString::fromLatin1(kDefaultFtpUser));
    s.password = settings.read(app, section, QString::fromLatin1(kFtpPasswordKey),
                               QString::fromLatin1(kDefaultFtpPassword));
    s.port = settings.read(app, section, QString::fromLatin1(kFtpPortKey),
                           QString::fromLatin1(kDefaultFtpPort));
    return s;
}

} // namespace grouptool
