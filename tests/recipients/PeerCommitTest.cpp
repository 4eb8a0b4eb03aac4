// Another program commits to the open list at a moment of a command (before or after the
// command's work on its thread, or while the store reads the list's ends): afterwards the grid
// shows exactly the stored rows, and an import into the list, which counts on the grid's keys,
// does too.
#include "ListFixture.h"
#include "recipients/StatusOnThread.h"
#include <algorithm>
#include <atomic>
#include <sqlite3.h>

namespace peercommit {

using namespace listtest;

enum class TMoment {
    WorkBegins,    // on the work's thread, before its transaction
    WorkCommitted, // on the work's thread, right after its commit
    ReadOfEnds,    // on this connection, as the store begins to read the list's lowest key
};

struct TPeerCase {
    const char* name;
    TMoment moment;
    bool peerDeletes; // the peer removes the 7th row; else it adds a row
    int rows;
    bool sorted;      // the list shown by "Last Name"
    bool stored;      // a stored list (else the unsaved one)
    std::function<void(recipients::TRecipientListStore&)> before; // before the peer is armed
    std::function<void(recipients::TRecipientListStore&, ScriptedPrompts&, const QString& table)> command;
};

void ImportTen(recipients::TRecipientListStore& store)
{
    store.BeginBulkInsert();
    for (int i = 1; i <= 10; ++i)
        store.InsertRow({"0", QStringLiteral("imp%1@x.de").arg(i)});
    store.EndBulkInsert();
    store.Requery();
}

QList<qint64> AllIds(int rows)
{
    QList<qint64> ids;
    for (int i = 1; i <= rows; ++i)
        ids << i;
    return ids;
}

const TPeerCase kCases[] = {
    {"MarkAllBlockedPeerAddsBeforeTheWork", TMoment::WorkBegins, false, 6000, false, false, {},
     [](auto& store, auto&, auto&) { store.MarkAllAsBlocked(); }},
    {"MarkAllBlockedPeerAddsAfterTheWork", TMoment::WorkCommitted, false, 6000, false, false, {},
     [](auto& store, auto&, auto&) { store.MarkAllAsBlocked(); }},
    {"MarkAllBlockedPeerDeletesBeforeTheWork", TMoment::WorkBegins, true, 6000, false, false, {},
     [](auto& store, auto&, auto&) { store.MarkAllAsBlocked(); }},
    {"StatusOfASelectionPeerAdds", TMoment::WorkBegins, false, 6000, false, false, {},
     [](auto& store, auto&, auto&) { store.SetStatusOfIds(AllIds(6000), 1); }},
    {"StatusOfASortedListPeerDeletesAfterTheWork", TMoment::WorkCommitted, true, 6000, true, false, {},
     [](auto& store, auto&, auto&) { store.MarkAllAsBlocked(); }},
    {"DeleteManyRowsPeerAddsAfterTheWork", TMoment::WorkCommitted, false, 6000, false, false, {},
     [](auto& store, auto&, auto&) {
         QList<qint64> ids;
         for (qint64 id = 100; id < 5300; ++id)
             ids << id;
         store.DeleteRows(ids);
     }},
    {"RequeryAfterAnImportPeerDeletesAsTheEndsAreRead", TMoment::ReadOfEnds, true, 3000, false, false,
     [](auto& store) {
         store.BeginBulkInsert();
         for (int i = 1; i <= 10; ++i)
             store.InsertRow({"0", QStringLiteral("first%1@x.de").arg(i)});
         store.EndBulkInsert();
     },
     [](auto& store, auto&, auto&) { store.Requery(); }},
    {"OpenOfALongListPeerAddsAfterItsCount", TMoment::WorkCommitted, false, int(recipients::CountOnThreadFrom), false, true,
     [](auto& store) { store.CloseList(); },
     [](auto& store, auto&, const QString& table) { store.OpenList(table); }},
    {"CancelledNewListPeerAddsDuringTheWait", TMoment::WorkBegins, false, 6000, false, false, {},
     [](auto& store, auto& prompts, auto&) {
         prompts.cancelWork = true;
         EXPECT_FALSE(store.NewUnsavedList());
         prompts.cancelWork = false;
     }},
};

// A case in a journal mode.
struct TPeerRun {
    const TPeerCase* c;
    const char* journal;
};
void PrintTo(const TPeerRun& run, std::ostream* os) { *os << run.c->name << '_' << run.journal; }

std::vector<TPeerRun> Runs()
{
    std::vector<TPeerRun> runs;
    for (const TPeerCase& c : kCases)
        for (const char* journal : {"wal", "delete"})
            runs.push_back({&c, journal});
    return runs;
}

class PeerCommitTest : public ListTest, public ::testing::WithParamInterface<TPeerRun> {
protected:
    void TearDown() override
    {
        recipients::WorkBeginsForTests = nullptr;
        recipients::WorkCommittedForTests = nullptr;
        if (conn.Connected())
            sqlite3_trace_v2(conn.Handle(), 0, nullptr, nullptr);
        ListTest::TearDown();
    }

    // The grid's keys, in its order.
    std::vector<qint64> GridKeys()
    {
        std::vector<qint64> keys;
        auto& ds = store.DataSet();
        for (ds.First(); !ds.Eof(); ds.Next())
            keys.push_back(ds.FieldByName("_ID")->AsLargeInt());
        return keys;
    }
    std::vector<qint64> StoredKeys()
    {
        std::vector<qint64> keys;
        for (const QVariantList& r : Rows("SELECT _ID FROM " + db::QuoteName(table) + " ORDER BY _ID"))
            keys.push_back(r[0].toLongLong());
        return keys;
    }
    // The grid holds the stored rows: as many, the same keys, and in the unsorted list in _ID order.
    void ExpectGridIsStored(const char* when, bool sorted)
    {
        SCOPED_TRACE(when);
        const std::vector<qint64> stored = StoredKeys();
        std::vector<qint64> grid = GridKeys();
        EXPECT_EQ(store.DataSet().RecordCount(), int(stored.size()));
        if (sorted)
            std::sort(grid.begin(), grid.end());
        EXPECT_EQ(grid, stored);
    }

public:
    QString table = "temp4711";
    db::Connection peer;
    std::atomic<bool> armed{false};
    bool peerDeletes = false;
    std::atomic<int> peerCommits{0};
    QString peerFailure;
    // (On the work's thread, or in SQLite's call of this connection: failures are kept.)
    void PeerCommits()
    {
        if (!armed.exchange(false))
            return;
        try {
            if (peerDeletes)
                peer.Execute("DELETE FROM " + db::QuoteName(table) + " WHERE _ID = 7");
            else
                peer.Execute("INSERT INTO " + db::QuoteName(table) + " (Email) VALUES ('fremd@x.de')");
            ++peerCommits;
        } catch (const std::exception& e) {
            peerFailure = QString::fromUtf8(e.what());
        }
    }
};

TEST_P(PeerCommitTest, GridShowsTheStoredRowsAfterTheCommand)
{
    const TPeerCase& c = *GetParam().c;
    conn.Scalar(QStringLiteral("PRAGMA journal_mode = ") + GetParam().journal);
    ASSERT_TRUE(store.NewUnsavedList());
    if (c.stored) {
        table = store.CreateListTable("Kunden");
        store.OpenList(table);
    }
    conn.Execute(QStringLiteral("WITH RECURSIVE s(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM s WHERE v < %1) "
                                "INSERT INTO %2 (Email, \"Last Name\") SELECT 'r' || v || '@x.de', 'N' || (%1 - v) FROM s")
                     .arg(c.rows)
                     .arg(db::QuoteName(table)));
    if (c.sorted)
        store.SortByColumn("Last Name");
    store.Requery();
    ExpectGridIsStored("before", c.sorted);
    ASSERT_TRUE(store.DataSet().KeysCurrent());
    peer.Open(dir.file("qly.db"));
    peerDeletes = c.peerDeletes;
    if (c.before)
        c.before(store);
    switch (c.moment) {
    case TMoment::WorkBegins: recipients::WorkBeginsForTests = [this] { PeerCommits(); }; break;
    case TMoment::WorkCommitted: recipients::WorkCommittedForTests = [this] { PeerCommits(); }; break;
    case TMoment::ReadOfEnds:
        sqlite3_trace_v2(conn.Handle(), SQLITE_TRACE_STMT, [](unsigned, void* self, void* stmt, void*) -> int {
            if (QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt))).startsWith("SELECT min("))
                static_cast<PeerCommitTest*>(self)->PeerCommits();
            return 0;
        }, this);
        break;
    }
    armed = true;
    c.command(store, prompts, table);
    ASSERT_EQ(peerCommits, 1) << "the peer did not commit at its moment: " << peerFailure.toStdString();
    ExpectGridIsStored("after the command", c.sorted);
    ImportTen(store);
    ExpectGridIsStored("after an import", c.sorted);
}

INSTANTIATE_TEST_SUITE_P(Moments, PeerCommitTest, ::testing::ValuesIn(Runs()));

// A row inserted and read into the grid, then rolled back: the grid's count is no longer exact,
// and an import into the list counts the rows it has.
TEST_F(ListTest, RollbackEndsTheGridsExactCount)
{
    ASSERT_TRUE(store.NewUnsavedList());
    conn.Execute("WITH RECURSIVE s(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM s WHERE v < 3000) "
                 "INSERT INTO temp4711 (Email) SELECT 'r' || v || '@x.de' FROM s");
    store.Requery();
    ASSERT_EQ(store.DataSet().ExactRowCount(), 3000);
    conn.BeginTrans();
    store.InsertRow({"0", "inner@x.de"});
    store.Requery();
    EXPECT_EQ(store.DataSet().ExactRowCount(), 3001);
    conn.RollbackTrans();
    EXPECT_EQ(store.DataSet().ExactRowCount(), -1);
    EXPECT_FALSE(store.DataSet().KeysCurrent());
    ImportTen(store);
    EXPECT_EQ(store.DataSet().RecordCount(), 3010);
    EXPECT_EQ(Value("SELECT count(*) FROM temp4711").toInt(), 3010);
    EXPECT_EQ(store.DataSet().ExactRowCount(), 3010);
}

} // namespace peercommit
