// What the HTML editor does with a document that is not the program's own: its scripts never run
// (loaded files, stored mails, pasted HTML), pictures given relative to a loaded file are shown
// and go out with the mail.
#include "TestUtil.h"

#include "htmleditor/ORVHTMLEditor.h"
#include "htmleditor/WebEngineStart.h"
#include "htmleditor/WebViewModule.h"
#include "htmleditor/memo/ZedMemo.h"
#include "mailing/HtmlMailBuilder.h"
#include "mailing/MyMessage.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <optional>
#include <string_view>
#include <gtest/gtest.h>

namespace {

struct EditorSafety : ::testing::Test {
    qlytest::TempDir dir;
    TORVHTMLEditor editor;
    QStringList errors;
    QStringList notices;
    void SetUp() override
    {
        editor.ShowSourceCode = true;
        editor.ShowError = [this](const QString& t) { errors << t; };
        editor.ShowNotice = [this](const QString& t) { notices << t; };
        editor.resize(760, 420);
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        QImage picture(24, 16, QImage::Format_RGB32);
        picture.fill(Qt::red);
        ASSERT_TRUE(picture.save(dir.file("bild.png")));
        ASSERT_TRUE(picture.save(dir.file("Brot & Butter.png")));
        QFile secret(dir.file("geheim.txt"));
        ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
        secret.write("GEHEIMER INHALT");
    }
    QString WriteFile(const QString& name, const QString& text)
    {
        QFile f(dir.file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        return f.fileName();
    }
    // The marker a script of the document would set; empty when none ran.
    QString Marker() { return editor.RunScript("document.documentElement.getAttribute('data-ran') || ''").toString(); }
    // Waits until the picture with the id has loaded (or failed); its width, 0 when not shown.
    int PictureWidth(const QString& id)
    {
        const QString script = QStringLiteral("(function () { var i = document.getElementById(%1);"
                                              " return i && i.complete ? i.naturalWidth : -1; })()")
                                   .arg(TORVHTMLEditor::JsString(id));
        int width = -1;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (width = editor.RunScript(script).toInt()) >= 0; }, 30000))
            << "the picture " << id.toStdString() << " neither loaded nor failed within 30 s";
        return width;
    }
};

const QString kHostile = QStringLiteral(
    "<html><head><script>document.documentElement.setAttribute('data-ran', 'script');"
    "var x = new XMLHttpRequest(); x.open('GET', 'geheim.txt', false); x.send();"
    "document.body.insertAdjacentText('beforeend', x.responseText);</script></head>"
    "<body onload=\"document.documentElement.setAttribute('data-ran', 'onload')\">"
    "<p>Hallo</p><img id=\"kaputt\" src=\"fehlt.png\" onerror=\"document.documentElement.setAttribute('data-ran', "
    "'onerror')\"><p><a id=\"link\" href=\"javascript:document.documentElement.setAttribute('data-ran', 'link')\" "
    "style=\"font-size: 40px\">Klick mich</a></p><img id=\"bild\" src=\"bild.png\">"
    "<iframe id=\"rahmen\" src=\"geheim.txt\"></iframe><iframe id=\"absolut\" src=\"file:///etc/hostname\"></iframe>"
    "</body></html>");

} // namespace

// A loaded file with a script, an onerror handler, an onload handler and a javascript: link:
// none of them runs, also not when the user clicks the link; the file beside it is not read.
// The editing commands of the program still work.
TEST_F(EditorSafety, ALoadedFileRunsNoScript)
{
    editor.LoadFromFile(WriteFile("mail.html", kHostile));
    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(PictureWidth("kaputt"), 0);
    EXPECT_EQ(Marker(), QString());
    // a real click on the link
    const QVariantList box = editor.RunScript("(function () { var r = document.getElementById('link')"
                                              ".getBoundingClientRect(); return [r.left + 10, r.top + r.height / 2]; })()")
                                 .toList();
    ASSERT_EQ(box.size(), 2);
    QWidget* target = editor.Browser->focusProxy();
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(box[0].toInt(), box[1].toInt()));
    QTest::qWait(500);
    EXPECT_EQ(Marker(), QString());
    const QString html = editor.GetHTML().value(0);
    EXPECT_FALSE(html.contains("GEHEIMER INHALT"));
    EXPECT_TRUE(html.contains("Hallo"));
    // a local file that is no picture is not read into the page, also not into a frame
    EXPECT_EQ(PictureWidth("bild"), 24);
    const QString framed = editor.RunScript(
        "(function () { var t = ''; document.querySelectorAll('iframe').forEach(function (f) {"
        " try { var d = f.contentDocument; if (d && d.documentElement) t += d.documentElement.innerText; }"
        " catch (e) {} }); return t; })()").toString();
    EXPECT_FALSE(framed.contains("GEHEIMER INHALT")) << framed.toStdString();

    // the program's own commands run in a world of their own
    editor.RunScript("(function () { var p = document.querySelector('p'); var r = document.createRange();"
                     " r.selectNodeContents(p); var s = window.getSelection(); s.removeAllRanges(); s.addRange(r); })()");
    QTest::mouseClick(editor.ToolButton("bold"), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return editor.GetHTML().value(0).contains("<b>Hallo</b>"); }, 30000))
        << editor.GetHTML().value(0).toStdString();
}

// A stored mail (set as a whole) and HTML pasted behind the document run no script either.
TEST_F(EditorSafety, StoredAndPastedHtmlRunsNoScript)
{
    editor.SetHTML(kHostile, false);
    EXPECT_EQ(PictureWidth("kaputt"), 0);
    EXPECT_EQ(Marker(), QString());
    editor.SetHTML(QStringLiteral("<p>Eingefügt</p><img id=\"zwei\" src=\"auch-nicht-da.png\" "
                                  "onerror=\"document.documentElement.setAttribute('data-ran', 'paste')\">"),
                   true);
    EXPECT_EQ(PictureWidth("zwei"), 0);
    QTest::qWait(200);
    EXPECT_EQ(Marker(), QString());
    EXPECT_TRUE(editor.GetHTML().value(0).contains(QString::fromUtf8("Eingefügt")));
}

// A picture given relative to the loaded file is shown, and the mail built from the editor's HTML
// carries it (and the one whose name holds "&") as inline parts.
TEST_F(EditorSafety, RelativePicturesOfALoadedFileAreShownAndGoOut)
{
    editor.LoadFromFile(WriteFile("mail.html", QStringLiteral("<html><body><p>Bilder</p><img id=\"bild\" src=\"bild.png\">"
                                                              "<img id=\"brot\" src=\"Brot &amp; Butter.png\"></body></html>")));
    EXPECT_EQ(PictureWidth("bild"), 24);
    EXPECT_EQ(PictureWidth("brot"), 24);
    const QString html = editor.GetHTML().value(0);
    EXPECT_TRUE(html.contains(dir.file("bild.png"))) << html.toStdString();

    TMyMessage message;
    QStringList questions;
    BuildHtmlMessage(message, {html}, 0, [&](const QString& q) {
        questions << q;
        return false;
    });
    EXPECT_TRUE(questions.isEmpty()) << questions.join('\n').toStdString();
    QStringList files;
    for (const TMessagePart& part : message.MessageParts)
        if (!part.IsText)
            files << part.FileName;
    EXPECT_EQ(files, (QStringList{dir.file("bild.png"), dir.file("Brot & Butter.png")}));
    QString sent;
    for (const TMessagePart& part : message.MessageParts)
        if (part.ContentType == "text/html")
            sent = part.Body;
    EXPECT_EQ(sent.count("src=\"cid:"), 2) << sent.toStdString();
    EXPECT_FALSE(sent.contains(dir.path()));
}

namespace {

// A mail with everything that would show or send a file of this machine: frames (one of them a
// system file), an object, an embed, a style sheet, an @import, a CSS background, a link to a
// local file; and a picture beside it, which stays.
QString LocalContent(const QString& dir)
{
    return QStringLiteral(
               "<p>Vorher</p><iframe src=\"file:///etc/hostname\"></iframe><iframe src=\"file://{DIR}/geheim.txt\"></iframe>"
               "<object data=\"file://{DIR}/geheim.txt\" type=\"text/plain\">Objekt</object>"
               "<embed src=\"file://{DIR}/geheim.txt\" type=\"text/plain\">"
               "<link rel=\"stylesheet\" href=\"file://{DIR}/stil.css\"><style>@import url(\"file://{DIR}/schrift.css\");"
               " p { color: #123456 }</style>"
               "<div style=\"background-image: url('file://{DIR}/bild.png')\">Kasten</div>"
               "<p><a href=\"file://{DIR}/geheim.txt\">Preisliste</a> <a href=\"https://example.de/\">Web</a></p>"
               "<img id=\"bild\" src=\"{DIR}/bild.png\"><p>Nachher</p>")
        .replace(QStringLiteral("{DIR}"), dir);
}

} // namespace

// However HTML with local files comes into the editor (a loaded file, a stored mail, appended,
// pasted with Ctrl+V, typed in the source view), the design view neither shows nor keeps them:
// what would load a local file goes, links lose a local address, style sheets their local
// url()s; the picture stays; the user is told once per action.
TEST_F(EditorSafety, LocalFilesAreLeftOutHoweverTheHtmlComesIn)
{
    const QString content = LocalContent(dir.path());
    const QString whole = QStringLiteral("<html><head></head><body>") + content + QStringLiteral("</body></html>");
    struct Case {
        const char* name;
        std::function<void()> bringIn;
    };
    const Case cases[] = {
        {"loaded file", [&] { editor.LoadFromFile(WriteFile("mail.html", whole)); }},
        {"stored mail", [&] { editor.SetHTML(whole, false); }},
        {"appended", [&] {
             editor.SetHTML(QStringLiteral("<p>Anfang</p>"), false);
             editor.SetHTML(content, true);
         }},
        {"pasted", [&] {
             editor.SetHTML(QStringLiteral("<p>Anfang</p>"), false);
             auto* data = new QMimeData;
             data->setHtml(content);
             data->setText(QStringLiteral("Vorher Nachher"));
             QApplication::clipboard()->setMimeData(data);
             editor.RunScript(QStringLiteral("(function () { var r = document.createRange();"
                                             " r.selectNodeContents(document.body); r.collapse(false);"
                                             " var s = window.getSelection(); s.removeAllRanges(); s.addRange(r); })()"));
             QWidget* target = editor.Browser->focusProxy();
             target->setFocus();
             QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
             EXPECT_TRUE(QTest::qWaitFor([&] { return editor.GetHTML().value(0).contains(QStringLiteral("Nachher")); }, 30000))
                 << "the pasted text came into the document within 30 s";
         }},
        {"typed in the source view", [&] {
             editor.SetHTML(QStringLiteral("<p>Anfang</p>"), false);
             editor.ToolButton(QStringLiteral("HTMLCode"))->click();
             editor.Memo()->Lines().SetText(whole);
             editor.Memo()->LinesChanged();
             editor.ToolButton(QStringLiteral("HTMLCode"))->click();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        c.bringIn();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !notices.isEmpty(); }, 30000)) << "nothing was told within 30 s";
        QTest::qWait(300);  // a check that it is told once
        EXPECT_EQ(notices, QStringList{TORVHTMLEditor::LeftOutNotice});
        EXPECT_EQ(PictureWidth("bild"), 24);
        const QString html = editor.GetHTML().value(0);
        EXPECT_TRUE(html.contains(QStringLiteral("Nachher"))) << html.toStdString();
        EXPECT_TRUE(html.contains(QStringLiteral("https://example.de/")));
        if (std::string_view(c.name) != "pasted") { // a paste brings no STYLE element along
            EXPECT_TRUE(html.contains(QStringLiteral("#123456"))) << html.toStdString();
        }
        for (const char* gone : {"<iframe", "<object", "<embed", "<link", "file:", "geheim", "stil.css", "schrift.css"})
            EXPECT_FALSE(html.contains(QLatin1String(gone), Qt::CaseInsensitive)) << gone << "\n" << html.toStdString();
        EXPECT_EQ(html.count(dir.path()), 1) << "the picture's path only\n" << html.toStdString();
        // the source view shows what the document holds
        editor.ToolButton(QStringLiteral("HTMLCode"))->click();
        EXPECT_FALSE(editor.Memo()->Lines().Text().contains(QStringLiteral("geheim")));
        editor.ToolButton(QStringLiteral("HTMLCode"))->click();
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// The view's own policy: a document that names local files (with no script of the program to
// take them out) gets none of them, and its frames cannot be sent elsewhere on this machine.
TEST(EditorView, FetchesNoLocalFileButPictures)
{
    qlytest::TempDir dir;
    QFile secret(dir.file("geheim.txt"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("GEHEIMER INHALT");
    secret.close();
    QImage picture(24, 16, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(dir.file("bild.png")));

    QWidget parent;
    parent.resize(600, 400);
    htmleditor::TWebView* view = htmleditor::WebEngineModule().CreateEditorView(&parent, QString(), nullptr);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    bool loaded = false;
    view->OnLoadFinished = [&](bool) { loaded = true; };
    view->SetHtml(QStringLiteral("<iframe id=\"a\" src=\"file:///etc/hostname\"></iframe><iframe id=\"b\" src=\"file://%1\"></iframe>"
                                 "<object data=\"file://%1\" type=\"text/plain\"></object>"
                                 "<link rel=\"stylesheet\" href=\"file://%2/stil.css\"><img id=\"bild\" src=\"bild.png\">")
                      .arg(dir.file("geheim.txt"), dir.path()),
                  htmleditor::PictureUrl(dir.path() + QLatin1Char('/')));
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, 30000));
    const auto run = [&](const QString& script) {
        std::optional<QVariant> result;
        view->RunJavaScript(script, true, [&](const QVariant& v) { result = v; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
        return result.value_or(QVariant());
    };
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return run(QStringLiteral("(function () { var i = document.getElementById('bild');"
                                  " return i.complete ? i.naturalWidth : -1; })()")).toInt() >= 0;
    }, 10000));
    EXPECT_EQ(run(QStringLiteral("document.getElementById('bild').naturalWidth")).toInt(), 24);
    // three local requests refused (two frames, the object; the style sheet may not be asked for)
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->BlockedRequests() >= 3; }, 10000)) << view->BlockedRequests();
    // a frame sent to a local file afterwards loads nothing either
    const int before = view->BlockedRequests();
    run(QStringLiteral("document.getElementById('a').src = 'file://%1'; 0").arg(dir.file("geheim.txt")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->BlockedRequests() > before; }, 10000));
    delete view;
}

// A document too big to be given to the view whole (it is loaded from a file) is the same
// document: its pictures beside it are shown and the mail built from it carries every one of
// them. QLY_BIG_NEWSLETTER=1 runs it at the size of a real newsletter (10 MB, 500 pictures).
TEST_F(EditorSafety, ABigLoadedFileShowsItsPicturesAndSendsThemLikeASmallOne)
{
    const bool full = !qEnvironmentVariableIsEmpty("QLY_BIG_NEWSLETTER");
    const int pictures = full ? 500 : 40;
    const qsizetype size = full ? 10 * 1024 * 1024 : 1600 * 1024;
    editor.LoadWaitMs = 300000;
    QImage picture(24, 16, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QString html = QStringLiteral("<html><body><p>Newsletter</p>");
    for (int i = 0; i < pictures; ++i)
        html += QStringLiteral("<p><img class=\"n\" src=\"bild%1.png\"> Artikel %1 <a href=\"seite%1.html\">mehr</a></p>")
                    .arg(i, 3, 10, QLatin1Char('0'));
    for (int i = 0; i < pictures; ++i)
        ASSERT_TRUE(picture.save(dir.file(QStringLiteral("bild%1.png").arg(i, 3, 10, QLatin1Char('0')))));
    const QString filler = QStringLiteral("<p>Ein Absatz mit einigen Wörtern darin, wie ihn ein langer Brief hat.</p>");
    while (html.size() < size)
        html += filler;
    html += QStringLiteral("<p>Ende</p></body></html>");

    editor.LoadFromFile(WriteFile("newsletter.html", html));
    ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    const QString shown = QStringLiteral("Array.prototype.filter.call(document.querySelectorAll('img.n'),"
                                         " function (i) { return i.complete && i.naturalWidth === 24; }).length");
    int loaded = 0;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (loaded = editor.RunScript(shown).toInt()) == pictures; }, 60000))
        << loaded << " of " << pictures << " pictures shown within 60 s";
    // links resolve in the newsletter's folder too
    EXPECT_EQ(editor.RunScript("document.querySelector('a').href").toString(),
              htmleditor::PictureUrl(dir.file("seite000.html")).toString());

    const QString document = editor.GetHTML().value(0);
    TMyMessage message;
    QStringList questions;
    BuildHtmlMessage(message, {document}, 0, [&](const QString& q) {
        questions << q;
        return false;
    });
    EXPECT_TRUE(questions.isEmpty()) << questions.mid(0, 3).join('\n').toStdString();
    QStringList files;
    for (const TMessagePart& part : message.MessageParts)
        if (!part.IsText)
            files << part.FileName;
    ASSERT_EQ(files.size(), pictures);
    EXPECT_EQ(files.front(), dir.file("bild000.png"));
    EXPECT_EQ(files.back(), dir.file(QStringLiteral("bild%1.png").arg(pictures - 1, 3, 10, QLatin1Char('0'))));
}

// A newsletter in UTF-8 with one paragraph another program wrote in Windows-1252: every
// paragraph reads right, and the line is named once.
TEST_F(EditorSafety, ALineInAnotherEncodingIsReadRightAndNamed)
{
    const QString path = dir.file("gemischt.html");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html><body>\n<p>Gr\xC3\xBC\xC3\x9F" "e aus M\xC3\xBCnchen</p>\n<p>B\xE4" "cker J\xFCrgen</p>\n</body></html>\n");
    f.close();
    editor.LoadFromFile(path);
    const QString html = editor.GetHTML().value(0);
    EXPECT_TRUE(html.contains(QString::fromUtf8("Grüße aus München"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QString::fromUtf8("Bäcker Jürgen"))) << html.toStdString();
    EXPECT_EQ(notices, QStringList{QStringLiteral("Die Zeile 3 der Datei \"%1\" ist nicht in UTF-8 geschrieben wie der Rest der "
                                                  "Datei; sie wurde als Windows-1252 gelesen.")
                                       .arg(path)});
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}
