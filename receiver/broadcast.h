#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

namespace receiverprotocol {
struct Broadcast;
}

namespace listerra {

// One received broadcast, as the inbox, the alert windows and the tray queue
// take it. Made once from the server's "NOL_BCAST" line (fromLine) or from a
// stored record (fromRecord); its text form, record(), is what the store
// keeps and what the inbox's hidden "Text" column shows (BroadcastRecord).
//
// Fields a line does not carry are empty.
struct Broadcast
{
    QString id;       // decimal broadcast ID
    QString priority; // "HIGH", "MEDIUM", "LOW" or other text
    QString kind;     // "SENDWEB", "ALLTEXT" or other (plain text)
    QString age;      // "DD:HH:MM:SS" when the server sent it
    QString subject;
    QString from;  // sender's name
    QString email; // sender's e-mail address
    QString body;  // line breaks are CR LF
    QString extra10;
    QString link; // more-information or web-page address
    QString extra12;
    QString extra13;
    QString adBanner;
    // The local arrival time as the record holds it ("MM/dd/yy HH:mm:ss").
    QString arrival;
    // Whether the user has seen it in the inbox; kept in memory only (stored
    // broadcasts load as read).
    bool read = false;

    // The arrival time as a record holds it, e.g. "01/15/26 21:05:07".
    static QString formatArrival(const QDateTime& arrival);

    // From a "NOL_BCAST" line (without its line end), arriving at `arrival`:
    // fields 2-14 of the line, the body's wire line breaks made CR LF; fields
    // the line does not carry are empty, fields after the 14th are dropped.
    static Broadcast fromLine(QStringView line, const QDateTime& arrival);
    // From the message read off the server's line, arriving at `arrival`.
    static Broadcast fromMessage(const receiverprotocol::Broadcast& message,
                                 const QDateTime& arrival);
    // From a record (the text record() gives, or one stored by an earlier
    // run); fields it does not carry are empty.
    static Broadcast fromRecord(QStringView record);
    // The record: fields 1-14 each followed by "|", the arrival time as field
    // 15, then "|||" and one line feed.
    QString record() const;

    bool isWebPage() const { return kind == QLatin1String("SENDWEB"); }
    bool hasMoreInfoLink() const { return kind == QLatin1String("ALLTEXT"); }
    // The one-letter priority of the inbox's "P" column.
    QString priorityLetter() const { return priority.left(1).toUpper(); }

    // Equal in every field and in the read state.
    bool operator==(const Broadcast&) const = default;
};

} // namespace listerra
