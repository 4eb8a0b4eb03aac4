// The Excel source of the import wizard: the file page (shared with the Access source), the
// sheet page, the preview, the row count and the run.
#include "controls/ProgressPanel.h"
#include "importwizard/AssociationBox.h"
#include "importwizard/ImportRules.h"
#include "core/UserFile.h"
#include "importwizard/ImportWizardForm.h"
#include "platform/settings/RegIniFile.h"
#include "spreadsheet/XLSBook.h"
#include "spreadsheet/XLSUtils.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace importwizard;

// Builds the widgets of two pages at fixed positions: the file page, which the Excel and Access
// sources share, and the sheet page. The page variable is pointed at the second page part way
// through. The duplicate options and both open buttons are created here, and TabSheetXLSFilesShow
// then sets which of them are visible for the current source.
void TImportWizardForm::BuildXlsPages()
{
    QWidget* page = TabSheetXLSFiles;
    auto* caption = new QLabel(QStringLiteral("Dateiname:"), page);
    caption->setObjectName(QStringLiteral("LabelXLSFilename"));
    caption->move(144, 8);
    caption->adjustSize();
    EditXLSFileName = new QLineEdit(page);
    EditXLSFileName->setObjectName(QStringLiteral("EditXLSFileName"));
    EditXLSFileName->setGeometry(144, 26, 237, 23);
    SpeedButtonOpenFileNameXLS = new QToolButton(page);
    SpeedButtonOpenFileNameXLS->setObjectName(QStringLiteral("SpeedButtonOpenFileNameXLS"));
    SpeedButtonOpenFileNameXLS->setText(QStringLiteral("..."));
    SpeedButtonOpenFileNameXLS->setToolTip(QStringLiteral("Empfängerliste aus Datei laden"));
    SpeedButtonOpenFileNameXLS->setGeometry(385, 26, 24, 23);
    // Both open buttons stand at the same place; the source shows one of them. They show the CSV
    // page's icon (built before this page): the style makes a new icon at every request, each a
    // noticeable part of the window's opening.
    const QIcon contentsIcon = SpeedButtonOpenImportEditor->icon();
    SpeedButtonOpenExcel = new QToolButton(page);
    SpeedButtonOpenExcel->setObjectName(QStringLiteral("SpeedButtonOpenExcel"));
    SpeedButtonOpenExcel->setIcon(contentsIcon);
    SpeedButtonOpenExcel->setToolTip(QStringLiteral("Datei mit Microsoft Excel öffnen"));
    SpeedButtonOpenExcel->setGeometry(413, 26, 24, 23);
    SpeedButtonOpenAccess = new QToolButton(page);
    SpeedButtonOpenAccess->setObjectName(QStringLiteral("SpeedButtonOpenAccess"));
    SpeedButtonOpenAccess->setIcon(contentsIcon);
    SpeedButtonOpenAccess->setToolTip(QStringLiteral("In Microsoft Access öffnen"));
    SpeedButtonOpenAccess->setGeometry(413, 26, 24, 23);
    // The Access button starts hidden; TabSheetXLSFilesShow swaps the two buttons according to
    // FImportType, so only one is visible at a time.
    SpeedButtonOpenAccess->hide();
    connect(SpeedButtonOpenFileNameXLS, &QToolButton::clicked, this, [this] { SpeedButtonOpenFileNameXLSClick(); });
    // Both open buttons run the same handler, which checks the file named in the field and opens
    // it through the desktop.
    connect(SpeedButtonOpenExcel, &QToolButton::clicked, this, [this] { SpeedButtonOpenAccessClick(); });
    connect(SpeedButtonOpenAccess, &QToolButton::clicked, this, [this] { SpeedButtonOpenAccessClick(); });

    GroupBoxXLSOptions = new QGroupBox(QStringLiteral("Optionen"), page);
    GroupBoxXLSOptions->setObjectName(QStringLiteral("GroupBoxXLSOptions"));
    GroupBoxXLSOptions->setGeometry(144, 58, 293, 106);
    auto* layout = new QVBoxLayout(GroupBoxXLSOptions);
    RadioButtonXLSAllowDuplicates = new QRadioButton(QStringLiteral("Duplikate zulassen"), GroupBoxXLSOptions);
    RadioButtonXLSAllowDuplicates->setObjectName(QStringLiteral("RadioButtonXLSAllowDuplicates"));
    RadioButtonXLSNoDuplicates = new QRadioButton(QStringLiteral("Keine Duplikate erstellen"), GroupBoxXLSOptions);
    RadioButtonXLSNoDuplicates->setObjectName(QStringLiteral("RadioButtonXLSNoDuplicates"));
    RadioButtonXLSReplaceDuplicates =
        new QRadioButton(QStringLiteral("Duplikate durch neue Einträge ersetzten"), GroupBoxXLSOptions);
    RadioButtonXLSReplaceDuplicates->setObjectName(QStringLiteral("RadioButtonXLSReplaceDuplicates"));
    // Hidden, so the user can pick only between allowing and avoiding duplicates; the button still
    // takes its place in the layout.
    RadioButtonXLSReplaceDuplicates->hide();
    layout->addWidget(RadioButtonXLSAllowDuplicates);
    layout->addWidget(RadioButtonXLSNoDuplicates);
    layout->addWidget(RadioButtonXLSReplaceDuplicates);
    layout->addStretch();
    // This is the default before any setting is read; on the Excel source TabSheetXLSFilesShow
    // overrides it from the stored XLSAllowDuplicates value.
    RadioButtonXLSAllowDuplicates->setChecked(true);

    page = TabSheetXLSSheetSelect;
    auto* sheetCaption = new QLabel(QStringLiteral("Bitte wählen Sie ein Arbeitsblatt:"), page);
    sheetCaption->setObjectName(QStringLiteral("LabelXLSSheets"));
    sheetCaption->move(144, 8);
    sheetCaption->adjustSize();
    ListBoxXLSSheets = new QListWidget(page);
    ListBoxXLSSheets->setObjectName(QStringLiteral("ListBoxXLSSheets"));
    ListBoxXLSSheets->setGeometry(144, 28, 293, 110);
    WrapEntries(ListBoxXLSSheets);
    auto* box = new QGroupBox(QStringLiteral("Beschreibung"), page);
    box->setObjectName(QStringLiteral("GroupBoxXLSSheetDescription"));
    box->setGeometry(144, 144, 293, 100);
    auto* text = new QLabel(QStringLiteral("Excel Dateien können aus mehreren Arbeitsblättern\n"
                                           "bestehen. Bitte wählen Sie das Arbeitsblatt, dass die\n"
                                           "benötigten Informationen Ihrer Empfänger enthält."),
                            box);
    text->setObjectName(QStringLiteral("LabelXLSSheetDescription"));
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The designed line breaks fit a narrower font: the text flows in the box instead.
    text->setText(text->text().replace(QLatin1Char('\n'), QLatin1Char(' ')));
    text->setWordWrap(true);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(6, 4, 6, 4);
    boxLayout->addWidget(text);
}

// ---- file and sheet pages ----------------------------------------------------------------

void TImportWizardForm::TabSheetXLSFilesShow()
{
    // One file field serves both sources, so the stored name is read under XLSFile or AccessFile
    // as the source requires. A registry failure is swallowed and leaves the field and options as
    // they were.
    const bool excel = FImportType == itExcel;
    SpeedButtonOpenExcel->setVisible(excel);
    SpeedButtonOpenAccess->setVisible(!excel);
    GroupBoxXLSOptions->setVisible(excel);
    try {
        if (excel) {
            EditXLSFileName->setText(FSettings->ReadString(SettingsSection, QStringLiteral("XLSFile"), QString()));
            // A missing setting reads as true, which selects allowing duplicates.
            if (FSettings->ReadBool(SettingsSection, QStringLiteral("XLSAllowDuplicates"), true))
                RadioButtonXLSAllowDuplicates->setChecked(true);
            else
                RadioButtonXLSNoDuplicates->setChecked(true);
        } else {
            EditXLSFileName->setText(FSettings->ReadString(SettingsSection, QStringLiteral("AccessFile"), QString()));
        }
    } catch (const settings::ERegistryException&) {
    }
}

// The stored name is compared before the new one is written at the XLSFile step. The previous
// sheet index is therefore restored only when the same workbook is chosen again.
void TImportWizardForm::TabSheetXLSFilesHide()
{
    const QString fileName = EditXLSFileName->text();
    try {
        if (FImportType == itExcel) {
            // The sheet chosen last time, when it is the same workbook.
            int index = 0;
            if (fileName == FSettings->ReadString(SettingsSection, QStringLiteral("XLSFile"), QString()))
                index = FSettings->ReadInteger(SettingsSection, QStringLiteral("XLSSheet"), 0);
            // A stored index outside the list's current entries clears the selection; for example,
            // a stored 3 with two entries gives -1.
            ListBoxXLSSheets->setCurrentRow(index >= 0 && index < ListBoxXLSSheets->count() ? index : -1);
            // An empty field writes nothing, so the last name that was used stays stored.
            if (!fileName.isEmpty())
                FSettings->WriteString(SettingsSection, QStringLiteral("XLSFile"), fileName);
            FSettings->WriteBool(SettingsSection, QStringLiteral("XLSAllowDuplicates"),
                                 RadioButtonXLSAllowDuplicates->isChecked());
        } else if (!fileName.isEmpty()) {
            FSettings->WriteString(SettingsSection, QStringLiteral("AccessFile"), fileName);
        }
    } catch (const settings::ERegistryException&) {
    }
}

void TImportWizardForm::TabSheetXLSSheetSelectHide()
{
    // With no sheet selected nothing is written, and the index stored last time remains.
    const int index = ListBoxXLSSheets->currentRow();
    if (index < 0)
        return;
    try {
        FSettings->WriteInteger(SettingsSection, QStringLiteral("XLSSheet"), index);
    } catch (const settings::ERegistryException&) {
    }
}

void TImportWizardForm::SpeedButtonOpenFileNameXLSClick()
{
    TKeepInput keep(this);
    const bool access = FImportType == itAccess;
    // The filters are description|pattern pairs, and the dialog starts from the name now in the
    // field. A cancelled dialog returns an empty name, which leaves the field unchanged.
    const QString fileName = FDialogs->OpenFileName(
        this, access ? QStringLiteral("*.mdb") : QStringLiteral("*.xls"),
        access ? QStringLiteral("Access Dateien (*.mdb)|*.mdb|Alle Dateien (*.*)|*.*")
               : QStringLiteral("Excel Dateien (*.xls)|*.xls|Alle Dateien (*.*)|*.*"),
        EditXLSFileName->text());
    if (!fileName.isEmpty())
        EditXLSFileName->setText(fileName);
}

void TImportWizardForm::SpeedButtonOpenAccessClick()
{
    const QString fileName = EditXLSFileName->text();
    // isFile is false both for a missing path and for a folder, so both cases lead to the same
    // message.
    if (!fileName.isEmpty() && QFileInfo(fileName).isFile())
        FDialogs->OpenWithDesktop(fileName);
    else
        ShowMessage(QStringLiteral("Der angegebene Dateiname existiert nicht."));
}

bool TImportWizardForm::XlsNoDuplicates() const
{
    return RadioButtonXLSNoDuplicates->isChecked();
}

// Fills the sheet list from a fresh read of the named workbook and returns false when the read
// fails. The list is cleared only after a successful read, so a failed read keeps the previous
// entries.
bool TImportWizardForm::GetXLSSheets()
{
    // A reader of its own: the wizard's reader keeps the workbook of the last preview.
    xls::TXLSBook book;
    book.Filename = EditXLSFileName->text();
    try {
        book.Read();
    } catch (const std::exception& e) {
        RefuseWorkbook(e);
        return false;
    }
    ListBoxXLSSheets->clear();
    for (int i = 0; i < book.Sheets().Count(); ++i)
        ListBoxXLSSheets->addItem(book.Sheets()[i]->Name());
    return true;
}

void TImportWizardForm::RefuseWorkbook(const std::exception& error)
{
    // Another program that shortens or saves the file while it is read is named as the cause, a
    // damaged (cut) file as such with the sheet and position; anything else the file's state or kind.
    // A file removed, or a folder or a named pipe put in its place, since the file page was left
    // is said as that page says it.
    if (const QString why = core::NamedFileProblem(EditXLSFileName->text()); !why.isEmpty()) {
        Refuse(why);
        return;
    }
    // The first matching kind wins: a file changed during the read, then a damaged file. Any other
    // exception gets the generic open-failed message.
    const auto* changed = dynamic_cast<const xls::EXLSFileChanged*>(&error);
    const auto* damaged = dynamic_cast<const xls::EXLSDamaged*>(&error);
    Refuse(changed ? changed->message() : damaged ? damaged->message() : CsvOpenFailedMessage());
}

// Creates the shared book on first use. AssociateXLSRows resets it after a failed read, and the
// next call then creates an empty book. SelectedSheet and the later steps only use what this book
// last read; none of them read it again.
xls::TXLSBook& TImportWizardForm::XLSRead()
{
    if (!FXLSRead)
        FXLSRead = std::make_unique<xls::TXLSBook>();
    return *FXLSRead;
}

// The index is checked against this book's sheets because the list was filled by a separate read
// in GetXLSSheets and may not match it.
const xls::TSheet* TImportWizardForm::SelectedSheet()
{
    const int index = ListBoxXLSSheets->currentRow();
    xls::TXLSBook& book = XLSRead();
    if (index < 0 || index >= book.Sheets().Count())
        return nullptr;
    return book.Sheets()[index];
}

// ---- rows of a sheet ---------------------------------------------------------------------

int TImportWizardForm::HeaderRow(const xls::TSheet& sheet)
{
    // Scans the used area row by row and returns the first row in which any cell has text after
    // trimming. For example, with blank rows 0 and 1 and "Name" in row 2 it returns 2. A sheet
    // with no text at all gives the area's first row.
    const xls::TSheet::TUsedArea area = sheet.UsedArea();
    for (int row = area.firstRow; row <= area.lastRow; ++row) {
        for (int col = area.firstCol; col <= area.lastCol; ++col) {
            if (!sheet.CellText(col, row).trimmed().isEmpty())
                return row;
        }
    }
    return area.firstRow;
}

// Builds one source row from the mapping. Each entry is a column offset from firstCol, and a
// negative entry gives an empty value. The entries are walked from last to first, so the values
// come out in reverse order. For example, mapping ["2","-1","0"] yields cell(firstCol), "",
// cell(firstCol+2). An entry that is not a number converts to 0 and reads the first column.
QStringList TImportWizardForm::XlsRow(const xls::TSheet& sheet, int firstCol, int row, const QStringList& mapping) const
{
    QStringList values;
    for (qsizetype i = mapping.size() - 1; i >= 0; --i) {
        const int entry = mapping[i].toInt();
        values.append(entry < 0 ? QString() : sheet.CellText(firstCol + entry, row));
    }
    return values;
}

// Re-reads the workbook into the shared book for each call, then offers the cells of preview row n
// (counted from 1) as the values of the association box.
void TImportWizardForm::AssociateXLSRows(int n)
{
    xls::TXLSBook& book = XLSRead();
    book.Filename = EditXLSFileName->text();
    try {
        book.Read();
    } catch (const std::exception& e) {
        // Nothing of a workbook read in part is shown, counted or imported.
        FXLSRead.reset();
        RefuseWorkbook(e);
        // On a failed read while the association page is showing, the wizard steps back, since
        // there is nothing to associate.
        if (PageControlImportWizard->currentWidget() == TabSheetCSVAssociations)
            ButtonBackClick();
        return;
    }
    QStringList values;
    if (const xls::TSheet* sheet = SelectedSheet()) {
        const xls::TSheet::TUsedArea area = sheet->UsedArea();
        // Preview row 1 is the first row of the sheet, or the row after the header when the
        // header is passed over.
        const int row = CheckBoxIgnoreFirstRow->isChecked() ? HeaderRow(*sheet) + n : area.firstRow + n - 1;
        for (int col = area.firstCol; col <= area.lastCol; ++col)
            values.append(row <= 65535 ? sheet->CellText(col, row) : QString());
    }
    FAssociationBox->SetDropDownValues(values);
    FAssociationBox->SetDescriptions(FDescriptions);
    AssignSelectedItems(values, FDescriptions, QStringLiteral("XLSAssociations"));
}

// Counts every row in the used area whose mapped cells are not all blank after joining and
// trimming. It uses the same XlsRow mapping as the import, so the count follows the current
// associations.
int TImportWizardForm::CountXLSRows()
{
    FDialogs->BeginWaitCursor();
    int count = 0;
    try {
        if (const xls::TSheet* sheet = SelectedSheet()) {
            const QStringList mapping = FAssociationBox->GetSelectedItems();
            const xls::TSheet::TUsedArea area = sheet->UsedArea();
            for (int row = area.firstRow; row <= area.lastRow; ++row) {
                if (!XlsRow(*sheet, area.firstCol, row, mapping).join(QString()).trimmed().isEmpty())
                    ++count;
            }
        }
    } catch (...) {
        FDialogs->EndWaitCursor();
        throw;
    }
    FDialogs->EndWaitCursor();
    return count;
}

void TImportWizardForm::ImportFromXLS()
{
    // The progress panel is started even when there is no sheet, so SetFinished always follows a
    // Start.
    ProgressPanelImport->Start();
    const xls::TSheet* sheet = SelectedSheet();
    if (!sheet) {
        SetFinished();
        return;
    }
    const QStringList mapping = FAssociationBox->GetSelectedItems();
    const bool noDuplicates = XlsNoDuplicates();
    // When the header is kept, -1 is used, which matches no row of the loop.
    const int header = CheckBoxIgnoreFirstRow->isChecked() ? HeaderRow(*sheet) : -1;
    // Every used row of the sheet but the header; rows blank in their mapped cells are passed
    // over without a step.
    Bracketed([&] {
        const xls::TSheet::TUsedArea area = sheet->UsedArea();
        for (int row = area.firstRow; row <= area.lastRow; ++row) {
            // Cancellation is checked before each row; the rows handed out before it stay handed
            // out.
            if (Cancelled())
                break;
            if (row == header)
                continue;
            QStringList values = XlsRow(*sheet, area.firstCol, row, mapping);
            if (values.join(QString()).trimmed().isEmpty())
                continue;
            HandOutRow(values, noDuplicates);
            // Messages are processed after every row that is handed out, so the cancel request and
            // the progress panel can update during a long sheet.
            ProcessMessages();
            ProgressPanelImport->StepIt();
        }
    });
    SetFinished();
}
