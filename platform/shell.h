#pragma once

#include <QString>

namespace platform {

// Opens addresses with the user's default program. Only http, https, mailto
// and file addresses are ever opened; anything else is refused. Addresses
// that come from the server are narrower still: see openFromServer.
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

    // ---- Addresses that came from the server ---------------------------------
    //
    // Every text the server sent that becomes something to open goes through
    // one of these two, never through open() directly.

    // The address to hand to open() for a link the server sent: an http or
    // https address that names a host (returned as given: surrounding blanks
    // are allowed and kept),
    // or a "mailto:" link to exactly one address that passes isMailAddress,
    // rebuilt percent-encoded with no query. Empty, with the reason in *error,
    // for anything else (file, other schemes, a mail link with recipients,
    // subject, body or attachment, a relative or malformed address).
    static QString checkedServerAddress(const QString& address, QString* error = nullptr);
    // Opens a link the server sent, after checkedServerAddress.
    bool openFromServer(const QString& address, QString* error = nullptr);
    // Opens the user's mail program for an e-mail address the server sent
    // (no "mailto:" in front), built by mailtoLink; refused when the text is
    // not one plain address.
    bool openMailFromServer(const QString& mailAddress, QString* error = nullptr);
};

} // namespace platform
