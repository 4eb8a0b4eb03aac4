// Renaming or removing a column, removing many rows and discarding such changes of a stored list
// run on a thread while the window keeps serving its events: whole, or after "Abbrechen" or a
// failure not at all; the discard gives back the list exactly as it was chosen.
#include "RecipientsPageFixture.h"
#include "app/KeptAside.h"

#include <QAction>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <string_view>
#include <sqlite3.h>

using namespace pagetest;

namespace {

constexpr int kThreadRows = 12000; // more than one statement's worth of rows

class ColumnsAndRowsOnThreadTest : public RecipientsPageTest {
protected:
    void SetUp() override
    {
        RecipientsPageTest::SetUp();
        Conn().Execute("ALTER TABLE " + Table() + " ADD COLUMN Firma TEXT(255) COLLATE NOCASE");
        Conn().Execute("ALTER TABLE " + Table() + " ADD COLUMN Ort TEXT(255) COLLATE NOCASE");
        Conn().Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + QString::number(kThreadRows) +
                       ") INSERT INTO " + Table() +
                       " (Email, Status, Firma, Ort) SELECT 'r' || i || '@x.de', i % 3, 'F' || i, CASE WHEN i % 7 = 0 THEN NULL ELSE 'O' || i END FROM n");
        Grid()->Reopen();
        ShowRecipientsPage();
        QLineEdit* edit = form->ComboBoxFavorites->lineEdit();
        edit->setFocus();
        QTest::keyClicks(edit, "Kunden");
        QTest::mouseClick(form->SpeedButtonSaveFavorite, Qt::LeftButton);
        EXPECT_EQ(form->ListStore().OpenListName(), "Kunden");
        EXPECT_FALSE(form->SpeedButtonSaveFavorite->isEnabled());
        table = Grid()->TableName();
        chosen = Snapshot();
        triggers = Triggers();
        EXPECT_GE(triggers.size(), 3);
        // A second program's connection: its write transaction holds the thread's first
        // statement until the test lets it go.
        Conn().SetBusyTimeout(60000);
        other.SetBusyTimeout(60000);
        other.Open(Conn().FileName());
    }
    void TearDown() override
    {
        if (other.Handle() && !sqlite3_get_autocommit(other.Handle()))
            other.Execute("ROLLBACK");
        other.Close();
        RecipientsPageTest::TearDown();
    }
    QString Table() const { return db::QuoteName(Grid()->TableName()); }
    // The stored list's columns in their order, then every row.
    QList<QVariantList> Snapshot() const
    {
        QList<QVariantList> all{QVariantList()};
        for (const QString& c : Conn().ColumnNames(table))
            all[0] << c;
        all << Conn().Select("SELECT * FROM " + db::QuoteName(table) + " ORDER BY _ID");
        return all;
    }
    qint64 BackupRows() const { return Conn().Scalar("SELECT count(*) FROM " + db::QuoteName("Undo_" + table)).toLongLong(); }
    QStringList Triggers() const
    {
        QStringList names;
        // (The address key's trigger is named anew when a discard makes the table again.)
        for (const QVariantList& r : Conn().Select("SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ? AND name LIKE 'Undo!_%' "
                                                   "ESCAPE '!' ORDER BY name",
                                                   {table}))
            names << r[0].toString();
        return names;
    }
    QProgressDialog* Box() const { return form->findChild<QProgressDialog*>("ProgressDialogListWork"); }
    void FocusColumn(const QString& name)
    {
        for (int i = 0; i < 16; ++i) {
            Grid()->SetSelectedIndex(i);
            if (Grid()->FocusedFieldName() == name)
                return;
        }
        FAIL() << "no column " << name.toStdString();
    }

    struct Command {
        const char* name;
        std::function<void(ColumnsAndRowsOnThreadTest&)> run;
        const char* box;                   // the progress box's text
        std::function<void(ColumnsAndRowsOnThreadTest&)> done; // what the list shows afterwards
    };
    static std::vector<Command> Commands()
    {
        return {
            {"rename",
             [](ColumnsAndRowsOnThreadTest& t) {
                 t.FocusColumn("Firma");
                 t.inputs.push_back(QStringLiteral("Unternehmen"));
                 t.form->MenuRenameColumn->trigger();
             },
             "Die Spalte wird umbenannt ...",
             [](ColumnsAndRowsOnThreadTest& t) {
                 EXPECT_EQ(t.Grid()->GetFieldNames().mid(1), QStringList({"Status", "Email", "Last Name", "First Name", "Ort", "Unternehmen"}));
                 EXPECT_EQ(t.Conn().Scalar("SELECT Unternehmen FROM " + t.Table() + " WHERE _ID = 77").toString(), "F77");
                 EXPECT_EQ(t.BackupRows(), 1) << "the backup keeps the old name, not the rows";
                 EXPECT_EQ(t.DataSet().RecordCount(), kThreadRows);
             }},
            {"drop",
             [](ColumnsAndRowsOnThreadTest& t) {
                 t.FocusColumn("Firma");
                 t.answers.push_back(QMessageBox::Ok);
                 t.form->MenuRemoveColumn->trigger();
             },
             "Die Spalte wird entfernt ...",
             [](ColumnsAndRowsOnThreadTest& t) {
                 EXPECT_EQ(t.Grid()->GetFieldNames().mid(1), QStringList({"Status", "Email", "Last Name", "First Name", "Ort"}));
                 EXPECT_EQ(t.DataSet().RecordCount(), kThreadRows);
                 // The backup keeps the removed values by row, not the rows: none has its address.
                 EXPECT_EQ(t.BackupRows(), kThreadRows + 1);
                 EXPECT_EQ(t.Conn().Scalar("SELECT count(*) FROM " + db::QuoteName("Undo_" + t.table) + " WHERE Email IS NOT NULL").toInt(), 0);
             }},
            {"delete every row",
             [](ColumnsAndRowsOnThreadTest& t) {
                 t.Grid()->setFocus();
                 QTest::keyClick(t.Grid(), Qt::Key_A, Qt::ControlModifier);
                 ASSERT_EQ(t.Grid()->SelectedRows()->Count(), kThreadRows);
                 t.form->MenuDeleteRows->trigger();
             },
             "Die Reihen werden entfernt ...",
             [](ColumnsAndRowsOnThreadTest& t) {
                 EXPECT_EQ(t.Conn().Scalar("SELECT count(*) FROM " + t.Table()).toInt(), 0);
                 EXPECT_EQ(t.DataSet().RecordCount(), 0);
             }},
        };
    }
    // "Neu", and "Nein" to saving the changes: they are discarded.
    void NewListDiscarding()
    {
        answers.push_back(QMessageBox::No);
        QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    }
    // The stored list chosen again by its name.
    void ChooseKunden()
    {
        shown.clear();
        QLineEdit* edit = form->ComboBoxFavorites->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, "Kunden");
        QTest::keyClick(edit, Qt::Key_Return);
        QApplication::processEvents();
        ASSERT_EQ(form->ListStore().OpenListName(), "Kunden") << shown.join('\n').toStdString();
        ASSERT_EQ(Grid()->TableName(), table);
        shown.clear();
    }
    // A list name typed into the name box and Enter (the list chosen, or not when refused or
    // cancelled).
    void TypeListName(const QString& name)
    {
        QLineEdit* edit = form->ComboBoxFavorites->lineEdit();
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, name);
        QTest::keyClick(edit, Qt::Key_Return);
        QApplication::processEvents();
    }
    // Clicks "Abbrechen" in the progress box once it shows `text`.
    void CancelWhenShown(QTimer& watch, bool& clicked, const QString& text)
    {
        QObject::connect(&watch, &QTimer::timeout, form.get(), [this, &clicked, text] {
            QProgressDialog* box = Box();
            if (clicked || !box || !box->isVisible())
                return;
            EXPECT_EQ(box->labelText(), text);
            QPushButton* cancel = box->findChild<QPushButton*>();
            ASSERT_TRUE(cancel);
            EXPECT_EQ(cancel->text(), "Abbrechen");
            QTest::mouseClick(cancel, Qt::LeftButton);
            clicked = true;
        });
        watch.start(20);
    }

    // A new unsaved list of many rows, one of them marked by the menu (a change): its rows.
    QList<QVariantList> NewLongUnsavedList()
    {
        const QString temp = form->ListStore().TEMP;
        QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
        EXPECT_TRUE(form->ListStore().IsUnsavedOpen());
        Conn().Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + QString::number(kThreadRows) +
                       ") INSERT INTO " + db::QuoteName(temp) + " (Email) SELECT 'u' || i || '@x.de' FROM n");
        Grid()->Reopen();
        DataSet().First();
        form->MenuMarkSent->trigger();
        return Conn().Select("SELECT * FROM " + db::QuoteName(temp) + " ORDER BY _ID");
    }

    QString table;
    QList<QVariantList> chosen;
    QStringList triggers;
    db::Connection other;
};

// Each command and then its discard: the window runs a timer posted before each while another
// program holds the database, the command comes out whole, and "Neu" with "Nein" gives back the
// stored list exactly as chosen (columns in their order, every value and status).
TEST_F(ColumnsAndRowsOnThreadTest, WindowServesItsEventsAndTheDiscardGivesBackTheChosenList)
{
    for (const Command& c : Commands()) {
        SCOPED_TRACE(c.name);
        other.Execute("BEGIN IMMEDIATE");
        bool returned = false, timerRan = false;
        QTimer::singleShot(0, form.get(), [&] {
            timerRan = !returned;
            EXPECT_EQ(Snapshot(), chosen) << "nothing changes before the other program lets go";
            QTimer::singleShot(50, form.get(), [&] { other.Execute("COMMIT"); });
        });
        c.run(*this);
        returned = true;
        EXPECT_TRUE(timerRan);
        c.done(*this);
        shown.removeIf([](const QString& m) { return m.startsWith("Möchten Sie die Spalte"); }); // the drop's question
        EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
        EXPECT_TRUE(form->SpeedButtonSaveFavorite->isEnabled());

        other.Execute("BEGIN IMMEDIATE");
        returned = timerRan = false;
        QTimer::singleShot(0, form.get(), [&] {
            timerRan = !returned;
            QTimer::singleShot(50, form.get(), [&] { other.Execute("COMMIT"); });
        });
        NewListDiscarding();
        returned = true;
        EXPECT_TRUE(timerRan) << "the discard runs while the window serves its events";
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown[0].startsWith("Änderungen an der Empfängerliste")) << shown[0].toStdString();
        EXPECT_EQ(Snapshot(), chosen);
        ASSERT_TRUE(form->ListStore().IsUnsavedOpen());
        EXPECT_FALSE(Conn().TableExists("Undo_" + table)) << "released with the list";

        // The stored list again, for the next command: its backup as at the first choice.
        ChooseKunden();
        EXPECT_EQ(Triggers(), triggers);
        EXPECT_EQ(BackupRows(), 1);
    }
}

// Removals, renames and row changes through the menus in turn, and a column added under a removed
// one's name and filled by another program: "Neu" with "Nein" gives back the list exactly as
// chosen (its columns in their order, every value, status and _ID).
TEST_F(ColumnsAndRowsOnThreadTest, AChainOfColumnAndRowChangesIsDiscardedExactly)
{
    Grid()->setFocus();
    Select({5, 6}, 6);
    form->MenuMarkBlocked->trigger(); // statuses before the removal
    FocusColumn("Firma");
    answers.push_back(QMessageBox::Ok);
    form->MenuRemoveColumn->trigger();
    ASSERT_EQ(Grid()->GetFieldNames().mid(1), QStringList({"Status", "Email", "Last Name", "First Name", "Ort"}));
    Select({6, 9}, 9);
    form->MenuMarkSent->trigger(); // one changed before, one not
    DataSet().SetRecNo(12);
    form->MenuDeleteRows->trigger(); // the current row
    ASSERT_EQ(DataSet().RecordCount(), kThreadRows - 1);
    inputs.push_back(QStringLiteral("Firma"));
    form->MenuAddColumnClick();
    other.Execute("UPDATE " + Table() + " SET Firma = 'neu' || _ID WHERE _ID % 2 = 0");
    FocusColumn("Ort");
    inputs.push_back(QStringLiteral("Stadt"));
    form->MenuRenameColumn->trigger();
    FocusColumn("Stadt");
    answers.push_back(QMessageBox::Ok);
    form->MenuRemoveColumn->trigger();
    ASSERT_EQ(Grid()->GetFieldNames().mid(1), QStringList({"Status", "Email", "Last Name", "First Name", "Firma"}));
    EXPECT_EQ(Conn().Scalar("SELECT count(*) FROM " + db::QuoteName("Undo_" + table) + " WHERE Email IS NOT NULL").toInt(), 1)
        << "only the removed row is kept whole";
    shown.clear();

    NewListDiscarding();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("Änderungen an der Empfängerliste")) << shown[0].toStdString();
    EXPECT_EQ(Snapshot(), chosen);
    ChooseKunden();
    EXPECT_EQ(Grid()->GetFieldNames().mid(1), QStringList({"Status", "Email", "Last Name", "First Name", "Firma", "Ort"}));
    EXPECT_EQ(DataSet().RecordCount(), kThreadRows);
    EXPECT_EQ(Triggers(), triggers);
    EXPECT_EQ(BackupRows(), 1);
}

// "Abbrechen" in the real box while each command waits for the other program: nothing of the
// list changes; then the command is done, and "Abbrechen" during its discard keeps the changed
// list open (nothing discarded, "Neu" goes no further); a second discard gives back the list.
TEST_F(ColumnsAndRowsOnThreadTest, AbbrechenChangesNothing)
{
    for (const Command& c : Commands()) {
        SCOPED_TRACE(c.name);
        other.Execute("BEGIN IMMEDIATE");
        QTimer watch;
        bool clicked = false;
        CancelWhenShown(watch, clicked, c.box);
        c.run(*this);
        watch.stop();
        other.Execute("COMMIT");
        ASSERT_TRUE(clicked);
        EXPECT_EQ(Snapshot(), chosen) << "cancelled: nothing changed";
        EXPECT_EQ(Triggers(), triggers);
        EXPECT_EQ(BackupRows(), 1);
        EXPECT_EQ(DataSet().RecordCount(), kThreadRows);
        EXPECT_TRUE(Grid()->GetFieldNames().contains("Firma"));
        EXPECT_TRUE(shown.isEmpty() || (shown.size() == 1 && shown[0].startsWith("Möchten Sie die Spalte")))
            << shown.join('\n').toStdString();
        shown.clear();

        c.run(*this);
        c.done(*this);
        const QList<QVariantList> changed = Snapshot();
        shown.clear();

        other.Execute("BEGIN IMMEDIATE");
        QTimer watchDiscard;
        bool discardClicked = false;
        CancelWhenShown(watchDiscard, discardClicked, "Die Änderungen werden verworfen ...");
        NewListDiscarding();
        watchDiscard.stop();
        other.Execute("COMMIT");
        ASSERT_TRUE(discardClicked);
        EXPECT_EQ(Snapshot(), changed) << "the discard was cancelled";
        EXPECT_EQ(form->ListStore().OpenListName(), "Kunden") << "the list stays open";
        EXPECT_TRUE(form->SpeedButtonSaveFavorite->isEnabled()) << "with its changes";

        shown.clear();
        NewListDiscarding();
        EXPECT_EQ(Snapshot(), chosen);
        ASSERT_TRUE(form->ListStore().IsUnsavedOpen());
        ChooseKunden();
    }
}

// Another program keeps the database longer than the window waits: each command fails, says so
// once in German, and leaves the list whole; it works once the database is free.
TEST_F(ColumnsAndRowsOnThreadTest, ABusyDatabaseKeepsTheListWhole)
{
    const struct {
        const char* command;
        const char* told;
    } told[] = {{"rename", "Die Spalte wurde nicht umbenannt."},
                {"drop", "Die Spalte wurde nicht entfernt."},
                {"delete every row", "„Gewählte Reihe(n) entfernen“ wurde nicht ausgeführt. Die Datenbank ist zurzeit von einem anderen Programm belegt."}};
    const std::vector<Command> commands = Commands();
    for (size_t i = 0; i < commands.size(); ++i) {
        const Command& c = commands[i];
        SCOPED_TRACE(c.name);
        Conn().SetBusyTimeout(100);
        other.Execute("BEGIN IMMEDIATE");
        QStringList boxes;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, form.get(), [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->objectName() != "KnownError")
                return;
            boxes << box->text();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        closer.start(20);
        c.run(*this);
        closer.stop();
        other.Execute("ROLLBACK");
        Conn().SetBusyTimeout(60000);
        // The column commands tell it in their box, the row command through the window's
        // handling of failed commands: once either way.
        boxes << errors;
        errors.clear();
        ASSERT_EQ(boxes.size(), 1) << shown.join('\n').toStdString();
        EXPECT_TRUE(boxes[0].startsWith(told[i].told)) << boxes[0].toStdString();
        EXPECT_EQ(Snapshot(), chosen);
        EXPECT_EQ(Triggers(), triggers);
        EXPECT_EQ(BackupRows(), 1);
        EXPECT_EQ(DataSet().RecordCount(), kThreadRows);
        shown.clear();

        c.run(*this);
        c.done(*this);
        NewListDiscarding();
        EXPECT_EQ(Snapshot(), chosen);
        ChooseKunden();
    }
}

// Ctrl+A and one row let go with Ctrl+click: "Gewählte Reihe(n) entfernen" removes every other
// row. Cancelled while another program holds the database, nothing is removed and the selection
// comes back as it was, without the row let go.
TEST_F(ColumnsAndRowsOnThreadTest, RemovingAllButOneRowKeepsTheRowLetGo)
{
    Grid()->setFocus();
    QTest::keyClick(Grid(), Qt::Key_A, Qt::ControlModifier);
    DataSet().First();
    QApplication::processEvents();
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      Grid()->ColumnCellRect(Grid()->Columns()->Items(1), 3).center());
    const qint64 left = DataSet().FieldByName("_ID")->AsLargeInt();
    ASSERT_GT(left, 1);
    ASSERT_EQ(Grid()->SelectedRows()->Count(), kThreadRows - 1);
    ASSERT_FALSE(Grid()->SelectedRows()->CurrentRowSelected());

    other.Execute("BEGIN IMMEDIATE");
    QTimer watch;
    bool clicked = false;
    CancelWhenShown(watch, clicked, "Die Reihen werden entfernt ...");
    form->MenuDeleteRows->trigger();
    watch.stop();
    other.Execute("COMMIT");
    ASSERT_TRUE(clicked);
    EXPECT_EQ(Snapshot(), chosen);
    EXPECT_EQ(DataSet().RecordCount(), kThreadRows);
    EXPECT_EQ(Grid()->SelectedRows()->Count(), kThreadRows - 1) << "the selection is back, without the row let go";
    ASSERT_TRUE(DataSet().Locate("_ID", left));
    EXPECT_FALSE(Grid()->SelectedRows()->CurrentRowSelected());

    form->MenuDeleteRows->trigger();
    EXPECT_EQ(Conn().Select("SELECT _ID FROM " + Table()), QList<QVariantList>({{left}}));
    EXPECT_EQ(DataSet().RecordCount(), 1);
    EXPECT_EQ(Grid()->SelectedRows()->Count(), 0);
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
    NewListDiscarding();
    EXPECT_EQ(Snapshot(), chosen);
}

// A long range of rows removed (a click on a row near the top, Ctrl+End and a Shift+click near the
// end), in the order of keys and sorted by a title click: the thread that removes them reads the
// keys of the rows left, in the list's order, and the window takes them over (a timer posted
// before the command runs while the thread works; the window's connection reads no key of the
// list). The grid shows exactly the rows left, in their order. Cancelled while another program
// holds the database, nothing is removed and the list keeps its order.
TEST_F(ColumnsAndRowsOnThreadTest, RemovingARangeShowsTheRowsLeftInTheirOrder)
{
    const auto shownIds = [this] {
        QList<qint64> ids;
        auto& ds = DataSet();
        for (ds.First(); !ds.Eof(); ds.Next())
            ids << ds.FieldByName("_ID")->AsLargeInt();
        return ids;
    };
    for (const bool sorted : {false, true}) {
        SCOPED_TRACE(sorted ? "sorted by Email" : "in the order of keys");
        const QString order = sorted ? "Email COLLATE LOCALE, _ID" : "_ID";
        const auto storedIds = [this, &order] {
            QList<qint64> ids;
            for (const QVariantList& r : Conn().Select("SELECT _ID FROM " + Table() + " ORDER BY " + order))
                ids << r[0].toLongLong();
            return ids;
        };
        if (sorted) {
            ClickTitleOf("Email");
            ASSERT_EQ(form->ListStore().SortField(), "Email");
        }
        const QList<qint64> before = storedIds();
        ASSERT_EQ(shownIds(), before);
        if (sorted) {
            ASSERT_NE(before.mid(0, 3), QList<qint64>({1, 2, 3})) << "sorted, the rows are in another order than their keys'";
        }

        Grid()->setFocus();
        DataSet().First();
        QApplication::processEvents();
        QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::NoModifier, Grid()->ColumnCellRect(Grid()->Columns()->Items(1), 3).center());
        const int first = DataSet().RecNo(); // the first row of the range
        ASSERT_GT(first, 1);
        QTest::keyClick(Grid(), Qt::Key_End, Qt::ControlModifier);
        QApplication::processEvents();
        ASSERT_EQ(DataSet().RecNo(), kThreadRows);
        QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, Qt::ShiftModifier, Grid()->ColumnCellRect(Grid()->Columns()->Items(1), 3).center());
        const int last = DataSet().RecNo(); // the last row of the range
        ASSERT_GT(last, first + 5000);
        ASSERT_LT(last, kThreadRows);
        ASSERT_EQ(Grid()->SelectedRows()->Count(), last - first + 1);
        const QList<qint64> left = before.mid(0, first - 1) + before.mid(last);

        // "Abbrechen" while another program holds the database.
        other.Execute("BEGIN IMMEDIATE");
        QTimer watch;
        bool clicked = false;
        CancelWhenShown(watch, clicked, "Die Reihen werden entfernt ...");
        form->MenuDeleteRows->trigger();
        watch.stop();
        other.Execute("COMMIT");
        ASSERT_TRUE(clicked);
        EXPECT_EQ(storedIds(), before) << "cancelled: no row removed";
        EXPECT_EQ(shownIds(), before);
        EXPECT_EQ(Grid()->SelectedRows()->Count(), last - first + 1) << "the selection is back";

        const auto [timerRan, statements] = TriggerTraced(form->MenuDeleteRows);
        EXPECT_TRUE(timerRan) << "an event posted before the command waited for it";
        EXPECT_EQ(KeyReads(statements), QStringList()) << "the list's keys read on the window's thread";
        EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
        EXPECT_EQ(storedIds(), left);
        EXPECT_EQ(shownIds(), left) << "the grid shows other rows, or in another order";
        EXPECT_EQ(Grid()->SelectedRows()->Count(), 0);
        NewListDiscarding();
        EXPECT_EQ(Snapshot(), chosen);
        ChooseKunden();
    }
}

// "Leere E-Mail Adressen entfernen" and "Ungültige E-Mail Adressen entfernen" on a long list sorted
// by the address: the addresses are checked and the rows removed by a thread, which reads the keys
// of the rows left as well (a timer posted before the command runs while it works; the window's
// connection reads no address or key of every row and removes nothing). The grid shows exactly
// the rows left, in their order. Cancelled while another program holds the database, nothing is
// removed and the list is not marked changed.
TEST_F(ColumnsAndRowsOnThreadTest, RemovingEmptyOrInvalidAddressesShowsTheRowsLeftInTheirOrder)
{
    using app::TMainForm;
    const struct {
        const char* name;
        QAction* TMainForm::*command;
        const char* left; // the rows the command keeps
        int leftRows;
    } cases[] = {
        {"empty", &TMainForm::MenuRemoveEmpty, "Email IS NOT NULL AND Email <> ''", kThreadRows * 3 / 5},
        {"invalid", &TMainForm::MenuRemoveInvalid, "Email LIKE 'r%@x.de'", kThreadRows * 2 / 5},
    };
    // Empty, missing, without a domain, valid: 2 rows in 5 without an address, 1 with an invalid one.
    const QString refill = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + QString::number(kThreadRows) +
                           ") INSERT INTO " + Table() +
                           " (_ID, Email, Status) SELECT i, CASE WHEN i % 5 = 0 THEN '' WHEN i % 5 = 1 THEN NULL WHEN i % 5 = 2 THEN "
                           "'kaputt' || i || '@' ELSE 'r' || i || '@x.de' END, i % 3 FROM n";
    const auto shownIds = [this] {
        QList<qint64> ids;
        auto& ds = DataSet();
        for (ds.First(); !ds.Eof(); ds.Next())
            ids << ds.FieldByName("_ID")->AsLargeInt();
        return ids;
    };
    const auto storedIds = [this](const QString& where) {
        QList<qint64> ids;
        for (const QVariantList& r : Conn().Select("SELECT _ID FROM " + Table() + " WHERE " + where + " ORDER BY Email COLLATE LOCALE, _ID"))
            ids << r[0].toLongLong();
        return ids;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Conn().Execute("DELETE FROM " + Table());
        Conn().Execute(refill);
        Grid()->Reopen();
        if (form->ListStore().SortField() != "Email")
            ClickTitleOf("Email");
        ASSERT_EQ(form->ListStore().SortField(), "Email");
        const QList<qint64> before = storedIds("1");
        ASSERT_EQ(shownIds(), before);
        ASSERT_FALSE(form->SpeedButtonSaveFavorite->isEnabled());

        other.Execute("BEGIN IMMEDIATE");
        QTimer watch;
        bool clicked = false;
        CancelWhenShown(watch, clicked, "Die Reihen werden entfernt ...");
        (form.get()->*c.command)->trigger();
        watch.stop();
        other.Execute("COMMIT");
        ASSERT_TRUE(clicked);
        EXPECT_EQ(storedIds("1"), before) << "cancelled: no row removed";
        EXPECT_EQ(shownIds(), before);
        EXPECT_FALSE(form->SpeedButtonSaveFavorite->isEnabled()) << "cancelled: the list is not changed";
        EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();

        const auto [timerRan, statements] = TriggerTraced(form.get()->*c.command);
        EXPECT_TRUE(timerRan) << "an event posted before the command waited for it";
        EXPECT_EQ(KeyReads(statements), QStringList()) << "the list's keys read on the window's thread";
        EXPECT_EQ(FullScans(Conn(), statements, table), QStringList()) << "every row read on the window's thread";
        for (const QString& sql : statements)
            EXPECT_FALSE(sql.startsWith("DELETE", Qt::CaseInsensitive)) << "removed on the window's thread: " << sql.toStdString();
        EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
        const QList<qint64> left = storedIds(c.left);
        EXPECT_EQ(left.size(), c.leftRows);
        EXPECT_EQ(storedIds("1"), left);
        EXPECT_EQ(shownIds(), left) << "the grid shows other rows, or in another order";
    }
    // The invalid addresses' removal marks the list changed.
    EXPECT_TRUE(form->SpeedButtonSaveFavorite->isEnabled());
}

// A row another program adds while a column is renamed or removed shows afterwards (the list's
// keys taken before the command are not taken for the list's rows then).
TEST_F(ColumnsAndRowsOnThreadTest, AColumnCommandShowsARowAddedMeanwhile)
{
    recipients::TRecipientListStore::RegisterEmailKeySql(other);
    for (const Command& c : Commands()) {
        if (std::string_view(c.name) == "delete every row")
            continue;
        SCOPED_TRACE(c.name);
        other.Execute("BEGIN IMMEDIATE");
        other.Execute("INSERT INTO " + Table() + " (Email, Firma, Ort) VALUES ('neu@x.de', 'F', 'O')");
        QTimer::singleShot(50, form.get(), [&] { other.Execute("COMMIT"); });
        c.run(*this);
        EXPECT_EQ(DataSet().RecordCount(), kThreadRows + 1);
        EXPECT_TRUE(DataSet().Locate("Email", "neu@x.de"));
        shown.clear();
        NewListDiscarding();
        EXPECT_EQ(Snapshot(), chosen) << "the discard removes the added row too";
        ChooseKunden();
    }
}

// A long unsaved list left ("Neu", "Nein" to saving it) or left for a stored list: a thread drops
// it while the window serves its events and another program holds the database. "Abbrechen"
// keeps it open as it was, with its changes, and the stored list untaken.
TEST_F(ColumnsAndRowsOnThreadTest, ALongUnsavedListIsDroppedOnAThread)
{
    const struct {
        const char* name;
        const char* box;
        bool chooseKunden;
    } ways[] = {{"Neu", "Die Empfängerliste wird verworfen ...", false},
                {"Kunden chosen", "Die Empfängerliste wird geöffnet ...", true}};
    const QString temp = form->ListStore().TEMP;
    const auto unsavedRows = [&] { return Conn().Select("SELECT * FROM " + db::QuoteName(temp) + " ORDER BY _ID"); };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        const QList<QVariantList> unsaved = NewLongUnsavedList();
        ASSERT_TRUE(form->ListStore().IsUnsavedOpen());
        ASSERT_TRUE(form->SpeedButtonSaveFavorite->isEnabled());
        ASSERT_EQ(unsaved.size(), kThreadRows);
        shown.clear();
        const auto leave = [&] {
            answers.push_back(QMessageBox::No);
            if (way.chooseKunden)
                TypeListName("Kunden");
            else
                QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
        };

        other.Execute("BEGIN IMMEDIATE");
        QTimer watch;
        bool clicked = false;
        CancelWhenShown(watch, clicked, way.box);
        leave();
        watch.stop();
        other.Execute("COMMIT");
        ASSERT_TRUE(clicked);
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown[0].startsWith("Änderungen an der Empfängerliste \"unbenannt\"")) << shown[0].toStdString();
        EXPECT_TRUE(form->ListStore().IsUnsavedOpen());
        EXPECT_EQ(unsavedRows(), unsaved);
        EXPECT_EQ(DataSet().RecordCount(), kThreadRows);
        EXPECT_EQ(form->ComboBoxFavorites->currentText(), "");
        EXPECT_TRUE(form->SpeedButtonSaveFavorite->isEnabled()) << "with its changes";
        EXPECT_EQ(Conn().Scalar("SELECT LockedBy FROM RecipientsLists WHERE Name = 'Kunden'").toString(), "");
        EXPECT_FALSE(Conn().TableExists("Undo_" + table));

        shown.clear();
        other.Execute("BEGIN IMMEDIATE");
        bool returned = false, timerRan = false;
        QTimer::singleShot(0, form.get(), [&] {
            timerRan = !returned;
            EXPECT_EQ(unsavedRows(), unsaved) << "nothing changes before the other program lets go";
            QTimer::singleShot(50, form.get(), [&] { other.Execute("COMMIT"); });
        });
        leave();
        returned = true;
        EXPECT_TRUE(timerRan);
        EXPECT_EQ(shown.size(), 1);
        if (way.chooseKunden) {
            EXPECT_EQ(form->ListStore().OpenListName(), "Kunden");
            EXPECT_FALSE(Conn().TableExists(temp));
            EXPECT_EQ(Snapshot(), chosen);
            EXPECT_EQ(BackupRows(), 1);
            EXPECT_EQ(Triggers(), triggers);
        } else {
            EXPECT_TRUE(form->ListStore().IsUnsavedOpen());
            EXPECT_EQ(unsavedRows().size(), 0);
            EXPECT_EQ(DataSet().RecordCount(), 0);
            EXPECT_FALSE(form->SpeedButtonSaveFavorite->isEnabled());
            ChooseKunden();
        }
    }
}

// A list a gone run set aside taken back while a long unsaved list is open (the offer's own step;
// at a start the open list is new and empty): the unsaved list is dropped by a thread while the
// window serves its events. "Abbrechen" takes nothing: the unsaved list stays open with its
// change, and the kept list stays kept, offered again once this run is gone.
TEST_F(ColumnsAndRowsOnThreadTest, TakingBackAKeptListDropsALongUnsavedListOnAThread)
{
    const QString temp = form->ListStore().TEMP;
    const auto rowsOf = [&](const QString& t) { return Conn().Select("SELECT * FROM " + db::QuoteName(t) + " ORDER BY _ID"); };
    const QList<QVariantList> unsaved = NewLongUnsavedList();
    ASSERT_TRUE(form->ListStore().IsUnsavedOpen());
    ASSERT_EQ(unsaved.size(), kThreadRows);
    // A gone run's unsaved list of three rows, set aside for this user.
    Conn().Execute("CREATE TABLE temp77 AS SELECT * FROM " + db::QuoteName(temp) + " WHERE _ID <= 3");
    Conn().Execute("UPDATE temp77 SET Email = 'kept' || _ID || '@x.de', _EmailKey = 'kept' || _ID || '@x.de'");
    app::TKeptAside kept(Conn());
    const QString user = recipients::TRecipientListStore::UserName();
    ASSERT_TRUE(kept.KeepOrphanList("temp77", user, "gone"));
    const auto offered = [&] { return kept.Offered(user, [](const QString&) { return true; }); };
    ASSERT_EQ(offered().size(), 1);
    const app::TKeptItem item = offered()[0];
    const QList<QVariantList> keptRows = rowsOf(item.ListTable());
    ASSERT_EQ(keptRows.size(), 3);

    ASSERT_TRUE(kept.Claim(item, form->ListStore().LockText()));
    other.Execute("BEGIN IMMEDIATE");
    QTimer watch;
    bool clicked = false;
    CancelWhenShown(watch, clicked, "Die Empfängerliste wird verworfen ...");
    EXPECT_FALSE(kept.AdoptList(item, form->ListStore()));
    watch.stop();
    other.Execute("COMMIT");
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(form->ListStore().IsUnsavedOpen());
    EXPECT_EQ(rowsOf(temp), unsaved);
    EXPECT_EQ(DataSet().RecordCount(), kThreadRows);
    EXPECT_TRUE(form->SpeedButtonSaveFavorite->isEnabled());
    ASSERT_EQ(offered().size(), 1) << "still kept (claimed by this run: offered once it is gone)";
    EXPECT_EQ(rowsOf(item.ListTable()), keptRows);

    ASSERT_TRUE(kept.Claim(offered()[0], form->ListStore().LockText()));
    other.Execute("BEGIN IMMEDIATE");
    bool returned = false, timerRan = false;
    QTimer::singleShot(0, form.get(), [&] {
        timerRan = !returned;
        EXPECT_EQ(rowsOf(temp), unsaved) << "nothing changes before the other program lets go";
        QTimer::singleShot(50, form.get(), [&] { other.Execute("COMMIT"); });
    });
    EXPECT_TRUE(kept.AdoptList(item, form->ListStore()));
    returned = true;
    EXPECT_TRUE(timerRan);
    EXPECT_TRUE(form->ListStore().IsUnsavedOpen());
    EXPECT_EQ(rowsOf(temp), keptRows);
    EXPECT_EQ(DataSet().RecordCount(), 3);
    EXPECT_FALSE(Conn().TableExists(item.ListTable()));
    EXPECT_TRUE(offered().isEmpty());
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
}

// A stored list an earlier run of this user left open (its lock and its backup of every change):
// chosen, with "Nein" to restoring it the changes are put back, with "Ja" they are kept, each by
// a thread while the window serves its events. "Abbrechen" leaves it as the earlier run left it
// (asked again at the next choice) and the unsaved list open.
TEST_F(ColumnsAndRowsOnThreadTest, AListAnEarlierRunLeftOpenIsRestoredOnAThread)
{
    recipients::TRecipientListStore::RegisterEmailKeySql(other);
    recipients::TRecipientListStore earlier(other);
    earlier.Instance = form->ListStore().Instance + 1; // another run of this user in this process
    const QString t = db::QuoteName(table);
    const auto lock = [&] { return Conn().Scalar("SELECT LockedBy FROM RecipientsLists WHERE Name = 'Kunden'").toString(); };
    // Kunden left as the earlier run leaves it.
    const auto leftOpen = [&] {
        QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
        EXPECT_TRUE(form->ListStore().IsUnsavedOpen());
        other.Execute("UPDATE RecipientsLists SET LockedBy = ? WHERE Name = 'Kunden'", {earlier.LockText()});
        recipients::TRecipientListStore::StartUndo(other, table);
        other.Execute("UPDATE " + t + " SET Status = 2, Firma = 'neu ' || _ID WHERE _ID % 2 = 0");
        other.Execute("DELETE FROM " + t + " WHERE _ID % 5 = 0");
        return Snapshot();
    };
    const QString asked = "Die Liste \"Kunden\" konnte in der letzten Sizung nicht gespeichert werden.\rMöchten Sie diese Liste jetzt "
                          "wiederherstellen? Klicken Sie \"Nein\" um die Änderungen zu verwerfen.";
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "Ja: restored" : "Nein: put back");
        const QList<QVariantList> left = leftOpen();
        const QString earlierLock = lock();
        const qint64 kept = BackupRows();
        ASSERT_GT(kept, kThreadRows / 2);
        shown.clear();

        other.Execute("BEGIN IMMEDIATE");
        QTimer watch;
        bool clicked = false;
        CancelWhenShown(watch, clicked, "Die Empfängerliste wird geöffnet ...");
        answers.push_back(restore ? QMessageBox::Yes : QMessageBox::No);
        TypeListName("Kunden");
        watch.stop();
        other.Execute("COMMIT");
        ASSERT_TRUE(clicked);
        EXPECT_EQ(shown, QStringList({asked}));
        EXPECT_TRUE(form->ListStore().IsUnsavedOpen()) << "the unsaved list stays open";
        EXPECT_EQ(form->ComboBoxFavorites->currentText(), "");
        EXPECT_EQ(Snapshot(), left) << "the list as the earlier run left it";
        EXPECT_EQ(BackupRows(), kept);
        EXPECT_EQ(lock(), earlierLock);

        shown.clear();
        other.Execute("BEGIN IMMEDIATE");
        bool returned = false, timerRan = false;
        QTimer::singleShot(0, form.get(), [&] {
            timerRan = !returned;
            EXPECT_EQ(Snapshot(), left) << "nothing changes before the other program lets go";
            QTimer::singleShot(50, form.get(), [&] { other.Execute("COMMIT"); });
        });
        answers.push_back(restore ? QMessageBox::Yes : QMessageBox::No);
        TypeListName("Kunden");
        returned = true;
        EXPECT_TRUE(timerRan);
        EXPECT_EQ(shown, QStringList({asked}));
        ASSERT_EQ(form->ListStore().OpenListName(), "Kunden");
        EXPECT_EQ(Snapshot(), restore ? left : chosen);
        EXPECT_EQ(DataSet().RecordCount(), (restore ? left : chosen).size() - 1);
        EXPECT_EQ(BackupRows(), 1) << "a backup of its own, empty";
        EXPECT_EQ(Triggers(), triggers);
        EXPECT_EQ(lock(), form->ListStore().LockText());
        EXPECT_FALSE(form->SpeedButtonSaveFavorite->isEnabled());
    }
}

} // namespace
