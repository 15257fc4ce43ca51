#pragma once

#include <QObject>

namespace platform {

// Tells when the machine has come back from a suspend, so that a program can
// assume its connections were lost and make them again.
class SystemNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~SystemNotifier() override = default;

signals:
    void resumed();
};

// Listens to logind's PrepareForSleep(false) on the system D-Bus
// (org.freedesktop.login1.Manager at /org/freedesktop/login1). Where there is
// no system bus, or no logind on it, it simply never reports anything.
class LogindSystemNotifier : public SystemNotifier
{
    Q_OBJECT
public:
    explicit LogindSystemNotifier(QObject* parent = nullptr);
    ~LogindSystemNotifier() override;

    // Whether the subscription to the system bus was made.
    bool isListening() const { return m_listening; }

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    bool m_listening = false;
};

} // namespace platform
