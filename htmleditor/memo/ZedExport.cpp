/*
 * Writes a memo's text as HTML lines or as an RTF document with its syntax colours. ForEachPiece
 * joins wrapped rows back into lines, scans each line into pieces with a scanner state carried
 * from line to line, and resolves each piece's colours and font style with PieceStyle. The HTML
 * path feeds TZedHtmlSpans, which opens a FONT tag only when the style changes, and must call
 * Finish last. The RTF path feeds TRtfWriter, which collects fonts and colours into tables while
 * writing the body, and builds the header only in Document.
 */
#include "htmleditor/memo/ZedExport.h"

#include "htmleditor/memo/ZedMemoModel.h"

TZedSpanStyle PieceStyle(const TZedPiece& piece, const TZedCustomMemoStyler* styler, const TCharStyle& urlStyle,
                         TColor fontColor, TColor bkColor)
{
    // A piece background of clNone takes the export's background colour.
    auto bgOf = [bkColor](TColor bg) { return bg == gfx::clNone ? bkColor : bg; };
    switch (piece.Kind) {
    case pkPlain:
        break;
    case pkComment:
        if (styler)
            return {styler->CommentStyle.TextColor, bgOf(styler->CommentStyle.BkColor), styler->CommentStyle.Style};
        break;
    case pkNumber:
        if (styler)
            return {styler->NumberStyle.TextColor, bgOf(styler->NumberStyle.BkColor), styler->NumberStyle.Style};
        break;
    case pkUrl:
        return {urlStyle.TextColor, bgOf(urlStyle.BkColor), urlStyle.Style};
    case pkString:
    case pkKeyword:
    case pkSymbol:
        // A style index outside the styler's styles falls back to the plain look: font colour,
        // background, no style bits.
        if (styler && piece.Style >= 0 && piece.Style < styler->AllStyles.Count()) {
            const TElementStyle* st = styler->AllStyles[piece.Style];
            return {st->Font.Color, bgOf(st->BGColor), st->Font.Style};
        }
        break;
    }
    return {fontColor, bkColor, 0};
}

QString HtmlColor(TColor color)
{
    static const char digits[] = "0123456789ABCDEF";
    const QRgb rgb = gfx::ToQColor(color).rgb();
    const int parts[3] = {qRed(rgb), qGreen(rgb), qBlue(rgb)};
    QString out(7, QLatin1Char('#'));
    for (int i = 0; i < 3; ++i) {
        // Each channel becomes two hex digits, high nibble first. Example: red 255, green 128,
        // blue 0 gives "#FF8000".
        out[1 + 2 * i] = QLatin1Char(digits[parts[i] >> 4]);
        out[2 + 2 * i] = QLatin1Char(digits[parts[i] & 15]);
    }
    return out;
}

QString HtmlEscape(QStringView text, bool quote)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"':
            // Quotation marks are only escaped when quote is set, for use inside a double-quoted
            // attribute value.
            if (quote) {
                out += QLatin1String("&quot;");
                break;
            }
            [[fallthrough]];
        default: out += c;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// HTML spans

void TZedHtmlSpans::Span(QStringView text, const TZedSpanStyle& style, bool url)
{
    // Spans are added to the last line, so with no lines at all nothing is written.
    if (Lines.isEmpty())
        return;
    QString body = HtmlEscape(text);
    if (url)
        body = QStringLiteral("<a href=\"") + HtmlEscape(text, true) + QStringLiteral("\">") + body
               + QStringLiteral("</a>");
    QString& last = Lines.last();
    // A piece with the same style as the previous tag is appended without a new tag.
    if (m_hasTag && style == m_lastStyle) {
        last += body;
        return;
    }
    QString css;
    if (style.Style & fsBold)
        css += QLatin1String("font-weight:bold;");
    if (style.Style & fsItalic)
        css += QLatin1String("font-style:italic;");
    if (style.Style & fsUnderline)
        css += QLatin1String("text-decoration:underline;");
    const QString tag = QStringLiteral("<FONT style=\"background-color: ") + HtmlColor(style.Bg)
                        + QStringLiteral(";color:") + HtmlColor(style.Fg) + QLatin1Char(';') + css
                        + QStringLiteral("\">");
    // The open tag is closed before the next one opens, so FONT tags never nest.
    if (m_hasTag)
        last += QLatin1String("</FONT>");
    last += tag + body;
    m_lastStyle = style;
    m_hasTag = true;
}

void TZedHtmlSpans::Finish()
{
    // The last open tag is closed on the last line. m_hasTag is reset, so a second call adds
    // nothing.
    if (m_hasTag && !Lines.isEmpty())
        Lines.last() += QLatin1String("</FONT>");
    m_hasTag = false;
}

// ---------------------------------------------------------------------------------------------
// RTF writer

void TRtfWriter::Control(const QString& word)
{
    m_out += word;
    // A control word must be ended before text. Text then writes a space first: "\b" followed by
    // "x" becomes "\b x".
    m_afterControl = true;
}

QString TRtfWriter::FontRef(const QString& name)
{
    int i = 0;
    for (; i < m_fonts.size(); ++i)
        if (m_fonts[i].compare(name, Qt::CaseInsensitive) == 0)
            break;
    if (i == m_fonts.size())
        m_fonts << name;
    // Fonts are matched without regard to case, and the index becomes the font number: the first
    // font added is "\f0".
    return QStringLiteral("\\f%1").arg(i);
}

int TRtfWriter::ColorNumber(TColor color)
{
    // Colours are compared by their 24-bit RGB value only. Numbers start at 1 because entry 0 of
    // the colour table is the empty default that "\cf0" and "\highlight0" select.
    const TColor rgb = gfx::ToQColor(color).rgb() & 0xFFFFFF;
    for (size_t i = 0; i < m_colors.size(); ++i)
        if (m_colors[i] == rgb)
            return int(i) + 1;
    m_colors.push_back(rgb);
    return int(m_colors.size());
}

void TRtfWriter::TextColor(TColor color)
{
    CurrentColor = color;
    Control(QLatin1String("\\cf") + QString::number(color == gfx::clNone ? 0 : ColorNumber(color)));
}

void TRtfWriter::Highlight(TColor color)
{
    CurrentHighlight = color;
    Control(QLatin1String("\\highlight") + QString::number(color == gfx::clNone ? 0 : ColorNumber(color)));
}

void TRtfWriter::Bold(bool on)
{
    BoldOn = on;
    Control(on ? QStringLiteral("\\b") : QStringLiteral("\\b0"));
}

void TRtfWriter::Italic(bool on)
{
    ItalicOn = on;
    Control(on ? QStringLiteral("\\i") : QStringLiteral("\\i0"));
}

void TRtfWriter::Underline(bool on)
{
    UnderlineOn = on;
    Control(on ? QStringLiteral("\\ul") : QStringLiteral("\\ulnone"));
}

QString TRtfWriter::HalfPoints(qreal pointSize)
{
    return QString::number(std::max(1, qRound(pointSize * 2)));
}

void TRtfWriter::FontSize(qreal pointSize)
{
    Control(QStringLiteral("\\fs") + HalfPoints(pointSize));
}

QString TRtfWriter::Escaped(QStringView text)
{
    const bool plain = std::all_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return u >= 0x20 && u < 128 && u != '{' && u != '}' && u != '\\';
    });
    if (plain)
        return text.toString();
    QString out;
    for (QChar c : text) {
        switch (c.unicode()) {
        // A carriage return becomes a paragraph and a line feed is dropped, so "\r\n" gives one
        // paragraph.
        case '\r': out += QLatin1String("\\par "); break;
        case '\n': break;
        case '{': out += QLatin1String("\\{"); break;
        case '}': out += QLatin1String("\\}"); break;
        case '\\': out += QLatin1String("\\\\"); break;
        default:
            if (c.unicode() > 127)
                out += QStringLiteral("\\u%1?").arg(int(qint16(c.unicode())));
            else if (c.unicode() < 0x20)
                out += QStringLiteral("\\'%1").arg(int(c.unicode()), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

void TRtfWriter::Text(QStringView text)
{
    if (text.isEmpty())
        return;
    if (m_afterControl)
        m_out += QLatin1Char(' ');
    m_out += Escaped(text);
    m_afterControl = false;
}

QString TRtfWriter::FieldArgument(QStringView text)
{
    // Inside a field instruction's quoted argument a backslash and a quotation mark are
    // escaped by a backslash; the result is then RTF text like any other.
    QString arg;
    for (QChar c : text) {
        // Example: C:\a"b becomes C:\\a\"b here, and Escaped then doubles each backslash again for
        // RTF.
        if (c == u'\\' || c == u'"')
            arg += u'\\';
        arg += c;
    }
    return Escaped(arg);
}

void TRtfWriter::Hyperlink(const QString& url, const QString& text, const QString& fontName, qreal pointSize,
                           TColor color)
{
    // FontRef's "\fN" minus its first two characters leaves the bare font number N, which is
    // reused in the "\af" and "\f" words.
    const QString f = FontRef(fontName).mid(2);
    const QString s = HalfPoints(pointSize);
    const QString c = QString::number(ColorNumber(color));
    m_out += QStringLiteral("{\\field{\\*\\fldinst {\\rtlch \\af") + f + QStringLiteral("\\afs") + s
             + QStringLiteral("\\ltrch \\f") + f + QStringLiteral("\\fs") + s + QStringLiteral("  HYPERLINK \"") + FieldArgument(url)
             + QStringLiteral("\" }}{\\fldrslt {\\rtlch \\af") + f + QStringLiteral("\\afs") + s
             + QStringLiteral(" \\ltrch \\f") + f + QStringLiteral("\\fs") + s + QStringLiteral("\\ul\\cf") + c
             + QLatin1Char(' ');
    // The field text already ends in a space, so Text must not add another before the link text.
    m_afterControl = false;
    Text(text);
    // Closes the result's inner group, the result group, and the field.
    m_out += QLatin1String("}}}");
    m_afterControl = false;
}

QString TRtfWriter::Document() const
{
    QString doc = QStringLiteral("{\\rtf1\\ansi\\deff0{\\fonttbl");
    for (int i = 0; i < m_fonts.size(); ++i)
        doc += QStringLiteral("{\\f%1 %2;}").arg(i).arg(Escaped(m_fonts[i]).replace(u';', QLatin1String("\\'3b")));
    // The colour table starts with an empty entry, which is colour 0; ColorNumber counts from 1.
    doc += QStringLiteral("}{\\colortbl;");
    for (TColor c : m_colors)
        doc += QStringLiteral("\\red%1\\green%2\\blue%3;").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
    doc += QLatin1Char('}') + m_out + QLatin1Char('}');
    return doc;
}

// ---------------------------------------------------------------------------------------------
// export of a memo's text

namespace {

// Calls back with every piece of every line, in order, with its style; lineDone after each line.
template <typename PieceFn, typename LineFn>
void ForEachPiece(const TZedMemoModel& memo, const TZedExportLook& look, PieceFn piece, LineFn lineDone)
{
    const TZedScanner scanner(memo);
    const TZedCustomMemoStyler* styler = memo.UseStyler() ? memo.SyntaxStyles() : nullptr;
    LineStartState state;
    std::vector<TZedPiece> pieces;
    // Lines, not rows: rows that word wrap cut from a line are joined again.
    const QStringList& rows = memo.Lines().Strings();
    for (int r = 0; r < rows.size();) {
        int e = r + 1;
        // Rows that IsWrapped marks as continuations are joined to the row before them, so the
        // scanner sees each line whole.
        while (e < rows.size() && memo.Lines().IsWrapped(e))
            ++e;
        const QString line = e == r + 1 ? rows[r] : rows.mid(r, e - r).join(QString());
        r = e;
        pieces.clear();
        // The same state goes from line to line, so a scan can carry its state over line ends.
        scanner.ScanLine(line, state, &pieces);
        for (const TZedPiece& p : pieces)
            piece(QStringView(line).mid(p.Start, p.Length), PieceStyle(p, styler, memo.UrlStyle, look.FontColor, look.BkColor),
                  p.Kind == pkUrl);
        lineDone();
    }
}

}  // namespace

QStringList ExportHtmlLines(const TZedMemoModel& memo, const TZedExportLook& look)
{
    TZedHtmlSpans html;
    // Each line end adds a fresh line, so one line too many remains at the end. It is removed
    // before Finish; an empty memo gives no lines.
    html.Lines << QString();
    ForEachPiece(
        memo, look, [&](QStringView text, const TZedSpanStyle& st, bool url) { html.Span(text, st, url); },
        [&] { html.Lines << QString(); });
    html.Lines.removeLast();
    html.Finish();
    return html.Lines;
}

QString ExportRtfDocument(const TZedMemoModel& memo, const TZedExportLook& look)
{
    TRtfWriter rtf;
    rtf.Font(look.FontName);
    rtf.FontSize(look.FontSize);
    ForEachPiece(
        memo, look,
        [&](QStringView text, const TZedSpanStyle& st, bool url) {
            if (url) {
                // A URL's background is set only around the link and the previous highlight
                // restored after, so the following plain text keeps its colour.
                const TColor saved = rtf.CurrentHighlight;
                if (memo.UrlStyle.BkColor != gfx::clNone)
                    rtf.Highlight(memo.UrlStyle.BkColor);
                rtf.Hyperlink(text.toString(), text.toString(), look.FontName, look.FontSize, memo.UrlStyle.TextColor);
                if (memo.UrlStyle.BkColor != gfx::clNone)
                    rtf.Highlight(saved);
                return;
            }
            // Colours are written for every piece. Bold, italic and underline words are only
            // written when they change.
            rtf.Highlight(st.Bg);
            rtf.TextColor(st.Fg);
            if (bool(st.Style & fsBold) != rtf.BoldOn)
                rtf.Bold(st.Style & fsBold);
            if (bool(st.Style & fsItalic) != rtf.ItalicOn)
                rtf.Italic(st.Style & fsItalic);
            if (bool(st.Style & fsUnderline) != rtf.UnderlineOn)
                rtf.Underline(st.Style & fsUnderline);
            rtf.Text(text);
        },
        [&] { rtf.Text(QStringLiteral("\r")); });
    return rtf.Document();
}
