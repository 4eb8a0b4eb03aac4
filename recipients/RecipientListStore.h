#pragma once
// SQL on the recipient lists: the directory table RecipientsLists and the list tables "RL" + ID.
// Headless; it works on the given connection and shows nothing itself. The one list that is open
// lives in the store's own dataset (DataSet()), which the list grid shows; questions and messages
// go through IListPrompts.
//
// Conventions of every list table: `_ID` key, `Status` SMALLINT default 0, user columns
// TEXT(255) COLLATE NOCASE, and the hidden column `_EmailKey` with an index of its own (see
// EmailKeyColumn).
//
// Locks: RecipientsLists.LockedBy holds user@host:pid:instance:start:time of the program run that
// has the list open ('' when free): start names the process's start (boot and start time, so a
// process id used again after the run ended is told apart), time is when the lock was taken.
// Locks of older runs carry only user@host:pid:instance. A lock naming this user on this host
// whose process no longer runs, or runs with another start (or is this process with another
// instance number) is stale: the list was left open by a run that ended without closing it. A
// lock of this user that cannot be checked (another host, an older form, a bare name) may be
// taken over after a question.
#include "recipients/ListPrompts.h"
#include "platform/db/ReadStamp.h"
#include <QElapsedTimer>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringEncoder>
#include <QStringList>
#include <QVariant>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <vector>

namespace db {
class Connection;
class EDatabaseError;
class EUpdateConflict;
class Statement;
class TDataSet;
class TExtADODataSet;
}

namespace recipients {

// Rows whose status is set by one statement.
constexpr int StatusBatchSize = 5000;
// From this many keys on, the rows of a list being opened are counted off the window's thread.
constexpr qint64 CountOnThreadFrom = 100000;

// Fixed columns of every list table besides `_ID`, in table order.
extern const QStringList FixedColumns;

// A name for a new table, index or trigger that no object of the database has yet: base, or
// base with a number.
QString FreeSchemaName(db::Connection& conn, const QString& base);

// The backup of an older run: a whole copy of a stored list's table, "Backup_" + table, with the
// same `_ID`s. This program keeps UndoTableName instead; it still restores and removes these.
QString BackupTableName(const QString& table);

// The backup of a stored list open in a run: "Undo_" + table. It holds the rows that changed
// since the list was opened or last saved as they were then (each row whole, or only its status
// where nothing else of it changed) and, in the row of _ID 0, the highest _ID then: rows above it
// were added since. Triggers of the list table fill it in the transaction of each change,
// whoever makes it (the grid, a mailing's marks, another program: updates, deletes, a row
// replaced by an insert, an insert or a new _ID where no row was). So opening, saving and
// closing a list copy none of its rows, and discarding its changes touches only the rows that
// changed. Its columns are the list table's as they were then, and "_UndoWhat" (1 the status
// alone, 2 the whole row, 3 no row had that _ID, 4 only the values of columns removed since; in
// the row of _ID 0 the highest _ID). A removed column's values stay in its column, renamed to
// "_UndoGone<n>"; a renamed column's follows the new name; either notes the name it had in the
// row of _ID 0. A table another program made anew has lost the triggers: its changes can no
// longer be discarded.
QString UndoTableName(const QString& table);

// The parts of a LockedBy value. A value of another form (a bare user name) has only `user`.
struct TLockOwner {
    QString user;
    QString host;
    qint64 pid = 0;
    quint64 instance = 0;
    QString start;         // the process's start ('' in locks of older runs)
    QString time;          // when the lock was taken, yyyy-MM-dd hh.mm.ss ('' in older locks)
    bool complete = false; // user, host, pid and instance were there

    static TLockOwner Parse(const QString& lockedBy);
    QString Text() const; // user@host:pid:instance:start:time
};

// A text in Unicode normal form C, as names and addresses are compared for searches and
// duplicates: a letter written composed or as a base letter with combining marks is one letter.
QString NormalText(const QString& text);
// Case folding of every letter (Unicode) of the normal form, as addresses are compared for
// duplicates.
QString FoldCase(const QString& text);

// The hidden column of every list table: the row's address as the duplicate tests compare it
// (EmailKey), written with the row, so each test is one look-up in its index whatever the
// alphabet. NULL while not known: a row another program wrote, or whose address the grid changed
// (a trigger of the table sets it back to NULL); such keys are filled in before they are looked
// up. The column is no column of the list: the list's statement leaves it out, so the grid, the
// list file, the search, the placeholders and the import never see it.
extern const QString EmailKeyColumn;
bool IsEmailKeyColumn(const QString& name);
// An address as duplicates compare it: in normal form C with every letter's case folded; '' for
// an address that is empty or blank.
QString EmailKey(const QString& email);
// The same as UTF-8, appended to out.
void AppendEmailKeyUtf8(QByteArray& out, QStringView email);
// The key of an address given as UTF-8 bytes, appended to out (the bytes may lie in out). Bytes
// that are not UTF-8 (another program's Latin-1, say) each stand in the key as a mark of their
// own: two addresses share a key only when their bytes fold to the same text.
void AppendEmailKeyOfUtf8(QByteArray& out, const char* text, qsizetype size);

// The rows of a list whose address occurs more than once (see FindDuplicates).
struct TDuplicateRows {
    QString statement;          // selects them: grouped by address, in _ID order within a group
    QList<qint64> autoSelected; // the _IDs of every row but the last of each address, in that order
    qint64 rows = 0;            // how many rows the statement selects
    // The same rows' _IDs in the statement's order, and where each address's group ends there.
    std::vector<qint64> shown;
    std::vector<qint64> groupEnds;
    // The database as they were found: PRAGMA data_version and the connection's total changes.
    qint64 dataVersion = -1;
    qint64 totalChanges = -1;
};

class TRecipientListStore {
public:
    explicit TRecipientListStore(db::Connection& conn, IListPrompts* prompts = nullptr);
    ~TRecipientListStore();
    TRecipientListStore(const TRecipientListStore&) = delete;
    TRecipientListStore& operator=(const TRecipientListStore&) = delete;

    db::Connection& Connection() const { return m_conn; }
    void SetPrompts(IListPrompts* prompts) { m_prompts = prompts; }
    IListPrompts* Prompts() const { return m_prompts; }

    // Table name of the unsaved list ("temp" + the run's instance number); it has no directory row.
    QString TEMP;
    // The run's instance number, part of the lock text.
    quint64 Instance = 0;

    // ---- identity and locks
    // Login name of the user running the program.
    static QString UserName();
    static QString HostName();
    // What this run writes into LockedBy.
    QString LockText() const;
    // The user shown for a lock value (the part before "@").
    static QString LockUser(const QString& lockedBy);
    // True for a lock left behind by an earlier run of this user on this host.
    bool IsStaleLock(const QString& lockedBy) const;
    // What the user is told when a list held by lockedBy cannot be opened: another window of this
    // user on this machine has it, or another user (named).
    QString RefusalText(const QString& lockedBy, const QString& listName) const;
    // True for a lock of this user that cannot be checked: taken on another host, or in a form
    // without the process's start (a bare name, a lock of an older run whose process runs).
    bool CanTakeOverLock(const QString& lockedBy) const;
    // The start of a running process ("" when it does not run): boot id and start time.
    static QString ProcessStart(qint64 pid);

    // ---- runs on one database
    // Marks this run as alive for the other runs on this machine: a file beside the database,
    // named after the run's instance number and held with an open file lock that dies with the
    // process. Without a writable folder nothing is marked (and nothing of others is removed).
    // The folder takes the database folder's group rights (a database shared by a group is
    // shared with its marks), whatever the umask. Result: '' when the run is marked, else why
    // not, in German.
    QString MarkRunAlive(const QString& databaseFile);
    // The text the user is told at start when the run cannot be marked.
    static QString RunMarkProblemText(const QString& folder, const QString& cause);
    // Removes what runs that are gone left behind: unsaved-list tables "temp" + instance whose
    // run's mark is not held, and backup tables of lists that are not locked (a backup under a
    // stale lock stays: opening the list offers its recovery). An unsaved-list table is first
    // handed to KeepOrphanList (with the lock text of the run that made it, '' when unknown);
    // one it took is not removed. Result: the tables removed.
    // A table whose run's mark is missing, or names another user, or none, is left alone: its
    // owner is not known to be this user. Tables in `claimed` (what the journals of gone runs
    // this run took name) are left for their offer.
    QStringList RemoveOrphanTables(const QStringList& claimed = {});
    std::function<bool(const QString& table, const QString& owner)> KeepOrphanList;
    // The unsaved-list table of the run that made a mark (its instance number).
    static QString TempTableOfRun(const QString& markName);
    // True while someone else may want the database: another connection of this process has it
    // open, or another run's mark beside it is held.
    bool OthersOnDatabase() const;

    // ---- tables
    // Declaration of a text column of a list table (or of RecipientsLists.Name): the quoted name,
    // TEXT(255), compared ignoring case (ASCII case folding).
    static QString TextColumnDef(const QString& column);
    // Appends a text column to a table.
    void AddTextColumn(const QString& table, const QString& column);
    // Gives a list table its address key (see EmailKeyColumn) where it lacks it: the column, the
    // keys of rows whose key is not known (of every row when the trigger is missing, see
    // EmailKeysTrusted; not when keysMade says they were just made), the index and the trigger
    // that marks a changed address's key as unknown; the index on Email of older lists is dropped
    // (the key's index serves its look-ups). Nothing is written when all is there. Tables without
    // Email are left alone. One transaction.
    static void EnsureEmailKey(db::Connection& conn, const QString& table, bool keysMade = false);
    // Whether the keys a list table holds can be taken as they are: it has the key column and the
    // trigger that marks a changed address's key unknown (a table another program copied or made
    // anew has lost it, and with it any change of an address since).
    static bool EmailKeysTrusted(db::Connection& conn, const QString& table);
    // The condition of the rows whose key is to be made: unknown ones, or all that are not right.
    static QString EmailKeysToMake(bool all);
    void EnsureEmailKey(const QString& table) { EnsureEmailKey(m_conn, table); }
    // Computes the keys of the rows whose key is not known; result: rows filled.
    static qint64 FillEmailKeys(db::Connection& conn, const QString& table);
    // Whether EnsureEmailKey has anything to do for the table.
    static bool NeedsEmailKey(db::Connection& conn, const QString& table);
    // The SQL function qly_email_key(address) on the connection (for statements that make keys).
    static void RegisterEmailKeySql(db::Connection& conn);
    // Progress of work on a list (0 to 1); answers false once the user cancelled.
    using TListWorkProgress = std::function<bool(double)>;
    // EnsureEmailKey on a thread and a connection of its own while the window waits (a list of
    // an older program makes all its keys); cancelled, nothing is changed and false is returned.
    bool PrepareEmailKeyInBackground(const QString& table);
    // Before the open list is looked through for duplicates (an import's run, the duplicate
    // dialog): keys it lacks (not waited for at its open, or another program wrote the list) are
    // made by PrepareEmailKeyInBackground, the list read again on its row. False when the user
    // cancelled: nothing changed. Call it outside a transaction.
    bool PrepareDuplicateTest();

    // True when a stored list of that name exists (names compare ignoring case).
    bool ListExists(const QString& name);
    // ID of the stored list of that name, -1 when there is none.
    int GetListID(const QString& name);
    // Adds a directory row for a new name and returns its table name ("RL" + ID). For TEMP or a
    // name that exists already nothing is added and the name itself is returned.
    QString CreateListEntry(const QString& name);
    // CreateListEntry, then creates the list table with the fixed columns and the Email index;
    // returns the table name. All happens in one transaction.
    QString CreateListTable(const QString& name);
    // CreateListTable with these columns after the fixed ones (names the column rule refuses
    // raise, more columns than a list can have raise platform::EKnownError); one transaction.
    QString CreateListTableWithColumns(const QString& name, const QStringList& columns);
    // How many columns a list can have, Status, Email, Last Name and First Name included.
    int MaxListColumns() const;
    // The German sentence naming that limit.
    QString TooManyColumnsText() const;
    // Copies a list table: the target gets the source's columns in order, Status with its default
    // and _ID last (numbered afresh from 1 in the source's _ID order), and the Email index.
    // keepIds: the rows keep their _IDs instead (a list table and its backup), so a row of the
    // one is found in the other.
    void CopyTable(const QString& source, const QString& target, bool keepIds = false);

    // ---- list names
    // Names of the stored lists in the order of LastUsedDate, then ID.
    QStringList GetListNames();
    // TEMP for TEMP; "RL" + ID of the stored list of that name; '' when there is none.
    QString ListNameToTable(const QString& name);
    // True when the list of that name carries a non-empty lock; user gets the trimmed lock value.
    bool GetLockedBy(const QString& name, QString& lockedBy);
    bool IsLocked(const QString& name);

    // ---- the open list
    db::TExtADODataSet& DataSet() const { return *m_dataSet; }
    // Table of the open list ('' when none is open).
    QString TableName() const { return m_table; }
    bool IsUnsavedOpen() const { return !m_table.isEmpty() && m_table == TEMP; }
    // Name of the open stored list ('' for the unsaved list or when none is open).
    QString OpenListName();
    // Opens a list: an argument beginning with "RL" is a table name, anything else a list name
    // (TEMP names the unsaved list). The order is reset to unsorted. An empty argument does
    // nothing; an unknown name or a missing table raises.
    void OpenList(const QString& nameOrTable);
    // New snapshot of the open list (same statement), on the row that was current.
    void Requery();
    // Releases the open list: a stored list's lock (only when this run holds it) and backup, or
    // the unsaved list's table. Errors are ignored (what stays is recovered at the next start).
    // The dataset is closed. Commands that replace the open list do not use it: they release
    // the list in the transaction that opens the next one, so a failure keeps the list open.
    void CloseList();
    // CloseList for the window's close: a long list's drop (the unsaved list's table, a stored
    // list's backup) runs on a thread while the window waits with progress and "Abbrechen"
    // (RunListWork). The list is closed all the same when that is cancelled or refused: what
    // stays is let go by the next start.
    void CloseListWaiting();
    // Counts the rows of a list's table (e.g. a gone run's list) on a thread while the window
    // waits (WaitForWork); here when no thread can (inside a transaction, a database in memory).
    // False when the user cancelled; a failure raises.
    bool CountRowsInBackground(const QString& table, qint64& count);
    // Drops a table that may hold a long list (a gone run's unsaved list, a kept one) together
    // with the statements alsoDo adds, in one transaction on a thread while the window waits
    // with progress and "Abbrechen" (RunListWork). False when the user cancelled: nothing
    // dropped. A failure raises, and nothing is dropped either.
    bool DropListTable(const QString& table, const std::function<void(db::Connection&)>& alsoDo = {});
    // Lets go of the open list without releasing anything (its table, backup and lock stay for
    // the recovery at the next open).
    void ForgetOpenList();
    // The columns of the list's statement ("*", or every column but the address key).
    static QString ListColumnsSql(db::Connection& conn, const QString& table);
    // Number of rows in the open list's table.
    qint64 RowCount();
    // Whether the open list's table holds a row (without counting them).
    bool HasRows();
    // Writes a pending edit of the grid. A post the database refuses is shown and gives false;
    // the edit stays pending. quietWhenTold: the refusal of this edit, once told, is not told
    // again (the grid's focus leaving it after the command that met the refusal; see
    // EditTypedAgain).
    bool PostPendingEdit(bool quietWhenTold = false);
    // The user typed into the pending edit again: its next refusal is told anew.
    void EditTypedAgain() { m_refusalTold = false; }
    // The grid told a refusal of the pending edit itself (a move off the row).
    void NoteRefusalTold() { m_refusalTold = true; }
    // A post refused because another program changed or deleted the row (the dataset cancelled
    // the edit): a deleted row is read away with the list, and the user is told in German.
    void TellUpdateConflict(const db::EUpdateConflict& conflict);

    // ---- columns
    // Field names of the open list in table order (_ID included).
    QStringList GetFieldNames() const;
    // The columns the import wizard maps: fields without "_"-names and without Status.
    QStringList ImportColumns() const;
    static bool IsFixedColumn(const QString& name);
    // The column-name rule: '' when the name may be added to the open list, else the German
    // reason. Trims; refuses empty names, names starting with "_", the fixed names, names with a
    // backquote, a ";" or a line break, and existing names ignoring case.
    QString ColumnNameProblem(const QString& name) const;
    // The same against names given as FoldedColumnNames gives them (one look-up per name, so a
    // header of many names is checked in linear time).
    QString ColumnNameProblem(const QString& name, const QSet<QString>& existingFolded) const;
    // Column names trimmed and case-folded, as ColumnNameProblem compares them.
    static QString FoldedColumnName(const QString& name) { return name.trimmed().toCaseFolded(); }
    static QSet<QString> FoldedColumnNames(const QStringList& names);
    bool IsNewColumnName(const QString& name) const { return ColumnNameProblem(name).isEmpty(); }
    // Refusal text of a column add: "Diese Spalte konnte nicht erstellt werden. (" + reason + ")".
    static QString ColumnRefusal(const QString& reason);
    // Adds a text column to the open list; a refusal or failure is shown; result: added.
    bool AddColumn(const QString& name);
    // New column at the end with the old values, old column dropped; one transaction. A refusal
    // or a failure of the database is shown; result: renamed.
    bool RenameColumn(const QString& oldName, const QString& newName);
    // Removes a user column (fixed and "_" columns are refused with a message). A failure of the
    // database is shown; result: removed.
    bool DropColumn(const QString& name);

    // ---- rows
    // Inserts a row into the open list: value i into the i-th column that does not start with
    // "_" (Status first). Missing values are empty, an empty Status is 0. A Status other than 0, 1
    // or 2 and a row the database refuses give false and the row message in error. More values
    // than columns raise db::EDatabaseError.
    bool InsertRow(const QStringList& values, QString* error = nullptr);
    // Puts "0" in front of the row (in the caller's list) and inserts it.
    bool AddImportedRow(QStringList& row, QString* error = nullptr);
    // The same for a row of UTF-8 texts (count values), stored as they are.
    bool AddImportedUtf8Row(const QByteArrayView* values, qsizetype count, QString* error = nullptr);
    // True when some row (or a row a bulk holds back) holds the address: compared by the address
    // key, one indexed look-up. Never for a blank address. Only the address is compared (column
    // is "Email"; another column raises std::invalid_argument). A list without its keys gets
    // them first, on this connection (see PrepareDuplicateTest for the window's way).
    bool IsDuplicate(const QString& column, const QString& value);
    // IsDuplicate("Email", value) for an address in UTF-8.
    bool IsDuplicateEmailUtf8(QByteArrayView email);
    // A transaction around many inserts; EndBulkInsert commits (also after failed rows). The
    // rows are committed in pieces of about BulkPieceMs (see BulkPiece), so other programs on
    // the database are not kept out for the whole bulk. With onRefusedRow, InsertRow may hold a
    // row back and store it with the next ones (it then gives true): a held row the database
    // refuses is handed to onRefusedRow (its values in column order, Status first) at the
    // latest in EndBulkInsert. Held rows go in before IsDuplicate looks, before a piece is
    // committed and before the list's columns change. Only the outermost bulk's function counts.
    void BeginBulkInsert(std::function<void(const QStringList& values)> onRefusedRow = {});
    void EndBulkInsert();
    // Inside a bulk: about how many rows are still to come (the duplicate test takes its room
    // for their keys at once). Only a hint; the bulk's end forgets it.
    void ExpectBulkRows(qint64 rows) { m_bulkRowsAhead = m_bulkDepth > 0 ? std::max<qint64>(0, rows) : 0; }
    // The rows the last bulk (or the one running) has committed so far: what a failure leaves
    // stored when the database cannot even be read to count them.
    qint64 BulkCommittedRows() const { return m_bulkCommitted; }
    // The rows the list held when the last bulk (or the one running) began, -1 when unknown.
    qint64 BulkRowsBefore() const { return m_bulkRowsBefore; }
    // Inside a bulk: commits the rows so far once the piece has taken BulkPieceMs, pauses for
    // BulkGapUs and begins the next piece, while others are on the database (OthersOnDatabase,
    // looked at once a piece); alone, the bulk stays one transaction. InsertRow calls it after
    // each row.
    void BulkPiece();
    static constexpr int BulkPieceMs = 50;
    // The clock the pieces are timed by, in milliseconds; unset: the monotonic clock. A test sets
    // one that advances with the calls, so a bulk commits after the same rows on any machine.
    std::function<qint64()> BulkClock;
    static constexpr int BulkGapUs = 3000;
    static constexpr int BulkLookMs = 10;
    static constexpr int BulkCheckpointPages = 10000;
    // At most this many keys a bulk holds for its duplicate test (see HasEmailKey); more are
    // looked up in the list's index.
    static inline qsizetype RunKeysMax = 500000;
    // What the user is told when bulk work stopped at a failure of the database (see
    // db::EDatabaseError::IsKnown): the lead sentence, how many rows were stored and that the
    // rest was not, then the cause.
    static QString BulkStopText(const QString& lead, qint64 stored, const std::exception& error);
    // Deletes the rows with these _IDs, one statement per run of consecutive keys, in one
    // transaction; then Requery, which takes the list's keys from its snapshot without the
    // deleted rows when nothing else changed the list meanwhile. With the write-ahead log a delete
    // of many rows leaves the log's copy into the database to a thread. More than
    // StatusBatchSize rows are deleted by a thread while the window waits (RunListWork).
    // Result: the rows deleted (0 when the user cancelled: none was). A failure raises.
    qint64 DeleteRows(const QList<qint64>& ids);
    // The same for `count` _IDs that `ids` gives one by one (a selection of the grid): a long run
    // of them is read by the thread that deletes them. `cancelled` tells "Abbrechen" apart.
    using TIdSource = std::function<void(const std::function<void(qint64)>&)>;
    qint64 DeleteRows(qsizetype count, const TIdSource& ids, bool* cancelled = nullptr);

    // ---- status
    // Sets the status of the rows with these _IDs: one statement per StatusBatchSize ids, all in
    // one transaction. A failure is shown (its message alone) and changes nothing; result: done.
    bool SetStatusOfIds(const QList<qint64>& ids, int status);
    // The same for `count` _IDs that `ids` gives one by one (a selection of the grid): a long
    // run of them is read by the thread that sets the status, not by the window's.
    bool SetStatusOfIds(qsizetype count, const TIdSource& ids, int status);
    void MarkAllSentAsUnsent();
    void MarkAllBlockedAsUnsent();
    void MarkAllAsBlocked();
    void RemoveEmptyAddresses();
    // Fresh count of the open list's rows with status 0.
    int RowsToSent();

    // ---- order
    // A title click: the same field again flips the direction, another field sorts ascending.
    void SortByColumn(const QString& field);
    QString SortField() const { return m_sortField; }
    bool SortDescending() const { return m_sortDesc; }
    // " ORDER BY `field` COLLATE LOCALE", with " DESC" when descending; '' when unsorted. Texts
    // sort as the user's language has them (db::kLocaleCollation), numbers by value.
    QString OrderClause() const;
    // Applies a remembered order when the field exists in the open list; '' clears it.
    void ApplyOrder(const QString& field, bool descending);

    // ---- cleaning
    // Valid when some part of the text looks like an address: [\w\d\-\.]+@[\w\d\-]+(\.[\w\d\-]+)+
    // with ASCII \w.
    static bool IsValidAddress(const QString& email);
    // Deletes the rows whose Email is invalid or empty; result: rows deleted.
    int RemoveInvalidAddresses();
    // Moves the list dataset to the next row with an invalid address, wrapping at the end. When
    // there is none, beeps, alerts the main window and gives false. An empty list gives true.
    bool GotoNextInvalid();

    // ---- duplicates
    // The rows whose Email occurs more than once, every letter's case folded; empty and blank
    // addresses never. Groups follow each other in the order of their folded addresses. The
    // statement reads a temporary table of the connection that this call fills anew, so it holds
    // until the next call or ForgetDuplicates.
    static TDuplicateRows FindDuplicates(db::Connection& conn, const QString& table);
    // The duplicates left after DeleteRows took the rows `deleted` away (it gave `deletedCount`).
    // When the database changed in no other way since `found` (no other connection committed,
    // this one changed nothing else) they are found's groups without those rows, groups of one
    // row left out; otherwise FindDuplicates searches anew. The temporary table is filled anew.
    static TDuplicateRows DuplicatesAfterDelete(db::Connection& conn, const QString& table, const TDuplicateRows& found,
                                                const QList<qint64>& deleted, qint64 deletedCount);
    // Drops that temporary table.
    static void ForgetDuplicates(db::Connection& conn);

    // ---- the backup of the open stored list (see UndoTableName)
    // Makes the list's backup afresh, empty (the list as it is now); part of the caller's
    // transaction.
    void StartUndo(const QString& table) { StartUndo(m_conn, table); }
    static void StartUndo(db::Connection& conn, const QString& table);
    // The list as it is now becomes its backup's state: the rows kept are let go.
    void ClearUndo(const QString& table);
    // The list back to its backup's state: added rows removed, changed and deleted rows as they
    // were, added columns gone and removed ones back. A backup of an older run (a whole copy)
    // is copied back. The backup stays, empty. False when the list has no backup (nothing done).
    bool ApplyUndo(const QString& table);
    // Removes the backup with its triggers (and a backup of an older run).
    static void DropUndo(db::Connection& conn, const QString& table);

    // ---- life cycle (the recipients page's list commands)
    // Locks the list and makes its backup (a stale backup is dropped first); false when the
    // lock is held by another run (the refusal is shown).
    bool LockAndBackupList(const QString& table);
    // Backup made afresh (on a thread while the window waits); false when the user cancelled
    // (the backup stays as it was). A failure raises.
    bool RefreshListBackup(const QString& table);
    // Stored list: its table replaced by the backup (backup and lock stay); one transaction, on
    // a thread while the window waits (RunListWork). False when the user cancelled (the list
    // keeps its changes). A failure raises.
    bool DiscardListChanges(const QString& table);
    // Drops and creates the unsaved list's table and opens it. A long unsaved list is dropped on
    // a thread (RunListWork): false when the user cancelled (it stays open as it was).
    bool NewUnsavedList();
    // Sets the open unsaved list's rows aside under another table name (the table is renamed,
    // no row is copied); the store has no list open afterwards.
    void SetUnsavedListAside(const QString& table);
    // Makes a table set aside that way the unsaved list's table again: the open list is closed
    // (the current unsaved list's table dropped) and the table renamed to TEMP. The caller opens
    // it (OpenList(TEMP)), after its transaction. alsoDo runs in the same transaction. A long
    // unsaved list open is dropped on a thread with progress and "Abbrechen" (see NewUnsavedList);
    // false when the user cancelled: nothing was taken, the open list stays open as it was.
    bool TakeUnsavedListFrom(const QString& table, const std::function<void(db::Connection&)>& alsoDo = {});
    // Opens the stored list of that name with its lock check and backup (the name box's select).
    // A list held by another run is refused with a message and a new unsaved list starts; a stale
    // lock of this user asks whether to restore. Result: the list is open. Work on a thread (a
    // left-open list's backup put back or dropped, a long unsaved list dropped) may be cancelled:
    // `cancelled` is set, the open list stays open and the chosen one as it was.
    bool OpenStoredList(const QString& name, bool* cancelled = nullptr);
    // Whether the caller may go on over the open list's unsaved changes (changed = the save
    // button's state); asks to save. name = the name box's text.
    bool AskSaveList(const QString& name, bool changed);
    // Saves the open list under the name (the name box's text). Result: the list was stored.
    bool SaveList(const QString& name);
    // Deletes the stored list of that name, or discards the unsaved list when no stored list has
    // that name. Afterwards the list above it is opened (or a new unsaved list). nowOpen receives
    // the name of the list open afterwards ('' for the unsaved list). Result: something was done.
    bool DeleteList(const QString& name, QString& nowOpen);

    // ---- list files
    // Writes the open list to a text file (header of the field names without _ID, one line per
    // row in the list's order, every value followed by ";", CR LF, UTF-8). Asks before
    // overwriting; failures are shown. Result: written.
    bool SaveToFile(const QString& fileName);
    // Reads a list file into a new unsaved list. A refused file changes nothing. Rows with a
    // status other than 0, 1 or 2 are left out and named in one message at the end. A failure
    // of the database (the disk full) ends the load there: the rows before it stay and one
    // message says how many. Result: the unsaved list was replaced (also when some rows failed).
    bool LoadFromFile(const QString& fileName);

private:
    // A work thread's own connection sees the list: no transaction of the window's connection
    // holds changes it could not see, and the database is a file.
    bool WorkThreadReachesList() const;
    std::optional<std::vector<qint64>> KeysLeft(std::vector<qint64> gone, qint64 deleted);
    void Message(const QString& text);
    // A failed statement told to the user: a failure of the database itself (see
    // db::EDatabaseError::IsKnown) as the lead sentence and its German cause, anything else by
    // its message alone.
    void ShowFailure(const QString& lead, const db::EDatabaseError& error);
    TAnswer Ask(const QString& text, TAskButtons buttons);
    void PrepareInsertCommand();
    // The connection's settings for a bulk (on) and back (off).
    void BulkSettings(bool on);
    // Now, in milliseconds, by BulkClock or the monotonic clock.
    qint64 BulkNow();
    void DeferEmailIndex();
    // The key's index back after DeferEmailIndex; heldRowsFirst: the rows held back go in first.
    void RestoreEmailIndex(bool heldRowsFirst = true);
    // Whether a row of the open list (or a row a bulk holds back) has the key of this address.
    bool HasEmailKey(const QString& email);
    // The keys of the open list made for a look-up that found none (see IsDuplicate).
    void MakeKeysForLookUp();
    // The look-up of m_lookupKey (not empty) that HasEmailKey and IsDuplicateEmailUtf8 make.
    bool HasLookupKey();
    // A look-up key longer than the run's key set holds: it is looked up in the list's index.
    bool LookupKeyTooLong() const;
    // InsertRow for the values of a row as its adapters hold them (see the .cpp).
    template <typename TValues>
    bool InsertValues(const TValues& values, QString* error);
    // The keys a bulk into an empty list wrote: all the list's keys while the bulk runs.
    bool RunKeysCover() const;
    // A key written (stored) or refused with its row.
    void NoteRunKey(QByteArrayView key, bool stored);
    // Binds a row's values (UTF-8 texts ending at ends, the first at from) from parameter first + 1.
    static void BindRow(db::Statement& st, int first, qsizetype columns, int statusColumn, const char* text,
                        const qsizetype* ends, qsizetype from, int status);
    // Rows held back by a bulk: how many one statement stores, and storing them.
    int HeldRowsMax() const;
    void InsertHeldRows();
    void ExecuteChange(const QString& sql, const QVariantList& params = {});
    // The list in this order, read anew; false when the user cancelled the sort of a long list
    // (the order as it was).
    bool Reorder(const QString& field, bool descending);
    // Before a change of rows' status: the stamp of the snapshot's keys when they are those of
    // the list now and the change cannot move a row (the list is not ordered by its status);
    // else an invalid one.
    db::TReadStamp KeysBeforeStatusChange() const;
    // After the status of rows changed: a new snapshot, keeping the keys it holds when they are
    // the list's at `keys` (KeysBeforeStatusChange's, carried over a thread's work by its stamp)
    // and nothing else committed since (not read again: that is a pass over the whole list on
    // this thread).
    void RereadAfterStatusChange(db::TReadStamp keys);
    // The keys of the open list in its order and, when sorted, their index (each key and its
    // place, ascending by key): read by a thread after its change, in the change's transaction,
    // for the next snapshot (SetKnownKeys), so that this thread does not read them again.
    struct TListKeys {
        std::vector<qint64> keys;
        std::vector<std::pair<qint64, int>> index;
        bool read = false;
    };
    // A reader of them for a thread's work (called on its connection, progress from `from` to
    // `to`; false once the user cancelled); none when the next snapshot would not take them (the
    // list not open as one table, a filter, an edit).
    std::function<bool(db::Connection&, const TListWorkProgress&, double, double)> ListKeysReader(TListKeys& out) const;
    // Hands keys read that way to the next snapshot, with the stamp they were read at
    // (ReadByWork of the work's stamp).
    void TakeListKeys(TListKeys& keys, db::TReadStamp stamp);
    // What was read in a thread's work, stamped for this connection (invalid when another
    // connection may have committed between the work and now).
    db::TReadStamp ReadByWork(const db::TWorkStamp& work) const;
    // In a handler of a column command's failure: a failure of the database itself is shown
    // with its German cause after `lead` and gives false (the list reopened as it was); any other
    // exception is raised again.
    bool ColumnChangeFailed(const QString& lead);
    void SetStatement();
    // After the list's columns changed: its statement made anew, on the row that was current.
    void ReopenAfterColumnChange();
    // The row `bm` names made current again, when it is still there.
    void GoBackToRow(const QByteArray& bm); // (a dataset bookmark)
    // For the next snapshot of the unsorted list: its keys when they are one unbroken run
    // (counted, unless knownCount gives how many rows the list had at knownStamp).
    void TakeKnownRun(qint64 knownCount, db::TReadStamp knownStamp = {});
    // The open list's rows, counted only when its keys span fewer than CountOnThreadFrom (the
    // count reads a whole index); -1 for a longer list.
    qint64 RowCountIfShort();
    // The rows of the list the last bulk committed to, when known exactly for `table` now (see
    // m_bulkFilledRows), and the stamp they are known at; -1 otherwise. Taken once: the next
    // call gives -1.
    qint64 TakeBulkFilledRows(const QString& table, db::TReadStamp& stamp);
    // `rows` rows went into `table` by one insert (counted for the bulk that began last).
    void NoteBulkInserted(const QString& table, qint64 rows);
    // Around work on a thread that changes no row (a column renamed or removed): the unsorted
    // list's dataset closed, its keys kept when they are current (else none), with their stamp...
    std::vector<qint64> CloseKeepingKeys(db::TReadStamp& stamp);
    // ...and handed to the next snapshot when the work found as many rows under the same highest
    // key; the snapshot takes them while their stamp (carried over the work) is the
    // connection's, else it reads them.
    void TakeKeptKeys(std::vector<qint64> keys, db::TReadStamp stamp, qint64 rows, qint64 highest);
    // The list's rows and highest key (0 when empty) on conn, for TakeKeptKeys.
    static std::pair<qint64, qint64> RowsAndHighest(db::Connection& conn, const QString& table);
    // After a failed statement: the open list's dataset and insert command back (errors ignored).
    void ReopenAfterFailure();
    // Before work on a thread that may be cancelled: the dataset closed (CloseDataSet), the
    // snapshot's keys taken when current; after "Abbrechen", ReopenAfterCancel gives them back.
    std::vector<qint64> CloseForWork(db::TReadStamp& stamp);
    void ReopenAfterCancel(std::vector<qint64> keys, db::TReadStamp stamp);
    void DropTableIfExists(const QString& table);
    // The open list's dataset closed and no list open; the table it had.
    QString LetGoOfOpenList();
    // The statements that release a list (CloseList), for the caller's transaction; they raise.
    void ReleaseOpenListIn(const QString& table);
    void ReleaseOpenListIn(db::Connection& conn, const QString& table);
    // The list table's statement (and its address key) on conn; `extras`: more column definitions.
    static void CreateListTableOn(db::Connection& conn, const QString& table, const QString& extras = {});
    // Whether the open list is an unsaved one long enough that dropping it (a read of all its
    // pages) runs on a thread.
    bool LongUnsavedOpen() const;
    // Closes the open list's dataset and insert command before statements that drop or replace
    // its table; ReopenAfterFailure brings them back.
    void CloseDataSet();
    // The backup's triggers on the list table (made for the columns both have) and their removal.
    void CreateUndoTriggers(const QString& table) { CreateUndoTriggers(m_conn, table); }
    static void CreateUndoTriggers(db::Connection& conn, const QString& table);
    static void DropUndoTriggers(db::Connection& conn, const QString& table);
    // Before a column of the list is removed: the backup keeps its values for every row it does
    // not keep whole yet (that column alone, under each row's _ID) and the triggers are removed;
    // afterwards they are made for the columns left.
    static void BeforeColumnDrop(db::Connection& conn, const QString& table, const QString& column);
    static void AfterColumnDrop(db::Connection& conn, const QString& table);
    // Before the values of column `from` move to a new column `to` (a rename): the backup's
    // column takes the new name and notes the name it had (in its row of _ID 0), so no row needs
    // keeping; the triggers are removed (AfterColumnDrop makes them again).
    static void BeforeColumnRename(db::Connection& conn, const QString& table, const QString& from, const QString& to);
    // The list back to its backup's state on conn (see ApplyUndo); false without a backup. The
    // rows go back in ranges of their keys, telling progress from `from` to `to`; when it
    // answers false (the user cancelled) the rest is left and nothing of it is kept (true then:
    // the caller's work is cancelled, not refused).
    static bool ApplyUndo(db::Connection& conn, const QString& table, const TListWorkProgress& progress = {}, double from = 0,
                          double to = 1);
    // Work on the list that grows with its rows: on a thread of its own and a connection of its
    // own in one transaction while the window waits with progress and "Abbrechen" (a stored
    // database, no transaction of the caller open), else here in one transaction. The body
    // tells its progress (0 to 1) to the function it gets, which answers false once the user
    // cancelled. Result: false when cancelled (nothing of it is kept). A failure raises, and
    // nothing of it is kept either.
    bool RunListWork(const QString& text, const std::function<void(db::Connection&, const TListWorkProgress&)>& body);
    // The stamp of the last RunListWork's commit for this connection (db::TWorkStamp).
    db::TWorkStamp m_workStamp;
    // The keys of the open list when they are one unbroken run from first to last, made on a
    // thread while the window waits (WaitForWork): counted there unless count is known (>= 0),
    // and none when the count shows gaps. False when the user cancelled. A failure raises.
    bool KeyRunInBackground(qint64 first, qint64 last, qint64 count, std::vector<qint64>& keys);
    // Opens a table that holds the rows of the open list under another name (after a rename or a
    // copy with the same _IDs): the list's order stays, and its snapshot's keys (taken before,
    // when known) are taken over.
    void ReopenAs(const QString& table, std::optional<std::vector<qint64>> keys, db::TReadStamp stamp);
    QString ReadLock(int id);
    bool TakeLock(int id, const QString& expected);
    void RefuseLocked(const QString& lockedBy, const QString& listName);
    QString ListNameOfId(int id);
    // Whether a list held by lockedBy may be taken: a stale lock, or one that cannot be checked
    // and the user agrees to take over.
    bool MayTakeLock(const QString& lockedBy, const QString& listName);

    db::Connection& m_conn;
    IListPrompts* m_prompts = nullptr;
    std::unique_ptr<db::TExtADODataSet> m_dataSet;
    QString m_table;
    QString m_sortField;
    bool m_sortDesc = false;
    std::unique_ptr<db::Statement> m_insert;
    QString m_insertTable;  // the list m_insert writes to
    QStringList m_insertColumns;
    int m_statusColumn = -1;
    int m_emailColumn = -1;    // of m_insertColumns
    int m_keyColumn = -1;      // of m_insertColumns: the address key, made from the address
    int m_valueColumns = 0;    // the columns a row's values fill (m_insertColumns without the key)
    // The duplicate test's look-up, prepared once for the list; the key looked up.
    std::unique_ptr<db::Statement> m_keyLookup;
    QString m_keyLookupTable;
    QString m_keysDeclinedFor; // the list whose keys the user did not wait for at its open
    QByteArray m_lookupKey;
    QString m_lookupEmail;     // the address m_lookupKey was made of
    QByteArray m_lookupEmailUtf8; // the same in UTF-8, when the look-up had it so
    bool m_lookupFromUtf8 = false;
    qint64 m_keysTrustedSchema = -1; // the schema version at which m_keysTrustedTable had its key's trigger
    QString m_keysTrustedTable;
    int m_keysKnownGeneration = -1; // a bulk's keys are all known for this insert command
    class TKeySet;
    std::unique_ptr<TKeySet> m_runKeys;
    bool m_runKeysOn = false;
    qint64 m_bulkRowsAhead = 0;  // see ExpectBulkRows
    QString m_runKeysTable;
    // The UTF-8 texts of the row being inserted and where each column's text ends.
    QStringEncoder m_insertEncoder{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
    QByteArray m_insertText;
    QList<qsizetype> m_insertEnds;
    int m_insertGeneration = 0;  // counts the insert commands prepared
    // Rows a bulk holds back: their texts and ends as above, row after row, their Status values,
    // and the statements, table and columns of the insert command they were taken for.
    std::function<void(const QStringList& values)> m_onRefusedRow;
    QByteArray m_heldText;
    QList<qsizetype> m_heldEnds;
    QList<int> m_heldStatus;
    std::unique_ptr<db::Statement> m_heldOne, m_heldMany;
    QString m_heldTable;
    QStringList m_heldColumns;
    int m_heldStatusColumn = -1;
    int m_heldKeyColumn = -1;
    int m_heldGeneration = -1;
    int m_bulkDepth = 0;
    int m_bulkLevel = 0;
    bool m_bulkOpen = false;  // the bulk's own transaction is open
    bool m_bulkFailedKnown = false; // a failure of the database itself was raised to the bulk's caller
    QElapsedTimer m_bulkTimer;      // the monotonic clock of BulkNow, started by the first bulk
    qint64 m_bulkPieceStart = -1;  // BulkNow() when the piece began; -1 before the first bulk
    qint64 m_bulkNextLook = 0;     // when alone: the piece's age at which to look for others again
    // The bulk may stay one transaction while alone: only with the write-ahead log, where a run
    // that starts meanwhile can read the database and so place its mark beside it.
    bool m_bulkWal = false;
    QString m_bulkDeferredIndex;   // the list whose Email index the bulk builds at its end
    QString m_bulkFilled;          // the list a bulk just committed rows to (for the next Requery)
    // A bulk into an empty list: the connection's total changes when it began (-1: the list was
    // not empty).
    qint64 m_bulkStartChanges = -1;
    qint64 m_bulkBaseChanges = 0;  // the connection's total changes when the bulk began
    qint64 m_bulkCommitted = 0;    // rows its commits have stored
    // After a bulk's commit: how many rows its list has (the rows before it and the rows it
    // inserted), with the database's data_version and the connection's total changes then, so
    // the next Requery or open of that list need not count them while neither has moved (-1:
    // not known).
    qint64 m_bulkFilledRows = -1;
    qint64 m_bulkFilledVersion = -1;
    qint64 m_bulkFilledChanges = -1;
    // The running bulk: its list, the rows that list held when it began (-1: unknown), the
    // data_version then, and the rows its inserts have added to the list (-1: some went elsewhere).
    QString m_bulkTable;
    qint64 m_bulkRowsBefore = -1;
    qint64 m_bulkBeforeVersion = -1;
    qint64 m_bulkInserted = 0;
    QVariant m_bulkOldSync, m_bulkOldCheckpoint;  // the settings a bulk changed (null: unchanged)
    // "Abbrechen" to a busy post, for a second
    std::shared_ptr<bool> m_busyDeclined = std::make_shared<bool>(false);
    bool m_askingBusy = false;
    bool m_refusalTold = false; // the pending edit's refusal has been told
    QString m_runMarkFolder;  // where the runs' marks lie ('' when none is held)
    int m_runMarkFd = -1;
};

} // namespace recipients
