/*
 * Implements the Listerra control widget. It owns the services, the session (a Connection and a
 * Dispatcher), the registration UI and the broadcast side, and forwards most of its public methods
 * to them. ControlLink is the one adapter through which the session, registration and broadcast
 * code reach the control's properties, signals, logging bar and socket. Properties live in m_
 * fields and are loaded and saved through a PropertyBag. Each setter that writes ends in
 * propertyWritten, and several setters are refused in design mode. Construction runs
 * completePlatform first, then builds the registration and broadcast parts, then setUp, which
 * builds the logging bar before the session.
 */
#include "listerra.h"

#include "broadcastseam.h"
#include "components/receiverprotocol/messages.h"
#include "forms/frmmsgbox.h"
#include "forms/registrationcontroller.h"
#include "forms/serverlinks.h"
#include "inbox/controlbroadcasts.h"
#include "listerraservices.h"
#include "platform/accessibility.h"
#include "platform/clock.h"
#include "platform/screenscale.h"
#include "platform/shell.h"
#include "platform/tcpsocket.h"
#include "platform/twips.h"
#include "propertybag.h"
#include "registrationui.h"
#include "session/connection.h"
#include "session/dispatch.h"
#include "session/registration.h"
#include "session/sessionhost.h"
#include "session/sessionstate.h"
#include "traybackend.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

using listerra::LoggingPicture;

namespace listerra {

// The control as its session, registration and broadcast seam see it.
class ControlLink final : public SessionHost, public RegistrationHost, public BroadcastHost
{
public:
    // Holds only a reference to the control, which owns the link through m_link, so the link must
    // not outlive the control.
    explicit ControlLink(::Listerra& control) : m_control(control) {}

    // Shared by the three.
    const ListerraServices& services() const override { return *m_control.m_services; }
    // These go through the control's own property setters. Writes coming from the session or from
    // registration are therefore refused in design mode, and otherwise raise PropertyChanged, just
    // like writes from the host.
    void setMyEmailAddress(const QString& v) override { m_control.setMyEmailAddress(v); }
    void setMyPassword(const QString& v) override { m_control.setMyPassword(v); }
    void setRegistered(bool v) override { m_control.setRegistered(v); }

    // SessionHost
    RegistrationUi& registration() override { return *m_control.m_registration; }
    // The session talks to seam(), which prefers a seam the host handed in over the control's own
    // ControlBroadcasts.
    BroadcastSeam& broadcasts() override { return m_control.seam(); }
    QString NolServerIPAddress() const override { return m_control.NolServerIPAddress(); }
    QString MyEmailAddress() const override { return m_control.MyEmailAddress(); }
    void setMyFirstName(const QString& v) override { m_control.setMyFirstName(v); }
    void setMyLastName(const QString& v) override { m_control.setMyLastName(v); }
    void setMyNickName(const QString& v) override { m_control.setMyNickName(v); }
    QString MyPassword() const override { return m_control.MyPassword(); }
    QString MyIPAddress() const override { return m_control.MyIPAddress(); }
    void setMyIPAddress(const QString& v) override { m_control.setMyIPAddress(v); }
    void setMyDaemonPort(const QString& v) override { m_control.setMyDaemonPort(v); }
    bool Registered() const override { return m_control.Registered(); }
    bool UseTLS() const override { return m_control.UseTLS(); }
    // Presence, outcome and reason values cross the link as plain ints and are cast back to the
    // control's enums here and in the raise methods below.
    void setState(int presence) override { m_control.setState(::Listerra::Presence(presence)); }
    void setSysOpEmailAddress(const QString& v) override { m_control.setSysOpEmailAddress(v); }
    void raiseStateChanged(int presence) override
    {
        emit m_control.StateChanged(::Listerra::Presence(presence));
    }
    void raiseLogOnError(const QString& errMsg) override { emit m_control.LogOnError(errMsg); }
    void raiseRcvdLogonResponse(int outcome, int reason) override
    {
        emit m_control.RcvdLogonResponse(::Listerra::NolOutcome(outcome),
                                         ::Listerra::NolLogOnReason(reason));
    }
    void raiseRcvdBuddyMSG(const QString& text, const QString& fromEmail, const QString& fromNick,
                           const QString& fromDate, const QString& fromTime) override
    {
        emit m_control.RcvdBuddyMSG(text, fromEmail, fromNick, fromDate, fromTime);
    }
    void showMessage(const QString& title, const QString& text) override
    {
        // Message boxes take the clock from the shared services, together with an OK caption.
        m_control.m_messageBoxes->show(*services().clock, QStringLiteral("OK"), title, text);
    }
    void setLoggingBarVisible(bool visible) override
    {
        m_control.m_picLoggingOn->setVisible(visible);
    }
    void setLoggingText(const QString& text) override
    {
        platform::showStatus(m_control.m_lblLogging, text);
    }
    void setLoggingPicture(LoggingPicture picture) override
    {
        // setLoggingPicture also records m_loggingPicture, which loggingPicture() below returns,
        // so the session can read back the picture it last set.
        m_control.setLoggingPicture(picture);
    }
    LoggingPicture loggingPicture() const override { return m_control.m_loggingPicture; }

    // RegistrationHost
    platform::SettingsStore& settings() override { return *services().settings; }
    platform::SecretStore& secrets() override { return *services().secrets; }
    platform::Clock& clock() override { return *services().clock; }
    MessageBoxes& messageBoxes() override { return *m_control.m_messageBoxes; }
    QString myEmailAddress() const override { return m_control.MyEmailAddress(); }
    QString myPassword() const override { return m_control.MyPassword(); }
    QString myFirstName() const override { return m_control.MyFirstName(); }
    QString myLastName() const override { return m_control.MyLastName(); }
    QString myIPAddress() const override { return m_control.MyIPAddress(); }
    QString myDaemonPort() const override { return m_control.MyDaemonPort(); }
    QString sysOpEmailAddress() const override { return m_control.SysOpEmailAddress(); }
    QString serverHost() const override { return session().ServerHost; }
    void moveServer(const QString& host, int port) override
    {
        // Host and port are stored in the session first. The socket is then closed before it is
        // pointed at the new address, so an open connection ends and the next connect uses the new
        // host and port.
        session().ServerHost = host;
        session().ServerPort = port;
        platform::TcpSocket& socket = *services().socket;
        socket.close();
        socket.setRemoteHost(host);
        socket.setRemotePort(port);
    }
    QString lastError() const override { return session().LastError; }
    void setLastError(const QString& v) override { session().LastError = v; }
    bool sendToServerTCP(const QString& line) override { return m_control.SendToServerTCP(line); }
    void logOn() override { m_control.LogOn(); }
    void shutMeDown() override { emit m_control.ShutMeDown(); }
    void openServerMailAddress(const QString& address) override
    {
        // OpenServerMail is given the message boxes so it can report an address it refuses.
        OpenServerMail(*services().shell, *services().clock, address, &messageBoxes());
    }
    void raiseRegisterError(const QString& errMsg) override
    {
        emit m_control.RegisterError(errMsg);
    }
    void raiseRcvdRegisterResponse(int outcome, int note) override
    {
        emit m_control.RcvdRegisterResponse(::Listerra::NolOutcome(outcome),
                                            ::Listerra::NolRegisterReason(note));
    }

    // BroadcastHost
    bool running() const override
    {
        // False while there is no connection: before setUp has made the session, or after the
        // destructor has reset it.
        return m_control.m_connection && m_control.m_connection->state().Running;
    }
    QWidget* controlWidget() override { return &m_control; }
    std::optional<bool> hostVisible() const override
    {
        // The host window is the form the control sits on; a control on no
        // form has none to ask.
        if (!m_control.parentWidget())
            return std::nullopt;
        // window() is the top-level widget the control sits in, so its visibility is what gets
        // reported.
        return m_control.window()->isVisible();
    }
    QString AppPath() const override { return m_control.AppPath(); }
    QString SoundFile() const override { return m_control.SoundFile(); }
    void setSoundFile(const QString& file) override { m_control.setSoundFile(file); }
    int DisplayStyle() const override { return int(m_control.DisplayStyle()); }
    int State() const override { return int(m_control.State()); }
    void raiseSetMeForeGround() override { emit m_control.SetMeForeGround(); }

private:
    // Dereferences m_connection without a check, so every call that uses it needs the session that
    // setUp creates.
    SessionState& session() const { return m_control.m_connection->state(); }

    ::Listerra& m_control;
};

} // namespace listerra

namespace {

// Property names as saved in the property bag, in saving order.
constexpr const char* kNolServerIPAddress = "NolServerIPAddress";
constexpr const char* kMyEmailAddress = "MyEmailAddress";
constexpr const char* kMyIPAddress = "MyIPAddress";
constexpr const char* kMyNickName = "MyNickName";
constexpr const char* kMyPassword = "MyPassword";
constexpr const char* kMyDaemonPort = "MyDaemonPort";
constexpr const char* kRegistered = "Registered";
constexpr const char* kAppPath = "AppPath";
constexpr const char* kSoundFile = "SoundFile";
constexpr const char* kDisplayStyle = "DisplayStyle";
constexpr const char* kMyFirstName = "MyFirstName";
constexpr const char* kMyLastName = "MyLastName";
constexpr const char* kState = "State";
constexpr const char* kSysOpEmailAddress = "SysOpEmailAddress";
constexpr const char* kUseTLS = "UseTLS";

// The same default serves InitProperties, the fallback in ReadProperties and the default in
// WriteProperties, so all three agree.
const QString kDefaultDaemonPort = QStringLiteral("1024");

// Size of a new control, in twips.
constexpr int kDesignWidthTwips = 7995;
// The same values as InboxLayout's design size (7995 by 5250) and its kNoGridSize (520); change
// them together.
constexpr int kDesignHeightTwips = 5250;
// Width and height of the control without the grid.
constexpr int kNoGridTwips = 520;
// Height of the logging bar, in twips.
constexpr int kLoggingBarTwips = 315;

// The logging animation's two frames and the failure mark.
QPixmap makeFrame(bool filled)
{
    // A 16 by 16 pixmap with a navy ring 2 pixels wide around a 12-pixel circle, filled navy for
    // I1 and white for I2. Switching between the two gives the logging animation.
    QPixmap pixmap = platform::screenPixmap(QSize(16, 16));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 128), 2));
    painter.setBrush(filled ? QBrush(QColor(0, 0, 128)) : QBrush(Qt::white));
    painter.drawEllipse(QRectF(2, 2, 12, 12));
    return pixmap;
}

QPixmap makeFailureMark()
{
    // The failure mark is a red X: two round-capped lines, 3 pixels wide, from corner to corner
    // between 3 and 13.
    QPixmap pixmap = platform::screenPixmap(QSize(16, 16));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(200, 0, 0), 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(3, 3), QPointF(13, 13));
    painter.drawLine(QPointF(13, 3), QPointF(3, 13));
    return pixmap;
}

QString stringOf(const listerra::PropertyBag& bag, const char* name, const QString& def = {})
{
    // def is handed to the bag as the fallback, and whatever comes back is turned into text with
    // QVariant::toString.
    return bag.read(QString::fromLatin1(name), def).toString();
}

} // namespace

// Both shorter constructors delegate down to the three-argument one with default services and
// parts, so every construction takes one path.
Listerra::Listerra(QWidget* parent) : Listerra(listerra::ListerraServices{}, parent) {}

Listerra::Listerra(listerra::ListerraServices services, QWidget* parent)
    : Listerra(std::move(services), listerra::ListerraParts{}, parent)
{
}

Listerra::Listerra(listerra::ListerraServices services, listerra::ListerraParts parts,
                   QWidget* parent)
    : QWidget(parent),
      m_services(std::make_unique<listerra::ListerraServices>(std::move(services))),
      m_link(std::make_unique<listerra::ControlLink>(*this)),
      m_messageBoxes(std::make_unique<listerra::MessageBoxes>()),
      m_registration(std::move(parts.registration)), m_handedSeam(std::move(parts.broadcasts))
{
    // Done first, before any part below is built on m_link, whose services() hands out these
    // services.
    m_services->completePlatform();
    // The control's own registration and forms, unless the host brought its own.
    if (!m_registration)
        m_registration = std::make_unique<listerra::RegistrationController>(*m_link, this);
    // The broadcast side: store, inbox, alert windows, tray queue. The session
    // talks to it unless the host brought a seam of its own.
    m_broadcasts = std::make_unique<listerra::ControlBroadcasts>(*m_link);
    // Comes last because it creates the session, whose Connection and Dispatcher both take the
    // link.
    setUp();
}

Listerra* Listerra::createForAccount(const QString& settingsFolder, QWidget* parent)
{
    // Returns a new control. With a parent, Qt deletes it along with the parent; without one, the
    // caller owns it.
    return new Listerra(listerra::ListerraServices::forAccount(settingsFolder), parent);
}

Listerra::~Listerra()
{
    // The session goes first (it removes the tray icon), then the seams.
    m_dispatcher.reset();
    m_connection.reset();
    m_handedSeam.reset();
    m_broadcasts.reset();
    m_registration.reset();
}

void Listerra::setUp()
{
    // The logging bar across the top: a failure mark or animation frame and
    // a caption, both empty at creation.
    m_I1 = makeFrame(true);
    m_I2 = makeFrame(false);
    m_imgX = makeFailureMark();

    m_picLoggingOn = new QWidget(this);
    m_picLoggingOn->setObjectName(QStringLiteral("picLoggingOn"));
    m_picLoggingOn->setAutoFillBackground(true);
    // The bar starts at the design width and 315 twips high; resizeEvent later widens it to the
    // control's width and keeps this height.
    m_picLoggingOn->setGeometry(0, 0, platform::twipsToPixels(kDesignWidthTwips),
                                platform::twipsToPixels(kLoggingBarTwips));
    auto* layout = new QHBoxLayout(m_picLoggingOn);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(4);
    m_imgLogging = new QLabel(m_picLoggingOn);
    m_imgLogging->setObjectName(QStringLiteral("imgLogging"));
    m_imgLogging->setFixedSize(16, 16);
    m_lblLogging = new QLabel(m_picLoggingOn);
    m_lblLogging->setObjectName(QStringLiteral("lblLogging"));
    m_lblLogging->setFont(QFont(QStringLiteral("Verdana"), 9));
    layout->addWidget(m_imgLogging);
    layout->addWidget(m_lblLogging, 1);
    setLoggingPicture(LoggingPicture::None);

    // The session: connection, log-on, timers (all disabled until GoNolCOM
    // and LogOn) and the dispatch of the lines the server sends.
    m_connection = std::make_unique<listerra::Connection>(*m_link, this);
    m_dispatcher = std::make_unique<listerra::Dispatcher>(*m_link, *m_connection);
    // The handler captures the dispatcher's raw pointer, so every line the connection hands over
    // goes to Dispatcher::DoTheDataIn.
    m_connection->setLineHandler(
        [dispatcher = m_dispatcher.get()](const QString& line) { dispatcher->DoTheDataIn(line); });

    // Sized from sizeHint, so the style the control has at this point decides between the full
    // design size and the small logo.
    resize(sizeHint());
}

QSize Listerra::sizeHint() const
{
    // Without the grid the control is a small logo.
    if (m_DisplayStyle == NoGrid)
        return {platform::twipsToPixels(kNoGridTwips), platform::twipsToPixels(kNoGridTwips)};
    return {platform::twipsToPixels(kDesignWidthTwips),
            platform::twipsToPixels(kDesignHeightTwips)};
}

void Listerra::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only the width follows the control; the bar keeps its top-left corner and its height.
    m_picLoggingOn->setGeometry(0, 0, width(), m_picLoggingOn->height());
    // RedrawInBox then decides whether the bar stays visible for the current State.
    RedrawInBox();
}

void Listerra::setLoggingPicture(LoggingPicture picture)
{
    m_loggingPicture = picture;
    switch (picture) {
    case LoggingPicture::None:
        m_imgLogging->clear();
        break;
    case LoggingPicture::I1:
        m_imgLogging->setPixmap(m_I1);
        break;
    case LoggingPicture::I2:
        m_imgLogging->setPixmap(m_I2);
        break;
    case LoggingPicture::X:
        m_imgLogging->setPixmap(m_imgX);
        break;
    }
    // For tests and accessibility: which picture the bar shows.
    static const char* const names[] = {"", "I1", "I2", "imgX"};
    // names is indexed by the enum's int value, so its order must follow LoggingPicture: None, I1,
    // I2, X as 0 to 3. None gives an empty name.
    m_imgLogging->setProperty("picture", QString::fromLatin1(names[int(picture)]));
}

// ---- Host container ------------------------------------------------------

void Listerra::InitProperties()
{
    // Each value here is the default the bag calls below use for that name: empty text, daemon
    // port 1024, false for the flags and WithGrid for the style.
    m_NolServerIPAddress.clear();
    m_MyEmailAddress.clear();
    m_MyIPAddress.clear();
    m_MyNickName.clear();
    m_MyPassword.clear();
    m_MyDaemonPort = kDefaultDaemonPort;
    m_Registered = false;
    m_AppPath.clear();
    m_SoundFile.clear();
    m_DisplayStyle = WithGrid;
    m_MyFirstName.clear();
    m_MyLastName.clear();
    m_State.clear();
    m_SysOpEmailAddress.clear();
    m_UseTLS = false;
}

void Listerra::ReadProperties(const listerra::PropertyBag& bag)
{
    m_NolServerIPAddress = stringOf(bag, kNolServerIPAddress);
    m_MyEmailAddress = stringOf(bag, kMyEmailAddress);
    m_MyIPAddress = stringOf(bag, kMyIPAddress);
    // Each text property reads as empty when the bag lacks it; only the daemon port falls back to
    // its default instead.
    m_MyNickName = stringOf(bag, kMyNickName);
    // MyPassword is never kept in the bag: the password lives in the secret
    // store and reaches the control through GoNolCOM.
    m_MyDaemonPort = stringOf(bag, kMyDaemonPort, kDefaultDaemonPort);
    // Registered and UseTLS fall back to false, and DisplayStyle falls back to WithGrid, when the
    // bag has no entry.
    m_Registered = bag.read(QString::fromLatin1(kRegistered), false).toBool();
    m_AppPath = stringOf(bag, kAppPath);
    m_SoundFile = stringOf(bag, kSoundFile);
    m_DisplayStyle = Style(bag.read(QString::fromLatin1(kDisplayStyle), int(WithGrid)).toInt());
    m_MyFirstName = stringOf(bag, kMyFirstName);
    m_MyLastName = stringOf(bag, kMyLastName);
    m_State = stringOf(bag, kState);
    m_SysOpEmailAddress = stringOf(bag, kSysOpEmailAddress);
    m_UseTLS = bag.read(QString::fromLatin1(kUseTLS), false).toBool();
    // The broadcast side is told the loaded style, as setDisplayStyle would do, but no
    // PropertyChanged is emitted.
    m_broadcasts->DisplayStyleChanged(int(m_DisplayStyle));
}

void Listerra::WriteProperties(listerra::PropertyBag& bag) const
{
    // text writes with an empty default unless one is given; the daemon port passes
    // kDefaultDaemonPort.
    auto text = [&](const char* name, const QString& value, const QString& def = QString()) {
        bag.write(QString::fromLatin1(name), value, def);
    };
    text(kNolServerIPAddress, m_NolServerIPAddress);
    text(kMyEmailAddress, m_MyEmailAddress);
    text(kMyIPAddress, m_MyIPAddress);
    text(kMyNickName, m_MyNickName);
    // Written as its default, so the bag never holds a password (and one an
    // older version stored there is removed).
    text(kMyPassword, QString());
    text(kMyDaemonPort, m_MyDaemonPort, kDefaultDaemonPort);
    bag.write(QString::fromLatin1(kRegistered), m_Registered, false);
    text(kAppPath, m_AppPath);
    text(kSoundFile, m_SoundFile);
    // Written as a 32-bit int with WithGrid as its default, matching ReadProperties, which reads
    // it back with toInt.
    bag.write(QString::fromLatin1(kDisplayStyle), qint32(m_DisplayStyle), qint32(WithGrid));
    text(kMyFirstName, m_MyFirstName);
    text(kMyLastName, m_MyLastName);
    text(kState, m_State);
    text(kSysOpEmailAddress, m_SysOpEmailAddress);
    bag.write(QString::fromLatin1(kUseTLS), m_UseTLS, false);
}

listerra::BroadcastSeam& Listerra::seam() const
{
    // A seam handed in at construction takes the session's broadcast traffic; otherwise the
    // control's own ControlBroadcasts does.
    if (m_handedSeam)
        return *m_handedSeam;
    return *m_broadcasts;
}

QString Listerra::LastError() const
{
    // Both this and session() read the Connection's SessionState, so they need setUp to have run.
    return m_connection->state().LastError;
}

listerra::SessionState& Listerra::session() const
{
    return m_connection->state();
}

// ---- Properties ------------------------------------------------------------

bool Listerra::refuseInDesignMode(const char* name)
{
    // Outside design mode every setter may write. In design mode the setter is blocked:
    // m_lastPropertyError becomes kSetNotPermitted, PropertyError names the property, and the
    // caller returns keeping the old value and emitting no PropertyChanged.
    if (!m_designMode)
        return false;
    m_lastPropertyError = kSetNotPermitted;
    emit PropertyError(kSetNotPermitted, QString::fromLatin1(name));
    return true;
}

void Listerra::propertyWritten(const char* name)
{
    // A successful write clears any error that an earlier refused write left behind.
    m_lastPropertyError = 0;
    emit PropertyChanged(QString::fromLatin1(name));
}

void Listerra::setNolServerIPAddress(const QString& value)
{
    // Not guarded by refuseInDesignMode, so this can be set in design mode. The same holds for
    // AppPath, SoundFile, DisplayStyle, the first and last names, State and UseTLS.
    m_NolServerIPAddress = value;
    propertyWritten(kNolServerIPAddress);
}

void Listerra::setMyEmailAddress(const QString& value)
{
    if (refuseInDesignMode(kMyEmailAddress))
        return;
    m_MyEmailAddress = value;
    propertyWritten(kMyEmailAddress);
}

void Listerra::setMyIPAddress(const QString& value)
{
    if (refuseInDesignMode(kMyIPAddress))
        return;
    m_MyIPAddress = value;
    propertyWritten(kMyIPAddress);
}

void Listerra::setMyNickName(const QString& value)
{
    if (refuseInDesignMode(kMyNickName))
        return;
    m_MyNickName = value;
    propertyWritten(kMyNickName);
}

void Listerra::setMyPassword(const QString& value)
{
    if (refuseInDesignMode(kMyPassword))
        return;
    m_MyPassword = value;
    propertyWritten(kMyPassword);
}

void Listerra::setMyDaemonPort(const QString& value)
{
    if (refuseInDesignMode(kMyDaemonPort))
        return;
    m_MyDaemonPort = value;
    propertyWritten(kMyDaemonPort);
}

void Listerra::setRegistered(bool value)
{
    if (refuseInDesignMode(kRegistered))
        return;
    m_Registered = value;
    propertyWritten(kRegistered);
}

void Listerra::setAppPath(const QString& value)
{
    m_AppPath = value;
    propertyWritten(kAppPath);
}

void Listerra::setSoundFile(const QString& value)
{
    m_SoundFile = value;
    propertyWritten(kSoundFile);
}

void Listerra::setDisplayStyle(Style value)
{
    m_DisplayStyle = value;
    // The broadcast side learns the new style before PropertyChanged is emitted.
    m_broadcasts->DisplayStyleChanged(int(value));
    propertyWritten(kDisplayStyle);
}

void Listerra::setMyFirstName(const QString& value)
{
    m_MyFirstName = value;
    propertyWritten(kMyFirstName);
}

void Listerra::setMyLastName(const QString& value)
{
    m_MyLastName = value;
    propertyWritten(kMyLastName);
}

Listerra::Presence Listerra::State() const
{
    // An empty m_State, as after InitProperties, reads as Logging. Otherwise the presence is what
    // receiverprotocol::leadingNumber takes from the stored text; for example, the "3" that
    // setState writes for presence 3 gives 3 back.
    if (m_State.isEmpty())
        return Logging;
    return Presence(receiverprotocol::leadingNumber(m_State));
}

void Listerra::setState(Presence value)
{
    // Stored as decimal text so State() can read it back. The tray image changes only for OFFLINE
    // and Online; any other presence leaves it as it was.
    m_State = QString::number(int(value));
    if (value == OFFLINE)
        m_services->tray->SetTrayImage(listerra::TrayImage::imgOffline);
    else if (value == Online)
        m_services->tray->SetTrayImage(listerra::TrayImage::imgOnline);
    propertyWritten(kState);
}

void Listerra::setSysOpEmailAddress(const QString& value)
{
    if (refuseInDesignMode(kSysOpEmailAddress))
        return;
    m_SysOpEmailAddress = value;
    propertyWritten(kSysOpEmailAddress);
}

void Listerra::setUseTLS(bool value)
{
    m_UseTLS = value;
    propertyWritten(kUseTLS);
}

// ---- Methods that other parts of the control fill --------------------------

void Listerra::AddBCastToGrid(const QString& strBCast)
{
    // This and the broadcast methods below forward unchanged to the control's own
    // ControlBroadcasts, even when the host handed in a seam.
    m_broadcasts->AddBCastToGrid(strBCast);
}

void Listerra::DisplayBCast(const QString& strBCast, bool WithIncrementToTime)
{
    m_broadcasts->DisplayBCast(strBCast, WithIncrementToTime);
}

QString Listerra::FormatTimeSinceIssue(int Secs)
{
    return m_broadcasts->FormatTimeSinceIssue(Secs);
}

qint16 Listerra::NextcBCast()
{
    return m_broadcasts->NextcBCast();
}

qint16 Listerra::NextcWebBCast()
{
    return m_broadcasts->NextcWebBCast();
}

void Listerra::RedrawInBox()
{
    // Show, hide (forcing a repaint), then show again unless Online.
    m_picLoggingOn->setVisible(true);
    m_picLoggingOn->setVisible(false);
    // State() is read twice. Any presence other than OFFLINE or Logging leaves the bar hidden, not
    // Online alone.
    if (State() == OFFLINE || State() == Logging)
        m_picLoggingOn->setVisible(true);
}

bool Listerra::RegisterMe(const QString& MyEmailAddress, const QString& MyFirstName,
                          const QString& MyLastName, const QString& MyNickName,
                          const QString& MyPassword, const QString& MyWirelessEmailAddress,
                          const QString& MyCity, const QString& MyState, const QString& MyCountry,
                          const QString& MyZIP, const QString& MyAge, Gender MyGender,
                          const QString& MyTelephone, const QString& MyHomePage,
                          const QString& MyComments)
{
    // Aggregate initialisation, so the values must stay in RegisterMeArgs' field order; the gender
    // goes in as its int value.
    listerra::RegisterMeArgs args{
        MyEmailAddress, MyFirstName, MyLastName, MyNickName, MyPassword, MyWirelessEmailAddress,
        MyCity,         MyState,     MyCountry,  MyZIP,      MyAge,      int(MyGender),
        MyTelephone,    MyHomePage,  MyComments};
    return m_registration->RegisterMe(args);
}

void Listerra::ShowPrevBCasts()
{
    m_broadcasts->ShowPrevBCasts();
}

void Listerra::ShowRegisterForm()
{
    m_registration->ShowRegisterForm();
}

void Listerra::DeleteBCastMessage(const QString& BCastMsgString)
{
    m_broadcasts->DeleteBCastMessage(BCastMsgString);
}

void Listerra::SortGrid(int lCol, bool WithFlipSort)
{
    m_broadcasts->SortGrid(lCol, WithFlipSort);
}

void Listerra::NolToURL(const QString& URL)
{
    // The shell opens only http, https, mailto and file addresses; the
    // program's own files are opened through the shell directly, so here,
    // where addresses may come from the server, file addresses are refused.
    if (URL.trimmed().startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return;
    m_services->shell->open(URL);
}

// ---- Session methods ---------------------------------------------------------

void Listerra::GoNolCOM()
{
    // The control runs again (its tray icon's clicks count).
    m_connection->state().Running = true;
    // Running is set before the connection starts, so ControlLink::running() already reports true
    // while GoNolCOM runs.
    m_connection->GoNolCOM();
}

void Listerra::LogOn()
{
    m_connection->LogOn();
}

bool Listerra::ConnectToServer()
{
    return m_connection->ConnectToServer();
}

bool Listerra::SendToServerTCP(const QString& StringToServer)
{
    return m_connection->SendToServerTCP(StringToServer);
}

void Listerra::StopNol()
{
    m_connection->StopNol();
}

void Listerra::DoTheDataIn(const QString& Text)
{
    // A line given by the host goes through the connection's handleLine rather than straight to
    // the Dispatcher.
    m_connection->handleLine(Text);
}

void Listerra::PlaySound()
{
    m_broadcasts->PlaySound();
}

void Listerra::TrayClick(bool IsRightButton)
{
    m_broadcasts->TrayClick(IsRightButton);
}

QVariant Listerra::DeleteSelectedBCast()
{
    return m_broadcasts->DeleteSelectedBCast();
}

void Listerra::ShowPreferencesWindow()
{
    m_registration->ShowPreferencesWindow();
}

QString Listerra::ChangedServerCertificate() const
{
    // Both ask the connection about a server certificate that has changed; the result of trusting
    // it is passed on unchanged.
    return m_connection->changedCertificate();
}

bool Listerra::TrustChangedServerCertificate()
{
    return m_connection->trustChangedCertificate();
}
