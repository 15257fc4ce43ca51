#pragma once

// nolvar-server, the organisation's broadcast server: it owns the database
// and the listeners that share it (the group service for the administrator's
// group tool, the receivers' plain and TLS ports, the FTP pickup of people
// lists, the administrator's command socket).
//
// Its rooms, each including only the ones listed before it:
//   security/      people's password hashes (Argon2id; older PBKDF2 read), the
//                  threads that verify and hash them, owner-only files, the
//                  one-time upload credentials (group service -> FTP)
//   store/         the SQLite database: schema, migrations, every change, and
//                  the receivers' statements on it
//   net/           the receivers' socket core (Asio loops), listening (with
//                  a pause when out of descriptors), TLS
//                  listening and the server's certificate, connection limits,
//                  the log-on throttle, log escaping
//   receivers/     the receivers' sessions (the line protocol, no socket) and
//                  their listener: who is online, broadcasts, catch-up
//   groupservice/  the group tool's sessions (no socket) and their listener
//   pickup/        the FTP server and the pickup of uploaded people lists
//   admin/         the administrator's command line over a local socket
//   server.*, serverconfig.h, options.*, main.cpp   this class, its settings,
//                  the command line, the program
//
// The broadcasts go into the broadcasts table (the groups they went to in
// broadcast_groups), from which the group service answers the history.

#include "server/net/tlsidentity.h"
#include "server/pickup/ftppickup.h"
#include "server/security/uploadgrants.h"
#include "server/serverconfig.h"
#include "server/store/serverdatabase.h"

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
class DatabaseWriter;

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
    // Runs the changes of the database off the event thread.
    std::unique_ptr<DatabaseWriter> m_writer;
    TlsIdentity m_tls;
    std::unique_ptr<GroupServer> m_group;
    std::unique_ptr<ReceiverServer> m_receiver;
    std::unique_ptr<AdminServer> m_admin;
    std::unique_ptr<UploadGrants> m_grants;
    std::unique_ptr<FtpPickup> m_ftp;
};

} // namespace nolserver
