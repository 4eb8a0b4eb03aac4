// The damage table's grid readers (README.md): the private cell form read from a stream and
// pasted from the clipboard, and the grid text stream - cut at every record, inside every record,
// and cut at every record with the rest filled with noise. Each is refused whole in German and
// leaves the grid as it was (its texts, size, column widths and cell colours). Then the grid's
// replacing operations with their last part failing: a paste, a smart fill and the loads whose
// handler raises at the last cell leave the grid as it was.
#include "DamageTable.h"
#include "ExchangeFixture.h"
#include "TestUtil.h"
#include "grid/ZodUvuz.h"
#include "platform/app/KnownError.h"
#include "platform/grid/ObjectStream.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QMap>
#include <QMimeData>
#include <QRandomGenerator>

using damage::TOutcome;

namespace {

// Everything a refused read must leave as it was.
struct TGridState {
    int cols = 0, rows = 0;
    QList<QStringList> texts;
    QList<int> widths;
    QList<unsigned> colours;
    bool operator==(const TGridState&) const = default;
};
TGridState StateOf(grid::TZedEzeravIvur& g)
{
    TGridState s{g.ColCount(), g.RowCount(), {}, {}, {}};
    for (int r = 0; r < g.RowCount(); ++r)
        s.texts << xtest::row(g, r);
    for (int c = 0; c < g.ColCount(); ++c)
        s.widths << g.ColWidths(c);
    for (int r = 0; r < g.RowCount(); ++r)
        for (int c = 0; c < g.ColCount(); ++c) {
            const grid::TCellProperties* p = g.CellPropertiesOrNull(c, r);
            s.colours << (p ? unsigned(p->BrushColor()) : 0u);
        }
    return s;
}

// The grid whose cells the forms and streams carry: texts (with letters beyond ASCII and line
// breaks), a coloured cell, a check box and a picture.
std::unique_ptr<grid::TZedEzeravIvur> SourceGrid()
{
    auto a = xtest::makeGrid(5, 6);
    a->Navigation()->AllowFmtClipboard = true;
    a->Multilinecells = true;
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 5; ++c)
            a->SetCells(c, r, QStringLiteral("Zelle %1/%2 äöü").arg(r).arg(c));
    a->SetCells(2, 3, QStringLiteral("zwei\r\nZeilen"));
    a->GetCellProperties(1, 1)->SetBrushColor(0x00AA55);
    auto check = std::make_unique<grid::TCellGraphic>();
    check->CellType = grid::ctCheckBox;
    check->CellBoolean = true;
    a->SetCellGraphic(3, 2, std::move(check));
    auto picture = std::make_unique<grid::TCellGraphic>();
    picture->CellType = grid::ctPicture;
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(qRgb(10, 20, 30));
    picture->Picture = image;
    picture->CellCreated = true;
    a->SetCellGraphic(4, 4, std::move(picture));
    a->SetColWidths(2, 91);
    return a;
}

// The grid the damaged input is read into.
std::unique_ptr<grid::TZedEzeravIvur> TargetGrid()
{
    auto b = xtest::makeGrid(4, 4);
    b->Navigation()->AllowFmtClipboard = true;
    b->Multilinecells = true;
    b->SetCells(1, 1, QStringLiteral("bleibt"));
    b->SetCells(3, 3, QStringLiteral("auch"));
    b->GetCellProperties(2, 2)->SetBrushColor(0x123456);
    b->SetColWidths(1, 77);
    return b;
}

// The record starts of a cell form: one component record after another.
QList<qsizetype> FormRecords(const QByteArray& form)
{
    QList<qsizetype> starts;
    qsizetype pos = 0;
    while (pos < form.size()) {
        starts << pos;
        std::unique_ptr<QObject> record(tk::ReadComponent(form, pos));
    }
    return starts;
}

// Cuts at every record start, in the middle of every record, and at every record start with the
// rest of the block filled with noise (a block longer than what was written into it).
struct TByteCut {
    QString name;
    QByteArray bytes;
};
QList<TByteCut> RecordCuts(const QByteArray& whole, const QList<qsizetype>& starts, const char* record)
{
    QList<TByteCut> cuts;
    QRandomGenerator noise(4711);
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const qsizetype at = starts[i];
        const qsizetype end = i + 1 < starts.size() ? starts[i + 1] : whole.size();
        if (at > 0)
            cuts.append({QStringLiteral("%1 %2: at its start").arg(QLatin1String(record)).arg(i), whole.left(at)});
        if (end - at > 1)
            cuts.append({QStringLiteral("%1 %2: inside").arg(QLatin1String(record)).arg(i), whole.left(at + (end - at) / 2)});
        QByteArray noisy = whole.left(at);
        while (noisy.size() < whole.size())
            noisy += char(noise.bounded(256));
        cuts.append({QStringLiteral("%1 %2: then noise").arg(QLatin1String(record)).arg(i), noisy});
    }
    return cuts;
}

} // namespace

TEST(DamageTableGrid, CellFormReadFromAStreamCutAtEveryRecordOrFilledWithNoise)
{
    auto a = SourceGrid();
    for (const bool fullGrid : {false, true}) {
        damage::TReaderRun run(fullGrid ? QStringLiteral("cell form stream, whole grid") : QStringLiteral("cell form stream"));
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        a->StoreFixedCells = true;
        a->WriteCellsToStream(fullGrid ? tk::TGridRect{0, 0, 4, 5} : tk::TGridRect{1, 1, 4, 4}, out);
        const QByteArray whole = out.data();
        for (const TByteCut& cut : RecordCuts(whole, FormRecords(whole), "record")) {
            auto b = TargetGrid();
            const TGridState before = StateOf(*b);
            QBuffer in;
            in.setData(cut.bytes);
            in.open(QIODevice::ReadOnly);
            TOutcome outcome;
            try {
                b->ReadCellsFromStream(QPoint(0, 0), in);
                outcome.rows = StateOf(*b).texts;
            } catch (const grid::EDamagedData& e) {
                outcome.refused = true;
                outcome.message = e.message();
                outcome.targetIntact = StateOf(*b) == before;
            }
            run.Check(cut.name, outcome);
        }
        // The whole block reads.
        auto b = TargetGrid();
        QBuffer in;
        in.setData(whole);
        in.open(QIODevice::ReadOnly);
        b->ReadCellsFromStream(QPoint(0, 0), in);
        EXPECT_EQ(b->Cells(0, 0), fullGrid ? QStringLiteral("Zelle 0/0 äöü") : QStringLiteral("Zelle 1/1 äöü"));
    }
}

TEST(DamageTableGrid, CellFormPastedFromTheClipboardCutAtEveryRecordOrFilledWithNoise)
{
    damage::TReaderRun run(QStringLiteral("cell form on the clipboard"));
    auto a = SourceGrid();
    a->StoreFixedCells = true;
    a->CopyRangeToClipboard(tk::TGridRect{0, 0, 4, 5}, false);
    const QString mime = grid::TZedEzeravIvur::CellFormMime();
    const QByteArray whole = QGuiApplication::clipboard()->mimeData()->data(mime);
    ASSERT_FALSE(whole.isEmpty());
    for (const TByteCut& cut : RecordCuts(whole, FormRecords(whole), "record")) {
        auto* data = new QMimeData;
        data->setData(mime, cut.bytes);
        QGuiApplication::clipboard()->setMimeData(data);
        auto b = TargetGrid();
        const TGridState before = StateOf(*b);
        TOutcome outcome;
        try {
            b->PasteFromClipboardAt(0, 0);
            outcome.rows = StateOf(*b).texts;
        } catch (const grid::EDamagedData& e) {
            outcome.refused = true;
            outcome.message = e.message();
            outcome.targetIntact = StateOf(*b) == before && e.message().startsWith("Die Zellen in der Zwischenablage sind beschädigt: ")
                                   && e.message().endsWith(" Es wurde nichts eingefügt.");
        }
        run.Check(cut.name, outcome);
    }
}

// A whole grid's cell form as writers before the count and check sum wrote it (its header without
// "Cells" and "Check"), pasted: cut inside a record or filled with noise it is refused whole; cut
// right after a cell (which nothing in such a form tells) it sets the cells it holds and clears
// none of the grid's own, so no cut loses a cell; whole, it sets every cell.
TEST(DamageTableGrid, CellFormOfAnOlderWriterWithoutItsCountNeverClearsTheGrid)
{
    damage::TReaderRun run(QStringLiteral("cell form on the clipboard, whole grid of an older writer"));
    auto a = SourceGrid();
    a->StoreFixedCells = true;
    a->CopyRangeToClipboard(tk::TGridRect{0, 0, 4, 5}, false);
    const QString mime = grid::TZedEzeravIvur::CellFormMime();
    const QByteArray current = QGuiApplication::clipboard()->mimeData()->data(mime);
    ASSERT_FALSE(current.isEmpty());
    QByteArray whole;
    {
        qsizetype pos = 0;
        std::unique_ptr<QObject> header(tk::ReadComponent(current, pos));
        ASSERT_TRUE(header->property("FullGrid").toBool());
        ASSERT_EQ(header->property("Cells").toInt(), 30);
        header->setProperty("Cells", -1);   // the defaults, which are not written
        header->setProperty("Check", 0);
        whole = tk::WriteComponent(header.get()) + current.mid(pos);
        ASSERT_FALSE(whole.contains(QByteArray("C\0e\0l\0l\0s\0", 10)));
    }
    // The grid a form holding the first `cells` cells of the source leaves: the target grown to
    // the source's size, those cells set, the rest as they were.
    auto expected = [&](int cells) {
        auto b = TargetGrid();
        b->SetColCount(5);
        b->SetRowCount(6);
        for (int i = 0; i < cells; ++i)
            b->SetCells(i % 5, i / 5, a->Cells(i % 5, i / 5));
        return StateOf(*b).texts;
    };
    // The cells before each record start (none where a cell's own further records start).
    const QList<qsizetype> starts = FormRecords(whole);
    QMap<qsizetype, int> cellsBefore;
    int cells = 0;
    for (qsizetype i = 1; i < starts.size(); ++i) {
        qsizetype pos = starts[i];
        std::unique_ptr<QObject> record(tk::ReadComponent(whole, pos));
        if (QByteArray(record->metaObject()->className()).endsWith("TGridCellIO"))
            cellsBefore.insert(starts[i], cells++);
    }
    ASSERT_EQ(cells, 30);
    auto paste = [&](const QByteArray& bytes) {
        auto* data = new QMimeData;
        data->setData(mime, bytes);
        QGuiApplication::clipboard()->setMimeData(data);
        auto b = TargetGrid();
        const TGridState before = StateOf(*b);
        TOutcome outcome;
        try {
            b->PasteFromClipboardAt(0, 0);
            outcome.rows = StateOf(*b).texts;
        } catch (const grid::EDamagedData& e) {
            outcome.refused = true;
            outcome.message = e.message();
            outcome.targetIntact = StateOf(*b) == before;
        }
        return outcome;
    };
    for (const TByteCut& cut : RecordCuts(whole, starts, "record")) {
        const bool atCell = cellsBefore.contains(cut.bytes.size()) && whole.startsWith(cut.bytes);
        run.Check(cut.name, paste(cut.bytes),
                  atCell ? std::optional<QList<QStringList>>(expected(cellsBefore.value(cut.bytes.size()))) : std::nullopt);
    }
    const TOutcome all = paste(whole);
    EXPECT_FALSE(all.refused) << all.message.toStdString();
    EXPECT_EQ(all.rows, expected(30));
}

TEST(DamageTableGrid, GridTextStreamCutAtEveryLineOrFilledWithNoise)
{
    damage::TReaderRun run(QStringLiteral("grid text stream"));
    auto a = SourceGrid();
    a->StoreFixedCells = false;
    a->SetFixedRows(1);
    a->SetFixedCols(1);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    a->SaveToStream(out);
    const QByteArray whole = out.data();
    QList<qsizetype> lines{0};
    for (qsizetype i = 0; i + 1 < whole.size(); ++i)
        if (whole[i] == '\n')
            lines << i + 1;
    for (const TByteCut& cut : RecordCuts(whole, lines, "line")) {
        auto b = TargetGrid();
        b->StoreFixedCells = false;
        b->SetFixedRows(1);
        b->SetFixedCols(1);
        const TGridState before = StateOf(*b);
        QBuffer in;
        in.setData(cut.bytes);
        in.open(QIODevice::ReadOnly);
        TOutcome outcome;
        try {
            b->LoadFromStream(in);
            outcome.rows = StateOf(*b).texts;
        } catch (const grid::EDamagedData& e) {
            outcome.refused = true;
            outcome.message = e.message();
            outcome.targetIntact = StateOf(*b) == before;
        }
        run.Check(cut.name, outcome);
    }
}

namespace {

// A grid whose loads fail at the last cell they set (a descendant's hook that raises).
struct TFailingGrid : grid::TZedEzeravIvur {
    int left = -1;   // cells to set before the hook raises; -1: never
    int set = 0;     // cells set
    void SetCellTextFromLoad(int col, int row, const QString& text) override
    {
        if (left == 0)
            throw std::runtime_error("the last cell failed");
        if (left > 0)
            --left;
        ++set;
        grid::TZedEzeravIvur::SetCellTextFromLoad(col, row, text);
    }
};

void Prepare(TFailingGrid& g)
{
    g.SetColCount(4);
    g.SetRowCount(4);
    g.SetGridOptions(g.GridOptions() | tk::goEditing);
    g.Multilinecells = true;
    g.SetCells(1, 1, QStringLiteral("bleibt"));
    g.SetCells(3, 3, QStringLiteral("auch"));
    g.SetColWidths(1, 77);
}

} // namespace

// Every operation that replaces cells, its last part failing: nothing of it stays.
TEST(DamageTableGrid, AReplacementWhoseLastPartFailsLeavesTheGridAsItWas)
{
    qlytest::TempDir dir;
    const QString csv = dir.file("liste.csv");
    qlytest::writeFileBytes(csv, "a;b;c\r\nd;e;f\r\ng;h;i\r\n");
    QBuffer stream;
    {
        auto a = SourceGrid();
        stream.open(QIODevice::WriteOnly);
        a->SaveToStream(stream);
        stream.close();
    }
    struct Case {
        const char* name;
        std::function<void(TFailingGrid&)> run;
    };
    const Case cases[] = {
        {"text paste, the last field refused by a raising handler",
         [](TFailingGrid& g) {
             int fields = 0;
             g.OnClipboardBeforePasteCell = [&fields](QObject*, int, int, QString&, bool&) {
                 if (++fields == 6)
                     throw std::runtime_error("the last field failed");
             };
             g.PasteTextAt(1, 2, QStringLiteral("1\t2\t3\r\n4\t5\t6\r\n"));
         }},
        {"smart fill, the last cell raising",
         [](TFailingGrid& g) {
             g.Navigation()->AllowSmartClipboard = true;
             auto* data = new QMimeData;
             data->setText(QStringLiteral("1\r\n2\r\n"));
             QGuiApplication::clipboard()->setMimeData(data);
             g.SetSelection(tk::TGridRect{1, 0, 1, 3});
             g.OnClipboardBeforePasteCell = [](QObject*, int, int row, QString&, bool&) {
                 if (row == 3)
                     throw std::runtime_error("the last filled cell failed");
             };
             g.PasteFromClipboard();
         }},
        {"CSV load", [&](TFailingGrid& g) { g.LoadFromCSV(csv); }},
        {"text stream load",
         [&](TFailingGrid& g) {
             stream.open(QIODevice::ReadOnly);
             struct Close {
                 QBuffer& b;
                 ~Close() { b.close(); }
             } close{stream};
             g.LoadFromStream(stream);
         }},
        {"workbook load",
         [](TFailingGrid& g) { g.LoadFromXLS(QStringLiteral(QLY_SOURCE_DIR "/tests/gridexchange/data/exchange-sheets.xls")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // First the operation whole, to learn how many cells a load sets; then failing at its last.
        TFailingGrid probe;
        Prepare(probe);
        try {
            c.run(probe);
        } catch (const std::exception&) {
        }
        TFailingGrid g;
        Prepare(g);
        const TGridState before = StateOf(g);
        g.left = probe.set > 0 ? probe.set - 1 : -1;
        EXPECT_ANY_THROW(c.run(g));
        EXPECT_TRUE(StateOf(g) == before) << "the grid changed";
    }
}
