// How a mailing asks whether rows are left to send: on the window's connection, without counting
// the list again for every worker it starts.
#include "MailTestUtil.h"
#include "mailing/RecipientsCursor.h"
#include "platform/db/ExtADODataSet.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace mailtest;

namespace {

// Every statement a connection runs, and the rows its statements read in whole-table scans.
struct StatementTrace {
    QStringList statements;
    qint64 scanned = 0;
    db::Connection& conn;
    explicit StatementTrace(db::Connection& c) : conn(c)
    {
        sqlite3_trace_v2(conn.Handle(), SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, &StatementTrace::Trace, this);
    }
    ~StatementTrace() { sqlite3_trace_v2(conn.Handle(), 0, nullptr, nullptr); }
    StatementTrace(const StatementTrace&) = delete;
    StatementTrace& operator=(const StatementTrace&) = delete;
    static int Trace(unsigned type, void* context, void* statement, void*)
    {
        auto* self = static_cast<StatementTrace*>(context);
        auto* st = static_cast<sqlite3_stmt*>(statement);
        if (type == SQLITE_TRACE_STMT) {
            char* sql = sqlite3_expanded_sql(st);
            if (sql)
                self->statements.append(QString::fromUtf8(sql));
            sqlite3_free(sql);
        } else {
            self->scanned += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
        }
        return 0;
    }
    // The statements that count rows of the list.
    QStringList Counts() const
    {
        static const QRegularExpression count(QStringLiteral("count\\s*\\(.*\\bFROM\\s+\"?RL1\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
        QStringList found;
        for (const QString& sql : statements)
            if (count.match(sql).hasMatch())
                found << sql;
        return found;
    }
};

// Rows 1..sent are marked sent (an earlier mailing's), the toSend rows after them are to send.
void FillList(ListDb& list, int sent, int toSend)
{
    list.conn().Execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                       "INSERT INTO \"RL1\" (Status, Email, \"Last Name\", \"First Name\") "
                                       "SELECT i <= %2, 'r' || i || '@x.de', 'N', 'V' FROM n")
                            .arg(sent + toSend)
                            .arg(sent));
}

} // namespace

// A mailing with eight workers on a list of thousands of rows, most of them sent by an earlier
// mailing: the window's connection counts the list once, for the run's total, and still every
// worker starts and every row left goes out once with the total the run shows.
TEST(RowsLeft, AStartWithEightWorkersCountsTheListOnce)
{
    constexpr int kSent = 2936, kToSend = 64;
    SmtpPeer peer;
    ListDb list;
    FillList(list, kSent, kToSend);
    db::TExtADODataSet grid(&list.conn());
    grid.SetCommandText(QStringLiteral("SELECT * FROM \"RL1\""));
    JobRig rig(list);
    rig.sender.SmtpServer = peer.server();
    rig.sender.Threads = 8;
    rig.job->OpenRecipients = [&grid] { return std::make_unique<TRecipientsCursor>(grid); };
    QStringList counts;
    {
        StatementTrace trace(list.conn());
        rig.RunToEnd();
        counts = trace.Counts();
    }
    EXPECT_LE(counts.size(), 1) << counts.join('\n').toStdString();
    EXPECT_EQ(rig.job->WorkersCreated(), 8);
    EXPECT_EQ(rig.progress.maximum(), kToSend);
    EXPECT_EQ(rig.Lines().last(), QStringLiteral("%1 Mail(s) gesendet.").arg(kToSend));
    EXPECT_EQ(peer.count("data"), kToSend);
    EXPECT_EQ(list.Statuses(), QList<int>(kSent + kToSend, 1));
}

// The send cursor's answer to "any row left?": asked again and again (once per worker started) it
// reads the list at most once, not once per question; marks still waiting to be written count as
// written; rows another program marks or sets to send again are seen.
TEST(RowsLeft, TheCursorTellsARowIsLeftWithoutCountingAndMindsTheMarksWaiting)
{
    constexpr int kSent = 1995, kRows = 2000;
    ListDb list;
    FillList(list, kSent, kRows - kSent);
    list.conn().SetBusyTimeout(50);
    db::Connection other;  // another program on the same file
    other.Open(list.conn().FileName());
    db::TExtADODataSet grid(&list.conn());
    grid.SetCommandText(QStringLiteral("SELECT * FROM \"RL1\""));
    TRecipientsCursor cursor(grid);
    {
        StatementTrace trace(list.conn());
        for (int worker = 1; worker <= 8; ++worker)
            EXPECT_TRUE(cursor.AnyRowsToSend()) << "worker " << worker;
        EXPECT_EQ(trace.Counts(), QStringList());
        EXPECT_LE(trace.scanned, kRows + 8) << "rows read in whole-table scans for eight questions";
    }

    // Another program holds the database: the marks wait, and count as written.
    other.Execute(QStringLiteral("BEGIN IMMEDIATE"));
    for (int id = kSent + 1; id < kRows; ++id)
        cursor.SetStatus(id, 1);
    EXPECT_TRUE(cursor.AnyRowsToSend()) << "the last row has no mark";
    cursor.SetStatus(kRows, 2);
    EXPECT_FALSE(cursor.AnyRowsToSend()) << "every row left has a mark waiting";
    EXPECT_EQ(cursor.RowsToSent(), 0);
    other.Execute(QStringLiteral("COMMIT"));
    cursor.Flush();
    ASSERT_EQ(cursor.PendingMarks(), 0);
    EXPECT_FALSE(cursor.AnyRowsToSend());

    // Another program sets an early row to send again, then marks it sent.
    other.Execute(QStringLiteral("UPDATE \"RL1\" SET Status = 0 WHERE \"_ID\" = 3"));
    EXPECT_TRUE(cursor.AnyRowsToSend());
    EXPECT_EQ(cursor.RowsToSent(), 1);
    other.Execute(QStringLiteral("UPDATE \"RL1\" SET Status = 1 WHERE \"_ID\" = 3"));
    EXPECT_FALSE(cursor.AnyRowsToSend()) << "the row found before is sent now";
}
