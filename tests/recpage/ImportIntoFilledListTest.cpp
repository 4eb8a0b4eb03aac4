// An import into a list that already has rows, through the recipients page and the wizard: the
// grid afterwards shows exactly the list's rows, and the window does not count the list again
// when it knows how many rows it holds; a row another program added meanwhile is shown too.
#include "RecipientsPageFixture.h"
#include "importwizard/ImportWizardForm.h"
#include "importwizard/WizardDialogs.h"
#include "platform/settings/RegIniFile.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <functional>
#include "ModalWatch.h"

using namespace pagetest;

namespace {

// Once the wizard is shown: CSV source with "Keine Duplikate", the file, the header row skipped,
// the overview; `beforeRun` and `afterRun` are called around the run, then "Schließen".
void DriveImport(const QString& path, bool* done, std::function<void()> beforeRun, std::function<void()> afterRun)
{
    desktoptest::whenModal<TImportWizardForm>(QStringLiteral("the import wizard"), [=](TImportWizardForm* wizard) {
        auto* next = wizard->findChild<QPushButton*>("ButtonNext");
        next->click();
        wizard->findChild<QLineEdit*>("EditCSVFilename")->setText(path);
        wizard->findChild<QRadioButton*>("RadioButtonCSVNoDuplicates")->setChecked(true);
        next->click();
        wizard->findChild<QCheckBox*>("CheckBoxIgnoreFirstRow")->setChecked(true);
        next->click();
        if (beforeRun)
            beforeRun();
        next->click();
        if (afterRun)
            afterRun();
        if (next->text() == QStringLiteral("Schließen")) {
            next->click();
            *done = true;
        } else {
            wizard->reject();
        }
    });
}

class ImportIntoFilledListTest : public RecipientsPageTest {
protected:
    // A list of 40 rows, then a file of 30 addresses of which 10 are in the list already.
    void SetUpListAndFile()
    {
        ShowRecipientsPage();
        QList<QStringList> rows;
        for (int i = 0; i < 40; ++i)
            rows << QStringList{QStringLiteral("alt%1@x.de").arg(i), QStringLiteral("Alt%1").arg(i), QStringLiteral("V")};
        AddRows(rows);
        QByteArray csv = "Email;Nachname;Vorname\r\n";
        for (int i = 30; i < 60; ++i)
            csv += (i < 40 ? QStringLiteral("ALT%1@x.de;Doppelt;V\r\n").arg(i) : QStringLiteral("neu%1@x.de;Neu%1;V\r\n").arg(i)).toUtf8();
        path = dir.file("neu.csv");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(csv);
        f.close();
        settings::TRegIniFile s(TImportWizardForm::SettingsKeyPath());
        s.WriteString(TImportWizardForm::SettingsSection, "CSVAssociations", "2\r\n1\r\n0\r\n");
        s.WriteString(TImportWizardForm::SettingsSection, "CSVSeparator", "0");
    }

    // The import run from the page's button; every statement the window's connection ran meanwhile.
    QStringList Import(std::function<void()> beforeRun = {}, std::function<void()> afterRun = {})
    {
        QuietWizardDialogs dialogs;
        form->ImportWizardDialogs = &dialogs;
        bool done = false;
        QStringList statements;
        DriveImport(path, &done, std::move(beforeRun), std::move(afterRun));
        sqlite3_trace_v2(Conn().Handle(), SQLITE_TRACE_STMT, &TraceStatement, &statements);
        form->SpeedButtonImport->click();
        sqlite3_trace_v2(Conn().Handle(), 0, nullptr, nullptr);
        form->ImportWizardDialogs = nullptr;
        EXPECT_TRUE(done) << dialogs.messages.join('\n').toStdString();
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join('\n').toStdString();
        QApplication::processEvents();
        return statements;
    }

    // The statements among these that count the rows of the whole list.
    QStringList ListCounts(const QStringList& statements) const
    {
        const QRegularExpression count("count\\(\\*\\)\\s+FROM\\s+\"?" + QRegularExpression::escape(Grid()->TableName()) + "\"?\\s*$",
                                       QRegularExpression::CaseInsensitiveOption);
        QStringList found;
        for (const QString& sql : statements)
            if (count.match(sql.trimmed()).hasMatch())
                found << sql;
        return found;
    }

    // The list's addresses as stored, in the order of their keys, read by another connection.
    QStringList StoredEmails()
    {
        db::Connection other;
        other.Open(Conn().FileName());
        QStringList out;
        for (const QVariantList& r : other.Select("SELECT Email FROM " + db::QuoteName(Grid()->TableName()) + " ORDER BY _ID"))
            out << r.value(0).toString();
        return out;
    }

    QString path;
};

} // namespace

TEST_F(ImportIntoFilledListTest, GridShowsTheListExactlyWithoutCountingItAgain)
{
    enum Before { Added, Gaps, Sorted };
    const std::pair<Before, const char*> cases[] = {
        {Added, "rows only added"}, {Gaps, "gaps in the keys"}, {Sorted, "sorted by a column, descending"}};
    for (const auto& [before, name] : cases) {
        SCOPED_TRACE(name);
        form.reset();
        form = Make();
        SetUpListAndFile();
        if (before == Gaps) {
            Conn().Execute("DELETE FROM " + db::QuoteName(Grid()->TableName()) + " WHERE _ID IN (3, 17, 18)");
            Grid()->Reopen();
        } else if (before == Sorted) {
            ClickTitleOf("Last Name");
            ClickTitleOf("Last Name");
            ASSERT_EQ(Emails().first(), "alt9@x.de");
        }
        const qint64 rowsBefore = StoredEmails().size();
        const QStringList statements = Import();
        const QStringList stored = StoredEmails();
        ASSERT_EQ(stored.size(), rowsBefore + 20);
        EXPECT_EQ(ListCounts(statements), QStringList()) << "the list counted again";
        // An unbroken run of keys is made, not read; one with gaps is read.
        EXPECT_EQ(KeyReads(statements).isEmpty(), before != Gaps) << KeyReads(statements).join('\n').toStdString();
        EXPECT_EQ(Grid()->RowCount(), stored.size());
        QStringList shown = Emails();
        // (A sorted list shows its rows in its order; it is read anew unsorted after the import.)
        EXPECT_EQ(shown, stored);
    }
}

// Another program adds a row, or deletes one, while the wizard is open (before the run or after
// it): the window cannot know the list's rows from the run, and shows them as stored.
TEST_F(ImportIntoFilledListTest, RowsAnotherProgramChangedDuringTheImportAreShown)
{
    struct Case {
        const char* name;
        bool afterRun;
        const char* sql;
        qint64 rows;
    };
    const Case cases[] = {
        {"a row added before the run", false, "INSERT INTO %1 (Email, \"Last Name\") VALUES ('fremd@x.de', 'Fremd')", 61},
        {"a row added after the run", true, "INSERT INTO %1 (Email, \"Last Name\") VALUES ('fremd@x.de', 'Fremd')", 61},
        {"a row deleted before the run", false, "DELETE FROM %1 WHERE _ID = 10", 59},
        {"a row deleted after the run", true, "DELETE FROM %1 WHERE _ID = 10", 59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        form = Make();
        SetUpListAndFile();
        const QString sql = QString::fromUtf8(c.sql).arg(db::QuoteName(Grid()->TableName()));
        const QString file = Conn().FileName();
        const auto change = [sql, file] {
            db::Connection other;
            other.Open(file);
            other.Execute(sql);
        };
        const QStringList statements = c.afterRun ? Import({}, change) : Import(change, {});
        const QStringList stored = StoredEmails();
        ASSERT_EQ(stored.size(), c.rows);
        EXPECT_EQ(stored.contains("fremd@x.de"), c.rows == 61);
        EXPECT_EQ(Grid()->RowCount(), stored.size());
        EXPECT_EQ(Emails(), stored);
        EXPECT_FALSE(ListCounts(statements).isEmpty() && KeyReads(statements).isEmpty()) << "the list was neither counted nor read";
    }
}
