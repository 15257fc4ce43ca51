#include "broadcast.h"

#include "components/receiverprotocol/receiverprotocol.h"

#include <QLocale>

namespace listerra {

namespace proto = receiverprotocol;
using F = proto::pos::BCast;

namespace {

// The named fields from split fields (index 0 is field 1).
Broadcast fromFields(const QStringList& f)
{
    Broadcast b;
    b.id = proto::field(f, F::Id);
    b.priority = proto::field(f, F::Priority);
    b.kind = proto::field(f, F::Kind);
    b.age = proto::field(f, F::Age);
    b.subject = proto::field(f, F::Subject);
    b.from = proto::field(f, F::From);
    b.email = proto::field(f, F::Email);
    b.body = proto::field(f, F::Body);
    b.extra10 = proto::field(f, F::Extra10);
    b.link = proto::field(f, F::Link);
    b.extra12 = proto::field(f, F::Extra12);
    b.extra13 = proto::field(f, F::Extra13);
    b.adBanner = proto::field(f, F::AdBanner);
    return b;
}

} // namespace

QString Broadcast::formatArrival(const QDateTime& arrival)
{
    // Fixed separators and digits whatever the user's locale: the inbox sorts
    // and the alert windows parse this text with this one pattern.
    return QLocale::c().toString(arrival, QStringLiteral("MM/dd/yy HH:mm:ss"));
}

Broadcast Broadcast::fromLine(QStringView line, const QDateTime& arrival)
{
    Broadcast b = fromFields(proto::splitFields(line));
    b.body = proto::fromWireLineBreaks(b.body);
    b.arrival = formatArrival(arrival);
    return b;
}

Broadcast Broadcast::fromRecord(QStringView record)
{
    const QStringList f = proto::splitFields(record);
    Broadcast b = fromFields(f);
    b.arrival = proto::field(f, F::Arrival);
    return b;
}

QString Broadcast::record() const
{
    const QString* const fields[] = {&id,      &priority, &kind,     &age,     &subject,
                                     &from,    &email,    &body,     &extra10, &link,
                                     &extra12, &extra13,  &adBanner, &arrival};
    static const QString kName = QStringLiteral("NOL_BCAST");
    qsizetype size = kName.size() + 4;
    for (const QString* f : fields)
        size += f->size() + 1;
    QString text;
    text.reserve(size);
    text += kName;
    text += proto::kTerminator;
    for (const QString* f : fields) {
        text += *f;
        text += proto::kTerminator;
    }
    text += QLatin1StringView("||\n");
    return text;
}

} // namespace listerra
