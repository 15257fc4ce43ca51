#pragma once

// The FTP pickup: a real FTP server (pyftpdlib, run by Debian's python3 as a
// child process this object owns and stops) on an upload folder.
//
// The upload folder (owner-only, 0700) holds:
//   ftp/       the FTP user's home; always empty
//   partial/   uploads in progress, each in a file of its own, so that
//              uploads under one name at once never mix
//   ready/     completed uploads, renamed there by the FTP server once the
//              transfer has ended, each under a unique name
//              "<time>-<pid>-<number>-<name as uploaded>"
//   rejected/  files that could not be applied, with a line in the log
// The FTP server names every completed upload on its standard output; this
// object hands it to a PickupWorker (pickupworker.h), which reads it strictly
// (plistfile.h) and applies an uploaded "PList.txt" (name matched without
// regard to case) as one transaction on its own thread. ready/ is looked at
// again at start (lists a crash interrupted) and every few seconds. A broken
// upload is deleted by the FTP server and logged here; partial files are
// never read.
//
// The FTP server ends with this process, also when it is killed (it gets
// SIGKILL when its parent dies), so a restarted server finds its port free.
//
// Who may upload: the holder of a one-time credential the group service
// handed to the logged-on administrator (uploadgrants.h). The FTP server
// checks it (its key reaches the child through its environment, never its
// command line), refuses it when used, expired, revoked or presented from
// another address, and names the credential with each completed upload, so
// the outcome goes back to the session that asked for it.
//
// The FTP server speaks explicit TLS with the server's own certificate (the
// group service's): a credential is taken only inside TLS, and its list only
// on a protected data channel (PROT P); the group tool trusts the
// certificate exactly as it trusts the group service.
//
// The fixed account of older group tools ("IM" / "80642", or the database's
// settings "ftp.user" and "ftp.password") is refused unless legacyAccount is
// set (--legacy-ftp-account). That is unsafe: the account is known to every
// copy of the group tool, so anyone who can reach the port can upload lists.

#include "server/store/serverdatabase.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSet>

#include <functional>
#include <memory>

class QProcess;
class QThread;

namespace platform {
class Clock;
class Timer;
} // namespace platform

namespace nolserver {

class AddressLogLimiter;
class PickupWorker;
class UploadGrants;
struct UploadReport;

struct FtpPickupConfig
{
    QHostAddress address = QHostAddress::LocalHost;
    int port = 2121;            // 0: any free port
    QString folder;             // the upload folder (created when missing)
    QString databasePath;       // the worker's own connection opens this file
    QString python;             // empty: Debian's /usr/bin/python3 when there, else python3 on PATH
    bool legacyAccount = false; // also accept the fixed account (unsafe)
    // The server's certificate and key (PEM files): with them the FTP server
    // speaks explicit TLS (AUTH TLS), and a credential's log-on and its list
    // must travel inside it (control and data channel). Empty: plain FTP.
    QString certificatePath;
    QString keyPath;
};

class FtpPickup : public QObject
{
    Q_OBJECT
public:
    using Log = std::function<void(const QString&)>;

    // `grants` (not owned, may be null: then only the legacy account, when
    // on, can upload) checks and reports the one-time credentials.
    FtpPickup(ServerDatabase& db, platform::Clock& clock, const FtpPickupConfig& config, Log log,
              UploadGrants* grants = nullptr, QObject* parent = nullptr);
    ~FtpPickup() override;

    // Starts the FTP server and waits (up to 30 s) for it to listen.
    bool start(QString* error);
    void stop();
    quint16 port() const { return m_port; }
    QString folder() const { return m_config.folder; }

    // Hands every completed upload in ready/ that is not in hand yet to the
    // worker (the timer calls it every few seconds).
    void scan();
    // Uploads handed to the worker and not finished yet.
    int inFlight() const { return int(m_inFlight.size()); }

private:
    void readChildOutput();
    void queue(const QString& fileName, const QString& user = QString());
    void onFinished(const QString& path, const QString& logLine, const UploadReport& report);
    void revoke(const QString& user);
    void log(const QString& text) const;

    ServerDatabase& m_db;
    platform::Clock& m_clock;
    FtpPickupConfig m_config;
    Log m_log;
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<platform::Timer> m_timer;
    quint16 m_port = 0;
    QByteArray m_output; // the child's standard output, up to a line end
    QThread* m_thread = nullptr;
    PickupWorker* m_worker = nullptr; // lives on m_thread
    UploadGrants* m_grants = nullptr;
    std::unique_ptr<AddressLogLimiter> m_refusals; // refused log-ons, once a second per address
    QHash<QString, QString> m_uploader;            // path in ready/ -> the credential it came with
    QSet<QString> m_inFlight;                      // paths in ready/ handed to the worker
    QSet<QString> m_held; // paths the database refused: kept until the next start
};

} // namespace nolserver
