#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace platform {

// Tells whether another copy of a program is already running. The first copy
// takes a lock that it holds until it ends (or its lock object goes); a copy
// that finds the lock taken by a live process is not the first.
class InstanceLock
{
public:
    virtual ~InstanceLock() = default;
    // Tries to take the lock (once; later calls repeat the first answer).
    // True when another running copy holds it.
    virtual bool otherInstanceRunning() = 0;
};

// A lock file "<name>.lock" in the user's runtime folder ($XDG_RUNTIME_DIR,
// else the temporary folder). A lock left by a copy that crashed is taken over.
class LockFileInstanceLock : public InstanceLock
{
public:
    explicit LockFileInstanceLock(const QString& name, QString folder = {});
    ~LockFileInstanceLock() override;
    bool otherInstanceRunning() override;
    QString filePath() const { return m_path; }

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    int m_answer = -1; // -1 not asked yet
};

} // namespace platform
