// HTML spans and RTF of the memo's text; the RTF is read back by AbiWord.
#include "htmleditor/memo/ZedExport.h"
#include "htmleditor/memo/ZedMemo.h"
#include "htmleditor/memo/ZedMemoModel.h"
#include "tests/memo/MemoTestUtil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// The expected HTML shows two rules: a span whose style equals the one before continues the open
// FONT tag, and all span text is escaped, including an already escaped "&amp;", which becomes
// "&amp;amp;".
TEST(HtmlExport, ColoursEscapesAndJoinedSpans)
{
    // The colour integer's lowest byte is printed as the first hex pair: 0xFF0000 yields #0000FF
    // and 0x00FF80 yields #80FF00.
    EXPECT_EQ(HtmlColor(0xFF0000), QStringLiteral("#0000FF"));
    EXPECT_EQ(HtmlColor(0x00FF80), QStringLiteral("#80FF00"));

    TZedHtmlSpans html;
    // Span appends to the last entry of Lines, so the list needs one line before the first Span.
    html.Lines << QString();
    const TZedSpanStyle plain{gfx::clBlack, gfx::clWhite, 0};
    // By the byte order checked above, 0x0000FF prints as #FF0000, which is the colour in the
    // second expected tag.
    const TZedSpanStyle bold{0x0000FF, gfx::clWhite, fsBold | fsItalic | fsUnderline};
    html.Span(QStringLiteral("a &amp; "), plain, false);
    html.Span(QStringLiteral("<b>"), plain, false);  // equal tags: one FONT
    html.Span(QStringLiteral("key"), bold, false);
    // The last argument marks a link. Its text goes inside an anchor whose href has the quotes
    // escaped as &quot;, while the visible text keeps them unescaped, as the expected string
    // shows.
    html.Span(QStringLiteral("http://x?a=\"1\""), plain, true);
    // Finish closes the FONT tag that is still open; without it the expected line would end in
    // "</a>".
    html.Finish();
    const QString tagPlain = QStringLiteral("<FONT style=\"background-color: #FFFFFF;color:#000000;\">");
    EXPECT_EQ(html.Lines, QStringList{
        tagPlain + QStringLiteral("a &amp;amp; &lt;b&gt;</FONT>")
        + QStringLiteral("<FONT style=\"background-color: #FFFFFF;color:#FF0000;font-weight:bold;font-style:italic;"
                         "text-decoration:underline;\">key</FONT>")
        + tagPlain + QStringLiteral("<a href=\"http://x?a=&quot;1&quot;\">http://x?a=\"1\"</a></FONT>")});

    // With the styler set, ExportHtmlLines gives one HTML string per model line, and the URL in
    // the first line comes out as an anchor.
    TZedMemoModel m;
    TZedWebMemoStyler styler;
    m.SetSyntaxStyles(&styler);
    m.SetLines({QStringLiteral("see http://x"), QString()});
    const QStringList lines = ExportHtmlLines(m, TZedExportLook{});
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("<a href=\"http://x\">http://x</a>"))) << lines[0].toStdString();
    // An empty line adds nothing; the one open tag is closed at the end of the export.
    EXPECT_FALSE(lines[0].endsWith(QStringLiteral("</FONT>")));
    // The second line's text is empty, so all it holds is the closing tag that the export adds at
    // its end.
    EXPECT_EQ(lines[1], QStringLiteral("</FONT>"));
}

TEST(RtfWriter, TextControlWordsAndHyperlink)
{
    TRtfWriter w;
    // Braces and backslashes get a backslash before them, and the CR LF pair becomes one "\par "
    // paragraph mark, not two.
    w.Text(QStringLiteral("a{b}\\c\r\n"));
    EXPECT_EQ(w.Body(), QStringLiteral("a\\{b\\}\\\\c\\par "));

    TRtfWriter c;
    // Bold writes "\b " and Bold(false) writes "\b0 ". The trailing blank ends the control word,
    // so the following text is not read as part of it.
    c.Bold(true);
    c.Text(QStringLiteral("x"));
    c.Bold(false);
    c.Text(QStringLiteral("Grüße €"));
    EXPECT_EQ(c.Body(), QStringLiteral("\\b x\\b0 Gr\\u252?\\u223?e \\u8364?"));
    // clNone as highlight gives "\highlight0", table entry 0. The same colour set twice writes
    // "\cf1" twice, so repeats are not dropped, but the colour holds only one table index.
    c.Highlight(gfx::clNone);
    c.TextColor(0x0000FF);
    c.TextColor(0x0000FF);
    EXPECT_TRUE(c.Body().endsWith(QStringLiteral("\\highlight0\\cf1\\cf1")));

    TRtfWriter h;
    // The first colour used gets index 1, because index 0 of the colour table is the empty default
    // entry, as the ";" right after "\colortbl" in Document shows.
    h.TextColor(0x00FF00);  // colour 1
    // Size 10 appears as \fs20 and \afs20, in half points. The link colour 0xFF0000 becomes entry
    // 2 with \red0\green0\blue255, the same lowest-byte-first order as HtmlColor.
    h.Hyperlink(QStringLiteral("http://x"), QStringLiteral("http://x"), QStringLiteral("Courier New"), 10, 0xFF0000);
    EXPECT_EQ(h.Body(), QStringLiteral("\\cf1{\\field{\\*\\fldinst {\\rtlch \\af0\\afs20\\ltrch \\f0\\fs20  HYPERLINK "
                                       "\"http://x\" }}{\\fldrslt {\\rtlch \\af0\\afs20 \\ltrch \\f0\\fs20\\ul\\cf2 "
                                       "http://x}}}"));
    // Document wraps the body in the header, a font table, and the colour table in the order in
    // which colours were first used.
    EXPECT_EQ(h.Document(), QStringLiteral("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Courier New;}}{\\colortbl;"
                                           "\\red0\\green255\\blue0;\\red0\\green0\\blue255;}")
                                + h.Body() + QStringLiteral("}"));
    // Every text is escaped: a link's address (for RTF and for the field's quoted argument) and
    // font names; the groups stay balanced.
    TRtfWriter e;
    // A ';' in a font name would end its font table entry, so it is written as the hex escape
    // \'3b; braces and the backslash get a backslash.
    e.Font(QStringLiteral("Fancy{Font};\\"));
    e.Hyperlink(QStringLiteral("http://a.de/}}}x\\y{z\"q"), QStringLiteral("http://a.de/}}}x\\y{z\"q"),
                QStringLiteral("Courier New"), 10, 0xFF0000);
    e.Text(QStringLiteral("Ende\t"));
    EXPECT_TRUE(e.Body().contains(QStringLiteral("HYPERLINK \"http://a.de/\\}\\}\\}x\\\\\\\\y\\{z\\\\\"q\" }")))
        << e.Body().toStdString();
    // The shown link text is escaped only once, for RTF: the backslash is doubled and the quote
    // stays as it is.
    EXPECT_TRUE(e.Body().contains(QStringLiteral(" http://a.de/\\}\\}\\}x\\\\y\\{z\"q}}}"))) << e.Body().toStdString();
    const QString doc = e.Document();
    EXPECT_TRUE(doc.contains(QStringLiteral("{\\f0 Fancy\\{Font\\}\\'3b\\\\;}"))) << doc.toStdString();
    // A tab is written as the hex escape \'09, not as a raw control character.
    EXPECT_TRUE(doc.contains(QStringLiteral("Ende\\'09"))) << doc.toStdString();
    // The loop counts group depth; a backslash skips the next character, so escaped braces like \{
    // never count.
    int depth = 0;
    for (int i = 0; i < doc.size(); ++i) {
        if (doc[i] == u'\\') {
            ++i; // an escaped character or the first letter of a control word
            continue;
        }
        depth += doc[i] == u'{' ? 1 : doc[i] == u'}' ? -1 : 0;
        // The depth must stay above zero until the final brace, and the 1 added at the last index
        // lets that brace bring it to 0. Example: "{a}" gives depths 1, 1 and then 0 at the last
        // index, where 0 + 1 > 0 holds.
        ASSERT_GT(depth + (i + 1 == doc.size() ? 1 : 0), 0) << "group closed early at " << i << ": " << doc.toStdString();
    }
    EXPECT_EQ(depth, 0);
}

TEST(RtfExport, AbiWordReadsTheTextAndTheColours)
{
    // The test needs the abiword program on the PATH; without it the test is skipped, not failed.
    const QString abiword = QStandardPaths::findExecutable(QStringLiteral("abiword"));
    if (abiword.isEmpty())
        GTEST_SKIP() << "abiword is not installed (scripts/setup installs it)";
    TZedMemoModel m;
    TZedWebMemoStyler styler;
    m.SetSyntaxStyles(&styler);
    // The lines mix non-ASCII letters, the euro sign, a function keyword, an HTML comment, braces,
    // and a link whose address holds braces and a backslash, so every RTF escape is exercised
    // through a real reader.
    m.SetLines({QStringLiteral("Grüße € alert"), QStringLiteral("<!-- note --> {x}"),
                QStringLiteral("see http://a.de/}}}x\\y{z"), QStringLiteral("Schluss")});
    const QString rtf = ExportRtfDocument(m, TZedExportLook{});

    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("memo.rtf"));
    QFile f(in);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(rtf.toLatin1());  // RTF is 7-bit: every other character is escaped
    f.close();
    // convert runs abiword with --to=<ext> in the temporary directory and reads back memo.<ext> as
    // UTF-8. A failure is recorded by EXPECT, and the empty string returned makes the later checks
    // fail with the output printed.
    auto convert = [&](const QString& to) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(abiword, {QStringLiteral("--to=") + to, in});
        // waitForFinished gives up after 60 seconds and then returns false.
        EXPECT_TRUE(p.waitForFinished(60000));
        QFile out(dir.filePath(QStringLiteral("memo.") + to));
        EXPECT_TRUE(out.open(QIODevice::ReadOnly)) << to.toStdString();
        return QString::fromUtf8(out.readAll());
    };
    const QString text = convert(QStringLiteral("txt"));
    EXPECT_TRUE(text.contains(QStringLiteral("Grüße € alert"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<!-- note --> {x}"))) << text.toStdString();
    // a link's address with braces and a backslash breaks nothing that follows
    EXPECT_TRUE(text.contains(QStringLiteral("Schluss"))) << text.toStdString();
    // The output is lower-cased, so the colour hex digits compare whatever case abiword writes
    // them in.
    const QString html = convert(QStringLiteral("html")).toLower();
    // "alert" is a function keyword (green, bold); the comment is silver.
    EXPECT_TRUE(html.contains(QStringLiteral("#008000"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("#c0c0c0"))) << html.toStdString();
}

// The memo's font is sized in pixels; the RTF carries its size in points by the screen's
// resolution (twice that in half points), and AbiWord reads that size back for the text.
TEST(RtfExport, TheMemoFontSizeInPoints)
{
    TZedMemo memo;
    memo.SetLines({QStringLiteral("Hallo alert"), QStringLiteral("see http://a.de")});
    // The memo widget's vertical logical DPI converts pixel sizes to points: points = pixels * 72
    // / dpi.
    const int dpi = memo.logicalDpiY();
    ASSERT_GT(dpi, 0);
    struct Case {
        QFont font;
        int halfPoints;
    };
    QFont points = memo.Font();
    points.setPointSize(11);
    // Each case pairs a font with its expected \fs value in half points. At 96 dpi, 13 pixels give
    // 2 * 13 * 72 / 96 = 19.5, rounded to 20; 16 pixels give 24; an 11 point font gives 22 at any
    // dpi.
    const std::vector<Case> cases = {
        {memo.Font(), qRound(2 * 13 * 72.0 / dpi)},  // the memo's own font, 13 pixels
        {gfx::FixedPitchFont(QStringLiteral("Courier New"), 16), qRound(2 * 16 * 72.0 / dpi)},
        {points, 22},
    };
    const QString abiword = QStandardPaths::findExecutable(QStringLiteral("abiword"));
    for (const Case& c : cases) {
        memo.SetFont(c.font);
        const QString rtf = memo.ExportRtf();
        const QString fs = QStringLiteral("\\fs%1").arg(c.halfPoints);
        // The size word must be followed by a blank or by another control word, so "\fs2" found as
        // a prefix of "\fs20" does not satisfy the check.
        EXPECT_TRUE(rtf.contains(fs + QLatin1Char(' ')) || rtf.contains(fs + QLatin1Char('\\')))
            << fs.toStdString() << " in " << rtf.toStdString();
        EXPECT_FALSE(rtf.contains(QStringLiteral("\\fs2 ")));
        // The two \afs words are the ones in the hyperlink field's instruction and result groups,
        // as the RtfWriter test shows; the link in the second line supplies them.
        EXPECT_EQ(rtf.count(QStringLiteral("\\afs%1").arg(c.halfPoints)), 2);  // the link field
        const QString out = qEnvironmentVariable("QLY_SCREENSHOT_DIR");
        // The file is saved only when QLY_SCREENSHOT_DIR is set, and only for the first case.
        if (!out.isEmpty() && c.halfPoints == cases.front().halfPoints) {  // for reading it back by hand
            QDir().mkpath(out);
            QFile keep(out + QStringLiteral("/memo-export.rtf"));
            if (keep.open(QIODevice::WriteOnly))
                keep.write(rtf.toLatin1());
        }
        // Without abiword the sizes are checked in the RTF text only; the skip is reported after
        // the loop, so all cases still run.
        if (abiword.isEmpty())
            continue;
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("memo.rtf")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(rtf.toLatin1());
        f.close();
        QProcess p;
        p.setWorkingDirectory(dir.path());
        // Converting to AbiWord's own abw format keeps each run's properties, including font-size
        // in points.
        p.start(abiword, {QStringLiteral("--to=abw"), f.fileName()});
        ASSERT_TRUE(p.waitForFinished(60000));
        QFile abw(dir.filePath(QStringLiteral("memo.abw")));
        ASSERT_TRUE(abw.open(QIODevice::ReadOnly));
        const QString doc = QString::fromUtf8(abw.readAll());
        // The pattern matches the character run whose text starts with "Hallo", the first line,
        // and captures its font-size number.
        const QRegularExpressionMatch run =
            QRegularExpression(QStringLiteral("<c props=\"[^\"]*font-size:([0-9.]+)pt[^\"]*\">Hallo")).match(doc);
        ASSERT_TRUE(run.hasMatch()) << doc.toStdString();
        // AbiWord's point value must be half the written half points; for example, 20 half points
        // read back as 10pt.
        EXPECT_DOUBLE_EQ(run.captured(1).toDouble(), c.halfPoints / 2.0) << doc.toStdString();
    }
    if (abiword.isEmpty())
        GTEST_SKIP() << "abiword is not installed (scripts/setup installs it): the sizes were not read back";
}
