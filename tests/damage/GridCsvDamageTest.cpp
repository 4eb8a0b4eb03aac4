// The damage table's CSV file through the grid's loader (README.md): cut at every record (at its
// start, inside its first value, after its first separator, inside a character, before its line
// end). Cut inside a record: refused whole, the grid as it was; cut where the text stays whole as
// far as it goes: exactly those records.
#include "DamageTable.h"
#include "ExchangeFixture.h"
#include "TestUtil.h"
#include "grid/ZodUvuz.h"
#include "platform/app/KnownError.h"

using damage::CsvRows;
using damage::CsvText;
using damage::TOutcome;

TEST(DamageTableText, GridCsvLoaderCutAtEveryRecord)
{
    damage::TReaderRun run(QStringLiteral("grid CSV loader"));
    qlytest::TempDir dir;
    const QByteArray whole = CsvText();
    // (A cut inside the first record leaves one record and nothing to measure it by: README.md.)
    for (const damage::TTextCut& cut : damage::TextCuts(whole, ';', 1)) {
        const QString path = dir.file("liste.csv");
        qlytest::writeFileBytes(path, whole.left(cut.at));
        auto g = xtest::makeGrid(3, 3);
        g->StoreFixedCells = true;
        g->SetCells(1, 1, QStringLiteral("bleibt"));
        const QList<QStringList> before = {xtest::row(*g, 0), xtest::row(*g, 1), xtest::row(*g, 2)};
        TOutcome outcome;
        try {
            g->LoadFromCSV(path);
            for (int r = 1; r < g->RowCount(); ++r)
                outcome.rows << xtest::row(*g, r).mid(0, 3);
        } catch (const platform::EKnownError& e) {
            outcome.refused = true;
            outcome.message = e.message();
        } catch (const grid::EZodUvuzError& e) {
            outcome.refused = true;
            outcome.message = e.message();
        }
        if (outcome.refused)
            outcome.targetIntact = g->RowCount() == 3 && g->ColCount() == 3
                                   && QList<QStringList>{xtest::row(*g, 0), xtest::row(*g, 1), xtest::row(*g, 2)} == before;
        run.Check(cut.name, outcome, cut.wholeRecords >= 0 ? std::optional(CsvRows(cut.wholeRecords)) : std::nullopt);
    }
}

