#pragma once

// One value of a process's /proc/<pid>/status ("VmHWM", "VmRSS", …), in kB;
// -1 when it can't be read. pid 0 is this process.

#include <QByteArray>
#include <QFile>
#include <QString>

inline long procStatusKb(const char* key, qint64 pid = 0)
{
    QFile f(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}
