#pragma once

#include <QString>

namespace platform {
class Clock;
class Shell;
} // namespace platform

namespace listerra {

class MessageBoxes;

// Opening what the server sent: a link (the more-information link, a web
// page alert's page) or an e-mail address (a sender's, the administrator's).
// Both go through the shell's guard (Shell::openFromServer,
// Shell::openMailFromServer): web addresses and one plain mail address only.
// A refused or failed address is reported in the receiver's message box, on
// `clock` (the boxes of the control that shows the address; nullptr: the
// unowned boxes), and false is returned.
bool OpenServerLink(platform::Shell& shell, platform::Clock& clock, const QString& address,
                    MessageBoxes* boxes = nullptr);
bool OpenServerMail(platform::Shell& shell, platform::Clock& clock, const QString& mailAddress,
                    MessageBoxes* boxes = nullptr);

// The message box's title for an address that was not opened.
inline const QString kAddressNotOpenedTitle = QStringLiteral("Address Not Opened");

} // namespace listerra
