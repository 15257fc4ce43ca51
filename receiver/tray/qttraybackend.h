#pragma once

#include "receiver/traybackend.h"

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>
#include <optional>

namespace listerra {

// The notification-area icon on QSystemTrayIcon, with pictures of our own
// (SVG in the resources under ":/listerra/tray/"). The first SetTrayImage
// shows the icon, DeleteTrayImage hides it; the tip shows as soon as it is
// set. A click (left or right button, or the middle one) goes to the click
// handler.
//
// Where the desktop has no notification area nothing fails: the calls are
// remembered (image(), toolTip(), shown()) and the icon appears if an area
// comes later.
class QtTrayBackend : public QObject, public TrayBackend
{
    Q_OBJECT
public:
    // Which click an activation of the icon is: false for the left button,
    // true for the right (the context) button, nothing for anything else
    // (the middle button, a double click).
    static std::optional<bool> ClickFor(QSystemTrayIcon::ActivationReason reason);

    explicit QtTrayBackend(QObject* parent = nullptr);
    ~QtTrayBackend() override; // removes the icon

    void SetTrayImage(TrayImage image) override;
    void SetTrayToolTip(const QString& text) override;
    void DeleteTrayImage() override;

    // The picture of each state (from the resources).
    static QIcon iconFor(TrayImage image);
    // The resource path of a picture, e.g. ":/listerra/tray/online.svg".
    static QString resourceFor(TrayImage image);

    // Whether the desktop has a notification area now.
    static bool available();

    bool shown() const { return m_shown; }
    TrayImage image() const { return m_image; }
    QString toolTip() const { return m_toolTip; }
    // The icon object (for screenshots and tests).
    QSystemTrayIcon* trayIcon() const { return m_icon.get(); }

private:
    std::unique_ptr<QSystemTrayIcon> m_icon;
    bool m_shown = false;
    TrayImage m_image = TrayImage::imgOffline;
    QString m_toolTip;
};

} // namespace listerra
