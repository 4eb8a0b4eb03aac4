// Cursor zones over the headers, the select-all corner and the selection handle, the grid's own
// cursors and the pan glyphs.
#include "InputFixture.h"
#include "grid/GridCursors.h"

#include <QApplication>
#include <QBitmap>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

using namespace grid;
using namespace inputtest;

namespace {

// A shown fruit grid with column sizing, all three header selections, the selection rectangle and
// its resizer on, and cells 2..3 by rows 2..4 selected, so the resizer handle sits at the
// bottom-right of cell (3, 4).
struct Zones {
    std::unique_ptr<TZedEzeravIvur> grid = fruitGrid();
    Zones()
    {
        parkPointer();
        grid->resize(420, 300);
        // Column sizing makes the header's column border a sizing zone, which the tests expect to
        // report czNone and keep the split cursor.
        grid->SetGridOptions(grid->GridOptions() | tk::goColSizing);
        TMouseActions* ma = grid->MouseActions();
        // These three flags give the corner, column header and row header their zones;
        // OptionsOffAndNodeRowsGiveNoZone clears them and expects czNone everywhere.
        ma->AllSelect = true;
        ma->RowSelect = true;
        ma->ColSelect = true;
        // Without the selection rectangle there is no handle zone, as
        // OptionsOffAndNodeRowsGiveNoZone checks.
        grid->SetSelectionRectangle(true);
        grid->SetSelectionResizer(true);
        grid->SetSelection(tk::TGridRect{2, 2, 3, 4});
        grid->show();
    }
    QWidget* vp() const { return grid->viewport(); }
    // Centre of cell (c, r) in viewport coordinates, where the tests move and press the mouse.
    QPoint mid(int c, int r) const { return grid->CellRect(c, r).center(); }
};

// Cursors are compared by their rendered pixmap as an image.
QImage cursorImage(const QCursor& c) { return c.pixmap().toImage(); }

// The grid cursor the viewport shows, 0 for none of them.
int shownGridCursor(QWidget* w)
{
    // Returns 0 for any non-bitmap shape, such as the arrow or split cursor, the id whose image
    // and hot spot both match, and -1 for a bitmap cursor matching none; 8009 is left out because
    // GridCursor(8009) is an arrow.
    const QCursor c = w->cursor();
    if (c.shape() != Qt::BitmapCursor)
        return 0;
    for (int id : {8000, 8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008, 8010, 8011, 8012})
        if (cursorImage(c) == cursorImage(GridCursor(id)) && c.hotSpot() == GridCursor(id).hotSpot())
            return id;
    return -1;
}

} // namespace

TEST(CursorZones, ZoneAndCursorByPointer)
{
    Zones z;
    // The handle's pixels run back five from the bottom-right of this cell: bottomRight() - (5, 5)
    // is still inside, while six pixels left or up is not.
    const QRect handleCell = z.grid->CellRect(3, 4);
    const QRect header2 = z.grid->CellRect(2, 0);
    struct Case {
        const char* what;
        QPoint at;
        int zone;
        int cursor;
    } cases[] = {
        {"corner", z.mid(0, 0), czSelectAll, 8012},
        {"column header", z.mid(2, 0), czColHeader, 8011},
        {"column border in the header", QPoint(header2.right() + 1, header2.center().y()), czNone, 0},
        {"row header", z.mid(0, 3), czRowHeader, 8010},
        {"normal cell", z.mid(2, 2), czNone, 0},
        {"handle, bottom-right pixel", handleCell.bottomRight(), czResizer, 8012},
        {"handle, top-left pixel", handleCell.bottomRight() - QPoint(5, 5), czResizer, 8012},
        {"left of the handle", handleCell.bottomRight() - QPoint(6, 0), czNone, 0},
        {"above the handle", handleCell.bottomRight() - QPoint(0, 6), czNone, 0},
    };
    for (const Case& c : cases) {
        QTest::mouseMove(z.vp(), c.at);
        EXPECT_EQ(z.grid->CursorZone(), c.zone) << c.what;
        EXPECT_EQ(shownGridCursor(z.vp()), c.cursor) << c.what;
    }
    // The border keeps the toolkit's split cursor.
    QTest::mouseMove(z.vp(), QPoint(header2.right() + 1, header2.center().y()));
    EXPECT_EQ(z.vp()->cursor().shape(), Qt::SplitHCursor);
    // The own cursor comes back off the zones.
    QTest::mouseMove(z.vp(), z.mid(0, 0));
    QTest::mouseMove(z.vp(), z.mid(1, 1));
    EXPECT_EQ(z.vp()->cursor().shape(), Qt::ArrowCursor);
}

TEST(CursorZones, OptionsOffAndNodeRowsGiveNoZone)
{
    Zones z;
    z.grid->SetSelectionRectangle(false);
    QTest::mouseMove(z.vp(), z.grid->CellRect(3, 4).bottomRight());
    EXPECT_EQ(z.grid->CursorZone(), czNone);   // the handle needs the selection rectangle
    // After AddNode(5, 2), the header of row 5 gives no zone while row 3's header still does.
    z.grid->AddNode(5, 2);
    QTest::mouseMove(z.vp(), z.mid(0, 5) + QPoint(0, 2));
    EXPECT_EQ(z.grid->CursorZone(), czNone);   // a node row's header
    QTest::mouseMove(z.vp(), z.mid(0, 3));
    EXPECT_EQ(z.grid->CursorZone(), czRowHeader);
    // With all header selections off, the column header, row header and corner all give czNone and
    // no grid cursor.
    z.grid->MouseActions()->RowSelect = false;
    z.grid->MouseActions()->ColSelect = false;
    z.grid->MouseActions()->AllSelect = false;
    for (QPoint p : {z.mid(2, 0), z.mid(0, 3), z.mid(0, 0)}) {
        QTest::mouseMove(z.vp(), p);
        EXPECT_EQ(z.grid->CursorZone(), czNone);
        EXPECT_EQ(shownGridCursor(z.vp()), 0);
    }
}

TEST(CursorZones, HeaderPressSelectsOnlyInsideItsZone)
{
    Zones z;
    z.grid->SetSelectionResizer(false);
    const QRect header2 = z.grid->CellRect(2, 0);
    // On the border the press sizes the column; the selection stays.
    QTest::mousePress(z.vp(), Qt::LeftButton, {}, QPoint(header2.right(), header2.center().y()));
    QTest::mouseRelease(z.vp(), Qt::LeftButton, {}, QPoint(header2.right(), header2.center().y()));
    EXPECT_EQ(z.grid->Selection(), (tk::TGridRect{2, 2, 3, 4}));
    QTest::mouseClick(z.vp(), Qt::LeftButton, {}, z.mid(2, 0));
    // A click inside column 2's header selects the whole column, here rows 1 to 9.
    EXPECT_EQ(z.grid->Selection(), (tk::TGridRect{2, 1, 2, 9}));
    EXPECT_EQ(z.grid->CursorZone(), czNone);   // reset by the release
}

TEST(GridCursors, OwnDrawingsLoad)
{
    // Each of the twelve ids must load as a distinct 32 x 32 bitmap, checked against every image
    // seen before it.
    std::vector<QImage> seen;
    for (int id : {8000, 8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008, 8010, 8011, 8012}) {
        const QCursor c = GridCursor(id);
        ASSERT_EQ(c.shape(), Qt::BitmapCursor) << id;
        const QImage img = cursorImage(c);
        EXPECT_EQ(img.size(), QSize(32, 32)) << id;
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0) << id;                                          // transparent ground
        EXPECT_EQ(img.pixelColor(c.hotSpot()), QColor(Qt::black)) << id;   // the dot, or the arrow's tip
        for (const QImage& other : seen)
            EXPECT_NE(img, other) << id;
        seen.push_back(img);
    }
    // 8009 falls back to the plain arrow, which is why the id lists skip it.
    EXPECT_EQ(GridCursor(8009).shape(), Qt::ArrowCursor);
    // The arguments are the signs of the pan direction: (0, 0) gives the resting cursor 8000, (1,
    // 0) gives 8003, (-1, -1) gives 8006.
    EXPECT_EQ(PanCursorId(0, 0), 8000);
    EXPECT_EQ(PanCursorId(0, 1), 8001);
    EXPECT_EQ(PanCursorId(-1, 0), 8002);
    EXPECT_EQ(PanCursorId(1, 0), 8003);
    EXPECT_EQ(PanCursorId(0, -1), 8004);
    EXPECT_EQ(PanCursorId(1, -1), 8005);
    EXPECT_EQ(PanCursorId(-1, -1), 8006);
    EXPECT_EQ(PanCursorId(1, 1), 8007);
    EXPECT_EQ(PanCursorId(-1, 1), 8008);

    // Each pan glyph is 32 x 32 with a transparent corner, a black centre dot and an opaque pixel
    // on its disc at (16, 26).
    for (const char* name : {"INTLI1", "INTLI2", "INTLI3"}) {
        const QPixmap pm = PanGlyph(name);
        ASSERT_FALSE(pm.isNull()) << name;
        EXPECT_EQ(pm.size(), QSize(32, 32));
        const QImage img = pm.toImage();
        EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0) << name;     // the ground is cut away
        EXPECT_EQ(img.pixelColor(16, 16), QColor(Qt::black)) << name;   // the dot stays
        EXPECT_EQ(img.pixelColor(16, 26).alpha(), 255) << name;  // and the disc
    }
    // An unknown glyph name gives a null pixmap.
    EXPECT_TRUE(PanGlyph("INTLI4").isNull());

    // A sheet of all of them for looking at.
    QPixmap sheet(12 * 40, 2 * 40);
    sheet.fill(QColor(200, 220, 240));
    QPainter p(&sheet);
    int i = 0;
    for (int id : {8000, 8001, 8002, 8003, 8004, 8005, 8006, 8007, 8008, 8010, 8011, 8012})
        p.drawPixmap(4 + 40 * i++, 4, GridCursor(id).pixmap());
    i = 0;
    for (const char* name : {"INTLI1", "INTLI2", "INTLI3"})
        p.drawPixmap(4 + 40 * i++, 44, PanGlyph(name));
    p.end();
    saveShot(sheet.scaled(sheet.size() * 3), "grid-cursors.png");
}

TEST(GridCursors, PanCursorFollowsTheDirectionAndTheGlyphStandsAtTheOrigin)
{
    Zones z;
    z.grid->IntelliPan = ipBoth;
    z.grid->FocusCell(2, 4, true);
    const QPoint origin = z.mid(2, 4);
    // A middle press with ipBoth starts panning: the resting cursor 8000 shows and the 32 x 32
    // glyph widget is centred on the press point.
    QTest::mousePress(z.vp(), Qt::MiddleButton, {}, origin);
    ASSERT_TRUE(z.grid->Panning());
    EXPECT_EQ(shownGridCursor(z.vp()), 8000);
    ASSERT_NE(z.grid->PanGlyphWidget(), nullptr);
    EXPECT_TRUE(z.grid->PanGlyphWidget()->isVisible());
    EXPECT_EQ(z.grid->PanGlyphWidget()->geometry(), QRect(origin - QPoint(16, 16), QSize(32, 32)));
    saveShot(z.grid->grab(), "pan-glyph.png");
    struct Step {
        QPoint offset;
        int cursor;
    } steps[] = {{{50, 0}, 8003}, {{-50, -50}, 8006}, {{0, 40}, 8001}, {{40, 40}, 8007}, {{3, -4}, 8000}};
    for (const Step& s : steps) {
        z.grid->PanTick(origin + s.offset);
        EXPECT_EQ(shownGridCursor(z.vp()), s.cursor) << s.offset.x() << "," << s.offset.y();
    }
    // Escape ends panning, hides the glyph and takes the grid cursor off the viewport.
    QTest::keyClick(z.grid.get(), Qt::Key_Escape);
    EXPECT_FALSE(z.grid->Panning());
    EXPECT_FALSE(z.grid->PanGlyphWidget()->isVisible());
    EXPECT_EQ(shownGridCursor(z.vp()), 0);
}
