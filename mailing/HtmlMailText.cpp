/*
 * Builds the parts of an outgoing HTML mail that need no user interaction: the plain-text
 * alternative, the list of pictures the HTML refers to, and the rewritten HTML. PlainTextLines
 * takes the text pieces of LumHtmlParser and trims them. ScanPictures takes the IMG and background
 * entries that THTMLParser::Parse collects, decodes their character references and reads the first
 * bytes of each file. MailHtml tokenizes the HTML with THTMLParser::Tokenize and collects
 * offset-based edits for each token. It applies them in one copy and repeats the pass until the
 * text stops changing; IsLocalAddress, fed by ReadAddress, decides what counts as a file of this
 * machine.
 */
#include "mailing/HtmlMailText.h"
#include "core/UserFile.h"

#include "mailing/HtmlScanner.h"
#include "mailing/htmlparser/LumHtmlParser.h"
#include "mailing/htmlparser/LumHtmlTables.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace htmlmail {

const QString kPlainTextBanner =
    QStringLiteral(" - This mail is a HTML mail. Not all elements could be shown in plain text mode. -");

namespace {

// Unlike QString::trimmed, this treats every code unit up to 32 as blank, which covers the ASCII
// control characters and the space, and it leaves other Unicode white space in place; an all-blank
// string gives an empty one.
QString Trimmed(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 32)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}

} // namespace

QStringList PlainTextLines(const QString& html)
{
    // The banner and an empty line come first, so HTML without any text still gives two lines.
    QStringList lines{kPlainTextBanner, QString()};
    TLumHtmlParser parser;
    parser.SetFilterText(fiShow);
    parser.SetSourceWideString(html);
    // Each piece is trimmed before the emptiness test, so white-space-only runs between tags add
    // no line.
    while (parser.ReadTextPiece(fiShow)) {
        QString piece = Trimmed(parser.DataString());
        if (piece.isEmpty())
            continue;
        // Non-breaking spaces, whether already decoded to U+00A0 or still written as the reference
        // in any letter case, become plain spaces. The second trim removes those at the ends, so
        // "&nbsp;Hi" gives "Hi".
        piece.replace(QChar(0x00A0), u' ');
        piece.replace(QLatin1String("&nbsp;"), QLatin1String(" "), Qt::CaseInsensitive);
        lines.append(Trimmed(piece));
    }
    return lines;
}

QString PictureMimeType(const QByteArray& b)
{
    // A buffer shorter than a signature fails that test, because the size is checked before any
    // byte is compared.
    auto starts = [&b](const char* sig, qsizetype n, qsizetype at = 0) {
        return b.size() >= at + n && std::equal(sig, sig + n, b.constData() + at);
    };
    if (starts("\x89PNG\r\n\x1A\n", 8))
        return QStringLiteral("image/png");
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return QStringLiteral("image/gif");
    if (starts("\xFF\xD8\xFF", 3))
        return QStringLiteral("image/jpeg");
    // WebP needs two checks: the tag at offset 0 and the tag at offset 8.
    if (starts("RIFF", 4) && starts("WEBP", 4, 8))
        return QStringLiteral("image/webp");
    if (starts("BM", 2) && b.size() >= 18) {
        // the size of the info header that follows the 14-byte file header names a known version
        const quint32 info = quint8(b[14]) | (quint8(b[15]) << 8) | (quint8(b[16]) << 16) | (quint32(quint8(b[17])) << 24);
        if (info == 12 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 || info == 124)
            return QStringLiteral("image/bmp");
    }
    // "BM" alone is not enough; any info-header size outside the list falls through to this empty
    // result.
    return QString();
}

QString PictureFileMimeType(const QString& path)
{
    QFile f;
    try {
        // OpenUserFile reports failure by throwing, and any std::exception gives an empty type,
        // the same result as a file that is no picture. The 32 bytes read cover the furthest
        // offset any signature check uses (byte 17).
        core::OpenUserFile(f, path);
    } catch (const std::exception&) {
        return QString();
    }
    return PictureMimeType(f.read(32));
}

namespace {

bool IsRemoteSource(const QString& s)
{
    return s.startsWith(QLatin1String("http://")) || s.startsWith(QLatin1String("https://"))
        || s.startsWith(QLatin1String("ftp://")) || s.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)
        || s.left(16).toUpper() == QLatin1String("BACKGROUND-COLOR");
}

} // namespace

QString DecodeCharacterReferences(const QString& text)
{
    // Text without '&' is returned unchanged without building a new string.
    if (!text.contains(QLatin1Char('&')))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        // Only the first ';' after an '&' is considered, and only when it lies at most 32
        // characters further on. Otherwise the '&' is copied and scanning goes on with the next
        // character, so "&amp" without a semicolon stays literal.
        const qsizetype semicolon = c == u'&' ? text.indexOf(QLatin1Char(';'), i + 1) : -1;
        if (semicolon < 0 || semicolon - i > 32) {
            out += c;
            ++i;
            continue;
        }
        const QStringView name = QStringView(text).mid(i + 1, semicolon - i - 1);
        bool decoded = false;
        // For numeric references, "&#38;" parses 38 in base 10 and "&#x26;" parses 26 in base 16,
        // and both give '&'. Digits that do not parse (empty, non-digits, or too large for uint)
        // leave ok false, and the reference is kept as written.
        if (name.startsWith(u'#') && name.size() > 1) {
            bool ok = false;
            const bool hex = name.at(1) == u'x' || name.at(1) == u'X';
            const uint code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            if (ok) {
                // Zero, surrogate code points and values above U+10FFFF are still consumed but
                // become U+FFFD, so "&#0;" gives the replacement character.
                const bool valid = code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
                out += valid ? QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1) : QString(QChar(0xFFFD));
                decoded = true;
            }
        } else if (name == QLatin1String("apos")) {
            out += QLatin1Char('\'');
            decoded = true;
        } else {
            // Named references are looked up one by one and case-sensitively in the entity table,
            // so "&AMP;" decodes only if the table lists that spelling.
            for (int k = 0; k < kLumHtmlEntityCount; ++k)
                if (name == QLatin1String(kLumHtmlEntities[k].name)) {
                    out += QChar(char16_t(kLumHtmlEntities[k].code));
                    decoded = true;
                    break;
                }
        }
        // A reference that was not decoded keeps its '&'; the rest of it is copied character by
        // character on the following turns.
        if (decoded) {
            i = semicolon + 1;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

QList<HtmlPicture> ScanPictures(const QStringList& htmlLines)
{
    THTMLParser scanner;
    scanner.SetHTML(htmlLines);
    scanner.Parse();
    QList<HtmlPicture> pictures;
    // Source keeps the entry as written, while Path holds it decoded. Both the remote test and the
    // file probe use Path, so src="a&amp;b.png" is looked up as the file a&b.png.
    for (const QString& entry : scanner.Parsed().Images) {
        HtmlPicture p{entry, PictureKind::Remote, QString(), DecodeCharacterReferences(entry)};
        if (!IsRemoteSource(p.Path)) {
            p.MimeType = PictureFileMimeType(p.Path);
            // Entries start as Remote with no MIME type. A local entry whose file cannot be
            // opened, or has no known signature, becomes Missing, and each duplicate gets its own
            // probe.
            p.Kind = p.MimeType.isEmpty() ? PictureKind::Missing : PictureKind::Local;
        }
        pictures.append(p);
    }
    return pictures;
}

namespace {

// The scheme of an address ("http" of "http://..."), blanks and control characters around it
// and tabs and line breaks inside it not counted, as a browser reads it; empty when it has none.
struct TAddress {
    QString Text;
    qsizetype SchemeLength = 0;
};

TAddress ReadAddress(QStringView address)
{
    TAddress r;
    r.Text.reserve(address.size());
    for (QChar c : address)
        if (c != u'\t' && c != u'\n' && c != u'\r')
            r.Text += c;
    qsizetype b = 0, e = r.Text.size();
    while (b < e && r.Text.at(b).unicode() <= 32)
        ++b;
    while (e > b && r.Text.at(e - 1).unicode() <= 32)
        --e;
    r.Text = r.Text.mid(b, e - b);
    const auto letter = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
    qsizetype i = 0;
    // Without a leading ASCII letter there is no scheme, and SchemeLength keeps its default 0.
    if (r.Text.isEmpty() || !letter(r.Text[0]))
        return r;
    while (i < r.Text.size() && (letter(r.Text[i]) || r.Text[i].isDigit() || r.Text[i] == u'+' || r.Text[i] == u'-'
                                 || r.Text[i] == u'.'))
        ++i;
    // A run of scheme characters not followed by ':', such as "images" in "images/a.png", is no
    // scheme.
    if (i < r.Text.size() && r.Text[i] == u':')
        r.SchemeLength = i;
    return r;
}

} // namespace

bool IsUrlWithScheme(QStringView address)
{
    // The test is greater than 1 so that a single letter before ':' counts as a drive letter, not
    // a scheme.
    return ReadAddress(address).SchemeLength > 1;
}

bool IsLocalAddress(QStringView address)
{
    const TAddress a = ReadAddress(address);
    const QStringView v = a.Text;
    if (v.isEmpty())
        return false;
    // A leading backslash covers both "\\server\share" and "\dir".
    if (v[0] == u'\\')
        return true;
    // A single leading slash, or "/" alone, is an absolute path; "//host/..." is protocol-relative
    // and not local.
    if (v[0] == u'/')
        return v.size() < 2 || v[1] != u'/';
    // Relative references and other schemes fall through to false. Only a drive letter or one of
    // the three schemes, compared without case, is local.
    const QStringView scheme = v.left(a.SchemeLength);
    return a.SchemeLength == 1 // a drive letter
        || scheme.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0
        || scheme.compare(QLatin1String("filesystem"), Qt::CaseInsensitive) == 0
        || scheme.compare(QLatin1String("qly-picture"), Qt::CaseInsensitive) == 0;
}

namespace {

int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// A CSS string or url() argument with its escapes ("\66 ", "\:") undone.
QString CssUnescaped(QStringView text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A backslash that is the last character is kept as it is.
        if (text[i] != u'\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        qsizetype j = i + 1;
        uint code = 0;
        int digits = 0;
        // At most six hex digits are read. "\66 " gives code 0x66, which is 'f', and the blank
        // after it is consumed.
        for (; j < text.size() && digits < 6 && HexValue(text[j]) >= 0; ++j, ++digits)
            code = code * 16 + uint(HexValue(text[j]));
        if (digits == 0) { // an escaped character stands for itself
            out += text[j];
            i = j;
            continue;
        }
        if (j < text.size() && text[j].unicode() <= 32)
            ++j; // the blank that ends a hexadecimal escape
        // An escape whose code is zero, a surrogate or above U+10FFFF produces nothing.
        if (code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF))
            out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        // i is set one before j because the loop's ++i then lands on the first character not yet
        // consumed.
        i = j - 1;
    }
    return out;
}

const QRegularExpression& CssUrlPattern()
{
    // Exactly one of three groups holds the address: a double-quoted string, a single-quoted one,
    // or an unquoted run that may contain escapes. The pattern is static, so it is compiled once.
    static const QRegularExpression re(
        QStringLiteral(R"re(url\(\s*(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)'|((?:[^)\s\\]|\\[0-9a-fA-F]{1,6}\s?|\\.)*))\s*\))re"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& CssImportPattern()
{
    // Only quoted @import targets match here; the match runs through the rest of the rule up to
    // and including its ';', so a removal takes the whole rule.
    static const QRegularExpression re(QStringLiteral(R"re(@import\s+(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)')[^;]*;?)re"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The text with every match of the pattern whose captured address is local replaced.
QString ReplaceLocal(const QString& text, const QRegularExpression& re, const QString& replacement, bool* changed)
{
    // changed is only ever set to true, never cleared, so the caller must initialise it. copied
    // marks how far the input has been written out; it stays 0 when nothing is replaced, and then
    // the input is returned as it is.
    QString out;
    qsizetype copied = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        QStringView address;
        // Only the group that took part in the match has a non-negative start, and its text, with
        // CSS escapes undone, decides. Non-local matches stay in the copied text.
        for (int g = 1; g <= re.captureCount(); ++g)
            if (m.capturedStart(g) >= 0)
                address = m.capturedView(g);
        if (!IsLocalAddress(CssUnescaped(address)))
            continue;
        out += QStringView(text).mid(copied, m.capturedStart() - copied);
        out += replacement;
        copied = m.capturedEnd();
        *changed = true;
    }
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

bool IsOneOf(QStringView name, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        if (name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Attributes whose value is an address (or, for the multi-valued ones, several).
bool IsAddressAttribute(QStringView element, QStringView attribute)
{
    return IsOneOf(attribute, {"src", "href", "xlink:href", "data", "poster", "background", "action", "formaction",
                               "codebase", "archive", "cite", "longdesc", "lowsrc", "dynsrc", "srcset", "imagesrcset",
                               "manifest", "icon", "profile", "usemap", "classid", "ping"})
        || (IsOneOf(element, {"param"}) && IsOneOf(attribute, {"value"}));
}

bool HoldsLocalAddress(QStringView attribute, const QString& value)
{
    if (!IsOneOf(attribute, {"srcset", "imagesrcset", "ping", "archive"}))
        return IsLocalAddress(value);
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    for (const QString& part : value.split(separators, Qt::SkipEmptyParts))
        if (IsLocalAddress(part))
            return true;
    return false;
}

// Elements that fetch what their address names: they go whole when it is local.
bool IsLoadingElement(QStringView element)
{
    return IsOneOf(element, {"iframe", "frame", "object", "embed", "applet", "link", "script", "audio", "video",
                             "source", "track", "base", "input", "param", "portal", "bgsound"});
}

bool IsRawTextElement(QStringView element)
{
    return IsOneOf(element, {"script", "style", "title", "textarea", "xmp", "iframe", "noembed", "noframes"});
}

QString AttributeEscaped(const QString& value)
{
    QString out = value;
    // '&' is escaped first so that the '&' of the added "&quot;" is not escaped again. The result
    // is written back between double quotes.
    out.replace(u'&', QLatin1String("&amp;")).replace(u'"', QLatin1String("&quot;"));
    return out;
}

} // namespace

QString WithoutLocalCss(const QString& css, bool* changed)
{
    bool any = false;
    QString out = css;
    // Each pattern runs only when its keyword appears somewhere in the CSS, and the @import pass
    // works on the output of the url() pass. "background:url('/tmp/a.png')" gives
    // "background:none" and sets changed.
    if (css.contains(QLatin1String("url"), Qt::CaseInsensitive))
        out = ReplaceLocal(out, CssUrlPattern(), QStringLiteral("none"), &any);
    if (css.contains(QLatin1String("@import"), Qt::CaseInsensitive))
        out = ReplaceLocal(out, CssImportPattern(), QString(), &any);
    // changed may be null; then only the returned text shows whether anything was removed.
    if (changed)
        *changed = any;
    return out;
}

namespace {

QString MailHtmlPass(const QString& html, const QHash<QString, QString>& cidBySource, const QSet<QString>& leftOut)
{
    struct Edit {
        qsizetype begin, end;
        QString text;
    };
    // Edits are (begin, end, replacement) spans collected in the order the tokenizer and attribute
    // scanner deliver them, which is ascending and non-overlapping. The final copy relies on that
    // order, and nothing is changed until every token has been seen.
    std::vector<Edit> edits;
    QString dropUntilEndOf; // a removed raw-text element: its content and end tag go with it
    QString styleOpen;      // the STYLE element whose text comes next
    THTMLParser::Tokenize(html, [&](const THTMLParser::TToken& t) {
        const QStringView name = QStringView(html).mid(t.NameBegin, t.NameLength);
        // While a removed raw-text element is open, every token, text included, is replaced by
        // nothing up to and including the matching end tag.
        if (!dropUntilEndOf.isEmpty()) {
            edits.push_back({t.Begin, t.End, QString()});
            if (t.Kind == THTMLParser::TTokenKind::EndTag && name.compare(dropUntilEndOf, Qt::CaseInsensitive) == 0)
                dropUntilEndOf.clear();
            return;
        }
        if (t.Kind == THTMLParser::TTokenKind::Text) {
            // Only text that directly follows a STYLE start tag is treated as CSS; any other token
            // clears styleOpen.
            if (!styleOpen.isEmpty()) {
                bool changed = false;
                const QString css = WithoutLocalCss(html.mid(t.Begin, t.End - t.Begin), &changed);
                if (changed)
                    edits.push_back({t.Begin, t.End, css});
            }
            styleOpen.clear();
            return;
        }
        styleOpen.clear();
        if (t.Kind == THTMLParser::TTokenKind::Comment) {
            // A comment read as markup by some mail programs ("<!--[if mso]>...") goes when it
            // refers to a local address.
            const QString comment = html.mid(t.InnerBegin, t.InnerEnd - t.InnerBegin);
            // Only comments that hold a '<' are checked. Their content is cleaned by MailHtml with
            // no content ids, and any difference removes the whole comment.
            if (comment.contains(u'<') && MailHtml(comment, {}) != comment)
                edits.push_back({t.Begin, t.End, QString()});
            return;
        }
        if (t.Kind != THTMLParser::TTokenKind::StartTag)
            return;
        // Picture sources are IMG src and BODY or TD background. They are matched against
        // cidBySource and leftOut by their raw, undecoded value, so "a&amp;b.png" must be listed
        // in that form.
        const bool img = IsOneOf(name, {"img"});
        const bool pictureHolder = img || IsOneOf(name, {"body", "td"});
        const QLatin1String pictureAttribute(img ? "src" : "background");
        std::vector<Edit> tagEdits;
        bool dropTag = false;
        QString httpEquiv, content;
        THTMLParser::ScanAttributes(html, t.InnerBegin, t.End, [&](const THTMLParser::AttributeSpan& a) {
            const QStringView attribute = QStringView(html).mid(a.nameBegin, a.nameLength);
            const QString raw = html.mid(a.valueBegin, a.valueLength);
            const QString value = DecodeCharacterReferences(raw);
            const Edit removal{a.nameBegin, a.end, QString()};
            // A picture attribute is handled only in this branch, so a local IMG src loses the
            // attribute but never removes the tag.
            if (pictureHolder && attribute.compare(pictureAttribute, Qt::CaseInsensitive) == 0) {
                // An empty value is never mapped or left out, but it is still tested as a local
                // address.
                if (const auto it = cidBySource.constFind(raw); it != cidBySource.constEnd() && a.valueLength > 0)
                    tagEdits.push_back({a.valueBegin, a.valueBegin + a.valueLength, QLatin1String("cid:") + it.value()});
                else if ((leftOut.contains(raw) && a.valueLength > 0) || IsLocalAddress(value))
                    tagEdits.push_back(removal);
            } else if (IsOneOf(attribute, {"style"})) {
                bool changed = false;
                const QString css = WithoutLocalCss(value, &changed);
                // The rewritten style attribute is written back in double quotes with '&' and '"'
                // escaped, whatever quoting it had before.
                if (changed)
                    tagEdits.push_back({a.nameBegin, a.end, attribute.toString() + QLatin1String("=\"")
                                                                 + AttributeEscaped(css) + QLatin1Char('"')});
            } else if (IsOneOf(name, {"iframe"}) && IsOneOf(attribute, {"srcdoc"})) {
                // srcdoc holds HTML. If cleaning it would change anything, the whole IFRAME goes,
                // together with its content.
                if (MailHtml(value, {}) != value)
                    dropTag = true;
            } else if (IsAddressAttribute(name, attribute) && HoldsLocalAddress(attribute, value)) {
                if (IsLoadingElement(name))
                    dropTag = true;
                else
                    tagEdits.push_back(removal);
            }
            // Only the first http-equiv and the first content attribute are recorded.
            if (IsOneOf(attribute, {"http-equiv"}) && httpEquiv.isNull())
                httpEquiv = value;
            if (IsOneOf(attribute, {"content"}) && content.isNull())
                content = value;
            return true;
        });
        if (IsOneOf(name, {"meta"}) && httpEquiv.trimmed().compare(QLatin1String("refresh"), Qt::CaseInsensitive) == 0) {
            // "5; url=file:///..."
            const qsizetype at = content.indexOf(QLatin1String("url"), 0, Qt::CaseInsensitive);
            // The target is whatever follows the first "url", with an optional '=' and one pair of
            // matching quotes removed. "5; URL='C:\x.html'" gives C:\x.html, a local address, so
            // the META goes.
            QString target = at < 0 ? QString() : content.mid(at + 3).trimmed();
            if (target.startsWith(u'='))
                target = target.mid(1).trimmed();
            if (target.size() >= 2 && (target[0] == u'"' || target[0] == u'\'') && target.endsWith(target[0]))
                target = target.mid(1, target.size() - 2);
            dropTag = dropTag || IsLocalAddress(target);
        }
        // A dropped tag discards its attribute edits, since the span from Begin to End is replaced
        // as a whole.
        if (dropTag) {
            edits.push_back({t.Begin, t.End, QString()});
            if (IsRawTextElement(name))
                dropUntilEndOf = name.toString();
            return;
        }
        // Attribute edits come after the edits of all earlier tokens, so the list stays ascending.
        edits.insert(edits.end(), tagEdits.begin(), tagEdits.end());
        if (IsOneOf(name, {"style"}))
            styleOpen = name.toString();
    });
    // When there are no edits the input is returned unchanged, and that lets the loop in MailHtml
    // stop.
    if (edits.empty())
        return html;
    QString out;
    out.reserve(html.size());
    qsizetype copied = 0;
    for (const Edit& e : edits) {
        out += QStringView(html).mid(copied, e.begin - copied);
        out += e.text;
        copied = e.end;
    }
    out += QStringView(html).mid(copied);
    return out;
}

} // namespace

QString MailHtml(const QString& html, const QHash<QString, QString>& cidBySource, const QSet<QString>& leftOut)
{
    // What stood on both sides of a removed tag may make a tag of its own ("<" + "img src=..."):
    // the text is read again until nothing more goes.
    QString out = MailHtmlPass(html, cidBySource, leftOut);
    // Later passes get an empty content-id map, so after the first pass only removals happen. The
    // loop stops at the first pass that returns its input unchanged.
    for (QString previous = html; out != previous;) {
        previous = out;
        out = MailHtmlPass(out, {}, leftOut);
    }
    return out;
}

} // namespace htmlmail
