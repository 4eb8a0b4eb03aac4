// The Access and database sources of the wizard: nwind.mdb and the date fixture through
// mdbtools, a SQLite file through the ODBC driver, the settings of the table page and the
// data-link dialog.
#include "StallMeter.h"
#include "OdbcTestSupport.h"
#include "PgTestSupport.h"
#include "StallProxy.h"
#include "WizardTestSupport.h"
#include "importwizard/DataLinkDialog.h"
#include "importwizard/dataaccess/ForeignDb.h"

#include <QDialogButtonBox>
#include <algorithm>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include "ModalWatch.h"

using namespace wiztest;

namespace {

const QString kConnectFailed = QStringLiteral(
    "Beim Versuch mit Ihrer Datenbank zu verbinden ist ein \r\nFehler aufgetrete. Bitte überprüfen Sie Ihre "
    "Einstellungen.");

class DatabaseSourceTest : public WizardTest {
protected:
    QComboBox* Tables() const { return Find<QComboBox>("ComboBoxTables"); }
    QStringList TableItems() const
    {
        QStringList items;
        for (int i = 0; i < Tables()->count(); ++i)
            items.append(Tables()->itemText(i));
        return items;
    }

    // Source page -> Access file page -> table page.
    void OpenAccess(const QString& file)
    {
        form->show();
        Find<QListWidget>("ListBoxSourceType")->setCurrentRow(3);
        Next()->click();
        ASSERT_EQ(Page(), "TabSheetXLSFiles");
        Find<QLineEdit>("EditXLSFileName")->setText(file);
        Next()->click();
    }
    // Source page -> data-link dialog -> table page.
    void OpenDatabase(const QString& connectionString)
    {
        if (!form->isVisible())
            form->show();
        Find<QListWidget>("ListBoxSourceType")->setCurrentRow(1);
        dialogs.dataSourceAnswer = connectionString;
        Next()->click();
    }
    void ChooseTable(const QString& name)
    {
        const int index = Tables()->findText(name);
        ASSERT_GE(index, 0) << name.toStdString();
        Tables()->setCurrentIndex(index);
    }
};

} // namespace

TEST_F(DatabaseSourceTest, AccessCustomersIntoAList)
{
    QLY_EXTERNAL_FIXTURE(nwind, "access/nwind.mdb");
    Make();
    OpenAccess(nwind);
    ASSERT_EQ(Page(), "TabSheetDBType");
    EXPECT_EQ(TableItems(), QStringList({"Order Details", "Orders", "Products", "Shippers", "Categories", "Customers",
                                         "Employees", "Suppliers", "Umsätze"}));
    EXPECT_TRUE(Find<QRadioButton>("RadioButtonDBAllowDuplicates")->isChecked());
    ChooseTable("Customers");
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetCSVAssociations");
    EXPECT_FALSE(Find<QCheckBox>("CheckBoxIgnoreFirstRow")->isVisible());
    EXPECT_TRUE(Find<QWidget>("UpDown1")->isVisible());

    // Row 1 shows the field names, rows 2.. the records.
    EXPECT_EQ(PreviewValues().mid(0, 3), QStringList({"CustomerID", "CompanyName", "ContactName"}));
    auto* next = Find<QToolButton>("UpDown1Next");
    auto* prev = Find<QToolButton>("UpDown1Prev");
    next->click();
    EXPECT_EQ(PreviewValues().mid(0, 3), QStringList({"ALFKI", "Alfreds Futterkiste", "Maria Anders"}));
    next->click();
    next->click();
    EXPECT_EQ(PreviewValues()[0], "ANTON");
    prev->click();
    EXPECT_EQ(PreviewValues()[0], "ANATR");
    for (int i = 0; i < 100; ++i)
        next->click();
    EXPECT_EQ(PreviewValues()[0], "WOLZA");  // the last record

    // Email from CustomerID, Last Name from ContactName.
    form->AssociationBox()->SetSelectedItems({"-1", "2", "0"});
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetOverview");
    EXPECT_EQ(Find<QLabel>("LabelFileCaption")->text(), "Provider:");
    EXPECT_EQ(Find<QLabel>("LabelFileValue")->text(), "Microsoft.Jet.OLEDB.4.0");
    EXPECT_EQ(Find<QLabel>("LabelSeparatorCaption")->text(), "Tabelle:");
    EXPECT_EQ(Find<QLabel>("LabelSeparatorValue")->text(), "Customers");
    EXPECT_EQ(Find<QLabel>("LabelOptionsValue")->text(), "Duplikate zulassen");
    EXPECT_FALSE(Find<QLabel>("LabelIgnoreFirstRowValue")->isVisible());
    EXPECT_EQ(Panel()->Max(), 91);
    EXPECT_EQ(Stored("DBAssociations"), "-1\r\n2\r\n0\r\n");

    Next()->click();
    EXPECT_EQ(Next()->text(), QStringLiteral("Schließen"));
    ASSERT_EQ(owner.rows.size(), 91);
    EXPECT_EQ(owner.rows[0], QStringList({"ALFKI", "Maria Anders", ""}));
    EXPECT_EQ(owner.rows[6], QStringList({"BLONP", "Frédérique Citeaux", ""}));
    EXPECT_EQ(owner.rows[7], QStringList({"BOLID", "Martín Sommer", ""}));
    EXPECT_EQ(Panel()->Position(), 91);
    EXPECT_EQ(owner.runStarts, 1);
    EXPECT_EQ(owner.runEnds, 1);

    // A table name with a blank is quoted for the Jet connection.
    Make();
    OpenAccess(nwind);
    ChooseTable("Order Details");
    Next()->click();
    EXPECT_EQ(PreviewValues(), QStringList({"OrderID", "ProductID", "UnitPrice", "Quantity", "Discount"}));
    next = Find<QToolButton>("UpDown1Next");
    next->click();
    EXPECT_EQ(PreviewValues(), QStringList({"10248", "11", "14", "12", "0"}));
    form->AssociationBox()->SetSelectedItems({"-1", "-1", "0"});
    Next()->click();
    EXPECT_EQ(Panel()->Max(), 2155);
    EXPECT_EQ(Find<QLabel>("LabelSeparatorValue")->text(), "Order Details");
}

TEST_F(DatabaseSourceTest, AccessDatesInTheFixedForm)
{
    QLY_EXTERNAL_FIXTURE(dates, "access/DateTestDatabase.mdb");
    Make();
    OpenAccess(dates);
    ASSERT_EQ(Page(), "TabSheetDBType");
    EXPECT_EQ(TableItems(), QStringList({"DateTest"}));
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetCSVAssociations");
    // Email from DateTimeCol, Last Name from DateCol, First Name from ShortTextCol.
    form->AssociationBox()->SetSelectedItems({"5", "2", "1"});
    Next()->click();
    Next()->click();
    ASSERT_EQ(owner.rows.size(), 6);
    EXPECT_EQ(owner.rows[0], QStringList({"02.12.2021", "02.12.2021", "Hello"}));
    EXPECT_EQ(owner.rows[1], QStringList({"01.01.9999", "01.01.9999", "Year 1999"}));
    EXPECT_EQ(owner.rows[2], QStringList({"01.01.1898", "01.01.1899", "Pre-1900 years"}));
    EXPECT_EQ(owner.rows[3], QStringList({"01.01.0632", "01.01.0633", "Pre-1000 years"}));
}

TEST_F(DatabaseSourceTest, AccessFileThatIsNoDatabase)
{
    const QString path = WriteFile("kein.mdb", QByteArray(8192, 'x'));
    Make();
    OpenAccess(path);
    EXPECT_EQ(dialogs.messages,
              QStringList({kConnectFailed + "\r\n\r\nDie Datei \"" + path + "\" ist keine lesbare Access-Datenbank."}));
    EXPECT_EQ(Page(), "TabSheetSelectSource");
    EXPECT_FALSE(Back()->isEnabled());
    EXPECT_TRUE(Next()->isEnabled());
    EXPECT_EQ(Stored("AccessFile"), path);
}

TEST_F(DatabaseSourceTest, OdbcThroughDsnAndDriver)
{
    odbctest::OdbcSource source;
    for (const QString& connectionString : {source.dsnConnection, source.driverConnection}) {
        SCOPED_TRACE(connectionString.toStdString());
        owner = FakeOwner();
        dialogs.dataSourcePrompts = 0;
        Store("DBAssociations", QString());
        Make();
        OpenDatabase(connectionString);
        ASSERT_EQ(Page(), "TabSheetDBType");
        EXPECT_EQ(dialogs.dataSourcePrompts, 1);
        QStringList tables = TableItems();
        tables.sort();
        EXPECT_EQ(tables, QStringList({"Alte Kunden", "Kunden"}));
        ChooseTable("Kunden");
        Next()->click();
        ASSERT_EQ(Page(), "TabSheetCSVAssociations");
        EXPECT_EQ(PreviewValues(), QStringList({"Name", "EMail", "Ort", "Betrag", "Seit"}));
        // The field named EMail maps the first target column.
        EXPECT_EQ(Mapping(), QStringList({"-1", "-1", "1"}));
        Find<QToolButton>("UpDown1Next")->click();
        Find<QToolButton>("UpDown1Next")->click();
        EXPECT_EQ(PreviewValues(), QStringList({"", "", "", "", ""}));
        form->AssociationBox()->SetSelectedItems({"2", "0", "1"});
        Next()->click();
        EXPECT_TRUE(Find<QLabel>("LabelFileValue")->text().contains("sqlite3odbc"));
        EXPECT_EQ(Panel()->Max(), 3);
        Next()->click();
        EXPECT_EQ(owner.rows, QList<QStringList>({{"mueller@x.de", "Müller", "Köln"},
                                                  {"", "", ""},
                                                  {"celik@x.de", "Çelik", "Genève"}}));

        // A table with a blank in its name.
        Make();
        OpenDatabase(connectionString);
        ChooseTable("Alte Kunden");
        Next()->click();
        EXPECT_EQ(PreviewValues(), QStringList({"Name", "EMail"}));
        Next()->click();
        EXPECT_EQ(Panel()->Max(), 1);
    }
}

TEST_F(DatabaseSourceTest, OdbcErrors)
{
    odbctest::OdbcSource source;
    Make();
    // A connection that fails: the message, and the source page stays.
    OpenDatabase("DSN=GibtEsNicht");
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].startsWith(
        kConnectFailed + "\r\n\r\nDie Datenquelle oder ihr Treiber ist auf diesem Rechner nicht eingerichtet.\r\n"))
        << dialogs.messages[0].toStdString();
    EXPECT_EQ(Page(), "TabSheetSelectSource");
    // A file that is no database (random bytes, or all one byte): the driver connects and lists
    // no tables without a word; the connect step names the cause and the source page stays. An
    // empty file is an empty database.
    QByteArray random;
    quint32 x = 4711;
    for (int i = 0; i < 8192; ++i) {
        x = x * 1103515245u + 12345u;
        random += char(x >> 23);
    }
    for (const QByteArray& bytes : {random, QByteArray(4096, 'x')}) {
        dialogs.messages.clear();
        OpenDatabase(QStringLiteral("DRIVER=") + odbctest::kSqliteDriver + ";Database=" + WriteFile("kaputt.db", bytes));
        EXPECT_EQ(Page(), "TabSheetSelectSource");
        ASSERT_EQ(dialogs.messages.size(), 1);
        EXPECT_TRUE(dialogs.messages[0].startsWith(kConnectFailed + "\r\n\r\nDie Datei ist keine Datenbank.\r\n"))
            << dialogs.messages[0].toStdString();
        EXPECT_TRUE(dialogs.messages[0].contains("file is not a database")) << dialogs.messages[0].toStdString();
    }
    dialogs.messages.clear();
    OpenDatabase(QStringLiteral("DRIVER=") + odbctest::kSqliteDriver + ";Database=" + WriteFile("leer.db", QByteArray()));
    EXPECT_EQ(Page(), "TabSheetDBType");
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
    EXPECT_EQ(Tables()->count(), 0);
    Back()->click();
    ASSERT_EQ(Page(), "TabSheetSelectSource");
    // A cancelled dialog: nothing happens.
    dialogs.messages.clear();
    OpenDatabase(QString());
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(Page(), "TabSheetSelectSource");

    OpenDatabase(source.dsnConnection);
    ASSERT_EQ(Page(), "TabSheetDBType");
    Tables()->setEditText(QString());
    Next()->click();
    EXPECT_EQ(dialogs.messages, QStringList({"Bitte bestimmen Sie eine Tabelle für den Import."}));
    EXPECT_EQ(Page(), "TabSheetDBType");

    // A typed table that does not exist: the driver's message and the statement.
    Tables()->setEditText("Fehlt Hier");
    try {
        form->ButtonNextClick();
        ADD_FAILURE() << "no error for a missing table";
    } catch (const std::runtime_error& e) {
        const QString message = QString::fromUtf8(e.what());
        EXPECT_TRUE(message.startsWith("Die Tabelle gibt es in der Datenbank nicht.\r\n\r\next. ErrorMsg: ")) << e.what();
        EXPECT_TRUE(message.contains("no such table")) << e.what();
        EXPECT_TRUE(message.endsWith(" - SELECT * FROM  \"Fehlt Hier\"")) << e.what();
    }

    // Back closes the connection; another data source is then taken.
    Back()->click();
    EXPECT_EQ(Page(), "TabSheetSelectSource");
    OpenDatabase(source.driverConnection);
    ASSERT_EQ(Page(), "TabSheetDBType");
    Tables()->setEditText("Kunden");  // typed, as it stands in the list
    Next()->click();
    EXPECT_EQ(PreviewValues(), QStringList({"Name", "EMail", "Ort", "Betrag", "Seit"}));
}

TEST_F(DatabaseSourceTest, SettingsFollowTheConnectionString)
{
    odbctest::OdbcSource source;
    const QString withPassword = source.driverConnection + ";PWD=geheim";
    Make();
    OpenDatabase(withPassword);
    ASSERT_EQ(Page(), "TabSheetDBType");
    const int kunden = Tables()->findText("Kunden");
    Tables()->setCurrentIndex(kunden);
    Find<QRadioButton>("RadioButtonDBNoDuplicates")->setChecked(true);
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetCSVAssociations");
    EXPECT_EQ(Stored("DBConStr"), source.driverConnection);
    EXPECT_EQ(Stored("DBTable"), QString::number(kunden));
    EXPECT_EQ(Stored("DBAllowDuplicates"), "0");
    Next()->click();
    EXPECT_EQ(Find<QLabel>("LabelOptionsValue")->text(), "Keine Duplikate erstellen");

    // The same connection string (whatever its password) restores table and option.
    Make();
    OpenDatabase(source.driverConnection + ";PWD=anders");
    EXPECT_EQ(Tables()->currentIndex(), kunden);
    EXPECT_TRUE(Find<QRadioButton>("RadioButtonDBNoDuplicates")->isChecked());
    // A typed table name stores nothing. (The page now puts the focus into the table box; a
    // name typed there exactly as a listed table is picked by the box when its field loses the
    // focus, so the name is set here with the focus elsewhere, as before.)
    Next()->setFocus();
    Tables()->setEditText("Alte Kunden");
    Find<QRadioButton>("RadioButtonDBAllowDuplicates")->setChecked(true);
    Next()->click();
    EXPECT_EQ(Stored("DBAllowDuplicates"), "0");

    // Another connection string restores nothing.
    Make();
    OpenDatabase(source.dsnConnection);
    EXPECT_EQ(Tables()->currentIndex(), 0);
    EXPECT_TRUE(Find<QRadioButton>("RadioButtonDBAllowDuplicates")->isChecked());
}

TEST(DataLinkDialog, CancelKeepsTheInitialStringAChosenSourceGivesItsString)
{
    odbctest::OdbcSource source;
    // Answers the modal dialog once it shows.
    auto answer = [](std::function<void(importwizard::TDataLinkDialog*)> act) {
        desktoptest::whenModal<importwizard::TDataLinkDialog>(QStringLiteral("the data link dialog"), [act](importwizard::TDataLinkDialog* dialog) {
            act(dialog);
        });
    };
    auto click = [](QWidget* dialog, const char* name) { dialog->findChild<QPushButton*>(name)->click(); };

    answer([&](auto* d) { click(d, "ButtonCancel"); });
    EXPECT_EQ(importwizard::TDataLinkDialog::Execute(nullptr, "DSN=Alt;UID=u"), "DSN=Alt;UID=u");

    answer([&](auto* d) {
        auto* sources = d->template findChild<QComboBox*>("ComboBoxDataSources");
        EXPECT_EQ(sources->count(), 1);
        EXPECT_EQ(sources->itemData(0).toString(), "KundenDSN");
        click(d, "ButtonOK");
    });
    EXPECT_EQ(importwizard::TDataLinkDialog::Execute(nullptr, QString()), "DSN=KundenDSN");

    answer([&](auto* d) {
        d->template findChild<QRadioButton*>("RadioButtonDataSource")->setChecked(true);
        d->template findChild<QLineEdit*>("EditUserName")->setText("otto");
        d->template findChild<QLineEdit*>("EditPassword")->setText("ge;heim");
        click(d, "ButtonOK");
    });
    EXPECT_EQ(importwizard::TDataLinkDialog::Execute(nullptr, "DSN=Alt"), "DSN=KundenDSN;UID=otto;PWD={ge;heim}");

    answer([&](auto* d) {
        auto* drivers = d->template findChild<QComboBox*>("ComboBoxDrivers");
        EXPECT_EQ(drivers->currentText(), "SQLite3 Test");
        d->template findChild<QRadioButton*>("RadioButtonDriver")->setChecked(true);
        d->template findChild<QLineEdit*>("EditDriverOptions")->setText("Database=" + source.database);
        click(d, "ButtonOK");
    });
    const QString built = importwizard::TDataLinkDialog::Execute(nullptr, QString());
    EXPECT_EQ(built, "DRIVER={SQLite3 Test};Database=" + source.database);

    // What the dialog builds connects.
    dataaccess::TForeignConnection connection;
    connection.SetConnectionString(built);
    EXPECT_NO_THROW(connection.Open());
}

namespace {

// Collects what the process writes to its standard error while it lives.
class StderrCapture {
public:
    explicit StderrCapture(const QString& path) : FPath(path)
    {
        std::fflush(stderr);
        FSaved = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { Restore(); }
    qint64 Restore()
    {
        if (FSaved >= 0) {
            std::fflush(stderr);
            ::dup2(FSaved, STDERR_FILENO);
            ::close(FSaved);
            FSaved = -1;
        }
        return QFileInfo(FPath).size();
    }

private:
    QString FPath;
    int FSaved = -1;
};

using qlytest::StallMeter;

} // namespace

// Through the Access source and through the MDBTools ODBC driver (when it is installed), which
// reads with the same library.
TEST_F(DatabaseSourceTest, DamagedAccessFilesEndWithAGermanMessageAndTheWindowStaysLive)
{
    QLY_EXTERNAL_FIXTURE(nwind, "access/nwind.mdb");
    const bool driver = dataaccess::OdbcDrivers().contains("MDBTools");
    if (!driver)
        std::printf("The MDBTools ODBC driver is not installed: damaged files are tried through the Access source only.\n");
    QFile source(nwind);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray whole = source.readAll();
    struct Damage {
        QString name;
        QByteArray bytes;
    };
    QList<Damage> damages;
    for (int cut : {2048, 4096, 70000, 300000, 1500000, 2500000})
        damages.append({QStringLiteral("cut at %1").arg(cut), whole.left(cut)});
    // Bit flips in the catalog and in the data pages.
    for (int page : {1, 2, 3, 10, 60, 400, 700}) {
        QByteArray flipped = whole;
        for (int i = 0; i < 4096; i += 7)
            flipped[page * 4096 + i] = char(flipped[page * 4096 + i] ^ 0x5A);
        damages.append({QStringLiteral("page %1 flipped").arg(page), flipped});
    }
    const QString germanStart = kConnectFailed + "\r\n\r\n";
    for (const bool throughDriver : {false, true}) {
        if (throughDriver && !driver)
            break;
        for (const Damage& d : damages) {
            const QString name = (throughDriver ? QStringLiteral("MDBTools driver, ") : QString()) + d.name;
            SCOPED_TRACE(name.toStdString());
            const QString path = WriteFile("kaputt.mdb", d.bytes);
            dialogs.messages.clear();
            owner = FakeOwner();
            Make();
            form->show();
            QCoreApplication::processEvents();
            StallMeter stalls;
            StderrCapture capture(dir.file("stderr.txt"));
            QElapsedTimer clock;
            clock.start();
            auto guard = std::make_unique<qlytest::HangGuard>("reading " + name.toStdString() + " never ended");
            QStringList failures;  // German texts of the failures raised by the preview or the run
            if (throughDriver)
                OpenDatabase("DRIVER={MDBTools};DBQ=" + path);
            else
                OpenAccess(path);
            if (Page() == "TabSheetDBType" && Tables()->count() > 0) {
                Tables()->setCurrentIndex(Tables()->count() - 1);
                try {
                    form->ButtonNextClick();  // preview
                    if (Page() == "TabSheetCSVAssociations") {
                        for (TAssociationRow* row : form->AssociationBox()->Rows())
                            row->fComboBox->setCurrentIndex(0);
                        form->ButtonNextClick();  // overview with the count
                        if (Page() == "TabSheetOverview")
                            form->ButtonNextClick();  // the run
                    }
                } catch (const std::runtime_error& e) {
                    failures.append(QString::fromUtf8(e.what()));
                }
            }
            guard.reset();
            const qint64 elapsed = clock.elapsed();
            const qint64 errBytes = capture.Restore();
            // The window's longest pause and the time taken are recorded for the report, not
            // checked: a busy machine stretches both. That the window keeps working during a wait
            // shows the silent server's case below, where the wait lasts by construction.
            RecordProperty((name + " longest pause ms").toStdString(), int(stalls.Longest()));
            EXPECT_LT(errBytes, 4096) << "diagnostic output of the parser";
            for (const QString& m : dialogs.messages + failures) {
                EXPECT_TRUE(m.startsWith(germanStart) || m.startsWith("Die ")) << m.toStdString();
            }
            if (d.name.startsWith("cut") && d.bytes.size() <= 1500000) {
                EXPECT_FALSE((dialogs.messages + failures).isEmpty()) << "a truncated file is reported";
            }
            RecordProperty((name + " ms").toStdString(), int(elapsed));
        }
    }
}

// An Access file cut short lists its tables from the catalog at its start; a table whose
// definition lies beyond the cut is named as a damaged file when it is chosen, and the table page
// stays (no empty mapping page).
TEST_F(DatabaseSourceTest, ACutAccessFileSaysItIsDamagedWhenItsTableIsChosen)
{
    QLY_EXTERNAL_FIXTURE(nwind, "access/nwind.mdb");
    QFile source(nwind);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString cut = WriteFile("kaputt.mdb", source.read(100000));
    Make();
    OpenAccess(cut);
    ASSERT_EQ(Page(), "TabSheetDBType") << dialogs.messages.join('\n').toStdString();
    ChooseTable("Orders");
    try {
        form->ButtonNextClick();
        ADD_FAILURE() << "no error for a table beyond the end of the file";
    } catch (const std::runtime_error& e) {
        const QString message = QString::fromUtf8(e.what());
        EXPECT_TRUE(message.startsWith("Die Datei ist beschädigt oder kann nicht gelesen werden.\r\n\r\next. ErrorMsg: "))
            << e.what();
        EXPECT_TRUE(message.endsWith(" - SELECT * FROM  Orders")) << e.what();
    }
    EXPECT_EQ(Page(), "TabSheetDBType");
    // A name the catalog does not hold is still a missing table.
    Tables()->setEditText("Gibt es nicht");
    try {
        form->ButtonNextClick();
        ADD_FAILURE() << "no error for a missing table";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Die Tabelle \"Gibt es nicht\" wurde nicht gefunden.")) << e.what();
    }
    EXPECT_EQ(Page(), "TabSheetDBType");
}

// The MDBTools ODBC driver cannot name itself: the overview names it from the connection string
// and still counts the table's rows.
TEST_F(DatabaseSourceTest, MdbToolsDriverShowsItsNameAndTheCount)
{
    QLY_EXTERNAL_FIXTURE(nwind, "access/nwind.mdb");
    Make();
    OpenDatabase("DRIVER={MDBTools};DBQ=" + nwind);
    if (Page() != "TabSheetDBType") {
        GTEST_SKIP() << "the MDBTools ODBC driver is not set up: " << dialogs.messages.join('\n').toStdString();
    }
    ChooseTable("Shippers");
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetCSVAssociations");
    for (TAssociationRow* row : form->AssociationBox()->Rows())
        row->fComboBox->setCurrentIndex(0);
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetOverview");
    EXPECT_EQ(Find<QLabel>("LabelFileValue")->text(), "MDBTools");
    const int counted = Panel()->Max();
    Next()->click();
    EXPECT_GT(counted, 0);
    EXPECT_EQ(counted, owner.rows.size()) << "the count is the number of rows the run hands out";
}

// A data source set up for the MDBTools driver reads in child processes like the driver named in
// the connection string: its tables arrive, and a file cut at 1,500,000 bytes (on which the
// library loops for ever) ends with the German message while the window stays live.
TEST_F(DatabaseSourceTest, MdbToolsDataSourceReadsLikeTheDriver)
{
    QLY_EXTERNAL_FIXTURE(nwind, "access/nwind.mdb");
    QFile source(nwind);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QString cut = WriteFile("kaputt.mdb", source.read(1500000));
    const QString ini = WriteFile("odbc.ini", ("[NordwindDSN]\nDriver=MDBTools\nDatabase=" + nwind + "\n[KaputtDSN]\nDriver=MDBTools\nDatabase="
                                               + cut + "\n").toUtf8());
    const QByteArray savedIni = qgetenv("ODBCINI");
    qputenv("ODBCINI", QFile::encodeName(ini));
    struct Restore {
        QByteArray value;
        ~Restore() { value.isEmpty() ? qunsetenv("ODBCINI") : qputenv("ODBCINI", value); }
    } restore{savedIni};

    Make();
    OpenDatabase("DSN=NordwindDSN");
    if (Page() != "TabSheetDBType") {
        GTEST_SKIP() << "the MDBTools ODBC driver is not set up: " << dialogs.messages.join('\n').toStdString();
    }
    EXPECT_GE(Tables()->findText("Shippers"), 0);

    dialogs.messages.clear();
    Make();
    form->show();
    QCoreApplication::processEvents();
    StallMeter stalls;
    QElapsedTimer clock;
    clock.start();
    auto guard = std::make_unique<qlytest::HangGuard>("reading the damaged file through its data source never ended");
    QStringList failures;
    OpenDatabase("DSN=KaputtDSN");
    if (Page() == "TabSheetDBType" && Tables()->count() > 0) {
        Tables()->setCurrentIndex(Tables()->count() - 1);
        try {
            form->ButtonNextClick();
        } catch (const std::runtime_error& e) {
            failures.append(QString::fromUtf8(e.what()));
        }
    }
    guard.reset();
    ASSERT_FALSE((dialogs.messages + failures).isEmpty());
    for (const QString& m : dialogs.messages + failures)
        EXPECT_TRUE(m.startsWith(kConnectFailed) || m.startsWith("Die ")) << m.toStdString();
    RecordProperty("ms", int(clock.elapsed()));
    RecordProperty("longest pause ms", int(stalls.Longest()));
}

// A database server that takes the connection and never answers (a listener on 127.0.0.1 that
// reads nothing and says nothing), reached through a real database driver: the wizard keeps
// painting while the driver waits, and "Abbrechen" ends the wait at once. The connection string
// is typed into the real data-link dialog.
TEST_F(DatabaseSourceTest, ASilentDatabaseServerNeverFreezesTheWindowAndAbbrechenEndsTheWait)
{
    const QString driver = QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so");
    if (!QFileInfo::exists(driver)) {
        GTEST_SKIP() << "needs the PostgreSQL ODBC driver (odbc-postgresql, in scripts/packages.txt)";
    }
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> accepted;   // held open, never answered
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { accepted << silent.nextPendingConnection(); });

    Make();
    form->SetDialogs(nullptr);   // the real data-link dialog
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    auto* sources = Find<QListWidget>("ListBoxSourceType");
    QTest::mouseClick(sources->viewport(), Qt::LeftButton, {}, sources->visualItemRect(sources->item(1)).center());
    ASSERT_EQ(sources->currentRow(), 1);

    const QString connection = QStringLiteral("DRIVER=%1;SERVER=127.0.0.1;PORT=%2;DATABASE=kunden;UID=otto;PWD=geheim")
                                   .arg(driver)
                                   .arg(silent.serverPort());
    qlytest::TurnCounter turns;
    int turnsAtOk = -1, turnsWhileWaiting = -1;
    bool cancelled = false;
    // The dialog, then the wait: typed and clicked once each shows.
    desktoptest::whenModal<importwizard::TDataLinkDialog>(QStringLiteral("the data link dialog"), [&](importwizard::TDataLinkDialog* dialog) {
        QTest::mouseClick(dialog->findChild<QRadioButton*>("RadioButtonConnectionString"), Qt::LeftButton);
        auto* edit = dialog->findChild<QLineEdit*>("EditConnectionString");
        edit->setFocus();
        QTest::keyClicks(edit, connection);
        QTest::mouseClick(dialog->findChild<QPushButton*>("ButtonOK"), Qt::LeftButton);
        turnsAtOk = turns.Turns();
        QTimer::singleShot(1500, [&] {
            turnsWhileWaiting = turns.Turns() - turnsAtOk;
            cancelled = true;
            QTest::mouseClick(Cancel(), Qt::LeftButton);
        });
    });
    {
        qlytest::HangGuard guard("Abbrechen did not end the wait for the silent server");
        QTest::mouseClick(Next(), Qt::LeftButton);
    }
    ASSERT_TRUE(cancelled) << "the connect returned before Abbrechen: " << dialogs.messages.join('\n').toStdString();
    EXPECT_FALSE(accepted.isEmpty()) << "the driver never reached the server";
    // The wizard ended while the driver still waited: its connection to the server is still open
    // (a driver that had given up would have closed it).
    QCoreApplication::processEvents();
    EXPECT_TRUE(std::any_of(accepted.begin(), accepted.end(),
                            [](QTcpSocket* s) { return s->state() == QAbstractSocket::ConnectedState; }))
        << "Abbrechen took effect only when the driver gave up";
    // A window blocked by the wait would not have turned at all before the timer that clicks.
    EXPECT_GE(turnsWhileWaiting, 20) << "the window stood still while the driver waited";
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Rejected);
    qDeleteAll(accepted);
}

namespace {

// Clicks a button of the wizard as the user does; what the click raises to the application's
// error handling (which shows it to the user) comes back as its text.
QString ClickRaising(QAbstractButton* button)
{
    try {
        QTest::mouseClick(button, Qt::LeftButton);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace

// Customers of nwind.mdb with one of its seven data pages zeroed (page 82; the library reads the
// other 77 of its 91 rows and only warns): chosen on the table page, the table is refused whole,
// naming the file, the table and the page, and the page stays. A file damaged after its table was
// counted (the run's read is the last part) hands out nothing, and "Fertigstellen" stays.
// Through clicks and keys on the window.
TEST_F(DatabaseSourceTest, AnAccessTableWithAZeroedPageIsRefusedWhole)
{
    QLY_EXTERNAL_FIXTURE(nwind, "access/nwind.mdb");
    const QByteArray whole = qlytest::readFileBytes(nwind);
    constexpr int kPage = 82, kPageSize = 2048;   // a Jet 3 file
    QByteArray zeroed = whole;
    zeroed.replace(kPage * kPageSize, kPageSize, QByteArray(kPageSize, '\0'));
    const QString path = dir.file("kaputt.mdb");
    const QString damage = QStringLiteral("Die Datei \"%1\" ist beschädigt: Die Tabelle \"Customers\" hat 91 Datensätze, "
                                          "lesbar sind nur 77. Ihre Seite 82 ist keine Datenseite der Tabelle.")
                               .arg(path);

    auto toTablePage = [&] {
        Make();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        auto* sources = Find<QListWidget>("ListBoxSourceType");
        QTest::mouseClick(sources->viewport(), Qt::LeftButton, {}, sources->visualItemRect(sources->item(3)).center());
        ASSERT_EQ(sources->currentItem()->text(), "Microsoft Access Datei");
        QTest::mouseClick(Next(), Qt::LeftButton);
        auto* file = Find<QLineEdit>("EditXLSFileName");
        file->selectAll();
        QTest::keyClicks(file, path);
        QTest::mouseClick(Next(), Qt::LeftButton);
        ASSERT_EQ(Page(), "TabSheetDBType") << dialogs.messages.join('\n').toStdString();
        Tables()->lineEdit()->selectAll();
        QTest::keyClicks(Tables(), "Customers");
    };

    qlytest::writeFileBytes(path, zeroed);
    toTablePage();
    const QString raised = ClickRaising(Next());
    EXPECT_TRUE(raised.startsWith(damage)) << raised.toStdString();
    EXPECT_EQ(Page(), "TabSheetDBType");
    EXPECT_TRUE(owner.rows.isEmpty());

    // The whole file through to the overview; then the page is overwritten before the run.
    qlytest::writeFileBytes(path, whole);
    toTablePage();
    QTest::mouseClick(Next(), Qt::LeftButton);
    ASSERT_EQ(Page(), "TabSheetCSVAssociations");
    form->AssociationBox()->SetSelectedItems({"-1", "2", "0"});
    QTest::mouseClick(Next(), Qt::LeftButton);
    ASSERT_EQ(Page(), "TabSheetOverview");
    EXPECT_EQ(Panel()->Max(), 91);
    qlytest::writeFileBytes(path, zeroed);
    dialogs.messages.clear();
    QTest::mouseClick(Next(), Qt::LeftButton);
    EXPECT_EQ(dialogs.messages, QStringList({damage + "\r\n\r\nEs wurde nichts importiert."}));
    if (qEnvironmentVariableIsSet("QLY_SCREENSHOT_DIR") && !dialogs.messages.isEmpty()) {
        // The message as the wizard's own box shows it, over the overview.
        QMessageBox box(QMessageBox::Information, form->windowTitle(), dialogs.messages[0], QMessageBox::Ok, form.get());
        box.show();
        QTest::qWait(200);
        form->grab().save(qEnvironmentVariable("QLY_SCREENSHOT_DIR") + "/wizard-access-damaged-overview.png");
        box.grab().save(qEnvironmentVariable("QLY_SCREENSHOT_DIR") + "/wizard-access-damaged-message.png");
    }
    EXPECT_TRUE(owner.rows.isEmpty());
    EXPECT_EQ(owner.runStarts, 0);
    EXPECT_EQ(Panel()->Position(), 0) << "rows read of a refused table are not shown as done";
    EXPECT_EQ(Next()->text(), "Fertigstellen");
    EXPECT_TRUE(Next()->isEnabled());

    // Made whole again, "Fertigstellen" imports all 91.
    qlytest::writeFileBytes(path, whole);
    QTest::mouseClick(Next(), Qt::LeftButton);
    EXPECT_EQ(owner.rows.size(), 91);
    EXPECT_EQ(Next()->text(), QStringLiteral("Schließen"));
}

namespace {

// Watches from another connection whether a statement of the wizard waits for a lock on the
// table: psql asks the server every 50 ms without holding the event loop.
class TLockWaitWatcher {
public:
    explicit TLockWaitWatcher(const pgtest::TCluster& cluster) : FCluster(cluster)
    {
        FTimer.setInterval(50);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            ++FTicks;
            if (FProcess.state() != QProcess::NotRunning)
                return;
            FProcess.start(FCluster.Psql(),
                           FCluster.PsqlArguments("kunden", "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                                                            "AND query ILIKE '%adressen%' AND pid <> pg_backend_pid()"));
        });
        QObject::connect(&FProcess, &QProcess::finished, [this] {
            FWaiting = FProcess.readAllStandardOutput().trimmed().toInt();
            if (FWaiting > 0)
                ++FSeenWaiting;
        });
        FTimer.start();
    }
    ~TLockWaitWatcher()
    {
        FTimer.stop();
        FProcess.waitForFinished(10000);
    }
    // Statements waiting for the table's lock at the last look.
    int Waiting() const { return FWaiting; }
    // Looks that found one waiting, and turns of the event loop the watcher had.
    int SeenWaiting() const { return FSeenWaiting; }
    int Ticks() const { return FTicks; }

private:
    const pgtest::TCluster& FCluster;
    QTimer FTimer;
    QProcess FProcess;
    int FWaiting = 0;
    int FSeenWaiting = 0;
    int FTicks = 0;
};

} // namespace

// A real PostgreSQL server through its ODBC driver, the table held by another session (LOCK
// TABLE ... IN ACCESS EXCLUSIVE MODE): the preview at "Weiter", the overview's count and the run
// at "Fertigstellen" wait off the window's thread. While the server keeps a statement waiting the
// event loop goes on (a watcher sees the statement wait from its own turns of the loop), and
// "Abbrechen" ends the wizard while the other session still holds the lock (it ended the wait,
// the lock's release did not); the statement is cancelled on the server. With a short query
// time-out the preview and the run end with the German message and the wizard stays usable;
// once the lock is gone, "Fertigstellen" imports the rows.
TEST_F(DatabaseSourceTest, ATableAnotherSessionLocksKeepsTheWindowLiveAndAbbrechenEndsTheWait)
{
    const QString driver = QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so");
    if (!QFileInfo::exists(driver))
        GTEST_SKIP() << "needs the PostgreSQL ODBC driver (odbc-postgresql, in scripts/packages.txt)";
    pgtest::TCluster cluster;
    if (!cluster.Available())
        GTEST_SKIP() << cluster.Why().toStdString();
    ASSERT_TRUE(cluster.Sql("kunden", "CREATE TABLE adressen (email text, name text, vorname text); "
                                      "INSERT INTO adressen VALUES ('a@x.de', 'Adler', 'Anna'), ('b@x.de', 'Berg', 'Bruno'), "
                                      "('c@x.de', 'Cramer', 'Clara')"));
    const QString connection = QStringLiteral("DRIVER=%1;SERVER=127.0.0.1;PORT=%2;DATABASE=kunden;UID=%3")
                                   .arg(driver)
                                   .arg(cluster.Port())
                                   .arg(pgtest::TCluster::User());
    // The other session: takes the lock and keeps it until it is ended.
    QProcess holder;
    auto lock = [&] {
        holder.start(cluster.Psql(), cluster.PsqlArguments("kunden", "BEGIN; LOCK TABLE adressen IN ACCESS EXCLUSIVE MODE; "
                                                                     "SELECT pg_sleep(600)"));
        for (int i = 0; i < 400; ++i) {
            QString out;
            cluster.Sql("kunden", "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                                  "WHERE c.relname = 'adressen' AND l.mode = 'AccessExclusiveLock' AND l.granted", &out);
            if (out == "1")
                return true;
            QTest::qWait(50);
        }
        return false;
    };
    auto unlock = [&] {
        // (A server notices a client gone only when it next talks to it: its session is ended.)
        cluster.Sql("kunden", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(600)%' "
                              "AND pid <> pg_backend_pid()");
        holder.kill();
        holder.waitForFinished(10000);
    };
    struct EndHolder {
        std::function<void()> end;
        ~EndHolder() { end(); }
    } endHolder{unlock};

    auto toTablePage = [&] {
        Make();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        auto* sources = Find<QListWidget>("ListBoxSourceType");
        QTest::mouseClick(sources->viewport(), Qt::LeftButton, {}, sources->visualItemRect(sources->item(1)).center());
        dialogs.dataSourceAnswer = connection;
        QTest::mouseClick(Next(), Qt::LeftButton);
        ASSERT_EQ(Page(), "TabSheetDBType") << dialogs.messages.join('\n').toStdString();
        ChooseTable("adressen");
    };

    // "Weiter" waits for the server; a few looks at the waiting statement later the user presses
    // "Abbrechen": the wizard closes while the other session still holds the lock, and the
    // statement it left no longer waits on the server.
    auto cancelWhileWaiting = [&](const char* what) {
        SCOPED_TRACE(what);
        StallMeter stalls;
        TLockWaitWatcher watcher(cluster);
        bool clicked = false;
        int ticksAtClick = 0;
        QTimer canceller;
        canceller.setInterval(20);
        QObject::connect(&canceller, &QTimer::timeout, [&] {
            if (!clicked && watcher.SeenWaiting() >= 3) {
                clicked = true;
                ticksAtClick = watcher.Ticks();
                EXPECT_TRUE(Cancel()->isEnabled());
                EXPECT_FALSE(Next()->isEnabled()) << "the page takes no input while the table is read";
                QTest::mouseClick(Cancel(), Qt::LeftButton);
            }
        });
        canceller.start();
        const QString raised = ClickRaising(Next());
        canceller.stop();
        EXPECT_TRUE(raised.isEmpty()) << raised.toStdString();
        ASSERT_TRUE(clicked) << "the statement returned while the table was locked";
        EXPECT_GE(ticksAtClick, 3) << "the event loop ran while the server kept the statement waiting";
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->result(), QDialog::Rejected);
        EXPECT_EQ(holder.state(), QProcess::Running) << "the lock was released: the wait did not end by Abbrechen";
        EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.Waiting() == 0; }, 60000))
            << "the abandoned statement still waits on the server";
        EXPECT_TRUE(owner.rows.isEmpty());
        RecordProperty(std::string(what) + ": longest pause of the event loop ms", int(stalls.Longest()));
    };

    // 1. The preview of the table page, and the overview's count.
    ASSERT_TRUE(lock()) << "the other session did not get its lock";
    toTablePage();
    cancelWhileWaiting("preview");
    unlock();
    toTablePage();
    QTest::mouseClick(Next(), Qt::LeftButton);
    ASSERT_EQ(Page(), "TabSheetCSVAssociations");
    form->AssociationBox()->SetSelectedItems({"2", "1", "0"});
    ASSERT_TRUE(lock());
    cancelWhileWaiting("count");

    // 2. With a query time-out of 2 s (the lock still held): the preview ends with the German
    // message, the table page stays; the run at "Fertigstellen" (the lock taken after the count)
    // too, and the overview stays with "Fertigstellen"; without the lock the run imports.
    dataaccess::SetQueryTimeout(2);
    struct RestoreTimeout {
        ~RestoreTimeout() { dataaccess::SetQueryTimeout(60); }
    } restoreTimeout;
    const QString timedOut = QStringLiteral("Die Datenbank hat nicht innerhalb von 2 Sekunden geantwortet. Vielleicht hält ein "
                                            "anderes Programm die Tabelle gesperrt; bitte versuchen Sie es später noch einmal.");
    toTablePage();
    {
        TLockWaitWatcher watcher(cluster);
        const QString raised = ClickRaising(Next());
        EXPECT_TRUE(raised.startsWith(timedOut)) << raised.toStdString();
        EXPECT_GE(watcher.SeenWaiting(), 1) << "the event loop ran while the server kept the statement waiting";
        EXPECT_EQ(Page(), "TabSheetDBType");
        EXPECT_TRUE(Next()->isEnabled());
    }
    unlock();
    QTest::mouseClick(Next(), Qt::LeftButton);
    ASSERT_EQ(Page(), "TabSheetCSVAssociations");
    EXPECT_EQ(PreviewValues(), QStringList({"email", "name", "vorname"}));
    form->AssociationBox()->SetSelectedItems({"2", "1", "0"});
    QTest::mouseClick(Next(), Qt::LeftButton);
    ASSERT_EQ(Page(), "TabSheetOverview");
    EXPECT_EQ(Panel()->Max(), 3);
    ASSERT_TRUE(lock());
    dialogs.messages.clear();
    {
        TLockWaitWatcher watcher(cluster);
        QTest::mouseClick(Next(), Qt::LeftButton);
        EXPECT_GE(watcher.SeenWaiting(), 1) << "the event loop ran while the server kept the run waiting";
    }
    // The cause, the driver's own text on a line of its own, then what became of the import.
    ASSERT_EQ(dialogs.messages.size(), 1);
    EXPECT_TRUE(dialogs.messages[0].startsWith(timedOut + "\r\n")) << dialogs.messages[0].toStdString();
    EXPECT_TRUE(dialogs.messages[0].endsWith("\r\n\r\nEs wurde nichts importiert.")) << dialogs.messages[0].toStdString();
    EXPECT_TRUE(owner.rows.isEmpty());
    EXPECT_EQ(Next()->text(), "Fertigstellen");
    EXPECT_TRUE(Next()->isEnabled());
    unlock();
    QTest::mouseClick(Next(), Qt::LeftButton);
    EXPECT_EQ(owner.rows, QList<QStringList>({{"a@x.de", "Adler", "Anna"}, {"b@x.de", "Berg", "Bruno"}, {"c@x.de", "Cramer", "Clara"}}));
    EXPECT_EQ(Next()->text(), QStringLiteral("Schließen"));
}

namespace {

// A real PostgreSQL server with the table adressen, reached through a proxy (StallProxy.h).
struct TProxiedServer {
    pgtest::TCluster cluster;
    std::unique_ptr<pgtest::TStallProxy> proxy;
    QString connection;
    QString skip;
    TProxiedServer(const QByteArray& pattern, pgtest::TStallProxy::TMode mode)
    {
        const QString driver = QStringLiteral("/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so");
        if (!QFileInfo::exists(driver)) {
            skip = QStringLiteral("needs the PostgreSQL ODBC driver (odbc-postgresql, in scripts/packages.txt)");
            return;
        }
        if (!cluster.Available()) {
            skip = cluster.Why();
            return;
        }
        cluster.Sql("kunden", "CREATE TABLE adressen (email text, name text, vorname text); "
                              "INSERT INTO adressen VALUES ('a@x.de', 'Adler', 'Anna'), ('b@x.de', 'Berg', 'Bruno'), "
                              "('c@x.de', 'Cramer', 'Clara')");
        proxy = std::make_unique<pgtest::TStallProxy>(cluster.Port(), pattern, mode);
        connection = QStringLiteral("DRIVER=%1;SERVER=127.0.0.1;PORT=%2;DATABASE=kunden;UID=%3")
                         .arg(driver)
                         .arg(proxy->Port())
                         .arg(pgtest::TCluster::User());
    }
    // Waits (serving events) until no client connection is left open at the proxy.
    bool ClientsGone() const
    {
        return QTest::qWaitFor([&] { return proxy->OpenClients() == 0; }, 60000);
    }
};

// A short query time-out for the test: the program's own bound of a statement is 6 s, of a
// connect with its listing 21 s.
struct TShortQueryTimeout {
    TShortQueryTimeout() { dataaccess::SetQueryTimeout(1); }
    ~TShortQueryTimeout() { dataaccess::SetQueryTimeout(60); }
};

// Clicks "Abbrechen" when a wait goes on far beyond every bound (a wizard that waits without
// one then fails its test instead of hanging).
struct TLastResort {
    QTimer timer;
    explicit TLastResort(std::function<void()> click)
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, std::move(click));
        timer.start(120000);
    }
};

} // namespace

// A server that stalls mid-answer (the proxy holds back its answers once the step's statement
// went out; the connection stays open and silent) at the table list and at the preview: the
// wizard waits within its own bound, the window live, then says so in German and stays on its
// page; the given-up call's connection is cut (no thread and socket left waiting for it), and
// the next try, the server answering again, goes on.
TEST_F(DatabaseSourceTest, AServerThatStallsMidAnswerIsGivenUpAfterItsBoundAndTheNextTryGoesOn)
{
    const TShortQueryTimeout timeout;
    {
        SCOPED_TRACE("table list");
        TProxiedServer server("relkind", pgtest::TStallProxy::TMode::Stall);
        if (!server.skip.isEmpty())
            GTEST_SKIP() << server.skip.toStdString();
        Make();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        auto* sources = Find<QListWidget>("ListBoxSourceType");
        QTest::mouseClick(sources->viewport(), Qt::LeftButton, {}, sources->visualItemRect(sources->item(1)).center());
        dialogs.dataSourceAnswer = server.connection;
        {
            TLastResort lastResort([&] { QTest::mouseClick(Cancel(), Qt::LeftButton); });
            QTest::mouseClick(Next(), Qt::LeftButton);
        }
        EXPECT_EQ(server.proxy->Hits(), 1);
        ASSERT_EQ(dialogs.messages.size(), 1) << "the wait ended without a word";
        EXPECT_EQ(dialogs.messages[0], kConnectFailed + "\r\n\r\n" + dataaccess::NoAnswerText(21000));
        EXPECT_EQ(Page(), "TabSheetSelectSource");
        EXPECT_TRUE(form->isVisible());
        EXPECT_TRUE(server.ClientsGone()) << "the given-up call still holds its connection";
        server.proxy->Enabled = false;
        dialogs.messages.clear();
        QTest::mouseClick(Next(), Qt::LeftButton);
        EXPECT_EQ(Page(), "TabSheetDBType") << dialogs.messages.join('\n').toStdString();
        EXPECT_TRUE(TableItems().contains("adressen"));
    }
    {
        SCOPED_TRACE("preview");
        TProxiedServer server("adressen", pgtest::TStallProxy::TMode::Stall);
        server.proxy->Enabled = false;
        Make();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        OpenDatabase(server.connection);
        ASSERT_EQ(Page(), "TabSheetDBType") << dialogs.messages.join('\n').toStdString();
        ChooseTable("adressen");
        server.proxy->Enabled = true;
        QString raised;
        {
            TLastResort lastResort([&] { QTest::mouseClick(Cancel(), Qt::LeftButton); });
            raised = ClickRaising(Next());
        }
        EXPECT_EQ(server.proxy->Hits(), 1);
        EXPECT_TRUE(raised.startsWith(dataaccess::NoAnswerText(6000))) << raised.toStdString();
        EXPECT_EQ(Page(), "TabSheetDBType");
        EXPECT_TRUE(Next()->isEnabled());
        EXPECT_TRUE(server.ClientsGone()) << "the given-up call still holds its connection";
        server.proxy->Enabled = false;
        QTest::mouseClick(Next(), Qt::LeftButton);
        ASSERT_EQ(Page(), "TabSheetCSVAssociations");
        EXPECT_EQ(PreviewValues(), QStringList({"email", "name", "vorname"}));
    }
}

// The overview's count fails (the connection cut at the count, or the server stalling there
// past the bound): the overview says so in German and shows no figure of rows (no "0" and no
// full bar); "Fertigstellen" stays.
TEST_F(DatabaseSourceTest, AnOverviewCountThatFailsIsSaidAndShowsNoFigure)
{
    const TShortQueryTimeout timeout;
    const struct {
        const char* name;
        pgtest::TStallProxy::TMode mode;
        QString cause;
    } cases[] = {
        {"connection cut at the count", pgtest::TStallProxy::TMode::Cut, QString()},
        {"server stalling at the count", pgtest::TStallProxy::TMode::Stall, dataaccess::NoAnswerText(6000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TProxiedServer server("COUNT(", c.mode);
        if (!server.skip.isEmpty())
            GTEST_SKIP() << server.skip.toStdString();
        server.proxy->Enabled = false;
        Make();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        OpenDatabase(server.connection);
        ASSERT_EQ(Page(), "TabSheetDBType") << dialogs.messages.join('\n').toStdString();
        ChooseTable("adressen");
        QTest::mouseClick(Next(), Qt::LeftButton);
        ASSERT_EQ(Page(), "TabSheetCSVAssociations");
        form->AssociationBox()->SetSelectedItems({"2", "1", "0"});
        server.proxy->Enabled = true;
        dialogs.messages.clear();
        {
            TLastResort lastResort([&] { QTest::mouseClick(Cancel(), Qt::LeftButton); });
            QTest::mouseClick(Next(), Qt::LeftButton);
        }
        EXPECT_EQ(server.proxy->Hits(), 1);
        ASSERT_EQ(Page(), "TabSheetOverview");
        ASSERT_EQ(dialogs.messages.size(), 1) << "the failed count was not said";
        EXPECT_TRUE(dialogs.messages[0].startsWith(QString::fromUtf8("Die Anzahl der Datensätze konnte nicht gelesen "
                                                                     "werden.\r\n\r\n")))
            << dialogs.messages[0].toStdString();
        EXPECT_TRUE(dialogs.messages[0].contains(c.cause)) << dialogs.messages[0].toStdString();
        EXPECT_FALSE(Panel()->isVisible()) << "a count that was not read shows as " << Panel()->LeftText().toStdString();
        EXPECT_EQ(Next()->text(), "Fertigstellen");
        EXPECT_TRUE(Next()->isEnabled());
    }
}
