// The CSV source of the import wizard: its file page, the separator guess, the preview on the
// mapping page and the run.
#include "controls/ProgressPanel.h"
#include "core/UserFile.h"
#include "platform/app/KnownError.h"
#include "core/DelimitedRecords.h"
#include "importwizard/AssociationBox.h"
#include "importwizard/ImportRules.h"
#include "importwizard/ImportWizardForm.h"
#include "importwizard/StagedRows.h"
#include "platform/settings/RegIniFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>

using namespace importwizard;

namespace {

const QString kOpenFailed = QStringLiteral(
    "Die angegebe Datei konnte nicht geöffnet werden. Bitte achten Sie darauf, dass die Datei nicht bereits "
    "von einer anderen Anwendung geöffnet ist.");
const QString kNotText = QStringLiteral(
    "Die Datei enthält keinen lesbaren Text und kann nicht als CSV Datei importiert werden.");

// The separator guess reads no further than this much text for the first record.
constexpr qsizetype kDetectionText = qsizetype(1) << 20;
// The bytes the mapping page's preview reads at a time.
constexpr qint64 kPreviewPiece = qint64(16) << 10;

// A CSV file read record by record in pieces of text.
class CsvStream {
public:
    explicit CsvStream(const QString& fileName) : FFile(fileName) {}
    // Never waits on the file. Empty when open; else why not, as the file page says it: a file
    // removed, or a named pipe, a folder or a socket put in its place since the page was left,
    // is named so at every later step (the preview, the count, the run), not as a file another
    // program holds.
    QString Open()
    {
        if (const QString why = core::NamedFileProblem(FFile.fileName()); !why.isEmpty())
            return why;
        try {
            core::OpenUserFile(FFile, FFile.fileName());
            return QString();
        } catch (const platform::EKnownError& e) {
            // (swapped between the look and the open)
            const QString why = core::NamedFileProblem(FFile.fileName());
            return why.isEmpty() ? e.message() : why;
        }
    }
    QFile& File() { return FFile; }
    // pieceSize: the bytes read and decoded at a time (0: the reader's own, for reading all).
    void Start(const core::TTextFileKind& kind, QChar separator, std::function<void()> progress, qint64 pieceSize = 0)
    {
        if (pieceSize > 0)
            FText.emplace(FFile, pieceSize);
        else
            FText.emplace(FFile);
        FText->SetProgress(std::move(progress));
        FText->Start(kind);
        FRecords.emplace(separator, [this](QString& piece) { return FText->Read(piece); });
        // A file cut inside its last record is refused, not read in part.
        FRecords->SetRefuseCutRecord(true);
    }
    // The next record; an empty view past the end. Raises core::EUnclosedQuote and
    // core::ECutRecord.
    bool Next(QStringView& record)
    {
        if (FRecords->Next(record))
            return true;
        record = QStringView();
        return false;
    }

private:
    QFile FFile;
    std::optional<core::TextFileReader> FText;
    std::optional<core::TDelimitedRecordReader> FRecords;
};

bool IsBlankText(QStringView text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x20)
            return false;
    }
    return true;
}

} // namespace

TImportWizardForm::TBusy::TBusy(TImportWizardForm* form) : FKeep(form), FForm(form)
{
    const QList<QWidget*> widgets = {form->PageControlImportWizard, form->ButtonNext, form->ButtonBack,
                                     form->ButtonRetry, form->ButtonAddField};
    for (QWidget* w : widgets) {
        FStates.append({w, w->isEnabled()});
        w->setEnabled(false);
    }
}

TImportWizardForm::TBusy::~TBusy()
{
    for (const auto& [w, enabled] : FStates)
        w->setEnabled(enabled);
}

void TImportWizardForm::KeepWindowAlive()
{
    ProcessMessages();
    if (FCancelled)
        throw TWorkCancelled();
}

core::TTextFileKind TImportWizardForm::CsvFileKind(QFile& file)
{
    // The kind belongs to the file that was opened (every reader of the source opens the one the
    // page names), not to its name: a file put in its place is sniffed anew.
    const int fd = file.handle();
    if (FCsvKind && core::IsUnchangedSince(FCsvKind->file, fd))
        return FCsvKind->kind;
    const core::TFileRead read(fd);
    core::TextFileReader reader(file);
    reader.SetProgress([this] { KeepWindowAlive(); });
    const core::TTextFileKind kind = reader.Kind();
    const std::optional<core::TFileIdentity> seen = core::TFileIdentity::Of(fd);
    // Lines in another encoding are said once for each state of the file (a file cut inside its
    // last character is refused by each reader).
    QString notice = core::TextFileNotice(EditCSVFilename->text(), kind);
    if (kind.cutLine != 0)
        notice.clear();
    const bool said = FCsvKind && FCsvKind->seen && FCsvKind->seen == seen && FCsvKind->notice == notice;
    FCsvKind = TCsvKindCache{read.Finish(fd), seen, kind, notice};
    if (!notice.isEmpty() && !said)
        ShowMessage(notice);
    return kind;
}

QChar TImportWizardForm::CsvSeparator() const
{
    const int index = BegrenzerComboBox->currentIndex();
    if (index < 0)
        return QChar();
    const QString text = BegrenzerComboBox->itemText(index);
    return text.isEmpty() ? QChar() : text.front();
}

bool TImportWizardForm::CsvNoDuplicates() const
{
    return RadioButtonCSVNoDuplicates->isChecked();
}

void TImportWizardForm::TabSheetCSVFilesShow()
{
    try {
        EditCSVFilename->setText(FSettings->ReadString(SettingsSection, QStringLiteral("CSVFile"), QString()));
        const int index = FSettings->ReadInteger(SettingsSection, QStringLiteral("CSVSeparator"), 0);
        BegrenzerComboBox->setCurrentIndex(index >= 0 && index < BegrenzerComboBox->count() ? index : -1);
        if (FSettings->ReadBool(SettingsSection, QStringLiteral("CSVAllowDuplicates"), false))
            RadioButtonCSVAllowDuplicates->setChecked(true);
        else
            RadioButtonCSVNoDuplicates->setChecked(true);
    } catch (const settings::ERegistryException&) {
    }
}

void TImportWizardForm::TabSheetCSVFilesHide()
{
    try {
        if (!EditCSVFilename->text().isEmpty())
            FSettings->WriteString(SettingsSection, QStringLiteral("CSVFile"), EditCSVFilename->text());
        if (BegrenzerComboBox->currentIndex() >= 0)
            FSettings->WriteInteger(SettingsSection, QStringLiteral("CSVSeparator"), BegrenzerComboBox->currentIndex());
        FSettings->WriteBool(SettingsSection, QStringLiteral("CSVAllowDuplicates"),
                             RadioButtonCSVAllowDuplicates->isChecked());
    } catch (const settings::ERegistryException&) {
    }
}

void TImportWizardForm::SpeedButtonFilenameDialogClick()
{
    // The separator guess after the dialog makes the page busy for a moment: the focus comes
    // back once it is done.
    TKeepInput keep(this);
    const QString fileName = FDialogs->OpenFileName(
        this, QStringLiteral("*.csv"),
        QStringLiteral("CSV Dateien (*.csv)|*.csv|Text Dateien (*.txt)|*.txt|Alle Dateien (*.*)|*.*"),
        EditCSVFilename->text());
    if (fileName.isEmpty())
        return;
    EditCSVFilename->setText(fileName);
    DetectSeparator();
}

void TImportWizardForm::SpeedButtonOpenImportEditorClick()
{
    const QString fileName = EditCSVFilename->text();
    if (!fileName.isEmpty() && QFileInfo(fileName).isFile())
        FDialogs->OpenWithDesktop(fileName);
    else
        ShowMessage(QStringLiteral("Der angegebene Dateiname existiert nicht."));
}

void TImportWizardForm::DetectSeparator()
{
    const QString fileName = EditCSVFilename->text();
    if (fileName.isEmpty())
        return;
    TBusy busy(this);
    try {
        CsvStream stream(fileName);
        if (!stream.Open().isEmpty())
            return;
        const core::TTextFileKind kind = CsvFileKind(stream.File());
        if (!kind.isText)
            return;
        // The beginning of the text; each candidate reads its first record from it, since where
        // a record ends depends on the separator that opens its quoted values.
        core::TextFileReader reader(stream.File());
        reader.SetProgress([this] { KeepWindowAlive(); });
        reader.Start(kind);
        QString head;
        QString piece;
        while (head.size() < kDetectionText && reader.Read(piece))
            head += piece;
        int best = 0;
        int chosen = BegrenzerComboBox->currentIndex();
        for (int i = 0; i < BegrenzerComboBox->count(); ++i) {
            const QChar candidate = BegrenzerComboBox->itemText(i).front();
            core::TDelimitedRecordReader records(candidate, core::TDelimitedRecordReader::WholeText(head));
            QStringView record;
            try {
                while (records.Next(record) && record.isEmpty()) {
                }
            } catch (const core::EUnclosedQuote&) {
                continue; // no first record with this separator
            }
            const int count = CountSeparators(record, candidate);
            if (count > best) {
                best = count;
                chosen = i;
            }
        }
        BegrenzerComboBox->setCurrentIndex(chosen);
    } catch (const std::exception&) {
        // The guess is only a help: the selection stays.
    }
}

void TImportWizardForm::AssociateCSVFiles(int n)
{
    const QString fileName = EditCSVFilename->text();
    if (fileName.isEmpty())
        return;
    const QChar separator = CsvSeparator();
    CsvStream stream(fileName);
    auto giveUp = [this](const QString& message) {
        ShowMessage(message);
        if (PageControlImportWizard->currentWidget() == TabSheetCSVAssociations)
            ButtonBackClick();
    };
    if (const QString why = stream.Open(); !why.isEmpty()) {
        giveUp(why);
        return;
    }
    QStringList values;
    {
        TBusy busy(this);
        try {
            const core::TTextFileKind kind = CsvFileKind(stream.File());
            if (!kind.isText) {
                giveUp(kNotText);
                return;
            }
            if (const QString damage = core::TextFileDamage(fileName, kind); !damage.isEmpty()) {
                giveUp(damage);
                return;
            }
            // The preview wants a record or two from the file's start: the text is decoded in
            // small pieces, not a quarter of a megabyte of it.
            stream.Start(kind, separator, [this] { KeepWindowAlive(); }, kPreviewPiece);
            QStringView record;
            if (CheckBoxIgnoreFirstRow->isChecked())
                stream.Next(record);
            for (int i = 0; i < n; ++i)
                stream.Next(record);
            if (record.isEmpty() && n > 1)
                return;
            values = SplitCsvLine(record, separator);
        } catch (const TWorkCancelled&) {
            return;
        } catch (const core::EUnclosedQuote& e) {
            giveUp(e.Message());
            return;
        } catch (const core::ECutRecord& e) {
            giveUp(e.Message(fileName));
            return;
        }
    }
    FAssociationBox->SetDropDownValues(values);
    FAssociationBox->SetDescriptions(FDescriptions);
    AssignSelectedItems(values, FDescriptions, QStringLiteral("CSVAssociations"));
}

QString TImportWizardForm::CsvRefusal()
{
    TBusy busy(this);
    CsvStream stream(EditCSVFilename->text());
    if (const QString why = stream.Open(); !why.isEmpty())
        return why;
    try {
        const core::TTextFileKind kind = CsvFileKind(stream.File());
        return kind.isText ? core::TextFileDamage(EditCSVFilename->text(), kind) : kNotText;
    } catch (const std::exception&) {
        return QString();
    }
}

int TImportWizardForm::CountCsvRecords()
{
    TBusy busy(this);
    FCsvStaged.reset();
    const QString fileName = EditCSVFilename->text();
    CsvStream stream(fileName);
    if (const QString why = stream.Open(); !why.isEmpty())
        throw platform::EKnownError(why);
    // The file that was opened, before its first byte is read.
    const core::TFileRead read(stream.File().handle());
    const core::TTextFileKind kind = CsvFileKind(stream.File());
    const QChar separator = CsvSeparator();
    stream.Start(kind, separator, [this] { KeepWindowAlive(); });
    // The rows are staged on the way as the run reads them, so the run need not read the file
    // again. A file the run refuses is not staged; a staging that fails (no room for the
    // temporary file) is given up, and the run reads the file itself.
    TCsvStagedCache cache{core::TFileIdentity(), separator, MappingColumns(FAssociationBox->GetSelectedItems()),
                          CheckBoxIgnoreFirstRow->isChecked(), nullptr};
    if (kind.isText && core::TextFileDamage(fileName, kind).isEmpty())
        cache.rows = std::make_unique<TStagedRows>();
    bool skip = cache.ignoreFirstRow;
    TCsvValues values;
    QList<QStringView> row;
    int count = 0;
    QStringView record;
    while (stream.Next(record)) {
        if (!IsBlankText(record))
            ++count;
        if (std::exchange(skip, false) || !cache.rows || record.isEmpty())
            continue;
        try {
            StageCsvRecord(*cache.rows, record, separator, cache.columns, values, row);
        } catch (const platform::EKnownError&) {
            cache.rows.reset();
        }
    }
    // Kept only when the rows stand for the file as it is (see core::TFileRead).
    if (const std::optional<core::TFileIdentity> file = read.Finish(stream.File().handle()); file && cache.rows) {
        cache.file = *file;
        FCsvStaged = std::move(cache);
    }
    return count;
}

void TImportWizardForm::StageCsvRecord(TStagedRows& staged, QStringView record, QChar separator,
                                       const QList<int>& columns, TCsvValues& values, QList<QStringView>& row)
{
    // The values go from the record into the staged rows without a text of their own.
    values.Split(record, separator);
    if (values.AllEmpty()) {
        staged.Append(TStagedRows::Blank);
        return;
    }
    OrderRowByColumns(values.Values(), columns, row);
    staged.AppendViews(TStagedRows::Row, row);
}

bool TImportWizardForm::ImportFromCSV()
{
    ProgressPanelImport->Start();
    const QString fileName = EditCSVFilename->text();
    const QChar separator = CsvSeparator();
    CsvStream stream(fileName);
    if (const QString why = stream.Open(); !why.isEmpty()) {
        RefuseRun(why);
        return false;
    }
    const QList<int> columns = MappingColumns(FAssociationBox->GetSelectedItems());
    const bool noDuplicates = CsvNoDuplicates();
    // The whole file is read and checked before the first row goes out: a file that changed
    // since it was counted, and now holds a quote that never closes or ends inside a record, is
    // refused whole.
    std::unique_ptr<TStagedRows> staged;
    try {
        const core::TTextFileKind kind = CsvFileKind(stream.File());
        if (!kind.isText) {
            RefuseRun(kNotText);
            return false;
        }
        if (const QString damage = core::TextFileDamage(fileName, kind); !damage.isEmpty()) {
            RefuseRun(damage + kNothingImported);
            return false;
        }
        // The rows the overview staged, when nothing they were read with changed since.
        if (std::optional<TCsvStagedCache> cache = std::exchange(FCsvStaged, std::nullopt)) {
            if (core::IsUnchangedSince(cache->file, stream.File().handle()) && cache->separator == separator
                && cache->columns == columns && cache->ignoreFirstRow == CheckBoxIgnoreFirstRow->isChecked())
                staged = std::move(cache->rows);
        }
        if (!staged) {
            staged = std::make_unique<TStagedRows>();
            stream.Start(kind, separator, [this] { KeepWindowAlive(); });
            QStringView record;
            if (CheckBoxIgnoreFirstRow->isChecked())
                stream.Next(record);
            TCsvValues values;
            QList<QStringView> row;
            while (stream.Next(record)) {
                if (!record.isEmpty())
                    StageCsvRecord(*staged, record, separator, columns, values, row);
            }
        }
    } catch (const TWorkCancelled&) {
        SetFinished();
        return true;
    } catch (const core::EUnclosedQuote& e) {
        RefuseRun(e.Message() + kNothingImported);
        return false;
    } catch (const core::ECutRecord& e) {
        RefuseRun(e.Message(fileName) + kNothingImported);
        return false;
    } catch (const platform::EKnownError& e) {
        RefuseRun(e.Text());
        return false;
    } catch (const std::exception&) {
        RefuseRun(kOpenFailed);
        return false;
    }
    HandOutStaged(*staged, noDuplicates);
    if (RadioButtonCSVReplaceDuplicates->isChecked() && OnReplaceDoubles)
        OnReplaceDoubles(nullptr);
    SetFinished();
    return true;
}

QString TImportWizardForm::CsvOpenFailedMessage()
{
    return kOpenFailed;
}
