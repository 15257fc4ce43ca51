#include "components/groupservice/groupservice.h"

#include "platform/leadingnumber.h"

void NolGroupService::raiseTypedFromTables()
{
    connect(this, &NolGroupService::TotalsReceived, this,
            [this](const QString& groups, const QString& people) {
                emit totalsArrived(platform::leadingNumber(groups),
                                   platform::leadingNumber(people));
            });
    connect(this, &NolGroupService::GroupReceived, this,
            [this](const QString& count, const NolGroupTable& table) {
                QList<groupservice::GroupRecord> records = groupservice::groupRecords(table);
                records.resize(
                    std::clamp<qsizetype>(platform::leadingNumber(count), 0, records.size()));
                emit groupsArrived(records);
            });
    connect(this, &NolGroupService::PersonReceived, this,
            [this](const QString& group, const QString& count, const NolGroupTable& table) {
                QList<groupservice::PersonRecord> records = groupservice::personRecords(table);
                records.resize(
                    std::clamp<qsizetype>(platform::leadingNumber(count), 0, records.size()));
                emit peopleArrived(group, records);
            });
}
