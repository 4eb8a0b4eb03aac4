// The list commands of the recipients page: open with lock and backup, save, save under a name,
// discard, delete, new unsaved list.
#include "recipients/RecipientListStore.h"
#include "recipients/CheckpointLater.h"
#include "recipients/StatusOnThread.h"
#include "platform/db/Connection.h"
#include "platform/db/ExtADODataSet.h"
#include "platform/app/KnownError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <sqlite3.h>

namespace recipients {

std::function<void()> WorkBeginsForTests;
std::function<void()> WorkCommittedForTests;

using db::QuoteName;

namespace {
const QString kLists = QStringLiteral("RecipientsLists");

QString BackupOf(const QString& table) { return BackupTableName(table); }
int IdOf(const QString& table) { return table.mid(2).toInt(); }
bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

const QString kUndoWhat = QStringLiteral("_UndoWhat");
// What a row of the backup stands for: the row's status alone, the row whole, an _ID that had no
// row then (one another program inserted with an _ID of its choosing), or nothing but the values
// of columns removed since (the rest of the row is the table's). A row of the status alone holds
// the removed columns' values as well.
constexpr int kUndoStatus = 1, kUndoRow = 2, kUndoAbsent = 3, kUndoGone = 4;
// The backup's column of a removed column takes a name no column of a list can have (its row of
// _ID 0 notes the name it had), so a column added later under the old name is another column.
const QString kUndoGonePrefix = QStringLiteral("_UndoGone");

QStringList UndoTriggers(const QString& table)
{
    const QString undo = UndoTableName(table);
    return {undo + QStringLiteral("_status"), undo + QStringLiteral("_row"), undo + QStringLiteral("_delete"),
            undo + QStringLiteral("_insert"), undo + QStringLiteral("_move")};
}

// The trigger every backup has (also one of an earlier run): gone with its table when another
// program made the table anew.
QString UndoDeleteTrigger(const QString& table) { return UndoTableName(table) + QStringLiteral("_delete"); }

// The backup's columns without "_UndoWhat", in its order.
QStringList UndoColumns(db::Connection& conn, const QString& undo)
{
    QStringList columns = conn.ColumnNames(undo);
    columns.removeIf([](const QString& c) { return SameName(c, kUndoWhat); });
    return columns;
}

QString Joined(const QStringList& names, const QString& prefix = {})
{
    QStringList quoted;
    for (const QString& n : names)
        quoted << prefix + QuoteName(n);
    return quoted.join(QStringLiteral(", "));
}

// The keys from the lowest to the highest of the tables' _IDs (a table missing or empty adds
// nothing); nullopt when none has a row.
std::optional<std::pair<qint64, qint64>> KeySpan(db::Connection& c, const QStringList& tables)
{
    std::optional<std::pair<qint64, qint64>> span;
    for (const QString& table : tables) {
        // (Each end its own statement: SQLite looks up a lone min() or max() of the key, but
        // scans every row for both in one.)
        const QList<QVariantList> range = c.Select(QStringLiteral("SELECT (SELECT min(%1) FROM %2), (SELECT max(%1) FROM %2)")
                                                       .arg(QuoteName("_ID"), QuoteName(table)));
        if (range.value(0).value(0).isNull())
            continue;
        const qint64 low = range.value(0).value(0).toLongLong(), high = range.value(0).value(1).toLongLong();
        span = span ? std::make_pair(std::min(span->first, low), std::max(span->second, high)) : std::make_pair(low, high);
    }
    return span;
}

// Runs sql once for each range of keys from low to high (?1 < _ID <= ?2), telling progress from
// `from` to `to`; false when it answered false (cancelled).
bool InKeyRangesFrom(db::Connection& c, qint64 low, qint64 high, const QString& sql, const std::function<bool(double)>& progress,
                     double from, double to)
{
    db::Statement st(c, sql);
    constexpr qint64 span = 20000;
    for (qint64 at = low - 1; at < high; at += span) {
        if (!progress(from + (to - from) * double(at - low + 1) / double(high - low + 1)))
            return false;
        st.Bind(1, at);
        st.Bind(2, std::min(high, at + span));
        while (st.Step()) {
        }
        st.Reset();
    }
    return progress(to);
}

// The declaration of a list table's column, as a copy of the table has it.
QString ListColumnDef(const QString& c)
{
    if (SameName(c, "_ID"))
        return QuoteName(c) + QStringLiteral(" INTEGER PRIMARY KEY AUTOINCREMENT");
    if (SameName(c, "Status"))
        return QuoteName(c) + QStringLiteral(" SMALLINT DEFAULT 0");
    if (IsEmailKeyColumn(c))
        return QuoteName(c) + QStringLiteral(" TEXT");
    return TRecipientListStore::TextColumnDef(c);
}

// Restores the busy cursor on every way out.
class TBusy {
public:
    explicit TBusy(IListPrompts* p) : m_p(p) { if (m_p) m_p->Busy(true); }
    ~TBusy() { if (m_p) m_p->Busy(false); }
private:
    IListPrompts* m_p;
};
} // namespace

void TRecipientListStore::RefuseLocked(const QString& lockedBy, const QString& listName)
{
    Message(RefusalText(lockedBy, listName));
}

QString TRecipientListStore::RefusalText(const QString& lockedBy, const QString& listName) const
{
    const TLockOwner o = TLockOwner::Parse(lockedBy);
    // This user's own program on this machine: another window has the list open.
    if (o.complete && o.user == UserName() && o.host == HostName())
        return QStringLiteral("Die Empfängerliste \"") + listName +
               QStringLiteral("\" ist in einem anderen Quillory-Fenster geöffnet. Aus Sicherheitsgründen lässt Quillory "
                              "kein weiteres Öffnen dieser Liste zu. Bitte schließen Sie die Liste dort, um sie hier zu "
                              "bearbeiten.");
    return QStringLiteral("Diese Empfängerliste wird bereits von einem weiteren Benutzer bearbeitet. Aus Sicherheitsgründen "
                          "lässt Quillory kein weiteres Öfnnen dieser Liste zu. Aktueller Benutzer dieser Liste ist: '") +
           LockUser(lockedBy) + QStringLiteral("'.");
}

bool TRecipientListStore::MayTakeLock(const QString& lockedBy, const QString& listName)
{
    if (lockedBy.isEmpty() || IsStaleLock(lockedBy))
        return true;
    if (!CanTakeOverLock(lockedBy))
        return false;
    const TLockOwner o = TLockOwner::Parse(lockedBy);
    const QString host = o.host.isEmpty() ? QStringLiteral("unbekannt") : o.host;
    const QString time = o.time.isEmpty() ? QStringLiteral("unbekannt") : o.time;
    return Ask(QStringLiteral("Die Empfängerliste \"") + listName + QStringLiteral("\" ist für den Benutzer '") + o.user +
                   QStringLiteral("' auf dem Rechner '") + host + QStringLiteral("' gesperrt (seit: ") + time +
                   QStringLiteral(").\rQuillory kann nicht prüfen, ob sie dort noch geöffnet ist. Möchten Sie die Sperre "
                                  "aufheben? Ist die Liste dort noch geöffnet, gehen die Änderungen einer der beiden "
                                  "Sitzungen verloren."),
               TAskButtons::YesNo) == TAnswer::Yes;
}

// Takes the lock of a list: a free one, or the one that reads `expected` (a stale lock of this
// user). One conditional statement, so of two runs racing for a list exactly one gets it.
namespace {
bool TakeLockOn(db::Connection& conn, int id, const QString& expected, const QString& lockText)
{
    int changed;
    if (expected.isEmpty())
        changed = conn.Execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ? AND (%2 IS NULL OR trim(%2) = '')")
                                   .arg(QuoteName(kLists), QuoteName("LockedBy"), QuoteName("ID")),
                               {lockText, id});
    else
        changed = conn.Execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3 = ? AND trim(%2) = ?")
                                   .arg(QuoteName(kLists), QuoteName("LockedBy"), QuoteName("ID")),
                               {lockText, id, expected});
    return changed == 1;
}

QString ReadLockOn(db::Connection& conn, int id)
{
    return conn.Scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(QuoteName("LockedBy"), QuoteName(kLists), QuoteName("ID")), {id})
        .toString()
        .trimmed();
}
} // namespace

bool TRecipientListStore::TakeLock(int id, const QString& expected) { return TakeLockOn(m_conn, id, expected, LockText()); }

bool TRecipientListStore::LockAndBackupList(const QString& table)
{
    if (table == TEMP)
        return true;
    const int id = IdOf(table);
    // Read before the transaction: its first statement then is the write, so two runs never
    // wait on each other's read lock.
    const QString current = ReadLock(id);
    db::Transaction trans(m_conn);
    if (current != LockText()) {
        if (!TakeLock(id, IsStaleLock(current) ? current : QString())) {
            trans.Commit();
            RefuseLocked(ReadLock(id), ListNameOfId(id));
            return false;
        }
    }
    EnsureEmailKey(table);
    StartUndo(table);
    trans.Commit();
    return true;
}

namespace {
// The backup of a list made afresh on a thread (RunInBackground); false when cancelled.
bool RefreshBackupInBackground(IListPrompts* prompts, db::Connection& conn, const QString& table);
} // namespace

bool TRecipientListStore::RefreshListBackup(const QString& table)
{
    // The list's rows stay as they are: the list needs no new snapshot. The backup may hold as
    // many rows as the list (after a change of every row): its drop reads all of its pages, so
    // it runs on a thread of its own, in one transaction with the new empty backup. Cancelled
    // or failed, the old backup stays whole.
    if (m_conn.TransactionLevel() > 0) {
        // Part of the caller's transaction: a thread could not write before it ends.
        ClearUndo(table);
        return true;
    }
    // (With the write-ahead log the drop leaves a log as long as the backup: it is copied into
    // the database by a thread afterwards, not by the next commit of the window's connection.)
    TCheckpointLater later(m_conn, true);
    return RefreshBackupInBackground(m_prompts, m_conn, table);
}

bool TRecipientListStore::DiscardListChanges(const QString& table)
{
    if (table.isEmpty() || table == TEMP)
        return true;
    const bool wasOpen = table == m_table;
    if (wasOpen) {
        m_insert.reset();
        m_dataSet->Close();
    }
    bool done = true;
    try {
        if (m_conn.TableExists(UndoTableName(table))) {
            // Puts back as many rows as changed (all of them after a change of every row, and
            // the whole table is made again after a column change): a thread does it.
            bool applied = true;
            done = RunListWork(QStringLiteral("Die Änderungen werden verworfen ..."),
                               [&](db::Connection& c, const TListWorkProgress& progress) {
                applied = ApplyUndo(c, table, progress, 0, 0.95);
                // Triggers left without their backup would make every change of the list fail.
                if (!applied)
                    DropUndoTriggers(c, table);
                progress(1);
            });
            if (!applied)
                throw db::EDatabaseError(QStringLiteral("Die Empfängerliste hat keine Sicherung mehr; die Änderungen wurden nicht "
                                                        "verworfen."));
        } else {
            // A backup of an older run (a whole copy), or none.
            db::Transaction trans(m_conn);
            if (!ApplyUndo(table)) {
                DropUndoTriggers(m_conn, table);
                trans.Commit();
                throw db::EDatabaseError(QStringLiteral("Die Empfängerliste hat keine Sicherung mehr; die Änderungen wurden nicht "
                                                        "verworfen."));
            }
            trans.Commit();
        }
    } catch (...) {
        if (wasOpen)
            ReopenAfterFailure();
        throw;
    }
    if (wasOpen) {
        SetStatement();
        // (A list put back whole is usually one unbroken run of keys again: not read here.)
        TakeKnownRun(-1);
        m_dataSet->Open();
        PrepareInsertCommand();
    }
    return done;
}

// ------------------------------------------------------------------ the backup of changed rows

QString UndoTableName(const QString& table) { return QStringLiteral("Undo_") + table; }

void TRecipientListStore::DropUndoTriggers(db::Connection& conn, const QString& table)
{
    for (const QString& trigger : UndoTriggers(table))
        conn.Execute(QStringLiteral("DROP TRIGGER IF EXISTS ") + QuoteName(trigger));
}

void TRecipientListStore::DropUndo(db::Connection& conn, const QString& table)
{
    // The triggers name the backup: they never stay without it.
    db::Transaction trans(conn);
    DropUndoTriggers(conn, table);
    conn.Execute(QStringLiteral("DROP TABLE IF EXISTS ") + QuoteName(UndoTableName(table)));
    conn.Execute(QStringLiteral("DROP TABLE IF EXISTS ") + QuoteName(BackupTableName(table)));
    trans.Commit();
}

void TRecipientListStore::CreateUndoTriggers(db::Connection& conn, const QString& table)
{
    const QString undo = UndoTableName(table);
    const QStringList tableColumns = conn.ColumnNames(table);
    // What the backup keeps of a row: the columns both have (a column added since is dropped by
    // the discard anyway; one removed since has its values kept under a name of its own).
    QStringList kept, sets;
    for (const QString& c : UndoColumns(conn, undo)) {
        if (!tableColumns.contains(c, Qt::CaseInsensitive))
            continue;
        kept << c;
        if (!SameName(c, "_ID") && !SameName(c, "Status"))
            sets << QuoteName(c) + QStringLiteral(" = excluded.") + QuoteName(c);
    }
    // A change of these keeps the whole row; the key follows the address.
    QStringList watched;
    for (const QString& c : tableColumns)
        if (!SameName(c, "_ID") && !SameName(c, "Status") && !IsEmailKeyColumn(c))
            watched << c;
    const QString u = QuoteName(undo), t = QuoteName(table), id = QuoteName("_ID"), what = QuoteName(kUndoWhat),
                  status = QuoteName("Status");
    // Rows up to the highest _ID at the backup; later ones are removed by a discard.
    const QString before = QStringLiteral("OLD.%1 BETWEEN 1 AND (SELECT %2 FROM %3 WHERE %1 = 0)").arg(id, what, u);
    // A row kept by its status alone (or by removed columns' values alone, then with its status)
    // takes the rest of its values on the first other change.
    sets << status + QStringLiteral(" = CASE WHEN %1 = %2 THEN excluded.%3 ELSE %3 END").arg(what).arg(kUndoGone).arg(status);
    sets << what + QStringLiteral(" = %1").arg(kUndoRow);
    const QString partly = QStringLiteral("IN (%1, %2)").arg(kUndoStatus).arg(kUndoGone);
    const QString keepRow = QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (%4, %5) ON CONFLICT (%6) DO UPDATE SET %7 WHERE %3 %8;")
                                .arg(u, Joined(kept), what, Joined(kept, QStringLiteral("OLD.")))
                                .arg(kUndoRow)
                                .arg(id, sets.join(QStringLiteral(", ")), partly);
    // The row an insert or a new _ID takes the place of (REPLACE removes it without a delete
    // trigger on connections without recursive triggers, which other programs' are), or the
    // note that its _ID had no row.
    const QString base = QStringLiteral("(SELECT %1 FROM %2 WHERE %3 = 0)").arg(what, u, id);
    const QString keepTaken = QStringLiteral("INSERT INTO %1 (%2, %3) SELECT %2, %4 FROM %5 WHERE %6 = NEW.%6 AND NEW.%6 BETWEEN 1 AND %7 "
                                             "ON CONFLICT (%6) DO UPDATE SET %8 WHERE %3 %9; ")
                                  .arg(u, Joined(kept), what)
                                  .arg(kUndoRow)
                                  .arg(t, id, base, sets.join(QStringLiteral(", ")), partly) +
                              QStringLiteral("INSERT OR IGNORE INTO %1 (%2, %3) SELECT NEW.%2, %4 WHERE NEW.%2 BETWEEN 1 AND %5 AND "
                                             "NOT EXISTS (SELECT 1 FROM %6 WHERE %2 = NEW.%2);")
                                  .arg(u, id, what)
                                  .arg(kUndoAbsent)
                                  .arg(base, t);
    // The row a new _ID moves away from.
    const QString keepMoved = QStringLiteral("INSERT INTO %1 (%2, %3) SELECT %4, %5 WHERE %6 ON CONFLICT (%7) DO UPDATE SET %8 WHERE %3 %9;")
                                  .arg(u, Joined(kept), what, Joined(kept, QStringLiteral("OLD.")))
                                  .arg(kUndoRow)
                                  .arg(before, id, sets.join(QStringLiteral(", ")), partly);
    const QStringList names = UndoTriggers(table);
    conn.Execute(QStringLiteral("CREATE TRIGGER %1 BEFORE INSERT ON %2 FOR EACH ROW WHEN NEW.%3 BETWEEN 1 AND %4 BEGIN %5 END")
                       .arg(QuoteName(names[3]), t, id, base, keepTaken));
    conn.Execute(QStringLiteral("CREATE TRIGGER %1 BEFORE UPDATE OF %2 ON %3 FOR EACH ROW WHEN NEW.%2 IS NOT OLD.%2 BEGIN %4 %5 END")
                       .arg(QuoteName(names[4]), id, t, keepMoved, keepTaken));
    conn.Execute(QStringLiteral("CREATE TRIGGER %1 BEFORE UPDATE OF %2 ON %3 FOR EACH ROW WHEN %4 AND OLD.%2 IS NOT NEW.%2 "
                                  "BEGIN INSERT INTO %5 (%6, %2, %7) VALUES (OLD.%6, OLD.%2, %8) ON CONFLICT (%6) DO UPDATE SET %2 = "
                                  "excluded.%2, %7 = %8 WHERE %7 = %9; END")
                       .arg(QuoteName(names[0]), status, t, before, u, id, what)
                       .arg(kUndoStatus)
                       .arg(kUndoGone));
    if (!watched.isEmpty())
        conn.Execute(QStringLiteral("CREATE TRIGGER %1 BEFORE UPDATE OF %2 ON %3 FOR EACH ROW WHEN %4 BEGIN %5 END")
                           .arg(QuoteName(names[1]), Joined(watched), t, before, keepRow));
    conn.Execute(QStringLiteral("CREATE TRIGGER %1 BEFORE DELETE ON %2 FOR EACH ROW WHEN %3 BEGIN %4 END")
                       .arg(QuoteName(names[2]), t, before, keepRow));
}

namespace {
// The backup's table, empty, for the list table's columns; `highest` (SQL) gives the highest _ID.
void CreateUndoTable(db::Connection& conn, const QString& table, const QString& highest, const QVariantList& params = {})
{
    QStringList defs;
    for (const QString& c : conn.ColumnNames(table))
        defs << (SameName(c, "_ID") ? QuoteName(c) + QStringLiteral(" INTEGER PRIMARY KEY") : QuoteName(c));
    defs << QuoteName(kUndoWhat) + QStringLiteral(" INTEGER");
    const QString undo = UndoTableName(table);
    conn.Execute(QStringLiteral("CREATE TABLE %1 (%2)").arg(QuoteName(undo), defs.join(QStringLiteral(", "))));
    conn.Execute(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (0, %4)").arg(QuoteName(undo), QuoteName("_ID"), QuoteName(kUndoWhat), highest),
                 params);
}
} // namespace

void TRecipientListStore::StartUndo(db::Connection& conn, const QString& table)
{
    db::Transaction trans(conn);
    DropUndo(conn, table);
    CreateUndoTable(conn, table, QStringLiteral("coalesce((SELECT max(%1) FROM %2), 0)").arg(QuoteName("_ID"), QuoteName(table)));
    CreateUndoTriggers(conn, table);
    trans.Commit();
}

void TRecipientListStore::ClearUndo(const QString& table)
{
    // Made afresh: dropping the rows kept costs their pages, not a delete of each.
    StartUndo(table);
}

bool TRecipientListStore::ApplyUndo(const QString& table)
{
    if (!m_conn.TableExists(UndoTableName(table))) {
        // A backup of an older run: a whole copy of the list.
        db::Transaction trans(m_conn);
        if (!m_conn.TableExists(BackupOf(table)))
            return false;
        m_conn.Execute(QStringLiteral("DROP TABLE ") + QuoteName(table));
        CopyTable(BackupOf(table), table, true);
        trans.Commit();
        return true;
    }
    return ApplyUndo(m_conn, table);
}

bool TRecipientListStore::ApplyUndo(db::Connection& conn, const QString& table, const TListWorkProgress& progress, double from, double to)
{
    const TListWorkProgress tell = progress ? progress : TListWorkProgress([](double) { return true; });
    // The point of the whole that `f` (0 to 1) of this work is.
    const auto part = [from, to](double f) { return from + (to - from) * f; };
    const QString undo = UndoTableName(table);
    db::Transaction trans(conn);
    if (!conn.TableExists(undo))
        return false;
    // Made anew by another program, the table lost the triggers with it: what changed since
    // is known nowhere, and a discard would mix the list's rows of then and now.
    if (conn.Scalar(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = ?1 COLLATE NOCASE AND "
                                   "tbl_name = ?2 COLLATE NOCASE"),
                    {UndoDeleteTrigger(table), table})
            .isNull())
        throw db::EDatabaseError(QStringLiteral("Die Empfängerliste wurde inzwischen von einem anderen Programm neu angelegt. Ihre "
                                                "Änderungen können deshalb nicht mehr verworfen werden; die Liste bleibt, wie sie ist."));
    const QVariant highest = conn.Scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = 0").arg(QuoteName(kUndoWhat), QuoteName(undo), QuoteName("_ID")));
    const qint64 base = highest.isNull() ? std::numeric_limits<qint64>::max() : highest.toLongLong();
    const QStringList columns = UndoColumns(conn, undo), tableColumns = conn.ColumnNames(table);
    // The names the columns had (a renamed column's backup column has the new name and notes
    // the one it had in the row of _ID 0).
    QStringList names = columns;
    bool renamed = false;
    {
        const QList<QVariantList> noted = conn.Select(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = 0").arg(Joined(columns), QuoteName(undo), QuoteName("_ID")));
        for (qsizetype i = 0; !noted.isEmpty() && i < columns.size() && i < noted[0].size(); ++i) {
            const QString was = noted[0][i].toString();
            if (!noted[0][i].isNull() && !was.isEmpty() && was != columns[i] && !SameName(columns[i], "_ID") &&
                !SameName(columns[i], "Status")) {
                names[i] = was;
                renamed = true;
            }
        }
    }
    const QString t = QuoteName(table), u = QuoteName(undo), id = QuoteName("_ID"), what = QuoteName(kUndoWhat),
                  status = QuoteName("Status");
    // (The row of _ID 0 holds the highest _ID, not a kind.) A bound of the key other than the
    // range's is written +_ID, a test of each row: as a second bound SQLite could take it for
    // the range's start or end, and each range would then read every key before it.
    const QString keptStatus = QStringLiteral("SELECT %1 FROM %2 WHERE +%1 > 0 AND %3 = %4").arg(id, u, what).arg(kUndoStatus);
    // Rows kept whole and _IDs that had no row: what the table holds there now goes.
    const QString replaced = QStringLiteral("SELECT %1 FROM %2 WHERE +%1 > 0 AND %3 IN (%4, %5)").arg(id, u, what).arg(kUndoRow).arg(kUndoAbsent);
    // Each statement runs in ranges of the keys (the table's and the backup's together), so the
    // work tells how far it came; a subquery over the backup is held to the range too.
    const auto span = KeySpan(conn, {table, undo});
    const auto inRanges = [&](const QString& sql, double a, double b) {
        return !span || InKeyRangesFrom(conn, span->first, span->second, sql, tell, part(a), part(b));
    };
    const QString inRange = QStringLiteral("%1 > ?1 AND %1 <= ?2").arg(id);
    if (!renamed && columns == tableColumns) {
        // The rows that changed, and only they (the shares as the rows each statement touches).
        if (!inRanges(QStringLiteral("DELETE FROM %1 WHERE %2 AND +%3 > %4").arg(t, inRange, id).arg(base), 0, 0.05) ||
            !inRanges(QStringLiteral("DELETE FROM %1 WHERE %2 IN (%3 AND %4)").arg(t, id, replaced, inRange), 0.05, 0.35) ||
            !inRanges(QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3 WHERE +%6 > 0 AND %4 = %5 AND %7 ORDER BY %6")
                          .arg(t, Joined(columns), u, what)
                          .arg(kUndoRow)
                          .arg(id, inRange),
                      0.35, 0.7) ||
            !inRanges(QStringLiteral("UPDATE %1 SET %2 = (SELECT k.%2 FROM %3 AS k WHERE k.%4 = %1.%4) WHERE %4 IN (%5 AND %6)")
                          .arg(t, status, u, id, keptStatus, inRange),
                      0.7, 0.8) ||
            !inRanges(QStringLiteral("DELETE FROM %1 WHERE %2 AND +%3 <> 0").arg(u, inRange, id), 0.8, 1))
            return true; // cancelled: rolled back with the transaction
        trans.Commit();
        return true;
    }
    // Columns were added, removed or renamed: the table is made again with the backup's
    // columns under the names they had, from the rows that did not change and the rows kept.
    DropUndoTriggers(conn, table);
    const QString rebuilt = QStringLiteral("qly_restore_") + table;
    conn.Execute(QStringLiteral("DROP TABLE IF EXISTS ") + QuoteName(rebuilt));
    QStringList defs, fromTable;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        defs << ListColumnDef(names[i]);
        // A column removed since: its values are the backup's, each under its row's _ID.
        fromTable << (tableColumns.contains(columns[i], Qt::CaseInsensitive)
                          ? QuoteName(columns[i])
                          : QStringLiteral("(SELECT k.%1 FROM %2 AS k WHERE k.%3 = %4.%3)").arg(QuoteName(columns[i]), u, id, t));
    }
    conn.Execute(QStringLiteral("CREATE TABLE %1 (%2)").arg(QuoteName(rebuilt), defs.join(QStringLiteral(", "))));
    const qsizetype idAt = columns.indexOf(QStringLiteral("_ID"));
    // (The copy, then its statuses, take most of the time: the rest are single steps.)
    if (!inRanges(QStringLiteral("INSERT INTO %1 (%2) SELECT * FROM (SELECT %3 FROM %4 WHERE +%5 BETWEEN 1 AND %12 AND %13 AND %5 NOT IN "
                                 "(%6 AND %13) UNION ALL SELECT %11 FROM %7 WHERE +%5 > 0 AND %8 = %9 AND %13) ORDER BY %10")
                      .arg(QuoteName(rebuilt), Joined(names), fromTable.join(QStringLiteral(", ")), t, id, replaced, u, what)
                      .arg(kUndoRow)
                      .arg(idAt + 1)
                      .arg(Joined(columns))
                      .arg(base)
                      .arg(inRange),
                  0, 0.75) ||
        !inRanges(QStringLiteral("UPDATE %1 SET %2 = (SELECT k.%2 FROM %3 AS k WHERE k.%4 = %1.%4) WHERE %4 IN (%5 AND %6)")
                      .arg(QuoteName(rebuilt), status, u, id, keptStatus, inRange),
                  0.75, 0.85))
        return true; // cancelled: rolled back with the transaction
    conn.Execute(QStringLiteral("DROP TABLE ") + t);
    conn.Execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(QuoteName(rebuilt), t));
    EnsureEmailKey(conn, table);
    // The backup empty again, for the columns as they are now, with the same highest _ID.
    conn.Execute(QStringLiteral("DROP TABLE ") + u);
    CreateUndoTable(conn, table, QStringLiteral("?1"), {highest});
    CreateUndoTriggers(conn, table);
    if (!tell(to))
        return true; // cancelled: rolled back with the transaction
    trans.Commit();
    return true;
}

void TRecipientListStore::BeforeColumnRename(db::Connection& conn, const QString& table, const QString& from, const QString& to)
{
    const QString undo = UndoTableName(table);
    if (!conn.TableExists(undo)) // (an unsaved list has none)
        return;
    const QStringList columns = UndoColumns(conn, undo);
    const qsizetype at = [&] {
        for (qsizetype i = 0; i < columns.size(); ++i)
            if (SameName(columns[i], from))
                return i;
        return qsizetype(-1);
    }();
    if (at >= 0 && columns.contains(to, Qt::CaseInsensitive)) {
        // The backup holds a column of the new name, one removed since: the rows are kept whole
        // instead (since that removal, they all are).
        BeforeColumnDrop(conn, table, from);
        return;
    }
    DropUndoTriggers(conn, table);
    if (at < 0)
        return; // added since: the backup has nothing of it
    const QString old = columns[at];
    const QString q = QuoteName(old), u = QuoteName(undo), id = QuoteName("_ID");
    const QVariant noted = conn.Scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = 0").arg(q, u, id));
    const QString was = noted.isNull() || noted.toString().isEmpty() ? old : noted.toString();
    conn.Execute(QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO %3").arg(u, q, QuoteName(to)));
    conn.Execute(QStringLiteral("UPDATE %1 SET %2 = ?1 WHERE %3 = 0").arg(u, QuoteName(to), id), {was == to ? QVariant() : QVariant(was)});
}

void TRecipientListStore::BeforeColumnDrop(db::Connection& conn, const QString& table, const QString& column)
{
    const QString undo = UndoTableName(table);
    if (!conn.TableExists(undo)) // (an unsaved list has none)
        return;
    // The triggers name the column.
    DropUndoTriggers(conn, table);
    const QStringList columns = UndoColumns(conn, undo);
    qsizetype at = -1;
    for (qsizetype i = 0; i < columns.size() && at < 0; ++i)
        if (SameName(columns[i], column))
            at = i;
    if (at < 0)
        return; // added since: the backup has nothing of it
    // Its values go with it: the backup keeps them (and only them) for every row it does not keep
    // whole yet, in its column of that name, which takes a name of its own and notes the one it
    // had. The other columns' values stay the table's.
    QString gone;
    for (int n = 1; gone.isEmpty() || columns.contains(gone, Qt::CaseInsensitive); ++n)
        gone = kUndoGonePrefix + QString::number(n);
    const QString old = columns[at];
    const QString u = QuoteName(undo), id = QuoteName("_ID"), what = QuoteName(kUndoWhat), g = QuoteName(gone);
    const QVariant noted = conn.Scalar(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = 0").arg(QuoteName(old), u, id));
    const QString was = noted.isNull() || noted.toString().isEmpty() ? old : noted.toString();
    conn.Execute(QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO %3").arg(u, QuoteName(old), g));
    conn.Execute(QStringLiteral("UPDATE %1 SET %2 = ?1 WHERE %3 = 0").arg(u, g, id), {was});
    conn.Execute(QStringLiteral("INSERT INTO %1 (%2, %3, %4) SELECT %2, %5, %6 FROM %7 WHERE %2 BETWEEN 1 AND (SELECT %4 FROM %1 WHERE %2 = 0) "
                                "ON CONFLICT (%2) DO UPDATE SET %3 = excluded.%3 WHERE %4 IN (%8, %6)")
                     .arg(u, id, g, what, QuoteName(column))
                     .arg(kUndoGone)
                     .arg(QuoteName(table))
                     .arg(kUndoStatus));
}

void TRecipientListStore::AfterColumnDrop(db::Connection& conn, const QString& table)
{
    if (conn.TableExists(UndoTableName(table)))
        CreateUndoTriggers(conn, table);
}

// ------------------------------------------------------------------ copies off the window's thread

namespace {
void WaitWithoutWindow(TLongWork& work)
{
    while (!work.Done()) {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
} // namespace

void IListPrompts::WaitForWork(const QString&, TLongWork& work) { WaitWithoutWindow(work); }

namespace {

// Work on a connection of its own, on a thread of its own, in one transaction: cancelled or
// failed, nothing of it is left. The body reports its progress and looks at cancel between its
// pieces; a statement running at Cancel is interrupted.
class TBackgroundWork : public TLongWork {
public:
    double Fraction() const override { return fraction.load(); }
    // (Asked by the waiting thread, which answers here what the work asks of its connection.)
    bool Done() const override
    {
        AnswerWindowVersion();
        return done.load();
    }
    void Cancel() override
    {
        cancel = true;
        {
            std::lock_guard guard(lock);
            if (handle)
                sqlite3_interrupt(handle);
        }
        std::lock_guard guard(versionLock);
        versionAnswered.notify_all();
    }

    // The data_version of the waiting thread's connection (`window`), read on that thread when
    // the work asks for it: -1 when it cannot be read at once, or when the work was cancelled.
    qint64 WindowVersion()
    {
        std::unique_lock guard(versionLock);
        versionAsked = true;
        versionAnswered.wait(guard, [this] { return !versionAsked || cancel.load(); });
        versionAsked = false;
        return std::exchange(versionAnswer, -1);
    }
    void AnswerWindowVersion() const
    {
        if (!window)
            return;
        {
            std::lock_guard guard(versionLock);
            if (!versionAsked)
                return;
        }
        qint64 version = -1;
        // The work holds the database's write lock: with a rollback journal that may keep
        // readers out, and the window does not wait for it (its keys are read again instead).
        const int busy = window->BusyTimeout();
        window->SetBusyTimeout(0);
        try {
            version = window->Scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
        } catch (const db::EDatabaseError&) {
        }
        window->SetBusyTimeout(busy);
        std::lock_guard guard(versionLock);
        versionAnswer = version;
        versionAsked = false;
        versionAnswered.notify_all();
    }

    std::atomic<double> fraction{0};
    std::atomic<bool> done{false}, cancel{false};
    std::mutex lock;
    sqlite3* handle = nullptr; // the work's connection while it runs
    std::exception_ptr failure;
    bool cancelled = false;
    int busyMs = 0;
    QElapsedTimer busySince;
    db::Connection* window = nullptr; // the waiting thread's connection, for a TWorkStamp
    db::TWorkStamp stamp;
    mutable std::mutex versionLock;
    mutable std::condition_variable versionAnswered;
    mutable bool versionAsked = false;
    mutable qint64 versionAnswer = -1;
};

int WaitUnlessCancelled(void* self, int count)
{
    auto* work = static_cast<TBackgroundWork*>(self);
    if (count == 0)
        work->busySince.start();
    if (work->cancel || work->busySince.elapsed() >= work->busyMs)
        return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    return 1;
}

// Runs body and waits for it as the window waits (WaitForWork). Result: not cancelled. A failure
// raises. With `window` (the waiting thread's connection) and `stamp`, the work's commit is
// stamped for that connection (db::TWorkStamp).
bool RunInBackground(IListPrompts* prompts, const QString& text, const QString& file, int busyMs,
                     const std::function<void(db::Connection&, TBackgroundWork&)>& body, db::Connection* window = nullptr,
                     db::TWorkStamp* stamp = nullptr)
{
    TBackgroundWork work;
    work.window = stamp ? window : nullptr;
    std::thread worker([&work, &body, file, busyMs] {
        db::Connection c;
        try {
            c.SetBusyTimeout(busyMs);
            c.Open(file);
            {
                std::lock_guard guard(work.lock);
                work.handle = c.Handle();
            }
            // A wait for another program's lock ends at "Abbrechen" too (an interrupt reaches
            // only a running statement), else after the connection's time, in short even steps.
            sqlite3_busy_handler(c.Handle(), &WaitUnlessCancelled, &work);
            work.busyMs = busyMs;
            if (WorkBeginsForTests)
                WorkBeginsForTests();
            c.BeginTrans(); // (immediate: the write lock is held from here to the commit)
            body(c, work);
            qint64 inside = -1, before = -1;
            if (work.window && !work.cancel) {
                // Read while this transaction holds the write lock: no other connection commits
                // between the two reads and the commit.
                inside = c.Scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
                before = work.WindowVersion();
            }
            if (work.cancel) {
                work.cancelled = true;
                c.RollbackTrans();
            } else {
                c.CommitTrans();
                if (WorkCommittedForTests)
                    WorkCommittedForTests();
                if (before >= 0) {
                    // The window's connection sees the commit; when this one has seen no other
                    // since its transaction, nothing else came in between.
                    const qint64 after = work.WindowVersion();
                    if (after >= 0 && c.Scalar(QStringLiteral("PRAGMA data_version")).toLongLong() == inside)
                        work.stamp = db::TWorkStamp{before, after};
                }
            }
        } catch (...) {
            if (work.cancel)
                work.cancelled = true;
            else
                work.failure = std::current_exception();
            try {
                while (c.TransactionLevel() > 0)
                    c.RollbackTrans();
            } catch (...) {
                // A rollback that fails follows the failure kept above: SQLite has rolled the
                // work back itself, and closing the connection below ends what is left of it.
            }
        }
        {
            std::lock_guard guard(work.lock);
            work.handle = nullptr;
        }
        c.Close();
        work.fraction = 1;
        work.done = true;
    });
    try {
        if (prompts)
            prompts->WaitForWork(text, work);
        // (Also after a wait that ended early: the work may still ask for the window's stamp.)
        WaitWithoutWindow(work);
    } catch (...) {
        // The wait itself failed (an event handled meanwhile raised): the work stops, nothing of
        // it is kept, and the failure goes on once its thread has ended.
        work.Cancel();
        worker.join();
        throw;
    }
    worker.join();
    if (stamp)
        *stamp = work.stamp;
    if (work.failure)
        std::rethrow_exception(work.failure);
    return !work.cancelled;
}

// Runs a statement over a list table in ranges of its keys, telling the work how far it came.
bool InKeyRangesOf(db::Connection& c, TBackgroundWork& work, const QString& table, const QString& sql, double from, double to)
{
    return recipients::InKeyRanges(c, table, sql, [&work](double f) {
        work.fraction = f;
        return !work.cancel.load();
    }, from, to);
}

} // namespace

bool InKeyRanges(db::Connection& c, const QString& table, const QString& sql, const std::function<bool(double)>& progress, double from,
                 double to)
{
    const auto span = KeySpan(c, {table});
    return span ? InKeyRangesFrom(c, span->first, span->second, sql, progress, from, to) : progress(to);
}

bool TRecipientListStore::RunListWork(const QString& text, const std::function<void(db::Connection&, const TListWorkProgress&)>& body)
{
    m_workStamp = db::TWorkStamp();
    if (m_conn.TransactionLevel() > 0 || m_conn.FileName().isEmpty() || m_conn.FileName() == QLatin1String(":memory:")) {
        // Part of the caller's transaction (a thread could not write before it ends), or a
        // database no other connection reaches.
        db::Transaction trans(m_conn);
        body(m_conn, [](double) { return true; });
        // (This connection's own commit leaves its data_version; the transaction holds the
        // write lock.)
        const qint64 version = m_conn.Scalar(QStringLiteral("PRAGMA data_version")).toLongLong();
        trans.Commit();
        m_workStamp = db::TWorkStamp{version, version};
        return true;
    }
    return RunInBackground(m_prompts, text, m_conn.FileName(), m_conn.BusyTimeout(), [&](db::Connection& c, TBackgroundWork& work) {
        // (The list's triggers run on this connection too.)
        RegisterEmailKeySql(c);
        body(c, [&work](double f) {
            work.fraction = f;
            return !work.cancel.load();
        });
    }, &m_conn, &m_workStamp);
}

namespace {
// A copy of a list table with its _IDs on conn, in ranges of its keys (progress from..to; the
// index in the last tenth). Result: the new table, '' when the user cancelled.
QString CopyListOn(db::Connection& c, const QString& source, const std::function<bool(double)>& progress, double from, double to)
{
    const QString target = FreeSchemaName(c, QStringLiteral("qly_copy_") + source);
    const QStringList columns = c.ColumnNames(source);
    if (columns.isEmpty())
        throw db::EDatabaseError(QStringLiteral("no such table: %1").arg(source));
    QStringList defs, other;
    for (const QString& col : columns) {
        if (SameName(col, "_ID"))
            continue;
        defs << ListColumnDef(col);
        other << col;
    }
    defs << ListColumnDef(QStringLiteral("_ID")); // last, as every copy of a list has it
    other << QStringLiteral("_ID");
    c.Execute(QStringLiteral("CREATE TABLE %1 (%2)").arg(QuoteName(target), defs.join(QStringLiteral(", "))));
    if (!InKeyRanges(c, source,
                     QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3 WHERE %4 > ?1 AND %4 <= ?2 ORDER BY %4")
                         .arg(QuoteName(target), Joined(other), QuoteName(source), QuoteName("_ID")),
                     progress, from, from + (to - from) * 0.9))
        return QString();
    TRecipientListStore::EnsureEmailKey(c, target, TRecipientListStore::EmailKeysTrusted(c, source));
    return progress(to) ? target : QString();
}

// Raised inside the save's work when another run took the list saved over meanwhile.
struct TTargetTaken {};
} // namespace

bool TRecipientListStore::KeyRunInBackground(qint64 first, qint64 last, qint64 count, std::vector<qint64>& keys)
{
    // Two million keys are 16 MB written anew: the thread writes them, the window only takes
    // them over.
    const QString sql = QStringLiteral("SELECT count(*) FROM %1").arg(QuoteName(m_table));
    std::vector<qint64> made;
    if (!RunInBackground(m_prompts, QStringLiteral("Die Empfängerliste wird geöffnet ..."), m_conn.FileName(), m_conn.BusyTimeout(),
                         [&](db::Connection& c, TBackgroundWork&) {
                             const qint64 rows = count >= 0 ? count : c.Scalar(sql).toLongLong();
                             if (rows <= 0 || last - first + 1 != rows)
                                 return;
                             made.resize(static_cast<size_t>(rows));
                             std::iota(made.begin(), made.end(), first);
                         }))
        return false;
    keys = std::move(made);
    return true;
}

bool TRecipientListStore::CountRowsInBackground(const QString& table, qint64& count)
{
    const QString sql = QStringLiteral("SELECT count(*) FROM %1").arg(QuoteName(table));
    if (m_conn.TransactionLevel() > 0 || m_conn.FileName().isEmpty() || m_conn.FileName() == QLatin1String(":memory:")) {
        // Inside the caller's transaction, or a database no other connection reaches.
        count = m_conn.Scalar(sql).toLongLong();
        return true;
    }
    qint64 counted = 0;
    if (!RunInBackground(m_prompts, QStringLiteral("Die Empfängerliste wird geöffnet ..."), m_conn.FileName(), m_conn.BusyTimeout(),
                         [&](db::Connection& c, TBackgroundWork&) { counted = c.Scalar(sql).toLongLong(); }))
        return false;
    count = counted;
    return true;
}

bool SetStatusOnThread(IListPrompts* prompts, db::Connection& conn, const QString& table, const QList<qint64>& ids, int status)
{
    return SetStatusOnThread(prompts, conn, table, [&ids] { return ids; }, status);
}

namespace {
// The share of the progress an `after` of a status change has.
constexpr double AfterStatusFrom = 0.6;

bool RunAfterStatus(db::Connection& c, TBackgroundWork& work, const TAfterStatus& after)
{
    return !after || work.cancel ||
           after(c, [&work](double f) {
               work.fraction = f;
               return !work.cancel.load();
           }, AfterStatusFrom, 1);
}
} // namespace

bool SetStatusOnThread(IListPrompts* prompts, db::Connection& conn, const QString& table, const std::function<QList<qint64>()>& idsOf,
                       int status, const TAfterStatus& after, db::TWorkStamp* stamp)
{
    return RunInBackground(prompts, QStringLiteral("Der Versandstatus wird gesetzt ..."), conn.FileName(), conn.BusyTimeout(),
                           [&](db::Connection& c, TBackgroundWork& work) {
        // (The list's triggers run on this connection too.)
        TRecipientListStore::RegisterEmailKeySql(c);
        const QList<qint64> ids = idsOf();
        const double share = after ? AfterStatusFrom : 1;
        for (qsizetype from = 0; from < ids.size() && !work.cancel; from += StatusBatchSize) {
            const qsizetype n = std::min<qsizetype>(StatusBatchSize, ids.size() - from);
            c.Execute(StatusUpdateSql(table, status, ids, from, n));
            work.fraction = share * double(from + n) / double(ids.size());
        }
        RunAfterStatus(c, work, after);
    }, &conn, stamp);
}

bool SetStatusWhereOnThread(IListPrompts* prompts, db::Connection& conn, const QString& table, int status, const QString& condition,
                            const TAfterStatus& after, db::TWorkStamp* stamp)
{
    return RunInBackground(prompts, QStringLiteral("Der Versandstatus wird gesetzt ..."), conn.FileName(), conn.BusyTimeout(),
                           [&](db::Connection& c, TBackgroundWork& work) {
        TRecipientListStore::RegisterEmailKeySql(c);
        if (InKeyRangesOf(c, work, table,
                          QStringLiteral("UPDATE %1 SET %2 = %3 WHERE %4 > ?1 AND %4 <= ?2%5")
                              .arg(QuoteName(table), QuoteName("Status"))
                              .arg(status)
                              .arg(QuoteName("_ID"), condition.isEmpty() ? QString() : QStringLiteral(" AND (%1)").arg(condition)),
                          0, after ? AfterStatusFrom : 1))
            RunAfterStatus(c, work, after);
    }, &conn, stamp);
}

namespace {
bool RefreshBackupInBackground(IListPrompts* prompts, db::Connection& conn, const QString& table)
{
    return RunInBackground(prompts, QStringLiteral("Die Empfängerliste wird gespeichert ..."), conn.FileName(), conn.BusyTimeout(),
                           [&](db::Connection& c, TBackgroundWork&) {
        TRecipientListStore::RegisterEmailKeySql(c);
        TRecipientListStore::StartUndo(c, table);
    });
}
} // namespace

bool TRecipientListStore::PrepareEmailKeyInBackground(const QString& table)
{
    if (!NeedsEmailKey(m_conn, table))
        return true;
    // A list of an older program (or one another program wrote): its address keys are made on a
    // thread, with the index (the last third). Cancelled, the list opens without them; they are
    // made before a duplicate test first needs them (PrepareDuplicateTest).
    return RunInBackground(m_prompts, QStringLiteral("Die Empfängerliste wird für die Duplikatprüfung vorbereitet ..."), m_conn.FileName(),
                    m_conn.BusyTimeout(), [&](db::Connection& c, TBackgroundWork& work) {
        // (A table without the key's trigger gets every key anew: any may be stale.)
        const bool trusted = EmailKeysTrusted(c, table);
        if (!c.ColumnNames(table).contains(EmailKeyColumn, Qt::CaseInsensitive))
            c.Execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 TEXT").arg(QuoteName(table), QuoteName(EmailKeyColumn)));
        RegisterEmailKeySql(c);
        if (InKeyRangesOf(c, work, table,
                        QStringLiteral("UPDATE %1 SET %2 = qly_email_key(%3) WHERE %4 > ?1 AND %4 <= ?2 AND %5")
                            .arg(QuoteName(table), QuoteName(EmailKeyColumn), QuoteName("Email"), QuoteName("_ID"),
                                 EmailKeysToMake(!trusted)),
                        0, 0.65))
            EnsureEmailKey(c, table, true);
    });
}

bool TRecipientListStore::PrepareDuplicateTest()
{
    if (m_table.isEmpty() || !NeedsEmailKey(m_conn, m_table))
        return true;
    // The list's statement names its columns, and the thread adds one: the list is closed while
    // the window waits and read again afterwards, on the row that was current.
    const db::TBookmark bm = m_dataSet->Active() ? m_dataSet->GetBookmark() : db::TBookmark();
    TBusy busy(m_prompts);
    CloseDataSet();
    bool made = false;
    try {
        made = PrepareEmailKeyInBackground(m_table);
    } catch (...) {
        ReopenAfterFailure();
        throw;
    }
    if (made)
        m_keysDeclinedFor.clear();
    SetStatement();
    TakeKnownRun(-1);
    m_dataSet->Open();
    GoBackToRow(bm);
    PrepareInsertCommand();
    return made;
}

void TRecipientListStore::ReopenAs(const QString& table, std::optional<std::vector<qint64>> keys, db::TReadStamp stamp)
{
    // The same rows, so the same keys in the same order: the snapshot is not read again.
    m_insert.reset();
    m_dataSet->Close();
    m_table = table;
    SetStatement();
    if (keys)
        m_dataSet->SetKnownKeys(std::move(*keys), stamp);
    m_dataSet->Open();
    PrepareInsertCommand();
}

bool TRecipientListStore::LongUnsavedOpen() const
{
    return IsUnsavedOpen() && m_dataSet->Active() && m_dataSet->RecordCount() > StatusBatchSize;
}

std::vector<qint64> TRecipientListStore::CloseForWork(db::TReadStamp& stamp)
{
    stamp = db::TReadStamp();
    bool current = false;
    try {
        current = m_dataSet->KeysCurrent();
    } catch (const db::EDatabaseError&) {
    }
    std::vector<qint64> keys = current ? m_dataSet->CloseTakingKeys(stamp) : std::vector<qint64>();
    CloseDataSet();
    return keys;
}

void TRecipientListStore::ReopenAfterCancel(std::vector<qint64> keys, db::TReadStamp stamp)
{
    // Cancelled work changed nothing: the snapshot's keys (in the list's order) are as they were,
    // unless another program committed meanwhile (the stamp tells).
    if (!keys.empty() && !m_table.isEmpty() && !m_dataSet->Active())
        m_dataSet->SetKnownKeys(std::move(keys), stamp);
    ReopenAfterFailure();
}

bool TRecipientListStore::NewUnsavedList()
{
    // The open list is released in the transaction that makes the new one: when the database
    // refuses, nothing changed and the open list stays open as it was.
    const QString open = m_table;
    // Dropping a long unsaved list reads all of its pages: a thread does all of it, with
    // progress and "Abbrechen".
    const bool longList = LongUnsavedOpen();
    db::TReadStamp keysStamp;
    std::vector<qint64> keys = CloseForWork(keysStamp);
    try {
        if (longList) {
            const bool done = RunListWork(QStringLiteral("Die Empfängerliste wird verworfen ..."),
                                          [&](db::Connection& c, const TListWorkProgress& progress) {
                ReleaseOpenListIn(c, open);
                c.Execute(QStringLiteral("DROP TABLE IF EXISTS ") + QuoteName(TEMP));
                CreateListTableOn(c, TEMP);
                progress(1);
            });
            if (!done) {
                ReopenAfterCancel(std::move(keys), keysStamp); // the unsaved list stays open as it was
                return false;
            }
        } else {
            db::Transaction trans(m_conn);
            ReleaseOpenListIn(open);
            DropTableIfExists(TEMP);
            CreateListTable(TEMP);
            trans.Commit();
        }
    } catch (...) {
        ReopenAfterFailure();
        throw;
    }
    m_table.clear();
    OpenList(TEMP);
    return true;
}

void TRecipientListStore::SetUnsavedListAside(const QString& table)
{
    if (!IsUnsavedOpen())
        throw db::EDatabaseError(QStringLiteral("no unsaved list is open"));
    CloseDataSet();
    try {
        m_conn.Execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(QuoteName(TEMP), QuoteName(table)));
    } catch (...) {
        // Not set aside: the list stays open under its own name.
        ReopenAfterFailure();
        throw;
    }
    m_table.clear();
}

bool TRecipientListStore::TakeUnsavedListFrom(const QString& table, const std::function<void(db::Connection&)>& alsoDo)
{
    const QString open = m_table;
    // Dropping a long unsaved list reads all of its pages: a thread does all of it, as "Neu" does.
    const bool longList = LongUnsavedOpen();
    db::TReadStamp keysStamp;
    std::vector<qint64> keys = CloseForWork(keysStamp);
    const auto take = [&](db::Connection& c) {
        ReleaseOpenListIn(c, open);
        c.Execute(QStringLiteral("DROP TABLE IF EXISTS ") + QuoteName(TEMP));
        // (Its index and trigger go with it, under the names they were made with; the open finds
        // them by what they are.)
        c.Execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(QuoteName(table), QuoteName(TEMP)));
        if (alsoDo)
            alsoDo(c);
    };
    try {
        if (longList) {
            const bool done = RunListWork(QStringLiteral("Die Empfängerliste wird verworfen ..."),
                                          [&](db::Connection& c, const TListWorkProgress& progress) {
                take(c);
                progress(1);
            });
            if (!done) {
                ReopenAfterCancel(std::move(keys), keysStamp); // nothing taken: the open list stays open as it was
                return false;
            }
        } else {
            db::Transaction trans(m_conn);
            take(m_conn);
            trans.Commit();
        }
    } catch (...) {
        // Nothing was taken: the open list stays open, the table set aside stays aside.
        ReopenAfterFailure();
        throw;
    }
    m_table.clear();
    return true;
}

bool TRecipientListStore::OpenStoredList(const QString& name, bool* cancelled)
{
    if (cancelled)
        *cancelled = false;
    const QString table = ListNameToTable(name);
    if (table.isEmpty() || table == TEMP) {
        NewUnsavedList();
        return false;
    }
    const int id = IdOf(table);
    // The open list is released only when the chosen one is taken, in the same transaction. The
    // chosen list may be the open one: this run's own lock is then taken again.
    const QString open = table == m_table ? QString() : m_table;
    const QString lockedBy = ReadLock(id);
    bool restoreAsked = false, keepEdits = true;
    if (!lockedBy.isEmpty() && lockedBy != LockText()) {
        if (!IsStaleLock(lockedBy)) {
            const bool checkable = !CanTakeOverLock(lockedBy);
            if (checkable || !MayTakeLock(lockedBy, name)) {
                if (checkable)
                    RefuseLocked(lockedBy, name);
                NewUnsavedList();
                return false;
            }
        }
        restoreAsked = true;
        keepEdits = Ask(QStringLiteral("Die Liste \"") + name +
                            QStringLiteral("\" konnte in der letzten Sizung nicht gespeichert werden.\rMöchten Sie diese Liste "
                                           "jetzt wiederherstellen? Klicken Sie \"Nein\" um die Änderungen zu verwerfen."),
                        TAskButtons::YesNo) == TAnswer::Yes;
    }
    TBusy busy(m_prompts);
    const bool longUnsaved = LongUnsavedOpen();
    db::TReadStamp openKeysStamp;
    std::vector<qint64> openKeys = CloseForWork(openKeysStamp);
    // A list of an older program gets its address keys first (on a thread, the window waiting;
    // made whole or not at all). They follow from the addresses alone: nothing else of the
    // database changes with them, and when they fail the open list stays open.
    bool keysMade = true;
    try {
        keysMade = PrepareEmailKeyInBackground(table);
    } catch (...) {
        ReopenAfterFailure();
        throw;
    }
    // The list is taken, its backup started (empty: no row of the list is copied) and the open
    // list released in one transaction: when the database refuses, nothing of it happened.
    bool taken = false;
    try {
        // The backup an earlier run left holds as many rows as it changed: putting them back
        // ("Nein" to restoring) and dropping it read them all, as does dropping a long unsaved
        // list released here. A thread does it then, with progress and "Abbrechen". Cancelled,
        // none of it happened: the open list stays open, and the chosen list stays as the
        // earlier run left it (its next choice asks again).
        // (A whole copy an older program kept as the backup is put back on this connection.)
        const bool undoKept = restoreAsked && m_conn.TableExists(UndoTableName(table));
        if ((longUnsaved || undoKept) && !(restoreAsked && !keepEdits && !undoKept)) {
            const bool done = RunListWork(QStringLiteral("Die Empfängerliste wird geöffnet ..."),
                                          [&](db::Connection& c, const TListWorkProgress& progress) {
                taken = TakeLockOn(c, id, lockedBy, LockText());
                if (!taken)
                    return;
                // (Putting the rows back is nearly all of the work when it is done.)
                const bool putBack = restoreAsked && !keepEdits;
                if (putBack && !ApplyUndo(c, table, progress, 0, 0.9))
                    throw db::EDatabaseError(QStringLiteral("Die Empfängerliste hat keine Sicherung mehr; die Änderungen wurden "
                                                            "nicht verworfen."));
                if (!progress(putBack ? 0.9 : 0.5))
                    return;
                StartUndo(c, table);
                ReleaseOpenListIn(c, open);
                progress(1);
            });
            if (!done) {
                ReopenAfterCancel(std::move(openKeys), openKeysStamp);
                if (cancelled)
                    *cancelled = true;
                return false;
            }
        } else {
            db::Transaction trans(m_conn);
            taken = TakeLock(id, lockedBy);
            if (taken) {
                if (restoreAsked && !keepEdits) {
                    // Back to the state of that run's last open or save.
                    ApplyUndo(table);
                }
                StartUndo(table);
                ReleaseOpenListIn(open);
                trans.Commit();
            }
        }
    } catch (...) {
        // Nothing of the open was kept, nothing of the open list released: it stays open.
        ReopenAfterFailure();
        throw;
    }
    if (!taken) {
        // Another run took the list between the look and the lock.
        ReopenAfterFailure();
        RefuseLocked(ReadLock(id), name);
        NewUnsavedList();
        return false;
    }
    m_table.clear();
    // (Keys the user chose not to wait for are made when a duplicate test first needs them.)
    m_keysDeclinedFor = keysMade ? QString() : table;
    OpenList(table);
    return true;
}

bool TRecipientListStore::AskSaveList(const QString& name, bool changed)
{
    if (!changed || m_table.isEmpty())
        return true;
    // An empty unsaved list has nothing to lose; a stored list whose rows were all deleted has.
    if (IsUnsavedOpen() && !HasRows())
        return true;
    const QString shown = name.isEmpty() ? QStringLiteral("unbenannt") : name;
    const TAnswer answer =
        Ask(QStringLiteral("Änderungen an der Empfängerliste \"") + shown + QStringLiteral("\" speichern?"), TAskButtons::YesNoCancel);
    if (answer == TAnswer::Cancel)
        return false;
    // A failure passes on with what was not done (the caller does not go on): the list stays
    // open with its changes.
    if (answer == TAnswer::Yes) {
        if (name.isEmpty()) {
            Message(QStringLiteral("Bitte geben Sie zuerst einen Namen für diese Empfängerliste ein."));
            return false;
        }
        try {
            return SaveList(name);
        } catch (...) {
            platform::RethrowWithAction(QStringLiteral("Die Empfängerliste wurde nicht gespeichert."));
        }
    }
    if (!IsUnsavedOpen()) {
        try {
            if (!DiscardListChanges(m_table))
                return false; // cancelled: the list stays open with its changes
        } catch (...) {
            platform::RethrowWithAction(QStringLiteral("Die Änderungen an der Empfängerliste wurden nicht verworfen."));
        }
    }
    return true;
}

bool TRecipientListStore::SaveList(const QString& name)
{
    if (m_table.isEmpty())
        return false;
    if (!PostPendingEdit())
        return false;
    if (name.trimmed().size() <= 2) {
        if (m_prompts)
            m_prompts->Information(QStringLiteral("Der Name einer Empfängerliste muss mindestens 3 Zeichen lang sein."));
        return false;
    }
    TBusy busy(m_prompts);
    const QString open = m_table;
    const bool stored = open != TEMP;
    const QString target = ListNameToTable(name);

    if (!target.isEmpty() && target == open) {
        // The open list under its own name: its backup is let go, no row is copied. Cancelled,
        // nothing changed.
        return RefreshListBackup(target);
    }
    if (!target.isEmpty()) {
        // Replacing another stored list with the open one.
        if (Ask(QStringLiteral("Die Empfängerliste \"") + name + QStringLiteral("\" existiert bereits. Möchten Sie sie ersetzten?"),
                TAskButtons::YesNo) != TAnswer::Yes)
            return false;
        const QString held = ReadLock(IdOf(target));
        if (!held.isEmpty() && !IsStaleLock(held)) {
            RefuseLocked(held, name);
            return false;
        }
    }
    // The list's snapshot goes over to the saved list, which has the same rows (its keys taken
    // at the close below, not copied).
    const bool keysCurrent = m_dataSet->Active() && m_dataSet->KeysCurrent();
    const int targetId = target.isEmpty() ? -1 : IdOf(target);
    const QString lockText = LockText();
    m_insert.reset();
    m_keyLookup.reset();
    std::optional<std::vector<qint64>> keys;
    db::TReadStamp keysStamp;
    if (keysCurrent)
        keys = m_dataSet->CloseTakingKeys(keysStamp);
    else
        m_dataSet->Close();
    // Comes back to the open list as it was when nothing was stored.
    const auto reopen = [&] {
        try {
            ReopenAs(open, std::move(keys), keysStamp);
        } catch (const db::EDatabaseError&) {
            ReopenAfterFailure();
        }
    };
    // Every step grows with the list (a copy of its rows, the open list put back to its last
    // open or save, its backup and a replaced list dropped): on threads. The copy is a piece of
    // work of its own (the log it leaves is copied into the database before the rest writes
    // one), and goes again when the rest is not done.
    const QString text = QStringLiteral("Die Empfängerliste wird gespeichert ...");
    QString moved = open, newTable;
    qint64 counted = -1;
    bool copied = false, done = false;
    // (The dropped tables leave a log as long as they were, copied into the database by a
    // thread.)
    TCheckpointLater later(m_conn, true);
    const auto dropCopy = [&] {
        if (!copied)
            return;
        try {
            if (RunListWork(QStringLiteral("Wird abgebrochen ..."), [&](db::Connection& c, const TListWorkProgress&) {
                    c.Execute(QStringLiteral("DROP TABLE IF EXISTS ") + QuoteName(moved));
                }))
                keysStamp = m_workStamp.Carry(keysStamp);
        } catch (const db::EDatabaseError&) {
            // A copy only, named as such: the list keeps its rows, and a start after the list is
            // let go removes the copy. The first failure is the one told.
        }
    };
    try {
        if (stored) {
            // A stored list's rows stay with it (back as they were at its open or last save), so
            // the new list gets a copy.
            moved.clear();
            if (!RunListWork(text, [&](db::Connection& c, const TListWorkProgress& progress) { moved = CopyListOn(c, open, progress, 0, 1); }) ||
                moved.isEmpty()) {
                reopen(); // cancelled: nothing changed
                return false;
            }
            copied = true;
            keysStamp = m_workStamp.Carry(keysStamp);
        }
        done = RunListWork(text, [&](db::Connection& c, const TListWorkProgress& progress) {
            if (targetId >= 0) {
                const QString held = ReadLockOn(c, targetId);
                if (!TakeLockOn(c, targetId, IsStaleLock(held) ? held : QString(), lockText))
                    throw TTargetTaken{};
                DropUndo(c, target);
                c.Execute(QStringLiteral("DROP TABLE IF EXISTS ") + QuoteName(target));
                newTable = target;
            } else {
                c.Execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (?)").arg(QuoteName(kLists), QuoteName("Name")), {name});
                newTable = QStringLiteral("RL") + QString::number(c.LastInsertId());
                if (!TakeLockOn(c, IdOf(newTable), QString(), lockText))
                    throw db::EDatabaseError(QStringLiteral("Die neue Empfängerliste konnte nicht gesperrt werden."));
            }
            // The unsaved list's table, or the copy, becomes the stored list.
            c.Execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(QuoteName(moved), QuoteName(newTable)));
            if (!progress(0.2))
                return;
            if (stored) {
                // The open list goes back to its last open or save and is released.
                ApplyUndo(c, open, progress, 0.2, 0.8);
                if (!progress(0.8))
                    return;
                DropUndo(c, open);
                c.Execute(QStringLiteral("UPDATE %1 SET %2 = '' WHERE %3 = ?").arg(QuoteName(kLists), QuoteName("LockedBy"), QuoteName("ID")),
                          {IdOf(open)});
            }
            EnsureEmailKey(c, newTable);
            StartUndo(c, newTable);
            // Keys the snapshot did not know: counted here, so the saved list is read without
            // reading them when they are one run.
            if (!keys)
                counted = c.Scalar(QStringLiteral("SELECT count(*) FROM %1").arg(QuoteName(newTable))).toLongLong();
            progress(1);
        });
    } catch (const TTargetTaken&) {
        dropCopy();
        reopen();
        RefuseLocked(ReadLock(targetId), name);
        return false;
    } catch (...) {
        // Nothing was stored: the open list comes back as it was.
        dropCopy();
        reopen();
        throw;
    }
    if (!done) {
        dropCopy();
        reopen(); // cancelled: nothing changed
        return false;
    }
    if (keys) {
        ReopenAs(newTable, std::move(keys), m_workStamp.Carry(keysStamp));
    } else {
        m_table = newTable;
        SetStatement();
        TakeKnownRun(counted, ReadByWork(m_workStamp));
        m_dataSet->Open();
        PrepareInsertCommand();
    }
    return true;
}

bool TRecipientListStore::DeleteList(const QString& name, QString& nowOpen)
{
    nowOpen = m_table.isEmpty() || IsUnsavedOpen() ? QString() : OpenListName();
    if (!ListExists(name)) {
        if (Ask(QStringLiteral("Möchten Sie die Änderungen dieser ungespeicherten Liste verwerfen."), TAskButtons::OkCancel) !=
            TAnswer::Ok)
            return false;
        // A refusal of the database passes on, "Abbrechen" does nothing: the list stays open as it was.
        if (!NewUnsavedList())
            return false;
        nowOpen.clear();
        return true;
    }
    if (Ask(QStringLiteral("Diese Liste aus der Datenbank löschen:  ") + name + QStringLiteral("."), TAskButtons::OkCancel) !=
        TAnswer::Ok)
        return false;
    const QStringList before = GetListNames();
    const qsizetype index = before.indexOf(name);
    const QString table = ListNameToTable(name);
    const int id = IdOf(table);
    const bool isOpen = table == m_table;
    // Another list than the open one: refuse when someone else holds it. The open list's lock is
    // this run's own.
    const QString held = ReadLock(id);
    QString takenOver;
    if (!isOpen && !held.isEmpty() && held != LockText() && !IsStaleLock(held)) {
        if (!CanTakeOverLock(held)) {
            RefuseLocked(held, name);
            return false;
        }
        if (!MayTakeLock(held, name))
            return false;
        takenOver = held;
    }
    {
        TBusy busy(m_prompts);
        if (isOpen)
            CloseDataSet();
        int removed = 0;
        try {
            // The list goes whole or not at all; when it is the open one, the new unsaved list
            // that takes its place is made in the same transaction.
            db::Transaction trans(m_conn);
            const QString lock = ReadLock(id);
            const bool free = lock.isEmpty() || lock == LockText() || IsStaleLock(lock) || (!takenOver.isEmpty() && lock == takenOver);
            removed = free ? m_conn.Execute(QStringLiteral("DELETE FROM %1 WHERE %2 = ? AND (%3 IS NULL OR trim(%3) = '' OR trim(%3) = ?)")
                                                .arg(QuoteName(kLists), QuoteName("ID"), QuoteName("LockedBy")),
                                            {id, lock})
                           : 0;
            if (removed == 1) {
                DropUndo(m_conn, table);
                DropTableIfExists(table);
                if (isOpen) {
                    DropTableIfExists(TEMP);
                    CreateListTable(TEMP);
                }
                trans.Commit();
            }
        } catch (...) {
            // Nothing was deleted: the list stays, and stays open when it was.
            if (isOpen)
                ReopenAfterFailure();
            throw;
        }
        if (removed != 1) {
            // Another run took the list meanwhile: nothing was deleted, and its holder is named.
            if (isOpen)
                ReopenAfterFailure();
            RefuseLocked(ReadLock(id), name);
            return false;
        }
        if (isOpen) {
            m_table.clear();
            OpenList(TEMP);
            nowOpen.clear();
        }
    }
    // The list is deleted; what follows opens the list above it (or a new unsaved list). When
    // the database refuses that, the message says that the list is gone and what stays open.
    const QStringList after = GetListNames();
    const qsizetype above = index - 1;
    const QString next = above >= 0 && above < after.size() ? after[above] : QString();
    try {
        if (next.isEmpty()) {
            if (!isOpen)
                NewUnsavedList();
            nowOpen.clear();
            return true;
        }
        nowOpen = OpenStoredList(next) ? next : QString();
    } catch (...) {
        nowOpen = IsUnsavedOpen() ? QString() : OpenListName();
        const QString lead = next.isEmpty()
                                 ? QStringLiteral("Die Empfängerliste \"%1\" wurde gelöscht, es konnte aber keine neue Liste "
                                                  "angelegt werden.").arg(name)
                                 : QStringLiteral("Die Empfängerliste \"%1\" wurde gelöscht, die Liste \"%2\" konnte aber nicht "
                                                  "geöffnet werden.").arg(name, next);
        platform::RethrowWithAction(lead);
    }
    return true;
}

} // namespace recipients
