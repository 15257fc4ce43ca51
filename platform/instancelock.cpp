#include "instancelock.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

namespace platform {

LockFileInstanceLock::LockFileInstanceLock(const QString& name, QString folder)
{
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    m_path = QDir(folder).filePath(name + QStringLiteral(".lock"));
}

LockFileInstanceLock::~LockFileInstanceLock() = default;

bool LockFileInstanceLock::otherInstanceRunning()
{
    if (m_answer >= 0)
        return m_answer == 1;
    m_lock = std::make_unique<QLockFile>(m_path);
    m_lock->setStaleLockTime(0); // only a dead owner makes a lock stale
    if (m_lock->tryLock(0)) {
        m_answer = 0;
    } else {
        // Held by a live process, or unusable (no folder): in both cases the
        // warning is the safe side, and start-up goes on either way.
        m_answer = 1;
        m_lock.reset();
    }
    return m_answer == 1;
}

} // namespace platform
