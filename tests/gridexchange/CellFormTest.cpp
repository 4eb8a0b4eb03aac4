// The private cell form: cells with their properties and graphics between grids.
#include "ExchangeFixture.h"

#include "grid/GridStartup.h"
#include "grid/GridTypes.h"
#include "platform/grid/ObjectStream.h"
#include "platform/grid/WinCompat.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>

using namespace xtest;

namespace {

// Test grid that records the copy origin and target rectangle passed to CellsPasted; the -2
// starting values show whether a paste reached the hook at all.
struct Grid : grid::TZedEzeravIvur {
    QPoint origin{-2, -2};
    tk::TGridRect target{-2, -2, -2, -2};
    void CellsPasted(QPoint o, const tk::TGridRect& t, bool) override { origin = o; target = t; }
};

// Builds a grid with editing switched on and AllowFmtClipboard set, which these tests need so that
// copy and paste use the cell form and not only plain text.
std::unique_ptr<Grid> fmtGrid(int cols, int rows)
{
    auto g = std::make_unique<Grid>();
    g->SetColCount(cols);
    g->SetRowCount(rows);
    g->SetGridOptions(g->GridOptions() | tk::goEditing);
    g->Navigation()->AllowFmtClipboard = true;
    return g;
}

// A 3x2 ARGB32 image filled with a, with the single pixel (1,1) set to b, so a comparison catches
// both a wrong fill and a moved or lost pixel.
QImage testImage(QRgb a, QRgb b)
{
    QImage img(3, 2, QImage::Format_ARGB32);
    img.fill(a);
    img.setPixel(1, 1, b);
    return img;
}

// The fill callback sets the graphic's fields before the grid takes ownership through the moved
// unique_ptr.
void addGraphic(grid::TZedEzeravIvur& g, int c, int r, grid::TCellType type, const std::function<void(grid::TCellGraphic&)>& fill)
{
    auto gr = std::make_unique<grid::TCellGraphic>();
    gr->CellType = type;
    fill(*gr);
    g.SetCellGraphic(c, r, std::move(gr));
}

// Writes the range in cell form into an in-memory buffer and returns the bytes, which the tests
// read back with ReadCellsFromStream or alter.
QByteArray block(grid::TZedEzeravIvur& g, const tk::TGridRect& range)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    g.WriteCellsToStream(range, buf);
    return buf.data();
}

} // namespace

TEST(CellForm, CarriesPropertiesAndGraphicsToAnotherGrid)
{
    auto a = fmtGrid(4, 4);
    a->SetCells(1, 1, "coloured");
    grid::TCellProperties* p = a->GetCellProperties(1, 1);
    p->SetBrushColor(0x00FF00);
    p->FontColor = 0x0000FF;
    p->FontName = "DejaVu Serif";
    p->FontSize = 14;
    p->FontStyle = 1;
    p->Alignment = grid::taCenter;
    p->SetVAlignment(grid::vtaBottom);
    p->ReadOnly = true;
    addGraphic(*a, 2, 1, grid::ctCheckBox, [](grid::TCellGraphic& g) { g.CellBoolean = true; });
    addGraphic(*a, 1, 2, grid::ctRadio, [](grid::TCellGraphic& g) {
        g.Options = {"eins", "zwei"};
        g.CellIndex = 1;
        g.CellCreated = true;
    });
    addGraphic(*a, 2, 2, grid::ctBitmap, [](grid::TCellGraphic& g) {
        g.Picture = testImage(qRgb(1, 2, 3), qRgb(200, 100, 50));
        g.CellCreated = true;
    });
    addGraphic(*a, 3, 2, grid::ctPicture, [](grid::TCellGraphic& g) {
        g.Picture = testImage(qRgba(9, 8, 7, 128), qRgb(0, 0, 255));
        g.CellCreated = true;
    });
    // Columns 1 to 3 of rows 1 and 2 make six cells, the count each paste below reports.
    a->SetSelection(tk::TGridRect{1, 1, 3, 2});
    a->CopyToClipboard();
    EXPECT_EQ(grid::TZedEzeravIvur::CellFormMime(), "application/x-qt-windows-mime;value=\"TZedEzeravIvur Cells\"");
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat(grid::TZedEzeravIvur::CellFormMime()));

    auto b = fmtGrid(6, 6);
    // Pasting at (2,3) shifts every source cell by (+1,+2): the check box (2,1) lands on (3,3),
    // the radio (1,2) on (2,4), the bitmap (2,2) on (3,4) and the picture (3,2) on (4,4).
    EXPECT_EQ(b->PasteFromClipboardAt(2, 3), 6);
    // In a grid other than the copying one, the origin reaches CellsPasted as (-1,-1).
    EXPECT_EQ(b->origin, QPoint(-1, -1));
    EXPECT_EQ(b->target, (tk::TGridRect{2, 3, 4, 4}));
    EXPECT_EQ(b->Cells(2, 3), "coloured");
    const grid::TCellProperties* q = b->CellPropertiesOrNull(2, 3);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->BrushColor(), 0x00FF00u);
    EXPECT_EQ(q->FontColor, 0x0000FFu);
    EXPECT_EQ(q->FontName, "DejaVu Serif");
    EXPECT_EQ(q->FontSize, 14);
    EXPECT_EQ(q->FontStyle, 1);
    EXPECT_EQ(q->Alignment, grid::taCenter);
    EXPECT_EQ(q->VAlignment(), grid::vtaBottom);
    EXPECT_TRUE(q->ReadOnly);
    ASSERT_NE(b->GetCellGraphic(3, 3), nullptr);
    EXPECT_EQ(b->GetCellGraphic(3, 3)->CellType, grid::ctCheckBox);
    EXPECT_TRUE(b->GetCellGraphic(3, 3)->CellBoolean);
    ASSERT_NE(b->GetCellGraphic(2, 4), nullptr);
    EXPECT_EQ(b->GetCellGraphic(2, 4)->Options, QStringList({"eins", "zwei"}));
    EXPECT_EQ(b->GetCellGraphic(2, 4)->CellIndex, 1);
    ASSERT_NE(b->GetCellGraphic(3, 4), nullptr);
    // Both sides are converted to ARGB32 so that only the pixels are compared, whatever format the
    // pasted picture is stored in.
    EXPECT_EQ(b->GetCellGraphic(3, 4)->Picture.convertToFormat(QImage::Format_ARGB32),
              testImage(qRgb(1, 2, 3), qRgb(200, 100, 50)));
    ASSERT_NE(b->GetCellGraphic(4, 4), nullptr);
    EXPECT_EQ(b->GetCellGraphic(4, 4)->Picture.convertToFormat(QImage::Format_ARGB32),
              testImage(qRgba(9, 8, 7, 128), qRgb(0, 0, 255)));

    // Pasted into its own grid, the copy origin comes along.
    EXPECT_EQ(a->PasteFromClipboardAt(0, 0), 6);
    EXPECT_EQ(a->origin, QPoint(1, 1));
}

TEST(CellForm, BlocksLandWhereTheyArePasted)
{
    // An empty top-left cell and an empty text after "abc".
    auto a = fmtGrid(4, 4);
    a->SetCells(2, 1, "abc");
    a->GetCellProperties(3, 1)->SetBrushColor(0x123456);
    QBuffer buf;
    buf.setData(block(*a, tk::TGridRect{1, 1, 3, 1}));
    buf.open(QIODevice::ReadOnly);
    auto b = fmtGrid(6, 6);
    b->SetCells(3, 3, "old");
    // The block's three cells of row 1 land in columns 0 to 2 of row 3: the empty text overwrites,
    // "abc" goes to column 1, and column 3's "old" lies outside the block and stays.
    b->ReadCellsFromStream(QPoint(0, 3), buf);
    EXPECT_EQ(row(*b, 3), QStringList({"", "abc", "", "old", "", ""}));
    // The brush colour of source cell (3,1) moves with its block position to (2,3).
    ASSERT_NE(b->CellPropertiesOrNull(2, 3), nullptr);
    EXPECT_EQ(b->CellPropertiesOrNull(2, 3)->BrushColor(), 0x123456u);

    // A row past 65,535 keeps its place.
    auto big = fmtGrid(2, 70001);
    big->SetCells(1, 70000, "far");
    buf.close();
    // Rows 69,999 and 70,000 are read at row 1, so "far" from row 70,000 lands on row 2.
    buf.setData(block(*big, tk::TGridRect{1, 69999, 1, 70000}));
    buf.open(QIODevice::ReadOnly);
    auto c = fmtGrid(2, 4);
    c->ReadCellsFromStream(QPoint(1, 1), buf);
    EXPECT_EQ(column(*c, 1), QStringList({"", "", "far", ""}));
}

TEST(CellForm, FullGridComesBackInPlace)
{
    auto a = fmtGrid(3, 3);
    // The fixed corner cell is written to the grid but not stored in the block, and it is never
    // checked after the read.
    a->StoreFixedCells = false;
    a->SetFixedRows(1);
    a->SetFixedCols(1);
    a->SetCells(0, 0, "corner");
    a->SetCells(1, 1, "x");
    a->SetCells(2, 2, "y");
    a->SetColWidths(2, 77);
    a->SetRowHeights(2, 33);
    QBuffer buf;
    buf.setData(block(*a, tk::TGridRect{1, 1, 2, 2}));
    buf.open(QIODevice::ReadOnly);
    auto b = fmtGrid(5, 5);
    b->SetFixedRows(1);
    b->SetFixedCols(1);
    b->SetCells(4, 4, "gone");
    // The block holds every non-fixed cell of the source, so the target position (3,3) is ignored:
    // the grid takes the source's size and fixed rows and columns, and the cells come back at
    // (1,1) to (2,2).
    const tk::TGridRect placed = b->ReadCellsFromStream(QPoint(3, 3), buf);
    EXPECT_EQ(placed, (tk::TGridRect{1, 1, 2, 2}));
    EXPECT_EQ(b->ColCount(), 3);
    EXPECT_EQ(b->RowCount(), 3);
    EXPECT_EQ(b->FixedRows(), 1);
    EXPECT_EQ(b->FixedCols(), 1);
    EXPECT_EQ(b->Cells(1, 1), "x");
    EXPECT_EQ(b->Cells(2, 2), "y");
    EXPECT_EQ(b->ColWidths(2), 77);
    EXPECT_EQ(b->RowHeights(2), 33);
}

TEST(CellForm, DamagedBlocksNeverCrash)
{
    auto a = fmtGrid(3, 3);
    a->SetCells(0, 0, "a");
    a->GetCellProperties(1, 1)->FontName = "Serif";
    addGraphic(*a, 2, 2, grid::ctBitmap, [](grid::TCellGraphic& g) {
        g.Picture = testImage(qRgb(1, 1, 1), qRgb(2, 2, 2));
        g.CellCreated = true;
    });
    const QByteArray whole = block(*a, tk::TGridRect{0, 0, 2, 2});
    // Every strict prefix of the block, from empty to one byte short, is read into a fresh grid;
    // exceptions derived from std::exception are accepted, and only a crash fails the test.
    for (qsizetype n = 0; n < whole.size(); ++n) {
        auto b = fmtGrid(3, 3);
        QBuffer buf;
        buf.setData(whole.left(n));
        buf.open(QIODevice::ReadOnly);
        try {
            b->ReadCellsFromStream(QPoint(0, 0), buf);
        } catch (const std::exception&) {
        }
    }

    // A header of 2^31 rows is refused as damaged before anything changes.
    auto b = fmtGrid(3, 3);
    b->SetCells(1, 1, "kept");
    QByteArray bad = block(*a, tk::TGridRect{0, 0, 0, 0});
    {
        QBuffer in;
        in.setData(bad);
        in.open(QIODevice::ReadOnly);
        qsizetype pos = 0;
        // ReadComponent decodes the leading header object and advances pos past it, so the header
        // can be rewritten and the rest of the block appended unchanged.
        std::unique_ptr<QObject> header(tk::ReadComponent(bad, pos));
        header->setProperty("RowCount", int(0x7FFFFFFF));
        header->setProperty("FullGrid", true);
        bad = tk::WriteComponent(header.get()) + bad.mid(pos);
    }
    QBuffer buf;
    buf.setData(bad);
    buf.open(QIODevice::ReadOnly);
    // The damaged header must throw EDamagedData, and the following checks confirm that the grid's
    // row count and cells are still as before.
    EXPECT_THROW(b->ReadCellsFromStream(QPoint(0, 0), buf), grid::EDamagedData);
    EXPECT_EQ(b->RowCount(), 3);
    EXPECT_EQ(b->Cells(1, 1), "kept");
}

TEST(CellForm, GraphicWithoutItsOwnObjectIsLeftOut)
{
    auto a = fmtGrid(2, 2);
    // Unlike the graphics in the other tests, this bitmap does not have CellCreated set.
    addGraphic(*a, 1, 1, grid::ctBitmap, [](grid::TCellGraphic& g) { g.Picture = testImage(1, 2); });
    a->SetCells(0, 1, "after");
    QBuffer buf;
    buf.setData(block(*a, tk::TGridRect{0, 1, 1, 1}));
    buf.open(QIODevice::ReadOnly);
    auto b = fmtGrid(2, 2);
    // Source row 1 lands on row 0: (0,1) goes to (0,0) and (1,1) to (1,0).
    b->ReadCellsFromStream(QPoint(0, 0), buf);
    EXPECT_EQ(b->Cells(0, 0), "after");
    // The target cell still gets properties, but no graphic, while the text beside it arrives
    // intact.
    ASSERT_NE(b->CellPropertiesOrNull(1, 0), nullptr);
    EXPECT_EQ(b->GetCellGraphic(1, 0), nullptr);
}
