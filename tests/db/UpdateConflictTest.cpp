// Two programs on one database file: an update finds its row by key and by the values read, so a
// row another connection changed meanwhile is not overwritten.
#include "platform/db/ExtADODataSet.h"
#include "TestUtil.h"
#include <QProcess>
#include <QStandardPaths>
#include <functional>
#include <gtest/gtest.h>

using namespace db;

namespace {

struct TwoConnections {
    qlytest::TempDir dir;
    Connection a; // this program
    Connection b; // the other program
    TwoConnections()
    {
        a.Open(dir.file("qly.db"), OpenMode::CreateIfMissing);
        a.Execute("CREATE TABLE \"RL1\" (\"_ID\" INTEGER PRIMARY KEY AUTOINCREMENT, \"Status\" SMALLINT DEFAULT 0, "
                  "\"Email\" TEXT(255) COLLATE NOCASE, \"Last Name\" TEXT(255) COLLATE NOCASE, "
                  "\"First Name\" TEXT(255) COLLATE NOCASE, \"Stamp\" TIMESTAMP)");
        a.Execute("INSERT INTO \"RL1\" (\"Email\", \"Last Name\", \"First Name\", \"Stamp\") VALUES "
                  "('a@x.de', 'Alt', NULL, 1), ('b@x.de', 'Bert', 'B', 1)");
        b.Open(dir.file("qly.db"));
    }
    QString Stored(const char* column, int id = 1)
    {
        return b.Scalar(QStringLiteral("SELECT \"%1\" FROM \"RL1\" WHERE \"_ID\" = ?").arg(column), {id}).toString();
    }
};

} // namespace

TEST(UpdateConflict, AnotherProgramsChangeRefusesThePostAndShowsItsValue)
{
    TwoConnections db;
    TExtADODataSet ds(&db.a);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.Open();
    ASSERT_EQ(ds.FieldByName("Last Name")->AsString(), "Alt"); // A has read the row

    db.b.Execute("UPDATE \"RL1\" SET \"Last Name\" = 'Von B' WHERE \"_ID\" = 1");

    ds.Edit();
    ds.FieldByName("Last Name")->SetAsString("Von A");
    EXPECT_EQ(ds.FieldByName("Last Name")->OldValue().toString(), "Alt");
    try {
        ds.Post();
        FAIL() << "the post went through";
    } catch (const EUpdateConflict& e) {
        EXPECT_EQ(e.message(), QString::fromUtf8("Der Datensatz wurde inzwischen von einem anderen Programm geändert. "
                                                 "Die aktuellen Werte wurden neu geladen."));
    }
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(ds.FieldByName("Last Name")->AsString(), "Von B");
    EXPECT_EQ(db.Stored("Last Name"), "Von B");

    // Now that A has B's value, A's next edit goes through.
    ds.Edit();
    ds.FieldByName("Last Name")->SetAsString("Von A");
    ds.Post();
    EXPECT_EQ(db.Stored("Last Name"), "Von A");
}

TEST(UpdateConflict, WhichChangesCountByUpdateCriteria)
{
    struct Case {
        const char* name;
        TUpdateCriteria criteria;
        const char* otherChange;  // what B does after A read the row
        const char* column;       // what A then edits
        bool refused;
    };
    const Case cases[] = {
        {"changed columns, B changed another one", adCriteriaUpdCols, "\"First Name\" = 'X'", "Last Name", false},
        {"changed columns, B changed only the case", adCriteriaUpdCols, "\"Last Name\" = 'ALT'", "Last Name", true},
        {"changed columns, B filled a NULL", adCriteriaUpdCols, "\"First Name\" = 'X'", "First Name", true},
        {"changed columns, B wrote the same value", adCriteriaUpdCols, "\"Last Name\" = 'Alt'", "Last Name", false},
        {"all columns", adCriteriaAllCols, "\"First Name\" = 'X'", "Last Name", true},
        {"key only: the last writer wins", adCriteriaKey, "\"Last Name\" = 'Von B'", "Last Name", false},
        {"time stamp, B left it", adCriteriaTimeStamp, "\"First Name\" = 'X'", "Last Name", false},
        {"time stamp, B moved it", adCriteriaTimeStamp, "\"First Name\" = 'X', \"Stamp\" = 2", "Last Name", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoConnections db;
        TExtADODataSet ds(&db.a);
        ds.SetCommandText("SELECT * FROM RL1");
        ds.SetUpdate_Criteria(c.criteria);
        ds.Open();
        ds.FieldByName(c.column)->AsString(); // read before B writes
        db.b.Execute(QStringLiteral("UPDATE \"RL1\" SET %1 WHERE \"_ID\" = 1").arg(c.otherChange));
        ds.Edit();
        ds.FieldByName(c.column)->SetAsString("Von A");
        if (c.refused) {
            EXPECT_THROW(ds.Post(), EUpdateConflict);
            EXPECT_NE(db.Stored(c.column), "Von A");
            EXPECT_EQ(ds.FieldByName(c.column)->AsString(), db.Stored(c.column));
        } else {
            EXPECT_NO_THROW(ds.Post());
            EXPECT_EQ(db.Stored(c.column), "Von A");
        }
    }
}

TEST(UpdateConflict, TimeStampWithoutSuchAColumnComparesAllColumns)
{
    TwoConnections db;
    db.a.Execute("CREATE TABLE \"Plain\" (\"_ID\" INTEGER PRIMARY KEY, \"A\" TEXT, \"B\" TEXT)");
    db.a.Execute("INSERT INTO \"Plain\" VALUES (1, 'a', 'b')");
    TExtADODataSet ds(&db.a);
    ds.SetCommandText("SELECT * FROM Plain");
    ds.SetUpdate_Criteria(adCriteriaTimeStamp);
    ds.Open();
    ds.FieldByName("A")->AsString();
    db.b.Execute("UPDATE \"Plain\" SET \"B\" = 'other' WHERE \"_ID\" = 1");
    ds.Edit();
    ds.FieldByName("A")->SetAsString("mine");
    EXPECT_THROW(ds.Post(), EUpdateConflict);
    EXPECT_EQ(ds.FieldByName("B")->AsString(), "other");
}

// A row another program deleted is refused as deleted, not as changed, whether this dataset read
// its values before the delete or only after it; the edit is cancelled (the row cannot be
// written anywhere) and nothing is written.
TEST(UpdateConflict, RowDeletedByAnotherProgramIsRefusedAsDeleted)
{
    for (const bool readBefore : {true, false}) {
        SCOPED_TRACE(readBefore ? "values read before the delete" : "values read after it");
        TwoConnections db;
        TExtADODataSet ds(&db.a);
        ds.SetCommandText("SELECT * FROM RL1");
        ds.Open();
        if (readBefore)
            ds.FieldByName("Email")->AsString();
        db.b.Execute("DELETE FROM \"RL1\" WHERE \"_ID\" = 1");
        ds.Edit();
        ds.FieldByName("Email")->SetAsString("new@x.de");
        try {
            ds.Post();
            FAIL() << "the post went through";
        } catch (const ERowDeleted& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(kRowDeletedText));
            EXPECT_EQ(ds.State(), dsBrowse) << "the edit is cancelled";
        }
        EXPECT_EQ(db.b.Scalar("SELECT count(*) FROM \"RL1\"").toInt(), 1);
        EXPECT_EQ(db.b.Scalar("SELECT count(*) FROM \"RL1\" WHERE \"Email\" = 'new@x.de'").toInt(), 0);
    }
}

namespace {

// The other program: the sqlite3 command-line shell, a process of its own on the same file.
bool OtherProgram(const QString& file, const QString& sql, QString* error)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"), file, sql});
    if (!p.waitForStarted(10000) || !p.waitForFinished(30000)) {
        *error = QStringLiteral("sqlite3 did not run");
        return false;
    }
    *error = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

// What this dataset knows of a row is what it last read or wrote, whether or not the edited
// column's value was read since: another program's change in between is never taken for the
// old value. Each case ends with the other program's value kept and shown.
TEST(UpdateConflict, AnotherProgramsChangeIsRefusedWhateverTheDatasetReadSince)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty()) {
        GTEST_SKIP() << "needs the sqlite3 shell as the other program (scripts/packages.txt lists it)";
    }
    struct Case {
        const char* name;
        std::function<void(TExtADODataSet&)> before; // what A does before B writes
        const char* other;                          // what B writes
        bool refused;
    };
    const QString toB = "UPDATE \"RL1\" SET \"Last Name\" = 'VonB' WHERE \"_ID\" = 1";
    const Case cases[] = {
        {"never read", [](TExtADODataSet&) {}, "row 1", true},
        {"read", [](TExtADODataSet& ds) { ds.FieldByName("Last Name")->AsString(); }, "row 1", true},
        {"posted, then moved away and back without reading",
         [](TExtADODataSet& ds) {
             ds.Edit();
             ds.FieldByName("First Name")->SetAsString("Erst");
             ds.Post();
             ds.Next();
             ds.Prior();
         },
         "row 1", true},
        {"after Refresh",
         [](TExtADODataSet& ds) {
             ds.FieldByName("Email")->AsString();
             ds.Refresh();
         },
         "row 1", true},
        {"read, then so many other rows that the read ones were let go",
         [](TExtADODataSet& ds) {
             ds.FieldByName("Last Name")->AsString();
             while (!ds.Eof()) {
                 ds.FieldByName("Email")->AsString();
                 ds.Next();
             }
             ds.First();
         },
         "row 1", true},
        // Nothing refused that need not be.
        {"read, B changed another row", [](TExtADODataSet& ds) { ds.FieldByName("Last Name")->AsString(); },
         "row 2", false},
        {"never read, B wrote nothing", [](TExtADODataSet&) {}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TwoConnections db;
        db.a.Execute("PRAGMA journal_mode = WAL"); // as the program runs
        db.a.Execute("WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
                     "INSERT INTO \"RL1\" (\"Email\", \"Last Name\") SELECT 'r' || i || '@x.de', 'R' FROM n");
        TExtADODataSet ds(&db.a);
        ds.SetCommandText("SELECT * FROM RL1");
        ds.Open();
        c.before(ds);
        ASSERT_EQ(ds.RecNo(), 1);
        QString error;
        const QString other = QString::fromLatin1(c.other);
        if (!other.isEmpty()) {
            ASSERT_TRUE(OtherProgram(db.a.FileName(),
                                     other == "row 1" ? toB : QString(toB).replace("= 1", "= 2"), &error))
                << error.toStdString();
        }
        ds.Edit();
        ds.FieldByName("Last Name")->SetAsString("VonA");
        if (!c.refused) {
            EXPECT_NO_THROW(ds.Post());
            EXPECT_EQ(db.Stored("Last Name"), "VonA");
            continue;
        }
        EXPECT_THROW(ds.Post(), EUpdateConflict);
        EXPECT_EQ(db.Stored("Last Name"), "VonB");
        EXPECT_EQ(ds.State(), dsBrowse);
        EXPECT_EQ(ds.FieldByName("Last Name")->AsString(), "VonB");
        // Now A knows B's value: A's edit goes through.
        ds.Edit();
        ds.FieldByName("Last Name")->SetAsString("VonA");
        EXPECT_NO_THROW(ds.Post());
        EXPECT_EQ(db.Stored("Last Name"), "VonA");
    }
}
