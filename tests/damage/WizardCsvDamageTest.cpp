// The damage table's CSV file through the import wizard's run (see README.md), cut at every record.
#include "DamageTable.h"
#include "WizardTestSupport.h"

using damage::CsvRows;
using damage::CsvText;
using damage::TOutcome;

namespace {

class DamageTableWizardCsv : public wiztest::WizardTest {};

} // namespace

TEST_F(DamageTableWizardCsv, ImportWizardCsvRunCutAtEveryRecord)
{
    damage::TReaderRun run(QStringLiteral("import wizard CSV"));
    const QByteArray whole = CsvText();
    for (const damage::TTextCut& cut : damage::TextCuts(whole, ';', 1)) {
        const QString path = WriteFile(QStringLiteral("kunden.csv"), whole.left(cut.at));
        // Fresh owner and scripted dialogs for each cut, so rows and messages from an earlier cut
        // do not carry over into this one's outcome.
        owner = wiztest::FakeOwner();
        dialogs = wiztest::ScriptedDialogs();
        Make();
        form->show();
        Next()->click();
        Find<QLineEdit>("EditCSVFilename")->setText(path);
        Next()->click();
        // The associations page is only reached for some cuts; when it is, items "2", "1", "0" are
        // selected before going on.
        if (Page() == "TabSheetCSVAssociations") {
            form->AssociationBox()->SetSelectedItems({"2", "1", "0"});
            Next()->click();
        }
        if (Page() == "TabSheetOverview")
            Next()->click();
        TOutcome outcome;
        outcome.rows = owner.rows;
        // A run that finished shows "Schließen" on the next button; any other text counts as
        // refused.
        outcome.refused = Next()->text() != QStringLiteral("Schließen");
        outcome.message = dialogs.messages.join('\n');
        outcome.targetIntact = owner.rows.isEmpty() && owner.runStarts == 0;
        // A negative wholeRecords means the cut falls inside a record, so no rows are expected.
        run.Check(cut.name, outcome, cut.wholeRecords >= 0 ? std::optional(CsvRows(cut.wholeRecords)) : std::nullopt);
    }
}
