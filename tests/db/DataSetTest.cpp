// The dataset layer: snapshots, posting, bookmarks, filters and data links.
#include "platform/db/ExtADODataSet.h"
#include "TestUtil.h"
#include <gtest/gtest.h>

using namespace db;

namespace {

// A list table exactly as the program lays it out (in its SQLite form).
void CreateListTable(Connection& c, const QString& table, int rows, int firstStatus1 = -1)
{
    // Builds the list table under a name passed through QuoteName, since column names such as
    // "Last Name" contain spaces. The three text columns compare with NOCASE, which later tests
    // rely on for case-insensitive matches and grouping. Status defaults to 0, so rows inserted
    // without it also read 0.
    c.Execute(QStringLiteral("CREATE TABLE %1 (\"_ID\" INTEGER PRIMARY KEY AUTOINCREMENT, \"Status\" SMALLINT DEFAULT 0, "
                             "\"Email\" TEXT(255) COLLATE NOCASE, \"Last Name\" TEXT(255) COLLATE NOCASE, "
                             "\"First Name\" TEXT(255) COLLATE NOCASE)")
                  .arg(QuoteName(table)));
    // All inserts run inside one transaction that is committed after the loop, so a 5000-row table
    // is written in a single commit.
    Transaction t(c);
    for (int i = 1; i <= rows; ++i)
        c.Execute(QStringLiteral("INSERT INTO %1 (\"Status\", \"Email\", \"Last Name\", \"First Name\") VALUES (?, ?, ?, ?)")
                      .arg(QuoteName(table)),
                  {i == firstStatus1 ? 1 : 0, QStringLiteral("user%1@example.com").arg(i), QStringLiteral("Last%1").arg(i),
                   QStringLiteral("First%1").arg(i)});
    t.Commit();
}

// dir is declared before conn, so the temporary directory exists before the connection opens its
// file and outlives it on destruction. path() gives the same file, so a second Connection can open
// the database and stand in for another writer.
struct DataSetDb {
    qlytest::TempDir dir;
    Connection conn;
    // CreateIfMissing lets the connection create the database file in the empty temporary
    // directory.
    DataSetDb() { conn.Open(dir.file("qly.db"), OpenMode::CreateIfMissing); }
    QString path() const { return dir.file("qly.db"); }
};

// A data link that writes every notification into a log.
class LogLink : public TDataLink {
public:
    // Each override appends one tag. The tests compare the whole sequence, so both the order and
    // the count of notifications matter.
    QStringList log;
    void ActiveChanged() override { log << QStringLiteral("active:%1").arg(Active()); }
    void CheckBrowseMode() override { log << QStringLiteral("checkbrowse"); }
    void DataSetChanged() override { log << QStringLiteral("changed"); }
    void DataSetScrolled(int d) override { log << QStringLiteral("scrolled:%1").arg(d); }
    void EditingChanged() override { log << QStringLiteral("editing:%1").arg(Editing()); }
    void LayoutChanged() override { log << QStringLiteral("layout"); }
    void RecordChanged(TField* f) override { log << QStringLiteral("record:%1").arg(f ? f->FieldName() : QString()); }
    void UpdateData() override { log << QStringLiteral("updatedata"); }
    // Logs the field the dataset asks to focus, then clears the reference argument before
    // returning.
    void FocusControl(TField*& f) override
    {
        log << QStringLiteral("focus:%1").arg(f ? f->FieldName() : QString());
        f = nullptr;
    }
};

// Reads the stored Email straight through the connection, bypassing any dataset, so it shows what
// a Post actually wrote rather than a dataset's buffered value.
QString EmailOf(Connection& c, int id)
{
    return c.Scalar(QStringLiteral("SELECT \"Email\" FROM \"RL1\" WHERE \"_ID\" = ?"), {id}).toString();
}

} // namespace

// Opens SELECT * over a list table with one added column. Fields come out in table column order
// with Company last, and their types, sizes and flags follow the declared column types.
TEST(DataSet, FieldListOfAListTable)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 3);
    db.conn.Execute("ALTER TABLE \"RL1\" ADD COLUMN \"Company\" TEXT(255) COLLATE NOCASE");
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.Open();
    // A plain SELECT over one table is a table cursor keyed on its _ID column.
    EXPECT_TRUE(ds.IsTableCursor());
    EXPECT_EQ(ds.KeyFieldName(), "_ID");
    EXPECT_EQ(ds.FieldNames(), QStringList({"_ID", "Status", "Email", "Last Name", "First Name", "Company"}));
    TField* id = ds.FieldByName("_ID");
    // The AUTOINCREMENT key becomes ftAutoInc: read-only, not modifiable, and right-justified like
    // a number.
    EXPECT_EQ(id->DataType(), ftAutoInc);
    EXPECT_TRUE(id->ReadOnly());
    EXPECT_FALSE(id->CanModify());
    EXPECT_EQ(id->Alignment(), taRightJustify);
    // FieldByName matches case-insensitively, so "status" finds the Status field.
    TField* status = ds.FieldByName("status"); // names match ignoring case
    EXPECT_EQ(status->DataType(), ftSmallint);
    EXPECT_EQ(status->Size(), 0);
    EXPECT_FALSE(status->ReadOnly());
    EXPECT_TRUE(status->CanModify());
    // The smallint field accepts digit characters and rejects letters when checked character by
    // character.
    EXPECT_TRUE(status->IsValidChar('7'));
    EXPECT_FALSE(status->IsValidChar('x'));
    EXPECT_EQ(status->DisplayWidth(), 6);
    for (const char* name : {"Email", "Last Name", "First Name", "Company"}) {
        TField* f = ds.FieldByName(name);
        EXPECT_EQ(f->DataType(), ftWideString) << name;
        EXPECT_EQ(f->Size(), 255) << name;
        EXPECT_EQ(f->DisplayWidth(), 255) << name;
        EXPECT_EQ(f->Alignment(), taLeftJustify) << name;
        // Text fields accept a character outside ASCII.
        EXPECT_TRUE(f->IsValidChar(QChar(0x013B))) << name;
        EXPECT_FALSE(f->Required()) << name;
        EXPECT_TRUE(f->Visible()) << name;
    }
    // FindField returns nullptr for an unknown name, while FieldByName throws EDatabaseError with
    // the message checked below.
    EXPECT_EQ(ds.FindField("Nope"), nullptr);
    EXPECT_THROW(ds.FieldByName("Nope"), EDatabaseError);
    try {
        ds.FieldByName("Nope");
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "Field 'Nope' not found");
    }
    EXPECT_EQ(ds.FieldByName("Email")->DisplayLabel(), "Email");
    // After Open the cursor sits on the first row, _ID 1. Text values come back as QString.
    EXPECT_EQ(ds.FieldByName("Email")->AsString(), "user1@example.com");
    EXPECT_EQ(ds.FieldByName("_ID")->Value().toLongLong(), 1);
    EXPECT_EQ(ds.FieldByName("Email")->Value().typeId(), QMetaType::QString);
}

// FieldTypeFromDecl maps a declared SQL type to a field type and writes the size through the
// pointer. TEXT(255) gives ftWideString with size 255. Bare TEXT gives ftMemo and resets the size
// to 0. An empty declaration falls back to ftVariant.
TEST(DataSet, FieldTypesFromDeclaredTypes)
{
    int size = -1;
    EXPECT_EQ(TExtADODataSet::FieldTypeFromDecl("TEXT(255)", &size), ftWideString);
    EXPECT_EQ(size, 255);
    EXPECT_EQ(TExtADODataSet::FieldTypeFromDecl("TEXT", &size), ftMemo);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(TExtADODataSet::FieldTypeFromDecl("SMALLINT", &size), ftSmallint);
    EXPECT_EQ(TExtADODataSet::FieldTypeFromDecl("INTEGER", &size), ftInteger);
    EXPECT_EQ(TExtADODataSet::FieldTypeFromDecl("BIGINT", &size), ftLargeint);
    EXPECT_EQ(TExtADODataSet::FieldTypeFromDecl("DATETIME", &size), ftDateTime);
    EXPECT_EQ(TExtADODataSet::FieldTypeFromDecl("REAL", &size), ftFloat);
    EXPECT_EQ(TExtADODataSet::FieldTypeFromDecl("BLOB", &size), ftBlob);
    EXPECT_EQ(TExtADODataSet::FieldTypeFromDecl("BOOLEAN", &size), ftBoolean);
    EXPECT_EQ(TExtADODataSet::FieldTypeFromDecl("", &size), ftVariant);
}

// The table's integer key is named ID, not _ID, so the dataset keys rows by SQLite's rowid. ID
// still comes out as a read-only ftAutoInc field.
TEST(DataSet, OneTableStatementWithoutIdUsesTheRowid)
{
    DataSetDb db;
    db.conn.Execute("CREATE TABLE \"QlyMails\" (\"ID\" INTEGER PRIMARY KEY AUTOINCREMENT, \"Subject\" TEXT(255), \"Body\" TEXT)");
    db.conn.Execute("CREATE TABLE \"Settings\" (\"Key\" TEXT(255), \"Value\" TEXT(255))");
    db.conn.Execute("INSERT INTO \"Settings\" VALUES ('DBVersion', '31')");
    TExtADODataSet mails(&db.conn);
    mails.SetCommandText("SELECT * FROM QlyMails");
    mails.Open();
    EXPECT_EQ(mails.KeyFieldName(), "rowid");
    EXPECT_EQ(mails.FieldByName("ID")->DataType(), ftAutoInc);
    EXPECT_TRUE(mails.FieldByName("ID")->ReadOnly());
    EXPECT_EQ(mails.FieldByName("Body")->DataType(), ftMemo);
    // The first appended row gets ID 1, and its bookmark stays valid across a Requery.
    mails.Append();
    mails.FieldByName("Subject")->SetAsString("Hello");
    mails.Post();
    EXPECT_EQ(mails.FieldByName("ID")->AsInteger(), 1);
    const TBookmark bm = mails.GetBookmark();
    mails.Requery();
    EXPECT_TRUE(mails.BookmarkValid(bm));

    // Settings has no integer primary key. A single-table SELECT with backtick quoting and a WHERE
    // clause is still a table cursor and can be edited, also through rowid.
    TExtADODataSet settings(&db.conn);
    settings.SetCommandText("SELECT `Value` FROM `Settings` WHERE Key ='DBVersion'");
    settings.Open();
    EXPECT_TRUE(settings.IsTableCursor());
    // AsInteger converts the stored text '31' to 31.
    EXPECT_EQ(settings.FieldByName("Value")->AsInteger(), 31);
    settings.Edit();
    settings.FieldByName("Value")->SetAsString("32");
    settings.Post();
    EXPECT_EQ(db.conn.Scalar("SELECT Value FROM Settings").toString(), "32");
}

// Two datasets on separate connections edit different fields of row 3. Post writes only the fields
// it changed, so b's update does not overwrite a's Email with the old value, and the untouched
// First Name stays First3.
TEST(DataSet, TwoDatasetsOnTheSameRowPostDifferentFieldsAndBothStay)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 5);
    Connection other;
    other.Open(db.path());
    TExtADODataSet a(&db.conn), b(&other);
    a.SetCommandText("SELECT * FROM RL1");
    b.SetCommandText("SELECT * FROM RL1");
    a.Open();
    b.Open();
    ASSERT_TRUE(a.Locate("_ID", 3));
    ASSERT_TRUE(b.Locate("_ID", 3));
    a.Edit();
    b.Edit();
    a.FieldByName("Email")->SetAsString("new@example.com");
    b.FieldByName("Last Name")->SetAsString("Newname");
    a.Post();
    b.Post();
    const auto row = db.conn.Select("SELECT Email, \"Last Name\", \"First Name\" FROM RL1 WHERE _ID = 3");
    ASSERT_EQ(row.size(), 1);
    EXPECT_EQ(row[0][0].toString(), "new@example.com");
    EXPECT_EQ(row[0][1].toString(), "Newname");
    EXPECT_EQ(row[0][2].toString(), "First3");
}

TEST(DataSet, PostWritesOnlyTheChangedFields)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 2);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.Open();
    QStringList log;
    // OnStatement receives every SQL statement the connection runs, so the log shows exactly what
    // Post sent.
    db.conn.OnStatement = [&](const QString& sql) { log << sql; };
    ds.Edit();
    ds.FieldByName("First Name")->SetAsString("Anna");
    ds.Post();
    db.conn.OnStatement = nullptr;
    // filter("UPDATE") keeps the statements that contain UPDATE. There must be exactly one, and it
    // may name only the changed column.
    QStringList updates = log.filter("UPDATE");
    ASSERT_EQ(updates.size(), 1);
    EXPECT_TRUE(updates[0].contains("\"First Name\""));
    EXPECT_FALSE(updates[0].contains("Email"));
    EXPECT_FALSE(updates[0].contains("Status"));
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.FieldByName("First Name")->AsString(), "Anna");
}

// During an Append the record shows column defaults (Status 0) before posting, while the key stays
// null and RecNo is -1. RecordCount counts only posted rows: 4 before and 5 after.
TEST(DataSet, NewRecordShowsDefaultsBeforePostingAndItsIdAfter)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 4);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.Open();
    ds.Append();
    EXPECT_EQ(ds.State(), dsInsert);
    EXPECT_FALSE(ds.FieldByName("Status")->IsNull());
    EXPECT_EQ(ds.FieldByName("Status")->AsInteger(), 0);
    EXPECT_TRUE(ds.FieldByName("_ID")->IsNull());
    EXPECT_EQ(ds.RecNo(), -1);
    EXPECT_EQ(ds.RecordCount(), 4);
    ds.FieldByName("Email")->SetAsString("fresh@example.com");
    ds.Post();
    EXPECT_EQ(ds.State(), dsBrowse);
    // After Post the new row reads its generated key, 5, and becomes record 5 at the end.
    EXPECT_EQ(ds.FieldByName("_ID")->AsInteger(), 5);
    EXPECT_EQ(ds.FieldByName("Email")->AsString(), "fresh@example.com");
    EXPECT_EQ(ds.RecordCount(), 5);
    EXPECT_EQ(ds.RecNo(), 5);
    EXPECT_EQ(db.conn.Scalar("SELECT Status FROM RL1 WHERE _ID = 5").toLongLong(), 0);
}

// Insert at record 3 places the new row (_ID 6) at position 3 and pushes old row 3 to position 4.
// The dataset keeps this position until a Requery re-reads rows in statement order.
TEST(DataSet, AnInsertedRowStaysWhereItWasInsertedUntilRequery)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 5);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.Open();
    ds.SetRecNo(3);
    ds.Insert();
    ds.FieldByName("Email")->SetAsString("middle@example.com");
    ds.Post();
    EXPECT_EQ(ds.RecNo(), 3);
    EXPECT_EQ(ds.FieldByName("_ID")->AsInteger(), 6);
    const TBookmark inserted = ds.GetBookmark();
    ds.Next();
    EXPECT_EQ(ds.FieldByName("_ID")->AsInteger(), 3);
    // From the row after the insert, two Prior calls step over the inserted row and land on _ID 2.
    ds.Prior();
    ds.Prior();
    EXPECT_EQ(ds.FieldByName("_ID")->AsInteger(), 2);
    // The lambda moves the cursor to the last record as a side effect and returns that record's
    // bookmark. The inserted row at position 3 compares before it.
    EXPECT_LT(ds.CompareBookmarks(inserted, [&] { ds.Last(); return ds.GetBookmark(); }()), 0);
    ds.Requery();
    // After Requery the statement's own order puts _ID 6 last, so the same bookmark now resolves
    // to record 6.
    ds.GotoBookmark(inserted);
    EXPECT_EQ(ds.RecNo(), 6);
    EXPECT_EQ(ds.FieldByName("Email")->AsString(), "middle@example.com");
}

// The dataset works on a snapshot of the rows taken at Open. A row inserted by another connection
// changes neither RecordCount, nor the last row, nor Locate until Requery.
TEST(DataSet, ARowInsertedByAnotherConnectionAppearsOnlyAfterRequery)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 3);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.Open();
    // Moving to the last row and reading a field before the other connection writes ensures that
    // row's values were already read.
    ds.Last();
    (void)ds.FieldByName("Email")->AsString();
    Connection other;
    other.Open(db.path());
    other.Execute("INSERT INTO RL1 (Email) VALUES ('late@example.com')");
    EXPECT_EQ(ds.RecordCount(), 3);
    ds.First();
    ds.Last();
    EXPECT_EQ(ds.FieldByName("_ID")->AsInteger(), 3);
    EXPECT_FALSE(ds.Locate("Email", "late@example.com"));
    ds.Requery();
    EXPECT_EQ(ds.RecordCount(), 4);
    // Requery returns the cursor to record 1. Locate with loCaseInsensitive then finds the new
    // row, _ID 4.
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_TRUE(ds.Locate("Email", "LATE@example.com", loCaseInsensitive));
    EXPECT_EQ(ds.FieldByName("_ID")->AsInteger(), 4);
}

// Any move off a row being edited posts it first. The database shows the new value and the dataset
// is back in dsBrowse on the next row.
TEST(DataSet, MovingOffAnEditedRowPostsIt)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 5);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.Open();
    ds.Edit();
    ds.FieldByName("Email")->SetAsString("moved@example.com");
    ds.Next();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(EmailOf(db.conn, 1), "moved@example.com");
    EXPECT_EQ(ds.FieldByName("_ID")->AsInteger(), 2);

    // Every kind of move posts: MoveBy, First, Last, a bookmark, Locate.
    const TBookmark b2 = ds.GetBookmark();
    // Trace: edit row 2, then Last posts it and lands on row 5. Edit row 5, then GotoBookmark(b2)
    // posts it and returns to row 2. Edit row 2 again, then Locate posts it before moving to row
    // 4.
    ds.Edit();
    ds.FieldByName("Email")->SetAsString("two@example.com");
    ds.Last();
    EXPECT_EQ(EmailOf(db.conn, 2), "two@example.com");
    ds.Edit();
    ds.FieldByName("Email")->SetAsString("five@example.com");
    ds.GotoBookmark(b2);
    EXPECT_EQ(EmailOf(db.conn, 5), "five@example.com");
    ds.Edit();
    ds.FieldByName("Email")->SetAsString("again@example.com");
    EXPECT_TRUE(ds.Locate("_ID", 4));
    EXPECT_EQ(EmailOf(db.conn, 2), "again@example.com");

    // An unmodified inserted record is cancelled; an unmodified edit just ends.
    ds.Insert();
    // Insert at row 4 with no field set, then Next: the empty insert is dropped rather than
    // posted. The count stays 5 in the dataset and in the table, and the cursor lands on _ID 5.
    ds.Next();
    EXPECT_EQ(ds.RecordCount(), 5);
    EXPECT_EQ(db.conn.Scalar("SELECT count(*) FROM RL1").toInt(), 5);
    EXPECT_EQ(ds.FieldByName("_ID")->AsInteger(), 5);
    // An Edit with no changes simply ends when the cursor moves, without writing anything.
    ds.Edit();
    ds.Prior();
    EXPECT_EQ(ds.State(), dsBrowse);
}

// Two triggers abort any update or insert whose Email contains "bad". The RAISE text becomes the
// EDatabaseError message, which checks that the database's own message reaches the caller.
TEST(DataSet, AFailedPostRaisesTheDatabaseMessageAndKeepsTheEdit)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 3);
    db.conn.Execute("CREATE TRIGGER guard BEFORE UPDATE OF Email ON RL1 WHEN NEW.Email LIKE '%bad%' "
                    "BEGIN SELECT RAISE(ABORT, 'Email refused by the database'); END");
    db.conn.Execute("CREATE TRIGGER guard2 BEFORE INSERT ON RL1 WHEN NEW.Email LIKE '%bad%' "
                    "BEGIN SELECT RAISE(ABORT, 'Insert refused'); END");
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.Open();
    ds.Next();
    ds.Edit();
    ds.FieldByName("Email")->SetAsString("bad@example.com");
    try {
        ds.Post();
        FAIL() << "post must fail";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "Email refused by the database");
    }
    // After a refused Post the dataset stays in dsEdit with the edited value still in the field,
    // and the stored row is unchanged.
    EXPECT_EQ(ds.State(), dsEdit);
    EXPECT_EQ(ds.FieldByName("Email")->AsString(), "bad@example.com");
    EXPECT_EQ(EmailOf(db.conn, 2), "user2@example.com");
    // Moving off the row fails the same way and stays put.
    EXPECT_THROW(ds.Next(), EDatabaseError);
    EXPECT_EQ(ds.State(), dsEdit);
    EXPECT_EQ(ds.RecNo(), 2);
    // Correcting the value while still in edit state lets the next Post succeed.
    ds.FieldByName("Email")->SetAsString("good@example.com");
    ds.Post();
    EXPECT_EQ(EmailOf(db.conn, 2), "good@example.com");

    // A refused insert keeps dsInsert and adds no row. Cancel then leaves the cursor on record 3,
    // the last record, not on record 2 where Append was called.
    ds.Append();
    ds.FieldByName("Email")->SetAsString("bad@x");
    EXPECT_THROW(ds.Post(), EDatabaseError);
    EXPECT_EQ(ds.State(), dsInsert);
    EXPECT_EQ(db.conn.Scalar("SELECT count(*) FROM RL1").toInt(), 3);
    ds.Cancel();
    EXPECT_EQ(ds.RecordCount(), 3);
    EXPECT_EQ(ds.RecNo(), 3);
}

// The filter is applied when the snapshot is taken. With 20 rows and row 17 at Status 1, the
// snapshot holds 19 rows. A failed Locate leaves the cursor at record 1. _ID 16 is still record 16
// because the excluded row comes after it.
TEST(DataSet, FilterIsEvaluatedWhenTheSnapshotIsTaken)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 20, 17);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.SetFilter("Status = 0");
    ds.SetFiltered(true);
    ds.Open();
    EXPECT_EQ(ds.RecordCount(), 19);
    EXPECT_FALSE(ds.Locate("_ID", 17));
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_FALSE(ds.Locate("Email", "user17@example.com"));
    EXPECT_TRUE(ds.Locate("_ID", 16));
    EXPECT_EQ(ds.RecNo(), 16);

    // A row set to status 1 after the open stays in the snapshot (showing its new value).
    Connection other;
    other.Open(db.path());
    // Another connection sets row 5 to Status 1. The row keeps its place in the snapshot but reads
    // its current value 1. Only Requery re-applies the filter, giving 18 rows.
    other.Execute("UPDATE RL1 SET Status = 1 WHERE _ID = 5");
    EXPECT_TRUE(ds.Locate("_ID", 5));
    EXPECT_EQ(ds.FieldByName("Status")->AsInteger(), 1);
    EXPECT_EQ(ds.RecordCount(), 19);
    int seen = 0;
    for (ds.First(); !ds.Eof(); ds.Next())
        ++seen;
    EXPECT_EQ(seen, 19);
    ds.Requery();
    EXPECT_EQ(ds.RecordCount(), 18);
    EXPECT_FALSE(ds.Locate("_ID", 5));
    // Turning Filtered off brings back all 20 rows, including row 17.
    ds.SetFiltered(false);
    EXPECT_EQ(ds.RecordCount(), 20);
    EXPECT_TRUE(ds.Locate("_ID", 17));
}

// RewriteFilterText inserts a space between AND, OR or and and a directly following parenthesis.
// FilterToSql turns the * wildcards in LIKE into % and turns = Null and <> Null into IS NULL and
// IS NOT NULL.
TEST(DataSet, FilterTextRewriteAndTranslation)
{
    EXPECT_EQ(TExtADODataSet::RewriteFilterText("Status = 0 AND([Email] = 'a' OR(x = 1)) and(y=2)"),
              "Status = 0 AND ([Email] = 'a' OR (x = 1)) and (y=2)");
    EXPECT_EQ(TExtADODataSet::FilterToSql("[Email] LIKE '*ex*' OR [Last Name] = Null OR [First Name] <> Null"),
              "[Email] LIKE '%ex%' OR [Last Name] IS NULL OR [First Name] IS NOT NULL");

    DataSetDb db;
    CreateListTable(db.conn, "RL1", 12);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1 ORDER BY Email DESC");
    // SetFilter stores the rewritten text, as Filter() shows. Of the 12 rows, user1, user10,
    // user11 and user12 match LIKE '*1*', and user2 matches through Last2.
    ds.SetFilter("[Email] LIKE '*1*' OR([Last Name] = 'Last2')");
    EXPECT_EQ(ds.Filter(), "[Email] LIKE '*1*' OR ([Last Name] = 'Last2')");
    ds.SetFiltered(true);
    ds.Open();
    QStringList order;
    for (ds.First(); !ds.Eof(); ds.Next())
        order << ds.FieldByName("_ID")->AsString();
    // Descending text order ("user1@" sorts after "user12@", '@' > '2'): the statement's ORDER BY
    // holds under the filter.
    EXPECT_EQ(order, QStringList({"2", "1", "12", "11", "10"}));
}

// CompareBookmarks orders bookmarks by position in the current snapshot. In the order listed
// below, 7 is third, 3 is seventh and 1 is ninth. An empty bookmark sorts before any row.
TEST(DataSet, BookmarksSurviveRequeryAndNeverPointAtAnotherRow)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 10);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1 ORDER BY Email DESC");
    ds.Open();
    ASSERT_TRUE(ds.Locate("_ID", 7));
    const TBookmark b7 = ds.GetBookmark();
    ASSERT_TRUE(ds.Locate("_ID", 3));
    const TBookmark b3 = ds.GetBookmark();
    ASSERT_TRUE(ds.Locate("_ID", 1));
    const TBookmark b1 = ds.GetBookmark();
    // Display order (descending Email): 9, 8, 7, 6, 5, 4, 3, 2, 1, 10.
    EXPECT_LT(ds.CompareBookmarks(b7, b3), 0);
    EXPECT_GT(ds.CompareBookmarks(b1, b3), 0);
    EXPECT_EQ(ds.CompareBookmarks(b3, b3), 0);
    EXPECT_LT(ds.CompareBookmarks(TBookmark(), b3), 0);

    // Another connection deletes rows 3 and 9 and moves row 1 to the front of the descending Email
    // order. Requery keeps bookmarks of rows that still exist, while b3 becomes invalid.
    Connection other;
    other.Open(db.path());
    other.Execute("DELETE FROM RL1 WHERE _ID IN (3, 9)");
    other.Execute("UPDATE RL1 SET Email = 'zzz@example.com' WHERE _ID = 1");
    ds.Requery();
    EXPECT_TRUE(ds.BookmarkValid(b7));
    EXPECT_FALSE(ds.BookmarkValid(b3));
    ds.GotoBookmark(b7);
    EXPECT_EQ(ds.FieldByName("_ID")->AsInteger(), 7);
    EXPECT_EQ(ds.RecNo(), 3); // zzz (1), 8, 7
    // Going to a bookmark whose row is gone throws and leaves the cursor on row 7.
    EXPECT_THROW(ds.GotoBookmark(b3), EDatabaseError);
    EXPECT_EQ(ds.FieldByName("_ID")->AsInteger(), 7);
    // Row 1 now sorts first: Compare follows the new snapshot.
    EXPECT_LT(ds.CompareBookmarks(b1, b7), 0);
    // A bookmark of a row that is gone sorts after every present row, consistently.
    EXPECT_GT(ds.CompareBookmarks(b3, b1), 0);
    EXPECT_LT(ds.CompareBookmarks(b1, b3), 0);
    // A fresh row never takes an old key (AUTOINCREMENT).
    other.Execute("INSERT INTO RL1 (Email) VALUES ('new@example.com')");
    // The new row takes _ID 11, the next AUTOINCREMENT value, so b3 stays invalid after Requery.
    ds.Requery();
    EXPECT_FALSE(ds.BookmarkValid(b3));
}

// MoveBy returns how far it actually moved. From record 1: -1 gives 0. +3 reaches record 4. +100
// moves only 6 to record 10 and sets Eof. +1 then gives 0. -100 moves -9 back to record 1 and sets
// Bof.
TEST(DataSet, MoveByReturnsTheDistanceMovedAtTheEnds)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 10);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.Open();
    EXPECT_TRUE(ds.Bof());
    EXPECT_FALSE(ds.Eof());
    EXPECT_EQ(ds.MoveBy(-1), 0);
    EXPECT_EQ(ds.MoveBy(3), 3);
    EXPECT_EQ(ds.RecNo(), 4);
    EXPECT_FALSE(ds.Bof());
    EXPECT_EQ(ds.MoveBy(100), 6);
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 10);
    EXPECT_EQ(ds.MoveBy(1), 0);
    EXPECT_EQ(ds.MoveBy(-100), -9);
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(ds.RecNo(), 1);
    // Last sets Eof itself, and a Next at the end keeps record 10. Prior clears Eof.
    ds.Last();
    EXPECT_TRUE(ds.Eof());
    EXPECT_FALSE(ds.Bof());
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 10);
    ds.Prior();
    EXPECT_FALSE(ds.Eof());
    EXPECT_EQ(ds.RecNo(), 9);
    EXPECT_TRUE(ds.IsSequenced());

    // WHERE 0 yields no rows. Bof and Eof are both true, RecNo is -1, fields read null, MoveBy
    // moves 0, and Delete throws.
    TExtADODataSet empty(&db.conn);
    empty.SetCommandText("SELECT * FROM RL1 WHERE 0");
    empty.Open();
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_TRUE(empty.Bof());
    EXPECT_TRUE(empty.Eof());
    EXPECT_EQ(empty.MoveBy(5), 0);
    EXPECT_EQ(empty.RecNo(), -1);
    EXPECT_TRUE(empty.FieldByName("Email")->IsNull());
    EXPECT_THROW(empty.Delete(), EDatabaseError);
}

// A link with five buffers sees a window of five records. Opening the dataset sends only the
// activation notice. The scrolled value is how far the window shifted, not how far the cursor
// moved.
TEST(DataSet, DataLinkNotificationsForScrollEditAndPost)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 20);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    TDataSource source(&ds);
    QStringList sourceLog;
    source.OnDataChange = [&](TDataSource*, TField* f) { sourceLog << (f ? f->FieldName() : QStringLiteral("-")); };
    LogLink link;
    link.SetVisualControl(true);
    link.SetDataSource(&source);
    link.SetBufferCount(5);
    EXPECT_TRUE(link.log.isEmpty());
    ds.Open();
    EXPECT_EQ(link.log, QStringList({"active:1"}));
    EXPECT_EQ(ds.BufferCount(), 5);
    EXPECT_EQ(link.RecordCount(), 5);
    EXPECT_EQ(link.ActiveRecord(), 0);
    link.log.clear();

    // Trace: Next and MoveBy(3) stay inside the window of records 1-5, so both report scrolled:0
    // and the active record reaches 4. Next to record 6 shifts the window to 2-6. MoveBy(-7) can
    // only go 5 back to record 1, shifting the window to 1-5. MoveBy(12) reaches record 13 with a
    // window of 9-13, a shift of 8.
    ds.Next();
    ds.MoveBy(3);
    EXPECT_EQ(link.ActiveRecord(), 4);
    ds.Next();                      // past the window: it shifts by one
    EXPECT_EQ(link.ActiveRecord(), 4);
    EXPECT_EQ(ds.MoveBy(-7), -5);   // back to the first record: the window shifts by -1
    EXPECT_EQ(link.ActiveRecord(), 0);
    EXPECT_EQ(ds.RecNo(), 1);
    ds.MoveBy(12);                  // a big jump
    EXPECT_EQ(link.ActiveRecord(), 4);
    EXPECT_EQ(ds.RecNo(), 13);
    // Every move runs the browse-mode check first (deCheckBrowseMode reaches the links).
    EXPECT_EQ(link.log, QStringList({"checkbrowse", "scrolled:0", "checkbrowse", "scrolled:0", "checkbrowse", "scrolled:1",
                                     "checkbrowse", "scrolled:-1", "checkbrowse", "scrolled:8"}));
    link.log.clear();

    // Edit and Post reach the link in this order: browse check, editing on, record change, field
    // change, data fetch from controls, browse check, editing off, then a full change.
    ds.Edit();
    EXPECT_TRUE(link.Editing());
    ds.FieldByName("Email")->SetAsString("x@example.com");
    ds.Post();
    EXPECT_FALSE(link.Editing());
    EXPECT_EQ(link.log, QStringList({"checkbrowse", "editing:1", "record:", "record:Email", "updatedata", "checkbrowse",
                                     "editing:0", "changed"}));
    link.log.clear();

    // Drawing other rows through the link's active record reads them; the cursor comes back.
    link.SetActiveRecord(0);
    EXPECT_EQ(ds.FieldByName("_ID")->AsInteger(), 9);
    link.SetActiveRecord(4);
    EXPECT_EQ(ds.FieldByName("_ID")->AsInteger(), 13);

    // Between DisableControls and EnableControls no notification reaches the link. Enabling sends
    // one "changed", and the window then ends on record 20 with the active record at 4.
    ds.DisableControls();
    ds.First();
    ds.Next();
    ds.Last();
    EXPECT_TRUE(link.log.isEmpty());
    ds.EnableControls();
    EXPECT_EQ(link.log, QStringList({"changed"}));
    EXPECT_EQ(ds.RecNo(), 20);
    EXPECT_EQ(link.ActiveRecord(), 4);
    EXPECT_EQ(link.RecordCount(), 5);
    link.log.clear();

    // Insert after First logs the browse check and change for the move, then the editing notices.
    // Cancel logs editing off and a change. The window keeps 5 records throughout.
    ds.First();
    ds.Insert();
    EXPECT_EQ(link.log, QStringList({"checkbrowse", "changed", "checkbrowse", "editing:1", "changed"}));
    EXPECT_EQ(link.RecordCount(), 5);
    link.log.clear();
    ds.Cancel();
    EXPECT_EQ(link.log, QStringList({"checkbrowse", "editing:0", "changed"}));
    link.log.clear();

    // Changing a field's display width or moving it with SetIndex each send one layout notice.
    // SetIndex(0) also puts Email first in FieldNames.
    ds.FieldByName("Email")->SetDisplayWidth(40);
    ds.FieldByName("Email")->SetIndex(0);
    EXPECT_EQ(ds.FieldNames().first(), "Email");
    EXPECT_EQ(link.log, QStringList({"layout", "layout"}));
    link.log.clear();

    // Disabling the data source deactivates the link just as closing the dataset does.
    source.SetEnabled(false);
    EXPECT_EQ(link.log, QStringList({"active:0"}));
    source.SetEnabled(true);
    link.log.clear();
    ds.Close();
    EXPECT_EQ(link.log, QStringList({"active:0"}));
    EXPECT_FALSE(sourceLog.isEmpty());
}

// A NOT NULL column becomes a Required field. The missing-value error uses the DisplayLabel, not
// the column name, and the link is asked to focus that field.
TEST(DataSet, RequiredFieldsAndFocusControl)
{
    DataSetDb db;
    db.conn.Execute("CREATE TABLE t (_ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT(50) NOT NULL, Note TEXT(20))");
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM t");
    ds.Open();
    EXPECT_TRUE(ds.FieldByName("Name")->Required());
    EXPECT_FALSE(ds.FieldByName("Note")->Required());
    TDataSource source(&ds);
    LogLink link;
    link.SetDataSource(&source);
    ds.FieldByName("Name")->SetDisplayLabel("Full name");
    ds.Append();
    ds.FieldByName("Note")->SetAsString("n");
    link.log.clear();
    try {
        ds.Post();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "Field 'Full name' must have a value");
    }
    EXPECT_TRUE(link.log.contains("focus:Name"));
    // The refused Post leaves the new record in dsInsert.
    EXPECT_EQ(ds.State(), dsInsert);
}

// Only the first rows are read at Open. After another connection drops the table, moving to the
// last row needs an unread page, so AsString, Value and IsNull all throw EDatabaseError.
TEST(DataSet, FailingFieldReadRaises)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 500);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.Open();
    EXPECT_EQ(ds.FieldByName("Email")->AsString(), "user1@example.com");
    Connection other;
    other.Open(db.path());
    other.Execute("DROP TABLE RL1");
    ds.Last(); // a page that was never read
    EXPECT_THROW(ds.FieldByName("Email")->AsString(), EDatabaseError);
    EXPECT_THROW(ds.FieldByName("Email")->Value(), EDatabaseError);
    EXPECT_THROW(ds.FieldByName("Email")->IsNull(), EDatabaseError);
}

// Setting a value outside edit state throws EDatabaseError. Text that is not a number, or 70000,
// which the smallint field does not accept, throws EConvertError. Writing the read-only key throws
// EDatabaseError.
TEST(DataSet, ConversionsAndTextEvents)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 2);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.Open();
    TField* status = ds.FieldByName("Status");
    EXPECT_THROW(status->SetAsString("2"), EDatabaseError); // not editing
    ds.Edit();
    EXPECT_THROW(status->SetAsString("abc"), EConvertError);
    EXPECT_THROW(status->SetAsString("70000"), EConvertError);
    EXPECT_THROW(ds.FieldByName("_ID")->SetAsInteger(9), EDatabaseError);
    status->SetEditText("2");
    EXPECT_EQ(status->Value().toLongLong(), 2);
    // An empty string clears a numeric field to null.
    status->SetAsString("");
    EXPECT_TRUE(status->IsNull());
    ds.Cancel();
    // OnGetText receives true for display text and false for edit text, which gives the prefixes D
    // and E.
    status->OnGetText = [](TField* f, QString& text, bool display) {
        text = (display ? QStringLiteral("D") : QStringLiteral("E")) + f->AsString();
    };
    EXPECT_EQ(status->DisplayText(), "D0");
    EXPECT_EQ(status->EditText(), "E0");
    QString setText;
    // With OnSetText set, SetEditText passes the text to the handler instead of storing it, so
    // Status keeps its value 0.
    status->OnSetText = [&](TField*, const QString& t) { setText = t; };
    ds.Edit();
    status->SetEditText("1");
    EXPECT_EQ(setText, "1");
    EXPECT_EQ(status->AsInteger(), 0);
    ds.Cancel();
    // Text that is not a number in a number column reads as text and refuses AsInteger.
    db.conn.Execute("UPDATE RL1 SET Status = 'x' WHERE _ID = 2");
    // The text 'x' written into the SMALLINT column is read back as text. AsString returns it,
    // while AsInteger throws EConvertError.
    ds.Requery();
    ds.Last();
    EXPECT_EQ(status->AsString(), "x");
    EXPECT_THROW(status->AsInteger(), EConvertError);
}

// An aggregate is not a table cursor. It is read whole, cannot be modified, and Edit throws.
TEST(DataSet, StatementsNotOverOneTableAreReadWholeAndReadOnly)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 6, 2);
    db.conn.Execute("CREATE TABLE \"RecipientsLists\" (\"ID\" INTEGER PRIMARY KEY AUTOINCREMENT, \"Name\" TEXT(255), "
                    "\"LockedBy\" TEXT(255))");
    db.conn.Execute("INSERT INTO RecipientsLists (Name, LockedBy) VALUES ('One', 'me'), ('Two', '')");
    TExtADODataSet count(&db.conn);
    count.SetCommandText("SELECT COUNT(`_ID`) AS RowsToSent FROM RL1 WHERE Status = 0");
    count.Open();
    EXPECT_FALSE(count.IsTableCursor());
    EXPECT_FALSE(count.CanModify());
    EXPECT_EQ(count.FieldByName("RowsToSent")->AsInteger(), 5);
    EXPECT_THROW(count.Edit(), EDatabaseError);

    // A join of the 6 list rows with the one list named by ID 1 gives 6 read-only rows. Locate and
    // bookmarks still work by position in the whole result.
    TExtADODataSet join(&db.conn);
    join.SetCommandText("SELECT r.Email, l.Name FROM RL1 r, RecipientsLists l WHERE l.ID = 1");
    join.Open();
    EXPECT_FALSE(join.IsTableCursor());
    EXPECT_EQ(join.RecordCount(), 6);
    EXPECT_TRUE(join.FieldByName("Email")->ReadOnly());
    EXPECT_TRUE(join.Locate("Email", "user4@example.com"));
    EXPECT_EQ(join.RecNo(), 4);
    const TBookmark b = join.GetBookmark();
    join.First();
    join.GotoBookmark(b);
    EXPECT_EQ(join.RecNo(), 4);

    // A repeated name gets the suffix _1. An empty alias gets COLUMN plus the column's 1-based
    // position, here 3.
    TExtADODataSet names(&db.conn);
    names.SetCommandText("SELECT Email, Email, 1 AS \"\" FROM RL1");
    names.Open();
    EXPECT_EQ(names.FieldNames(), QStringList({"Email", "Email_1", "COLUMN3"}));

    // A named parameter (the lookup dataset's lock query).
    TExtADODataSet lock(&db.conn);
    // The :RLName parameter is bound by SetParamValue before Open. The statement still counts as a
    // table cursor.
    lock.SetCommandText("SELECT LockedBy FROM RecipientsLists WHERE Name = :RLName");
    lock.SetParamValue("RLName", "One");
    lock.Open();
    EXPECT_TRUE(lock.IsTableCursor());
    EXPECT_EQ(lock.RecordCount(), 1);
    EXPECT_EQ(lock.FieldByName("LockedBy")->AsString(), "me");
}

// Deleting record 2 removes the row from the table and leaves the cursor on the next row, _ID 3.
// Deleting the last row (_ID 4) moves back to _ID 3, now record 2.
TEST(DataSet, DeleteAndFreeNotification)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 4);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.Open();
    ds.SetRecNo(2);
    ds.Delete();
    EXPECT_EQ(ds.RecordCount(), 3);
    EXPECT_EQ(ds.FieldByName("_ID")->AsInteger(), 3);
    EXPECT_EQ(db.conn.Scalar("SELECT count(*) FROM RL1").toInt(), 3);
    ds.Last();
    ds.Delete();
    EXPECT_EQ(ds.FieldByName("_ID")->AsInteger(), 3);
    EXPECT_EQ(ds.RecNo(), 2);

    int freed = 0;
    int dummy = 0;
    // The subscriber pointer identifies who registered. The callback runs once when Close frees
    // the field, and the field still has its name during the call.
    ds.FieldByName("Email")->FreeNotification(&dummy, [&](TField* f) {
        EXPECT_EQ(f->FieldName(), "Email");
        ++freed;
    });
    ds.Close();
    EXPECT_EQ(freed, 1);
    // After Close the field list and record count are empty, and navigation throws.
    EXPECT_EQ(ds.FieldCount(), 0);
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_THROW(ds.First(), EDatabaseError);
}

// Rows are read lazily in pages. Open and RecordCount read no page. Reading the first row, the
// last row and row 2500 costs one page each, 3 in total.
TEST(DataSet, RowsAreReadInPages)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 5000);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.Open();
    EXPECT_EQ(ds.PageReads(), 0);
    EXPECT_EQ(ds.RecordCount(), 5000);
    (void)ds.FieldByName("Email")->AsString();
    ds.Last();
    EXPECT_EQ(ds.FieldByName("Email")->AsString(), "user5000@example.com");
    ds.SetRecNo(2500);
    EXPECT_EQ(ds.FieldByName("_ID")->AsInteger(), 2500);
    EXPECT_EQ(ds.PageReads(), 3);
    for (ds.First(); !ds.Eof(); ds.Next())
        (void)ds.FieldByName("Email")->AsString();
    // A full scan then reads at most one page per BackgroundFetchSize rows, plus one for a partial
    // page, on top of the three already read.
    EXPECT_LE(ds.PageReads(), 3 + 5000 / ds.BackgroundFetchSize() + 1);
}

// The statement log shows the query at Open and the writes only. Page reads, Last and Locate log
// nothing, so Open, an appended Post and a Requery give exactly SELECT, INSERT, SELECT.
TEST(DataSet, StatementLogShowsTheStatementAndTheWritesOnly)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 3);
    db.conn.Execute("CREATE TABLE \"Settings\" (\"Key\" TEXT(255), \"Value\" TEXT(255))");
    db.conn.Execute("INSERT INTO \"Settings\" VALUES ('DBVersion', '31')");
    QStringList log;
    db.conn.OnStatement = [&](const QString& sql) { log << sql; };
    TExtADODataSet version(&db.conn);
    version.SetCommandText("SELECT `Value` FROM `Settings` WHERE Key ='DBVersion'");
    version.Open();
    EXPECT_EQ(version.FieldByName("Value")->AsInteger(), 31);
    version.Close();
    EXPECT_EQ(log, QStringList({"SELECT `Value` FROM `Settings` WHERE Key ='DBVersion'"}));
    log.clear();

    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.Open();
    ds.Last();
    ds.Locate("Email", "user2@example.com");
    ds.Append();
    ds.FieldByName("Email")->SetAsString("n@example.com");
    ds.Post();
    ds.Requery();
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0], "SELECT * FROM RL1");
    EXPECT_TRUE(log[1].startsWith("INSERT INTO \"RL1\""));
    EXPECT_EQ(log[2], "SELECT * FROM RL1");
    db.conn.OnStatement = nullptr;
}

// Setting a filter that the database refuses throws, and the previous filter, snapshot size (9 of
// 10 rows) and cursor position all stay as they were.
TEST(DataSet, ARefusedFilterRaisesAndChangesNothing)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 10, 4);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.SetFilter("Status = 0");
    ds.SetFiltered(true);
    ds.Open();
    ds.SetRecNo(5);
    // The search's filter with a quote in the text is invalid SQL.
    EXPECT_THROW(ds.SetFilter("[Email] LIKE '*o'Brien*'"), EDatabaseError);
    EXPECT_EQ(ds.Filter(), "Status = 0");
    EXPECT_EQ(ds.RecordCount(), 9);
    EXPECT_EQ(ds.RecNo(), 5);
    // A valid new filter replaces Status = 0 and retakes the snapshot. Only user1 and user10
    // contain '1', and the cursor returns to record 1.
    ds.SetFilter("[Email] LIKE '*1*'");
    EXPECT_EQ(ds.RecordCount(), 2); // user1, user10
    EXPECT_EQ(ds.RecNo(), 1);
}

// A Requery whose statement now fails closes the dataset and deactivates its links. On a closed
// dataset Requery opens it, so it fails again until the table exists once more.
TEST(DataSet, RequeryOfAStatementThatNoLongerRunsClosesTheDataset)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 3);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.Open();
    TDataSource source(&ds);
    LogLink link;
    link.SetDataSource(&source);
    db.conn.Execute("DROP TABLE RL1");
    EXPECT_THROW(ds.Requery(), EDatabaseError);
    EXPECT_FALSE(ds.Active());
    EXPECT_FALSE(link.Active());
    EXPECT_THROW(ds.Requery(), EDatabaseError); // closed: Requery opens, which fails
    CreateListTable(db.conn, "RL1", 2);
    ds.Requery();
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(ds.RecordCount(), 2);
}

// Bookmarks of a dataset that is read whole hold only within its snapshot, and a Requery
// invalidates them.
TEST(DataSet, BookmarksOfADatasetReadWholeEndWithItsSnapshot)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 4);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT Status, count(*) AS n FROM RL1 GROUP BY Status");
    ds.Open();
    EXPECT_FALSE(ds.IsTableCursor());
    const TBookmark b = ds.GetBookmark();
    EXPECT_TRUE(ds.BookmarkValid(b));
    ds.Requery();
    EXPECT_FALSE(ds.BookmarkValid(b));
}

// The bookmarks a range selection reads by position without moving are the ones the records
// give when visited, for keyed and read-whole statements; a row being inserted has none.
TEST(DataSet, BookmarksByPositionEqualThoseOfTheVisitedRecords)
{
    // Each case gives a start record, a count and the expected slice [from, to) of the visited
    // bookmarks. Record 2 with count 3 gives records 2-4. Record 5 with count 10 is cut off at
    // record 6. Start 0 with count 3 covers positions 0-2, of which only records 1-2 exist. A
    // range entirely outside 1-6, or a count of 0, reads nothing.
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 6);
    for (const char* sql : {"SELECT * FROM RL1 ORDER BY Email DESC", "SELECT Email, count(*) AS n FROM RL1 GROUP BY Email"}) {
        SCOPED_TRACE(sql);
        TExtADODataSet ds(&db.conn);
        ds.SetCommandText(sql);
        ds.Open();
        QList<TBookmark> visited;
        for (ds.First(); !ds.Eof(); ds.Next())
            visited << ds.GetBookmark();
        ASSERT_EQ(visited.size(), 6);
        const struct { int recNo, count, from, to; } cases[] = {
            {1, 6, 0, 6}, {2, 3, 1, 4}, {5, 10, 4, 6}, {0, 3, 0, 2}, {-5, 3, 0, 0}, {7, 2, 0, 0}, {3, 0, 0, 0}};
        for (const auto& c : cases) {
            QList<TBookmark> read;
            ds.ForEachBookmark(c.recNo, c.count, [&](QByteArrayView b) { read << b.toByteArray(); });
            EXPECT_EQ(read, visited.mid(c.from, c.to - c.from)) << c.recNo << "+" << c.count;
        }
    }
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.Open();
    ds.SetRecNo(3);
    // While a row is being inserted at record 3, the range 1-10 yields the 6 existing rows'
    // bookmarks, all non-empty, and none for the pending row.
    ds.Insert();
    int read = 0;
    ds.ForEachBookmark(1, 10, [&](QByteArrayView b) {
        ++read;
        EXPECT_FALSE(b.isEmpty());
    });
    EXPECT_EQ(read, 6);
}

// GotoBookmark with rmExact moves to record 30 and keeps the active record at 7. The default mode
// places record 30 as row 4 of the 10-row window (records 26-35). Last puts the final record in
// the bottom row, 9.
TEST(DataSet, GotoBookmarkCanKeepTheScreenRow)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 50);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    TDataSource source(&ds);
    LogLink link;
    link.SetDataSource(&source);
    link.SetBufferCount(10);
    ds.Open();
    ds.SetRecNo(30);
    const TBookmark b = ds.GetBookmark();
    ds.First();
    link.SetActiveRecord(7);
    ds.GotoBookmark(b, rmExact);
    EXPECT_EQ(ds.RecNo(), 30);
    EXPECT_EQ(link.ActiveRecord(), 7);
    ds.First();
    ds.GotoBookmark(b);
    EXPECT_EQ(link.ActiveRecord(), 4); // centred
    ds.Last();
    EXPECT_EQ(link.ActiveRecord(), 9);
    EXPECT_EQ(link.RecordCount(), 10);
}

// A row deleted by another connection still counts in the snapshot and reads as nulls. Posting an
// edit to it throws ERowDeleted and cancels the edit.
TEST(DataSet, ARowDeletedElsewhereReadsAsNullsAndCannotBePosted)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 3);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.Open();
    Connection other;
    other.Open(db.path());
    other.Execute("DELETE FROM RL1 WHERE _ID = 2");
    ds.Next();
    EXPECT_EQ(ds.RecordCount(), 3);
    EXPECT_TRUE(ds.FieldByName("Email")->IsNull());
    ds.Edit();
    ds.FieldByName("Email")->SetAsString("back@example.com");
    EXPECT_THROW(ds.Post(), ERowDeleted);
    EXPECT_EQ(ds.State(), dsBrowse) << "the edit is cancelled: its row is gone";
    EXPECT_EQ(other.Scalar("SELECT count(*) FROM RL1").toInt(), 2);
    // Locate searches from the first record, not from the cursor, so it finds record 1 from record
    // 2 and again from the last record.
    EXPECT_TRUE(ds.Locate("Status", 0));
    EXPECT_EQ(ds.RecNo(), 1);
    ds.Last();
    EXPECT_TRUE(ds.Locate("Status", 0));
    EXPECT_EQ(ds.RecNo(), 1);
}

// A WHERE ... IN subquery over the same table still leaves a single-table, updatable cursor.
// NOCASE groups the three spellings of the address into one group, so rows 2, 4 and 5 are
// returned.
TEST(DataSet, TheDuplicateDialogStatementIsOverOneTableAndUpdatable)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 5);
    db.conn.Execute("UPDATE RL1 SET Email = 'SAME@example.com' WHERE _ID IN (2, 4)");
    db.conn.Execute("UPDATE RL1 SET Email = 'same@example.com' WHERE _ID = 5");
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM `RL1` WHERE Email IN (SELECT Email FROM `RL1` GROUP BY Email HAVING "
                      "(COUNT(Email) > 1)) ORDER BY Email");
    ds.Open();
    EXPECT_TRUE(ds.IsTableCursor());
    EXPECT_EQ(ds.RecordCount(), 3); // NOCASE: the three addresses are one
    // Each Post keeps the cursor on its row, so Next continues the loop over all three rows.
    for (ds.First(); !ds.Eof(); ds.Next()) {
        ds.Edit();
        ds.FieldByName("Status")->SetAsString("2");
        ds.Post();
    }
    EXPECT_EQ(db.conn.Scalar("SELECT count(*) FROM RL1 WHERE Status = 2").toInt(), 3);

    bool freed = false;
    {
        // Leaving the block destroys the source, which runs its free notification.
        TDataSource source(&ds);
        LogLink link;
        link.SetDataSource(&source);
        int subscriber = 0;
        source.FreeNotification(&subscriber, [&](TDataSource*) { freed = true; });
        EXPECT_TRUE(link.Active());
    }
    EXPECT_TRUE(freed);
}

// Keys the caller knows make the next snapshot, in their order: bookmarks and Locate find those
// rows out of key order, and they can be edited. The requery after runs the statement again, and
// under a filter the statement always runs.
TEST(DataSet, KnownKeysMakeTheNextSnapshot)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 6);
    TExtADODataSet ds(&db.conn);
    // ids walks the dataset from First to Eof and moves the cursor as it goes.
    const auto ids = [&ds] {
        QList<int> out;
        for (ds.First(); !ds.Eof(); ds.Next())
            out << ds.FieldByName("_ID")->AsInteger();
        return out;
    };
    ds.SetCommandText("SELECT * FROM RL1 WHERE _ID IN (2, 3, 5) ORDER BY Email DESC");
    // The known keys, passed with the connection's stamp, fix the rows and their order for the
    // next Open. Locate finds _ID 3 as record 2 and Last reaches _ID 2.
    ds.SetKnownKeys({5, 3, 2}, db.conn.Stamp());
    ds.Open();
    EXPECT_EQ(ids(), (QList<int>{5, 3, 2}));
    EXPECT_TRUE(ds.Locate("_ID", 3));
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_EQ(ds.FieldByName("Email")->AsString(), "user3@example.com");
    const TBookmark third = (ds.Last(), ds.GetBookmark());
    ds.First();
    ds.GotoBookmark(third);
    EXPECT_EQ(ds.FieldByName("_ID")->AsInteger(), 2);
    ds.Edit();
    ds.FieldByName("Last Name")->SetAsString("Neu");
    ds.Post();
    EXPECT_EQ(db.conn.Scalar("SELECT \"Last Name\" FROM RL1 WHERE _ID = 2").toString(), "Neu");

    // After a delete, Requery runs the statement again, so the deleted row is gone and 5, 2
    // remain.
    db.conn.Execute("DELETE FROM RL1 WHERE _ID = 3");
    ds.Requery();
    EXPECT_EQ(ids(), (QList<int>{5, 2}));

    ds.Close();
    ds.SetFilter("Status = 0");
    ds.SetFiltered(true);
    // With a filter set, the statement runs even though keys are given, so the deleted row 3 does
    // not come back.
    ds.SetKnownKeys({5, 3, 2}, db.conn.Stamp());
    ds.Open();
    EXPECT_EQ(ids(), (QList<int>{5, 2}));
}

// When the columns are unchanged, Requery keeps the same field objects and frees none of them.
// After a column is added, Requery rebuilds the fields and sends layout between the browse check
// and the change.
TEST(DataSet, RequeryAfterAColumnWasAddedRebuildsTheFields)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 3);
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.Open();
    TDataSource source(&ds);
    LogLink link;
    link.SetDataSource(&source);
    QStringList seenOnFree;
    int subscriber = 0;
    // The callback records FieldNames while the old Email field is being freed. By then the list
    // already ends with the new Company column.
    ds.FieldByName("Email")->FreeNotification(&subscriber, [&](TField*) { seenOnFree = ds.FieldNames(); });
    TField* before = ds.FieldByName("Status");
    ds.Requery(); // nothing changed: the same field objects
    EXPECT_EQ(ds.FieldByName("Status"), before);
    EXPECT_TRUE(seenOnFree.isEmpty());
    db.conn.Execute("ALTER TABLE RL1 ADD COLUMN \"Company\" TEXT(255)");
    link.log.clear();
    ds.Requery();
    EXPECT_EQ(seenOnFree.last(), "Company");
    EXPECT_EQ(ds.FieldCount(), 6);
    EXPECT_EQ(link.log, QStringList({"checkbrowse", "layout", "changed"}));
}

// loPartialKey matches a prefix and loCaseInsensitive ignores case, so "last1" finds Last1 first
// at record 1. A NOCASE column matches any case without the option.
TEST(DataSet, LocateOptionsAndEditingThroughALink)
{
    DataSetDb db;
    CreateListTable(db.conn, "RL1", 12);
    db.conn.Execute("CREATE TABLE strict (_ID INTEGER PRIMARY KEY AUTOINCREMENT, Code TEXT(10) NOT NULL DEFAULT 'x')");
    TExtADODataSet ds(&db.conn);
    ds.SetCommandText("SELECT * FROM RL1");
    ds.Open();
    EXPECT_TRUE(ds.Locate("Last Name", "last1", loCaseInsensitive | loPartialKey));
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_FALSE(ds.Locate("Last Name", "last1", loPartialKey)); // case matters without the option...
    EXPECT_TRUE(ds.Locate("Email", "USER11@EXAMPLE.COM"));       // ...unless the column compares NOCASE
    EXPECT_EQ(ds.RecNo(), 11);
    EXPECT_TRUE(ds.Locate("Last Name", "Last12", loPartialKey));
    EXPECT_EQ(ds.RecNo(), 12);
    // An unknown field or a value that cannot match the key returns false without throwing and
    // leaves the cursor on record 12.
    EXPECT_FALSE(ds.Locate("No such field", 1));
    EXPECT_FALSE(ds.Locate("_ID", "abc"));
    EXPECT_EQ(ds.RecNo(), 12);

    TDataSource source(&ds);
    LogLink link;
    link.SetDataSource(&source);
    // With AutoEdit on, the link's Edit puts the dataset into dsEdit. With AutoEdit off, it
    // returns false and the dataset stays in dsBrowse.
    EXPECT_TRUE(link.Edit());
    EXPECT_EQ(ds.State(), dsEdit);
    ds.Cancel();
    source.SetAutoEdit(false);
    EXPECT_FALSE(link.Edit());
    EXPECT_EQ(ds.State(), dsBrowse);

    // NOT NULL with a default: required, and the insert starts with the default.
    TExtADODataSet st(&db.conn);
    st.SetCommandText("SELECT * FROM strict");
    st.Open();
    EXPECT_TRUE(st.FieldByName("Code")->Required());
    st.Append();
    EXPECT_EQ(st.FieldByName("Code")->AsString(), "x");
    st.FieldByName("Code")->Clear();
    EXPECT_THROW(st.Post(), EDatabaseError);
    st.FieldByName("Code")->SetAsString("y");
    st.Post();
    EXPECT_EQ(db.conn.Scalar("SELECT Code FROM strict").toString(), "y");
}
