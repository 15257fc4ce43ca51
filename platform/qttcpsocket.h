/*
 * Declares a TcpSocket built on a QSslSocket. The host and port setters only store fields, which
 * connectToRemote() then reads. tlsPeer() returns the m_peer copy kept by this class, and the TLS
 * options come from the base class's m_tls.
 */
#pragma once

#include "tcpsocket.h"

class QSslSocket;
class QSslError;

namespace platform {

// TcpSocket over QSslSocket: plain TCP, or TLS when setTls() turned it on.
class QtTcpSocket : public TcpSocket
{
    Q_OBJECT
public:
    explicit QtTcpSocket(QObject* parent = nullptr);
    ~QtTcpSocket() override;

    void setRemoteHost(const QString& host) override { m_remoteHost = host; }
    QString remoteHost() const override { return m_remoteHost; }
    void setRemotePort(int port) override { m_remotePort = port; }
    int remotePort() const override { return m_remotePort; }
    void setLocalPort(int port) override { m_localPort = port; }
    int localPort() const override { return m_localPort; }
    QString localAddress() const override;
    int state() const override;
    void connectToRemote() override;
    void close() override;
    bool send(const QByteArray& bytes) override;
    TlsPeer tlsPeer() const override { return m_peer; }

private:
    void setState(int state);
    // The parameter lists match QSslSocket's sslErrors and encrypted signals.
    void onSslErrors(const QList<QSslError>& errors);
    void onEncrypted();

    QSslSocket* m_socket;
    TlsPeer m_peer;
    bool m_encrypting = false; // this attempt runs a TLS handshake
    QString m_remoteHost;
    int m_remotePort = 0;
    int m_localPort = 0;
    // Starts at Closed, the state the base class expects before any connectToRemote().
    int m_state = Closed;
};

} // namespace platform
