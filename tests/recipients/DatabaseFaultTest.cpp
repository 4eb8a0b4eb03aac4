// The list store's fault table. Its rows are drawn from the store itself: every public method its
// header declares has a row, and a method without a fault row must write nothing (it is run and
// its writes are counted). Each writing row is run with the database failing at every one of its
// writes, syncs, write locks and file opens (the disk full, an I/O error, another program's
// hold, a journal that cannot be opened); each case checks what the user meets: nothing for the
// exception reporter, one German message naming the cause (a thrown failure is what the
// window's boundary shows), PRAGMA integrity_check ok, the database holding what it held before
// or exactly what the message says, the list that was open still open and readable, and the same
// action succeeding once the fault is gone. QLY_FAULT_TABLE=full runs every position also of the
// rows that make hundreds of writes (by default those are sampled: see README.md).
#include "FaultVfs.h"
#include "ListFixture.h"
#include "core/UserFile.h"
#include "platform/app/KnownError.h"
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

using namespace listtest;
using qlytest::FaultOp;
using qlytest::FaultVfs;

namespace {

constexpr int kFileRows = 300;

// A database, a list store over it and scripted prompts, in a folder of their own: in memory
// where the machine has a memory file system (the table makes thousands of commits).
struct World {
    explicit World(const QString& journal)
    {
        FaultVfs::Install();
        if (QFileInfo("/dev/shm").isWritable())
            folder.emplace("/dev/shm/qly-fault-XXXXXX");
        // SQLite's temporary files on the database's disk: the faults below are the database
        // file's, and a full disk is named as the temporary folder's when that is another disk.
        qputenv("SQLITE_TMPDIR", QFile::encodeName(Path()));
        conn.SetBusyTimeout(100);
        conn.Open(File("qly.db"), db::OpenMode::CreateIfMissing);
        conn.Scalar("PRAGMA journal_mode = " + journal);
        recipients::UpgradeSchema(conn, {});
        store.TEMP = "temp4711";
        store.Instance = 4711;
        // A bulk commits its pieces by time: counted in calls, it commits after the same rows in
        // the run that counts the writes and in every faulted run, on a busy machine as well.
        store.BulkClock = [this] { return ++bulkTicks; };
    }
    ~World()
    {
        FaultVfs::Disarm();
        conn.WaitForCheckpoint();
        qunsetenv("SQLITE_TMPDIR");
    }
    // Every table's rows, in a text that tells two states apart. A list's address key follows
    // from its address alone and may be made before the action that fails (whole, on its own
    // connection): it shows as sound (not made yet, or the address's key) or not.
    QString Snapshot()
    {
        recipients::TRecipientListStore::RegisterEmailKeySql(conn);
        QString out;
        for (const QString& table : conn.TableNames()) {
            out += table + ":";
            // (A table without the key column shows as one whose keys are not made yet.)
            QStringList columns;
            int keyColumn = -1;
            for (const QString& c : conn.ColumnNames(table)) {
                if (recipients::IsEmailKeyColumn(c) && conn.ColumnNames(table).contains("Email", Qt::CaseInsensitive)) {
                    keyColumn = int(columns.size());
                    columns << QString("CASE WHEN %1 IS NULL OR %1 = qly_email_key(Email) THEN '' ELSE 'falscher Schlüssel' END")
                                   .arg(db::QuoteName(c));
                } else {
                    columns << db::QuoteName(c);
                }
            }
            for (const QVariantList& row : conn.Select("SELECT " + columns.join(", ") + " FROM " + db::QuoteName(table) + " ORDER BY rowid")) {
                for (int i = 0; i < row.size(); ++i)
                    if (i != keyColumn || !row[i].toString().isEmpty())
                        out += row[i].toString() + "|";
                out += ";";
            }
            out += "\n";
        }
        return out;
    }
    qint64 Count(const QString& table) { return conn.Scalar("SELECT count(*) FROM " + db::QuoteName(table)).toLongLong(); }
    QString Emails(const QString& table)
    {
        return conn.Scalar("SELECT group_concat(Email) FROM (SELECT Email FROM " + db::QuoteName(table) + " ORDER BY _ID)").toString();
    }

    QString Path() const { return folder ? folder->path() : dir.path(); }
    QString File(const QString& name) const { return Path() + "/" + name; }

    qint64 bulkTicks = 0;
    qlytest::TempDir dir;
    std::optional<QTemporaryDir> folder;
    db::Connection conn;
    ScriptedPrompts prompts;
    recipients::TRecipientListStore store{conn, &prompts};
};

// A stored list of `rows` rows (every third address twice), not open.
QString MakeList(World& w, const QString& name, int rows, const QString& prefix = "k")
{
    const QString table = w.store.CreateListTable(name);
    db::Transaction t(w.conn);
    for (int i = 1; i <= rows; ++i)
        w.conn.Execute("INSERT INTO " + table + " (Email, \"Last Name\", Status) VALUES (?, ?, ?)",
                       {QString("%1%2@x.de").arg(prefix).arg(i % 3 == 0 ? i - 1 : i), QString("Name %1").arg(i), i % 4 == 0 ? 1 : 0});
    t.Commit();
    return table;
}

// "Kunden" of `rows` rows, open and locked.
void OpenCustomers(World& w, int rows)
{
    MakeList(w, "Kunden", rows);
    ASSERT_TRUE(w.store.OpenStoredList("Kunden"));
}

// A list table as an older program left it: without the address key (its column, index and
// trigger).
void StripAddressKey(World& w, const QString& table)
{
    for (const QVariantList& row : w.conn.Select("SELECT type, name FROM sqlite_master WHERE tbl_name = ?1 AND type IN "
                                                 "('index', 'trigger') AND sql LIKE '%EmailKey%'",
                                                 {table}))
        w.conn.Execute("DROP " + row.value(0).toString().toUpper() + " " + db::QuoteName(row.value(1).toString()));
    w.conn.Execute("ALTER TABLE " + db::QuoteName(table) + " DROP COLUMN " + db::QuoteName(recipients::EmailKeyColumn));
}

// "Kunden" of `rows` rows as an older program left it, open without its address keys (their
// making declined at the open, "Abbrechen"). Another connection holds the write lock while the
// keys would be made, so that "Abbrechen" always comes first; it lets go once that work ended.
void OpenCustomersWithoutKeys(World& w, int rows)
{
    const QString table = MakeList(w, "Kunden", rows);
    StripAddressKey(w, table);
    db::Connection blocker;
    blocker.SetBusyTimeout(60000);
    blocker.Open(w.File("qly.db"));
    blocker.Execute("BEGIN IMMEDIATE");
    w.prompts.cancelWork = true;
    w.prompts.afterWork = [&blocker] { blocker.Execute("ROLLBACK"); };
    const bool opened = w.store.OpenStoredList("Kunden");
    w.prompts.cancelWork = false;
    w.prompts.afterWork = nullptr;
    ASSERT_TRUE(opened);
    ASSERT_FALSE(w.conn.ColumnNames(table).contains(recipients::EmailKeyColumn)) << "the keys were made";
}

// An unsaved list of three rows, open.
void OpenUnsaved(World& w)
{
    w.store.NewUnsavedList();
    for (const char* e : {"u1@x.de", "u2@x.de", ""})
        ASSERT_TRUE(w.store.InsertRow({"0", e, "U"}));
    w.store.Requery();
}

// Rows enough that dropping a list runs on the list work thread: `rows` rows of addresses
// appended to `table`.
void FillLong(World& w, const QString& table, int rows = recipients::StatusBatchSize + 300)
{
    w.conn.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) INSERT INTO " + db::QuoteName(table) +
                       " (Email, \"Last Name\", Status) SELECT 'l' || i || '@x.de', 'Name ' || i, 0 FROM n",
                   {rows});
}

// "Kunden", long, open, with every row changed since its open (its backup as long as the list).
void OpenLongChangedCustomers(World& w)
{
    MakeList(w, "Kunden", 12);
    FillLong(w, "RL1");
    ASSERT_TRUE(w.store.OpenStoredList("Kunden"));
    w.conn.Execute("UPDATE RL1 SET \"Last Name\" = 'geändert'");
    w.store.Requery();
}

// A long unsaved list, open.
void OpenLongUnsaved(World& w)
{
    OpenUnsaved(w);
    FillLong(w, "temp4711");
    w.store.Requery();
}

QList<qint64> Ids(World& w, const QString& where)
{
    QList<qint64> ids;
    for (const QVariantList& r : w.conn.Select("SELECT _ID FROM " + w.store.TableName() + " " + where + " ORDER BY _ID"))
        ids << r[0].toLongLong();
    return ids;
}

// A lock text of this user on this host for a process that has ended.
QString DeadLock()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return recipients::TRecipientListStore::UserName() + "@" + recipients::TRecipientListStore::HostName() + ":" +
           QString::number(child) + ":99";
}

using Check = std::function<void(World&)>;
using Held = std::function<void(World&, const QString& message, const QString& before)>;

struct Row {
    QString methods;   // the store's methods this row runs (as its header names them), ";" between
    QString name;      // the case
    std::function<void(World&)> prepare;
    std::function<void(World&)> run;
    // After a failed run: the database holds what the message says (before: the snapshot taken
    // before the run). Empty: it holds what it held before, and the list open before is open.
    Held heldAfterFault;
    Check done;        // after the run without a fault
    bool asksWhenBusy = false; // a busy database is asked about (the application's question), not told
    bool silent = false;       // the failure is not told, by design (heldAfterFault says why nothing is lost)
    std::function<void(World&)> retry = nullptr; // the same action once the fault is gone, where it is not `run` again
    // Part of its writes is made on a connection and thread of its own (a list's address keys
    // made at its open, a list copied under a new name): the calls of every thread count.
    bool everyThread = false;
};

// After a close whose writes failed: nothing is lost. The lock that stays names this run, which is
// gone by the next start, where the list is offered for recovery with its backup (or the release
// went in and only the log's sync after it failed); no list is open any more.
void HeldAfterAFailedClose(World& w, const QString&, const QString& before)
{
    const QString lock = w.conn.Scalar("SELECT LockedBy FROM RecipientsLists").toString();
    if (!lock.isEmpty()) {
        EXPECT_EQ(w.Snapshot(), before);
        EXPECT_EQ(lock, w.store.LockText());
    }
    EXPECT_TRUE(w.store.TableName().isEmpty());
}

void ArmFor(const Row& r, FaultOp op, int nth, int code)
{
    if (r.everyThread)
        FaultVfs::ArmInEveryThread(op, nth, code);
    else
        FaultVfs::Arm(op, nth, code);
}

// Ends a bulk the way the import's run does, also after a failure.
void RunBulk(World& w, const std::function<void()>& rows)
{
    w.store.BeginBulkInsert([](const QStringList& values) { ADD_FAILURE() << "row refused: " << values.join(';').toStdString(); });
    try {
        rows();
    } catch (...) {
        try {
            w.store.EndBulkInsert();
        } catch (...) {
            // the first failure is the one told
        }
        throw;
    }
    w.store.EndBulkInsert();
}

// The list open before is open after, with its rows readable.
void StillOpen(World& w, const QString& table)
{
    EXPECT_EQ(w.store.TableName(), table) << "another list is open than the one the message leaves open";
    if (table.isEmpty())
        return;
    // With the rollback journal a commit that failed half-way leaves the database to be rolled
    // back by the next read, which a disk that refuses every write does not allow: the list is
    // shown again at the next read once the fault is gone (the grid's retry).
    if (!w.store.DataSet().Active())
        w.store.Requery();
    EXPECT_TRUE(w.store.DataSet().Active()) << "the list is not shown";
    EXPECT_EQ(w.store.DataSet().RecordCount(), w.Count(table));
}

// After an import, also one that stopped at a failure, the window shows the list anew (its
// grid reopens): the rows the bulk committed in its pieces before the failure are shown.
void ShownAfterImport(World& w, const QString& table)
{
    w.store.Requery();
    StillOpen(w, table);
}

const QList<Row>& WritingRows()
{
    static const QList<Row> rows = {
        // ---- the life cycle
        {"NewUnsavedList", "Neu (ungespeicherte Liste mit Zeilen)", OpenUnsaved, [](World& w) { w.store.NewUnsavedList(); }, nullptr,
         [](World& w) { EXPECT_EQ(w.Count("temp4711"), 0); }},
        {"NewUnsavedList", "Neu (gespeicherte Liste offen)", [](World& w) { OpenCustomers(w, 12); }, [](World& w) { w.store.NewUnsavedList(); },
         nullptr,
         [](World& w) {
             EXPECT_EQ(w.store.TableName(), "temp4711");
             EXPECT_EQ(w.conn.Scalar("SELECT LockedBy FROM RecipientsLists").toString(), "");
             EXPECT_FALSE(w.conn.TableExists("Undo_RL1"));
         }},
        {"OpenStoredList;PrepareEmailKeyInBackground;StartUndo", "Öffnen einer Liste (ungespeicherte offen)",
         [](World& w) {
             MakeList(w, "Kunden", 12);
             OpenUnsaved(w);
         },
         [](World& w) { w.store.OpenStoredList("Kunden"); }, nullptr,
         [](World& w) {
             EXPECT_EQ(w.store.OpenListName(), "Kunden");
             EXPECT_FALSE(w.conn.TableExists("temp4711"));
         }},
        {"OpenStoredList", "Öffnen einer Liste (andere gespeicherte offen)",
         [](World& w) {
             MakeList(w, "Kunden", 12);
             MakeList(w, "Alt", 5, "a");
             ASSERT_TRUE(w.store.OpenStoredList("Alt"));
         },
         [](World& w) { w.store.OpenStoredList("Kunden"); }, nullptr,
         [](World& w) {
             EXPECT_EQ(w.store.OpenListName(), "Kunden");
             EXPECT_EQ(w.conn.Scalar("SELECT LockedBy FROM RecipientsLists WHERE Name = 'Alt'").toString(), "");
             EXPECT_FALSE(w.conn.TableExists("Undo_RL2"));
             EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM RL1 WHERE _EmailKey IS NULL").toLongLong(), 0) << "the address keys were made";
         }},
        {"OpenStoredList;LockAndBackupList", "Wiederherstellen verworfen (Nein)",
         [](World& w) {
             MakeList(w, "Kunden", 12);
             w.store.CopyTable("RL1", "Backup_RL1", true);
             w.conn.Execute("DELETE FROM RL1 WHERE _ID > 6");
             w.conn.Execute("UPDATE RecipientsLists SET LockedBy = ?", {DeadLock()});
             OpenUnsaved(w);
         },
         [](World& w) {
             w.prompts.answers = {TAnswer::No};
             w.store.OpenStoredList("Kunden");
         },
         nullptr,
         [](World& w) {
             EXPECT_EQ(w.store.OpenListName(), "Kunden");
             EXPECT_EQ(w.Count("RL1"), 12) << "the state of the last open came back";
         }},
        {"DeleteList;DropUndo", "Löschen (gespeicherte Liste offen, keine darüber)", [](World& w) { OpenCustomers(w, 12); },
         [](World& w) {
             w.prompts.answers = {TAnswer::Ok};
             QString nowOpen;
             w.store.DeleteList("Kunden", nowOpen);
         },
         nullptr,
         [](World& w) {
             EXPECT_FALSE(w.store.ListExists("Kunden"));
             EXPECT_FALSE(w.conn.TableExists("RL1"));
             EXPECT_EQ(w.store.TableName(), "temp4711");
         }},
        {"DeleteList", "Löschen (gespeicherte Liste offen, eine darüber)",
         [](World& w) {
             MakeList(w, "Alt", 5, "a");
             OpenCustomers(w, 12);
         },
         [](World& w) {
             w.prompts.answers = {TAnswer::Ok};
             QString nowOpen;
             w.store.DeleteList("Kunden", nowOpen);
         },
         [](World& w, const QString& message, const QString& before) {
             if (message.contains("wurde gelöscht, die Liste \"Alt\" konnte aber nicht geöffnet werden")) {
                 // Exactly what it says: gone, and the new unsaved list in its place.
                 EXPECT_FALSE(w.store.ListExists("Kunden"));
                 EXPECT_FALSE(w.conn.TableExists("RL2"));
                 StillOpen(w, "temp4711");
                 EXPECT_EQ(w.conn.Scalar("SELECT LockedBy FROM RecipientsLists WHERE Name = 'Alt'").toString(), "");
             } else {
                 EXPECT_EQ(w.Snapshot(), before);
                 StillOpen(w, "RL2");
             }
         },
         [](World& w) {
             EXPECT_FALSE(w.store.ListExists("Kunden"));
             EXPECT_EQ(w.store.OpenListName(), "Alt");
         },
         false, false,
         [](World& w) {
             // What failed again: the delete, or the opening of the list above when the list is gone.
             if (!w.store.ListExists("Kunden")) {
                 w.store.OpenStoredList("Alt");
                 return;
             }
             w.prompts.answers = {TAnswer::Ok};
             QString nowOpen;
             w.store.DeleteList("Kunden", nowOpen);
         }},
        {"DeleteList", "Löschen (ungespeicherte Liste: verwerfen)", OpenUnsaved,
         [](World& w) {
             w.prompts.answers = {TAnswer::Ok};
             QString nowOpen;
             w.store.DeleteList("", nowOpen);
         },
         nullptr, [](World& w) { EXPECT_EQ(w.Count("temp4711"), 0); }},
        {"DiscardListChanges;ApplyUndo", "Verwerfen",
         [](World& w) {
             OpenCustomers(w, 12);
             w.conn.Execute("DELETE FROM RL1 WHERE _ID > 3");
             w.store.Requery();
         },
         [](World& w) { w.store.DiscardListChanges("RL1"); }, nullptr, [](World& w) { EXPECT_EQ(w.Count("RL1"), 12); }},
        {"AskSaveList", "Speichern? Nein (gespeicherte Liste)",
         [](World& w) {
             OpenCustomers(w, 12);
             w.conn.Execute("DELETE FROM RL1 WHERE _ID > 3");
             w.store.Requery();
         },
         [](World& w) {
             w.prompts.answers = {TAnswer::No};
             w.store.AskSaveList("Kunden", true);
         },
         nullptr, [](World& w) { EXPECT_EQ(w.Count("RL1"), 12); }},
        {"AskSaveList;SaveList", "Speichern? Ja (ungespeicherte Liste mit Namen)", OpenUnsaved,
         [](World& w) {
             w.prompts.answers = {TAnswer::Yes};
             w.store.AskSaveList("Neue Liste", true);
         },
         nullptr, [](World& w) { EXPECT_EQ(w.store.OpenListName(), "Neue Liste"); }},
        {"SaveList", "Speichern (ungespeicherte Liste, neuer Name)",
         [](World& w) {
             w.store.NewUnsavedList();
             for (int i = 1; i <= 30; ++i)
                 ASSERT_TRUE(w.store.InsertRow({"0", QString("u%1@x.de").arg(i)}));
             w.store.Requery();
         },
         [](World& w) { w.store.SaveList("Neue Liste"); }, nullptr,
         [](World& w) {
             EXPECT_EQ(w.store.OpenListName(), "Neue Liste");
             EXPECT_EQ(w.Count(w.store.TableName()), 30);
         }},
        {"SaveList;RefreshListBackup", "Speichern (gespeicherte Liste, eigener Name)",
         [](World& w) {
             OpenCustomers(w, 12);
             w.conn.Execute("DELETE FROM RL1 WHERE _ID > 3");
             w.store.Requery();
         },
         [](World& w) { w.store.SaveList("Kunden"); }, nullptr,
         [](World& w) {
             // The backup starts anew from the saved state: nothing kept yet.
             EXPECT_EQ(w.Count("Undo_RL1"), 1);
             EXPECT_EQ(w.conn.Scalar("SELECT max(_ID) FROM RL1").toLongLong(), 3);
         },
         false, false, nullptr, true},
        {"SaveList", "Speichern unter dem Namen einer anderen Liste (ersetzen)",
         [](World& w) {
             MakeList(w, "Alt", 5, "a");
             OpenUnsaved(w);
         },
         [](World& w) {
             w.prompts.answers = {TAnswer::Yes};
             w.store.SaveList("Alt");
         },
         nullptr,
         [](World& w) {
             EXPECT_EQ(w.store.OpenListName(), "Alt");
             EXPECT_EQ(w.Count("RL1"), 3);
         }},
        {"SaveList", "Speichern unter neuem Namen (gespeicherte Liste)",
         [](World& w) {
             OpenCustomers(w, 12);
             w.conn.Execute("DELETE FROM RL1 WHERE _ID > 3");
             w.store.Requery();
         },
         [](World& w) { w.store.SaveList("Kopie"); },
         [](World& w, const QString&, const QString& before) {
             // Nothing stored, nothing lost. The copy made for the new list is dropped again, unless
             // the database refuses that too: then it stays beside the list (a start after the list
             // is let go removes it) and is no list of the user's.
             QString now = w.Snapshot();
             now.remove(QRegularExpression("\nqly_copy_RL1[^\n]*"));
             EXPECT_EQ(now, before);
             StillOpen(w, "RL1");
         },
         [](World& w) {
             EXPECT_EQ(w.store.OpenListName(), "Kopie");
             EXPECT_EQ(w.Count("RL1"), 12) << "the old list is back at its last open";
         }},
        {"RefreshListBackup", "Sicherung erneuern (auf einem eigenen Thread)", [](World& w) {
             OpenCustomers(w, 12);
             w.conn.Execute("UPDATE RL1 SET \"Last Name\" = 'x' WHERE _ID < 4");
         },
         [](World& w) { w.store.RefreshListBackup("RL1"); }, nullptr, [](World& w) { EXPECT_EQ(w.Count("Undo_RL1"), 1); },
         false, false, nullptr, true},
        {"ClearUndo", "Sicherung erneuern (auf der Verbindung des Fensters)", [](World& w) {
             OpenCustomers(w, 12);
             w.conn.Execute("UPDATE RL1 SET \"Last Name\" = 'x' WHERE _ID < 4");
         },
         [](World& w) { w.store.ClearUndo("RL1"); }, nullptr, [](World& w) { EXPECT_EQ(w.Count("Undo_RL1"), 1); }},
        {"LockAndBackupList", "Sperren und sichern (nicht offen)", [](World& w) { MakeList(w, "Kunden", 12); },
         [](World& w) { w.store.LockAndBackupList("RL1"); }, nullptr,
         [](World& w) { EXPECT_EQ(w.conn.Scalar("SELECT LockedBy FROM RecipientsLists").toString(), w.store.LockText()); }},
        {"SetUnsavedListAside", "Ungespeicherte Liste beiseitelegen", OpenUnsaved,
         [](World& w) { w.store.SetUnsavedListAside("Kept_1"); }, nullptr,
         [](World& w) {
             EXPECT_EQ(w.Count("Kept_1"), 3);
             EXPECT_TRUE(w.store.TableName().isEmpty());
         }},
        {"TakeUnsavedListFrom", "Beiseitegelegte Liste zurücknehmen",
         [](World& w) {
             OpenUnsaved(w);
             w.store.SetUnsavedListAside("Kept_1");
             OpenUnsaved(w);
         },
         [](World& w) { w.store.TakeUnsavedListFrom("Kept_1"); }, nullptr,
         [](World& w) {
             EXPECT_FALSE(w.conn.TableExists("Kept_1"));
             EXPECT_EQ(w.Count("temp4711"), 3);
         }},
        {"CloseList", "Liste schließen (Ende des Programms)", [](World& w) { OpenCustomers(w, 12); }, [](World& w) { w.store.CloseList(); },
         HeldAfterAFailedClose,
         [](World& w) { EXPECT_EQ(w.conn.Scalar("SELECT LockedBy FROM RecipientsLists").toString(), ""); }, false, true,
         [](World& w) {
             // The next open takes the lock this run left and the close releases it.
             ASSERT_TRUE(w.store.OpenStoredList("Kunden"));
             w.store.CloseList();
         }},
        // The window's close: a long list is let go on the list work thread. Nothing is told and
        // nothing is lost: a lock that stays names this run, which is gone by the next start, where
        // the list is offered for recovery with its backup; an unsaved list's table that stays is
        // set aside by the next start as a gone run's.
        {"CloseListWaiting", "Liste schließen (Fenster, kurze Liste)", [](World& w) { OpenCustomers(w, 12); },
         [](World& w) { w.store.CloseListWaiting(); },
         HeldAfterAFailedClose,
         [](World& w) {
             EXPECT_EQ(w.conn.Scalar("SELECT LockedBy FROM RecipientsLists").toString(), "");
             EXPECT_FALSE(w.conn.TableExists("Undo_RL1"));
             EXPECT_TRUE(w.store.TableName().isEmpty());
         },
         false, true,
         [](World& w) {
             ASSERT_TRUE(w.store.OpenStoredList("Kunden"));
             w.store.CloseListWaiting();
         }},
        {"CloseListWaiting", "Liste schließen (Fenster, lange gespeicherte Liste, auf einem eigenen Thread)", OpenLongChangedCustomers,
         [](World& w) { w.store.CloseListWaiting(); },
         [](World& w, const QString&, const QString& before) {
             // Lock and backup go together or stay together.
             const QString lock = w.conn.Scalar("SELECT LockedBy FROM RecipientsLists").toString();
             if (!lock.isEmpty()) {
                 EXPECT_EQ(w.Snapshot(), before);
                 EXPECT_EQ(lock, w.store.LockText());
             } else {
                 EXPECT_FALSE(w.conn.TableExists("Undo_RL1")) << "the lock went without the backup";
             }
             EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM RL1 WHERE \"Last Name\" = 'geändert'").toLongLong(),
                       12 + recipients::StatusBatchSize + 300);
             EXPECT_TRUE(w.store.TableName().isEmpty());
         },
         [](World& w) {
             EXPECT_EQ(w.conn.Scalar("SELECT LockedBy FROM RecipientsLists").toString(), "");
             EXPECT_FALSE(w.conn.TableExists("Undo_RL1"));
             EXPECT_EQ(w.Count("RL1"), 12 + recipients::StatusBatchSize + 300);
             EXPECT_TRUE(w.store.TableName().isEmpty());
         },
         false, true,
         [](World& w) {
             // The next open takes the lock this run left and the close lets it go.
             ASSERT_TRUE(w.store.OpenStoredList("Kunden"));
             w.store.CloseListWaiting();
         },
         true},
        {"CloseListWaiting", "Liste schließen (Fenster, lange ungespeicherte Liste, auf einem eigenen Thread)", OpenLongUnsaved,
         [](World& w) { w.store.CloseListWaiting(); },
         [](World& w, const QString&, const QString& before) {
             if (w.conn.TableExists("temp4711")) {
                 EXPECT_EQ(w.Snapshot(), before);
             }
             EXPECT_TRUE(w.store.TableName().isEmpty());
         },
         [](World& w) {
             EXPECT_FALSE(w.conn.TableExists("temp4711"));
             EXPECT_TRUE(w.store.TableName().isEmpty());
         },
         false, true,
         [](World& w) {
             if (!w.conn.TableExists("temp4711"))
                 return;
             w.store.OpenList(w.store.TEMP);
             w.store.CloseListWaiting();
         },
         true},
        // A kept list declined: its table and its entry go in one transaction on the list work
        // thread, or neither; the list open stays open.
        {"DropListTable", "Beiseitegelegte Liste verwerfen (auf einem eigenen Thread)",
         [](World& w) {
             OpenLongUnsaved(w);
             w.store.SetUnsavedListAside("Kept_1");
             w.conn.Execute("CREATE TABLE KeptEntries (ID INTEGER PRIMARY KEY, ListTable TEXT)");
             w.conn.Execute("INSERT INTO KeptEntries VALUES (1, 'Kept_1'), (2, 'Kept_2')");
             OpenUnsaved(w);
         },
         [](World& w) {
             w.store.DropListTable("Kept_1", [](db::Connection& c) { c.Execute("DELETE FROM KeptEntries WHERE ID = 1"); });
         },
         nullptr,
         [](World& w) {
             EXPECT_FALSE(w.conn.TableExists("Kept_1"));
             EXPECT_EQ(w.conn.Scalar("SELECT group_concat(ListTable) FROM KeptEntries").toString(), "Kept_2");
             StillOpen(w, "temp4711");
             EXPECT_EQ(w.Count("temp4711"), 3);
         },
         false, false, nullptr, true},
        {"RemoveOrphanTables", "Überreste anderer Läufe entfernen",
         [](World& w) {
             MakeList(w, "Kunden", 12);
             w.store.CopyTable("RL1", "Backup_RL1", true);
             w.store.MarkRunAlive(w.File("qly.db"));
         },
         [](World& w) { w.store.RemoveOrphanTables(); },
         [](World& w, const QString&, const QString& before) {
             // A backup of a list nobody holds that stays is removed at the next start (or it went
             // and only the log's sync after it failed).
             if (w.conn.TableExists("Backup_RL1")) {
                 EXPECT_EQ(w.Snapshot(), before);
             }
         },
         [](World& w) { EXPECT_FALSE(w.conn.TableExists("Backup_RL1")); }, false, true, nullptr},
        // ---- columns
        {"AddColumn", "Spalte hinzufügen", [](World& w) { OpenCustomers(w, 12); }, [](World& w) { w.store.AddColumn("Firma"); }, nullptr,
         [](World& w) { EXPECT_TRUE(w.conn.ColumnNames("RL1").contains("Firma")); }},
        {"RenameColumn", "Spalte umbenennen",
         [](World& w) {
             OpenCustomers(w, 12);
             ASSERT_TRUE(w.store.AddColumn("Firma"));
             w.conn.Execute("UPDATE RL1 SET Firma = 'ACME'");
             w.store.Requery();
         },
         [](World& w) { w.store.RenameColumn("Firma", "Unternehmen"); }, nullptr,
         [](World& w) { EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM RL1 WHERE Unternehmen = 'ACME'").toInt(), 12); }},
        {"DropColumn", "Spalte entfernen",
         [](World& w) {
             OpenCustomers(w, 12);
             ASSERT_TRUE(w.store.AddColumn("Firma"));
         },
         [](World& w) { w.store.DropColumn("Firma"); }, nullptr, [](World& w) { EXPECT_FALSE(w.conn.ColumnNames("RL1").contains("Firma")); }},
        // ---- rows and status
        {"InsertRow", "Neue Reihe", [](World& w) { OpenCustomers(w, 12); }, [](World& w) { w.store.InsertRow({"0", "neu@x.de", "N"}); },
         nullptr, [](World& w) { EXPECT_EQ(w.Count("RL1"), 13); }},
        {"AddImportedRow", "Eine importierte Zeile", [](World& w) { OpenCustomers(w, 12); },
         [](World& w) {
             QStringList row{"neu@x.de", "N", "V"};
             w.store.AddImportedRow(row);
         },
         nullptr, [](World& w) { EXPECT_EQ(w.Count("RL1"), 13); }},
        {"BeginBulkInsert;EndBulkInsert;BulkPiece;IsDuplicate", "Import (Zeilen übernehmen, Duplikate prüfen)", OpenUnsaved,
         [](World& w) {
             RunBulk(w, [&] {
                 for (int i = 1; i <= kFileRows; ++i) {
                     QStringList row{QString("i%1@x.de").arg(i), "Müller", "Jörg"};
                     if (!w.store.IsDuplicate("Email", row[0]))
                         w.store.AddImportedRow(row);
                 }
             });
         },
         [](World& w, const QString&, const QString&) {
             // The rows that went in are the first of the run, in order, after the three the
             // list held; nothing half-written.
             const qint64 rows = w.Count("temp4711") - 3;
             EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM temp4711 WHERE Email = 'i' || (_ID - 3) || '@x.de'").toLongLong(), rows);
             EXPECT_EQ(w.store.BulkCommittedRows(), rows);
             ShownAfterImport(w, "temp4711");
         },
         [](World& w) {
             EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM temp4711 WHERE Email = ?", {QString("i%1@x.de").arg(kFileRows)}).toLongLong(), 1);
             EXPECT_EQ(w.Count("temp4711"), 3 + kFileRows);
         }},
        {"AddImportedUtf8Row", "Eine importierte Zeile (UTF-8)", [](World& w) { OpenCustomers(w, 12); },
         [](World& w) {
             const QByteArrayView row[] = {"neu@x.de", "N", "V"};
             w.store.AddImportedUtf8Row(row, 3);
         },
         nullptr, [](World& w) { EXPECT_EQ(w.Count("RL1"), 13); }},
        {"BeginBulkInsert;EndBulkInsert;BulkPiece;ExpectBulkRows;IsDuplicateEmailUtf8;AddImportedUtf8Row",
         "Import in UTF-8 (Zeilen übernehmen, Duplikate prüfen)", OpenUnsaved,
         [](World& w) {
             RunBulk(w, [&] {
                 w.store.ExpectBulkRows(kFileRows);
                 for (int i = 1; i <= kFileRows; ++i) {
                     const QByteArray email = QString("i%1@x.de").arg(i).toUtf8();
                     const QByteArrayView row[] = {email, "M\xC3\xBCller", "J\xC3\xB6rg"};
                     if (!w.store.IsDuplicateEmailUtf8(email))
                         w.store.AddImportedUtf8Row(row, 3);
                 }
             });
         },
         [](World& w, const QString&, const QString&) {
             const qint64 rows = w.Count("temp4711") - 3;
             EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM temp4711 WHERE Email = 'i' || (_ID - 3) || '@x.de'").toLongLong(), rows);
             EXPECT_EQ(w.store.BulkCommittedRows(), rows);
             ShownAfterImport(w, "temp4711");
         },
         [](World& w) {
             EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM temp4711 WHERE Email = ?", {QString("i%1@x.de").arg(kFileRows)}).toLongLong(), 1);
             EXPECT_EQ(w.Count("temp4711"), 3 + kFileRows);
         }},
        {"BeginBulkInsert;EndBulkInsert;BulkPiece;IsDuplicateEmailUtf8;AddImportedUtf8Row",
         "Import in UTF-8 mit Duplikatprüfung (Liste ohne Adressschlüssel)", [](World& w) { OpenCustomersWithoutKeys(w, 12); },
         [](World& w) {
             RunBulk(w, [&] {
                 for (int i = 1; i <= 40; ++i) {
                     const QByteArray email = i % 4 == 0 ? QByteArray("K1@X.DE") : QString("i%1@x.de").arg(i).toUtf8();
                     const QByteArrayView row[] = {email, "M\xC3\xBCller", "J\xC3\xB6rg"};
                     if (!w.store.IsDuplicateEmailUtf8(email))
                         w.store.AddImportedUtf8Row(row, 3);
                 }
             });
         },
         [](World& w, const QString&, const QString&) {
             const qint64 rows = w.Count("RL1") - 12;
             EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM RL1 WHERE _ID > 12 AND Email LIKE 'i%'").toLongLong(), rows);
             ShownAfterImport(w, "RL1");
         },
         [](World& w) { EXPECT_EQ(w.Count("RL1"), 12 + 30); }},
        {"DeleteRows", "Dubletten entfernen (Zeilen löschen)", [](World& w) { OpenCustomers(w, 90); },
         [](World& w) { w.store.DeleteRows(Ids(w, "WHERE _ID % 3 = 0")); }, nullptr, [](World& w) { EXPECT_EQ(w.Count("RL1"), 60); }},
        // More rows than one statement takes: with the write-ahead log the commit leaves the
        // log's copy into the database to a thread; a failure leaves the list and the
        // connection's checkpoint setting as they were.
        {"DeleteRows", "Dubletten entfernen (viele Zeilen)", [](World& w) { OpenCustomers(w, 3 * (recipients::StatusBatchSize + 300)); },
         [](World& w) { w.store.DeleteRows(Ids(w, "WHERE _ID % 3 <> 0")); },
         [](World& w, const QString&, const QString& before) {
             EXPECT_EQ(w.Snapshot(), before) << "the database changed though the action failed";
             EXPECT_EQ(w.conn.Scalar("PRAGMA wal_autocheckpoint").toLongLong(), 1000);
             StillOpen(w, "RL1");
         },
         [](World& w) {
             EXPECT_EQ(w.Count("RL1"), recipients::StatusBatchSize + 300);
             EXPECT_EQ(w.conn.Scalar("PRAGMA wal_autocheckpoint").toLongLong(), 1000);
             EXPECT_EQ(w.store.DataSet().RecordCount(), recipients::StatusBatchSize + 300);
         }},
        {"SetStatusOfIds", "Versandstatus setzen", [](World& w) { OpenCustomers(w, 90); },
         [](World& w) { w.store.SetStatusOfIds(Ids(w, ""), 2); }, nullptr,
         [](World& w) { EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM RL1 WHERE Status = 2").toLongLong(), 90); }},
        {"SetStatusOfIds", "Versandstatus setzen (viele Zeilen, auf einem eigenen Thread)",
         [](World& w) { OpenCustomers(w, recipients::StatusBatchSize + 300); },
         [](World& w) { w.store.SetStatusOfIds(Ids(w, ""), 2); }, nullptr,
         [](World& w) {
             EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM RL1 WHERE Status = 2").toLongLong(), recipients::StatusBatchSize + 300);
             EXPECT_EQ(w.store.DataSet().FieldByName("Status")->AsInteger(), 2);
         },
         false, false, nullptr, true},
        {"MarkAllSentAsUnsent", "Alle gesendet als zu senden", [](World& w) { OpenCustomers(w, 40); },
         [](World& w) { w.store.MarkAllSentAsUnsent(); }, nullptr,
         [](World& w) { EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM RL1 WHERE Status = 1").toLongLong(), 0); }},
        {"MarkAllBlockedAsUnsent", "Alle blockiert als zu senden",
         [](World& w) {
             OpenCustomers(w, 40);
             w.conn.Execute("UPDATE RL1 SET Status = 2 WHERE _ID % 5 = 0");
         },
         [](World& w) { w.store.MarkAllBlockedAsUnsent(); }, nullptr,
         [](World& w) { EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM RL1 WHERE Status = 2").toLongLong(), 0); }},
        {"MarkAllAsBlocked", "Alle als blockiert markieren", [](World& w) { OpenCustomers(w, 40); },
         [](World& w) { w.store.MarkAllAsBlocked(); }, nullptr,
         [](World& w) { EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM RL1 WHERE Status <> 2").toLongLong(), 0); }},
        {"RemoveEmptyAddresses", "Leere E-Mail Adressen entfernen",
         [](World& w) {
             OpenCustomers(w, 40);
             w.conn.Execute("UPDATE RL1 SET Email = '' WHERE _ID % 7 = 0");
         },
         [](World& w) { w.store.RemoveEmptyAddresses(); }, nullptr, [](World& w) { EXPECT_EQ(w.Count("RL1"), 35); }},
        {"RemoveInvalidAddresses", "Ungültige E-Mail Adressen entfernen",
         [](World& w) {
             OpenCustomers(w, 40);
             w.conn.Execute("UPDATE RL1 SET Email = 'kein' WHERE _ID % 7 = 0");
         },
         [](World& w) { w.store.RemoveInvalidAddresses(); }, nullptr, [](World& w) { EXPECT_EQ(w.Count("RL1"), 35); }},
        {"PostPendingEdit", "Zelle bearbeiten und verlassen",
         [](World& w) {
             OpenCustomers(w, 30);
             auto& ds = w.store.DataSet();
             ds.First();
             ds.Next();
             ds.Edit();
             ds.FieldByName("Last Name")->SetAsString("Neuer Name");
         },
         [](World& w) { w.store.PostPendingEdit(); },
         [](World& w, const QString&, const QString&) {
             // Not stored, and not lost: the edit is still pending with the typed value.
             EXPECT_TRUE(w.store.DataSet().State() == db::dsEdit);
             EXPECT_EQ(w.store.DataSet().FieldByName("Last Name")->AsString(), "Neuer Name");
         },
         [](World& w) { EXPECT_EQ(w.conn.Scalar("SELECT \"Last Name\" FROM RL1 WHERE _ID = 2").toString(), "Neuer Name"); }, true, false, nullptr},
        // Their table is a temporary one of the connection, but filling it takes the database's
        // write lock.
        {"FindDuplicates;DuplicatesAfterDelete;ForgetDuplicates", "Duplikate suchen", [](World& w) { OpenCustomers(w, 30); },
         [](World& w) {
             using S = recipients::TRecipientListStore;
             const recipients::TDuplicateRows found = S::FindDuplicates(w.conn, "RL1");
             (void)S::DuplicatesAfterDelete(w.conn, "RL1", found, {}, 0);
             S::ForgetDuplicates(w.conn);
         },
         nullptr, [](World& w) { EXPECT_EQ(w.Count("RL1"), 30); }},
        // ---- lists of an older program, without their address keys
        {"OpenStoredList;PrepareEmailKeyInBackground", "Öffnen einer Liste ohne Adressschlüssel",
         [](World& w) {
             StripAddressKey(w, MakeList(w, "Kunden", 12));
             OpenUnsaved(w);
         },
         [](World& w) { w.store.OpenStoredList("Kunden"); }, nullptr,
         [](World& w) {
             EXPECT_EQ(w.store.OpenListName(), "Kunden");
             EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM RL1 WHERE _EmailKey IS NULL").toLongLong(), 0) << "the address keys were made";
         },
         false, false, nullptr, true},
        {"PrepareDuplicateTest", "Duplikatprüfung vorbereiten (Liste ohne Adressschlüssel)",
         [](World& w) { OpenCustomersWithoutKeys(w, 12); },
         [](World& w) { w.store.PrepareDuplicateTest(); }, nullptr,
         [](World& w) {
             StillOpen(w, "RL1");
             EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM RL1 WHERE _EmailKey IS NULL").toLongLong(), 0) << "the address keys were made";
         },
         false, false, nullptr, true},
        {"SaveList", "Speichern (Liste ohne Adressschlüssel, eigener Name)",
         [](World& w) {
             OpenCustomersWithoutKeys(w, 12);
             w.conn.Execute("DELETE FROM RL1 WHERE _ID > 3");
             w.store.Requery();
         },
         [](World& w) { w.store.SaveList("Kunden"); }, nullptr,
         [](World& w) { EXPECT_EQ(w.conn.Scalar("SELECT max(_ID) FROM RL1").toLongLong(), 3); },
         false, false, nullptr, true},
        {"SaveList", "Speichern unter neuem Namen (Liste ohne Adressschlüssel)", [](World& w) { OpenCustomersWithoutKeys(w, 12); },
         [](World& w) { w.store.SaveList("Kopie"); },
         [](World& w, const QString&, const QString& before) {
             // As for a list with its keys: the copy made for the new list may stay beside it when
             // the database refuses its drop too (a start after the list is let go removes it).
             QString now = w.Snapshot();
             now.remove(QRegularExpression("\nqly_copy_RL1[^\n]*"));
             EXPECT_EQ(now, before);
             StillOpen(w, "RL1");
         },
         [](World& w) {
             EXPECT_EQ(w.store.OpenListName(), "Kopie");
             EXPECT_EQ(w.Count(w.store.TableName()), 12);
         },
         false, false, nullptr, true},
        {"FindDuplicates;DuplicatesAfterDelete;ForgetDuplicates", "Duplikate suchen (Liste ohne Adressschlüssel)",
         [](World& w) { OpenCustomersWithoutKeys(w, 30); },
         [](World& w) {
             using S = recipients::TRecipientListStore;
             const recipients::TDuplicateRows found = S::FindDuplicates(w.conn, "RL1");
             (void)S::DuplicatesAfterDelete(w.conn, "RL1", found, {}, 0);
             S::ForgetDuplicates(w.conn);
         },
         nullptr, [](World& w) { EXPECT_EQ(w.Count("RL1"), 30); }},
        {"BeginBulkInsert;EndBulkInsert;BulkPiece;IsDuplicate", "Import mit Duplikatprüfung (Liste ohne Adressschlüssel)",
         [](World& w) { OpenCustomersWithoutKeys(w, 12); },
         [](World& w) {
             RunBulk(w, [&] {
                 for (int i = 1; i <= 40; ++i) {
                     // (every fourth address is one the list holds already, written otherwise)
                     QStringList row{i % 4 == 0 ? QString("K1@X.DE") : QString("i%1@x.de").arg(i), "Müller", "Jörg"};
                     if (!w.store.IsDuplicate("Email", row[0]))
                         w.store.AddImportedRow(row);
                 }
             });
         },
         [](World& w, const QString&, const QString&) {
             // What went in is the beginning of the run, without the list's own addresses.
             const qint64 rows = w.Count("RL1") - 12;
             EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM RL1 WHERE _ID > 12 AND Email LIKE 'i%'").toLongLong(), rows);
             ShownAfterImport(w, "RL1");
         },
         [](World& w) { EXPECT_EQ(w.Count("RL1"), 12 + 30); }},
        // ---- list files
        {"LoadFromFile", "Listendatei laden",
         [](World& w) {
             OpenUnsaved(w);
             QByteArray bytes = "Status;Email;Last Name;First Name;Ort;\r\n";
             for (int i = 1; i <= kFileRows; ++i)
                 bytes += "0;p" + QByteArray::number(i) + "@x.de;Müller;Jörg;Köln Ehrenfeld " + QByteArray::number(i) + ";\r\n";
             qlytest::writeFileBytes(w.File("liste.csv"), bytes);
         },
         [](World& w) { w.store.LoadFromFile(w.File("liste.csv")); },
         [](World& w, const QString& message, const QString& before) {
             // The rows the message names, the first of the file in their order, and no others;
             // a load that stored nothing left the list as it was.
             EXPECT_TRUE(message.startsWith("Die Empfängerliste wurde nicht vollständig geladen. ") ||
                         message.startsWith("Die Empfängerliste wurde nicht geladen. "))
                 << message.toStdString();
             const QRegularExpressionMatch m =
                 QRegularExpression("Es wurde kein Eintrag gespeichert|(\\d+) Eintr(ag|äge) wurden? gespeichert, die übrigen nicht")
                     .match(message);
             if (message.contains("nicht vollständig")) {
                 EXPECT_TRUE(m.hasMatch()) << "the message does not say how many rows are stored: " << message.toStdString();
                 const qint64 stored = m.hasMatch() ? m.captured(1).toLongLong() : 0;
                 EXPECT_EQ(w.Count("temp4711"), stored) << message.toStdString();
                 EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM temp4711 WHERE Email = 'p' || _ID || '@x.de'").toLongLong(), stored);
                 EXPECT_EQ(w.store.TableName(), "temp4711");
             } else if (w.conn.TableExists("temp4711") && w.conn.ColumnNames("temp4711").contains("Ort")) {
                 EXPECT_EQ(w.Count("temp4711"), 0) << message.toStdString();
             } else {
                 EXPECT_EQ(w.Snapshot(), before);
                 StillOpen(w, "temp4711");
             }
         },
         [](World& w) {
             EXPECT_EQ(w.Count("temp4711"), kFileRows);
             EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM temp4711 WHERE Email = 'p' || _ID || '@x.de'").toLongLong(), kFileRows);
         }},
        // ---- tables
        {"CreateListTable;CreateListEntry", "Liste anlegen", nullptr, [](World& w) { w.store.CreateListTable("Neu"); }, nullptr,
         [](World& w) { EXPECT_TRUE(w.conn.TableExists("RL1")); }},
        {"CreateListTableWithColumns;AddTextColumn", "Liste mit Spalten anlegen", nullptr,
         [](World& w) { w.store.CreateListTableWithColumns(w.store.TEMP, {"Ort", "Firma"}); }, nullptr,
         [](World& w) { EXPECT_TRUE(w.conn.ColumnNames("temp4711").contains("Firma")); }},
        {"CopyTable", "Liste kopieren", [](World& w) { MakeList(w, "Kunden", 30); }, [](World& w) { w.store.CopyTable("RL1", "Kopie"); },
         nullptr, [](World& w) { EXPECT_EQ(w.Count("Kopie"), 30); }},
        // (The list's rows were written without their address keys, as by an older program.)
        {"OpenList", "Liste ohne Adressschlüssel öffnen",
         [](World& w) {
             MakeList(w, "Kunden", 12);
             OpenUnsaved(w);
         },
         [](World& w) { w.store.OpenList("RL1"); }, nullptr, [](World& w) { EXPECT_EQ(w.store.TableName(), "RL1"); }},
        {"EnsureEmailKey;FillEmailKeys", "Adressschlüssel anlegen",
         [](World& w) {
             MakeList(w, "Kunden", 30);
             OpenUnsaved(w);
         },
         [](World& w) { w.store.EnsureEmailKey("RL1"); }, nullptr,
         [](World& w) { EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM RL1 WHERE _EmailKey IS NULL").toLongLong(), 0); }},
    };
    return rows;
}

// The methods that only read, with a call that runs them; they must write nothing.
struct ReadRow {
    QString methods;
    std::function<void(World&)> run;
};

const QList<ReadRow>& ReadingRows()
{
    static const QList<ReadRow> rows = {
        {"TRecipientListStore;Connection;SetPrompts;Prompts;DataSet;TableName;IsUnsavedOpen;SortField;SortDescending;OrderClause;"
         "NoteRefusalTold;EditTypedAgain",
         [](World& w) {
             // The refusal flags of a pending edit touch no database.
             w.store.NoteRefusalTold();
             w.store.EditTypedAgain();
             (void)w.store.Connection();
             w.store.SetPrompts(w.store.Prompts());
             (void)w.store.DataSet();
             (void)w.store.TableName();
             (void)w.store.IsUnsavedOpen();
             (void)w.store.SortField();
             (void)w.store.SortDescending();
             (void)w.store.OrderClause();
         }},
        {"UserName;HostName;LockText;LockUser;IsStaleLock;RefusalText;CanTakeOverLock;ProcessStart",
         [](World& w) {
             using S = recipients::TRecipientListStore;
             const QString lock = w.store.LockText();
             (void)S::UserName();
             (void)S::HostName();
             (void)S::LockUser(lock);
             (void)w.store.IsStaleLock(lock);
             (void)w.store.RefusalText(lock, "Kunden");
             (void)w.store.CanTakeOverLock(lock);
             (void)S::ProcessStart(::getpid());
         }},
        {"MarkRunAlive;OthersOnDatabase", [](World& w) {
             // (A file beside the database, not the database.)
             w.store.MarkRunAlive(w.File("qly.db"));
             (void)w.store.OthersOnDatabase();
         }},
        {"TextColumnDef;IsFixedColumn;ColumnNameProblem;FoldedColumnName;FoldedColumnNames;IsNewColumnName;ColumnRefusal;IsValidAddress;"
         "BulkStopText;BulkCommittedRows;BulkRowsBefore",
         [](World& w) {
             using S = recipients::TRecipientListStore;
             (void)S::TextColumnDef("Ort");
             (void)S::IsFixedColumn("Email");
             (void)w.store.ColumnNameProblem("Ort");
             (void)w.store.ColumnNameProblem("Ort", S::FoldedColumnNames({S::FoldedColumnName(" ORT ")}));
             (void)w.store.IsNewColumnName("Ort");
             (void)S::ColumnRefusal("x");
             (void)S::IsValidAddress("a@x.de");
             (void)S::BulkStopText("x", 1, std::runtime_error("y"));
             (void)w.store.BulkCommittedRows();
             (void)w.store.BulkRowsBefore();
         }},
        {"ListExists;GetListID;GetListNames;ListNameToTable;GetLockedBy;IsLocked;OpenListName;RowCount;HasRows;RowsToSent;GetFieldNames;"
         "ImportColumns;Requery;SortByColumn;ApplyOrder;GotoNextInvalid;ForgetOpenList;CountRowsInBackground;TellUpdateConflict",
         [](World& w) {
             QString lock;
             qint64 rows = 0;
             (void)w.store.CountRowsInBackground(w.store.ListNameToTable("Kunden"), rows);
             (void)w.store.ListExists("Kunden");
             (void)w.store.GetListID("Kunden");
             (void)w.store.GetListNames();
             (void)w.store.ListNameToTable("Kunden");
             (void)w.store.GetLockedBy("Kunden", lock);
             (void)w.store.IsLocked("Kunden");
             (void)w.store.OpenListName();
             (void)w.store.RowCount();
             (void)w.store.HasRows();
             (void)w.store.RowsToSent();
             (void)w.store.GetFieldNames();
             (void)w.store.ImportColumns();
             w.store.Requery();
             w.store.SortByColumn("Email");
             w.store.ApplyOrder("Last Name", true);
             w.store.GotoNextInvalid();
             // A refused post is told; a deleted row has the list read again.
             w.store.TellUpdateConflict(db::EUpdateConflict(QString::fromUtf8(db::kUpdateConflictText)));
             w.store.TellUpdateConflict(db::ERowDeleted(QString::fromUtf8(db::kRowDeletedText)));
             w.store.ForgetOpenList();
         }},
        {"RunMarkProblemText;TempTableOfRun;NeedsEmailKey;EmailKeysTrusted;EmailKeysToMake;RegisterEmailKeySql;MaxListColumns;TooManyColumnsText;ListColumnsSql",
         [](World& w) {
             using S = recipients::TRecipientListStore;
             (void)S::RunMarkProblemText(w.Path(), "x");
             (void)S::TempTableOfRun("qly.db.run-4711");
             (void)S::NeedsEmailKey(w.conn, "RL1");
             (void)S::EmailKeysTrusted(w.conn, "RL1");
             (void)S::EmailKeysToMake(true);
             S::RegisterEmailKeySql(w.conn);
             (void)w.store.MaxListColumns();
             (void)w.store.TooManyColumnsText();
             (void)S::ListColumnsSql(w.conn, "RL1");
         }},
        {"SaveToFile", [](World& w) {
             // (It writes a file the user named, not the database.)
             w.store.SaveToFile(w.File("export.csv"));
         }},
    };
    return rows;
}

// The public methods the store's header declares.
QStringList PublicMethods()
{
    QFile header(QStringLiteral(QLY_SOURCE_DIR "/recipients/RecipientListStore.h"));
    if (!header.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(header.readAll());
    const qsizetype begin = text.indexOf("class TRecipientListStore {");
    const QString body = text.mid(begin, text.indexOf("\n};", begin) - begin);
    QStringList methods;
    bool isPublic = false;
    const QRegularExpression declaration(R"(^\s*(?:static\s+|explicit\s+|virtual\s+)*(?:[\w:<>,\*&]+\s+)*?[\*&]?(\w+)\s*\()");
    for (const QString& line : body.split('\n')) {
        const QString t = line.trimmed();
        if (t == "public:")
            isPublic = true;
        else if (t == "private:" || t == "protected:")
            isPublic = false;
        if (!isPublic || t.startsWith("//") || t.startsWith("std::function"))
            continue;
        const QRegularExpressionMatch m = declaration.match(t);
        if (m.hasMatch() && !methods.contains(m.captured(1)))
            methods << m.captured(1);
    }
    methods.removeAll("operator");
    return methods;
}

TEST(StoreFaultTable, EveryPublicMethodOfTheStoreHasARow)
{
    const QStringList methods = PublicMethods();
    ASSERT_GT(methods.size(), 60) << "the header was not read";
    std::set<QString> covered;
    for (const Row& r : WritingRows())
        for (const QString& m : r.methods.split(';'))
            covered.insert(m);
    for (const ReadRow& r : ReadingRows())
        for (const QString& m : r.methods.split(';'))
            covered.insert(m);
    QStringList missing, stale;
    for (const QString& m : methods)
        if (!covered.count(m))
            missing << m;
    for (const QString& m : covered)
        if (!methods.contains(m))
            stale << m;
    EXPECT_TRUE(missing.isEmpty()) << "public methods without a row: " << missing.join(", ").toStdString();
    EXPECT_TRUE(stale.isEmpty()) << "rows for methods the store no longer has: " << stale.join(", ").toStdString();
    std::printf("[fault table] store: %d public methods, %d writing rows, %d reading rows\n", int(methods.size()),
                int(WritingRows().size()), int(ReadingRows().size()));
}

TEST(StoreFaultTable, MethodsWithoutAFaultRowWriteNothing)
{
    for (const QString journal : {"delete", "wal"}) {
        for (const ReadRow& r : ReadingRows()) {
            SCOPED_TRACE(r.methods.toStdString() + " / " + journal.toStdString());
            World w(journal);
            MakeList(w, "Kunden", 12);
            ASSERT_TRUE(w.store.OpenStoredList("Kunden"));
            w.conn.WaitForCheckpoint();
            FaultVfs::SetPathPrefix(w.Path().toStdString());
            FaultVfs::Arm(FaultOp::Write, 0, 0);
            r.run(w);
            const int writes = FaultVfs::Count(FaultOp::Write), syncs = FaultVfs::Count(FaultOp::Sync),
                      locks = FaultVfs::Count(FaultOp::Lock);
            FaultVfs::Disarm();
            EXPECT_EQ(writes + syncs + locks, 0) << "writes " << writes << ", syncs " << syncs << ", write locks " << locks
                                                 << ": a method that writes needs a row in the fault table";
        }
    }
}

struct Fault {
    FaultOp op;
    int code;
    const char* name;
    const char* cause; // the German cause the message gives
};

const Fault kFaults[] = {
    {FaultOp::Write, SQLITE_FULL, "voll", "Der Datenträger ist voll."},
    {FaultOp::Write, SQLITE_IOERR_WRITE, "E/A-Fehler", "Ein-/Ausgabefehler"},
    {FaultOp::Sync, SQLITE_IOERR_FSYNC, "sync-Fehler", "Ein-/Ausgabefehler"},
    {FaultOp::Lock, SQLITE_BUSY, "belegt", "von einem anderen Programm belegt"},
    {FaultOp::Open, SQLITE_CANTOPEN, "Öffnen", "kann nicht geöffnet werden"},
};

// Runs the row; what the user is shown: the prompts' messages, and for a failure thrown out of
// the action the text the window's boundary shows (empty: it would reach the exception reporter).
QStringList RunAsUser(World& w, const Row& r, bool* reporter)
{
    *reporter = false;
    try {
        r.run(w);
    } catch (...) {
        const QString known = platform::KnownErrorText(std::current_exception());
        if (known.isEmpty())
            *reporter = true;
        else
            w.prompts.messages << known;
    }
    return w.prompts.messages;
}

void Prepare(World& w, const Row& r)
{
    // The setup is not under test: its statements wait for a lock as long as a busy machine
    // needs (the rows' own runs keep the short wait the table's "belegt" cases count on).
    if (r.prepare) {
        const int busy = w.conn.BusyTimeout();
        w.conn.SetBusyTimeout(60000);
        r.prepare(w);
        w.conn.SetBusyTimeout(busy);
    }
    w.conn.WaitForCheckpoint();
    w.prompts.messages.clear();
    w.prompts.asked.clear();
}

// Every position by default up to this many calls; beyond, the first and last ones and an even
// spread between (QLY_FAULT_TABLE=full: every position).
constexpr int kEveryPositionUpTo = 24;

QList<int> Positions(int calls)
{
    QList<int> positions;
    if (calls <= kEveryPositionUpTo || qgetenv("QLY_FAULT_TABLE") == "full") {
        for (int n = 1; n <= calls; ++n)
            positions << n;
        return positions;
    }
    for (int n = 1; n <= 8; ++n)
        positions << n;
    for (int k = 1; k <= 8; ++k)
        positions << 8 + k * (calls - 16) / 9;
    for (int n = calls - 7; n <= calls; ++n)
        positions << n;
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

class DatabaseFaultTable : public ::testing::TestWithParam<const char*> {};

TEST_P(DatabaseFaultTable, EveryWriteOfEveryWritingMethodFailsWithOneMessageAndTheListKept)
{
    const QString journal = GetParam();
    int cases = 0;
    for (const Row& r : WritingRows()) {
        int writesOfRow = 0;
        for (const Fault& f : kFaults) {
            // How many such calls the row makes.
            int calls = 0;
            {
                World w(journal);
                Prepare(w, r);
                FaultVfs::SetPathPrefix(w.Path().toStdString());
                ArmFor(r, f.op, 0, 0);
                r.run(w);
                // A save copies its log back on a thread after the action: its calls are
                // counted whole, as the faulted runs below wait for it too.
                w.conn.WaitForCheckpoint();
                calls = FaultVfs::Count(f.op);
                if (f.op == FaultOp::Write)
                    writesOfRow = calls;
                FaultVfs::Disarm();
                ASSERT_TRUE(w.prompts.messages.isEmpty()) << qPrintable(r.name) << ": " << w.prompts.messages.join('\n').toStdString();
                r.done(w);
            }
            if (calls == 0)
                continue;
            if (f.op == FaultOp::Lock && r.asksWhenBusy) {
                std::printf("[fault table] %-6s %-55s %-12s asked by the application's busy question (window table)\n",
                            qPrintable(journal), qPrintable(r.name), f.name);
                continue;
            }
            QMap<QString, int> outcomes;
            const QList<int> positions = Positions(calls);
            for (int nth : positions) {
                SCOPED_TRACE(r.name.toStdString() + " / " + f.name + " / " + std::to_string(nth) + " of " + std::to_string(calls) +
                             " / " + journal.toStdString());
                World w(journal);
                Prepare(w, r);
                const QString before = w.Snapshot();
                const QString openBefore = w.store.TableName();
                FaultVfs::SetPathPrefix(w.Path().toStdString());
                ArmFor(r, f.op, nth, f.code);
                bool reporter = false;
                const QStringList shown = RunAsUser(w, r, &reporter);
                const int failuresInAction = FaultVfs::Failures();
                w.conn.WaitForCheckpoint();
                const int failures = FaultVfs::Failures();
                FaultVfs::Disarm();
                ++cases;
                EXPECT_FALSE(reporter) << "the failure would reach the exception reporter";
                EXPECT_EQ(w.conn.Scalar("PRAGMA integrity_check").toString(), "ok");
                QString outcome;
                if (shown.isEmpty() && r.silent) {
                    outcome = "nicht gemeldet (so vorgesehen)";
                    r.heldAfterFault(w, QString(), before);
                } else if (shown.isEmpty() && failures > 0 && f.op == FaultOp::Sync && journal == "wal") {
                    // The log's sync after a commit: what was committed stays (only its flush to
                    // the disk is left to the next checkpoint, as for every commit in this mode).
                    outcome = "nicht gemeldet: Sync des Logs nach dem Commit";
                    r.done(w);
                } else if (shown.isEmpty() && failures > 0 && journal == "wal") {
                    // A save copies its log into the database on a thread of its own, which may
                    // run while the action ends: a failure there leaves what was committed in the
                    // log for the next commit's checkpoint. Unreported, the action must then have
                    // ended whole (checked as after a run without a fault).
                    outcome = failuresInAction == 0 ? "nicht gemeldet: Kopie des Logs nach der Aktion"
                                                    : "nicht gemeldet: Aktion vollständig (Kopie des Logs)";
                    r.done(w);
                } else if (shown.isEmpty() && failures > 0 && f.op == FaultOp::Lock) {
                    // A bulk whose piece could not be committed for another program's hold keeps
                    // the piece's transaction and commits it with the next piece: unreported, the
                    // action must then have ended whole.
                    outcome = "nicht gemeldet: belegt, mit dem nächsten Stück übernommen";
                    r.done(w);
                } else if (shown.isEmpty() && failures == 0) {
                    outcome = "nicht erreicht";
                    ADD_FAILURE() << "the fault was not reached";
                } else {
                    EXPECT_GT(failures, 0) << "the fault was not reached";
                    EXPECT_EQ(shown.size(), 1) << shown.join("\n---\n").toStdString();
                    const QString message = shown.value(0);
                    EXPECT_TRUE(message.contains(QString::fromUtf8(f.cause))) << message.toStdString();
                    if (r.heldAfterFault) {
                        r.heldAfterFault(w, message, before);
                    } else {
                        EXPECT_EQ(w.Snapshot(), before) << "the database changed though the action failed";
                        StillOpen(w, openBefore);
                    }
                    outcome = message.section('\n', 0, 0).left(100);
                }
                ++outcomes[outcome];

                // The same action once the fault is gone.
                w.prompts.messages.clear();
                (r.retry ? r.retry : r.run)(w);
                EXPECT_TRUE(w.prompts.messages.isEmpty()) << w.prompts.messages.join('\n').toStdString();
                r.done(w);
                EXPECT_EQ(w.conn.Scalar("PRAGMA integrity_check").toString(), "ok");
                EXPECT_EQ(w.conn.TransactionLevel(), 0);
            }
            for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it)
                std::printf("[fault table] %-6s %-55s %-12s %4d calls, %3d cases -> %3d x %s\n", qPrintable(journal),
                            qPrintable(r.name), f.name, calls, int(positions.size()), it.value(), qPrintable(it.key()));
        }
        std::printf("[fault table] %-6s %-55s writes: %d\n", qPrintable(journal), qPrintable(r.name), writesOfRow);
    }
    std::printf("[fault table] %-6s %d cases\n", qPrintable(journal), cases);
    EXPECT_GT(cases, 0);
}

INSTANTIATE_TEST_SUITE_P(Journal, DatabaseFaultTable, ::testing::Values("delete", "wal"));

} // namespace

namespace {

int g_openError = 0;

// A list file the system refuses to open after it was chosen: one message naming the file and why,
// the open list as it was, and the same file loads once the system lets it be read.
TEST(UserFileFaults, AListFileTheSystemRefusesIsToldOnceAndChangesNothing)
{
    const struct {
        int error;
        const char* why;
    } cases[] = {{EIO, "kann nicht gelesen werden"}, {EACCES, "darf nicht gelesen werden"}, {ENOENT, "wurde nicht gefunden"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        World w("wal");
        w.store.NewUnsavedList();
        ASSERT_TRUE(w.store.InsertRow({"0", "alt@x.de"}));
        const QString file = w.File("liste.csv");
        qlytest::writeFileBytes(file, "Status;Email;Last Name;First Name;\r\n0;neu@x.de;;;\r\n");
        const QString before = w.Snapshot();
        g_openError = c.error;
        core::UserFileOpenFault = [](const QString&) { return g_openError; };
        w.store.LoadFromFile(file);
        core::UserFileOpenFault = nullptr;
        ASSERT_EQ(w.prompts.messages.size(), 1) << w.prompts.messages.join('\n').toStdString();
        EXPECT_TRUE(w.prompts.messages[0].startsWith("Die angegebene Datei konnte nicht geöffnet werden: " + file));
        EXPECT_TRUE(w.prompts.messages[0].contains(c.why)) << w.prompts.messages[0].toStdString();
        EXPECT_EQ(w.Snapshot(), before);
        std::printf("[file fault] %-8s -> %s\n", strerror(c.error), qPrintable(w.prompts.messages[0]));

        w.prompts.messages.clear();
        ASSERT_TRUE(w.store.LoadFromFile(file));
        EXPECT_TRUE(w.prompts.messages.isEmpty());
        EXPECT_EQ(w.conn.Scalar("SELECT group_concat(Email) FROM temp4711").toString(), "neu@x.de");
    }
}

} // namespace
