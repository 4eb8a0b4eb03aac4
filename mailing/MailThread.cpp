#include "mailing/MailThread.h"
#include "mailing/MailingError.h"

#include "core/EmailAddress.h"

#include "mailing/MailingJob.h"
#include "mailing/MailingLog.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>

namespace {

QString RecordValue(const TAssociativeArray& record, const QString& key)
{
    const int i = record.IndexOfKey(key);
    return i < 0 ? QString() : record.ValueAt(i);
}

// Trims blanks and control characters at both ends.
QString TrimControls(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

// Why the answer to a mail sent whole never came, in a few German words before the library's
// own text. A missing answer is the client's own German reason (it waited for the reply itself).
QString CutReason(const ESmtpError& error)
{
    switch (error.Cause) {
    case TSmtpCause::NoAnswer:
        return error.Message.startsWith(QLatin1String("keine Antwort")) ? error.Message
                                                                        : QStringLiteral("keine Antwort: ") + error.Message;
    case TSmtpCause::ConnectionLost: return QStringLiteral("die Verbindung wurde unterbrochen: ") + error.Message;
    default: return error.Message;
    }
}

} // namespace

QString CutMailText(const QString& reason)
{
    return QStringLiteral("Die Verbindung endete nach dem Senden der Daten, bevor der Server den Empfang bestätigte (")
           + TrimControls(reason)
           + QStringLiteral("). Die Mail ist möglicherweise angekommen; der Empfänger wurde als blockiert markiert "
                            "und wird nicht noch einmal gesendet.");
}

// ---- TMailThread -----------------------------------------------------------------------------

TMailThread::TMailThread(int number, TMailingJob* job) : fNumber(number), m_job(job)
{
    m_job->WorkerLine(fNumber, QStringLiteral("Initialisiert."), mailcolors::Blue);
}

TMailThread::~TMailThread()
{
    wait();
}

void TMailThread::Start()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_started)
            return;
        m_started = true;
    }
    start();
}

TWorkerState TMailThread::State() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void TMailThread::SetState(TWorkerState state)
{
    std::lock_guard lock(m_mutex);
    m_state = state;
}

void TMailThread::Hold()
{
    std::lock_guard lock(m_mutex);
    m_holdRequested = true;
    m_resumed = false;
    m_state = TWorkerState::Held;
}

void TMailThread::Resume(bool reconnect)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_holdRequested)
            return;
        m_resumed = true;
        m_reconnectOnResume = reconnect;
    }
    m_wake.notify_all();
}

void TMailThread::Terminate(bool giveUp)
{
    if (giveUp)
        m_giveUp = true;
    m_terminated = true;
    // a worker waiting for its marks stops waiting
    std::lock_guard lock(m_aheadMutex);
    m_aheadWake.notify_all();
}

void TMailThread::MarksWritten(quint64 seq)
{
    {
        std::lock_guard lock(m_aheadMutex);
        m_marksWritten = std::max(m_marksWritten, seq);
    }
    m_aheadWake.notify_all();
}

bool TMailThread::SubmitMarks(QList<TMailOutcome>& outcomes)
{
    QList<std::pair<int, int>> marks;
    for (const TMailOutcome& outcome : std::as_const(outcomes))
        if ((outcome.kind == TMailOutcome::Sent || outcome.kind == TMailOutcome::Cut) && !outcome.marked)
            marks.append({outcome.id, outcome.kind == TMailOutcome::Sent ? 1 : 2});
    if (marks.isEmpty())
        return true;
    const quint64 seq = m_marksHanded + 1;
    // The cursor commits them without a round through the main thread and says so here
    // directly.
    const std::shared_ptr<TAheadState> ahead = m_ahead;
    const bool taken = m_job->MarksFromWorker(marks, [ahead, seq] {
        {
            std::lock_guard lock(ahead->mutex);
            ahead->marksWritten = std::max(ahead->marksWritten, seq);
        }
        ahead->wake.notify_all();
    });
    if (!taken)
        return false;
    m_marksHanded = seq;
    for (TMailOutcome& outcome : outcomes)
        if (outcome.kind == TMailOutcome::Sent || outcome.kind == TMailOutcome::Cut)
            outcome.marked = true;
    return true;
}

quint64 TMailThread::TakeNoted(QList<TMailOutcome>& outcomes)
{
    outcomes = std::move(m_outcomes);
    m_outcomes.clear();
    if (SubmitMarks(outcomes))
        return 0;
    // The job sets them in the main thread and tells the worker.
    return ++m_marksHanded;
}

void TMailThread::HandOverMarks()
{
    // The outcomes themselves go to the job with the next exchange (the log and the progress
    // bar take them in batches); a cursor that takes marks only in the main thread gets them
    // now, with their outcomes.
    if (!SubmitMarks(m_outcomes))
        HandOverOutcomes();
}

void TMailThread::HandOverOutcomes()
{
    if (m_outcomes.isEmpty())
        return;
    QList<TMailOutcome> outcomes;
    const quint64 seq = TakeNoted(outcomes);
    TMailingJob* job = m_job;
    // Queued like the synchronous calls and the requests ahead, so all keep their order.
    const bool posted = QMetaObject::invokeMethod(
        QCoreApplication::instance(), [this, job, outcomes = std::move(outcomes), seq] {
            try {
                job->TakeOutcomes(this, outcomes, seq);
            } catch (...) {
                // TakeOutcomes says its own failures in the log
            }
        },
        Qt::QueuedConnection);
    if (!posted && seq > 0)
        MarksWritten(seq);
}

void TMailThread::HandOverWhenDue(double msPerMail)
{
    if (m_outcomes.isEmpty())
        return;
    if (msPerMail < 0 || msPerMail >= OutcomeDelayMs
        || QDateTime::currentMSecsSinceEpoch() - m_outcomes.constFirst().when.at >= OutcomeDelayMs)
        HandOverOutcomes();
}

void TMailThread::WriteOwnMarks()
{
    {
        std::lock_guard lock(m_aheadMutex);
        if (m_marksWritten >= m_marksHanded)
            return;
    }
    // The commit that holds them runs in this thread (with the other workers' marks waiting),
    // unless another is under way: then this one waits for it and commits what is left.
    m_job->WriteWaitingMarks();
}

void TMailThread::WaitForMarks()
{
    WriteOwnMarks();
    std::unique_lock lock(m_aheadMutex);
    m_aheadWake.wait(lock, [this] { return m_marksWritten >= m_marksHanded || m_terminated; });
}

void TMailThread::WaitForMarksBeforeData()
{
    WriteOwnMarks();
    std::unique_lock lock(m_aheadMutex);
    m_aheadWake.wait(lock, [this] { return m_marksWritten >= m_marksHanded || m_giveUp; });
}

void TMailThread::Sync(const std::function<void()>& call)
{
    m_job->Sync(call);
}

void TMailThread::Exchange(int want)
{
    QList<TAssociativeArray> batch;
    QList<TMailOutcome> outcomes;
    const quint64 seq = TakeNoted(outcomes);
    // The marks handed over go in before the worker waits for the main thread (or ends).
    WriteOwnMarks();
    Sync([&] {
        m_job->TakeOutcomes(this, outcomes, seq);
        if (want > 0)
            m_job->HandOut(this, want, batch);
    });
    m_queue.append(batch);
    WaitWhileHeld();
}

void TMailThread::RequestAhead(int want)
{
    {
        std::lock_guard lock(m_aheadMutex);
        if (m_requestOpen || m_listDone)
            return;
        m_requestOpen = true;
    }
    QList<TMailOutcome> outcomes;
    const quint64 seq = TakeNoted(outcomes);
    TMailingJob* job = m_job;
    // Queued to the application object like the synchronous calls, so both keep their order.
    const bool posted = QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, job, outcomes = std::move(outcomes), want, seq] {
            QList<TAssociativeArray> batch;
            std::exception_ptr error;
            try {
                job->TakeOutcomes(this, outcomes, seq);
                job->HandOut(this, want, batch);
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(m_aheadMutex);
                m_arrived.append(batch);
                if (batch.isEmpty() || error)
                    m_listDone = true;
                m_aheadError = error;
                m_requestOpen = false;
            }
            m_aheadWake.notify_all();
        },
        Qt::QueuedConnection);
    if (!posted) {
        {
            std::lock_guard lock(m_aheadMutex);
            m_requestOpen = false;
            m_listDone = true;
        }
        if (seq > 0)
            MarksWritten(seq);
    }
}

bool TMailThread::AwaitAhead(int want)
{
    RequestAhead(want);
    // The marks handed over go in before the worker waits for the main thread (or ends).
    WriteOwnMarks();
    std::exception_ptr error;
    {
        std::unique_lock lock(m_aheadMutex);
        m_aheadWake.wait(lock, [this] { return !m_requestOpen; });
        m_queue.append(m_arrived);
        m_arrived.clear();
        std::swap(error, m_aheadError);
    }
    if (error)
        std::rethrow_exception(error);
    return !m_queue.isEmpty();
}

void TMailThread::SettleAhead()
{
    std::unique_lock lock(m_aheadMutex);
    m_aheadWake.wait(lock, [this] { return !m_requestOpen; });
    m_arrived.clear();
}

void TMailThread::ReportError(const QString& what, const QString& message)
{
    NoteError(what, message);
    Exchange(0);
}

void TMailThread::NoteError(const QString& what, const QString& message)
{
    TMailOutcome outcome;
    outcome.kind = TMailOutcome::ErrorLine;
    outcome.text = what + QStringLiteral(" Fehler: ") + message;
    m_outcomes.append(outcome);
}

void TMailThread::WaitWhileHeld()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_holdRequested)
            return;
    }
    DisconnectForPause();
    bool reconnect = false;
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_resumed; });
        m_holdRequested = false;
        m_resumed = false;
        reconnect = m_reconnectOnResume;
        m_state = TWorkerState::Running;
    }
    if (reconnect && !Terminated())
        ReconnectAfterPause();
}

void TMailThread::run()
{
    try {
        SetState(TWorkerState::Connecting);
        if (!Terminated())
            Connect();
        if (!Terminated()) {
            SetState(TWorkerState::Running);
            SendMails();
        }
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        try {
            ReportError(QStringLiteral("Thread"), text);
        } catch (...) {
            // The window cannot take the line (it is going): the worker ends all the same.
        }
    } catch (...) {
        try {
            ReportError(QStringLiteral("Thread"), QStringLiteral("Unbekannter Fehler"));
        } catch (...) {
            // As above.
        }
    }
    // A request still open is answered before the worker ends (the answer refers to it).
    SettleAhead();
    // Outcomes not handed over yet (the sent marks above all) are never dropped.
    if (!m_outcomes.isEmpty()) {
        try {
            Exchange(0);
        } catch (...) {
        }
    }
    try {
        ReleaseResources();
    } catch (...) {
        // Letting go of the connection cannot lose a mail: every outcome was handed over above.
    }
    SetState(TWorkerState::Ended);
}

// ---- TSMTPMailThread -------------------------------------------------------------------------

TSMTPMailThread::TSMTPMailThread(int number, TMailingJob* job, const TMyMessage& templ,
                                 std::shared_ptr<const TPreparedMessage> prepared, const QString& server,
                                 const QString& user, const QString& password, bool authentication)
    : TMailThread(number, job), fMessage(std::make_unique<TMyMessage>()), fPrepared(std::move(prepared)),
      fServer(server), fUser(user), fPassword(password), fAuthentication(authentication)
{
    fMessage->Assign(templ);
}

TSMTPMailThread::~TSMTPMailThread()
{
    wait();
}

void TSMTPMailThread::Reconnect()
{
    fSMTP.reset();
    try {
        auto client = std::make_unique<TSmtpClient>();
        if (fAuthentication) {
            client->Authenticate = true;
            client->Username = fUser;
            client->Password = fPassword;
        }
        const TSmtpServer server = ParseSmtpServer(fServer);
        client->Host = server.Host;
        client->Port = server.Port;
        client->ConnectTimeoutSeconds = m_job->ConnectTimeoutSeconds;
        client->LowSpeedTimeSeconds = m_job->LowSpeedTimeSeconds;
        // An abort gives up a connect that hangs; a mail begun is finished and its answer
        // awaited. The program's end gives up everything.
        client->Cancel = &TerminatedFlag();
        client->GiveUp = &GiveUpFlag();
        fSMTP = std::move(client);
        fSMTP->Connect();
        Sync([this] { m_job->SmtpConnected(); });
    } catch (const std::exception& e) {
        const bool cancelled = Terminated();
        fSMTP.reset();
        if (!cancelled)
            ReportError(QStringLiteral("SMTP"), SmtpErrorText(e));
        Terminate();
    }
}

void TSMTPMailThread::SendMails()
{
    using Clock = std::chrono::steady_clock;
    constexpr double BatchTargetMs = 50;
    double msPerMail = -1;  // the worker's pace, a running average
    auto want = [&] {
        if (msPerMail < 0)
            return 1;
        return std::clamp(int(BatchTargetMs / std::max(msPerMail, 0.05)), 1, std::max(1, MaxBatch));
    };
    auto paced = [&](Clock::time_point started) {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        msPerMail = msPerMail < 0 ? ms : 0.8 * msPerMail + 0.2 * ms;
    };
    // A failed recipient: the red line, a new connection unless the address was the fault or
    // the server refused the mail and kept the session.
    auto failed = [&](const QString& email, const QString& error, bool badAddress) {
        NoteError(CleanHeaderValue(email), QStringLiteral("Could not send message. ") + TrimControls(error));
        if (!badAddress && !(fSMTP && fSMTP->Connected())) {
            // shown before the new connection is made, which may take a while
            HandOverOutcomes();
            Reconnect();
        }
        TMailOutcome done;
        done.kind = TMailOutcome::Done;
        m_outcomes.append(done);
    };
    // A cause every mail shares: said once, the mailing stops (the job stops the other
    // workers); the recipient at hand stays untried.
    auto stop = [&](const QString& reason) {
        TMailOutcome outcome;
        outcome.kind = TMailOutcome::Stop;
        outcome.text = QStringLiteral("SMTP Fehler: ") + reason
                       + QStringLiteral(" Der Versand wurde angehalten; die übrigen Empfänger bleiben \"zu versenden\".");
        m_outcomes.append(outcome);
        Terminate();
    };
    auto errorText = [](const std::exception& e) {
        const QString text = SmtpErrorText(e);
        return text.isEmpty() ? QStringLiteral("Unbekannter Fehler") : text;
    };
    // The mail whose data went out: its answer is read once the next mail is built (the server
    // works on it meanwhile), and always before the worker talks to the main thread. An abort
    // waits for it (up to the reply time-out).
    struct InFlight {
        bool active = false;
        QString email;
        int id = 0;
        Clock::time_point started;
    } inFlight;
    bool cancelled = false;  // given up unwritten as the program ends: the row stays unsent
    auto finishInFlight = [&] {
        if (!inFlight.active)
            return;
        // To a pipelining server the mail's end is still held: it goes out here.
        WaitForMarksBeforeData();
        inFlight.active = false;
        // What happened so far is shown while the answer is awaited.
        HandOverWhenDue(msPerMail);
        QString error;
        try {
            fSMTP->FinishSend();
        } catch (const std::exception& e) {
            const auto* smtp = dynamic_cast<const ESmtpError*>(&e);
            if (smtp && smtp->AnswerMissing) {
                // The server may hold the mail: it must not go out again unasked.
                TMailOutcome outcome;
                outcome.kind = TMailOutcome::Cut;
                outcome.email = inFlight.email;
                outcome.id = inFlight.id;
                outcome.text = CleanHeaderValue(inFlight.email) + QStringLiteral(" Fehler: ")
                               + CutMailText(!smtp->Cancelled ? CutReason(*smtp)
                                               : StoppedWaiting() ? QStringLiteral("das Warten auf die Antwort wurde abgebrochen")
                                                                  : QStringLiteral("Quillory wurde beendet"));
                m_outcomes.append(outcome);
                if (!Terminated())
                    Reconnect();
                paced(inFlight.started);
                return;
            }
            if (smtp && smtp->Cancelled && Terminated()) {
                cancelled = true;
                return;
            }
            error = errorText(e);
        }
        if (error.isNull()) {
            TMailOutcome outcome;
            outcome.kind = TMailOutcome::Sent;
            outcome.email = inFlight.email;
            outcome.id = inFlight.id;
            m_outcomes.append(outcome);
        } else {
            failed(inFlight.email, error, false);
        }
        paced(inFlight.started);
    };

    fMessage->Recipients = {TMailAddress()};
    QList<QByteArray> pieces;
    // A scheduled mailing takes each recipient with a synchronous call (the job may hold the
    // worker there); otherwise the next batch is asked for while the current one is sent.
    const bool ahead = MaxBatch > 1;
    Exchange(1);
    for (;;) {
        if (ahead && !Terminated() && m_queue.size() <= want() / 2)
            RequestAhead(want());
        if (m_queue.isEmpty()) {
            finishInFlight();
            if (cancelled || Terminated())
                break;
            if (ahead ? !AwaitAhead(want()) : (Exchange(want()), m_queue.isEmpty()))
                break;
        }
        const Clock::time_point started = Clock::now();
        const TAssociativeArray recipient = m_queue.takeFirst();
        if (Terminated())
            break;
        // With a prepared template the record is filled while the mail is built.
        if (!fPrepared)
            FillPlaceholders(*fMessage, recipient);
        // The mailbox of the list's value (an address after a display name is taken alone).
        const QString value = RecordValue(recipient, QStringLiteral("Email"));
        const QString email = core::MailboxOf(value);
        const QString lastName = RecordValue(recipient, QStringLiteral("Last Name"));
        TMailAddress& to = fMessage->Recipients[0];
        to.Address = HeaderAddress(email);
        to.Name = lastName.isEmpty()
                      ? QString()
                      : RecordValue(recipient, QStringLiteral("First Name")) + QLatin1Char(' ') + lastName;

        QString error;
        bool badAddress = false;
        const QString from = CleanHeaderValue(fMessage->From.Address).trimmed();
        const QString replyTo = fMessage->ReplyTo.isEmpty() ? QString() : CleanHeaderValue(fMessage->ReplyTo.first().Address).trimmed();
        const bool withoutUtf8 = fSMTP && fSMTP->Connected() && !fSMTP->Utf8Offered();
        if (withoutUtf8 && (NeedsSmtpUtf8(from) || NeedsSmtpUtf8(replyTo))) {
            // The sender's own address is one the server cannot take: no mail of the mailing
            // can go. Said once; the mailing stops, this recipient untried.
            const bool fromField = NeedsSmtpUtf8(from);
            stop(SmtpUtf8MissingMessage(fromField ? from : replyTo)
                 + QStringLiteral(" Die Adresse steht im Feld \"%1\" der Absenderangaben.")
                       .arg(fromField ? QStringLiteral("Von") : QStringLiteral("Reply to")));
            break;
        }
        if (!core::IsValidEmailAddress(value)) {
            badAddress = true;
            error = core::ExceedsSmtpLimits(value) ? core::TooLongAddressText() : QStringLiteral("Ungültige E-Mail-Adresse.");
        } else if (withoutUtf8 && NeedsSmtpUtf8(email)) {
            // The server cannot take this mailbox; nothing goes out for it, the connection stays.
            badAddress = true;
            error = SmtpUtf8MissingMessage(email);
        } else {
            try {
                if (fPrepared)
                    fPrepared->FillAndBuild(*fMessage, recipient, pieces);
                else
                    fMessage->SerializePieces(pieces);
            } catch (const std::exception& e) {
                error = errorText(e);
            }
        }
        fMessage->RestoreTemplates();
        if (error.isNull() && fSMTP && fSMTP->SizeLimit() > 0) {
            qint64 size = 0;
            for (const QByteArray& piece : std::as_const(pieces))
                size += piece.size();
            if (size > fSMTP->SizeLimit()) {
                // The attachments make every mail too large for this server.
                stop(MailTooLargeText(size, fSMTP->SizeLimit()));
                pieces.clear();
                break;
            }
        }
        // A pipelining server gets this mail's envelope with the previous mail's end.
        // (the mail in flight's held end goes with it: its data, once the mark before it is in)
        bool envelopeAhead = false;
        if (error.isNull() && inFlight.active && fSMTP && !Terminated()) {
            WaitForMarksBeforeData();
            envelopeAhead = fSMTP->SendEnvelopeAhead(from, {email}, pieces);
        }
        // The previous mail's outcome comes first; a failed reconnect ends the worker.
        finishInFlight();
        if (cancelled || Terminated())
            break;
        // Its mark goes to be committed at once. This mail's data waits for that commit: a
        // pipelining server gets the data only with the next envelope or the wait for the answer
        // (waited for there, while this one's replies are read and the next mail is built), any
        // other at once.
        HandOverMarks();
        HandOverWhenDue(msPerMail);
        if (error.isNull()) {
            if (!fSMTP || !fSMTP->Pipelining())
                WaitForMarks();
            if (Terminated())
                break;
            try {
                if (!fSMTP)
                    throw EMailingError(QStringLiteral("Keine Verbindung zum SMTP Server."));
                // after a failure of the previous mail the envelope went with the old connection
                if (envelopeAhead && fSMTP->EnvelopeAhead())
                    fSMTP->ContinueSend(pieces);
                else
                    fSMTP->BeginSend(from, {email}, pieces);
                inFlight = InFlight{true, email, RecordValue(recipient, QStringLiteral("_ID")).toInt(), started};
            } catch (const std::exception& e) {
                const auto* smtp = dynamic_cast<const ESmtpError*>(&e);
                if (smtp && smtp->Cancelled && Terminated())
                    cancelled = true;
                else
                    error = errorText(e);
            }
        }
        pieces.clear();
        if (cancelled)
            break;
        if (!error.isNull()) {
            failed(badAddress ? value.trimmed() : email, error, badAddress);
            // A recipient refused before anything went out says nothing of the server's pace.
            if (!badAddress)
                paced(started);
        }
    }
    // After an abort the mail in flight is finished: its answer decides its mark.
    if (!cancelled)
        finishInFlight();
    SettleAhead();
    m_queue.clear();
    if (!m_outcomes.isEmpty())
        Exchange(0);
}

void TSMTPMailThread::DisconnectForPause()
{
    if (fSMTP && fSMTP->Connected())
        fSMTP->Disconnect();
}

void TSMTPMailThread::ReconnectAfterPause()
{
    Reconnect();
    // A failed reconnection has written its red line and ends the worker: nothing was restored.
    if (fSMTP && fSMTP->Connected())
        Sync([this] { m_job->WorkerResumed(this); });
}

void TSMTPMailThread::ReleaseResources()
{
    fSMTP.reset();
    fMessage.reset();
}
