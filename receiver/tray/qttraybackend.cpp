/*
 * Shows the receiver's notification-area icon through a QSystemTrayIcon that the backend owns,
 * with pictures loaded from the compiled-in resources. The constructor sets the first picture and
 * turns icon activations into base-class click calls through ClickFor. SetTrayImage and
 * DeleteTrayImage show and hide the icon and record that state.
 */
#include "qttraybackend.h"

#include <QSystemTrayIcon>
#include <QTextDocument>

static void initListerraTrayResources()
{
    Q_INIT_RESOURCE(listerra);
}

namespace listerra {

QtTrayBackend::QtTrayBackend(QObject* parent)
    : QObject(parent), m_icon(std::make_unique<QSystemTrayIcon>())
{
    // The resources must be registered before the first picture is loaded from a ':/' path.
    initListerraTrayResources();
    // The default picture, imgOffline, is set here, but the icon stays hidden: only SetTrayImage
    // calls show.
    m_icon->setIcon(iconFor(m_image));
    connect(m_icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (const std::optional<bool> right = ClickFor(reason))
                    clicked(*right);
            });
}

std::optional<bool> QtTrayBackend::ClickFor(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        return false;
    case QSystemTrayIcon::Context:
        return true;
    default:
        // The middle button is none of the two; a double click also arrives
        // as a click first.
        return std::nullopt;
    }
}

QtTrayBackend::~QtTrayBackend()
{
    m_icon->hide();
}

QString QtTrayBackend::resourceFor(TrayImage image)
{
    switch (image) {
    case TrayImage::I1Image:
        return QStringLiteral(":/listerra/tray/logging1.svg");
    case TrayImage::I2Image:
        return QStringLiteral(":/listerra/tray/logging2.svg");
    case TrayImage::imgOnline:
        return QStringLiteral(":/listerra/tray/online.svg");
    case TrayImage::imgOffline:
        return QStringLiteral(":/listerra/tray/offline.svg");
    case TrayImage::imgB1:
        return QStringLiteral(":/listerra/tray/blink1.svg");
    case TrayImage::imgB2:
        return QStringLiteral(":/listerra/tray/blink2.svg");
    }
    return {};
}

QIcon QtTrayBackend::iconFor(TrayImage image)
{
    // iconFor also registers the resources because it is static and can run before any backend is
    // constructed.
    initListerraTrayResources();
    return QIcon(resourceFor(image));
}

bool QtTrayBackend::available()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTrayBackend::SetTrayImage(TrayImage image)
{
    m_image = image;
    m_icon->setIcon(iconFor(image));
    m_shown = true;
    m_icon->show(); // where there is no notification area this does nothing
}

void QtTrayBackend::SetTrayToolTip(const QString& text)
{
    // The tip is plain text, shown at once.
    m_toolTip = text;
    // Text that Qt might read as rich text is HTML-escaped and wrapped in a pre-spaced paragraph,
    // so its markup characters and line breaks appear literally.
    m_icon->setToolTip(
        Qt::mightBeRichText(text)
            ? QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped())
            : text);
}

void QtTrayBackend::DeleteTrayImage()
{
    m_shown = false;
    m_icon->hide();
}

} // namespace listerra
