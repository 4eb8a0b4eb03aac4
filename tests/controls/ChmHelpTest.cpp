/*
 * Tests the built-in CHM help viewer against a small help file that each test compiles from
 * hand-written pages, a contents sitemap, a popup text file and a project file with a context map.
 * The fixture writes these sources into a temporary folder and runs the chmcmd compiler there.
 * Each test then reads the compiled file through TChmFile, or drives the backend from
 * CreateChmHelpBackend with HH_* commands and THelpData. Tests that would reach the desktop swap
 * the ChmHelpMessage and ChmHelpOpenUrl hooks for recorders and put the saved hooks back at their
 * end. Small helpers find where a link is drawn in the page view and list the contents tree's
 * entries.
 */
#include "controls/ChmHelp.h"
#include "QStringPrint.h"
#include "TestUtil.h"

#include "platform/settings/RegIniFile.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

namespace {
// Builds a small help file with the free CHM compiler (skipped where it is not installed).
class ChmHelpTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture. A skip or a failed assertion here stops the test body,
    // so the tests can rely on chm naming an existing compiled file.
    void SetUp() override
    {
        const QString compiler = QStandardPaths::findExecutable("chmcmd");
        // findExecutable returns an empty string when chmcmd is not on the PATH. The whole test is
        // then skipped, not failed.
        if (compiler.isEmpty())
            GTEST_SKIP() << "chmcmd is not installed";
        // The start page's links: a page of the file, the same page by other names, a page the
        // file lacks, a web address, a local file and a script.
        Write("index.htm", "<html><head><title>Start</title></head><body><h1>Willkommen</h1>"
                           "<p><a href=\"faq.htm\">FAQ</a> <a href=\"ms-its:Quillory.chm::/unter/tief.htm\">Tief</a> "
                           "<a href=\"chm:/faq.htm#b\">Antwort B</a> <a href=\"fehlt.htm\">Fehlt</a></p>"
                           "<p><a href=\"https://example.org/hilfe?x=1\">Web</a> <a href=\"file:///etc/hostname\">Datei</a> "
                           "<a href=\"javascript:alert(1)\">Skript</a></p></body></html>");
        // The FAQ page holds the named anchor b, which the chm:/faq.htm#b link and the fragment
        // check of the link test rely on. It also has a relative link down into the subfolder.
        Write("faq.htm", "<html><head><title>FAQ</title></head><body><h1>Fragen und Antworten</h1>"
                         "<p><a href=\"unter/tief.htm\">Tief</a></p><a name=\"b\"></a><p>B</p></body></html>");
        // The subfolder must exist before Write opens a file in it, because QFile does not create
        // folders.
        QDir(dir.path()).mkdir("unter");
        // The ../index.htm link here tests how a relative link resolves from a page in a
        // subfolder.
        Write("unter/tief.htm", "<html><head><title>Tief</title></head><body><h1>Ganz unten</h1>"
                                "<a href=\"../index.htm\">Zur&uuml;ck zum Start</a></body></html>");
        // Popup texts keyed by .topic numbers. The popup checks ask for topic 77 and expect only
        // the text on the line after it.
        Write("CSHelp.txt", ".topic 77\nEin kurzer Hilfetext.\n\n.topic 78\nNoch einer.\n");
        // Two top-level entries; the second has one child whose Local uses a backslash, which the
        // link test expects to see listed as /unter/tief.htm.
        Write("Test.hhc", "<html><body><ul>\n"
                          "<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"Start\"><param name=\"Local\" value=\"index.htm\"></object>\n"
                          "<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"Fragen\"><param name=\"Local\" value=\"faq.htm\"></object>\n"
                          "  <ul><li><object type=\"text/sitemap\"><param name=\"Name\" value=\"Tief unten\"><param name=\"Local\" value=\"unter\\tief.htm\"></object></ul>\n"
                          "</ul></body></html>\n");
        // Names the output Quillory.chm, the contents file, the start page and the window title
        // that the tests check. It maps context number 3 to faq.htm through IDH_FAQ, so context 3
        // resolves and 4 has no mapping.
        Write("help.hhp", "[OPTIONS]\nCompiled file=Quillory.chm\nContents file=Test.hhc\nDefault topic=index.htm\nTitle=Test Hilfe\n\n"
                          "[FILES]\nindex.htm\nfaq.htm\nunter/tief.htm\nCSHelp.txt\n\n[MAP]\n#define IDH_FAQ 3\n\n[ALIAS]\nIDH_FAQ=faq.htm\n");
        // The compiler runs in the temporary folder so that the relative names in help.hhp resolve
        // there. waitForFinished allows it up to 30 seconds.
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(compiler, { "help.hhp" });
        ASSERT_TRUE(p.waitForFinished(30000));
        // Success is judged by the output file existing, not by the exit code of the process.
        chm = dir.file("Quillory.chm");
        ASSERT_TRUE(QFile::exists(chm));
    }
    // Writes one source file relative to the temporary folder. The file is closed when f goes out
    // of scope, before the compiler runs.
    void Write(const QString& name, const QByteArray& text)
    {
        QFile f(dir.file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // Owns the temporary folder for one test; chm is set in SetUp to the compiled file inside it.
    qlytest::TempDir dir;
    QString chm;
};
}

// Reads the compiled file directly. Page names carry a leading slash. Context 3 resolves through
// the MAP and ALIAS sections, 4 gives an empty string, and a page missing from the file reads as
// empty.
TEST_F(ChmHelpTest, ReadsPagesStartPageAndContextMap)
{
    TChmFile f(chm);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(f.DefaultTopic(), "/index.htm");
    EXPECT_EQ(f.TopicOfContext(3), "/faq.htm");
    EXPECT_EQ(f.TopicOfContext(4), "");
    EXPECT_TRUE(f.Read("/faq.htm").contains("Fragen und Antworten"));
    EXPECT_TRUE(f.Read("/nicht-da.htm").isEmpty());
    EXPECT_TRUE(f.Pages().contains("/index.htm"));
}

// Drives the backend through one window. Each command that shows a page returns that same window,
// the popup command returns a label, and an unmapped context returns null with one message.
TEST_F(ChmHelpTest, BackendOpensContentsTopicsContextsAndPopups)
{
    QStringList messages;
    auto saved = ChmHelpMessage();
    // Messages are collected instead of shown, so no modal box can block the test.
    ChmHelpMessage() = [&](QWidget*, const QString& text) { messages << text; };
    std::unique_ptr<THtmlHelpBackend> backend = CreateChmHelpBackend();
    // The helper must be loaded before HtmlHelp is called.
    ASSERT_TRUE(backend->LoadHHCtrl());
    THelpData d;
    auto* win = qobject_cast<TChmHelpWindow*>(backend->HtmlHelp(nullptr, chm, HH_DISPLAY_TOC, d));
    ASSERT_NE(win, nullptr);
    EXPECT_EQ(win->CurrentPage(), "/index.htm");
    EXPECT_TRUE(win->toPlainText().contains("Willkommen"));

    // The file::/page form addresses one page, and the window that is already open is returned
    // again.
    EXPECT_EQ(backend->HtmlHelp(nullptr, chm + "::/faq.htm", HH_DISPLAY_TOPIC, d), win);
    EXPECT_TRUE(win->toPlainText().contains("Fragen und Antworten"));

    backend->HtmlHelp(nullptr, chm, HH_DISPLAY_TOC, d);
    // HH_HELP_CONTEXT takes the context number from d.number; help.hhp maps 3 to faq.htm.
    d.number = 3;
    EXPECT_EQ(backend->HtmlHelp(nullptr, chm, HH_HELP_CONTEXT, d), win);
    EXPECT_EQ(win->CurrentPage(), "/faq.htm");

    THelpData popup;
    // idString picks the .topic number in CSHelp.txt, and 77 selects the first entry. pt places
    // the popup.
    popup.popup.idString = 77;
    popup.popup.pt = QPoint(10, 10);
    auto* label = qobject_cast<QLabel*>(backend->HtmlHelp(nullptr, chm + "::/CSHelp.txt", HH_DISPLAY_TEXT_POPUP, popup));
    ASSERT_NE(label, nullptr);
    // Only the topic's text is expected, without the .topic line or the blank line after it.
    EXPECT_EQ(label->text(), "Ein kurzer Hilfetext.");

    // Context 4 has no mapping, so there is no window and exactly one message that names the
    // number.
    d.number = 4;
    EXPECT_EQ(backend->HtmlHelp(nullptr, chm, HH_HELP_CONTEXT, d), nullptr);
    EXPECT_EQ(messages, QStringList({ "Zu diesem Thema (Nummer 4) gibt es in der Hilfedatei keine Seite." }));

    // HH_CLOSE_ALL takes no file and closes the open help window.
    backend->HtmlHelp(nullptr, QString(), HH_CLOSE_ALL, d);
    EXPECT_FALSE(win->isVisible());
    backend->UnloadHHCtrl();
    ChmHelpMessage() = saved;
}

// Parses a sitemap given directly, with no compiled file. It covers upper-case tags, single-quoted
// and unquoted attributes, entities in names, an entry inside an HTML comment, a site-properties
// object outside the list, an ms-its address reduced to its page and anchor, a backslash turned
// into a slash, and an entry with two Local params.
TEST(ChmContents, NestedListsEntitiesAndOtherPageForms)
{
    const QByteArray sitemap =
        "<HTML><BODY><OBJECT type=\"text/site properties\"><param name=\"ImageType\" value=\"Folder\"></OBJECT>\n"
        "<!-- <UL><LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Kommentar\"></OBJECT> -->\n"
        "<UL>\n"
        "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"&Uuml;bersicht &amp; mehr\"><param name=\"Local\" value=\"index.htm\"></OBJECT>\n"
        "<LI><OBJECT type='text/sitemap'><param name=Name value='Kapitel'></OBJECT>\n"
        "  <UL>\n"
        "  <LI><OBJECT type=\"text/sitemap\"><param name=\"Local\" value=\"ms-its:Quillory.chm::/a.htm#teil\"><param name=\"Name\" value=\"A > B\"></OBJECT>\n"
        "  <LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Tief\"><param name=\"Local\" value=\"unter\\tief.htm\"><param name=\"Local\" value=\"zweite.htm\"></OBJECT>\n"
        "  </UL>\n"
        "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"Ende\"><param name=\"Local\" value=\"/ende.htm\"></OBJECT>\n"
        "</UL></BODY></HTML>\n";
    const QList<TChmTopic> toc = ParseChmContents(sitemap);
    // Three top-level entries, so the entry inside the HTML comment does not count.
    ASSERT_EQ(toc.size(), 3);
    EXPECT_EQ(toc[0].Name, QString::fromUtf8("Übersicht & mehr"));
    EXPECT_EQ(toc[0].Local, "/index.htm");
    EXPECT_EQ(toc[1].Name, "Kapitel");
    // An entry without a Local param keeps an empty page and still holds its children.
    EXPECT_EQ(toc[1].Local, "");
    ASSERT_EQ(toc[1].Children.size(), 2);
    EXPECT_EQ(toc[1].Children[0].Name, "A > B");
    EXPECT_EQ(toc[1].Children[0].Local, "/a.htm#teil");
    EXPECT_EQ(toc[1].Children[1].Local, "/unter/tief.htm") << "the first page of an entry with two";
    EXPECT_EQ(toc[2].Local, "/ende.htm");
    EXPECT_TRUE(toc[2].Children.isEmpty());
    // Nothing to read, and a sitemap cut off in an entry.
    EXPECT_TRUE(ParseChmContents("").isEmpty());
    // A sitemap that ends inside an attribute value yields no entries at all, not a partial list.
    EXPECT_TRUE(ParseChmContents("<ul><li><object type=\"text/sitemap\"><param name=\"Name\" value=\"x").isEmpty());
}

namespace {

// Where a link of the page view is shown (viewport coordinates), for a click on it.
QPoint LinkPoint(QTextBrowser* view, const QString& href)
{
    // Walks every fragment of every text block and takes the first one whose anchor href equals
    // href as written in the page source, not the resolved address.
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().anchorHref() != href)
                continue;
            QTextCursor cursor(view->document());
            // The cursor goes to the middle of the fragment, so the click lands on the link text
            // and not on its edge.
            cursor.setPosition(fragment.position() + fragment.length() / 2);
            // cursorRect gives viewport coordinates, which is what a mouse click on the viewport
            // expects.
            return view->cursorRect(cursor).center();
        }
    // (-1, -1) marks a link that was not found; ClickLink tests the x coordinate for it.
    return QPoint(-1, -1);
}

// Returns false when the page shows no link with that href, so the caller can assert on the result
// instead of clicking at a meaningless point.
bool ClickLink(QTextBrowser* view, const QString& href)
{
    const QPoint at = LinkPoint(view, href);
    if (at.x() < 0)
        return false;
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    return true;
}

// Lists every item, nested ones included, as name=page, with the page taken from the item's
// UserRole data. The iterator goes depth first, so the child Tief unten comes right after Fragen.
QStringList TreePages(QTreeWidget* tree)
{
    QStringList pages;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        pages << (*it)->text(0) + "=" + (*it)->data(0, Qt::UserRole).toString();
    return pages;
}

QString Selected(QTreeWidget* tree) { return tree->currentItem() ? tree->currentItem()->text(0) : QString("<none>"); }

} // namespace

// A click on each kind of link in the shown window: the file's own pages open in the window
// (relative, "chm:" and "ms-its:" forms, with their anchor), a missing page is told, web
// addresses go to the desktop, local files and scripts are not followed. Back and forward walk
// the pages, and the contents follow the page shown.
TEST_F(ChmHelpTest, LinksStayInTheWindowOrGoToTheDesktop)
{
    QStringList messages;
    QList<QUrl> opened;
    auto savedMessage = ChmHelpMessage();
    auto savedOpen = ChmHelpOpenUrl();
    ChmHelpMessage() = [&](QWidget*, const QString& text) { messages << text; };
    // URLs handed to the desktop are collected instead of opened, so the test can see what would
    // leave the window without starting a browser.
    ChmHelpOpenUrl() = [&](const QUrl& url) { opened << url; };
    std::unique_ptr<THtmlHelpBackend> backend = CreateChmHelpBackend();
    backend->LoadHHCtrl();
    THelpData d;
    auto* win = qobject_cast<TChmHelpWindow*>(backend->HtmlHelp(nullptr, chm, HH_DISPLAY_TOC, d));
    ASSERT_NE(win, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win));
    EXPECT_EQ(win->windowTitle(), "Test Hilfe");
    EXPECT_TRUE(win->ContentsShown());
    // The backslash in the sitemap's Local shows up here as a slash.
    EXPECT_EQ(TreePages(win->TreeContents), QStringList({"Start=/index.htm", "Fragen=/faq.htm", "Tief unten=/unter/tief.htm"}));
    EXPECT_EQ(Selected(win->TreeContents), "Start");
    QTextBrowser* view = win->Browser;

    // href is the exact attribute text that ClickLink searches for; page and fragment are what the
    // window must show after the click.
    struct Case {
        const char* href;
        QString page;       // shown afterwards
        QString fragment;
    };
    // Order matters, because each href must be a link on the page the click before it led to.
    // faq.htm on the start page leads to the FAQ, whose unter/tief.htm leads down, and whose
    // ../index.htm leads back to the start page.
    const Case inside[] = {
        {"faq.htm", "/faq.htm", ""},
        {"unter/tief.htm", "/unter/tief.htm", ""},
        {"../index.htm", "/index.htm", ""},
        {"ms-its:Quillory.chm::/unter/tief.htm", "/unter/tief.htm", ""},
        {"../index.htm", "/index.htm", ""},
        {"chm:/faq.htm#b", "/faq.htm", "b"},
    };
    for (const Case& c : inside) {
        SCOPED_TRACE(c.href);
        // The message names the page that is shown, in case an earlier step left the window
        // somewhere else.
        ASSERT_TRUE(ClickLink(view, c.href)) << "no link " << c.href << " on " << win->CurrentPage().toStdString();
        EXPECT_EQ(win->CurrentPage(), c.page);
        EXPECT_EQ(view->source().fragment(), c.fragment);
    }
    // The last click showed the FAQ, so the contents tree selects its entry Fragen.
    EXPECT_EQ(Selected(win->TreeContents), "Fragen");
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

    // Back through what was shown, and forward again, with the buttons.
    const QStringList walked = {"/index.htm", "/unter/tief.htm", "/index.htm", "/unter/tief.htm", "/faq.htm", "/index.htm"};
    // The toolbar buttons are clicked as widgets rather than by triggering the actions, so the
    // test takes the same path as a user.
    QWidget* back = win->ToolBar->widgetForAction(win->ActionBack);
    QWidget* forward = win->ToolBar->widgetForAction(win->ActionForward);
    // Six back clicks retrace the six clicks above in reverse, ending at the start page that was
    // shown first.
    for (const QString& page : walked) {
        ASSERT_TRUE(win->ActionBack->isEnabled());
        QTest::mouseClick(back, Qt::LeftButton);
        EXPECT_EQ(win->CurrentPage(), page);
    }
    EXPECT_FALSE(win->ActionBack->isEnabled()) << "the start page was the first";
    EXPECT_EQ(Selected(win->TreeContents), "Start");
    QTest::mouseClick(forward, Qt::LeftButton);
    EXPECT_EQ(win->CurrentPage(), "/faq.htm");
    EXPECT_EQ(Selected(win->TreeContents), "Fragen");
    // One more back click returns to the start page, where the outward links are.
    QTest::mouseClick(back, Qt::LeftButton);

    // What does not stay in the window.
    ASSERT_EQ(win->CurrentPage(), "/index.htm");
    // The web link goes to the ChmHelpOpenUrl hook. The file and script links are neither opened
    // nor followed, and the missing page gives one message. None of these clicks changes the page
    // shown.
    ASSERT_TRUE(ClickLink(view, "https://example.org/hilfe?x=1"));
    ASSERT_TRUE(ClickLink(view, "file:///etc/hostname"));
    ASSERT_TRUE(ClickLink(view, "javascript:alert(1)"));
    ASSERT_TRUE(ClickLink(view, "fehlt.htm"));
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.org/hilfe?x=1")});
    EXPECT_EQ(messages, QStringList{"Die Seite \"fehlt.htm\" fehlt in der Hilfedatei."});
    EXPECT_EQ(win->CurrentPage(), "/index.htm");
    EXPECT_FALSE(view->toPlainText().contains(QLatin1String("localhost"))) << "no local file was read";

    // Closes the window and restores both hooks so that later tests see the real ones.
    backend->HtmlHelp(nullptr, QString(), HH_CLOSE_ALL, d);
    backend->UnloadHHCtrl();
    ChmHelpMessage() = savedMessage;
    ChmHelpOpenUrl() = savedOpen;
}

// The contents command shows the pane and the start page; a topic shows the topic with its entry
// selected; a click on an entry shows its page; the pane can be hidden and comes back with the
// contents command. The window's size is the one it had when it was last closed.
TEST_F(ChmHelpTest, ContentsPaneTopicsAndTheRememberedSize)
{
    QStringList messages;
    auto savedMessage = ChmHelpMessage();
    ChmHelpMessage() = [&](QWidget*, const QString& text) { messages << text; };
    std::unique_ptr<THtmlHelpBackend> backend = CreateChmHelpBackend();
    backend->LoadHHCtrl();
    THelpData d;
    // QPointer becomes null if the window is deleted after HH_CLOSE_ALL, so the later checks can
    // tell a deleted window from a hidden one.
    QPointer<TChmHelpWindow> win = qobject_cast<TChmHelpWindow*>(backend->HtmlHelp(nullptr, chm + "::/unter/tief.htm", HH_DISPLAY_TOPIC, d));
    ASSERT_FALSE(win.isNull());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win.data()));
    EXPECT_EQ(win->CurrentPage(), "/unter/tief.htm");
    // Opening a topic selects that page's contents entry, here the nested child.
    EXPECT_EQ(Selected(win->TreeContents), "Tief unten");
    d.number = 3;
    EXPECT_EQ(backend->HtmlHelp(nullptr, chm, HH_HELP_CONTEXT, d), win.data());
    EXPECT_EQ(Selected(win->TreeContents), "Fragen");

    // a click on an entry
    QTreeWidgetItem* start = win->TreeContents->topLevelItem(0);
    // Clicks the centre of the first top-level entry's rectangle in the tree's viewport.
    QTest::mouseClick(win->TreeContents->viewport(), Qt::LeftButton, {},
                      win->TreeContents->visualItemRect(start).center());
    EXPECT_EQ(win->CurrentPage(), "/index.htm");
    EXPECT_TRUE(win->toPlainText().contains("Willkommen"));

    // hidden, and back with the contents command
    QTest::mouseClick(win->ToolBar->widgetForAction(win->ActionHide), Qt::LeftButton);
    EXPECT_FALSE(win->ContentsShown());
    // Hiding the pane switches the button text to Einblenden.
    EXPECT_EQ(win->ActionHide->text(), "Einblenden");
    backend->HtmlHelp(nullptr, chm + "::/faq.htm", HH_DISPLAY_TOPIC, d);
    EXPECT_FALSE(win->ContentsShown()) << "a topic leaves the pane as the user set it";
    // The contents command shows the pane again and also goes back to the start page.
    EXPECT_EQ(backend->HtmlHelp(nullptr, chm, HH_DISPLAY_TOC, d), win.data());
    EXPECT_TRUE(win->ContentsShown());
    EXPECT_EQ(win->CurrentPage(), "/index.htm");
    EXPECT_EQ(Selected(win->TreeContents), "Start");

    // the size outlives the window
    win->resize(640, 420);
    // QTRY_COMPARE waits, because the window system may apply the resize later.
    QTRY_COMPARE(win->size(), QSize(640, 420));
    backend->HtmlHelp(nullptr, QString(), HH_CLOSE_ALL, d);
    // The window may be deleted or only hidden; the test accepts either.
    QTRY_VERIFY(win.isNull() || !win->isVisible());
    // Running the deferred deletes now makes sure the closed window is gone, so the next command
    // builds a new window whose size can only come from the stored settings.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* again = qobject_cast<TChmHelpWindow*>(backend->HtmlHelp(nullptr, chm, HH_DISPLAY_TOC, d));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->size(), QSize(640, 420));
    // a damaged value is not taken
    backend->HtmlHelp(nullptr, QString(), HH_CLOSE_ALL, d);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Writes a negative width into the window's settings section before the next window is built.
    settings::TRegIniFile(TChmHelpWindow::SettingsKey()).WriteString("Window", "Width", "-5");
    auto* third = qobject_cast<TChmHelpWindow*>(backend->HtmlHelp(nullptr, chm, HH_DISPLAY_TOC, d));
    ASSERT_NE(third, nullptr);
    // The negative width is not used. The test only requires a width of at least 320, not a
    // particular default.
    EXPECT_GE(third->width(), 320);
    backend->HtmlHelp(nullptr, QString(), HH_CLOSE_ALL, d);
    backend->UnloadHHCtrl();
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    ChmHelpMessage() = savedMessage;
}
