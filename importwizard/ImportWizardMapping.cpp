// The mapping page of the import wizard: filling it, the preview arrows, "Erste Zeile
// ignorieren" and "Feld hinzufügen".
#include "importwizard/AssociationBox.h"
#include "importwizard/ImportRules.h"
#include "importwizard/ImportWizardForm.h"
#include "platform/settings/RegIniFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

using namespace importwizard;

QString TImportWizardForm::IgnoreFirstRowValueName() const
{
    // Excel keeps its own stored "ignore first row" choice; every other import type reads and
    // writes the CSV key.
    return FImportType == itExcel ? QStringLiteral("XLSIgnoreFirstRow") : QStringLiteral("CSVIgnoreFirstRow");
}

void TImportWizardForm::ShowMappingControls(bool arrows, bool ignoreFirstRow, bool listSelector)
{
    UpDown1->setVisible(arrows);
    CheckBoxIgnoreFirstRow->setVisible(ignoreFirstRow);
    ComboBoxDefaultAll->setVisible(listSelector);
}

void TImportWizardForm::FillMappingPage(int previewRow)
{
    // Database and Access sources share one filler, and the Outlook filler takes no preview row.
    switch (FImportType) {
    case itCSV:
        AssociateCSVFiles(previewRow);
        break;
    case itExcel:
        AssociateXLSRows(previewRow);
        break;
    case itDatabase:
    case itAccess:
        AssociateDBRows(previewRow);
        break;
    case itOutlook:
        AssociateOutlook();
        break;
    }
}

void TImportWizardForm::AssignSelectedItems(const QStringList& values, const QStringList& descriptions,
                                            const QString& valueName)
{
    QString stored;
    // If the settings store fails, the stored text stays empty, and InitialMapping still builds a
    // mapping from FColumnMapping and the values.
    try {
        stored = FSettings->ReadString(SettingsSection, valueName, QString());
    } catch (const settings::ERegistryException&) {
    }
    const QStringList mapping = InitialMapping(FColumnMapping, stored, values, int(descriptions.size()));
    // An empty result leaves the box's current selection as it is.
    if (!mapping.isEmpty())
        FAssociationBox->SetSelectedItems(mapping);
}

void TImportWizardForm::UpDown1Click(TUDBtnType button)
{
    TKeepInput keep(this);
    if (button == btPrev) {
        // The preview row never drops below 1, so "previous" on row 1 keeps row 1. "Next" has no
        // upper bound here.
        if (FPreviewRow > 1)
            --FPreviewRow;
    } else {
        ++FPreviewRow;
    }
    // The user's current choices are saved before the boxes are rebuilt, so AssignSelectedItems
    // can restore them through InitialMapping.
    FColumnMapping = FAssociationBox->GetSelectedItems();
    FillMappingPage(FPreviewRow);
}

void TImportWizardForm::CheckBoxIgnoreFirstRowClick()
{
    TKeepInput keep(this);
    // A redraw is needed only for CSV and Excel while the preview shows row 1. At any later row,
    // nothing is refilled.
    if ((FImportType == itCSV || FImportType == itExcel) && FPreviewRow == 1)
        FillMappingPage(1);
}

void TImportWizardForm::TabSheetCSVAssociationsShow()
{
    // The button shows only when an owner has set OnNewColumn.
    ButtonAddField->setVisible(bool(OnNewColumn));
    if (FImportType == itCSV || FImportType == itExcel) {
        bool ignore = true;
        try {
            // If the value is missing or the store fails, the default is to ignore the first row.
            ignore = FSettings->ReadBool(SettingsSection, IgnoreFirstRowValueName(), true);
        } catch (const settings::ERegistryException&) {
        }
        CheckBoxIgnoreFirstRow->setChecked(ignore);
    }
}

void TImportWizardForm::TabSheetCSVAssociationsHide()
{
    ButtonAddField->hide();
    if (FImportType == itCSV || FImportType == itExcel) {
        try {
            // This writes back the choice that TabSheetCSVAssociationsShow loaded, under the same
            // per-type key. Store failures are dropped.
            FSettings->WriteBool(SettingsSection, IgnoreFirstRowValueName(), CheckBoxIgnoreFirstRow->isChecked());
        } catch (const settings::ERegistryException&) {
        }
    }
}

void TImportWizardForm::AddAColumn()
{
    // The focus goes back to the box the user was on once the boxes are made anew.
    TKeepInput keep(this);
    const std::optional<QString> answer =
        FDialogs->InputQuery(this, QStringLiteral("Spalte hinzufügen"),
                             QStringLiteral("Bitte geben Sie einen Namen für die neue Spalte an:"), QString());
    if (!answer)
        return;
    // For example, "  Fax " becomes "Fax". Input that is blank after trimming adds nothing.
    const QString name = answer->trimmed();
    if (name.isEmpty() || !OnNewColumn)
        return;
    // The owner's list store checks the name and reports why it could not add the column.
    if (!OnNewColumn(name))
        return;
    // The name is appended only after the owner has accepted it. The selection is then captured so
    // the refill keeps the existing rows' choices.
    FDescriptions.append(name);
    FColumnMapping = FAssociationBox->GetSelectedItems();
    FillMappingPage(FPreviewRow);
}
