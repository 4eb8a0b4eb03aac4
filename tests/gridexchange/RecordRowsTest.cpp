// Drags, pastes and loads over merged ranges, group header rows and filtered grids: every text
// the user moves arrives once or stays where it was, and none lands on a row that is no record.
#include "ExchangeFixture.h"
#include "TestUtil.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

using namespace xtest;

namespace {

// Drags the block from `src` and drops it on the target cell through Qt's drag events.
bool dragBlock(grid::TZedEzeravIvur& src, tk::TGridRect block, grid::TZedEzeravIvur& dst, QPoint cell, bool move)
{
    const auto saved = grid::TZedEzeravIvur::DragExecutor();
    grid::TZedEzeravIvur::DragExecutor() = [&](QMimeData* data, Qt::DropActions allowed, grid::TZedEzeravIvur*,
                                               const QPixmap&, QPoint) {
        std::unique_ptr<QMimeData> owned(data);
        const QPoint pt = dst.CellRect(cell.x(), cell.y()).center();
        const Qt::KeyboardModifiers mods = move ? Qt::NoModifier : Qt::ControlModifier;
        QDragEnterEvent enter(pt, allowed, data, Qt::LeftButton, mods);
        QApplication::sendEvent(dst.viewport(), &enter);
        QDragMoveEvent over(pt, allowed, data, Qt::LeftButton, mods);
        QApplication::sendEvent(dst.viewport(), &over);
        if (!enter.isAccepted() || !over.isAccepted())
            return Qt::IgnoreAction;
        QDropEvent drop(QPointF(pt), allowed, data, Qt::LeftButton, mods);
        QApplication::sendEvent(dst.viewport(), &drop);
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    };
    src.SetSelection(block);
    const bool done = src.StartOleDrag(block.Left, block.Top);
    grid::TZedEzeravIvur::DragExecutor() = saved;
    return done;
}

// Shows the grid, makes it the active window and puts the cursor on the cell.
void focusShown(grid::TZedEzeravIvur& g, int col, int row)
{
    g.show();
    QApplication::setActiveWindow(&g);
    g.setFocus();
    g.FocusCell(col, row, true);
    QApplication::processEvents();
}

// Copies (Ctrl+C, or Ctrl+X to cut) the block from the source's cell (1, 1) over `cols` x `rows`
// cells, selected with Shift and the arrows, and pastes it (Ctrl+V) at the target's cell.
void copyPasteByKeys(grid::TZedEzeravIvur& src, int cols, int rows, grid::TZedEzeravIvur& dst, QPoint at, bool cut = false)
{
    focusShown(src, 1, 1);
    for (int i = 1; i < cols; ++i)
        QTest::keyClick(&src, Qt::Key_Right, Qt::ShiftModifier);
    for (int i = 1; i < rows; ++i)
        QTest::keyClick(&src, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(&src, cut ? Qt::Key_X : Qt::Key_C, Qt::ControlModifier);
    focusShown(dst, at.x(), at.y());
    QTest::keyClick(&dst, Qt::Key_V, Qt::ControlModifier);
    QApplication::processEvents();
}

} // namespace

// A drag carries what the user sees (a range's text once), a move takes away only the texts it
// carried from records it dragged, and no header row or range takes a field it cannot keep.
TEST(RecordRows, DragsOverRangesAndGroupHeadersLoseNoText)
{
    struct Case {
        const char* name;
        std::function<void(grid::TZedEzeravIvur& a, grid::TZedEzeravIvur& b)> setUp;
        tk::TGridRect block;   // dragged from a
        QPoint target;         // dropped on b
        QStringList a, b;      // both grids' records afterwards, the view made plain
    };
    const QStringList four = {"id1|n1|A|w1", "id2|n2|B|w2", "id3|n3|A|w3", "id4|n4|B|w4"};
    const QStringList grouped = {"id1|n1|A|w1", "id3|n3|A|w3", "id2|n2|B|w2", "id4|n4|B|w4"};   // sorted by the grouping
    const std::vector<Case> cases = {
        // Wert is one range over id1 and id2 showing "w1"; the user drags id2's row: "w1" travels
        // as seen (id2's hidden "w2" does not) and stays with id1, whose row was not dragged.
        {"a row under part of a range",
         [](auto& a, auto&) { a.MergeCells(3, 1, 1, 2); },
         {1, 2, 3, 2}, {1, 4},
         {"id1|n1|A|w1", "id2|||w2", "id3|n3|A|w3", "id4|n4|B|w4"},
         {"id1|n1|A|w1", "id2|n2|B|w2", "id3|n3|A|w3", "id4|n2|B|w1"}},
        // The whole range dragged: its text once, taken from its base cell; the second line's
        // share of the range is an empty field (as the last field, no field at all).
        {"the whole range",
         [](auto& a, auto&) { a.MergeCells(3, 1, 1, 2); },
         {3, 1, 3, 2}, {3, 3},
         {"id1|n1|A|", "id2|n2|B|w2", "id3|n3|A|w3", "id4|n4|B|w4"},
         {"id1|n1|A|w1", "id2|n2|B|w2", "id3|n3|A|w1", "id4|n4|B|w4"}},
        // Two lines onto a range over two rows: the range takes the first; the second is not
        // stored, so its source keeps it.
        {"two fields onto one range",
         [](auto&, auto& b) { b.MergeCells(2, 1, 1, 2); },
         {1, 3, 1, 4}, {2, 1},
         {"id1|n1|A|w1", "id2|n2|B|w2", "id3||A|w3", "id4|n4|B|w4"},
         {"id1|n1|n3|w1", "id2|n2|B|w2", "id3|n3|A|w3", "id4|n4|B|w4"}},
        // A move onto a group header row: nothing lands there, the source keeps its text.
        {"onto a group header",
         [](auto&, auto& b) { b.Group(2); },
         {3, 1, 3, 1}, {2, 1},
         four, grouped},
        // Two lines over a contracted group: the header takes none, the next header neither.
        {"onto contracted groups",
         [](auto&, auto& b) {
             b.Group(2);
             b.ContractAll();
         },
         {1, 1, 1, 2}, {1, 1},
         four, grouped},
        // A block from a grouped grid that holds a header row: the header's text travels as
        // seen, but the move leaves the header (its group) alone.
        {"from a grouped grid with its header",
         [](auto& a, auto&) { a.Group(2); },
         {1, 1, 2, 2}, {1, 3},
         {"id1||A|", "id3|n3|A|w3", "id2|n2|B|w2", "id4|n4|B|w4"},
         {"id1|n1|A|w1", "id2|n2|B|w2", "id3|A||w3", "id4|n1|w1|w4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = records(4);
        auto b = records(4);
        a->SetGridOptions(a->GridOptions() & ~tk::goEditing);
        c.setUp(*a, *b);
        dragBlock(*a, c.block, *b, c.target, true);
        EXPECT_EQ(plainRecords(*a), c.a);
        EXPECT_EQ(plainRecords(*b), c.b);
    }
}

// A drag within one grid over a range: the range's text moves once and no base cell takes two.
TEST(RecordRows, AMoveWithinTheGridOverARangeKeepsEveryRecord)
{
    {
        SCOPED_TRACE("id2's row under the range, dropped on id4");
        auto g = records(4);
        g->MergeCells(2, 1, 1, 2);   // Gruppe "A" over id1 and id2
        dragBlock(*g, tk::TGridRect{1, 2, 2, 2}, *g, QPoint(1, 4), true);
        // The range's "A" travels as seen but stays with id1, whose row was not dragged.
        EXPECT_EQ(plainRecords(*g), QStringList({"id1|n1|A|w1", "id2||B|w2", "id3|n3|A|w3", "id4|n2|A|w4"}));
    }
    {
        SCOPED_TRACE("two lines dropped onto the range");
        auto g = records(4);
        g->MergeCells(2, 1, 1, 2);
        dragBlock(*g, tk::TGridRect{1, 3, 1, 4}, *g, QPoint(2, 1), true);
        // The range takes n3; n4 finds the range taken and stays where it was.
        EXPECT_EQ(plainRecords(*g), QStringList({"id1|n1|n3|w1", "id2|n2|B|w2", "id3||A|w3", "id4|n4|B|w4"}));
    }
}

// Pastes skip header and summary rows and give a range one field; a cut never clears a header;
// a copy of a range carries its text once.
TEST(RecordRows, PastesCutsAndCopiesKeepHeadersAndRanges)
{
    {
        SCOPED_TRACE("a paste onto a header row");
        auto g = records(4);
        g->Group(2);
        g->PasteTextAt(1, 1, "HEAD\tX");
        EXPECT_EQ(plainRecords(*g), QStringList({"id1|n1|A|w1", "id3|n3|A|w3", "id2|n2|B|w2", "id4|n4|B|w4"}));
    }
    {
        SCOPED_TRACE("a paste over contracted groups");
        auto g = records(4);
        g->Group(2);
        g->ContractAll();
        g->PasteTextAt(1, 1, "P1\tP2\tP3\r\nQ1\tQ2\tQ3");
        EXPECT_EQ(plainRecords(*g), QStringList({"id1|n1|A|w1", "id3|n3|A|w3", "id2|n2|B|w2", "id4|n4|B|w4"}));
    }
    {
        SCOPED_TRACE("a growing paste at the last header");
        auto g = records(4);
        g->Group(2);
        g->ContractAll();
        g->Navigation()->AllowClipboardRowGrow = true;
        g->PasteTextAt(1, g->RowCount() - 1, "x1\r\nx2");
        const QStringList rows = plainRecords(*g);
        ASSERT_EQ(rows.size(), 5);
        EXPECT_EQ(rows.mid(0, 4), QStringList({"id1|n1|A|w1", "id3|n3|A|w3", "id2|n2|B|w2", "id4|n4|B|w4"}));
        EXPECT_EQ(rows[4].section('|', 1, 1), "x2");
    }
    {
        SCOPED_TRACE("a paste of two lines over a range");
        auto g = records(4);
        g->MergeCells(3, 1, 1, 2);
        g->PasteTextAt(3, 1, "p\r\nq\r\nr");
        EXPECT_EQ(plainRecords(*g), QStringList({"id1|n1|A|p", "id2|n2|B|w2", "id3|n3|A|r", "id4|n4|B|w4"}));
    }
    {
        SCOPED_TRACE("a cut over a header row");
        auto g = records(4);
        g->Group(2);
        g->SetSelection(tk::TGridRect{1, 1, 2, 2});
        g->CutToClipboard();
        EXPECT_EQ(plainRecords(*g), QStringList({"id1||A|", "id3|n3|A|w3", "id2|n2|B|w2", "id4|n4|B|w4"}));
    }
    {
        SCOPED_TRACE("a copy of a range");
        auto g = records(4);
        g->MergeCells(3, 1, 1, 2);
        g->SetSelection(tk::TGridRect{1, 1, 3, 2});
        g->CopyToClipboard();
        auto h = records(4);
        h->PasteTextAt(1, 3, QString::fromUtf8(QGuiApplication::clipboard()->mimeData()->data("text/plain")));
        EXPECT_EQ(plainRecords(*h), QStringList({"id1|n1|A|w1", "id2|n2|B|w2", "id3|n1|A|w1", "id4|n2|B|"}));
    }
}

// A file loaded into a grid whose view is grouped, contracted, filtered or hides rows: every line
// goes into a data row, in order, and no old record stays between them.
TEST(RecordRows, LoadsFillDataRowsWhateverTheView)
{
    qlytest::TempDir dir;
    const QString csv = dir.file("vier.csv");
    qlytest::writeFileBytes(csv, "L1;x1;v1\nL2;x2;v2\nL3;x3;v3\nL4;x4;v4\n");
    const QString stream = dir.file("gitter.txt");
    {
        auto src = records(4);
        QFile f(stream);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        src->SaveToStream(f);
    }
    struct View {
        const char* name;
        std::function<void(grid::TZedEzeravIvur&)> set;
    };
    const std::vector<View> views = {
        {"grouped", [](auto& g) { g.Group(2); }},
        {"contracted", [](auto& g) {
             g.Group(2);
             g.ContractAll();
         }},
        {"filtered", [](auto& g) {
             g.Filter().Clear();
             auto& f = g.Filter().Add();
             f.Column = 2;
             f.Condition = "B";
             g.SetFilterActive(true);
         }},
        {"rows hidden", [](auto& g) { g.HideRows(2, 3); }},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.name);
        {
            auto g = records(4);
            g->StoreFixedCells = false;
            v.set(*g);
            g->LoadFromCSV(csv);
            EXPECT_EQ(g->NodeCount(), 0);
            EXPECT_FALSE(g->FilterActive());
            EXPECT_EQ(g->NumHiddenRows(), 0);
            const QStringList rows = plainRecords(*g);
            ASSERT_EQ(rows.size(), 4);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(rows[i].section('|', 1), QStringLiteral("L%1|x%1|v%1").arg(i + 1));
        }
        {
            auto g = records(4);
            v.set(*g);
            QFile f(stream);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            g->LoadFromStream(f);
            EXPECT_EQ(plainRecords(*g), QStringList({"id1|n1|A|w1", "id2|n2|B|w2", "id3|n3|A|w3", "id4|n4|B|w4"}));
        }
        {
            auto g = records(4);
            g->StoreFixedCells = false;
            v.set(*g);
            g->LoadFromXLS(QStringLiteral(QLY_SOURCE_DIR "/tests/gridexchange/data/exchange-sheets.xls"));
            EXPECT_EQ(g->NodeCount(), 0);
            const QStringList rows = plainRecords(*g);
            ASSERT_EQ(rows.size(), 4);
            EXPECT_EQ(rows[0].section('|', 1, 1), QString::fromUtf8("Müller"));
            EXPECT_EQ(rows[2].section('|', 1, 1), "True");
        }
    }
}

// The grid's own cell form (AllowFmtClipboard) and the text form land alike: a group header or
// summary row, a cell that cannot be edited and the covered cells of a range take nothing, and
// the other lines go on to their data rows.
TEST(RecordRows, TheCellFormPastesWhereTheTextFormDoes)
{
    struct Case {
        const char* what;
        std::function<void(grid::TZedEzeravIvur&)> view;
        QPoint at;
        QStringList records;   // after the paste, the view given back
    };
    const QStringList untouched = {"id1|n1|A|w1", "id2|n2|B|w2", "id3|n3|A|w3", "id4|n4|B|w4"};
    const std::vector<Case> cases = {
        {"onto a group header row", [](grid::TZedEzeravIvur& g) { g.Group(2); }, {1, 1},
         {"id1|X12|A|X22", "id3|n3|A|w3", "id2|n2|B|w2", "id4|n4|B|w4"}},
        {"onto contracted groups", [](grid::TZedEzeravIvur& g) { g.Group(2); g.ContractAll(); }, {1, 1},
         {"id1|n1|A|w1", "id3|n3|A|w3", "id2|n2|B|w2", "id4|n4|B|w4"}},
        {"onto a group's last record and its summary row",
         [](grid::TZedEzeravIvur& g) {
             g.Grouping()->Summary = true;
             g.Group(2);
             ASSERT_TRUE(g.IsSummaryRow(4));
         },
         {1, 3}, {"id1|n1|A|w1", "id3|X11|A|X21", "id2|n2|B|w2", "id4|n4|B|w4"}},
        {"over a range of two rows", [](grid::TZedEzeravIvur& g) { g.MergeCells(3, 1, 1, 2); }, {2, 1},
         {"id1|n1|X11|X21", "id2|n2|X12|w2", "id3|n3|A|w3", "id4|n4|B|w4"}},
        {"over a column that cannot be edited",
         [](grid::TZedEzeravIvur& g) {
             g.OnCanEditCell = [](QObject*, int, int col, bool& can) { can = col != 3; };
         },
         {2, 1}, {"id1|n1|X11|w1", "id2|n2|X12|w2", "id3|n3|A|w3", "id4|n4|B|w4"}},
        {"into a grid without editing",
         [](grid::TZedEzeravIvur& g) { g.SetGridOptions(g.GridOptions() & ~tk::goEditing); }, {1, 1}, untouched},
    };
    for (const bool cellForm : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (cellForm ? ", the cell form" : ", the text form"));
            auto src = makeGrid(3, 3);
            for (int r = 0; r < 3; ++r)
                for (int col = 0; col < 3; ++col)
                    src->SetCells(col, r, QStringLiteral("X%1%2").arg(col).arg(r));
            src->Navigation()->AllowClipboardShortCuts = true;
            src->Navigation()->AllowFmtClipboard = cellForm;
            auto dst = records(4);
            dst->Navigation()->AllowClipboardShortCuts = true;
            dst->Navigation()->AllowFmtClipboard = cellForm;
            c.view(*dst);
            copyPasteByKeys(*src, 2, 2, *dst, c.at);
            if (cellForm) {
                EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat(grid::TZedEzeravIvur::CellFormMime()));
            }
            EXPECT_EQ(plainRecords(*dst), c.records);
        }
    }
}

// Rich text goes with a single cell only: a block of cells, copied, cut or dragged, goes by its
// text form with every field in it, and a rich-text drop obeys the text drop's rules.
TEST(RecordRows, RichTextTravelsForOneCellOnly)
{
    const QString rich = QStringLiteral("{\\rtf1 fett}");
    auto richGrid = [&] {
        auto g = records(4);
        g->Navigation()->AllowClipboardShortCuts = true;
        g->Navigation()->AllowRTFClipboard = true;
        g->SetCells(1, 1, rich);
        return g;
    };
    {
        SCOPED_TRACE("a block of two cells cut and pasted");
        auto g = richGrid();
        copyPasteByKeys(*g, 2, 1, *g, {1, 3}, true);
        EXPECT_EQ(plainRecords(*g), QStringList({"id1|||w1", "id2|n2|B|w2", "id3|fett|A|w3", "id4|n4|B|w4"}));
    }
    {
        SCOPED_TRACE("one cell copied and pasted keeps its rich text");
        auto g = richGrid();
        copyPasteByKeys(*g, 1, 1, *g, {1, 3});
        EXPECT_EQ(g->Cells(1, 3), rich);
    }
    {
        SCOPED_TRACE("one rich cell pasted onto a group header");
        auto g = richGrid();
        auto h = records(4);
        h->Navigation()->AllowClipboardShortCuts = true;
        h->Navigation()->AllowRTFClipboard = true;
        h->Group(2);
        copyPasteByKeys(*g, 1, 1, *h, {1, 1});
        EXPECT_EQ(plainRecords(*h), QStringList({"id1|n1|A|w1", "id3|n3|A|w3", "id2|n2|B|w2", "id4|n4|B|w4"}));
    }

    struct Drag {
        const char* what;
        tk::TGridRect block;
        std::function<void(grid::TZedEzeravIvur&)> target;
        QPoint cell;
        QStringList source, dest;
    };
    const std::vector<Drag> drags = {
        {"three cells moved", {1, 1, 3, 1}, [](grid::TZedEzeravIvur&) {}, {1, 3},
         {"id1|||", "id2|n2|B|w2", "id3|n3|A|w3", "id4|n4|B|w4"},
         {"id1|n1|A|w1", "id2|n2|B|w2", "id3|fett|A|w1", "id4|n4|B|w4"}},
        {"one rich cell moved", {1, 1, 1, 1}, [](grid::TZedEzeravIvur&) {}, {1, 3},
         {"id1||A|w1", "id2|n2|B|w2", "id3|n3|A|w3", "id4|n4|B|w4"},
         {"id1|n1|A|w1", "id2|n2|B|w2", "id3|{\\rtf1 fett}|A|w3", "id4|n4|B|w4"}},
        {"one rich cell onto a grid without editing", {1, 1, 1, 1},
         [](grid::TZedEzeravIvur& g) { g.SetGridOptions(g.GridOptions() & ~tk::goEditing); }, {1, 3},
         {"id1|{\\rtf1 fett}|A|w1", "id2|n2|B|w2", "id3|n3|A|w3", "id4|n4|B|w4"},
         {"id1|n1|A|w1", "id2|n2|B|w2", "id3|n3|A|w3", "id4|n4|B|w4"}},
        {"one rich cell onto a read-only cell", {1, 1, 1, 1},
         [](grid::TZedEzeravIvur& g) { g.OnCanEditCell = [](QObject*, int, int, bool& can) { can = false; }; }, {1, 3},
         {"id1|{\\rtf1 fett}|A|w1", "id2|n2|B|w2", "id3|n3|A|w3", "id4|n4|B|w4"},
         {"id1|n1|A|w1", "id2|n2|B|w2", "id3|n3|A|w3", "id4|n4|B|w4"}},
        {"one rich cell onto a group header", {1, 1, 1, 1}, [](grid::TZedEzeravIvur& g) { g.Group(2); }, {1, 1},
         {"id1|{\\rtf1 fett}|A|w1", "id2|n2|B|w2", "id3|n3|A|w3", "id4|n4|B|w4"},
         {"id1|n1|A|w1", "id3|n3|A|w3", "id2|n2|B|w2", "id4|n4|B|w4"}},
    };
    for (const Drag& d : drags) {
        SCOPED_TRACE(d.what);
        auto src = records(4);
        src->SetCells(1, 1, rich);
        src->DragDropSettings()->SetOleDropRTF(true);
        auto dst = records(4);
        d.target(*dst);
        dragBlock(*src, d.block, *dst, d.cell, true);
        src->DragDropSettings()->SetOleDropRTF(false);
        EXPECT_EQ(plainRecords(*src), d.source);
        EXPECT_EQ(plainRecords(*dst), d.dest);
    }
}

// A whole grid copied in the cell form (Ctrl+A, Ctrl+C) and pasted into a grouped, contracted
// grid replaces it as a load does: the grouping ends first, and every record comes back as a
// data row of its own with no group header left among them.
TEST(RecordRows, AWholeGridPastedIntoAGroupedOneReplacesItAsALoad)
{
    auto src = records(3);
    src->StoreFixedCells = false;   // the normal cells are the whole grid
    src->Navigation()->AllowClipboardShortCuts = true;
    src->Navigation()->AllowFmtClipboard = true;
    src->SetCells(1, 2, "neu");
    auto dst = records(4);
    dst->Navigation()->AllowClipboardShortCuts = true;
    dst->Navigation()->AllowFmtClipboard = true;
    dst->Group(2);
    dst->ContractAll();
    focusShown(*src, 1, 1);
    QTest::keyClick(src.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(src.get(), Qt::Key_C, Qt::ControlModifier);
    focusShown(*dst, 1, 1);
    QTest::keyClick(dst.get(), Qt::Key_V, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_FALSE(dst->HasNodes());
    EXPECT_EQ(dst->NumHiddenRows(), 0);
    // (the block holds the normal cells only: the ID column is replaced by nothing)
    EXPECT_EQ(plainRecords(*dst), QStringList({"|n1|A|w1", "|neu|B|w2", "|n3|A|w3"}));
}
