#pragma once

// What the server is started with: its database, addresses and ports, the
// listeners' settings and the administrator's first password. Read from the
// command line (options.h), used by Server (server.h).

#include "server/groupservice/groupserver.h"
#include "server/receivers/receiverserver.h"

#include <QHostAddress>
#include <QString>

#include <optional>

namespace nolserver {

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

} // namespace nolserver
