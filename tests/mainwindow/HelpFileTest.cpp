// The help file the build compiles (Quillory.chm): every help context the program's windows
// can ask for has a page in it, and F1 and the help menu open the right page in the window.
#include "app/MainForm.h"
#include "controls/ChmHelp.h"
#include "importwizard/ImportWizardForm.h"
#include "recipients/views/RecipientsGrid.h"
#include "recipients/views/RemoveDoubles.h"
#include "TestUtil.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QDir>
#include <QSet>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// The path of the built help file, given at compile time.
const QString kBuiltHelp = QStringLiteral(QLY_HELP_FILE);

// The help contexts of a window and all its widgets.
void CollectContexts(QWidget* w, QSet<int>& out)
{
    // A widget without the property yields 0, so 0 is never collected as a context. findChildren
    // searches the whole widget tree.
    if (const int ctx = w->property("HelpContext").toInt())
        out.insert(ctx);
    for (QWidget* child : w->findChildren<QWidget*>())
        if (const int ctx = child->property("HelpContext").toInt())
            out.insert(ctx);
}

// SetUp puts the built help file into the program folder and diverts the help module's messages
// into messages. TearDown restores the handler and closes any help window, so HelpWindow in a
// later test cannot find an old one.
class HelpFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test is skipped, not failed, when the build had no tool to compile the help.
        if (!QFile::exists(kBuiltHelp))
            GTEST_SKIP() << "the help file was not built (chmcmd of fp-utils missing): " << kBuiltHelp.toStdString();
        QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).removeRecursively();
        // The copy sits in the program folder as Quillory.chm, where the window looks for it.
        ASSERT_TRUE(QFile::copy(kBuiltHelp, dir.file("Quillory.chm")));
        m_savedMessage = ChmHelpMessage();
        // Collected messages show up in the failure output when a help window does not appear.
        ChmHelpMessage() = [this](QWidget*, const QString& text) { messages << text; };
    }
    void TearDown() override
    {
        if (m_savedMessage)
            ChmHelpMessage() = m_savedMessage;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<TChmHelpWindow*>(w))
                w->close();
    }
    std::unique_ptr<app::TMainForm> Make()
    {
        app::TMainFormSite site;
        site.programFolder = dir.path();
        site.appDataFolder = dir.file("data");
        // Any exception the window reports fails the test at once.
        site.onException = [](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                ADD_FAILURE() << ex.what();
            }
        };
        return std::make_unique<app::TMainForm>(site);
    }
    // Returns the first visible help window, or nullptr when none is shown.
    static TChmHelpWindow* HelpWindow()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* h = qobject_cast<TChmHelpWindow*>(w); h && h->isVisible())
                return h;
        return nullptr;
    }
    static QString ShownPage()
    {
        TChmHelpWindow* h = HelpWindow();
        // This text takes the page's place, so a failed comparison shows that no window was open.
        return h ? h->CurrentPage() : QStringLiteral("<no help window>");
    }

    qlytest::TempDir dir;
    QStringList messages;
    std::function<void(QWidget*, const QString&)> m_savedMessage;
};

TEST_F(HelpFile, EveryHelpContextOfTheProgramHasAPage)
{
    auto f = Make();
    QSet<int> contexts;
    CollectContexts(f.get(), contexts);
    // The import wizard and the duplicates window are built only to read their contexts, with the
    // main window as parent.
    TImportWizardForm wizard(f.get());
    CollectContexts(&wizard, contexts);
    recipients::TRemoveDoublesForm doubles(f.get());
    CollectContexts(&doubles, contexts);
    // Exactly seven contexts, 1 to 7, are in use across the three windows.
    EXPECT_EQ(contexts, QSet<int>({1, 2, 3, 4, 5, 6, 7}));

    TChmFile chm(dir.file("Quillory.chm"));
    ASSERT_TRUE(chm.IsOpen());
    const QMap<int, QString> expected = {{1, "/absender.htm"}, {2, "/empfaenger.htm"}, {3, "/inhalt.htm"}, {4, "/vorschau.htm"},
                                         {5, "/versand.htm"}, {6, "/import.htm"}, {7, "/doppelte.htm"}};
    for (int ctx : contexts) {
        // Resolves a context number to a topic path through the file's context map.
        const QString page = chm.TopicOfContext(quint32(ctx));
        EXPECT_EQ(page.toStdString(), expected.value(ctx).toStdString()) << "context " << ctx;
        const QString text = QString::fromUtf8(chm.Read(page));
        // An existing page with real content has a heading.
        EXPECT_TRUE(text.contains("<h1>")) << "context " << ctx;
    }
    // The contents open the start page; "FAQ" asks for the topic "faq" (".htm" added).
    EXPECT_EQ(chm.DefaultTopic(), "/index.htm");
    EXPECT_TRUE(QString::fromUtf8(chm.Read("/faq.htm")).contains(QStringLiteral("Häufige Fragen")));
    // Every page the start page and the others link to is in the file.
    for (const QString& page : chm.Pages()) {
        const QString text = QString::fromUtf8(chm.Read(page));
        // The value is captured only when it contains no '#' and no ':'. Links with anchors or
        // schemes such as mailto: are skipped, and href="faq.htm" becomes "/faq.htm".
        static const QRegularExpression link(QStringLiteral("href=\"([^\"#:]+)\""));
        for (auto m = link.globalMatch(text); m.hasNext();) {
            const QString target = QLatin1Char('/') + m.next().captured(1);
            EXPECT_TRUE(chm.Exists(target)) << page.toStdString() << " links to " << target.toStdString();
        }
    }
}

TEST_F(HelpFile, F1AndTheHelpMenuOpenTheRightPage)
{
    auto f = Make();
    f->resize(900, 700);
    f->show();
    f->activateWindow();
    // The window must be active so the key events below reach it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));

    // F1 in "Von" on the sender page.
    QTest::mouseClick(f->EditFrom, Qt::LeftButton);
    // The key goes to the window. The focused widget, here "Von", decides which context is asked
    // for.
    QTest::keyClick(f->windowHandle(), Qt::Key_F1);
    // Waits up to 30 seconds for the help window to appear.
    ASSERT_TRUE(QTest::qWaitFor([] { return HelpWindow() != nullptr; }, 30000)) << messages.join('\n').toStdString();
    EXPECT_EQ(ShownPage(), "/absender.htm");
    EXPECT_TRUE(HelpWindow()->toPlainText().contains("Absender Informationen"));

    // F1 in the body of the content page.
    f->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
    QTest::mouseClick(f->SpeedButtonContent, Qt::LeftButton);
    // Focusing the subject's field puts the focus inside the content page.
    QTest::mouseClick(f->ComboBoxSubject->lineEdit(), Qt::LeftButton);
    QTest::keyClick(f->windowHandle(), Qt::Key_F1);
    EXPECT_EQ(ShownPage(), "/inhalt.htm");

    // "Hilfe" -> "FAQ" and "Hilfe" -> "Hilfe".
    const auto menu = [&](const char* action) {
        f->activateWindow();
        QTest::mouseClick(f->SpeedButtonAbout, Qt::LeftButton);
        QMenu* m = f->PopupMenuAbout;
        ASSERT_TRUE(QTest::qWaitFor([m] { return m->isVisible(); }, 30000));
        QAction* a = m->findChild<QAction*>(QLatin1String(action));
        ASSERT_NE(a, nullptr);
        QTest::mouseClick(m, Qt::LeftButton, {}, m->actionGeometry(a).center());
    };
    menu("MenuFaq");
    EXPECT_EQ(ShownPage(), "/faq.htm");
    menu("MenuHelp");
    EXPECT_EQ(ShownPage(), "/index.htm");
    // The help module reported nothing during the whole test.
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    f->close();
}

} // namespace
