/*
 * Hosts a Listerra control as the central widget of a main window. The constructor names the
 * window, the control and the menu actions, then connects the actions to the control's slots and
 * the control's signals back to the menu and status bar. main calls restoreProperties before
 * showing the window, and start once the event loop runs. Properties are saved through
 * saveProperties on each "Use TLS" change and on close. The "Use TLS" check follows the control's
 * UseTLS through PropertyChanged and after each restore. The certificate entry is enabled only by
 * a LogOnError that leaves a changed fingerprint.
 */
#include "wendarowindow.h"

#include "receiver/listerra.h"
#include "receiver/propertybag.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaEnum>
#include <QStatusBar>

namespace wendaro {

WendaroWindow::WendaroWindow(Listerra* control, QString bagPath, QWidget* parent)
    : QMainWindow(parent), m_control(control), m_bagPath(std::move(bagPath))
{
    // Object names make the window, the control and each action findable by name with findChild.
    setObjectName(QStringLiteral("frmWendaro"));
    setWindowTitle(QStringLiteral("Wendaro"));

    m_control->setObjectName(QStringLiteral("Listerra1"));
    // setCentralWidget reparents the control to the window, which then deletes it; this is the
    // ownership the header promises.
    setCentralWidget(m_control);

    QMenu* menu = menuBar()->addMenu(QStringLiteral("&Wendaro"));
    menu->setObjectName(QStringLiteral("mnuWendaro"));
    m_mnuLogOn = menu->addAction(QStringLiteral("&Log On"));
    m_mnuLogOn->setObjectName(QStringLiteral("mnuLogOn"));
    m_mnuRegister = menu->addAction(QStringLiteral("&Register..."));
    m_mnuRegister->setObjectName(QStringLiteral("mnuRegister"));
    m_mnuPreferences = menu->addAction(QStringLiteral("&Preferences..."));
    m_mnuPreferences->setObjectName(QStringLiteral("mnuPreferences"));
    // PreferencesRole and QuitRole (below) let macOS move these entries into its application menu;
    // on other platforms they stay in place.
    m_mnuPreferences->setMenuRole(QAction::PreferencesRole);
    // What a click on the receiver's tray icon does (shows the broadcasts
    // waiting, or else hides or brings back this window), for desktops
    // without a notification area.
    m_mnuTrayClick = menu->addAction(QStringLiteral("&Tray Click"));
    m_mnuTrayClick->setObjectName(QStringLiteral("mnuTrayClick"));
    m_mnuTrayClick->setStatusTip(
        QStringLiteral("Shows the broadcasts waiting; with none, hides or shows this window"));
    // The user's autostart entry: checked while wendaro starts at log-in.
    m_mnuStartAtLogIn = menu->addAction(QStringLiteral("&Start at log-in"));
    m_mnuStartAtLogIn->setObjectName(QStringLiteral("mnuStartAtLogIn"));
    m_mnuStartAtLogIn->setCheckable(true);
    // The checkmark starts from m_autostart, which is initialised before this body runs, not from
    // the control's properties.
    m_mnuStartAtLogIn->setChecked(m_autostart.isEnabled());
    m_mnuStartAtLogIn->setStatusTip(
        QStringLiteral("Starts Wendaro when you log in to the desktop"));
    // The control's UseTLS: the connection runs inside TLS. Kept with the
    // control's properties.
    m_mnuUseTLS = menu->addAction(QStringLiteral("&Use TLS"));
    m_mnuUseTLS->setObjectName(QStringLiteral("mnuUseTLS"));
    m_mnuUseTLS->setCheckable(true);
    // This is set again after restoreProperties, since reading the properties can change UseTLS.
    m_mnuUseTLS->setChecked(m_control->UseTLS());
    m_mnuUseTLS->setStatusTip(QStringLiteral(
        "Encrypts the connection to the server (needs the server's TLS port for receivers)"));
    // Offered after the server's certificate changed: the user compares the
    // new fingerprint with the administrator's and trusts it on purpose.
    m_mnuTrustCertificate =
        menu->addAction(QStringLiteral("Trust the Server's New &Certificate..."));
    m_mnuTrustCertificate->setObjectName(QStringLiteral("mnuTrustCertificate"));
    // The entry stays disabled until a LogOnError finds a changed server certificate.
    m_mnuTrustCertificate->setEnabled(false);
    m_mnuTrustCertificate->setStatusTip(QStringLiteral(
        "Trusts the certificate the server now shows, after you compared its fingerprint"));
    menu->addSeparator();
    m_mnuQuit = menu->addAction(QStringLiteral("&Quit"));
    m_mnuQuit->setObjectName(QStringLiteral("mnuQuit"));
    // Both the shortcut and the menu go through close, so quitting always passes through
    // closeEvent.
    m_mnuQuit->setShortcut(QKeySequence::Quit);
    m_mnuQuit->setMenuRole(QAction::QuitRole);

    connect(m_mnuLogOn, &QAction::triggered, m_control, &Listerra::LogOn);
    connect(m_mnuRegister, &QAction::triggered, m_control, &Listerra::ShowRegisterForm);
    connect(m_mnuPreferences, &QAction::triggered, m_control, &Listerra::ShowPreferencesWindow);
    // A lambda, so that TrayClick gets false explicitly rather than the action's checked flag.
    connect(m_mnuTrayClick, &QAction::triggered, m_control,
            [this] { m_control->TrayClick(false); });
    connect(m_mnuQuit, &QAction::triggered, this, &QWidget::close);
    // startAtLogIn and useTls receive the checked state the click has already toggled.
    connect(m_mnuStartAtLogIn, &QAction::triggered, this, &WendaroWindow::startAtLogIn);
    connect(m_mnuUseTLS, &QAction::triggered, this, &WendaroWindow::useTls);
    connect(m_mnuTrustCertificate, &QAction::triggered, this, &WendaroWindow::askTrustCertificate);
    // The menu follows the property, however it changes (restored, the
    // command line, the host's own code).
    connect(m_control, &Listerra::PropertyChanged, this, [this](const QString& name) {
        // PropertyChanged carries only the property name; the value is read back from the control.
        if (name == QLatin1String("UseTLS"))
            m_mnuUseTLS->setChecked(m_control->UseTLS());
    });

    m_lblState = new QLabel(this);
    m_lblState->setObjectName(QStringLiteral("lblState"));
    m_lblState->setMinimumWidth(80);
    m_lblState->setAlignment(Qt::AlignCenter);
    statusBar()->setObjectName(QStringLiteral("stbMain"));
    statusBar()->addPermanentWidget(m_lblState);
    // Shows a state before any StateChanged arrives.
    showState(int(m_control->State()));

    connect(m_control, &Listerra::StateChanged, this,
            [this](Listerra::Presence state) { showState(int(state)); });
    connect(m_control, &Listerra::LogOnError, this, [this](const QString& error) {
        statusBar()->showMessage(QStringLiteral("Unable to log on: ") + error);
        // An empty fingerprint, meaning some other failure, disables the entry again.
        m_mnuTrustCertificate->setEnabled(!m_control->ChangedServerCertificate().isEmpty());
    });
    connect(m_control, &Listerra::RcvdLogonResponse, this, [this](Listerra::NolOutcome outcome) {
        // Any log-on response disables the entry, but only success clears the status message, so a
        // failure's text stays visible.
        m_mnuTrustCertificate->setEnabled(false);
        if (outcome == Listerra::Nol_Success)
            statusBar()->clearMessage();
    });
    // The control asks the host to close the application. Queued: the
    // control's own handler (a window of its own, a message box) finishes
    // first.
    connect(m_control, &Listerra::ShutMeDown, this, &QWidget::close, Qt::QueuedConnection);
    connect(m_control, &Listerra::SetMeForeGround, this, &WendaroWindow::bringToFront);

    // Sized only after the central widget, menu and status bar are in place, so the hint covers
    // all of them.
    resize(sizeHint());
}

WendaroWindow::~WendaroWindow() = default;

void WendaroWindow::askTrustCertificate()
{
    // The fingerprint is read now and captured by the lambda, so a Yes applies only to the
    // certificate the user was shown.
    const QString fingerprint = m_control->ChangedServerCertificate();
    // The entry may be stale; with no changed certificate it is disabled and nothing is asked.
    if (fingerprint.isEmpty()) {
        m_mnuTrustCertificate->setEnabled(false);
        return;
    }
    auto* box = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Trust the Server's New Certificate"),
        QStringLiteral("The server now shows a different certificate. Its SHA-256 fingerprint "
                       "is:\n\n%1\n\nSomeone may be impersonating the server. Trust it only "
                       "if the server's administrator has replaced the certificate and gives "
                       "you this same fingerprint (nolvar-server fingerprint, on the "
                       "server).\n\nTrust this certificate from now on?")
            .arg(fingerprint),
        QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("boxTrustCertificate"));
    box->setDefaultButton(QMessageBox::No);
    // open() returns at once with a window-modal box. WA_DeleteOnClose frees the box after it
    // closes, so no pointer to it is kept.
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, fingerprint](int result) {
        if (result != QMessageBox::Yes)
            return;
        // The control may have tried again meanwhile and seen another one.
        if (m_control->ChangedServerCertificate() != fingerprint) {
            statusBar()->showMessage(QStringLiteral(
                "The server's certificate changed again; nothing was trusted. Log on to see it."));
            return;
        }
        // On failure the entry stays enabled, so the user can try again after fixing the settings.
        if (!m_control->TrustChangedServerCertificate()) {
            statusBar()->showMessage(QStringLiteral(
                "The certificate could not be kept in your settings; check that they can be "
                "written."));
            return;
        }
        m_mnuTrustCertificate->setEnabled(false);
        statusBar()->showMessage(QStringLiteral("The new certificate is trusted; logging on."));
        // Logs on again at once, now that the new certificate is trusted.
        m_control->LogOn();
    });
    box->open();
}

bool WendaroWindow::restoreProperties()
{
    m_lastError.clear();
    // With no bag yet, as on a first run, InitProperties gives the defaults; this is not an error.
    if (!QFileInfo::exists(m_bagPath)) {
        m_control->InitProperties();
        m_mnuUseTLS->setChecked(m_control->UseTLS());
        return true;
    }
    listerra::FilePropertyBag bag(m_bagPath);
    // An unreadable file also falls back to defaults, but returns false so main can report
    // lastError.
    if (!bag.load()) {
        m_lastError = bag.lastError();
        m_control->InitProperties();
        m_mnuUseTLS->setChecked(m_control->UseTLS());
        return false;
    }
    m_control->ReadProperties(bag);
    // The status bar and the menu check are refreshed directly after ReadProperties, not left to
    // the control's signals.
    showState(int(m_control->State()));
    m_mnuUseTLS->setChecked(m_control->UseTLS());
    return true;
}

bool WendaroWindow::saveProperties()
{
    m_lastError.clear();
    listerra::FilePropertyBag bag(m_bagPath);
    m_control->WriteProperties(bag);
    // On failure the reason goes to m_lastError; the values stay in the control.
    if (!bag.save()) {
        m_lastError = bag.lastError();
        return false;
    }
    return true;
}

void WendaroWindow::start()
{
    // Called by main through a zero timer, so the window is already shown when the session starts.
    m_control->GoNolCOM();
    m_control->LogOn();
}

QString WendaroWindow::stateText(int state)
{
    const QMetaEnum presence = QMetaEnum::fromType<Listerra::Presence>();
    // valueToKey gives null for a number with no key, so, for example, 7 shows as "7" rather than
    // an empty label.
    if (const char* key = presence.valueToKey(state))
        return QString::fromLatin1(key);
    return QString::number(state);
}

QString WendaroWindow::shownState() const
{
    return m_lblState->text();
}

void WendaroWindow::showState(int state)
{
    m_lblState->setText(stateText(state));
}

void WendaroWindow::startAtLogIn(bool enabled)
{
    // The message depends on whether setEnabled succeeded; the checkmark is corrected below in
    // either case.
    if (m_autostart.setEnabled(enabled)) {
        statusBar()->showMessage(enabled ? QStringLiteral("Wendaro will start when you log in.")
                                         : QStringLiteral("Wendaro will no longer start when "
                                                          "you log in."));
    } else {
        statusBar()->showMessage(
            (enabled ? QStringLiteral("Cannot set Wendaro to start at log-in: ")
                     : QStringLiteral("Cannot stop Wendaro from starting at log-in: ")) +
            m_autostart.lastError() +
            QStringLiteral(". Check that you may write to the folder, then try again."));
    }
    // The menu shows what is so, not what was asked.
    m_mnuStartAtLogIn->setChecked(m_autostart.isEnabled());
}

void WendaroWindow::useTls(bool enabled)
{
    m_control->setUseTLS(enabled);
    // Kept at once, as the other choices of the menu are.
    const bool saved = saveProperties();
    // The connection open now stays as it is until the next log-on.
    QString text = enabled ? QStringLiteral("TLS on: the next connection to the server is "
                                            "encrypted (the server list must name the server's "
                                            "TLS port). Choose Log On to connect again now.")
                           : QStringLiteral("TLS off: the next connection to the server is plain "
                                            "TCP, and your password travels in clear.");
    // An unsaved choice still holds in the control, and closeEvent tries to save it again.
    if (!saved)
        text += QStringLiteral(" The choice could not be saved (%1); it holds until you quit.")
                    .arg(m_lastError);
    statusBar()->showMessage(text);
}

void WendaroWindow::bringToFront()
{
    if (!isVisible())
        show();
    // Clears only the minimized bit, so a maximized or full-screen state is kept; raise and
    // activateWindow then put the window on top and give it focus.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

void WendaroWindow::closeEvent(QCloseEvent* event)
{
    // A connection wait in progress gives up; the alert windows close.
    m_control->StopNol();
    // A failed save is only warned about: the window closes anyway, and this run's property
    // changes are not kept.
    if (!saveProperties())
        qWarning("wendaro: cannot save the properties to %s: %s", qPrintable(m_bagPath),
                 qPrintable(m_lastError));
    // Always accepted, so closing from the menu, the window frame, ShutMeDown or a termination
    // signal cannot be refused.
    event->accept();
}

} // namespace wendaro
