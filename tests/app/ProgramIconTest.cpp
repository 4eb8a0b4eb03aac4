#include "app/ProgramIcon.h"
#include "TestUtil.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <gtest/gtest.h>

TEST(ProgramIcon, ReadOnFirstUseInEverySize)
{
    qlytest::TempDir dir;
    const QString pattern = dir.file("icon-%1.png");
    const QIcon icon = app::LazyPngIcon(pattern, {16, 48, 64});
    EXPECT_TRUE(icon.isNull()) << "none of its files exists yet";
    // The files come after the icon was made: it reads them on first use, not before. The one of
    // 64 is missing and left out.
    const QColor colours[] = {Qt::red, QColor(0, 0, 255, 128)};
    for (int i : {0, 1}) {
        const int size = i == 0 ? 16 : 48;
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(colours[i]);
        ASSERT_TRUE(image.save(pattern.arg(size), "PNG"));
    }
    EXPECT_FALSE(icon.isNull());
    const QIcon copy = icon;
    EXPECT_EQ(copy.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(48, 48)}));
    EXPECT_EQ(icon.pixmap(16, 16).toImage().pixelColor(3, 3), colours[0]);
    EXPECT_EQ(icon.pixmap(48, 48).toImage().pixelColor(10, 10), colours[1]);
    EXPECT_EQ(icon.pixmap(32, 32).size(), QSize(32, 32)) << "a size between is scaled from the next larger one";
}

TEST(ProgramIcon, LargeSizesAreChosenAndScaledAsFromEveryPicture)
{
    // Pictures above 64 pixels are read for each request rather than kept: each size still
    // comes from the picture the icon of all of them would take.
    qlytest::TempDir dir;
    const QString pattern = dir.file("icon-%1.png");
    const QList<int> sizes{16, 64, 128, 256};
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    for (int i = 0; i < sizes.size(); ++i) {
        QImage image(sizes[i], sizes[i], QImage::Format_ARGB32);
        image.fill(colours[i]);
        ASSERT_TRUE(image.save(pattern.arg(sizes[i]), "PNG"));
    }
    const QIcon icon = app::LazyPngIcon(pattern, sizes);
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(64, 64), QSize(128, 128), QSize(256, 256)}));
    const struct {
        int asked;
        QColor colour;
    } cases[] = {{16, colours[0]}, {40, colours[1]}, {64, colours[1]}, {100, colours[2]},
                 {128, colours[2]}, {200, colours[3]}, {256, colours[3]}, {300, colours[3]}};
    for (const auto& c : cases) {
        const QPixmap pm = icon.pixmap(c.asked, c.asked);
        EXPECT_EQ(pm.size(), QSize(std::min(c.asked, 256), std::min(c.asked, 256))) << c.asked;
        EXPECT_EQ(pm.toImage().pixelColor(pm.width() / 2, pm.height() / 2), c.colour) << c.asked;
        EXPECT_EQ(icon.actualSize(QSize(c.asked, c.asked)), pm.size()) << c.asked;
    }
    // Painted into a large rectangle, the large picture is used.
    QImage canvas(128, 128, QImage::Format_ARGB32);
    canvas.fill(Qt::black);
    {
        QPainter p(&canvas);
        icon.paint(&p, QRect(0, 0, 128, 128));
    }
    EXPECT_EQ(canvas.pixelColor(64, 64), colours[2]);
}
