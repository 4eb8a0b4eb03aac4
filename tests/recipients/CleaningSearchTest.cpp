// Cleaning (address pattern, invalid and empty addresses), duplicates, and the search.
#include "ListFixture.h"
#include "recipients/ADOSearch.h"

#include <QFile>
#include <QTest>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <map>

using namespace listtest;
using recipients::TRecipientListStore;

namespace {

// One rule with the mailing: valid is what the mailing can deliver.
TEST(AddressPattern, Cases)
{
    const struct {
        const char* email;
        bool valid;
    } cases[] = {{"", false},
                 {"a@b", false},
                 {"a@b.", false},
                 {"@b.de", false},
                 {"@x.de", false},
                 {"x@", false},
                 {"a@@b", false},
                 {"a@@b.de", false},
                 {"a@b@c.de", false},
                 {"a@x..de", false},
                 {"a@.x.de", false},
                 {"kein at", false},
                 {"a@b c.de", false},
                 {"a b@c.de", false},
                 {"a@x.de, b@x.de", false},
                 {"Kontakt: a@x.de", false},  // not an address the mailing can send to
                 {"Max <max@x.de", false},
                 {"a@ex!ample.de", false},
                 {"x@y.z", true},
                 {" a@x.de ", true},
                 {"Max <max@x.de>", true},
                 {"a.b-c@d-e.f.gh", true},
                 {"under_score@x.de", true},
                 {"info@straße.de", true},  // internationalised domains, sent in their ASCII form
                 {"müller@bücher.de", true},
                 {"kontakt@köln.de", true},
                 {"info@xn--mller-kva.de", true},
                 {"müller@x.de", true},     // a mailbox with umlauts (sent where the server takes it)
                 {"Jürgen Müller <jürgen@bücher.de>", true},
                 // a line break or control character before "<...>" makes no display name
                 {"a1@x.de\r\nRCPT TO:<evil@x.de>", false},
                 {"Max\nMuster <max@x.de>", false},
                 {"Max\tMuster <max@x.de>", false},
                 {"Max\x7fMuster <max@x.de>", false},
                 {"Max\u2028Muster <max@x.de>", false},
                 {"Max Muster <max@x.de>", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email);
        EXPECT_EQ(TRecipientListStore::IsValidAddress(QString::fromUtf8(c.email)), c.valid);
    }
    // SMTP's limits: 64 bytes before the "@" (UTF-8), 63 in a label of the domain's ASCII form,
    // 254 in all; a longer address cannot go out as it stands.
    const QString label63 = QStringLiteral("d").repeated(63);
    const struct {
        QString email;
        bool valid;
    } lengths[] = {{QStringLiteral("a").repeated(64) + "@x.de", true},
                   {QStringLiteral("a").repeated(65) + "@x.de", false},
                   {QStringLiteral("a").repeated(1000) + "@x.de", false},
                   {QString::fromUtf8("ü").repeated(32) + "@x.de", true},
                   {QString::fromUtf8("ü").repeated(33) + "@x.de", false},
                   {"Max <" + QStringLiteral("a").repeated(65) + "@x.de>", false},
                   {"a@" + label63 + ".de", true},
                   {"a@" + label63 + "d.de", false},
                   // 2 + 3 * 64 + 60 = 254, then 255
                   {"a@" + QStringList(3, label63).join('.') + "." + QStringLiteral("e").repeated(60), true},
                   {"a@" + QStringList(3, label63).join('.') + "." + QStringLiteral("e").repeated(61), false},
                   // the ASCII form counts: 63 letters with an umlaut grow past 63
                   {"a@" + QString::fromUtf8("ü") + QStringLiteral("d").repeated(50) + ".de", true},
                   {"a@" + QString::fromUtf8("ü") + QStringLiteral("d").repeated(62) + ".de", false}};
    for (const auto& c : lengths) {
        SCOPED_TRACE(c.email.toStdString());
        EXPECT_EQ(TRecipientListStore::IsValidAddress(c.email), c.valid);
    }
}

TEST_F(ListTest, RemoveInvalidAddressesKeepsTheValidRowsAndTheirStatus)
{
    MakeList("Kunden", {{"ok@x.de", "", "", "1"}, {"kaputt"}, {""}, {"Max <max@x.de>", "", "", "2"}, {"a@b."}, {"c@d.ef"},
                        {"info@straße.de"}, {"a@@b"}, {"müller@bücher.de"}, {"@x.de"}, {"kontakt@köln.de", "", "", "1"}, {"x@"}});
    conn.Execute("INSERT INTO RL1 (Email) VALUES (NULL)");
    store.OpenList("Kunden");
    EXPECT_EQ(store.RemoveInvalidAddresses(), 7);
    EXPECT_EQ(Rows("SELECT Email, Status FROM RL1 ORDER BY _ID"),
              (QList<QVariantList>{{"ok@x.de", 1LL}, {"Max <max@x.de>", 2LL}, {"c@d.ef", 0LL}, {"info@straße.de", 0LL},
                                   {"müller@bücher.de", 0LL}, {"kontakt@köln.de", 1LL}}));
    EXPECT_EQ(store.DataSet().RecordCount(), 6);
}

TEST_F(ListTest, GotoNextInvalidWrapsAndBeepsWhenNoneIsLeft)
{
    MakeList("Kunden", {{"falsch"}, {"a@x.de"}, {"b@x.de"}, {"c@x.de"}});
    store.OpenList("Kunden");
    auto& ds = store.DataSet();
    ds.Last();
    EXPECT_TRUE(store.GotoNextInvalid());
    EXPECT_EQ(ds.RecNo(), 1) << "wrapped to the first row";
    EXPECT_TRUE(store.GotoNextInvalid()) << "the same row again, after a full round";
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_EQ(prompts.beeps, 0);

    conn.Execute("UPDATE RL1 SET Email = 'ok@x.de' WHERE Email = 'falsch'");
    store.Requery();
    ds.SetRecNo(3);
    EXPECT_FALSE(store.GotoNextInvalid());
    EXPECT_EQ(ds.RecNo(), 3) << "the current row stays";
    EXPECT_EQ(prompts.beeps, 1);
    EXPECT_EQ(prompts.alerts, 1);

    store.NewUnsavedList();
    EXPECT_TRUE(store.GotoNextInvalid());
}

// Addresses compare with every letter's case folded (also Ö and ö); empty, blank and null
// addresses are never duplicates, in the dialog and in the import's duplicate test alike.
TEST_F(ListTest, DuplicatesFoldEveryLettersCaseAndEmptyAddressesAreNone)
{
    MakeList("Kunden", {{"b@x.de"}, {"A@x.de"}, {"solo@x.de"}, {"a@X.DE"}, {"B@x.de"}, {"a@x.de"}, {""}, {""}});
    conn.Execute("INSERT INTO RL1 (Email) VALUES (NULL), (NULL), ('  ')");
    conn.Execute("INSERT INTO RL1 (Email) VALUES ('JÖRG@x.de'), ('MÜLLER@x.de'), ('jörg@x.de'), ('müller@X.de'), ('ma@x.de')");
    const recipients::TDuplicateRows found = TRecipientListStore::FindDuplicates(conn, "RL1");
    db::TExtADODataSet dups(&conn);
    dups.SetCommandText(found.statement);
    dups.Open();
    QStringList shown;
    QList<qint64> ids;
    for (dups.First(); !dups.Eof(); dups.Next()) {
        shown << dups.FieldByName("Email")->AsString();
        ids << dups.FieldByName("_ID")->AsLargeInt();
    }
    EXPECT_EQ(shown, (QStringList{"A@x.de", "a@X.DE", "a@x.de", "b@x.de", "B@x.de", "JÖRG@x.de", "jörg@x.de", "MÜLLER@x.de",
                                  "müller@X.de"}));
    EXPECT_EQ(ids, (QList<qint64>{2, 4, 6, 1, 5, 12, 14, 13, 15}));
    EXPECT_EQ(found.autoSelected, (QList<qint64>{2, 4, 1, 12, 13}));
    EXPECT_EQ(found.rows, 9);

    store.OpenList("Kunden");
    store.DeleteRows(found.autoSelected);
    EXPECT_EQ(Value("SELECT group_concat(_ID) FROM (SELECT _ID FROM RL1 ORDER BY _ID)").toString(), "3,5,6,7,8,9,10,11,14,15,16");

    // The import's duplicate test.
    EXPECT_TRUE(store.IsDuplicate("Email", "JÖRG@X.DE"));
    EXPECT_TRUE(store.IsDuplicate("Email", "Müller@x.de"));
    EXPECT_FALSE(store.IsDuplicate("Email", "mülle@x.de"));
    EXPECT_FALSE(store.IsDuplicate("Email", ""));
    EXPECT_FALSE(store.IsDuplicate("Email", "  "));
}

// Many rows against a plain reference (every address folded, grouped in a map): groups meet
// across ASCII and other letters (the Kelvin sign folds to "k"), blanks, NULLs and the deleted
// rows' gaps in the _IDs change nothing, and a list without duplicates shows none.
TEST_F(ListTest, DuplicatesOfManyRowsMatchAPlainFoldedGrouping)
{
    const QStringList stems = {"kunde", "KUNDE", "\u212Aunde", "jörg", "JÖRG", "Jörg", "müller", "MÜLLER", "x", "X", "ÿ", "\u0178"};
    MakeList("Kunden");
    conn.Execute("BEGIN");
    for (int i = 0; i < 3000; ++i) {
        QVariant email;
        if (i % 97 == 5)
            email = QString(i % 2 ? "   " : "");
        else if (i % 101 != 7)
            email = stems[i % stems.size()] + QString::number(i / stems.size() % 150) + "@x.de";
        conn.Execute("INSERT INTO RL1 (Email) VALUES (?)", {email});
    }
    conn.Execute("DELETE FROM RL1 WHERE _ID % 13 = 0");
    conn.Execute("COMMIT");

    std::map<QString, QList<qint64>> groups; // folded address -> _IDs
    for (const QVariantList& r : Rows("SELECT _ID, Email FROM RL1 ORDER BY _ID"))
        if (!r[1].isNull() && !r[1].toString().trimmed().isEmpty())
            groups[r[1].toString().toCaseFolded()] << r[0].toLongLong();
    QList<qint64> expectShown, expectSelected;
    for (const auto& [key, ids] : groups)
        if (ids.size() > 1) {
            expectShown << ids;
            expectSelected << ids.mid(0, ids.size() - 1);
        }
    ASSERT_GT(expectSelected.size(), 1000);

    {
        const recipients::TDuplicateRows found = TRecipientListStore::FindDuplicates(conn, "RL1");
        db::TExtADODataSet dups(&conn);
        dups.SetCommandText(found.statement);
        dups.Open();
        QList<qint64> shown;
        for (dups.First(); !dups.Eof(); dups.Next())
            shown << dups.FieldByName("_ID")->AsLargeInt();
        EXPECT_EQ(shown, expectShown);
        EXPECT_EQ(found.autoSelected, expectSelected);
        EXPECT_EQ(found.rows, expectShown.size());
    }
    const recipients::TDuplicateRows found = TRecipientListStore::FindDuplicates(conn, "RL1");

    store.OpenList("Kunden");
    store.DeleteRows(found.autoSelected);
    const recipients::TDuplicateRows after = TRecipientListStore::FindDuplicates(conn, "RL1");
    EXPECT_EQ(after.rows, 0);
    EXPECT_TRUE(after.autoSelected.isEmpty());
    EXPECT_TRUE(conn.Select(after.statement).isEmpty());
}

// After a delete the duplicates left are taken from the search before it only while nothing
// else changed the list since: a part of a group deleted leaves the rest (a group of one row
// goes, rows never shown change nothing); an address changed on the same connection or a row
// added by another connection meanwhile is found by a new search.
TEST_F(ListTest, DuplicatesAfterADeleteAreThoseOfANewSearch)
{
    db::Connection other;
    other.Open(dir.file("qly.db"));
    const struct {
        const char* name;
        QList<qint64> deleted;
        const char* sameConnection;  // run on this connection between search and delete
        const char* otherConnection; // and on another one
        QList<qint64> shown, selected;
    } cases[] = {
        {"the automatic selection", {1, 2, 4}, nullptr, nullptr, {}, {}},
        {"the middle of three", {2}, nullptr, nullptr, {1, 3, 4, 5}, {1, 4}},
        {"one of a pair", {5}, nullptr, nullptr, {1, 2, 3}, {1, 2}},
        {"rows never shown", {6, 8}, nullptr, nullptr, {1, 2, 3, 4, 5}, {1, 2, 4}},
        {"an address changed here", {1, 2, 4}, "UPDATE %1 SET Email = 'C@x.de' WHERE _ID = 7", nullptr, {6, 7}, {6}},
        {"a row added elsewhere", {4}, nullptr, "INSERT INTO %1 (Email) VALUES ('b@X.DE')", {1, 2, 3, 5, 9}, {1, 2, 5}},
        {"an address changed elsewhere", {3}, nullptr, "UPDATE %1 SET Email = 'x@x.de' WHERE _ID = 2", {4, 5}, {4}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("Kunden%1").arg(++n);
        const QString table = MakeList(name, {{"a@x.de"}, {"A@x.de"}, {"a@X.de"}, {"b@x.de"}, {"B@x.de"}, {"c@x.de"}, {"d@x.de"}, {""}});
        store.OpenList(name);
        const recipients::TDuplicateRows found = TRecipientListStore::FindDuplicates(conn, table);
        ASSERT_EQ(found.autoSelected, (QList<qint64>{1, 2, 4}));
        if (c.sameConnection)
            conn.Execute(QString(c.sameConnection).arg(db::QuoteName(table)));
        if (c.otherConnection)
            other.Execute(QString(c.otherConnection).arg(db::QuoteName(table)));
        const qint64 deleted = store.DeleteRows(c.deleted);
        EXPECT_EQ(deleted, c.deleted.size());
        const recipients::TDuplicateRows after = TRecipientListStore::DuplicatesAfterDelete(conn, table, found, c.deleted, deleted);
        EXPECT_EQ(after.autoSelected, c.selected);
        EXPECT_EQ(after.rows, c.shown.size());
        QList<qint64> shown;
        for (const QVariantList& r : conn.Select(after.statement))
            shown << r[0].toLongLong();
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(QList<qint64>(after.shown.begin(), after.shown.end()), c.shown);
        store.CloseList();
    }
}

// After a delete the open list shows what reading it anew shows, on the same current row: the
// rows left are taken from the list's snapshot only while nothing else changed the list, also
// not this connection behind the list's back (a row added, one deleted, both at once), and a
// sorted list keeps its order.
TEST_F(ListTest, DeleteRowsLeavesTheListShowingTheRowsLeft)
{
    db::Connection other;
    other.Open(dir.file("qly.db"));
    const struct {
        const char* name;
        const char* sort;
        QList<qint64> deleted;
        QStringList here, elsewhere; // statements run between the list's opening and the delete
        QList<qint64> left;
    } cases[] = {
        {"the automatic selection", "", {1, 2, 4, 8, 9}, {}, {}, {3, 5, 6, 7, 10}},
        {"sorted by address", "Email", {2, 5, 9}, {}, {}, {1, 3, 4, 6, 7, 8, 10}},
        {"keys not in the list", "", {1, 99}, {}, {}, {2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"a row added elsewhere", "", {1, 8}, {}, {"INSERT INTO %1 (Email) VALUES ('neu@x.de')"}, {2, 3, 4, 5, 6, 7, 9, 10, 11}},
        {"a row deleted elsewhere", "", {1, 8}, {}, {"DELETE FROM %1 WHERE _ID = 6"}, {2, 3, 4, 5, 7, 9, 10}},
        {"a row added here", "", {1, 8}, {"INSERT INTO %1 (Email) VALUES ('neu@x.de')"}, {}, {2, 3, 4, 5, 6, 7, 9, 10, 11}},
        {"a row deleted here", "", {1, 8}, {"DELETE FROM %1 WHERE _ID = 6"}, {}, {2, 3, 4, 5, 7, 9, 10}},
        {"one added and one deleted here", "", {1, 8},
         {"INSERT INTO %1 (Email) VALUES ('neu@x.de')", "DELETE FROM %1 WHERE _ID = 6"}, {}, {2, 3, 4, 5, 7, 9, 10, 11}},
        {"the row added here deleted too", "", {1, 11}, {"INSERT INTO %1 (Email) VALUES ('neu@x.de')"}, {}, {2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    const auto shownIds = [this] {
        QList<qint64> ids;
        auto& ds = store.DataSet();
        for (ds.First(); !ds.Eof(); ds.Next())
            ids << ds.FieldByName("_ID")->AsLargeInt();
        return ids;
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("Liste%1").arg(++n);
        // Letter case, an umlaut written composed and decomposed, empty addresses, a group of three.
        const QString table = MakeList(name, {{"a@x.de"}, {"A@x.de"}, {"b@x.de"}, {"JÖRG@x.de"}, {"jo\u0308rg@x.de"}, {""}, {""},
                                              {"c@x.de"}, {"C@x.de"}, {"c@X.de"}});
        store.OpenList(name);
        if (*c.sort)
            store.SortByColumn(c.sort);
        store.DataSet().First();
        while (store.DataSet().FieldByName("_ID")->AsLargeInt() != 3)
            store.DataSet().Next();
        for (const QString& sql : c.here)
            conn.Execute(sql.arg(db::QuoteName(table)));
        for (const QString& sql : c.elsewhere)
            other.Execute(sql.arg(db::QuoteName(table)));

        store.DeleteRows(c.deleted);
        QList<qint64> left;
        for (const QVariantList& r : Rows("SELECT _ID FROM " + db::QuoteName(table) + " ORDER BY _ID"))
            left << r[0].toLongLong();
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(store.DataSet().FieldByName("_ID")->AsLargeInt(), 3) << "the current row stays";
        const QList<qint64> shown = shownIds();
        store.DataSet().Close();
        store.DataSet().Open();
        EXPECT_EQ(shown, shownIds()) << "as reading the list anew shows it";
        if (!*c.sort) {
            EXPECT_EQ(shown, c.left);
        }
        store.CloseList();
    }
}

// ---- search

// How the search reads the list: a dataset of its own (a database without the write-ahead log),
// a read connection of its own, or that connection in two parts at once (every list split).
enum class TReadMode { DataSet, OwnConnection, Parts };

std::string ModeName(const ::testing::TestParamInfo<TReadMode>& info)
{
    switch (info.param) {
    case TReadMode::DataSet: return "DataSet";
    case TReadMode::OwnConnection: return "OwnConnection";
    case TReadMode::Parts: return "Parts";
    }
    return {};
}

class SearchTest : public ListTest, public ::testing::WithParamInterface<TReadMode> {
protected:
    void SetUp() override
    {
        ListTest::SetUp();
        if (GetParam() != TReadMode::DataSet) {
            ASSERT_EQ(Value("PRAGMA journal_mode = WAL").toString(), "wal");
        }
    }
    void MakeCustomers()
    {
        MakeList("Kunden", {{"bob@x.de", "Bobby", "Tables", "2"},
                            {"mueller@x.de", "Müller", "Hans"},
                            {"o@x.de", "O'Brien", "50%"},
                            {"x@x.de", "bob", "Müllerin"},
                            {"zw@x.de", "Zwölf", "Eins"}});
        conn.Execute("ALTER TABLE RL1 ADD COLUMN Notiz TEXT");
        store.OpenList("Kunden");
    }
    // Runs find-next and returns the reported keys. Each one is answered before the next, as
    // the dialog's user clicks again once the last hit is shown (a find-next not answered within
    // its slice goes on in the event loop, and the next one would replace it).
    QStringList Find(recipients::TADOSearch& s, const QString& text, bool whole = false, bool down = true, int times = 1)
    {
        QStringList keys;
        s.SetOnFound([&](const QString& key) { keys << key; });
        for (int i = 0; i < times; ++i) {
            s.DoFind(text, whole, down);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !s.Busy(); }, 60000)) << "find-next " << i + 1 << " never ends";
        }
        return keys;
    }
    int notFound = 0;
    std::unique_ptr<recipients::TADOSearch> Search(const QVariant& startKey)
    {
        auto s = std::make_unique<recipients::TADOSearch>(conn, store.DataSet().CommandText());
        EXPECT_EQ(s->ReadsOwnConnection(), GetParam() != TReadMode::DataSet);
        if (GetParam() == TReadMode::Parts)
            s->PartKeys = 0;
        s->SetStartKey(startKey);
        s->OnNotFound = [this] { ++notFound; };
        return s;
    }
};

INSTANTIATE_TEST_SUITE_P(Reads, SearchTest, ::testing::Values(TReadMode::DataSet, TReadMode::OwnConnection, TReadMode::Parts),
                         ModeName);

TEST_P(SearchTest, FindsFromTheCurrentRowIgnoringCaseAndBeepsAfterTheLast)
{
    MakeCustomers();
    auto s = Search(3);
    EXPECT_EQ(s->TextFields(), (QStringList{"Email", "Last Name", "First Name", "Notiz"}));
    // From row 3 on: "Müllerin" in row 4, then nothing; row 2 is before the start.
    EXPECT_EQ(Find(*s, "müller", false, true, 3), (QStringList{"4"}));
    EXPECT_EQ(notFound, 2);
    // Upwards: a new search from the current search row, walking backwards.
    EXPECT_EQ(Find(*s, "müller", false, false, 1), (QStringList{"2"}));

    auto fromStart = Search(QVariant());
    EXPECT_EQ(Find(*fromStart, "MÜLLER", false, true, 2), (QStringList{"2", "4"}));
    // A hit in the current row is reported first.
    auto current = Search(2);
    EXPECT_EQ(Find(*current, "hans"), (QStringList{"2"}));
    // No hit at or after the current row: the last one before it.
    auto last = Search(5);
    EXPECT_EQ(Find(*last, "bob"), (QStringList{"4"}));
}

TEST_P(SearchTest, WholeWordLiteralTextsAndHiddenColumns)
{
    MakeCustomers();
    conn.Execute("UPDATE RL1 SET Notiz = 'Rückruf erbeten' WHERE _ID = 5");
    const struct {
        const char* text;
        bool whole;
        QStringList keys;
    } cases[] = {{"Bob", true, {"4"}},
                 {"Bob", false, {"1", "4"}},
                 {"O'Brien", false, {"3"}},
                 {"50%", true, {"3"}},
                 {"%", false, {"3"}},
                 {"_", false, {}},
                 {"2", false, {}}, // Status values and keys are never searched
                 {"4", false, {}},
                 {"*", false, {}},
                 {"RÜCKRUF", false, {"5"}}}; // a column the grid does not show
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto s = Search(QVariant());
        EXPECT_EQ(Find(*s, c.text, c.whole, true, 3), c.keys);
    }
    // A search sees the snapshot of its command; the list's sort order is the walking order.
    store.SortByColumn("Last Name");
    store.SortByColumn("Last Name"); // descending: Zwölf, O'Brien, Müller, Bobby, bob
    auto sorted = Search(5);
    EXPECT_EQ(Find(*sorted, "@x.de", false, true, 5), (QStringList{"5", "3", "2", "1", "4"}));
    auto fromMiddle = Search(2);
    EXPECT_EQ(Find(*fromMiddle, "@x.de", false, true, 5), (QStringList{"2", "1", "4"}));
}

// The comparison on the stored bytes finds what the full comparison (normal form C, letter case
// ignored) finds, and nothing else: letters outside ASCII, values written decomposed, the few
// characters that become ASCII ones, texts that look like wildcards, a number in a text column.
TEST_P(SearchTest, MatchesAsTheFullComparison)
{
    MakeList("Kunden", {{"a@x.de", "Straße", "Anna"},
                        {"b@x.de", "STRASSE", "Bernd"},
                        {"c@x.de", QStringLiteral("Mu\u0308ller"), "Carl"},
                        {"d@x.de", "Müller", "Jörg"},
                        {"e@x.de", QStringLiteral("\u017Fchmidt"), "Emil"},     // long s
                        {"f@x.de", QStringLiteral("\u212Aelvin"), "Fritz"},     // Kelvin sign
                        {"g@x.de", "100% [a_b]", "Gert"},
                        {"h@x.de", "ÄRGER", QStringLiteral("Bj\u00F6rn")},
                        {"i@x.de", "Zahl", "Ida"},
                        {"j@x.de", "Schmidt", "Jan"}});
    conn.Execute("ALTER TABLE RL1 ADD COLUMN Betrag MEMO"); // a text field without text affinity
    conn.Execute("UPDATE RL1 SET Betrag = 12.5 WHERE _ID = 9");
    ASSERT_EQ(Value("SELECT typeof(Betrag) FROM RL1 WHERE _ID = 9").toString(), "real");
    store.OpenList("Kunden");
    const struct {
        QString text;
        bool whole;
        QStringList keys;
    } cases[] = {{"straße", false, {"1"}},
                 {"STRASSE", true, {"2"}},          // "ß" is not "ss"
                 {"müller", false, {"3", "4"}},
                 {QStringLiteral("MU\u0308LLER"), true, {"3", "4"}},
                 {"ller", false, {"3", "4"}},
                 {"schmidt", false, {"5", "10"}},
                 {QStringLiteral("\u017Fchmidt"), true, {"5", "10"}},
                 {"kelvin", true, {"6"}},
                 {QStringLiteral("\u212Aelvin"), false, {"6"}},
                 {"100% [A_B]", true, {"7"}},
                 {"[a_b]", false, {"7"}},
                 {"a_b", true, {}},
                 {"% [", false, {"7"}},
                 {"ärger", true, {"8"}},
                 {"RGER", false, {"8"}},
                 {"ö", false, {"4", "8"}},          // no ASCII letter to look for
                 {"BJÖRN", true, {"8"}},
                 {"2.5", false, {"9"}},
                 {"12.5", true, {"9"}},
                 {"x.de", true, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + (c.whole ? " (whole)" : ""));
        auto s = Search(QVariant());
        EXPECT_EQ(Find(*s, c.text, c.whole, true, 3), c.keys);
    }
    // The values stay as they were written.
    EXPECT_EQ(Value("SELECT \"Last Name\" FROM RL1 WHERE _ID = 3").toString(), QStringLiteral("Mu\u0308ller"));
}

// A row added after the search command: the read of a search of its own begins with its first
// find-next and sees the row; the dataset's rows are those of the command.
TEST_P(SearchTest, ARowAddedBeforeTheFirstFindNext)
{
    MakeCustomers();
    auto s = Search(QVariant());
    conn.Execute("INSERT INTO RL1 (Email, \"Last Name\") VALUES ('neu@x.de', 'Müllerhaus')");
    const QStringList expected = GetParam() == TReadMode::DataSet ? QStringList{"2", "4"} : QStringList{"2", "4", "6"};
    EXPECT_EQ(Find(*s, "müller", false, true, 3), expected);
}

// Cancel while the list is still read (the dialog's "Abbrechen"): nothing is reported later, and
// the next find-next reads the list anew and finds the row.
TEST_P(SearchTest, CancelEndsTheReadAndTheNextFindNextReadsAnew)
{
    MakeList("Kunden", {{"erste@x.de", "Anfang", "Anna"}});
    conn.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                 "INSERT INTO RL1 (Status, Email, \"Last Name\") SELECT 0, 'kunde' || i || '@x.de', 'Name ' || i FROM n");
    conn.Execute("INSERT INTO RL1 (Status, Email, \"Last Name\") VALUES (0, 'letzte@x.de', 'Zuletzt')");
    store.OpenList("Kunden");
    auto s = Search(1);
    s->SliceMs = 0; // the find-next returns before it has read a row
    QStringList keys;
    s->SetOnFound([&](const QString& key) { keys << key; });
    EXPECT_FALSE(s->DoFind("zuletzt", false, true));
    EXPECT_TRUE(s->Busy());
    s->Cancel();
    EXPECT_FALSE(s->Busy());
    // The event loop turns as the window's would.
    const auto runEvents = [](int ms, const std::function<bool()>& until) {
        QElapsedTimer t;
        t.start();
        while (!until() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    runEvents(50, [] { return false; });
    EXPECT_TRUE(keys.isEmpty());
    EXPECT_EQ(notFound, 0);

    s->SliceMs = 25;
    s->DoFind("zuletzt", false, true);
    runEvents(20000, [&] { return !keys.isEmpty(); });
    EXPECT_EQ(keys, QStringList{"20002"});
}

// Once a find-next is answered the search holds no read of the list (the write-ahead log can be
// copied back and emptied while the dialog stays open), and the next find-next reads anew from
// the hit, so a hit written since is met; upwards it reads back from the hit.
TEST_P(SearchTest, NoReadIsHeldWhileTheDialogWaitsAndTheNextFindNextReadsFromTheHit)
{
    MakeList("Kunden");
    conn.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                 "INSERT INTO RL1 (Status, Email, \"Last Name\") SELECT 0, 'k' || i || '@x.de', "
                 "CASE WHEN i % 500 = 0 THEN 'Treffer ' || i ELSE 'Name ' || i END FROM n");
    store.OpenList("Kunden");
    ASSERT_EQ(Value("PRAGMA journal_mode").toString(), GetParam() == TReadMode::DataSet ? "delete" : "wal");
    auto s = Search(1);
    db::Connection other;
    other.Open(dir.file("qly.db"));
    EXPECT_EQ(Find(*s, "treffer"), QStringList{"500"});
    EXPECT_FALSE(s->Busy());
    other.Execute("UPDATE RL1 SET \"First Name\" = 'x' WHERE _ID = 1");
    if (GetParam() != TReadMode::DataSet) {
        EXPECT_EQ(other.Select("PRAGMA wal_checkpoint(TRUNCATE)"), (QList<QVariantList>{{0LL, 0LL, 0LL}}))
            << "a read of the search holds the log";
        other.Execute("UPDATE RL1 SET \"Last Name\" = 'Treffer neu' WHERE _ID = 700");
        EXPECT_EQ(Find(*s, "treffer"), QStringList{"700"});
        EXPECT_EQ(other.Select("PRAGMA wal_checkpoint(TRUNCATE)"), (QList<QVariantList>{{0LL, 0LL, 0LL}}));
    }
    EXPECT_EQ(Find(*s, "treffer", false, true, 2), (QStringList{"1000", "1500"}));
    EXPECT_EQ(Find(*s, "treffer", false, false), QStringList{"1000"}) << "upwards from the hit";
    EXPECT_EQ(Find(*s, "treffer", false, false), QStringList{GetParam() == TReadMode::DataSet ? "500" : "700"});
    EXPECT_EQ(notFound, 0);
}

// The list's pages cannot be read when a find-next reads them (a damaged file): the find-next
// ends with the database's error and leaves nothing running; once the pages read again, the next
// one reads the list anew and finds its rows.
TEST_P(SearchTest, AReadThatFailsEndsTheFindNextAndTheNextOneReadsAgain)
{
    if (GetParam() == TReadMode::DataSet)
        GTEST_SKIP() << "the dataset reads its rows when it opens";
    MakeCustomers();
    auto s = Search(QVariant());
    conn.Scalar("PRAGMA wal_checkpoint(TRUNCATE)");
    const qint64 pageSize = Value("PRAGMA page_size").toLongLong();
    const qint64 root = Value("SELECT rootpage FROM sqlite_master WHERE name = 'RL1'").toLongLong();
    QFile file(dir.file("qly.db"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek((root - 1) * pageSize));
    const QByteArray page = file.read(pageSize);
    ASSERT_TRUE(file.seek((root - 1) * pageSize));
    file.write(QByteArray(pageSize, '\xA5'));
    file.flush();
    try {
        Find(*s, "müller");
        ADD_FAILURE() << "no error";
    } catch (const db::EDatabaseError& e) {
        EXPECT_TRUE(e.IsKnown()) << e.message().toStdString();
    }
    EXPECT_FALSE(s->Busy());
    ASSERT_TRUE(file.seek((root - 1) * pageSize));
    file.write(page);
    file.close();
    EXPECT_EQ(Find(*s, "müller", false, true, 2), (QStringList{"2", "4"}));
}

} // namespace

// Names written decomposed (a base letter and its combining mark, as files from macOS carry them)
// are the same names as the composed ones: the search finds them either way, whole word or in
// part; the import's duplicate test and the duplicate dialog meet them; the stored texts stay as
// they were written.
TEST_F(ListTest, ComposedAndDecomposedNamesAreOneNameAndStayAsStored)
{
    const QString composed = QString::fromUtf8("Müller");
    const QString decomposed = QStringLiteral("Mu\u0308ller");
    MakeList("Kunden", {{"a@x.de", decomposed, "Hans"}, {"b@x.de", "Muller", "Eva"}, {QStringLiteral("jo\u0308rg@x.de"), "Z", "Jörg"}});
    conn.Execute(QStringLiteral("INSERT INTO RL1 (Email, \"Last Name\") VALUES ('jörg@x.de', 'Y')"));
    store.OpenList("Kunden");

    for (const QString& text : {composed, decomposed, QString::fromUtf8("müller"), QStringLiteral("u\u0308ll")}) {
        SCOPED_TRACE(text.toStdString());
        recipients::TADOSearch s(conn, store.DataSet().CommandText());
        QStringList keys;
        s.SetOnFound([&](const QString& key) { keys << key; });
        s.DoFind(text, false, true);
        s.DoFind(text, false, true);
        EXPECT_EQ(keys, QStringList{"1"}) << "not \"Muller\"";
    }
    recipients::TADOSearch whole(conn, store.DataSet().CommandText());
    QStringList keys;
    whole.SetOnFound([&](const QString& key) { keys << key; });
    whole.DoFind(composed.toUpper(), true, true);
    EXPECT_EQ(keys, QStringList{"1"});

    EXPECT_TRUE(store.IsDuplicate("Email", QString::fromUtf8("JÖRG@x.de")));
    EXPECT_TRUE(store.IsDuplicate("Email", QStringLiteral("JO\u0308RG@x.de")));

    const recipients::TDuplicateRows found = TRecipientListStore::FindDuplicates(conn, "RL1");
    EXPECT_EQ(found.rows, 2);   // the two spellings of jörg@x.de
    EXPECT_EQ(found.autoSelected.size(), 1);

    EXPECT_EQ(Value("SELECT \"Last Name\" FROM RL1 WHERE _ID = 1").toString(), decomposed);
    EXPECT_EQ(Value("SELECT Email FROM RL1 WHERE _ID = 3").toString(), QStringLiteral("jo\u0308rg@x.de"));
}
