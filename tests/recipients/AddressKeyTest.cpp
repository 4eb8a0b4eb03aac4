// The address key: every row's address folded once when it is written, looked up by the import's
// duplicate test in one indexed step whatever its alphabet; rows held back by a bulk are seen
// where they wait; keys the list did not write itself are made before they are looked up; the
// key is no column of the list.
#include "ListFixture.h"
#include "recipients/Recipients.h"
#include "core/AssociativeArray.h"
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gmock/gmock.h>
#include <utility>

using namespace listtest;
using recipients::TRecipientListStore;
using ::testing::ElementsAre;

namespace {

// Stored addresses and addresses asked about: equal once normalised and case folded, or not.
const struct {
    const char* what;
    QString stored;
    QString asked;
    bool duplicate;
} kCases[] = {
    {"ASCII letter case", "Anna@X.de", "anna@x.DE", true},
    {"umlaut letter case", "müller.7@x.de", "MÜLLER.7@X.DE", true},
    {"an umlaut first", "Ärger@x.de", "ärger@x.de", true},
    {"decomposed umlaut", "jo\u0308rg@x.de", "Jörg@x.de", true},
    {"capital sharp s", "STRAẞE@x.de", "straße@x.de", true},
    {"the Kelvin sign folds to k", "\u212Aunde@x.de", "kunde@x.de", true},
    {"Greek", "ΣΟΦΊΑ@x.gr", "σοφία@x.gr", true},
    {"Cyrillic", "ИВАН@x.ru", "иван@x.ru", true},
    {"another letter", "ölz@x.de", "olz@x.de", false},
    {"a longer address", "lang@x.de", "lang@x.dee", false},
    {"a shorter one", "kurz@x.dee", "kurz@x.de", false},
};

// The work's texts recorded; with cancel, "Abbrechen" while it runs.
struct WorkPrompts : ScriptedPrompts {
    bool cancel = false;
    QStringList texts;
    void WaitForWork(const QString& text, recipients::TLongWork& work) override
    {
        texts << text;
        if (cancel)
            work.Cancel();
        IListPrompts::WaitForWork(text, work);
        if (afterWork)
            afterWork();
    }
};

// `call` with its work declined ("Abbrechen"). Another connection holds the write lock the work
// takes at its start, so that "Abbrechen" always comes before the work could end, however late
// a busy machine lets the waiting thread run; it lets go once the work has ended. The work waits
// for the lock as long as `conn` would: a minute meanwhile, so that "Abbrechen" ends its wait.
template <class Call>
auto Declined(db::Connection& conn, WorkPrompts& waits, Call call)
{
    const int busy = conn.BusyTimeout();
    conn.SetBusyTimeout(60000);
    db::Connection blocker;
    blocker.SetBusyTimeout(60000);
    blocker.Open(conn.FileName());
    blocker.Execute("BEGIN IMMEDIATE");
    waits.cancel = true;
    waits.afterWork = [&blocker, held = true]() mutable {
        if (std::exchange(held, false))
            blocker.Execute("ROLLBACK");
    };
    // (Also when the call raises: closing the blocker ends its transaction.)
    const struct Restore {
        db::Connection& conn;
        int busy;
        WorkPrompts& w;
        ~Restore()
        {
            conn.SetBusyTimeout(busy);
            w.cancel = false;
            w.afterWork = nullptr;
        }
    } restore{conn, busy, waits};
    return call();
}

TEST_F(ListTest, TheDuplicateTestComparesFoldedAddressesInEveryAlphabet)
{
    // Rows stored before (by the list itself or by another program) and rows a bulk still holds.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held back by the bulk" : "stored");
        store.NewUnsavedList();
        store.BeginBulkInsert([](const QStringList&) {});
        for (const auto& c : kCases)
            ASSERT_TRUE(store.InsertRow({"0", c.stored}));
        if (!held) {
            store.EndBulkInsert();
            store.BeginBulkInsert([](const QStringList&) {});
        } else {
            ASSERT_EQ(store.RowCount(), 0) << "still held";
        }
        for (const auto& c : kCases)
            EXPECT_EQ(store.IsDuplicate("Email", c.asked), c.duplicate) << c.what;
        EXPECT_EQ(store.RowCount(), held ? 0 : qint64(std::size(kCases))) << "the look-ups wrote no held row";
        EXPECT_FALSE(store.IsDuplicate("Email", " \t "));
        EXPECT_FALSE(store.IsDuplicate("Email", ""));
        store.EndBulkInsert();
        EXPECT_EQ(store.RowCount(), qint64(std::size(kCases)));
    }
    // The key as stored, and the same for the dialog's search.
    EXPECT_EQ(Value("SELECT _EmailKey FROM temp4711 WHERE Email = 'STRAẞE@x.de'").toString(), "straße@x.de");
    EXPECT_EQ(Value("SELECT _EmailKey FROM temp4711 WHERE Email = 'jo\u0308rg@x.de'").toString(), "jörg@x.de");
    EXPECT_EQ(Value("SELECT Email FROM temp4711 WHERE Email = 'jo\u0308rg@x.de'").toString(), "jo\u0308rg@x.de")
        << "the address itself stays as written";
}

// The key of an address made of letters up to U+00FF (German, French, Nordic) is taken from a
// table rather than the text's normal form and folding; it is the key of the full way for every
// such letter, alone and amid ASCII, and for texts mixing them with decomposed letters, other
// alphabets, blanks and letters whose folding leaves the range.
TEST(AddressKey, WesternLettersFoldAsTheNormalFormAndFoldingDo)
{
    const auto full = [](const QString& s) {
        return s.trimmed().isEmpty() ? QByteArray() : s.normalized(QString::NormalizationForm_C).toCaseFolded().toUtf8();
    };
    const auto ofUtf8 = [](const QString& s) {
        const QByteArray utf8 = s.toUtf8();
        QByteArray key = "vorher";
        recipients::AppendEmailKeyOfUtf8(key, utf8.constData(), utf8.size());
        return key.mid(6);
    };
    QStringList texts = {"Müller.7@X.de", "MÜLLER.7@x.de", "Straße@x.de", "STRASSE@x.de", "STRAẞE@x.de", "jo\u0308rg@x.de",
                         "Jörg@x.de", "J\u00D6RG@x.de", "\u00B5@x.de", "\u039C@x.de", "\u00FF@x.de", "\u0178@x.de",
                         "e\u0301@x.fr", "\u00C9@x.fr", "\u212Bngstr\u00F6m@x.se", "\u00C5NGSTR\u00D6M@x.se", "\u00D8rsted@x.dk",
                         "\u00A0", " \u0085\t", "\u00A0\u00A0x", "\u00A0Ä@x.de ", "ä\u00A0", "\u00DF\u1E9E", "Ärger@x.de",
                         "\u00C7A@X.FR", "ça@x.fr", "ΣΟΦΊΑ@ä.gr", "\u0080\u009F\u00AD@x.de", "\u00D7\u00F7@x.de"};
    for (int c = 0; c < 0x100; ++c) {
        texts << QString(QChar(char16_t(c))) << QStringLiteral("A%1b@X.de").arg(QChar(char16_t(c)))
              << QString(QChar(char16_t(c))) + QStringLiteral("\u0308");
    }
    for (const QString& t : std::as_const(texts)) {
        SCOPED_TRACE(t.toStdString() + " (" + t.toUtf8().toHex(' ').toStdString() + ")");
        EXPECT_EQ(recipients::EmailKey(t).toUtf8(), full(t));
        EXPECT_EQ(ofUtf8(t), full(t));
    }
    // What that means for the duplicate test.
    EXPECT_EQ(recipients::EmailKey("M\u00DCller@x.de"), recipients::EmailKey("mu\u0308ller@X.DE"));
    EXPECT_EQ(recipients::EmailKey("\u00FF@x.de"), recipients::EmailKey("\u0178@x.de"));
    EXPECT_EQ(recipients::EmailKey("\u00B5@x.de"), recipients::EmailKey("\u039C@x.de"));
    EXPECT_NE(recipients::EmailKey("m\u00FCller@x.de"), recipients::EmailKey("mueller@x.de"));
    EXPECT_EQ(recipients::EmailKey("\u00A0\t"), QString());
    EXPECT_EQ(recipients::EmailKey(" \u00C4@x.de"), QStringLiteral(" \u00E4@x.de")) << "blanks around an address stay in its key";
}

// Addresses whose bytes are not all UTF-8 (written by another program in Latin-1, cut, or
// overlong): two share a key only when their bytes fold to the same text; the duplicate dialog
// groups no two different ones.
TEST_F(ListTest, AddressesThatAreNotUtf8KeepTheirBytesApartInTheKey)
{
    const auto key = [](const QByteArray& bytes) {
        QByteArray k;
        recipients::AppendEmailKeyOfUtf8(k, bytes.constData(), bytes.size());
        return k;
    };
    const struct {
        const char* what;
        QByteArray a, b;
        bool same;
    } pairs[] = {
        {"two Latin-1 umlauts", "m\xFCller@x.de", "m\xE4ller@x.de", false},
        {"Latin-1 and UTF-8 of one umlaut", "m\xFCller@x.de", "m\xC3\xBCller@x.de", false},
        {"Latin-1 and the replacement character", "m\xFCller@x.de", "m\xEF\xBF\xBDller@x.de", false},
        {"Latin-1 and the replacement character with the letters of the byte", "m\xFCller@x.de", "m\xEF\xBF\xBDPMller@x.de", false},
        {"a cut sequence and another", "m\xC3ller@x.de", "m\xC4ller@x.de", false},
        {"an overlong slash and a slash", "a\xC0\xAF@x.de", "a/@x.de", false},
        {"a surrogate written as UTF-8 and another", "a\xED\xA0\x80@x.de", "a\xED\xA0\x81@x.de", false},
        {"the same Latin-1 bytes, ASCII letters in another case", "M\xFCLLER@X.de", "m\xFCller@x.de", true},
        {"the same bytes, UTF-8 letters in another case", "\xC3\x9C\xFC@x.de", "\xC3\xBC\xFC@x.de", true},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.what);
        EXPECT_EQ(key(p.a) == key(p.b), p.same) << key(p.a).toHex(' ').toStdString() << " / " << key(p.b).toHex(' ').toStdString();
        EXPECT_FALSE(key(p.a).isEmpty());
    }
    EXPECT_EQ(key("Anna@X.de"), "anna@x.de");
    EXPECT_EQ(key("M\xC3\x9CLLER@x.de"), "m\xC3\xBCller@x.de");

    // The rows as another program writes them, keys made by the list.
    MakeList("Kunden");
    for (const char* hex : {"6DFC6C6C657240782E6465", "6DE46C6C657240782E6465", "4DFC4C4C455240782E6465", "6DC3BC6C6C657240782E6465",
                            "6DEFBFBD6C6C657240782E6465"})
        conn.Execute(QStringLiteral("INSERT INTO RL1 (Email) VALUES (CAST(X'%1' AS TEXT))").arg(hex));
    const recipients::TDuplicateRows found = TRecipientListStore::FindDuplicates(conn, "RL1");
    EXPECT_EQ(found.shown, (std::vector<qint64>{1, 3})) << "only the Latin-1 \"müller\" and \"MÜLLER\"";
    EXPECT_EQ(found.autoSelected, QList<qint64>{1});
    // Keys made an earlier way (every such byte one U+FFFD), under a trigger without the mark of
    // the keys made now: all made again at the open.
    const QList<QVariantList> trigger = Rows("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'RL1'");
    ASSERT_EQ(trigger.size(), 1);
    conn.Execute("DROP TRIGGER " + db::QuoteName(trigger[0][0].toString()));
    conn.Execute(trigger[0][1].toString().remove("/* keys: bytes apart */"));
    conn.Execute("UPDATE RL1 SET _EmailKey = CAST(X'6DEFBFBD6C6C657240782E6465' AS TEXT) WHERE _ID <= 3");
    ASSERT_TRUE(store.OpenStoredList("Kunden"));
    EXPECT_EQ(TRecipientListStore::FindDuplicates(conn, "RL1").shown, (std::vector<qint64>{1, 3}));
    EXPECT_EQ(Value("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND sql LIKE '%_EmailKey\" = NULL%'").toInt(), 1);
    EXPECT_TRUE(store.IsDuplicate("Email", "m\u00FCller@x.de")) << "the UTF-8 row";
    EXPECT_TRUE(store.IsDuplicate("Email", "M\uFFFDLLER@x.de")) << "the row of the replacement character";
    EXPECT_EQ(Value("SELECT count(DISTINCT _EmailKey) FROM RL1").toInt(), 4);
}

// An import into an empty list looks its keys up where it holds them (no statement at all, also
// past the most it holds, after which the list's index takes over); into a list with rows, one
// statement for the run.
TEST_F(ListTest, TheDuplicateTestPreparesItsLookUpOncePerRun)
{
    struct Restore {
        qsizetype max = TRecipientListStore::RunKeysMax;
        ~Restore() { TRecipientListStore::RunKeysMax = max; }
    } restore;
    for (const bool empty : {true, false}) {
        for (const qsizetype most : {qsizetype(1000), qsizetype(40)}) {
            SCOPED_TRACE(std::string(empty ? "empty list" : "list with rows") + ", keys held at most " + std::to_string(most));
            TRecipientListStore::RunKeysMax = most;
            store.NewUnsavedList();
            if (!empty) {
                ASSERT_TRUE(store.InsertRow({"0", "MÜLLER.7@x.de"}));
            }
            QStringList prepared;
            conn.OnStatement = [&](const QString& sql) { prepared << sql; };
            store.BeginBulkInsert([](const QStringList&) {});
            for (int i = 0; i < 200; ++i) {
                const QString email = QStringLiteral("%1.%2@x.de").arg(i % 2 ? "müller" : "MUELLER").arg(i % 150);
                if (!store.IsDuplicate("Email", i % 3 ? email : email.toUpper())) {
                    ASSERT_TRUE(store.InsertRow({"0", email}));
                }
            }
            store.EndBulkInsert();
            conn.OnStatement = nullptr;
            EXPECT_EQ(store.RowCount(), 150);
            EXPECT_EQ(Value("SELECT count(DISTINCT _EmailKey) FROM temp4711").toInt(), 150);
            // (The statement of an earlier run over the same table is taken again.)
            if (empty && most == 1000)
                EXPECT_EQ(prepared.filter("\"_EmailKey\" = ?1").size(), 0) << prepared.join('\n').toStdString();
            else
                EXPECT_LE(prepared.filter("\"_EmailKey\" = ?1").size(), 1) << prepared.join('\n').toStdString();
            EXPECT_EQ(KeyIndexes(conn), 1);
        }
    }
}

// A row the database refuses holds no key: once its refusal is known (the rows held back went in),
// another row of its address goes in.
TEST_F(ListTest, ARefusedRowsAddressIsNoDuplicate)
{
    // Into an empty list (its keys held by the bulk) and into one with rows (looked up in its index).
    for (const int before : {0, 60}) {
        SCOPED_TRACE(before ? "a list with rows" : "an empty list");
        store.NewUnsavedList();
        for (int i = 0; i < before; ++i)
            ASSERT_TRUE(store.InsertRow({"0", QStringLiteral("alt%1@x.de").arg(i)}));
        conn.Execute("CREATE TRIGGER nope BEFORE INSERT ON temp4711 WHEN NEW.Email = 'weg@x.de' COLLATE BINARY BEGIN SELECT RAISE(ABORT, 'nein'); END");
        QList<QStringList> refused;
        store.BeginBulkInsert([&](const QStringList& values) { refused << values; });
        QStringList emails{"a@x.de", "weg@x.de", "ALT7@x.de"};
        for (int i = 0; i < 100; ++i)
            emails << QStringLiteral("r%1@x.de").arg(i);
        emails << "WEG@x.de" << "weg@X.de";
        store.ExpectBulkRows(emails.size());
        for (const QString& email : emails) {
            if (!store.IsDuplicate("Email", email)) {
                ASSERT_TRUE(store.InsertRow({"0", email}));
            }
        }
        store.EndBulkInsert();
        conn.Execute("DROP TRIGGER nope");
        EXPECT_EQ(refused, (QList<QStringList>{{"0", "weg@x.de", "", ""}}));
        EXPECT_EQ(Value("SELECT count(*) FROM temp4711").toInt(), before + 102 + (before ? 0 : 1));
        EXPECT_EQ(Value("SELECT count(*) FROM temp4711 WHERE _EmailKey = 'weg@x.de'").toInt(), 1);
        EXPECT_EQ(Value("SELECT count(*) FROM temp4711 WHERE _EmailKey = 'alt7@x.de'").toInt(), 1);
    }
}

// An import into a list that holds rows: duplicates of the list's rows (a row of another program
// without its key among them, rows the bulk holds back) and of the run's own earlier rows are
// left out whatever their case and form, the first of each kept. A run ended halfway ("Abbrechen") leaves nothing behind
// that the next run would trust.
TEST_F(ListTest, AnImportIntoAListWithRowsKeepsTheFirstOfEachAddress)
{
    struct Restore {
        qsizetype max = TRecipientListStore::RunKeysMax;
        ~Restore() { TRecipientListStore::RunKeysMax = max; }
    } restore;
    const struct {
        const char* what;
        int others;       // more rows of the list, none a duplicate
        qsizetype most;   // keys a run holds at most
    } cases[] = {
        {"a list as long as the run", 0, 500000},
        {"a list far longer than the run", 300, 500000},
        {"more keys than a run holds", 0, 12},
    };
    QStringList file{"MÜLLER@X.DE", "müller@x.de", "Jörg@x.de", "über@x.de", "VORAB@x.de", "neu@x.de", "NEU@x.de",
                     "nëu@x.de", "ne\u0308u@x.de", "", " ", "Ärger@X.de"};
    for (int i = 0; i < 20; ++i)
        file << QStringLiteral("n%1@x.de").arg(i) << QStringLiteral("N%1@X.DE").arg(i);
    QStringList kept{"neu@x.de", "nëu@x.de", "", " "};
    for (int i = 0; i < 20; ++i)
        kept << QStringLiteral("n%1@x.de").arg(i);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TRecipientListStore::RunKeysMax = c.most;
        store.NewUnsavedList();
        for (const char* email : {"Müller@x.de", "ärger@x.de", "jo\u0308rg@x.de"})
            ASSERT_TRUE(store.InsertRow({"0", email}));
        for (int i = 0; i < c.others; ++i)
            ASSERT_TRUE(store.InsertRow({"0", QStringLiteral("alt%1@x.de").arg(i)}));
        // A row another program wrote: no key yet.
        conn.Execute("INSERT INTO temp4711 (Email) VALUES ('ÜBER@x.de')");
        const qint64 before = Value("SELECT max(_ID) FROM temp4711").toLongLong();
        const auto run = [&](qsizetype rows) {
            store.BeginBulkInsert([](const QStringList&) {});
            store.ExpectBulkRows(file.size() + 1);
            // A row of the run that went in without a test, still held back at the first test.
            EXPECT_TRUE(store.InsertRow({"0", "vorab@x.de"}));
            for (qsizetype i = 0; i < rows; ++i) {
                if (!store.IsDuplicate("Email", file[i])) {
                    EXPECT_TRUE(store.InsertRow({"0", file[i]}));
                }
            }
            store.EndBulkInsert();
        };
        run(file.size());
        const auto added = [&] {
            QStringList emails;
            for (const QVariantList& r : Rows(QStringLiteral("SELECT Email FROM temp4711 WHERE _ID > %1 ORDER BY _ID").arg(before)))
                emails << r.value(0).toString();
            return emails;
        };
        EXPECT_EQ(added(), QStringList{"vorab@x.de"} + kept);
        // Ended halfway, then the whole file again: only the rows after the halfway mark and the
        // blank ones (never duplicates) go in, each once.
        conn.Execute(QStringLiteral("DELETE FROM temp4711 WHERE _ID > %1").arg(before));
        run(file.size() / 2);
        run(file.size());
        // ("vorab@x.de" goes in untested with each run.)
        QStringList expected = QStringList{"vorab@x.de"} + kept.mid(0, 4);
        for (int i = 0; i < 20; ++i) {
            if (i == 7)
                expected << "vorab@x.de" << "" << " ";
            expected << QStringLiteral("n%1@x.de").arg(i);
        }
        EXPECT_EQ(added(), expected);
        EXPECT_EQ(Value("SELECT count(*) FROM temp4711 WHERE _EmailKey IS NULL").toInt(), 0);
    }
}

// Keys the list did not write (another program's rows, an address changed in the grid or by
// another program) are made before the next look-up; the old address is no duplicate any more.
TEST_F(ListTest, KeysWrittenElsewhereAreMadeBeforeTheyAreLookedUp)
{
    MakeList("Kunden", {{"alt@x.de"}, {"bleibt@x.de"}});
    ASSERT_TRUE(store.OpenStoredList("Kunden"));
    auto& ds = store.DataSet();
    ds.First();
    ds.Edit();
    ds.FieldByName("Email")->SetAsString("Ñandú@x.de");
    ASSERT_TRUE(store.PostPendingEdit());
    db::Connection other;
    other.Open(dir.file("qly.db"));
    other.Execute("INSERT INTO RL1 (Email) VALUES ('ÜBER@x.de')");
    other.Execute("UPDATE RL1 SET Email = 'ZWEI@x.de' WHERE Email = 'bleibt@x.de'");

    EXPECT_TRUE(store.IsDuplicate("Email", "über@X.de"));
    EXPECT_TRUE(store.IsDuplicate("Email", "ñandú@x.de"));
    EXPECT_TRUE(store.IsDuplicate("Email", "zwei@x.de"));
    EXPECT_FALSE(store.IsDuplicate("Email", "alt@x.de"));
    EXPECT_FALSE(store.IsDuplicate("Email", "bleibt@x.de"));
    // Inside a bulk too (its keys are made once, when it first looks).
    store.BeginBulkInsert([](const QStringList&) {});
    EXPECT_TRUE(store.IsDuplicate("Email", "ÑANDÚ@x.de"));
    store.EndBulkInsert();
    EXPECT_EQ(Value("SELECT count(*) FROM RL1 WHERE _EmailKey IS NULL").toInt(), 0);
}

// A list table another program copied or made anew has lost the key's trigger, so the keys it
// holds may be of addresses that program changed since: every key is made again when the list is
// opened, when the import's duplicate test looks while it is open, and for the duplicate dialog.
TEST_F(ListTest, KeysOfATableAnotherProgramCopiedOrMadeAnewAreMadeAgain)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        GTEST_SKIP() << "needs the sqlite3 shell as the other program (scripts/packages.txt lists it)";
    const auto otherProgram = [&](const QString& sql) {
        QProcess p;
        p.start("sqlite3", {"-bail", "-cmd", ".timeout 5000", conn.FileName(), sql});
        ASSERT_TRUE(p.waitForStarted(10000) && p.waitForFinished(30000)) << "sqlite3 did not run";
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    };
    const QString changeAddress = "UPDATE %1 SET Email = 'Ä@x.de' WHERE _ID = 1";
    const struct {
        const char* what;
        QString sql;
        QString list, table;
        bool whileOpen;
    } cases[] = {
        {"copied into a new list, then opened",
         "CREATE TABLE RL2 AS SELECT * FROM RL1; INSERT INTO RecipientsLists (ID, Name) VALUES (2, 'Kopie'); " + changeAddress.arg("RL2"),
         "Kopie", "RL2", false},
        {"made anew, then opened", "", "Kunden", "RL1", false},
        {"made anew while open", "", "Kunden", "RL1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakeList("Kunden", {{"a@x.de"}, {"ä@x.de"}, {"c@x.de"}});
        TRecipientListStore::EnsureEmailKey(conn, "RL1");
        ASSERT_EQ(Value("SELECT _EmailKey FROM RL1 WHERE _ID = 1").toString(), "a@x.de");
        // The usual way of database tools to change a table: a new one with the rows, the old one
        // dropped, the new one renamed.
        const QString rebuild = "BEGIN; " +
                                Value("SELECT sql FROM sqlite_master WHERE name = 'RL1'").toString().replace("CREATE TABLE \"RL1\"", "CREATE TABLE neu") +
                                "; INSERT INTO neu SELECT * FROM RL1; DROP TABLE RL1; ALTER TABLE neu RENAME TO RL1; " + changeAddress.arg("RL1") +
                                "; COMMIT;";
        const QString sql = c.sql.isEmpty() ? rebuild : c.sql;
        ASSERT_TRUE(sql.contains("CREATE TABLE"));
        if (c.whileOpen) {
            ASSERT_TRUE(store.OpenStoredList(c.list));
        }
        otherProgram(sql);
        ASSERT_EQ(Value("SELECT _EmailKey FROM " + c.table + " WHERE _ID = 1").toString(), "a@x.de") << "the key is stale";
        if (!c.whileOpen) {
            ASSERT_TRUE(store.OpenStoredList(c.list));
        }
        // The import's duplicate test.
        store.BeginBulkInsert([](const QStringList&) {});
        EXPECT_TRUE(store.IsDuplicate("Email", "ä@X.de"));
        EXPECT_FALSE(store.IsDuplicate("Email", "A@x.de")) << "no row holds it any more";
        store.EndBulkInsert();
        EXPECT_EQ(Value("SELECT group_concat(_EmailKey, ' ') FROM (SELECT _EmailKey FROM " + c.table + " ORDER BY _ID)").toString(),
                  "ä@x.de ä@x.de c@x.de");
        // The duplicate dialog.
        const recipients::TDuplicateRows found = TRecipientListStore::FindDuplicates(conn, c.table);
        EXPECT_EQ(found.shown, (std::vector<qint64>{1, 2}));
        EXPECT_EQ(found.autoSelected, QList<qint64>{1});
        // The trigger is back: the next change by another program keeps the keys right.
        otherProgram("UPDATE " + c.table + " SET Email = 'C@X.de' WHERE _ID = 2");
        EXPECT_TRUE(store.IsDuplicate("Email", "c@x.de"));
        EXPECT_EQ(TRecipientListStore::FindDuplicates(conn, c.table).shown, (std::vector<qint64>{2, 3}));
        ASSERT_TRUE(store.AskSaveList(c.list, false));
        store.CloseList();
        conn.Execute("DROP TABLE IF EXISTS RL1");
        conn.Execute("DROP TABLE IF EXISTS RL2");
        conn.Execute("DELETE FROM RecipientsLists");
        conn.Execute("DELETE FROM sqlite_sequence WHERE name = 'RecipientsLists'");
    }
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join('\n').toStdString();
}

// A list of an older program (no key, an index on Email) gets its key when it is opened, made by a
// thread while the window waits; the key stays out of everything that shows or hands on the
// list's columns. Not waited for ("Abbrechen"), the list opens as it is (its first duplicate test
// makes them: KeysNotWaitedForAreMadeBeforeTheFirstDuplicateTest).
TEST_F(ListTest, AnOlderListGetsItsKeyWhenOpenedAndTheKeyIsNoColumnOfTheList)
{
    WorkPrompts waits;
    store.SetPrompts(&waits);
    conn.Execute("INSERT INTO RecipientsLists (Name) VALUES ('Alt')");
    conn.Execute("CREATE TABLE RL1 (_ID INTEGER PRIMARY KEY AUTOINCREMENT, Status SMALLINT DEFAULT 0, Email TEXT(255) COLLATE "
                 "NOCASE, \"Last Name\" TEXT(255) COLLATE NOCASE, \"First Name\" TEXT(255) COLLATE NOCASE, Firma TEXT(255) COLLATE NOCASE)");
    conn.Execute("CREATE INDEX RL1_Email ON RL1 (Email)");
    conn.Execute("INSERT INTO RL1 (Email, Firma) VALUES ('MÜLLER@x.de', 'M'), ('anna@x.de', 'A'), (NULL, 'N')");

    ASSERT_TRUE(Declined(conn, waits, [&] { return store.OpenStoredList("Alt"); }));
    EXPECT_EQ(waits.texts, QStringList{"Die Empfängerliste wird für die Duplikatprüfung vorbereitet ..."});
    EXPECT_FALSE(conn.ColumnNames("RL1").contains("_EmailKey"));
    EXPECT_TRUE(store.AskSaveList("Alt", false));
    store.CloseList();

    waits.cancel = false;
    waits.texts.clear();
    ASSERT_TRUE(store.OpenStoredList("Alt"));
    EXPECT_EQ(waits.texts, QStringList{"Die Empfängerliste wird für die Duplikatprüfung vorbereitet ..."});
    store.SetPrompts(&prompts);
    EXPECT_THAT(conn.ColumnNames("RL1"), ElementsAre("_ID", "Status", "Email", "Last Name", "First Name", "Firma", "_EmailKey"));
    EXPECT_EQ(Rows("SELECT _EmailKey FROM RL1 ORDER BY _ID"), (QList<QVariantList>{{"müller@x.de"}, {"anna@x.de"}, {""}}));
    EXPECT_EQ(KeyIndexes(conn, "RL1"), 1);
    EXPECT_EQ(Value("SELECT count(*) FROM sqlite_master WHERE name = 'RL1_Email'").toInt(), 0) << "the key's index serves instead";
    EXPECT_TRUE(store.IsDuplicate("Email", "müller@X.DE"));

    // Not in the list's fields, its statement, the import's columns, the list file, a mailing's record.
    EXPECT_THAT(store.GetFieldNames(), ElementsAre("_ID", "Status", "Email", "Last Name", "First Name", "Firma"));
    EXPECT_FALSE(store.DataSet().CommandText().contains("_EmailKey"));
    EXPECT_THAT(store.ImportColumns(), ElementsAre("Email", "Last Name", "First Name", "Firma"));
    const QString file = dir.file("alt.csv");
    ASSERT_TRUE(store.SaveToFile(file));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readLine(), "Status;Email;Last Name;First Name;Firma;\r\n");
    recipients::TRecipients cursor(store.DataSet());
    TAssociativeArray record;
    cursor.NextRecipient(record);
    EXPECT_EQ(record.GetValue("Email"), "MÜLLER@x.de");
    EXPECT_EQ(record.IndexOfKey("_EmailKey"), -1);
    EXPECT_EQ(record.Count(), 6);

    // A column added while open shows at once (the statement names the columns).
    ASSERT_TRUE(store.AddColumn("Ort"));
    EXPECT_EQ(store.GetFieldNames().last(), "Ort");
    EXPECT_TRUE(store.DataSet().CommandText().contains("\"Ort\""));
    // The list's own copies keep the key, and loading its file back makes it anew.
    ASSERT_TRUE(store.LoadFromFile(file));
    EXPECT_EQ(Rows("SELECT _EmailKey FROM temp4711 ORDER BY _ID"), (QList<QVariantList>{{"müller@x.de"}, {"anna@x.de"}, {""}}));
}

// A list opened without its keys ("Abbrechen" while they were made): they are made before the
// list is looked through for duplicates. PrepareDuplicateTest makes them on a thread ("Abbrechen"
// there changes nothing and keeps the list on its row); a bulk that looks at once makes them
// itself. Either way every row, the imported ones included, ends with its key, and addresses
// that begin with an umlaut are met across case.
TEST_F(ListTest, KeysNotWaitedForAreMadeBeforeTheFirstDuplicateTest)
{
    WorkPrompts waits;
    store.SetPrompts(&waits);
    const auto makeOldList = [&](const QString& name, const QString& table) {
        conn.Execute("INSERT INTO RecipientsLists (Name) VALUES (?)", {name});
        conn.Execute("CREATE TABLE " + table + " (_ID INTEGER PRIMARY KEY AUTOINCREMENT, Status SMALLINT DEFAULT 0, Email TEXT(255) "
                     "COLLATE NOCASE, \"Last Name\" TEXT(255) COLLATE NOCASE, \"First Name\" TEXT(255) COLLATE NOCASE)");
        conn.Execute("INSERT INTO " + table + " (Email) VALUES ('Ärger@x.de'), ('über@x.de'), ('anna@x.de'), (NULL)");
        ASSERT_TRUE(Declined(conn, waits, [&] { return store.OpenStoredList(name); }));
        ASSERT_FALSE(conn.ColumnNames(table).contains("_EmailKey"));
    };
    const auto importRows = [&](bool utf8) {
        QStringList kept;
        store.BeginBulkInsert([](const QStringList&) {});
        for (const QString& email : {QString("ÄRGER@x.de"), QString("neu@x.de"), QString("ÜBER@X.DE"), QString("NEU@x.de"), QString("öl@x.de")}) {
            const bool duplicate = utf8 ? store.IsDuplicateEmailUtf8(email.toUtf8()) : store.IsDuplicate("Email", email);
            if (!duplicate) {
                QStringList row{email};
                ASSERT_TRUE(store.AddImportedRow(row));
                kept << email;
            }
        }
        store.EndBulkInsert();
        EXPECT_EQ(kept, (QStringList{"neu@x.de", "öl@x.de"}));
    };

    {
        SCOPED_TRACE("made on a thread before the run");
        makeOldList("Alt", "RL1");
        store.DataSet().SetRecNo(2);
        waits.texts.clear();
        EXPECT_FALSE(Declined(conn, waits, [&] { return store.PrepareDuplicateTest(); }));
        EXPECT_EQ(waits.texts, QStringList{"Die Empfängerliste wird für die Duplikatprüfung vorbereitet ..."});
        EXPECT_FALSE(conn.ColumnNames("RL1").contains("_EmailKey")) << "cancelled: nothing changed";
        EXPECT_EQ(store.DataSet().RecNo(), 2) << "the list stays open on its row";

        EXPECT_TRUE(store.PrepareDuplicateTest());
        EXPECT_EQ(waits.texts.size(), 2);
        EXPECT_EQ(Rows("SELECT _EmailKey FROM RL1 ORDER BY _ID"), (QList<QVariantList>{{"ärger@x.de"}, {"über@x.de"}, {"anna@x.de"}, {""}}));
        EXPECT_EQ(KeyIndexes(conn, "RL1"), 1);
        EXPECT_EQ(store.DataSet().RecNo(), 2);
        EXPECT_EQ(store.DataSet().FieldByName("Email")->AsString(), "über@x.de");
        EXPECT_TRUE(store.PrepareDuplicateTest());
        EXPECT_EQ(waits.texts.size(), 2) << "nothing left to make";
        importRows(true);
        EXPECT_EQ(Value("SELECT count(*) FROM RL1 WHERE _EmailKey IS NULL").toInt(), 0);
        EXPECT_EQ(Value("SELECT _EmailKey FROM RL1 WHERE Email = 'öl@x.de'").toString(), "öl@x.de");
        store.CloseList();
    }
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "made by the bulk's first UTF-8 look-up" : "made by the bulk's first look-up");
        const QString table = utf8 ? "RL3" : "RL2";
        makeOldList(utf8 ? "Alt UTF-8" : "Alt Text", table);
        waits.texts.clear();
        importRows(utf8);
        EXPECT_TRUE(waits.texts.isEmpty());
        EXPECT_TRUE(conn.ColumnNames(table).contains("_EmailKey"));
        EXPECT_EQ(Value("SELECT count(*) FROM " + table + " WHERE _EmailKey IS NULL").toInt(), 0);
        EXPECT_EQ(KeyIndexes(conn, table), 1);
        EXPECT_EQ(Value("SELECT count(*) FROM " + table).toInt(), 6);
        store.CloseList();
    }
    EXPECT_TRUE(waits.messages.isEmpty()) << waits.messages.join('\n').toStdString();
}

} // namespace
