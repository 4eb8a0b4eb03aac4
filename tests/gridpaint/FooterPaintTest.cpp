// The floating footer under its columns: every footer cell starts and ends where its column does,
// with and without grid lines, scrolled or not.
#include "grid/ZodUvuz.h"
#include "grid/ZodUvuzFooter.h"
#include "grid/footer/FooterPanel.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <gtest/gtest.h>

using namespace grid;

namespace {

// The first and last x in row y whose pixel has the colour, from x0 on; (-1, -1) when none.
std::pair<int, int> run(const QImage& img, int y, QRgb rgb, int x0 = 0)
{
    int first = -1, last = -1;
    for (int x = x0; x < img.width(); ++x) {
        // Both sides are forced opaque, so a grabbed pixel matches on its red, green and blue
        // alone, whatever its alpha.
        if ((img.pixel(x, y) | 0xFF000000u) == (rgb | 0xFF000000u)) {
            if (first < 0)
                first = x;
            last = x;
        } else if (first >= 0) {
            // The search ends with the first run of the colour, so a later area of the same colour
            // further along the row is not joined to it.
            break;
        }
    }
    return {first, last};
}

} // namespace

TEST(FooterPaint, FooterCellsLineUpWithTheirColumns)
{
    // One colour per data column: column col takes colours[col - 1], for columns 1 to 6.
    const QRgb colours[] = {qRgb(230, 40, 40), qRgb(40, 200, 40), qRgb(40, 40, 230), qRgb(230, 200, 40),
                            qRgb(200, 40, 200), qRgb(40, 200, 200)};
    struct Case {
        const char* name;
        tk::TGridOptions lines;
        int leftCol;
    };
    const tk::TGridOptions all = tk::goFixedVertLine | tk::goFixedHorzLine | tk::goVertLine | tk::goHorzLine;
    for (const Case& c : {Case{"lines", all, 1}, Case{"no vertical lines", tk::goFixedHorzLine | tk::goHorzLine, 1},
                          Case{"scrolled", all, 2}}) {
        SCOPED_TRACE(c.name);
        TZedEzeravIvur g;
        g.SetColCount(7);
        g.SetRowCount(6);
        // All four line options are cleared first, so each case has only the lines it names.
        g.SetGridOptions((g.GridOptions() & ~all) | c.lines);
        for (int col = 1; col < 7; ++col)
            g.SetColWidths(col, 50 + 7 * col);
        // The scrolled case gets a narrower grid, so the columns overrun its width and
        // SetLeftCol(2) can move them.
        g.resize(c.leftCol > 1 ? 400 : 520, 220);
        g.FloatingFooter()->SetVisible(true);
        const int last = g.RowCount() - 1;
        for (int col = 1; col < 7; ++col) {
            // TColor takes red in the low byte, then green, then blue: qRgb(230, 40, 40) becomes
            // 230 | 40 << 8 | 40 << 16.
            g.GetCellProperties(col, 2)->SetBrushColor(TColor(qRed(colours[col - 1]) | qGreen(colours[col - 1]) << 8
                                                              | qBlue(colours[col - 1]) << 16));
            g.GetCellProperties(col, last)->SetBrushColor(g.GetCellProperties(col, 2)->BrushColor());
        }
        g.show();
        g.SetLeftCol(c.leftCol);
        QApplication::processEvents();
        ASSERT_EQ(g.LeftCol(), c.leftCol);
        const QImage img = g.grab().toImage();
        if (qEnvironmentVariableIsSet("QLY_SCREENSHOT_DIR"))
            img.save(qEnvironmentVariable("QLY_SCREENSHOT_DIR") + QStringLiteral("/footer-%1.png").arg(c.name));
        QWidget* panel = g.findChild<TFooterPanel*>();
        ASSERT_TRUE(panel && panel->isVisible());
        // CellRect is in viewport coordinates, and this offset turns it into coordinates of the
        // grabbed grid image.
        const QPoint vp = g.viewport()->mapTo(&g, QPoint(0, 0));
        const int cellY = vp.y() + g.CellRect(c.leftCol, 2).center().y();
        const int footerY = panel->mapTo(&g, QPoint(0, panel->height() / 2)).y();
        int checked = 0;
        for (int col = c.leftCol; col < 7; ++col) {
            const QRect cell = g.CellRect(col, 2);
            // Columns cut by the right edge, or within 20 pixels of it, are not compared.
            if (cell.isEmpty() || cell.right() + vp.x() >= img.width() - 20)
                break;
            SCOPED_TRACE(col);
            // Starting 2 pixels left of the cell shows a footer cell that begins too early as a
            // first x below the cell's left.
            const auto above = run(img, cellY, colours[col - 1], vp.x() + cell.left() - 2);
            const auto below = run(img, footerY, colours[col - 1], vp.x() + cell.left() - 2);
            EXPECT_EQ(above.first, vp.x() + cell.left());
            // Comparing the pairs checks both where the footer cell starts and where it ends.
            EXPECT_EQ(below, above) << "footer cell against its column";
            ++checked;
        }
        // Each case must compare at least four columns.
        EXPECT_GE(checked, 4);
    }
}
