#pragma once

// The people-list upload file ("PList.txt") of the group tool's new-group
// wizard, read strictly: every tag in its place, a group name, and one line
// "first,last,e-mail,nickname" per person between "<PList>" and the closing
// line. Anything else makes the whole file unusable.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace nolserver {

struct PListPerson
{
    QString firstName;
    QString lastName;
    QString email;
    QString nickName;
};

struct PListFile
{
    QString group; // upper case
    bool canBroadcast = false;
    bool broadcastToAnyone = false;
    QList<PListPerson> people;
};

constexpr qsizetype kMaxPListBytes = 4 * 1024 * 1024;
constexpr int kMaxPListPeople = 20000;

// The file's bytes (Windows-1252); nullopt with *error naming the first fault.
std::optional<PListFile> parsePList(const QByteArray& bytes, QString* error);

} // namespace nolserver
