#include "broadcast.h"

#include "components/receiverprotocol/messages.h"

#include <QLocale>

namespace listerra {

namespace proto = receiverprotocol;
using F = proto::pos::BCast;

QString Broadcast::formatArrival(const QDateTime& arrival)
{
    // Fixed separators and digits whatever the user's locale: the inbox sorts
    // and the alert windows parse this text with this one pattern.
    return QLocale::c().toString(arrival, QStringLiteral("MM/dd/yy HH:mm:ss"));
}

Broadcast Broadcast::fromMessage(const proto::Broadcast& m, const QDateTime& arrival)
{
    Broadcast b;
    b.id = m.id;
    b.priority = m.priority;
    b.kind = m.kind;
    b.age = m.age;
    b.subject = m.subject;
    b.from = m.from;
    b.email = m.email;
    b.body = m.body;
    b.extra10 = m.extra10;
    b.link = m.link;
    b.extra12 = m.extra12;
    b.extra13 = m.extra13;
    b.adBanner = m.adBanner;
    b.arrival = formatArrival(arrival);
    return b;
}

Broadcast Broadcast::fromLine(QStringView line, const QDateTime& arrival)
{
    return fromMessage(proto::Broadcast::read(proto::splitFields(line)), arrival);
}

Broadcast Broadcast::fromRecord(QStringView record)
{
    // A record holds the body as it is shown (CR LF), not in its wire form.
    const QStringList f = proto::splitFields(record);
    proto::Broadcast m = proto::Broadcast::read(f);
    m.body = proto::field(f, F::Body);
    Broadcast b = fromMessage(m, {});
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
