// Balloons, cell hints and the mini-HTML hint window.
#include "InputFixture.h"
#include "grid/GridHints.h"
#include "grid/ZodUvuzFooter.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyleHints>
#include <QApplication>
#include <QHelpEvent>
#include <QCursor>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using namespace grid;
using namespace inputtest;

namespace {

// The fruit grid at 400 by 300, shown, with its TGridHints object.
struct Hints {
    std::unique_ptr<TZedEzeravIvur> grid = fruitGrid();
    TGridHints* hints = GridHints(grid.get());
    Hints()
    {
        grid->resize(400, 300);
        grid->show();
    }
    QPoint inside(int col, int row) const { return grid->CellRect(col, row).topLeft() + QPoint(3, 3); }
    // Enables the balloon and requests one at the cell at once, bypassing the timers; the request
    // must succeed.
    TBalloonWindow* balloonAt(int col, int row)
    {
        hints->Balloon()->SetEnable(true);
        EXPECT_TRUE(hints->BalloonRequest(inside(col, row)));
        return hints->BalloonWindow();
    }
    // Asks for the cell hint at the cell, or at at when its x is 0 or more; the hint position
    // comes back in global coordinates and is mapped into the viewport for comparison with
    // CellRect.
    QString hintAt(int col, int row, QPoint* pos = nullptr, QPoint at = QPoint(-1, -1))
    {
        THintInfo info;
        info.CursorPos = at.x() < 0 ? inside(col, row) : at;
        hints->GetCellHintInfo(info);
        if (pos)
            *pos = grid->viewport()->mapFromGlobal(info.HintPos);
        return info.HintStr;
    }
};

} // namespace

TEST(Balloon, TextTitleAndIcon)
{
    Hints h;
    h.grid->SetCells(1, 2, QString(2000, QLatin1Char('a')));
    h.grid->SetCells(1, 3, "\r\nabc\tdef");
    TBalloonWindow* w = h.balloonAt(1, 2);
    ASSERT_TRUE(w);
    // 2000 characters become 1021 plus "...", 1024 in all.
    EXPECT_EQ(w->Text(), QString(1021, QLatin1Char('a')) + "...");
    EXPECT_EQ(h.hints->BalloonCell(), QPoint(1, 2));
    h.balloonAt(1, 3);
    // The leading line break is dropped and the tab becomes a space.
    EXPECT_EQ(w->Text(), "abc def");
    // Without an OnCellBalloon handler the title is a single space and the icon is 1.
    EXPECT_EQ(w->Title(), " ");
    EXPECT_EQ(w->Icon(), 1);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->testAttribute(Qt::WA_ShowWithoutActivating));

    // The handler's choices: a long title is cut, icons outside 1..3 show none, and a text longer
    // than the balloon's buffer is cut to it.
    struct Case { int icon; QString title; int wantIcon; QString wantTitle; };
    // A 150-character title becomes 97 characters plus "...", 100 in all; icon 7 lies outside 1..3
    // and gives 0.
    const Case cases[] = {
        {2, QString(150, QLatin1Char('T')), 2, QString(97, QLatin1Char('T')) + "..."},
        {7, "Hinweis", 0, "Hinweis"},
    };
    for (const Case& c : cases) {
        h.hints->OnCellBalloon = [&](QObject*, int col, int row, QString& title, QString& text, int& icon) {
            EXPECT_EQ(QPoint(col, row), QPoint(1, 3));
            title = c.title;
            icon = c.icon;
            // 5000 characters, more than the buffer holds, so each case ends with exactly
            // BalloonBufferChars characters.
            text = QString(5000, QLatin1Char('z'));
        };
        h.balloonAt(1, 3);
        EXPECT_EQ(w->Icon(), c.wantIcon);
        EXPECT_EQ(w->Title(), c.wantTitle);
        EXPECT_EQ(w->Text().size(), BalloonBufferChars);
    }
}

TEST(Balloon, LongTextsWrapWithinTheScreenAndTheBalloonNeverTakesThePointer)
{
    Hints h;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QString words;
    // The five-character word repeated about 205 times reaches 1024 characters with spaces to
    // break at.
    while (words.size() < 1024)
        words += QStringLiteral("Wort ");
    struct Case {
        const char* name;
        QString text;
    };
    for (const Case& c : {Case{"one word", QString(1024, QLatin1Char('x'))}, Case{"words", words},
                          Case{"lines", QStringLiteral("eins\nzwei\ndrei")}}) {
        SCOPED_TRACE(c.name);
        h.grid->SetCells(1, 2, c.text);
        TBalloonWindow* w = h.balloonAt(1, 2);
        ASSERT_TRUE(w && w->isVisible());
        EXPECT_LE(w->width(), std::min(screen.width(), 400));
        EXPECT_TRUE(screen.contains(w->geometry())) << "on the screen";
        // The whole text is laid out: it takes as many lines as its width asks.
        const QFontMetrics fm(w->font());
        // A lower bound on the lines: the one-line width divided by the balloon's width, or 3 for
        // the text with two line breaks; 1024 characters of 7 pixels in a 400-pixel balloon give
        // 7168 / 400 = 17 lines.
        const int lines = c.text.contains(QLatin1Char('\n')) ? 3 : fm.horizontalAdvance(c.text) / w->width();
        EXPECT_GE(w->height(), lines * fm.height());
        EXPECT_TRUE(w->windowFlags() & Qt::WindowTransparentForInput);
        EXPECT_TRUE(w->testAttribute(Qt::WA_TransparentForMouseEvents));
    }
    EXPECT_TRUE(h.hints->HintWindow()->windowFlags() & Qt::WindowTransparentForInput);
}

TEST(Balloon, HtmlCellsShowTheirTextWithoutTags)
{
    Hints h;
    h.grid->SetCells(1, 2, "<b>fett</b> und <i>schräg</i>");
    EXPECT_EQ(h.balloonAt(1, 2)->Text(), "fett und schräg");
}

TEST(Balloon, TransparencyEnableAssignAndCellChange)
{
    Hints h;
    h.hints->Balloon()->Transparency = 55;
    TBalloonWindow* w = h.balloonAt(1, 1);
    // Transparency 55 gives an opacity of (255 - 55) / 255 = 200/255, about 0.78.
    EXPECT_NEAR(w->windowOpacity(), 200.0 / 255.0, 0.01);

    // Moving to another cell pops the balloon and forgets its cell.
    QTest::mouseMove(h.grid->viewport(), h.inside(1, 4));
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(h.hints->BalloonCell(), QPoint(-1, -1));

    // Disabling removes the balloon window, and any request then fails.
    h.hints->Balloon()->SetEnable(false);
    EXPECT_EQ(h.hints->BalloonWindow(), nullptr);
    EXPECT_FALSE(h.hints->BalloonRequest(h.inside(1, 1)));

    TBalloonSettings on;
    on.SetEnable(true);
    on.InitialDelay = 100;
    on.Transparency = 9;
    // Assign takes the enable state and InitialDelay but keeps Transparency at 55; assigning a
    // fresh TBalloonSettings, which is not enabled, removes the window again.
    h.hints->Balloon()->Assign(&on);
    EXPECT_NE(h.hints->BalloonWindow(), nullptr);
    EXPECT_EQ(h.hints->Balloon()->InitialDelay, 100);
    EXPECT_EQ(h.hints->Balloon()->Transparency, 55);
    TBalloonSettings off;
    h.hints->Balloon()->Assign(&off);
    EXPECT_EQ(h.hints->BalloonWindow(), nullptr);
}

// A fresh TBalloonSettings derives its delays from the double-click interval: with 400 ms they are
// 400 ms to show, 4000 ms to hide and 80 ms to reshow. An explicit value, even 0, is taken as it
// stands.
TEST(Balloon, DesktopDelays)
{
    TBalloonSettings s;
    const int dbl = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    EXPECT_EQ(s.EffectiveInitialDelay(), dbl);
    EXPECT_EQ(s.EffectiveAutoHideDelay(), 10 * dbl);
    EXPECT_EQ(s.EffectiveReshowDelay(), dbl / 5);
    s.InitialDelay = 0;
    s.AutoHideDelay = 700;
    EXPECT_EQ(s.EffectiveInitialDelay(), 0);
    EXPECT_EQ(s.EffectiveAutoHideDelay(), 700);
}

// With HintShowLargeText only text that does not fit gets a hint: "kurz" gets none, the long HTML
// text gets its plain text at the cell's top, and with HTMLHint the tags stay.
TEST(CellHint, LargeTextCommentsAnchorsAndPositions)
{
    Hints h;
    h.grid->HintShowLargeText = true;
    h.grid->SetCells(1, 2, "kurz");
    h.grid->SetCells(1, 3, "<b>ein sehr langer Text</b> der nicht passt");
    EXPECT_EQ(h.hintAt(1, 2), "");
    QPoint pos;
    EXPECT_EQ(h.hintAt(1, 3, &pos), "ein sehr langer Text der nicht passt");
    EXPECT_EQ(pos.y(), h.grid->CellRect(1, 3).top());
    h.grid->HTMLHint = true;
    EXPECT_EQ(h.hintAt(1, 3), "<b>ein sehr langer Text</b> der nicht passt");
    h.grid->HintShowLargeText = false;

    // A comment sits at the cell's top-right, anything else 6 pixels below the cell.
    auto g = std::make_unique<TCellGraphic>();
    g->CellType = ctComment;
    g->CellText = "Anmerkung";
    h.grid->SetCellGraphic(2, 2, std::move(g));
    EXPECT_EQ(h.hintAt(2, 2, &pos), "Anmerkung");
    EXPECT_EQ(pos, h.grid->CellRect(2, 2).topRight());
    int hooked = 0;
    // The handler gets row before column, the reverse of CellRect; it answers only for (2,4), and
    // one hint is asked for after it is set, so hooked ends at 1.
    h.grid->OnGridHint = [&](QObject*, int row, int col, QString& hint) {
        ++hooked;
        if (QPoint(col, row) == QPoint(2, 4))
            hint = "vom Programm";
    };
    EXPECT_EQ(h.hintAt(2, 4, &pos), "vom Programm");
    // For a cell with top 50 and height 20, bottom() is 69 and the hint sits at y 76.
    EXPECT_EQ(pos, QPoint(h.grid->CellRect(2, 4).left(), h.grid->CellRect(2, 4).bottom() + 7));
    EXPECT_EQ(h.hints->HintCell(), QPoint(2, 4));
    EXPECT_EQ(hooked, 1);
}

// With the floating footer visible, row 9 is drawn as the footer: OnGridHint is asked only for row
// 8, and the footer asks for its own hint through FooterHint.
TEST(CellHint, NoGridHintForTheFloatingFooterRow)
{
    Hints h;
    h.grid->resize(400, 420);
    h.grid->FloatingFooter()->SetVisible(true);
    std::vector<int> rows;
    h.grid->OnGridHint = [&](QObject*, int row, int, QString& hint) {
        rows.push_back(row);
        hint = "Zeile";
    };
    // Height 420 makes row 9 visible, so its empty hint comes from the footer rule, not from the
    // row being out of view.
    ASSERT_FALSE(h.grid->CellRect(1, 9).isEmpty());
    EXPECT_EQ(h.hintAt(1, 8), "Zeile");
    EXPECT_EQ(h.hintAt(1, 9), "");
    EXPECT_EQ(rows, std::vector<int>{8});
    // The footer asks for its own hints.
    EXPECT_EQ(h.grid->FooterHint(1), "Zeile");
    h.grid->FloatingFooter()->SetVisible(false);
    EXPECT_EQ(h.hintAt(1, 9), "Zeile");
}

// An anchor's hint is its title when it has one, else its href; OnAnchorHint sees the chosen text.
TEST(CellHint, AnchorTitleElseReference)
{
    Hints h;
    h.grid->AnchorHint = true;
    // Width 200 leaves room beside the short link text, so a point 150 pixels in lies in the cell
    // but off the link, while 6 and 8 pixels in lie on it.
    h.grid->SetColWidths(1, 200);
    h.grid->SetCells(1, 2, R"(<a href="http://example.org" title="Beispiel">Link</a>)");
    h.grid->SetCells(1, 3, R"(<a href="http://example.org/x">Link</a>)");
    QString seen;
    h.hints->OnAnchorHint = [&](QObject*, int, int, QString& a) { seen = a; };
    const QPoint on2 = h.grid->CellRect(1, 2).topLeft() + QPoint(6, 8);
    const QPoint on3 = h.grid->CellRect(1, 3).topLeft() + QPoint(6, 8);
    EXPECT_EQ(h.hintAt(1, 2, nullptr, on2), "Beispiel");
    EXPECT_EQ(seen, "Beispiel");
    EXPECT_EQ(h.hintAt(1, 3, nullptr, on3), "http://example.org/x");
    // Beside the link text there is no anchor.
    EXPECT_EQ(h.hintAt(1, 3, nullptr, h.grid->CellRect(1, 3).topLeft() + QPoint(150, 8)), "");
}

// The window sizes itself to the text plus 16 pixels wide and 4 high, and is pushed back so it
// ends 2 pixels inside the screen's right and bottom edges.
TEST(HintWindow, StaysOnTheScreen)
{
    THTMLHintWindow w;
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QString hint = "<b>Breite</b> Spalte";
    const QRect text = w.CalcHintRect(1008, hint);
    ASSERT_GT(text.width(), 0);
    // A 1x1 rect 5 pixels inside the bottom-right corner would put the window off the screen.
    w.ActivateHint(QRect(screen.bottomRight() - QPoint(5, 5), QSize(1, 1)), hint);
    EXPECT_EQ(w.size(), QSize(text.width() + 16, text.height() + 4));
    EXPECT_EQ(w.geometry().right(), screen.right() - 2);
    EXPECT_EQ(w.geometry().bottom(), screen.bottom() - 2);
    // Away from the edges it starts at the given point.
    w.ActivateHint(QRect(QPoint(40, 50), QSize(1, 1)), hint);
    EXPECT_EQ(w.pos(), QPoint(40, 50));
    EXPECT_TRUE(w.isVisible());
}

// A ToolTip help event on the viewport with HintShowCells shows the cell's own text, "Birne" for
// (1,3), until the pointer leaves the cell.
TEST(HintWindow, ToolTipEventShowsTheCellHint)
{
    Hints h;
    h.grid->HintShowCells = true;
    QHelpEvent ev(QEvent::ToolTip, h.inside(1, 3), h.grid->viewport()->mapToGlobal(h.inside(1, 3)));
    QApplication::sendEvent(h.grid->viewport(), &ev);
    EXPECT_TRUE(h.hints->HintWindow()->isVisible());
    EXPECT_EQ(h.hints->HintWindow()->Text(), "Birne");
    // Leaving the cell cancels it.
    QTest::mouseMove(h.grid->viewport(), h.inside(1, 5));
    EXPECT_FALSE(h.hints->HintWindow()->isVisible());
}

// Holding the vertical thumb with vertical scroll hints shows OnScrollHint's HTML text in
// HintColor, sized like any hint and 10 pixels right of the pointer.
TEST(HintWindow, ScrollThumbHint)
{
    auto g = fruitGrid();
    g->SetRowCount(200);
    g->resize(300, 300);
    g->show();
    g->ScrollHints = shVertical;
    g->HintColor = gfx::clYellow;
    g->OnScrollHint = [](QObject*, int row, QString& hint) { hint = QStringLiteral("Zeile <b>%1</b>").arg(row); };
    THTMLHintWindow* w = GridHints(g.get())->HintWindow();
    QScrollBar* bar = g->verticalScrollBar();
    // The pointer holds the thumb (not where an earlier case left it, perhaps at the screen's edge).
    QCursor::setPos(bar->mapToGlobal(bar->rect().center()));
    bar->setSliderDown(true);
    // Position 89 yields "Zeile <b>90</b>", so the handler's row is the position plus one.
    bar->setSliderPosition(89);
    ASSERT_TRUE(w->isVisible());
    EXPECT_EQ(g->ScrollHintText(), "Zeile <b>90</b>");
    EXPECT_TRUE(w->Html());
    EXPECT_EQ(w->Color(), gfx::clYellow);
    const QRect text = w->CalcHintRect(1008, w->Text());
    EXPECT_EQ(w->size(), QSize(text.width() + 16, text.height() + 4));
    EXPECT_EQ(w->pos().x(), QCursor::pos().x() + 10);
    saveShot(w->grab(), "scrollhint.png");
    // Releasing the thumb hides the window and clears ScrollHintText.
    bar->setSliderDown(false);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(g->ScrollHintText(), "");
    // Without scroll hints for this direction nothing shows.
    g->ScrollHints = shHorizontal;
    bar->setSliderDown(true);
    bar->setSliderPosition(20);
    EXPECT_FALSE(w->isVisible());
    bar->setSliderDown(false);
}

// Takes pictures of the HTML hint window and of a balloon with a title and icon 2; they are
// written only when QLY_SCREENSHOT_DIR is set.
TEST(HintWindow, Screenshots)
{
    Hints h;
    h.grid->HTMLHint = true;
    THTMLHintWindow& w = *h.hints->HintWindow();
    w.SetColor(h.grid->HintColor);
    w.ActivateHint(QRect(100, 100, 1, 1), "cw=<b>85</b> <a href=\"x\">Link</a>");
    saveShot(w.grab(), "hintwindow.png");
    h.grid->SetCells(1, 2, "Ein Apfel am Tag hält den Doktor fern.");
    h.hints->OnCellBalloon = [](QObject*, int, int, QString& title, QString&, int& icon) {
        title = "Obst";
        icon = 2;
    };
    TBalloonWindow* b = h.balloonAt(1, 2);
    saveShot(b->grab(), "balloon.png");
    EXPECT_GT(b->width(), 40);
}
