#pragma once
// The job's send cursor over the open list: the recipient lists' cursor behind the job's small
// interface. The main window creates one per mailing over its list grid's dataset.
//
// Sent marks are committed on a connection of the cursor's own to the list's database file,
// never on the window's thread: a commit takes every mark waiting, from all workers, in one
// transaction (group commit), then tells exactly the workers whose marks it held; the marks
// handed over meanwhile wait for the next commit. A worker hands its marks over from its own
// thread (SetStatusesFromWorker), and when it comes to wait for them it runs the commit itself
// (WriteWaitingMarks: after the commit under way, if any), so a worker waits only for the commit
// that holds its mark and no thread has to be woken for it. The cursor's writer thread commits
// the marks no worker has come for within TickMs, those set in the main thread at once, and
// tries again while the database is held or failing. The commit goes into the write-ahead log without waiting for the disk
// (synchronous NORMAL on the writer's connection): it survives the program being killed; the
// log is synced every SyncMs and when the mailing ends (Flush), so a crash of the system loses
// at most the marks of the last half second (those mails go out again).
//
// A mark is never dropped because another program holds the database: the write is tried
// again every RetryMs until it goes through; OnMarksHeld says so once, OnLateMarks how many
// marks were written late. A mark that cannot be written for another reason is tried again as
// well, and OnMarksFailed gives the failure's German cause. These calls, and OnMarksWritten,
// come in the main thread.
#include "mailing/MailingJob.h"
#include "recipients/Recipients.h"

#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

class QObject;

namespace db {
class Connection;
class Statement;
class TSyncScope;
}

class TRecipientsCursor : public IRecipientCursor {
public:
    explicit TRecipientsCursor(const db::TExtADODataSet& listDataSet);
    ~TRecipientsCursor() override;

    void NextRecipient(TAssociativeArray& record) override;
    // Main thread: keeps the mark for the writer's next commit; never raises.
    void SetStatus(int id, int status) override;
    // Any thread: the same for a worker's marks; written is called by the writer's thread once
    // they are committed.
    bool SetStatusesFromWorker(const QList<std::pair<int, int>>& marks, std::function<void()> written) override;
    // A worker's thread: commits what is waiting, unless the database is held or failing or a
    // commit is under way (whose thread takes the marks waiting when it ends).
    void WriteWaitingMarks() override;
    // Rows with status 0, the kept marks counted as written.
    int RowsToSent() override;
    // Whether a row with status 0 is left that no kept mark has taken. Answered by the row handed
    // out last or the one found by the last call while it is still to send and unmarked (one
    // look-up by its key), else by reading the list as far as the first such row: never a count.
    bool AnyRowsToSend() override;
    // Writes the kept marks now, in the calling thread, and syncs the log. A busy database keeps
    // them for the next try (PendingMarks); any other failure raises (the marks stay kept as
    // well). With nothing left to write the writer lets go of its connection (it opens it again
    // for a later mark).
    void Flush() override;
    int PendingMarks() const override;
    QList<std::pair<int, int>> UnwrittenMarks() const override;
    QString TableName() const override { return m_table; }
    // How long the cursor's end tries to write marks still held back by a busy database before
    // it leaves them to the keeper of unwritten marks (OnUnwrittenChanged).
    static constexpr int EndWaitMs = 1500;
    int SkippedRows() const override { return m_cursor.SkippedRows(); }
    // How many transactions the writer has committed.
    int Commits() const { return m_commits; }

    static constexpr int RetryMs = 200;
    // The writer commits the marks that no worker has come to commit within this time.
    static constexpr int TickMs = 5;
    // After this long without marks the writer sleeps until the next one wakes it.
    static constexpr int IdleMs = 200;
    // Commits a worker runs in a row for the marks that came while it committed.
    static constexpr int MaxRounds = 3;
    // How often the write-ahead log is synced to the disk while marks are written.
    static constexpr int SyncMs = 500;

private:
    using Clock = std::chrono::steady_clock;
    struct TBatch {
        QList<std::pair<int, int>> marks;  // id, status, in the order they were set
        std::function<void()> written;
        bool fromMainThread = false;
        std::chrono::steady_clock::time_point since;  // handed over
    };
    // The writer's thread: writes what is waiting, retries, syncs the log in time.
    void Run();
    // Commits every mark waiting in one transaction (the caller's thread). Result: none is left
    // waiting. A busy database keeps them (OnMarksHeld once); another failure keeps them and
    // raises. sync: the log is synced afterwards in any case.
    bool WriteMarks(bool sync);
    // The same; a failure is told to the main thread (OnMarksFailed) instead of raised.
    void WriteTelling();
    // With m_committing set: commits what waits, again while more has come meanwhile (at most
    // rounds times; then, with handOver, the writer is woken for the rest); clears m_committing.
    void CommitRounds(int rounds, bool handOver);
    void OpenWriter();    // under m_writeMutex
    void CloseWriter();   // under m_writeMutex
    void SyncLog();       // under m_writeMutex
    static void RunStatement(db::Statement& statement);
    // Runs call in the main thread, unless the cursor is gone by then.
    void Post(std::function<void()> call);

    recipients::TRecipients m_cursor;  // the main thread's reads, on the list's connection
    qint64 m_handedOut = 0;            // the _ID of the row handed out last (0: none)
    qint64 m_foundToSend = 0;          // the row AnyRowsToSend found last (0: none)
    const QString m_file;
    const QString m_commandText;
    const QString m_table;
    const int m_busyMs;

    // The writer's connection and statements; used under m_writeMutex by the writer's thread
    // and by Flush, RowsToSent and the destructor in the main thread.
    std::mutex m_writeMutex;
    std::unique_ptr<db::Connection> m_conn;
    std::unique_ptr<db::TSyncScope> m_lazySync;
    std::unique_ptr<recipients::TRecipients> m_marker;
    std::unique_ptr<db::Statement> m_begin, m_commit;
    bool m_unsynced = false;    // marks committed since the log was last synced
    Clock::time_point m_synced; // when it was

    // The marks waiting, and the writer's state; under m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    QList<TBatch> m_waiting;
    int m_waitingMarks = 0;
    int m_writingMarks = 0;      // taken by the write in progress
    QList<std::pair<int, int>> m_writing;  // those marks
    int m_mainPending = 0;       // marks set through SetStatus not yet committed
    bool m_held = false;         // the last write met a busy database
    bool m_failing = false;      // the last write failed otherwise
    Clock::time_point m_retryAt; // no new try before (after a failed one)
    Clock::time_point m_syncAt;  // the log is due for its sync (when m_syncDue)
    bool m_syncDue = false;
    bool m_stop = false;
    bool m_urgent = false;        // marks of the main thread wait: no tick
    bool m_committing = false;    // a worker or the writer commits, and looks again before it ends
    bool m_writerAsleep = false;  // the writer waits for a mark to wake it
    Clock::time_point m_lastMark; // the last one handed over

    std::atomic<int> m_commits{0};
    std::unique_ptr<QObject> m_context;  // lives in the main thread: receives Post
    std::thread m_thread;
};
