/*
 * Opens links and mail addresses sent by the server through the shell. A failed or refused attempt
 * is reported in a message box, and the result is returned.
 */
#include "serverlinks.h"

#include "frmmsgbox.h"

#include "platform/shell.h"

namespace listerra {

namespace {

bool reported(bool opened, platform::Clock& clock, MessageBoxes* boxes, const QString& error)
{
    // With no boxes given, the unowned boxes show the message; the shell's error text comes first,
    // followed by a fixed note.
    if (!opened)
        (boxes ? *boxes : MessageBoxes::unowned())
            .show(clock, QStringLiteral("OK"), kAddressNotOpenedTitle,
                  error + QStringLiteral("\rNothing was opened. If you need the page or "
                                         "the address, ask the sender for it."));
    // The shell's result is returned unchanged after any report.
    return opened;
}

} // namespace

bool OpenServerLink(platform::Shell& shell, platform::Clock& clock, const QString& address,
                    MessageBoxes* boxes)
{
    QString error;
    const bool opened = shell.openFromServer(address, &error);
    return reported(opened, clock, boxes, error);
}

bool OpenServerMail(platform::Shell& shell, platform::Clock& clock, const QString& mailAddress,
                    MessageBoxes* boxes)
{
    QString error;
    const bool opened = shell.openMailFromServer(mailAddress, &error);
    return reported(opened, clock, boxes, error);
}

} // namespace listerra
