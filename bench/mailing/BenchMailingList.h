// The list a mailing benchmark sends to: table RL1 of the program's list columns with `count`
// rows to send, in the journal mode the program sets at its start (write-ahead log on a local
// disk) unless another is named.
#pragma once
#include "core/DatabaseLocation.h"
#include "platform/db/Connection.h"

#include <QString>

namespace bench {

inline void FillMailingList(db::Connection& conn, const QString& file, int count, const QString& journalMode = {})
{
    conn.Open(file, db::OpenMode::CreateIfMissing);
    if (journalMode.isEmpty())
        core::ChooseJournalMode(conn);
    else
        conn.Execute(QStringLiteral("PRAGMA journal_mode = ") + journalMode);
    conn.Execute(QStringLiteral("CREATE TABLE \"RL1\" (\"_ID\" INTEGER PRIMARY KEY AUTOINCREMENT, \"Status\" SMALLINT "
                                "DEFAULT 0, \"Email\" TEXT, \"Last Name\" TEXT, \"First Name\" TEXT)"));
    conn.BeginTrans();
    for (int i = 0; i < count; ++i)
        conn.Execute(QStringLiteral("INSERT INTO \"RL1\" (Status, Email, \"Last Name\", \"First Name\") VALUES (0, ?, ?, ?)"),
                     {QStringLiteral("r%1@example.org").arg(i), QStringLiteral("Muster%1").arg(i), QStringLiteral("Eva")});
    conn.CommitTrans();
}

} // namespace bench
