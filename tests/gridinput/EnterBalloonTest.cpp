// The focus coming into the grid, the balloon shown by its timers, and a form button coming up.
#include "InputFixture.h"
#include "grid/GridHints.h"

#include <QApplication>
#include <QFocusEvent>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace grid;
using namespace inputtest;

// Checks when the grid takes a cell's current text as the start of an edit: on focus from another
// widget, but not on focus back from its own child or on the window's activation.
TEST(Focus, EnteringFromOutsideRestartsTheEditTracking)
{
    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* other = new QLineEdit(&form);
    auto g = fruitGrid();
    layout->addWidget(other);
    layout->addWidget(g.get());
    form.resize(420, 360);
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // Being a child of the grid, focus moving to it and back counts as staying inside the grid.
    auto* inside = new QLineEdit(g.get());   // stands for one of the grid's editors

    // Editing has to be on and (1,2), which holds "Banane", current, because EditStartText follows
    // the current cell.
    g->SetGridOptions(g->GridOptions() | tk::goEditing);
    g->FocusCell(1, 2, true);
    g->setFocus(Qt::TabFocusReason);
    other->setFocus(Qt::TabFocusReason);
    // Changed while the focus is elsewhere: entering the grid takes the new text as the start.
    g->SetCells(1, 2, "Neu");
    // SetCells alone restarts nothing; the start text is still the one the cell had when the grid
    // last gained focus.
    EXPECT_EQ(g->EditStartText(), "Banane");
    g->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(g->EditStartText(), "Neu");

    // Each case leaves the grid by leave, changes the cell to "Anders" and comes back with reason
    // back. Coming back from the child keeps "Neu", the text from the grid's last real entry at
    // the top of the loop, while a mouse entry from the other widget takes "Anders".
    struct Case { const char* what; std::function<void()> leave; Qt::FocusReason back; const char* start; };
    const Case cases[] = {
        {"back from the grid's own child", [&] { inside->setFocus(Qt::OtherFocusReason); }, Qt::OtherFocusReason, "Neu"},
        {"from another widget by the mouse", [&] { other->setFocus(Qt::TabFocusReason); }, Qt::MouseFocusReason, "Anders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g->SetCells(1, 2, "Neu");
        g->setFocus(Qt::TabFocusReason);
        c.leave();
        g->SetCells(1, 2, "Anders");
        g->setFocus(c.back);
        EXPECT_TRUE(g->hasFocus());
        EXPECT_EQ(g->EditStartText(), c.start);
    }
    // The window's activation is no entering.
    g->SetCells(1, 2, "Fenster");
    EXPECT_EQ(g->EditStartText(), "Anders");
    // Sent straight to the grid, so only the reason differs from a real entry; with
    // ActiveWindowFocusReason the start text stays "Anders" although the cell now reads "Fenster".
    QFocusEvent activated(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(g.get(), &activated);
    EXPECT_EQ(g->EditStartText(), "Anders");
}

// Drives the balloon through its timers alone: the initial delay for the first cell, the auto-hide
// delay, then the reshow delay for a cell entered soon after.
TEST(Balloon, ShownByItsTimersAfterTheDelays)
{
    auto g = fruitGrid();
    g->resize(400, 300);
    g->show();
    TGridHints* h = GridHints(g.get());
    TBalloonSettings* b = h->Balloon();
    // The three delays are distinct, so PendingBalloonDelay shows which one a move armed.
    b->InitialDelay = 40;
    b->ReshowDelay = 7;
    b->AutoHideDelay = 150;
    b->SetEnable(true);
    TBalloonWindow* w = h->BalloonWindow();
    ASSERT_TRUE(w);
    auto inside = [&](int c, int r) { return g->CellRect(c, r).topLeft() + QPoint(4, 4); };

    QTest::mouseMove(g->viewport(), inside(1, 2));
    // The move arms the 40 ms delay but shows nothing yet; the 30-second limits below only bound a
    // hanging run.
    EXPECT_EQ(h->PendingBalloonDelay(), 40);
    EXPECT_FALSE(w->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->isVisible(); }, 30000));
    EXPECT_EQ(w->Text(), "Banane");
    EXPECT_EQ(h->BalloonCell(), QPoint(1, 2));
    // It goes after the auto-hide delay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->isVisible(); }, 30000));

    // Soon after, the next cell's balloon comes after the shorter reshow delay.
    QTest::mouseMove(g->viewport(), inside(1, 3));
    // (1,3) is entered shortly after the last balloon hid, so the 7 ms reshow delay is armed
    // instead of the 40 ms one.
    EXPECT_EQ(h->PendingBalloonDelay(), 7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->isVisible(); }, 30000));
    EXPECT_EQ(w->Text(), "Birne");
    // Moving within the cell starts nothing new; leaving the grid stops a pending one.
    QTest::mouseMove(g->viewport(), inside(1, 3) + QPoint(2, 0));
    // -1 stands for no pending timer: a 2-pixel move inside (1,3) arms nothing.
    EXPECT_EQ(h->PendingBalloonDelay(), -1);
    QTest::mouseMove(g->viewport(), inside(1, 4));
    EXPECT_NE(h->PendingBalloonDelay(), -1);
    // A plain Leave event on the viewport drops the timer armed for (1,4).
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(g->viewport(), &leave);
    EXPECT_EQ(h->PendingBalloonDelay(), -1);
}

// A BUTTON control in an HTML cell is drawn pressed while the mouse holds it, and drawn up again
// on release or when the grid loses focus, compared pixel for pixel over the cell's area.
TEST(Mouse, AFormButtonComesUpOnReleaseAndFocusLoss)
{
    auto g = fruitGrid();
    g->SetGridOptions(g->GridOptions() | tk::goEditing);
    // Column 3 is widened to 140 so the 80-pixel button fits, and the press point, 8 pixels past
    // the cell margins, lands on it.
    g->SetColWidths(3, 140);
    g->SetCells(3, 4, R"(<P><control type="BUTTON" id="b1" value="Los" width="80"></P>)");
    g->resize(420, 300);
    g->show();
    const QRect cell = g->CellRect(3, 4);
    const QPoint on = cell.topLeft() + QPoint(g->CellMarginX() + 8, g->CellMarginY() + 8);
    auto look = [&] { return g->viewport()->grab(cell).toImage(); };

    const QImage up = look();
    saveShot(g->grab(), "formbutton-up.png");
    QTest::mousePress(g->viewport(), Qt::LeftButton, {}, on);
    ASSERT_TRUE(g->ControlFocused());
    const QImage down = look();
    EXPECT_NE(down, up);
    saveShot(g->grab(), "formbutton-down.png");
    QTest::mouseRelease(g->viewport(), Qt::LeftButton, {}, on);
    EXPECT_FALSE(g->ControlFocused());
    EXPECT_EQ(look(), up);

    // Losing the focus while held brings it up too.
    QTest::mousePress(g->viewport(), Qt::LeftButton, {}, on);
    ASSERT_TRUE(g->ControlFocused());
    // Sent while the button is still held; the release afterwards only balances the test's mouse
    // state.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(g.get(), &out);
    EXPECT_FALSE(g->ControlFocused());
    EXPECT_EQ(look(), up);
    QTest::mouseRelease(g->viewport(), Qt::LeftButton, {}, on);
}

// Counts OnClick: a plain click on a data cell raises one and restarts the edit tracking with
// "Neu", while a refused press and a column resize raise none.
TEST(Mouse, ClickRaisesOnClickAndRestartsTheEditTracking)
{
    auto g = fruitGrid();
    g->SetGridOptions(g->GridOptions() | tk::goEditing | tk::goColSizing);
    g->resize(420, 300);
    g->show();
    int clicks = 0;
    g->OnClick = [&](QObject*) { ++clicks; };
    QWidget* vp = g->viewport();
    const QPoint on = g->CellRect(1, 2).center();

    g->FocusCell(1, 2, true);
    g->SetCells(1, 2, "Neu");
    QTest::mouseClick(vp, Qt::LeftButton, {}, on);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(g->EditStartText(), "Neu");

    // A refused press makes no click; neither does a header sizing.
    g->OnCanClickCell = [](QObject*, int, int, bool& allow) { allow = false; };
    QTest::mouseClick(vp, Qt::LeftButton, {}, on);
    g->OnCanClickCell = nullptr;
    const QRect c2 = g->CellRect(2, 0);
    // One pixel right of column 2 in the header row lies on its border, where a press with
    // goColSizing starts sizing instead of a click.
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(c2.right() + 1, c2.center().y()));
    ASSERT_EQ(g->GridState(), tk::gsColSizing);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(c2.right() + 20, c2.center().y()));
    EXPECT_EQ(clicks, 1);
    // A click on a header cell is one.
    QTest::mouseClick(vp, Qt::LeftButton, {}, c2.center());
    EXPECT_EQ(clicks, 2);
}

// Covers DirectEdit, RangeSelectAndEdit and NoScrollOnPartialRow, each on a fresh grid from make
// so one case's options do not reach the next.
TEST(Mouse, DirectEditRangeSelectAndEditDragAndPartialRows)
{
    auto make = [] {
        auto g = fruitGrid();
        g->SetGridOptions(g->GridOptions() | tk::goEditing | tk::goRangeSelect);
        g->resize(420, 300);
        g->show();
        return g;
    };
    // DirectEdit: one click edits the cell; without it the click only selects.
    for (bool direct : {false, true}) {
        auto g = make();
        g->MouseActions()->DirectEdit = direct;
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->CellRect(2, 4).center());
        EXPECT_EQ(QPoint(g->Col(), g->Row()), QPoint(2, 4));
        EXPECT_EQ(g->EditorVisible(), direct);
    }

    // With RangeSelectAndEdit a drag out of the pressed cell selects; a tremble inside it does not.
    auto r = make();
    r->MouseActions()->RangeSelectAndEdit = true;
    QWidget* vp = r->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, r->CellRect(1, 1).center());
    // A (2,1) move stays inside (1,1) and editing stays on; only the move into (3,4) turns editing
    // off and makes the drag a range selection from (1,1) to (3,4).
    QTest::mouseMove(vp, r->CellRect(1, 1).center() + QPoint(2, 1));
    EXPECT_TRUE(r->GridOptions() & tk::goEditing);
    QTest::mouseMove(vp, r->CellRect(3, 4).center());
    QTest::mouseRelease(vp, Qt::LeftButton, {}, r->CellRect(3, 4).center());
    EXPECT_FALSE(r->GridOptions() & tk::goEditing);
    EXPECT_EQ(r->Selection(), (tk::TGridRect{1, 1, 3, 4}));

    // A click on the partly shown last row scrolls only without NoScrollOnPartialRow.
    for (bool noScroll : {false, true}) {
        auto g = make();
        g->MouseActions()->NoScrollOnPartialRow = noScroll;
        const int partial = 5;
        // The height is the frame around the viewport plus everything down to row 4's last pixel
        // plus 10, so rows 0 to 4 show in full and only the top of row 5 shows.
        g->resize(420, g->height() - g->viewport()->height() + g->CellRect(1, partial - 1).bottom() + 10);
        ASSERT_EQ(g->TopRow() + g->VisibleRowCount(), partial);
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->CellRect(1, partial).topLeft() + QPoint(5, 3));
        EXPECT_EQ(g->Row(), partial);
        // A scrolling click brings row 5 fully into view and moves TopRow past 1; with
        // NoScrollOnPartialRow TopRow stays 1 while row 5 still becomes current.
        EXPECT_EQ(g->TopRow() == 1, noScroll);
    }
}

// A double click under RangeSelectAndEdit raises OnDblClickCell once and edits the clicked cell;
// AlwaysEdit reopens a hidden editor after Down but not after F5.
TEST(Mouse, DoubleClickEditsUnderRangeSelectAndEditAndAlwaysEditFollowsArrows)
{
    auto g = fruitGrid();
    g->MouseActions()->RangeSelectAndEdit = true;
    g->resize(420, 300);
    g->show();
    int doubles = 0;
    g->OnDblClickCell = [&](QObject*, int, int) { ++doubles; };
    const QPoint on = g->CellRect(2, 3).center();
    QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, on);
    EXPECT_EQ(doubles, 1);
    EXPECT_TRUE(g->GridOptions() & tk::goEditing);
    EXPECT_EQ(QPoint(g->Col(), g->Row()), QPoint(2, 3));
    EXPECT_TRUE(g->EditorVisible());

    auto a = fruitGrid();
    a->SetGridOptions(a->GridOptions() | tk::goEditing);
    a->Navigation()->AlwaysEdit = true;
    a->resize(420, 300);
    a->show();
    a->FocusCell(2, 3, true);
    a->HideEditor();
    QTest::keyClick(a.get(), Qt::Key_Down);
    EXPECT_EQ(a->Row(), 4);
    EXPECT_TRUE(a->EditorVisible());
    // Other keys leave it alone.
    a->HideEditor();
    QTest::keyClick(a.get(), Qt::Key_F5);
    EXPECT_FALSE(a->EditorVisible());
}

// OnSelectionChanged fires on the press and on entering a new cell, so the move inside (1,2) adds
// nothing and two rectangles, as left, top, right, bottom, are expected.
TEST(Mouse, ARangeDragReportsItsSelection)
{
    auto g = fruitGrid();
    g->SetGridOptions(g->GridOptions() | tk::goRangeSelect);
    g->resize(420, 300);
    g->show();
    std::vector<tk::TGridRect> seen;
    g->OnSelectionChanged = [&](QObject*, int l, int t, int r, int b) { seen.push_back({l, t, r, b}); };
    QWidget* vp = g->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, g->CellRect(1, 2).center());
    QTest::mouseMove(vp, g->CellRect(1, 2).center() + QPoint(3, 0));   // same cell: nothing new
    QTest::mouseMove(vp, g->CellRect(2, 4).center());
    QTest::mouseRelease(vp, Qt::LeftButton, {}, g->CellRect(2, 4).center());
    EXPECT_EQ(seen, (std::vector<tk::TGridRect>{{1, 2, 1, 2}, {1, 2, 2, 4}}));
}

// Dragging into the partly shown column scrolls the grid right unless KeepHorizScroll holds
// LeftCol at 1; the release back on (1,2) comes after the scroll is decided.
TEST(Mouse, KeepHorizScrollHoldsTheLeftColumnDuringADrag)
{
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        auto g = fruitGrid();
        g->SetColCount(20);
        g->SetGridOptions(g->GridOptions() | tk::goRangeSelect);
        g->Navigation()->KeepHorizScroll = keep;
        g->resize(300, 250);
        g->show();
        QWidget* vp = g->viewport();
        const int partial = g->LeftCol() + g->VisibleColCount();   // shown only in part
        ASSERT_FALSE(g->CellRect(partial, 2).isEmpty());
        QTest::mousePress(vp, Qt::LeftButton, {}, g->CellRect(1, 2).center());
        QTest::mouseMove(vp, g->CellRect(partial, 2).topLeft() + QPoint(3, 3));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, g->CellRect(1, 2).center());
        EXPECT_EQ(g->LeftCol() == 1, keep);
    }
}
