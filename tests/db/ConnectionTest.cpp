#include "platform/db/Connection.h"
#include "TestUtil.h"
#include "../app/PermissionChecks.h"
#include "../platform/QtPrint.h"
#include "SmallDisk.h"
#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLocale>
#include <algorithm>
#include <optional>
#include <random>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

using namespace db;

TEST(Connection, OpenExistingNeverCreatesAndProbesTheFile)
{
    qlytest::TempDir dir;
    Connection c;
    EXPECT_THROW(c.Open(dir.file("missing.db")), EDatabaseError);
    EXPECT_FALSE(QFile::exists(dir.file("missing.db")));

    QFile junk(dir.file("junk.db"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    EXPECT_THROW(c.Open(dir.file("junk.db")), EDatabaseError);
    EXPECT_FALSE(c.Connected());

    c.Open(dir.file("new.db"), OpenMode::CreateIfMissing);
    EXPECT_TRUE(c.Connected());
}

TEST(Connection, ReadOnlyFileCountsAsFailedOpen)
{
    qlytest::TempDir dir;
    { Connection c; c.Open(dir.file("ro.db"), OpenMode::CreateIfMissing); c.Execute("CREATE TABLE t (a)"); }
    QFile::setPermissions(dir.file("ro.db"), QFile::ReadOwner);
    qlytest::PermissionChecksApply asAUser; // root would write the file anyway
    Connection c;
    try {
        c.Open(dir.file("ro.db"));
        ADD_FAILURE() << "opened a file that may only be read";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.code(), SQLITE_READONLY) << e.message().toStdString();
    }
    EXPECT_FALSE(c.Connected());
}

TEST(Connection, BusyTimeoutIsTheWaitForAnotherConnectionsLock)
{
    qlytest::TempDir dir;
    Connection holder;
    holder.Open(dir.file("b.db"), OpenMode::CreateIfMissing);
    holder.Execute("CREATE TABLE t (a)");
    holder.Execute("BEGIN EXCLUSIVE");
    Connection c;
    EXPECT_EQ(c.BusyTimeout(), 5000);
    c.SetBusyTimeout(100);
    try {
        c.Open(dir.file("b.db"));
        ADD_FAILURE() << "read through an exclusive lock";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.code(), SQLITE_BUSY) << e.message().toStdString();
    }
    holder.Execute("ROLLBACK");
    c.Open(dir.file("b.db"));
    EXPECT_TRUE(c.Connected());
}

TEST(Connection, BoundValuesRoundTripAndQuotedNames)
{
    qlytest::TempDir dir;
    Connection c;
    c.Open(dir.file("a.db"), OpenMode::CreateIfMissing);
    const QString table = QStringLiteral("we\"ird ta'ble");
    c.Execute(QStringLiteral("CREATE TABLE %1 (%2 INTEGER, %3 TEXT, %4 BLOB, %5 REAL)")
                  .arg(QuoteName(table), QuoteName("n"), QuoteName("Last Name"), QuoteName("b"), QuoteName("r")));
    const QString text = QStringLiteral("O'Brien \"Ļ\" 😀");
    c.Execute(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?)").arg(QuoteName(table)),
              {42, text, QByteArray("\0\1", 2), 2.5});
    c.Execute(QStringLiteral("INSERT INTO %1 VALUES (?, ?, ?, ?)").arg(QuoteName(table)), {QVariant(), QString(), QVariant(), QVariant()});
    QStringList cols;
    const auto rows = c.Select(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(QuoteName(table)), {}, &cols);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(cols, QStringList({"n", "Last Name", "b", "r"}));
    EXPECT_EQ(rows[0][0].toLongLong(), 42);
    EXPECT_EQ(rows[0][1].toString(), text);
    EXPECT_EQ(rows[0][2].toByteArray(), QByteArray("\0\1", 2));
    EXPECT_DOUBLE_EQ(rows[0][3].toDouble(), 2.5);
    EXPECT_TRUE(rows[1][0].isNull());
    EXPECT_EQ(c.ColumnNames(table), cols);
    EXPECT_TRUE(c.TableExists(table));
}

TEST(Connection, ErrorsCarrySqliteMessageAndNestedTransactionsRollBack)
{
    qlytest::TempDir dir;
    Connection c;
    c.Open(dir.file("a.db"), OpenMode::CreateIfMissing);
    try {
        c.Execute("SELECT * FROM nosuchtable");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.message().contains("no such table"));
    }
    c.Execute("CREATE TABLE t (a)");
    // A misspelled quoted column is an error, never the text "b".
    EXPECT_THROW(c.Select(QStringLiteral("SELECT \"b\" FROM t")), EDatabaseError);
    {
        Transaction outer(c);
        c.Execute("INSERT INTO t VALUES (1)");
        {
            Transaction inner(c);
            c.Execute("INSERT INTO t VALUES (2)");
        } // inner rolled back
        outer.Commit();
    }
    EXPECT_EQ(c.Scalar("SELECT group_concat(a) FROM t").toString(), "1");
    EXPECT_EQ(c.TransactionLevel(), 0);
}

TEST(Connection, StatementLogSeesEveryStatement)
{
    qlytest::TempDir dir;
    Connection c;
    c.Open(dir.file("a.db"), OpenMode::CreateIfMissing);
    QStringList log;
    c.OnStatement = [&](const QString& s) { log << s; };
    c.Execute("CREATE TABLE t (a)");
    c.Select("SELECT a FROM t");
    EXPECT_EQ(log, QStringList({"CREATE TABLE t (a)", "SELECT a FROM t"}));
}

// The log is copied into the database by a connection of the thread's own, which finds the
// file also when it was opened by a relative name and the working folder has changed since.
TEST(Connection, LogIsCopiedInTheBackgroundAlsoAfterTheWorkingFolderChanged)
{
    qlytest::TempDir dir;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    Connection c;
    c.Open("w.db", OpenMode::CreateIfMissing);
    ASSERT_TRUE(QDir::setCurrent(QDir::tempPath()));
    ASSERT_EQ(c.Scalar("PRAGMA journal_mode = wal").toString(), "wal");
    c.Execute("PRAGMA wal_autocheckpoint = 0");
    Connection other;   // keeps the log when a connection closes
    other.Open(dir.file("w.db"));
    c.Execute("CREATE TABLE t (a)");
    c.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
              "INSERT INTO t SELECT printf('%0100d', i) FROM n");
    const qint64 logged = QFileInfo(dir.file("w.db")).size();
    c.SyncLog();
    c.CheckpointInBackground();
    c.WaitForCheckpoint();
    EXPECT_GT(QFileInfo(dir.file("w.db")).size(), logged + 5000 * 100);
    EXPECT_EQ(other.Scalar("SELECT count(*) FROM t").toInt(), 5000);
    QDir::setCurrent(before);
}

// The log copied in the background holds the file open on a connection of its own: a change of
// the journal mode right after it (leaving the log, or a test switching modes between bulks)
// waits for the copy instead of failing as "database is locked".
TEST(Connection, AJournalModeChangeWaitsForTheBackgroundCopyOfTheLog)
{
    qlytest::TempDir dir;
    Connection c;
    c.Open(dir.file("w.db"), OpenMode::CreateIfMissing);
    c.Execute("CREATE TABLE t (a)");
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(c.Scalar("PRAGMA journal_mode = wal").toString(), "wal");
        c.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                  "INSERT INTO t SELECT printf('%0100d', i) FROM n");
        c.CheckpointInBackground();
        ASSERT_NO_THROW(EXPECT_EQ(c.Scalar(" pragma  JOURNAL_MODE=delete").toString(), "delete"));
    }
    EXPECT_EQ(c.Scalar("SELECT count(*) FROM t").toInt(), 100 * 200);
}

// Texts in the order a German reader looks for them: umlauts beside their base letter, "ß" as
// "ss", letter case ignored (rows that differ only there keep their order by key); numbers and
// NULLs as SQLite orders them; malformed UTF-8 still has a place.
TEST(Connection, LocaleCollationOrdersTextsTheGermanWay)
{
    qlytest::TempDir dir;
    Connection c;
    c.Open(dir.file("qly.db"), OpenMode::CreateIfMissing);
    c.Execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT COLLATE NOCASE)");
    const QStringList names = {"Zander", "Özdemir", "ällig", "Abel", "Ärger", "Übel", "Ulrich", "Oberle", "Müller",
                               "Muller", "Mueller", "Straße", "Strasse", "Strauß", "meier", "Meier", "Zoë", "Zoe"};
    for (const QString& n : names)
        c.Execute("INSERT INTO t (v) VALUES (?)", {n});
    const auto order = [&](const QString& orderBy) {
        QStringList out;
        for (const QVariantList& r : c.Select("SELECT v FROM t WHERE typeof(v) = 'text' ORDER BY " + orderBy))
            out << r.value(0).toString();
        return out;
    };
    EXPECT_EQ(order("v COLLATE LOCALE, id"),
              QStringList({"Abel", "ällig", "Ärger", "meier", "Meier", "Mueller", "Muller", "Müller", "Oberle", "Özdemir",
                           "Strasse", "Straße", "Strauß", "Übel", "Ulrich", "Zander", "Zoe", "Zoë"}));
    // Descending is the same order turned round, ties still by key.
    EXPECT_EQ(order("v COLLATE LOCALE DESC, id").first(3), QStringList({"Zoë", "Zoe", "Zander"}));
    // The stored column keeps its own collation: what the file's other readers rely on.
    EXPECT_EQ(order("v, id").last(3), QStringList({"Özdemir", "Übel", "ällig"}));

    c.Execute("INSERT INTO t (v) VALUES (NULL), (12), (CAST(x'41ff42' AS TEXT)), (CAST(x'c3' AS TEXT))");
    const QList<QVariantList> all = c.Select("SELECT v FROM t ORDER BY v COLLATE LOCALE, id");
    ASSERT_EQ(all.size(), names.size() + 4);
    EXPECT_TRUE(all[0].value(0).isNull());
    EXPECT_EQ(all[1].value(0).toLongLong(), 12);
    EXPECT_EQ(c.Scalar("SELECT count(*) FROM t WHERE v COLLATE LOCALE = 'MÜLLER'").toInt(), 1);
}

// The collation's quick answers for texts that differ in plain ASCII agree with the collator
// itself on every pair: random texts of ASCII, umlauts, other scripts and combining marks come
// out of ORDER BY in the collator's own order.
TEST(Connection, LocaleCollationAgreesWithTheCollatorOnEveryText)
{
    qlytest::TempDir dir;
    Connection c;
    c.Open(dir.file("qly.db"), OpenMode::CreateIfMissing);
    c.Execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    const QStringList pieces = {"a", "A", "b", "z", "Z", "e", "h", "c", "ch", "s", "ss", "0", "9", " ", "-", ".", "'",
                                "@", "_", "~", "ä", "Ä", "ö", "ü", "ß", "é", "ñ", "Å", "æ", "ø", "\u0301", "\u0308",
                                "Ω", "я", "\u00a0", "\t", "😀", "Ł", "œ", "x"};
    std::mt19937 rng(59);
    QStringList texts;
    QList<QStringList> parts;
    for (int i = 0; i < 3000; ++i) {
        QStringList p;
        // Many share their beginning, as names in a list do.
        if (i % 3 == 0 && !parts.isEmpty())
            p = parts[int(rng() % parts.size())].mid(0, int(rng() % 4));
        const int n = int(rng() % 7);
        for (int k = 0; k < n; ++k)
            p << pieces[int(rng() % pieces.size())];
        parts << p;
        texts << p.join(QString());
    }
    Transaction trans(c);
    for (const QString& t : texts)
        c.Execute("INSERT INTO t (v) VALUES (?)", {t});
    trans.Commit();
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        locale = QLocale(QLocale::German, QLocale::Germany);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QList<int> expected;
    for (int i = 0; i < texts.size(); ++i)
        expected << i + 1;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](int a, int b) { return collator.compare(texts[a - 1], texts[b - 1]) < 0; });
    QList<int> got;
    for (const QVariantList& r : c.Select("SELECT id FROM t ORDER BY v COLLATE LOCALE, id"))
        got << int(r.value(0).toLongLong());
    ASSERT_EQ(got.size(), expected.size());
    for (int i = 0; i < got.size(); ++i)
        ASSERT_EQ(texts[got[i] - 1], texts[expected[i] - 1]) << "at " << i;
}

// Settings lowered for a while: only with the write-ahead log, outside a transaction and where
// they lower the connection's own value; the own values come back whatever was lowered.
TEST(Connection, LoweredSettingsOnlyWhereSafeAndTheOwnOnesComeBack)
{
    struct Case {
        const char* name;
        const char* journal;
        bool inTransaction;
        qint64 sync, checkpoint;        // the connection's own values
        qint64 syncIn, checkpointIn;    // while the scope lives
    };
    const Case cases[] = {
        {"log: both lowered", "wal", false, 2, 1000, 0, 0},
        {"log: own sync already off", "wal", false, 0, 1000, 0, 0},
        {"log: own checkpoints already off", "wal", false, 1, 0, 0, 0},
        {"log, inside a transaction: nothing", "wal", true, 2, 1000, 2, 1000},
        {"rollback journal: nothing", "delete", false, 2, 1000, 2, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qlytest::TempDir dir;
        Connection conn;
        conn.Open(dir.file("s.db"), OpenMode::CreateIfMissing);
        conn.Scalar(QStringLiteral("PRAGMA journal_mode = %1").arg(QLatin1String(c.journal)));
        conn.Execute(QStringLiteral("PRAGMA synchronous = %1").arg(c.sync));
        conn.Scalar(QStringLiteral("PRAGMA wal_autocheckpoint = %1").arg(c.checkpoint));
        conn.Execute("CREATE TABLE t (a)");
        std::optional<Transaction> trans;
        if (c.inTransaction)
            trans.emplace(conn);
        {
            TWalSettingsScope scope(conn, {{"wal_autocheckpoint", 0}, {"synchronous", 0}});
            conn.Execute("INSERT INTO t VALUES (1)");
            EXPECT_EQ(conn.Scalar("PRAGMA synchronous").toLongLong(), c.syncIn);
            EXPECT_EQ(conn.Scalar("PRAGMA wal_autocheckpoint").toLongLong(), c.checkpointIn);
        }
        if (trans)
            trans->Commit();
        EXPECT_EQ(conn.Scalar("PRAGMA synchronous").toLongLong(), c.sync);
        EXPECT_EQ(conn.Scalar("PRAGMA wal_autocheckpoint").toLongLong(), c.checkpoint);
        EXPECT_EQ(conn.Scalar("SELECT count(*) FROM t").toLongLong(), 1);
    }
}

// SQLite's temporary files (a sort too big for memory) in a folder on a full disk of its own,
// the database's disk with room: the message names that folder, not the database's disk.
TEST(Connection, AFullTemporaryFolderIsNamedAsTheFullDisk)
{
    qlytest::TempDir dir;
    qlytest::SmallDisk disk(dir.file("tmp"), 256 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why().toStdString();
    Connection c;
    c.Open(dir.file("list.db"), OpenMode::CreateIfMissing);
    c.Execute(QStringLiteral("CREATE TABLE t (v TEXT)"));
    c.Execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                             "INSERT INTO t SELECT printf('%0200d', i * 7919 % 20000) FROM n"));
    c.Execute(QStringLiteral("PRAGMA temp_store = FILE"));
    c.Execute(QStringLiteral("PRAGMA cache_size = 10"));
    char* const before = sqlite3_temp_directory;
    sqlite3_temp_directory = sqlite3_mprintf("%s", QFile::encodeName(disk.Folder()).constData());
    std::optional<EDatabaseError> error;
    try {
        c.Execute(QStringLiteral("CREATE INDEX t_v ON t (v)"));
    } catch (const EDatabaseError& e) {
        error = e;
    }
    sqlite3_free(sqlite3_temp_directory);
    sqlite3_temp_directory = before;
    ASSERT_TRUE(error.has_value()) << "the sort did not need the temporary folder";
    EXPECT_EQ(error->code() & 0xff, SQLITE_FULL);
    EXPECT_TRUE(error->UserText().startsWith(QStringLiteral("Der Datenträger des Ordners für temporäre Dateien „") + disk.Folder() + "“ ist voll."))
        << error->UserText().toStdString();
    // With the folder free again the same statement goes through.
    c.Execute(QStringLiteral("CREATE INDEX t_v ON t (v)"));
}
