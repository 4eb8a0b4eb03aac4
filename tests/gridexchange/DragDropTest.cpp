// Drag and drop through the drag executor, which sends Qt's drag events to the target.
#include "ExchangeFixture.h"

#include "grid/exchange/DragData.h"
#include "platform/app/KnownError.h"
#include "TestUtil.h"

#include <QApplication>
#include <QDropEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

using namespace xtest;

namespace {

struct DropPlan {
    grid::TZedEzeravIvur* target = nullptr;
    QPoint cell;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    bool cancel = false;
    QByteArray columnBytes = {};
};

// Installs an executor that drops on the plan's target cell; restores the default afterwards.
class ExecutorScope {
public:
    explicit ExecutorScope(DropPlan& plan) : m_saved(grid::TZedEzeravIvur::DragExecutor())
    {
        grid::TZedEzeravIvur::DragExecutor() = [&plan](QMimeData* data, Qt::DropActions allowed,
                                                      grid::TZedEzeravIvur*, const QPixmap&, QPoint) {
            std::unique_ptr<QMimeData> owned(data);
            plan.columnBytes = data->data(grid::exchange::GridColumnMime());
            if (plan.cancel)
                return Qt::IgnoreAction;
            return drop(*plan.target, plan.cell, data, allowed, plan.modifiers);
        };
    }
    ~ExecutorScope() { grid::TZedEzeravIvur::DragExecutor() = m_saved; }

    static Qt::DropAction drop(grid::TZedEzeravIvur& target, QPoint cell, const QMimeData* data,
                               Qt::DropActions allowed, Qt::KeyboardModifiers mods)
    {
        const QPoint pt = target.CellRect(cell.x(), cell.y()).center();
        QWidget* vp = target.viewport();
        QDragEnterEvent enter(pt, allowed, data, Qt::LeftButton, mods);
        QApplication::sendEvent(vp, &enter);
        if (!enter.isAccepted())
            return Qt::IgnoreAction;
        QDragMoveEvent move(pt, allowed, data, Qt::LeftButton, mods);
        QApplication::sendEvent(vp, &move);
        if (!move.isAccepted())
            return Qt::IgnoreAction;
        QDropEvent dropEvent(QPointF(pt), allowed, data, Qt::LeftButton, mods);
        QApplication::sendEvent(vp, &dropEvent);
        return dropEvent.isAccepted() ? dropEvent.dropAction() : Qt::IgnoreAction;
    }

private:
    grid::TZedEzeravIvur::TDragExecutor m_saved;
};

std::unique_ptr<grid::TZedEzeravIvur> ddGrid(int cols, int rows)
{
    auto g = makeGrid(cols, rows);
    g->resize(600, 400);
    g->DragDropSettings()->SetOleDropTarget(true);
    g->DragDropSettings()->OleDropSource = true;
    return g;
}

void fill2x2(grid::TZedEzeravIvur& a)
{
    a.SetCells(1, 1, "a");
    a.SetCells(2, 1, "b");
    a.SetCells(1, 2, "c");
    a.SetCells(2, 2, "d");
    a.SetSelection(tk::TGridRect{1, 1, 2, 2});
}

} // namespace

TEST(DragDrop, BlockMovesToAnotherGrid)
{
    for (bool ctrl : {false, true}) {
        auto a = ddGrid(4, 4);
        auto b = ddGrid(6, 6);
        fill2x2(*a);
        tk::TGridRect dropped{-1, -1, -1, -1};
        b->OnOleDropped = [&](QObject*, const tk::TGridRect& r) { dropped = r; };
        DropPlan plan{b.get(), QPoint(2, 3), ctrl ? Qt::ControlModifier : Qt::NoModifier};
        ExecutorScope scope(plan);
        int stopped = -1;
        a->OnOleDragStop = [&](QObject*, int effect) { stopped = effect; };
        EXPECT_TRUE(a->StartOleDrag(1, 1));
        EXPECT_EQ(row(*b, 3, 2), QStringList({"a", "b", "", ""}));
        EXPECT_EQ(row(*b, 4, 2), QStringList({"c", "d", "", ""}));
        EXPECT_EQ(b->Selection(), (tk::TGridRect{2, 3, 3, 4}));
        EXPECT_EQ(dropped, (tk::TGridRect{2, 3, 3, 4}));
        EXPECT_EQ(stopped, ctrl ? int(Qt::CopyAction) : int(Qt::MoveAction));
        EXPECT_EQ(a->Cells(1, 1), ctrl ? "a" : "");
        EXPECT_EQ(a->Cells(2, 2), ctrl ? "d" : "");
    }

    // With OleInsertRows the target gets a row per line first.
    auto a = ddGrid(4, 4);
    auto b = ddGrid(6, 6);
    fill2x2(*a);
    b->DragDropSettings()->OleInsertRows = true;
    b->SetCells(2, 3, "was here");
    DropPlan plan{b.get(), QPoint(2, 3)};
    ExecutorScope scope(plan);
    a->StartOleDrag(1, 1);
    EXPECT_EQ(b->RowCount(), 8);
    EXPECT_EQ(b->Cells(2, 5), "was here");
    EXPECT_EQ(b->Cells(2, 3), "a");
}

TEST(DragDrop, CancelRefusalAndReadOnlyTargetChangeNothing)
{
    for (int variant = 0; variant < 3; ++variant) {
        auto a = ddGrid(4, 4);
        auto b = ddGrid(6, 6);
        fill2x2(*a);
        DropPlan plan{b.get(), QPoint(2, 3)};
        plan.cancel = variant == 0;
        if (variant == 1)
            b->OnOleDrop = [](QObject*, int, int, const QString&, bool& allow) { allow = false; };
        if (variant == 2)
            b->SetGridOptions(b->GridOptions() & ~tk::goEditing);
        bool stopped = false;
        a->OnOleDragStop = [&](QObject*, int) { stopped = true; };
        ExecutorScope scope(plan);
        EXPECT_FALSE(a->StartOleDrag(1, 1)) << variant;
        EXPECT_FALSE(stopped) << variant;
        EXPECT_EQ(a->Cells(1, 1), "a") << variant;
        EXPECT_EQ(b->Cells(2, 3), "") << variant;
    }
}

// A move is a copy and the deletion of exactly what landed: when the target stores only part of
// the block (a read-only column, its last column without growing, a handler that refuses the last
// cell), the source loses only the cells that were stored, and the drop is answered as a copy.
TEST(DragDrop, AMoveTakesAwayOnlyWhatLanded)
{
    struct Case {
        const char* name;
        std::function<void(grid::TZedEzeravIvur&)> prepare;   // the target
        QPoint cell;                                          // where the block is dropped
        QStringList sourceLeft;                               // a, b, c, d at the source after the move
    };
    const Case cases[] = {
        {"a read-only column", [](grid::TZedEzeravIvur& b) {
             b.OnCanEditCell = [](QObject*, int, int col, bool& canEdit) { canEdit = canEdit && col != 3; };
         }, QPoint(2, 3), {"", "b", "", "d"}},
        {"the last column without growing", [](grid::TZedEzeravIvur& b) {
             b.Navigation()->AllowClipboardColGrow = false;
         }, QPoint(5, 3), {"", "b", "", "d"}},
        {"the last cell refused", [](grid::TZedEzeravIvur& b) {
             b.OnClipboardBeforePasteCell = [](QObject*, int col, int row, QString&, bool& allow) { allow = !(col == 3 && row == 4); };
         }, QPoint(2, 3), {"", "", "", "d"}},
        {"everything", [](grid::TZedEzeravIvur&) {}, QPoint(2, 3), {"", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = ddGrid(4, 4);
        auto b = ddGrid(6, 6);
        fill2x2(*a);
        c.prepare(*b);
        DropPlan plan{b.get(), c.cell};
        ExecutorScope scope(plan);
        int stopped = -1;
        a->OnOleDragStop = [&](QObject*, int effect) { stopped = effect; };
        EXPECT_TRUE(a->StartOleDrag(1, 1));
        EXPECT_EQ(QStringList({a->Cells(1, 1), a->Cells(2, 1), a->Cells(1, 2), a->Cells(2, 2)}), c.sourceLeft);
        EXPECT_EQ(stopped, int(c.sourceLeft.join(QString()).isEmpty() ? Qt::MoveAction : Qt::CopyAction));
        // What landed is at the target.
        EXPECT_EQ(b->Cells(c.cell.x(), c.cell.y()), "a");
        EXPECT_EQ(b->Cells(c.cell.x(), c.cell.y() + 1), "c");
    }

    // Inside one grid: a read-only column takes the block's right half; the left half moves.
    auto g = ddGrid(6, 6);
    fill2x2(*g);
    g->OnCanEditCell = [](QObject*, int, int col, bool& canEdit) { canEdit = canEdit && col != 4; };
    DropPlan plan{g.get(), QPoint(3, 3)};
    ExecutorScope scope(plan);
    EXPECT_TRUE(g->StartOleDrag(1, 1));
    EXPECT_EQ(row(*g, 1, 1), QStringList({"", "b", "", "", ""}));
    EXPECT_EQ(row(*g, 2, 1), QStringList({"", "d", "", "", ""}));
    EXPECT_EQ(row(*g, 3, 1), QStringList({"", "", "a", "", ""}));
    EXPECT_EQ(row(*g, 4, 1), QStringList({"", "", "c", "", ""}));

    // Text another program drags: answered a move only when all of it landed.
    for (bool readOnly : {false, true}) {
        auto t = ddGrid(6, 6);
        if (readOnly)
            t->OnCanEditCell = [](QObject*, int, int col, bool& canEdit) { canEdit = canEdit && col != 2; };
        QMimeData data;
        data.setText("x\ty\r\nz\tw");
        EXPECT_EQ(ExecutorScope::drop(*t, QPoint(1, 1), &data, Qt::CopyAction | Qt::MoveAction, Qt::NoModifier),
                  readOnly ? Qt::CopyAction : Qt::MoveAction) << (readOnly ? "part" : "all");
        EXPECT_EQ(t->Cells(1, 2), "z");
    }
}

TEST(DragDrop, WithinOneGrid)
{
    // Rows 5-6 dropped at row 2 with rows inserted and the dragged rows removed.
    auto g = ddGrid(3, 9);
    g->SetGridOptions(g->GridOptions() | tk::goRowSelect);
    g->DragDropSettings()->OleInsertRows = true;
    g->DragDropSettings()->OleRemoveRows = true;
    g->DragDropSettings()->OleEntireRows = true;
    for (int r = 1; r < 9; ++r)
        g->SetCells(1, r, QStringLiteral("r%1").arg(r));
    g->SetSelection(tk::TGridRect{1, 5, 2, 6});
    DropPlan plan{g.get(), QPoint(1, 2)};
    ExecutorScope scope(plan);
    EXPECT_TRUE(g->StartOleDrag(1, 5));
    EXPECT_EQ(column(*g, 1, 1), QStringList({"r1", "r5", "r6", "r2", "r3", "r4", "r7", "r8"}));

    // A drop inside the dragged block does nothing.
    auto h = ddGrid(4, 4);
    fill2x2(*h);
    DropPlan inside{h.get(), QPoint(2, 2)};
    ExecutorScope scope2(inside);
    EXPECT_FALSE(h->StartOleDrag(1, 1));
    EXPECT_EQ(row(*h, 1, 1), QStringList({"a", "b", ""}));
    EXPECT_EQ(row(*h, 2, 1), QStringList({"c", "d", ""}));
}

TEST(DragDrop, APasteTheGridRefusesMakesNoRows)
{
    // Rows 6-7 dragged to row 2 of a grid that takes no edits and no pastes: nothing changes.
    auto g = ddGrid(3, 9);
    g->SetGridOptions((g->GridOptions() | tk::goRowSelect) & ~tk::goEditing);
    g->DragDropSettings()->OleInsertRows = true;
    g->DragDropSettings()->OleRemoveRows = true;
    g->DragDropSettings()->OleEntireRows = true;
    for (int r = 1; r < 9; ++r)
        g->SetCells(1, r, QStringLiteral("r%1").arg(r));
    g->SetSelection(tk::TGridRect{1, 6, 2, 7});
    DropPlan plan{g.get(), QPoint(1, 2)};
    ExecutorScope scope(plan);
    EXPECT_FALSE(g->StartOleDrag(1, 6));
    EXPECT_EQ(column(*g, 1, 1), QStringList({"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8"}));

    // The same when every cell refuses the paste one by one.
    g->SetGridOptions(g->GridOptions() | tk::goEditing);
    g->OnClipboardBeforePasteCell = [](QObject*, int, int, QString&, bool& allow) { allow = false; };
    EXPECT_FALSE(g->StartOleDrag(1, 6));
    EXPECT_EQ(column(*g, 1, 1), QStringList({"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8"}));
}

TEST(DragDrop, ADragEnteringWhereNothingLandsIsJudgedWhereItMovesAndDrops)
{
    auto a = ddGrid(4, 4);
    auto b = ddGrid(6, 3);   // rows end well above the bottom of its 400 pixels
    fill2x2(*a);
    const auto saved = grid::TZedEzeravIvur::DragExecutor();
    std::vector<bool> accepted;
    grid::TZedEzeravIvur::DragExecutor() = [&](QMimeData* data, Qt::DropActions allowed, grid::TZedEzeravIvur*,
                                              const QPixmap&, QPoint) {
        std::unique_ptr<QMimeData> owned(data);
        QWidget* vp = b->viewport();
        const QPoint below(b->CellRect(2, 1).center().x(), vp->height() - 5);
        const QPoint cell = b->CellRect(2, 1).center();
        QDragEnterEvent enter(below, allowed, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &enter);
        accepted.push_back(enter.isAccepted());
        QDragMoveEvent there(below, allowed, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &there);
        accepted.push_back(there.isAccepted());
        QDragMoveEvent onCell(cell, allowed, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &onCell);
        accepted.push_back(onCell.isAccepted());
        QDropEvent dropped(QPointF(cell), allowed, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &dropped);
        return dropped.isAccepted() ? dropped.dropAction() : Qt::IgnoreAction;
    };
    EXPECT_TRUE(a->StartOleDrag(1, 1));
    grid::TZedEzeravIvur::DragExecutor() = saved;
    // The grid takes the drag in (Qt sends no moves to a widget that refused the entry), refuses
    // the spot below the rows and takes the cell.
    EXPECT_EQ(accepted, std::vector<bool>({true, false, true}));
    EXPECT_EQ(row(*b, 1, 2), QStringList({"a", "b", "", ""}));
    EXPECT_EQ(row(*b, 2, 2), QStringList({"c", "d", "", ""}));
}

TEST(DragDrop, OverlappingMoveKeepsThePastedCells)
{
    auto g = ddGrid(5, 5);
    fill2x2(*g);
    DropPlan plan{g.get(), QPoint(2, 3)};
    ExecutorScope scope(plan);
    EXPECT_TRUE(g->StartOleDrag(1, 1));
    EXPECT_EQ(row(*g, 1), QStringList({"", "", "", "", ""}));
    EXPECT_EQ(row(*g, 2), QStringList({"", "", "", "", ""}));
    EXPECT_EQ(row(*g, 3), QStringList({"", "", "a", "b", ""}));
    EXPECT_EQ(row(*g, 4), QStringList({"", "", "c", "d", ""}));

    auto h = ddGrid(5, 5);
    fill2x2(*h);
    DropPlan overlap{h.get(), QPoint(2, 2)};
    ExecutorScope scope2(overlap);
    h->SetSelection(tk::TGridRect{1, 1, 2, 2});
    // (2, 2) lies inside the block: nothing happens; one row down it overlaps.
    overlap.cell = QPoint(1, 3);
    EXPECT_TRUE(h->StartOleDrag(1, 1));
    EXPECT_EQ(row(*h, 3, 1), QStringList({"a", "b", "", ""}));
    EXPECT_EQ(row(*h, 4, 1), QStringList({"c", "d", "", ""}));
    EXPECT_EQ(row(*h, 1, 1), QStringList({"", "", "", ""}));
}

// A wide cell is stored packed, with NUL characters in it; a dragged block holding one arrives
// whole, sized whole when rows are made for it, and a move takes all of it from the source.
TEST(DragDrop, ABlockWithAWideCellArrivesWhole)
{
    struct Case {
        const char* name;
        QPoint wide;        // the wide cell in the 2 x 2 block at (1,1)
        bool sameGrid;
        bool insertRows;
        bool ctrl;
        std::u16string wideText = u"Ää€";
        bool rtf = false;   // rich text on for the family
    };
    const std::vector<Case> cases{
        {"first field, another grid", {1, 1}, false, false, false},
        {"first field, same grid", {1, 1}, true, false, false},
        {"second line, rows made for it", {2, 1}, false, true, false},
        {"last field, copied", {2, 2}, false, false, true},
        // č ĉ Ċ ċ ∉ 筜: bytes that are a CR, TAB, LF, character 11, a quote and "{\"
        {"bytes that read as breaks", {1, 1}, false, false, false, u"\u010D\u0109\u010A\u010B\u2209\u7B5C"},
        {"pressed cell with rich text on", {1, 1}, false, false, false, u"Ää€", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grid::exchange::SetDropRTFEnabled(c.rtf);
        const std::u16string& wideText = c.wideText;
        auto a = ddGrid(5, 5);
        auto other = ddGrid(6, 6);
        grid::TZedEzeravIvur& b = c.sameGrid ? *a : *other;
        a->show();
        b.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(a.get()));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));
        fill2x2(*a);
        a->SetWideCells(c.wide.x(), c.wide.y(), wideText);
        const QString packed = a->Cells(c.wide.x(), c.wide.y());
        ASSERT_TRUE(a->IsWideCell(c.wide.x(), c.wide.y()));
        QStringList expected{"a", "b", "c", "d"};
        expected[(c.wide.y() - 1) * 2 + c.wide.x() - 1] = packed;
        b.DragDropSettings()->OleInsertRows = c.insertRows;
        const int rowsBefore = b.RowCount();
        DropPlan plan{&b, QPoint(1, 3), c.ctrl ? Qt::ControlModifier : Qt::NoModifier};
        ExecutorScope scope(plan);
        EXPECT_TRUE(a->StartOleDrag(1, 1));
        EXPECT_EQ(b.RowCount(), rowsBefore + (c.insertRows ? 2 : 0));
        EXPECT_EQ(QStringList({b.Cells(1, 3), b.Cells(2, 3), b.Cells(1, 4), b.Cells(2, 4)}), expected);
        EXPECT_EQ(b.WideCells(c.wide.x(), c.wide.y() + 2), wideText);
        EXPECT_EQ(b.Selection(), (tk::TGridRect{1, 3, 2, 4}));
        const QStringList left{a->Cells(1, 1), a->Cells(2, 1), a->Cells(1, 2), a->Cells(2, 2)};
        EXPECT_EQ(left, c.ctrl ? expected : QStringList({"", "", "", ""}));
    }
    grid::exchange::SetDropRTFEnabled(false);
}

// Another program's text is taken whole as well, a NUL in it being a character of its field: the
// fields after it land, and a move over a column that refuses one of them is a copy from the
// first move over the grid on, so the other program keeps its text.
TEST(DragDrop, AnotherProgramsTextWithANulIsTakenWhole)
{
    const QByteArray text("x\0y\tz\r\nu\tv", 10);
    for (bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "column 2 read-only" : "all editable");
        auto t = ddGrid(5, 5);
        t->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(t.get()));
        if (readOnly)
            t->OnCanEditCell = [](QObject*, int, int col, bool& canEdit) { canEdit = canEdit && col != 2; };
        QMimeData data;
        data.setData("text/plain", text);
        const QPoint pt = t->CellRect(1, 1).center();
        const Qt::DropActions allowed = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(pt, allowed, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(t->viewport(), &enter);
        QDragMoveEvent move(pt, allowed, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(t->viewport(), &move);
        ASSERT_TRUE(move.isAccepted());
        EXPECT_EQ(move.dropAction(), readOnly ? Qt::CopyAction : Qt::MoveAction);
        QDropEvent drop(QPointF(pt), allowed, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(t->viewport(), &drop);
        ASSERT_TRUE(drop.isAccepted());
        EXPECT_EQ(drop.dropAction(), readOnly ? Qt::CopyAction : Qt::MoveAction);
        EXPECT_EQ(row(*t, 1, 1), QStringList({QString::fromUtf8("x\0y", 3), readOnly ? "" : "z", "", ""}));
        EXPECT_EQ(row(*t, 2, 1), QStringList({"u", readOnly ? "" : "v", "", ""}));
    }
}

TEST(DragDrop, RichTextOnlyWhileEnabledForAllGrids)
{
    const QString rtf = "{\\rtf1 x}";
    for (bool enabled : {false, true}) {
        auto a = ddGrid(4, 4);
        auto b = ddGrid(4, 4);
        auto other = ddGrid(2, 2);
        other->DragDropSettings()->SetOleDropRTF(enabled);   // any grid switches it for the family
        a->SetCells(1, 1, rtf);
        a->SetSelection(tk::TGridRect{1, 1, 1, 1});
        DropPlan plan{b.get(), QPoint(2, 2)};
        ExecutorScope scope(plan);
        a->StartOleDrag(1, 1);
        // With rich text the target takes it; without, the text form: the rich text's plain text.
        EXPECT_EQ(b->Cells(2, 2), enabled ? rtf : QStringLiteral("x"));
        std::unique_ptr<QMimeData> data(grid::exchange::MakeTextDragData("t", rtf));
        EXPECT_EQ(data->hasFormat("text/rtf"), enabled);
    }
    grid::exchange::SetDropRTFEnabled(false);
}

TEST(DragDrop, ColumnDragCarriesTheIndex)
{
    auto a = ddGrid(8, 4);
    a->DragDropSettings()->OleColumnDragDrop = true;
    auto b = ddGrid(8, 4);
    int dropped = -1;
    b->OnOleDropCol = [&](QObject*, int, int, int col) { dropped = col; };
    DropPlan plan{b.get(), QPoint(3, 0)};
    ExecutorScope scope(plan);
    EXPECT_TRUE(a->StartOleDrag(5, 0));
    EXPECT_EQ(plan.columnBytes, QByteArray("\x05\x00\x00\x00", 4));
    EXPECT_EQ(dropped, 5);
}

TEST(DragDrop, FileDrops)
{
    QTemporaryDir dir;
    auto write = [&](const QString& rel) {
        const QString path = dir.filePath(rel);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("1;\"2\nzwei\"\r\n3;4\r\n");   // a quoted line break, as spreadsheets write it
        return path;
    };
    auto dropFiles = [&](grid::TZedEzeravIvur& g, const QStringList& paths, Qt::DropAction& action) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        data.setText(paths.join('\n'));   // what file managers add
        action = ExecutorScope::drop(g, QPoint(1, 1), &data, Qt::CopyAction | Qt::MoveAction, Qt::NoModifier);
    };
    const QString kunden = write(QString::fromUtf8("Kunden Übersicht.csv"));
    const QString bak = write("a.csv.bak");
    const QString png = write("x.csv.d/p.png");
    Qt::DropAction action;

    auto g = ddGrid(2, 2);
    dropFiles(*g, {kunden}, action);
    EXPECT_EQ(action, Qt::CopyAction);
    EXPECT_EQ(g->Cells(0, 0), "1");   // loaded, not the file name pasted
    EXPECT_EQ(g->Cells(1, 0), "2\nzwei");
    EXPECT_EQ(g->Cells(1, 1), "4");

    auto h = ddGrid(2, 2);
    dropFiles(*h, {bak}, action);
    EXPECT_EQ(h->Cells(1, 1), "4");

    for (const QStringList& files : {QStringList{png}, QStringList{kunden, bak}}) {
        auto n = ddGrid(2, 2);
        dropFiles(*n, files, action);
        EXPECT_EQ(action, Qt::IgnoreAction);
        EXPECT_EQ(n->Cells(0, 0), "");
        EXPECT_EQ(n->Cells(1, 1), "");
    }
}

// A dropped file the loaders refuse is told with its cause in German, on one line each.
TEST(DragDrop, RefusedFilesNameTheirCauseInGerman)
{
    QTemporaryDir dir;
    struct Case {
        QString file;
        QString cause;
    };
    QList<Case> cases;
    const QString text = dir.filePath("liste.xls");
    qlytest::writeFileBytes(text, "Name;Ort\nMeier;Bonn\n");
    cases.append({text, QStringLiteral("Die Datei ist keine Excel-Arbeitsmappe.")});
    const QString unreadable = dir.filePath("gesperrt.csv");
    qlytest::writeFileBytes(unreadable, "a;b\n");
    QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
    if (!QFile(unreadable).open(QIODevice::ReadOnly))   // not when the tests run as root
        cases.append({unreadable, QStringLiteral("Die Datei kann nicht geöffnet werden.")});
    for (const char* name : {"xls/poi-password.xls", "xls/edr-Test_git_issue_242_std_rc4_pwd_password.xls",
                             "xls/edr-Test_git_issue_242_xor_pwd_password.xls"}) {
        const QString encrypted = qlytest::externalFixture(QString::fromLatin1(name));
        if (encrypted.isEmpty())
            std::printf("left out: %s\n", qlytest::missingFixtureMessage(QString::fromLatin1(name)).c_str());
        else
            cases.append({encrypted, QStringLiteral("Die Arbeitsmappe ist verschlüsselt und kann nicht gelesen werden.")});
    }
    // Workbooks cut short: the cause says what is damaged, without the file's path again (the
    // message names the file) and without English words.
    const QByteArray workbook = qlytest::readFileBytes(QStringLiteral(QLY_SOURCE_DIR "/tests/gridexchange/data/awkward-texts.xls"));
    const QString cutInStructure = dir.filePath("abgeschnitten.xls");
    qlytest::writeFileBytes(cutInStructure, workbook.left(workbook.size() * 70 / 100));
    cases.append({cutInStructure, QStringLiteral("Die Datei ist beschädigt: Ihr Aufbau ist fehlerhaft (ein Sektor liegt hinter dem Ende der Datei).")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        auto g = ddGrid(3, 3);
        g->SetCells(1, 1, "bleibt");
        QString detail;
        try {
            g->DropFiles(QPoint(1, 1), {c.file});
        } catch (const platform::EKnownError& e) {
            detail = e.detail();
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Die Datei „%1“ konnte nicht geladen werden.")
                                                   .arg(QFileInfo(c.file).fileName())));
        }
        EXPECT_EQ(detail, c.cause);
        EXPECT_FALSE(detail.contains(QLatin1Char('\r')));
        EXPECT_EQ(g->Cells(1, 1), "bleibt");
    }
}

TEST(DragDrop, ArrowsMarkTheDropPlaceAndGoOnLeaving)
{
    auto g = ddGrid(5, 5);
    ASSERT_NE(g->ArrowWindow(2), nullptr);
    QMimeData text;
    text.setData("text/plain", "x");
    const QPoint pt = g->CellRect(2, 3).center();
    QDragEnterEvent enter(pt, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_FALSE(g->ArrowWindow(2)->isHidden());
    // Over the fixed row a text drop is refused and the arrow goes.
    QDragMoveEvent overHeader(g->CellRect(2, 0).center(), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g->viewport(), &overHeader);
    EXPECT_FALSE(overHeader.isAccepted());
    EXPECT_TRUE(g->ArrowWindow(2)->isHidden());
    QDragMoveEvent back(pt, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g->viewport(), &back);
    EXPECT_FALSE(g->ArrowWindow(2)->isHidden());
    QDragLeaveEvent leave;
    QApplication::sendEvent(g->viewport(), &leave);
    EXPECT_TRUE(g->ArrowWindow(2)->isHidden());

    // A column drag over the header shows the pair.
    std::unique_ptr<QMimeData> column(grid::exchange::MakeColumnDragData(1));
    QDragEnterEvent overColumn(g->CellRect(3, 0).center(), Qt::CopyAction, column.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(g->viewport(), &overColumn);
    EXPECT_TRUE(overColumn.isAccepted());
    EXPECT_FALSE(g->ArrowWindow(0)->isHidden());
    EXPECT_FALSE(g->ArrowWindow(1)->isHidden());
}
