// Pictures: GIF frames, files that are no pictures, devices, PNG and WMF, the container and cache.
#include "grid/pictures/GifBlocks.h"
#include "grid/pictures/Pictures.h"
#include "TestPictures.h"

#include <QBuffer>
#include "TestUtil.h"
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace pictures;
using testpictures::rectangleWmf;
using testpictures::threeFrameGif;

namespace {

// Paints pic into target on a white w×h RGB32 canvas, so every non-white pixel afterwards came
// from the picture's Draw.
QImage drawn(const THTMLPicture& pic, int w, int h, const QRect& target)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    pic.Draw(p, target);
    return img;
}

// Unites one-pixel rectangles of every non-white pixel into their bounding box. An all-white image
// leaves a null QRect, which the "draws nothing" checks compare against. For example, ink at (0,0)
// and (6,4) gives QRect(0, 0, 7, 5).
QRect coloured(const QImage& img)
{
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != qRgb(255, 255, 255))
                r |= QRect(x, y, 1, 1);
    return r;
}

} // namespace

TEST(Pictures, GifFramesAreFoundByTheirBlocks)
{
    const QByteArray gif = threeFrameGif();
    // The frame counts below assume this byte sequence occurs in the generated GIF, so its absence
    // stops the test here.
    ASSERT_GE(gif.indexOf(QByteArray::fromHex("21f904")), 0);
    // GifFrames splits the raw bytes on its own, before any THTMLPicture is involved.
    EXPECT_EQ(GifFrames(gif).size(), 3u);
    THTMLPicture pic;
    pic.LoadFromBytes(gif);
    EXPECT_TRUE(pic.IsGIF());
    EXPECT_EQ(pic.GIFFrameCount(), 3);
    // Width and Height give the whole 10×8 screen. The Frame* accessors below give the selected
    // frame's own box and offset.
    EXPECT_EQ(pic.Width(), 10);
    EXPECT_EQ(pic.Height(), 8);
    // Frames are numbered from 1: 2 and 3 are real frames, and 4 is past the last of three.
    pic.SetFrame(2);
    EXPECT_EQ(pic.FrameWidth(), 7);
    EXPECT_EQ(pic.FrameHeight(), 5);
    EXPECT_EQ(pic.FrameOffset(), QPoint(2, 1));
    const QImage img = drawn(pic, 20, 20, QRect(0, 0, 20, 20));
    // The frame is drawn at the target's origin at its own 7×5 size. It is not moved by its (2,1)
    // offset and not stretched to the 20×20 target.
    EXPECT_EQ(coloured(img), QRect(0, 0, 7, 5));
    EXPECT_EQ(img.pixel(3, 2), qRgb(255, 0, 0));
    pic.SetFrame(3);
    EXPECT_EQ(pic.FrameWidth(), 3);
    EXPECT_EQ(drawn(pic, 20, 20, QRect(0, 0, 20, 20)).pixel(1, 1), qRgb(0, 0, 255));
    // A frame the picture lacks draws nothing and raises nothing.
    pic.SetFrame(4);
    EXPECT_EQ(coloured(drawn(pic, 20, 20, QRect(0, 0, 20, 20))), QRect());
    // A GIF cut inside its last frame keeps the frames before it.
    EXPECT_EQ(GifFrames(gif.left(gif.size() - 6)).size(), 2u);
    // Four bytes hold no frame at all: the result is empty and nothing is thrown.
    EXPECT_TRUE(GifFrames("GIF8").empty());
}

TEST(Pictures, ATextFileIsNoPicture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("note.txt");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("Das ist kein Bild.\n");
    f.close();
    THTMLPicture pic;
    // LoadFromFile leaves the picture empty without throwing. LoadFromStream on the same bytes
    // throws EPictureError with the fixed message.
    pic.LoadFromFile(path);
    EXPECT_TRUE(pic.Empty());
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    try {
        pic.LoadFromStream(&again);
        FAIL() << "no error";
    } catch (const EPictureError& e) {
        EXPECT_EQ(e.message(), "Could not load image. Invalid format");
    }
}

TEST(Pictures, DevicesAndFifosReturnAtOnce)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe");
    // mkfifo returns 0 on success. Mode 0600 gives access to the owner only.
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // Endless data and a FIFO without a writer: a reader that opens or reads them blindly never returns.
    qlytest::HangGuard guard("a picture path that is no regular file was opened or read");
    // Four kinds of path that are not regular files: an endless character device, a FIFO with no
    // writer, a directory, and a name that does not exist. Each must leave the picture empty.
    for (const QString& path : {QStringLiteral("/dev/zero"), fifo, dir.path(), dir.filePath("missing.png")}) {
        THTMLPicture pic;
        pic.LoadFromFile(path);
        EXPECT_TRUE(pic.Empty()) << path.toStdString();
        THTMLPicture source;
        // Even when nothing loads, CacheKey keeps the whole source string, prefix included.
        source.LoadFromSource("FILE://" + path);
        EXPECT_TRUE(source.Empty());
        EXPECT_EQ(source.CacheKey, "FILE://" + path);
        TFilePicture file;
        // TFilePicture behaves unlike the THTMLPicture loaders above: SetFilename throws for every
        // one of these paths.
        EXPECT_THROW(file.SetFilename(path), EPictureError);
    }
}

TEST(Pictures, PngAndWmfDrawWhereTheyBelong)
{
    QImage png(32, 16, QImage::Format_RGB32);
    png.fill(Qt::green);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    png.save(&b, "PNG");
    THTMLPicture pic;
    pic.LoadFromBytes(bytes);
    // Without Stretch, the 32×16 PNG keeps its own size at the target's top-left: ink spans (0,0)
    // to (31,15).
    EXPECT_EQ(coloured(drawn(pic, 64, 64, QRect(0, 0, 64, 64))), QRect(QPoint(0, 0), QPoint(31, 15)));
    pic.Stretch = true;
    // With Stretch set, the picture fills the whole 64×32 target.
    EXPECT_EQ(coloured(drawn(pic, 64, 64, QRect(0, 0, 64, 32))), QRect(0, 0, 64, 32));

    THTMLPicture wmf;
    wmf.LoadFromBytes(rectangleWmf());
    EXPECT_EQ(wmf.Width(), 100);
    EXPECT_EQ(wmf.Height(), 60);
    const QImage img = drawn(wmf, 120, 80, QRect(0, 0, 120, 80));
    // The 100×60 metafile is drawn into 120×80, a scale of 1.2 each way. The red area lies near x
    // 10..49 and y 10..29. Pixel (30,20) is inside it; (5,5) and (60,40) are outside. The NEAR
    // checks allow one pixel of rounding at each edge.
    EXPECT_EQ(img.pixel(30, 20), qRgb(255, 0, 0));
    EXPECT_EQ(img.pixel(5, 5), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(60, 40), qRgb(255, 255, 255));
    const QRect red = coloured(img);
    EXPECT_NEAR(red.left(), 10, 1);
    EXPECT_NEAR(red.top(), 10, 1);
    EXPECT_NEAR(red.right(), 49, 1);
    EXPECT_NEAR(red.bottom(), 29, 1);

    // Assign copies the bytes; a file picture reads its size.
    THTMLPicture copy;
    copy.Assign(&wmf);
    EXPECT_EQ(copy.Width(), 100);
    // Assigning nullptr empties the picture instead of failing.
    copy.Assign(nullptr);
    EXPECT_TRUE(copy.Empty());
    QTemporaryDir dir;
    const QString path = dir.filePath("p.png");
    png.save(path);
    TFilePicture file;
    file.SetFilename(path);
    // SetFilename alone is enough for TFilePicture to report the size stored in the file.
    EXPECT_EQ(QSize(file.Width(), file.Height()), QSize(32, 16));
}

TEST(Pictures, ContainerCacheAndResources)
{
    TPictureContainer container;
    EXPECT_EQ(container.Version(), "1.0.0.0");
    container.SetVersion("9.9");
    EXPECT_EQ(container.property("Version").toString(), "1.0.0.0");
    TPictureItem* first = container.Items().Add();
    first->Name = "Logo";
    TPictureItem* second = container.Items().Add();
    second->Name = "logo";
    // PictureByName ignores case, and of two names that differ only in case it returns the first
    // item. An unknown name yields nullptr.
    EXPECT_EQ(container.PictureByName("LOGO"), first->Picture());
    EXPECT_EQ(container.PictureByName("other"), nullptr);

    THTMLPictureCache cache;
    THTMLPicture* res = cache.AddEmpty();
    res->LoadFromSource("res://logo.png");
    EXPECT_FALSE(res->Empty());
    EXPECT_EQ(res->Width(), 4);
    EXPECT_EQ(cache.FindCached("res://logo.png"), res);
    // FindCached matches the source string exactly, case included, unlike PictureByName.
    EXPECT_EQ(cache.FindCached("RES://LOGO.PNG"), nullptr);
    THTMLPicture* url = cache.AddEmpty();
    url->LoadFromSource("https://example.invalid/x.png");
    // A network source does not load during the call. The picture stays empty, FetchInProgress is
    // set, and SourceToFetch keeps the URL unchanged.
    EXPECT_TRUE(url->Empty());
    EXPECT_TRUE(url->FetchInProgress);
    EXPECT_EQ(url->SourceToFetch, "https://example.invalid/x.png");
}
