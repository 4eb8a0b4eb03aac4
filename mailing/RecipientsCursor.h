#pragma once
// The job's send cursor over the open list: the recipient lists' cursor behind the job's small
// interface. The main window creates one per mailing over its list grid's dataset.
//
// Sent marks are committed as soon as the main thread comes round to them: every mark set
// asks for a write that runs once the event loop has taken the other requests already waiting
// (the outcomes of the other workers), so one commit holds the marks of all workers that
// reported meanwhile (group commit). A commit into the write-ahead log survives the program
// being killed. OnMarksWritten tells the job that every mark set so far is in the database;
// the workers wait for it before they hand over the next mail's data.
//
// A mark is never dropped because another program holds the database: the write is tried again
// every RetryMs until it goes through, and OnLateMarks tells how many marks were written late.
#include "mailing/MailingJob.h"
#include "recipients/Recipients.h"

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

private:
    // Result: the kept marks are written (or there were none).
    bool WriteMarks();
    // The write asked for by SetStatus, run from the event loop.
    void WriteRequested();

    recipients::TRecipients m_cursor;
    QTimer m_timer;                      // the retry while the database is busy or failing
    std::unique_ptr<QObject> m_poster;   // receives the write request behind waiting events
    bool m_writeQueued = false;
    QList<std::pair<int, int>> m_marks;  // id, status, in the order they were set
    bool m_held = false;                 // a write of m_marks met a busy database
};
