// The database and Access sources of the import wizard: connecting, the table page, the preview
// and the run.
#include "controls/ProgressPanel.h"
#include "importwizard/Background.h"
#include "core/OrvDBUtils.h"
#include "core/UserFile.h"
#include "importwizard/AssociationBox.h"
#include "importwizard/ImportRules.h"
#include "importwizard/ImportWizardForm.h"
#include "importwizard/StagedRows.h"
#include "platform/app/KnownError.h"
#include "importwizard/dataaccess/ForeignDb.h"
#include "platform/settings/RegIniFile.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <atomic>

using namespace importwizard;
using dataaccess::EForeignDbError;

namespace {

const QString kConnectFailed = QStringLiteral(
    "Beim Versuch mit Ihrer Datenbank zu verbinden ist ein \r\nFehler aufgetrete. Bitte überprüfen Sie Ihre "
    "Einstellungen.");

// The failure of a preview's query: the source's German cause, then the driver's text and the
// statement; told where the user's action met it.
class EQueryError : public platform::EKnownError {
public:
    EQueryError(const QString& cause, const QString& detail)
        : platform::EKnownError(cause, detail, cause + QStringLiteral("\r\n\r\n") + detail) {}
};

} // namespace

void TImportWizardForm::BuildDbPage()
{
    QWidget* page = TabSheetDBType;
    auto* caption = new QLabel(QStringLiteral("Bitte wählen Sie eine Tabelle:"), page);
    caption->setObjectName(QStringLiteral("LabelDBTables"));
    caption->move(144, 8);
    caption->adjustSize();
    ComboBoxTables = new QComboBox(page);
    ComboBoxTables->setObjectName(QStringLiteral("ComboBoxTables"));
    ComboBoxTables->setEditable(true);
    ComboBoxTables->setInsertPolicy(QComboBox::NoInsert);
    ComboBoxTables->setGeometry(144, 26, 293, 23);

    auto* options = new QGroupBox(QStringLiteral("Optionen"), page);
    options->setObjectName(QStringLiteral("GroupBoxDBOptions"));
    options->setGeometry(144, 58, 293, 106);
    auto* layout = new QVBoxLayout(options);
    RadioButtonDBAllowDuplicates = new QRadioButton(QStringLiteral("Duplikate zulassen"), options);
    RadioButtonDBAllowDuplicates->setObjectName(QStringLiteral("RadioButtonDBAllowDuplicates"));
    RadioButtonDBNoDuplicates = new QRadioButton(QStringLiteral("Keine Duplikate erstellen"), options);
    RadioButtonDBNoDuplicates->setObjectName(QStringLiteral("RadioButtonDBNoDuplicates"));
    RadioButtonDBReplaceDuplicates = new QRadioButton(QStringLiteral("Duplikate durch neue Einträge ersetzten"), options);
    RadioButtonDBReplaceDuplicates->setObjectName(QStringLiteral("RadioButtonDBReplaceDuplicates"));
    RadioButtonDBReplaceDuplicates->hide();
    layout->addWidget(RadioButtonDBAllowDuplicates);
    layout->addWidget(RadioButtonDBNoDuplicates);
    layout->addWidget(RadioButtonDBReplaceDuplicates);
    layout->addStretch();
    RadioButtonDBAllowDuplicates->setChecked(true);

    FConnection = std::make_unique<dataaccess::TForeignConnection>();
    FQuery = std::make_unique<dataaccess::TForeignQuery>(*FConnection);
}

bool TImportWizardForm::DbNoDuplicates() const
{
    return RadioButtonDBNoDuplicates->isChecked();
}

QString TImportWizardForm::StoredConnectionString() const
{
    return dataaccess::RemovePasswords(FConnection->ConnectionString());
}

// ---- connecting --------------------------------------------------------------------------

bool TImportWizardForm::ConnectAndListTables()
{
    try {
        FDialogs->BeginWaitCursor();
        struct EndWait {
            IWizardDialogs* dialogs;
            ~EndWait() { dialogs->EndWaitCursor(); }
        } endWait{FDialogs};
        TBusy busy(this);
        // A server that takes the connection and never answers must not freeze the window:
        // "Abbrechen" ends the wait, and so does the bound of a connect and its listing.
        OpenOffThread();
        const QStringList tables = FConnection->TableNames();
        ComboBoxTables->clear();
        ComboBoxTables->addItems(tables);
        return true;
    } catch (const EForeignDbError& e) {
        // The cause follows the general sentence.
        ShowMessage(kConnectFailed + QStringLiteral("\r\n\r\n") + e.Message());
        CloseConnection();
        return false;
    } catch (const TWorkCancelled&) {
        CloseConnection();
        return false;
    }
}

namespace {

// How many given-up database calls may wait on at once. A driver's call on a server that stalls
// mid-answer is ended by cutting its connection (IBackend::Interrupt); one that cannot be ended so
// (a driver of another kind, a connect still under way) keeps its thread and connection until
// the driver returns, so further attempts are refused while this many wait.
constexpr int MaxGivenUpWork = 4;

} // namespace

void TImportWizardForm::OpenOffThread()
{
    RefuseWhileGivenUpWorkRuns();
    FConnection->Open([this](std::function<void()> call) {
        bool givenUp = false;
        const qint64 limit = dataaccess::ConnectWaitLimitMs();
        if (!importwizard::InBackground(std::move(call), [this] { KeepWindowAlive(); }, &givenUp, limit))
            throw EForeignDbError(dataaccess::NoAnswerText(limit));
    });
}

void TImportWizardForm::RefuseWhileGivenUpWorkRuns()
{
    if (importwizard::GivenUpWorkRunning() >= MaxGivenUpWork)
        throw EForeignDbError(QStringLiteral("Frühere Versuche warten noch auf die Antwort der Datenbank. Bitte versuchen "
                                             "Sie es später noch einmal oder starten Sie Quillory neu."));
}

void TImportWizardForm::CloseConnection()
{
    FQuery->Close();
    FConnection->Close();
}

void TImportWizardForm::AskForDataSource()
{
    TKeepInput keep(this);
    const QString connectionString = FDialogs->PromptDataSource(this, QString());
    FConnection->SetConnectionString(connectionString);
    if (connectionString.isEmpty())
        return;
    if (ConnectAndListTables())
        SetActivePage(TabSheetDBType);
}

void TImportWizardForm::OpenAccessFile()
{
    FConnection->SetConnectionString(dataaccess::AccessConnectionString(EditXLSFileName->text()));
    if (ConnectAndListTables()) {
        SetActivePage(TabSheetDBType);
        return;
    }
    // Back to the source page, as Back goes.
    SetActivePage(TabSheetSelectSource);
    ButtonBack->setEnabled(false);
}

// ---- table page --------------------------------------------------------------------------

void TImportWizardForm::TabSheetDBTypeShow()
{
    try {
        const QString stored = FSettings->ReadString(SettingsSection, QStringLiteral("DBConStr"), QString());
        if (stored != StoredConnectionString())
            return;
        const int index = FSettings->ReadInteger(SettingsSection, QStringLiteral("DBTable"), 0);
        ComboBoxTables->setCurrentIndex(index >= 0 && index < ComboBoxTables->count() ? index : -1);
        if (FSettings->ReadBool(SettingsSection, QStringLiteral("DBAllowDuplicates"), true))
            RadioButtonDBAllowDuplicates->setChecked(true);
        else
            RadioButtonDBNoDuplicates->setChecked(true);
    } catch (const settings::ERegistryException&) {
    }
}

void TImportWizardForm::TabSheetDBTypeHide()
{
    // Only a table chosen from the list is remembered, not one typed in.
    const int index = ComboBoxTables->currentIndex();
    if (index < 0 || ComboBoxTables->currentText() != ComboBoxTables->itemText(index))
        return;
    try {
        FSettings->WriteInteger(SettingsSection, QStringLiteral("DBTable"), index);
        FSettings->WriteString(SettingsSection, QStringLiteral("DBConStr"), StoredConnectionString());
        FSettings->WriteBool(SettingsSection, QStringLiteral("DBAllowDuplicates"),
                             RadioButtonDBAllowDuplicates->isChecked());
    } catch (const settings::ERegistryException&) {
    }
}

QString TImportWizardForm::TableQueryText() const
{
    return QStringLiteral("SELECT * FROM  ")
        + core::QuoteIdentifier(ComboBoxTables->currentText(), FConnection->ConnectionString());
}

// ---- preview and run ---------------------------------------------------------------------

void TImportWizardForm::DbWork(const std::function<void()>& work)
{
    // The query and the connection belong to the call until it has ended: given up, it goes on
    // alone (its statement interrupted), and they go with it; the wizard goes on with new ones.
    // A backend that reads in child processes waits for them in this thread, keeping the window
    // alive itself (TChildWork's wait hook).
    if (!FConnection->Connected() && !FConnection->ConnectionString().isEmpty()) {
        // The connection went with a call given up after its bound: the next step connects anew.
        OpenOffThread();
    }
    if (!FConnection->WaitsInProcess()) {
        work();
        return;
    }
    RefuseWhileGivenUpWorkRuns();
    auto keep = std::make_shared<std::shared_ptr<void>>();
    bool givenUp = false;
    try {
        // Each statement is waited for within its bound (a server that stalls mid-answer keeps
        // none); past it the call is given up like one "Abbrechen" ended.
        const dataaccess::TForeignConnection* connection = FConnection.get();
        const qint64 limit = dataaccess::StatementWaitLimitMs();
        importwizard::InBackground([work, keep] { work(); },
                                   [this, connection, limit] {
                                       KeepWindowAlive();
                                       if (connection->WaitingMs() > limit)
                                           throw EForeignDbError(dataaccess::NoAnswerText(limit));
                                   },
                                   &givenUp);
    } catch (...) {
        if (givenUp) {
            FConnection->Interrupt();
            struct TKept {
                std::unique_ptr<dataaccess::TForeignConnection> connection;
                std::unique_ptr<dataaccess::TForeignQuery> query;   // goes first: it reads the connection
            };
            auto kept = std::make_shared<TKept>();
            kept->connection = std::move(FConnection);
            kept->query = std::move(FQuery);
            *keep = kept;
            FConnection = std::make_unique<dataaccess::TForeignConnection>();
            FConnection->SetConnectionString(kept->connection->ConnectionString());
            FQuery = std::make_unique<dataaccess::TForeignQuery>(*FConnection);
        }
        throw;
    }
}

void TImportWizardForm::OpenTableQuery()
{
    if (FQuery->Active())
        return;
    TBusy busy(this);
    FQuery->SetSQL(TableQueryText());
    try {
        // A table that cannot be read whole (a damaged file) is said here, before its rows show;
        // a server that holds the table for another program keeps only this call waiting.
        dataaccess::TForeignQuery* query = FQuery.get();
        DbWork([query] {
            query->Open();
            query->RecordCount();
        });
    } catch (const EForeignDbError& e) {
        FQuery->Close();
        // The cause first, then the driver's own text and the statement.
        throw EQueryError(e.Cause(), QStringLiteral("ext. ErrorMsg: ") + (e.Detail().isEmpty() ? e.Cause() : e.Detail())
                                         + QStringLiteral(" - ") + FQuery->SQL());
    }
}

void TImportWizardForm::AssociateDBRows(int n)
{
    auto values = std::make_shared<QStringList>();
    try {
        OpenTableQuery();
        TBusy busy(this);
        dataaccess::TForeignQuery* query = FQuery.get();
        DbWork([query, values, n] {
            if (n <= 1) {
                *values = query->FieldNames();
            } else if (query->RecordCount() == 0) {
                for (qsizetype i = 0; i < query->FieldNames().size(); ++i)
                    values->append(QString());
            } else {
                // Record n - 1, or the last one when there are fewer.
                query->MoveTo(std::min(n - 2, query->RecordCount() - 1));
                *values = query->Values();
            }
        });
    } catch (const TWorkCancelled&) {
        return;
    }
    FAssociationBox->SetDescriptions(FDescriptions);
    FAssociationBox->SetDropDownValues(*values);
    AssignSelectedItems(*values, FDescriptions, QStringLiteral("DBAssociations"));
}

bool TImportWizardForm::ImportFromDB()
{
    // The Access file is read again now: one removed, or a named pipe or a folder put in its
    // place, since its page was left is said as that page says it.
    if (FImportType == itAccess) {
        if (const QString why = core::NamedFileProblem(EditXLSFileName->text()); !why.isEmpty()) {
            RefuseRun(why);
            return false;
        }
    }
    ProgressPanelImport->Start();
    const QStringList mapping = FAssociationBox->GetSelectedItems();
    const bool noDuplicates = DbNoDuplicates();
    // The whole table is read first, off the window's thread; only a table read whole to its
    // end is handed out. Every record goes out, also one whose mapped fields are all empty.
    auto staged = std::make_shared<TStagedRows>();
    auto read = std::make_shared<std::atomic<int>>(0);
    try {
        dataaccess::TForeignQuery* query = FQuery.get();
        TBusy busy(this);
        FReadProgress = read;
        struct Forget {
            TImportWizardForm* form;
            ~Forget() { form->FReadProgress.reset(); }
        } forget{this};
        DbWork([query, staged, read, mapping] {
            for (query->First(); !query->Eof(); query->Next()) {
                staged->Append(TStagedRows::Row, OrderRow(query->Values(), mapping));
                ++*read;
            }
        });
    } catch (const TWorkCancelled&) {
        // "Abbrechen" while the table was read: nothing was handed out.
        SetFinished();
        return true;
    } catch (const EForeignDbError& e) {
        // Read in part (a damaged file, a server that broke off or kept the table locked past
        // the time-out): nothing is handed out, and "Fertigstellen" tries again.
        FRunRefusal = e.Message() + kNothingImported;
        return false;
    }
    HandOutStaged(*staged, noDuplicates);
    SetFinished();
    return true;
}
