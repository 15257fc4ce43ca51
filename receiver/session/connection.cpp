#include "connection.h"

#include "../broadcastseam.h"
#include "../listerraservices.h"
#include "../registrationui.h"
#include "../traybackend.h"
#include "serverlist.h"
#include "sessionhost.h"
#include "settingsnames.h"

#include "components/receiverprotocol/lineframer.h"
#include "components/receiverprotocol/messages.h"
#include "platform/clock.h"
#include "platform/codec.h"
#include "platform/secretstore.h"
#include "platform/settingsstore.h"
#include "platform/systemnotifier.h"
#include "platform/tcpsocket.h"
#include "platform/tlscertificates.h"

#include <QCoreApplication>
#include <QPointer>

namespace listerra {

namespace names = settingsnames;
namespace proto = receiverprotocol;

namespace {

// The connection wait.
constexpr int kConnectWaitMs = 18000;
// The port of a server named without one.
constexpr int kDefaultServerPort = 1961;
// Keep-alive: a check every 24 ticks of 5 s.
constexpr int kKeepAliveCheckTicks = 24;
// Presence: a line every 30 ticks of 30 s.
constexpr int kPresenceTicks = 30;
constexpr int kLogMeBackOnMs = 30000;
constexpr int kRedirectDelayMs = 2000;

const QString kNoRoute = QStringLiteral("ERR : No Route To Network");
const QString kTimedOut = QStringLiteral("ERR : Connection Timed Out");
const QString kFailed = QStringLiteral("FAILED");

} // namespace

Connection::Connection(SessionHost& host, QObject* timerParent)
    : m_host(host), m_framer(std::make_unique<LineFramer>())
{
    const ListerraServices& services = m_host.services();
    platform::Clock& clock = *services.clock;
    auto makeTimer = [&](const char* name, int intervalMs, void (Connection::*handler)()) {
        std::unique_ptr<platform::Timer> timer = clock.createTimer(timerParent);
        timer->setObjectName(QString::fromLatin1(name));
        timer->setInterval(intervalMs);
        connect(timer.get(), &platform::Timer::timeout, this, handler);
        return timer;
    };
    m_tmrLogging = makeTimer("tmrLogging", 250, &Connection::onLoggingTick);
    m_tmrKeepAlive = makeTimer("tmrKeepAlive", 5000, &Connection::onKeepAliveTick);
    m_PingTimer = makeTimer("PingTimer", 30000, &Connection::onPingTick);
    m_tmrPingTheServerin10s =
        makeTimer("tmrPingTheServerin10s", 3000, &Connection::onPingTheServerTick);
    m_tmrRedirectLogOn = makeTimer("tmrRedirectLogOn", 2000, &Connection::onRedirectTick);
    m_tmrLogMeBackOn = makeTimer("tmrLogMeBackOn", 30000, &Connection::onLogMeBackOnTick);

    connect(services.socket.get(), &platform::TcpSocket::dataArrived, this,
            &Connection::onDataArrived);
    connect(services.notifier.get(), &platform::SystemNotifier::resumed, this,
            &Connection::onResumed);
}

Connection::~Connection()
{
    const ListerraServices& services = m_host.services();
    // Termination: remove the tray icon and unload the tray form, unless
    // another control loaded it.
    services.tray->DeleteTrayImage();
    services.socket->disconnect(this);
    services.notifier->disconnect(this);
}

void Connection::closeSocket()
{
    m_host.services().socket->close();
    m_framer->reset();
}

// ---- Lines from the server ---------------------------------------------------

void Connection::onDataArrived(const QByteArray& bytes)
{
    // A line's handler may delete the control and with it this object and the
    // last reference to the socket, which is still emitting: it stays alive
    // until this arrival is done and is released from the event loop.
    std::shared_ptr<platform::TcpSocket> socket = m_host.services().socket;
    m_framer->forEachLine(bytes, [this](const QString& line) {
        m_lines.enqueue(line);
        return true;
    });
    drainLines();
    if (socket.use_count() == 1) {
        socket->disconnect();
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [keep = std::move(socket)] {}, Qt::QueuedConnection);
    }
}

void Connection::handleLine(const QString& line)
{
    m_lines.enqueue(line);
    drainLines();
}

void Connection::drainLines()
{
    // Not re-entered: a line that comes during a wait inside a handler is
    // handled after the current one, in order.
    if (m_handlingLine)
        return;
    QPointer<Connection> self(this);
    m_handlingLine = true;
    while (!m_lines.isEmpty()) {
        const QString line = m_lines.dequeue();
        if (m_lineHandler)
            m_lineHandler(line);
        if (!self)
            return;
    }
    m_handlingLine = false;
}

// ---- Session ------------------------------------------------------------------

void Connection::GoNolCOM()
{
    const ListerraServices& services = m_host.services();
    platform::SettingsStore& settings = *services.settings;
    SessionState& session = m_state;

    // The host starts the control (again): a stop asked for earlier no longer
    // holds.
    session.StopRequested = false;

    m_host.setState(presence::OFFLINE);

    // The one-time server address file: it hands the control a server once,
    // and taking it also resets the registration and the last broadcast ID.
    const QString appPath = settings.read(names::kApp, names::kSettings, names::kAppPath);
    if (const std::optional<QString> address = TakeServerAddressFile(appPath)) {
        platform::SettingsBatch batch(settings);
        settings.write(names::kApp, names::kSettings, names::kRegistered, QStringLiteral("False"));
        settings.write(names::kApp, names::kBCasts, names::kBCastLastID, QStringLiteral("0"));
        settings.write(names::kApp, names::kSettings, names::kServerList,
                       proto::line(proto::ServerList::single(*address)));
        batch.commit();
    }

    session.TrayFormLoaded = true;
    services.tray->SetTrayImage(TrayImage::I1Image);

    ChooseServer();

    m_host.broadcasts().StartLoadingStoredBCasts();

    m_host.setMyEmailAddress(settings.read(names::kApp, names::kSettings, names::kEmailAddress));
    m_host.setMyFirstName(settings.read(names::kApp, names::kSettings, names::kFirstName));
    m_host.setMyNickName(settings.read(names::kApp, names::kSettings, names::kNickName));
    m_host.setMyLastName(settings.read(names::kApp, names::kSettings, names::kLastName));
    m_host.setMyPassword(services.secrets->readSecret(names::kApp, names::kPassword));

    // The tip is the text alone, cut to what the tray shows.
    services.tray->SetTrayToolTip(
        TrayTipText(QStringLiteral("Wendaro <") + m_host.MyEmailAddress() + u'>'));
}

void Connection::ChooseServer()
{
    const ListerraServices& services = m_host.services();
    SessionState& session = m_state;
    platform::SettingsStore& settings = *services.settings;
    platform::TcpSocket& socket = *services.socket;

    const QString registered = settings.read(names::kApp, names::kSettings, names::kRegistered);
    m_host.setRegistered(!registered.isEmpty() &&
                         registered.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) != 0);

    // The stored list is read as a server list line whatever its name; one
    // without a single field is no list.
    const QStringList stored =
        proto::splitFields(settings.read(names::kApp, names::kSettings, names::kServerList));
    if (stored.isEmpty())
        session.ServerCount = 0;
    else
        LoadServerTable(session, proto::ServerList::read(stored));

    // An entry outside the table (a count above 200 or below 0) is no server:
    // the fallback below applies, not a host an earlier choice or redirection
    // left behind.
    const int k = ChooseServerIndex(session.ServerCount, services.clock->now());
    if (k >= 0 && k < kServerRows) {
        session.ServerHost = session.ServerTable[std::size_t(k)].host;
        session.ServerPort = proto::leadingNumber(session.ServerTable[std::size_t(k)].port);
    } else {
        session.ServerHost.clear();
        session.ServerPort = 0;
    }

    socket.close();
    m_framer->reset();
    socket.setLocalPort(0);

    if (session.ServerHost.isEmpty()) {
        session.ServerHost = m_host.NolServerIPAddress();
        session.ServerPort = kDefaultServerPort;
    }
    socket.setRemoteHost(session.ServerHost);
    socket.setRemotePort(session.ServerPort);

    const QString local = services.localAddress ? services.localAddress() : socket.localAddress();
    m_host.setMyIPAddress(local);
    settings.write(names::kApp, names::kSettings, names::kMyIPAddress, local);
    m_host.setMyDaemonPort(QStringLiteral("1024"));
}

QString Connection::pinKey(const QString& host)
{
    return names::kTlsFingerprintPrefix + host;
}

platform::TlsOptions Connection::tlsOptions(const QString& host) const
{
    platform::TlsOptions options;
    options.enabled = m_host.UseTLS();
    if (options.enabled)
        options.pinnedFingerprint =
            m_host.services().settings->read(names::kApp, names::kSettings, pinKey(host));
    return options;
}

QString Connection::tlsFailure(const platform::TlsPeer& peer, const QString& host, int port,
                               const QString& pinned)
{
    using Verdict = platform::TlsPeer::Verdict;
    if (peer.verdict == Verdict::Changed)
        return QStringLiteral(
                   "ERR : The server's certificate has changed. Trusted until now (SHA-256): %1; "
                   "offered now: %2. Someone may be impersonating the server %3. If its "
                   "administrator replaced the certificate, compare the new fingerprint with "
                   "theirs, then remove the setting \"%4\" (section \"Settings\" of TarvoPVT) "
                   "to trust the new one.")
            .arg(pinned, peer.fingerprint, host, pinKey(host));
    const QString detail = peer.detail.isEmpty() ? QStringLiteral("no reason given") : peer.detail;
    if (peer.verdict == Verdict::Failed)
        return QStringLiteral("ERR : No TLS connection to %1 port %2 (%3). Is it the server's TLS "
                              "port for receivers? Without TLS, turn UseTLS off.")
            .arg(host)
            .arg(port)
            .arg(detail);
    return QStringLiteral("ERR : The certificate of %1 is not trusted (%2).").arg(host, detail);
}

bool Connection::ConnectToServer()
{
    const SessionState& session = m_state;
    // Kept alive through the wait, even if the control goes away inside it.
    const std::shared_ptr<platform::TcpSocket> socket = m_host.services().socket;
    const std::shared_ptr<platform::Clock> clock = m_host.services().clock;
    const bool useTls = m_host.UseTLS();

    if (socket->remoteHost() == session.ServerHost && socket->remotePort() == session.ServerPort &&
        socket->isConnected() && socket->tls().enabled == useTls)
        return true;
    // After StopNol no new connection is made (the timers that keep running
    // would otherwise open one and leave it idle).
    if (session.StopRequested)
        return false;

    QPointer<Connection> self(this);
    if (m_connecting) {
        // An attempt is waiting further out: no second one. This caller
        // waits for the same attempt, up to its deadline, and shares its
        // outcome.
        const qint64 left = m_attemptDeadline - clock->elapsedMs();
        if (left > 0) {
            clock->waitFor(int(left), [&] {
                return !self || !self->m_connecting || self->m_state.StopRequested ||
                       socket->isConnected();
            });
        }
        if (!self || m_state.StopRequested)
            return false;
        return socket->isConnected();
    }

    // Where this attempt goes; a redirection inside the wait does not move it.
    const QString host = session.ServerHost;
    const int port = session.ServerPort;
    platform::TlsOptions tls = tlsOptions(host);
    m_tlsError.clear();
    m_changed = {};
    closeSocket();
    socket->setRemoteHost(host);
    socket->setRemotePort(port);
    socket->setTls(tls);
    socket->connectToRemote();

    m_connecting = true;
    m_attemptDeadline = clock->elapsedMs() + kConnectWaitMs;
    // The wait ends when the socket connects, when the TLS layer has refused
    // (that will not change by waiting), or when this object goes (the
    // control was deleted).
    const auto settled = [&] {
        return !self || self->m_state.StopRequested || socket->isConnected() ||
               (useTls && socket->state() == platform::TcpSocket::Error &&
                socket->tlsPeer().verdict != platform::TlsPeer::Verdict::None);
    };
    clock->waitFor(kConnectWaitMs, settled);
    if (!self)
        return false;
    // Trust on first use: a certificate no authority vouches for, from a
    // host with none pinned yet, is pinned now, and the connection made
    // again with it.
    if (useTls && !m_state.StopRequested && !socket->isConnected() &&
        socket->tlsPeer().verdict == platform::TlsPeer::Verdict::Unknown &&
        !socket->tlsPeer().fingerprint.isEmpty()) {
        m_host.services().settings->write(names::kApp, names::kSettings, pinKey(host),
                                          socket->tlsPeer().fingerprint);
        tls = tlsOptions(host);
        socket->close();
        socket->setTls(tls);
        socket->connectToRemote();
        const qint64 left = m_attemptDeadline - clock->elapsedMs();
        if (left > 0)
            clock->waitFor(int(left), settled);
        if (!self)
            return false;
    }
    m_connecting = false;
    if (m_state.StopRequested)
        return false;
    if (useTls && !socket->isConnected() &&
        socket->tlsPeer().verdict != platform::TlsPeer::Verdict::None) {
        m_tlsError = tlsFailure(socket->tlsPeer(), host, port, tls.pinnedFingerprint);
        if (socket->tlsPeer().verdict == platform::TlsPeer::Verdict::Changed)
            m_changed = {host, socket->tlsPeer().fingerprint};
    }
    return socket->isConnected();
}

bool Connection::trustChangedCertificate()
{
    if (m_changed.fingerprint.isEmpty())
        return false;
    const bool stored = m_host.services().settings->write(
        names::kApp, names::kSettings, pinKey(m_changed.host), m_changed.fingerprint);
    if (stored)
        m_changed = {};
    return stored;
}

bool Connection::SendToServerTCP(const QString& line)
{
    const QString ip = m_host.MyIPAddress();
    if (ip.isEmpty() || ip == QLatin1String("127.0.0.1")) {
        m_state.LastError = kNoRoute;
        return false;
    }
    const std::shared_ptr<platform::TcpSocket> socket = m_host.services().socket;
    QPointer<Connection> self(this);
    if (ConnectToServer()) {
        socket->send(platform::toWindows1252(line)); // a failed send is not reported
        return true;
    }
    // This object (and the state it would write) may have gone inside the wait.
    if (!self)
        return false;
    m_state.LastError = !m_tlsError.isEmpty() ? m_tlsError : kTimedOut;
    return false;
}

void Connection::LogOn()
{
    // One log-on at a time: the one in progress answers for this call too.
    if (m_loggingOn)
        return;

    m_host.setState(presence::Logging);
    m_host.raiseStateChanged(presence::Logging);

    if (!m_host.Registered()) {
        m_host.registration().ShowRegisterForm();
        return;
    }

    m_tmrLogging->start();
    m_host.setLoggingBarVisible(true);
    m_host.setLoggingText(QStringLiteral("Logging On ..."));

    proto::LogOn logOn;
    logOn.email = m_host.MyEmailAddress();
    logOn.ipAddress = m_host.MyIPAddress();
    logOn.password = m_host.MyPassword();
    const QString line = proto::line(logOn);
    QPointer<Connection> self(this);
    m_loggingOn = true;
    const bool sent = SendToServerTCP(line);
    if (!self)
        return;
    m_loggingOn = false;
    if (sent)
        return;

    const QString error = m_state.LastError;
    m_host.setState(presence::OFFLINE);
    m_host.raiseStateChanged(presence::OFFLINE);
    if (!self)
        return;
    m_tmrKeepAlive->start();
    m_tmrLogging->stop();
    m_host.setLoggingPicture(LoggingPicture::X);
    m_host.setLoggingText(QStringLiteral("Unable to Log-On.  Reason: ") + error);
    m_host.raiseLogOnError(error);
}

void Connection::LogOnReply(const QString& field2, const QString& field3)
{
    SessionState& session = m_state;
    QPointer<Connection> self(this);

    if (field2 != kFailed) {
        m_host.setState(presence::Online);
        m_host.raiseStateChanged(presence::Online);
        if (!self)
            return;
        session.LoggedOn = true;
        m_tmrLogging->stop();
        m_host.setLoggingPicture(LoggingPicture::None);
        m_host.setLoggingBarVisible(false);
        m_host.raiseRcvdLogonResponse(logon::Nol_Success, logon::Nol_OK_For_LogOn);
        if (!self)
            return;
        session.KeepAliveTicks = 0;
        m_tmrKeepAlive->start();
        m_tmrPingTheServerin10s->start();
        m_PingTimer->start();
        return;
    }

    m_host.setState(presence::OFFLINE);
    m_host.raiseStateChanged(presence::OFFLINE);
    if (!self)
        return;

    int reason = logon::Nol_Unknown_Error_For_LogOn;
    if (field3.contains(QLatin1String("ERR:Email Address Does Not Exist"))) {
        reason = logon::Nol_Cant_Logon_Must_Register_First_For_LogOn;
        m_tmrLogging->stop();
        m_host.setLoggingBarVisible(true);
        m_host.setLoggingPicture(LoggingPicture::I1);
        m_host.setLoggingText(QStringLiteral("Registration"));
        m_host.registration().ShowRegisterForm();
    } else {
        if (field3 == QLatin1String("ERR:Password Incorrect"))
            reason = logon::Nol_Cant_Logon_Your_Password_Incorrect_For_LogOn;
        m_host.setState(presence::OFFLINE);
        m_host.raiseStateChanged(presence::OFFLINE);
        if (!self)
            return;
        m_tmrLogging->stop();
        m_host.setLoggingPicture(LoggingPicture::None);
        m_host.setLoggingBarVisible(false);
        if (reason == logon::Nol_Cant_Logon_Your_Password_Incorrect_For_LogOn)
            m_host.registration().ShowPasswordPrompt();
    }
    if (!self)
        return;

    closeSocket();
    m_host.raiseRcvdLogonResponse(logon::Nol_Fail, reason);
}

void Connection::Redirect(const QString& host, const QString& portField)
{
    const std::optional<int> port = WholeNumber(portField);
    closeSocket();
    m_state.ServerHost = host;
    if (port)
        m_state.ServerPort = *port;
    // Not stored: the next GoNolCOM chooses from the server list again.
    m_tmrRedirectLogOn->setInterval(kRedirectDelayMs);
    m_tmrRedirectLogOn->start();
}

void Connection::SendImHere()
{
    if (!m_state.LoggedOn)
        return;
    SendToServerTCP(proto::line(proto::ImHere{m_host.MyEmailAddress()}));
}

void Connection::StopNol()
{
    const ListerraServices& services = m_host.services();
    m_tmrLogging->stop();
    SessionState& session = m_state;
    session.StopRequested = true;

    m_host.broadcasts().CloseAlertWindows();

    if (session.TrayFormLoaded) {
        services.tray->DeleteTrayImage();
        session.TrayFormLoaded = false;
    }

    session.Running = false;
    closeSocket();
}

// ---- Timers ------------------------------------------------------------------

void Connection::onLoggingTick()
{
    // The bar and the tray icon blink together.
    if (m_host.loggingPicture() == LoggingPicture::I2) {
        m_host.setLoggingPicture(LoggingPicture::I1);
        m_host.services().tray->SetTrayImage(TrayImage::I1Image);
    } else {
        m_host.setLoggingPicture(LoggingPicture::I2);
        m_host.services().tray->SetTrayImage(TrayImage::I2Image);
    }
}

void Connection::onKeepAliveTick()
{
    SessionState& session = m_state;
    if (++session.KeepAliveTicks < kKeepAliveCheckTicks)
        return;
    session.KeepAliveTicks = 0;
    if (m_host.services().socket->isConnected())
        return;
    session.LoggedOn = false;
    LogOn();
}

void Connection::onPingTick()
{
    if (!m_state.LoggedOn)
        return;
    if (++m_PingTicks < kPresenceTicks)
        return;
    QPointer<Connection> self(this);
    SendImHere();
    if (self)
        m_PingTicks = 0;
}

void Connection::onPingTheServerTick()
{
    m_tmrPingTheServerin10s->stop();
    SendImHere();
}

void Connection::onRedirectTick()
{
    m_tmrRedirectLogOn->stop();
    LogOn();
}

void Connection::onResumed()
{
    // Back from a suspend: the connection is gone. Log on again every 30 s.
    closeSocket();
    QPointer<Connection> self(this);
    m_host.raiseStateChanged(presence::OFFLINE);
    if (!self)
        return;
    m_tmrLogMeBackOn->setInterval(kLogMeBackOnMs);
    m_tmrLogMeBackOn->start();
}

void Connection::onLogMeBackOnTick()
{
    LogOn();
}

} // namespace listerra
