#pragma once

// The group service's data as typed records: what NolGroupCOM delivers to its
// host in batches, with counts and flags as numbers and booleans.

#include "components/groupservice/nolgrouptable.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace groupservice {

// One group of a load.
struct GroupRecord
{
    QString name;
    qint64 people = 0; // the number of people the server counts in it

    bool operator==(const GroupRecord&) const = default;
};

// One person in one group of a load.
struct PersonRecord
{
    QString email;
    QString firstName;
    QString lastName;
    QString nickName;
    bool registered = false;     // has registered a receiver
    bool wendaro = false;        // uses the Wendaro client
    bool canBroadcast = false;   // may send broadcasts to the group
    bool broadcastToAll = false; // may send broadcasts to everyone
    bool groupIM = false;        // the group's instant messaging is on

    bool operator==(const PersonRecord&) const = default;
};

// From the table-of-texts form (fields as NolGroupCOM's events carry them):
// a group record from fields 1 name and 2 number of people; a person record
// from the 17 person fields (6 e-mail, 7 registered "1", 11 nick name,
// 12 Wendaro "Y", 13 can broadcast "Y", 14 broadcast to all "Y", 15 first
// name, 16 last name, 17 the group's IM flag: on unless empty or "N").
GroupRecord groupRecord(const QStringList& fields);
PersonRecord personRecord(const QStringList& fields);
QList<GroupRecord> groupRecords(const NolGroupTable& table);
QList<PersonRecord> personRecords(const NolGroupTable& table);

} // namespace groupservice

Q_DECLARE_METATYPE(groupservice::GroupRecord)
Q_DECLARE_METATYPE(groupservice::PersonRecord)
