#pragma once

#include "ftpclient.h"

#include <QObject>

#include <memory>

namespace platform {
class Clock;
}

namespace components {

// The FTP client on libcurl. Each call runs its transfer on a worker thread
// and waits for it through Clock::waitFor, so the caller's window keeps
// painting and handling input meanwhile. The connection made by Connect stays
// open for PutFile and is closed by Disconnect (or when the object goes) on a
// thread of its own. The window's thread never waits for a worker: a call
// that times out, or an object deleted during a call, stops the transfer
// through libcurl's progress callback and lets the thread end by itself.
//
// Waits need the real clock: on virtual time the wait ends before the network
// has answered and the call reports a time-out.
//
// Only one call runs at a time: a call made while another waits (from a
// handler running inside the wait) fails at once with a reason. The object may
// be deleted inside a wait: the transfer is stopped and the waiting call
// returns false without touching the object again.
class NolFTP : public QObject, public FtpClient
{
    Q_OBJECT
public:
    explicit NolFTP(platform::Clock& clock, QObject* parent = nullptr);
    ~NolFTP() override;

    bool Connect(const QString& host, const QString& user, const QString& password,
                 const QString& account, const QString& port) override;
    bool PutFile(const QString& localPath) override;
    void Disconnect() override;
    QString lastError() const override { return m_lastError; }
    void setTls(const FtpTls& tls) override { m_tls = tls; }

    // Limits of one call: setting up the connection, and the whole call.
    void setConnectTimeoutMs(int ms) { m_connectTimeoutMs = ms; }
    void setCallTimeoutMs(int ms) { m_callTimeoutMs = ms; }

    bool isConnected() const { return m_connected; }

private:
    struct Job;
    struct Handle;
    bool run(const std::shared_ptr<Job>& job);
    bool fail(const QString& reason);
    // What an administrator reads for a libcurl result of Connect (`file`
    // empty) or of sending `file`.
    QString failureReason(int code, const QString& file) const;
    QString curlError(int code) const;
    // Closes the connection on a thread of its own.
    void closeConnection();

    platform::Clock& m_clock;
    std::unique_ptr<Handle> m_handle;
    QString m_lastError;
    QString m_host;
    int m_port = 0;
    FtpTls m_tls;
    bool m_connected = false;
    bool m_busy = false;
    int m_connectTimeoutMs = 15000;
    int m_callTimeoutMs = 5 * 60 * 1000;
};

} // namespace components
