#pragma once
// The status of many rows of a list, set off the window's thread.
#include <QList>
#include <QString>
#include <functional>

namespace db {
class Connection;
struct TWorkStamp;
}

namespace recipients {

class IListPrompts;

// The statement that sets the status of `count` of these _IDs from `from` on.
QString StatusUpdateSql(const QString& table, int status, const QList<qint64>& ids, qsizetype from, qsizetype count);

// Sets the status of the rows with these _IDs in one transaction, by a thread on a connection of
// its own to conn's database, while the window waits with progress and "Abbrechen" (WaitForWork).
// Result: false when the user cancelled (nothing changed). A failure raises; nothing changed then.
bool SetStatusOnThread(IListPrompts* prompts, db::Connection& conn, const QString& table, const QList<qint64>& ids, int status);
// The same with the _IDs given by `ids` when the thread starts (a long selection is read off the
// window's thread; ids must not touch what the window's thread changes meanwhile).
// `after`, when given, runs on the thread's connection once the rows are set, in the same
// transaction (its progress from the given fraction to the other, false once cancelled: nothing
// is kept then).
using TAfterStatus = std::function<bool(db::Connection&, const std::function<bool(double)>&, double, double)>;
// `stamp`, when given, gets the work's stamp for conn (db::TWorkStamp).
bool SetStatusOnThread(IListPrompts* prompts, db::Connection& conn, const QString& table, const std::function<QList<qint64>()>& ids,
                       int status, const TAfterStatus& after = {}, db::TWorkStamp* stamp = nullptr);

// Sets the status of every row of the table that meets `condition` (SQL over the table's
// columns; empty: every row) the same way, in ranges of its keys. Result: false when the user
// cancelled (nothing changed). A failure raises; nothing changed then.
bool SetStatusWhereOnThread(IListPrompts* prompts, db::Connection& conn, const QString& table, int status, const QString& condition,
                            const TAfterStatus& after = {}, db::TWorkStamp* stamp = nullptr);

// For tests only: run on the thread of every such work (and of the list's other work off the
// window's thread) just before its transaction begins and just after it committed, e.g. for
// another connection's commit at that moment.
extern std::function<void()> WorkBeginsForTests;
extern std::function<void()> WorkCommittedForTests;

// Runs a statement over a list table in ranges of its keys, in their order (?1 < _ID <= ?2),
// telling progress (which answers false once the user cancelled) from `from` to `to` of the
// whole; false when cancelled.
bool InKeyRanges(db::Connection& c, const QString& table, const QString& sql, const std::function<bool(double)>& progress, double from,
                 double to);

} // namespace recipients
