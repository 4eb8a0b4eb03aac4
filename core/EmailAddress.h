#pragma once
// The one rule for a valid e-mail address, shared by the list's cleaning and its red marks, the
// checks of lists and imports, and the mailing: a value is valid when the mailing can deliver
// to it. Internationalised domains are valid when they convert to their ASCII form (IDNA, as
// the mailing sends them); a mailbox with other than ASCII characters is valid too (the mailing
// sends it where the server takes such mailboxes).
#include <QByteArray>
#include <QString>

namespace core {

// The mailbox of a list's Email value: the value without surrounding blanks, or, for a display
// name followed by an address in angle brackets ("Max <max@x.de>"), the address between them.
QString MailboxOf(const QString& value);

// Whether the mailing can deliver to the value: its mailbox (MailboxOf) has exactly one "@"
// with text on both sides, no blank, control character or any of <>,;:"()[]\, and a domain of
// at least two labels, none empty, whose ASCII form (IDNA) has letters, digits, "-" and "_"
// only. An empty value is invalid.
bool IsValidEmailAddress(const QString& value);

// A domain (UTF-8) in its ASCII form: IDNA 2008, falling back to 2003 as libcurl does; an ASCII
// name as it is. Empty when it cannot be converted.
QByteArray AsciiDomain(const QByteArray& domain);

// Whether the text is ASCII only.
bool IsAscii(const QString& text);

} // namespace core
