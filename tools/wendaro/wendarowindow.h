#pragma once

// The main window of wendaro: it holds the Listerra control as its central
// widget, offers the control's preferences, registration and log-on in its
// menu, shows the control's state in the status bar and keeps the control's
// properties in a property-bag file between runs.

#include "autostart.h"

#include <QMainWindow>
#include <QString>

class Listerra;
class QAction;
class QLabel;

namespace wendaro {

class WendaroWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Takes ownership of control. bagPath names the property-bag file.
    WendaroWindow(Listerra* control, QString bagPath, QWidget* parent = nullptr);
    ~WendaroWindow() override;

    Listerra* control() const { return m_control; }
    QString bagPath() const { return m_bagPath; }

    // Restores the control's properties from the bag file, or starts it as a
    // new control when there is no file. False when the file is unreadable
    // (the control then starts as a new one).
    bool restoreProperties();
    // Saves the control's properties to the bag file; false on failure.
    bool saveProperties();
    // The reason of the last failed restore or save.
    QString lastError() const { return m_lastError; }

    // Starts the session: GoNolCOM, then LogOn.
    void start();

    // The text the status bar shows for a state: "Logging", "Online",
    // "OFFLINE" (the number for a value the control does not publish).
    static QString stateText(int state);
    // The state the status bar shows.
    QString shownState() const;

    // The "Start at log-in" choice of the menu: its entry in the user's
    // autostart folder.
    const Autostart& autostart() const { return m_autostart; }

protected:
    // Closing ends the session and saves the properties.
    void closeEvent(QCloseEvent* event) override;

private:
    void showState(int state);
    void bringToFront();
    void startAtLogIn(bool enabled);
    void useTls(bool enabled);
    // Asks whether to trust the certificate the server now shows (after the
    // control refused it as changed), and logs on again when the user agrees.
    void askTrustCertificate();

    Listerra* m_control = nullptr;
    QString m_bagPath;
    QString m_lastError;
    QLabel* m_lblState = nullptr;
    QAction* m_mnuPreferences = nullptr;
    QAction* m_mnuRegister = nullptr;
    QAction* m_mnuLogOn = nullptr;
    QAction* m_mnuTrayClick = nullptr;
    QAction* m_mnuStartAtLogIn = nullptr;
    QAction* m_mnuUseTLS = nullptr;
    QAction* m_mnuTrustCertificate = nullptr;
    Autostart m_autostart = Autostart::forThisProgram();
    QAction* m_mnuQuit = nullptr;
};

} // namespace wendaro
