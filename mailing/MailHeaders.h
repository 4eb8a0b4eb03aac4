#pragma once
// The one writer of every header field and parameter of a mail that carries a user's text: the
// subject, the addresses of From, To and Reply-To with their display names, the file names of
// attachments and pictures, and the Content-ID of a picture. Whatever the text holds, it reads
// back as written:
// - a text that could be taken for an encoded word ("=?...?="), that has characters outside
//   ASCII, or that does not fit on a line, goes out as encoded words (RFC 2047, UTF-8, base64);
//   a plain ASCII text as it is, a display name with specials as a quoted string;
// - a file name goes in a parameter of its own kind (RFC 2231, UTF-8, percent-encoded and cut
//   into numbered sections) unless it is plain ASCII that fits on the line;
// - a mailbox whose local part has characters outside ASCII goes out as UTF-8 (RFC 6532): such a
//   mail may go only to a server that offers SMTPUTF8 (the SMTP client refuses it otherwise); a
//   domain goes in its ASCII form (IDNA);
// - line breaks and other control characters of the text are dropped, and so are blanks at both
//   ends; in a display name a run of blanks is one blank (a phrase's blanks are one blank to
//   its readers);
// - every line the writer makes is at most 76 characters long, except a line that holds a
//   single address or token longer than that (no encoded word stands on such a line); an
//   address keeps to SMTP's limits (254 characters, the address rule refuses longer ones), so
//   no line comes near the 998 a header line may hold.
// The field is written as "Name: value", its lines joined by LF and a blank; RawValue gives the
// part after the colon as GMime keeps a header's raw value.
#include "mailing/MyMessage.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace mailheaders {

struct TParameter {
    QByteArray name;  // "filename", "name", "charset", ...
    QString value;
};

struct THeaderValue {
    enum Kind {
        Text,       // unstructured text: text
        Mailboxes,  // mailboxes (an entry with an empty address is left out)
        Parameters, // token ("attachment", "image/png") followed by params
        MessageId   // "<" + text + ">", text cut to the characters a message id may hold
    };
    Kind kind = Text;
    QString text;
    QList<TMailAddress> mailboxes;
    QByteArray token;
    QList<TParameter> params;
};

// The field "Name: value" with LF line ends (its folded lines begin with a blank), without the
// final line end.
QByteArray EncodeHeader(const char* name, const THeaderValue& value);
// The value of the field after the colon with its final LF, as GMime keeps a raw value.
QByteArray RawValue(const char* name, const THeaderValue& value);
// The field with CR LF line ends, the final one included, as it goes on the wire.
QByteArray WireLine(const char* name, const THeaderValue& value);

// The text a reader gets back from the field written for a user's text: control characters
// dropped, blanks at both ends trimmed; for a display name also each run of blanks made one.
QString ReadBackText(const QString& text);
QString ReadBackName(const QString& name);

// Shorthands.
inline THeaderValue TextValue(const QString& text)
{
    THeaderValue v;
    v.kind = THeaderValue::Text;
    v.text = text;
    return v;
}
inline THeaderValue MailboxValue(const QList<TMailAddress>& mailboxes)
{
    THeaderValue v;
    v.kind = THeaderValue::Mailboxes;
    v.mailboxes = mailboxes;
    return v;
}

// Whether the header block (up to the first empty line; the pieces are read in order) holds a
// byte outside ASCII: a UTF-8 mailbox, which needs SMTPUTF8. The first such field's value is
// given in field.
bool HeadersNeedUtf8(const QList<QByteArray>& pieces, QString* field = nullptr);

} // namespace mailheaders
