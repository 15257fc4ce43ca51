#pragma once

// Files and folders only the server's own user may read: the database, its
// journal files, the upload folder and the command-line socket's folder.
//
// A private folder is one this user owns, that is a real folder (not a
// symbolic link) and that no one else can enter (no group or other bits).
// The checks use lstat, so a link planted in its place is never followed.

#include <QString>

namespace nolserver {

// Creates the file empty with mode 0600 when it is missing; sets an existing
// one (not a link) to 0600. False with *error when that fails.
bool makeFileOwnerOnly(const QString& path, QString* error, bool createMissing);

// Sets an existing file to 0600; a missing file is fine.
void tightenFileIfPresent(const QString& path);

// Creates the folder (and its parents) when missing, the last one with mode
// 0700; an existing one that this user owns is set to 0700. False with
// *error when it can't be made, is not a folder, is a link, or belongs to
// someone else.
bool makePrivateFolder(const QString& path, QString* error);

// True when the folder exists, is no link, belongs to this user and is
// closed to group and others; else false with *error saying what is wrong.
// Changes nothing.
bool isPrivateFolder(const QString& path, QString* error);

} // namespace nolserver
