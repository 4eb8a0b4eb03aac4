#pragma once
// The SMTP workers of a mailing. Each worker holds its own copy of the message template and its
// own SMTP client. It takes a small batch of recipients from the main thread, and for each one
// fills its copy, builds the mail from the template's prepared pieces, sends it and notes the
// outcome; the outcomes go back, in order, together with the request for the next batch, until
// no recipient is left or the worker is told to stop. The batch grows with the worker's pace
// (about 50 ms of mails, at most MaxBatch; one recipient in a scheduled mailing). The sent mark
// of a mail goes to the list's cursor as soon as its answer is read, from the worker's thread
// (the cursor commits the marks of all workers together; a worker that comes to wait for its
// mark runs that commit itself), and the next mail's data goes out only once that mark is
// committed (the next envelope is on its way meanwhile): a kill at any moment leaves at most
// the one mail whose answer had just come unmarked. (A cursor that takes marks only in the main
// thread gets each outcome as soon as its answer is read.) Every call into
// the main thread goes through the job's synchronous call; a worker held by a scheduled pause
// waits on a condition.
#include "core/AssociativeArray.h"
#include "mailing/LogMoment.h"
#include "mailing/MyMessage.h"
#include "mailing/SmtpClient.h"

#include <QDateTime>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class TMailingJob;

enum class TWorkerState { Created, Connecting, Running, Held, Ended };

// What a worker reports about one recipient, handed to the job in order.
struct TMailOutcome {
    enum Kind {
        Sent,      // the server took the mail: green line, status 1, progress
        ErrorLine, // a red line that counts one failure
        Done,      // a failed recipient is finished: progress
        Cut,       // the mail went out whole but its answer never came: red line, the row
                   // blocked (the server may have it), one failure, progress
        Stop       // a cause every mail of the mailing shares (the sender's address, the
                   // mail's size): the red line once, and the mailing stops
    };
    Kind kind = Sent;
    QString email;  // Sent
    int id = 0;     // Sent, Cut: the row
    QString text;   // ErrorLine, Cut, Stop
    bool marked = false;  // Sent, Cut: the worker handed the row's status to the cursor itself
    // When it happened: the log line carries this time and stands among the other lines in this
    // order, however late the window gets it.
    TLogMoment when = LogMoment();
};

// The text of the red line for a mail whose data went out whole and whose answer never came.
QString CutMailText(const QString& reason);


class TMailThread : public QThread {
    Q_OBJECT
public:
    // Main thread: logs the worker line "Initialisiert.".
    TMailThread(int number, TMailingJob* job);
    ~TMailThread() override;

    const int fNumber;
    // Most recipients taken at once (set by the job before the start).
    int MaxBatch = 32;

    // Starts the thread; a second call does nothing.
    void Start();
    // Tells the worker to stop after the mail it is sending (its answer awaited). giveUp: the
    // program ends, a mail in progress is given up as well.
    void Terminate(bool giveUp = false);
    // Main thread, a second abort: stops waiting for the answer to the mail in flight at once
    // (the mail is told as possibly arrived) and ends the worker.
    void StopWaiting()
    {
        m_stoppedWaiting = true;
        Terminate(true);
    }
    bool Terminated() const { return m_terminated; }
    TWorkerState State() const;

    // Main thread, inside the worker's fetch call: the worker stays held once the call returns
    // (it disconnects its client and waits).
    void Hold();
    // Main thread: lets a held worker go on, connecting again first when reconnect is set.
    void Resume(bool reconnect);
    // Main thread: the marks of the hand-over seq (and every earlier one) are committed.
    void MarksWritten(quint64 seq);

protected:
    void run() override;  // the thread body (Execute)
    virtual void Connect() = 0;
    virtual void SendMails() = 0;
    virtual void DisconnectForPause() = 0;
    virtual void ReconnectAfterPause() = 0;
    virtual void ReleaseResources() = 0;

    void Sync(const std::function<void()>& call);
    // Hands the outcomes noted so far to the job and, when want > 0, takes up to want further
    // recipients into the queue (none: the list is done); then waits while held.
    void Exchange(int want);
    // The same without waiting (not for scheduled mailings, whose worker the job may hold): the
    // outcomes go to the job and up to want recipients are asked for, which arrive while the
    // worker sends. Does nothing while an earlier request is open or once the list is done.
    void RequestAhead(int want);
    // Waits for the open request (asking for want recipients first when none is open) and
    // appends what arrived to the queue; false when the list is done. An error of the main
    // thread's part is raised here.
    bool AwaitAhead(int want);
    // Waits until no request is open (before the worker ends).
    void SettleAhead();
    // Hands the outcomes noted so far to the job without waiting (the marks among them go to
    // be committed).
    void HandOverOutcomes();
    // The same when the window should show them now: the oldest has waited OutcomeDelayMs, or
    // the worker's mails take that long each (slow, or not known yet), so the next outcome would
    // keep them back longer.
    void HandOverWhenDue(double msPerMail);
    static constexpr int OutcomeDelayMs = 50;
    // Hands the marks among the outcomes noted so far to the cursor to be committed; the
    // outcomes stay noted for the next exchange with the job. (A cursor that takes marks only in
    // the main thread: HandOverOutcomes.)
    void HandOverMarks();
    // Commits the marks handed over in this thread when they are not yet (see
    // IRecipientCursor::WriteWaitingMarks).
    void WriteOwnMarks();
    // Waits until every mark handed over is committed, or the worker is told to terminate.
    void WaitForMarks();
    // The same before the data of a mail begun goes out (an abort finishes that mail, so only
    // giving up ends the wait).
    void WaitForMarksBeforeData();
    // Worker line: what + " Fehler: " + message in red; one failure counted. Goes to the job at
    // once, after the outcomes noted before it.
    void ReportError(const QString& what, const QString& message);
    // The same line noted for the next exchange.
    void NoteError(const QString& what, const QString& message);

    QList<TAssociativeArray> m_queue;  // recipients taken and not yet sent
    QList<TMailOutcome> m_outcomes;    // outcomes not yet handed to the job
    // Waits while the main thread holds the worker.
    void WaitWhileHeld();
    void SetState(TWorkerState state);

    TMailingJob* const m_job;

private:
    // The requests made ahead and the committed marks, shared with the cursor's writer, which
    // tells the worker of its commits from its own thread (also after the worker has ended).
    struct TAheadState {
        std::mutex mutex;
        std::condition_variable wake;
        quint64 marksWritten = 0;  // the last hand-over whose marks are committed
    };
    const std::shared_ptr<TAheadState> m_ahead = std::make_shared<TAheadState>();
    // Requests made ahead: filled by the main thread.
    std::mutex& m_aheadMutex = m_ahead->mutex;
    std::condition_variable& m_aheadWake = m_ahead->wake;
    QList<TAssociativeArray> m_arrived;
    std::exception_ptr m_aheadError;
    bool m_requestOpen = false;
    bool m_listDone = false;
    quint64 m_marksHanded = 0;   // hand-overs that held marks (worker thread)
    quint64& m_marksWritten = m_ahead->marksWritten;  // the last of them committed (under m_aheadMutex)
    // Takes the outcomes noted so far; result: their hand-over's number when they hold marks
    // the job is to set, else 0 (none, or the cursor took them from the worker).
    quint64 TakeNoted(QList<TMailOutcome>& outcomes);
    // Hands the marks among the outcomes that were not handed over yet to the cursor, when it
    // takes them from the worker (then they count as a hand-over and are flagged as marked);
    // false when it does not.
    bool SubmitMarks(QList<TMailOutcome>& outcomes);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_giveUp{false};
    std::atomic<bool> m_stoppedWaiting{false};
    TWorkerState m_state = TWorkerState::Created;
    bool m_started = false;
    bool m_holdRequested = false;
    bool m_resumed = false;
    bool m_reconnectOnResume = false;

protected:
    const std::atomic<bool>& TerminatedFlag() const { return m_terminated; }
    const std::atomic<bool>& GiveUpFlag() const { return m_giveUp; }
    bool StoppedWaiting() const { return m_stoppedWaiting; }
};

class TSMTPMailThread : public TMailThread {
    Q_OBJECT
public:
    TSMTPMailThread(int number, TMailingJob* job, const TMyMessage& templ,
                    std::shared_ptr<const TPreparedMessage> prepared, const QString& server,
                    const QString& user, const QString& password, bool authentication);
    ~TSMTPMailThread() override;

    // Replaces the client by a new, connected one; a failure logs the red "SMTP" line and
    // tells the worker to terminate.
    void Reconnect();

    std::unique_ptr<TMyMessage> fMessage;
    std::shared_ptr<const TPreparedMessage> fPrepared;  // null: each mail is serialised whole
    std::unique_ptr<TSmtpClient> fSMTP;
    const QString fServer;
    const QString fUser;
    const QString fPassword;
    const bool fAuthentication;

protected:
    void Connect() override { Reconnect(); }
    void SendMails() override;
    void DisconnectForPause() override;
    void ReconnectAfterPause() override;
    void ReleaseResources() override;
};
