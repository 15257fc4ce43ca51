#include "qttcpsocket.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpSocket>

namespace platform {

QString firstLocalIPv4Address()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            const QHostAddress address = entry.ip();
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
                return address.toString();
        }
    }
    return QStringLiteral("127.0.0.1");
}

QtTcpSocket::QtTcpSocket(QObject* parent) : TcpSocket(parent), m_socket(new QTcpSocket(this))
{
    connect(m_socket, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState s) {
        switch (s) {
        case QAbstractSocket::HostLookupState:
            setState(ResolvingHost);
            break;
        case QAbstractSocket::ConnectingState:
            setState(Connecting);
            break;
        case QAbstractSocket::ConnectedState:
            setState(Connected);
            break;
        case QAbstractSocket::ClosingState:
            setState(Closing);
            break;
        case QAbstractSocket::UnconnectedState:
            if (m_state != Error)
                setState(Closed);
            break;
        default:
            break;
        }
    });
    connect(m_socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError) { setState(Error); });
    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        const QByteArray bytes = m_socket->readAll();
        if (!bytes.isEmpty())
            emit dataArrived(bytes);
    });
}

QtTcpSocket::~QtTcpSocket()
{
    m_socket->disconnect(this);
    m_socket->abort();
}

QString QtTcpSocket::localAddress() const
{
    return firstLocalIPv4Address();
}

int QtTcpSocket::state() const
{
    return m_state;
}

void QtTcpSocket::connectToRemote()
{
    m_socket->abort();
    setState(Closed);
    if (m_localPort != 0)
        m_socket->bind(QHostAddress::AnyIPv4, static_cast<quint16>(m_localPort));
    if (m_remotePort <= 0 || m_remotePort > 65535 || m_remoteHost.isEmpty()) {
        setState(Error);
        return;
    }
    m_socket->connectToHost(m_remoteHost, static_cast<quint16>(m_remotePort));
}

void QtTcpSocket::close()
{
    m_socket->abort();
    setState(Closed);
}

bool QtTcpSocket::send(const QByteArray& bytes)
{
    if (m_state != Connected)
        return false;
    return m_socket->write(bytes) == bytes.size();
}

void QtTcpSocket::setState(int state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}

} // namespace platform
