// The file list's picture view.
#include "QtPrint.h"
#include "TestUtil.h"

#include "controls/shell/OrvFileList.h"
#include "controls/shell/OrvThumbnails.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTest>
#include <QFileInfo>
#include <QThreadPool>
#include <QUrl>
#include <sys/stat.h>
#include <gtest/gtest.h>

namespace {

// A bitwise CRC-32 with the reflected polynomial 0xEDB88320, an all-ones start value and a final
// inversion, as every PNG chunk carries. The mask 0u - (crc & 1u) is all ones when the low bit is
// set and zero otherwise, so the polynomial is only XORed in on set bits.
quint32 Crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        crc ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG with a tEXt chunk, the way desktop thumbnailers write it (Qt's writer cannot store a key
// holding ":").
QByteArray PngWithText(const QImage& image, const QByteArray& key, const QByteArray& value)
{
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    image.save(&buf, "PNG");
    const QByteArray body = "tEXt" + key + '\0' + value;
    QByteArray chunk;
    // A chunk's length field counts only its data, so the four bytes of "tEXt" are subtracted,
    // while the CRC covers both type and data. Example: "Thumb::MTime" (12 bytes), NUL and a
    // 10-digit value give a length of 23.
    const quint32 len = quint32(body.size() - 4), crc = Crc32(body);
    // Length and CRC are written big-endian, most significant byte first.
    for (int i = 3; i >= 0; --i)
        chunk += char((len >> (8 * i)) & 0xFF);
    chunk += body;
    for (int i = 3; i >= 0; --i)
        chunk += char((crc >> (8 * i)) & 0xFF);
    // The PNG signature has 8 bytes. IHDR takes 25: 4 for the length, 4 for the type, 13 of data
    // and 4 for the CRC.
    png.insert(8 + 25, chunk); // after the signature and IHDR
    return png;
}

// Renders the item's icon at the thumbnail size and converts it to RGB32, so pixels compare as
// opaque colours.
QImage IconImage(QTreeWidgetItem* item, const QSize& size)
{
    return item->icon(0).pixmap(size).toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(Thumbnails, PicturesInTheSilverFramePlaceholderOtherwise)
{
    qlytest::TempDir dir;
    QImage wide(200, 100, QImage::Format_RGB32);
    wide.fill(QColor(255, 0, 0));
    ASSERT_TRUE(wide.save(dir.file("rot.png")));
    QImage tall(60, 120, QImage::Format_RGB32);
    tall.fill(QColor(0, 0, 255));
    ASSERT_TRUE(tall.save(dir.file("blau.jpg"), "JPEG", 95));
    qlytest::writeFileBytes(dir.file("text.txt"), "kein Bild");

    TOrvFileList list;
    list.SetViewStyle(vsReport);
    list.AddFile(dir.file("rot.png"));
    // Switching thumbnails on turns the report view into the icon view, and thumbnails are 100 by
    // 100.
    list.SetThumbnails(true);
    EXPECT_EQ(list.ViewStyle(), vsIcon);
    list.AddFile(dir.file("blau.jpg"));
    list.AddFile(dir.file("text.txt"));
    const QSize size(list.ThumbnailWidth(), list.ThumbnailHeight());
    EXPECT_EQ(size, QSize(100, 100));
    // Thumbnails arrive asynchronously, so the test waits until both picture items have
    // ThumbnailRole set.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return list.topLevelItem(0)->data(0, TOrvFileList::ThumbnailRole).toBool()
               && list.topLevelItem(1)->data(0, TOrvFileList::ThumbnailRole).toBool();
    }, 30000)) << "the two pictures got no thumbnails";
    QTest::qWait(200);  // a check that the text file gets none

    const QImage red = IconImage(list.topLevelItem(0), size);
    ASSERT_EQ(red.size(), size);
    EXPECT_EQ(QColor(red.pixel(0, 0)), QColor(192, 192, 192));     // the frame
    EXPECT_EQ(QColor(red.pixel(99, 99)), QColor(192, 192, 192));
    // The 200 x 100 picture scales to 100 x 50 and sits centred in rows 25 to 74. Point (50, 50)
    // is therefore red and (50, 10) is not.
    EXPECT_EQ(QColor(red.pixel(50, 50)), QColor(255, 0, 0));        // 100 x 50, centred
    EXPECT_NE(QColor(red.pixel(50, 10)), QColor(255, 0, 0));        // above the picture
    const QImage blue = IconImage(list.topLevelItem(1), size);
    const QColor b(blue.pixel(50, 50));
    // The picture is a JPEG, so its colours are only compared within bounds. Scaled to 50 x 100,
    // it fills columns 25 to 74, which leaves x = 10 outside.
    EXPECT_LT(b.red(), 30);
    EXPECT_GT(b.blue(), 220);
    EXPECT_NE(QColor(blue.pixel(10, 50)).blue(), b.blue());         // 50 x 100, centred
    // No picture: the placeholder stays.
    EXPECT_FALSE(list.topLevelItem(2)->data(0, TOrvFileList::ThumbnailRole).toBool());
    EXPECT_EQ(QColor(IconImage(list.topLevelItem(2), size).pixel(0, 0)), QColor(192, 192, 192));

    // A thumbnail of an older fill is dropped.
    list.Clear();
    list.AddFile(dir.file("text.txt"));
    QImage green(10, 10, QImage::Format_RGB32);
    green.fill(Qt::green);
    // A result tagged with a generation lower than FillGeneration is dropped, while one tagged
    // with the current generation is shown.
    list.ThumbnailReady(dir.file("text.txt"), list.FillGeneration() - 1, green);
    EXPECT_FALSE(list.topLevelItem(0)->data(0, TOrvFileList::ThumbnailRole).toBool());
    list.ThumbnailReady(dir.file("text.txt"), list.FillGeneration(), green);
    EXPECT_TRUE(list.topLevelItem(0)->data(0, TOrvFileList::ThumbnailRole).toBool());

    // Off: the report view again, the file icons back.
    list.SetThumbnails(false);
    EXPECT_EQ(list.ViewStyle(), vsReport);
    EXPECT_FALSE(list.isHeaderHidden());
    // Switching off also removes ThumbnailRole entirely, so the value is invalid rather than
    // false.
    EXPECT_FALSE(list.topLevelItem(0)->data(0, TOrvFileList::ThumbnailRole).isValid());
}

TEST(Thumbnails, TheDesktopCacheServesOtherFilesWhileItIsValid)
{
    qlytest::TempDir dir;
    const QString doc = dir.file("brief.odt");
    qlytest::writeFileBytes(doc, "not a picture");
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME") + "/thumbnails/normal";
    ASSERT_TRUE(QDir().mkpath(cache));
    // Follows the freedesktop thumbnail cache layout: the name is the MD5 hex digest of the file's
    // URI plus ".png", inside $XDG_CACHE_HOME/thumbnails/normal.
    const QString name = QCryptographicHash::hash(QUrl::fromLocalFile(doc).toEncoded(), QCryptographicHash::Md5).toHex() + ".png";
    QImage thumb(128, 64, QImage::Format_RGB32);
    thumb.fill(Qt::yellow);
    auto writeThumb = [&](qint64 mtime) {
        qlytest::writeFileBytes(cache + "/" + name, PngWithText(thumb, "Thumb::MTime", QByteArray::number(mtime)));
    };
    // The cached entry counts only while its Thumb::MTime equals the file's modification time in
    // seconds.
    const qint64 mtime = QFileInfo(doc).lastModified().toSecsSinceEpoch();
    writeThumb(mtime);
    const QImage img = MakeThumbnail(doc, QSize(100, 100));
    // The cached 128 x 64 image scales into 100 x 100 as 100 x 50.
    EXPECT_EQ(img.size(), QSize(100, 50));
    writeThumb(mtime - 10); // made for an older state of the file
    EXPECT_TRUE(MakeThumbnail(doc, QSize(100, 100)).isNull());
    ::remove(QFile::encodeName(cache + "/" + name).constData());
}

TEST(FileListScreenshot, ReportAndPictureViews)
{
    qlytest::TempDir dir;
    QImage pic(160, 120, QImage::Format_RGB32);
    pic.fill(QColor(30, 120, 200));
    ASSERT_TRUE(pic.save(dir.file("Foto.png")));
    qlytest::writeFileBytes(dir.file("Angebot.txt"), QByteArray(3000, 'x'));
    qlytest::writeFileBytes(dir.file("Preisliste mit langem Namen.csv"), "a;b");
    TOrvFileList list;
    list.resize(620, 240);
    for (const char* f : {"Foto.png", "Angebot.txt", "Preisliste mit langem Namen.csv"})
        list.AddFile(dir.file(f));
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const QString out = qEnvironmentVariable("QLY_SCREENSHOT_DIR");
    if (!out.isEmpty())
        list.grab().save(out + "/filelist-report.png");
    list.SetThumbnails(true);
    // The first row is Foto.png, the only picture, so its ThumbnailRole marks the picture view as
    // filled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list.topLevelItem(0)->data(0, TOrvFileList::ThumbnailRole).toBool(); }, 30000))
        << "the first thumbnail was made";
    QTest::qWait(100);
    const QImage shot = list.grab().toImage();
    if (!out.isEmpty())
        shot.save(out + "/filelist-thumbnails.png");
    EXPECT_FALSE(shot.isNull());
}

} // namespace

// A named pipe called like a picture, and one among the desktop's cached thumbnails: the picture
// view passes over them without waiting, so the pool's threads end and the program can end.
TEST(Thumbnails, APipeCalledLikeAPictureIsPassedOverAndTheThreadsEnd)
{
    qlytest::TempDir dir;
    const QString pipe = dir.file("bild.png");
    // Opening a FIFO for reading blocks until a writer appears, and none ever does. Any reader
    // that opened it would therefore wait for good.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QImage red(40, 20, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(dir.file("rot.png")));
    // The cache's entry for a text file is a pipe as well.
    qlytest::writeFileBytes(dir.file("text.txt"), "kein Bild");
    const QByteArray uri = QUrl::fromLocalFile(dir.file("text.txt")).toEncoded();
    const QString cached = QDir(qEnvironmentVariable("XDG_CACHE_HOME")).filePath(
        "thumbnails/normal/" + QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) + ".png");
    QDir().mkpath(QFileInfo(cached).path());
    // The cache entry for text.txt is also a FIFO, so a lookup in the desktop cache meets the same
    // blocking file.
    ASSERT_EQ(::mkfifo(QFile::encodeName(cached).constData(), 0600), 0);

    {
        // The list lives in its own scope, so it is destroyed before the global thread pool is
        // waited on.
        TOrvFileList list;
        list.SetThumbnails(true);
        list.AddFile(pipe);
        list.AddFile(dir.file("text.txt"));
        list.AddFile(dir.file("rot.png"));
        // rot.png is added after both FIFOs, so its thumbnail arriving shows that the work moved
        // past them.
        ASSERT_TRUE(QTest::qWaitFor([&] { return list.topLevelItem(2)->data(0, TOrvFileList::ThumbnailRole).toBool(); }, 60000))
            << "the picture after the pipe got no thumbnail";
        EXPECT_FALSE(list.topLevelItem(0)->data(0, TOrvFileList::ThumbnailRole).toBool());
        EXPECT_FALSE(list.topLevelItem(1)->data(0, TOrvFileList::ThumbnailRole).toBool());
    }
    // What the program's end waits for.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(60000)) << "a thumbnail thread hangs on the pipe";
    // Called directly on the FIFO, MakeThumbnail returns a null image instead of blocking.
    EXPECT_TRUE(MakeThumbnail(pipe, QSize(100, 100)).isNull());
}
