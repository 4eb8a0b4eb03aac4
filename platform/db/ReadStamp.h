#pragma once
// Stamps of what a connection read, to tell whether it is still as read.
#include <QtGlobal>

namespace db {

// What a connection saw of the database at a read: its PRAGMA data_version (moves when another
// connection commits, not with its own commits) and its change count (ChangeCount: moves with
// every row it changes and with every rollback). Something read (keys, a count) is still as read
// while the stamp taken before or in the same transaction as the read equals the stamp now.
struct TReadStamp {
    qint64 version = -1;
    qint64 changes = -1;
    bool Valid() const { return version >= 0 && changes >= 0; }
    friend bool operator==(const TReadStamp&, const TReadStamp&) = default;
};

// Where work of another connection, committed in a transaction of its own, leaves a connection
// that waited for it: that connection's data_version while the work held the database's write
// lock (`before`, so every other commit came before it or after the work's) and once it saw the
// work's commit (`after`), when the work's connection saw no other commit from inside its
// transaction until then. Invalid (-1) when that is not known.
struct TWorkStamp {
    qint64 before = -1;
    qint64 after = -1;
    bool Valid() const { return before >= 0 && after >= 0; }
    // What was read at `stamp` (and not changed by the work) is as read at the stamp returned;
    // an invalid stamp when another connection may have committed meanwhile.
    TReadStamp Carry(TReadStamp stamp) const
    {
        if (!Valid() || !stamp.Valid() || stamp.version != before)
            return {};
        return TReadStamp{after, stamp.changes};
    }
};

} // namespace db
