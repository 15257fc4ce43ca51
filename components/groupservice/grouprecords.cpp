/*
 * Converts the service's text fields into typed group and person records, from one list of fields
 * or from every record of a table; flags become booleans by exact text comparison, and counts go
 * through platform::leadingNumber.
 */
#include "components/groupservice/grouprecords.h"

#include "platform/leadingnumber.h"

namespace groupservice {

namespace {

bool imOn(const QString& flag)
{
    // Any text but "N" counts as on, so "Y" or "1" are both on; an empty field, which is also what
    // a missing field reads as, is off.
    return !flag.isEmpty() && flag != u"N";
}

} // namespace

GroupRecord groupRecord(const QStringList& fields)
{
    return GroupRecord{fields.value(0), platform::leadingNumber(fields.value(1))};
}

// The list is zero-based, so each index is the table-form field number minus one; a short list
// reads missing fields as empty, giving empty texts and false flags.
PersonRecord personRecord(const QStringList& f)
{
    PersonRecord p;
    p.email = f.value(5);
    p.registered = f.value(6) == u"1";
    p.nickName = f.value(10);
    p.wendaro = f.value(11) == u"Y";
    p.canBroadcast = f.value(12) == u"Y";
    p.broadcastToAll = f.value(13) == u"Y";
    p.firstName = f.value(14);
    p.lastName = f.value(15);
    p.groupIM = imOn(f.value(16));
    return p;
}

QList<GroupRecord> groupRecords(const NolGroupTable& table)
{
    QList<GroupRecord> out;
    const int n = table.recordCount();
    out.reserve(n);
    // Table records and fields count from 1, so the loop runs from 1 to recordCount() and uses the
    // field numbers of the header unchanged.
    for (int r = 1; r <= n; ++r)
        out.append(GroupRecord{table.at(1, r), platform::leadingNumber(table.at(2, r))});
    return out;
}

QList<PersonRecord> personRecords(const NolGroupTable& table)
{
    QList<PersonRecord> out;
    const int n = table.recordCount();
    out.reserve(n);
    for (int r = 1; r <= n; ++r) {
        PersonRecord p;
        p.email = table.at(6, r);
        p.registered = table.at(7, r) == u"1";
        p.nickName = table.at(11, r);
        p.wendaro = table.at(12, r) == u"Y";
        p.canBroadcast = table.at(13, r) == u"Y";
        p.broadcastToAll = table.at(14, r) == u"Y";
        p.firstName = table.at(15, r);
        p.lastName = table.at(16, r);
        p.groupIM = imOn(table.at(17, r));
        out.append(std::move(p));
    }
    return out;
}

} // namespace groupservice
