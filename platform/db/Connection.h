#pragma once
// The local database connection: a thin layer over the SQLite C API. Every statement is prepared,
// values are bound as parameters, and failures raise EDatabaseError with SQLite's message.
#include "platform/db/ReadStamp.h"
#include "platform/app/KnownError.h"
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QByteArrayView>
#include <QList>
#include <functional>
#include <memory>
#include <stdexcept>
#include <atomic>
#include <thread>
#include <initializer_list>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace db {

// Every failure of the database. Those of the file or the machine (the disk full, the file
// read-only, damaged or held by another program) are known failures (platform::EKnownError):
// the user is told their German cause. The others (a wrong statement, a constraint, a misuse)
// are faults of the program and go to the exception reporter.
class EDatabaseError : public platform::EKnownError {
public:
    explicit EDatabaseError(const QString& message, int code = 0)
        : platform::EKnownError(message, QString(), message), m_code(code) {}
    int code() const { return m_code; }
    // Another connection (often another program) holds the database: trying again later may work.
    bool IsBusy() const { return m_code == 5 /* SQLITE_BUSY */ || m_code == 6 /* SQLITE_LOCKED */; }
    // A failure of the file or the machine, not of the program: the disk full, the file read-only,
    // damaged or not to be opened, an I/O error, no memory, another program's hold. The user is
    // told its cause (CauseText) instead of getting an error report.
    bool IsKnown() const override { return !CauseText(m_code).isEmpty(); }
    // The German sentence for the cause, SQLite's own text after it for the expert:
    // "Der Datenträger ist voll.\n\n(database or disk is full)". Unknown failures: the text alone.
    QString UserText() const;
    // The action (or "Die Aktion konnte nicht ausgeführt werden."), then UserText.
    QString KnownText(const QString& action = {}) const override;
    // The German sentence for an SQLite result code (primary code), empty for codes that mean a
    // fault of the program (a wrong statement, a constraint, a misuse).
    static QString CauseText(int code);
    // A cause more precise than the code's (which disk is full), shown in place of CauseText.
    void SetCause(const QString& cause) { m_cause = cause; }
private:
    int m_code;
    QString m_cause;
};

// Quotes a table or column name for SQLite: "name" with every " doubled.
QString QuoteName(const QString& name);

// The collation that orders text the way the user's language does (the system locale; German
// when the system names no language): "Ä" beside "A", "ß" as "ss", letter case ignored.
// Statements name it ("ORDER BY x COLLATE LOCALE"); it lives only in statements, never in a
// table's or an index's definition, so other programs can still read every table. A connection
// registers it when a statement first names it, so opening a connection costs nothing more.
inline constexpr const char* kLocaleCollation = "LOCALE";

class Connection;

// One prepared statement. Rows are read with Step(); values come back as QVariant
// (qlonglong, double, QString, QByteArray, or a null QVariant for NULL).
class Statement {
public:
    Statement(Connection& connection, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Bind(const QVariantList& params);
    void Bind(int index, const QVariant& value); // 1-based
    // Binds UTF-8 text (never NULL: empty bytes bind ''). Without copy the bytes must stay
    // unchanged until the statement has been stepped and reset, or bound again.
    void BindUtf8(int index, QByteArrayView utf8, bool copy = true);
    // Binds a whole number (no QVariant on the way, for statements run per row).
    void BindInt64(int index, qint64 value);
    bool Step();                                 // true while a row is available
    void Reset();
    int ColumnCount() const;
    QString ColumnName(int i) const;
    QString ColumnDeclType(int i) const;  // declared type of a table column, empty for expressions
    QString ColumnTable(int i) const;     // origin table of a column, empty for expressions
    QString ColumnOrigin(int i) const;    // origin column name, empty for expressions
    QVariant Column(int i) const;
    bool IsReadOnly() const;              // the statement does not write
    int ParameterCount() const;           // highest parameter index
    QString ParameterName(int index) const; // 1-based; with its prefix (":name"), '' for a plain "?"
    QString Sql() const { return m_sql; }
    sqlite3_stmt* Handle() const { return m_stmt; }

private:
    Connection& m_conn;
    sqlite3_stmt* m_stmt = nullptr;
    QString m_sql;
};

enum class OpenMode { Existing, CreateIfMissing };


// A connection belongs to one thread at a time; another thread opens a connection of its own.
class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens a database file. Existing never creates a file. The file is probed with a query, so
    // a file that is not a database fails here; a file that can only be opened read-only fails too.
    void Open(const QString& path, OpenMode mode = OpenMode::Existing);
    void Close();
    // How long a statement waits for another connection's lock before it fails with SQLITE_BUSY;
    // taken by the next Open and by the open connection. 5000 ms unless set. The wait looks at
    // the lock every millisecond, so a writer that lets go of it briefly between short
    // transactions lets this connection in.
    void SetBusyTimeout(int ms);
    int BusyTimeout() const { return m_busyTimeout; }
    bool Connected() const { return m_db != nullptr; }
    QString FileName() const { return m_path; }
    // How many connections of this process have the database file open (this one included).
    static int OpenInProcess(const QString& path);
    sqlite3* Handle() const { return m_db; }

    // Runs a statement that returns no rows (rows it returns are discarded); result: rows changed.
    int Execute(const QString& sql, const QVariantList& params = {});
    // Runs a query and returns every row. columnNames receives the result's column names.
    QList<QVariantList> Select(const QString& sql, const QVariantList& params = {},
                               QStringList* columnNames = nullptr);
    // First column of the first row; a null QVariant when there is no row.
    QVariant Scalar(const QString& sql, const QVariantList& params = {});
    qint64 LastInsertId() const;
    int Changes() const;
    // The rows this connection changed since its open (sqlite3_total_changes64) plus its
    // rollbacks: SQLite's count does not go back when a change is rolled back, so something
    // read inside a transaction rolled back since would look current by that count alone.
    qint64 ChangeCount() const;
    // Rollbacks of this connection since its open (whole transactions, savepoints and those
    // SQLite made itself after an error).
    qint64 Rollbacks() const { return m_rollbacks; }
    // PRAGMA data_version and ChangeCount now.
    TReadStamp Stamp();

    // With the write-ahead log: flushes the log to the disk, so what is committed is durable
    // though it was committed without waiting for the disk (PRAGMA synchronous = NORMAL). Without
    // the log a commit is durable already; nothing is done.
    void SyncLog();
    // With the write-ahead log: copies the log into the database on a thread and a connection of
    // its own (a passive checkpoint: it waits for nobody and nobody waits for it), so a long log
    // left by a bulk of rows does not hold up the caller. Close() waits for it. A checkpoint still
    // running is not started twice.
    void CheckpointInBackground();
    // Waits until that checkpoint has ended (its connection holds the file open meanwhile, so
    // the journal mode cannot change).
    void WaitForCheckpoint();

    // Transactions nest: inner levels are savepoints.
    void BeginTrans();
    void CommitTrans();
    void RollbackTrans();
    int TransactionLevel() const { return m_transLevel; }

    bool TableExists(const QString& table);
    QStringList TableNames();                    // user tables, SQLite's own left out
    QStringList ColumnNames(const QString& table);

    // Raised with the text of every statement prepared on this connection (statement log).
    std::function<void(const QString& sql)> OnStatement;

    [[noreturn]] void RaiseError(const QString& context = {}) const;
    // The error for SQLite's result `rc` with its text: a full disk names the folder of SQLite's
    // temporary files when that one ran full and the database's own disk has room.
    EDatabaseError ErrorOf(const QString& message, int rc) const;

private:
    sqlite3* m_db = nullptr;
    QString m_path;
    QString m_canonicalPath;   // the key of this connection in the process's count of open files
    int m_transLevel = 0;
    qint64 m_rollbacks = 0;
    int m_busyTimeout = 5000;
    qint64 m_busySince = 0;
    static int BusyHandler(void* self, int count);
    std::thread m_checkpoint;
    std::shared_ptr<std::atomic<bool>> m_checkpointDone;
};

// The German text shown when the database stays busy: another program holds it.
QString BusyText();
// The German text of a failure while the database is written or read, with its cause when the
// exception is one the program knows: "Die Änderung wurde nicht gespeichert. Der Datenträger ist
// voll.\n\n(database or disk is full)"; other exceptions: the action and their message.
QString FailureText(const QString& action, const std::exception& error);

// Rolls back unless committed.
class Transaction {
public:
    explicit Transaction(Connection& c) : m_conn(c) { m_conn.BeginTrans(); }
    // Not committed: rolled back. A rollback that fails follows a failure the caller passes on
    // (SQLite has then rolled back itself, or the next statement's error tells).
    ~Transaction() { if (!m_done) { try { m_conn.RollbackTrans(); } catch (...) {} } }
    void Commit() { m_conn.CommitTrans(); m_done = true; }
private:
    Connection& m_conn;
    bool m_done = false;
};

// Settings of the connection lowered while it lives, with the write-ahead log and outside a
// transaction only (SQLite takes them there; with the rollback journal they would let unsynced
// pages into the database itself). Each pragma is set only where it lowers the connection's own
// value; the own values come back in the reverse order when the scope ends. A value that cannot
// come back leaves those set before it lowered (checkpoints stay off while the syncs are not
// back, so nothing unsynced is copied into the database).
class TWalSettingsScope {
public:
    TWalSettingsScope(Connection& conn, std::initializer_list<std::pair<const char*, qint64>> lowered);
    ~TWalSettingsScope() { Restore(); }
    TWalSettingsScope(const TWalSettingsScope&) = delete;
    TWalSettingsScope& operator=(const TWalSettingsScope&) = delete;
    // Something was lowered.
    bool Lowered() const { return !m_old.empty(); }
    void Restore();

private:
    Connection& m_conn;
    std::vector<std::pair<QString, qint64>> m_old; // in the order set
};

// Commits of the connection that do not wait for the disk while it lives, with the write-ahead
// log (a commit stays whole and survives the program's end, however it ends; only the last ones
// may be lost to a crash of the system). The connection's own setting comes back after.
class TSyncScope : public TWalSettingsScope {
public:
    explicit TSyncScope(Connection& conn) : TWalSettingsScope(conn, {{"synchronous", 1}}) {}
};

} // namespace db
