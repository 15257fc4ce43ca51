/*
 * Checks and tightens the permissions of the server's own files and folders using POSIX calls on
 * the path. lstat is used throughout, so a symbolic link at the path is judged as itself and never
 * followed. Failures come back as text through an optional out-parameter, with the system's errno
 * message where there is one. makePrivateFolder creates and tightens a folder, then leaves the
 * verdict to isPrivateFolder, so the two always agree on an existing folder. tightenFileIfPresent
 * does the chmod step of makeFileOwnerOnly without reporting anything.
 */
#include "server/security/privatefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nolserver {

namespace {

// Reads errno, so it must be evaluated right after the failing call, before anything else can
// change errno.
QString why()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A null pointer means the caller wants no text.
void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

bool makeFileOwnerOnly(const QString& path, QString* error, bool createMissing)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st
    {
    };
    // Only a missing path (ENOENT) with createMissing set goes on to create the file. Any other
    // lstat failure, or a missing file without createMissing, is an error.
    if (::lstat(name.constData(), &st) != 0) {
        if (errno != ENOENT || !createMissing) {
            setError(error, QStringLiteral("Can't read %1: %2").arg(path, why()));
            return false;
        }
        // O_EXCL fails if anything, a link included, appeared at the path since lstat, so the new
        // file is never reached through a link. The umask can only clear bits of 0600.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            setError(error, QStringLiteral("Can't create %1: %2").arg(path, why()));
            return false;
        }
        ::close(fd);
        return true;
    }
    // Since lstat reports a link as a link, links, folders and devices are all refused here.
    if (!S_ISREG(st.st_mode)) {
        setError(error, QStringLiteral("%1 is not a plain file (a link or something else); "
                                       "the server does not use it.")
                            .arg(path));
        return false;
    }
    // All twelve permission bits are compared, setuid, setgid and sticky included, and chmod runs
    // only when they differ: 0644 becomes 0600, while 0600 is left untouched.
    if ((st.st_mode & 07777) != 0600 && ::chmod(name.constData(), 0600) != 0) {
        setError(error, QStringLiteral("Can't make %1 private (mode 0600): %2").arg(path, why()));
        return false;
    }
    return true;
}

void tightenFileIfPresent(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st
    {
    };
    // Every failure is ignored: a missing path, a non-regular file and a failed chmod all leave
    // things as they were.
    if (::lstat(name.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600)
        ::chmod(name.constData(), 0600);
}

bool isPrivateFolder(const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::lstat(name.constData(), &st) != 0) {
        setError(error, QStringLiteral("Can't read the folder %1: %2").arg(path, why()));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        setError(error, QStringLiteral("%1 is not a folder (a link or a file); the server did not "
                                       "make it. Remove it.")
                            .arg(path));
        return false;
    }
    // The owner must be the effective uid, the user this process creates files as.
    if (st.st_uid != ::geteuid()) {
        setError(error, QStringLiteral("The folder %1 belongs to another user (uid %2); the server "
                                       "did not make it. Remove it.")
                            .arg(path)
                            .arg(st.st_uid));
        return false;
    }
    // Any group or other bit fails: mode 0750 gives 0750 & 077 = 050, which is not zero. The
    // message prints the mode as four octal digits, for example 0750.
    if ((st.st_mode & 077) != 0) {
        setError(error, QStringLiteral("The folder %1 is open to other users (mode %2); make it "
                                       "private (chmod 700) or remove it.")
                            .arg(path)
                            .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
        return false;
    }
    return true;
}

bool makePrivateFolder(const QString& path, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::lstat(name.constData(), &st) != 0) {
        if (errno != ENOENT) {
            setError(error, QStringLiteral("Can't read the folder %1: %2").arg(path, why()));
            return false;
        }
        // Parents are made by mkpath with default permissions. Only the last folder gets 0700.
        const QString parent = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(parent)) {
            setError(error, QStringLiteral("Can't create the folder %1.").arg(parent));
            return false;
        }
        // EEXIST is tolerated when the folder appears between lstat and mkdir. The second lstat
        // and isPrivateFolder then judge whatever is there.
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
            setError(error, QStringLiteral("Can't create the folder %1: %2").arg(path, why()));
            return false;
        }
        if (::lstat(name.constData(), &st) != 0) {
            setError(error, QStringLiteral("Can't read the folder %1: %2").arg(path, why()));
            return false;
        }
    }
    // Only a real folder owned by this user is chmod-ed, and a chmod failure is not checked here:
    // isPrivateFolder reports any mode still open and any other problem.
    if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::chmod(name.constData(), 0700);
    return isPrivateFolder(path, error);
}

} // namespace nolserver
