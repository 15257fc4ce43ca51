#pragma once

#include "components/groupservice/groupservice.h"

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QString>

#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace platform {
class Clock;
class SettingsStore;
class Timer;
} // namespace platform

namespace grouptool {

class MessageBoxes;
struct RunValues;

// What the log-on dialog needs of the main window that opens it.
class LogOnHost
{
public:
    virtual ~LogOnHost() = default;
    virtual RunValues& runValues() = 0;
    // The group-service component's calls.
    virtual void SetServer(const QString& address, const QString& port) = 0;
    // Waits for the server with events flowing; the dialog may be closed meanwhile.
    virtual bool LogOnAndLoad(const QString& clientCode, const QString& password) = 0;
    // After LogOnAndLoad gave false: what kind of failure, and why in words.
    virtual groupservice::LogOnFailure lastLogOnFailure() const
    {
        return groupservice::LogOnFailure::NoAnswer;
    }
    virtual QString lastError() const { return {}; }
    // The settings panel's password box follows the dialog's password box.
    virtual void setAdminPassword(const QString& password) = 0;
    virtual bool mainWindowVisible() const = 0;
    // Ends the group tool (the dialog closed before any log-on).
    virtual void endGroupTool() = 0;
};

// The log-on dialog: the server's address (remembered in the settings store,
// application "CfgTool", section "Settings"), the administrator's password,
// and the "Log On" button that hands both to the group-service component.
//
// States: waiting for input (button enabled) → logging on (button disabled,
// search animation running) → back to waiting with the time-out message (no
// connection or answer), the component's own message (the server or its
// certificate was refused: what happened and what to do) or the password
// message (LogOnRejected), or
// logged on (button stays disabled until the first totals close the dialog).
// Closing the dialog while the main window is hidden ends the group tool.
//
// The dialog deletes itself when it closes (unload()). The password is kept
// in memory only: never in the settings store, never in a log.
class frmLogOn : public QDialog
{
    Q_OBJECT
public:
    frmLogOn(LogOnHost& host, platform::SettingsStore& settings, platform::Clock& clock,
             MessageBoxes& messages, QWidget* parent = nullptr);
    ~frmLogOn() override;

    static constexpr int kSizeTwips = 4440;

    // The log-on click (also Enter released in the password box).
    void btnLogOn_Click();
    // The component's LogOnRejected, raised on the main window.
    void LogOnRejected();
    // Closes and deletes the dialog; LogOnOpen becomes false and, when the
    // main window is still hidden, the group tool ends.
    void unload();

    QLabel* Picture1() const { return m_picture; }
    QLineEdit* txtLogOnPassword() const { return m_password; }
    QLineEdit* txtRemoteIP() const { return m_remoteIP; }
    QLineEdit* txtRemotePort() const { return m_remotePort; }
    QLabel* Label37() const { return m_note; }
    QLabel* imgSrch() const { return m_search; }
    QPushButton* btnLogOn() const { return m_logOn; }
    platform::Timer* tmrRotate() const { return m_rotate.get(); }
    // The four frames of the search animation, img(0) to img(3).
    const QPixmap& img(int index) const { return m_frames[index]; }
    // The frame imgSrch shows now: 0 to 3, -1 when it shows none.
    int searchFrame() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void txtRemoteIP_Change();
    void txtLogOnPassword_Change();
    void tmrRotate_Timer();
    void stopSearch();

    LogOnHost& m_host;
    platform::SettingsStore& m_settings;
    MessageBoxes& m_messages;
    QLabel* m_picture = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_remoteIP = nullptr;
    QLineEdit* m_remotePort = nullptr;
    QLabel* m_note = nullptr;
    QLabel* m_search = nullptr;
    QPushButton* m_logOn = nullptr;
    QList<QPixmap> m_frames;
    std::unique_ptr<platform::Timer> m_rotate;
    bool m_unloaded = false;
};

} // namespace grouptool
