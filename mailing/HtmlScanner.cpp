/*
 * Splits HTML text into tokens with offsets and, on top of them, collects the links, pictures,
 * frames, title and meta keywords of a document. Tokenize walks the text once and hands each run
 * of text, start tag, end tag, comment or other markup to a visitor. It returns the content of
 * raw-text elements such as SCRIPT or STYLE as a single text run. Parse joins the stored lines,
 * drives Tokenize and reports progress for each character through OnParsing. It sends text to
 * HandleText, comments to HandleComment and all other markup to HandleTag, which fills fParsed and
 * the title state using AttributeValue and HandleLink.
 */
#include "mailing/HtmlScanner.h"

namespace {

bool IsAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// Elements whose content a browser reads as text up to their end tag.
bool IsRawTextElement(QStringView name)
{
    // PLAINTEXT is included; for it, Tokenize runs the content to the end of the text.
    static const char* const names[] = {"script", "style", "title", "textarea", "xmp", "iframe", "noembed",
                                        "noframes", "plaintext"};
    for (const char* n : names)
        if (name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Where "</name" followed by white space, "/" or ">" begins at or after from; -1 when nowhere.
qsizetype FindEndTag(QStringView text, qsizetype from, QStringView name)
{
    // Each "</" is tested in turn: "</style>", "</STYLE " and "</style/" match "style", but
    // "</styles>" does not. Once the name would run past the end, no later "</" can fit either, so
    // the search stops.
    for (qsizetype i = text.indexOf(QLatin1String("</"), from); i >= 0; i = text.indexOf(QLatin1String("</"), i + 2)) {
        const qsizetype after = i + 2 + name.size();
        if (after > text.size())
            return -1;
        if (text.mid(i + 2, name.size()).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (after == text.size() || THTMLParser::IsHtmlSpace(text[after]) || text[after] == u'/' || text[after] == u'>')
            return i;
    }
    return -1;
}

} // namespace

void THTMLParser::Tokenize(QStringView text, const std::function<void(const TToken&)>& visit)
{
    const qsizetype n = text.size();
    qsizetype textStart = 0;
    qsizetype i = 0;
    // Text runs are handed on lazily. textStart marks where the current run began, and flushText
    // emits the run only when something ends it and it is not empty.
    auto flushText = [&](qsizetype upTo) {
        if (upTo > textStart)
            visit(TToken{TTokenKind::Text, textStart, upTo});
    };
    // "<!...", "<?...", "</ ...": up to the next ">" or the end.
    auto other = [&](qsizetype lt, qsizetype contentBegin) {
        // Other tokens carry no name. Their inner span runs from contentBegin to the '>', or to
        // the end of the text when there is no '>'.
        const qsizetype gt = text.indexOf(u'>', contentBegin);
        const qsizetype end = gt < 0 ? n : gt + 1;
        visit(TToken{TTokenKind::Other, lt, end, 0, 0, contentBegin, gt < 0 ? n : gt});
        return end;
    };
    while (i < n) {
        const qsizetype lt = text.indexOf(u'<', i);
        // A '<' as the last character, or no further '<', leaves the rest as text, which is
        // flushed after the loop.
        if (lt < 0 || lt + 1 >= n)
            break;
        const QChar c = text[lt + 1];
        // A tag needs an ASCII letter right after "<" or "</", so "< b>" and "<1" stay text.
        if (IsAsciiLetter(c) || (c == u'/' && lt + 2 < n && IsAsciiLetter(text[lt + 2]))) {
            const bool endTag = c == u'/';
            const qsizetype nameBegin = lt + (endTag ? 2 : 1);
            qsizetype j = nameBegin;
            while (j < n && !IsHtmlSpace(text[j]) && text[j] != u'/' && text[j] != u'>')
                ++j;
            // The attributes are scanned with a visitor that accepts everything, only to find the
            // '>' that ends the tag; a negative result means there is none.
            const qsizetype gt = ScanAttributes(text, j, n, [](const AttributeSpan&) { return true; });
            flushText(lt);
            if (gt < 0)
                return; // a tag cut off by the end of the text is dropped
            // A tag token spans from '<' to just past '>'. Its inner span runs from the end of the
            // name to the '>'.
            TToken tag{endTag ? TTokenKind::EndTag : TTokenKind::StartTag, lt, gt + 1, nameBegin, j - nameBegin, j, gt};
            visit(tag);
            i = textStart = gt + 1;
            const QStringView name = text.mid(nameBegin, j - nameBegin);
            // After a raw-text start tag, everything up to the matching end tag is one text token,
            // markup included: "<script>if(a<b)</script>" gives the text "if(a<b)". Without an end
            // tag, and always for PLAINTEXT, the text runs to the end.
            if (!endTag && IsRawTextElement(name)) {
                qsizetype close = name.compare(QLatin1String("plaintext"), Qt::CaseInsensitive) == 0
                                      ? -1 : FindEndTag(text, i, name);
                if (close < 0)
                    close = n;
                flushText(close);
                i = textStart = close;
            }
            continue;
        }
        if (c == u'/') {
            flushText(lt);
            if (lt + 2 >= n) { // "</" at the very end is text
                textStart = lt;
                break;
            }
            if (text[lt + 2] == u'>') { // "</>" is dropped
                i = textStart = lt + 3;
                continue;
            }
            // Any other "</", such as "</ x>" or "</1>", becomes an Other token up to the next
            // '>'.
            i = textStart = other(lt, lt + 2);
            continue;
        }
        if (c == u'!') {
            flushText(lt);
            // A comment ends at the first "-->" or "--!>" after "<!--", and the inner span leaves
            // out the dashes. "<!---->" gives an empty inner span.
            if (text.mid(lt + 2, 2) == QLatin1String("--")) {
                const qsizetype k = lt + 4;
                qsizetype contentEnd = -1, end = -1;
                if (k < n && text[k] == u'>') { // "<!-->"
                    contentEnd = k;
                    end = k + 1;
                } else if (k + 1 < n && text[k] == u'-' && text[k + 1] == u'>') { // "<!--->"
                    contentEnd = k;
                    end = k + 2;
                } else {
                    for (qsizetype p = text.indexOf(QLatin1String("--"), k); p >= 0;
                         p = text.indexOf(QLatin1String("--"), p + 1)) {
                        if (p + 2 < n && text[p + 2] == u'>') {
                            contentEnd = p;
                            end = p + 3;
                            break;
                        }
                        if (p + 3 < n && text[p + 2] == u'!' && text[p + 3] == u'>') {
                            contentEnd = p;
                            end = p + 4;
                            break;
                        }
                    }
                }
                if (end < 0) // an open comment runs to the end
                    contentEnd = end = n;
                visit(TToken{TTokenKind::Comment, lt, end, 0, 0, std::min(k, n), contentEnd});
                i = textStart = end;
                continue;
            }
            i = textStart = other(lt, lt + 2);
            continue;
        }
        if (c == u'?') {
            flushText(lt);
            i = textStart = other(lt, lt + 1);
            continue;
        }
        // i moves past the '<' while textStart stays put, so the '<' remains part of the
        // surrounding text run.
        i = lt + 1; // "<" that begins nothing is text
    }
    // Flushes the text after the last markup, or the whole text when there was no markup.
    flushText(n);
}

void THTMLParser::Parse()
{
    TParsed& p = fParsed;
    p.Hyperlinks.clear();
    p.Images.clear();
    p.EMails.clear();
    p.HTTPlinks.clear();
    p.FTPlinks.clear();
    p.Locallinks.clear();
    p.FramePages.clear();

    // The lines are one text: a tag may run over a line break of the list.
    const QString text = fHTML.join(QString());
    // lineEnds holds the running character total after each line, which maps an offset to the
    // first line whose end lies above it. fLastLine becomes the 1-based number of the last
    // non-empty line.
    fLineCount = int(fHTML.size());
    std::vector<qsizetype> lineEnds;
    lineEnds.reserve(size_t(fHTML.size()));
    qsizetype total = 0;
    for (const QString& line : fHTML) {
        total += line.size();
        lineEnds.push_back(total);
        if (!line.isEmpty())
            fLastLine = int(lineEnds.size());
    }
    // OnParsing comes for every character, before what the character ends is handled.
    qsizetype reported = 0;
    fLine = 0;
    auto progress = [&](qsizetype upTo) {
        if (!OnParsing) {
            reported = upTo;
            return;
        }
        for (; reported < upTo; ++reported) {
            while (fLine < fLineCount && reported >= lineEnds[size_t(fLine)])
                ++fLine;
            OnParsing(this, fLine + 1, fLineCount);
        }
    };
    QString pendingText; // handed on when markup follows it; a run at the very end is not
    Tokenize(text, [&](const TToken& t) {
        progress(t.End);
        if (t.Kind == TTokenKind::Text) {
            pendingText = text.mid(t.Begin, t.End - t.Begin);
            return;
        }
        // Text is handed on only when the next comment or tag arrives, so text after the last
        // markup never reaches HandleText.
        if (!pendingText.isEmpty()) {
            HandleText(pendingText);
            pendingText.clear();
        }
        if (t.Kind == TTokenKind::Comment)
            HandleComment(text.mid(t.InnerBegin, t.InnerEnd - t.InnerBegin));
        else
            HandleTag(text.mid(t.Begin + 1, t.End - t.Begin - 1));
    });
    // Reports the characters after the last token, so by the end OnParsing has been called once
    // per character.
    progress(text.size());
}

void THTMLParser::HandleText(const QString& text)
{
    // Inside a TITLE, the text is kept for the title instead of reaching OnFoundText, and each
    // call replaces the buffer.
    if (fTitleMode)
        fTitleBuffer = text;
    else if (OnFoundText)
        OnFoundText(this, text);
}

void THTMLParser::HandleComment(const QString& comment)
{
    // One leading space of the comment content is dropped, so "<!-- note -->" reports "note ".
    if (OnFoundComment)
        OnFoundComment(this, comment.startsWith(u' ') ? comment.mid(1) : comment);
}

QStringView THTMLParser::TagNameView(QStringView tagText)
{
    qsizetype i = 0;
    while (i < tagText.size()) {
        const QChar c = tagText.at(i);
        // A '/' at the start belongs to the name, so the end-tag text "/TITLE>" gives "/TITLE"; a
        // later '/' ends the name, as in "br/".
        if (IsHtmlSpace(c) || c == u'>' || (c == u'/' && i > 0))
            break;
        ++i;
    }
    return tagText.left(i);
}

QString THTMLParser::TagName(const QString& tagText)
{
    return TagNameView(tagText).toString().toUpper();
}

QString THTMLParser::AttributeValue(const QString& tagText, const QString& name, bool* found)
{
    // A trailing '>' is left out of the scan. The first attribute whose name matches, ignoring
    // case, wins and stops the scan, and its value is returned raw without decoding character
    // references. When the attribute is absent the result is empty and found is false, so callers
    // can tell an empty value from a missing one.
    qsizetype end = tagText.size();
    if (end > 0 && tagText.at(end - 1) == u'>')
        --end;
    QString value;
    bool hit = false;
    ForEachAttribute(tagText, 0, end, [&](const AttributeSpan& a) {
        if (a.nameLength == name.size()
            && QStringView(tagText).mid(a.nameBegin, a.nameLength).compare(name, Qt::CaseInsensitive) == 0) {
            hit = true;
            value = tagText.mid(a.valueBegin, a.valueLength);
            return false;
        }
        return true;
    });
    if (found)
        *found = hit;
    return value;
}

void THTMLParser::HandleLink(const QString& link)
{
    TParsed& p = fParsed;
    // Scheme tests use an upper-cased copy, while every list gets the link as written.
    const QString up = link.toUpper();
    QString file = link;
    const qsizetype protocol = up.indexOf(QLatin1String("://"));
    if (protocol >= 0)
        file = link.mid(protocol + 3);
    else if (up.contains(QLatin1String("MAILTO:")))
        file = link.mid(7);
    const qsizetype slash = file.lastIndexOf(u'/');
    if (slash >= 0)
        file = file.mid(slash + 1);
    QString ext;
    if (file.contains(u'.')) {
        const qsizetype q = file.indexOf(u'?');
        if (q >= 0)
            file = file.left(q);
        const qsizetype dot = file.lastIndexOf(u'.');
        if (dot >= 0)
            ext = file.mid(dot).toUpper();
    }
    auto in = [&ext](std::initializer_list<const char*> list) {
        for (const char* e : list)
            if (ext == QLatin1String(e))
                return true;
        return false;
    };
    TLocalRemote* kind = nullptr;
    // Extensions are compared whole, except that HTM and PHP match as substrings, so ".SHTML" and
    // ".PHP3" also count.
    if (ext.contains(QLatin1String("HTM")))
        kind = &p.HTML;
    else if (in({".JPG", ".JPEG", ".GIF", ".TIF", ".PCX", ".PNG", ".BMP"}))
        kind = &p.Image;
    else if (in({".AVI", ".MP3", ".AU", ".MOV", ".MPG", ".MPEG"}))
        kind = &p.Media;
    else if (in({".JS", ".CLASS", ".JAVA"}))
        kind = &p.Java;
    else if (in({".ASP"}))
        kind = &p.ASP;
    else if (in({".PL", ".CGI"}))
        kind = &p.PERL;
    else if (ext.contains(QLatin1String("PHP")))
        kind = &p.PHP;
    else if (in({".CAB"}))
        kind = &p.ActiveX;
    if (kind)
        (up.contains(QLatin1String("HTTP://")) ? kind->Remote : kind->Local).append(link);

    // At most one of the scheme lists takes the link, and only a link with some other "://" scheme
    // reaches OnFoundHyperlink. Hyperlinks gets every link.
    if (up.contains(QLatin1String("MAILTO:")))
        p.EMails.append(link.mid(7));
    else if (up.contains(QLatin1String("FTP://")))
        p.FTPlinks.append(link);
    else if (up.contains(QLatin1String("HTTP://")))
        p.HTTPlinks.append(link);
    else if (!up.contains(QLatin1String("://")))
        p.Locallinks.append(link);
    else if (OnFoundHyperlink)
        OnFoundHyperlink(this, link);
    p.Hyperlinks.append(link);
}

void THTMLParser::HandleTag(const QString& tagText)
{
    TParsed& p = fParsed;
    // Inside a TITLE, any tag whose upper-cased text does not contain "/TITLE" is kept in the
    // title text instead of being handled.
    if (fTitleMode && !tagText.toUpper().contains(fTitleEnd)) {
        fTitleBuffer += u'<' + tagText + u'>';
        return;
    }
    // OnFoundTag sees every tag before it is interpreted.
    if (OnFoundTag)
        OnFoundTag(this, tagText);
    const QStringView name = TagNameView(tagText);
    const auto is = [&name](const char* n) { return name.compare(QLatin1String(n), Qt::CaseInsensitive) == 0; };
    if (is("A")) {
        HandleLink(AttributeValue(tagText, QStringLiteral("href")));
    } else if (is("IMG")) {
        // An IMG without src still adds an empty entry, while BODY and TD add one only when the
        // attribute is present, even if it is empty.
        p.Images.append(AttributeValue(tagText, QStringLiteral("src")));
    } else if (is("BODY") || is("TD")) {
        bool found = false;
        const QString value = AttributeValue(tagText, QStringLiteral("background"), &found);
        if (found)
            p.Images.append(value);
    } else if (is("FRAME")) {
        p.FramePages.append(AttributeValue(tagText, QStringLiteral("src")));
    } else if (is("META")) {
        // Only the first name attribute is compared, upper-cased, so "keyword" and "Description"
        // both match.
        const QString metaName = AttributeValue(tagText, QStringLiteral("name")).toUpper();
        if (metaName == QLatin1String("KEYWORD"))
            p.Keyword = AttributeValue(tagText, QStringLiteral("content"));
        else if (metaName == QLatin1String("DESCRIPTION"))
            p.Description = AttributeValue(tagText, QStringLiteral("content"));
    } else if (is("TITLE")) {
        // TITLE switches title mode on; the matching "/TITLE" end tag stores the buffer as the
        // title and clears the title state.
        fTitleMode = true;
        fTitleEnd = QStringLiteral("/TITLE");
    } else if (is("/TITLE")) {
        fTitleMode = false;
        p.Title = fTitleBuffer;
        fTitleBuffer.clear();
        fTitleEnd.clear();
    }
}
