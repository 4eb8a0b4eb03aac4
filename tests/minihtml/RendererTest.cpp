// The mini-HTML renderer: layout, hit tests and pixels.
#include "grid/minihtml/MiniHTML.h"
#include "grid/pictures/Pictures.h"
#include "TestPictures.h"

#include <QApplication>
#include <QBuffer>
#include "TestUtil.h"
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>
#include <gtest/gtest.h>
#include <functional>

using namespace minihtml;

namespace {

// A fixed family with a pixel size makes the widths measured here with QFontMetrics agree with the
// renderer's layout, whatever the screen's DPI.
QFont testFont(int pixelSize = 13)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixelSize);
    return f;
}

// Bundles one renderer call. in starts with the text, a rectangle at the origin, the test font and
// black text. out keeps the last result, so fields can be read after measure or draw.
struct Call {
    TMiniHTMLInput in;
    TMiniHTMLResult out;
    Call(const QString& text, int width = 400, int height = 400)
    {
        in.Text = text;
        in.Rect = QRect(0, 0, width, height);
        in.Font = testFont();
        in.FontColor = gfx::clBlack;
    }
    // Passes no painter, so the call only lays out the text and fills out.
    TMiniHTMLResult& measure() { DrawMiniHTML(nullptr, in, out); return out; }
    // Draws onto a white canvas. out is filled by the same call, so results such as FocusAnchor
    // can be read after drawing.
    QImage draw(int w = 200, int h = 60)
    {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        DrawMiniHTML(&p, in, out);
        return img;
    }
};

// Four green 16×16 images, so only indices 0..3 exist; the IDX:-1 and IDX:4 rows fall outside.
void fillImages(tk::TImageList& list)
{
    for (int i = 0; i < 4; ++i) {
        QImage img(16, 16, QImage::Format_ARGB32);
        img.fill(Qt::green);
        list.Add(img);
    }
}

bool dominated(QRgb c, int channel)
{
    const int v[3] = {qRed(c), qGreen(c), qBlue(c)};
    // True when the channel is above 150 and exceeds each of the other two by more than 80. For
    // example, qRgb(200,100,100) passes for red, but qRgb(200,130,90) fails because 130+80 is not
    // below 200. Antialiased pixels of the colour pass, while grey and black fail.
    return v[channel] > 150 && v[(channel + 1) % 3] + 80 < v[channel] && v[(channel + 2) % 3] + 80 < v[channel];
}

// Pixels of an area whose colour passes the test.
int countPixels(const QImage& img, const QRect& area, const std::function<bool(QRgb)>& test)
{
    // The area is inclusive: QRect::bottom and right are the last row and column inside it.
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (test(img.pixel(x, y)))
                ++n;
    return n;
}

} // namespace

TEST(MiniHTMLLayout, TextAgainstExtentsLinesAndVisibleText)
{
    const QFontMetrics fm(testFont());
    auto W = [&](const char* s) { return fm.horizontalAdvance(QString::fromUtf8(s)); };
    // gh, the height of one text line, is the unit of every ExtentY below.
    const int gh = fm.lineSpacing();
    tk::TImageList images(16, 16);
    fillImages(images);
    // A rectangle where "aaa " fits and "aaa aa" does not (the text starts 1 pixel in).
    const int wrapWidth = W("aaa ") + 2 + 1;

    // One layout case: the input text, the rectangle size and the wrap flag, then the expected
    // extents, line count and VisibleText.
    struct Row {
        const char* text;
        int width;
        int height;
        bool wrap;
        int extentX;
        int extentY;
        int lines;
        const char* visible;
    };
    // VisibleText holds decoded entities, drops tag text and marks line breaks with \r. The rows
    // pin down several rules. &AMP; decodes but &NBSP; stays literal. &amp;lt; is decoded only
    // once. A <#name> tag shows its name without brackets. Text inside <Z> is listed but takes no
    // width. <SUP> adds gh/4 to the height. An <IND> position left of the current pen is ignored,
    // while x=100 moves the next text to 100. A list adds its own line plus 12 pixels of indent.
    const Row rows[] = {
        {"a&amp;b", 400, 400, true, W("a&b"), gh, 1, "a&b"},
        {"&permil;", 400, 400, true, W("\u2030"), gh, 1, "\u2030"},
        {"&AMP;x", 400, 400, true, W("&x"), gh, 1, "&x"},
        {"&NBSP;x", 400, 400, true, W("&NBSP;x"), gh, 1, "&NBSP;x"},
        {"&amp;lt;", 400, 400, true, W("&lt;"), gh, 1, "&lt;"},               // decoded once
        {"&lt;B&gt;", 400, 400, true, W("<B>"), gh, 1, "<B>"},
        {"<#Total>", 400, 400, true, W("#Total"), gh, 1, "#Total"},
        {"aaa aa", wrapWidth, 400, true, W("aaa ") - W(" "), 2 * gh, 2, "aaa aa"},   // trailing blank taken back
        {"aaa aa", wrapWidth, 400, false, W("aaa aa"), gh, 1, "aaa aa"},
        {"a<BR>b", 400, 400, true, W("a"), 2 * gh, 2, "a\rb"},
        {"a\r\nb\nc", 400, 400, true, W("bc"), 2 * gh, 2, "a\rbc"},
        {"", 400, 400, true, 0, gh, 0, ""},
        {"x<SUP>2</SUP>", 400, 400, true, W("x") + W("2"), gh + gh / 4, 1, "x2"},
        {"abcdef<IND x=\"5\">xyz", 400, 400, true, W("abcdef") + W("xyz"), gh, 1, "abcdefxyz"},
        {"ab<IND x=\"100\">c", 400, 400, true, 100 + W("c"), gh, 1, "abc"},
        {"abc<Z>hidden</Z>d", 400, 400, true, W("abc") + W("d"), gh, 1, "abchiddend"},
        {"<IMG SRC=\"IDX:-1\">x", 400, 400, true, W("x"), gh, 1, "x"},
        {"<IMG SRC=\"IDX:4\">x", 400, 400, true, W("x"), gh, 1, "x"},
        {"<IMG SRC=\"idx:1\">x", 400, 400, true, 16 + W("x"), std::max(gh, 16), 1, "x"},
        {"<UL><LI>a<LI>b</UL>", 400, 400, true, 12 + W("a"), 3 * gh, 3, "ab"},
        {"<CONTROL TYPE=\"EDIT\" ID=\"e\" VALUE=\"v\">x", 400, 400, true, W("x"), gh, 1, "x"},
        {"<CONTROL TYPE=\"CHECK\" ID=\"c\" WIDTH=\"50\">x", 400, 400, true, 16 + W("x"), std::max(gh, 16), 1, "x"},
        {"a<b", 400, 400, true, W("a"), gh, 1, "a"},                            // a tag without ">" ends the text
        {"a<", 400, 400, true, W("a"), gh, 1, "a"},
        // Only whole lines are drawn; the first one always.
        {"a<BR>b<BR>c", 400, 2 * gh + gh / 2, true, W("a"), 2 * gh, 2, "a\rb\r"},
        {"a<BR>b", 400, 1, true, W("a"), gh, 1, "a\r"},
    };
    // Every row is measured only, with the image list attached so the IDX rows can resolve.
    for (const Row& r : rows) {
        Call c(QString::fromUtf8(r.text), r.width, r.height);
        c.in.WordWrap = r.wrap;
        c.in.Images = &images;
        const TMiniHTMLResult& res = c.measure();
        SCOPED_TRACE(r.text);
        EXPECT_EQ(res.ExtentX, r.extentX);
        EXPECT_EQ(res.ExtentY, r.extentY);
        EXPECT_EQ(res.Lines, r.lines);
        EXPECT_EQ(res.VisibleText, QString::fromUtf8(r.visible));
    }
}

TEST(MiniHTMLLayout, MeasureOnlyTakesEveryLineAndUnwrappedTextIsCutAfterItsFirstPiece)
{
    const QFontMetrics fm(testFont());
    // A 1-pixel-high rectangle would normally keep only the first line, as the last table row
    // shows. MeasureOnly counts all three lines and reports an ExtentY of 3·gh.
    Call all("a<BR>b<BR>c", 400, 1);
    all.in.MeasureOnly = true;
    EXPECT_EQ(all.measure().Lines, 3);
    EXPECT_EQ(all.out.ExtentY, 3 * fm.lineSpacing());

    // Without wrapping a later piece that does not fit ends the text after it.
    Call cut("aaaaaaaaaa <B>bb</B> cc<BR>more", fm.horizontalAdvance("aaaaaaaaaa ") + 5);
    cut.in.WordWrap = false;
    EXPECT_EQ(cut.measure().Lines, 1);
    EXPECT_EQ(cut.out.VisibleText, "aaaaaaaaaa bb");
}

TEST(MiniHTMLHitTest, LinksImagesAndControls)
{
    const QFontMetrics fm(testFont());
    const int gh = fm.lineSpacing();
    // A link and a point beside it; the HREF comes back as written.
    Call link("ab <A HREF=\"page1\" TITLE=\"Seite Eins\">Go</A> cd");
    link.in.HitTest = true;
    // 1 pixel of left inset, then the width of "ab ", then half of "Go" puts the point in the
    // middle of the link, halfway down the first line.
    link.in.X = 1 + fm.horizontalAdvance("ab ") + fm.horizontalAdvance("Go") / 2;
    link.in.Y = gh / 2;
    EXPECT_TRUE(link.measure().Hit);
    EXPECT_EQ(link.out.AnchorValue, "page1");
    EXPECT_EQ(link.out.AnchorTitle, "Seite Eins");
    EXPECT_EQ(link.out.LinkCount, 1);
    // This point lies inside "cd", past the link. Although out is reused, AnchorValue is cleared
    // instead of keeping the earlier "page1".
    link.in.X = 1 + fm.horizontalAdvance("ab Go c");
    EXPECT_FALSE(link.measure().Hit);
    EXPECT_TRUE(link.out.AnchorValue.isEmpty());

    // A linked image; the same image without a link is no hit.
    tk::TImageList images(16, 16);
    fillImages(images);
    Call image("<A HREF=\"img\"><IMG SRC=\"IDX:0\"></A>");
    image.in.Images = &images;
    image.in.HitTest = true;
    // (8,8) lies inside the 16×16 image, which starts at the 1-pixel inset.
    image.in.X = 8;
    image.in.Y = 8;
    EXPECT_TRUE(image.measure().Hit);
    EXPECT_EQ(image.out.AnchorValue, "img");
    Call plainImage("<IMG SRC=\"IDX:0\">");
    plainImage.in.Images = &images;
    plainImage.in.HitTest = true;
    plainImage.in.X = 8;
    plainImage.in.Y = 8;
    // An image counts as a hit only when it sits inside an <A>.
    EXPECT_FALSE(plainImage.measure().Hit);

    // A control under the point, and the same control found through a preset ID.
    const QString controls = "x<CONTROL TYPE=\"edit\" ID=\"e1\" VALUE=\"a&amp;b\" WIDTH=\"50\">"
                             "<CONTROL TYPE=\"COMBO\" ID=\"c2\" VALUE=\"v2\" WIDTH=\"60\">";
    Call ctrl(controls);
    ctrl.in.HitTest = true;
    // The point is 25 pixels into the 50-pixel edit box, which starts right after "x".
    ctrl.in.X = 1 + fm.horizontalAdvance("x") + 25;
    ctrl.in.Y = 10;
    EXPECT_TRUE(ctrl.measure().Hit);
    // A control hit reports the fixed AnchorValue "ctrl", the type in upper case and the value
    // with its entities decoded.
    EXPECT_EQ(ctrl.out.AnchorValue, "ctrl");
    EXPECT_EQ(ctrl.out.ControlID, "e1");
    EXPECT_EQ(ctrl.out.ControlType, "EDIT");
    EXPECT_EQ(ctrl.out.ControlValue, "a&b");
    const int height = 25;   // the combo box makes the line 25 high
    EXPECT_EQ(ctrl.out.ControlRect, QRect(1 + fm.horizontalAdvance("x"), 0, 50, gh + 6));
    (void)height;
    // With HitTest on and ControlID preset, the control is found by its ID with no point set. Its
    // rectangle starts after the 50-pixel edit and is 60 wide and 25 high.
    Call preset(controls);
    preset.in.HitTest = true;
    preset.in.ControlID = "c2";
    EXPECT_TRUE(preset.measure().Hit);
    EXPECT_EQ(preset.out.ControlID, "c2");
    EXPECT_EQ(preset.out.ControlValue, "v2");
    EXPECT_EQ(preset.out.ControlRect, QRect(1 + fm.horizontalAdvance("x") + 50, 0, 60, 25));
    preset.in.HitTest = false;   // without HitTest the preset ID means nothing
    EXPECT_FALSE(preset.measure().Hit);

    // A quote inside a value stays inside it: the value is decoded when it is read.
    Call quoted("<CONTROL TYPE=\"EDIT\" ID=\"q\" VALUE=\"sag &quot;ja&quot; &gt; nein\" WIDTH=\"80\">");
    quoted.in.HitTest = true;
    quoted.in.ControlID = "q";
    EXPECT_TRUE(quoted.measure().Hit);
    EXPECT_EQ(quoted.out.ControlValue, "sag \"ja\" > nein");
}

TEST(MiniHTMLHitTest, HoverRectOfALinkOverTwoLines)
{
    const QFontMetrics fm(testFont());
    const int gh = fm.lineSpacing();
    // "aaa bbb " fits in avail, so "ccc" and the rest move to the second line.
    const int avail = fm.horizontalAdvance("aaa ") + fm.horizontalAdvance("bbb ") + 1;
    Call c("aaa <A HREF=\"l\">bbb ccc</A> d", avail + 1);
    c.in.HitTest = true;
    // The point is the middle of "ccc", which starts the second line at the 1-pixel inset, halfway
    // down that line.
    c.in.X = 1 + fm.horizontalAdvance("ccc") / 2;
    c.in.Y = gh + gh / 2;
    EXPECT_TRUE(c.measure().Hit);
    EXPECT_EQ(c.out.Lines, 2);
    // The only link has index 1.
    EXPECT_EQ(c.out.HoverLinkIndex, 1);
    // The part on the link's last line.
    EXPECT_EQ(c.out.HoverRect, QRect(1, gh, fm.horizontalAdvance("ccc"), gh));
}

TEST(MiniHTMLPixels, NestedFontColoursParagraphBackgroundAndHighlight)
{
    QFont big = testFont(24);
    big.setBold(true);
    const QFontMetrics fm(big);
    Call c("<FONT COLOR=\"clred\">a<FONT COLOR=\"clblue\">b</FONT>c</FONT>");
    c.in.Font = big;
    const QImage img = c.draw(200, 60);
    // The rectangle of s, starting `from` pixels after the 1-pixel left inset and one big-font
    // line high.
    auto span = [&](int from, const char* s) {
        return QRect(1 + from, 0, fm.horizontalAdvance(s), fm.lineSpacing());
    };
    const int wa = fm.horizontalAdvance("a");
    const int wb = fm.horizontalAdvance("b");
    auto red = [](QRgb p) { return dominated(p, 0); };
    auto blue = [](QRgb p) { return dominated(p, 2); };
    auto dark = [](QRgb p) { return qRed(p) < 60 && qGreen(p) < 60 && qBlue(p) < 60; };
    // A threshold of 20 pixels tolerates antialiasing while still requiring a glyph of that
    // colour.
    EXPECT_GT(countPixels(img, span(0, "a"), red), 20);
    EXPECT_GT(countPixels(img, span(wa, "b"), blue), 20);
    // </FONT> goes back to the starting colour, not to red.
    EXPECT_EQ(countPixels(img, span(wa + wb, "c"), red), 0);
    EXPECT_GT(countPixels(img, span(wa + wb, "c"), dark), 20);

    // <P BGCOLOR> fills its whole line, nothing below it.
    Call par("<P BGCOLOR=\"#FF0000\">x");
    const QImage p = par.draw(200, 60);
    // par keeps the default 13-pixel font, so its line height comes from testFont() and not from
    // big.
    const int gh = QFontMetrics(testFont()).lineSpacing();
    // Both outermost columns of the canvas are red on the first line, but just below that line (gh
    // + 2) the background has ended.
    EXPECT_EQ(p.pixel(0, gh / 2), qRgb(255, 0, 0));
    EXPECT_EQ(p.pixel(199, gh / 2), qRgb(255, 0, 0));
    EXPECT_EQ(p.pixel(199, gh + 2), qRgb(255, 255, 255));
    // A paragraph background opened after text of its line lies under what follows, not over
    // what is already drawn.
    Call late("WWW<P BGCOLOR=\"#FF0000\">x");
    late.in.Font = big;
    const QImage l = late.draw(200, 60);
    auto black = [](QRgb px) { return qGray(px) < 60; };
    const QRect www(1, 0, fm.horizontalAdvance("WWW"), fm.lineSpacing());
    EXPECT_GT(countPixels(l, www, black), 40) << "the text before the tag still shows";
    // Red is sought in the WWW area except its last two columns, where the background starts after
    // the text.
    EXPECT_EQ(countPixels(l, www.adjusted(0, 0, -2, 0), [](QRgb px) { return px == qRgb(255, 0, 0); }), 0);
    EXPECT_EQ(l.pixel(199, fm.lineSpacing() / 2), qRgb(255, 0, 0));
    EXPECT_GT(countPixels(l, QRect(www.right() + 1, 0, fm.horizontalAdvance("x"), fm.lineSpacing()), black), 10)
        << "the text after the tag is drawn over its background";

    // <HI> fills behind its text with the highlight colour.
    Call hi("<HI>xx</HI>yy");
    const QImage h = hi.draw(200, 60);
    const QRgb highlight = QApplication::palette().color(QPalette::Highlight).rgb();
    const QFontMetrics small(testFont());
    // The highlight reaches from the top row to row gh-1 under "xx", so it fills the full line
    // height. The middle of "yy" is drawn without it.
    EXPECT_EQ(h.pixel(2, 0), highlight);
    EXPECT_EQ(h.pixel(small.horizontalAdvance("xx") - 1, gh - 1), highlight);
    EXPECT_NE(h.pixel(1 + small.horizontalAdvance("xx") + small.horizontalAdvance("yy") / 2, 0), highlight);
}

TEST(MiniHTMLPixels, HoverAndFocusDecorateOnlyTheirLink)
{
    const QFontMetrics fm(testFont());
    Call c("<A HREF=\"one\">aaaa</A> <A HREF=\"two\">bbbb</A>");
    c.in.HoverEnabled = true;
    // With two links, HoverLink 2 and FocusLink 1 both refer to the second link, as the checks
    // below show.
    c.in.HoverLink = 2;
    c.in.HoverColor = gfx::clYellow;
    c.in.FocusLink = 1;
    const QImage img = c.draw(200, 40);
    EXPECT_EQ(c.out.FocusAnchor, "two");
    const int second = 1 + fm.horizontalAdvance("aaaa") + fm.horizontalAdvance(" ");
    auto yellow = [](QRgb p) { return p == qRgb(255, 255, 0); };
    EXPECT_GT(countPixels(img, QRect(second, 0, fm.horizontalAdvance("bbbb"), fm.lineSpacing()), yellow), 20);
    // No yellow left of the second link: only the hovered link takes HoverColor.
    EXPECT_EQ(countPixels(img, QRect(0, 0, second - 1, 40), yellow), 0);
}

TEST(MiniHTMLPixels, CheckedControlLooksLikeTheStylesCheckedBox)
{
    MiniHTMLUnitStartup();
    QWidget window;
    window.resize(100, 100);
    Call c("<CONTROL TYPE=\"CHECK\" ID=\"k\" VALUE=\"true\" WIDTH=\"16\">");
    c.in.Window = &window;
    const QImage drawn = c.draw(40, 30);
    // The line is as high as the larger of a text line and the 16-pixel box. The compared box is
    // columns 3..15 and the 15 rows ending at the line's last row.
    const int bottom = std::max(QFontMetrics(testFont()).lineSpacing(), 16);
    const QRect box(QPoint(1 + 2, bottom - 15), QPoint(1 + 14, bottom - 1));

    // Draws the style's own checkbox primitive into the same box on a white canvas, as the
    // reference.
    auto styleBox = [&](bool on) {
        QImage img(40, 30, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        QStyleOptionButton opt;
        opt.initFrom(&window);
        opt.rect = box;
        opt.state = QStyle::State_Enabled | (on ? QStyle::State_On : QStyle::State_Off);
        window.style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, &window);
        return img;
    };
    const QImage checked = styleBox(true);
    const QImage unchecked = styleBox(false);
    // If the style drew both states alike, the equality checks below would prove nothing.
    ASSERT_NE(checked.copy(box), unchecked.copy(box));
    EXPECT_EQ(drawn.copy(box), checked.copy(box));

    // VALUE "true" is drawn checked and "no" unchecked.
    Call off("<CONTROL TYPE=\"CHECK\" ID=\"k\" VALUE=\"no\" WIDTH=\"16\">");
    off.in.Window = &window;
    EXPECT_EQ(off.draw(40, 30).copy(box), unchecked.copy(box));
}

TEST(MiniHTMLPixels, ControlsFitTheHeightTheyAreGiven)
{
    // A cell's rectangle under the default 21-pixel row: every control is drawn and measured
    // within it, and the point test finds it there.
    MiniHTMLUnitStartup();
    QWidget window;
    for (const char* type : {"EDIT", "COMBO", "BUTTON", "CHECK", "PASSWORD"}) {
        SCOPED_TRACE(type);
        const QString text = QStringLiteral("<CONTROL TYPE=\"%1\" ID=\"c\" VALUE=\"Wert\" WIDTH=\"80\">").arg(QLatin1String(type));
        Call c(text, 120, 19);
        // The rectangle starts at y 2 and is 19 high, so its last row is 20. Ink from row 21 down
        // would be outside it.
        c.in.Rect = QRect(0, 2, 120, 19);
        c.in.Window = &window;
        EXPECT_LE(c.measure().ExtentY, 19);
        const QImage img = c.draw(140, 40);
        auto inked = [](QRgb px) { return px != qRgb(255, 255, 255); };
        EXPECT_GT(countPixels(img, QRect(0, 2, 120, 19), inked), 20) << "drawn in its rectangle";
        EXPECT_EQ(countPixels(img, QRect(0, 21, 140, 19), inked), 0) << "nothing below it";
        Call hit(text, 120, 19);
        hit.in.Rect = QRect(0, 2, 120, 19);
        hit.in.X = 10;
        hit.in.Y = 12;
        // HitTest is not set here, yet the control under (10,12) is still reported by ID.
        DrawMiniHTML(nullptr, hit.in, hit.out);
        EXPECT_EQ(hit.out.ControlID, "c");
        // The reported control rectangle must end by row 20, the rectangle's last row.
        EXPECT_LE(hit.out.ControlRect.bottom(), 20);
    }
}

TEST(MiniHTMLPixels, BlinkingTextIsInvisibleWhileBlinkIsOff)
{
    auto darkPixels = [](const QImage& img) {
        return countPixels(img, img.rect(), [](QRgb p) { return qGray(p) < 128; });
    };
    Call on("<BLINK>xxxx</BLINK>");
    EXPECT_GT(darkPixels(on.draw()), 10);
    Call stray("</HI>xxxx");
    // A closing tag that was never opened does not hide the text after it.
    EXPECT_GT(darkPixels(stray.draw()), 10);
    Call offClear("<BLINK>xxxx</BLINK>");
    offClear.in.BlinkOn = false;
    // While blink is off the text is not drawn, so the white canvas shows no dark pixels.
    EXPECT_EQ(darkPixels(offClear.draw()), 0);
    Call offWhite("<BLINK>xxxx</BLINK>yy");
    offWhite.in.BlinkOn = false;
    offWhite.in.BrushColor = gfx::clWhite;
    const QImage img = offWhite.draw();
    const int wx = QFontMetrics(testFont()).horizontalAdvance("xxxx");
    EXPECT_EQ(countPixels(img, QRect(0, 0, wx, 30), [](QRgb p) { return qGray(p) < 128; }), 0);
    // With a white brush, the blink area stays light, while "yy" after it is still drawn.
    EXPECT_GT(countPixels(img, QRect(wx + 1, 0, 40, 30), [](QRgb p) { return qGray(p) < 128; }), 5);
}

TEST(MiniHTMLPictures, ContainerAndCachePicturesTakeTheirPlace)
{
    pictures::TPictureContainer container;
    pictures::TPictureItem* item = container.Items().Add();
    item->Name = "Logo";
    QImage logo(20, 10, QImage::Format_RGB32);
    logo.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    logo.save(&buffer, "PNG");
    item->Picture()->LoadFromBytes(png);
    pictures::THTMLPictureCache cache;

    // Three pictures: "logo", found in the container as the item "Logo"; a resource with
    // mixed-case scheme and name; and a URL that stays empty.
    Call c("<IMG SRC=\"logo\">x<IMG SRC=\"RES://logo.PNG\"><IMG SRC=\"http://example.invalid/a.png\">");
    c.in.PictureContainer = &container;
    c.in.PictureCache = &cache;
    const QImage img = c.draw(200, 60);
    const int wx = QFontMetrics(testFont()).horizontalAdvance("x");
    // 20 for the logo, the width of "x", and 4 for the resource; the URL picture adds nothing.
    EXPECT_EQ(c.out.ExtentX, 20 + wx + 4);   // the URL picture stays empty and takes no room
    // The logo covers x 1..20 and rows 0..9.
    EXPECT_EQ(img.pixel(1, 0), qRgb(0, 0, 255));
    EXPECT_EQ(img.pixel(20, 9), qRgb(0, 0, 255));
    // The red resource starts right after the logo and the "x".
    EXPECT_EQ(img.pixel(1 + 20 + wx + 1, 1), qRgb(255, 0, 0));   // the resource, found ignoring case
    // The cache holds the resource and the URL, not the container picture.
    ASSERT_EQ(cache.Count(), 2);
    EXPECT_TRUE(cache.FindCached("http://example.invalid/a.png")->Empty());

    // Stretched into a huge size: drawn (only its visible part) without delay.
    Call huge("<IMG SRC=\"logo\" WIDTH=\"99999999\" HEIGHT=\"16384\">");
    huge.in.PictureContainer = &container;
    QImage h;
    {
        qlytest::HangGuard guard("the huge picture was scaled whole");
        h = huge.draw(200, 60);
    }
    // The requested width is limited to 16384.
    EXPECT_EQ(huge.out.ExtentX, 16384);
    // The canvas centre is blue, so the stretched picture's visible part was drawn.
    EXPECT_EQ(h.pixel(100, 30), qRgb(0, 0, 255));

    // A background picture is tiled over the rectangle.
    Call body("<BODY BACKGROUND=\"logo\">x");
    body.in.PictureContainer = &container;
    const QImage b = body.draw(200, 60);
    // The bottom-right corner of the 200×60 rectangle is still blue, so the picture was repeated
    // across it.
    EXPECT_EQ(b.pixel(199, 59), qRgb(0, 0, 255));
}

TEST(MiniHTMLPictures, ShellIconsHaveTheirListSizeAndAreDrawn)
{
    QImage img(80, 40, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    // Without a painter, only the size is returned.
    EXPECT_EQ(DrawSystemIcon(nullptr, 0, 0, "a.txt", false, false, false, 1.0), QSize(16, 16));
    EXPECT_EQ(DrawSystemIcon(&p, 0, 0, QString::fromUtf8(QLY_SOURCE_DIR), true, true, false, 1.0), QSize(32, 32));
    // Scale 2.0 still reports 16×16.
    EXPECT_EQ(DrawSystemIcon(&p, 40, 0, "brief.pdf", false, true, true, 2.0), QSize(16, 16));
    p.end();
    auto painted = [](QRgb c) { return c != qRgb(255, 255, 255); };
    EXPECT_GT(countPixels(img, QRect(0, 0, 32, 32), painted), 0);
    EXPECT_GT(countPixels(img, QRect(40, 0, 32, 32), painted), 0);
    // The bottom-right 7×7 corner stays white, so the icon at x 40 ends before it.
    EXPECT_EQ(countPixels(img, QRect(73, 33, 7, 7), painted), 0);
    EXPECT_TRUE(IsDirectory(QString::fromUtf8(QLY_SOURCE_DIR)));
    // A device node is not a directory.
    EXPECT_FALSE(IsDirectory("/dev/null"));
}

TEST(MiniHTMLPictures, AGifFrameTakesItsSizeAndSitsAtItsOffset)
{
    pictures::TPictureContainer container;
    pictures::TPictureItem* item = container.Items().Add();
    item->Name = "anim";
    item->Picture()->LoadFromBytes(testpictures::threeFrameGif());
    item->Picture()->SetFrame(2);   // red 7 x 5 at (2, 1) of a 10 x 8 screen
    Call c("<IMG SRC=\"anim\">");
    c.in.PictureContainer = &container;
    c.in.BrushColor = gfx::clLime;
    const QImage img = c.draw(40, 30);
    // The extent is the frame's width 7, not the screen's 10.
    EXPECT_EQ(c.out.ExtentX, 7);
    EXPECT_EQ(img.pixel(1 + 2, 1), qRgb(255, 0, 0));
    // The frame's (2,1) offset plus the 1-pixel inset puts red at x 3..9 and y 1..5. Column 10 and
    // the top-left of the screen stay white, even though the brush is lime.
    EXPECT_EQ(img.pixel(1 + 8, 5), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(1 + 9, 5), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(1, 0), qRgb(255, 255, 255));
}

TEST(MiniHTMLPixels, TurnedTextRisesFromItsBaseline)
{
    auto darkAbove = [](const char* text) {
        Call c(QString::fromUtf8(text));
        // The rectangle starts at y 40, so ink above it in the left 30 columns can only come from
        // text turned upward from its baseline.
        c.in.Rect = QRect(0, 40, 200, 40);
        const QImage img = c.draw(200, 80);
        return countPixels(img, QRect(0, 0, 30, 40), [](QRgb p) { return qGray(p) < 128; });
    };
    EXPECT_EQ(darkAbove("abcdefgh"), 0);
    EXPECT_GT(darkAbove("<R a=\"90\">abcdefgh"), 10);   // an open <R> turns all that follows
    // Closing </R> before the text leaves it unturned.
    EXPECT_EQ(darkAbove("<R a=\"90\"></R>abcdefgh"), 0);
}

TEST(MiniHTMLHostile, NastyTextsEndQuietly)
{
    // Unclosed and empty tags, huge and negative sizes, angles and indents, deep and stray
    // nesting, a device file as image, broken entities and invalid colours.
    const char* texts[] = {
        "<", "<<<<<<<<", "<>", "</>", "<A", "<A HREF=\"", "<FONT SIZE=\"99999999\">x", "<FONT SIZE=\"-5\">x",
        "<P INDENT=\"-100\">x", "<IND x=\"999999999\">x", "<R a=\"720\">turned", "<UL><UL><UL><LI>x</UL></UL></UL></UL>",
        "</P></A></FONT></HI></Z>x", "<IMG SRC=\"FILE:///dev/zero\">x", "<IMG SRC=\"SSYS:\">", "<CONTROL WIDTH=\"abc\">",
        "<CONTROL TYPE=\"BUTTON\" WIDTH=\"99999999999\" VALUE=\"&quot;\">", "&&&&&;;;&amp", "<#<#<#>>",
        "<SUB><SUP><SHAD><E>x</E></SHAD></SUP></SUB>", "<BODY BGCOLOR=\"#\">x", "<FONT COLOR=\"#GGGGGG\">x",
    };
    pictures::THTMLPictureCache cache;
    for (const char* t : texts) {
        Call c(QString::fromUtf8(t), 150, 50);
        // The cache is attached so that the IMG texts reach picture loading.
        c.in.PictureCache = &cache;
        {
            qlytest::HangGuard guard(std::string("drawing ") + t + " never ended");
            c.draw(200, 60);
        }
        // Whatever the sizes asked for, the width stays within 16384 plus the canvas width.
        EXPECT_LE(c.out.ExtentX, 16384 + 200) << t;
        // The same input then goes through the hit-test path as well.
        c.in.HitTest = true;
        c.in.X = 10;
        c.in.Y = 5;
        c.measure();
    }
}

TEST(MiniHTMLPixels, ListBulletSitsOnTheBaseOfItsLine)
{
    // The combo box makes the line 25 high; the bullet belongs at its bottom, drawn once.
    Call c("<UL><LI>x<CONTROL TYPE=\"COMBO\" ID=\"k\" WIDTH=\"40\">");
    const QImage img = c.draw(200, 80);
    const int gh = QFontMetrics(testFont()).lineSpacing();
    const int lineBottom = gh + 25;   // the <UL> line, then the item's line
    const QRect bulletColumn(1, 0, 11, 80);
    auto dark = [](QRgb p) { return qGray(p) < 128; };
    EXPECT_GT(countPixels(img, bulletColumn, dark), 0);
    // Rows 0..24 of the bullet column stay free of ink, so the bullet is drawn only in the last gh
    // rows, at the bottom of the item's line.
    EXPECT_EQ(countPixels(img, QRect(1, 0, 11, lineBottom - gh), dark), 0);
}
