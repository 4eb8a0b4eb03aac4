#pragma once
// A database with the current schema, a list store over it and scripted prompts.
#include "platform/db/Connection.h"
#include "platform/db/ExtADODataSet.h"
#include "recipients/RecipientListStore.h"
#include "recipients/Schema.h"
#include "Printers.h"
#include "TestUtil.h"
#include <gtest/gtest.h>
#include <deque>
#include <functional>

namespace listtest {

using recipients::TAnswer;
using recipients::TAskButtons;

// Answers questions from a script and records everything shown. A question without a scripted
// answer fails the test.
class ScriptedPrompts : public recipients::IListPrompts {
public:
    std::deque<TAnswer> answers;
    QStringList asked, messages, infos, warnings;
    int beeps = 0, alerts = 0, busy = 0;

    TAnswer Ask(const QString& text, TAskButtons) override
    {
        asked << text;
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text.toStdString();
            return TAnswer::Cancel;
        }
        const TAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    void Message(const QString& text) override { messages << text; }
    void Information(const QString& text) override { infos << text; }
    void Warning(const QString& text) override { warnings << text; }
    void Beep() override { ++beeps; }
    void AlertMainWindow() override { ++alerts; }
    void Busy(bool on) override { busy += on ? 1 : -1; }
    // "Abbrechen" while the work runs (a list's address keys made at its open: declined);
    // afterWork runs once it has ended.
    bool cancelWork = false;
    std::function<void()> afterWork;
    void WaitForWork(const QString& text, recipients::TLongWork& work) override
    {
        if (cancelWork)
            work.Cancel();
        IListPrompts::WaitForWork(text, work);
        if (afterWork)
            afterWork();
    }
};

class ListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        conn.Open(dir.file("qly.db"), db::OpenMode::CreateIfMissing);
        ASSERT_EQ(recipients::UpgradeSchema(conn, {}), 31);
        store.TEMP = "temp4711";
        store.Instance = 4711;
    }
    void TearDown() override { EXPECT_EQ(prompts.busy, 0) << "busy cursor left on"; }

    QList<QVariantList> Rows(const QString& sql) { return conn.Select(sql); }
    QVariant Value(const QString& sql) { return conn.Scalar(sql); }
    // A stored list with rows (email, last name, first name, status), not open.
    QString MakeList(const QString& name, const QList<QStringList>& rows = {})
    {
        const QString table = store.CreateListTable(name);
        for (const QStringList& r : rows)
            conn.Execute("INSERT INTO " + db::QuoteName(table) + " (Email, \"Last Name\", \"First Name\", Status) VALUES (?,?,?,?)",
                         {r.value(0), r.value(1), r.value(2), r.value(3, "0").toInt()});
        return table;
    }
    // The Emails of a stored list as its backup keeps them (the list at its open or last save),
    // in _ID order: the rows that did not change and the rows the backup kept (not the rows at
    // _IDs the backup notes as having had none).
    QString BackupEmails(const QString& table)
    {
        const QString t = db::QuoteName(table), u = db::QuoteName(recipients::UndoTableName(table));
        return Value("SELECT group_concat(Email) FROM (SELECT _ID, Email FROM " + t + " WHERE _ID BETWEEN 1 AND (SELECT _UndoWhat FROM " +
                     u + " WHERE _ID = 0) AND _ID NOT IN (SELECT _ID FROM " + u + " WHERE _ID > 0 AND _UndoWhat IN (2, 3)) UNION ALL SELECT _ID, Email FROM " +
                     u + " WHERE _ID > 0 AND _UndoWhat = 2 ORDER BY _ID)")
            .toString();
    }
    // A stored list as a discard would bring it back ("_ID Email Status" in _ID order): the rows
    // that did not change, the rows the backup kept whole, and the rows whose status it kept.
    QStringList BackupState(const QString& table)
    {
        const QString t = db::QuoteName(table), u = db::QuoteName(recipients::UndoTableName(table));
        QStringList out;
        for (const QVariantList& r :
             Rows("SELECT t._ID, t.Email, t.Status FROM " + t + " AS t WHERE t._ID BETWEEN 1 AND (SELECT _UndoWhat FROM " + u +
                  " WHERE _ID = 0) AND t._ID NOT IN (SELECT _ID FROM " + u + " WHERE _ID > 0) UNION ALL SELECT _ID, Email, Status FROM " +
                  u + " WHERE _ID > 0 AND _UndoWhat = 2 UNION ALL SELECT k._ID, t.Email, k.Status FROM " + u + " AS k JOIN " + t +
                  " AS t ON t._ID = k._ID WHERE k._ID > 0 AND k._UndoWhat = 1 ORDER BY 1"))
            out << QStringLiteral("%1 %2 %3").arg(r[0].toString(), r[1].toString(), r[2].toString());
        return out;
    }
    // The statuses of BackupState in _ID order.
    QList<qint64> BackupStatuses(const QString& table)
    {
        QList<qint64> out;
        for (const QString& row : BackupState(table))
            out << row.section(' ', 2).toLongLong();
        return out;
    }
    // Rows the backup of a stored list keeps (the row of the highest _ID not counted).
    int BackupRows(const QString& table)
    {
        return Value("SELECT count(*) FROM " + db::QuoteName(recipients::UndoTableName(table)) + " WHERE _ID <> 0").toInt();
    }
    // The indexes of the unsaved list's table over its address key.
    int KeyIndexes(db::Connection& c, const QString& table = "temp4711")
    {
        return c.Scalar("SELECT count(*) FROM pragma_index_list(?1) AS il WHERE (SELECT group_concat(name) FROM "
                        "pragma_index_info(il.name)) = '_EmailKey'",
                        {table})
            .toInt();
    }
    // Emails of the open dataset in its order.
    QStringList ShownEmails()
    {
        QStringList out;
        auto& ds = store.DataSet();
        for (ds.First(); !ds.Eof(); ds.Next())
            out << ds.FieldByName("Email")->AsString();
        return out;
    }

    qlytest::TempDir dir;
    db::Connection conn;
    ScriptedPrompts prompts;
    recipients::TRecipientListStore store{conn, &prompts};
};

} // namespace listtest
