// The backup of an open stored list keeps only what changes: opening, saving and closing copy no
// row, discarding brings every kind of change back, and a stored list saved under another name
// is copied by a thread of its own while the window waits with "Abbrechen".
#include "ListFixture.h"
#include "recipients/StatusOnThread.h"
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <atomic>
#include <chrono>
#include <functional>
#include <gmock/gmock.h>
#include <thread>

using namespace listtest;
using recipients::TRecipientListStore;

namespace {

class ListBackupTest : public ListTest {
protected:
    // A stored list of ten rows (statuses 0, 1 and 2) with a user column, open.
    void OpenTenRows(bool secondColumn = false)
    {
        MakeList("Zehn");
        conn.Execute("ALTER TABLE RL1 ADD COLUMN Firma TEXT(255) COLLATE NOCASE");
        if (secondColumn)
            conn.Execute("ALTER TABLE RL1 ADD COLUMN Email2 TEXT(255) COLLATE NOCASE");
        for (int i = 1; i <= 10; ++i)
            conn.Execute("INSERT INTO RL1 (Status, Email, \"Last Name\", Firma) VALUES (?, ?, ?, ?)",
                         {i % 3, QStringLiteral("k%1@x.de").arg(i), QStringLiteral("Name %1").arg(i), QStringLiteral("F%1").arg(i)});
        if (secondColumn)
            conn.Execute("UPDATE RL1 SET Email2 = 'zweit' || _ID || '@x.de' WHERE _ID % 3 <> 0");
        ASSERT_TRUE(store.OpenStoredList("Zehn"));
    }
    // The table whole: its columns and every row's values.
    QString Whole(const QString& table)
    {
        QString out = conn.ColumnNames(table).join('|');
        for (const QVariantList& row : Rows("SELECT * FROM " + db::QuoteName(table) + " ORDER BY _ID")) {
            out += '\n';
            for (const QVariant& v : row)
                out += (v.isNull() ? QString("NULL") : v.toString()) + '|';
        }
        return out;
    }
};

// Each kind of change and how many rows the backup keeps for it; a discard brings the list back
// as it was opened, values, statuses, _IDs and columns.
TEST_F(ListBackupTest, DiscardBringsBackEveryChangeAndTheBackupKeepsOnlyTheRowsChanged)
{
    const struct {
        const char* what;
        std::function<void(TRecipientListStore&, db::Connection&)> change;
        int keptRows;
        int wholeRows = 0; // of keptRows, those kept with every value
        bool secondColumn = false; // the list has "Email2" besides "Firma"
    } cases[] = {
        {"nothing", [](TRecipientListStore&, db::Connection&) {}, 0},
        {"a cell edited in the grid",
         [](TRecipientListStore& s, db::Connection&) {
             auto& ds = s.DataSet();
             ds.First();
             ds.Next();
             ds.Edit();
             ds.FieldByName("Email")->SetAsString("Neu@x.de");
             ASSERT_TRUE(s.PostPendingEdit());
         },
         1, 1},
        {"statuses of a selection", [](TRecipientListStore& s, db::Connection&) { ASSERT_TRUE(s.SetStatusOfIds({3, 4, 5}, 2)); }, 2},
        {"all marked blocked", [](TRecipientListStore& s, db::Connection&) { s.MarkAllAsBlocked(); }, 7},
        {"rows deleted", [](TRecipientListStore& s, db::Connection&) { EXPECT_EQ(s.DeleteRows({2, 9, 10}), 3); }, 3, 3},
        {"a row added", [](TRecipientListStore& s, db::Connection&) { ASSERT_TRUE(s.InsertRow({"0", "dazu@x.de"})); }, 0},
        {"status, then the row, then gone",
         [](TRecipientListStore& s, db::Connection& c) {
             ASSERT_TRUE(s.SetStatusOfIds({7}, 0));
             c.Execute("UPDATE RL1 SET Firma = 'anders' WHERE _ID = 7");
             c.Execute("DELETE FROM RL1 WHERE _ID = 7");
         },
         1, 1},
        {"another program's changes",
         [](TRecipientListStore&, db::Connection& c) {
             db::Connection other;
             other.Open(c.FileName());
             other.Execute("UPDATE RL1 SET \"Last Name\" = 'fremd' WHERE _ID = 1");
             other.Execute("DELETE FROM RL1 WHERE _ID = 6");
             other.Execute("INSERT INTO RL1 (Email) VALUES ('fremd@x.de')");
         },
         2, 2},
        {"a column added and filled", [](TRecipientListStore& s, db::Connection& c) {
             ASSERT_TRUE(s.AddColumn("Ort"));
             c.Execute("UPDATE RL1 SET Ort = 'Köln'");
         }, 0},
        {"a column removed", [](TRecipientListStore& s, db::Connection&) { ASSERT_TRUE(s.DropColumn("Firma")); }, 10, 0},
        {"statuses changed, a column removed, then rows changed in every way",
         [](TRecipientListStore& s, db::Connection& c) {
             ASSERT_TRUE(s.SetStatusOfIds({3, 4}, 2));
             ASSERT_TRUE(s.DropColumn("Firma"));
             ASSERT_TRUE(s.SetStatusOfIds({4, 5}, 0));
             c.Execute("UPDATE RL1 SET \"Last Name\" = 'anders' WHERE _ID IN (3, 6)");
             c.Execute("UPDATE RL1 SET _ID = 20 WHERE _ID = 7");
             EXPECT_EQ(s.DeleteRows({8}), 1);
             c.Execute("INSERT INTO RL1 (_ID, Email) VALUES (8, 'wieder8@x.de')");
             ASSERT_TRUE(s.InsertRow({"0", "dazu@x.de"}));
         },
         10, 4},
        {"a column removed, one added under its name and filled, then rows changed",
         [](TRecipientListStore& s, db::Connection& c) {
             ASSERT_TRUE(s.DropColumn("Firma"));
             ASSERT_TRUE(s.AddColumn("Firma"));
             c.Execute("UPDATE RL1 SET Firma = 'neu' || _ID");
             c.Execute("UPDATE RL1 SET Email = 'x@x.de', Firma = 'auch' WHERE _ID = 2");
             ASSERT_TRUE(s.SetStatusOfIds({5}, 1));
         },
         10, 1},
        {"a column renamed and removed, another removed, one renamed to the first's name",
         [](TRecipientListStore& s, db::Connection& c) {
             ASSERT_TRUE(s.AddColumn("Ort"));
             ASSERT_TRUE(s.AddColumn("Land"));
             c.Execute("UPDATE RL1 SET Ort = 'O' || _ID, Land = 'L' || _ID");
             // (Ort and Land were added since the list was opened: a discard removes them.)
             ASSERT_TRUE(s.RenameColumn("Firma", "Unternehmen"));
             ASSERT_TRUE(s.DropColumn("Unternehmen"));
             ASSERT_TRUE(s.DropColumn("Ort"));
             ASSERT_TRUE(s.DropColumn("Email2"));
             ASSERT_TRUE(s.RenameColumn("Land", "Firma"));
             c.Execute("DELETE FROM RL1 WHERE _ID = 9");
         },
         10, 1, true},
        {"a column renamed, then a row changed",
         [](TRecipientListStore& s, db::Connection& c) {
             ASSERT_TRUE(s.RenameColumn("Firma", "Unternehmen"));
             c.Execute("UPDATE RL1 SET Unternehmen = 'X', Status = 1 WHERE _ID = 4");
         },
         1, 1}, // the backup notes the old name instead of keeping every row
        {"a column renamed twice, a row deleted, then renamed back",
         [](TRecipientListStore& s, db::Connection& c) {
             ASSERT_TRUE(s.RenameColumn("Firma", "A"));
             ASSERT_TRUE(s.RenameColumn("A", "B"));
             c.Execute("DELETE FROM RL1 WHERE _ID = 2");
             ASSERT_TRUE(s.RenameColumn("B", "Firma"));
         },
         1, 1},
        {"a column renamed and one added under its old name",
         [](TRecipientListStore& s, db::Connection& c) {
             ASSERT_TRUE(s.RenameColumn("Firma", "Unternehmen"));
             ASSERT_TRUE(s.AddColumn("Firma"));
             c.Execute("UPDATE RL1 SET Firma = 'neu', Unternehmen = 'auch' WHERE _ID <= 3");
             ASSERT_TRUE(s.RenameColumn("Unternehmen", "Ort"));
         },
         3, 3},
        {"two columns swap their names",
         [](TRecipientListStore& s, db::Connection& c) {
             ASSERT_TRUE(s.AddColumn("Ort"));
             c.Execute("UPDATE RL1 SET Ort = 'O' || _ID WHERE _ID > 5");
             ASSERT_TRUE(s.RenameColumn("Firma", "X"));
             ASSERT_TRUE(s.RenameColumn("Ort", "Firma"));
             ASSERT_TRUE(s.RenameColumn("X", "Ort"));
             c.Execute("UPDATE RL1 SET Ort = 'G' WHERE _ID = 1");
         },
         1, 1},
        {"a column renamed, removed, and another renamed to its name",
         [](TRecipientListStore& s, db::Connection& c) {
             ASSERT_TRUE(s.AddColumn("Ort"));
             c.Execute("UPDATE RL1 SET Ort = 'O' || _ID");
             ASSERT_TRUE(s.RenameColumn("Firma", "Unternehmen"));
             ASSERT_TRUE(s.DropColumn("Unternehmen"));
             ASSERT_TRUE(s.RenameColumn("Ort", "Unternehmen"));
         },
         10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenTenRows(c.secondColumn);
        const QString before = Whole("RL1");
        c.change(store, conn);
        EXPECT_EQ(BackupRows("RL1"), c.keptRows);
        EXPECT_EQ(Value("SELECT count(*) FROM Undo_RL1 WHERE _ID > 0 AND Email IS NOT NULL").toInt(), c.wholeRows)
            << "rows kept with more than their status and removed columns' values";
        store.DiscardListChanges("RL1");
        EXPECT_EQ(Whole("RL1"), before);
        EXPECT_EQ(BackupRows("RL1"), 0);
        EXPECT_EQ(store.DataSet().RecordCount(), 10);
        // The list goes on as before: changed again and discarded again.
        ASSERT_TRUE(store.SetStatusOfIds({1}, 2));
        conn.Execute("UPDATE RL1 SET Email = 'wieder@x.de' WHERE _ID = 2");
        store.DiscardListChanges("RL1");
        EXPECT_EQ(Whole("RL1"), before);
        // Gone again, so the next case's list is RL1 as well.
        store.CloseList();
        conn.Execute("DROP TABLE RL1");
        conn.Execute("DELETE FROM RecipientsLists");
        conn.Execute("DELETE FROM sqlite_sequence WHERE name = 'RecipientsLists'");
    }
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join('\n').toStdString();
}

// A backup an earlier version left after a column was removed: every row kept whole, the removed
// column under its own name (a column added since under that name is another one). The discard
// still gives back the list as it was opened.
TEST_F(ListBackupTest, AnEarlierVersionsBackupOfARemovedColumnIsStillRestored)
{
    OpenTenRows();
    const QString before = Whole("RL1");
    ASSERT_TRUE(store.SetStatusOfIds({2}, 0));
    conn.Execute("UPDATE RL1 SET Firma = Firma"); // every row kept whole, as that version did
    ASSERT_TRUE(store.DropColumn("Firma"));
    // The removed column's backup column under the name it had, nothing noted.
    const QStringList undoColumns = conn.ColumnNames("Undo_RL1");
    const QString gone = undoColumns.filter(QRegularExpression("^_UndoGone")).value(0);
    ASSERT_FALSE(gone.isEmpty()) << undoColumns.join('|').toStdString();
    conn.Execute("ALTER TABLE Undo_RL1 RENAME COLUMN " + db::QuoteName(gone) + " TO Firma");
    conn.Execute("UPDATE Undo_RL1 SET Firma = NULL WHERE _ID = 0");
    ASSERT_EQ(Value("SELECT count(*) FROM Undo_RL1 WHERE _ID > 0 AND Email IS NOT NULL AND _UndoWhat = 2").toInt(), 10);

    ASSERT_TRUE(store.AddColumn("Firma"));
    conn.Execute("UPDATE RL1 SET Firma = 'neu', Email = 'y@x.de' WHERE _ID < 4");
    ASSERT_TRUE(store.SetStatusOfIds({5}, 2));
    store.DiscardListChanges("RL1");
    EXPECT_EQ(Whole("RL1"), before);
    EXPECT_EQ(BackupRows("RL1"), 0);
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join('\n').toStdString();
}

// Statements run by another program on its own connection: the sqlite3 shell (recursive triggers
// off, as on every connection that does not turn them on).
void OtherProgram(const QString& file, const QString& sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"), file, sql});
    ASSERT_TRUE(p.waitForStarted(10000) && p.waitForFinished(30000)) << "sqlite3 did not run";
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// Every way another program's connection changes a list, with a gap in its _IDs (row 4 deleted
// before the list was saved): a discard brings the list back as it was saved, the grid's own
// change with it.
TEST_F(ListBackupTest, DiscardBringsBackWhatAnotherProgramChangedInAnyWay)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        GTEST_SKIP() << "needs the sqlite3 shell as the other program (scripts/packages.txt lists it)";
    const struct {
        const char* what;
        const char* sql;
    } cases[] = {
        {"update", "UPDATE RL1 SET \"Last Name\" = 'fremd', Status = 2 WHERE _ID = 1"},
        {"delete", "DELETE FROM RL1 WHERE _ID IN (2, 6)"},
        {"insert", "INSERT INTO RL1 (Email) VALUES ('neu@x.de')"},
        {"insert or replace of a row", "INSERT OR REPLACE INTO RL1 (_ID, Status, Email, \"Last Name\") VALUES (2, 0, 'ersetzt@x.de', 'R2')"},
        {"replace of a row whose status changed before", "UPDATE RL1 SET Status = 0 WHERE _ID = 3; REPLACE INTO RL1 (_ID, Email) VALUES (3, 'r@x.de')"},
        {"a row deleted, then its _ID taken again", "DELETE FROM RL1 WHERE _ID = 9; INSERT INTO RL1 (_ID, Email) VALUES (9, 'neu9@x.de')"},
        {"insert with an _ID that had no row", "INSERT INTO RL1 (_ID, Email) VALUES (4, 'lücke@x.de')"},
        {"replace with an _ID that had no row", "REPLACE INTO RL1 (_ID, Email) VALUES (4, 'lücke@x.de')"},
        {"an _ID moved into the gap", "UPDATE RL1 SET _ID = 4 WHERE _ID = 7"},
        {"an _ID moved onto another row", "UPDATE OR REPLACE RL1 SET _ID = 5 WHERE _ID = 8"},
        {"every row replaced by its predecessor",
         "INSERT OR REPLACE INTO RL1 (_ID, Status, Email, \"Last Name\", Firma) SELECT _ID + 1, Status, Email, \"Last Name\", Firma FROM RL1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenTenRows();
        conn.Execute("DELETE FROM RL1 WHERE _ID = 4");
        ASSERT_TRUE(store.SaveList("Zehn"));
        const QString before = Whole("RL1");
        OtherProgram(conn.FileName(), c.sql);
        ASSERT_NE(Whole("RL1"), before);
        store.Requery();
        ASSERT_TRUE(store.SetStatusOfIds({10}, 2));
        store.DiscardListChanges("RL1");
        EXPECT_EQ(Whole("RL1"), before);
        EXPECT_EQ(BackupRows("RL1"), 0);
        store.CloseList();
        conn.Execute("DROP TABLE RL1");
        conn.Execute("DELETE FROM RecipientsLists");
        conn.Execute("DELETE FROM sqlite_sequence WHERE name = 'RecipientsLists'");
    }
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join('\n').toStdString();
}

// A table another program made anew (copied, dropped, the copy renamed) lost the backup's
// triggers: what changed since is unknown, so the discard is refused in German and leaves the
// list as it is. Saved, the list has a backup again.
TEST_F(ListBackupTest, ADiscardOfATableAnotherProgramMadeAnewIsRefused)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        GTEST_SKIP() << "needs the sqlite3 shell as the other program (scripts/packages.txt lists it)";
    OpenTenRows();
    const QString sql = Value("SELECT sql FROM sqlite_master WHERE name = 'RL1'").toString();
    ASSERT_TRUE(store.SetStatusOfIds({1}, 2));
    QString rebuild = "BEGIN; " + QString(sql).replace("CREATE TABLE \"RL1\"", "CREATE TABLE neu") +
                      "; INSERT INTO neu SELECT * FROM RL1; DROP TABLE RL1; ALTER TABLE neu RENAME TO RL1; "
                      "UPDATE RL1 SET Firma = 'danach' WHERE _ID = 2; COMMIT;";
    ASSERT_TRUE(rebuild.contains("CREATE TABLE neu")) << sql.toStdString();
    OtherProgram(conn.FileName(), rebuild);
    const QString rebuilt = Whole("RL1");
    try {
        store.DiscardListChanges("RL1");
        ADD_FAILURE() << "the discard went through";
    } catch (const db::EDatabaseError& e) {
        EXPECT_EQ(e.message(), "Die Empfängerliste wurde inzwischen von einem anderen Programm neu angelegt. Ihre Änderungen können "
                               "deshalb nicht mehr verworfen werden; die Liste bleibt, wie sie ist.");
    }
    EXPECT_EQ(Whole("RL1"), rebuilt);
    EXPECT_EQ(store.DataSet().RecordCount(), 10);
    ASSERT_TRUE(store.SaveList("Zehn"));
    OtherProgram(conn.FileName(), "REPLACE INTO RL1 (_ID, Email) VALUES (3, 'r@x.de')");
    store.DiscardListChanges("RL1");
    EXPECT_EQ(Whole("RL1"), rebuilt);
}

// Saving under its own name lets the kept rows go: a later discard goes back to the saved list.
TEST_F(ListBackupTest, SavingUnderItsOwnNameMakesTheSavedListTheBackup)
{
    OpenTenRows();
    ASSERT_TRUE(store.SetStatusOfIds({1, 2}, 2));
    conn.Execute("DELETE FROM RL1 WHERE _ID = 3");
    ASSERT_TRUE(store.InsertRow({"0", "neu@x.de"}));
    ASSERT_GT(BackupRows("RL1"), 0);
    ASSERT_TRUE(store.SaveList("Zehn"));
    EXPECT_EQ(BackupRows("RL1"), 0);
    const QString saved = Whole("RL1");
    conn.Execute("UPDATE RL1 SET Email = 'x@x.de'");
    conn.Execute("DELETE FROM RL1 WHERE Email = 'x@x.de' AND _ID > 8");
    store.DiscardListChanges("RL1");
    EXPECT_EQ(Whole("RL1"), saved);
}

// A stored list saved under another name is copied by a thread while the window waits; Cancel
// there leaves everything as it was. The new list has the rows with their _IDs and its own empty
// backup; the old one goes back to its last open and is released.
TEST_F(ListBackupTest, SavingAStoredListUnderAnotherNameCopiesItOffTheWindowsThread)
{
    struct WorkPrompts : ScriptedPrompts {
        bool cancel = false;
        int cancelAt = 1; // the save's piece of work cancelled (1: the copy, 2: the rest)
        QStringList texts;
        std::thread::id copier;
        std::atomic<int> waited{0}; // works the window took up waiting for
        void WaitForWork(const QString& text, recipients::TLongWork& work) override
        {
            texts << text;
            if (cancel && text.contains("gespeichert") && texts.size() == cancelAt)
                work.Cancel();
            ++waited;
            IListPrompts::WaitForWork(text, work);
        }
    } waits;
    store.SetPrompts(&waits);
    // While a piece is to be cancelled, no work begins before the window has taken up waiting
    // for it (and said "Abbrechen" where it does): the cancelled piece never ends first, however
    // late a busy machine lets the window's thread run (at most a minute).
    std::atomic<int> begun{0};
    std::atomic<bool> waitEnded{false};
    recipients::WorkBeginsForTests = [&] {
        const int n = ++begun;
        if (!waits.cancel)
            return;
        for (int i = 0; i < 6000 && waits.waited < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waits.waited < n)
            waitEnded = true;
    };
    const struct Unhook {
        ~Unhook() { recipients::WorkBeginsForTests = nullptr; }
    } unhook;
    OpenTenRows();
    conn.Execute("UPDATE RL1 SET Email = 'geändert@x.de' WHERE _ID = 5");
    store.Requery();
    const QString opened = [&] {
        QString s;
        for (const QVariantList& r : Rows("SELECT _ID, Email FROM RL1 ORDER BY _ID"))
            s += r[0].toString() + ' ' + r[1].toString() + ';';
        return s;
    }();

    waits.cancel = true;
    waits.texts.clear();
    EXPECT_FALSE(store.SaveList("Kopie"));
    // (Cancelled in the copy, the first of the save's two pieces of work.)
    EXPECT_EQ(waits.texts, QStringList{"Die Empfängerliste wird gespeichert ..."});
    EXPECT_FALSE(store.ListExists("Kopie"));
    EXPECT_TRUE(conn.TableNames().filter("qly_copy").isEmpty()) << "nothing of the copy is left";
    EXPECT_EQ(store.TableName(), "RL1");
    EXPECT_EQ(Value("SELECT Email FROM RL1 WHERE _ID = 5").toString(), "geändert@x.de");
    EXPECT_EQ(BackupRows("RL1"), 1);

    // Cancelled after the copy: the copy goes again (a piece of work of its own).
    waits.texts.clear();
    waits.cancelAt = 2;
    EXPECT_FALSE(store.SaveList("Kopie"));
    EXPECT_EQ(waits.texts, QStringList({"Die Empfängerliste wird gespeichert ...", "Die Empfängerliste wird gespeichert ...",
                                        "Wird abgebrochen ..."}));
    EXPECT_FALSE(store.ListExists("Kopie"));
    EXPECT_TRUE(conn.TableNames().filter("qly_copy").isEmpty()) << "nothing of the copy is left";
    EXPECT_EQ(store.TableName(), "RL1");
    EXPECT_EQ(Value("SELECT Email FROM RL1 WHERE _ID = 5").toString(), "geändert@x.de");
    EXPECT_EQ(BackupRows("RL1"), 1);
    EXPECT_EQ(store.DataSet().RecordCount(), 10);

    waits.cancel = false;
    waits.texts.clear();
    ASSERT_TRUE(store.SaveList("Kopie"));
    EXPECT_EQ(waits.texts.size(), 2) << "the copy, then the old list put back and the new list's backup";
    EXPECT_EQ(store.TableName(), "RL2");
    EXPECT_EQ(Value("SELECT group_concat(_ID || ' ' || Email, ';') || ';' FROM (SELECT _ID, Email FROM RL2 ORDER BY _ID)").toString(),
              opened);
    EXPECT_EQ(Value("SELECT count(*) FROM RL2 WHERE _EmailKey IS NULL").toInt(), 0);
    EXPECT_EQ(KeyIndexes(conn, "RL2"), 1);
    EXPECT_EQ(BackupRows("RL2"), 0);
    EXPECT_EQ(store.DataSet().RecordCount(), 10);
    EXPECT_EQ(Value("SELECT Email FROM RL1 WHERE _ID = 5").toString(), "k5@x.de") << "the old list as it was opened";
    EXPECT_FALSE(conn.TableExists("Undo_RL1"));
    EXPECT_TRUE(conn.TableNames().filter("qly_copy").isEmpty());
    EXPECT_FALSE(waitEnded) << "a piece of work waited a minute for the window to take up waiting for it";
    store.SetPrompts(&prompts);
}

// The unsaved list becomes the stored list by its name alone: no row is copied, no wait.
TEST_F(ListBackupTest, SavingTheUnsavedListMovesItsTable)
{
    store.NewUnsavedList();
    ASSERT_TRUE(store.InsertRow({"0", "a@x.de"}));
    ASSERT_TRUE(store.InsertRow({"1", "b@x.de"}));
    store.Requery();
    QStringList statements;
    conn.OnStatement = [&](const QString& sql) { statements << sql; };
    ASSERT_TRUE(store.SaveList("Neu"));
    conn.OnStatement = nullptr;
    EXPECT_TRUE(statements.filter(QRegularExpression("^INSERT INTO \"RL1\".*SELECT")).isEmpty()) << statements.join('\n').toStdString();
    EXPECT_FALSE(conn.TableExists("temp4711"));
    EXPECT_EQ(Value("SELECT group_concat(Email) FROM (SELECT Email FROM RL1 ORDER BY _ID)").toString(), "a@x.de,b@x.de");
    EXPECT_EQ(store.DataSet().RecordCount(), 2);
    EXPECT_EQ(KeyIndexes(conn, "RL1"), 1);
    // The next unsaved list gets an index and a trigger of its own.
    store.NewUnsavedList();
    EXPECT_EQ(KeyIndexes(conn, "temp4711"), 1);
    ASSERT_TRUE(store.InsertRow({"0", "c@x.de"}));
    conn.Execute("UPDATE temp4711 SET Email = 'Ü@x.de'");
    EXPECT_TRUE(Value("SELECT _EmailKey FROM temp4711").isNull()) << "the trigger of the new table marks the key unknown";
    EXPECT_TRUE(store.IsDuplicate("Email", "ü@X.de"));
}

} // namespace
