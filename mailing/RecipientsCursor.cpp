#include "mailing/RecipientsCursor.h"

#include "platform/db/Connection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <algorithm>
#include <functional>

namespace {

// Runs its handler when a posted event reaches it.
class TEventHandler : public QObject {
public:
    explicit TEventHandler(std::function<void()> handler) : m_handler(std::move(handler)) {}
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        m_handler();
        return true;
    }

private:
    std::function<void()> m_handler;
};

} // namespace

TRecipientsCursor::TRecipientsCursor(const db::TExtADODataSet& listDataSet)
    : m_cursor(listDataSet), m_poster(std::make_unique<TEventHandler>([this] { WriteRequested(); }))
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { WriteRequested(); });
}

TRecipientsCursor::~TRecipientsCursor()
{
    // The window closes or the next mailing begins: marks still held back by a busy database
    // get the connection's full wait, a few times over.
    QElapsedTimer waited;
    waited.start();
    do {
        try {
            if (WriteMarks(true))
                return;
        } catch (...) {
            return;
        }
    } while (waited.elapsed() < 15000);
}

void TRecipientsCursor::SetStatus(int id, int status)
{
    m_marks.append({id, status});
    // While another program holds the database the retry timer writes them; otherwise the
    // write runs behind the requests already waiting in the event loop (a low priority keeps
    // it behind them), so it takes their marks as well.
    if (m_held || m_writeQueued)
        return;
    m_writeQueued = true;
    QCoreApplication::postEvent(m_poster.get(), new QEvent(QEvent::User), Qt::LowEventPriority);
}

void TRecipientsCursor::WriteRequested()
{
    m_writeQueued = false;
    try {
        WriteMarks();
    } catch (const std::exception& e) {
        // The database's failure in German, its own text after it, on one log line.
        if (OnMarksFailed)
            OnMarksFailed(db::FailureText(QString(), e).replace(QStringLiteral("\n\n"), QStringLiteral(" ")));
    }
}

int TRecipientsCursor::RowsToSent()
{
    int kept = 0;
    for (const auto& mark : std::as_const(m_marks))
        kept += mark.second != 0 ? 1 : 0;
    return std::max(0, m_cursor.RowsToSent() - kept);
}

void TRecipientsCursor::Flush()
{
    if (WriteMarks(true) && m_unsynced)
        SyncLog();
}

void TRecipientsCursor::SyncLog()
{
    db::Connection* conn = m_cursor.GetConnection();
    if (!conn)
        return;
    try {
        conn->SyncLog();
        m_unsynced = false;
    } catch (const db::EDatabaseError&) {
        // committed all the same; the next sync takes it along
    }
    m_synced.start();
}

bool TRecipientsCursor::WriteMarks(bool force)
{
    if (m_marks.isEmpty())
        return true;
    db::Connection* conn = m_cursor.GetConnection();
    if (!conn)
        return false;
    // The marks go in with a transaction of their own; a transaction someone else has open on
    // the connection is waited for.
    if (conn->TransactionLevel() != 0) {
        m_timer.start(RetryMs);
        return false;
    }
    try {
        // A commit into the write-ahead log without waiting for the disk: it survives the
        // program being killed; the disk sync comes with the log's next checkpoint.
        const db::TSyncScope lazy(*conn);
        db::Transaction trans(*conn);
        for (const auto& [id, status] : std::as_const(m_marks))
            m_cursor.SetStatus(id, status);
        trans.Commit();
    } catch (const db::EDatabaseError& e) {
        // Nothing of them is written; they are tried again.
        m_timer.start(RetryMs);
        if (e.IsBusy()) {
            if (!m_held && OnMarksHeld)
                OnMarksHeld();
            m_held = true;
            return false;
        }
        throw;
    }
    // The log goes to the disk now and then, so a crash of the system loses at most the marks
    // of the last SyncMs; the mailing's end syncs what is left (Flush).
    m_unsynced = true;
    if (force || !m_synced.isValid() || m_synced.elapsed() >= SyncMs)
        SyncLog();
    const int late = m_held ? int(m_marks.size()) : 0;
    m_marks.clear();
    m_held = false;
    m_timer.stop();
    if (late > 0 && OnLateMarks)
        OnLateMarks(late);
    if (OnMarksWritten)
        OnMarksWritten();
    return true;
}
