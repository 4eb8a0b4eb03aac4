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
// A name with a control character or line break in it makes no such pair: the value is taken
// whole.
QString MailboxOf(const QString& value);

// Whether the mailing can deliver to the value: its mailbox (MailboxOf) has exactly one "@"
// with text on both sides, no blank, control character or any of <>,;:"()[]\, and a domain of
// at least two labels, none empty, whose ASCII form (IDNA) has letters, digits, "-" and "_"
// only, and it keeps to SMTP's limits (ExceedsSmtpLimits). An empty value is invalid.
bool IsValidEmailAddress(const QString& value);

// Whether the value's mailbox is longer than SMTP lets an address be (RFC 5321): more than 64
// bytes (UTF-8) before the last "@", more than 63 in a label of the domain's ASCII form, or
// more than 254 in all (the path "<...>" of a command holds 256). Such an address cannot go out
// as it stands: a server refuses or cuts it, and its header line outgrows a line.
bool ExceedsSmtpLimits(const QString& value);

// The German reason given for such an address.
QString TooLongAddressText();

// A domain (UTF-8) in its ASCII form: IDNA 2008, falling back to 2003 as libcurl does; an ASCII
// name as it is. Empty when it cannot be converted.
QByteArray AsciiDomain(const QByteArray& domain);

// Whether the text is ASCII only.
bool IsAscii(const QString& text);

} // namespace core
