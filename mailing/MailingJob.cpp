#include "mailing/MailingJob.h"
#include "mailing/MailingError.h"

#include "core/EmailAddress.h"
#include "core/UserFile.h"
#include "mailing/HtmlMailBuilder.h"
#include "mailing/MailThread.h"
#include "mailing/MailingLog.h"
#include "mailing/SmtpClient.h"
#include "platform/app/Synchronize.h"
#include "platform/db/Connection.h"

#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QMessageBox>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTimer>
#include <cmath>
#include <utility>

namespace {

class TQtScheduleTimer : public IScheduleTimer {
public:
    TQtScheduleTimer()
    {
        m_timer.setSingleShot(false);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (OnTimer)
                OnTimer();
        });
    }
    void Start(int intervalMs) override { m_timer.start(intervalMs); }
    void Stop() override { m_timer.stop(); }
    bool Active() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

} // namespace

TMailingJob::TMailingJob(TMailingLog* log, QProgressBar* progressBar, QObject* parent)
    : QObject(parent), m_log(log), m_progress(progressBar)
{
    InitMimeLibrary();
    InitSmtpLibrary();
    SetScheduleTimer(std::make_unique<TQtScheduleTimer>());
    BuildHtmlMessage = [this](TMyMessage& message, const QString& html, int attachmentCount) {
        // The editor hands over its document as one line.
        ::BuildHtmlMessage(message, QStringList{html}, attachmentCount,
                           [this](const QString& text) { return Ask(text, TQuestionButtons::YesNo); });
    };
}

TMailingJob::~TMailingJob()
{
    // Workers call back into the job: never leave one running.
    EndNow();
    // The cursor writes what it still holds as it goes; the job is no longer there to hear it.
    if (fRecipients) {
        fRecipients->OnLateMarks = nullptr;
        fRecipients->OnMarksWritten = nullptr;
        fRecipients->OnMarksHeld = nullptr;
        fRecipients->OnMarksFailed = nullptr;
    }
}

void TMailingJob::EndNow(int timeoutMs)
{
    if (m_running) {
        if (!m_aborted)
            AbortButtonClick();
        if (m_preparing) {
            // the reading stops at its next piece; the job closes here
            m_prepareCancel = true;
            if (m_prepareThread.joinable())
                m_prepareThread.join();
            FinishPreparation(QString(), nullptr);
            return;
        }
        for (TMailThread* worker : fThreads)
            if (worker)
                worker->Terminate(true);
        if (platform::WindowSystemGone()) {
            // The program ends because its display went away: the workers' calls are served
            // without the window system's events.
            platform::WaitServingCalls([this] { return !m_running; });
            return;
        }
        QEventLoop loop;
        connect(this, &TMailingJob::JobClosed, &loop, &QEventLoop::quit);
        if (timeoutMs >= 0)
            QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        if (m_running)
            loop.exec();
    }
}

void TMailingJob::SetScheduleTimer(std::unique_ptr<IScheduleTimer> timer)
{
    m_timer = std::move(timer);
    if (m_timer)
        m_timer->OnTimer = [this] { ResumeScheduledMailing(); };
}

// ---- helpers ---------------------------------------------------------------------------------

void TMailingJob::Sync(const std::function<void()>& call)
{
    if (!Synchronize)
        throw std::logic_error("TMailingJob::Synchronize is not set");
    // An error of the main thread's part is handed back to the calling worker, never to the
    // event loop.
    std::exception_ptr error;
    Synchronize([&call, &error] {
        try {
            call();
        } catch (...) {
            error = std::current_exception();
        }
    });
    if (error)
        std::rethrow_exception(error);
}

void TMailingJob::WorkerLine(int number, const QString& text, const QColor& color)
{
    const TLogMoment now = LogMoment();
    Put(now, LogTime(now.at) + QStringLiteral(" Thread ") + QString::number(number) + QStringLiteral(" : ") + text, color);
}

void TMailingJob::JobLine(const QString& text, const QColor& color)
{
    const TLogMoment now = LogMoment();
    Put(now, LogTime(now.at) + text, color);
}

void TMailingJob::Put(const TLogMoment& moment, const QString& line, const QColor& color)
{
    // Written at once; a worker's outcome of an earlier moment that comes later goes above it.
    if (m_log)
        m_log->WriteLine({moment.seq, line, color});
}

bool TMailingJob::Ask(const QString& text, TQuestionButtons buttons)
{
    if (AskQuestion)
        return AskQuestion(text, buttons);
    QWidget* parent = QApplication::activeWindow();
    if (buttons == TQuestionButtons::YesNo)
        return QMessageBox::question(parent, QStringLiteral("Bestätigung"), text,
                                     QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    return QMessageBox::question(parent, QStringLiteral("Bestätigung"), text,
                                 QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

void TMailingJob::Notify(const QString& text)
{
    if (ShowMessage)
        ShowMessage(text);
    else
        QMessageBox::information(QApplication::activeWindow(), QApplication::applicationName(), text);
}

void TMailingJob::SetRunning(bool running)
{
    m_running = running;
    if (OnRunningChanged)
        OnRunningChanged(running);
}

// ---- send button -----------------------------------------------------------------------------

void TMailingJob::SpeedButtonSendMailClick()
{
    if (OnAllStepsGreen)
        OnAllStepsGreen();
    const TSenderSettings sender = SenderSettings ? SenderSettings() : TSenderSettings();
    if (!sender.From.contains(QLatin1Char('@')) || !sender.From.contains(QLatin1Char('.'))) {
        Notify(QStringLiteral("Bitte geben Sie im Feld \"Von\" eine gültige Adresse an."));
        if (OnShowSenderPage)
            OnShowSenderPage(TSenderField::From);
        return;
    }
    if (sender.SmtpServer.size() < 5) {
        Notify(QStringLiteral("Bitte geben Sie einen gültigen SMTP Server an."));
        if (OnShowSenderPage)
            OnShowSenderPage(TSenderField::SmtpServer);
        return;
    }
    if (OnShowMailingPage)
        OnShowMailingPage();
    if (!m_running && Ask(QStringLiteral("Mit dem Versand der Mails jetzt beginnen?"), TQuestionButtons::YesNo))
        ButtonSendMailClick();
}

void TMailingJob::ButtonSendMailClick()
{
    if (m_running)  // one job at a time, also while workers are still being started
        return;
    m_aborted = false;
    m_stopSaid = false;
    m_abortNoticePending = false;
    fSentMails = 0;
    m_cutMails = 0;
    m_failedRecipients = 0;
    fRoundCount = 0;
    m_sender = SenderSettings ? SenderSettings() : TSenderSettings();
    if (!m_sender.From.contains(QLatin1Char('@')) || !m_sender.From.contains(QLatin1Char('.'))) {
        Notify(QStringLiteral("Bitte geben Sie im Feld \"Von\" eine gültige Adresse an."));
        return;
    }
    if (m_sender.SmtpServer.size() < 5) {
        Notify(QStringLiteral("Bitte geben Sie einen gültigen SMTP Server an."));
        return;
    }
    const bool htmlMode = Content && Content->HtmlMode();
    const QString subject = Content ? Content->Subject() : QString();
    const QString body = Content ? Content->PlainBody() : QString();
    if (!htmlMode && body.isEmpty() && subject.isEmpty()) {
        if (!Ask(QStringLiteral("Möchten Sie diese Mail ohne Betreff und Inhalt senden?"), TQuestionButtons::OkCancel))
            return;
    } else {
        if (subject.isEmpty()
            && !Ask(QStringLiteral("Möchten Sie diese Mail ohne Betreff senden?"), TQuestionButtons::OkCancel))
            return;
        if (!htmlMode && body.isEmpty()
            && !Ask(QStringLiteral("Möchten Sie diese Mail ohne Inhalt senden?"), TQuestionButtons::OkCancel))
            return;
    }
    // The attachments are the paths the user chose. One that is gone, or is no readable file
    // any more, is not sent: never without a word.
    m_attachments = Content ? Content->AttachmentPaths() : QStringList();
    QStringList problems = core::TakeUnreadableFiles(m_attachments);
    for (const QString& path : Content ? Content->VanishedAttachments() : QStringList()) {
        const QString why = core::UserFileProblem(path);
        problems << (why.isEmpty() ? QStringLiteral("Die Datei „%1“ fehlte, als die Mail geladen wurde.").arg(path) : why);
    }
    if (!problems.isEmpty()
        && !Ask(QStringLiteral("Folgende Anhänge können nicht mitgesendet werden:\n\n") + problems.join(QLatin1Char('\n'))
                    + QStringLiteral("\n\nMöchten Sie die Mail trotzdem senden?"),
                TQuestionButtons::OkCancel))
        return;

    if (m_progress)
        m_progress->setValue(0);
    fFailedMails = 0;
    if (m_log)
        m_log->PrepareLogHeader(m_sender.From, m_sender.SmtpServer);

    if (const int earlier = MarksOfEarlierRuns ? MarksOfEarlierRuns() : 0; earlier > 0) {
        JobLine(QStringLiteral(" Fehler: ") + QString::number(earlier)
                    + QStringLiteral(" gesendete Mail(s) einer früheren Sitzung sind noch nicht als gesendet markiert, weil "
                                     "die Datenbank sie zurzeit nicht aufnehmen kann. Bitte starten Sie den Versand gleich "
                                     "noch einmal."),
                mailcolors::Red);
        return;
    }
    // Marks of the last mailing that a busy database still holds back must be written before
    // the rows to send are counted, or their mails would go out again.
    if (fRecipients && fRecipients->PendingMarks() > 0) {
        QString failure;
        try {
            fRecipients->Flush();
        } catch (const std::exception& e) {
            failure = MarkFailure(e);
        }
        if (fRecipients->PendingMarks() > 0) {
            if (!failure.isEmpty())
                JobLine(QStringLiteral(" Fehler: ") + QString::number(fRecipients->PendingMarks())
                            + QStringLiteral(" gesendete Mail(s) sind noch nicht als gesendet markiert: ") + failure
                            + QStringLiteral(" Bitte starten Sie den Versand erst, wenn die Datenbank wieder beschrieben "
                                             "werden kann."),
                        mailcolors::Red);
            else
                JobLine(QStringLiteral(" Fehler: ") + QString::number(fRecipients->PendingMarks())
                            + QStringLiteral(" gesendete Mail(s) sind noch nicht als gesendet markiert, weil ein anderes "
                                             "Programm die Datenbank belegt. Bitte starten Sie den Versand gleich noch "
                                             "einmal."),
                        mailcolors::Red);
            return;
        }
    }
    fRecipients.reset();
    m_markWaiters.clear();
    m_marksFailed = false;
    m_marksHeldSaid = false;
    fRecipients = OpenRecipients ? OpenRecipients() : nullptr;
    if (fRecipients) {
        fRecipients->OnLateMarks = [this](int count) {
            JobLine(QStringLiteral(" ") + QString::number(count)
                        + QStringLiteral(" gesendete Mail(s) wurden verspätet als gesendet markiert (die Datenbank "
                                         "war von einem anderen Programm belegt)."),
                    mailcolors::Blue);
        };
        fRecipients->OnMarksWritten = [this] { ReleaseMarkWaiters(); };
        fRecipients->OnMarksHeld = [this] {
            if (!m_running || m_marksHeldSaid)
                return;
            m_marksHeldSaid = true;
            JobLine(QStringLiteral(" Ein anderes Programm belegt die Datenbank: Der Versand wartet, bis die "
                                   "gesendeten Mails als gesendet markiert sind."),
                    mailcolors::Blue);
        };
        fRecipients->OnMarksFailed = [this](const QString& error) { StopForMarks(error); };
    }
    // The run's one count of the list (its total and the number of workers); a full read of the
    // list without an index on Status, which the stored lists do not have. Later questions ask
    // only whether a row is left (AnyRowsToSend).
    const int rowsToSend = fRecipients ? fRecipients->RowsToSent() : 0;
    if (rowsToSend == 0) {
        JobLine(QStringLiteral(" Es sind keine Empfänger als \"zu versenden\" markiert. Bitte bearbeiten Sie die "
                               "Empfängerliste."),
                mailcolors::Red);
        fRecipients.reset();
        return;
    }

    SetRunning(true);
    m_threadCount = GetThreadCount(rowsToSend);
    m_runningThreads = 0;
    m_workersCreated = 0;
    JobLine(QStringLiteral(" E-Mail wird zum Versand vorbereitet."), mailcolors::Blue);
    m_jobRecipients = rowsToSend;  // nothing was sent since the count above
    try {
        BuildTemplate(m_sender);
    } catch (const std::exception& e) {
        TemplateFailed(QString::fromUtf8(e.what()));
        return;
    }
    // The files are read and encoded, and the template prepared, in a thread of their own: the
    // window stays live (and "Abbrechen" stops the reading) however large they are.
    m_preparing = true;
    m_prepareCancel = false;
    m_prepareThread = std::thread([this, files = fMessage->FilesSize(), sender = m_sender, askAbove = AskServerSizeAbove,
                                   connectTimeout = ConnectTimeoutSeconds] {
        QString error;
        std::shared_ptr<const TPreparedMessage> prepared;
        try {
            CheckServerSize(sender, files, askAbove, connectTimeout, m_prepareCancel);
            fMessage->LoadFiles(&m_prepareCancel);
            // The parts that are the same in every mail are serialised once; when the layout
            // does not allow it every mail is built whole.
            try {
                prepared = TPreparedMessage::Prepare(*fMessage);
            } catch (const std::exception&) {
                prepared.reset();
            }
        } catch (const EFilesCancelled&) {
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            this, [this, error, prepared] { FinishPreparation(error, prepared); }, Qt::QueuedConnection);
    });
}

void TMailingJob::CheckServerSize(const TSenderSettings& sender, qint64 files, qint64 askAbove, long connectTimeout,
                                  const std::atomic<bool>& cancel)
{
    // Small files cost little to read; the workers check each mail against the size the server
    // takes. Large ones are not read before the server has said what it takes (EHLO SIZE):
    // a look at the server without a login.
    if (files <= askAbove)
        return;
    qint64 limit = 0;
    try {
        TSmtpClient client;
        const TSmtpServer server = ParseSmtpServer(sender.SmtpServer);
        client.Host = server.Host;
        client.Port = server.Port;
        client.ConnectTimeoutSeconds = connectTimeout;
        client.Cancel = &cancel;
        client.Connect();
        limit = client.SizeLimit();
        client.Disconnect();
    } catch (const std::exception&) {
        // A server that cannot be reached now is named by the workers.
        return;
    }
    if (limit > 0 && files > limit)
        throw EMailingError(MailTooLargeText(files, limit));
}

void TMailingJob::FinishPreparation(const QString& error, std::shared_ptr<const TPreparedMessage> prepared)
{
    if (!m_preparing)
        return;
    m_preparing = false;
    if (m_prepareThread.joinable())
        m_prepareThread.join();
    if (!error.isEmpty()) {
        TemplateFailed(error);
        return;
    }
    m_prepared = std::move(prepared);
    if (m_aborted) {
        // "Abbrechen" while the files were read: nobody was tried.
        fMessage.reset();
        m_prepared.reset();
        CloseJob();
        return;
    }
    if (m_progress) {
        m_progress->setMaximum(m_jobRecipients);
        m_progress->setValue(0);
    }
    StartSMTPThreads();
    fMessage.reset();
    m_prepared.reset();
}

void TMailingJob::TemplateFailed(const QString& error)
{
    m_abortNoticePending = false;
    JobLine(QStringLiteral(" Fehler: ") + error, mailcolors::Red);
    JobLine(QStringLiteral(" Anwendung abgebrochen."), mailcolors::Blue);
    SetRunning(false);
    fRecipients.reset();
    fMessage.reset();
    m_prepared.reset();
    // whoever waits for the job's end (closing the window) goes on
    emit JobClosed();
}

void TMailingJob::BuildTemplate(const TSenderSettings& sender)
{
    fMessage = std::make_unique<TMyMessage>();
    const QStringList attachments = m_attachments;
    if (Content && Content->HtmlMode()) {
        if (!BuildHtmlMessage)
            throw EMailingError(QStringLiteral("HTML-Mails können nicht aufgebaut werden."));
        BuildHtmlMessage(*fMessage, Content->Html(), int(attachments.size()));
    } else {
        QString text = Content ? Content->PlainBody() : QString();
        if (Content && Content->SignatureOn()) {
            // The signature starts on a line of its own.
            if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')) && !text.endsWith(QLatin1Char('\r')))
                text += QStringLiteral("\r\n");
            text += Content->Signature();
        }
        fMessage->SetPlainTextBody(text);
    }
    fMessage->Subject = Content ? Content->Subject() : QString();
    // The sender's and the reply addresses go into every mail's headers: they follow the one
    // address rule (a mailbox with umlauts goes only to a server that offers SMTPUTF8).
    // (a too long one is refused here, never cut)
    const auto invalid = [](const QString& what, const QString& address) {
        QString text = QStringLiteral("Die %1 „%2“ ist keine gültige E-Mail-Adresse.").arg(what, address.trimmed());
        if (core::ExceedsSmtpLimits(address))
            text += QLatin1Char(' ') + core::TooLongAddressText();
        return EMailingError(text);
    };
    if (!core::IsValidEmailAddress(sender.From))
        throw invalid(QStringLiteral("Absenderadresse"), sender.From);
    if (!sender.ReplyTo.trimmed().isEmpty() && !core::IsValidEmailAddress(sender.ReplyTo))
        throw invalid(QStringLiteral("Antwortadresse"), sender.ReplyTo);
    fMessage->From = TMailAddress{core::MailboxOf(sender.From), sender.Name};
    fMessage->ReplyTo = {TMailAddress{core::MailboxOf(sender.ReplyTo), QString()}};
    fMessage->AddAttachments(attachments);
    fMessage->SaveTemplates();
    // Attachments and pictures are read and encoded once for all workers, after this (one that
    // cannot be read stops the job then).
}

int TMailingJob::GetThreadCount(int rowsToSend) const
{
    if (m_sender.Scheduled)
        return 1;
    const int n = std::min(rowsToSend, std::clamp(m_sender.Threads, 1, 64));
    return n == 0 ? 1 : n;
}

void TMailingJob::StartSMTPThreads()
{
    m_starting = true;
    for (int i = 1; i <= m_threadCount; ++i) {
        QCoreApplication::processEvents();
        if (m_aborted || !fRecipients)
            break;
        // Only whether a row is left: the list was counted once at the start, and a count per
        // worker would read it whole again each time on the window's thread.
        bool rowsLeft = false;
        try {
            rowsLeft = fRecipients->AnyRowsToSend();
        } catch (const std::exception& e) {
            // The workers started so far go on; no further one is started.
            JobLine(QStringLiteral(" Fehler: ") + QString::fromUtf8(e.what()), mailcolors::Red);
            break;
        }
        if (!rowsLeft)
            break;
        ++m_runningThreads;
        ++m_workersCreated;
        auto* worker = new TSMTPMailThread(i, this, *fMessage, m_prepared, m_sender.SmtpServer, m_sender.UserName,
                                           m_sender.Password, m_sender.Authentication);
        // A scheduled mailing counts its blocks recipient by recipient.
        worker->MaxBatch = m_sender.Scheduled ? 1 : 32;
        fThreads[size_t(i)] = worker;
        connect(worker, &QThread::finished, this, [this, worker] { ThreadTerminated(worker); });
        connect(worker, &QThread::finished, worker, &QObject::deleteLater);
        ConnectAndResumeWorker(worker);
    }
    m_starting = false;
    if (m_runningThreads == 0)
        CloseJob();
}

void TMailingJob::ConnectAndResumeWorker(TMailThread* worker)
{
    // A new worker connects at the start of its own thread; a held one connects again when it
    // is let go, unless it has been told to terminate.
    if (worker->State() == TWorkerState::Created)
        worker->Start();
    else
        worker->Resume(!worker->Terminated());
}

// ---- recipient hand-out and outcomes (main thread, the worker waits) -------------------------

void TMailingJob::getReceipient(TAssociativeArray& record)
{
    record.Clear();
    if (fRecipients)
        fRecipients->NextRecipient(record);
    if (m_sender.Scheduled)
        CheckScheduledPause();
}

void TMailingJob::CheckScheduledPause()
{
    // (Asked for every recipient handed out: a question that does not count the list.)
    if (m_aborted || !fRecipients || !fRecipients->AnyRowsToSend())
        return;
    // The sender page may change the block and the pause while the mailing runs.
    const TSenderSettings now = SenderSettings ? SenderSettings() : m_sender;
    if (fRoundCount >= now.ScheduledMails) {
        JobLine(QStringLiteral(" Thread 1 : Verbindung zum SMTP Server unterbrochen."), mailcolors::Blue);
        if (fThreads[1])
            PauseThread(fThreads[1]);
        const int interval = int(std::lround(now.ScheduledMinutes * 60000.0));
        JobLine(QStringLiteral(" Thread 1 : Warte für  ") + LogNumber(now.ScheduledMinutes) + QStringLiteral(" Minuten."),
                mailcolors::Blue);
        if (interval <= 0)
            ResumeScheduledMailing();
        else if (m_timer)
            m_timer->Start(interval);
    } else {
        ++fRoundCount;
    }
}

void TMailingJob::PauseThread(TMailThread* worker)
{
    // The worker is inside its fetch call: it stays held after the call returns and closes its
    // connection itself.
    worker->Hold();
}

void TMailingJob::ResumeScheduledMailing()
{
    if (m_timer)
        m_timer->Stop();
    fRoundCount = 1;
    if (fThreads[1] && fThreads[1]->State() == TWorkerState::Held)
        ConnectAndResumeWorker(fThreads[1]);
}

void TMailingJob::WorkerResumed(TMailThread*)
{
    JobLine(QStringLiteral(" Thread 1 : Verbindung zum SMTP Server wiederhergestellt."), mailcolors::Blue);
}

void TMailingJob::HandOut(TMailThread* worker, int count, QList<TAssociativeArray>& batch)
{
    for (int i = 0; i < count; ++i) {
        TAssociativeArray record;
        getReceipient(record);
        if (record.IsEmpty())
            break;
        batch.append(record);
        if (worker->State() == TWorkerState::Held)
            break;
    }
}

bool TMailingJob::MarksFromWorker(const QList<std::pair<int, int>>& marks, std::function<void()> written)
{
    // The cursor is made before the first worker starts and replaced only after the last one
    // has ended.
    return fRecipients && fRecipients->SetStatusesFromWorker(marks, std::move(written));
}

void TMailingJob::WriteWaitingMarks()
{
    if (fRecipients)
        fRecipients->WriteWaitingMarks();
}

QString TMailingJob::MarkFailure(const std::exception& error)
{
    // The German cause of a failure of the database, its own text after it; on one log line.
    QString text = db::FailureText(QString(), error);
    text.replace(QStringLiteral("\n\n"), QStringLiteral(" "));
    return text;
}

void TMailingJob::TakeOutcomes(TMailThread* worker, const QList<TMailOutcome>& outcomes, quint64 marksSeq)
{
    if (outcomes.isEmpty())
        return;
    // The worker sends its next mail once these marks are committed.
    const auto release = qScopeGuard([&] {
        if (marksSeq == 0)
            return;
        if (!fRecipients || fRecipients->PendingMarks() == 0)
            worker->MarksWritten(marksSeq);
        else
            m_markWaiters.append({worker, marksSeq});
    });
    // The lines go into the log with those of the other workers' outcomes that come soon after
    // (one edit), the progress bar moves once. Each line carries the moment its outcome
    // happened: its time, and its place among the lines (also those written meanwhile, the
    // abort's among them).
    QList<TMailingLog::TTimedLine> lines;
    const QString thread = QStringLiteral(" Thread ") + QString::number(worker->fNumber) + QStringLiteral(" : ");
    auto line = [&](const TLogMoment& when, const QString& text, const QColor& color) {
        lines.append({when.seq, LogTime(when.at) + thread + text, color});
    };
    int progressed = 0;
    // A mark that cannot be written is said in red: the next mailing would send the mail again.
    auto mark = [&](const TMailOutcome& outcome, int status, const QString& failure) {
        if (outcome.marked)
            return;  // the worker handed it to the cursor itself
        try {
            fRecipients->SetStatus(outcome.id, status);
        } catch (const std::exception& e) {
            line(outcome.when, outcome.email + QStringLiteral(" Fehler: ") + failure + MarkFailure(e), mailcolors::Red);
        }
    };
    for (const TMailOutcome& outcome : outcomes) {
        switch (outcome.kind) {
        case TMailOutcome::Sent:
            ++progressed;
            line(outcome.when, outcome.email + QStringLiteral("  gesendet."), mailcolors::Green);
            mark(outcome, 1, QStringLiteral("Die Mail wurde gesendet, aber nicht als gesendet markiert: "));
            ++fSentMails;
            break;
        case TMailOutcome::ErrorLine:
            line(outcome.when, outcome.text, mailcolors::Red);
            ++fFailedMails;
            break;
        case TMailOutcome::Done:
            ++progressed;
            ++m_failedRecipients;
            break;
        case TMailOutcome::Stop:
            // A cause that every mail of the mailing shares: said once, and the mailing stops;
            // the recipients not tried stay "zu versenden".
            if (!m_stopSaid) {
                m_stopSaid = true;
                line(outcome.when, outcome.text, mailcolors::Red);
                ++fFailedMails;
            }
            if (!m_aborted) {
                m_aborted = true;
                if (m_timer)
                    m_timer->Stop();
                TerminateWorkers(false);
            }
            break;
        case TMailOutcome::Cut:
            ++progressed;
            line(outcome.when, outcome.text, mailcolors::Red);
            // blocked: the next mailing leaves it out
            mark(outcome, 2, QStringLiteral("Der Empfänger wurde nicht als blockiert markiert: "));
            ++fFailedMails;
            ++m_cutMails;
            break;
        }
    }
    if (m_log)
        m_log->QueueLines(lines);
    if (m_progress && progressed > 0)
        m_progress->setValue(std::min(m_progress->maximum(), m_progress->value() + progressed));
}

void TMailingJob::ReleaseMarkWaiters()
{
    const auto waiters = std::exchange(m_markWaiters, {});
    for (const auto& [worker, seq] : waiters)
        worker->MarksWritten(seq);
}

void TMailingJob::TerminateWorkers(bool giveUp)
{
    // A held worker (paused, or not yet started) is let go so that it can end.
    for (TMailThread* worker : fThreads) {
        if (!worker)
            continue;
        worker->Terminate(giveUp);
        if (worker->State() == TWorkerState::Held)
            worker->Resume(false);
    }
}

void TMailingJob::StopForMarks(const QString& error)
{
    if (!m_running || m_marksFailed)
        return;
    m_marksFailed = true;
    m_aborted = true;
    if (m_timer)
        m_timer->Stop();
    // a mail in flight is given up as well: it would wait for its mark
    TerminateWorkers(true);
    JobLine(QStringLiteral(" Fehler: Gesendete Mails konnten nicht als gesendet markiert werden: ") + error
                + QStringLiteral(" Der Versand wurde angehalten, damit keine Mail doppelt gesendet wird."),
            mailcolors::Red);
}

void TMailingJob::SmtpConnected()
{
    if (OnStatusImage)
        OnStatusImage(0);
}

// ---- abort and close -------------------------------------------------------------------------

void TMailingJob::AbortButtonClick()
{
    if (!m_running)
        return;
    if (m_aborted) {
        // A second click while the answers to mails in flight are awaited: they are waited for
        // no longer (each such mail is told as possibly arrived and its row blocked).
        for (TMailThread* worker : fThreads)
            if (worker)
                worker->StopWaiting();
        return;
    }
    m_aborted = true;
    // The click's line, at the click's moment: what the workers noted before it still comes in
    // and stands above it, what happens after it below. When the workers still wait for the
    // server's answer to mails in flight a moment later, the log says what the mailing waits for.
    JobLine(QStringLiteral(" Abbruch durch Benutzer initiiert."), mailcolors::Red);
    m_prepareCancel = true;  // files still being read are read no further
    if (m_timer)
        m_timer->Stop();
    TerminateWorkers(false);
    m_abortNoticePending = true;
    QTimer::singleShot(AbortNoticeMs, this, [this] {
        if (!m_abortNoticePending || !m_running || m_preparing)
            return;
        m_abortNoticePending = false;
        JobLine(QStringLiteral(" Die Mails, die gerade gesendet werden, werden noch abgeschlossen: Warte auf die "
                               "Antwort des Servers (höchstens %1 Sekunden).")
                    .arg(LowSpeedTimeSeconds),
                mailcolors::Blue);
    });
}

void TMailingJob::ThreadTerminated(TMailThread* worker)
{
    --m_runningThreads;
    if (worker->fNumber >= 1 && worker->fNumber <= 64 && fThreads[size_t(worker->fNumber)] == worker)
        fThreads[size_t(worker->fNumber)] = nullptr;
    m_markWaiters.removeIf([worker](const auto& waiter) { return waiter.first == worker; });
    WorkerLine(worker->fNumber, QStringLiteral("beendet."), mailcolors::Blue);
    if (m_runningThreads > 0 || m_starting)
        return;
    CloseJob();
}

void TMailingJob::CloseJob()
{
    if (m_timer)
        m_timer->Stop();
    m_abortNoticePending = false;
    if (OnStatusImage)
        OnStatusImage(1);
    if (fRecipients) {
        QString failure;
        try {
            fRecipients->Flush();
        } catch (const std::exception& e) {
            failure = MarkFailure(e);
        }
        // One line for the marks left unwritten, naming why: the database's failure (the disk
        // full), or another program's hold.
        const int held = fRecipients->PendingMarks();
        if (!failure.isEmpty())
            JobLine(QStringLiteral(" Fehler: ") + (held > 0 ? QString::number(held) + QLatin1Char(' ') : QString())
                        + QStringLiteral("gesendete Mail(s) konnten nicht als gesendet markiert werden: ") + failure,
                    mailcolors::Red);
        else if (held > 0)
            JobLine(QStringLiteral(" ") + QString::number(held)
                        + QStringLiteral(" gesendete Mail(s) sind noch nicht als gesendet markiert, weil ein anderes "
                                         "Programm die Datenbank belegt. Sie werden markiert, sobald sie frei ist."),
                    mailcolors::Red);
    }
    const int skipped = fRecipients ? fRecipients->SkippedRows() : 0;
    if (skipped > 0)
        JobLine(QStringLiteral(" ") + QString::number(skipped)
                    + QStringLiteral(" Empfänger übersprungen: sie wurden während des Versands aus der Liste gelöscht."),
                mailcolors::Blue);
    SetRunning(false);
    // Every recipient of the job once: sent, failed (tried and refused), answered by no one
    // (the server may have it), or not tried at all (after an abort, or when the workers could
    // not go on); rows deleted meanwhile are no recipients any more. Each is a sentence of its
    // own. The progress bar counts the same outcomes.
    const int notTried = std::max(0, m_jobRecipients - skipped - fSentMails - m_failedRecipients - m_cutMails);
    QString totals = QString::number(fSentMails) + QStringLiteral(" Mail(s) gesendet.");
    if (m_failedRecipients > 0)
        totals += QLatin1Char(' ') + QString::number(m_failedRecipients)
                  + QStringLiteral(" Mail(s) konnten nicht gesendet werden.");
    if (m_cutMails > 0)
        totals += QLatin1Char(' ') + QString::number(m_cutMails)
                  + QStringLiteral(" Mail(s) ohne Antwort des Servers (möglicherweise angekommen).");
    if (notTried > 0)
        totals += QLatin1Char(' ') + QString::number(notTried)
                  + QStringLiteral(" Mail(s) wurden nicht versucht und bleiben \"zu versenden\".");
    if (m_log) {
        m_log->AppendLine(QString());
        m_log->WriteToLog(totals, mailcolors::Blue);
    }
    if (OnJobClosed)
        OnJobClosed();
    emit JobClosed();
}

QString TMailingJob::UnmarkedOnCloseQuestion(int count, bool keptElsewhere)
{
    const QString held = QString::number(count)
                         + QStringLiteral(" gesendete Mail(s) sind noch nicht als gesendet markiert, weil die Datenbank sie zurzeit "
                                          "nicht aufnehmen kann (ein anderes Programm belegt sie, oder sie kann nicht beschrieben "
                                          "werden).\n");
    if (!keptElsewhere)
        return held
               + QStringLiteral("Quillory kann sie auch außerhalb der Datenbank nicht sichern: Wenn Sie Quillory jetzt beenden, "
                                "gehen diese Markierungen verloren, und ein späterer Versand sendet diese Mails noch einmal.\n\n"
                                "Quillory trotzdem beenden?");
    return held
           + QStringLiteral("Quillory hat sie sich außerhalb der Datenbank gemerkt und markiert sie beim nächsten Start, bevor "
                            "ein Versand beginnt, so dass diese Mails nicht noch einmal gesendet werden.\n\n"
                            "Quillory jetzt beenden?");
}

bool TMailingJob::QueryClose()
{
    if (m_running) {
        if (!Ask(QStringLiteral("Es läuft noch ein Versand. Soll er abgebrochen und Quillory beendet werden?"),
                 TQuestionButtons::YesNo))
            return false;
        if (!m_aborted)
            AbortButtonClick();
        // A plain wait could deadlock against a worker inside its synchronous call.
        QEventLoop loop;
        connect(this, &TMailingJob::JobClosed, &loop, &QEventLoop::quit);
        if (m_running)
            loop.exec();
    }
    // Marks the database has not taken: the user is told what becomes of them.
    if (fRecipients && fRecipients->PendingMarks() > 0) {
        try {
            fRecipients->Flush();
        } catch (const std::exception&) {
        }
        if (const int held = fRecipients->PendingMarks(); held > 0)
            return Ask(UnmarkedOnCloseQuestion(held, MarksKeptElsewhere && MarksKeptElsewhere()), TQuestionButtons::YesNo);
    }
    return true;
}
