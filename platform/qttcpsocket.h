#pragma once

#include "tcpsocket.h"

class QTcpSocket;

namespace platform {

// TcpSocket over QTcpSocket.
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

private:
    void setState(int state);

    QTcpSocket* m_socket;
    QString m_remoteHost;
    int m_remotePort = 0;
    int m_localPort = 0;
    int m_state = Closed;
};

} // namespace platform
