#pragma once
// A light HTML scanner: cuts HTML text into tags, comments and text runs the way a browser does
// and collects what the tags point to (pictures, links, frames, the title, two META values).
#include <QString>
#include <QStringList>
#include <functional>

class TLocalRemote {
public:
    QStringList Local;
    QStringList Remote;
};

class TParsed {
public:
    QString Title;
    QString Keyword;
    QString Description;
    TLocalRemote HTML, Image, Media, Java, ActiveX, ASP, PHP, PERL;
    QStringList Hyperlinks, Images, EMails, HTTPlinks, FTPlinks, Locallinks, FramePages;
};

class THTMLParser {
public:
    THTMLParser() = default;

    const QStringList& HTML() const { return fHTML; }
    void SetHTML(const QStringList& lines) { fHTML = lines; }
    TParsed& Parsed() { return fParsed; }
    const TParsed& Parsed() const { return fParsed; }

    std::function<void(THTMLParser* sender, const QString& comment)> OnFoundComment;
    std::function<void(THTMLParser* sender, const QString& hyperlink)> OnFoundHyperlink;
    std::function<void(THTMLParser* sender, const QString& tag)> OnFoundTag;
    std::function<void(THTMLParser* sender, const QString& text)> OnFoundText;
    std::function<void(THTMLParser* sender, int line, int total)> OnParsing;

    // Scans the lines (joined without separators) and fills Parsed.
    void Parse();

    // ---- how a browser's tokenizer cuts HTML text

    enum class TTokenKind {
        Text,     // character data; inside SCRIPT, STYLE, TITLE, TEXTAREA, IFRAME ... all of it up to the end tag
        StartTag, // "<" and a letter
        EndTag,   // "</" and a letter
        Comment,  // "<!--" up to "-->" or "--!>" ("<!-->" and "<!--->" end at once)
        Other     // "<!...>", "<?...>", "</ ...>": ignored by browsers, up to the next ">"
    };
    struct TToken {
        TTokenKind Kind;
        qsizetype Begin, End;           // the token [Begin, End); markup from "<" up to and including ">"
        qsizetype NameBegin = 0;        // tags: the name (end tags: without the "/")
        qsizetype NameLength = 0;
        qsizetype InnerBegin = 0;       // tags: the attributes [InnerBegin, InnerEnd), the ">" excluded;
        qsizetype InnerEnd = 0;         // comments: the comment's text
    };
    // Calls visit for every token of the text, in order. A tag or comment cut off by the end of
    // the text is what a browser makes of it: an open comment runs to the end, an open tag is
    // dropped (visit is not called for it, nor for anything after it).
    static void Tokenize(QStringView text, const std::function<void(const TToken&)>& visit);

    // Tag text: what stands between "<" and ">" of a tag, the closing ">" included.
    // The name runs from the first character up to white space, ">" or a later "/", in capitals.
    static QString TagName(const QString& tagText);
    static QStringView TagNameView(QStringView tagText);
    // The value of the attribute `name` (its first occurrence, matched as a whole name ignoring
    // case, as a browser reads the tag); empty and found = false when the tag has no such attribute.
    static QString AttributeValue(const QString& tagText, const QString& name, bool* found = nullptr);

    // One attribute of a tag: positions within the text; value length 0 for a bare name.
    struct AttributeSpan {
        qsizetype nameBegin, nameLength, valueBegin, valueLength;
        qsizetype end; // behind the attribute (its closing quote included)
    };
    // Calls visit for every attribute of the tag text text[begin, end) (from the tag's name on,
    // without the closing ">"), in order; visit returns false to stop.
    template <class Visit>
    static void ForEachAttribute(QStringView text, qsizetype begin, qsizetype end, Visit&& visit);
    // Reads attributes from `from` (behind the tag name) as a browser does, up to the ">" that
    // ends the tag; returns its position, or -1 when the text ends first. visit as above.
    template <class Visit>
    static qsizetype ScanAttributes(QStringView text, qsizetype from, qsizetype limit, Visit&& visit);

    static bool IsHtmlSpace(QChar c)
    {
        const char16_t u = c.unicode();
        return u == ' ' || u == '\t' || u == '\n' || u == '\f' || u == '\r';
    }

private:
    void HandleText(const QString& text);
    void HandleTag(const QString& tagText);
    void HandleComment(const QString& comment);
    void HandleLink(const QString& link);

    QStringList fHTML;
    TParsed fParsed;
    int fLastLine = 0;
    int fLine = 0;
    int fLineCount = 0;
    QString fTitleBuffer;
    QString fTitleEnd;
    bool fTitleMode = false;
};

template <class Visit>
qsizetype THTMLParser::ScanAttributes(QStringView text, qsizetype from, qsizetype limit, Visit&& visit)
{
    qsizetype i = from;
    bool stopped = false;
    auto report = [&](const AttributeSpan& a) {
        if (!stopped && !visit(a))
            stopped = true;
    };
    for (;;) {
        while (i < limit && IsHtmlSpace(text[i]))
            ++i;
        if (i >= limit)
            return -1;
        const QChar c = text[i];
        if (c == u'>')
            return i;
        if (c == u'/') { // "/" before ">" closes the tag; elsewhere it is passed
            ++i;
            continue;
        }
        // The name: its first character is taken whatever it is (also "=" or a quote).
        AttributeSpan a{i, 0, 0, 0, 0};
        ++i;
        while (i < limit && !IsHtmlSpace(text[i]) && text[i] != u'/' && text[i] != u'>' && text[i] != u'=')
            ++i;
        a.nameLength = i - a.nameBegin;
        a.valueBegin = i;
        a.end = i;
        qsizetype j = i;
        while (j < limit && IsHtmlSpace(text[j]))
            ++j;
        if (j >= limit || text[j] != u'=') {
            report(a);
            i = j;
            continue;
        }
        ++j;
        while (j < limit && IsHtmlSpace(text[j]))
            ++j;
        if (j >= limit)
            return -1;
        const QChar q = text[j];
        if (q == u'"' || q == u'\'') {
            const qsizetype close = text.first(limit).indexOf(q, j + 1);
            if (close < 0) { // the text ends inside the value
                a.valueBegin = j + 1;
                a.valueLength = limit - a.valueBegin;
                a.end = limit;
                report(a);
                return -1;
            }
            a.valueBegin = j + 1;
            a.valueLength = close - a.valueBegin;
            a.end = close + 1;
            i = close + 1;
        } else if (q == u'>') {
            a.valueBegin = j;
            a.end = j;
            report(a);
            return j;
        } else {
            a.valueBegin = j;
            while (j < limit && !IsHtmlSpace(text[j]) && text[j] != u'>')
                ++j;
            a.valueLength = j - a.valueBegin;
            a.end = j;
            i = j;
        }
        report(a);
    }
}

template <class Visit>
void THTMLParser::ForEachAttribute(QStringView text, qsizetype begin, qsizetype end, Visit&& visit)
{
    qsizetype i = begin;
    // pass the tag name
    while (i < end && !IsHtmlSpace(text[i]) && !(text[i] == u'/' && i > begin) && text[i] != u'>')
        ++i;
    ScanAttributes(text, i, end, visit);
}
