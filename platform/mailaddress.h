#pragma once

#include <QString>
#include <QStringView>

namespace platform {

// The one rule for an e-mail address, used wherever an address arrives from
// outside (a registration, a log-on, a people-list file, a field the server
// sends that becomes a mail link):
//  - at most 254 characters, exactly one "@" with text on both sides;
//  - the part before "@": letters, digits and !$'*+-=^_`{}~ in dot-separated
//    runs (no leading, trailing or double dot); none of "#%&/?", which would
//    change what a mail link does, nor "|", the wire's separator;
//  - the part after "@": at least two dot-separated labels of letters,
//    digits and "-", no label beginning or ending with "-".
// Letters outside ASCII count as letters. No spaces, control characters,
// quotes, brackets, commas or "<>" anywhere.
bool isMailAddress(QStringView address);

// A "mailto:" link to exactly this address: the address percent-encoded, with
// no query or fragment, so nothing can add recipients, a subject, a body or an
// attachment. Empty when the address (surrounding blanks removed) fails
// isMailAddress.
QString mailtoLink(const QString& address);

} // namespace platform
