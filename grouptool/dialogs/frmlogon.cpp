/*
 * Runs the log-on dialog. It loads the remembered server address, mirrors each edit into the
 * host's RunValues and the settings store, and on Log On (a click, or Enter released in the
 * password box) hands the address, the fixed port and the password to the host's blocking
 * LogOnAndLoad. While that call waits, the button is disabled and a timer steps a four-picture
 * search animation; afterwards a failure re-enables the button and shows a message. Because the
 * wait keeps events flowing, the dialog can be closed mid-call, so unload sets m_unloaded and
 * defers deletion, and each later step checks that flag.
 */
#include "frmlogon.h"

#include "ftpsettings.h"
#include "grouptool/common/windowplace.h"

#include "grouptool/common/frmmsgbox.h"
#include "grouptool/common/messageboxes.h"
#include "grouptool/common/pictures.h"
#include "grouptool/common/runvalues.h"
#include "platform/clock.h"
#include "platform/settingsstore.h"
#include "platform/twips.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace grouptool {

namespace {

const QString kApp = QStringLiteral("CfgTool");
const QString kSection = QStringLiteral("Settings");
// The server port is fixed: it is shown in a disabled box and passed to SetServer on each log-on.
const QString kPort = QStringLiteral("1959");
const QString kClientCode = QStringLiteral("OS-DBT");

QFont verdana(qreal points, bool bold = false)
{
    QFont f(QStringLiteral("Verdana"));
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

bool isEnter(const QKeyEvent* e)
{
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

} // namespace

frmLogOn::frmLogOn(LogOnHost& host, platform::SettingsStore& settings, platform::Clock& clock,
                   MessageBoxes& messages, QWidget* parent)
    // A tool window: not in the task bar.
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      m_host(host), m_settings(settings), m_messages(messages)
{
    setObjectName(QStringLiteral("frmLogOn"));
    setWindowTitle(QStringLiteral("Grouping Tool"));
    setModal(false);
    setWindowIcon(pictureIcon(QStringLiteral("corralix")));

    // Everything sits on one borderless frame that fills the window.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("Frame1"));
    frame->setFrameShape(QFrame::NoFrame);
    outer->addWidget(frame);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(10, 0, 10, 10);
    layout->setSpacing(4);

    m_picture = new QLabel(frame);
    m_picture->setObjectName(QStringLiteral("Picture1"));
    m_picture->setPixmap(picture(QStringLiteral("logo"), 200, 56));
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setAutoFillBackground(true);
    QPalette white = m_picture->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_picture->setPalette(white);
    m_picture->setContentsMargins(-10, 0, -10, 0);
    layout->addWidget(m_picture);

    auto* label34 = new QLabel(QStringLiteral("Log-On Password :"), frame);
    label34->setObjectName(QStringLiteral("Label34"));
    label34->setFont(verdana(9.75, true));
    QPalette darkBlue = label34->palette();
    darkBlue.setColor(QPalette::WindowText, QColor(0, 0, 128));
    label34->setPalette(darkBlue);
    layout->addWidget(label34);

    m_password = new QLineEdit(frame);
    m_password->setObjectName(QStringLiteral("txtLogOnPassword"));
    m_password->setFont(verdana(8.25));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setStyleSheet(QStringLiteral("lineedit-password-character: 42;")); // "*"
    layout->addWidget(m_password);
    label34->setBuddy(m_password); // a screen reader names the box by its label

    auto* label9 = new QLabel(QStringLiteral("NolServer IP Address :"), frame);
    label9->setObjectName(QStringLiteral("Label9"));
    label9->setFont(verdana(9.75));
    layout->addWidget(label9);

    m_remoteIP = new QLineEdit(frame);
    m_remoteIP->setObjectName(QStringLiteral("txtRemoteIP"));
    m_remoteIP->setFont(verdana(8.25));
    layout->addWidget(m_remoteIP);
    label9->setBuddy(m_remoteIP);

    auto* portRow = new QHBoxLayout;
    auto* label33 = new QLabel(QStringLiteral("Remote Port Number:"), frame);
    label33->setObjectName(QStringLiteral("Label33"));
    label33->setFont(verdana(9.75));
    portRow->addWidget(label33);
    m_remotePort = new QLineEdit(kPort, frame);
    m_remotePort->setObjectName(QStringLiteral("txtRemotePort"));
    // The port can't be edited; the box's text is written to the settings alongside the address.
    m_remotePort->setEnabled(false);
    m_remotePort->setStyleSheet(QStringLiteral("background-color: rgb(192, 192, 192);"));
    m_remotePort->setMaximumWidth(70);
    label33->setBuddy(m_remotePort);
    portRow->addWidget(m_remotePort);
    layout->addLayout(portRow);

    auto* shape1 = new QFrame(frame);
    shape1->setObjectName(QStringLiteral("Shape1"));
    shape1->setFrameShape(QFrame::Box);
    auto* shapeLayout = new QVBoxLayout(shape1);
    shapeLayout->setContentsMargins(4, 3, 4, 3);
    m_note = new QLabel(
        QStringLiteral("Enter the external IP address or DNS name of your NolServer, e.g. "
                       "203.0.113.10 or nol.example.com; not an internal address such as "
                       "192.168.1.20 or a machine name such as NOLSERVER."),
        shape1);
    m_note->setObjectName(QStringLiteral("Label37"));
    m_note->setWordWrap(true);
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSizeF(8.25);
    m_note->setFont(arial);
    shapeLayout->addWidget(m_note);
    layout->addWidget(shape1);
    layout->addStretch(1);

    auto* bottom = new QHBoxLayout;
    // 480 twips is the square for each animation frame, used for both the label and the loaded
    // pictures.
    const int frameSize = platform::twipsToPixels(480);
    m_search = new QLabel(frame);
    m_search->setObjectName(QStringLiteral("imgSrch"));
    m_search->setFixedSize(frameSize, frameSize);
    bottom->addWidget(m_search);
    bottom->addStretch(1);
    m_logOn = new QPushButton(QStringLiteral("&Log On"), frame);
    m_logOn->setObjectName(QStringLiteral("btnLogOn"));
    m_logOn->setFont(verdana(9.75, true));
    m_logOn->setAutoDefault(false); // Enter is handled on its release in the password box
    m_logOn->setDefault(false);
    bottom->addWidget(m_logOn);
    layout->addLayout(bottom);

    // The frames are loaded once; searchFrame later recognises them by their cache keys.
    for (int i = 0; i < 4; ++i)
        m_frames.append(picture(QStringLiteral("search%1").arg(i), frameSize));

    const int side = platform::twipsToPixels(kSizeTwips);
    // A square of kSizeTwips, grown when the laid-out contents need more room.
    setFixedSize(QSize(side, side).expandedTo(sizeHint()));

    m_rotate = clock.createTimer();
    m_rotate->setInterval(150);
    connect(m_rotate.get(), &platform::Timer::timeout, this, &frmLogOn::tmrRotate_Timer);

    connect(m_remoteIP, &QLineEdit::textChanged, this, &frmLogOn::txtRemoteIP_Change);
    connect(m_password, &QLineEdit::textChanged, this, &frmLogOn::txtLogOnPassword_Change);
    // Queued: the log-on waits with events flowing, and the dialog may go
    // during that wait; the button's own event handling is over by then.
    connect(m_logOn, &QPushButton::clicked, this, &frmLogOn::btnLogOn_Click, Qt::QueuedConnection);
    m_password->installEventFilter(this);

    // Load.
    m_remoteIP->setText(m_settings.read(kApp, kSection, QStringLiteral("RemoteIP")));
    // The address is set after its textChanged connection, so a stored address that is not empty
    // has already gone through txtRemoteIP_Change into RunValues and back to the store.
    m_host.runValues().LogOnOpen = true;
    // With no address the focus starts in the address box, otherwise in the password box.
    if (m_remoteIP->text().isEmpty())
        m_remoteIP->setFocus();
    else
        m_password->setFocus();
    centreOnScreen(this);
}

frmLogOn::~frmLogOn() = default;

void frmLogOn::txtRemoteIP_Change()
{
    RunValues& values = m_host.runValues();
    values.RemoteIP = m_remoteIP->text();
    // Written on every change, so the address is remembered even if no log-on is tried; the fixed
    // port is written with it.
    m_settings.write(kApp, kSection, QStringLiteral("RemoteIP"), values.RemoteIP);
    m_settings.write(kApp, kSection, QStringLiteral("RemotePort"), m_remotePort->text());
}

void frmLogOn::txtLogOnPassword_Change()
{
    m_host.runValues().LogOnPassword = m_password->text();
    // The password is not written to the settings store here; only RunValues and the host's
    // password box receive it.
    m_host.setAdminPassword(m_password->text());
}

void frmLogOn::btnLogOn_Click()
{
    // Ignored after unload, while a log-on is already running (button disabled), or with an empty
    // password; a queued click or Enter can arrive in any of these states.
    if (m_unloaded || !m_logOn->isEnabled() || m_password->text().isEmpty())
        return;
    RunValues& values = m_host.runValues();
    // The upload's FTP port: a setting of the tool, "21" unless a site set another.
    values.FTPPort = FtpSettings::read(m_settings).port;
    // Disabling the button first makes a second click or Enter during the wait return at the guard
    // above.
    m_logOn->setEnabled(false);
    m_host.SetServer(values.RemoteIP, kPort);
    m_rotate->start();
    QPointer<frmLogOn> self(this);
    // Blocks with events flowing; the timer keeps animating, and the dialog may be closed and
    // deleted meanwhile.
    const bool ok = m_host.LogOnAndLoad(kClientCode, m_password->text());
    // self becomes null if the deferred delete has already run; m_unloaded catches a close whose
    // delete is still pending.
    if (!self || m_unloaded)
        return; // closed during the wait
    // The animation stops either way; on success the button stays disabled.
    stopSearch();
    if (!ok) {
        m_logOn->setEnabled(true);
        const QString why = m_host.lastError();
        // No answer, or no reason given, brings the time-out text; otherwise the host's reason
        // follows "Log-On Failed.", each of its lines as a line of the message.
        if (m_host.lastLogOnFailure() == groupservice::LogOnFailure::NoAnswer || why.isEmpty())
            m_messages.show({QStringLiteral("Log-On Failed. Connection Timed Out.")},
                            QStringLiteral("Log-On Failed"), MessageBoxes::Icon::Exclamation);
        else
            m_messages.show(QStringList{QStringLiteral("Log-On Failed.")} +
                                why.split(QLatin1Char('\n')),
                            QStringLiteral("Log-On Failed"), MessageBoxes::Icon::Exclamation);
    }
}

void frmLogOn::LogOnRejected()
{
    // A rejection that arrives after the dialog has closed, or while LogOnOpen is false, is
    // dropped.
    if (m_unloaded || !m_host.runValues().LogOnOpen)
        return;
    // The same recovery as a failed LogOnAndLoad: animation off, button back on.
    stopSearch();
    m_logOn->setEnabled(true);
    m_messages.show({QStringLiteral("Log-On Failed. Password Incorrect."),
                     QStringLiteral("Default is 'quill', but can be changed"),
                     QStringLiteral("with the Nolvar Grouping Tool")},
                    QStringLiteral("Log-On Failed"), MessageBoxes::Icon::Exclamation);
}

void frmLogOn::stopSearch()
{
    m_rotate->stop();
    // Clearing the picture makes searchFrame return -1, so the next start begins at frame 0.
    m_search->clear();
}

int frmLogOn::searchFrame() const
{
    const QPixmap shown = m_search->pixmap();
    if (shown.isNull())
        return -1;
    // Each frame is matched by its cache key, which a copy of the pixmap shares with the loaded
    // picture; any other picture gives -1.
    for (int i = 0; i < m_frames.size(); ++i)
        if (shown.cacheKey() == m_frames[i].cacheKey())
            return i;
    return -1;
}

void frmLogOn::tmrRotate_Timer()
{
    // By picture identity: 0 → 1 → 2 → 3 → 0; no picture (or any other) → 0.
    const int now = searchFrame();
    const int next = now >= 0 && now < 3 ? now + 1 : 0;
    m_search->setPixmap(m_frames[next]);
}

void frmLogOn::unload()
{
    // Only the first call acts, whether it comes from closeEvent, from the host or from both.
    if (m_unloaded)
        return;
    m_unloaded = true;
    m_rotate->stop();
    m_host.runValues().LogOnOpen = false;
    hide();
    // Deletion waits for the event loop, so a caller still inside btnLogOn_Click or an event
    // handler is not left on a deleted object.
    deleteLater();
    // When the main window is visible, only the dialog goes away.
    if (!m_host.mainWindowVisible())
        m_host.endGroupTool();
}

void frmLogOn::closeEvent(QCloseEvent* event)
{
    // Always accepted: closing can't be refused, even in the middle of a log-on.
    event->accept();
    unload();
}

void frmLogOn::keyPressEvent(QKeyEvent* event)
{
    // No button is the default and Escape does not close the dialog: Enter acts
    // only on its release in the password box.
    if (event->key() == Qt::Key_Escape || isEnter(event)) {
        // In QDialog's handling, Escape would reject the dialog and Enter would press a default
        // button; both are swallowed here.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool frmLogOn::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_password && event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Auto-repeat releases are skipped, so holding Enter starts only one log-on; returning
        // true keeps the release from reaching the box.
        if (isEnter(key) && !key->isAutoRepeat()) {
            // Queued, as the click: the log-on waits, and the dialog may go meanwhile.
            QMetaObject::invokeMethod(this, &frmLogOn::btnLogOn_Click, Qt::QueuedConnection);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace grouptool
