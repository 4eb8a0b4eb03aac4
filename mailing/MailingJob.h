#pragma once
// A mailing ("job"): the checks and questions of the send button, the template built and
// prepared once, the workers started, recipients handed out in small batches, each outcome
// recorded in its worker's order (a worker hands over the next mail's data only once the
// sent mark of its last mail is committed; the list's cursor commits the workers' marks on a
// connection of its own, in the workers' threads or its own, so the main thread does no work per
// mail for them), the pause and resume of a
// scheduled mailing, the abort, and the close with its totals. Everything here runs in the main
// thread; workers reach it only through the synchronous call.
//
// The job reads the window through small interfaces so that it does not depend on the main
// window: the mail content, the sender settings, a recipient cursor factory, the log, the
// progress bar, a schedule timer and a few event properties.
#include "core/AssociativeArray.h"
#include "mailing/MailingLog.h"
#include "mailing/MyMessage.h"
#include "platform/app/Synchronize.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

class QProgressBar;
class QTimer;
class TMailThread;
struct TMailOutcome;
class TPreparedMessage;

// Hands a call to the main thread and waits for it (direct when already there).
using TSynchronize = std::function<void(const std::function<void()>&)>;

// The mail's content as the content page holds it.
class IMailContent {
public:
    virtual ~IMailContent() = default;
    virtual QString Subject() const = 0;
    virtual QString PlainBody() const = 0;
    virtual bool SignatureOn() const = 0;
    virtual QString Signature() const = 0;
    virtual bool HtmlMode() const = 0;
    virtual QString Html() const = 0;
    virtual QStringList AttachmentPaths() const = 0;
    // Attachments of a stored mail whose files were gone when it was loaded (the list does not
    // hold them; they are not sent).
    virtual QStringList VanishedAttachments() const { return {}; }
};

// The sender page's settings, read when the job starts and at every scheduled block.
struct TSenderSettings {
    QString From;
    QString Name;
    QString ReplyTo;
    QString SmtpServer;
    QString UserName;
    QString Password;
    bool Authentication = false;
    bool Scheduled = false;        // scheduled mode; parallel otherwise
    int Threads = 1;               // parallel workers, 1..64
    int ScheduledMails = 1;        // mails per block
    double ScheduledMinutes = 1;   // pause between blocks
};

// The send cursor over the open list's rows with status 0.
class IRecipientCursor {
public:
    virtual ~IRecipientCursor() = default;
    // Fills the record with the next row to send; an empty record when none is left.
    virtual void NextRecipient(TAssociativeArray& record) = 0;
    // Sets a row's status. A cursor may keep it for a moment: then PendingMarks counts it until
    // it is committed, and OnMarksWritten is raised once every status kept is.
    virtual void SetStatus(int id, int status) = 0;
    // From a worker's thread (any thread; thread-safe): the statuses (id, status) of the mails a
    // worker has just finished, for a cursor that commits them itself without the main thread.
    // written is called, on any thread, once all of them are committed; PendingMarks counts
    // them until then. False: the cursor takes statuses only through SetStatus in the main
    // thread (nothing was kept).
    virtual bool SetStatusesFromWorker(const QList<std::pair<int, int>>& marks, std::function<void()> written)
    {
        (void)marks;
        (void)written;
        return false;
    }
    // From a worker's thread that is about to wait for the statuses it handed over: commits
    // every status waiting, in that thread, so that the worker need not wait for another
    // thread to come round. Nothing is done while a commit is under way (it takes the statuses
    // waiting before it ends) or while the database is held or failing (the cursor tries again
    // itself).
    virtual void WriteWaitingMarks() {}
    // A fresh count of the table's rows with status 0.
    virtual int RowsToSent() = 0;
    // Whether RowsToSent would be above 0 (a cursor may tell it without counting the list).
    virtual bool AnyRowsToSend() { return RowsToSent() > 0; }
    // Makes every status set so far permanent (the job calls it when it closes).
    virtual void Flush() {}
    // Statuses set but not yet written.
    virtual int PendingMarks() const { return 0; }
    // Any thread: the statuses (id, status) set but not yet written, in the order they were set.
    virtual QList<std::pair<int, int>> UnwrittenMarks() const { return {}; }
    // The table the statuses are written to.
    virtual QString TableName() const { return QString(); }
    // Raised on any thread when statuses stay unwritten (another program holds the database, or
    // it fails) and again once they are written: a keeper of work not yet stored takes
    // UnwrittenMarks then.
    std::function<void()> OnUnwrittenChanged;
    // Rows passed over because they were deleted from the list after the cursor opened.
    virtual int SkippedRows() const { return 0; }
    // Raised when statuses held back by a busy database were written late: how many.
    std::function<void(int count)> OnLateMarks;
    // Raised once every status kept so far has been committed.
    std::function<void()> OnMarksWritten;
    // Raised when another program holds the database as statuses are to be written (they are
    // tried again until they go through).
    std::function<void()> OnMarksHeld;
    // Raised when statuses cannot be written for another reason (they stay kept): the error.
    std::function<void(const QString& error)> OnMarksFailed;
};

// The timer of the scheduled pause.
class IScheduleTimer {
public:
    virtual ~IScheduleTimer() = default;
    virtual void Start(int intervalMs) = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
    std::function<void()> OnTimer;
};

enum class TQuestionButtons { YesNo, OkCancel };
enum class TSenderField { From, SmtpServer };

class TMailingJob : public QObject {
    Q_OBJECT
public:
    TMailingJob(TMailingLog* log, QProgressBar* progressBar, QObject* parent = nullptr);
    ~TMailingJob() override;

    // ---- wiring ----
    IMailContent* Content = nullptr;
    std::function<TSenderSettings()> SenderSettings;
    std::function<std::unique_ptr<IRecipientCursor>()> OpenRecipients;
    TSynchronize Synchronize = &platform::Synchronize;
    // Builds the HTML layout of the template (HTML mode); raises on failure.
    std::function<void(TMyMessage& message, const QString& html, int attachmentCount)> BuildHtmlMessage;
    std::function<void(const QString& text)> ShowMessage;
    // True for Yes or OK.
    std::function<bool(const QString& text, TQuestionButtons buttons)> AskQuestion;
    std::function<void(TSenderField focus)> OnShowSenderPage;  // back to the sender page
    std::function<void()> OnShowMailingPage;    // mailing page shown, status text emptied
    std::function<void()> OnAllStepsGreen;      // the four step state images
    std::function<void(bool running)> OnRunningChanged;  // send button off, abort button on
    std::function<void(int imageIndex)> OnStatusImage;   // first status bar panel
    std::function<void()> OnJobClosed;          // grid requery, list save button
    // Writes the sent marks that earlier runs left unwritten; how many still wait (a mailing
    // is refused while any do: it would send their rows again).
    std::function<int()> MarksOfEarlierRuns;
    void SetScheduleTimer(std::unique_ptr<IScheduleTimer> timer);
    IScheduleTimer* ScheduleTimer() const { return m_timer.get(); }
    long ConnectTimeoutSeconds = 30;
    // Also the longest wait for the server's answer to a mail (an abort waits for mails in flight).
    long LowSpeedTimeSeconds = 120;
    // After an abort, when the log says that mails in flight are still waited for.
    int AbortNoticeMs = 1000;
    // Files larger than this (as they go out) are read only once the server has said what size
    // of mail it takes.
    qint64 AskServerSizeAbove = 8LL * 1000 * 1000;

    // ---- commands ----
    void SpeedButtonSendMailClick();
    void ButtonSendMailClick();
    void AbortButtonClick();
    void ResumeScheduledMailing();
    // Closing the main window: false keeps it open. During a mailing asks whether to abort;
    // Yes aborts and serves the event loop until every worker has ended.
    bool QueryClose();
    // The question when the window closes while sent marks wait for the database: they are
    // kept outside it for the next start, or (keptElsewhere false) they are lost.
    static QString UnmarkedOnCloseQuestion(int count, bool keptElsewhere = true);
    // Whether marks the database has not taken are kept outside it (the run's journal took
    // them); unset: they are not.
    std::function<bool()> MarksKeptElsewhere;
    // The cursor of the last mailing (its marks may still wait for the database).
    IRecipientCursor* Recipients() const { return fRecipients.get(); }
    // The program ends: a running mailing is aborted, a mail whose answer is awaited is given up
    // (and marked as possibly arrived), not waited for; returns once every worker has ended, or
    // after timeoutMs (-1: no bound) with the workers still ending.
    void EndNow(int timeoutMs = -1);

    // ---- state ----
    bool Running() const { return m_running; }
    int SentMails() const { return fSentMails; }
    int CutMails() const { return m_cutMails; }
    int FailedMails() const { return fFailedMails; }
    int WorkersCreated() const { return m_workersCreated; }
    int RunningThreads() const { return m_runningThreads; }
    TMailingLog* Log() const { return m_log; }

    // ---- called by the workers in their own threads ----
    // Hands the statuses of a worker's finished mails to the cursor when it commits them
    // without the main thread (see IRecipientCursor::SetStatusesFromWorker); false otherwise.
    bool MarksFromWorker(const QList<std::pair<int, int>>& marks, std::function<void()> written);
    // A worker is about to wait for its marks: IRecipientCursor::WriteWaitingMarks.
    void WriteWaitingMarks();

    // ---- called by the workers, in the main thread ----
    void Sync(const std::function<void()>& call);
    void WorkerLine(int number, const QString& text, const QColor& color);
    void JobLine(const QString& text, const QColor& color);
    void getReceipient(TAssociativeArray& record);
    // Up to count recipients for the worker (fewer when the list ends or a scheduled block is
    // full and the worker is held).
    void HandOut(TMailThread* worker, int count, QList<TAssociativeArray>& batch);
    // A worker's outcomes, in the order they happened: log lines, progress, sent marks, counts.
    static QString MarkFailure(const std::exception& error);
    // marksSeq > 0: the outcomes hold marks; the worker is told (MarksWritten) once they are
    // committed.
    void TakeOutcomes(TMailThread* worker, const QList<TMailOutcome>& outcomes, quint64 marksSeq = 0);
    void SmtpConnected();
    void WorkerResumed(TMailThread* worker);

signals:
    void JobClosed();

private:
    int GetThreadCount(int rowsToSend) const;
    void StartSMTPThreads();
    void ConnectAndResumeWorker(TMailThread* worker);
    void CheckScheduledPause();
    void PauseThread(TMailThread* worker);
    void ThreadTerminated(TMailThread* worker);
    void CloseJob();
    // A log line of the job or of a worker, told at that moment.
    void Put(const TLogMoment& moment, const QString& line, const QColor& color);
    // Tells every worker waiting for its marks that they are committed.
    void ReleaseMarkWaiters();
    // Tells every worker to stop after the mail it is sending (giveUp: at once).
    void TerminateWorkers(bool giveUp);
    // Marks cannot be written: the workers stop (no further mail may go out unmarked).
    void StopForMarks(const QString& error);
    void SetRunning(bool running);
    bool Ask(const QString& text, TQuestionButtons buttons);
    void Notify(const QString& text);
    void BuildTemplate(const TSenderSettings& sender);
    // Preparation thread: when the files are large, asks the server what size it takes and
    // raises the German refusal when they alone are larger.
    static void CheckServerSize(const TSenderSettings& sender, qint64 files, qint64 askAbove, long connectTimeout,
                                const std::atomic<bool>& cancel);
    // Main thread, once the files are read and the template prepared (or that failed).
    void FinishPreparation(const QString& error, std::shared_ptr<const TPreparedMessage> prepared);
    // The template cannot be built: red line, "Anwendung abgebrochen.", the job idle again.
    void TemplateFailed(const QString& error);

    QPointer<TMailingLog> m_log;
    QPointer<QProgressBar> m_progress;
    std::unique_ptr<IScheduleTimer> m_timer;

    int fRoundCount = 0;
    std::unique_ptr<TMyMessage> fMessage;
    std::shared_ptr<const TPreparedMessage> m_prepared;
    int fFailedMails = 0;
    int fSentMails = 0;
    int m_cutMails = 0;  // mails whose answer never came (the server may have them)
    int m_failedRecipients = 0;  // recipients tried and refused
    std::array<TMailThread*, 65> fThreads{};
    std::unique_ptr<IRecipientCursor> fRecipients;
    int m_runningThreads = 0;
    int m_threadCount = 0;
    bool m_aborted = false;
    bool m_abortNoticePending = false;  // aborted; the wait for mails in flight not told yet
    bool m_running = false;
    bool m_starting = false;
    int m_jobRecipients = 0;  // rows to send when the job started (the progress bar's maximum)
    int m_workersCreated = 0;
    TSenderSettings m_sender;
    QStringList m_attachments;  // the attachments sent: the content's paths that are files
    QList<std::pair<TMailThread*, quint64>> m_markWaiters;  // worker, the hand-over it waits for
    bool m_marksFailed = false;  // this job's marks could not be written: stopped
    bool m_marksHeldSaid = false;
    bool m_stopSaid = false;  // a worker stopped the mailing for a cause every mail shares
    // The files read and the template prepared off the window's thread.
    bool m_preparing = false;
    std::atomic<bool> m_prepareCancel{false};
    std::thread m_prepareThread;
};
