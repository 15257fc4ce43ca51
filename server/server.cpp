/*
 * Builds and tears down the whole server from a ServerConfig. It opens the database, applies
 * one-off configured changes, loads or makes the TLS identity, then starts the group service, the
 * optional receiver with its TLS port and admin socket, and the optional FTP pickup, in that
 * order. start() calls stop() first, so a second start rebuilds everything. Any failure part way
 * calls stop() and returns false with the reason in *error. stop() takes down the services before
 * the upload grants, writer and database they refer to. The port getters return 0 for a service
 * that is not running.
 */
#include "server/server.h"

#include "server/admin/adminsocket.h"
#include "server/store/databasewriter.h"

namespace nolserver {

Server::Server(platform::Clock& clock, const ServerConfig& config, Log log, QObject* parent)
    : QObject(parent), m_clock(clock), m_config(config), m_log(std::move(log))
{
}

Server::~Server()
{
    stop();
}

bool Server::start(QString* error)
{
    stop();
    m_db = std::make_unique<ServerDatabase>(m_config.databasePath);
    // A failed open resets m_db, so the later stop() has no database to close or log.
    if (!m_db->open(m_config.adminPassword, error)) {
        m_db.reset();
        return false;
    }
    if (m_log)
        m_log(QStringLiteral("database %1 (schema %2)")
                  .arg(m_config.databasePath)
                  .arg(m_db->schemaVersion()));
    // With resetAdminPassword set, the configured password replaces the stored one, even in an
    // existing database.
    if (m_config.resetAdminPassword) {
        const DbResult r = m_db->setAdminPassword(m_config.adminPassword);
        if (!r.ok) {
            if (error)
                *error = r.text;
            stop();
            return false;
        }
        if (m_log)
            m_log(QStringLiteral("administrator password reset to the configured one"));
    }
    if (m_config.seedDemo) {
        bool seeded = false;
        // seedDemo reports success with seeded false when the demo is already present; only a real
        // failure stops start.
        if (!m_db->seedDemo(error, &seeded)) {
            stop();
            return false;
        }
        if (m_log)
            m_log(seeded ? QStringLiteral("demo organisation seeded")
                         : QStringLiteral("demo organisation already present"));
    }
    // A count of 0 or less skips large seeding.
    if (m_config.seedLargePeople > 0) {
        bool seeded = false;
        if (!m_db->seedLarge(m_config.seedLargePeople, error, &seeded)) {
            stop();
            return false;
        }
        if (m_log)
            m_log(seeded ? QStringLiteral("large organisation of %1 people seeded")
                               .arg(m_config.seedLargePeople)
                         : QStringLiteral("large organisation already present"));
    }
    // Only a configured value is written. Otherwise the stored setting stays, and the receiver
    // takes the database's value below either way.
    if (m_config.registrationOpen) {
        const DbResult r = m_db->setRegistrationOpen(*m_config.registrationOpen);
        if (!r.ok) {
            if (error)
                *error = r.text;
            stop();
            return false;
        }
    }
    {
        auto identity = loadTlsIdentity(m_config.databasePath, m_config.tlsCertPath,
                                        m_config.tlsKeyPath, error);
        if (!identity) {
            stop();
            return false;
        }
        m_tls = *identity;
        if (m_log) {
            if (m_tls.created)
                m_log(QStringLiteral("made a self-signed TLS certificate: %1")
                          .arg(m_tls.certificatePath));
            m_log(QStringLiteral("TLS certificate SHA-256 fingerprint: %1").arg(m_tls.fingerprint));
        }
    }
    // Read after any change above, so the receiver runs with the stored registration state.
    m_config.receiver.registrationOpen = m_db->registrationOpen();
    if (m_log)
        m_log(m_config.receiver.registrationOpen
                  ? QStringLiteral("registration open: listed people may register themselves")
                  : QStringLiteral("registration closed: listed people log on with a temporary "
                                   "password from the administrator (--registration open "
                                   "opens it)"));
    // The writer exists before any service is handed it, and stop() resets it only after those
    // services are gone.
    m_writer = std::make_unique<DatabaseWriter>(*m_db);
    m_group = std::make_unique<GroupServer>(*m_db, m_clock, m_config.group, m_log);
    m_group->setDatabaseWriter(m_writer.get());
    m_group->setTlsIdentity(m_tls);
    // Upload grants exist only when the FTP pickup is configured; otherwise m_grants stays null
    // for the group service and the pickup.
    if (m_config.ftpPort >= 0) {
        m_grants = std::make_unique<UploadGrants>();
        m_grants->setValidSeconds(m_config.uploadCredentialSeconds);
        m_group->setUploadGrants(m_grants.get());
    }
    if (!m_group->listen(m_config.listenAddress, quint16(m_config.groupPort), error)) {
        stop();
        return false;
    }
    // A negative receiverPort means no receiver, and so also no TLS receiver and no admin socket,
    // since both are set up inside this branch.
    if (m_config.receiverPort >= 0) {
        m_receiver = std::make_unique<ReceiverServer>(*m_db, m_clock, m_config.receiver, m_log);
        m_receiver->store().setWriter(m_writer.get());
        if (!m_receiver->listen(m_config.listenAddress, quint16(m_config.receiverPort), error)) {
            stop();
            return false;
        }
        if (m_config.receiverTlsPort >= 0 &&
            !m_receiver->listenTls(m_config.listenAddress, quint16(m_config.receiverTlsPort),
                                   m_tls.serverConfiguration(), error)) {
            stop();
            return false;
        }
        if (m_config.adminSocket) {
            m_admin = std::make_unique<AdminServer>(*m_receiver);
            if (!m_admin->listen(m_config.databasePath, error)) {
                stop();
                return false;
            }
        }
    }
    if (m_config.ftpPort >= 0) {
        FtpPickupConfig ftp;
        ftp.address = m_config.listenAddress;
        ftp.port = m_config.ftpPort;
        // Folder choice: the configured uploadFolder if set; none for a ":memory:" database, which
        // is refused below; else the database path plus ".uploads", so "nol.db" gives
        // "nol.db.uploads".
        ftp.folder = !m_config.uploadFolder.isEmpty() ? m_config.uploadFolder
                     : m_config.databasePath == u":memory:"
                         ? QString()
                         : m_config.databasePath + QStringLiteral(".uploads");
        if (ftp.folder.isEmpty()) {
            if (error)
                *error = QStringLiteral("The FTP pickup needs an upload folder.");
            stop();
            return false;
        }
        ftp.databasePath = m_config.databasePath;
        ftp.legacyAccount = m_config.legacyFtpAccount;
        ftp.certificatePath = m_tls.certificatePath;
        // The pickup gets the configured key path, or defaultKeyPath() of the database path when
        // none is configured.
        ftp.keyPath = m_config.tlsKeyPath.isEmpty() ? defaultKeyPath(m_config.databasePath)
                                                    : m_config.tlsKeyPath;
        m_ftp = std::make_unique<FtpPickup>(*m_db, m_clock, ftp, m_log, m_grants.get());
        if (!m_ftp->start(error)) {
            stop();
            return false;
        }
    }
    return true;
}

void Server::stop()
{
    // The FTP pickup and admin socket go first, since they hold references to the database, grants
    // and receiver reset below.
    m_ftp.reset();
    m_admin.reset();
    if (m_receiver) {
        m_receiver->close();
        m_receiver.reset();
    }
    if (m_group) {
        m_group->close();
        m_group.reset();
    }
    // Grants are reset only after the group service, which was handed a pointer to them.
    m_grants.reset();
    // After the changes handed in so far are stored.
    m_writer.reset();
    // The close is logged only when a database was open, so stop() on a stopped server logs
    // nothing.
    if (m_db) {
        m_db.reset();
        if (m_log)
            m_log(QStringLiteral("database closed"));
    }
}

quint16 Server::groupPort() const
{
    return m_group ? m_group->port() : 0;
}

quint16 Server::receiverPort() const
{
    return m_receiver ? m_receiver->port() : 0;
}

quint16 Server::receiverTlsPort() const
{
    return m_receiver ? m_receiver->tlsPort() : 0;
}

} // namespace nolserver
