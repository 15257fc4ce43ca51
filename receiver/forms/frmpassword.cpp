/*
 * Builds the fixed-size password prompt from widgets placed in twips and turns a Log-On click into
 * a checked, stored and applied password. The click handler first asks PasswordRefusal about the
 * text, then writes it to the host's secret store, sets it on the host and asks the host to log
 * on. Enter released in the password box reaches the same handler through the event filter, by
 * clicking the button. After each call that may let events run, a QPointer check stops the handler
 * if the form has been destroyed meanwhile.
 */
#include "frmpassword.h"

#include "frmmsgbox.h"
#include "frmregister.h"
#include "receiver/session/registration.h"
#include "receiver/session/settingsnames.h"

#include "platform/secretstore.h"
#include "platform/twips.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

namespace listerra {

frmPassword::frmPassword(RegistrationHost& host, QWidget* parent)
    : ReceiverDialog(parent), m_host(host)
{
    setObjectName(QStringLiteral("frmPassword"));
    setWindowTitle(QStringLiteral("Password Please"));
    setFixedSize(platform::twipsToPixels(kWidthTwips), platform::twipsToPixels(kHeightTwips));

    m_picLogo = MakeNavyStrip(this);
    PlaceTwips(m_picLogo, 0, 0, 350, kHeightTwips);

    m_picTest = new QLabel(this);
    m_picTest->setObjectName(QStringLiteral("picTest"));
    PlaceTwips(m_picTest, 350, 0, kWidthTwips - 350, 900);
    // The banner is drawn at the label's pixel size, so PlaceTwips must run first to give the
    // label that size.
    m_picTest->setPixmap(FormBannerPixmap(m_picTest->width(), m_picTest->height()));

    m_Label4_5 = new QLabel(QStringLiteral("You have tried to log-on, but your password is "
                                           "incorrect. Please enter your correct password."),
                            this);
    m_Label4_5->setObjectName(QStringLiteral("Label4_5"));
    m_Label4_5->setWordWrap(true);
    m_Label4_5->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    PlaceTwips(m_Label4_5, 480, 1020, 4200, 720);

    m_Label4_0 = new QLabel(QStringLiteral("Password :"), this);
    m_Label4_0->setObjectName(QStringLiteral("Label4_0"));
    m_Label4_0->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    PlaceTwips(m_Label4_0, 420, 1920, 1680, 315);

    m_txtPassword = new QLineEdit(this);
    m_txtPassword->setObjectName(QStringLiteral("txtPassword"));
    m_txtPassword->setEchoMode(QLineEdit::Password);
    m_txtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    // Lets eventFilter see the box's key releases, which turn Enter into a Log-On click.
    m_txtPassword->installEventFilter(this);
    PlaceTwips(m_txtPassword, 2220, 1920, 2400, 315);
    m_Label4_0->setBuddy(m_txtPassword);

    m_btnLogOn = new QPushButton(QStringLiteral("Log-On"), this);
    m_btnLogOn->setObjectName(QStringLiteral("btnLogOn"));
    m_btnLogOn->setAutoDefault(false); // Enter is handled by the password box
    m_btnLogOn->setDefault(false);
    PlaceTwips(m_btnLogOn, 2220, 2460, 1455, 495);
    connect(m_btnLogOn, &QPushButton::clicked, this, &frmPassword::btnLogOn_Click);

    // The prompt opens ready for typing in the password box.
    m_txtPassword->setFocus();
}

frmPassword::~frmPassword() = default;

void frmPassword::btnLogOn_Click()
{
    const QString password = m_txtPassword->text();
    // An empty result means the password is usable; any other text is the reason shown to the
    // user.
    if (const QString why = PasswordRefusal(password); !why.isEmpty()) {
        // Nothing is stored or sent; the prompt stays for another try.
        m_host.messageBoxes().show(m_host.clock(), QStringLiteral("OK"),
                                   regtext::kPasswordNotUsable, why);
        return;
    }
    QPointer<frmPassword> self(this);
    // The keyring call may wait: the form may go away meanwhile.
    const bool stored =
        m_host.secrets().writeSecret(settingsnames::kApp, settingsnames::kPassword, password);
    // The form was destroyed during the write: none of its members may be touched.
    if (!self)
        return;
    if (!stored) {
        // This log-on still uses the password; the next start asks again.
        const QString error = regtext::kPasswordNotStored + m_host.secrets().lastError();
        // The same text is kept as the host's last error and shown in the box.
        m_host.setLastError(error);
        m_host.messageBoxes().show(m_host.clock(), QStringLiteral("OK"),
                                   QStringLiteral("Password Not Saved"), error);
    }
    // Reached whether or not the store succeeded.
    m_host.setMyPassword(password);
    m_host.logOn(); // may wait for the connection with events flowing
    // logOn can let events run, so the form is closed only if it still exists.
    if (self)
        close();
}

bool frmPassword::eventFilter(QObject* watched, QEvent* event)
{
    // Acts on release, not press; an auto-repeated Enter is ignored, so holding the key clicks
    // once.
    if (watched == m_txtPassword && event->type() == QEvent::KeyRelease) {
        const auto* ke = static_cast<QKeyEvent*>(event);
        if ((ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) && !ke->isAutoRepeat()) {
            m_btnLogOn->click();
            // Consumed, so the line edit does not also handle the Enter.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace listerra
