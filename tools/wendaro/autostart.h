#pragma once

// wendaro's entry in the user's XDG autostart folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart): while it is there
// the desktop session starts wendaro at log-in.

#include <QString>

namespace wendaro {

class Autostart
{
public:
    // configHome: the user's configuration folder ($XDG_CONFIG_HOME).
    // program: the command the entry starts (the running program's path).
    Autostart(QString configHome, QString program);

    // The entry's file name: the desktop file id of wendaro.
    static const QString kEntryName;

    // The configuration folder and program of the running wendaro.
    static Autostart forThisProgram();

    QString entryPath() const;
    // Whether the entry is there and not switched off ("Hidden=true" or
    // "X-GNOME-Autostart-enabled=false", as desktops write when the user
    // turns it off in their own settings).
    bool isEnabled() const;
    // Writes the entry (replacing one that is there) or removes it. False,
    // with lastError(), when the folder or file cannot be written.
    bool setEnabled(bool enabled);
    QString lastError() const { return m_lastError; }

    // The text of the entry.
    QString entryText() const;

private:
    QString m_configHome;
    QString m_program;
    QString m_lastError;
};

} // namespace wendaro
