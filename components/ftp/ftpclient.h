#pragma once

#include <QString>

namespace components {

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

    // The reason of the last failure, empty after a call that succeeded.
    virtual QString lastError() const = 0;
};

} // namespace components
