#pragma once
// The job's send cursor over the open list: the recipient lists' cursor behind the job's small
// interface. The main window creates one per mailing over its list grid's dataset.
//
// Sent marks are committed as soon as the main thread comes round to them: every mark set
// asks for a write that runs once the event loop has taken the other requests already waiting
// (the outcomes of the other workers), so one commit holds the marks of all workers that
// reported meanwhile (group commit). The commit goes into the write-ahead log without waiting
// for the disk (synchronous NORMAL for its transaction): it survives the program being killed;
// the log is synced every SyncMs and when the mailing ends, so a crash of the system loses at
// most the marks of the last half second (those mails go out again). OnMarksWritten tells the job that every mark set so far is in the database; the
// workers wait for it before they hand over the next mail's data.
//
// A mark is never dropped because another program holds the database: the write is tried again
// every RetryMs until it goes through, and OnLateMarks tells how many marks were written late.
#include "mailing/MailingJob.h"
#include "recipients/Recipients.h"

#include <QElapsedTimer>
#include <QList>
#include <QTimer>
#include <memory>
#include <utility>

class QObject;

class TRecipientsCursor : public IRecipientCursor {
public:
    explicit TRecipientsCursor(const db::TExtADODataSet& listDataSet);
    ~TRecipientsCursor() override;

    void NextRecipient(TAssociativeArray& record) override { m_cursor.NextRecipient(record); }
    // Keeps the mark and asks for its commit; never raises.
    void SetStatus(int id, int status) override;
    // Rows with status 0, the kept marks counted as written.
    int RowsToSent() override;
    // Writes the kept marks now. A busy database keeps them for the next try (PendingMarks);
    // any other failure raises (the marks stay kept as well).
    void Flush() override;
    int PendingMarks() const override { return int(m_marks.size()); }
    int SkippedRows() const override { return m_cursor.SkippedRows(); }

    static constexpr int RetryMs = 200;
    // How often the write-ahead log is synced to the disk while marks are written.
    static constexpr int SyncMs = 500;

private:
    // Result: the kept marks are written (or there were none). force: the log is synced too.
    bool WriteMarks(bool force = false);
    // The write asked for by SetStatus, run from the event loop.
    void WriteRequested();

    recipients::TRecipients m_cursor;
    QTimer m_timer;                      // the retry while the database is busy or failing
    std::unique_ptr<QObject> m_poster;   // receives the write request behind waiting events
    bool m_writeQueued = false;
    QList<std::pair<int, int>> m_marks;  // id, status, in the order they were set
    bool m_held = false;                 // a write of m_marks met a busy database
    QElapsedTimer m_synced;              // since the log was last synced
    bool m_unsynced = false;             // marks committed since
    void SyncLog();
};
