#include "app/ProgramIcon.h"
#include "TestUtil.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <gtest/gtest.h>
#include <span>
#include <vector>

TEST(ProgramIcon, CompiledPixelsAreThoseOfTheCommittedPictures)
{
    // The pixels in the program are made from share/icons at build time: every size the window
    // system is handed, each pixel as the toolkit decodes the PNG (straight alpha).
    QList<int> sizes;
    for (const app::TRawIconSize& size : app::ProgramIconPixels()) {
        sizes.append(size.Size);
        QImageReader reader(QStringLiteral(QLY_ICON_DIR "/quillory-%1.png").arg(size.Size), "png");
        const QImage png = reader.read().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(png.size(), QSize(size.Size, size.Size)) << reader.errorString().toStdString();
        int differing = 0;
        for (int y = 0; y < size.Size; ++y)
            for (int x = 0; x < size.Size; ++x)
                differing += png.pixel(x, y) != size.Pixels[y * size.Size + x];
        EXPECT_EQ(differing, 0) << "size " << size.Size;
    }
    EXPECT_EQ(sizes, (QList<int>{16, 24, 32, 48, 64, 128}));
}

TEST(ProgramIcon, PixmapsHoldThePixelsUnconvertedInEverySize)
{
    // A translucent colour that premultiplying alpha would not give back (0x33 at alpha 0x40
    // comes back as 0x34), beside an opaque one and a clear one.
    const quint32 translucent = 0x40336699u;
    std::vector<quint32> small(16 * 16, 0xffcc0000u);
    small[0] = 0x00000000u;
    std::vector<quint32> large(48 * 48, translucent);
    const app::TRawIconSize sizes[] = {{16, small.data()}, {48, large.data()}};

    EXPECT_TRUE(app::RawPixelIcon({}).isNull());
    const QIcon icon = app::RawPixelIcon(sizes);
    ASSERT_FALSE(icon.isNull());
    const QIcon copy = icon;
    EXPECT_EQ(copy.availableSizes(), (QList<QSize>{QSize(16, 16), QSize(48, 48)}));

    const QImage large48 = icon.pixmap(48, 48).toImage();
    EXPECT_EQ(large48.format(), QImage::Format_ARGB32) << "the form the window system's icon property takes";
    EXPECT_EQ(large48.pixel(10, 10), translucent);
    EXPECT_EQ(large48.constBits(), reinterpret_cast<const uchar*>(large.data())) << "the pixels were copied";
    const QImage small16 = icon.pixmap(16, 16).toImage();
    EXPECT_EQ(small16.pixel(0, 0), 0x00000000u);
    EXPECT_EQ(small16.pixel(5, 5), 0xffcc0000u);
    EXPECT_EQ(icon.pixmap(32, 32).size(), QSize(32, 32)) << "a size between is scaled from the next larger one";
    EXPECT_EQ(qAlpha(icon.pixmap(32, 32).toImage().pixel(16, 16)), 0x40);
}

TEST(ProgramIcon, TheWindowSystemGetsEverySizeOfTheProgram)
{
    for (const char* tool : {"xvfb-run", "xdotool", "xprop"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    // The program on a display of its own (a copy in a folder of its own, where its database lands):
    // once its window is shown, the icon property the window system and task switchers read is
    // taken as numbers, and the program is ended as the system ends it.
    qlytest::TempDir dir;
    const QString program = dir.file("quillory");
    ASSERT_TRUE(QFile::copy(QStringLiteral(QLY_PROGRAM), program));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.insert("XDG_CONFIG_HOME", dir.file("config"));
    env.insert("XDG_DATA_HOME", dir.file("data"));
    p.setProcessEnvironment(env);
    p.start("xvfb-run", {"-a", "sh", "-c",
                         "QT_QPA_PLATFORM=xcb \"$0\" & pid=$!; "
                         "wid=$(timeout 60 xdotool search --sync --onlyvisible --pid $pid --name '^Quillory$' | head -n 1); "
                         "xprop -id \"$wid\" -f _NET_WM_ICON 32c _NET_WM_ICON; kill -TERM $pid; wait $pid",
                         program});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QByteArray out = p.readAllStandardOutput();
    const qsizetype eq = out.indexOf('=');
    ASSERT_GT(eq, 0) << out.toStdString() << p.readAllStandardError().toStdString();
    std::vector<quint32> property;
    for (const QByteArray& number : out.mid(eq + 1).split(','))
        property.push_back(number.trimmed().toUInt());

    // The property holds, for each size, its width, its height and its pixels in straight alpha.
    QList<int> sizes;
    for (size_t at = 0; at + 2 <= property.size();) {
        const quint32 size = property[at];
        ASSERT_EQ(property[at + 1], size);
        ASSERT_LE(at + 2 + size * size, property.size());
        const std::span<const quint32> pixels(property.data() + at + 2, size * size);
        at += 2 + size * size;
        sizes.append(int(size));
        for (const app::TRawIconSize& own : app::ProgramIconPixels()) {
            if (own.Size == int(size)) {
                EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), own.Pixels)) << "size " << size;
            }
        }
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (QList<int>{16, 24, 32, 48, 64, 128}));
}
