#pragma once

#include <QString>

namespace platform {
class SettingsStore;
}

namespace grouptool {

// The FTP port of the new-group upload, and the fixed account used only with
// a server older than the one-time upload credentials (the wizard asks the
// group service for a credential first). The group tool keeps them in its
// settings ("CfgTool", section "Settings") so a site can change them and
// tests can use an unprivileged port; each key falls back to its default
// when it is missing:
//   "FTPUser"      default "IM"
//   "FTPPassword"  default "80642"
//   "FTPPort"      default "21"
// The tool only reads these keys; it never writes them.
struct FtpSettings
{
    QString user;
    QString password;
    QString port;

    static FtpSettings read(const platform::SettingsStore& settings);
};

inline constexpr char kToolSettingsApp[] = "CfgTool";
inline constexpr char kToolSettingsSection[] = "Settings";
inline constexpr char kFtpUserKey[] = "FTPUser";
inline constexpr char kFtpPasswordKey[] = "FTPPassword";
inline constexpr char kFtpPortKey[] = "FTPPort";
inline constexpr char kDefaultFtpUser[] = "IM";
inline constexpr char kDefaultFtpPassword[] = "80642";
inline constexpr char kDefaultFtpPort[] = "21";

} // namespace grouptool
