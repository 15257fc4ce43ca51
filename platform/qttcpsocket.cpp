#include "qttcpsocket.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>

#include "tlscertificates.h"

namespace platform {

namespace {
constexpr qint64 kReadPieceBytes = 64 * 1024;
} // namespace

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

QtTcpSocket::QtTcpSocket(QObject* parent) : TcpSocket(parent), m_socket(new QSslSocket(this))
{
    // What arrives is handed on in pieces of at most this size, each from its
    // own turn of the event loop: a window that reads a long stream (a large
    // load over TLS decrypts in one go otherwise) keeps painting and taking
    // clicks between the pieces.
    m_socket->setReadBufferSize(kReadPieceBytes);
    connect(m_socket, &QSslSocket::stateChanged, this, [this](QAbstractSocket::SocketState s) {
        switch (s) {
        case QAbstractSocket::HostLookupState:
            setState(ResolvingHost);
            break;
        case QAbstractSocket::ConnectingState:
            setState(Connecting);
            break;
        case QAbstractSocket::ConnectedState:
            // Over TLS the connection counts once the handshake is done and
            // the certificate accepted (onEncrypted()).
            if (!m_encrypting)
                setState(Connected);
            break;
        case QAbstractSocket::ClosingState:
            // A failed attempt (a refused certificate among them) stays in
            // Error while the socket winds down.
            if (m_state != Error)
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
    connect(m_socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (m_encrypting && m_state != Connected && m_peer.verdict == TlsPeer::Verdict::None) {
            m_peer.verdict = TlsPeer::Verdict::Failed;
            m_peer.detail = m_socket->errorString();
        }
        setState(Error);
    });
    connect(m_socket, &QSslSocket::sslErrors, this, &QtTcpSocket::onSslErrors);
    connect(m_socket, &QSslSocket::encrypted, this, &QtTcpSocket::onEncrypted);
    connect(m_socket, &QSslSocket::readyRead, this, [this] {
        const QByteArray bytes = m_socket->readAll();
        // A session that was not accepted delivers nothing.
        if (!bytes.isEmpty() && m_state != Error)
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
    m_peer = {};
    m_encrypting = m_tls.enabled;
    if (m_localPort != 0)
        m_socket->bind(QHostAddress::AnyIPv4, static_cast<quint16>(m_localPort));
    if (m_remotePort <= 0 || m_remotePort > 65535 || m_remoteHost.isEmpty()) {
        setState(Error);
        return;
    }
    if (!m_encrypting) {
        m_socket->connectToHost(m_remoteHost, static_cast<quint16>(m_remotePort));
        return;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!m_tls.extraAuthoritiesPem.isEmpty())
        config.addCaCertificates(QSslCertificate::fromData(m_tls.extraAuthoritiesPem, QSsl::Pem));
    m_socket->setSslConfiguration(config);
    m_socket->connectToHostEncrypted(m_remoteHost, static_cast<quint16>(m_remotePort));
}

// The authorities do not vouch for the certificate (or not for this host
// name): it is accepted only when it is the pinned one. A changed certificate
// makes the handshake fail (the errors are not ignored), which ends the
// attempt in Error. One seen for the first time (nothing pinned) lets the
// handshake finish, so that the server sees a proper TLS session and no
// failed handshake; onEncrypted() then closes it without a byte sent, in
// Error, for the caller to pin the certificate and connect again.
void QtTcpSocket::onSslErrors(const QList<QSslError>& errors)
{
    const QSslCertificate certificate = m_socket->peerCertificate();
    m_peer.certificateDer = certificate.isNull() ? QByteArray() : certificate.toDer();
    m_peer.fingerprint = certificateFingerprint(m_peer.certificateDer);
    m_peer.verdict = m_peer.fingerprint.isEmpty()
                         ? TlsPeer::Verdict::Failed
                         : judgeCertificate(false, m_peer.fingerprint, m_tls.pinnedFingerprint);
    QStringList texts;
    for (const QSslError& e : errors)
        texts << e.errorString();
    m_peer.detail = texts.join(QStringLiteral("; "));
    if (m_peer.accepted() || m_peer.verdict == TlsPeer::Verdict::Unknown)
        m_socket->ignoreSslErrors(errors);
}

void QtTcpSocket::onEncrypted()
{
    if (m_peer.verdict == TlsPeer::Verdict::None) {
        const QSslCertificate certificate = m_socket->peerCertificate();
        m_peer.certificateDer = certificate.toDer();
        m_peer.fingerprint = certificateFingerprint(m_peer.certificateDer);
        m_peer.verdict = TlsPeer::Verdict::Vouched;
    }
    if (m_peer.verdict == TlsPeer::Verdict::Unknown) {
        // First seen: the session ends properly (close_notify, then the
        // connection), and nothing is read from or written to it.
        setState(Error);
        m_socket->disconnectFromHost();
        // Out now: the caller may abort the socket as soon as it hears of
        // the Error.
        m_socket->flush();
        return;
    }
    if (!m_peer.accepted()) {
        m_socket->abort();
        setState(Error);
        return;
    }
    m_peer.detail.clear();
    setState(Connected);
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
