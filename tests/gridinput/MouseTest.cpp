// Clicks, sorting by the header, links and form controls, header selections, the wheel and zoom.
#include "InputFixture.h"
#include "grid/GridHints.h"
#include "grid/ZodUvuzControls.h"
#include "grid/ZodUvuzFooter.h"
#include "grid/ZodUvuzInplace.h"
#include "grid/minihtml/MiniHTML.h"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <map>

using namespace grid;
using namespace inputtest;

namespace {

// Test subclass that records each CopyProgress call as a (stage, index) pair, in call order, so
// HeaderSelections can check what a whole-grid selection reports; the using-declaration keeps any
// other base CopyProgress overloads visible next to this override.
class MouseGrid : public TZedEzeravIvur {
public:
    using TZedEzeravIvur::CopyProgress;
    // Appended in call order and never cleared, so a test sees every call since the grid was
    // built.
    std::vector<std::pair<int, int>> progress;
    void CopyProgress(int stage, int index) override { progress.emplace_back(stage, index); }
};

// Fixture that fills a 5-column, 10-row grid with the texts of fruitGrid and shows it at 420 by
// 300, so CellRect gives positions that the helper methods turn into mouse and wheel events on the
// viewport.
struct Mouse {
    std::unique_ptr<MouseGrid> grid = std::make_unique<MouseGrid>();
    Mouse()
    {
        // The source grid is used only to read its cell texts in the loop below.
        auto src = fruitGrid();
        grid->SetColCount(5);
        grid->SetRowCount(10);
        for (int r = 0; r < 10; ++r)
            for (int c = 0; c < 5; ++c)
                grid->SetCells(c, r, src->Cells(c, r));
        // The grid is shown so that its viewport has real geometry for the point helpers and takes
        // the synthesized events.
        grid->resize(420, 300);
        grid->show();
    }
    // Every mouse and wheel event in these tests goes to the viewport, not to the grid widget
    // itself.
    QWidget* vp() const { return grid->viewport(); }
    // The centre of a cell's rectangle, used as a viewport point for clicks and moves.
    QPoint mid(int c, int r) const { return grid->CellRect(c, r).center(); }
    // A point on the first characters of a cell's mini-HTML text.
    QPoint onText(int c, int r) const
    {
        // Steps past the cell margins and a few pixels more, so the point falls on the first
        // characters of a link or on the left part of a control rather than on the empty margin.
        return grid->CellRect(c, r).topLeft() + QPoint(grid->CellMarginX() + 4, grid->CellMarginY() + 8);
    }
    // A press and release at the same point; the defaults make it a plain left click.
    void click(QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton)
    {
        QTest::mouseClick(vp(), b, m, p);
    }
    void wheel(int notches, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        // The wheel always turns over cell (2,2); 120 angle units are one notch in Qt, so positive
        // notches turn the wheel up and negative ones down.
        const QPoint p = mid(2, 2);
        QWheelEvent ev(p, vp()->mapToGlobal(p), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, m,
                       Qt::NoScrollPhase, false);
        // Sent directly, so the grid handles the wheel before this call returns.
        QApplication::sendEvent(vp(), &ev);
    }
    // Collects a column's texts from row 1 to the last row, leaving out header row 0, so sorting
    // checks compare only the data.
    QStringList column(int c) const
    {
        QStringList out;
        for (int r = 1; r < grid->RowCount(); ++r)
            out << grid->Cells(c, r);
        return out;
    }
};

} // namespace

// OnCanClickCell refuses row 4: that click neither moves the focus off the starting cell (1,1) nor
// fires OnClickCell, while the allowed click on row 5 does both, exactly once.
TEST(Mouse, CanClickCellRefusing)
{
    Mouse m;
    int clicks = 0;
    m.grid->OnClickCell = [&](QObject*, int, int) { ++clicks; };
    m.grid->OnCanClickCell = [](QObject*, int row, int, bool& allow) { allow = row != 4; };
    m.click(m.mid(2, 4));
    EXPECT_EQ(QPoint(m.grid->Col(), m.grid->Row()), QPoint(1, 1));
    EXPECT_EQ(clicks, 0);
    m.click(m.mid(2, 5));
    EXPECT_EQ(QPoint(m.grid->Col(), m.grid->Row()), QPoint(2, 5));
    EXPECT_EQ(clicks, 1);
}

// With UndoSort set, three header clicks on column 2 go ascending, descending, then back to the
// first order; the last click clears the sort column to -1 and OnClickSort reports 2, 2, then -1.
TEST(Mouse, SortRowClicks)
{
    Mouse m;
    const QStringList original = m.column(2);
    m.grid->SortSettings()->SetShow(true);
    m.grid->SortSettings()->UndoSort = true;
    std::vector<int> sorted;
    m.grid->OnClickSort = [&](QObject*, int col) { sorted.push_back(col); };
    QStringList asc = original;
    // The expected order is QStringList's own sort of the same texts.
    asc.sort();
    m.click(m.mid(2, 0));
    EXPECT_EQ(m.column(2), asc);
    m.click(m.mid(2, 0));
    QStringList desc = asc;
    std::reverse(desc.begin(), desc.end());
    EXPECT_EQ(m.column(2), desc);
    m.click(m.mid(2, 0));
    EXPECT_EQ(m.column(2), original);
    EXPECT_EQ(m.grid->SortSettings()->Column, -1);
    EXPECT_EQ(sorted, (std::vector<int>{2, 2, -1}));

    // A refusing OnCanSort blocks the fourth click: the order stays and no OnClickSort is added.
    m.grid->OnCanSort = [](QObject*, int, bool& doSort) { doSort = false; };
    m.click(m.mid(2, 0));
    EXPECT_EQ(m.column(2), original);
    EXPECT_EQ(sorted.size(), 3u);
    // A press in a normal cell released on the header sorts nothing.
    m.grid->OnCanSort = nullptr;
    // The press starts in body cell (2,3); only the release lands on the header, and that is not
    // enough to sort.
    QTest::mousePress(m.vp(), Qt::LeftButton, {}, m.mid(2, 3));
    QTest::mouseRelease(m.vp(), Qt::LeftButton, {}, m.mid(2, 0));
    EXPECT_EQ(sorted.size(), 3u);
}

// Runs all four combinations of summaries and sub-grouping, each with a fresh grid.
TEST(Mouse, HeaderClicksSortAGroupedGridInsideItsGroups)
{
    // A grouped grid (with and without summaries, sub-grouped or not) sorted by header clicks:
    // header and summary rows stay where they are, each group's rows are sorted under their
    // header, and ungrouping gives every row its values back.
    for (const bool summary : {false, true})
        for (const bool sub : {false, true}) {
            SCOPED_TRACE(testing::Message() << (summary ? "summaries" : "") << (sub ? " sub-grouped" : ""));
            Mouse m;
            m.grid->SetColCount(6);   // the sub-group headers take the column after the sub-values
            // Column 3 gets group keys for rows 1 to 9 (K1 four times, K2 three times, K3 twice)
            // and column 4 gets the sub-values.
            const QStringList keys = {"K1", "K2", "K1", "K2", "K3", "K1", "K2", "K3", "K1"};
            const QStringList subs = {"s", "t", "t", "s", "s", "s", "t", "t", "s"};
            for (int r = 1; r < 10; ++r) {
                m.grid->SetCells(3, r, keys[r - 1]);
                m.grid->SetCells(4, r, subs[r - 1]);
            }
            // Keys each row by its column 1 text, so the rows can be compared after ungrouping
            // whatever their order; this needs the column 1 texts to differ.
            std::map<QString, QStringList> before;
            for (int r = 1; r < 10; ++r)
                before[m.grid->Cells(1, r)] = m.grid->Rows(r);
            m.grid->SortSettings()->SetShow(true);
            m.grid->SortSettings()->UndoSort = true;
            m.grid->Grouping()->Summary = summary;
            // After Group(3) the comment below takes the sub-values to stand in column 3.
            m.grid->Group(3);
            if (sub) {
                m.grid->SubGroup(3);   // the sub-values, now in column 3
                // Nine nodes: three key groups, and each key has both sub-values (K1: s,t; K2:
                // t,s; K3: s,t), so 3 + 6 sub-groups.
                ASSERT_EQ(m.grid->NodeCount(), 9);
            }
            // Waits for the window and drains pending events before the layout snapshot, so the
            // rows read match what the grid shows.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(m.grid.get()));
            QApplication::processEvents();
            // Group header and summary rows are the ones that must keep their place and text
            // through every sort.
            auto special = [&](int r) { return m.grid->IsNodeRow(r) || m.grid->IsSummaryRow(r); };
            // Empty strings for ordinary rows and joined texts for special ones, so one comparison
            // checks both where the special rows stand and what they say.
            QStringList layout;   // where the header and summary rows stand, with their texts
            for (int r = 0; r < m.grid->RowCount(); ++r)
                layout << (special(r) ? m.grid->Rows(r).join('|') : QString());
            // The test expects the third click to sort ascending again, not to restore the first
            // order as in SortRowClicks.
            for (const bool ascending : {true, false, true}) {
                m.click(m.mid(2, 0));
                QApplication::processEvents();
                QStringList now;
                for (int r = 0; r < m.grid->RowCount(); ++r)
                    now << (special(r) ? m.grid->Rows(r).join('|') : QString());
                EXPECT_EQ(now, layout);
                // Only neighbours where neither row is special are compared, which keeps each
                // comparison inside one group.
                for (int r = 2; r < m.grid->RowCount(); ++r)
                    if (!special(r) && !special(r - 1)) {
                        EXPECT_EQ(m.grid->Cells(2, r - 1) < m.grid->Cells(2, r), ascending) << r;
                    }
            }
            // Saves a picture per combination, e.g. "grouped-header-click-summary-sub.png".
            saveShot(m.grid->grab(), QStringLiteral("grouped-header-click%1%2.png").arg(summary ? "-summary" : "", sub ? "-sub" : ""));
            // Ungrouping must give back header plus nine data rows, each row with the same values
            // as before grouping.
            m.grid->UnGroup();
            std::map<QString, QStringList> after;
            for (int r = 1; r < m.grid->RowCount(); ++r)
                after[m.grid->Cells(1, r)] = m.grid->Rows(r);
            EXPECT_EQ(m.grid->RowCount(), 10);
            EXPECT_EQ(after, before);
        }
}

// Shift-clicks build a multi-column sort index: columns 1 then 2 ascending; a second shift-click
// on 2 flips only its direction and keeps its place; a plain click on 3 replaces the whole list.
TEST(Mouse, IndexSortByShiftClicks)
{
    Mouse m;
    m.grid->SortSettings()->SetShow(true);
    m.grid->SortSettings()->IndexShow = true;
    auto keys = [&] {
        std::vector<std::pair<int, bool>> out;
        const TSortIndexList& idx = m.grid->SortIndexes();
        for (int i = 0; i < idx.Count(); ++i)
            out.emplace_back(idx.SortColumn(i), idx.Ascending(i));
        return out;
    };
    m.click(m.mid(1, 0), Qt::ShiftModifier);
    m.click(m.mid(2, 0), Qt::ShiftModifier);
    EXPECT_EQ(keys(), (std::vector<std::pair<int, bool>>{{1, true}, {2, true}}));
    m.click(m.mid(2, 0), Qt::ShiftModifier);
    EXPECT_EQ(keys(), (std::vector<std::pair<int, bool>>{{1, true}, {2, false}}));
    m.click(m.mid(3, 0));
    EXPECT_EQ(keys(), (std::vector<std::pair<int, bool>>{{3, true}}));
}

// With disjunct row selection, a Ctrl click on marked row 3 unmarks only that row, and a Ctrl
// click on unmarked row 7 adds it while row 5 stays marked.
TEST(Mouse, CtrlPressOnAMarkedRowUnmarksOnRelease)
{
    Mouse m;
    m.grid->MouseActions()->SetDisjunctRowSelect(true);
    m.grid->SetRowSelected(3, true);
    m.grid->SetRowSelected(5, true);
    m.click(m.mid(2, 3), Qt::ControlModifier);
    EXPECT_FALSE(m.grid->RowSelected(3));
    EXPECT_TRUE(m.grid->RowSelected(5));
    m.click(m.mid(2, 7), Qt::ControlModifier);
    EXPECT_TRUE(m.grid->RowSelected(7));
    EXPECT_TRUE(m.grid->RowSelected(5));
    // A plain click keeps only the clicked row.
    m.click(m.mid(2, 2));
    // After the plain click on row 2, every row from 1 to 9 is checked and only row 2 may still be
    // marked.
    for (int r = 1; r < 10; ++r)
        EXPECT_EQ(m.grid->RowSelected(r), r == 2) << r;
}

// Link clicks: a CELL link moves the focus, here to column 2 and row 5 as the test expects for
// R5C2; the web link is handed to LinkOpener; the file URL and the bare path are not opened.
TEST(Mouse, Links)
{
    Mouse m;
    m.grid->SetColWidths(3, 120);
    std::vector<QUrl> opened;
    m.grid->LinkOpener = [&](const QUrl& u) { opened.push_back(u); };
    m.grid->SetCells(3, 1, R"(<a href="CELL://R5C2">Ziel</a>)");
    m.grid->SetCells(3, 2, R"(<a href="http://example.org">Web</a>)");
    m.grid->SetCells(3, 3, R"(<a href="file:///bin/sh">Shell</a>)");
    m.grid->SetCells(3, 4, R"(<a href="/usr/bin/xterm">Term</a>)");
    m.click(m.onText(3, 1));
    EXPECT_EQ(QPoint(m.grid->Col(), m.grid->Row()), QPoint(2, 5));
    m.click(m.onText(3, 2));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("http://example.org"));
    m.click(m.onText(3, 3));
    m.click(m.onText(3, 4));
    EXPECT_EQ(opened.size(), 1u);
    // OnAnchorClick decides first.
    m.grid->OnAnchorClick = [](QObject*, int, int, const QString&, bool& autoHandle) { autoHandle = false; };
    m.click(m.onText(3, 2));
    EXPECT_EQ(opened.size(), 1u);

    // IsOpenableLink cases: the test expects http, https and mailto links to open whatever the
    // case of the scheme, and an http link without a host, javascript, smb and file links not to.
    struct Case { const char* link; bool openable; };
    const Case cases[] = {{"https://example.org/a?b=1", true}, {"mailto:info@example.org", true},
                          {"http://", false}, {"javascript:alert(1)", false}, {"smb://host/share", false},
                          {"file:///etc/passwd", false}, {"HTTP://EXAMPLE.ORG", true}};
    for (const Case& c : cases)
        EXPECT_EQ(TZedEzeravIvur::IsOpenableLink(c.link), c.openable) << c.link;
}

// A click on a CHECK control flips the value attribute in the cell's markup, FALSE to TRUE and
// back, and OnControlClick gets the new value each time.
TEST(Mouse, CheckControlToggles)
{
    Mouse m;
    m.grid->SetColWidths(3, 120);
    m.grid->SetCells(3, 2, R"(<control type="CHECK" id="k1" value="FALSE" width="16">)");
    std::vector<QString> values;
    m.grid->OnControlClick = [&](QObject*, int row, int col, const QString& id, const QString& type,
                                 const QString& value) {
        // The callback receives row before column, so the point is built as (col, row).
        EXPECT_EQ(QPoint(col, row), QPoint(3, 2));
        EXPECT_EQ(id, "k1");
        EXPECT_EQ(type.toUpper(), "CHECK");
        values.push_back(value);
    };
    m.click(m.onText(3, 2));
    EXPECT_TRUE(m.grid->Cells(3, 2).contains(R"(value="TRUE")", Qt::CaseInsensitive)) << m.grid->Cells(3, 2).toStdString();
    m.click(m.onText(3, 2));
    EXPECT_EQ(values, (std::vector<QString>{"TRUE", "FALSE"}));
    EXPECT_TRUE(m.grid->Cells(3, 2).contains(R"(value="FALSE")", Qt::CaseInsensitive)) << m.grid->Cells(3, 2).toStdString();
}

// A press on an EDIT or COMBO control opens the matching editor with the control's value; a BUTTON
// counts as focused only while pressed; each of the three controls reports one OnControlClick.
TEST(Mouse, PressOnAControlGoesToItsEditor)
{
    Mouse m;
    m.grid->SetColWidths(3, 140);
    m.grid->SetCells(3, 2, R"(<control type="EDIT" id="e1" value="abc" width="100">)");
    m.grid->SetCells(3, 3, R"(<control type="COMBO" id="cb" value="two" width="100">)");
    m.grid->SetCells(3, 4, R"(<control type="BUTTON" id="b1" value="Go" width="60">)");
    // Supplies the combo's items; setting edit to false asks for a list-only combo.
    m.grid->OnControlComboList = [](QObject*, int, int, const QString&, const QString&, const QString&,
                                    QStringList& values, bool& edit, int&) {
        values = {"one", "two", "three"};
        edit = false;
    };
    std::vector<QString> clicked;
    m.grid->OnControlClick = [&](QObject*, int, int, const QString& id, const QString&, const QString&) {
        clicked.push_back(id);
    };

    m.click(m.onText(3, 2));
    ASSERT_TRUE(m.grid->ControlEdit()->isVisible());
    EXPECT_EQ(m.grid->ControlEdit()->text(), "abc");
    EXPECT_EQ(m.grid->ControlEditType(), "EDIT");
    m.grid->ControlEdit()->setText("xyz");

    // The next press ends the open edit (its value stored) and opens the combo.
    m.click(m.onText(3, 3));
    EXPECT_FALSE(m.grid->ControlEdit()->isVisible());
    EXPECT_TRUE(m.grid->Cells(3, 2).contains(R"(value="xyz")", Qt::CaseInsensitive)) << m.grid->Cells(3, 2).toStdString();
    ASSERT_TRUE(m.grid->ControlCombo()->isVisible());
    EXPECT_EQ(m.grid->ControlCombo()->currentText(), "two");
    // Closes the popup and ends the control edit, so the button check starts with no control
    // focused.
    m.grid->ControlCombo()->hidePopup();
    m.grid->ControlEditDone();

    EXPECT_FALSE(m.grid->ControlFocused());
    QTest::mousePress(m.vp(), Qt::LeftButton, {}, m.onText(3, 4));
    EXPECT_TRUE(m.grid->ControlFocused());
    QTest::mouseRelease(m.vp(), Qt::LeftButton, {}, m.onText(3, 4));
    EXPECT_FALSE(m.grid->ControlFocused());
    EXPECT_FALSE(m.grid->ControlEdit()->isVisible());
    EXPECT_EQ(clicked, (std::vector<QString>{"e1", "cb", "b1"}));

    // A cell that may not be edited opens nothing.
    m.grid->OnCanEditCell = [](QObject*, int row, int, bool& can) { can = row != 2; };
    // OnCanEditCell refuses row 2, so the same press opens no editor and fires no OnControlClick.
    m.click(m.onText(3, 2));
    EXPECT_FALSE(m.grid->ControlEdit()->isVisible());
    EXPECT_EQ(clicked.size(), 3u);
}

// Radio cells: (3,2) lays its options side by side and keeps the chosen text in the cell, while
// (3,3) stacks them and keeps the chosen index in CellIndex.
TEST(Mouse, PressOnARadioItemPicksIt)
{
    Mouse m;
    m.grid->SetColWidths(3, 220);
    m.grid->SetRowHeights(3, 70);
    TCellGraphic* side = m.grid->CreateCellGraphic(3, 2);
    side->CellType = ctRadio;
    side->Options = {"eins", "zwei", "drei"};
    side->CellIndex = -1; // the chosen text is the cell's
    side->CellBoolean = true; // side by side
    TCellGraphic* stacked = m.grid->CreateCellGraphic(3, 3);
    stacked->CellType = ctRadio;
    stacked->Options = {"rot", "gelb", "blau"};
    stacked->CellIndex = 0;
    std::vector<std::pair<QPoint, int>> picked;
    m.grid->OnRadioClick = [&](QObject*, int col, int row, int index) { picked.push_back({QPoint(col, row), index}); };

    const QFontMetrics fm(m.grid->font());
    const QRect r2 = m.grid->CellRect(3, 2), r3 = m.grid->CellRect(3, 3);
    // The test places the second option after the first option's text advance plus 16 pixels; 4
    // more pixels put the press just inside "zwei".
    const int end0 = fm.horizontalAdvance("eins") + 16;
    const QPoint onZwei(r2.left() + end0 + 4, r2.top() + 5);
    // Stacked options are max(16, font height) apart, so top + 2h + 2 lands on the third option,
    // index 2.
    const int h = std::max(16, fm.height());
    const QPoint onBlau(r3.left() + 4, r3.top() + 2 * h + 2);

    // Not editable: the press picks nothing, unless radios are always active.
    m.click(onZwei);
    EXPECT_TRUE(picked.empty());
    EXPECT_EQ(m.grid->Cells(3, 2), "");
    m.grid->ControlLook()->RadioAlwaysActive = true;
    m.click(onZwei);
    EXPECT_EQ(m.grid->Cells(3, 2), "zwei");
    m.grid->ControlLook()->RadioAlwaysActive = false;

    // With editing on, the press picks "blau", moves the focus to (3,3) and adds the second
    // OnRadioClick.
    m.grid->SetGridOptions(m.grid->GridOptions() | tk::goEditing);
    m.click(onBlau);
    EXPECT_EQ(stacked->CellIndex, 2);
    EXPECT_EQ(QPoint(m.grid->Col(), m.grid->Row()), QPoint(3, 3));
    using Pick = std::pair<QPoint, int>;
    EXPECT_EQ(picked, (std::vector<Pick>{{QPoint(3, 2), 1}, {QPoint(3, 3), 2}}));
}

// FixedCellEditor opens on header rows or fixed columns according to the chosen press kind: right
// click, left click or double click.
TEST(Mouse, FixedCellEditingByPressKind)
{
    Mouse m;
    m.grid->SetCells(2, 0, "Name");
    m.grid->SetCells(0, 3, "Drei");
    TGridTransEdit* e = m.grid->FixedCellEditor();
    m.grid->MouseActions()->FixedRowsEdit = fceRightClick;

    // A right press edits a header cell; a left one does not.
    m.click(m.mid(2, 0));
    EXPECT_FALSE(e->isVisible());
    // A right press on header (2,0) opens the editor inside that cell with its text;
    // ValidateAndStore writes "Sorte" back and hides the editor.
    m.click(m.mid(2, 0), Qt::NoModifier, Qt::RightButton);
    ASSERT_TRUE(e->isVisible());
    EXPECT_EQ(e->text(), "Name");
    EXPECT_EQ(QPoint(e->Col, e->Row), QPoint(2, 0));
    EXPECT_TRUE(m.grid->CellRect(2, 0).contains(e->geometry()));
    e->setText("Sorte");
    EXPECT_TRUE(e->ValidateAndStore());
    EXPECT_EQ(m.grid->Cells(2, 0), "Sorte");
    EXPECT_FALSE(e->isVisible());
    // A right press on a normal cell edits nothing.
    m.click(m.mid(2, 3), Qt::NoModifier, Qt::RightButton);
    EXPECT_FALSE(e->isVisible());

    // Fixed columns by a left press, more than 4 pixels inside the edges when rows may be sized.
    m.grid->MouseActions()->FixedColsEdit = fceLeftClick;
    // With goRowSizing, a press 2 pixels below the cell's top edge is taken as a row-sizing press
    // and opens nothing; the centre of the cell opens the editor.
    m.grid->SetGridOptions(m.grid->GridOptions() | tk::goRowSizing);
    const QRect r = m.grid->CellRect(0, 3);
    m.click(QPoint(r.center().x(), r.top() + 2));
    EXPECT_FALSE(e->isVisible());
    m.click(r.center());
    ASSERT_TRUE(e->isVisible());
    EXPECT_EQ(e->text(), "Drei");
    // Pressing another fixed cell stores the open edit first.
    e->setText("drei!");
    // Pressing fixed cell (0,5) first stores "drei!" into (0,3), then moves the editor to (0,5).
    m.click(m.mid(0, 5));
    EXPECT_EQ(m.grid->Cells(0, 3), "drei!");
    EXPECT_EQ(QPoint(e->Col, e->Row), QPoint(0, 5));
    // Closes the edit on (0,5), so the double-click checks start with the editor hidden.
    EXPECT_TRUE(e->ValidateAndStore());

    // A double click, and OnCanEditCell refusing.
    m.grid->MouseActions()->FixedRowsEdit = fceDblClick;
    // In double-click mode OnCanEditCell refuses column 3, so only the double click on header
    // (4,0) opens the editor.
    m.grid->OnCanEditCell = [](QObject*, int, int col, bool& can) { can = col != 3; };
    QTest::mouseDClick(m.vp(), Qt::LeftButton, {}, m.mid(3, 0));
    EXPECT_FALSE(e->isVisible());
    QTest::mouseDClick(m.vp(), Qt::LeftButton, {}, m.mid(4, 0));
    ASSERT_TRUE(e->isVisible());
    EXPECT_EQ(QPoint(e->Col, e->Row), QPoint(4, 0));
}

// With all, row and column selection on, the corner cell selects every normal cell, (1,1) to
// (4,9), after three CopyProgress calls in the order shown; a row-header click selects one row,
// Shift extends it to row 6, and a column-header click selects the whole column.
TEST(Mouse, HeaderSelections)
{
    Mouse m;
    m.grid->MouseActions()->AllSelect = true;
    m.grid->MouseActions()->RowSelect = true;
    m.grid->MouseActions()->ColSelect = true;
    m.click(m.mid(0, 0));
    EXPECT_EQ(m.grid->progress, (std::vector<std::pair<int, int>>{{0, 0}, {1, 9}, {4, 0}}));
    EXPECT_EQ(m.grid->Selection(), (tk::TGridRect{1, 1, 4, 9}));
    m.click(m.mid(0, 4));
    EXPECT_EQ(m.grid->Selection(), (tk::TGridRect{1, 4, 4, 4}));
    m.click(m.mid(0, 6), Qt::ShiftModifier);
    EXPECT_EQ(m.grid->Selection(), (tk::TGridRect{1, 4, 4, 6}));
    m.click(m.mid(3, 0));
    EXPECT_EQ(m.grid->Selection(), (tk::TGridRect{3, 1, 3, 9}));
}

// Column 2 gets a check box in every row, the header included; a click on (2,4) turns it on,
// reports (2,4,true) and focuses the cell, and with CheckAllCheck the header box checks rows 1 to
// 9.
TEST(Mouse, CheckBoxesAndCheckAll)
{
    Mouse m;
    m.grid->SetGridOptions(m.grid->GridOptions() | tk::goEditing);
    m.grid->MouseActions()->CheckAllCheck = true;
    for (int r = 0; r < 10; ++r) {
        auto g = std::make_unique<TCellGraphic>();
        g->CellType = ctCheckBox;
        m.grid->SetCellGraphic(2, r, std::move(g));
    }
    std::vector<std::tuple<int, int, bool>> clicks;
    m.grid->OnCheckBoxClick = [&](QObject*, int c, int r, bool s) { clicks.emplace_back(c, r, s); };
    m.click(m.mid(2, 4));
    EXPECT_EQ(clicks, (std::vector<std::tuple<int, int, bool>>{{2, 4, true}}));
    EXPECT_EQ(QPoint(m.grid->Col(), m.grid->Row()), QPoint(2, 4));
    m.click(m.mid(2, 0));
    for (int r = 1; r < 10; ++r) {
        bool state = false;
        m.grid->GetCheckBoxState(2, r, state);
        EXPECT_TRUE(state) << r;
    }
}

// A button cell fires OnButtonClick on left clicks only; the right click in between adds nothing.
TEST(Mouse, ButtonCellClicks)
{
    Mouse m;
    m.grid->SetGridOptions(m.grid->GridOptions() | tk::goEditing);
    auto g = std::make_unique<TCellGraphic>();
    g->CellType = ctButton;
    m.grid->SetCellGraphic(3, 3, std::move(g));
    int clicks = 0;
    m.grid->OnButtonClick = [&](QObject*, int c, int r) {
        EXPECT_EQ(QPoint(c, r), QPoint(3, 3));
        ++clicks;
    };
    m.click(m.mid(3, 3));
    EXPECT_EQ(clicks, 1);
    m.click(m.mid(3, 3), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(clicks, 1);
    m.click(m.mid(3, 3));
    EXPECT_EQ(clicks, 2);
}

// A right click fires OnRightClickCell (row first, then column) but leaves the focus on (1,1)
// unless SelectOnRightClick is set.
TEST(Mouse, RightClick)
{
    Mouse m;
    std::vector<QPoint> cells;
    m.grid->OnRightClickCell = [&](QObject*, int row, int col) { cells.emplace_back(col, row); };
    m.click(m.mid(3, 6), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(cells, std::vector<QPoint>{QPoint(3, 6)});
    EXPECT_EQ(QPoint(m.grid->Col(), m.grid->Row()), QPoint(1, 1));
    m.grid->MouseActions()->SelectOnRightClick = true;
    m.click(m.mid(3, 6), Qt::NoModifier, Qt::RightButton);
    EXPECT_EQ(QPoint(m.grid->Col(), m.grid->Row()), QPoint(3, 6));
}

// Two moves inside one link fire OnAnchorEnter once and show the pointing-hand cursor; leaving
// fires OnAnchorExit once, with an empty anchor text, and a second move outside adds nothing.
TEST(Mouse, AnchorEnterAndExitOnce)
{
    Mouse m;
    m.grid->SetColWidths(3, 120);
    m.grid->SetCells(3, 2, R"(<a href="http://example.org">Web</a>)");
    std::vector<QString> entered, left;
    m.grid->OnAnchorEnter = [&](QObject*, int, int, const QString& a) { entered.push_back(a); };
    m.grid->OnAnchorExit = [&](QObject*, int, int, const QString& a) { left.push_back(a); };
    QTest::mouseMove(m.vp(), m.onText(3, 2));
    QTest::mouseMove(m.vp(), m.onText(3, 2) + QPoint(1, 0));
    EXPECT_EQ(m.vp()->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(m.vp(), m.mid(1, 5));
    QTest::mouseMove(m.vp(), m.mid(1, 6));
    EXPECT_EQ(entered, std::vector<QString>{"http://example.org"});
    EXPECT_EQ(left, std::vector<QString>{""});
    EXPECT_NE(m.vp()->cursor().shape(), Qt::PointingHandCursor);
}

// With 3 lines per notch a notch moves the focus 3 rows: 2 to 5, then two notches stop at last row
// 9; once row 9 is a fixed footer the next notch ends on row 8, the last normal row, and one notch
// up gives 8 - 3 = 5.
TEST(Wheel, MoveSelectionAndScroll)
{
    QApplication::setWheelScrollLines(3);
    Mouse m;
    m.grid->FocusCell(1, 2, true);
    m.wheel(-1);
    EXPECT_EQ(m.grid->Row(), 5);
    m.wheel(-2);
    EXPECT_EQ(m.grid->Row(), 9);
    m.grid->SetFixedFooters(1);
    m.wheel(-1);
    EXPECT_EQ(m.grid->Row(), 8);
    m.wheel(1);
    EXPECT_EQ(m.grid->Row(), 5);

    Mouse s;
    s.grid->resize(420, 130);
    // In scroll mode a notch moves TopRow by 3 (1 to 4) and leaves the focused row at 2; scrolling
    // up stops at TopRow 1.
    s.grid->MouseActions()->WheelAction = waScroll;
    s.grid->FocusCell(1, 2, true);
    s.wheel(-1);
    EXPECT_EQ(s.grid->TopRow(), 4);
    EXPECT_EQ(s.grid->Row(), 2);
    s.wheel(1);
    EXPECT_EQ(s.grid->TopRow(), 1);
    s.wheel(1);
    EXPECT_EQ(s.grid->TopRow(), 1);

    // One notch moves by the grid's own step only.
    Mouse w;
    w.grid->resize(420, 130);
    w.grid->FocusCell(1, 1, true);
    w.wheel(-1);
    EXPECT_EQ(w.grid->Row(), 4);
    EXPECT_LE(w.grid->TopRow(), 4);
}

// Ctrl with the wheel zooms widths and heights by the zoom level; the test expects 11 notches up
// to stop at -9 with 3-line steps and at -10 with 1-line steps, with column width 64 and row
// height 12 each shifted by that level.
TEST(Wheel, ZoomStopsWithinItsRange)
{
    for (int lines : {3, 1}) {
        QApplication::setWheelScrollLines(lines);
        Mouse m;
        m.grid->SetRowHeights(2, 12);
        for (int i = 0; i < 11; ++i)
            m.wheel(1, Qt::ControlModifier);
        EXPECT_EQ(m.grid->ZoomLevel(), lines == 3 ? -9 : -10);
        EXPECT_EQ(m.grid->ColWidths(1), 64 + m.grid->ZoomLevel());
        EXPECT_GT(m.grid->RowHeights(2), 0);
        EXPECT_EQ(m.grid->RowHeights(2), 12 + m.grid->ZoomLevel());
    }
    // The scroll line count is set for the whole application, so it is put back to 3.
    QApplication::setWheelScrollLines(3);
    Mouse z;
    // A 4-pixel row: the first zoom step gives 1, and the second leaves it at 1, as the row must
    // stay above 0; two notches back return the zoom level to 0.
    z.grid->SetRowHeights(3, 4);
    z.wheel(1, Qt::ControlModifier);
    z.wheel(1, Qt::ControlModifier);
    EXPECT_EQ(z.grid->RowHeights(3), 1);   // 4 - 3, then kept above 0
    z.wheel(-2, Qt::ControlModifier);
    EXPECT_EQ(z.grid->ZoomLevel(), 0);
}

// MoveColumnData takes a column's cells, width, sort column, sort index entries, focus and order
// entry along; moving 2 to 4 shifts columns 3 and 4 left, so the entry for 3 becomes 2 while the
// entry for 1 stays.
TEST(Mouse, MovedColumnTakesItsSettingsAlong)
{
    Mouse m;
    m.grid->SetColWidths(2, 80);
    m.grid->SortSettings()->Column = 2;
    m.grid->SortIndexes().AddSortColumn(2, false);
    m.grid->SortIndexes().AddSortColumn(3, true);
    m.grid->SortIndexes().AddSortColumn(1, true);
    m.grid->FocusCell(2, 3, true);
    m.grid->MoveColumnData(2, 4);
    EXPECT_EQ(m.grid->Cells(4, 3), "Apfel");
    EXPECT_EQ(m.grid->ColWidths(4), 80);
    EXPECT_EQ(m.grid->SortSettings()->Column, 4);
    const TSortIndexList& idx = m.grid->SortIndexes();
    ASSERT_EQ(idx.Count(), 3);
    EXPECT_EQ(std::make_pair(idx.SortColumn(0), idx.Ascending(0)), std::make_pair(4, false));
    EXPECT_EQ(std::make_pair(idx.SortColumn(1), idx.Ascending(1)), std::make_pair(2, true));
    EXPECT_EQ(std::make_pair(idx.SortColumn(2), idx.Ascending(2)), std::make_pair(1, true));
    EXPECT_EQ(m.grid->Col(), 4);
    // ColumnOrder records the first column behind each position: position 4 now holds column 2 and
    // position 2 holds column 3.
    EXPECT_EQ(m.grid->ColumnOrder().Items(4), 2);
    EXPECT_EQ(m.grid->ColumnOrder().Items(2), 3);
    // Back the other way the columns in between shift right.
    m.grid->MoveColumnData(4, 1);
    EXPECT_EQ(m.grid->SortSettings()->Column, 1);
    EXPECT_EQ(idx.SortColumn(1), 3);
    EXPECT_EQ(idx.SortColumn(2), 2);
}

// With the floating footer visible, row 9 is fixed as the last row: moves onto it or away from it
// are ignored, while moves among rows 1 to 8 work.
TEST(Mouse, MovedRowStopsAboveTheFloatingFooter)
{
    Mouse m;
    m.grid->FloatingFooter()->SetVisible(true);
    m.grid->SetCells(1, 9, "Summe");
    m.grid->MoveRowData(2, 9);   // past the footer row: ignored
    EXPECT_EQ(m.grid->Cells(1, 2), "Banane");
    EXPECT_EQ(m.grid->Cells(1, 9), "Summe");
    m.grid->MoveRowData(9, 3);   // the footer row stays last
    EXPECT_EQ(m.grid->Cells(1, 3), "Birne");
    EXPECT_EQ(m.grid->Cells(1, 9), "Summe");
    m.grid->MoveRowData(2, 8);
    EXPECT_EQ(m.grid->Cells(1, 8), "Banane");
    EXPECT_EQ(m.grid->Cells(1, 9), "Summe");
    // Without the footer the last row is a row like the others.
    m.grid->FloatingFooter()->SetVisible(false);
    m.grid->MoveRowData(8, 9);
    EXPECT_EQ(m.grid->Cells(1, 9), "Banane");
}

TEST(Sizing, FixedColumnEdge)
{
    Mouse m;
    m.grid->SetFixedCols(2);
    // Column widths plus one pixel of grid line after each column give the right edge of fixed
    // column 1.
    const int edge = m.grid->ColWidths(0) + 1 + m.grid->ColWidths(1) + 1;   // right edge of column 1
    const int y = m.mid(1, 4).y();
    // Three pixels past the edge would count, but edge detection is off until SizeFixedCol is set.
    QTest::mouseMove(m.vp(), QPoint(edge + 3, y));
    EXPECT_EQ(m.grid->FixedSizingEdgeCol(), -1) << "only with SizeFixedCol";
    m.grid->MouseActions()->SizeFixedCol = true;
    // Within 3 pixels on either side the edge of column 1 is found and the split cursor shows; 4
    // pixels away it is not.
    for (int dx : {-3, 0, 3}) {
        QTest::mouseMove(m.vp(), QPoint(edge + dx, y));
        EXPECT_EQ(m.grid->FixedSizingEdgeCol(), 1) << dx;
    }
    EXPECT_EQ(m.vp()->cursor().shape(), Qt::SplitHCursor);
    QTest::mouseMove(m.vp(), QPoint(edge + 4, y));
    EXPECT_EQ(m.grid->FixedSizingEdgeCol(), -1);

    // Dragged to 100 pixels past its left edge, then released left of the column: width 0.
    std::vector<int> ended;
    m.grid->OnEndColumnSize = [&](QObject*, int col) { ended.push_back(col); };
    QTest::mouseMove(m.vp(), QPoint(edge, y));
    QTest::mousePress(m.vp(), Qt::LeftButton, {}, QPoint(edge, y));
    EXPECT_EQ(m.grid->FixedColSizing(), 1);
    // The new width is measured from the column's left edge: a release 100 pixels past it gives
    // width 100.
    QTest::mouseRelease(m.vp(), Qt::LeftButton, {}, QPoint(m.grid->ColWidths(0) + 100, y));
    EXPECT_EQ(m.grid->ColWidths(1), 100);
    const int edge2 = m.grid->ColWidths(0) + 1 + 100 + 1;
    QTest::mouseMove(m.vp(), QPoint(edge2, y));
    QTest::mousePress(m.vp(), Qt::LeftButton, {}, QPoint(edge2, y));
    // A release at x=10, left of column 1's left edge, sizes it to 0 rather than a negative width;
    // OnEndColumnSize reports column 1 for both drags.
    QTest::mouseRelease(m.vp(), Qt::LeftButton, {}, QPoint(10, y));
    EXPECT_EQ(m.grid->ColWidths(1), 0);
    EXPECT_EQ(ended, (std::vector<int>{1, 1}));
}

// Sizing column 2 from its header border shows a hint with the width; a release far right of the
// grid cancels, and a refusing OnColumnSize starts no sizing.
TEST(Sizing, SizeHintVetoAndAbandon)
{
    Mouse m;
    m.grid->SetGridOptions(m.grid->GridOptions() | tk::goColSizing);
    m.grid->HintShowSizing = true;
    const QRect c2 = m.grid->CellRect(2, 0);
    const QPoint border(c2.right() + 1, c2.center().y());
    QTest::mousePress(m.vp(), Qt::LeftButton, {}, border);
    ASSERT_EQ(m.grid->GridState(), tk::gsColSizing);
    // QTest's move carries no pressed buttons, so a move event with the left button held is sent
    // as well to drive the drag.
    QTest::mouseMove(m.vp(), QPoint(c2.left() + 85, border.y()), -1);
    QMouseEvent move(QEvent::MouseMove, QPointF(c2.left() + 85, border.y()), m.vp()->mapToGlobal(QPointF(c2.left() + 85, border.y())),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m.vp(), &move);
    // During the drag the hint reads the width in bold: 85 pixels from the left edge.
    EXPECT_EQ(GridHints(m.grid.get())->HintWindow()->Text(), "cw=<b>85</b>");
    QTest::mouseRelease(m.vp(), Qt::LeftButton, {}, QPoint(c2.left() + 85, border.y()));
    EXPECT_EQ(m.grid->ColWidths(2), 85);
    EXPECT_FALSE(GridHints(m.grid.get())->HintWindow()->isVisible());

    // Released right of the grid: the width goes back.
    const QRect c1 = m.grid->CellRect(1, 0);
    QTest::mousePress(m.vp(), Qt::LeftButton, {}, QPoint(c1.right() + 1, border.y()));
    QMouseEvent far(QEvent::MouseMove, QPointF(m.vp()->width() + 30, border.y()),
                    m.vp()->mapToGlobal(QPointF(m.vp()->width() + 30, border.y())), Qt::NoButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(m.vp(), &far);
    QTest::mouseRelease(m.vp(), Qt::LeftButton, {}, QPoint(m.vp()->width() + 30, border.y()));
    // The release beyond the viewport's right side puts column 1 back to 64 and the grid back to
    // its normal state.
    EXPECT_EQ(m.grid->ColWidths(1), 64);
    EXPECT_EQ(m.grid->GridState(), tk::gsNormal);

    // A refusing OnColumnSize starts no sizing.
    m.grid->OnColumnSize = [](QObject*, int col, bool& allow) { allow = col != 2; };
    // OnColumnSize refuses column 2, so the press leaves the state normal and the release 40
    // pixels on changes nothing: the width stays 85.
    QTest::mousePress(m.vp(), Qt::LeftButton, {}, border + QPoint(0, 0));
    EXPECT_EQ(m.grid->GridState(), tk::gsNormal);
    QTest::mouseRelease(m.vp(), Qt::LeftButton, {}, border + QPoint(40, 0));
    EXPECT_EQ(m.grid->ColWidths(2), 85);
}

// Dragging in the row header from row 3 selects whole rows from column 1 to 4; dragging onto
// footer row 9 stops at row 8, and dragging above row 3 turns the range to rows 1 to 3.
TEST(Mouse, HeaderDragSelectsWholeRowsUpToTheLastNormalRow)
{
    Mouse m;
    m.grid->MouseActions()->RowSelect = true;
    m.grid->SetFixedFooters(1);
    std::vector<tk::TGridRect> changes;
    m.grid->OnSelectionChanged = [&](QObject*, int l, int t, int r, int b) { changes.push_back({l, t, r, b}); };
    QTest::mousePress(m.vp(), Qt::LeftButton, {}, m.mid(0, 3));
    auto drag = [&](QPoint p) {
        QMouseEvent ev(QEvent::MouseMove, QPointF(p), m.vp()->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
        QApplication::sendEvent(m.vp(), &ev);
    };
    drag(m.mid(0, 6));
    EXPECT_EQ(m.grid->Selection(), (tk::TGridRect{1, 3, 4, 6}));
    drag(m.mid(0, 9));   // the footer row
    EXPECT_EQ(m.grid->Selection(), (tk::TGridRect{1, 3, 4, 8}));
    drag(m.mid(0, 1));
    EXPECT_EQ(m.grid->Selection(), (tk::TGridRect{1, 1, 4, 3}));
    QTest::mouseRelease(m.vp(), Qt::LeftButton, {}, m.mid(0, 1));
    // After the release a move with the button still reported held changes nothing; the last
    // OnSelectionChanged matches the final range.
    drag(m.mid(0, 5));   // after the release nothing follows
    EXPECT_EQ(m.grid->Selection(), (tk::TGridRect{1, 1, 4, 3}));
    EXPECT_EQ(changes.back(), (tk::TGridRect{1, 1, 4, 3}));
}

// A middle press starts panning; PanTick moves the focus by the offset from the press point, only
// along the chosen axis.
TEST(Pan, HorizontalPanningMovesOnlyTheColumnAndEndsByAKey)
{
    Mouse m;
    m.grid->IntelliPan = ipHorizontal;
    m.grid->FocusCell(2, 4, true);
    const QPoint origin = m.mid(2, 4);
    QTest::mousePress(m.vp(), Qt::MiddleButton, {}, origin);
    ASSERT_TRUE(m.grid->Panning());
    EXPECT_EQ(m.vp()->cursor().shape(), Qt::BitmapCursor);   // the still pan cursor
    // In horizontal mode the 50-pixel vertical offset is ignored, while 50 pixels right moves one
    // column.
    m.grid->PanTick(origin + QPoint(0, 50));
    EXPECT_EQ(QPoint(m.grid->Col(), m.grid->Row()), QPoint(2, 4));
    m.grid->PanTick(origin + QPoint(50, 0));
    EXPECT_EQ(QPoint(m.grid->Col(), m.grid->Row()), QPoint(3, 4));
    // An offset of 4 pixels is inside the still zone, so the column stays 3.
    m.grid->PanTick(origin + QPoint(4, 0));   // within 5 pixels: still
    EXPECT_EQ(m.grid->Col(), 3);
    // Repeated ticks stop at the last column, 4.
    for (int i = 0; i < 5; ++i)
        m.grid->PanTick(origin + QPoint(50, 0));
    EXPECT_EQ(m.grid->Col(), 4);   // stays inside the grid
    // A key press ends panning without moving: the row stays 4 and the cursor goes back to the
    // arrow.
    QTest::keyClick(m.grid.get(), Qt::Key_Down);
    EXPECT_FALSE(m.grid->Panning());
    EXPECT_EQ(m.grid->Row(), 4);
    EXPECT_EQ(m.vp()->cursor().shape(), Qt::ArrowCursor);

    // Vertical panning moves the row; a press ends it.
    m.grid->IntelliPan = ipVertical;
    QTest::mousePress(m.vp(), Qt::MiddleButton, {}, origin);
    // In vertical mode only the -50 offset counts: the row goes from 4 to 3 and the column stays
    // 4.
    m.grid->PanTick(origin + QPoint(50, -50));
    EXPECT_EQ(QPoint(m.grid->Col(), m.grid->Row()), QPoint(4, 3));
    // A left press ends the panning; the release only balances the press.
    QTest::mousePress(m.vp(), Qt::LeftButton, {}, origin);
    EXPECT_FALSE(m.grid->Panning());
    QTest::mouseRelease(m.vp(), Qt::LeftButton, {}, origin);
}

// A double click 2 pixels inside column 3's left edge, on the border of column 2, widens column 2
// to fit its long text; column 3 keeps 64, nothing is sorted, and row 1 keeps its text.
TEST(Mouse, DoubleClickOnAHeaderBorderSizesWithoutSorting)
{
    Mouse m;
    m.grid->SetGridOptions(m.grid->GridOptions() | tk::goColSizing);
    m.grid->SortSettings()->SetShow(true);
    m.grid->SetCells(2, 4, "ein sehr viel breiterer Text als die Spalte");
    int sorts = 0;
    m.grid->OnClickSort = [&](QObject*, int) { ++sorts; };
    const QRect c3 = m.grid->CellRect(3, 0);
    const QPoint nearLeft(c3.left() + 2, c3.center().y());   // the border of column 2
    QTest::mouseDClick(m.vp(), Qt::LeftButton, {}, nearLeft);
    EXPECT_GT(m.grid->ColWidths(2), 150);
    EXPECT_EQ(m.grid->ColWidths(3), 64);
    EXPECT_EQ(sorts, 0);
    EXPECT_EQ(m.grid->Cells(2, 1), "x1");
}
