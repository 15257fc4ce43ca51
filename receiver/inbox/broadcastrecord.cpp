/*
 * Builds the one text form of a received broadcast from fields 1 to 14 of the split line and the
 * arrival time.
 */
#include "broadcastrecord.h"

#include "receiver/broadcast.h"
#include "receiver/session/wireformat.h"

#include <QLocale>

namespace listerra::BroadcastRecord {

QString FormatArrival(const QDateTime& arrival)
{
    return Broadcast::formatArrival(arrival);
}

QString Build(const FieldArray& fields, const QDateTime& arrival)
{
    QString record;
    // Starting at 24 covers the 17-character time and the trailing "|||\n"; each field adds one
    // for its separator.
    qsizetype size = 24;
    for (int i = 1; i <= kReceivedFields; ++i)
        size += fields[i].size() + 1;
    record.reserve(size);
    for (int i = 1; i <= kReceivedFields; ++i) {
        record += fields[i];
        record += QLatin1Char('|');
    }
    record += FormatArrival(arrival);
    record += QLatin1String("|||\n");
    return record;
}

} // namespace listerra::BroadcastRecord
