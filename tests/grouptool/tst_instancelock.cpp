// The single-copy check: a lock file in the runtime folder.

#include "platform/instancelock.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks LockFileInstanceLock, which decides whether another copy of the program is running from a
// lock file named by an application key in a given folder. The first lock in an empty folder
// reports no other copy and creates its file; a second lock on the same key reports one, and each
// object keeps its first answer. Destroying the owner frees the lock. A leftover file whose
// process id, application name and host name lines name a process that is not running is taken
// over, and a folder that cannot be used is reported as another copy running.
class TestInstanceLock : public QObject
{
    Q_OBJECT
private slots:
    void firstCopyThenSecond()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        platform::LockFileInstanceLock first("corralix-test", dir.path());
        QVERIFY(!first.otherInstanceRunning());
        QVERIFY(QFile::exists(first.filePath()));
        platform::LockFileInstanceLock second("corralix-test", dir.path());
        QVERIFY(second.otherInstanceRunning());
        // The answer is given once and kept.
        QVERIFY(!first.otherInstanceRunning());
        QVERIFY(second.otherInstanceRunning());
    }

    void lockGoesWithItsOwner()
    {
        QTemporaryDir dir;
        {
            platform::LockFileInstanceLock first("corralix-test", dir.path());
            QVERIFY(!first.otherInstanceRunning());
        }
        platform::LockFileInstanceLock later("corralix-test", dir.path());
        QVERIFY(!later.otherInstanceRunning());
    }

    void staleLockOfDeadProcessIsTakenOver()
    {
        QTemporaryDir dir;
        platform::LockFileInstanceLock probe("corralix-test", dir.path());
        QFile stale(probe.filePath());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        // pid, application name, host name: a process id that does not run.
        stale.write("999999999\ncorralix\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        stale.close();
        QVERIFY(!probe.otherInstanceRunning());
    }

    void unusableFolderWarnsButDoesNotFail()
    {
        platform::LockFileInstanceLock lock("corralix-test", "/nonexistent/folder/for/locks");
        QVERIFY(lock.otherInstanceRunning());
    }
};

QTEST_MAIN(TestInstanceLock)
#include "tst_instancelock.moc"
