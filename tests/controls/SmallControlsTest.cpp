/*
 * Unit tests for small controls and for help routing: form scaling, the state image, a roll-over
 * button's glyphs, the URL label's opening and colours, the about box, and THelpRouter. The router
 * tests install a FakeBackend that records each HtmlHelp call into the fixture's vector and
 * returns a plain widget. This lets each ApplicationHelpCommand be checked for the HH command,
 * file and THelpData it produces, without a real help window. Global hooks such as
 * TUrlLabel::Opener and ChmHelpMessage are swapped for recorders and restored after use.
 */
#include "controls/About.h"
#include "controls/ChmHelp.h"
#include "controls/HelpRouter.h"
#include "controls/ORVForm.h"
#include "controls/OrvRollOverButtons.h"
#include "controls/StateImage.h"
#include "controls/UrlLabel.h"
#include "controls/ProgressPanel.h"
#include "platform/grid/GridColors.h"
#include "core/OrvUtils.h"
#include "QStringPrint.h"

#include <QLabel>
#include <QPushButton>
#include <QMenu>
#include <QTimer>
#include <QTest>
#include <gtest/gtest.h>
#include <functional>

// Each row gives a design size, border style, caption flag and DPI, with the expected client size.
// For example, 800x540 sizeable with a caption gives 792x513 at 96 dpi, smaller than the design
// even without scaling, and 990x641 at 120 dpi.
TEST(OrvForm, ScalingTable)
{
    struct Case { TFormBorderStyle style; bool caption; int w, h, dpi, cw, ch; };
    const Case cases[] = {
        { bsSizeable, true, 800, 540, 120, 990, 641 },
        { bsSizeable, true, 800, 540, 96, 792, 513 },
        { bsDialog, false, 300, 200, 96, 292, 192 },   // no caption: no 19 pixels off
        { bsSingle, true, 300, 200, 120, 375, 226 },    // no border reduction
        { bsDialog, true, 263, 259, 144, 383, 348 },
    };
    for (const Case& c : cases) {
        TFormDesign d;
        d.Width = c.w;
        d.Height = c.h;
        d.BorderStyle = c.style;
        d.HasCaption = c.caption;
        EXPECT_EQ(OrvScaledClientSize(d, c.dpi), QSize(c.cw, c.ch)) << c.w << "x" << c.h << "@" << c.dpi;
    }
    // At 96 dpi the value comes back unchanged.
    EXPECT_EQ(OrvScale(7, 96), 7);
    EXPECT_EQ(OrvScale(7, 120), 9); // (840 + 48) div 96
}

// A new image starts yellow. ShowGreen and ShowGrey each leave one state shown, and the image is
// 16x16 pixels.
TEST(StateImage, GreenAndGrey)
{
    TStateImage img;
    EXPECT_TRUE(img.YellowShown());
    img.ShowGreen();
    EXPECT_TRUE(img.GreenShown());
    EXPECT_FALSE(img.GreyShown());
    EXPECT_FALSE(img.YellowShown());
    img.ShowGrey();
    EXPECT_TRUE(img.GreyShown());
    EXPECT_FALSE(img.GreenShown());
    EXPECT_EQ(img.size(), QSize(16, 16));
}

TEST(RollOverButton, GlyphFollowsHotAndPressedStates)
{
    QWidget w;
    auto* b = new TOrvRollOverSpeedBtn(&w);
    b->setGeometry(10, 10, 60, 24);
    // Solid colours of different kinds let each glyph state be told apart by comparing images.
    QPixmap normal(8, 8), down(8, 8), hot(8, 8);
    normal.fill(Qt::white);
    down.fill(Qt::black);
    hot.fill(Qt::red);
    b->SetGlyphNormal(normal);
    b->SetGlyphDown(down);
    b->SetGlyphHighLighted(hot);
    QFont bold = b->font();
    bold.setBold(true);
    b->SetFontHighLighted(bold);
    int enters = 0, leaves = 0;
    b->OnMouseEnter = [&] { ++enters; };
    b->OnMouseLeave = [&] { ++leaves; };
    w.show();

    // The enter event is sent directly, so the test does not depend on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(15, 15));
    QApplication::sendEvent(b, &enter);
    EXPECT_TRUE(b->Hot());
    EXPECT_EQ(b->CurrentGlyph().toImage(), hot.toImage());
    EXPECT_TRUE(b->font().bold());
    // While the button is pressed, the down glyph wins over the hot one. After release the button
    // is still hot and shows the hot glyph again.
    QTest::mousePress(b, Qt::LeftButton);
    EXPECT_EQ(b->CurrentGlyph().toImage(), down.toImage());
    QTest::mouseRelease(b, Qt::LeftButton);
    EXPECT_EQ(b->CurrentGlyph().toImage(), hot.toImage());
    // Leaving restores the normal glyph and the regular font. Each callback fires exactly once
    // over the whole sequence.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(b, &leave);
    EXPECT_EQ(b->CurrentGlyph().toImage(), normal.toImage());
    EXPECT_FALSE(b->font().bold());
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(leaves, 1);
}

TEST(UrlLabel, OpensTheUrlOrTheCaption)
{
    QStringList opened;
    auto saved = TUrlLabel::Opener();
    // The recorder reports success. The first click opens the caption. The second opens the URL
    // with its surrounding spaces trimmed. The third, with an empty URL and a blank caption, opens
    // nothing.
    TUrlLabel::Opener() = [&](const QString& t) { opened << t; return true; };
    TUrlLabel label;
    label.setText("www.example.org");
    label.resize(120, 20);
    label.show();
    QTest::mouseClick(&label, Qt::LeftButton);
    label.SetURL("  https://example.org/x  ");
    QTest::mouseClick(&label, Qt::LeftButton);
    label.SetURL("");
    label.setText("   ");
    QTest::mouseClick(&label, Qt::LeftButton);
    TUrlLabel::Opener() = saved;
    EXPECT_EQ(opened, QStringList({ "www.example.org", "https://example.org/x" }));
    // The context menu holds a single Copy action.
    ASSERT_EQ(label.CopyMenu()->actions().size(), 1);
    EXPECT_EQ(label.CopyMenu()->actions().first()->text(), "Copy");
}

// The colours these controls name for a light window (the link's blue and its active purple,
// the status's green and red): exact on a light scheme, readable (WCAG's 4.5:1) on a dark one,
// also after the scheme changed while they were shown.
TEST(UrlLabel, NamedColoursReadableOnEveryScheme)
{
    // Builds a palette with only the background and text roles set; the steps switch schemes by
    // setting it on the parent widget.
    const auto scheme = [](QColor window, QColor text) {
        QPalette p;
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        return p;
    };
    QWidget page;
    page.setPalette(scheme(QColor(240, 240, 240), Qt::black));
    auto* link = new TUrlLabel(&page);
    link->setText("www.example.org");
    link->resize(120, 20);
    auto* status = new TProgressLabel(&page);
    status->SetDescription("Verbinde");
    status->move(0, 30);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const auto shown = [](const QWidget* w) { return w->palette().color(QPalette::WindowText); };
    // Each step acts, then names the colours expected afterwards. State carries over between
    // steps, so the button pressed in the second step is only released in the fourth.
    struct Step {
        const char* what;
        std::function<void()> act;
        QColor link, status;
    };
    const QColor blue(0, 0, 255), purple(0x80, 0, 0x80), green(0, 128, 0), red(255, 0, 0);
    const Step steps[] = {
        {"light", [&] { status->ShowDone(); }, blue, green},
        {"light, button down", [&] { QTest::mousePress(link, Qt::LeftButton); status->ShowFailed(); }, purple, red},
        {"dark, button down", [&] { page.setPalette(scheme(QColor(53, 53, 53), Qt::white)); }, purple, red},
        {"dark", [&] { QTest::mouseRelease(link, Qt::LeftButton); status->ShowDone(); }, blue, green},
        {"mid grey under black text", [&] { page.setPalette(scheme(QColor(127, 127, 127), Qt::black)); }, blue, green},
        {"light again", [&] { page.setPalette(scheme(Qt::white, Qt::black)); }, blue, green},
    };
    const auto savedOpener = TUrlLabel::Opener();
    // An opener that does nothing, so the press and release on the link in the steps cannot reach
    // the desktop.
    TUrlLabel::Opener() = [](const QString&) { return true; };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        const QColor window = page.palette().color(QPalette::Window);
        // TextColor stays the named colour on every scheme; only the colour actually shown may
        // differ on a dark one.
        EXPECT_EQ(link->TextColor(), step.link);
        // A light window (lightness above 128) must show the exact colours. A darker one, such as
        // 53,53,53 or the mid grey 127,127,127, only has to reach the readable contrast ratio, and
        // the link must keep the named colour's hue within 2 degrees.
        if (window.lightness() > 128) {
            EXPECT_EQ(shown(link), step.link);
            EXPECT_EQ(shown(status->StatusLabel()), step.status);
        } else {
            EXPECT_GE(tk::ContrastRatio(shown(link), window), tk::ReadableContrast) << shown(link).name().toStdString();
            EXPECT_GE(tk::ContrastRatio(shown(status->StatusLabel()), window), tk::ReadableContrast);
            EXPECT_NEAR(shown(link).hslHue(), step.link.hslHue(), 2);
        }
    }
    TUrlLabel::Opener() = savedOpener;
}

TEST(AboutBox, ShowsTitleAndVersion)
{
    // Sets the global program version before the box is built; the version label shows both
    // values.
    core::SetProgramVersion("2.0", "2.0.0.17");
    TAboutBox box;
    EXPECT_EQ(box.windowTitle(), "Info");
    EXPECT_EQ(box.Version->text(), "Version 2.0   (2.0.0.17)");
    EXPECT_EQ(box.size(), QSize(263, 259));
    box.show();
    // Once the box is shown, the link label sits 3 pixels to the right of its caption label.
    EXPECT_EQ(box.UrlLabelRecommend->x(), box.LabelRecommend->x() + box.LabelRecommend->width() + 3);
    QTest::mouseClick(box.BitBtn1, Qt::LeftButton);
    EXPECT_FALSE(box.isVisible());
}

namespace {
// Records every call of the help backend.
struct FakeBackend : THtmlHelpBackend {
    // Each call stores a copy of its THelpData, so the tests can inspect the data after HtmlHelp
    // has returned.
    struct Call { QString file; unsigned command; THelpData data; };
    std::vector<Call>* calls;
    bool loaded = false;
    QWidget* window;
    explicit FakeBackend(std::vector<Call>* c, QWidget* w) : calls(c), window(w) {}
    // Returns the assigned true, so loading the fake always succeeds.
    bool LoadHHCtrl() override { return loaded = true; }
    bool HHCtrlLoaded() const override { return loaded; }
    void UnloadHHCtrl() override { loaded = false; }
    QWidget* HtmlHelp(QWidget*, const QString& file, unsigned command, const THelpData& data) override
    {
        calls->push_back({ file, command, data });
        return window;
    }
};

// SetUp installs the fake backend and the application help file before creating the router.
// TearDown destroys the router before removing the backend.
class HelpRouterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetHelpBackend(std::make_unique<FakeBackend>(&calls, &helpWindow));
        SetApplicationHelpFile("/opt/quillory/Quillory.chm");
        router = std::make_unique<THelpRouter>(&owner);
    }
    void TearDown() override
    {
        router.reset();
        SetHelpBackend(nullptr);
    }
    std::vector<FakeBackend::Call> calls;
    QWidget helpWindow, owner;
    // router is declared last, so even without TearDown it would be destroyed before owner and the
    // recorded calls.
    std::unique_ptr<THelpRouter> router;
};
}

TEST_F(HelpRouterTest, CommandMapping)
{
    // Each command with its data must cause exactly one backend call with the given HH command.
    // HELP_TAB picks the contents for 0 and the index for 1.
    struct Case { unsigned command; qintptr data; unsigned hh; };
    const Case cases[] = {
        { HELP_CONTEXT, 3, HH_HELP_CONTEXT },
        { HELP_CONTENTS, 0, HH_DISPLAY_TOC },
        { HELP_FINDER, 0, HH_DISPLAY_TOC },
        { HELP_TAB, 0, HH_DISPLAY_TOC },
        { HELP_TAB, 1, HH_DISPLAY_INDEX },
        { HELP_QUIT, 0, HH_CLOSE_ALL },
    };
    for (const Case& c : cases) {
        calls.clear();
        EXPECT_TRUE(ApplicationHelpCommand(c.command, c.data));
        ASSERT_EQ(calls.size(), 1u) << c.command;
        EXPECT_EQ(calls[0].command, c.hh) << c.command;
        // The file of the HELP_QUIT call is not checked.
        if (c.command != HELP_QUIT) {
            EXPECT_EQ(calls[0].file, "/opt/quillory/Quillory.chm");
        }
    }
    // Only the HELP_QUIT call is left in calls here, and its number is expected to be 0.
    EXPECT_EQ(calls[0].data.number, 0);

    calls.clear();
    const QString keyword = "Versand";
    // HELP_KEY passes the address of a QString in the integer data, and the keyword arrives in
    // data.text.
    EXPECT_TRUE(ApplicationHelpCommand(HELP_KEY, reinterpret_cast<qintptr>(&keyword)));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, unsigned(HH_DISPLAY_INDEX));
    EXPECT_EQ(calls[0].data.text, "Versand");

    calls.clear();
    // An unknown command is refused without any call to the backend.
    EXPECT_FALSE(ApplicationHelpCommand(999, 0));
    EXPECT_TRUE(calls.empty());
}

TEST_F(HelpRouterTest, PopupsUseTheStoredPositionOnce)
{
    // The packed value carries y in the high 16 bits and x in the low 16, so (40 << 16) | 30
    // becomes the point (30, 40). Storing it answers false.
    EXPECT_FALSE(ApplicationHelpCommand(HELP_SETPOPUP_POS, (40 << 16) | 30));
    EXPECT_EQ(router->PopupPosition(), QPoint(30, 40));
    // A context popup reads CSHelp.txt inside the application help file, with the stored position
    // and the topic number as idString.
    EXPECT_TRUE(ApplicationHelpCommand(HELP_CONTEXTPOPUP, 77));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, unsigned(HH_DISPLAY_TEXT_POPUP));
    EXPECT_EQ(calls[0].file, "/opt/quillory/Quillory.chm::/CSHelp.txt");
    EXPECT_EQ(calls[0].data.popup.idString, 77u);
    EXPECT_EQ(calls[0].data.popup.pt, QPoint(30, 40));
    EXPECT_EQ(calls[0].data.popup.cbStruct, 52);
    EXPECT_EQ(calls[0].data.popup.pszFont, "MS Sans Serif, 8");
    // The stored position is used once and is back at (0, 0) after the popup.
    EXPECT_EQ(router->PopupPosition(), QPoint(0, 0));

    calls.clear();
    // A popup given as text passes no file and idString 0.
    router->ShowPopup(5, 6, "Text", 12);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].file, "") << "a text pop-up passes no file";
    EXPECT_EQ(calls[0].data.popup.idString, 0u);

    // With ShowType stMain, a context popup is shown as a full context topic instead.
    router->ShowType = stMain;
    calls.clear();
    ApplicationHelpCommand(HELP_CONTEXTPOPUP, 9);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, unsigned(HH_HELP_CONTEXT));
}

TEST_F(HelpRouterTest, ShowTopicBuildsTheAddress)
{
    // Joins file and topic with ::/ and adds .htm to a topic without an extension. A .hlp file
    // name becomes the .chm of the same name. An empty file and topic give the application file
    // alone.
    EXPECT_TRUE(router->ShowTopic("/opt/quillory/Quillory.chm", "faq"));
    EXPECT_EQ(calls.back().file, "/opt/quillory/Quillory.chm::/faq.htm");
    EXPECT_EQ(calls.back().command, unsigned(HH_DISPLAY_TOPIC));
    router->ShowTopic("/x/help.hlp", "seite.html");
    EXPECT_EQ(calls.back().file, "/x/help.chm::/seite.html");
    router->ShowTopic("", "");
    EXPECT_EQ(calls.back().file, "/opt/quillory/Quillory.chm");
    router->ShowTopic("", "Übersicht & Hilfe");
    EXPECT_EQ(calls.back().file, "/opt/quillory/Quillory.chm::/Übersicht & Hilfe.htm") << "no cleaning without ValidateID";
    router->ValidateID = true;
    // With ValidateID the topic goes through CleanTopic first, so "Übersicht & Hilfe" becomes
    // "ubersicht_+_Hilfe": Ü to u, each space to _, & to +.
    router->ShowTopic("", "Übersicht & Hilfe");
    EXPECT_EQ(calls.back().file, "/opt/quillory/Quillory.chm::/ubersicht_+_Hilfe.htm");
    EXPECT_EQ(THelpRouter::CleanTopic("a.b%c \"'/,:?\\|\u00bf*<>[]Ää Öö Üüß"), "a_b_c_+~~()aa_oo_uus");
}

TEST_F(HelpRouterTest, OnlyOneRouterAndTheHookIsRestored)
{
    // A second router created while the fixture's router exists throws EHelpRouterError with this
    // message.
    try {
        THelpRouter second(&owner);
        FAIL() << "a second router was created";
    } catch (const EHelpRouterError& e) {
        EXPECT_EQ(e.message(), "Multiple instances of THelpRouter are not allowed");
    }
    // After the router is destroyed, the application help command no longer answers, and no call
    // reaches the backend.
    router.reset();
    EXPECT_FALSE(ApplicationHelpCommand(HELP_CONTENTS, 0));
    EXPECT_TRUE(calls.empty());
}

TEST_F(HelpRouterTest, WinHelpAnswersFalseAndF1AsksForTheContext)
{
    // With WinHelp as the help type the command answers false and the backend is not called.
    router->HelpType = htWinhelp;
    EXPECT_FALSE(ApplicationHelpCommand(HELP_CONTEXT, 3));
    EXPECT_TRUE(calls.empty());
    router->HelpType = htHTMLhelp;

    // F1 on a focused child is expected to ask for context 3, the HelpContext property set on its
    // owner window.
    auto* edit = new QLabel(&owner);
    owner.setProperty("HelpContext", 3);
    owner.show();
    edit->setFocusPolicy(Qt::StrongFocus);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_F1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, unsigned(HH_HELP_CONTEXT));
    EXPECT_EQ(calls[0].data.number, 3);
}

// A help file that does not exist gives no window and one message naming its path, caught through
// the ChmHelpMessage hook.
TEST(ChmHelp, MissingHelpFileGivesNoWindowAndAGermanMessage)
{
    QStringList messages;
    auto saved = ChmHelpMessage();
    ChmHelpMessage() = [&](QWidget*, const QString& text) { messages << text; };
    std::unique_ptr<THtmlHelpBackend> backend = CreateChmHelpBackend();
    backend->LoadHHCtrl();
    THelpData d;
    EXPECT_EQ(backend->HtmlHelp(nullptr, "/nowhere/Quillory.chm", HH_DISPLAY_TOC, d), nullptr);
    ChmHelpMessage() = saved;
    EXPECT_EQ(messages, QStringList({ "Die Hilfedatei \"/nowhere/Quillory.chm\" wurde nicht gefunden." }));
}
