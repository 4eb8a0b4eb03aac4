// The damage table's workbook reader (README.md). Workbooks cut short are damaged files: a sheet
// is read whole or not at all. Whatever record the cut falls in or after (cells, the string table
// over its CONTINUE records, a drawing with its text, a chart sheet, the drawing group), the read
// fails with the German "damaged" message, and the uncut file reads as before.
#include "spreadsheet/CompoundFile.h"
#include "spreadsheet/XLSBook.h"
#include "DamageTable.h"
#include "DrawingTestUtil.h"
#include "TestUtil.h"
#include "XlsTestUtil.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace xls;
using namespace xlstest;

namespace {

const QString kDamaged = QStringLiteral("Die Datei ist beschädigt: ");

// Where each record of a BIFF stream starts.
QList<qint64> recordStarts(const QByteArray& stream)
{
    QList<qint64> starts;
    for (qint64 at = 0; at + 4 <= stream.size(); at += 4 + GetWord(reinterpret_cast<const uint8_t*>(stream.constData()) + at + 2))
        starts << at;
    return starts;
}

// The message a read of a workbook stream (in a compound file) ends with; empty when it reads.
QString readError(const QByteArray& stream, TXLSBook& book)
{
    try {
        book.LoadFromData(compoundFile({{"Workbook", stream}}).bytes);
    } catch (const EXLSDamaged& e) {
        return e.message();
    } catch (const EXLSError& e) {
        return QStringLiteral("not said as damaged: ") + e.message();
    }
    return {};
}

QByteArray workbookStream(const QByteArray& file)
{
    TCompoundFile cf;
    cf.Open(file);
    for (int entry : cf.Children(0))
        if (cf.Entries()[entry].name == QLatin1String("Workbook")) {
            QByteArray stream = cf.ReadStream(entry);
            stream.detach();   // not a view into the file's bytes
            return stream;
        }
    return {};
}

// Cuts `stream` at every record start after `from`, in the middle of every record's header and
// in the middle of every body, up to the end of its last EOF record (a writer may pad the stream
// after it): each cut is refused as damaged; cuts after the BOF of the sheet that starts at
// `lastSheet` name it and the position where the data end. The stream up to that EOF reads whole.
void expectEveryCutRefused(damage::TReaderRun& run, const QByteArray& stream, qint64 from, qint64 lastSheet, const QString& lastName)
{
    const auto* b = reinterpret_cast<const uint8_t*>(stream.constData());
    qint64 end = 0;
    for (qint64 at : recordStarts(stream))
        if (GetWord(b + at) == 0x000A) end = at + 4;
    const qint64 sheetBegins = lastSheet + 4 + (lastSheet + 4 <= stream.size() ? GetWord(b + lastSheet + 2) : 0);
    int cuts = 0;
    for (qint64 at : recordStarts(stream)) {
        if (at < from || at >= end) continue;
        const int length = GetWord(b + at + 2);
        for (qint64 cut : {at, at + 2, at + 4 + length / 2}) {
            if (cut <= 0 || cut >= end || (cut == at + 4 + length / 2 && length < 2)) continue;
            TXLSBook book;
            const QString error = readError(stream.left(cut), book);
            ++cuts;
            damage::TOutcome outcome;
            outcome.refused = !error.isEmpty();
            outcome.message = error;
            run.Check(QStringLiteral("cut at %1").arg(cut), outcome);
            ASSERT_TRUE(error.startsWith(kDamaged)) << "cut at " << cut << ": " << error.toStdString();
            if (cut >= sheetBegins) {
                EXPECT_EQ(error, kDamaged + QStringLiteral("Das Arbeitsblatt \"%1\" bricht bei Position %2 ab.").arg(lastName).arg(cut));
            }
        }
    }
    EXPECT_GT(cuts, 10);
    TXLSBook whole;
    EXPECT_EQ(readError(stream.left(end), whole), QString());
}

}   // namespace

// A workbook python's xlwt wrote: two sheets of texts and numbers, its strings in a table that
// goes on in CONTINUE records.
TEST(DamageTableWorkbook, AWrittenWorkbookCutAnywhereIsRefused)
{
    qlytest::TempDir dir;
    const QString path = dir.file("two.xls");
    python(R"PY(
import sys, xlwt
wb = xlwt.Workbook(encoding='utf-8')
a = wb.add_sheet('Kunden')
for r in range(150):
    a.write(r, 0, 'Kunde %04d Müllerstraße' % r)
    a.write(r, 1, 'kunde%d@example.de' % r)
    a.write(r, 2, r * 1.5)
b = wb.add_sheet('Orte')
for r in range(60):
    b.write(r, 0, 'Ort %d' % r)
    b.write(r, 1, r)
wb.save(sys.argv[1])
)PY",
           {path});
    const QByteArray stream = workbookStream(qlytest::readFileBytes(path));
    ASSERT_FALSE(stream.isEmpty());
    ASSERT_TRUE(stream.contains(QByteArray::fromHex("3c00")));   // a CONTINUE record: the strings go on

    TXLSBook whole;
    ASSERT_EQ(readError(stream, whole), QString());
    ASSERT_EQ(whole.Sheets().Count(), 2);
    EXPECT_EQ(whole.Sheets()[1]->CellText(0, 59), "Ort 59");

    // the second sheet starts at the position its BOUNDSHEET record gives
    const qint64 orte = stream.lastIndexOf(QByteArray::fromHex("0908100000061000"));
    ASSERT_GT(orte, 0);
    damage::TReaderRun run(QStringLiteral("workbook (written by xlwt)"));
    expectEveryCutRefused(run, stream, 0, orte, "Orte");
}

// The last sheet holds a drawing whose text box goes on in CONTINUE records; in another workbook
// the last sheet is a chart sheet with a picture fill over CONTINUE records; a third workbook has
// no sheets, only its string table and drawing group, both over CONTINUE records.
TEST(DamageTableWorkbook, CutsInDrawingsChartsAndTheGlobalRecordsAreRefused)
{
    TestShape box;
    box.obj = objBody(6, 1);
    box.txo = txoRecords(QStringLiteral("Ein Text, der in mehreren Stücken steht"), 8);
    const QByteArray drawingSheet = number(0, 0, 1) + sheetDrawing(1, {box}) + number(3, 0, 2);
    const QByteArray withDrawing = book8({{"Daten", number(0, 0, 7)}, {"Bild", drawingSheet}});
    const qint64 bild = withDrawing.lastIndexOf(bof8(0x10));
    {
        TXLSBook whole;
        ASSERT_EQ(readError(withDrawing, whole), QString());
        EXPECT_EQ(whole.Sheets()[1]->CellText(0, 3), "2");
    }
    damage::TReaderRun run(QStringLiteral("workbook (drawings, charts, global records)"));
    expectEveryCutRefused(run, withDrawing, bild, bild, "Bild");

    const QByteArray chart = rec(0x1002, QByteArray(16, 0)) + rec(0x1033, {}) + rec(0x1066, QByteArray(100, 'a')) +
                             rec(0x003C, QByteArray(50, 'b')) + rec(0x1001, u16(0)) + rec(0x1034, {});
    const QByteArray withChart = book8({{"Daten", number(0, 0, 3)}, {"Diagramm", chart, 0x20}});
    const qint64 diagramm = withChart.lastIndexOf(bof8(0x20));
    {
        TXLSBook whole;
        ASSERT_EQ(readError(withChart, whole), QString());
        EXPECT_EQ(whole.SheetCharts().Count(), 1);
    }
    expectEveryCutRefused(run, withChart, diagramm, diagramm, "Diagramm");

    QByteArray strings[3];
    for (int i = 0; i < 30; ++i) strings[i / 10] += str16(QStringLiteral("Zeichenkette %1").arg(i));
    const QByteArray sstRecords = rec(0x00FC, u32(30) + u32(30) + strings[0]) + rec(0x003C, strings[1]) + rec(0x003C, strings[2]);
    const QByteArray group = drawingGroup(bse(6, blip(0xF01E, 0x6E0, QByteArray(10000, 'p'))));
    const QByteArray groupRecords = rec(0x00EB, group.left(8224)) + rec(0x003C, group.mid(8224));
    const QByteArray globalsOnly = bof8(5) + sstRecords + groupRecords + rec(0x000A, {});
    {
        TXLSBook whole;
        ASSERT_EQ(readError(globalsOnly, whole), QString());
        EXPECT_EQ(whole.Sheets().SST().EntryAt(29)->Text(), "Zeichenkette 29");
    }
    expectEveryCutRefused(run, globalsOnly, 0, globalsOnly.size(), {});
}

// Files other programs wrote, BIFF2 to BIFF8, cut at 10 % to 99 % of their size: python's xlrd
// refuses each cut, and so does the reader, naming the file.
TEST(DamageTableWorkbook, FixturesCutAtAShareOfTheirSizeAreRefusedLikeXlrdRefusesThem)
{
    QLY_EXTERNAL_FIXTURE(folder, QStringLiteral("xls"));
    const QStringList files = {"edr-as3xls_BIFF2.xls", "edr-biff3.xls", "edr-as3xls_BIFF4.xls", "calamine-biff5_write.xls",
                               "poi-MissingBits.xls", "poi-DrawingAndComments.xls", "poi-WithThreeCharts.xls",
                               "poi-SimpleWithImages.xls"};
    qlytest::TempDir dir;
    QStringList cutPaths;
    for (const QString& name : files) {
        const QByteArray bytes = qlytest::readFileBytes(folder + "/" + name);
        ASSERT_FALSE(bytes.isEmpty()) << name.toStdString();
        for (int percent : {10, 50, 70, 90, 99}) {
            const QString path = dir.file(QStringLiteral("%1-%2.xls").arg(percent).arg(name));
            qlytest::writeFileBytes(path, bytes.left(bytes.size() * percent / 100));
            cutPaths << path;
        }
    }
    // xlrd on every cut at once: "ok" for a file it reads, else its error
    const QJsonArray xlrd = QJsonDocument::fromJson(python(R"PY(
import json, os, sys, xlrd
out = []
for p in sys.argv[1:]:
    try:
        xlrd.open_workbook(p, logfile=open(os.devnull, 'w'))
        out.append('ok')
    except Exception as e:
        out.append(type(e).__name__ + ': ' + str(e))
print(json.dumps(out))
)PY",
                                                            cutPaths)
                                                         .toUtf8())
                                .array();
    ASSERT_EQ(xlrd.size(), cutPaths.size());
    damage::TReaderRun run(QStringLiteral("workbook (other projects' files, cut at a share)"));
    for (int i = 0; i < cutPaths.size(); ++i) {
        SCOPED_TRACE(QFileInfo(cutPaths[i]).fileName().toStdString());
        EXPECT_NE(xlrd[i].toString(), "ok");
        TXLSBook book;
        book.Filename = cutPaths[i];
        QString error;
        try {
            book.Read();
        } catch (const EXLSDamaged& e) {
            error = e.message();
        } catch (const EXLSError& e) {
            error = QStringLiteral("not said as damaged: ") + e.message();
        }
        damage::TOutcome outcome;
        outcome.refused = !error.isEmpty();
        outcome.message = error;
        run.Check(QFileInfo(cutPaths[i]).fileName(), outcome);
        EXPECT_TRUE(error.startsWith(QStringLiteral("Die Datei \"%1\" ist beschädigt: ").arg(cutPaths[i]))) << error.toStdString();
    }
}
