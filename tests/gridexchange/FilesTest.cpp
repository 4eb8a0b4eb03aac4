// CSV files, workbooks and the grid text stream.
#include "ExchangeFixture.h"
#include "TestUtil.h"

#include "grid/GridTypes.h"
#include "platform/app/KnownError.h"
#include "spreadsheet/XLSUtils.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <climits>
#include <gtest/gtest.h>

using namespace xtest;

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

QString dataFile(const char* name) { return QStringLiteral(QLY_TEST_DATA_DIR "/") + QLatin1String(name); }

} // namespace

TEST(LoadFromCSV, FieldsDelimiterAndGrowth)
{
    QTemporaryDir dir;
    auto g = makeGrid(5, 5);
    g->StoreFixedCells = false;
    g->SetCells(4, 4, "keep");
    const QString path = writeFile(dir, "a.csv",
        "name;city,x;n\r\n\"M\xc3\xbcller; Sohn\";\"say \"\"hi\"\"\";1;\n\"abc;def\nx\";y\rlast\n");
    g->LoadFromCSV(path);
    EXPECT_TRUE(g->Delimiter.isNull());   // detected for this file only
    EXPECT_EQ(g->ColCount(), 5);
    EXPECT_EQ(g->RowCount(), 5);   // start row 1 + four lines
    EXPECT_EQ(row(*g, 1, 1), QStringList({"name", "city,x", "n", ""}));
    EXPECT_EQ(row(*g, 2, 1), QStringList({QString::fromUtf8("Müller; Sohn"), "say \"hi\"", "1", ""}));
    EXPECT_EQ(row(*g, 3, 1), QStringList({"abc;def\nx", "y", "", ""}));
    EXPECT_EQ(row(*g, 4, 1), QStringList({"last", "", "", "keep"}));   // cells no field reaches keep their texts
}

// Quoted fields with line breaks (what spreadsheets write for a line break typed into a cell),
// with ";" or "," found by the grid, in UTF-8, UTF-8 with byte-order mark and Windows-1252: every
// field lands in its own cell. A quote that never closes raises with its line and leaves the grid
// as it was.
TEST(LoadFromCSV, QuotedLineBreaksKeepRowsAndColumns)
{
    const QList<QStringList> rows = {
        {QString::fromUtf8("Weiß"), QString::fromUtf8("Straße"), "zwei\nZeilen", "=1+2"},
        {"a", "b, c; d", "drei\r\nZeilen\rhier", "\"zitiert\""},
        {QString::fromUtf8("Ä"), "", "x", "y"},
        {"O\"Brien", "1", "2", "3"},
    };
    QTemporaryDir dir;
    for (const char* delimiter : {";", ","}) {
        QString text;
        for (const QStringList& r : rows) {
            QStringList fields;
            for (QString v : r) {
                if (v.contains('"') || v.contains('\n') || v.contains('\r') || v.contains(QLatin1String(delimiter)))
                    v = '"' + v.replace("\"", "\"\"") + '"';
                fields << v;
            }
            text += fields.join(QLatin1String(delimiter)) + "\r\n";
        }
        text.replace("\"O\"\"Brien\"", "O\"Brien");   // a quote inside an unquoted value is text
        const QByteArray encodings[] = {text.toUtf8(), "\xEF\xBB\xBF" + text.toUtf8(), text.toLatin1()};
        for (const QByteArray& bytes : encodings) {
            SCOPED_TRACE(bytes.left(40).toStdString());
            auto g = makeGrid(2, 2);
            g->StoreFixedCells = true;
            g->LoadFromCSV(writeFile(dir, "z.csv", bytes));
            ASSERT_EQ(g->RowCount(), rows.size());
            EXPECT_EQ(g->ColCount(), 4);
            for (int r = 0; r < rows.size(); ++r)
                EXPECT_EQ(row(*g, r), rows[r]) << "row " << r;
        }
    }

    auto g = makeGrid(3, 3);
    g->StoreFixedCells = true;
    g->SetCells(2, 2, "keep");
    try {
        g->LoadFromCSV(writeFile(dir, "open.csv", "a;b\r\nc;\"d\r\ne;f\r\n"));
        FAIL() << "no exception";
    } catch (const grid::EZodUvuzError& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("Zeile 2: Ein Anführungszeichen wird nicht geschlossen."));
    }
    EXPECT_EQ(g->RowCount(), 3);
    EXPECT_EQ(row(*g, 0), QStringList({"", "", ""}));
    EXPECT_EQ(g->Cells(2, 2), "keep");
}

TEST(LoadFromCSV, TildesOemAndFixedDelimiter)
{
    QTemporaryDir dir;
    auto g = makeGrid(3, 2);
    g->StoreFixedCells = false;
    g->TildeLineBreaks = true;
    g->Delimiter = QLatin1Char('|');
    g->LoadFromCSV(writeFile(dir, "t.csv", "a~b|^|c;d\r\n"));
    EXPECT_EQ(row(*g, 1, 1), QStringList({"a\r\nb", "", "c;d"}));
    EXPECT_EQ(g->Delimiter, QLatin1Char('|'));

    auto o = makeGrid(3, 2);
    o->StoreFixedCells = false;
    o->OemConvert = true;
    o->LoadFromCSV(writeFile(dir, "o.csv", "\x81\x94;\x9a\xe1\r\n"));   // ü ö ; Ü ß in IBM850
    EXPECT_EQ(row(*o, 1, 1), QStringList({QString::fromUtf8("üö"), QString::fromUtf8("Üß")}));
}

// A file saved as Unicode text: UTF-16 by its byte-order mark. A surrogate without its partner
// becomes U+FFFD, so every cell can be written out again as UTF-8.
TEST(LoadFromCSV, Utf16WithALoneSurrogate)
{
    QTemporaryDir dir;
    auto g = makeGrid(3, 2);
    g->StoreFixedCells = false;
    g->Delimiter = QLatin1Char(';');
    g->LoadFromCSV(writeFile(dir, "u.csv", QByteArray("\xFF\xFE" "a\0\x09\xDD;\0\xFC\0\r\0\n\0", 14)));
    EXPECT_EQ(row(*g, 1, 1), QStringList({QStringLiteral("a\uFFFD"), QString::fromUtf8("ü")}));
}

TEST(LoadFromCSV, ManyLinesSetTheRowCountExactly)
{
    QTemporaryDir dir;
    QByteArray text;
    for (int i = 0; i < 2500; ++i)
        text += QByteArray::number(i) + ";x\r\n";
    const QString path = writeFile(dir, "many.csv", text);
    auto g = makeGrid(3, 10);
    g->StoreFixedCells = false;
    g->LoadFromCSV(path);
    EXPECT_EQ(g->RowCount(), 2501);
    EXPECT_EQ(g->Cells(1, 2500), "2499");

    // With progress the rows are counted first; progress reaches 100 once.
    auto p = makeGrid(3, 10);
    p->StoreFixedCells = false;
    p->SetFixedFooters(1);
    QList<short> progress;
    p->OnFileProgress = [&](QObject*, short v) { progress << v; };
    p->LoadFromCSV(path);
    EXPECT_EQ(p->RowCount(), 2502);
    EXPECT_EQ(progress.size(), 101);   // 0 .. 100, each once
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), 100);
}

TEST(LoadFromCSV, MissingFileRaisesAndKeepsTheDelimiter)
{
    auto g = makeGrid();
    try {
        g->LoadFromCSV("/no/such.csv");
        FAIL() << "no exception";
    } catch (const grid::EZodUvuzError& e) {
        EXPECT_EQ(e.message(), "Cannot open file /no/such.csv");
    }
    EXPECT_TRUE(g->Delimiter.isNull());
}

TEST(LoadFromCSV, LastRowIsEmptiedOnlyUnderAFooterRow)
{
    QTemporaryDir dir;
    const QString path = writeFile(dir, "f.csv", "1\r\n2\r\n");
    auto g = makeGrid(2, 2);
    g->StoreFixedCells = false;
    g->SetFixedFooters(1);
    g->SetLastRowIsFooter(true);
    g->LoadFromCSV(path);
    EXPECT_EQ(g->RowCount(), 4);
    EXPECT_EQ(column(*g, 1), QStringList({"", "1", "2", ""}));

    auto h = makeGrid(2, 2);   // a footer that shows another row keeps the last line
    h->StoreFixedCells = false;
    h->LoadFromCSV(path);
    EXPECT_EQ(column(*h, 1), QStringList({"", "1", "2"}));
}

// Files written by Python's csv module read as csv.reader reads them.
TEST(LoadFromCSV, AgreesWithPythonsReader)
{
    QTemporaryDir dir;
    for (const char* encoding : {"utf-8-sig", "cp1252"}) {
        const QString path = dir.filePath(QStringLiteral("py-%1.csv").arg(encoding));
        const QString script = QStringLiteral(R"(
import csv, json, sys
rows = [["Name", "Ort", "Notiz"], ["Müller", "Köln; Süd", 'sagt "Grüß Gott"'], ["Ä", "", "x;y;z"],
        ["ende", "1,5", "€ 3"]]
with open(sys.argv[1], "w", newline="", encoding=sys.argv[2]) as f:
    csv.writer(f, delimiter=";", quoting=csv.QUOTE_MINIMAL).writerows(rows)
with open(sys.argv[1], newline="", encoding=sys.argv[2]) as f:
    print(json.dumps(list(csv.reader(f, delimiter=";"))))
)");
        QProcess py;
        py.start("/usr/bin/python3", {"-c", script, path, QString::fromLatin1(encoding)});
        ASSERT_TRUE(py.waitForFinished(30000));
        ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
        const QJsonArray rows = QJsonDocument::fromJson(py.readAllStandardOutput()).array();
        auto g = makeGrid(2, 2);
        g->StoreFixedCells = false;
        g->LoadFromCSV(path);
        ASSERT_EQ(g->RowCount(), 1 + rows.size()) << encoding;
        for (int r = 0; r < rows.size(); ++r) {
            const QJsonArray fields = rows[r].toArray();
            for (int c = 0; c < fields.size(); ++c)
                EXPECT_EQ(g->Cells(1 + c, 1 + r), fields[c].toString()) << encoding << " " << r << "," << c;
        }
    }
}

TEST(GridStream, ExactFormatAndRoundTrip)
{
    auto g = makeGrid(3, 3);
    g->SetFixedRows(1);
    g->SetFixedCols(1);
    g->StoreFixedCells = false;
    for (int c = 0; c < 3; ++c)
        g->SetColWidths(c, 64);
    g->SetCells(1, 1, "x");
    QBuffer buf;
    buf.open(QIODevice::ReadWrite);
    g->SaveToStream(buf);
    // The first line: the normal columns and rows, and the cell lines that follow the widths.
    EXPECT_EQ(buf.data(), QByteArray("2,2,1\r\ncw 0,64\r\ncw 1,64\r\ncw 2,64\r\n0,0,x\r\n"));

    // Right-fixed columns and footers stay outside the transferred area.
    auto a = makeGrid(6, 6);
    a->StoreFixedCells = false;
    a->SetFixedRightCols(1);
    a->SetFixedFooters(1);
    a->Multilinecells = true;
    a->SetColWidths(2, 99);
    a->SetCells(1, 1, "one");
    a->SetCells(4, 4, "two\r\nlines");
    a->SetCells(5, 5, "footer corner");
    QBuffer s;
    s.open(QIODevice::ReadWrite);
    a->SaveToStream(s);
    s.write("not a cell line\r\nrest");
    for (bool multi : {true, false}) {
        auto b = makeGrid(2, 2);
        b->StoreFixedCells = false;
        b->SetFixedRightCols(1);
        b->SetFixedFooters(1);
        b->Multilinecells = multi;
        s.seek(0);
        b->LoadFromStream(s);
        EXPECT_EQ(b->ColCount(), 6);
        EXPECT_EQ(b->RowCount(), 6);
        EXPECT_EQ(b->FixedRightCols(), 1);
        EXPECT_EQ(b->FixedFooters(), 1);
        EXPECT_EQ(b->ColWidths(2), 99);
        EXPECT_EQ(b->Cells(1, 1), "one");
        EXPECT_EQ(b->Cells(4, 4), multi ? "two\r\nlines" : "two");
        EXPECT_EQ(b->Cells(5, 5), "");
        // The load stopped at the start of the line that is not a cell.
        EXPECT_EQ(s.readAll(), QByteArray("not a cell line\r\nrest"));
    }
}

// A grid without a cell text: its stream announces no cell line, and its column widths still load.
TEST(GridStream, AGridWithoutTextsKeepsItsWidths)
{
    auto a = makeGrid(3, 3);
    a->SetColWidths(0, 63);
    QBuffer s;
    s.open(QIODevice::ReadWrite);
    a->SaveToStream(s);
    EXPECT_TRUE(s.data().startsWith("3,3,0\r\ncw 0,63\r\n"));
    s.write("next reader");
    s.seek(0);
    auto b = makeGrid(2, 2);
    b->LoadFromStream(s);
    EXPECT_EQ(b->ColCount(), 3);
    EXPECT_EQ(b->ColWidths(0), 63);
    EXPECT_EQ(s.readAll(), QByteArray("next reader"));
}

TEST(GridStream, LinesOutsideTheGridAreSkipped)
{
    QBuffer s;
    s.setData("1,1\r\n0,0,in\r\n5,7,out\r\n");
    s.open(QIODevice::ReadOnly);
    auto g = makeGrid(2, 2);
    g->StoreFixedCells = false;
    g->LoadFromStream(s);
    EXPECT_EQ(g->ColCount(), 2);
    EXPECT_EQ(g->RowCount(), 2);
    EXPECT_EQ(g->Cells(1, 1), "in");
}

TEST(LoadFromXLS, ActiveSheetIntoFixedGrid)
{
    LocaleScope german(QLatin1Char(','));
    auto g = makeGrid(3, 6);
    g->StoreFixedCells = false;
    g->SetCells(1, 4, "old");
    int changes = 0;
    g->OnCellsChanged = [&](QObject*, const QRect&) { ++changes; };
    g->LoadFromXLS(dataFile("exchange-sheets.xls"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(g->ColCount(), 3);   // C..D and the fixed column
    EXPECT_EQ(g->RowCount(), 5);   // 2..5 and the fixed row
    EXPECT_EQ(g->FixedCols(), 1);
    EXPECT_EQ(g->FixedRows(), 1);
    EXPECT_EQ(row(*g, 1, 1), QStringList({QString::fromUtf8("Müller"), "3,5"}));
    EXPECT_EQ(row(*g, 2, 1), QStringList({"29.02.2024", "29.02.2024 13:45:30"}));
    EXPECT_EQ(g->Cells(1, 3), "True");
    EXPECT_EQ(g->Cells(2, 3), "");   // xlwt stores no formula result (the BIFF5 test reads results)
    EXPECT_EQ(g->Cells(1, 4), "old");   // #DIV/0! keeps the old text
}

TEST(LoadFromXLS, Biff5OneCellAndErrors)
{
    auto g = makeGrid(2, 2);
    g->LoadFromXLS(QStringLiteral(QLY_SOURCE_DIR "/tests/spreadsheet/data/gnumeric-3d-biff7.xls"));
    EXPECT_EQ(g->Cells(0, 0), "42");   // formula results
    EXPECT_EQ(g->Cells(0, 1), "3");

    auto one = makeGrid(4, 4);
    one->StoreFixedCells = false;
    one->LoadFromXLS(dataFile("one-cell.xls"));
    EXPECT_EQ(one->ColCount(), 2);
    EXPECT_EQ(one->RowCount(), 2);
    EXPECT_EQ(one->Cells(1, 1), "allein");

    QTemporaryDir dir;
    const QString path = writeFile(dir, "text.xls", "just some text, not a workbook\n");
    auto t = makeGrid(2, 2);
    t->SetCells(0, 0, "stays");
    int changes = 0;
    t->OnCellsChanged = [&](QObject*, const QRect&) { ++changes; };
    EXPECT_ANY_THROW(t->LoadFromXLS(path));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(t->Cells(0, 0), "stays");
}

// Workbooks whose stored extents cover fewer rows or columns than their cells (a DIMENSIONS
// record too small or all zero): the grid shows every cell xlrd reads, each with its text, and
// nothing else.
class LoadFromXLSLikeXlrd : public testing::TestWithParam<const char*> {};

TEST_P(LoadFromXLSLikeXlrd, EveryCellOfTheActiveSheet)
{
    QLY_EXTERNAL_FIXTURE(path, QStringLiteral("xls/") + QLatin1String(GetParam()));
    // Per cell of the active sheet: [row, column, type, text], the text as the grid shows it:
    // numbers in their shortest form (15 digits), dates of date-formatted numbers as dd.MM.yyyy
    // and hh:mm:ss, booleans as True and False; errors and blanks show nothing.
    const char* script = R"PY(
import datetime, json, math, os, sys, xlrd
b = xlrd.open_workbook(sys.argv[1], logfile=open(os.devnull, 'w'))
sheets = b.sheets()
s = next((x for x in sheets if x.sheet_visible), sheets[0])
def num(v):
    if v == 0: return "0"
    mant, exp = ('%.14e' % v).split('e'); exp = int(exp)
    neg = mant.startswith('-'); mant = mant.lstrip('-')
    d = mant.replace('.', '').rstrip('0') or '0'
    if exp >= 15 or exp < -5:
        out = d[0] + ('.' + d[1:] if len(d) > 1 else '') + 'E' + ('-' if exp < 0 else '') + str(abs(exp))
    elif exp >= 0:
        out = d[:exp + 1].ljust(exp + 1, '0') + ('.' + d[exp + 1:] if len(d) > exp + 1 else '')
    else:
        out = '0.' + '0' * (-exp - 1) + d
    return ('-' if neg else '') + out
def date(v):
    day = math.floor(v); secs = round((v - day) * 86400)
    if secs >= 86400: secs -= 86400; day += 1
    parts = []
    if day != 0: parts.append((datetime.date(1899, 12, 30) + datetime.timedelta(days=day)).strftime('%d.%m.%Y'))
    if secs != 0 or day == 0: parts.append('%02d:%02d:%02d' % (secs // 3600, secs // 60 % 60, secs % 60))
    return ' '.join(parts)
out = []
for r in range(s.nrows):
    for c in range(s.ncols):
        cell = s.cell(r, c)
        t = cell.ctype
        if t == xlrd.XL_CELL_TEXT: v = cell.value
        elif t == xlrd.XL_CELL_NUMBER: v = num(cell.value)
        elif t == xlrd.XL_CELL_DATE: v = date(cell.value)
        elif t == xlrd.XL_CELL_BOOLEAN: v = 'True' if cell.value else 'False'
        else: v = ''
        out.append([r, c, v])
print(json.dumps({'rows': s.nrows, 'cols': s.ncols, 'cells': out}))
)PY";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), path});
    ASSERT_TRUE(python.waitForFinished(60000));
    const QJsonObject reference = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    ASSERT_FALSE(reference.isEmpty()) << python.readAllStandardError().toStdString();

    LocaleScope dot(QLatin1Char('.'));
    auto g = makeGrid(2, 2);
    g->StoreFixedCells = true;
    g->LoadFromXLS(path);
    // xlrd counts from row and column 0; the grid from the first row and column that hold a cell.
    int firstRow = INT_MAX, firstCol = INT_MAX;
    for (const QJsonValue& v : reference["cells"].toArray()) {
        const QJsonArray cell = v.toArray();
        if (cell[2].toString().isEmpty())
            continue;
        firstRow = std::min(firstRow, cell[0].toInt());
        firstCol = std::min(firstCol, cell[1].toInt());
    }
    ASSERT_NE(firstRow, INT_MAX);
    EXPECT_GE(g->RowCount(), reference["rows"].toInt() - firstRow);
    EXPECT_GE(g->ColCount(), reference["cols"].toInt() - firstCol);
    int shown = 0, compared = 0;
    for (const QJsonValue& v : reference["cells"].toArray()) {
        const QJsonArray cell = v.toArray();
        const int r = cell[0].toInt() - firstRow, c = cell[1].toInt() - firstCol;
        const QString expected = cell[2].toString();
        if (r < 0 || c < 0) {
            EXPECT_TRUE(expected.isEmpty());
            continue;
        }
        EXPECT_EQ(g->Cells(c, r), expected) << "row " << cell[0].toInt() << " column " << cell[1].toInt();
        ++compared;
        if (!expected.isEmpty())
            ++shown;
    }
    // nothing beyond what xlrd reads
    int nonEmpty = 0;
    for (int r = 0; r < g->RowCount(); ++r)
        for (int c = 0; c < g->ColCount(); ++c)
            if (!g->Cells(c, r).isEmpty())
                ++nonEmpty;
    EXPECT_EQ(nonEmpty, shown);
    std::printf("%s: %d cells compared, %d with a text\n", GetParam(), compared, shown);
}

INSTANTIATE_TEST_SUITE_P(ExtentsTooSmall, LoadFromXLSLikeXlrd,
                         testing::Values("edr-Test_git_issue_375_ixfe_rowmap.xls", "poi-WrongFormulaRecordType.xls",
                                         "poi-BOOK_in_capitals.xls", "poi-MissingBits.xls"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             QString n = QString::fromLatin1(info.param).section('.', 0, 0);
                             for (QChar& ch : n)
                                 if (!ch.isLetterOrNumber())
                                     ch = QLatin1Char('_');
                             return n.toStdString();
                         });

// A workbook cut at 10 % to 99 % of its size: every load is refused as damaged, naming the file,
// and leaves the grid as it was.
TEST(LoadFromXLS, ACutWorkbookIsRefusedAndLoadsNothing)
{
    const QByteArray bytes = qlytest::readFileBytes(dataFile("awkward-texts.xls"));
    QList<QByteArray> cuts;
    for (int percent : {10, 50, 70, 90, 99})
        cuts << bytes.left(bytes.size() * percent / 100);
    QTemporaryDir dir;
    for (int i = 0; i < cuts.size(); ++i) {
        SCOPED_TRACE("cut " + std::to_string(i));
        const QString path = writeFile(dir, QStringLiteral("cut%1.xls").arg(i), cuts[i]);
        auto g = makeGrid(3, 3);
        g->SetCells(1, 1, "bleibt");
        QString error;
        try {
            g->LoadFromXLS(path);
        } catch (const xls::EXLSDamaged& e) {
            error = e.message();
        } catch (const std::exception& e) {
            error = QStringLiteral("not said as damaged: ") + QString::fromUtf8(e.what());
        }
        EXPECT_TRUE(error.startsWith(QStringLiteral("Die Datei \"%1\" ist beschädigt: ").arg(path))) << error.toStdString();
        EXPECT_EQ(g->Cells(1, 1), "bleibt");
        EXPECT_EQ(g->RowCount(), 3);
    }
}

// A CSV file saved as UTF-16 without its byte-order mark: its zero bytes are not taken for text
// (the grid once showed "N\0a\0m\0e\0"); the load is refused in German, naming the file and the
// encoding, and the grid stays as it was. Big and little endian alike; with the mark it loads.
TEST(LoadFromCSV, Utf16WithoutItsMarkIsRefusedInGerman)
{
    QTemporaryDir dir;
    const QString text = QStringLiteral("Name;Ort\r\nMüller;Köln\r\n");
    for (const bool littleEndian : {true, false}) {
        for (const bool mark : {false, true}) {
            SCOPED_TRACE(std::string(littleEndian ? "LE" : "BE") + (mark ? " with its mark" : " without a mark"));
            QByteArray bytes = mark ? QByteArray(littleEndian ? "\xFF\xFE" : "\xFE\xFF") : QByteArray();
            for (QChar c : text) {
                const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
                bytes += littleEndian ? QByteArray(1, lo) + QByteArray(1, hi) : QByteArray(1, hi) + QByteArray(1, lo);
            }
            const QString path = writeFile(dir, "unicode.csv", bytes);
            auto g = makeGrid(3, 3);
            g->StoreFixedCells = false;
            g->SetCells(1, 1, "bleibt");
            QString error;
            try {
                g->LoadFromCSV(path);
            } catch (const platform::EKnownError& e) {
                error = e.message();
            }
            if (mark) {
                EXPECT_TRUE(error.isEmpty()) << error.toStdString();
                EXPECT_EQ(row(*g, 2, 1), QStringList({QString::fromUtf8("Müller"), QString::fromUtf8("Köln")}));
            } else {
                EXPECT_EQ(error, QStringLiteral("Die Datei \"%1\" ist als Unicode-Text (UTF-16) ohne Byte-Order-Mark gespeichert "
                                                "und kann so nicht gelesen werden. Bitte speichern Sie sie als UTF-8 oder als "
                                                "Unicode mit Byte-Order-Mark.")
                                     .arg(path));
                EXPECT_EQ(g->Cells(1, 1), "bleibt");
                EXPECT_EQ(g->RowCount(), 3);
            }
        }
    }
}

// A sheet whose DIMENSIONS record says 256 columns while its cells fill five (some writers give
// the whole width): the grid gets the five columns the cells hold, not 256.
TEST(LoadFromXLS, ExtentsWiderThanTheCellsAddNoEmptyColumns)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("breit.xls");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"PY(
import sys, xlwt
wb = xlwt.Workbook(encoding='utf-8')
s = wb.add_sheet('Kunden')
for r in range(6):
    for c in range(5):
        s.write(r, c, 'r%dc%d' % (r, c))
wb.save(sys.argv[1])
)PY"), path});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // The sheet's DIMENSIONS record (0x0200, BIFF8: rows as 32 bits, columns as 16) widened to
    // the last column 256 allows.
    QByteArray bytes = qlytest::readFileBytes(path);
    const qsizetype at = bytes.indexOf(QByteArray::fromHex("00020e00"));
    ASSERT_GT(at, 0);
    ASSERT_EQ(quint8(bytes[at + 4 + 10]), 5) << "the column limit xlwt wrote";
    bytes[at + 4 + 10] = char(0x00);
    bytes[at + 4 + 11] = char(0x01);   // 256
    qlytest::writeFileBytes(path, bytes);
    auto g = makeGrid(2, 2);
    g->StoreFixedCells = true;
    g->LoadFromXLS(path);
    EXPECT_EQ(g->ColCount(), 5);
    EXPECT_EQ(g->RowCount(), 6);
    EXPECT_EQ(g->Cells(4, 5), "r5c4");
}
