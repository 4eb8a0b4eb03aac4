/*
 * Builds compound files and BIFF record streams in memory and checks how the reader finds, reads
 * and joins workbook data. Detection picks the workbook stream by name and takes the version from
 * the first BOF. Streams are read from regular and mini sectors. Damaged sector chains must fail
 * within bounded time. Data must come back byte-identical when split over MSODRAWINGGROUP and
 * CONTINUE records or scattered over non-contiguous sectors. CfbFile values come from compoundFile
 * and may be altered with setFatEntry or scatterStream before being read.
 */
#include "spreadsheet/CompoundFile.h"
#include "spreadsheet/XLSBook.h"
#include "spreadsheet/XLSStream.h"
#include "TestUtil.h"
#include "DrawingTestUtil.h"
#include "XlsTestUtil.h"

#include <QElapsedTimer>
#include <functional>
#include <gtest/gtest.h>

using namespace xls;
using namespace xlstest;

namespace {
// A BIFF8 workbook with one sheet "S" holding a DIMENSIONS record and the number 7 in the first
// cell, used wherever a valid workbook stream is needed.
QByteArray oneSheetBook()
{
    return book8({{QStringLiteral("S"), dims8(0, 1, 0, 1) + number(0, 0, 7)}});
}

// Returns the version OpenData reports. Any EXLSError becomes xvNone, so the table below treats a
// refused file and a file without a workbook alike.
TExcelVersion detect(const QByteArray& bytes)
{
    TXLSStream s;
    try {
        return s.OpenData(bytes);
    } catch (const EXLSError&) {
        return xvNone;
    }
}
}

TEST(XlsCompoundFile, Detection)
{
    const QByteArray wb = oneSheetBook();
    const QByteArray wb5 = book5({{QStringLiteral("S"), number(0, 0, 7)}});
    // Bytes 4 and 5 are the first word of the first BOF's data, after its four-byte record header.
    // Zeroing it leaves no known version, yet the table expects Excel 5 from the Book stream.
    QByteArray noVersion = wb5;
    noVersion[4] = 0;
    noVersion[5] = 0;
    struct Case { const char* name; QByteArray bytes; TExcelVersion v; };
    // Upper-case WORKBOOK and BOOK are still found, so stream names match without regard to case.
    // With both streams present, Workbook wins. Bare BIFF2-4 record streams are detected without a
    // container, but a bare BIFF8 stream is not.
    const Case cases[] = {
        {"WORKBOOK any case", compoundFile({{"WORKBOOK", wb}}).bytes, xvExcel97},
        // the version comes from the first BOF, the stream's name only chooses the stream
        {"BIFF5 in Book", compoundFile({{"Book", wb5}}).bytes, xvExcel50},
        {"BIFF8 in BOOK", compoundFile({{"BOOK", wb}}).bytes, xvExcel97},
        {"BIFF5 in Workbook", compoundFile({{"Workbook", wb5}}).bytes, xvExcel50},
        {"BOF without a known version in Book", compoundFile({{"Book", noVersion}}).bytes, xvExcel50},
        {"both: Workbook first", compoundFile({{"Book", wb5}, {"Workbook", wb}}).bytes, xvExcel97},
        {"version 4 sectors", compoundFile({{"Workbook", wb}}, 4).bytes, xvExcel97},
        {"no workbook stream", compoundFile({{"Data", wb}}).bytes, xvNone},
        {"plain BIFF4", rec(0x0409, u16(0) + u16(0x10)) , xvExcel40},
        {"plain BIFF3", rec(0x0209, u16(0) + u16(0x10)), xvExcel30},
        {"plain BIFF2", rec(0x0009, u16(0) + u16(0x10)), xvExcel21},
        {"plain BIFF8 stream", rec(0x0809, u16(0x600) + u16(5)), xvNone},
        {"CSV named .xls", QByteArray("Name;Vorname\r\nA;B\r\n"), xvNone},
        {"one byte", QByteArray("\x09"), xvNone},
    };
    // The case name is streamed into the failure so a wrong row in the table is identified.
    for (const Case& c : cases) EXPECT_EQ(detect(c.bytes), c.v) << c.name;
}

TEST(XlsCompoundFile, NonWorkbookFileIsRefusedWithTheMessage)
{
    qlytest::TempDir dir;
    // A text file and a compound file with only a Data stream must both give the same user-facing
    // message.
    for (const QByteArray& bytes : {QByteArray("a;b\n1;2\n"), compoundFile({{"Data", oneSheetBook()}}).bytes}) {
        TXLSBook book;
        book.Filename = writeFile(dir.path(), "x.xls", bytes);
        try {
            book.Read();
            // Reached only when Read returns normally, which counts as a failure here.
            ADD_FAILURE() << "read succeeded";
        } catch (const EXLSError& e) {
            EXPECT_EQ(e.message(), "The file is not an Excel workbook");
        }
    }
}

TEST(XlsCompoundFile, StreamsInRegularAndMiniSectors)
{
    // The two fill patterns differ per byte, so a sector read out of order or from the wrong
    // stream changes the result. At 10000 bytes Big lies in regular sectors, and at 300 bytes
    // Small lies in the mini-stream.
    QByteArray big(10000, 0), small(300, 0);
    for (int i = 0; i < big.size(); ++i) big[i] = char(i * 7);
    for (int i = 0; i < small.size(); ++i) small[i] = char(i * 3 + 1);
    // Versions 3 and 4 build files with different sector sizes, and each must read back the same
    // streams.
    for (int version : {3, 4}) {
        TCompoundFile cf;
        cf.Open(compoundFile({{"Big", big}, {"Small", small}, {"Empty", {}}}, version).bytes);
        QMap<QString, QByteArray> got;
        // Entry 0 is the root. Children(0) yields the entry indices under it, and ReadStream reads
        // each one by index.
        for (int i : cf.Children(0)) got[cf.Entries()[i].name] = cf.ReadStream(i);
        EXPECT_EQ(got["Big"], big) << version;
        EXPECT_EQ(got["Small"], small) << version;
        // A zero-length stream must still be listed and must read as empty rather than fail.
        EXPECT_TRUE(got.contains("Empty"));
        EXPECT_TRUE(got["Empty"].isEmpty());
    }
}

TEST(XlsCompoundFile, DamagedFilesFailInBoundedTime)
{
    QByteArray big(5000, 'x');
    CfbFile cycle = compoundFile({{"Workbook", big}});
    const uint32_t s0 = cycle.start["Workbook"];
    // The 5000-byte stream spans ten 512-byte sectors. Redirecting the entry after s0 + 3 back to
    // s0 + 1 makes the chain loop forever if it is followed naively.
    setFatEntry(cycle, s0 + 3, s0 + 1);   // a chain that loops back

    CfbFile past = compoundFile({{"Workbook", big}});
    // directory entry 1 is the workbook; its start sector far past the end
    QByteArray pastBytes = past.bytes;
    // The stream name as UTF-16LE, 16 bytes without a terminator. The name sits at the start of
    // its 128-byte directory entry, so indexOf finds the entry itself.
    const QByteArray name = QByteArray("W\0o\0r\0k\0b\0o\0o\0k\0", 16);
    qsizetype at = pastBytes.indexOf(name);
    ASSERT_GT(at, 0);
    const uint32_t far = 100000;
    // Offset 0x74 of a directory entry holds the start sector. Writing 100000 there in
    // little-endian order points far beyond the file's sectors.
    for (int i = 0; i < 4; ++i) pastBytes[at + 0x74 + i] = char((far >> (8 * i)) & 0xFF);

    CfbFile selfFat = compoundFile({{"Workbook", big}});
    setFatEntry(selfFat, s0, s0);   // a sector pointing at itself

    // Keeps only the first 2048 bytes, so sectors named by the directory and FAT lie beyond the
    // end of the data.
    QByteArray truncated = compoundFile({{"Workbook", big}}).bytes.left(2048);

    // Each damaged variant must throw rather than hang or read garbage. The guard is scoped to one
    // iteration.
    for (const QByteArray& bytes : {cycle.bytes, pastBytes, selfFat.bytes, truncated}) {
        qlytest::HangGuard guard("a sector chain with a cycle or a gap was followed without end");
        TXLSStream s;
        EXPECT_THROW(s.OpenData(bytes), EXLSError);
    }
    // the directory names a workbook stream whose sectors are not there: a damaged workbook
    TXLSBook book;
    try {
        // The same out-of-range start sector must surface through the book as EXLSDamaged, with
        // the localised text below.
        book.LoadFromData(pastBytes);
        ADD_FAILURE();
    } catch (const EXLSDamaged& e) {
        EXPECT_EQ(e.message(), "Die Datei ist beschädigt: Ihr Aufbau ist fehlerhaft (eine Sektornummer liegt außerhalb der Datei).");
    }
}

TEST(XlsCompoundFile, DrawingGroupPiecesJoinByteIdentical)
{
    // One drawing-group container of 20000 bytes, split two ways over MSODRAWINGGROUP and
    // CONTINUE records.
    QByteArray group(20000, 0);
    // The container header is a 16-bit word 0x000F, type 0xF000 and a 32-bit length of the body
    // (19992). The remaining bytes are a pattern, so any misplaced piece shows.
    group.replace(0, 8, u16(0x000F) + u16(0xF000) + u32(20000 - 8));
    for (int i = 8; i < group.size(); ++i) group[i] = char((i * 31) ^ (i >> 7));
    // Both splits add up to 20000. The first uses full 8224-byte records, the BIFF8 maximum, and
    // the second uses shorter pieces, so joining cannot rely on piece size.
    for (const QList<int>& split : {QList<int>{8224, 8224, 3552}, QList<int>{8000, 8000, 4000}}) {
        QByteArray recs;
        int off = 0;
        for (int i = 0; i < split.size(); ++i) {
            // The first piece goes in MSODRAWINGGROUP (0x00EB) and every later piece in CONTINUE
            // (0x003C).
            recs += rec(i == 0 ? 0x00EB : 0x003C, group.mid(off, split[i]));
            off += split[i];
        }
        QByteArray wb = book8({{QStringLiteral("S"), number(0, 0, 1)}}, recs);
        TXLSBook book;
        book.LoadFromData(compoundFile({{"Workbook", wb}}).bytes);
        EXPECT_EQ(book.DrawingGroup(), group) << split[0];
        // The cell after the pieces must still read, showing that the record stream stays in step
        // after the join.
        EXPECT_EQ(book.Sheets()[0]->CellText(0, 0), "1");
    }
}

TEST(XlsCompoundFile, WorkbookStreamSizeNotASectorMultiple)
{
    // 4100 bytes: just above the mini-stream cut-off, ending inside its ninth sector.
    QByteArray wb = book8({{QStringLiteral("S"), dims8(0, 1, 0, 1) + number(0, 0, 5)}});
    // The pad record's data is sized so that its 4-byte header brings the stream to exactly 4100
    // bytes. At 512 bytes per sector that is eight full sectors plus 4 bytes.
    QByteArray pad = rec(0x00E1, QByteArray(4100 - wb.size() - 4, 0));   // a raw record in the globals
    wb = book8({{QStringLiteral("S"), dims8(0, 1, 0, 1) + number(0, 0, 5)}}, pad);
    ASSERT_EQ(wb.size(), 4100);
    TXLSBook book;
    book.LoadFromData(compoundFile({{"Workbook", wb}}).bytes);
    EXPECT_EQ(book.Sheets()[0]->CellText(0, 0), "5");
}

TEST(XlsCompoundFile, ScatteredWorkbookStreamReadInPlace)
{
    // Cells whose 18-byte records straddle sector borders, and a drawing group of two pictures
    // over MSODRAWINGGROUP and CONTINUE records.
    QList<QByteArray> pngs;
    QByteArray bstore;
    for (int i = 0; i < 2; ++i) {
        // The PNG signature followed by 9000 or 12000 generated bytes, so the two pictures differ
        // in length and content.
        QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8);
        for (int k = 0; k < 9000 + 3000 * i; ++k) png += char((k * 13 + i) ^ (k >> 5));
        pngs << png;
        bstore += bse(6, blip(0xF01E, 0x6E0, png));
    }
    const QByteArray group = drawingGroup(bstore, dgg(0x0C02, {{1, 3}}, 5, 1));
    QByteArray groupRecords;
    // The group is cut into 8224-byte pieces: MSODRAWINGGROUP first, then CONTINUE.
    for (qsizetype off = 0; off < group.size(); off += 8224) groupRecords += rec(off == 0 ? 0x00EB : 0x003C, group.mid(off, 8224));
    QByteArray cells = dims8(0, 400, 0, 1);
    // NUMBER records are 18 bytes long, so 400 of them straddle many 512-byte sector borders.
    for (int r = 0; r < 400; ++r) cells += number(r, 0, r * 1.5);
    const QByteArray wb = book8({{QStringLiteral("S"), cells}}, groupRecords);
    // Sector count rounded up, e.g. 20480 bytes give 40 and 20481 give 41. Requiring more than 40
    // keeps every pattern below meaningful.
    const int n = int((wb.size() + 511) / 512);
    ASSERT_GT(n, 40);

    auto check = [&](TXLSBook& book, const char* what) {
        ASSERT_EQ(book.Sheets().Count(), 1) << what;
        for (int r = 0; r < 400; ++r) ASSERT_EQ(book.Sheets()[0]->CellText(0, r), QString::number(r * 1.5)) << what << " row " << r;
        ASSERT_EQ(book.MSOPictures().Count(), 2) << what;
        for (int i = 0; i < 2; ++i) EXPECT_EQ(book.MSOPictures().Items(i)->Data(), pngs[i]) << what;
    };
    // Gives count-1 down to 0, a stream whose sectors lie in reverse order.
    auto backwards = [](int count) {
        QList<int> order;
        for (int k = 0; k < count; ++k) order << count - 1 - k;
        return order;
    };
    struct Pattern { const char* name; std::function<int(int)> slot; };
    const Pattern patterns[] = {
        {"backwards, one sector a run", [&](int k) { return n - 1 - k; }},
        {"runs of five swapped in pairs", [&](int k) { const int d = (k / 5) ^ 1; return d * 5 + k % 5 < n ? d * 5 + k % 5 : k; }},
        {"even sectors first", [&](int k) { return k % 2 == 0 ? k / 2 : (n + 1) / 2 + k / 2; }},
    };
    qlytest::TempDir dir;
    for (const Pattern& p : patterns) {
        QList<int> order;
        for (int k = 0; k < n; ++k) order << p.slot(k);
        CfbFile f = compoundFile({{"Workbook", wb}});
        scatterStream(f, "Workbook", wb.size(), order);

        TCompoundFile cf;
        cf.Open(f.bytes);
        const int entry = cf.Children(0).first();
        // Each run is a contiguous piece of the stream. Each run's offset must equal the bytes
        // joined so far, so concatenating the runs in order rebuilds the stream.
        const QVector<TCompoundFile::Run> runs = cf.StreamRuns(entry);
        EXPECT_GT(runs.size(), 1) << p.name;
        QByteArray joined;
        for (const TCompoundFile::Run& r : runs) {
            EXPECT_EQ(r.offset, joined.size()) << p.name;
            joined += QByteArray(r.data, r.length);
        }
        EXPECT_EQ(joined, wb) << p.name;
        EXPECT_EQ(cf.ReadStream(entry), wb) << p.name;

        TXLSBook fromData;
        // Both the in-memory load and the file read must handle the scattered stream.
        fromData.LoadFromData(f.bytes);
        check(fromData, p.name);
        TXLSBook fromFile;
        fromFile.Filename = writeFile(dir.path(), "scattered.xls", f.bytes);
        fromFile.Read();
        check(fromFile, p.name);
    }
    // decrypted run by run
    const QByteArray enc = encryptWorkbook(wb, "pw");
    CfbFile locked = compoundFile({{"Workbook", enc}});
    // The encrypted stream is scattered backwards, so decryption must follow stream offsets across
    // runs rather than file positions.
    scatterStream(locked, "Workbook", enc.size(), backwards(int((enc.size() + 511) / 512)));
    TXLSBook book;
    book.OnPassword = [](TXLSBook*, QString& pw) { pw = "pw"; };
    book.LoadFromData(locked.bytes);
    check(book, "encrypted");
    // a chain that ends before its stream does fails as before
    CfbFile cut = compoundFile({{"Workbook", wb}});
    scatterStream(cut, "Workbook", wb.size(), backwards(n));
    // 0xFFFFFFFE ends a FAT chain. Setting it on the sector ten below the start cuts the chain
    // short of the stream's declared size, which must throw.
    setFatEntry(cut, cut.start["Workbook"] - 10, 0xFFFFFFFE);
    TXLSBook damaged;
    EXPECT_THROW(damaged.LoadFromData(cut.bytes), EXLSError);
}

TEST(XlsCompoundFile, LargeDrawingGroupJoinedAcrossRunsAndPieces)
{
    // A drawing group of about 9 MB (joined by several threads) over pieces of mixed sizes and
    // the three record kinds that continue it, in a stream scattered over the file.
    QList<QByteArray> pngs;
    QByteArray bstore;
    for (int i = 0; i < 9; ++i) {
        QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(1000000 + 777 * i, char('a' + i));
        // Each picture is one repeated letter with 200 marker bytes spaced 5000 apart and shifted
        // by i, so pictures of similar size still differ.
        for (int k = 0; k < 200; ++k) png[8 + k * 5000 + i] = char(k);
        pngs << png;
        bstore += bse(6, blip(0xF01E, 0x6E0, png));
    }
    const QByteArray group = drawingGroup(bstore, dgg(0x0C02, {{1, 3}}, 5, 1));
    auto records = [&](uint16_t badId) {
        QByteArray out;
        int i = 0;
        for (qsizetype off = 0; off < group.size(); ++i) {
            // Every third piece is 5001 bytes and the others 8224, so piece borders fall at varied
            // offsets.
            const int n = i % 3 == 2 ? 5001 : 8224;
            // The first piece uses MSODRAWINGGROUP; later pieces alternate between 0x003C (odd i)
            // and 0x1066 (even i). With a non-zero badId, piece 700 gets that id instead and
            // breaks the chain.
            const uint16_t id = off == 0 ? 0x00EB : i == 700 && badId ? badId : i % 2 ? 0x003C : 0x1066;
            out += rec(id, group.mid(off, n));
            off += n;
        }
        return out;
    };
    qlytest::TempDir dir;
    for (const uint16_t bad : {uint16_t(0), uint16_t(0x0203)}) {
        const QByteArray wb = book8({{QStringLiteral("S"), dims8(0, 1, 0, 1) + number(0, 0, 42)}}, records(bad));
        CfbFile f = compoundFile({{"Workbook", wb}}, 4);
        const int n = int((wb.size() + 4095) / 4096);
        QList<int> order;
        // runs of 100 sectors, the last run first
        const int last = (n - 1) / 100 * 100;
        for (int k = 0; k < n; ++k) order << (k >= last ? k - last : k + (n - last));
        scatterStream(f, "Workbook", wb.size(), order);
        TXLSBook book;
        book.Filename = writeFile(dir.path(), "large.xls", f.bytes);
        if (bad) {
            try {
                book.Read();
                ADD_FAILURE() << "read succeeded";
            } catch (const EXLSError& e) {
                // The record breaking the chain must be reported as a missing CONTINUE, not read
                // as drawing data.
                EXPECT_TRUE(e.message().endsWith("CONTINUE record is missing")) << qPrintable(e.message());
            }
            continue;
        }
        book.Read();
        EXPECT_EQ(book.Sheets()[0]->CellText(0, 0), "42");
        ASSERT_EQ(book.MSOPictures().Count(), 9);
        for (int i = 0; i < 9; ++i) {
            EXPECT_TRUE(book.MSOPictures().Items(i)->Data() == pngs[i]) << i;
            // Each picture's Identifier must be the MD4 digest of its data, so identifiers are
            // computed over the fully joined bytes.
            EXPECT_EQ(book.MSOPictures().Items(i)->Identifier, TMD4Hash::Digest(pngs[i])) << i;
        }
    }
}
