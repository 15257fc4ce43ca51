#pragma once

#include <QString>

namespace platform {

// Opens addresses with the user's default program. Only http, https, mailto
// and file addresses are ever opened; anything else is refused, since some
// addresses come from the server.
class Shell
{
public:
    virtual ~Shell() = default;

    // True when the address was handed to the desktop; false with a reason in
    // *error when it was refused or could not be opened.
    virtual bool open(const QString& address, QString* error = nullptr) = 0;

    // Whether an address has one of the schemes open() accepts (the scheme is
    // compared without regard to case; an address without a scheme, such as a
    // relative path, is refused).
    static bool isAllowed(const QString& address);
    // The same test; when refused, *error says what was refused and why.
    static bool isAllowed(const QString& address, QString* error);
};

} // namespace platform
