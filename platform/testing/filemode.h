#pragma once

// The permission bits of a file or folder as the tests check them.

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace platform::testing {

// The mode bits (07777) of path itself, not following a symbolic link; -1
// when it does not exist.
inline int fileMode(const QString& path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

} // namespace platform::testing
