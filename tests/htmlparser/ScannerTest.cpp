/*
 * Tests THTMLParser through its public sequence: SetHTML with a list of lines, then Parse, then
 * Parsed for the collected lists. It also tests the static helpers AttributeValue and TagName.
 * Scan wraps that sequence for tests that only need the result. Callback members set before Parse
 * report text, tags, comments, links and progress while the scan runs. A second SetHTML and Parse
 * on the same parser is expected to clear the lists but keep the title.
 */
#include "mailing/HtmlScanner.h"

#include "PrintQt.h"

#include <gtest/gtest.h>

namespace {

TParsed Scan(const QStringList& lines)
{
    // A fresh parser for each call, so no state carries over between cases.
    THTMLParser s;
    s.SetHTML(lines);
    s.Parse();
    return s.Parsed();
}

} // namespace

TEST(HtmlScanner, Images)
{
    // Expectations: one entry for each img, an empty string when it has no src, and the first src
    // when it is repeated. Background counts on body and td but not on div. Values may hold
    // spaces, or '>' inside quotes, and a tag may be split across lines. A tag cut off before its
    // '>' gives nothing.
    const struct { QStringList lines; QStringList images; } cases[] = {
        {{"<img src=\"a.png\">"}, {"a.png"}},
        {{"<img src=a.png>"}, {"a.png"}},
        {{"<img src=a.png alt=x>"}, {"a.png"}},
        {{"<img alt=\"x\">"}, {""}},
        {{"<img>"}, {""}},
        {{"<img\tsrc=\"t.png\">"}, {"t.png"}},
        {{"<img\r\nsrc=\"n.png\">"}, {"n.png"}},
        {{"<IMG SRC='q.png'>"}, {"q.png"}},
        {{"<img src = \"sp ace.png\" />"}, {"sp ace.png"}},
        {{"<img src=x.png/>"}, {"x.png/"}},
        {{"<img data-src=\"d.png\" src=\"s.png\">"}, {"s.png"}},
        {{"<img alt=\"src=no.png\" src=\"yes.png\">"}, {"yes.png"}},
        {{"<body background=\"bg.jpg\">"}, {"bg.jpg"}},
        {{"<body background=bg.jpg>"}, {"bg.jpg"}},
        {{"<td background='c.gif' width=3>"}, {"c.gif"}},
        {{"<body style=\"background-color: red\">"}, {}},
        {{"<td style=\"background: url(x.png)\"><img style=\"background:x\" src=\"y.png\">"}, {"y.png"}},
        {{"<div background=\"no.png\"><img src=\"a.png\"><img src=\"a.png\">"}, {"a.png", "a.png"}},
        {{"<img sr", "c=\"j.png\">"}, {"j.png"}},
        {{"<p>", "", "<img src=\"1.png\"><br/><img src=\"2.png\">"}, {"1.png", "2.png"}},
        // quoted values may hold ">", "<" and whole tags: the picture is the tag's own src
        {{"<img onerror=\"this.outerHTML='<p>kaputt</p>'\" src=\"/home/u/fehlt.png\">"}, {"/home/u/fehlt.png"}},
        {{"<img alt=\"<img src=fake.png>\" src=\"real.png\">"}, {"real.png"}},
        {{"<img title='a > b' src=x.png><img alt=\"1 < 2\" src=y.png>"}, {"x.png", "y.png"}},
        {{"<td background=\"a>b.png\">"}, {"a>b.png"}},
        {{"<img src=\"first.png\" src=\"second.png\">"}, {"first.png"}},
        {{"<img/src=\"slash.png\">"}, {"slash.png"}},
        {{"a < b <img src=k.png> c<d"}, {"k.png"}},
        {{"<img src=\"cut.png\""}, {}},
        // comments end as browsers end them; what they hold is no picture
        {{"<!-- <img src=c.png> --><img src=\"1.png\">"}, {"1.png"}},
        {{"<!-- x --!><img src=\"2.png\"><!-- y -->"}, {"2.png"}},
        {{"<!--><img src=\"3.png\">"}, {"3.png"}},
        {{"<!---><img src=\"4.png\">"}, {"4.png"}},
        {{"<!-- a -- > <img src=no.png> ---!><img src=\"5.png\">"}, {"5.png"}},
        {{"<!--[if mso]><v:image src=\"vml.png\"/><img src=mso.png><![endif]--><img src=6.png>"}, {"6.png"}},
        {{"<!-- open <img src=never.png>"}, {}},
        // markup browsers ignore, and element content that is text
        {{"<!x <img src=g.png><img src=7.png>"}, {"7.png"}},
        {{"</ img src=h.png><? <img src=i.png> ?><img src=8.png>"}, {"8.png"}},
        {{"<script>var s = '<img src=\"s.png\">';</script><img src=\"9.png\">"}, {"9.png"}},
        {{"<style>/* <img src=u.png> */</STYLE ><textarea><img src=v.png></textarea><img src=10.png>"}, {"10.png"}},
        {{"<title><img src=w.png></title><iframe><img src=f.png></iframe><img src=11.png>"}, {"11.png"}},
    };
    // Lines are joined with '|' in the message, so the cases with split tags stay readable.
    for (const auto& c : cases)
        EXPECT_EQ(Scan(c.lines).Images, c.images) << c.lines.join("|").toStdString();
}

TEST(HtmlScanner, LinkLists)
{
    // The anchor without href is expected as an empty Locallinks entry, and all eight a tags count
    // as Hyperlinks.
    const TParsed p = Scan({"<a href=\"mailto:info@example.de\">m</a>"
                            "<a href=\"http://example.de/page.html\">h</a>"
                            "<a href=\"https://example.de/doc.pdf\">s</a>"
                            "<a href=\"ftp://files.example.de/pub/x.zip\">f</a>"
                            "<a href=\"local/page.htm\">l</a>"
                            "<a href=pics/photo.JPG>p</a>"
                            "<a href=\"http://example.de/x.php?a=1.2\">q</a>"
                            "<a name=\"anchor\">"});
    EXPECT_EQ(p.EMails, QStringList{"info@example.de"});
    EXPECT_EQ(p.HTTPlinks, (QStringList{"http://example.de/page.html", "http://example.de/x.php?a=1.2"}));
    EXPECT_EQ(p.FTPlinks, QStringList{"ftp://files.example.de/pub/x.zip"});
    EXPECT_EQ(p.Locallinks, (QStringList{"local/page.htm", "pics/photo.JPG", ""}));
    EXPECT_EQ(p.Hyperlinks.size(), 8);
    // HTML, Image and PHP each split into Remote and Local by the link's ending; the upper-case
    // .JPG still counts as an image.
    EXPECT_EQ(p.HTML.Remote, QStringList{"http://example.de/page.html"});
    EXPECT_EQ(p.HTML.Local, QStringList{"local/page.htm"});
    EXPECT_EQ(p.Image.Local, QStringList{"pics/photo.JPG"});
    EXPECT_EQ(p.PHP.Remote, QStringList{"http://example.de/x.php?a=1.2"});

    // an https link is neither an HTTP link nor a local one: it is handed to OnFoundHyperlink
    THTMLParser s;
    QStringList found;
    s.OnFoundHyperlink = [&found](THTMLParser*, const QString& link) { found << link; };
    s.SetHTML({"<a href=\"https://example.de/a.js\">x</a>"});
    s.Parse();
    EXPECT_EQ(found, QStringList{"https://example.de/a.js"});
    EXPECT_TRUE(s.Parsed().HTTPlinks.isEmpty());
    // The https link is expected in Java.Local, going by its .js ending, and not in any HTTP list.
    EXPECT_EQ(s.Parsed().Java.Local, QStringList{"https://example.de/a.js"});
}

TEST(HtmlScanner, TitleMetaAndEvents)
{
    // The title is read whether its opening tag has attributes, a tab or upper case. The img after
    // it must still be found.
    for (const QString& open : {QString("<title>"), QString("<title lang=de>"), QString("<TITLE\tlang=\"de\">")}) {
        const TParsed p = Scan({open + "T</title><img src=\"a.png\">"});
        EXPECT_EQ(p.Title, "T") << open.toStdString();
        EXPECT_EQ(p.Images, QStringList{"a.png"}) << open.toStdString();
    }
    // The meta name is matched without regard to case ("Description") and with either quoting;
    // frame src values go to FramePages.
    const TParsed meta = Scan({"<meta name=\"keyword\" content=\"a, b\"><meta name=Description content='Hallo'>"
                               "<frame src=\"f.html\">"});
    EXPECT_EQ(meta.Keyword, "a, b");
    EXPECT_EQ(meta.Description, "Hallo");
    EXPECT_EQ(meta.FramePages, QStringList{"f.html"});

    THTMLParser s;
    QStringList texts, tags, comments;
    int calls = 0;
    s.OnFoundText = [&texts](THTMLParser*, const QString& t) { texts << t; };
    s.OnFoundTag = [&tags](THTMLParser*, const QString& t) { tags << t; };
    s.OnFoundComment = [&comments](THTMLParser*, const QString& t) { comments << t; };
    // The progress callback must never report a line beyond the total.
    s.OnParsing = [&calls](THTMLParser*, int line, int total) {
        ++calls;
        EXPECT_LE(line, total);
    };
    s.SetHTML({"a<b>c<!-- hi -->d", "e"});
    s.Parse();
    EXPECT_EQ(texts, (QStringList{"a", "c"})) << "text after the last tag is not reported";
    // Tags are reported with their closing '>' but without '<'. The comment comes without its
    // opening "<!-- " but keeps the space before "-->".
    EXPECT_EQ(tags, QStringList{"b>"});
    EXPECT_EQ(comments, QStringList{"hi "});
    EXPECT_EQ(calls, 18);

    // a rescan empties the lists but keeps the title
    s.SetHTML({"<title>X</title><img src=1.png>"});
    s.Parse();
    s.SetHTML({"<img src=2.png>"});
    s.Parse();
    EXPECT_EQ(s.Parsed().Images, QStringList{"2.png"});
    EXPECT_EQ(s.Parsed().Title, "X");
}

TEST(HtmlScanner, AttributeValue)
{
    // Only whole attribute names outside quoted values match, and case is ignored. A double quote
    // inside single quotes is kept. An unclosed quote ends at '>'. A bare attribute counts as
    // found with an empty value.
    const struct { QString tag, name, value; bool found; } cases[] = {
        {"img src=\"a b.png\">", "src", "a b.png", true},
        {"img src='a\">b.png'>", "src", "a\">b.png", true},
        {"img src=\"open>", "src", "open", true},
        {"img SRC = x.png >", "src", "x.png", true},
        {"img srcset=\"x 2x\">", "src", "", false},
        {"img alt=\"see src=1\">", "src", "", false},
        {"img checked src>", "src", "", true},
        {"img>", "img", "", false},
    };
    for (const auto& c : cases) {
        // found starts as the opposite of the expected value, so the check proves that
        // AttributeValue writes it.
        bool found = !c.found;
        EXPECT_EQ(THTMLParser::AttributeValue(c.tag, c.name, &found), c.value) << c.tag.toStdString();
        EXPECT_EQ(found, c.found) << c.tag.toStdString();
    }
    // TagName upper-cases the name, keeps a leading slash, drops a trailing "/>" or ">", and gives
    // "!--" for a comment.
    EXPECT_EQ(THTMLParser::TagName("/title>"), "/TITLE");
    EXPECT_EQ(THTMLParser::TagName("br/>"), "BR");
    EXPECT_EQ(THTMLParser::TagName("!-- x -->"), "!--");
}
