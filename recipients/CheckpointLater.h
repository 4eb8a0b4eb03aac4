#pragma once
#include "platform/db/Connection.h"

#include <optional>

namespace recipients {

// With the write-ahead log: no checkpoint by the commits while it lives; afterwards the
// connection's own setting comes back and the log is copied into the database on a thread
// (Connection::CheckpointInBackground). Without the log it does nothing.
class TCheckpointLater {
public:
    TCheckpointLater(db::Connection& conn, bool on) : m_conn(conn)
    {
        if (on)
            m_scope.emplace(conn, std::initializer_list<std::pair<const char*, qint64>>{{"wal_autocheckpoint", 0}});
    }
    ~TCheckpointLater()
    {
        if (!m_scope || !m_scope->Lowered())
            return;
        m_scope.reset();
        try {
            m_conn.CheckpointInBackground();
        } catch (...) {
            // no thread: the next commit's own checkpoint copies the log
        }
    }
    TCheckpointLater(const TCheckpointLater&) = delete;
    TCheckpointLater& operator=(const TCheckpointLater&) = delete;

private:
    db::Connection& m_conn;
    std::optional<db::TWalSettingsScope> m_scope;
};

} // namespace recipients
