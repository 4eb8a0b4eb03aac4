#pragma once
// The window's side of the run's journal (core/WorkJournal.h): what the user has not stored yet
// goes into it within a second of each change, and every way the run ends leaves it as the next
// start needs it. The next start claims the journals of this user's runs that are gone, writes
// their sent marks into the database before anything else, and offers back the mail and the list
// they hold, once.
#include "app/KeptAside.h"
#include "core/WorkJournal.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

class IRecipientCursor;

namespace app {

class TMainForm;

// What the user is told when the journal cannot be written (problem: the journal's German cause).
QString JournalProblemText(const QString& problem);

class TRunJournal : public QObject {
public:
    // How often the window's state is looked at for changes.
    static constexpr int CaptureMs = 250;

    explicit TRunJournal(TMainForm& form);
    ~TRunJournal() override;

    // Starts this run's journal and claims those of gone runs on this database (their marks are
    // written into it at once; while it is held they are tried again). Problems are said once.
    void Start(const QString& databaseFile);
    core::TWorkJournal* Journal() const { return m_journal.get(); }
    // What the start has to say about the journals (in German; '' when nothing): that this
    // run's could not be made where it belongs (and where it is kept instead, or that it is kept
    // nowhere), and gone runs' journals that could not be read whole (set aside).
    QString StartProblem() const { return m_problem; }
    // The folders a run's journal may be kept in, first choice first.
    static QStringList Folders(const QString& title, const QString& databaseFile);
    static QString SetAsideText(const QList<core::TSetAsideJournal>& setAside);

    // The window's state into the journal (main thread). With marks, also the sent marks that
    // the mailing's cursor has not written yet.
    void Capture(bool marks = false);
    // Capture with the marks, then on the disk within timeoutMs.
    bool MakeCurrent(int timeoutMs);
    // Stops or resumes looking at the window (a benchmark compares typing with and without).
    void SetCapturing(bool on) { on ? m_timer.start() : m_timer.stop(); }
    // Whether the sent marks the database has not taken are on the disk in the journal (made
    // current first).
    bool KeepsMarks();
    // Keeps the marks a cursor cannot write (any thread).
    void WatchCursor(IRecipientCursor& cursor);

    // The run ends without its closing and the journal could not take what it holds (there is
    // none, or its disk is full): the last place left is the database, waited for at most
    // timeoutMs. What could not be kept there either, in German (to be said).
    QStringList KeepInDatabase(int timeoutMs);
    // The run ends without its closing (signal, session end, display gone): what the journal
    // holds stays for the next start, the files are left as they are.
    void EndedHere();
    // The ordinary end, after the closing questions: the journal goes, unless sent marks still
    // wait for the database (then it keeps them alone).
    void Finish();
    // The ordinary close is about to let go of its list (table), its questions answered: from
    // now on the journal names the list as one to let go of, so that a run ended while the
    // close drops it leaves the rest to the next start, unasked.
    void LettingGo(const QString& table);
    // The ordinary close let go of its list (table): when the database did not take that (it
    // was held), the journal keeps the list for the next start to let go of, unasked.
    void ListClosed(const QString& table);
    // The close did not go through and the window goes on: the journal names the list that is
    // open again, not the one the close let go of.
    void StaysOpen();

    // ---- runs that are gone
    // Unsaved-list tables the claimed journals name (left for their offer).
    QStringList ClaimedTables() const;
    // Writes the gone runs' marks that still wait; how many still wait afterwards.
    int WriteMarksOfGoneRuns();
    // The stored list (its ID) the newest gone run had open, -1 when none; prepares it for the
    // open: a typed cell is written into it, an unchanged one's stale lock and backup go.
    int PrepareRememberedList();
    // Offers the newest gone run's mail and unsaved list; whether each was offered.
    bool OfferMail();
    bool OfferList();
    // The row the newest gone run stood on in its list (after the list is open).
    void RestorePosition();

private:
    void Tick();
    QVariantMap MailSlot() const;
    QVariantMap CellSlot() const;
    QVariantMap ListSlot() const;
    QVariantMap MarksSlot(IRecipientCursor* cursor) const;
    // The newest claimed journal that holds the slot.
    core::TGoneJournal* NewestWith(core::TJournalSlot slot) const;
    bool SameDatabase(const core::TGoneJournal& gone) const;

    TMainForm& f;
    QString m_database;
    QString m_problem;
    std::unique_ptr<core::TWorkJournal> m_journal;
    std::vector<std::unique_ptr<core::TGoneJournal>> m_gone;
    QTimer m_timer;
    QTimer m_marksRetry;
    // What was last captured, so that an unchanged state is not set again.
    int m_mailVersion = -1, m_htmlVersion = -1;
    bool m_mailChanged = false;
    qint64 m_mailStoredId = -1;
    bool m_mailHtml = false;
    QVariantMap m_position; // the newest gone run's list slot, for RestorePosition
    bool m_ended = false;
    QVariantMap m_closedList; // a list the close could not let go of (or is letting go of)
    bool m_lettingGo = false;
};

} // namespace app
