// Charts: the record trees of embedded charts and chart sheets, and the typed view over them, on
// LibreOffice workbooks and hand-built substreams.
#include "spreadsheet/XLSBook.h"
#include "DrawingTestUtil.h"
#include "XlsTestUtil.h"

#include <gtest/gtest.h>

using namespace xls;
using namespace xlstest;

namespace {

// Prefix for the test workbooks, taken from the build-defined QLY_TEST_DATA_DIR; the trailing
// slash lets file names be appended directly.
const QString dataDir = QStringLiteral(QLY_TEST_DATA_DIR "/");

// Keeps a book together with the messages it reports. A Loaded must stay where it is once loadFile
// has run, because the OnMessage lambda holds a reference to it.
struct Loaded {
    TXLSBook book;
    QStringList messages;
};

// OnMessage is set before Read so that every message raised while reading lands in l.messages. The
// tests then expect that list to be empty for undamaged files.
void loadFile(Loaded& l, const QString& name)
{
    l.book.OnMessage = [&](const QString& m) { l.messages << m; };
    l.book.Filename = dataDir + name;
    l.book.Read();
}

// Plain text of a chart label, read through its SeriesText.
QString labelText(const TChartLabel& l) { return SeriesTextOf(l.SeriesText); }

}   // namespace

// Reads two LibreOffice workbooks and checks the typed chart view: type, first series range,
// legend and 3-D flag of each embedded chart.
TEST(XlsChart, LibreOfficeCharts)
{
    {
        // The inner block destroys the first book before the second workbook is read into a Loaded
        // of the same name.
        Loaded l;
        loadFile(l, "drawing-shapes.xls");
        EXPECT_TRUE(l.messages.isEmpty()) << l.messages.join('\n').toStdString();
        auto& charts = l.book.Sheets()[0]->Charts();
        ASSERT_EQ(charts.Count(), 1);
        TDrwChart* c = charts[0];
        EXPECT_EQ(c->DisplayName, "Chart 0");
        EXPECT_EQ(c->PlotArea.ChartType(), xctColumn);
        ASSERT_EQ(c->Series.size(), 1u);
        EXPECT_EQ(c->Series[0]->Values(), "Kunden!$C$2:$C$3");
        EXPECT_TRUE(c->PlotArea.HasLegend());
        EXPECT_FALSE(c->PlotArea.Is3D());
        bool title = false;
        // The title may be any of the labels, so the loop makes no assumption about label order.
        for (const TChartLabel& lab : c->Labels) title |= labelText(lab) == "Umsatz";
        EXPECT_TRUE(title);
    }
    Loaded l;
    loadFile(l, "drawing-charts.xls");
    EXPECT_TRUE(l.messages.isEmpty()) << l.messages.join('\n').toStdString();
    auto& charts = l.book.Sheets()[0]->Charts();
    ASSERT_EQ(charts.Count(), 4);
    const TXLSChartType types[] = {xctPie, xctLine, xctScatter, xctColumn};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(charts[i]->PlotArea.ChartType(), types[i]) << i;
        EXPECT_TRUE(charts[i]->PlotArea.HasLegend()) << i;
        EXPECT_EQ(charts[i]->PlotArea.Is3D(), i == 3) << i;
        ASSERT_FALSE(charts[i]->Series.empty());
        EXPECT_EQ(charts[i]->Series[0]->Values(), "Kunden!$C$2:$C$3") << i;
    }
}

namespace {

// BEGIN and END only bracket the children of the record before them; the reader turns them into
// nesting, not into nodes.
QByteArray begin() { return rec(0x1033, {}); }
QByteArray end() { return rec(0x1034, {}); }
// An AI record: kind byte, then 1 when there are no tokens and 2 otherwise, two zero words, the
// token length and the tokens. SetValues later leaves the same 2 at byte 1.
QByteArray ai(int kind, const QByteArray& tokens = {}) { return rec(0x1051, u8(kind) + u8(tokens.isEmpty() ? 1 : 2) + u16(0) + u16(0) + u16(tokens.size()) + tokens); }
// Five words, the last being the font index that FONTX records of the same index resolve against.
QByteArray fbi(int fontIndex) { return rec(0x1060, u16(5000) + u16(3000) + u16(200) + u16(0) + u16(fontIndex)); }
// FONTX holds only a font index word.
QByteArray fontx(int fontIndex) { return rec(0x1026, u16(fontIndex)); }
// Four dwords put the position byte at offset 16 and the option word 0x1F at offset 18. Position 7
// reads back as cltNotDocked and 3 as cltRight.
QByteArray legend(int position) { return rec(0x1015, u32(3547) + u32(1707) + u32(389) + u32(244) + u8(position) + u8(1) + u16(0x1F)); }
// Seven words: rotation at offset 0 (20), relative height and depth at 6 and 8 (100 each), series
// space at 10 (150), and the option word 0x16 at 12.
QByteArray chart3d() { return rec(0x103A, u16(20) + u16(15) + u16(30) + u16(100) + u16(100) + u16(150) + u16(0x16)); }

// A chart's records after its BOF: one series, a title, a plot area with the chart group.
QByteArray chartBody(const QByteArray& group, const QByteArray& styleExtra = {}, const QByteArray& seriesExtra = {})
{
    const QByteArray area = QByteArray::fromHex("3b00000100020002000200");   // tArea3d: sheet ref 0, C2:C3
    // There is no BOF here because readTree inserts one. SERIES gets four AIs of kinds 0 to 3,
    // with the values range in kind 1 and seriesExtra after them. TEXT carries the label "Titel"
    // (length byte 5). AXISPARENT holds two axes and the chart group, whose style children are
    // `group`, the 0x1022 record and styleExtra. The last three ENDs close the group, AXISPARENT
    // and CHART in that order, and EOF follows.
    return rec(0x1002, QByteArray(16, 0)) + begin() +                                                   //
           rec(0x1003, u16(1) + u16(1) + u16(2) + u16(2) + u16(1) + u16(0)) + begin() +                 // SERIES
           ai(0) + ai(1, area) + ai(2) + ai(3) + seriesExtra + end() +                                  //
           rec(0x1025, QByteArray(32, 0)) + begin() + rec(0x100D, u16(0) + u8(5) + u8(0) + "Titel") + end() +
           rec(0x1041, u16(0) + QByteArray(16, 0)) + begin() +                                         // AXISPARENT
           rec(0x101D, u16(0) + QByteArray(16, 0)) + rec(0x101D, u16(1) + QByteArray(16, 0)) +         // two axes
           rec(0x1014, QByteArray(20, 0)) + begin() + group + rec(0x1022, QByteArray(10, 0)) + styleExtra + end() + end() +
           end() + rec(0x000A, {});
}

// The root gets a 16-byte BOF node (0x0809) appended before reading. This makes the tree look like
// a chart substream whose BOF was already consumed. `fonts` is the first member of the read
// context and may be null.
std::unique_ptr<TChartRecord> readTree(const QByteArray& records, TXFonts* fonts = nullptr)
{
    auto root = std::make_unique<TChartRecord>(chartRootId, 0);
    root->InsertChild(-1, 0x0809, false, 16);
    RecordList src(records);
    ReadChartRecords(*root, src, {fonts, nullptr});
    return root;
}

template <class F>
QString errorOf(F f)
{
    try {
        f();
    } catch (const EXLSError& e) {
        return e.message();
    }
    return {};
}

}   // namespace

TEST(XlsChart, ChartSheetTreeFontsAndPictureFill)
{
    // FBI comes before CHART. The three FONTX records carry the FBI's index 5, a workbook index 0
    // and an index 99 past every list. GELFRAME is split into 100 bytes plus two 0x003C
    // continuations of 50 and 30, followed by 0x1001 and END.
    const QByteArray records = fbi(5) + rec(0x1002, QByteArray(16, 0)) + begin() + fontx(5) + fontx(0) + fontx(99) +
                               rec(0x1066, QByteArray(100, 'a')) + rec(0x003C, QByteArray(50, 'b')) + rec(0x003C, QByteArray(30, 'c')) +
                               rec(0x1001, u16(0)) + end();
    QByteArray fonts;
    // Six workbook fonts are written; as the later comment notes, the fifth one read (Courier) is
    // the one that index 5 names.
    for (const char* n : {"Arial", "Arial", "Arial", "Arial", "Courier", "Times"}) fonts += font8(n);
    // the chart sheet is listed last; bytes after its EOF are not records of the workbook
    QByteArray wb = book8({{"Daten", number(0, 0, 3)}, {"Diagramm", records, 0x20}}, fonts) + QByteArray::fromHex("0302030000");
    TXLSBook book;
    QStringList messages;
    book.OnMessage = [&](const QString& m) { messages << m; };
    book.LoadFromData(compoundFile({{"Workbook", wb}}).bytes);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    // The worksheet before the chart sheet is still read normally.
    EXPECT_EQ(book.Sheets()[0]->CellText(0, 0), "3");
    ASSERT_EQ(book.SheetCharts().Count(), 1);
    TSheetChart& sc = book.SheetCharts()[0];
    EXPECT_EQ(sc.Name, "Diagramm");
    // SheetIndex counts every sheet of the workbook, so the chart sheet listed second has index 1.
    EXPECT_EQ(sc.SheetIndex, 1);
    // root: BOF (16 bytes), CHART with its children, EOF; BEGIN and END are no nodes
    TChartRecord* root = sc.Root.get();
    // The four nodes are BOF, FBI, CHART and EOF; this puts CHART at child 2.
    ASSERT_EQ(root->Count(), 4);
    EXPECT_EQ(root->Child(0)->Id, 0x0809);
    EXPECT_EQ(root->Child(0)->Length(), 16);
    EXPECT_EQ(root->Child(3)->Id, 0x000A);
    TChartRecord* chart = root->Child(2);
    // Three FONTX nodes, the merged GELFRAME and 0x1001.
    ASSERT_EQ(chart->Count(), 5);
    // FBI keeps its bytes and a font (index 5: the fifth font read, as index 4 is left out); a
    // FONTX of its index refers to the same font, another index to the workbook font, an index
    // past the list to none
    TChartRecord* f = root->Child(1);
    // The FBI node keeps its five words, 10 bytes.
    EXPECT_EQ(f->Length(), 10);
    ASSERT_TRUE(f->Font);
    EXPECT_EQ(f->Font->Name, "Courier");
    EXPECT_TRUE(f->Font->Unshareable);
    EXPECT_EQ(root->FbiFont(5), f->Font);
    EXPECT_EQ(chart->Child(0)->Font, f->Font);
    // The FONTX node reports length 0 even though its record held a two-byte index; the index
    // survives only as the Font link.
    EXPECT_EQ(chart->Child(0)->Length(), 0);
    EXPECT_EQ(chart->Child(1)->Font, book.Fonts().Item(0));
    EXPECT_EQ(chart->Child(2)->Font, nullptr);
    // GELFRAME with its two continuations is one node of 180 bytes
    TChartRecord* gel = chart->Child(3);
    EXPECT_EQ(gel->Id, 0x1066);
    EXPECT_EQ(gel->Length(), 180);
    // Only the merged node is checked for IsUpdate here.
    EXPECT_TRUE(gel->IsUpdate);
    EXPECT_EQ(gel->Data, QByteArray(100, 'a') + QByteArray(50, 'b') + QByteArray(30, 'c'));
    EXPECT_EQ(chart->Child(4)->Id, 0x1001);
}

TEST(XlsChart, LongPictureFillAndMissingEof)
{
    // a picture fill of 70000 bytes keeps its length
    QByteArray records = rec(0x1066, QByteArray(8224, 'x'));
    // Eight pieces of 8224 bytes come to 65792. The last continuation supplies 70000 - 65792 =
    // 4208, giving a node length beyond any 16-bit record size.
    for (int i = 0; i < 7; ++i) records += rec(0x003C, QByteArray(8224, 'y'));
    records += rec(0x003C, QByteArray(70000 - 8 * 8224, 'z'));
    auto root = readTree(records + rec(0x1001, {}));
    // BOF, GELFRAME and 0x1001; no EOF node exists.
    ASSERT_EQ(root->Count(), 3);
    EXPECT_EQ(root->Child(1)->Length(), 70000);
    // without EOF, the records are read to their end
    EXPECT_EQ(root->Last()->Id, 0x1001);

    // a chart sheet at the end of the workbook stream without its EOF: the stream was cut
    QByteArray wb = book8({{"S", number(0, 0, 1)}, {"C", rec(0x1002, QByteArray(16, 0)), 0x20}});
    // book8 ends with an EOF of id 0x000A and length 0. Chopping these four bytes leaves the chart
    // sheet without its EOF.
    ASSERT_TRUE(wb.endsWith(QByteArray::fromHex("0a000000")));
    wb.chop(4);
    TXLSBook book;
    // A cut stream is not reported as a message but thrown out of LoadFromData. The position in
    // the message equals the byte size of the shortened stream.
    EXPECT_EQ(errorOf([&] { book.LoadFromData(compoundFile({{"Workbook", wb}}).bytes); }),
              QStringLiteral("Die Datei ist beschädigt: Das Arbeitsblatt \"C\" bricht bei Position %1 ab.").arg(wb.size()));
}

// Each damage is reported as one message. The chart sheet keeps its records raw from BOF to EOF
// with no Root, and the worksheet after it is still read.
TEST(XlsChart, DamagedChartSheetsAreKeptRaw)
{
    QByteArray deep;
    // Seventy BEGINs, each after a record, exceed the 64-level limit.
    for (int i = 0; i < 70; ++i) deep += rec(0x1001, {}) + begin();
    // The three failures are: BEGIN straight after BEGIN, nesting deeper than 64 levels, and a
    // FONTX of one byte where a word is read.
    const struct { QByteArray records; const char* error; } cases[] = {
        {begin() + begin() + rec(0x1001, {}), "Chart record BEGIN without a record before it"},
        {deep, "Chart records nested deeper than 64 levels"},
        {rec(0x1026, u8(1)), "Record too short"},
    };
    for (const auto& c : cases) {
        TXLSBook book;
        QStringList messages;
        book.OnMessage = [&](const QString& m) { messages << m; };
        // The damaged chart sheet comes first, so the test proves that reading goes on past it to
        // the worksheet.
        QByteArray wb = book8({{"C", c.records, 0x20}, {"S", number(0, 0, 4)}});
        book.LoadFromData(compoundFile({{"Workbook", wb}}).bytes);
        ASSERT_EQ(messages.size(), 1) << c.error;
        EXPECT_TRUE(messages[0].contains(c.error)) << messages[0].toStdString();
        ASSERT_EQ(book.SheetCharts().Count(), 1);
        EXPECT_FALSE(book.SheetCharts()[0].Root);
        // Raw is a list of pairs with the record id first.
        EXPECT_EQ(book.SheetCharts()[0].Raw.first().first, 0x0809);
        EXPECT_EQ(book.SheetCharts()[0].Raw.last().first, 0x000A);
        ASSERT_EQ(book.Sheets().Count(), 1);
        EXPECT_EQ(book.Sheets()[0]->CellText(0, 0), "4") << c.error;
    }
}

TEST(XlsChart, DrawingsInsideCharts)
{
    // a chart sheet's MSODRAWING fills the sheet chart's drawing
    const QByteArray drawing = sheetDrawing(3, {});
    TXLSBook book;
    QStringList messages;
    book.OnMessage = [&](const QString& m) { messages << m; };
    book.LoadFromData(compoundFile({{"Workbook", book8({{"C", rec(0x1002, QByteArray(16, 0)) + drawing, 0x20}})}}).bytes);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    ASSERT_TRUE(book.SheetCharts()[0].Drawing);
    EXPECT_EQ(book.SheetCharts()[0].Drawing->DrawingId, 3u);
    // The MSODRAWING (0x00EC) stays in the tree, after BOF and CHART.
    EXPECT_EQ(book.SheetCharts()[0].Root->Child(2)->Id, 0x00EC);

    // an embedded chart's MSODRAWING fills the chart's own drawing; a tree of no owner fails
    TestShape chartShape;
    chartShape.obj = objBody(5, 1);
    // The chart substream follows the sheet drawing whose shape owns it. It has its own drawing,
    // id 4, unlike the sheet drawing, id 1.
    const QByteArray sub = bof8(0x20) + rec(0x1002, QByteArray(16, 0)) + sheetDrawing(4, {}) + rec(0x000A, {});
    TXLSBook b2;
    b2.OnMessage = [&](const QString& m) { messages << m; };
    b2.LoadFromData(compoundFile({{"Workbook", book8({{"S", sheetDrawing(1, {chartShape}) + sub + number(0, 0, 5)}})}}).bytes);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    // The cell record after the chart substream is still read into the worksheet.
    EXPECT_EQ(b2.Sheets()[0]->CellText(0, 0), "5");
    TShape* shape = b2.Sheets()[0]->Drawing().Root.Child(0);
    // The shape's Side is the chart-owning kind, and it holds the chart's own drawing.
    auto* side = dynamic_cast<TShapeOutsideMsoChart*>(shape->Side.get());
    ASSERT_TRUE(side && side->Drawing);
    EXPECT_EQ(side->Drawing->DrawingId, 4u);
    EXPECT_EQ(b2.Sheets()[0]->Charts().Count(), 1);

    // This root has no OwnerChart, so an MSODRAWING inside it has no drawing to fill and reading
    // throws. The message is compared with its spelling as the code produces it.
    TChartRecord orphan(chartRootId, 0);
    RecordList src(sheetDrawing(5, {}));
    EXPECT_EQ(errorOf([&] { ReadChartRecords(orphan, src, {}); }), "Chart record parent is not of excpected type");
}

TEST(XlsChart, ChartModelFromRecords)
{
    // The bar group serves as the plain column chart in the later cases.
    const QByteArray bar = rec(0x1017, u16(0) + u16(150) + u16(0));
    // types and the bubble bit of SCATTER
    const struct { QByteArray group; TXLSChartType type; } types[] = {
        {bar, xctColumn},
        {rec(0x1018, u16(0)), xctLine},
        {rec(0x1019, u16(0) + u16(0) + u16(2)), xctPie},
        {rec(0x101A, u16(0)), xctArea},
        {rec(0x101B, u16(100) + u16(1) + u16(0)), xctScatter},
        {rec(0x101B, u16(100) + u16(1) + u16(1)), xctBubble},
        {rec(0x103E, u16(1) + u16(0x12)), xctRadar},
        {rec(0x103F, u16(1)), xctSurface},
        {rec(0x1040, u16(1)), xctNone},
    };
    for (const auto& t : types) {
        auto root = readTree(chartBody(t.group));
        // A chart built with no owner; Load only binds the typed view to the tree.
        TDrwChart c(0, {});
        c.Load(root.get());
        EXPECT_EQ(c.PlotArea.ChartType(), t.type) << int(t.type);
    }

    auto root = readTree(chartBody(bar, legend(7) + chart3d()));
    TDrwChart c(0, {});
    c.Load(root.get());
    ASSERT_EQ(c.Labels.size(), 1u);
    EXPECT_EQ(SeriesTextOf(c.Labels[0].SeriesText), "Titel");
    EXPECT_TRUE(c.PlotArea.HasLegend());
    EXPECT_EQ(c.PlotArea.ChartStyle()->Legend.LegendType(), cltNotDocked);
    // Setting the type the legend already has keeps position byte 7, while cltLeft writes 4. Both
    // are at offset 16, after the four dwords.
    c.PlotArea.ChartStyle()->Legend.SetLegendType(cltNotDocked);
    EXPECT_EQ(c.PlotArea.ChartStyle()->Legend.Node()->Bytes()[16], 7);
    c.PlotArea.ChartStyle()->Legend.SetLegendType(cltLeft);
    EXPECT_EQ(c.PlotArea.ChartStyle()->Legend.Node()->Bytes()[16], 4);
    EXPECT_EQ(c.PlotArea.ChartStyle()->Legend.LegendSpacing(), clsMedium);
    EXPECT_TRUE(c.PlotArea.ChartStyle()->Legend.Vertical());   // option word 0x001F
    // Clearing Vertical clears only bit 0x0010, turning 0x001F into 0x000F.
    c.PlotArea.ChartStyle()->Legend.SetVertical(false);
    EXPECT_EQ(GetWord(c.PlotArea.ChartStyle()->Legend.Node()->Bytes() + 18), 0x000F);
    EXPECT_FALSE(c.PlotArea.ChartStyle()->VaryColors());
    c.PlotArea.ChartStyle()->SetVaryColors(true);
    // VaryColors is bit 0x0001 of the word at offset 16 of the 20-byte chart style record.
    EXPECT_EQ(GetWord(c.PlotArea.ChartStyle()->Node()->Bytes() + 16), 0x0001);
    EXPECT_TRUE(c.PlotArea.Is3D());
    EXPECT_EQ(c.PlotArea.ChartStyle()->Chart3D.Rotation(), 20);
    // removing the legend unbinds it
    c.PlotArea.SetHasLegend(false);
    EXPECT_FALSE(c.PlotArea.HasLegend());
    // Once the legend is removed, its typed view throws instead of reading bytes that are gone.
    EXPECT_EQ(errorOf([&] { c.PlotArea.ChartStyle()->Legend.LegendType(); }), "Property has no data.");
    // 3-D off and on again: CHART3D goes in after the group and CHARTFORMATLINK, with its bytes
    c.PlotArea.SetIs3D(false);
    EXPECT_FALSE(c.PlotArea.Is3D());
    c.PlotArea.SetIs3D(true);
    TChartRecord* f = c.PlotArea.ChartStyle()->Node();
    EXPECT_EQ(f->Child(2)->Id, 0x103A);
    // Child 2 follows the group (0) and the 0x1022 record (1). Its data equals the bytes chart3d()
    // builds.
    EXPECT_EQ(f->Child(2)->Data.toHex(), QByteArray("14000f001e006400640096001600"));

    // a literal series name is inserted after the name AI, the later AIs move on by one
    TChartSerie& s = *c.Series[0];
    // The four AIs are children 0 to 3 of the series node: name at 0, values at 1.
    EXPECT_EQ(s.ValuesPos(), 1);
    s.SetSerieName("\"Umsatz 2024\"");
    EXPECT_EQ(s.SerieName(), "\"Umsatz 2024\"");
    EXPECT_EQ(s.Node->Child(1)->Id, 0x100D);
    EXPECT_EQ(s.ValuesPos(), 2);
    EXPECT_EQ(s.CategoryPos(), 3);
    EXPECT_EQ(s.Node->Child(s.ValuesPos())->Bytes()[0], 1);   // the values AI
    // a second literal reuses the SERIESTEXT
    s.SetSerieName("\"B\"");
    EXPECT_EQ(s.SerieName(), "\"B\"");
    EXPECT_EQ(s.ValuesPos(), 2);
    // A quoted name of 256 characters is refused, and the name set before stays.
    EXPECT_EQ(errorOf([&] { s.SetSerieName('"' + QString(256, 'x') + '"'); }), "Value out of range");
    EXPECT_EQ(s.SerieName(), "\"B\"");
    EXPECT_EQ(errorOf([&] { s.Values2(); }), "");   // the bubble sizes AI exists, empty
    EXPECT_EQ(s.Values2(), "");
}

TEST(XlsChart, LoadErrors)
{
    const QByteArray bar = rec(0x1017, u16(0) + u16(150) + u16(0));
    // The five failures are: no CHART at all, a 0x1024 record with no TEXT to go with it, a chart
    // group with no style record, a chart group whose only child 0x1001 is no style, and an axis
    // of type 7.
    const struct { QByteArray records; const char* error; } cases[] = {
        {rec(0x1001, {}) + rec(0x000A, {}), "Can not find CHART record."},
        {rec(0x1002, QByteArray(16, 0)) + begin() + rec(0x1024, u16(2)) + rec(0x1001, {}) + end(), "Excpected Chart record missing: TEXT"},
        {rec(0x1002, QByteArray(16, 0)) + begin() + rec(0x1041, QByteArray(18, 0)) + begin() + rec(0x1014, QByteArray(20, 0)) + end() + end(), "Chart style record is missing"},
        {rec(0x1002, QByteArray(16, 0)) + begin() + rec(0x1041, QByteArray(18, 0)) + begin() + rec(0x1014, QByteArray(20, 0)) + begin() + rec(0x1001, {}) + end() + end() + end(), "Unknown chart style 1001"},
        {rec(0x1002, QByteArray(16, 0)) + begin() + rec(0x1041, QByteArray(18, 0)) + begin() + rec(0x101D, u16(7) + QByteArray(16, 0)) + end() + end(), "Unknown axis type 7"},
    };
    for (const auto& k : cases) {
        auto root = readTree(k.records);
        TDrwChart c(0, {});
        EXPECT_EQ(errorOf([&] { c.Load(root.get()); }), k.error);
    }
}

namespace {
// The tree below a node as "id(children)" text with the data of the nodes named in `withData`.
QString shape(const TChartRecord& n, const QList<uint16_t>& withData = {})
{
    // Ids are written in lowercase hex without padding, siblings are joined by spaces, and the
    // children of a node recurse inside parentheses.
    QStringList parts;
    for (int i = 0; i < n.Count(); ++i) {
        const TChartRecord* c = n.Child(i);
        QString s = QString::number(c->Id, 16);
        if (withData.contains(c->Id)) s += ':' + QString::fromLatin1(c->Data.toHex());
        if (c->Count()) s += '(' + shape(*c, withData) + ')';
        parts << s;
    }
    return parts.join(' ');
}
}   // namespace

TEST(XlsChart, Templates)
{
    // a legend's texts below a node without children: POS and TEXT, POS and AI below the TEXT
    TChartRecord legend(0x1015, 20);
    // The second argument picks the template; here, 1 on a childless legend yields its texts.
    InsertDefaultRecords(legend, 1);
    EXPECT_EQ(shape(legend, {0x1051}), "104f 1025(104f 1051:0001000000000000)");
    // the column group with its link, legend and the legend's texts
    TChartRecord format(0x1014, 20);
    InsertDefaultRecords(format, 5);
    EXPECT_EQ(shape(format, {0x1017, 0x1022, 0x1015}),
              "1017:000096000100 1022:00000000000000000f00 1015:db0d0000ab06000085010000f40000000301" "1f00(104f 1025(104f 1051))");
    TChartRecord pie(0x1014, 20);
    InsertDefaultRecords(pie, 7);
    EXPECT_EQ(shape(pie, {0x1019}), "1019:000000000200 1022 1015(104f 1025(104f 1051))");
    // area, radar, scatter and surface carry a default data point with its formats
    TChartRecord area(0x1014, 20);
    InsertDefaultRecords(area, 4);
    // The default data point has id 0x1006 and carries 0x105F and the four format records as
    // children.
    EXPECT_EQ(shape(area, {0x1006}), "101a 1022 1015(104f 1025(104f 1051)) 1006:00000000fdff0000(105f 1007 100a 100b 1009)");
}

TEST(XlsChart, ChartTypeLegendAndDefaultPointSetters)
{
    auto root = readTree(chartBody(rec(0x1019, u16(0) + u16(0) + u16(2)), legend(3) + chart3d()));
    TDrwChart c(0, {});
    c.Load(root.get());
    TChartPlotArea& p = c.PlotArea;
    TChartRecord* f = p.ChartStyle()->Node();
    EXPECT_EQ(p.ChartType(), xctPie);
    // xctNone is refused, and the old group stays.
    EXPECT_EQ(errorOf([&] { p.SetChartType(xctNone); }), "Invalid chart type");
    EXPECT_EQ(p.ChartType(), xctPie);
    // a new group replaces the old one and its 3-D settings
    p.SetChartType(xctColumn);
    EXPECT_EQ(p.ChartType(), xctColumn);
    // The new group's data equals the bar record that other tests build. Switching type also drops
    // CHART3D, so Is3D turns false.
    EXPECT_EQ(f->Child(0)->Data.toHex(), QByteArray("000096000000"));
    EXPECT_FALSE(p.Is3D());
    EXPECT_TRUE(p.HasLegend());
    // bubbles keep their bit and read back as bubbles; scatter without it
    p.SetChartType(xctBubble);
    EXPECT_EQ(p.ChartType(), xctBubble);
    EXPECT_EQ(f->Child(0)->Data.toHex(), QByteArray("640001000100"));
    EXPECT_TRUE(p.ChartStyle()->HasDefDataPoint());
    p.SetChartType(xctScatter);
    EXPECT_EQ(p.ChartType(), xctScatter);
    for (TXLSChartType t : {xctArea, xctLine, xctPie, xctRadar, xctSurface}) {
        p.SetChartType(t);
        EXPECT_EQ(p.ChartType(), t) << int(t);
    }
    // the legend off and on: the new LEGEND with its bytes and texts
    p.SetHasLegend(false);
    EXPECT_FALSE(p.HasLegend());
    // IndexOf returns -1 when no child has the id.
    EXPECT_EQ(f->IndexOf(0x1015), -1);
    p.SetHasLegend(true);
    TChartRecord* l = p.ChartStyle()->Legend.Node();
    ASSERT_TRUE(l);
    // A new LEGEND does not reuse the removed one's bytes. Its position byte 3 reads back as
    // cltRight.
    EXPECT_EQ(l->Data.toHex(), QByteArray("3c0e0000ce06000050010000") + "5e01000003011f00");
    EXPECT_EQ(shape(*l), "104f 1025(104f 1051)");
    EXPECT_EQ(p.ChartStyle()->Legend.LegendType(), cltRight);

    // a default data point on a line chart
    p.SetChartType(xctLine);
    EXPECT_FALSE(p.ChartStyle()->HasDefDataPoint());
    p.ChartStyle()->SetHasDefDataPoint(true);
    ASSERT_TRUE(p.ChartStyle()->DefDatapoint);
    EXPECT_EQ(p.ChartStyle()->DefDatapoint->Data.toHex(), QByteArray("00000000fdff0000"));
    EXPECT_EQ(shape(*p.ChartStyle()->DefDatapoint), "105f 1007 100a 100b 1009");
    p.ChartStyle()->SetHasDefDataPoint(false);
    EXPECT_EQ(f->IndexOf(0x1006), -1);
}

TEST(XlsChart, AxesThreeDAndFills)
{
    // Crossing point 1, labels and tick marks every 1, and options 0x0001 (crosses mid category).
    // Labels sit at offset 2 and options at offset 6.
    const QByteArray catRange = rec(0x1020, u16(1) + u16(1) + u16(1) + u16(0x0001));
    // 40 zero bytes put the option word 0x011F at offset 40.
    const QByteArray valRange = rec(0x101F, QByteArray(40, 0) + u16(0x011F));
    QByteArray records = chartBody(rec(0x1017, u16(0) + u16(150) + u16(0)), legend(3) + chart3d());
    // axes with their scaling below the two AXIS records
    records.replace(rec(0x101D, u16(0) + QByteArray(16, 0)), rec(0x101D, u16(0) + QByteArray(16, 0)) + begin() + catRange + end());
    records.replace(rec(0x101D, u16(1) + QByteArray(16, 0)), rec(0x101D, u16(1) + QByteArray(16, 0)) + begin() + valRange + end());
    // the chart area's frame, and PROTECT before CHART for the fill's drawing
    records.prepend(rec(0x0012, u16(0)));
    // A 0x1032 frame with line and area formats becomes the first child of CHART, ahead of the
    // series.
    records.replace(rec(0x1002, QByteArray(16, 0)) + begin(), rec(0x1002, QByteArray(16, 0)) + begin() + rec(0x1032, u16(0) + u16(3)) + begin() +
                                                                  rec(0x1007, QByteArray(12, 0)) + rec(0x100A, QByteArray(16, 0)) + end());
    TMSOPictures group;   // outlives the chart's drawing
    TShapeOutsideMsoChart side;
    side.Group = &group;
    side.Root = readTree(records);
    // OwnerChart lets the chart's tree create and place the chart's own drawing when a fill is
    // added.
    side.Root->OwnerChart = &side;
    TDrwChart c(0, {});
    c.Load(side.Root.get());

    TCatSerAxisScaling& cat = c.PlotArea.CategoryAxis.CatSerAxisScaling;
    EXPECT_EQ(cat.CrossingPoint(), 1);
    EXPECT_EQ(cat.Options(), csasoCrossesMidCategory);
    cat.SetOptions(csasoReverseCategories | csasoValueCrossesRight);
    // SetOptions writes the flags whole, so 0x0001 is replaced by 0x0006.
    EXPECT_EQ(GetWord(cat.Node()->Bytes() + 6), 0x0006);
    cat.SetLabelsFrequency(3);
    EXPECT_EQ(GetWord(cat.Node()->Bytes() + 2), 3);
    // A tick mark frequency of 0 is refused.
    EXPECT_EQ(errorOf([&] { cat.SetTickMarksFrequency(0); }), "Value out of range");

    TValueAxisScaling& val = c.PlotArea.ValueAxis.ValueAxisScaling;
    // Options() leaves out the automatic bits, so the word 0x011F reads as no options.
    EXPECT_EQ(val.Options(), 0);
    val.SetMaxValue(50.0);   // the maximum is no longer automatic
    // A maximum value clears bit 0x0002, giving 0x011D; setting 0.0 turns the automatic maximum on
    // again.
    EXPECT_EQ(GetWord(val.Node()->Bytes() + 40), 0x011D);
    EXPECT_EQ(val.MaxValue(), 50.0);
    val.SetMaxValue(0.0);
    EXPECT_EQ(GetWord(val.Node()->Bytes() + 40), 0x011F);
    // The two flags add bits 0x00A0 to 0x011F while the automatic bits stay, giving 0x01BF.
    val.SetOptions(vasoLogScale | vasoCategoryAxisCrossing);
    EXPECT_EQ(GetWord(val.Node()->Bytes() + 40), 0x01BF);
    EXPECT_EQ(val.Options(), vasoLogScale | vasoCategoryAxisCrossing);
    // chartBody has only two axes, so the series axis is unbound and its scaling throws.
    EXPECT_FALSE(c.PlotArea.SerieAxis.Node());
    EXPECT_EQ(errorOf([&] { c.PlotArea.SerieAxis.CatSerAxisScaling.CrossingPoint(); }), "Property has no data.");

    TChart3D& d3 = c.PlotArea.ChartStyle()->Chart3D;
    EXPECT_EQ(d3.Options(), c3doClusterdCols | c3doAutoScaling);
    d3.SetOptions(c3do2dWalls);
    EXPECT_EQ(GetWord(d3.Node()->Bytes() + 12), 0x0030);   // the other bits stay
    const struct { std::function<void()> set; } bad[] = {
        {[&] { d3.SetRotation(361); }}, {[&] { d3.SetElevation(-91); }}, {[&] { d3.SetDistance(101); }}};
    // Rotation 361, elevation -91 and distance 101 are each refused; elevation -90, the boundary,
    // is accepted below.
    for (const auto& b : bad) EXPECT_EQ(errorOf(b.set), "Invalid value");
    d3.SetElevation(-90);
    EXPECT_EQ(d3.Elevation(), -90);
    EXPECT_EQ(d3.RelHeight(), 100);
    EXPECT_EQ(d3.RelDepth(), 100);
    EXPECT_EQ(d3.SeriesSpace(), 150);
    d3.SetSeriesSpace(200);
    // Series space is the word at offset 10.
    EXPECT_EQ(GetWord(d3.Node()->Bytes() + 10), 200);

    // a fill for the chart area: a GELFRAME with the default properties, and the chart's own
    // drawing, registered with the group, with its MSODRAWING after PROTECT
    TPaintFrame& frame = c.Frame;
    ASSERT_TRUE(frame.Node());
    EXPECT_FALSE(frame.HasFillEffects());
    frame.SetHasFillEffects(true);
    ASSERT_TRUE(frame.HasFillEffects());
    EXPECT_EQ(frame.FillEffects.Properties.Value(396), 100);
    EXPECT_EQ(frame.FillEffects.PictureType(), msoblipERROR);
    ASSERT_TRUE(side.Drawing);
    EXPECT_EQ(side.Drawing->DrawingId, 1u);
    EXPECT_EQ(group.Dgg.Entries.size(), 1);
    EXPECT_EQ(side.Root->Child(2)->Id, 0x00EC);
    // written, the fill is one OPT record of its properties; read again, the same properties
    const QByteArray written = WriteChartRecords(*side.Root, nullptr);
    const QByteArray opt = frame.FillEffects.Properties.Write();
    EXPECT_TRUE(written.contains(rec(0x1066, opt)));
    // The size is compared as two hex digits followed by zero bytes, so this check holds only
    // while the properties are under 256 bytes.
    EXPECT_EQ(opt.left(8).toHex(), QByteArray("e301") + "0bf0" + QByteArray::number(frame.FillEffects.Properties.Size() , 16).rightJustified(2, '0') + "000000");
    TChartRecord gel(0x1066, 0);
    gel.Data = opt;
    TGelFrame back;
    back.Load(&gel);
    EXPECT_TRUE(back.Properties == frame.FillEffects.Properties);
    EXPECT_EQ(gel.Length(), opt.size());   // a plain node keeps its bytes
    // the fill off again
    frame.SetHasFillEffects(false);
    EXPECT_FALSE(frame.HasFillEffects());
    EXPECT_EQ(frame.Node()->IndexOf(0x1066), -1);
    TChartRecord notOpt(0x1066, 8);
    // A GELFRAME of eight zero bytes does not begin with an OPT record.
    EXPECT_EQ(errorOf([&] { back.Load(&notOpt); }), "First MSO record in Gelframe is not OPT");

    // a legend frame with its formats, gone with the legend
    TChartLegend& lg = c.PlotArea.ChartStyle()->Legend;
    lg.SetHasFrame(true);
    ASSERT_TRUE(lg.HasFrame());
    EXPECT_EQ(lg.Frame.LineFormat.Node()->Data.toHex(), QByteArray("000000000000ffff09004d00"));
    EXPECT_EQ(lg.Frame.AreaFormat.Node()->Data.toHex(), QByteArray("ffffff0000000000010001004e004e00"));
    c.PlotArea.SetHasLegend(false);
    // Removing the legend also unbinds its frame and the frame's formats.
    EXPECT_FALSE(lg.Frame.Node());
    EXPECT_FALSE(lg.Frame.LineFormat.Node());
}

TEST(XlsChart, SeriesPointsAndFormats)
{
    // a series formula set on the LibreOffice chart reads back
    {
        Loaded l;
        loadFile(l, "drawing-shapes.xls");
        TChartSerie& s = *l.book.Sheets()[0]->Charts()[0]->Series[0];
        // SetValues rewrites the values AI; its byte 1 becomes 2, as for an AI built with tokens.
        s.SetValues("Kunden!$C$2:$C$5");
        EXPECT_EQ(s.Values(), "Kunden!$C$2:$C$5");
        EXPECT_EQ(s.Node->Child(s.ValuesPos())->Bytes()[1], 2);
        s.SetSerieName("Kunden!$A$1");
        EXPECT_EQ(s.SerieName(), "Kunden!$A$1");
        TDrwChart* c = l.book.Sheets()[0]->Charts()[0];
        EXPECT_EQ(c->SheetOptions(), 0);   // SHTPROPS 0x0008: neither bit 0x0002 nor 0x0004
        c->SetSheetOptions(csoOnlyVisibleCells | csoDoNotSize);
        EXPECT_EQ(GetWord(c->ShtProps->Bytes()), 0x000E);   // the other bits stay
    }
    const QByteArray formats = rec(0x1007, u32(0) + u16(1) + u16(0) + u16(1) + u16(70)) +            // LINEFORMAT: dash, automatic, index 70
                               rec(0x100A, u32(0) + u32(0) + u16(1) + u16(0x0002) + u16(8) + u16(9)) +  // AREAFORMAT
                               rec(0x100B, u16(10)) +                                                    // PIEFORMAT
                               rec(0x1009, u32(0) + u32(0) + u16(8) + u16(0x0001) + u16(12) + u16(13) + u32(60));
    // The default point (index 0xFFFF) has 0x105F with 257 and all four formats. Point 1 has
    // PIEFORMAT 25 and 0x100C with 0x0009.
    const QByteArray points = rec(0x1006, u16(0xFFFF) + u16(0) + u16(0) + u16(0)) + begin() + rec(0x105F, u16(257)) + formats + end() +
                              rec(0x1006, u16(1) + u16(0) + u16(0) + u16(0)) + begin() + rec(0x100B, u16(25)) + rec(0x100C, u16(0x0009)) + end();
    auto root = readTree(chartBody(rec(0x1019, u16(0) + u16(0) + u16(2)), {}, points));
    TDrwChart c(0, {});
    c.Load(root.get());
    TChartSerie& s = *c.Series[0];
    // 257 in the first child of the default point reads as sigCone; sigChoppedPyramid writes 512
    // there.
    EXPECT_EQ(s.Geomtery(), sigCone);
    s.SetGeomtery(sigChoppedPyramid);
    EXPECT_EQ(GetWord(s.DefDataPoint.Node()->Child(0)->Bytes()), 512);
    EXPECT_TRUE(s.HasDefDataPoint());
    TDataPoint& def = s.DefDataPoint;
    EXPECT_EQ(def.LineFormat.LineStyle(), clsDash);
    EXPECT_TRUE(def.LineFormat.Automatic());
    EXPECT_EQ(def.LineFormat.LineColor(), 64);   // read capped
    def.LineFormat.SetLineColor(10);
    EXPECT_EQ(GetWord(def.LineFormat.Node()->Bytes() + 10), 10);
    // SetLineColor writes the index at offset 10 and the palette colour of that index as the dword
    // at offset 0.
    EXPECT_EQ(GetDWord(def.LineFormat.Node()->Bytes()), PaletteColor(10));
    // Area flags 0x0002 read as swap-on-negative and as not automatic.
    EXPECT_TRUE(def.AreaFormat.SwapColorWhenNeg());
    EXPECT_FALSE(def.AreaFormat.Automatic());
    def.AreaFormat.SetBackgroundColor(12);
    // The background colour is the dword at offset 4.
    EXPECT_EQ(GetDWord(def.AreaFormat.Node()->Bytes() + 4), PaletteColor(12));
    EXPECT_EQ(def.MarkerFormat.MarkerStyle(), cmsCircle);
    // The marker size is the last dword, 60.
    EXPECT_EQ(def.MarkerFormat.Size(), 60);
    def.MarkerFormat.SetMarkerStyle(cmsX);
    EXPECT_EQ(GetWord(def.MarkerFormat.Node()->Bytes() + 10), 0);   // the option word cleared
    EXPECT_EQ(def.PieSliceDist(), 10);
    // The default point has no attached label record, so reading its label throws.
    EXPECT_EQ(errorOf([&] { def.DataLablel(); }), "Property has no data.");

    ASSERT_EQ(s.DataPoints.size(), 1u);
    TDataPoint& p = *s.DataPoints[0];
    EXPECT_EQ(p.PointIndex(), 1);
    // 0x0009 reads as value plus category; cdlValuePercent writes 0x0002.
    EXPECT_EQ(p.DataLablel(), cdlValue | cdlCategory);
    p.SetDataLablel(cdlValuePercent);
    EXPECT_EQ(GetWord(p.AttachedLabel->Bytes()), 0x0002);
    // A slice distance of 101 and a point index of -1 are refused. Point 1 has no LINEFORMAT, so
    // its line colour throws.
    EXPECT_EQ(errorOf([&] { p.SetPieSliceDist(101); }), "Value out of range");
    EXPECT_EQ(errorOf([&] { p.SetPointIndex(-1); }), "Point index out of range.");
    EXPECT_EQ(errorOf([&] { p.LineFormat.LineColor(); }), "Property has no data.");
    // DATAFORMAT without children
    auto bad = readTree(chartBody(rec(0x1019, u16(0) + u16(0) + u16(2)), {}, rec(0x1006, QByteArray(8, 0))));
    TDrwChart b(0, {});
    EXPECT_EQ(errorOf([&] { b.Load(bad.get()); }), "DATAFORMAT has no child records");

    // the default data point of a series gets its formats when switched on
    auto plain = readTree(chartBody(rec(0x1019, u16(0) + u16(0) + u16(2)), {},
                                    rec(0x1006, u16(0xFFFF) + QByteArray(6, 0)) + begin() + rec(0x105F, u16(0)) + end()));
    TDrwChart pc(0, {});
    pc.Load(plain.get());
    TChartSerie& ps = *pc.Series[0];
    // A default point holding only 0x105F counts as absent; switching it on adds the format
    // records.
    EXPECT_FALSE(ps.HasDefDataPoint());
    ps.SetHasDefDataPoint(true);
    EXPECT_TRUE(ps.HasDefDataPoint());
    EXPECT_TRUE(ps.DefDataPoint.MarkerFormat.Node());
}
