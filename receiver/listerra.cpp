#include "listerra.h"

#include "broadcastseam.h"
#include "inbox/broadcaststoreseam.h"
#include "listerraservices.h"
#include "platform/clock.h"
#include "platform/shell.h"
#include "platform/systemnotifier.h"
#include "platform/tcpsocket.h"
#include "platform/twips.h"
#include "propertybag.h"
#include "registrationcontroller.h"
#include "registrationui.h"
#include "session/lineframer.h"
#include "session/sessionmodule.h"
#include "session/wireformat.h"
#include "tray/traybackend.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

using listerra::Session;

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

const QString kDefaultDaemonPort = QStringLiteral("1024");

// Size of a new control, in twips.
constexpr int kDesignWidthTwips = 7995;
constexpr int kDesignHeightTwips = 5250;
// Height of the logging bar, in twips.
constexpr int kLoggingBarTwips = 315;

// The logging animation's two frames and the failure mark.
QPixmap makeFrame(bool filled)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 128), 2));
    painter.setBrush(filled ? QBrush(QColor(0, 0, 128)) : QBrush(Qt::white));
    painter.drawEllipse(QRectF(2, 2, 12, 12));
    return pixmap;
}

QPixmap makeFailureMark()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(200, 0, 0), 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(3, 3), QPointF(13, 13));
    painter.drawLine(QPointF(13, 3), QPointF(3, 13));
    return pixmap;
}

QString stringOf(const listerra::PropertyBag& bag, const char* name, const QString& def = {})
{
    return bag.read(QString::fromLatin1(name), def).toString();
}

} // namespace

Listerra::Listerra(QWidget* parent) : Listerra(listerra::ListerraServices{}, parent) {}

Listerra::Listerra(listerra::ListerraServices services, QWidget* parent)
    : QWidget(parent),
      m_services(std::make_unique<listerra::ListerraServices>(std::move(services))),
      m_framer(std::make_unique<listerra::LineFramer>())
{
    // The control's own registration and forms, unless the host brought its own.
    if (!m_services->registration)
        m_services->registration = std::make_shared<listerra::RegistrationController>(*this);
    // The broadcast store and arrival, unless the host brought its own seam.
    if (!m_services->broadcasts)
        m_services->broadcasts = std::make_shared<listerra::BroadcastStoreSeam>(*this);
    m_services->completeWithDefaults();
    setUp();
}

Listerra::~Listerra()
{
    // Termination: remove the tray icon and unload the tray form.
    m_services->tray->DeleteTrayImage();
    Session().TrayFormLoaded = false;
    if (Session().ThisReceiver == this)
        Session().ThisReceiver = nullptr;
    m_services->socket->disconnect(this);
    m_services->notifier->disconnect(this);
}

void Listerra::setUp()
{
    // Creation: the forms reach the control through ThisReceiver.
    Session().ThisReceiver = this;

    // The logging bar across the top: a failure mark or animation frame and
    // a caption, both empty at creation.
    m_I1 = makeFrame(true);
    m_I2 = makeFrame(false);
    m_imgX = makeFailureMark();

    m_picLoggingOn = new QWidget(this);
    m_picLoggingOn->setObjectName(QStringLiteral("picLoggingOn"));
    m_picLoggingOn->setAutoFillBackground(true);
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

    // The timers, all disabled until GoNolCOM and LogOn.
    platform::Clock& clock = *m_services->clock;
    auto makeTimer = [&](const char* name, int intervalMs, void (Listerra::*handler)()) {
        std::unique_ptr<platform::Timer> timer = clock.createTimer(this);
        timer->setObjectName(QString::fromLatin1(name));
        timer->setInterval(intervalMs);
        connect(timer.get(), &platform::Timer::timeout, this, handler);
        return timer;
    };
    m_tmrLogging = makeTimer("tmrLogging", 250, &Listerra::onLoggingTick);
    m_tmrKeepAlive = makeTimer("tmrKeepAlive", 5000, &Listerra::onKeepAliveTick);
    m_PingTimer = makeTimer("PingTimer", 30000, &Listerra::onPingTick);
    m_tmrPingTheServerin10s =
        makeTimer("tmrPingTheServerin10s", 3000, &Listerra::onPingTheServerTick);
    m_tmrRedirectLogOn = makeTimer("tmrRedirectLogOn", 2000, &Listerra::onRedirectTick);
    m_tmrLogMeBackOn = makeTimer("tmrLogMeBackOn", 30000, &Listerra::onLogMeBackOnTick);

    connect(m_services->socket.get(), &platform::TcpSocket::dataArrived, this,
            &Listerra::onDataArrived);
    connect(m_services->notifier.get(), &platform::SystemNotifier::resumed, this,
            &Listerra::onResumed);

    resize(sizeHint());
}

QSize Listerra::sizeHint() const
{
    return {platform::twipsToPixels(kDesignWidthTwips),
            platform::twipsToPixels(kDesignHeightTwips)};
}

void Listerra::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_picLoggingOn->setGeometry(0, 0, width(), m_picLoggingOn->height());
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
    m_imgLogging->setProperty("picture", QString::fromLatin1(names[int(picture)]));
}

// ---- Host container ------------------------------------------------------

void Listerra::InitProperties()
{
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
}

void Listerra::ReadProperties(const listerra::PropertyBag& bag)
{
    m_NolServerIPAddress = stringOf(bag, kNolServerIPAddress);
    m_MyEmailAddress = stringOf(bag, kMyEmailAddress);
    m_MyIPAddress = stringOf(bag, kMyIPAddress);
    m_MyNickName = stringOf(bag, kMyNickName);
    // MyPassword is never kept in the bag: the password lives in the secret
    // store and reaches the control through GoNolCOM.
    m_MyDaemonPort = stringOf(bag, kMyDaemonPort, kDefaultDaemonPort);
    m_Registered = bag.read(QString::fromLatin1(kRegistered), false).toBool();
    m_AppPath = stringOf(bag, kAppPath);
    m_SoundFile = stringOf(bag, kSoundFile);
    m_DisplayStyle = Style(bag.read(QString::fromLatin1(kDisplayStyle), int(WithGrid)).toInt());
    m_MyFirstName = stringOf(bag, kMyFirstName);
    m_MyLastName = stringOf(bag, kMyLastName);
    m_State = stringOf(bag, kState);
    m_SysOpEmailAddress = stringOf(bag, kSysOpEmailAddress);
    m_services->broadcasts->DisplayStyleChanged(int(m_DisplayStyle));
}

void Listerra::WriteProperties(listerra::PropertyBag& bag) const
{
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
    bag.write(QString::fromLatin1(kDisplayStyle), qint32(m_DisplayStyle), qint32(WithGrid));
    text(kMyFirstName, m_MyFirstName);
    text(kMyLastName, m_MyLastName);
    text(kState, m_State);
    text(kSysOpEmailAddress, m_SysOpEmailAddress);
}

QString Listerra::LastError() const
{
    return Session().LastError;
}

// ---- Properties ------------------------------------------------------------

bool Listerra::refuseInDesignMode(const char* name)
{
    if (!m_designMode)
        return false;
    m_lastPropertyError = kSetNotPermitted;
    emit PropertyError(kSetNotPermitted, QString::fromLatin1(name));
    return true;
}

void Listerra::propertyWritten(const char* name)
{
    m_lastPropertyError = 0;
    emit PropertyChanged(QString::fromLatin1(name));
}

void Listerra::setNolServerIPAddress(const QString& value)
{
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
    m_services->broadcasts->DisplayStyleChanged(int(value));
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
    if (m_State.isEmpty())
        return Logging;
    return Presence(listerra::LeadingNumber(m_State));
}

void Listerra::setState(Presence value)
{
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

// ---- Methods that other parts of the control fill --------------------------

void Listerra::AddBCastToGrid(const QString& strBCast)
{
    m_services->broadcasts->AddBCastToGrid(strBCast);
}

void Listerra::DisplayBCast(const QString& strBCast, bool WithIncrementToTime)
{
    m_services->broadcasts->DisplayBCast(strBCast, WithIncrementToTime);
}

QString Listerra::FormatTimeSinceIssue(int Secs)
{
    return m_services->broadcasts->FormatTimeSinceIssue(Secs);
}

qint16 Listerra::NextcBCast()
{
    return m_services->broadcasts->NextcBCast();
}

qint16 Listerra::NextcWebBCast()
{
    return m_services->broadcasts->NextcWebBCast();
}

void Listerra::RedrawInBox()
{
    // Show, hide (forcing a repaint), then show again unless Online.
    m_picLoggingOn->setVisible(true);
    m_picLoggingOn->setVisible(false);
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
    listerra::RegisterMeArgs args{
        MyEmailAddress, MyFirstName, MyLastName, MyNickName, MyPassword, MyWirelessEmailAddress,
        MyCity,         MyState,     MyCountry,  MyZIP,      MyAge,      int(MyGender),
        MyTelephone,    MyHomePage,  MyComments};
    return m_services->registration->RegisterMe(args);
}

void Listerra::ShowPrevBCasts()
{
    m_services->broadcasts->ShowPrevBCasts();
}

void Listerra::ShowRegisterForm()
{
    m_services->registration->ShowRegisterForm();
}

void Listerra::DeleteBCastMessage(const QString& BCastMsgString)
{
    m_services->broadcasts->DeleteBCastMessage(BCastMsgString);
}

void Listerra::SortGrid(int lCol, bool WithFlipSort)
{
    m_services->broadcasts->SortGrid(lCol, WithFlipSort);
}

void Listerra::NolToURL(const QString& URL)
{
    // The shell opens only http, https, mailto and file addresses.
    m_services->shell->open(URL);
}

void Listerra::PlaySound()
{
    // Filled by the tray and sound work.
}

void Listerra::TrayClick(bool IsRightButton)
{
    // Filled by the tray work.
    (void)IsRightButton;
}

QVariant Listerra::DeleteSelectedBCast()
{
    return m_services->broadcasts->DeleteSelectedBCast();
}

void Listerra::ShowPreferencesWindow()
{
    m_services->registration->ShowPreferencesWindow();
}
