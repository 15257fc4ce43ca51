// The control's connection, log-on and liveness: choosing the server,
// connecting on demand, sending lines, logging on, and the timers that keep
// the session alive.

#include "../listerra.h"

#include "../broadcastseam.h"
#include "../listerraservices.h"
#include "../registrationui.h"
#include "../tray/traybackend.h"
#include "lineframer.h"
#include "platform/clock.h"
#include "platform/codec.h"
#include "platform/secretstore.h"
#include "platform/settingsstore.h"
#include "platform/tcpsocket.h"
#include "serverlist.h"
#include "sessionmodule.h"
#include "settingsnames.h"
#include "wireformat.h"

#include <QLabel>
#include <QPointer>

using listerra::Session;
namespace names = listerra::settingsnames;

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

const QString kNoRoute = QStringLiteral("ERR : No Route To Network");
const QString kTimedOut = QStringLiteral("ERR : Connection Timed Out");

} // namespace

void Listerra::closeSocket()
{
    m_services->socket->close();
    m_framer->reset();
}

void Listerra::onDataArrived(const QByteArray& bytes)
{
    const QStringList lines = m_framer->feed(bytes);
    QPointer<Listerra> self(this);
    for (const QString& line : lines) {
        if (!self)
            return;
        DoTheDataIn(line);
    }
}

void Listerra::GoNolCOM()
{
    platform::SettingsStore& settings = *m_services->settings;

    setState(OFFLINE);

    // The one-time server address file: it hands the control a server once,
    // and taking it also resets the registration and the last broadcast ID.
    const QString appPath = settings.read(names::kApp, names::kSettings, names::kAppPath);
    if (const std::optional<QString> address = listerra::TakeServerAddressFile(appPath)) {
        platform::SettingsBatch batch(settings);
        settings.write(names::kApp, names::kSettings, names::kRegistered, QStringLiteral("False"));
        settings.write(names::kApp, names::kBCasts, names::kBCastLastID, QStringLiteral("0"));
        settings.write(names::kApp, names::kSettings, names::kServerList,
                       listerra::DefaultServerList(*address));
        batch.commit();
    }

    Session().TrayFormLoaded = true;
    m_services->tray->SetTrayImage(listerra::TrayImage::I1Image);

    ChooseServer();

    m_services->broadcasts->StartLoadingStoredBCasts();

    setMyEmailAddress(settings.read(names::kApp, names::kSettings, names::kEmailAddress));
    setMyFirstName(settings.read(names::kApp, names::kSettings, names::kFirstName));
    setMyNickName(settings.read(names::kApp, names::kSettings, names::kNickName));
    setMyLastName(settings.read(names::kApp, names::kSettings, names::kLastName));
    setMyPassword(m_services->secrets->readSecret(names::kApp, names::kPassword));

    // The tip is the text alone: the terminating NUL of the Windows tray call
    // is no part of it.
    m_services->tray->SetTrayToolTip(QStringLiteral("Wendaro <") + MyEmailAddress() + u'>');
}

void Listerra::ChooseServer()
{
    listerra::SessionModule& session = Session();
    platform::SettingsStore& settings = *m_services->settings;
    platform::TcpSocket& socket = *m_services->socket;

    const QString registered = settings.read(names::kApp, names::kSettings, names::kRegistered);
    setRegistered(!registered.isEmpty() &&
                  registered.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) != 0);

    // A stored list without a single field is no list (the fields left from
    // the last line must not be read as one).
    listerra::SplitFields(settings.read(names::kApp, names::kSettings, names::kServerList));
    if (listerra::FieldCount() == 0)
        session.ServerCount = 0;
    else
        listerra::LoadServerTable(session, listerra::InFields());

    // An entry outside the table (a count above 200 or below 0) is no server:
    // the fallback below applies, not a host an earlier choice or redirection
    // left behind.
    const int k = listerra::ChooseServerIndex(session.ServerCount, m_services->clock->now());
    if (k >= 0 && k < listerra::kServerRows) {
        session.ServerHost = session.ServerTable[std::size_t(k)].host;
        session.ServerPort = listerra::LeadingNumber(session.ServerTable[std::size_t(k)].port);
    } else {
        session.ServerHost.clear();
        session.ServerPort = 0;
    }

    socket.close();
    m_framer->reset();
    socket.setLocalPort(0);

    if (session.ServerHost.isEmpty()) {
        session.ServerHost = NolServerIPAddress();
        session.ServerPort = kDefaultServerPort;
    }
    socket.setRemoteHost(session.ServerHost);
    socket.setRemotePort(session.ServerPort);

    const QString local =
        m_services->localAddress ? m_services->localAddress() : socket.localAddress();
    setMyIPAddress(local);
    settings.write(names::kApp, names::kSettings, names::kMyIPAddress, local);
    setMyDaemonPort(QStringLiteral("1024"));
}

bool Listerra::ConnectToServer()
{
    const listerra::SessionModule& session = Session();
    // Kept alive through the wait, even if the control goes away inside it.
    const std::shared_ptr<platform::TcpSocket> socket = m_services->socket;
    const std::shared_ptr<platform::Clock> clock = m_services->clock;

    if (socket->remoteHost() == session.ServerHost && socket->remotePort() == session.ServerPort &&
        socket->isConnected())
        return true;
    // After StopNol no new connection is made (the timers that keep running
    // would otherwise open one and leave it idle).
    if (session.StopRequested)
        return false;

    closeSocket();
    socket->setRemoteHost(session.ServerHost);
    socket->setRemotePort(session.ServerPort);
    socket->connectToRemote();

    QPointer<Listerra> self(this);
    clock->waitFor(kConnectWaitMs,
                   [&socket] { return Session().StopRequested || socket->isConnected(); });
    if (!self || Session().StopRequested)
        return false;
    return socket->isConnected();
}

bool Listerra::SendToServerTCP(const QString& StringToServer)
{
    if (MyIPAddress().isEmpty() || MyIPAddress() == QLatin1String("127.0.0.1")) {
        Session().LastError = kNoRoute;
        return false;
    }
    const std::shared_ptr<platform::TcpSocket> socket = m_services->socket;
    if (ConnectToServer()) {
        socket->send(platform::toWindows1252(StringToServer)); // a failed send is not reported
        return true;
    }
    Session().LastError = kTimedOut;
    return false;
}

void Listerra::LogOn()
{
    setState(Logging);
    emit StateChanged(Logging);

    if (!Registered()) {
        m_services->registration->ShowRegisterForm();
        return;
    }

    m_tmrLogging->start();
    m_picLoggingOn->show();
    m_lblLogging->setText(QStringLiteral("Logging On ..."));

    const QString line = listerra::BuildLogOnLine(MyEmailAddress(), MyIPAddress(), MyPassword());
    QPointer<Listerra> self(this);
    if (SendToServerTCP(line))
        return;
    if (!self)
        return;

    const QString error = Session().LastError;
    setState(OFFLINE);
    emit StateChanged(OFFLINE);
    m_tmrKeepAlive->start();
    m_tmrLogging->stop();
    setLoggingPicture(LoggingPicture::X);
    m_lblLogging->setText(QStringLiteral("Unable to Log-On.  Reason: ") + error);
    emit LogOnError(error);
}

void Listerra::SendImHere()
{
    if (!Session().LoggedOn)
        return;
    SendToServerTCP(listerra::BuildImHereLine(MyEmailAddress()));
}

void Listerra::StopNol()
{
    m_tmrLogging->stop();
    Session().StopRequested = true;

    m_services->broadcasts->CloseAlertWindows();

    if (Session().TrayFormLoaded) {
        m_services->tray->DeleteTrayImage();
        Session().TrayFormLoaded = false;
    }

    Session().ThisReceiver = nullptr;
    closeSocket();
}

// ---- Timers ------------------------------------------------------------------

void Listerra::onLoggingTick()
{
    // The bar and the tray icon blink together.
    if (m_loggingPicture == LoggingPicture::I2) {
        setLoggingPicture(LoggingPicture::I1);
        m_services->tray->SetTrayImage(listerra::TrayImage::I1Image);
    } else {
        setLoggingPicture(LoggingPicture::I2);
        m_services->tray->SetTrayImage(listerra::TrayImage::I2Image);
    }
}

void Listerra::onKeepAliveTick()
{
    listerra::SessionModule& session = Session();
    if (++session.KeepAliveTicks < kKeepAliveCheckTicks)
        return;
    session.KeepAliveTicks = 0;
    if (m_services->socket->isConnected())
        return;
    session.LoggedOn = false;
    LogOn();
}

void Listerra::onPingTick()
{
    if (!Session().LoggedOn)
        return;
    if (++m_PingTicks < kPresenceTicks)
        return;
    QPointer<Listerra> self(this);
    SendImHere();
    if (self)
        m_PingTicks = 0;
}

void Listerra::onPingTheServerTick()
{
    m_tmrPingTheServerin10s->stop();
    SendImHere();
}

void Listerra::onRedirectTick()
{
    m_tmrRedirectLogOn->stop();
    LogOn();
}

void Listerra::onResumed()
{
    // Back from a suspend: the connection is gone. Log on again every 30 s.
    closeSocket();
    emit StateChanged(OFFLINE);
    m_tmrLogMeBackOn->setInterval(kLogMeBackOnMs);
    m_tmrLogMeBackOn->start();
}

void Listerra::onLogMeBackOnTick()
{
    LogOn();
}
