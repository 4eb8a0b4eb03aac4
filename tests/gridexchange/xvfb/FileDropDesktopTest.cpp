// Files dragged from another program onto a string grid on a real X server, the pointer moved by
// xdotool. The grid sits in a program of its own (a plain QApplication, as any program using
// the grid has it): a file the grid cannot load — a list whose quote never closes, an encrypted
// workbook, a folder named like a list — is told once in German and leaves the grid and the
// program as they were; a good file loads.
// A block moved onto a grid that takes only part of it, from another grid and from another
// program, keeps at its source what did not land; a block moved over ranges and group headers
// loses no text.
// FileDropDesktop.UnderXvfb starts this program again under xvfb-run on the xcb platform, where
// FileDropDesktopInner does the work.
#include "DesktopDrag.h"
#include "ExchangeFixture.h"
#include "TestUtil.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>

namespace {

constexpr const char* kInnerVar = "QLY_GRID_FILE_DROP_INNER";

using desktoptest::waitFor;

// The message box on the screen, if any.
QMessageBox* OpenBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

class FileDropDesktopInner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(kInnerVar))
            GTEST_SKIP() << "runs inside FileDropDesktop.UnderXvfb, on the xcb platform of a virtual X server";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }
    void TearDown() override
    {
        if (!qEnvironmentVariableIsEmpty(kInnerVar))
            desktoptest::xdo({"mouseup", "1"});
    }
    qlytest::TempDir dir;
};

TEST_F(FileDropDesktopInner, FilesTheGridCannotLoadAreToldOnceAndChangeNothing)
{
    struct Case {
        QString file;
        QString cause;   // what the message names beside the file
    };
    QList<Case> cases;
    const QString unclosed = dir.file("kunden.csv");
    qlytest::writeFileBytes(unclosed, "Name;Ort\nMeier;Bonn\n\"Schulz;Köln\nKrause;Ulm\n");
    cases.append({unclosed, QStringLiteral("Zeile 3")});
    const QString folder = dir.file("ordner.csv");
    QDir().mkpath(folder);
    cases.append({folder, QStringLiteral("ist ein Ordner")});
    const QString encrypted = qlytest::externalFixture(QStringLiteral("xls/poi-password.xls"));
    if (!encrypted.isEmpty())
        cases.append({encrypted, QStringLiteral("Die Arbeitsmappe ist verschlüsselt und kann nicht gelesen werden.")});
    else
        std::printf("the encrypted workbook is left out: %s\n",
                    qlytest::missingFixtureMessage(QStringLiteral("xls/poi-password.xls")).c_str());
    // a workbook cut short: refused as damaged, none of its cells loaded
    const QString cut = dir.file("abgeschnitten.xls");
    const QByteArray workbook = qlytest::readFileBytes(QStringLiteral(QLY_SOURCE_DIR "/tests/gridexchange/data/awkward-texts.xls"));
    qlytest::writeFileBytes(cut, workbook.left(workbook.size() * 70 / 100));
    cases.append({cut, QStringLiteral("ist beschädigt")});
    const QString good = dir.file("gut.csv");
    qlytest::writeFileBytes(good, "Name;Ort\nMeier;Bonn\n");

    auto grid = xtest::makeGrid(4, 5);
    grid->DragDropSettings()->SetOleDropTarget(true);
    grid->SetCells(1, 1, QStringLiteral("bleibt"));
    // Cells up to every edge, so the drag comes in over cells wherever it enters.
    grid->SetDefaultColWidth(120);
    grid->SetDefaultRowHeight(24);
    grid->setGeometry(10, 30, 4 * 120, 5 * 24);
    grid->show();
    grid->activateWindow();
    ASSERT_TRUE(waitFor([&] { return grid->windowHandle() && grid->windowHandle()->isExposed(); }));
    const QPoint target = grid->viewport()->mapToGlobal(grid->CellRect(2, 2).center());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        desktoptest::DragPeer peer;
        ASSERT_TRUE(peer.Start(QStringLiteral(QLY_DRAG_PEER), QPoint(600, 40), {c.file}, true)) << peer.Output().toStdString();
        // The drop's message opens inside the drag's delivery: it is read and answered with a
        // real key while xdotool's drag is still finishing.
        QStringList texts;
        int boxesAtOnce = 0;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            int open = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                    ++open;
            boxesAtOnce = std::max(boxesAtOnce, open);
            if (QMessageBox* box = OpenBox(); box && !texts.contains(box->text())) {
                texts << box->text();
                desktoptest::saveScreen(QStringLiteral("grid-drop-%1.png").arg(c.file.section(QLatin1Char('/'), -1)));
                box->activateWindow();
                QTimer::singleShot(300, [] { desktoptest::xdo({"key", "Return"}); });
            }
        });
        watch.start(50);
        ASSERT_TRUE(desktoptest::drag(peer.Zone("source").center(), target, desktoptest::PeerSource(peer), desktoptest::AppTarget(grid.get())));
        ASSERT_TRUE(waitFor([&] { return !texts.isEmpty() && !OpenBox(); }, 10000))
            << "no message, or it stayed open; the other program: " << peer.Output().toStdString();
        waitFor([] { return false; }, 300);
        watch.stop();
        ASSERT_EQ(texts.size(), 1) << texts.join(" | ").toStdString();
        EXPECT_EQ(boxesAtOnce, 1);
        const QString name = c.file.section(QLatin1Char('/'), -1);
        EXPECT_TRUE(texts[0].startsWith(QStringLiteral("Die Datei „%1“ konnte nicht geladen werden.").arg(name)))
            << texts[0].toStdString();
        EXPECT_TRUE(texts[0].contains(c.cause)) << texts[0].toStdString();
        EXPECT_EQ(grid->Cells(1, 1), QStringLiteral("bleibt"));
        EXPECT_EQ(grid->RowCount(), 5);
    }

    // A good file dropped the same way loads.
    desktoptest::DragPeer peer;
    ASSERT_TRUE(peer.Start(QStringLiteral(QLY_DRAG_PEER), QPoint(600, 40), {good}, true)) << peer.Output().toStdString();
    ASSERT_TRUE(desktoptest::drag(peer.Zone("source").center(), target, desktoptest::PeerSource(peer), desktoptest::AppTarget(grid.get())));
    EXPECT_TRUE(waitFor([&] { return grid->Cells(1, 1) == QStringLiteral("Bonn"); }, 30000))
        << xtest::row(*grid, 1).join(QLatin1Char('|')).toStdString() << "; the other program: " << peer.Output().toStdString();
    desktoptest::saveScreen(QStringLiteral("grid-drop-loaded.png"));
    EXPECT_EQ(OpenBox(), nullptr);
}

// A move that lands only in part, with the real pointer: a 2 x 2 block of one grid window dragged
// onto another whose next column is read-only leaves the source the cells that did not land;
// text another program drags for a move (an editor's selection) is answered as a copy when the
// grid took only part of it, so that program keeps its text, and as a move when all of it landed.
TEST_F(FileDropDesktopInner, AMoveThatLandsInPartTakesAwayOnlyWhatLanded)
{
    auto a = xtest::makeGrid(4, 4);
    a->SetGridOptions(a->GridOptions() & ~tk::goEditing);   // a press on the selection arms a drag
    a->DragDropSettings()->OleDropSource = true;
    a->SetCells(1, 1, "a");
    a->SetCells(2, 1, "b");
    a->SetCells(1, 2, "c");
    a->SetCells(2, 2, "d");
    a->SetSelection(tk::TGridRect{1, 1, 2, 2});
    auto b = xtest::makeGrid(6, 6);
    b->DragDropSettings()->SetOleDropTarget(true);
    b->OnCanEditCell = [](QObject*, int, int col, bool& canEdit) { canEdit = canEdit && col != 3; };
    for (auto* g : {a.get(), b.get()}) {
        g->SetDefaultColWidth(100);
        g->SetDefaultRowHeight(24);
    }
    a->setGeometry(10, 30, 4 * 100, 4 * 24);
    b->setGeometry(10, 250, 6 * 100, 6 * 24);
    a->show();
    b->show();
    ASSERT_TRUE(waitFor([&] {
        return a->windowHandle() && a->windowHandle()->isExposed() && b->windowHandle() && b->windowHandle()->isExposed();
    }));
    const QPoint from = a->viewport()->mapToGlobal(a->CellRect(1, 1).center());
    const QPoint to = b->viewport()->mapToGlobal(b->CellRect(2, 3).center());
    ASSERT_TRUE(desktoptest::drag(from, to, desktoptest::AppSource(a.get()), desktoptest::AppTarget(b.get())));
    EXPECT_TRUE(waitFor([&] { return b->Cells(2, 3) == "a"; }, 30000)) << "the drop did not arrive";
    desktoptest::saveScreen(QStringLiteral("grid-move-in-part.png"));
    EXPECT_EQ(xtest::row(*b, 3, 2), QStringList({"a", "", "", ""}));
    EXPECT_EQ(xtest::row(*b, 4, 2), QStringList({"c", "", "", ""}));
    EXPECT_EQ(xtest::row(*a, 1, 1), QStringList({"", "b", ""})) << "the cells that did not land stay at the source";
    EXPECT_EQ(xtest::row(*a, 2, 1), QStringList({"", "d", ""}));

    // Another program's text: part lands (column 3 is read-only) - answered a copy; all lands -
    // answered a move.
    for (const auto& [cell, action] : {std::pair{QPoint(2, 1), 1}, std::pair{QPoint(4, 1), 2}}) {
        SCOPED_TRACE(action == 1 ? "in part" : "whole");
        desktoptest::DragPeer peer;
        ASSERT_TRUE(peer.Start(QStringLiteral(QLY_DRAG_PEER), QPoint(700, 40), {}, false, QStringLiteral("x\ty\r\nz\tw")))
            << peer.Output().toStdString();
        const QPoint target = b->viewport()->mapToGlobal(b->CellRect(cell.x(), cell.y()).center());
        ASSERT_TRUE(desktoptest::drag(peer.Zone("source").center(), target, desktoptest::PeerSource(peer), desktoptest::AppTarget(b.get())));
        ASSERT_TRUE(waitFor([&] { return !peer.Lines(QStringLiteral("SOURCE")).isEmpty(); }, 30000)) << peer.Output().toStdString();
        EXPECT_EQ(peer.Lines(QStringLiteral("SOURCE")), QStringList({QString::number(action)}));
        // The other program deletes what it moved after its drag returned: its line may come later.
        if (action == 2) {
            EXPECT_TRUE(waitFor([&] { return !peer.Lines(QStringLiteral("DELETED")).isEmpty(); }, 30000)) << peer.Output().toStdString();
        }
        // The other program's drag ends as it sends the drop, and says so through a pipe that
        // may be read here before the drop itself has come in from the X server.
        EXPECT_TRUE(waitFor([&] { return b->Cells(cell.x(), cell.y()) == "x" && b->Cells(cell.x(), cell.y() + 1) == "z"; }, 30000))
            << "the drop did not arrive: " << b->Cells(cell.x(), cell.y()).toStdString() << "|"
            << b->Cells(cell.x(), cell.y() + 1).toStdString();
        if (action == 1) {
            EXPECT_TRUE(peer.Lines(QStringLiteral("DELETED")).isEmpty()) << "a copy was deleted at its source: " << peer.Output().toStdString();
        }
    }
}

// The real pointer over ranges and group headers: a row dragged from under part of a range
// carries the range's text as seen and leaves it with the record it belongs to; a block moved
// onto a group header lands only in the data row below it; a block of a grouped grid that holds
// a header row leaves the header (the group of its records) where it is.
TEST_F(FileDropDesktopInner, DragsOverRangesAndGroupHeadersLoseNoText)
{
    struct Case {
        const char* name;
        std::function<void(grid::TZedEzeravIvur& a, grid::TZedEzeravIvur& b)> setUp;
        tk::TGridRect block;   // selected in a, the pointer pressed on its top-left cell
        QPoint target;         // of b
        QPoint arrives;        // the cell of b the drop fills
        QString arrived;       // with this text
        QPoint emptied;        // a cell of a the move empties
        QStringList a, b;      // both grids' records afterwards, the view made plain
    };
    const QStringList grouped = {"id1|n1|A|w1", "id3|n3|A|w3", "id2|n2|B|w2", "id4|n4|B|w4"};
    const std::vector<Case> cases = {
        {"a row under part of a range", [](auto& a, auto&) { a.MergeCells(3, 1, 1, 2); },
         {1, 2, 3, 2}, {1, 4}, {1, 4}, "n2", {1, 2},
         {"id1|n1|A|w1", "id2|||w2", "id3|n3|A|w3", "id4|n4|B|w4"},
         {"id1|n1|A|w1", "id2|n2|B|w2", "id3|n3|A|w3", "id4|n2|B|w1"}},
        {"onto a group header", [](auto&, auto& b) { b.Group(2); },
         {3, 1, 3, 2}, {2, 1}, {2, 2}, "w2", {3, 2},
         {"id1|n1|A|w1", "id2|n2|B|", "id3|n3|A|w3", "id4|n4|B|w4"},
         {"id1|n1|A|w2", "id3|n3|A|w3", "id2|n2|B|w2", "id4|n4|B|w4"}},
        {"from a grouped grid with its header", [](auto& a, auto&) { a.Group(2); },
         {1, 1, 2, 2}, {1, 3}, {1, 4}, "n1", {1, 2},
         {"id1||A|", "id3|n3|A|w3", "id2|n2|B|w2", "id4|n4|B|w4"},
         {"id1|n1|A|w1", "id2|n2|B|w2", "id3|A||w3", "id4|n1|w1|w4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = xtest::records(4);
        auto b = xtest::records(4);
        a->SetGridOptions(a->GridOptions() & ~tk::goEditing);   // a press on the selection arms a drag
        for (auto* g : {a.get(), b.get()}) {
            g->SetDefaultColWidth(100);
            g->SetDefaultRowHeight(24);
        }
        c.setUp(*a, *b);
        a->SetSelection(c.block);
        a->setGeometry(10, 30, 4 * 100, 8 * 24);
        b->setGeometry(10, 300, 4 * 100, 8 * 24);
        a->show();
        b->show();
        ASSERT_TRUE(waitFor([&] {
            return a->windowHandle() && a->windowHandle()->isExposed() && b->windowHandle() && b->windowHandle()->isExposed();
        }));
        const QPoint from = a->viewport()->mapToGlobal(a->CellRect(c.block.Left, c.block.Top).center());
        const QPoint to = b->viewport()->mapToGlobal(b->CellRect(c.target.x(), c.target.y()).center());
        ASSERT_TRUE(desktoptest::drag(from, to, desktoptest::AppSource(a.get()), desktoptest::AppTarget(b.get())));
        EXPECT_TRUE(waitFor([&] { return b->Cells(c.arrives.x(), c.arrives.y()) == c.arrived; }, 30000))
            << "the drop did not arrive";
        desktoptest::saveScreen(QStringLiteral("grid-move-%1.png").arg(QString::fromLatin1(c.name).replace(' ', '-')));
        // The source finishes its move when the drag loop ends.
        EXPECT_TRUE(waitFor([&] { return a->Cells(c.emptied.x(), c.emptied.y()).isEmpty(); }, 30000));
        EXPECT_EQ(xtest::plainRecords(*a), c.a);
        EXPECT_EQ(xtest::plainRecords(*b), c.b);
    }
}

TEST(FileDropDesktop, UnderXvfb)
{
    if (!qEnvironmentVariableIsEmpty(kInnerVar))
        GTEST_SKIP() << "the inner run";
    const QStringList missing = desktoptest::missingTools();
    if (!missing.isEmpty())
        GTEST_SKIP() << "needs " << missing.join(", ").toStdString() << " (scripts/packages.txt lists them)";
    const desktoptest::XvfbRun run = desktoptest::runUnderXvfb(desktoptest::desktopEnvironment(kInnerVar),
                                                               QStringLiteral("FileDropDesktopInner.*"), 240000,
                                                               QStringLiteral("1280x720x24"));
    desktoptest::expectInnerRunPassed(run, "[  PASSED  ] 3 tests");
}

} // namespace
