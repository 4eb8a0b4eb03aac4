// Every action on the list that writes, run with the database failing under it: the disk full,
// an I/O error, another program's lock. The fault comes at the action's first, a middle and its
// last write (sync, lock); each case checks what the user meets: one German message (a thrown
// failure is what the window's boundary shows), an intact database that holds what it held before
// or exactly what the message says, and the same action succeeding once the fault is gone.
#include "FaultVfs.h"
#include "ListFixture.h"
#include "core/UserFile.h"
#include "platform/app/KnownError.h"
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

using namespace listtest;
using qlytest::FaultOp;
using qlytest::FaultVfs;

namespace {

constexpr int kFileRows = 2000;

// A database, a list store over it and scripted prompts, in a folder of their own: in memory
// where the machine has a memory file system (the table makes a few hundred commits, each synced).
struct World {
    explicit World(const QString& journal)
    {
        FaultVfs::Install();
        if (QFileInfo("/dev/shm").isWritable())
            folder.emplace("/dev/shm/qly-fault-XXXXXX");
        conn.SetBusyTimeout(100);
        conn.Open(File("qly.db"), db::OpenMode::CreateIfMissing);
        conn.Scalar("PRAGMA journal_mode = " + journal);
        recipients::UpgradeSchema(conn, {});
        store.TEMP = "temp4711";
        store.Instance = 4711;
    }
    ~World()
    {
        FaultVfs::Disarm();
        conn.WaitForCheckpoint();
    }
    // Every table's rows, in a text that tells two states apart.
    QString Snapshot()
    {
        QString out;
        for (const QString& table : conn.TableNames()) {
            out += table + ":";
            for (const QVariantList& row : conn.Select("SELECT * FROM " + db::QuoteName(table) + " ORDER BY rowid")) {
                for (const QVariant& v : row)
                    out += v.toString() + "|";
                out += ";";
            }
            out += "\n";
        }
        return out;
    }
    qint64 Count(const QString& table) { return conn.Scalar("SELECT count(*) FROM " + db::QuoteName(table)).toLongLong(); }

    QString Path() const { return folder ? folder->path() : dir.path(); }
    QString File(const QString& name) const { return Path() + "/" + name; }

    qlytest::TempDir dir;
    std::optional<QTemporaryDir> folder;
    db::Connection conn;
    ScriptedPrompts prompts;
    recipients::TRecipientListStore store{conn, &prompts};
};

// A stored list "Kunden" of `rows` rows (every third address twice), open and locked.
void OpenCustomers(World& w, int rows)
{
    const QString table = w.store.CreateListTable("Kunden");
    db::Transaction t(w.conn);
    for (int i = 1; i <= rows; ++i)
        w.conn.Execute("INSERT INTO " + table + " (Email, \"Last Name\") VALUES (?, ?)",
                       {QString("k%1@x.de").arg(i % 3 == 0 ? i - 1 : i), QString("Name %1").arg(i)});
    t.Commit();
    ASSERT_TRUE(w.store.OpenStoredList("Kunden"));
}

QList<qint64> Ids(World& w, const QString& where)
{
    QList<qint64> ids;
    for (const QVariantList& r : w.conn.Select("SELECT _ID FROM " + w.store.TableName() + " " + where + " ORDER BY _ID"))
        ids << r[0].toLongLong();
    return ids;
}

struct Action {
    const char* name;
    std::function<void(World&)> prepare;
    std::function<void(World&)> run;
    // After a failed run: the database holds what the message says (before: the snapshot taken
    // before the run). Empty: it holds what it held before.
    std::function<void(World&, const QString& message, const QString& before)> heldAfterFault;
    // After the run without a fault.
    std::function<void(World&)> done;
    bool asksWhenBusy = false; // a busy database is asked about (the application's question), not told
};

const QList<Action>& Actions()
{
    static const QList<Action> actions = {
        {"Listendatei laden",
         [](World& w) {
             w.store.NewUnsavedList();
             QByteArray bytes = "Status;Email;Last Name;First Name;Ort;\r\n";
             for (int i = 1; i <= kFileRows; ++i)
                 bytes += "0;p" + QByteArray::number(i) + "@x.de;Müller;Jörg;Köln Ehrenfeld " + QByteArray::number(i) + ";\r\n";
             qlytest::writeFileBytes(w.File("liste.csv"), bytes);
         },
         [](World& w) { w.store.LoadFromFile(w.File("liste.csv")); },
         [](World& w, const QString& message, const QString&) {
             // The rows the message names, the first of the file in their order, and no others.
             EXPECT_TRUE(message.startsWith("Die Empfängerliste wurde nicht vollständig geladen. ") ||
                         message.startsWith("Die Empfängerliste wurde nicht geladen. "))
                 << message.toStdString();
             const QRegularExpressionMatch m =
                 QRegularExpression("Es wurde kein Eintrag gespeichert|(\\d+) Eintr(ag|äge) wurden? gespeichert, die übrigen nicht")
                     .match(message);
             if (message.contains("nicht vollständig")) {
                 EXPECT_TRUE(m.hasMatch()) << "the message does not say how many rows are stored: " << message.toStdString();
             }
             const qint64 stored = m.hasMatch() ? m.captured(1).toLongLong() : 0;
             const qint64 rows = w.conn.TableExists("temp4711") ? w.Count("temp4711") : 0;
             EXPECT_EQ(rows, stored) << message.toStdString();
             if (rows > 0) {
                 EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM temp4711 WHERE Email = 'p' || _ID || '@x.de'").toLongLong(), rows);
             }
         },
         [](World& w) {
             EXPECT_EQ(w.Count("temp4711"), kFileRows);
             EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM temp4711 WHERE Email = 'p' || _ID || '@x.de'").toLongLong(), kFileRows);
         },
         false},
        {"Import (Zeilen übernehmen)", [](World& w) { w.store.NewUnsavedList(); },
         [](World& w) {
             // The import's run: its rows in one bulk, held back and stored many at a time.
             w.store.BeginBulkInsert([](const QStringList& values) { ADD_FAILURE() << "row refused: " << values.join(';').toStdString(); });
             try {
                 for (int i = 1; i <= kFileRows; ++i) {
                     QStringList row{QString("i%1@x.de").arg(i), "Müller", "Jörg"};
                     w.store.AddImportedRow(row);
                 }
             } catch (...) {
                 try {
                     w.store.EndBulkInsert();
                 } catch (...) {
                 }
                 throw;
             }
             w.store.EndBulkInsert();
         },
         [](World& w, const QString&, const QString&) {
             // The rows that went in are the first of the run, in order; nothing half-written.
             const qint64 rows = w.Count("temp4711");
             EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM temp4711 WHERE Email = 'i' || _ID || '@x.de'").toLongLong(), rows);
             EXPECT_EQ(w.store.BulkCommittedRows(), rows);
         },
         [](World& w) { EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM temp4711 WHERE Email = ?", {QString("i%1@x.de").arg(kFileRows)}).toLongLong(), 1); }},
        {"Dubletten entfernen (Zeilen löschen)", [](World& w) { OpenCustomers(w, 900); },
         [](World& w) { w.store.DeleteRows(Ids(w, "WHERE _ID % 3 = 0")); }, nullptr,
         [](World& w) { EXPECT_EQ(w.Count(w.store.TableName()), 600); }},
        // More rows than one statement takes: with the write-ahead log the commit leaves the
        // log's copy into the database to a thread; a failure leaves the list and the
        // connection's checkpoint setting as they were.
        {"Dubletten entfernen (viele Zeilen)", [](World& w) { OpenCustomers(w, 3 * (recipients::StatusBatchSize + 300)); },
         [](World& w) { w.store.DeleteRows(Ids(w, "WHERE _ID % 3 <> 0")); },
         [](World& w, const QString&, const QString& before) {
             EXPECT_EQ(w.Snapshot(), before) << "the database changed though the action failed";
             EXPECT_EQ(w.conn.Scalar("PRAGMA wal_autocheckpoint").toLongLong(), 1000);
             EXPECT_EQ(w.store.DataSet().RecordCount(), 3 * (recipients::StatusBatchSize + 300));
         },
         [](World& w) {
             EXPECT_EQ(w.Count(w.store.TableName()), recipients::StatusBatchSize + 300);
             EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM RL1 WHERE _ID % 3 <> 0").toLongLong(), 0);
             EXPECT_EQ(w.conn.Scalar("PRAGMA wal_autocheckpoint").toLongLong(), 1000);
             EXPECT_EQ(w.store.DataSet().RecordCount(), recipients::StatusBatchSize + 300);
         }},
        {"Versandstatus setzen", [](World& w) { OpenCustomers(w, 900); },
         [](World& w) { w.store.SetStatusOfIds(Ids(w, ""), 1); }, nullptr,
         [](World& w) { EXPECT_EQ(w.conn.Scalar("SELECT count(*) FROM RL1 WHERE Status = 1").toLongLong(), 900); }},
        {"Liste speichern",
         [](World& w) {
             w.store.NewUnsavedList();
             for (int i = 1; i <= 300; ++i)
                 ASSERT_TRUE(w.store.InsertRow({"0", QString("u%1@x.de").arg(i)}));
             w.store.Requery();
         },
         [](World& w) { w.store.SaveList("Neue Liste"); }, nullptr,
         [](World& w) {
             EXPECT_EQ(w.store.OpenListName(), "Neue Liste");
             EXPECT_EQ(w.Count(w.store.TableName()), 300);
         }},
        {"Zelle bearbeiten und verlassen",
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
         [](World& w) { EXPECT_EQ(w.conn.Scalar("SELECT \"Last Name\" FROM RL1 WHERE _ID = 2").toString(), "Neuer Name"); },
         true},
    };
    return actions;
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
};

// Runs the action; what the user is shown: the prompts' messages, and for a failure thrown out of
// the action the text the window's boundary shows (empty: it would reach the exception reporter).
QStringList RunAsUser(World& w, const Action& a, bool* reporter)
{
    *reporter = false;
    try {
        a.run(w);
    } catch (...) {
        const QString known = platform::KnownErrorText(std::current_exception());
        if (known.isEmpty())
            *reporter = true;
        else
            w.prompts.messages << known;
    }
    return w.prompts.messages;
}

class DatabaseFaultTable : public ::testing::TestWithParam<const char*> {};

TEST_P(DatabaseFaultTable, EveryWritingActionTellsOneFailureOnceAndKeepsTheDatabaseWhole)
{
    const QString journal = GetParam();
    int cases = 0;
    for (const Action& a : Actions()) {
        for (const Fault& f : kFaults) {
            // How many such calls the action makes.
            int calls = 0;
            {
                World w(journal);
                a.prepare(w);
                w.conn.WaitForCheckpoint();
                FaultVfs::SetPathPrefix(w.Path().toStdString());
                FaultVfs::Arm(f.op, 0, 0);
                a.run(w);
                calls = FaultVfs::Count(f.op);
                FaultVfs::Disarm();
                ASSERT_TRUE(w.prompts.messages.isEmpty()) << a.name << ": " << w.prompts.messages.join('\n').toStdString();
            }
            if (calls == 0) {
                std::printf("[fault table] %-6s %-38s %-12s makes no such call\n", qPrintable(journal), a.name, f.name);
                continue;
            }
            if (f.op == FaultOp::Lock && a.asksWhenBusy) {
                std::printf("[fault table] %-6s %-38s %-12s asked by the application's busy question (window test)\n",
                            qPrintable(journal), a.name, f.name);
                continue;
            }
            const QList<std::pair<const char*, int>> positions = {{"erste", 1}, {"mittlere", (calls + 1) / 2}, {"letzte", calls}};
            for (const auto& [where, nth] : positions) {
                SCOPED_TRACE(std::string(a.name) + " / " + f.name + " / " + where + " " + std::to_string(nth) + " of " +
                             std::to_string(calls) + " / " + journal.toStdString());
                World w(journal);
                a.prepare(w);
                w.conn.WaitForCheckpoint();
                w.prompts.messages.clear();
                const QString before = w.Snapshot();
                FaultVfs::SetPathPrefix(w.Path().toStdString());
                FaultVfs::Arm(f.op, nth, f.code);
                bool reporter = false;
                const QStringList shown = RunAsUser(w, a, &reporter);
                const int failures = FaultVfs::Failures();
                FaultVfs::Disarm();
                ++cases;

                if (f.op == FaultOp::Sync && journal == "wal" && shown.isEmpty() && failures > 0 && !reporter) {
                    // The log's sync after a committed bulk: the rows are in, only their flush to
                    // the disk is left to the next checkpoint, as for every commit in this mode.
                    std::printf("[fault table] %-6s %-38s %-12s %-8s %4d/%-4d -> nicht gemeldet: Sync des Logs nach dem Commit\n",
                                qPrintable(journal), a.name, f.name, where, nth, calls);
                    a.done(w);
                    EXPECT_EQ(w.conn.Scalar("PRAGMA integrity_check").toString(), "ok");
                    continue;
                }
                EXPECT_FALSE(reporter) << "the failure would reach the exception reporter";
                EXPECT_GT(failures, 0) << "the fault was not reached";
                ASSERT_EQ(shown.size(), 1) << shown.join("\n---\n").toStdString();
                EXPECT_TRUE(shown[0].contains(QString::fromUtf8(f.cause))) << shown[0].toStdString();
                EXPECT_EQ(w.conn.Scalar("PRAGMA integrity_check").toString(), "ok");
                if (a.heldAfterFault)
                    a.heldAfterFault(w, shown[0], before);
                else
                    EXPECT_EQ(w.Snapshot(), before) << "the database changed though the action failed";
                std::printf("[fault table] %-6s %-38s %-12s %-8s %4d/%-4d -> %s\n", qPrintable(journal), a.name, f.name, where, nth,
                            calls, qPrintable(shown[0].section('\n', 0, 0).left(110)));

                // The same action once the fault is gone.
                w.prompts.messages.clear();
                a.run(w);
                EXPECT_TRUE(w.prompts.messages.isEmpty()) << w.prompts.messages.join('\n').toStdString();
                a.done(w);
                EXPECT_EQ(w.conn.Scalar("PRAGMA integrity_check").toString(), "ok");
                EXPECT_EQ(w.conn.TransactionLevel(), 0);
            }
        }
    }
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
