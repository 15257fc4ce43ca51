#pragma once

#include <QDateTime>
#include <QString>

namespace listerra {

class FieldArray;

// The one text form of a received broadcast, as the inbox shows it, the store
// keeps it and the alert windows read it: the received fields 1 to 14, each
// followed by "|", the local arrival time "MM/dd/yy hh:mm:ss" (24-hour) as
// field 15, then "|||" and one line feed. The line feed lies after the last
// "|", so it is part of the text but no field.
namespace BroadcastRecord {

// Fields of the received line that a record keeps.
constexpr int kReceivedFields = 14;

// The arrival time as a record holds it, e.g. "01/15/26 21:05:07".
QString FormatArrival(const QDateTime& arrival);

// A record from fields 1..14 of `fields` (entries a short line did not write
// hold what earlier splits left there) and the arrival time.
QString Build(const FieldArray& fields, const QDateTime& arrival);

} // namespace BroadcastRecord
} // namespace listerra
