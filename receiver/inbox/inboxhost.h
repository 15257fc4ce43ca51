#pragma once

#include <QString>
#include <QStringList>

namespace listerra {

// What the inbox asks of the control it sits on.
class InboxHost
{
public:
    virtual ~InboxHost() = default;

    // The stored broadcasts, newest first ("BCAST_1" ... "BCAST_<n>", at most
    // 100), as they are now (broadcasts that arrived in this event included).
    virtual QStringList storedBCasts() = 0;
    // Removes the first stored record equal to record. False, with the reason
    // in *error, when the store could not be written.
    virtual bool DeleteBCastMessage(const QString& record, QString* error) = 0;
    // Opens the record's alert window again.
    virtual void DisplayBCast(const QString& record, bool withIncrementToTime) = 0;
    // Opens the user's mail program for an e-mail address the server sent
    // (through the shell's guard; a refused address is reported).
    virtual void openMailAddress(const QString& address) = 0;
    // Tells the user that something the user asked for did not work.
    virtual void ReportError(const QString& title, const QString& message) = 0;
};

} // namespace listerra
