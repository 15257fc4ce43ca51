#pragma once

// The FTP pickup: a real FTP server (pyftpdlib, run by Debian's python3 as a
// child process this object owns and stops) on an upload folder, which is
// looked at every second. An uploaded "PList.txt" (name matched without
// regard to case) is read strictly (plistfile.h): the group is created or
// extended, its people added with their rights, and the file removed. A
// malformed file is moved to the folder "rejected" beside it, with a line in
// the log, and changes nothing.
//
// The FTP user and password come from the database's settings
// ("ftp.user", "ftp.password"; defaults "IM" and "80642") and reach the child
// through its environment, never its command line.

#include "serverdatabase.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>

#include <functional>
#include <memory>

class QProcess;

namespace platform {
class Clock;
class Timer;
} // namespace platform

namespace nolserver {

struct FtpPickupConfig
{
    QHostAddress address = QHostAddress::LocalHost;
    int port = 2121; // 0: any free port
    QString folder;  // the upload folder (created when missing)
    QString python;  // empty: Debian's /usr/bin/python3 when there, else python3 on PATH
};

class FtpPickup : public QObject
{
    Q_OBJECT
public:
    using Log = std::function<void(const QString&)>;

    FtpPickup(ServerDatabase& db, platform::Clock& clock, const FtpPickupConfig& config, Log log,
              QObject* parent = nullptr);
    ~FtpPickup() override;

    // Starts the FTP server and waits (up to 30 s) for it to listen.
    bool start(QString* error);
    void stop();
    quint16 port() const { return m_port; }
    QString folder() const { return m_config.folder; }

    // Looks at the folder once (the timer calls it every second).
    void scan();
    // Reads one file and applies it; true when the group was changed.
    bool pickUp(const QString& path);

private:
    ServerDatabase& m_db;
    platform::Clock& m_clock;
    FtpPickupConfig m_config;
    Log m_log;
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<platform::Timer> m_timer;
    quint16 m_port = 0;
    // Size and time of a file seen at the last scan: a file is taken once it
    // stayed the same over one scan (its upload has ended).
    QHash<QString, QPair<qint64, qint64>> m_seen;
};

} // namespace nolserver
