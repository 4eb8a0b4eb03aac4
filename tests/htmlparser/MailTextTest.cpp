/*
 * Tests the HTML-mail helpers from the outside. PlainTextLines turns editor HTML into a banner, an
 * empty line and the visible text. PictureMimeType and ScanPictures classify picture bytes and
 * picture sources. IsLocalAddress and MailHtml decide which addresses may leave the machine and
 * rewrite picture sources to cid: references. The helpers in the anonymous namespace build raw
 * byte arrays and write real files into a temporary directory, so the local-file cases check
 * against files that exist. The last test chains the steps in the order a caller would: scan
 * pictures, give Local ones content ids and put Missing ones in a left-out set, build the outgoing
 * HTML, then read its plain text.
 */
#include "mailing/HtmlMailText.h"

#include "PrintQt.h"
#include "tests/common/TestUtil.h"

#include <QFile>
#include <QSet>
#include <gtest/gtest.h>

using namespace htmlmail;

namespace {

// Appends each value as one char, so bytes such as 0 go in as they are. A QByteArray built from a
// plain C string literal stops at the first zero byte.
QByteArray Bytes(std::initializer_list<int> b)
{
    QByteArray a;
    for (int x : b)
        a.append(char(x));
    return a;
}

// Shared by the type test and the scan tests, so every local picture written to disk starts with
// bytes that the type check accepts.
const QByteArray kPng = Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'});

// ASSERT_TRUE in a void helper only returns from this helper when it fails. The calling test keeps
// running, so later expectations may fail as a follow-on. The QFile is closed when it goes out of
// scope, which flushes the bytes before a scan reads them.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// Head content (style, title and script) is expected to leave no text. &nbsp; becomes a space and
// &amp; becomes "&". The two pictures add no line.
TEST(HtmlMailText, PlainTextOfTheEditorsDocument)
{
    const QString html = "<html><head><style>p { color: red; }\nbody { margin: 0 }</style><title>Titel</title>"
                         "<script>var x = 1;</script></head>\n<body>\n<p>Hallo&nbsp;Welt &amp; Co</p>\n"
                         "<img src=\"bild.png\"><img src=\"bild.png\"></body></html>";
    EXPECT_EQ(PlainTextLines(html), (QStringList{
        " - This mail is a HTML mail. Not all elements could be shown in plain text mode. -", "", "Hallo Welt & Co"}));
}

TEST(HtmlMailText, PlainTextPieces)
{
    // Worked example for the fifth case: &#70000; is decimal 70000, which is 0x11170, so it is
    // expected as U+11170. Whitespace at the edges of a block is trimmed, but an inner newline and
    // its indentation are kept. &NBSP; in upper case is also read. Blocks that hold only
    // whitespace give no line at all.
    const struct { QString html; QStringList lines; } cases[] = {
        {"<p>&#228;rger &#x41;B</p>", {QString::fromUtf8("ärger AB")}},
        {"<p>  eins\n  zwei </p><p>drei</p>", {"eins\n  zwei", "drei"}},
        {"<p>&nbsp;</p><p>x&NBSP;y</p>", {"", "x y"}},
        {"<p> </p>\n\n<div>\t</div>", {}},
        {"<p>Gr&uuml;&szlig;e &lt;an&gt; alle &#70000;</p>", {QString::fromUtf8("Grüße <an> alle \U00011170")}},
        {"<!-- Kommentar --><p>a</p><!DOCTYPE x>b", {"a", "b"}},
        {"Smileys: 😀 €", {QString::fromUtf8("Smileys: 😀 €")}},
        // comments end as browsers end them
        {"<!-- a --!><p>b</p><!-->c<!--->d<!-- e -- f ---!>g<!-- h -->", {"b", "c", "d", "g"}},
    };
    // Every result must start with the banner and an empty line, even when there is no text.
    // ASSERT_GE stops the test before takeFirst could take from a list that is too short.
    for (const auto& c : cases) {
        QStringList lines = PlainTextLines(c.html);
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines.takeFirst(), kPlainTextBanner);
        EXPECT_EQ(lines.takeFirst(), "");
        EXPECT_EQ(lines, c.lines) << c.html.toStdString();
    }
}

TEST(HtmlMailText, PictureTypeByFirstBytes)
{
    QByteArray bmp = Bytes({'B', 'M', 0x46, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 40, 0, 0, 0});
    // The two RIFF literals contain zero bytes, so they are given their length of 16. Without it,
    // the array would end at the first zero. The near misses (another RIFF form, a text starting
    // with "BM", cut-off headers, an empty array) must all give an empty type.
    const struct { QByteArray bytes; const char* type; } cases[] = {
        {kPng, "image/png"},
        {QByteArray("GIF87a\x01\x00"), "image/gif"},
        {QByteArray("GIF89a\x01\x00"), "image/gif"},
        {Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'}), "image/jpeg"},
        {bmp, "image/bmp"},
        {QByteArray("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
        {QByteArray("RIFF\x10\x00\x00\x00WAVEfmt ", 16), ""},
        {QByteArray("BM is a text file that starts like a bitmap"), ""},
        {QByteArray("GIF8"), ""},
        {Bytes({0x89, 'P', 'N', 'G'}), ""},
        {QByteArray("<html>"), ""},
        {QByteArray(), ""},
    };
    // The hex dump in the failure message shows which input failed, since most inputs are not
    // printable.
    for (const auto& c : cases)
        EXPECT_EQ(PictureMimeType(c.bytes), QString(c.type)) << c.bytes.toHex().constData();
}

TEST(HtmlMailText, PictureScan)
{
    // Real files are needed: a Local result takes an existing file whose bytes pass
    // PictureMimeType. The script saved under a .png name shows that the name alone is not enough.
    qlytest::TempDir dir;
    const QString png = dir.file("bild.png");
    const QString fake = dir.file("nicht-bild.png");
    WriteFile(png, kPng);
    WriteFile(fake, "#!/bin/sh\necho this is no picture\n");

    // The png path is both the body background and an img src, and both are expected, so results
    // follow tag order and keep duplicates. Lower-case http, https, ftp and data: sources are
    // Remote, but the upper-case HTTP address is Missing. A missing file, a tag without src and a
    // directory path are Missing too.
    const QString html = QString("<body style=\"background-color: #fff\" background=\"%1\">"
                                 "<img src=\"%1\"><img src=\"http://example.de/a.png\"><img src=\"https://x/b.gif\">"
                                 "<img src=\"ftp://x/c.jpg\"><img src=\"data:image/png;base64,iVBORw0=\">"
                                 "<img src=\"HTTP://EXAMPLE.DE/D.PNG\"><img src=\"%2\"><img src=\"%3/fehlt.png\">"
                                 "<img alt=\"ohne\"><img src=\"%3\">")
                             .arg(png, fake, dir.path());
    const QList<HtmlPicture> pictures = ScanPictures({html});
    const struct { QString source; PictureKind kind; } expected[] = {
        {png, PictureKind::Local},
        {png, PictureKind::Local},
        {"http://example.de/a.png", PictureKind::Remote},
        {"https://x/b.gif", PictureKind::Remote},
        {"ftp://x/c.jpg", PictureKind::Remote},
        {"data:image/png;base64,iVBORw0=", PictureKind::Remote},
        {"HTTP://EXAMPLE.DE/D.PNG", PictureKind::Missing},
        {fake, PictureKind::Missing},
        {dir.path() + "/fehlt.png", PictureKind::Missing},
        {"", PictureKind::Missing},
        {dir.path(), PictureKind::Missing},
    };
    ASSERT_EQ(pictures.size(), int(std::size(expected)));
    for (int i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].Source, expected[i].source) << i;
        EXPECT_EQ(pictures[i].Kind, expected[i].kind) << i;
    }
    // Only the first entry's MimeType is checked; it comes from the bytes written to that file.
    EXPECT_EQ(pictures[0].MimeType, "image/png");
}

TEST(HtmlMailText, LocalAddresses)
{
    // Local covers absolute paths and file: in any case, even with a leading space or an embedded
    // newline. It also covers drive letters with either slash, UNC paths, and the qly-picture and
    // filesystem: schemes. Protocol-relative, remote, mailto, cid, data, relative, fragment and
    // blank addresses are not local.
    const struct { const char* address; bool local; } cases[] = {
        {"/home/u/bild.png", true}, {"file:///etc/hostname", true}, {" FILE://host/x", true},
        {"fi\nle:///x", true}, {"C:\\Bilder\\a.png", true}, {"c:/a.png", true}, {"\\\\server\\share\\a.png", true},
        {"qly-picture:///home/u/a.png", true}, {"filesystem:http://x/temporary/a", true}, {"/", true},
        {"//cdn.example.de/a.png", false}, {"https://example.de/a.png", false}, {"HTTP://x/", false},
        {"mailto:a@b.de", false}, {"cid:123", false}, {"data:image/png;base64,AA==", false},
        {"bild.png", false}, {"../bild.png", false}, {"#oben", false}, {"", false}, {"   ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLocalAddress(QString::fromUtf8(c.address)), c.local) << c.address;
}

// What goes out: every local address taken out as a browser reads the tags, nothing else changed.
TEST(HtmlMailText, WhatGoesOutCarriesNoLocalAddress)
{
    // Each pair is the input and the expected output of MailHtml with no content ids. A removed
    // attribute leaves the space before it, which is why outputs such as "<a  title" have a double
    // space.
    const struct { const char* in; const char* out; } cases[] = {
        // elements that fetch their address go, raw-text ones with their content
        {"a<iframe src=\"file:///etc/hostname\">x</iframe>b", "ab"},
        {"a<IFRAME SRC='/home/u/x.html'></IFRAME>b<iframe src=\"https://x.de/\"></iframe>",
         "ab<iframe src=\"https://x.de/\"></iframe>"},
        {"<object data=\"file:///x.txt\">Ersatz</object>", "Ersatz</object>"},
        {"<embed src=file:///x.swf><link rel=stylesheet href=\"/home/u/a.css\"><base href=\"file:///\">", ""},
        {"<script src=\"file:///x.js\">var a = '<p>';</script>z", "z"},
        {"<video poster=\"/home/u/p.png\" src=\"https://x/v.mp4\"></video>", "</video>"},
        {"<meta http-equiv=\"refresh\" content=\"0; URL='file:///etc/passwd'\"><meta http-equiv=refresh content=\"5\">",
         "<meta http-equiv=refresh content=\"5\">"},
        {"<iframe srcdoc=\"&lt;img src=&quot;/home/u/a.png&quot;&gt;\"></iframe>x", "x"},
        {"<iframe srcdoc=\"&lt;p&gt;Hallo\"></iframe>", "<iframe srcdoc=\"&lt;p&gt;Hallo\"></iframe>"},
        // other attributes lose only the address
        {"<a href=\"file:///home/u/preise.pdf\" title=\"PDF\">Preise</a>", "<a  title=\"PDF\">Preise</a>"},
        {"<a href=\"/home/u/x\">x</a><a href=\"https://x.de/\">y</a><a href=\"seite.html#oben\">z</a>",
         "<a >x</a><a href=\"https://x.de/\">y</a><a href=\"seite.html#oben\">z</a>"},
        {"<img src=\"cid:1\" srcset=\"a.png 1x, /home/u/b.png 2x\">", "<img src=\"cid:1\" >"},
        {"<table background=\"C:\\bg.png\"><td background=\"https://x/bg.png\">",
         "<table ><td background=\"https://x/bg.png\">"},
        {"<svg><image xlink:href=\"file:///a.png\"/></svg>", "<svg><image /></svg>"},
        // style sheets lose local url()s and @imports
        {"<p style=\"color:red; background: url(&quot;file:///a.png&quot;) no-repeat\">x</p>",
         "<p style=\"color:red; background: none no-repeat\">x</p>"},
        {"<style>@import \"/home/u/a.css\"; @import url(https://x/b.css); p{background:url(fi\\6c e:///c.png)}</style>",
         "<style> @import url(https://x/b.css); p{background:none}</style>"},
        // a comment with markup that refers to a local address goes; other comments stay
        {"<!--[if mso]><v:fill src=\"/home/u/bg.png\"/><![endif]-->x<!-- /home/u is text -->",
         "x<!-- /home/u is text -->"},
        // what a removal joins is read again
        {"<<iframe src=/x></iframe>img src=/home/u/a.png>", "<img >"},
        // pictures are the builder's: relative and remote ones stay, local ones go
        {"<img src=\"bild.png\"><img src=\"/home/u/bild.png\" alt=x><body background=\"file:///bg.png\">",
         "<img src=\"bild.png\"><img  alt=x><body >"},
    };
    // The third argument of the call below names left-out sources; their src goes even when
    // relative. A source found in the map becomes "cid:" plus its id, here "da.png" becomes
    // "cid:7".
    for (const auto& c : cases)
        EXPECT_EQ(MailHtml(QString::fromUtf8(c.in), {}), QString::fromUtf8(c.out)) << c.in;
    // pictures the user sends without go, also relative ones
    EXPECT_EQ(MailHtml("<img src=\"fehlt.png\" alt=\"Logo\"><img src=\"da.png\">", {{"da.png", "7"}}, {"fehlt.png"}),
              "<img  alt=\"Logo\"><img src=\"cid:7\">");
}

TEST(HtmlMailText, OnlyExactSourceValuesBecomeContentIds)
{
    // Only src and background values that equal a map key exactly, case included, are replaced.
    // Alt text, data-src, href, style url(), "A.png" and "xa.png" stay as they are. Single, double
    // and missing quotes all work, and the original quoting is kept.
    const QString html = "<body background='a.png'><img src=\"a.png\"><img SRC=a.png alt=\"a.png\">"
                         "<img src=\"xa.png\"><img src=\"A.png\"><img data-src=\"a.png\">"
                         "<a href=\"a.png\">a.png</a><p style=\"background: url(a.png)\">"
                         "<img src=\"b/a.png\"><img src=\"b/a.png\">";
    // Ids are inserted as given, even a negative one like -7.
    const QString out = MailHtml(html, {{"a.png", "123"}, {"b/a.png", "-7"}});
    EXPECT_EQ(out, "<body background='cid:123'><img src=\"cid:123\"><img SRC=cid:123 alt=\"a.png\">"
                   "<img src=\"xa.png\"><img src=\"A.png\"><img data-src=\"a.png\">"
                   "<a href=\"a.png\">a.png</a><p style=\"background: url(a.png)\">"
                   "<img src=\"cid:-7\"><img src=\"cid:-7\">");
    // With an empty map, the input must come back unchanged.
    EXPECT_EQ(MailHtml(html, {}), html);
    // A final tag with no closing '>' stays text, so its src is not replaced.
    EXPECT_EQ(MailHtml("a > b <img src=\"x\"", {{"x", "1"}}), "a > b <img src=\"x\"");
}

// A newsletter as mail programs' templates write them, with what pasted newsletters bring along:
// quoted ">" and tags in attributes, conditional comments, a comment closed by "--!>", local
// frames, objects, style sheets and links. The pictures found are the tags' own; what goes out
// names no file of this machine; the text after every comment is in the plain-text part.
TEST(HtmlMailText, ANewsletterFromAFileGoesOutWithoutLocalAddresses)
{
    qlytest::TempDir dir;
    QFile fixture(QStringLiteral(QLY_NEWSLETTER));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    // The fixture holds {DIR} placeholders. Putting the temp path in their place makes its local
    // sources point at the files written next.
    const QString html = QString::fromUtf8(fixture.readAll()).replace("{DIR}", dir.path());
    // Only these three files are written, so fehlt.png in the fixture is expected as Missing.
    for (const char* name : {"logo.png", "hintergrund.png", "produkt.png"})
        WriteFile(dir.file(name), kPng);

    QStringList sources;
    QHash<QString, QString> cids;
    QSet<QString> leftOut;
    // Content ids are numbered by scan order of Local pictures: hintergrund.png gets 1, logo.png 2
    // and produkt.png 3. The cid:1, cid:2 and cid:3 checks below depend on that order.
    for (const HtmlPicture& p : ScanPictures({html})) {
        // The temp path is mapped back to {DIR}, so the expected list does not depend on where the
        // directory is.
        sources << QString(p.Source).replace(dir.path(), "{DIR}");
        if (p.Kind == PictureKind::Local)
            cids.insert(p.Source, QString::number(cids.size() + 1));
        else if (p.Kind == PictureKind::Missing)
            leftOut.insert(p.Source);
    }
    EXPECT_EQ(sources, (QStringList{"{DIR}/hintergrund.png", "{DIR}/logo.png", "{DIR}/fehlt.png", "{DIR}/produkt.png",
                                    "https://www.example.de/pixel.gif?id=4711"}));

    const QString mail = MailHtml(html, cids, leftOut);
    EXPECT_FALSE(mail.contains(dir.path())) << mail.toStdString();
    EXPECT_FALSE(mail.contains("file:", Qt::CaseInsensitive)) << mail.toStdString();
    for (const char* gone : {"<iframe", "<object", "<embed", "<link", "fehlt.png", "fake.png\">"})
        EXPECT_FALSE(mail.contains(gone)) << gone;
    EXPECT_TRUE(mail.contains("background=\"cid:1\"")) << mail.toStdString();
    EXPECT_TRUE(mail.contains("<img src=\"cid:2\" alt=\"Muster &amp; Söhne &gt; seit 1901\""));
    EXPECT_TRUE(mail.contains("<img src=\"cid:3\"  alt=\"Das Produkt\">"));
    EXPECT_TRUE(mail.contains("Angebot als Objekt"));
    EXPECT_TRUE(mail.contains("<a href=\"https://www.example.de/abmelden\">"));
    EXPECT_TRUE(mail.contains("this.outerHTML='<p class=&quot;ersatz&quot;>Muster &amp; Söhne</p>';"));

    // The plain text is read from the outgoing HTML, not from the fixture. This checks that text
    // after removed elements and after each comment survives the rewrite.
    const QStringList text = PlainTextLines(mail);
    for (const char* line : {"Die neuen Frühjahrspreise sind da – jetzt ansehen!", "Liebe Kundin, lieber Kunde,",
                             "Angebot der Woche", "Hier abmelden", "Muster & Söhne GmbH · Musterstraße 1 · 12345 Musterstadt"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line))) << line << "\n" << text.join('\n').toStdString();
}
