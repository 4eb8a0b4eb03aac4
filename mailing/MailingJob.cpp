#include "mailing/MailingJob.h"

#include "mailing/HtmlMailBuilder.h"
#include "mailing/MailThread.h"
#include "mailing/MailingLog.h"
#include "mailing/SmtpClient.h"
#include "platform/app/Synchronize.h"
#include "platform/db/Connection.h"

#include <QApplication>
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

void TMailingJob::EndNow()
{
    if (m_running) {
        if (!m_aborted)
            AbortButtonClick();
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
    if (m_log)
        m_log->WriteToLog(LogTime() + QStringLiteral(" Thread ") + QString::number(number) + QStringLiteral(" : ") + text,
                          color);
}

void TMailingJob::JobLine(const QString& text, const QColor& color)
{
    if (m_log)
        m_log->WriteToLog(LogTime() + text, color);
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
    m_abortLinePending = false;
    m_heldEndLines.clear();
    fSentMails = 0;
    m_cutMails = 0;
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
    // Attachments whose files went away are not sent: never without a word.
    if (const QStringList gone = Content ? Content->VanishedAttachments() : QStringList(); !gone.isEmpty()
        && !Ask(QStringLiteral("Folgende Anhänge gibt es nicht mehr und werden nicht mitgesendet:\n\n") + gone.join(QLatin1Char('\n'))
                    + QStringLiteral("\n\nMöchten Sie die Mail trotzdem senden?"),
                TQuestionButtons::OkCancel))
        return;

    if (m_progress)
        m_progress->setValue(0);
    fFailedMails = 0;
    if (m_log)
        m_log->PrepareLogHeader(m_sender.From, m_sender.SmtpServer);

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
    try {
        BuildTemplate(m_sender);
    } catch (const std::exception& e) {
        JobLine(QStringLiteral(" Fehler: ") + QString::fromUtf8(e.what()), mailcolors::Red);
        JobLine(QStringLiteral(" Anwendung abgebrochen."), mailcolors::Blue);
        SetRunning(false);
        fRecipients.reset();
        fMessage.reset();
        m_prepared.reset();
        return;
    }
    m_jobRecipients = rowsToSend;  // nothing was sent since the count above
    if (m_progress) {
        m_progress->setMaximum(m_jobRecipients);
        m_progress->setValue(0);
    }
    StartSMTPThreads();
    fMessage.reset();
    m_prepared.reset();
}

void TMailingJob::BuildTemplate(const TSenderSettings& sender)
{
    fMessage = std::make_unique<TMyMessage>();
    const QStringList attachments = Content ? Content->AttachmentPaths() : QStringList();
    if (Content && Content->HtmlMode()) {
        if (!BuildHtmlMessage)
            throw std::runtime_error("HTML-Mails können nicht aufgebaut werden.");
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
    fMessage->From = TMailAddress{sender.From, sender.Name};
    fMessage->ReplyTo = {TMailAddress{sender.ReplyTo, QString()}};
    fMessage->AddAttachments(attachments);
    fMessage->SaveTemplates();
    // Attachments and pictures are read and encoded once for all workers; one that cannot be
    // read stops the job here.
    fMessage->LoadFiles();
    // The parts that are the same in every mail are serialised once; when the layout does not
    // allow it every mail is built whole.
    try {
        m_prepared = TPreparedMessage::Prepare(*fMessage);
    } catch (const std::exception&) {
        m_prepared.reset();
    }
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
        int rowsLeft = 0;
        try {
            rowsLeft = fRecipients->RowsToSent();
        } catch (const std::exception& e) {
            // The workers started so far go on; no further one is started.
            JobLine(QStringLiteral(" Fehler: ") + QString::fromUtf8(e.what()), mailcolors::Red);
            break;
        }
        if (rowsLeft == 0)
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
    if (m_aborted || !fRecipients || fRecipients->RowsToSent() <= 0)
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
    // (one edit), the progress bar moves once.
    QList<std::pair<QString, QColor>> lines;
    const QString prefix = LogTime() + QStringLiteral(" Thread ") + QString::number(worker->fNumber) + QStringLiteral(" : ");
    int progressed = 0;
    // A mark that cannot be written is said in red: the next mailing would send the mail again.
    auto mark = [&](const TMailOutcome& outcome, int status, const QString& failure) {
        if (outcome.marked)
            return;  // the worker handed it to the cursor itself
        try {
            fRecipients->SetStatus(outcome.id, status);
        } catch (const std::exception& e) {
            lines.append({prefix + outcome.email + QStringLiteral(" Fehler: ") + failure + MarkFailure(e), mailcolors::Red});
        }
    };
    for (const TMailOutcome& outcome : outcomes) {
        switch (outcome.kind) {
        case TMailOutcome::Sent:
            ++progressed;
            lines.append({prefix + outcome.email + QStringLiteral("  gesendet."), mailcolors::Green});
            mark(outcome, 1, QStringLiteral("Die Mail wurde gesendet, aber nicht als gesendet markiert: "));
            ++fSentMails;
            break;
        case TMailOutcome::ErrorLine:
            lines.append({prefix + outcome.text, mailcolors::Red});
            ++fFailedMails;
            break;
        case TMailOutcome::Done:
            ++progressed;
            break;
        case TMailOutcome::Cut:
            ++progressed;
            lines.append({prefix + outcome.text, mailcolors::Red});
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
    if (m_timer)
        m_timer->Stop();
    TerminateWorkers(false);
    // The line goes into the log once every worker has handed over what happened before the
    // click (the mails the server took are logged above it); its time is the click's. When the
    // workers still wait for the server's answer to mails in flight a moment later, it goes in
    // then, saying what the mailing waits for.
    if (!m_abortLinePending) {
        m_abortLinePending = true;
        m_abortLine = LogTime() + QStringLiteral(" Abbruch durch Benutzer initiiert.");
        m_abortLogMark = m_log ? m_log->LinesAdded() : 0;
        QTimer::singleShot(AbortNoticeMs, this, [this] {
            if (!m_abortLinePending || !m_running)
                return;
            WriteAbortLine();
            JobLine(QStringLiteral(" Die Mails, die gerade gesendet werden, werden noch abgeschlossen: Warte auf die "
                                   "Antwort des Servers (höchstens %1 Sekunden).")
                        .arg(LowSpeedTimeSeconds),
                    mailcolors::Blue);
        });
    }
}

void TMailingJob::WriteAbortLine()
{
    if (!m_abortLinePending)
        return;
    m_abortLinePending = false;
    if (m_log) {
        // Lines logged since the click stand above the abort line and carry their own (later)
        // times: the abort line then takes the time it is written, never one before theirs.
        if (m_log->LinesAdded() != m_abortLogMark)
            m_abortLine = LogTime() + QStringLiteral(" Abbruch durch Benutzer initiiert.");
        QList<std::pair<QString, QColor>> lines{{m_abortLine, mailcolors::Red}};
        lines += m_heldEndLines;
        m_log->WriteLinesToLog(lines);
    }
    m_heldEndLines.clear();
}

void TMailingJob::ThreadTerminated(TMailThread* worker)
{
    --m_runningThreads;
    if (worker->fNumber >= 1 && worker->fNumber <= 64 && fThreads[size_t(worker->fNumber)] == worker)
        fThreads[size_t(worker->fNumber)] = nullptr;
    m_markWaiters.removeIf([worker](const auto& waiter) { return waiter.first == worker; });
    const QString ended = LogTime() + QStringLiteral(" Thread ") + QString::number(worker->fNumber)
                          + QStringLiteral(" : beendet.");
    if (m_abortLinePending)
        m_heldEndLines.append({ended, mailcolors::Blue});  // below the abort line
    else if (m_log)
        m_log->WriteToLog(ended, mailcolors::Blue);
    if (m_runningThreads > 0 || m_starting)
        return;
    CloseJob();
}

void TMailingJob::CloseJob()
{
    if (m_timer)
        m_timer->Stop();
    WriteAbortLine();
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
    // Recipients of the job that were not sent, whatever the reason (rows deleted meanwhile are
    // no recipients any more); mails whose answer never came are counted apart.
    const int notSent = std::max(0, m_jobRecipients - skipped - fSentMails - m_cutMails);
    QString totals = QString::number(fSentMails) + QStringLiteral(" Mail(s) gesendet.");
    if (fFailedMails - m_cutMails > 0 && notSent > 0)
        totals += QString::number(notSent) + QStringLiteral(" Mail(s) konnten nicht gesendet werden.");
    if (m_cutMails > 0)
        totals += QString::number(m_cutMails)
                  + QStringLiteral(" Mail(s) ohne Antwort des Servers (möglicherweise angekommen).");
    if (m_log) {
        m_log->AppendLine(QString());
        m_log->WriteToLog(totals, mailcolors::Blue);
    }
    if (OnJobClosed)
        OnJobClosed();
    emit JobClosed();
}

bool TMailingJob::QueryClose()
{
    if (!m_running)
        return true;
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
    return true;
}
