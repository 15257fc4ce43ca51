#pragma once

#include <QString>

namespace components {

// How the next Connect protects the transfer.
struct FtpTls
{
    // Explicit TLS (AUTH TLS) for the log-on and every transfer; a server
    // that does not speak it is refused.
    bool required = false;
    // The SHA-256 fingerprint ("AB:CD:…") of the only certificate to
    // accept; empty: a certificate the system's authorities vouch for, for
    // the host name.
    QString pinnedFingerprint;
};

// What the group tool needs of an FTP client: log on, send one file, log off.
// Each call returns when its work is done (events keep flowing meanwhile, so
// windows stay live); false means it failed, and lastError() says why in words
// an administrator can act on.
class FtpClient
{
public:
    virtual ~FtpClient() = default;

    // Logs on to host:port as user. account is the optional FTP account text
    // (empty for most servers). port is decimal text, as the settings keep it.
    virtual bool Connect(const QString& host, const QString& user, const QString& password,
                         const QString& account, const QString& port) = 0;
    // Sends the local file into the server's current folder under its own
    // file name. Needs a successful Connect first.
    virtual bool PutFile(const QString& localPath) = 0;
    // Logs off and closes the connection. Harmless when not connected.
    virtual void Disconnect() = 0;

    // The protection of the next Connect (plain FTP unless set).
    virtual void setTls(const FtpTls& tls) { (void)tls; }

    // The reason of the last failure, empty after a call that succeeded.
    virtual QString lastError() const = 0;
};

} // namespace components
