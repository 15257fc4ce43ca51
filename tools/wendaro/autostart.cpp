/*
 * Manages a program's XDG autostart desktop entry. entryPath joins the configuration folder,
 * "autostart/" and a fixed file name. isEnabled reads the file's [Desktop Entry] group, and
 * entryText builds the entry with the program quoted for its Exec key. setEnabled writes that text
 * atomically or removes the file, and on failure leaves the reason in lastError.
 */
#include "autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace wendaro {

const QString Autostart::kEntryName = QStringLiteral("org.nolvar.Wendaro.desktop");

namespace {

// A program path as one argument of an Exec key: quoted when it holds
// anything but plain characters, with the characters that desktop entries
// reserve in Exec keys escaped.
QString execArgument(const QString& program)
{
    // A path made only of these characters is written as it is. Anything else, an empty path
    // included, gets quoted.
    static const QString plain =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-");
    bool quote = program.isEmpty();
    for (const QChar c : program)
        quote = quote || !plain.contains(c);
    if (!quote)
        return program;
    QString escaped;
    // For example, /a$b becomes /a\$b here, then /a\\$b after the doubling below, and is written
    // as "/a\\$b". A path such as /opt/my app is only quoted.
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            escaped += u'\\';
        escaped += c;
    }
    // In a desktop file, a backslash is itself escaped once more and a per
    // cent sign is doubled.
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'%', QStringLiteral("%%"));
    return u'"' + escaped + u'"';
}

} // namespace

Autostart::Autostart(QString configHome, QString program)
    : m_configHome(std::move(configHome)), m_program(std::move(program))
{
}

Autostart Autostart::forThisProgram()
{
    return Autostart(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                     QCoreApplication::applicationFilePath());
}

QString Autostart::entryPath() const
{
    return QDir(m_configHome).filePath(QStringLiteral("autostart/") + kEntryName);
}

bool Autostart::isEnabled() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // Only keys inside the [Desktop Entry] group count, and any other group is skipped. A missing
    // or unreadable file counts as off, while a file without either switch-off key counts as on.
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inEntry)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QStringLiteral("Hidden") && value == QStringLiteral("true"))
            return false;
        if (key == QStringLiteral("X-GNOME-Autostart-enabled") && value == QStringLiteral("false"))
            return false;
    }
    return true;
}

QString Autostart::entryText() const
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Wendaro\n"
                          "Comment=Receive the alerts your organisation broadcasts\n"
                          "Exec=%1\n"
                          "Icon=wendaro\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(execArgument(m_program));
}

bool Autostart::setEnabled(bool enabled)
{
    m_lastError.clear();
    const QString path = entryPath();
    if (!enabled) {
        // Turning off an entry that is absent succeeds. A symlink whose target is missing is still
        // removed, because exists() follows the link.
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return true;
        QFile file(path);
        if (!file.remove()) {
            m_lastError = QStringLiteral("cannot remove %1: %2").arg(path, file.errorString());
            return false;
        }
        return true;
    }
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder)) {
        m_lastError = QStringLiteral("cannot make the folder %1").arg(folder);
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves any earlier entry as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        m_lastError = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    file.write(entryText().toUtf8());
    if (!file.commit()) {
        m_lastError = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace wendaro
