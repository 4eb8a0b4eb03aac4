#include "mailing/RecipientsCursor.h"

#include "platform/db/Connection.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <sqlite3.h>

TRecipientsCursor::TRecipientsCursor(const db::TExtADODataSet& listDataSet)
    : m_cursor(listDataSet),
      m_file(listDataSet.GetConnection() ? listDataSet.GetConnection()->FileName() : QString()),
      m_commandText(listDataSet.CommandText()),
      m_table(m_cursor.TableName()),
      m_busyMs(listDataSet.GetConnection() ? listDataSet.GetConnection()->BusyTimeout() : 5000),
      m_context(std::make_unique<QObject>())
{
    m_thread = std::thread([this] { Run(); });
}

TRecipientsCursor::~TRecipientsCursor()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // The window closes or the next mailing begins: marks still held back by a busy database
    // are tried for a moment; what stays unwritten is with the keeper of unwritten marks (the
    // run's journal), which the next start writes first.
    QElapsedTimer waited;
    waited.start();
    bool written = false;
    do {
        try {
            written = WriteMarks(true);
        } catch (const std::exception&) {
            break;
        }
    } while (!written && waited.elapsed() < EndWaitMs && (QThread::msleep(RetryMs / 4), true));
    if (OnUnwrittenChanged)
        OnUnwrittenChanged();
    std::lock_guard write(m_writeMutex);
    CloseWriter();
}

void TRecipientsCursor::SetStatus(int id, int status)
{
    {
        std::lock_guard lock(m_mutex);
        m_lastMark = Clock::now();
        m_waiting.append(TBatch{{{id, status}}, nullptr, true, m_lastMark});
        ++m_waitingMarks;
        ++m_mainPending;
        m_urgent = true;
        m_writerAsleep = false;
    }
    m_wake.notify_one();
}

bool TRecipientsCursor::SetStatusesFromWorker(const QList<std::pair<int, int>>& marks, std::function<void()> written)
{
    if (marks.isEmpty()) {
        if (written)
            written();
        return true;
    }
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_lastMark = Clock::now();
        m_waiting.append(TBatch{marks, std::move(written), false, m_lastMark});
        m_waitingMarks += int(marks.size());
        // While marks come the writer looks every TickMs by itself; it is woken only when it
        // has fallen asleep.
        wake = std::exchange(m_writerAsleep, false);
    }
    if (wake)
        m_wake.notify_one();
    return true;
}

void TRecipientsCursor::WriteWaitingMarks()
{
    {
        std::lock_guard lock(m_mutex);
        // A commit under way looks at the marks waiting again before it ends: it takes these.
        if (m_held || m_failing || m_committing || m_waiting.isEmpty())
            return;
        m_committing = true;
    }
    CommitRounds(MaxRounds, true);
}

void TRecipientsCursor::CommitRounds(int rounds, bool handOver)
{
    bool wake = false;
    for (int round = 1;; ++round) {
        WriteTelling();
        std::lock_guard lock(m_mutex);
        const bool more = !m_waiting.isEmpty() && !m_held && !m_failing;
        if (!more || round >= rounds) {
            m_committing = false;
            // a worker does not commit for the others for ever: the writer takes the rest now
            if (more && handOver) {
                m_urgent = true;
                wake = true;
            }
            break;
        }
    }
    if (wake)
        m_wake.notify_one();
}

void TRecipientsCursor::WriteTelling()
{
    try {
        WriteMarks(false);
    } catch (const std::exception& e) {
        // The database's failure in German, its own text after it, on one log line.
        const QString text = db::FailureText(QString(), e).replace(QStringLiteral("\n\n"), QStringLiteral(" "));
        Post([this, text] {
            if (OnMarksFailed)
                OnMarksFailed(text);
        });
    }
}

int TRecipientsCursor::PendingMarks() const
{
    std::lock_guard lock(m_mutex);
    return m_waitingMarks + m_writingMarks;
}

QList<std::pair<int, int>> TRecipientsCursor::UnwrittenMarks() const
{
    std::lock_guard lock(m_mutex);
    QList<std::pair<int, int>> marks = m_writing;
    for (const TBatch& batch : m_waiting)
        marks += batch.marks;
    return marks;
}

void TRecipientsCursor::NextRecipient(TAssociativeArray& record)
{
    m_cursor.NextRecipient(record);
    const int at = record.IndexOfKey(QStringLiteral("_ID"));
    bool ok = false;
    const qint64 id = at >= 0 ? record.ValueAt(at).toLongLong(&ok) : 0;
    m_handedOut = ok ? id : 0;
}

bool TRecipientsCursor::AnyRowsToSend()
{
    // No commit runs meanwhile (as for RowsToSent): a mark is in the list or still waiting.
    std::lock_guard write(m_writeMutex);
    QSet<qint64> marked;
    {
        std::lock_guard lock(m_mutex);
        for (const TBatch& batch : std::as_const(m_waiting))
            for (const auto& mark : batch.marks)
                if (mark.second != 0)
                    marked.insert(mark.first);
    }
    // The row handed out last, or the one the last look-up found, answers alone while it is
    // still to send and unmarked (one look-up by its key each).
    for (const qint64 id : {m_handedOut, m_foundToSend})
        if (id > 0 && !marked.contains(id) && m_cursor.IsToSend(id))
            return true;
    // Otherwise the list is read only as far as the first such row, not counted.
    m_foundToSend = m_cursor.FirstToSend(marked);
    return m_foundToSend > 0;
}

int TRecipientsCursor::RowsToSent()
{
    // No commit runs meanwhile: a mark is either in the list or still waiting.
    std::lock_guard write(m_writeMutex);
    int kept = 0;
    {
        std::lock_guard lock(m_mutex);
        for (const TBatch& batch : std::as_const(m_waiting))
            for (const auto& mark : batch.marks)
                kept += mark.second != 0 ? 1 : 0;
    }
    return std::max(0, m_cursor.RowsToSent() - kept);
}

void TRecipientsCursor::Flush()
{
    if (!WriteMarks(true))
        return;
    // Nothing left to write: another program's bulk writes need not leave gaps for the writer.
    std::lock_guard write(m_writeMutex);
    bool idle = false;
    {
        std::lock_guard lock(m_mutex);
        idle = m_waiting.isEmpty();
    }
    if (idle)
        CloseWriter();
}

void TRecipientsCursor::Post(std::function<void()> call)
{
    QMetaObject::invokeMethod(m_context.get(), std::move(call), Qt::QueuedConnection);
}

void TRecipientsCursor::OpenWriter()
{
    if (m_conn)
        return;
    auto conn = std::make_unique<db::Connection>();
    conn->SetBusyTimeout(m_busyMs);
    conn->Open(m_file);
    // A commit into the write-ahead log without waiting for the disk: it survives the program
    // being killed; the log is synced every SyncMs (SyncLog).
    m_lazySync = std::make_unique<db::TSyncScope>(*conn);
    // The list's own mark statements (with the backup's mark in the same transaction).
    db::TExtADODataSet list(conn.get());
    list.SetCommandText(m_commandText);
    m_marker = std::make_unique<recipients::TRecipients>(list);
    m_begin = std::make_unique<db::Statement>(*conn, QStringLiteral("BEGIN IMMEDIATE"));
    m_commit = std::make_unique<db::Statement>(*conn, QStringLiteral("COMMIT"));
    m_conn = std::move(conn);
}

void TRecipientsCursor::RunStatement(db::Statement& statement)
{
    statement.Reset();
    while (statement.Step()) {
    }
    statement.Reset();
}

void TRecipientsCursor::CloseWriter()
{
    if (m_unsynced)
        SyncLog();
    m_marker.reset();
    m_begin.reset();
    m_commit.reset();
    m_lazySync.reset();
    m_conn.reset();
}

void TRecipientsCursor::SyncLog()
{
    if (m_conn) {
        try {
            m_conn->SyncLog();
            m_unsynced = false;
        } catch (const db::EDatabaseError&) {
            // committed all the same; the next sync takes it along
        }
    }
    m_synced = Clock::now();
    std::lock_guard lock(m_mutex);
    m_syncDue = m_unsynced;
    m_syncAt = m_synced + std::chrono::milliseconds(SyncMs);
}

bool TRecipientsCursor::WriteMarks(bool sync)
{
    std::unique_lock write(m_writeMutex);
    QList<TBatch> batches;
    int mainMarks = 0;
    {
        std::lock_guard lock(m_mutex);
        batches.swap(m_waiting);
        m_writingMarks = m_waitingMarks;
        m_waitingMarks = 0;
        m_writing.clear();
        for (const TBatch& batch : std::as_const(batches))
            m_writing += batch.marks;
    }
    if (batches.isEmpty()) {
        if (sync && m_unsynced)
            SyncLog();
        return true;
    }
    for (const TBatch& batch : std::as_const(batches))
        mainMarks += batch.fromMainThread ? int(batch.marks.size()) : 0;
    try {
        OpenWriter();
        // The transaction's statements are prepared once, with the connection.
        RunStatement(*m_begin);
        try {
            for (const TBatch& batch : std::as_const(batches))
                for (const auto& [id, status] : batch.marks)
                    m_marker->SetStatus(id, status);
            RunStatement(*m_commit);
        } catch (...) {
            if (!sqlite3_get_autocommit(m_conn->Handle()))
                sqlite3_exec(m_conn->Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } catch (const std::exception& e) {
        // Nothing of them is written; they are tried again, before the ones set meanwhile.
        const auto* dbError = dynamic_cast<const db::EDatabaseError*>(&e);
        const bool busy = dbError && dbError->IsBusy();
        bool tell = false;
        {
            std::lock_guard lock(m_mutex);
            batches.append(std::move(m_waiting));
            m_waiting = std::move(batches);
            m_waitingMarks += m_writingMarks;
            m_writingMarks = 0;
            m_writing.clear();
            m_retryAt = Clock::now() + std::chrono::milliseconds(RetryMs);
            tell = busy && !m_held;
            (busy ? m_held : m_failing) = true;
        }
        m_wake.notify_one();  // the writer tries again in time
        // Kept outside the database before the workers go on (they wait for these marks).
        if (OnUnwrittenChanged)
            OnUnwrittenChanged();
        if (!busy)
            throw;
        if (tell)
            Post([this] {
                if (OnMarksHeld)
                    OnMarksHeld();
            });
        return false;
    }
    ++m_commits;
    m_unsynced = true;
    int late = 0;
    bool wasHeld = false;
    bool left = false;
    {
        std::lock_guard lock(m_mutex);
        late = m_held ? m_writingMarks : 0;
        wasHeld = m_held || m_failing;
        m_held = m_failing = false;
        m_writingMarks = 0;
        m_writing.clear();
        m_mainPending -= mainMarks;
        left = m_waitingMarks > 0;
        if (!m_syncDue) {
            // the log goes to the disk SyncMs after its last sync at the latest
            m_syncDue = true;
            m_syncAt = m_synced + std::chrono::milliseconds(SyncMs);
        }
    }
    // The workers go on first; the disk sync does not hold them up.
    for (const TBatch& batch : std::as_const(batches))
        if (batch.written)
            batch.written();
    if (sync)
        SyncLog();
    write.unlock();
    if (wasHeld && OnUnwrittenChanged)
        OnUnwrittenChanged();
    if (late > 0)
        Post([this, late] {
            if (OnLateMarks)
                OnLateMarks(late);
        });
    if (mainMarks > 0)
        Post([this] {
            // Every mark set in the main thread so far (none is set elsewhere) is committed.
            bool all = false;
            {
                std::lock_guard lock(m_mutex);
                all = m_mainPending == 0;
            }
            if (all && OnMarksWritten)
                OnMarksWritten();
        });
    return !left;
}

void TRecipientsCursor::Run()
{
    const auto tick = std::chrono::milliseconds(TickMs);
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        const Clock::time_point now = Clock::now();
        if (m_syncDue && now >= m_syncAt) {
            lock.unlock();
            {
                std::lock_guard write(m_writeMutex);
                if (m_unsynced)
                    SyncLog();
                else {
                    std::lock_guard again(m_mutex);
                    m_syncDue = false;
                }
            }
            lock.lock();
            continue;
        }
        // Marks no worker has come for (its list done, or waiting for recipients), those of the
        // main thread, and those held back by the database.
        if (!m_waiting.isEmpty() && !m_committing && now >= m_retryAt
            && (m_urgent || m_held || m_failing || now >= m_waiting.first().since + tick)) {
            m_urgent = false;
            m_committing = true;
            lock.unlock();
            CommitRounds(1, false);
            lock.lock();
            continue;
        }
        Clock::time_point until = Clock::time_point::max();
        if (!m_waiting.isEmpty())
            until = m_held || m_failing ? m_retryAt : std::max(m_retryAt, m_waiting.first().since + tick);
        else if (now < m_lastMark + std::chrono::milliseconds(IdleMs))
            until = now + tick;
        if (m_syncDue)
            until = std::min(until, m_syncAt);
        m_writerAsleep = until == Clock::time_point::max();
        if (m_writerAsleep)
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, until);
    }
}
