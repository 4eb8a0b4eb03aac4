// The foreign sources' rows of the fault table: a table another program drops between the
// wizard's listing and its reading, an ODBC driver that fails in the middle of a read, an Access
// file with a damaged page. Each case: the failure is one the program knows (never the exception
// reporter), told once in German with its cause, no row of a source that failed is handed to the
// list, the wizard takes the next click, and the same import works once the fault is gone.
#include "OdbcTestSupport.h"
#include "WizardTestSupport.h"
#include "platform/app/KnownError.h"

#include <QFileInfo>

using namespace wiztest;

namespace {

class ForeignSourceFaults : public WizardTest {
protected:
    QComboBox* Tables() const { return Find<QComboBox>("ComboBoxTables"); }
    // Next, as the user clicks it: what the window's boundary would tell ('' when nothing
    // failed; "REPORTER: ..." for a failure it does not know).
    QString ClickNext()
    {
        try {
            form->ButtonNextClick();
        } catch (...) {
            const QString known = platform::KnownErrorText(std::current_exception());
            if (!known.isEmpty())
                return known;
            try {
                throw;
            } catch (const std::exception& e) {
                return "REPORTER: " + QString::fromUtf8(e.what());
            }
        }
        return QString();
    }
    void OpenDatabase(const QString& connectionString)
    {
        form->show();
        Find<QListWidget>("ListBoxSourceType")->setCurrentRow(1);
        dialogs.dataSourceAnswer = connectionString;
        Next()->click();
        ASSERT_EQ(Page(), "TabSheetDBType");
    }
    // From the table page through the mapping (Email from the field of that name) to the run.
    QString RunTable(const QString& table)
    {
        Tables()->setEditText(table);
        if (const QString told = ClickNext(); !told.isEmpty())
            return told;
        if (Page() != "TabSheetCSVAssociations")
            return "stayed on " + Page();
        if (const QString told = ClickNext(); !told.isEmpty())
            return told;   // the overview
        return ClickNext(); // the run
    }
};

} // namespace

TEST_F(ForeignSourceFaults, ATableDroppedBetweenListingAndReadingIsToldAndTheNextTryImports)
{
    odbctest::OdbcSource source;
    Make();
    OpenDatabase(source.dsnConnection);
    ASSERT_GE(Tables()->findText("Alte Kunden"), 0);
    {
        db::Connection other;   // another program on the source
        other.Open(source.database);
        other.Execute("DROP TABLE \"Alte Kunden\"");
    }
    const QString told = RunTable("Alte Kunden");
    EXPECT_TRUE(told.startsWith("Die Tabelle gibt es in der Datenbank nicht.")) << told.toStdString();
    EXPECT_EQ(Page(), "TabSheetDBType") << "the wizard stays where the user can choose again";
    EXPECT_TRUE(owner.rows.isEmpty());
    std::printf("[foreign fault] Tabelle entfernt -> %s\n", qPrintable(told.section('\n', 0, 0)));

    {
        db::Connection other;
        other.Open(source.database);
        other.Execute("CREATE TABLE \"Alte Kunden\" (Name TEXT, EMail TEXT)");
        other.Execute("INSERT INTO \"Alte Kunden\" VALUES ('Alt', 'alt@x.de')");
    }
    EXPECT_EQ(RunTable("Alte Kunden"), QString());
    EXPECT_EQ(Next()->text(), QStringLiteral("Schließen"));
    ASSERT_EQ(owner.rows.size(), 1);
    EXPECT_EQ(owner.rows[0].value(0), "alt@x.de");
}

// The driver steps row by row (StepAPI): the third record raises an overflow in SQLite, met by the
// fetch in the middle of the read. The source is read whole before a row goes out: none is handed
// out, and the failure is told once.
TEST_F(ForeignSourceFaults, AnOdbcErrorInTheMiddleOfTheReadHandsOutNothingAndIsTold)
{
    odbctest::OdbcSource source;
    {
        db::Connection other;
        other.Open(source.database);
        other.Execute("CREATE TABLE Liste (EMail TEXT, n INTEGER)");
        other.Execute("INSERT INTO Liste VALUES ('a@x.de', 1), ('b@x.de', 2), ('c@x.de', -9223372036854775808), ('d@x.de', 4)");
        other.Execute("CREATE VIEW Fehlerhaft AS SELECT EMail, abs(n) AS n FROM Liste");
    }
    Make();
    OpenDatabase(source.driverConnection + ";StepAPI=1");
    dialogs.messages.clear();
    const QString raised = RunTable("Fehlerhaft");
    // Told by the wizard itself, or raised to the window's boundary: once, either way.
    const QStringList told = raised.isEmpty() ? dialogs.messages : dialogs.messages + QStringList{raised};
    ASSERT_EQ(told.size(), 1) << told.join("\n---\n").toStdString();
    EXPECT_FALSE(told[0].startsWith("REPORTER")) << told[0].toStdString();
    EXPECT_TRUE(told[0].startsWith("Die Datenbank hat einen Fehler gemeldet.")) << told[0].toStdString();
    std::printf("[foreign fault] ODBC-Fehler mitten im Lesen -> %s\n", qPrintable(told[0].section('\n', 0, 0)));
    EXPECT_TRUE(owner.rows.isEmpty()) << "rows of a source that failed were handed out";
    EXPECT_EQ(owner.runStarts, owner.runEnds) << "a run begun is ended";

    // Without the fault: the whole table.
    {
        db::Connection other;
        other.Open(source.database);
        other.Execute("UPDATE Liste SET n = 3 WHERE EMail = 'c@x.de'");
    }
    Make();
    owner.rows.clear();
    OpenDatabase(source.driverConnection + ";StepAPI=1");
    EXPECT_EQ(RunTable("Fehlerhaft"), QString());
    EXPECT_EQ(owner.rows.size(), 4);
}

// An Access file whose table definition page is overwritten (damaged by this test): the preview
// of the table tells it, the wizard stays on the table page, another table imports.
TEST_F(ForeignSourceFaults, AnAccessTableWithADamagedPageIsToldAndAnotherTableImports)
{
    QLY_EXTERNAL_FIXTURE(nwind, "access/nwind.mdb");
    QByteArray bytes = qlytest::readFileBytes(nwind);
    constexpr int kPage = 2048;
    int damaged = -1;
    for (int p = 0; p * kPage < bytes.size() && damaged < 0; ++p) {
        const QByteArray page = bytes.mid(p * kPage, kPage);
        if (page.at(0) == 2 && page.contains("CustomerID") && page.contains("ContactName") && page.contains("Fax"))
            damaged = p;
    }
    ASSERT_GE(damaged, 0);
    for (int i = damaged * kPage + 8; i < (damaged + 1) * kPage; ++i)
        bytes[i] = char(0xFF);
    const QString file = dir.file("kaputt.mdb");
    qlytest::writeFileBytes(file, bytes);
    Make();
    form->show();
    Find<QListWidget>("ListBoxSourceType")->setCurrentRow(3);
    Next()->click();
    Find<QLineEdit>("EditXLSFileName")->setText(file);
    Next()->click();
    ASSERT_EQ(Page(), "TabSheetDBType");
    Tables()->setCurrentIndex(Tables()->findText("Customers"));
    const QString told = ClickNext();
    EXPECT_TRUE(told.startsWith("Die Datei ist beschädigt oder kann nicht gelesen werden.")) << told.toStdString();
    EXPECT_EQ(Page(), "TabSheetDBType");
    EXPECT_TRUE(owner.rows.isEmpty());
    std::printf("[foreign fault] Access-Seite beschädigt -> %s\n", qPrintable(told.section('\n', 0, 0)));

    Tables()->setCurrentIndex(Tables()->findText("Shippers"));
    EXPECT_EQ(ClickNext(), QString());
    form->AssociationBox()->SetSelectedItems({"-1", "-1", "1"});
    EXPECT_EQ(ClickNext(), QString());
    EXPECT_EQ(ClickNext(), QString());
    EXPECT_EQ(owner.rows.size(), 3);
}
