// Cell graphics: their layout, radio clicks, data check boxes, transparent bitmaps under the
// selection, progress cells without a number and the shared row check box.
#include "grid/ZodUvuz.h"
#include "platform/grid/GridColors.h"

#include <QApplication>
#include <QImage>
#include <gtest/gtest.h>

using namespace grid;

namespace {

struct Grid {
    TZedEzeravIvur g;
    Grid()
    {
        g.SetColCount(5);
        g.SetRowCount(8);
        for (int c = 0; c < 5; ++c)
            g.SetColWidths(c, 80);
        g.SetDefaultRowHeight(24);
        g.resize(420, 230);
    }
    TCellGraphic* add(int col, int row, TCellType type)
    {
        TCellGraphic* gr = g.CreateCellGraphic(col, row);
        gr->CellType = type;
        return gr;
    }
};

// An image list that the grid can refer to.
class ImageListObject : public QObject, public tk::TImageList {
public:
    ImageListObject() : tk::TImageList(16, 16) {}
};

} // namespace

// Each case gives the graphic of cell (1,1) the same picture, index, image and boolean settings.
// Only the type and whether an image list is set then decide the reported size and whether the
// cell's text stays visible.
TEST(GridGraphics, LayoutTable)
{
    Grid t;
    ImageListObject images;
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::red);
    images.Add(img);
    struct Case {
        TCellType type;
        bool withImages;
        QSize size;
        bool textVisible;
    } cases[] = {
        {ctBitmap, false, QSize(10, 7), true},      {ctCheckBox, false, QSize(15, 15), true},
        {ctDataCheckBox, false, QSize(15, 15), false}, {ctVirtCheckBox, false, QSize(15, 15), false},
        {ctRadio, false, QSize(0, 0), false},       {ctProgress, false, QSize(0, 0), false},
        {ctRotated, false, QSize(0, 0), false},     {ctImageList, false, QSize(0, 0), true},
        {ctImageList, true, QSize(16, 16), true},   {ctDataImage, true, QSize(16, 16), false},
        {ctDataImage, false, QSize(0, 0), true},    {ctProgressPie, false, QSize(20, 20), true},
        {ctButton, false, QSize(30, 12), true},     {ctImages, true, QSize(48, 16), true},
        {ctComment, false, QSize(0, 0), true},
    };
    for (const Case& c : cases) {
        // The image list is switched per case: ctImageList reports 0 x 0 without a list and 16 x
        // 16 with one, while ctDataImage without a list reports 0 x 0 and keeps the text visible.
        t.g.SetGridImages(c.withImages ? &images : nullptr);
        // Each case creates a new graphic for the same cell; the layout check below expects
        // exactly this newest pointer back.
        TCellGraphic* gr = t.add(1, 1, c.type);
        // In this table only ctBitmap reports the picture's own 10 x 7 size.
        gr->Picture = QImage(10, 7, QImage::Format_RGB32);
        // ctButton takes its width from the low 16 bits of CellIndex and its height from the high
        // bits: 30 | (12 << 16) yields the expected 30 x 12.
        gr->CellIndex = c.type == ctButton ? (30 | (12 << 16)) : 0;
        // Three entries, each index 0 into the one-image list: ctImages reports them side by side,
        // 3 x 16 = 48 wide and 16 high.
        gr->Images = {0, 0, 0};
        gr->CellBoolean = true;
        TCellVAlign va;
        TCellHAlign ha;
        bool visible = true;
        // Both start at -1, so a reported 0 x 0 shows that the layout call wrote both values.
        int w = -1, h = -1;
        // The height reference comes before the width in the argument list.
        EXPECT_EQ(t.g.GetCellGraphicLayout(1, 1, va, ha, visible, h, w), gr);
        EXPECT_EQ(QSize(w, h), c.size) << int(c.type);
        EXPECT_EQ(visible, c.textVisible) << int(c.type);
    }
    // The last case left a ctComment graphic. Removing it by kind succeeds, after which a plain
    // RemoveCellGraphic finds nothing and returns false, and the cell reads as ctEmpty.
    EXPECT_TRUE(t.g.RemoveCellGraphicOfKind(1, 1, ctComment));
    EXPECT_FALSE(t.g.RemoveCellGraphic(1, 1));
    EXPECT_EQ(t.g.GetCellType(1, 1), ctEmpty);
    // A negative column reads as ctEmpty and does not fail.
    EXPECT_EQ(t.g.GetCellType(-1, 1), ctEmpty);
}

// Column 1 is widened to 90 and row 1 to 30, so the whole-cell alignment and the progress bar
// below report exactly these numbers.
TEST(GridGraphics, SizesForAutoSizingAndPrinting)
{
    Grid t;
    t.g.SetColWidths(1, 90);
    t.g.SetRowHeights(1, 30);
    TCellGraphic* gr = t.add(1, 1, ctBitmap);
    gr->Picture = QImage(10, 7, QImage::Format_RGB32);
    QSize s;
    // A bitmap beside no text counts whole; over a text (default alignments) it adds nothing.
    t.g.CellGraphicSize(1, 1, s);
    EXPECT_EQ(s, QSize(10, 7));
    t.g.SetCells(1, 1, QStringLiteral("Text"));
    t.g.CellGraphicSize(1, 1, s);
    EXPECT_EQ(s, QSize(0, 0));
    // Placed before the text, the bitmap counts its width of 10 but no height.
    gr->CellHAlign = haBeforeText;
    t.g.CellGraphicSize(1, 1, s);
    EXPECT_EQ(s, QSize(10, 0));
    // vaFull stretches it over the row, so the height becomes the row's 30.
    gr->CellVAlign = vaFull;
    t.g.CellGraphicSize(1, 1, s);
    EXPECT_EQ(s, QSize(10, 30));
    // Printing counts bitmaps whole and has no whole-cell alignment.
    t.g.CellGraphicSizeScaled(1, 1, s, 2.0, 100, 100);
    EXPECT_EQ(s, QSize(10, 7));
    // A stretched picture fills the available area less its margin, divided by the scale.
    gr->CellType = ctPicture;
    gr->Picture = QImage(40, 20, QImage::Format_RGB32);
    gr->CellAngle = 1;
    gr->CellIndex = 4;
    t.g.CellGraphicSizeScaled(1, 1, s, 2.0, 104, 204);
    // The expected 100 x 50 keeps the picture's 2:1 aspect within the area passed as 104 x 204.
    EXPECT_EQ(s, QSize(100, 50));
    gr->CellType = ctProgress;
    t.g.CellGraphicSizeScaled(1, 1, s, 2.0, 100, 100);
    // A progress cell reports the whole 90 x 30 cell, not the 100 x 100 passed.
    EXPECT_EQ(s, QSize(90, 30));
}

TEST(GridGraphics, RotatedTextRunsUpwards)
{
    Grid t;
    // A 90-pixel row gives the turned word room to stand upright.
    t.g.SetRowHeights(1, 90);
    t.g.SetCells(1, 1, QStringLiteral("Drehung"));
    t.add(1, 1, ctRotated)->CellAngle = 90;
    // Moving the current row to 3 keeps the current-cell look out of cell (1,1), so the dark
    // pixels there come from the text alone.
    t.g.SetRow(3);
    const QImage img = t.g.PaintToImage();
    if (qEnvironmentVariableIsSet("QLY_SHOTS"))   // a picture to look at, on request
        img.save(QStringLiteral("/tmp/gridpaint-rotated.png"));
    const QRect r = t.g.CellRect(1, 1);
    // The bounding box of all dark pixels, grown one pixel at a time by the union operator.
    QRect ink;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(img.pixel(x, y)) < 100)
                ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    // Upright text would be wider than tall, so ink more than twice as tall as wide shows the
    // turn.
    EXPECT_GT(ink.height(), 2 * ink.width());
    // The ink's height is close to the word's horizontal advance, 6 pixels below it at most.
    EXPECT_GT(ink.height(), QFontMetrics(t.g.font()).horizontalAdvance(QStringLiteral("Drehung")) - 6);
}

TEST(GridGraphics, RadioClicksInsideAndOnABoundary)
{
    Grid t;
    TCellGraphic* gr = t.add(2, 2, ctRadio);
    gr->Options = {QStringLiteral("eins"), QStringLiteral("zwei"), QStringLiteral("drei")};
    gr->CellIndex = -1;
    gr->CellBoolean = true; // side by side
    // -2 is a value no click reports here, so an unchanged value means OnRadioClick was not
    // called.
    int clicked = -2;
    t.g.OnRadioClick = [&](QObject*, int, int, int idx) { clicked = idx; };
    const QFontMetrics fm(t.g.font());
    const int end0 = fm.horizontalAdvance(QStringLiteral("eins")) + 16; // item size 16 for csWinXP
    // ClickRadioItem takes Y before X. X = end0 + 3 lies just past the first item's end, so item 1
    // is hit and its caption "zwei" becomes the cell text.
    t.g.ClickRadioItem(2, 2, 5, end0 + 3);
    EXPECT_EQ(clicked, 1);
    EXPECT_EQ(t.g.Cells(2, 2), QStringLiteral("zwei"));
    clicked = -2;
    t.g.ClickRadioItem(2, 2, 5, end0); // exactly on the boundary: neither item
    EXPECT_EQ(clicked, -2);
    EXPECT_EQ(t.g.Cells(2, 2), QStringLiteral("zwei"));

    // Stacked, with an index: the item under Y is chosen, the text stays.
    gr->CellBoolean = false;
    gr->CellIndex = 0;
    // Each stacked item is as tall as the larger of the 16-pixel item and one line of the font, so
    // Y = 2h + 1 lies just inside the third item, index 2.
    const int h = std::max(16, fm.height());
    t.g.ClickRadioItem(2, 2, 2 * h + 1, 4);
    EXPECT_EQ(gr->CellIndex, 2);
    EXPECT_EQ(t.g.Cells(2, 2), QStringLiteral("zwei"));
}

TEST(GridGraphics, DataCheckBoxReadsYAndShowsNoText)
{
    Grid t;
    t.add(1, 1, ctDataCheckBox);
    t.add(1, 2, ctDataCheckBox);
    // "Y" reads as checked. The wide text of row 2 reads as unchecked and would leave ink beside
    // the box if it were painted.
    t.g.SetCells(1, 1, QStringLiteral("Y"));
    t.g.SetCells(1, 2, QStringLiteral("WWWWWW"));
    bool state = false;
    // ASSERT stops the test when no state can be read, because the state value would then mean
    // nothing.
    ASSERT_TRUE(t.g.GetCheckBoxState(1, 1, state));
    EXPECT_TRUE(state);
    ASSERT_TRUE(t.g.GetCheckBoxState(1, 2, state));
    EXPECT_FALSE(state);
    const QImage img = t.g.PaintToImage();
    if (qEnvironmentVariableIsSet("QLY_SHOTS"))   // a picture to look at, on request
        img.save(QStringLiteral("/tmp/gridpaint-checks.png"));
    // Beside the box the cell stays empty.
    const QRect r = t.g.CellRect(1, 2);
    // The area right of the box, 20 pixels in from the left and kept off the cell's edges, must be
    // pure white.
    const QRect rest(r.left() + 20, r.top() + 1, r.width() - 24, r.height() - 3);
    for (int y = rest.top(); y <= rest.bottom(); ++y)
        for (int x = rest.left(); x <= rest.right(); ++x)
            ASSERT_EQ(img.pixel(x, y) | 0xFF000000u, 0xFFFFFFFFu) << x << "," << y;
    // Checked and unchecked boxes differ.
    EXPECT_NE(img.copy(t.g.CellRect(1, 1)), img.copy(t.g.CellRect(1, 2)));
}

TEST(GridGraphics, TransparentBitmapInSelectedRowShowsSelectionColour)
{
    Grid t;
    // Row selection paints the whole current row as selected, so cell (2,3) is painted as selected
    // once row 3 is current.
    t.g.SetGridOptions(t.g.GridOptions() | tk::goRowSelect);
    QImage bmp(8, 8, QImage::Format_RGB32);
    // Every pixel except the black one at (4,4) has this fill colour, and the test expects the
    // selection colour wherever the fill would show.
    bmp.fill(qRgb(255, 0, 255));
    bmp.setPixel(4, 4, qRgb(0, 0, 0));
    TCellGraphic* gr = t.add(2, 3, ctBitmap);
    gr->Picture = bmp;
    gr->CellTransparent = true;
    t.g.SetRow(3); // the selected row; the grid has no focus

    const QImage img = t.g.PaintToImage();
    const QRect r = t.g.CellRect(2, 3);
    // haLeft / vaTop: the bitmap starts one pixel inside the cell's content.
    const QColor expected = tk::ToQColor(0xEACAB6, QApplication::palette());
    EXPECT_EQ(QColor(img.pixel(r.left() + 2, r.top() + 2)), expected);
    // The black pixel at (4,4) inside the bitmap stays black over the selection.
    EXPECT_EQ(QColor(img.pixel(r.left() + 2 + 4, r.top() + 2 + 4)), QColor(Qt::black));
}

TEST(GridGraphics, ProgressCellWithoutNumberDrawsNothing)
{
    Grid t;
    t.add(1, 1, ctProgress);
    t.add(1, 2, ctProgress);
    t.g.SetCells(1, 1, QStringLiteral("abc"));
    t.g.SetCells(1, 2, QStringLiteral("40"));
    // The current row moves to 5, so none of the compared cells is painted as current.
    t.g.SetRow(5);
    QImage img;
    EXPECT_NO_THROW(img = t.g.PaintToImage());
    const QRect r1 = t.g.CellRect(1, 1), r3 = t.g.CellRect(1, 3);
    EXPECT_EQ(img.copy(r1), img.copy(r3)); // like an empty cell
    // The numeric value 40 does paint a bar, so the equality above does not come from a column
    // that is never painted.
    EXPECT_NE(img.copy(t.g.CellRect(1, 2)), img.copy(r3));
}

TEST(GridGraphics, ProgressFormatMustBeOneIntegerConversion)
{
    // A cell's format is handed to printf with an integer: anything else shows "value%".
    Grid a, b;
    for (Grid* t : {&a, &b}) {
        // Both grids get the same CellErrLen and value, so grid a's format text is the only
        // difference.
        t->add(1, 1, ctProgress)->CellErrLen = 100;
        t->g.SetCells(1, 1, QStringLiteral("40"));
        t->g.SetRow(5);
    }
    // A format without exactly one integer conversion must paint exactly as b does, and b has no
    // format.
    a.g.GetCellGraphic(1, 1)->CellText = QStringLiteral("%s%s%n");
    const QRect r = a.g.CellRect(1, 1);
    EXPECT_EQ(a.g.PaintToImage().copy(r), b.g.PaintToImage().copy(r));
    // One integer conversion followed by text changes the painting.
    a.g.GetCellGraphic(1, 1)->CellText = QStringLiteral("%d Stück");
    EXPECT_NE(a.g.PaintToImage().copy(r), b.g.PaintToImage().copy(r));
}

TEST(GridGraphics, DataImageOnlyForAnIndexInTheList)
{
    Grid t;
    ImageListObject images;
    QImage red(16, 16, QImage::Format_RGB32);
    red.fill(Qt::red);
    images.Add(red);
    t.g.SetGridImages(&images);
    const char* texts[] = {"0", "-1", "1", "abc", "2147483647"};
    for (int i = 0; i < 5; ++i) {
        // Only the text "0" with CellIndex 0 names an image in the one-image list; every other
        // case must paint no red, and painting must not throw.
        t.add(1, i + 1, ctDataImage)->CellIndex = i == 4 ? 1 : 0; // the last one overflows an int
        t.g.SetCells(1, i + 1, QString::fromLatin1(texts[i]));
    }
    // The current row moves to 7, away from the sampled rows.
    t.g.SetRow(7);
    QImage img;
    ASSERT_NO_THROW(img = t.g.PaintToImage());
    for (int i = 0; i < 5; ++i) {
        const QRect r = t.g.CellRect(1, i + 1);
        // The point (8,8) inside the cell falls within the 16 x 16 image whenever it is drawn, so
        // it is red for case 0 alone.
        EXPECT_EQ(QColor(img.pixel(r.left() + 8, r.top() + 8)) == QColor(Qt::red), i == 0) << texts[i];
    }
}

TEST(GridGraphics, SharedRowCheckBoxSurvivesRemoval)
{
    Grid t;
    // With both row-select modes on, column 0 yields a ctRowCheckBox graphic without any call to
    // CreateCellGraphic.
    t.g.MouseActions()->SetHotmailRowSelect(true);
    t.g.MouseActions()->SetDisjunctRowSelect(true);
    TCellGraphic* shared = t.g.GetCellGraphicObject(0, 2);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->CellType, ctRowCheckBox);
    EXPECT_EQ(t.g.GetCellType(0, 2), ctRowCheckBox);
    // The shared box is not the cell's own graphic, so removing it reports false.
    EXPECT_FALSE(t.g.RemoveCellGraphic(0, 2));
    // A graphic created on top can be removed, and so can the cell's properties, yet the shared
    // object must still be there afterwards.
    t.g.CreateCellGraphic(0, 2);
    EXPECT_TRUE(t.g.RemoveCellGraphic(0, 2));
    t.g.FreeCellProperties(0, 2);
    // Selecting row 2 refreshes the shared object's CellBoolean, which the checks below read.
    t.g.SetRowSelected(2, true);
    // Still the same object, refreshed from the row mark (ASan catches a freed one).
    EXPECT_EQ(t.g.GetCellGraphicObject(0, 2), shared);
    EXPECT_TRUE(shared->CellBoolean);
    EXPECT_NO_THROW(t.g.PaintToImage());
}
