// The RTF reader and writer of grid cells, also against AbiWord as the peer that reads and writes
// RTF of its own.
#include "grid/ZodUvuz.h"
#include "grid/richtext/RichText.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

using grid::richtext::ReadRtf;
using grid::richtext::WriteRtf;

namespace {

// The peer tests look for AbiWord only at this path, and each of them skips when no file exists
// here, so the suite still runs on machines without it.
const char* const AbiWord = "/usr/bin/abiword";

// Converts a file with AbiWord (`--to=rtf` / `--to=txt`); empty on failure.
QByteArray abiwordConvert(const QTemporaryDir& dir, const QString& inName, const QByteArray& in, const char* to)
{
    const QString inPath = dir.filePath(inName);
    // The output name comes from `to`: for example "rtf" gives "out.rtf" in the same temporary
    // directory, next to the input written under `inName`.
    const QString outPath = dir.filePath(QStringLiteral("out.") + QLatin1String(to));
    QFile f(inPath);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(in);
    f.close();
    QProcess p;
    p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    p.start(QString::fromLatin1(AbiWord), {QStringLiteral("--to=") + QLatin1String(to),
                                           QStringLiteral("--to-name=") + outPath, inPath});
    // The wait is capped at 60000 ms. A timeout or a nonzero exit code gives an empty array, and
    // the callers' own checks then fail on it: the RTF prefix in one test, the text comparison in
    // the other.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    QFile o(outPath);
    // A run that exits cleanly but leaves no output file also yields an empty array.
    return o.open(QIODevice::ReadOnly) ? o.readAll() : QByteArray();
}

// The fragment of the document that holds `text`.
QTextCharFormat formatOf(const QTextDocument& doc, const QString& text)
{
    // Blocks are walked in document order, then their fragments, and the first fragment whose text
    // contains `text` wins. A needle that also occurs in an earlier fragment therefore returns
    // that fragment's format.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(text))
                return it.fragment().charFormat();
    // This is a nonfatal failure: the default format returned lets the caller's checks run on and
    // report their own mismatches as well.
    ADD_FAILURE() << "no fragment holds " << text.toStdString();
    return {};
}

QString plain(const QByteArray& rtf)
{
    QTextDocument doc;
    ReadRtf(rtf, doc);
    return doc.toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

} // namespace

TEST(RichTextPeer, AbiWordRtfLoadsWithTextAndFormats)
{
    if (!QFile::exists(QString::fromLatin1(AbiWord)))
        GTEST_SKIP() << "abiword is not installed (scripts/packages.txt)";
    QTemporaryDir dir;
    const QByteArray html =
        "<html><head><meta charset=\"utf-8\"></head><body>"
        "<p><b>Fett</b> und <i>kursiv</i> <span style=\"color:#ff0000\">rot</span></p>"
        "<p>Gr\xc3\xbc\xc3\x9f" "e f\xc3\xbcr 5 \xe2\x82\xac</p></body></html>";
    const QByteArray rtf = abiwordConvert(dir, QStringLiteral("in.html"), html, "rtf");
    // The first 200 bytes are printed on failure, so both an empty result and a non-RTF answer
    // from AbiWord show here.
    ASSERT_TRUE(rtf.startsWith("{\\rtf")) << rtf.left(200).toStdString();

    QTextDocument doc;
    ReadRtf(rtf, doc);
    ASSERT_GE(doc.blockCount(), 2);
    EXPECT_EQ(doc.begin().text(), QStringLiteral("Fett und kursiv rot"));
    EXPECT_EQ(doc.begin().next().text(), QString::fromUtf8("Grüße für 5 €"));
    EXPECT_EQ(formatOf(doc, QStringLiteral("Fett")).fontWeight(), QFont::Bold);
    // " und " is the plain run between the bold and the italic one, so this checks that bold ends
    // with its run.
    EXPECT_FALSE(formatOf(doc, QStringLiteral(" und ")).fontWeight() == QFont::Bold);
    EXPECT_TRUE(formatOf(doc, QStringLiteral("kursiv")).fontItalic());
    EXPECT_EQ(formatOf(doc, QStringLiteral("rot")).foreground().color(), QColor(255, 0, 0));
    // The red has to stay on its own run and not leak into the italic one before it.
    EXPECT_NE(formatOf(doc, QStringLiteral("kursiv")).foreground().color(), QColor(255, 0, 0));
    // Its colour table starts with black: that is no background of the text.
    EXPECT_FALSE(formatOf(doc, QStringLiteral("kursiv")).hasProperty(QTextFormat::BackgroundBrush));

    // In a grid cell the bold run paints darker than the same RTF without bold.
    grid::TZedEzeravIvur g;
    // Column 1 is 240 wide and rows 1 and 2 are 60 high, enough to show the first line of each
    // cell.
    g.SetColWidths(1, 240);
    g.SetRowHeights(1, 60);
    g.SetRowHeights(2, 60);
    g.resize(400, 200);
    QByteArray plainRtf = rtf;
    // A copy without bold is made by dropping only a \b that stands directly before \lang. The
    // assertion below proves AbiWord wrote bold that way; otherwise both cells would be bold and
    // the comparison would mean nothing.
    plainRtf.replace("\\b\\lang", "\\lang");
    ASSERT_NE(plainRtf, rtf);
    g.SetCells(1, 1, QString::fromLatin1(rtf));
    g.SetCells(1, 2, QString::fromLatin1(plainRtf));
    g.SetRow(3);
    const QImage img = g.PaintToImage();
    // Counts the pixels with a gray value below 100 in a 32 by 20 pixel box at the cell's top
    // left, which covers the first word of the first line.
    auto darkInFirstWord = [&](int row) {
        const QRect r = g.CellRect(1, row);
        int n = 0;
        for (int y = r.top(); y < r.top() + 20; ++y) // the first line
            for (int x = r.left(); x < r.left() + 32; ++x) // its first word
                n += qGray(img.pixel(x, y)) < 100;
        return n;
    };
    // The comparison uses integer arithmetic: if the plain cell has 80 dark pixels, 80 * 5 / 4 =
    // 100, and the bold cell needs at least 101.
    EXPECT_GT(darkInFirstWord(1), darkInFirstWord(2) * 5 / 4);
}

TEST(RichTextPeer, AbiWordReadsOurRtfAsTheSameText)
{
    if (!QFile::exists(QString::fromLatin1(AbiWord)))
        GTEST_SKIP() << "abiword is not installed (scripts/packages.txt)";
    QTextDocument doc;
    QTextCursor c(&doc);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    // One block with a bold run and then a red italic run, followed by a centred second block with
    // a tab, so characters, escapes and a paragraph break all pass through the writer.
    c.insertText(QStringLiteral("Fett"), bold);
    QTextCharFormat red;
    red.setForeground(QColor(200, 0, 0));
    red.setFontItalic(true);
    // 1252 characters, one beyond it and one beyond the 16-bit range, braces and a backslash.
    c.insertText(QString::fromUtf8(" Grüße € Ω 😀 {x} a\\b"), red);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    c.insertBlock(centred);
    c.insertText(QStringLiteral("zwei\tdrei"));

    QTemporaryDir dir;
    const QByteArray txt = abiwordConvert(dir, QStringLiteral("in.rtf"), WriteRtf(doc), "txt");
    // trimmed() strips only leading and trailing whitespace around AbiWord's text export. The tab
    // and the '\n' between the two paragraphs must survive as they are.
    EXPECT_EQ(QString::fromUtf8(txt).trimmed(), QString::fromUtf8("Fett Grüße € Ω 😀 {x} a\\b\nzwei\tdrei"));
}

TEST(RichText, ReaderCases)
{
    struct Case {
        const char* rtf;
        const char* text; // UTF-8
    } cases[] = {
        // Not RTF: plain text, UTF-8 or Windows-1252.
        {"plain \xc3\xa4", "plain ä"},
        {"plain \xe4", "plain ä"},
        {"{\\rtf1 a\\par b}", "a\nb"},
        // \uN with its fallback characters, \uc changing their number, surrogates.
        {"{\\rtf1\\uc1 x\\u8364?y}", "x€y"},
        {"{\\rtf1\\uc2 x\\u8364\\'80\\'80y}", "x€y"},
        {"{\\rtf1\\uc0 x\\u8364 y}", "x€y"},
        {"{\\rtf1 \\u-10179?\\u-8704?}", "😀"},
        {"{\\rtf1\\uc1 {\\u937}?}", "Ω?"}, // a group ends the fallback
        // Code pages: the document's and a font's charset.
        {"{\\rtf1\\ansi\\ansicpg1252 \\'80\\'e4}", "€ä"},
        {"{\\rtf1\\ansi\\ansicpg1251 \\'c4\\'e0}", "Да"},
        {"{\\rtf1{\\fonttbl{\\f1\\fcharset204 Arial;}}\\f1 \\'c4\\'e0}", "Да"},
        {"{\\rtf1{\\fonttbl{\\f1\\fcharset128 MS Gothic;}}\\f1 \\'82\\'a0}", "あ"},
        // Escapes, tabs, line breaks, special characters.
        {"{\\rtf1 \\{a\\}\\\\ b\\tab c\\line d}", "{a}\\ b\tc\u2028d"},
        {"{\\rtf1 a\\~b\\emdash c}", "a\u00a0b—c"},
        // Destinations: skipped, also unknown ones behind \*; \bin data whatever it holds.
        {"{\\rtf1{\\info{\\title T}}{\\*\\unknown x}{\\stylesheet{\\s0 Normal;}}a}", "a"},
        {"{\\rtf1 a\\bin3 {}\\}", "a"},
        {"{\\rtf1 a\\bin99999 xyz}", "a"},
        {"{\\rtf1 {\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt link}}}", "link"},
        // Tables: cells become tabs, rows paragraphs.
        {"{\\rtf1\\trowd a\\cell b\\cell\\row c\\cell d\\cell\\row}", "a\tb\nc\td\n"},
        // Broken input: unclosed groups, a lone backslash, text after the document.
        {"{\\rtf1 {\\b a", "a"},
        {"{\\rtf1 a\\", "a"},
        {"{\\rtf1 a} b", "a"},
        {"{\\rtf1 a\\'4", "a"},
    };
    // Each case prints its input on failure, so a wrong entry in the table can be found by its
    // RTF.
    for (const Case& c : cases)
        EXPECT_EQ(plain(QByteArray(c.rtf)), QString::fromUtf8(c.text)) << c.rtf;
}

TEST(RichText, ReaderFormats)
{
    QTextDocument doc;
    // The colour table's first entry is empty (the leading ";"), so \cf1 is red and \highlight2 is
    // blue. \fs30 counts half points: 30 / 2 gives the 15 pt checked below.
    ReadRtf("{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1 Courier New;}}{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
            "\\pard\\qc\\li300\\ri150\\fi-150\\sb60\\sa120 "
            "{\\b\\i\\ul\\strike\\f1\\fs30\\cf1\\highlight2 A}B\\super C\\nosupersub\\sub D\\plain E\\par"
            "\\pard\\qr R\\par\\pard\\qj J}",
            doc);
    const QTextCharFormat a = formatOf(doc, QStringLiteral("A"));
    EXPECT_EQ(a.fontWeight(), QFont::Bold);
    EXPECT_TRUE(a.fontItalic() && a.fontUnderline() && a.fontStrikeOut());
    EXPECT_EQ(a.fontFamilies().toStringList().value(0), QStringLiteral("Courier New"));
    EXPECT_EQ(a.fontPointSize(), 15.0);
    EXPECT_EQ(a.foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(a.background().color(), QColor(0, 0, 255));
    // The group's formats end with it; \plain resets what is left.
    const QTextCharFormat b = formatOf(doc, QStringLiteral("B"));
    EXPECT_NE(b.fontWeight(), QFont::Bold);
    // B stands after the group closes, with no \f in effect, and still gets font 0's name.
    EXPECT_EQ(b.fontFamilies().toStringList().value(0), QStringLiteral("Arial"));
    EXPECT_FALSE(b.hasProperty(QTextFormat::FontPointSize)) << "no size given: the document's default font's";
    EXPECT_FALSE(b.hasProperty(QTextFormat::ForegroundBrush));
    EXPECT_FALSE(b.hasProperty(QTextFormat::BackgroundBrush));
    // C follows \super; \nosupersub then \sub gives D subscript; \plain puts E back to normal.
    EXPECT_EQ(formatOf(doc, QStringLiteral("C")).verticalAlignment(), QTextCharFormat::AlignSuperScript);
    EXPECT_EQ(formatOf(doc, QStringLiteral("D")).verticalAlignment(), QTextCharFormat::AlignSubScript);
    EXPECT_EQ(formatOf(doc, QStringLiteral("E")).verticalAlignment(), QTextCharFormat::AlignNormal);

    // The first paragraph's margins are given in twips: \li300 / 15 gives 20 and \ri150 gives 10.
    const QTextBlockFormat p = doc.begin().blockFormat();
    EXPECT_EQ(p.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(p.leftMargin(), 20.0);   // twips / 15 at 96 dpi
    EXPECT_EQ(p.rightMargin(), 10.0);
    // \fi-150 / 15 gives -10, \sb60 gives 4 and \sa120 gives 8.
    EXPECT_EQ(p.textIndent(), -10.0);
    EXPECT_EQ(p.topMargin(), 4.0);
    EXPECT_EQ(p.bottomMargin(), 8.0);
    // Each \pard starts a fresh paragraph format, so \qc does not carry over: the second paragraph
    // is right-aligned and the last justified.
    EXPECT_EQ(doc.begin().next().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(doc.lastBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignJustify);
}

TEST(RichText, WriterRoundTripKeepsTextAndFormats)
{
    QTextDocument doc;
    QTextCursor c(&doc);
    QTextCharFormat f;
    f.setFontWeight(QFont::Bold);
    f.setFontItalic(true);
    f.setFontUnderline(true);
    f.setFontPointSize(9);
    f.setFontFamilies({QStringLiteral("DejaVu Serif")});
    f.setForeground(QColor(0x12, 0x34, 0x56));
    f.setBackground(QColor(0xFE, 0xDC, 0xBA));
    // Ω lies outside Windows-1252, while ä and € are inside it. The braces and the backslash must
    // be escaped by the writer.
    c.insertText(QString::fromUtf8("Ω{}\\ä€"), f);
    QTextCharFormat sup;
    sup.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    c.insertText(QStringLiteral("2"), sup);
    QTextBlockFormat bf;
    bf.setAlignment(Qt::AlignRight);
    bf.setLeftMargin(20);
    bf.setTextIndent(-6);
    bf.setBottomMargin(4);
    c.insertBlock(bf);
    // A line separator and a tab in the second block have to come back as the same characters, not
    // as a paragraph break or spaces.
    c.insertText(QString(QChar(0x2028)) + QStringLiteral("x\ty"));

    const QByteArray rtf = WriteRtf(doc);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1252"));
    // Every byte must be below 0x80, so every non-ASCII character has to be written as an escape.
    for (char ch : rtf)
        EXPECT_LT(uchar(ch), 0x80) << "the writer emits 7-bit RTF";
    QTextDocument back;
    ReadRtf(rtf, back);
    // The raw text includes both separators, so this compares paragraph breaks, the U+2028 and the
    // tab as well.
    EXPECT_EQ(back.toRawText(), doc.toRawText());
    const QTextCharFormat g = formatOf(back, QStringLiteral("Ω"));
    EXPECT_EQ(g.fontWeight(), QFont::Bold);
    EXPECT_TRUE(g.fontItalic() && g.fontUnderline());
    EXPECT_EQ(g.fontPointSize(), 9.0);
    EXPECT_EQ(g.fontFamilies().toStringList().value(0), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(g.foreground().color(), QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(g.background().color(), QColor(0xFE, 0xDC, 0xBA));
    EXPECT_EQ(formatOf(back, QStringLiteral("2")).verticalAlignment(), QTextCharFormat::AlignSuperScript);
    const QTextBlockFormat p = back.lastBlock().blockFormat();
    EXPECT_EQ(p.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(p.leftMargin(), 20.0);
    EXPECT_EQ(p.textIndent(), -6.0);
    EXPECT_EQ(p.bottomMargin(), 4.0);
}
