// The help file the build compiles, in the help window the program opens: F1 on each page of
// the main window, then every link of the page's navigation line and back again, and the
// contents pane from the help menu.
#include "app/MainForm.h"
#include "controls/ChmHelp.h"
#include "QtPrint.h"
#include "TestUtil.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QSet>
#include <QStackedWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <gtest/gtest.h>

namespace {

// The build's output is only read here: SetUp copies it into the temporary folder, which then
// serves as the program folder, so each test runs against its own copy.
const QString kBuiltHelp = QStringLiteral(QLY_BUILD_DIR "/app/Quillory.chm");

// Returns the first visible help window among the top-level widgets, or null. The tests poll this
// until the help opens, and a help window that is hidden is never returned.
TChmHelpWindow* HelpWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* h = qobject_cast<TChmHelpWindow*>(w); h && h->isVisible())
            return h;
    return nullptr;
}

// The links of the page's last paragraph that has any (its navigation line), in order, with
// the place each is shown at (viewport coordinates).
QList<std::pair<QString, QPoint>> NavigationLine(QTextBrowser* view)
{
    QList<std::pair<QString, QPoint>> links;
    // Walks the paragraphs from the last one backwards and stops after the first paragraph that
    // gives any link. Trailing paragraphs without links are passed over, and the links of the
    // paragraph that is found keep their fragment order.
    for (QTextBlock block = view->document()->lastBlock(); block.isValid() && links.isEmpty(); block = block.previous())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QString href = fragment.charFormat().anchorHref();
            if (href.isEmpty())
                continue;
            QTextCursor cursor(view->document());
            // The midpoint of the fragment puts the click inside the link text rather than on its
            // edge. For example, a fragment at position 100 with length 10 gives position 105.
            cursor.setPosition(fragment.position() + fragment.length() / 2);
            links.append({href, view->cursorRect(cursor).center()});
        }
    return links;
}

QString Selected(QTreeWidget* tree)
{
    return tree->currentItem() ? tree->currentItem()->data(0, Qt::UserRole).toString() : QStringLiteral("<none>");
}

class HelpViewer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFile::exists(kBuiltHelp))
            GTEST_SKIP() << "the help file was not built (chmcmd of fp-utils missing): " << kBuiltHelp.toStdString();
        ASSERT_TRUE(QFile::copy(kBuiltHelp, dir.file("Quillory.chm")));
        // The help hooks are shared by the whole process. They are saved before being replaced so
        // TearDown can put them back. The replacements only record the messages and the URLs
        // handed to the desktop, so the tests can assert that both stay empty.
        m_savedMessage = ChmHelpMessage();
        m_savedOpen = ChmHelpOpenUrl();
        ChmHelpMessage() = [this](QWidget*, const QString& text) { messages << text; };
        ChmHelpOpenUrl() = [this](const QUrl& url) { opened << url; };
        app::TMainFormSite site;
        site.programFolder = dir.path();
        site.appDataFolder = dir.file("data");
        // "Mit dem Versand der Mails jetzt beginnen?" and the closing questions: No
        site.messageBox = [](const QString&, const QString&, QMessageBox::StandardButtons) { return QMessageBox::No; };
        // Any std::exception that reaches the form's handler becomes a test failure instead of
        // passing unnoticed.
        site.onException = [](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                ADD_FAILURE() << ex.what();
            }
        };
        f = std::make_unique<app::TMainForm>(site);
        f->resize(900, 700);
        f->EditFrom->setText("info@absender.de");
        f->EditSmtpServer->setText("smtp.absender.de");
        f->show();
    }
    void TearDown() override
    {
        // Restores a hook only when a non-empty one was saved.
        if (m_savedMessage)
            ChmHelpMessage() = m_savedMessage;
        if (m_savedOpen)
            ChmHelpOpenUrl() = m_savedOpen;
        // Every help window is closed so that HelpWindow in a later test cannot find one left open
        // by this test.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TChmHelpWindow*>(w))
                w->close();
        if (f)
            f->close();
    }
    // Once the help window opens, it takes the activation. The main window must be active again
    // before the next click or F1 reaches it.
    void ActivateMainWindow()
    {
        f->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
    }

    qlytest::TempDir dir;
    std::unique_ptr<app::TMainForm> f;
    QStringList messages;
    QList<QUrl> opened;
    std::function<void(QWidget*, const QString&)> m_savedMessage;
    std::function<void(const QUrl&)> m_savedOpen;
};

} // namespace

TEST_F(HelpViewer, F1OnEveryPageThenEveryLinkOfItsNavigationLineAndBack)
{
    // The navigation line expected on every page, in this order, as CurrentPage reports paths.
    const QStringList line = {"/index.htm", "/absender.htm", "/empfaenger.htm", "/inhalt.htm",
                              "/vorschau.htm", "/versand.htm", "/faq.htm"};
    const std::pair<QToolButton*, QString> steps[] = {
        {f->SpeedButtonSender, "/absender.htm"},   {f->SpeedButtonRecipients, "/empfaenger.htm"},
        {f->SpeedButtonContent, "/inhalt.htm"},    {f->SpeedButtonPreview, "/vorschau.htm"},
        {f->SpeedButtonSendMail, "/versand.htm"},
    };
    for (const auto& [button, page] : steps) {
        SCOPED_TRACE(page.toStdString());
        ActivateMainWindow();
        QTest::mouseClick(button, Qt::LeftButton);
        // F1 in the first control of the page shown that takes the focus
        QWidget* shown = f->BackGroundBottom->currentWidget();
        QWidget* control = nullptr;
        // Takes the first child, in findChildren order, that is visible, enabled and accepts click
        // focus. F1 is then pressed while that control holds the focus.
        for (QWidget* w : shown->findChildren<QWidget*>())
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus)) {
                control = w;
                break;
            }
        ASSERT_NE(control, nullptr);
        control->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == control; }, 30000));
        // The key goes to the main window's handle, so it is delivered to the focused control of
        // the page being shown.
        QTest::keyClick(f->windowHandle(), Qt::Key_F1);
        ASSERT_TRUE(QTest::qWaitFor([] { return HelpWindow() != nullptr; }, 30000)) << messages.join('\n').toStdString();
        TChmHelpWindow* help = HelpWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
        ASSERT_EQ(help->CurrentPage(), page);
        EXPECT_EQ(Selected(help->TreeContents), page) << "the topic's entry is selected";

        const auto links = NavigationLine(help->Browser);
        QStringList targets;
        for (const auto& [href, at] : links)
            targets << QLatin1Char('/') + href;
        ASSERT_EQ(targets, line) << help->toPlainText().toStdString();
        for (int i = 0; i < int(links.size()); ++i) {
            SCOPED_TRACE(targets[i].toStdString());
            // the places again: the page was shown anew after the last step back
            const QPoint at = NavigationLine(help->Browser).value(i).second;
            QTest::mouseClick(help->Browser->viewport(), Qt::LeftButton, {}, at);
            EXPECT_EQ(HelpWindow(), help) << "the same window";
            EXPECT_EQ(help->CurrentPage(), targets[i]);
            EXPECT_EQ(Selected(help->TreeContents), targets[i]);
            // The link to the page that is already shown leaves the view on that same page, so
            // there is no step back after it.
            if (targets[i] == page)
                continue;
            ASSERT_TRUE(help->ActionBack->isEnabled());
            QTest::mouseClick(help->ToolBar->widgetForAction(help->ActionBack), Qt::LeftButton);
            EXPECT_EQ(help->CurrentPage(), page) << "back returns";
        }
    }
    // Every link of the navigation line must stay inside the help window; none may be handed to
    // the desktop's URL handler.
    EXPECT_TRUE(opened.isEmpty()) << "no page went to the desktop";
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

// "Hilfe" in the help menu opens the contents: the pane lists every page of the help file, the
// start page is shown with its entry selected, and a click on an entry shows its page.
TEST_F(HelpViewer, TheHelpMenuOpensTheContentsWithEveryTopic)
{
    ActivateMainWindow();
    QTest::mouseClick(f->SpeedButtonAbout, Qt::LeftButton);
    QMenu* menu = f->PopupMenuAbout;
    ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 30000));
    QAction* contents = menu->findChild<QAction*>(QStringLiteral("MenuHelp"));
    ASSERT_NE(contents, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(contents).center());
    ASSERT_TRUE(QTest::qWaitFor([] { return HelpWindow() != nullptr; }, 30000)) << messages.join('\n').toStdString();
    TChmHelpWindow* help = HelpWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
    // Opened from the menu, the help shows the contents pane. F1 opens it at a single topic.
    EXPECT_TRUE(help->ContentsShown());
    EXPECT_EQ(help->CurrentPage(), "/index.htm");
    EXPECT_EQ(Selected(help->TreeContents), "/index.htm");
    EXPECT_EQ(help->windowTitle(), "Quillory Hilfe");

    // Reads the copied help file on its own to get its list of pages. The pages and the tree
    // entries are compared as sets, so order and repeated entries do not matter.
    TChmFile chm(dir.file("Quillory.chm"));
    const QStringList allPages = chm.Pages();
    const QSet<QString> pages(allPages.begin(), allPages.end());
    QSet<QString> listed;
    QStringList names;
    QList<QTreeWidgetItem*> items;
    // The iterator visits every entry of the tree, nested ones included, in the order they are
    // shown.
    for (QTreeWidgetItemIterator it(help->TreeContents); *it; ++it) {
        listed.insert((*it)->data(0, Qt::UserRole).toString());
        names << (*it)->text(0);
        items << *it;
    }
    EXPECT_EQ(listed, pages) << names.join(", ").toStdString();
    // Besides listing every page, the tree must begin with the overview entry.
    EXPECT_EQ(names.first(), QString::fromUtf8("Übersicht"));

    for (QTreeWidgetItem* item : items) {
        const QString page = item->data(0, Qt::UserRole).toString();
        SCOPED_TRACE(page.toStdString());
        // Entries below the visible part of the pane are scrolled into view first, so that
        // visualItemRect gives a point the click can actually reach.
        help->TreeContents->scrollToItem(item);
        QTest::mouseClick(help->TreeContents->viewport(), Qt::LeftButton, {},
                          help->TreeContents->visualItemRect(item).center());
        EXPECT_EQ(help->CurrentPage(), page);
        // A click on an entry must show that entry's page, and the page must have some text.
        EXPECT_FALSE(help->toPlainText().trimmed().isEmpty());
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}
