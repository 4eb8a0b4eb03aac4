// The stored list "Bench" the list benchmarks work on: rows of "kunde<n>@beispiel.de", every
// tenth row repeating the address of the row before it in other letter case.
#pragma once

#include "platform/db/Connection.h"
#include "recipients/RecipientListStore.h"
#include "recipients/Schema.h"
#include "recipients/views/RecipientsGrid.h"

#include <QString>
#include <cstdio>

// Answers every question of the list store with Ok and prints its messages.
class QuietPrompts : public recipients::IListPrompts {
public:
    recipients::TAnswer Ask(const QString&, recipients::TAskButtons) override { return recipients::TAnswer::Ok; }
    void Message(const QString& text) override { std::printf("message: %s\n", qPrintable(text)); }
    void Information(const QString& text) override { Message(text); }
    void Warning(const QString& text) override { Message(text); }
};

// Creates the list in a new database at path; returns its table's name.
inline QString BuildBenchList(const QString& path, int rows)
{
    db::Connection c;
    c.Open(path, db::OpenMode::CreateIfMissing);
    recipients::UpgradeSchema(c, {});
    recipients::TRecipientListStore store(c);
    store.TEMP = QStringLiteral("temp1");
    const QString table = store.CreateListTable(QStringLiteral("Bench"));
    db::Transaction t(c);
    c.Execute("INSERT INTO " + db::QuoteName(table) + " (\"Status\", \"Email\", \"Last Name\", \"First Name\") "
              "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ?1) "
              "SELECT 0, CASE WHEN x % 10 = 0 THEN 'KUNDE' || (x - 1) || '@BEISPIEL.DE' ELSE 'kunde' || x || '@beispiel.de' END, "
              "'Müller ' || x, 'Jörg' FROM n",
              {rows});
    t.Commit();
    return table;
}

// The recipients page's list grid, shown, on a list store of a run of its own (instance 2) on conn;
// the caller opens a list in it.
struct BenchListGrid {
    explicit BenchListGrid(db::Connection& conn, recipients::IListPrompts* prompts = nullptr) : store(conn, prompts)
    {
        store.TEMP = QStringLiteral("temp2");
        store.Instance = 2;
        grid.resize(1000, 700);
        grid.SetStore(&store);
        grid.show();
    }
    recipients::TRecipientListStore store;
    recipients::TRecipientsGrid grid;   // goes before its store
};
