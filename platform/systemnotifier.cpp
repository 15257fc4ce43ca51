/*
 * Turns logind's PrepareForSleep signal on the system D-Bus into SystemNotifier::resumed(). The
 * constructor subscribes only when the system bus is connected and records success in m_listening.
 * The destructor checks that flag before unsubscribing with the same arguments.
 */
#include "systemnotifier.h"

#include <QDBusConnection>

namespace platform {

namespace {
const char* const kService = "org.freedesktop.login1";
const char* const kPath = "/org/freedesktop/login1";
const char* const kInterface = "org.freedesktop.login1.Manager";
const char* const kSignal = "PrepareForSleep";
} // namespace

LogindSystemNotifier::LogindSystemNotifier(QObject* parent) : SystemNotifier(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    m_listening = bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                              QString::fromLatin1(kInterface), QString::fromLatin1(kSignal), this,
                              SLOT(onPrepareForSleep(bool)));
}

LogindSystemNotifier::~LogindSystemNotifier()
{
    if (!m_listening)
        return;
    // Disconnecting needs exactly the service, path, interface, signal and slot that were used to
    // connect.
    QDBusConnection::systemBus().disconnect(
        QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
        QString::fromLatin1(kSignal), this, SLOT(onPrepareForSleep(bool)));
}

void LogindSystemNotifier::onPrepareForSleep(bool sleeping)
{
    // logind sends true just before suspending and false after waking, and only the waking call is
    // reported.
    if (!sleeping)
        emit resumed();
}

} // namespace platform
