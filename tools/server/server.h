#pragma once

// nolvar-server: a development stand-in for the Tarvo server. It owns the
// database and the listeners that share it.
//
// Layout of tools/server:
//   serverdatabase.*    the SQLite database (schema, migrations, every change)
//   groupsession.*   one group-service client (the protocol, no socket)
//   groupserver.*    the group-service listener (port 1959)
//   logonthrottle.*  the growing delay after refused log-ons (both listeners)
//   passwordhash.*   people's password hashes (Argon2id; older PBKDF2 read)
//   passwordworkers.* the threads that verify and hash passwords
//   connectionlimits.* connections in all, per address, not logged on
//   logtext.*        escaping for the log; once a second before log-on
//   options.*        the command line
//   server.*         this class: opens the database and starts the listeners
//   main.cpp         the program: options, logging, signals, shutdown
//   receiverstore.*  the receiver side's statements on the same database
//   receiversession.* one receiver connection (the line protocol, no socket)
//   receiverserver.* the receivers' listener (port 1961): who is online,
//                    broadcasts to one or more groups, catch-up at log-on
//   tlslistener.*    a QSslServer that counts connections by address from
//                    their accept and bounds handshakes on the server's clock
//                    (the receivers' TLS port, --receiver-tls-port)
//   adminsocket.*    the administrator's command line over a local socket
//   plistfile.*      the uploaded people list, read strictly
//   ftppickup.*      the FTP server (pyftpdlib) and the pickup of its uploads
//   pickupworker.*   applies an uploaded list in one transaction, off the
//                    event thread, on a database connection of its own
//   uploadgrants.*   the one-time upload credentials (group service -> FTP)
//   privatefiles.*   owner-only files and private folders (database, uploads,
//                    the command socket's folder)
//
// The broadcasts go into the broadcasts table (the groups they went to in
// broadcast_groups), from which the group service answers the history.

#include "ftppickup.h"
#include "groupserver.h"
#include "receiverserver.h"
#include "serverdatabase.h"
#include "tlsidentity.h"
#include "uploadgrants.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform {
class Clock;
}

namespace nolserver {

class AdminServer;

struct ServerConfig
{
    QString databasePath;  // the database file (":memory:" for tests)
    bool seedDemo = false; // fill the demo organisation once
    // > 0: fill a large organisation of this many people once (--seed large)
    int seedLargePeople = 0;
    QHostAddress listenAddress = QHostAddress::LocalHost;
    int groupPort = 1959;     // 0: any free port
    int receiverPort = 1961;  // the receiver protocol (receiver side)
    int receiverTlsPort = -1; // the same inside TLS; -1: off, 0: any free port
    int ftpPort = -1;         // the FTP pickup (receiver side); -1: off
    // The administrator's log-on password given to a new database (and by
    // --reset-admin-password); the server keeps only a salted verifier.
    QString adminPassword = QStringLiteral("quill");
    bool resetAdminPassword = false;
    GroupServerConfig group;
    ReceiverServerConfig receiver;
    bool adminSocket = true; // the command line's local socket
    // Set and kept in the database: true opens receivers' self-registration,
    // false closes it; unset keeps what the database has (closed when never
    // set).
    std::optional<bool> registrationOpen;
    QString uploadFolder; // the FTP pickup's folder (default: beside the database)
    // The FTP pickup also takes the fixed account of older group tools
    // (--legacy-ftp-account; unsafe, see ftppickup.h).
    bool legacyFtpAccount = false;
    // How long an upload credential may wait for its log-on.
    int uploadCredentialSeconds = 60;
    // The administrator's certificate and key (PEM); empty: the server's own
    // self-signed pair beside the database (see tlsidentity.h).
    QString tlsCertPath;
    QString tlsKeyPath;
};

class Server : public QObject
{
    Q_OBJECT
public:
    using Log = std::function<void(const QString&)>;

    Server(platform::Clock& clock, const ServerConfig& config, Log log, QObject* parent = nullptr);
    ~Server() override;

    // Opens the database (migrations, seeding) and starts listening. False
    // with *error (and nothing left open) when any step fails.
    bool start(QString* error);
    // Stops the listeners and closes the database. Every change already
    // answered is stored; nothing is in flight (one thread).
    void stop();

    // The certificate the TLS listeners present (valid after start()).
    const TlsIdentity& tlsIdentity() const { return m_tls; }
    quint16 groupPort() const;
    quint16 receiverPort() const;
    quint16 receiverTlsPort() const; // 0: no TLS port
    ReceiverServer* receivers() { return m_receiver.get(); }
    FtpPickup* ftpPickup() { return m_ftp.get(); }
    UploadGrants* uploadGrants() { return m_grants.get(); }
    ServerDatabase& database() { return *m_db; }
    const ServerConfig& config() const { return m_config; }

private:
    platform::Clock& m_clock;
    ServerConfig m_config;
    Log m_log;
    std::unique_ptr<ServerDatabase> m_db;
    TlsIdentity m_tls;
    std::unique_ptr<GroupServer> m_group;
    std::unique_ptr<ReceiverServer> m_receiver;
    std::unique_ptr<AdminServer> m_admin;
    std::unique_ptr<UploadGrants> m_grants;
    std::unique_ptr<FtpPickup> m_ftp;
};

} // namespace nolserver
