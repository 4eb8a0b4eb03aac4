#pragma once
// The journal of a run: everything the user has not stored yet (the mail being written, the row
// being typed, the list and where in it the user stands) and the sent marks the database has not
// taken. It lives outside the list database, in the user's state folder, one per run, so that
// every way a run ends (closed, signalled, its display gone, killed, the power lost) leaves what
// the next start needs to offer the work back.
//
// Form: two files per run, "<name>.a" and "<name>.b", each reserved ahead on the disk
// (posix_fallocate) so that a disk that fills keeps what the journal holds and still takes the
// next records. A file is a header (its generation) and records appended one after the other;
// every record carries the file's generation, its length and a CRC-32 of itself, so a record
// torn by a power loss (or left from an earlier use of the file) ends the file there and every
// record before it counts. When a file's reserved room is used up, the whole state is written
// into the other file under the next generation and synced; the file with the highest
// generation whose state is complete (a closing record follows the state) is the journal. A
// record sets one slot (mail, cell, list, marks, run) to a JSON object; an empty one clears it.
//
// The run holds an exclusive lock (flock) on its ".a" file for its life: a journal whose lock
// can be taken belongs to a run that is gone. Records are written by a thread of the journal
// within DelayMs of the change that made them and synced to the disk before they count. A file
// is only ever opened as a regular file of this user, never through a link and never waiting (a
// pipe in its place is passed over). A journal in which neither file holds a complete state was
// damaged or written by another version: it is set aside whole, and what records of it can still
// be read are kept.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace core {

enum class TJournalSlot : quint8 { Run = 1, Mail = 2, Cell = 3, List = 4, Marks = 5 };
// Every slot, in the order they are written.
QList<TJournalSlot> JournalSlots();
QString JournalSlotName(TJournalSlot slot);

// What a journal holds: the slots that are set.
using TJournalState = QMap<TJournalSlot, QVariantMap>;

// The file operations of the journal; the tests replace them to drop what was not synced, as a
// power loss does. Defaults: the system's calls.
struct TJournalIo {
    ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset);
    int (*fdatasync)(int fd);
    int (*reserve)(int fd, off_t offset, off_t length); // 0 or an errno (posix_fallocate)
};
TJournalIo& JournalIo();

// Reads the journal files of a base path ("<folder>/journal-<id>"): the state of the newest
// complete generation. False when neither file holds a complete state.
bool ReadJournalFiles(const QString& base, TJournalState& state, quint64* generation = nullptr);

class TWorkJournal {
public:
    // How long a change waits for the ones after it before it is written.
    static constexpr int DelayMs = 250;
    // Room reserved for each file at least, and how much more than the state it keeps.
    static constexpr qint64 MinReserve = 1 << 20;
    static constexpr int ReserveFactor = 4;

    // Starts the journal of this run in the folder (made 0700 when missing; the files 0600). On
    // failure nullptr, and problem says why in German.
    static std::unique_ptr<TWorkJournal> Create(const QString& folder, QString* problem = nullptr);
    // Takes over the journal of a run that is gone (claimed by ClaimGoneJournals) as this run's
    // own: its state stays, its lock is ours. Used when what it holds goes on in this run.
    ~TWorkJournal();
    TWorkJournal(const TWorkJournal&) = delete;
    TWorkJournal& operator=(const TWorkJournal&) = delete;

    QString Base() const { return m_base; }
    // Sets a slot (an empty value clears it); written within DelayMs. Any thread.
    void Set(TJournalSlot slot, const QVariantMap& value);
    // The state as last set (not necessarily written yet).
    TJournalState State() const;
    // Writes what is set and syncs it; true once it is on the disk, false when that did not
    // happen within timeoutMs or the write failed. Any thread.
    bool Flush(int timeoutMs);
    // Nothing is left to offer: the files go (the lock with them). Later Sets do nothing.
    void Discard();
    // Stops writing and lets go of the lock without a last write: the files stay as the disk
    // has them, as after a kill (the tests' ending of a run inside one process).
    void Abandon();
    // Whether the slot's value as last set is on the disk.
    bool Holds(TJournalSlot slot) const;
    // The last failure of a write in German ('' while writing works).
    QString Problem() const;
    // Raised on the journal's thread when a write fails the first time after it worked (and
    // with an empty text once it works again).
    std::function<void(const QString& problem)> OnProblem;
    // How many records and compactions the journal has written (tests, benchmarks).
    int Records() const { return m_records; }
    int Compactions() const { return m_compactions; }

private:
    TWorkJournal() = default;
    void Run();
    // Writes the dirty slots (under m_ioMutex), updating what is written; the slots that could
    // not be written (m_problem set), none when all went.
    QList<TJournalSlot> WriteDirty(const TJournalState& all, const QList<TJournalSlot>& dirty, TJournalState& written);
    bool WriteState(const TJournalState& all, const QList<TJournalSlot>& dirty);
    bool AppendRecords(const QList<QByteArray>& records);
    bool Compact(const TJournalState& all);
    bool EnsureReserve(qint64 need);
    void SetProblem(const QString& problem);

    QString m_base;
    int m_fd[2] = {-1, -1};
    int m_active = 0;          // the file being appended to
    quint64 m_generation = 0;  // of the active file
    qint64 m_end = 0;          // where the next record goes in the active file
    qint64 m_capacity = 0;     // the reserved size of each file

    mutable std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    TJournalState m_state;
    TJournalState m_written; // what is on the disk (set by the journal's thread)
    QList<TJournalSlot> m_dirty;
    quint64 m_setSeq = 0;      // Sets so far
    quint64 m_writtenSeq = 0;  // Sets on the disk
    bool m_flushNow = false;
    bool m_stop = false;
    bool m_discarded = false;
    bool m_failing = false;
    QString m_problem;
    std::mutex m_ioMutex;
    std::atomic<int> m_records{0};
    std::atomic<int> m_compactions{0};
    std::thread m_thread;

    friend class TGoneJournal;
};

// A journal of a gone run that could not be read whole (damaged, or written by another
// version): its files are kept under names no start claims, and what could be read of it is
// claimed as that run's journal.
struct TSetAsideJournal {
    QString file;                // where its ".a" file is kept now
    QStringList others;          // its ".b" file, when it had one
    QList<TJournalSlot> salvaged; // the slots (the run's own left out) read from it and claimed
};

// The journal of a run that is gone, claimed by this run (its lock is held until the object
// goes). What it holds is offered once: the caller takes slots out as it handles them and the
// journal is removed when nothing is left.
class TGoneJournal {
public:
    ~TGoneJournal();
    QString Base() const { return m_base; }
    const TJournalState& State() const { return m_state; }
    // The time the run's journal was last written (its newer file's change time).
    qint64 LastWrittenMs() const { return m_lastWrittenMs; }
    // Takes a slot out: written to the disk (synced) before it returns; the files go once no
    // slot is left. False when it could not be written (the slot stays for a later start).
    bool Take(TJournalSlot slot);
    bool Take(const QList<TJournalSlot>& which);
    // Replaces a slot's value the same way.
    bool Replace(TJournalSlot slot, const QVariantMap& value);

private:
    friend std::vector<std::unique_ptr<TGoneJournal>> ClaimGoneJournals(const QString& folder, const QString& except,
                                                                        QList<TSetAsideJournal>* setAside);
    TGoneJournal() = default;
    bool Store();
    QString m_base;
    int m_lockFd = -1;
    TJournalState m_state;
    qint64 m_lastWrittenMs = 0;
};

// The journals in the folder of runs that are gone and belong to this user (the files owned by
// this user's id, regular files, never through a link), oldest first; each is locked for this
// run until its object goes. `except` names this run's own journal. A journal held by a running
// program or of another owner is passed over; one that holds nothing unstored is removed. One
// that cannot be read whole is never deleted: it is set aside (setAside says where) and what
// could be read of it is claimed; something that is no journal file in place of its second file
// is set aside as well.
std::vector<std::unique_ptr<TGoneJournal>> ClaimGoneJournals(const QString& folder, const QString& except = QString(),
                                                             QList<TSetAsideJournal>* setAside = nullptr);

} // namespace core
