#pragma once
// The pure halves of building an HTML mail: the plain-text alternative made from the HTML's text
// pieces, the scan for the pictures the HTML refers to, and rewriting their sources to "cid:".
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace htmlmail {

// First line of every plain-text alternative.
extern const QString kPlainTextBanner;

// The plain-text alternative: the banner line, an empty line, then one line per text piece of
// the HTML (STYLE, SCRIPT and TITLE content left out, character references decoded, non-breaking
// spaces as blanks, pieces trimmed, white-space-only pieces dropped).
QStringList PlainTextLines(const QString& html);

// The MIME type of a picture judged by its first bytes (PNG, GIF, JPEG, BMP, WebP); empty for
// anything else.
QString PictureMimeType(const QByteArray& firstBytes);
// The same for a file; empty when the file cannot be read or is no picture.
QString PictureFileMimeType(const QString& path);

enum class PictureKind {
    Remote, // a URL or "data:" source: stays as it is, needs no part
    Local,  // an existing picture file: becomes an inline part
    Missing // no such file, or a file that is no picture: the user is asked
};

struct HtmlPicture {
    QString Source;   // the entry as written in the HTML
    PictureKind Kind;
    QString MimeType; // for Local
    QString Path;     // the file: Source with its character references decoded
};

// Decodes the character references of an attribute value: named ones of HTML 4 ("&amp;",
// "&nbsp;" ...), decimal and hexadecimal ones ("&#38;", "&#x26;"). Others stay as written.
QString DecodeCharacterReferences(const QString& text);

// Every picture reference of the HTML (IMG src, BODY and TD background), in document order,
// duplicates included.
QList<HtmlPicture> ScanPictures(const QStringList& htmlLines);

// Whether an address (an attribute value, a CSS url()) names a file of this machine: a "file:"
// URL, an absolute path ("/home/...", "C:\...", "\\server\share"), or the editor's picture
// scheme. URLs of other schemes, protocol-relative ("//host/...") and relative references are not.
bool IsLocalAddress(QStringView address);
// Whether the text begins with a URL scheme ("http:", "cid:", "file:"; a drive letter is none).
bool IsUrlWithScheme(QStringView address);
// CSS with every url() that names a local address replaced by "none" and every @import of one
// removed; changed tells whether anything was.
QString WithoutLocalCss(const QString& css, bool* changed = nullptr);

// The HTML as it goes out in the mail:
// - picture sources (IMG src, BODY and TD background) equal to a key of cidBySource (exactly,
//   case-sensitive) become "cid:" + the mapped content id; those in leftOut (missing pictures
//   the user chose to send without) are removed, as is any other picture source that is a local
//   address;
// - an element that would load a local address (frame, iframe, object, embed, applet, link,
//   script, media, source, track, base, input, param, a refreshing META) is removed, a raw-text
//   element (IFRAME ...) with its content; any other attribute that holds a local address
//   (href, srcset, poster, background ...) is removed; local url()s and @imports go from style
//   attributes and STYLE elements; a comment whose markup ("<!--[if mso]>...") refers to a
//   local address goes.
// Everything else stays as written; tags are cut as a browser cuts them.
QString MailHtml(const QString& html, const QHash<QString, QString>& cidBySource,
                 const QSet<QString>& leftOut = {});

} // namespace htmlmail
