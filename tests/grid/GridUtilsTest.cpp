// The family's free routines: content and number tests, numbers and dates under given separators,
// the filter matcher, text transforms, packed wide text and the small drawing helpers.
#include "grid/GridUtils.h"

#include <QImage>
#include <QPainter>
#include "TestUtil.h"
#include <gtest/gtest.h>

using namespace grid;

namespace {
// Separators of a German desktop: "," decimal, "." thousands, "." in dates.
GridLocale german()
{
    // Only the three separators and the short date format are set. Every other GridLocale field
    // keeps the value its default construction gives it.
    GridLocale l;
    l.decimalSeparator = ',';
    l.thousandSeparator = '.';
    l.dateSeparator = '.';
    l.shortDateFormat = "dd.MM.yyyy";
    return l;
}
// This is the US counterpart of german(): "." is the decimal mark, "," groups thousands, and dates
// use "/" with the month first, so "01/15/2005" is January 15.
GridLocale us()
{
    GridLocale l;
    l.decimalSeparator = '.';
    l.thousandSeparator = ',';
    l.dateSeparator = '/';
    l.shortDateFormat = "MM/dd/yyyy";
    return l;
}
// The constructor saves the current locale and installs the given one, and the destructor puts the
// saved one back. A locale switch therefore ends with its scope, even when a failed ASSERT returns
// early. Nested scopes restore in reverse order.
struct LocaleScope {
    explicit LocaleScope(const GridLocale& l) : saved(CurrentGridLocale()) { SetGridLocale(l); }
    ~LocaleScope() { SetGridLocale(saved); }
    GridLocale saved;
};
// Builds a cell text in the packed wide form, so the kind table can name such cells inline.
QString packed(const char16_t* s) { return PackWideCell(s); }
} // namespace

TEST(GridUtils, CellTextKinds)
{
    // html is the second argument to CellTextKind. The same "<b>x</b>" is expected to be 1 with it
    // on and 0 with it off, so tag detection depends on that flag.
    struct Case { QString text; bool html; int kind; };
    const Case cases[] = {
        {"", true, 0}, {"=A1+1", true, 3}, {packed(u"x"), true, 5}, {packed(u"=1"), true, 3},
        {QStringLiteral("|\\x="), true, 5},   // a fourth character "=" alone is no packed formula
        {"{\\rtf1", true, 2}, {"<b>x</b>", true, 1}, {"<b>x</b>", false, 0}, {"<b>x", true, 0}, {"<B>x", true, 1},
        {"plain", true, 0},
        // A mark without a ">" after it starts no tag: the text is plain.
        {"a<B", true, 0}, {"x <Bahnhof", true, 0}, {"1 </ 2", true, 0}, {"<Ix", true, 0},
        {"a<B and <I>b", true, 1}, {"a</B>", true, 1},
    };
    // The streamed text names the failing case, since the table has no other label.
    for (const Case& c : cases)
        EXPECT_EQ(CellTextKind(c.text, c.html), c.kind) << c.text.toStdString();
}

TEST(GridUtils, NumbersUnderBothSeparatorSets)
{
    {
        // This scope ends at the inner closing brace, which restores the caller's locale before
        // the US scope below is installed.
        LocaleScope s(german());
        struct Case { const char* text; int kind; };
        // Under "." grouping, "1.234.567" has groups of three and is expected to be 1. "1.23.567"
        // has a two-digit group and is expected to be 2. "12" and "-" give 0, while the empty
        // text, "1-2", a second decimal comma and a leading group mark give 2.
        for (const Case& c : {Case{"1.234,5", 1}, Case{"1.234.567", 1}, Case{"1.23.567", 2}, Case{"12", 0}, Case{"-", 0}, Case{"1-2", 2},
                              Case{"", 2}, Case{"1,5,5", 2}, Case{".123", 2}, Case{"1.23,4", 1}, Case{"12a", 2}})
            EXPECT_EQ(NumberKind(c.text), c.kind) << c.text;
        // The parentheses become a leading minus, the "." grouping is dropped and the decimal
        // comma turns into ".". So " (1.234,50) " becomes "-1234.50", with the surrounding spaces
        // gone.
        EXPECT_EQ(CleanNumberText(" (1.234,50) "), "-1234.50");
        EXPECT_EQ(CleanNumberText("$ 12"), "12");
        // Not every letter is removed: for "Euro 12" only "E" is expected back.
        EXPECT_EQ(CleanNumberText("Euro 12"), "E");
        // The space after the minus and the unit are dropped, so "- 5 kg" becomes "-5".
        EXPECT_EQ(CleanNumberText("- 5 kg"), "-5");
        EXPECT_EQ(NormalizeNumberSeparators("1.234,5"), "1234.5");
    }
    // This scope lasts to the end of the test.
    LocaleScope s(us());
    EXPECT_EQ(NumberKind("1,234.5"), 1);
    // Under US separators "," is the group mark, so "1,234,567" with groups of three passes and
    // "1,2,3" with one-digit groups does not.
    EXPECT_EQ(NumberKind("1,234,567"), 1);   // digit groups of three
    EXPECT_EQ(NumberKind("1,2,3"), 2);
    EXPECT_EQ(NumberKind(",5"), 2);
    EXPECT_EQ(CleanNumberText("(1,234.50)"), "-1234.50");
}

TEST(GridUtils, FilterExpressions)
{
    LocaleScope s(us());
    struct Case { const char* expr; const char* value; bool match; };
    // "&" needs both bounds, so 15 passes ">10 & <20" and 25 fails. ";" accepts either side. "!"
    // negates the pattern after it, "?" takes one character, "*" takes any run, and "\\*" stands
    // for a literal star. A date bound against the non-date text "n/a" is expected to pass.
    const Case cases[] = {
        {">10 & <20", "15", true}, {">10 & <20", "25", false}, {">=10", "10", true}, {">10", "10", false},
        {"<=10", "10", true}, {"Sm?th*", "Smithers", true}, {"Sm?th*", "Smyth", true}, {"Sm?th*", "Sith", false},
        {"!Sm*", "Smith", false}, {"!Sm*", "Jones", true}, {"=abc", "abc", true}, {">5", "3", false},
        {"a;b", "b", true}, {"a | b", "c", false}, {"x\\*", "x*", true}, {"x\\*", "xy", false}, {"", "", true},
        {">01/02/2005", "01/15/2005", true}, {">01/02/2005", "n/a", true}, {"<01/02/2005", "12/31/2004", true},
    };
    // The third argument turns on case sensitivity. The lines below show "smith" matching "SMITH"
    // only when it is false.
    for (const Case& c : cases)
        EXPECT_EQ(MatchFilterExpression(c.expr, c.value, true), c.match) << c.expr << " / " << c.value;
    EXPECT_TRUE(MatchFilterExpression("smith", "SMITH", false));
    EXPECT_FALSE(MatchFilterExpression("smith", "SMITH", true));

    // This is nested inside the US scope: on return, g restores US first and then s restores the
    // caller's locale.
    LocaleScope g(german());
    // Dates with "." compare as dates, not as the numbers left once the separators are gone.
    EXPECT_TRUE(MatchFilterExpression(">15.02.2005", "16.02.2005", true));
    // As dates, 1 March 2005 is after 15 February 2005. With the dots removed, 1032005 is below
    // 15022005, so a numeric compare would reject it.
    EXPECT_TRUE(MatchFilterExpression(">15.02.2005", "01.03.2005", true)) << "1032005 < 15022005 as numbers";
}

TEST(GridUtils, WildcardsWithManyStarsMatchAtOnce)
{
    // Patterns whose stars each could take any split of a long value: a matcher that tries the
    // splits one by one takes seconds to hours here.
    const QString as40(40, QLatin1Char('a'));
    struct Case {
        QString pattern;
        QString value;
        bool match;
    };
    // Forty "a"s satisfy at most forty "*a" pairs, so 41 pairs fail and 40 succeed. Patterns
    // ending in "*b" need a "b", which only the value with the appended "b" has. Thirty "*?" pairs
    // need thirty characters before the final literal star.
    const Case cases[] = {
        {QStringLiteral("*a").repeated(11) + "*b", as40, false},
        {QStringLiteral("*a").repeated(12) + "*b", as40, false},
        {QStringLiteral("*a").repeated(12) + "*b", as40 + "b", true},
        {QStringLiteral("*a").repeated(41), as40, false},
        {QStringLiteral("*a").repeated(40), as40, true},
        {QStringLiteral("*?").repeated(30) + "*\\*", as40 + "*", true},
        {QStringLiteral("*?").repeated(30) + "*\\*", as40, false},
        {"a*b*c", "abxbc", true}, {"a*b?c", "abxbc", false}, {"a*b?c", "abxbyc", true},
        {"*", "", true}, {"?", "", false}, {"**x**", "x", true}, {"*x", "xy", false},
    };
    // Matching that backtracks over every way of placing the stars would take hours for these.
    qlytest::HangGuard guard("the wildcard match backtracked");
    // This loop runs while the HangGuard above is alive, so a matcher that backtracks is reported
    // rather than left to run.
    for (const Case& c : cases)
        EXPECT_EQ(MatchFilterExpression(c.pattern, c.value, true), c.match)
            << c.pattern.toStdString() << " / " << c.value.toStdString();
}

TEST(GridUtils, Dates)
{
    // With dd.MM.yyyy active, "15.02.2005" is read day first.
    LocaleScope s(german());
    QDate d;
    EXPECT_TRUE(TextToDateByFormat("15.02.2005", d));
    EXPECT_EQ(d, QDate(2005, 2, 15));
    // A day of 32 and 30 February are both refused, so the day is checked against its month, not
    // only against 31.
    EXPECT_FALSE(TextToDateByFormat("32.01.2005", d));
    EXPECT_FALSE(TextToDateByFormat("30.02.2005", d));
    // Two parts with no year fail.
    EXPECT_FALSE(TextToDateByFormat("1.2", d));
    // LooksLikeDate is expected true for three digit groups joined by the separator. It is false
    // when the text starts with a separator or has only two groups.
    EXPECT_TRUE(LooksLikeDate("1.2.3"));
    EXPECT_FALSE(LooksLikeDate(".2.3"));
    EXPECT_FALSE(LooksLikeDate("12.3"));

    struct Case { const char* text; QDate us; QDate eu; };
    // "05" becomes 2005 but "26" becomes 1926. "-" and "." are accepted as well as "/". A
    // non-digit part, or eight digits with no separator, gives a null QDate from both readers.
    for (const Case& c : {Case{"02/03/05", QDate(2005, 2, 3), QDate(2005, 3, 2)},
                          Case{"02/03/26", QDate(1926, 2, 3), QDate(1926, 3, 2)},
                          Case{"02-03-2005", QDate(2005, 2, 3), QDate(2005, 3, 2)},
                          Case{"2.3.1999", QDate(1999, 2, 3), QDate(1999, 3, 2)}, Case{"x/3/5", QDate(), QDate()},
                          Case{"20050203", QDate(), QDate()}}) {
        // The US reader takes the month first and the EU reader the day first: "02/03/05" is
        // February 3 for one and March 2 for the other.
        EXPECT_EQ(USDateToDate(c.text), c.us) << c.text;
        EXPECT_EQ(EUDateToDate(c.text), c.eu) << c.text;
    }
    // An impossible month and day raise EConvertError instead of returning a null date.
    EXPECT_THROW(USDateToDate("13/40/2005"), EConvertError);

    // From the cases: the second argument adds months with a year carry, so Dec 2005 plus 25
    // months is Jan 2008, and minus 13 from Jan 2005 is Dec 2003. The third argument adds days
    // (Dec 25 plus 10 is Jan 4), and the first adds years.
    EXPECT_EQ(DateSeriesStep(0, 1, 0, QDate(2005, 12, 15), 0), QDate(2006, 1, 15));
    EXPECT_EQ(DateSeriesStep(0, 25, 0, QDate(2005, 12, 15), 0), QDate(2008, 1, 15));
    EXPECT_EQ(DateSeriesStep(0, -13, 0, QDate(2005, 1, 15), 0), QDate(2003, 12, 15));
    EXPECT_EQ(DateSeriesStep(0, 0, 10, QDate(2005, 12, 25), 0), QDate(2006, 1, 4));
    EXPECT_EQ(DateSeriesStep(2, 0, 0, QDate(2004, 3, 1), 0), QDate(2006, 3, 1));
    // With 7.0 as the last argument, the expected result is exactly seven days later. It is not
    // one year and one month later.
    EXPECT_EQ(DateSeriesStep(1, 1, 0, QDate(2004, 3, 1), 7.0), QDate(2004, 3, 8));
    // January 31 plus one month has no day 31 to land on, and this raises EConvertError instead of
    // moving to the month's last day.
    EXPECT_THROW(DateSeriesStep(0, 1, 0, QDate(2005, 1, 31), 0), EConvertError);
}

TEST(GridUtils, TextTransforms)
{
    struct Case { const char* in; const char* out; };
    // Letters after a "Mc" prefix, an apostrophe or a hyphen are raised. Roman numerals become
    // upper case, and all-capital input is lowered first.
    for (const Case& c : {Case{"mcdonald", "McDonald"}, Case{"henry ii", "Henry II"}, Case{"o'neil-smith", "O'Neil-Smith"},
                          Case{"JOHN MCBRIDE iii", "John McBride III"}, Case{"anna", "Anna"}})
        EXPECT_EQ(ProperCaseName(c.in), c.out) << c.in;

    QString csv = "Zeile 1\r\nsagt \"hallo\"";
    CellTextToCSVField(csv);
    // The CRLF pair becomes one character 11, each quote is doubled, and the whole field is
    // wrapped in quotes.
    EXPECT_EQ(csv, QString("\"Zeile 1") + QChar(11) + "sagt \"\"hallo\"\"\"");
    QString vt = QString("a") + QChar(11) + "b";
    VTToCRLF(vt);
    EXPECT_EQ(vt, "a\r\nb");
    QString tilde = "a~b";
    TildeToCRLF(tilde);
    EXPECT_EQ(tilde, "a\r\nb");
    tilde = "^";
    TildeToCRLF(tilde);
    // A lone "^" is expected to vanish entirely.
    EXPECT_EQ(tilde, "");
    EXPECT_EQ(EscapedNewlinesToCR("Vor\\nname"), "Vor\rname");
    const QString packedBreaks = PackLineBreaks("a\r\nb");
    EXPECT_EQ(packedBreaks, QString("a") + QChar(9) + QChar(8) + "b");
    EXPECT_EQ(UnpackLineBreaks(packedBreaks, true), "a\r\nb");
    // With false, unpacking keeps only the text before the first packed break.
    EXPECT_EQ(UnpackLineBreaks(packedBreaks, false), "a");
    EXPECT_EQ(PackLineBreaks("a\nb"), "a\nb");
    QString text = "eins\r\nzwei\rdrei", line;
    // With true only the CRLF pair splits, so the lone CR stays in the rest. With false the next
    // call stops the line at that CR, and the remaining text is expected to be empty.
    TakeFirstLine(text, true, line);
    EXPECT_EQ(line, "eins");
    EXPECT_EQ(text, "zwei\rdrei");
    TakeFirstLine(text, false, line);
    EXPECT_EQ(line, "zwei");
    EXPECT_EQ(text, "");
    // CR, LF and CRLF each count as one break, so all four texts have three lines. The message
    // percent-encodes the text so the control characters can be seen.
    for (const char* lines : {"a\rb\rc", "a\nb\nc", "a\r\nb\r\nc", "a\r\nb\nc"})
        EXPECT_EQ(LineCountOf(lines, true), 3) << QString(lines).toUtf8().toPercentEncoding().constData();
    EXPECT_EQ(LineCountOf("a\n\rb", true), 3);   // LF then CR: two breaks
    // With false the breaks are not counted.
    EXPECT_EQ(LineCountOf("a\rb\rc", false), 1);
    // A doubled quote becomes one quote and a single quote is dropped, so "a""b"c" becomes a"bc.
    EXPECT_EQ(UnescapeDoubledChar('"', "a\"\"b\"c"), "a\"bc");
    QString rest = "a;b;c", field;
    // The field before the first ";" is moved out, and the rest keeps everything after that
    // separator.
    SplitOffField(rest, ';', field);
    EXPECT_EQ(field, "a");
    EXPECT_EQ(rest, "b;c");
    QPoint cell;
    // The lower-case "r12c3" is accepted, and the column goes to x and the row to y. "R1C" without
    // a column number fails.
    EXPECT_TRUE(ParseCellRef("r12c3", cell));
    EXPECT_EQ(cell, QPoint(3, 12));
    EXPECT_FALSE(ParseCellRef("R1C", cell));
    QString url = "mailto:a@b.de";
    StripURLScheme(url);
    EXPECT_EQ(url, "a@b.de");
    // 5 below the lower limit 10 gives 10, and 25 above 20 gives 20. With equal limits 7 and 7,
    // the value 25 comes back unchanged.
    EXPECT_EQ(ClampToLimits(5, 10, 20), 10);
    EXPECT_EQ(ClampToLimits(25, 0, 20), 20);
    EXPECT_EQ(ClampToLimits(25, 7, 7), 25);
}

TEST(GridUtils, PackedWideText)
{
    // Even the empty text packs to the two-character marker.
    EXPECT_EQ(PackWideCell(u""), "|\\");
    EXPECT_EQ(UnpackWideCell("|\\"), u"");
    const std::u16string wide = u"\u20ac a\u4e2d";
    EXPECT_EQ(UnpackWideCell(PackWideCell(wide)), wide);
    // Only the packed form is unpacked: an odd number of characters or one above a byte is text.
    EXPECT_EQ(UnpackWideCell(PackWideCell(wide) + QChar('x')), (PackWideCell(wide) + QChar('x')).toStdU16String());
    EXPECT_EQ(UnpackWideCell(QStringLiteral("|\\\u0100a")), u"|\\\u0100a");
    // Three characters after the marker are an odd count, so the text is not packed. Two
    // characters are.
    EXPECT_FALSE(IsPackedWideText("|\\abc"));
    EXPECT_TRUE(IsPackedWideText("|\\ab"));
    EXPECT_EQ(UnpackWideCell("plain"), u"plain");
    // Positions are 1-based. In the euro sign, space, "a", CJK character text, "a" is the third
    // character. An empty needle or one longer than the text gives 0.
    EXPECT_EQ(WideTextPos(u"a\u4e2d", wide), 3);
    EXPECT_EQ(WideTextPos(u"", wide), 0);
    EXPECT_EQ(WideTextPos(u"longer than it", u"short"), 0);
}

// ------------------------------------------------------------------ drawing

namespace {
QImage canvas(int w, int h)
{
    // Every test starts from an opaque white RGB32 image, so any pixel a call leaves untouched
    // reads as white.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    return img;
}
// The alpha byte is masked off so that expectations can be written as 0xRRGGBB.
QRgb utilsPx(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }
} // namespace

TEST(GridDrawing, GradientBands)
{
    QImage img = canvas(100, 10);
    QPainter p(&img);
    // Four horizontal steps over 100 pixels give bands 25 pixels wide. Step k of 4 takes k
    // quarters of the way to the end colour: red 0, 50, 100, 150 and green 0 to 75. The end colour
    // itself is never reached.
    DrawGradientFill(p, gfx::RGBColor(0, 0, 0), gfx::RGBColor(200, 100, 0), 4, img.rect(), true);
    p.end();
    // Four bands of 25 pixels: 0, 50, 100, 150 red; the last band stops one step short.
    EXPECT_EQ(qRed(img.pixel(5, 5)), 0);
    EXPECT_EQ(qRed(img.pixel(30, 5)), 50);
    EXPECT_EQ(qRed(img.pixel(60, 5)), 100);
    EXPECT_EQ(qRed(img.pixel(99, 5)), 150);
    EXPECT_EQ(qGreen(img.pixel(99, 5)), 75);
    // Step 2 of the range 0 to 4 lies halfway: 0xC8 (200) halves to 0x64 (100).
    EXPECT_EQ(GradientColorAt(0x000000, 0x0000C8, 0, 4, 2), 0x000064);
    // A range of 5 to 5 has no width, and the start colour comes back.
    EXPECT_EQ(GradientColorAt(0x112233, 0x0000C8, 5, 5, 2), 0x112233) << "no range: the start colour";
    // With clNone as the end colour, the start colour is returned.
    EXPECT_EQ(GradientColorAt(0x112233, gfx::clNone, 0, 4, 2), 0x112233);
}

TEST(GridDrawing, RangeBar)
{
    QImage img = canvas(104, 20);   // shrunk: x 2..101, half 50, centre 52
    QPainter p(&img);
    // A value of 150 against a range of 100 is positive and exceeds the range. The bar fills the
    // whole right half up to x 101 and stops there, and the left half at x 40 stays white.
    DrawRangeBar(p, img.rect(), 150, 100, true, gfx::clRed, gfx::clBlue);
    p.end();
    // Colours are 0x00BBGGRR, pixels 0xRRGGBB: clBlue shows as 0x0000FF.
    EXPECT_EQ(utilsPx(img, 100, 16), 0x0000FFu) << "the full right half";
    EXPECT_EQ(utilsPx(img, 53, 16), 0x0000FFu);
    EXPECT_EQ(utilsPx(img, 102, 16), 0xFFFFFFu);
    EXPECT_EQ(utilsPx(img, 40, 16), 0xFFFFFFu);
    QImage left = canvas(104, 20);
    QPainter q(&left);
    // -50 of 100 is expected to fill only part of the left half next to the centre: x 30 is red,
    // while x 20 and the right half stay white.
    DrawRangeBar(q, left.rect(), -50, 100, false, gfx::clRed, gfx::clBlue);
    DrawRangeBar(q, QRect(0, 0, 104, 20), 50, 0, false, gfx::clRed, gfx::clBlue);   // range 0: nothing
    q.end();
    EXPECT_EQ(utilsPx(left, 30, 10), 0xFF0000u);
    EXPECT_EQ(utilsPx(left, 20, 10), 0xFFFFFFu);
    EXPECT_EQ(utilsPx(left, 60, 10), 0xFFFFFFu);
}

TEST(GridDrawing, ProgressBar)
{
    QImage img = canvas(110, 20);   // margins 5, 5: bar area x 5..104
    QPainter p(&img);
    p.setBrush(Qt::white);
    // A value of 30 against 100 fills 30 of the 100 bar pixels, x 5 to 34, and the rest of the bar
    // area shows the background colour.
    DrawProgressBar(p, img.rect(), gfx::clBlue, gfx::clWhite, gfx::clWhite, gfx::clBlack, 30, 5, 5, 0, 100, "",
                    gfx::clNone);
    p.end();
    EXPECT_EQ(utilsPx(img, 8, 7), 0x0000FFu);
    EXPECT_EQ(utilsPx(img, 80, 7), 0xFFFFFFu);
    EXPECT_EQ(utilsPx(img, 34, 6), 0x0000FFu) << "30 % of 100 pixels: x 5..34";
    EXPECT_EQ(utilsPx(img, 35, 6), 0xFFFFFFu);
    // Above 100 % the bar stops at the full width; a divisor of 0 draws nothing.
    QImage full = canvas(110, 20);
    QPainter q(&full);
    // 250 % is drawn at the full width: x 103 is blue, and x 108 in the right margin stays white.
    DrawProgressBar(q, full.rect(), gfx::clBlue, gfx::clWhite, gfx::clWhite, gfx::clBlack, 250, 5, 5, 0, 100, "",
                    gfx::clNone);
    DrawProgressBar(q, QRect(0, 0, 110, 20), gfx::clRed, gfx::clWhite, gfx::clRed, gfx::clBlack, 5, 5, 5, 0, 0,
                    "%d", gfx::clNone);
    q.end();
    EXPECT_EQ(utilsPx(full, 103, 6), 0x0000FFu);
    EXPECT_EQ(utilsPx(full, 108, 6), 0xFFFFFFu);
    EXPECT_NE(utilsPx(full, 60, 6), 0xFF0000u) << "the call with divisor 0 drew no bar";
}

TEST(GridDrawing, PieAt25AndZeroPercent)
{
    QImage img = canvas(41, 41);
    QPainter p(&img);
    // 25 is expected to fill one quarter, the upper-right one around (30, 10). The other quarters
    // stay white.
    DrawPieChart(p, QRect(0, 0, 40, 40), gfx::clRed, 25);
    p.end();
    EXPECT_EQ(utilsPx(img, 30, 10), 0xFF0000u) << "the first quarter";
    EXPECT_EQ(utilsPx(img, 10, 30), 0xFFFFFFu);
    EXPECT_EQ(utilsPx(img, 10, 10), 0xFFFFFFu);
    EXPECT_EQ(utilsPx(img, 20, 0), 0x808080u) << "grey outline";

    QImage none = canvas(41, 41);
    QPainter q(&none);
    // At 0 no pixel inside the outline may be red. ASSERT stops at the first such pixel instead of
    // reporting all 1521.
    DrawPieChart(q, QRect(0, 0, 40, 40), gfx::clRed, 0);
    q.end();
    for (int y = 1; y < 40; ++y)
        for (int x = 1; x < 40; ++x)
            ASSERT_NE(utilsPx(none, x, y), 0xFF0000u) << x << "," << y;
}

TEST(GridUtils, RunsPositionsAndCodePages)
{
    struct Case { const char* text; int firstEnd; int runs; };
    // '"' runs: an even run is an escaped quote, an odd one ends a field, one at the end always counts.
    for (const Case& c : {Case{"a\"b", 2, 1}, Case{"a\"\"b", 0, 0}, Case{"a\"\"\"b\"", 4, 2}, Case{"ab\"\"", 4, 1},
                          Case{"", 0, 0}, Case{"\"x\"\"y\"", 1, 2}})
    {
        // Results are 1-based: in a"b the single quote at position 2 ends the first run. A""b has
        // only an even run, so it gives 0 and 0. A run of three ending at 4, plus the final quote,
        // gives 4 and 2.
        EXPECT_EQ(OddRunEnd('"', c.text), c.firstEnd) << c.text;
        EXPECT_EQ(CountOddRuns('"', c.text), c.runs) << c.text;
    }
    // The value 9 shows that a miss leaves pos untouched. A hit stores the 1-based position 3.
    int pos = 9;
    EXPECT_FALSE(CharPosVar('z', "abc", pos));
    EXPECT_EQ(pos, 9);
    EXPECT_TRUE(CharPosVar('c', "abc", pos));
    EXPECT_EQ(pos, 3);
    // Only the searched text is raised to upper case. "BC" is found at 2, but the lower-case "bc"
    // is not found.
    EXPECT_EQ(PosInUpperText("BC", "abcd"), 2);
    EXPECT_EQ(PosInUpperText("bc", "abcd"), 0);
    // Positions are those of the text itself: "ß" stays one character.
    EXPECT_EQ(PosInUpperText("E", "Straße"), 6);
    EXPECT_EQ(PosInUpperText("ß", "Straße"), 5);
    // The earliest set member in the text wins, not the first in the set: "," at 2 comes before
    // ";" at 4. With no member present a null QChar is returned.
    EXPECT_EQ(FirstCharOfSet(";,", "a,b;c"), QChar(','));
    EXPECT_TRUE(FirstCharOfSet(";", "abc").isNull());
    // The range includes its corner cell (3, 2). Column 4 is outside.
    EXPECT_TRUE(CellInRange(QRect(QPoint(1, 1), QPoint(3, 2)), 3, 2));
    EXPECT_FALSE(CellInRange(QRect(QPoint(1, 1), QPoint(3, 2)), 4, 2));
    // OEM 0x84 (a umlaut) stored as the Windows-1252 character U+201E.
    EXPECT_EQ(OemTextToAnsi(QString(QChar(0x201E)) + "x"), QString(QChar(0xE4)) + "x");
}

TEST(GridDrawing, BitmapWithTransparentColour)
{
    QImage glyph(4, 4, QImage::Format_RGB32);
    glyph.fill(Qt::magenta);
    glyph.setPixel(2, 2, qRgb(0, 0, 0));
    QImage img = canvas(10, 10);
    QPainter p(&img);
    // The 4 by 4 glyph is drawn at (3, 3), so its black pixel (2, 2) lands on (5, 5). Although the
    // target rectangle is 10 by 10, (8, 8) stays white.
    DrawBitmapTransparent(p, glyph, gfx::clLime, QRect(3, 3, 10, 10));
    p.end();
    EXPECT_EQ(utilsPx(img, 3, 3), 0x00FF00u) << "the key colour becomes the background";
    EXPECT_EQ(utilsPx(img, 5, 5), 0x000000u);
    EXPECT_EQ(utilsPx(img, 8, 8), 0xFFFFFFu) << "drawn at its own size";
}
