// A workbook that another program shortens, extends or rewrites while the reader has it open: the
// read ends with the reader's own error, in German, and the process lives on.
#include "spreadsheet/XLSBook.h"
#include "spreadsheet/XLSUtils.h"
#include "TestUtil.h"
#include "XlsTestUtil.h"

#include <QFile>
#include <csignal>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace xls;
using namespace xlstest;

namespace {

// One sheet of 30,000 numbers: about 0.5 MB of records, progress reported every 100 records.
QByteArray Numbers()
{
    QByteArray cells;
    for (int r = 0; r < 3000; ++r)
        for (int c = 0; c < 10; ++c) cells += number(r, c, r * 10 + c + 0.5);
    return book8({{"Zahlen", dims8(0, 3000, 0, 10) + cells}});
}

QList<int> Backwards(int n)
{
    QList<int> order;
    for (int k = 0; k < n; ++k) order << n - 1 - k;
    return order;
}

}   // namespace

TEST(XlsChangedFile, ShortenedOrWrittenDuringTheReadIsTheReadersError)
{
    const QByteArray stream = Numbers();
    const CfbFile whole = compoundFile({{"Workbook", stream}});
    CfbFile scattered = compoundFile({{"Workbook", stream}});
    scatterStream(scattered, "Workbook", stream.size(), Backwards(int((stream.size() + 511) / 512)));
    enum Change { CutToHalf, CutToNothing, CutToOnePage, Appended, RewrittenWithOldStamp };
    struct Case {
        const char* what;
        const QByteArray* file;
        int atProgress;   // the change comes when the reader reports this much (0: right after opening)
        Change change;
    } cases[] = {
        {"cut to half a third into the read", &whole.bytes, 33, CutToHalf},
        {"cut to nothing right after opening", &whole.bytes, 0, CutToNothing},
        {"cut to its first page midway", &whole.bytes, 50, CutToOnePage},
        {"sectors in reverse order, cut to half midway", &scattered.bytes, 50, CutToHalf},
        {"another program appends to it", &whole.bytes, 50, Appended},
        // Same size, and the modification time put back as it was (as a copy that keeps stamps does).
        {"rewritten in place with its old size and time stamp", &whole.bytes, 50, RewrittenWithOldStamp},
    };
    qlytest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.file("liste.xls");
        qlytest::writeFileBytes(path, *c.file);
        TXLSBook book;
        book.Filename = path;
        bool changed = false;
        book.OnProgress = [&](void*, int value) {
            if (changed || value < c.atProgress) return;
            changed = true;
            struct stat before {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            switch (c.change) {
            case CutToHalf: f.resize(c.file->size() / 2); break;
            case CutToNothing: f.resize(0); break;
            case CutToOnePage: f.resize(4096); break;
            case Appended: f.seek(f.size()); f.write(QByteArray(10000, 'x')); break;
            case RewrittenWithOldStamp: {
                // Past the clock tick that stamped the file, so the rewrite's own stamps are new ones.
                ::usleep(30000);
                QByteArray other = *c.file;
                other[other.size() - 1] = char(other.back() ^ 1);
                f.write(other);
                f.close();
                const timespec times[2] = {before.st_atim, before.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
                break;
            }
            }
        };
        QString message;
        try {
            book.Read();
        } catch (const EXLSFileChanged& e) {
            message = e.message();
        } catch (const EXLSError& e) {
            ADD_FAILURE() << "another error: " << e.message().toStdString();
        }
        EXPECT_TRUE(changed);
        EXPECT_EQ(message, QStringLiteral("Die Datei \"%1\" wurde während des Lesens von einem anderen Programm verändert. "
                                          "Bitte versuchen Sie es erneut, wenn die Datei fertig gespeichert ist.")
                               .arg(path));
    }

    // The file as it is after the change reads as what it is: the cut one as damaged, the whole one whole.
    const QString path = dir.file("wieder.xls");
    qlytest::writeFileBytes(path, whole.bytes.left(whole.bytes.size() / 2));
    TXLSBook cut;
    cut.Filename = path;
    EXPECT_THROW(
        try { cut.Read(); } catch (const EXLSFileChanged&) { ADD_FAILURE() << "a file cut before the read is no change"; },
        EXLSError);
    qlytest::writeFileBytes(path, whole.bytes);
    TXLSBook again;
    again.Filename = path;
    again.Read();
    EXPECT_EQ(again.Sheets()[0]->CellText(9, 2999), "29999.5");
}

// Only the reader's mappings are looked after: a fault anywhere else ends the program as before.
TEST(XlsChangedFileDeathTest, AFaultOutsideTheReadersMappingsStillEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    qlytest::TempDir dir;
    const QString path = dir.file("x.xls");
    qlytest::writeFileBytes(path, compoundFile({{"Workbook", Numbers()}}).bytes);
    EXPECT_EXIT(
        {
            TXLSBook book;   // puts the reader's handler in place
            book.Filename = path;
            book.Read();
            QFile f(path);
            f.open(QIODevice::ReadWrite);
            uchar* p = f.map(0, f.size());
            f.resize(0);
            volatile uchar sink = p[100];
            (void)sink;
            _exit(0);
        },
        testing::KilledBySignal(SIGBUS), "");
}
