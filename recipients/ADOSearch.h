#pragma once
// The search of the recipients page: finds rows of the open list whose text columns hold a text.
// It reads the rows of the list's statement (so in the list's order) and reports each hit by its
// key; the list then locates that key. The searched text never becomes SQL: the values are
// compared here.
//
// With the write-ahead log each search (a new text or option) reads the list anew on read
// connections of its own (a consistent view of the list from the search's start, which neither
// waits for the window's writes nor holds them up), and a read left unfinished ends with Cancel;
// the cells are compared on their UTF-8 bytes and only a cell that may hold the text is compared
// in full (normal form, letter case). The unsorted list (in the order of its keys) is read in
// ranges of keys by two threads of their own, a sorted one by the window's thread in slices.
// Without the log (a database on a network file system) a read held open would hold up the
// window's writes: the search then walks a dataset of its own, taken when it is created, which
// reads its rows a page at a time.
//
// The rows are compared in slices of a few milliseconds: a find-next that a short list answers at
// once is answered before DoFind returns; on a long list the rest of the walk runs from the event
// loop, the window keeps working, the hit is reported as soon as it is met, and Cancel drops the
// find-next that is waiting (a later one goes on from the row the search stands on).
#include "platform/db/ExtADODataSet.h"
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace recipients {

// Whether a value holds (or, whole, is) a text, ignoring letter case, with both in normal form C:
// the search's comparison. The needle is the searched text as typed.
class TTextMatcher {
public:
    TTextMatcher(const QString& needle, bool whole);
    // The full comparison of a value.
    bool Matches(const QString& value) const;
    // The comparison of a value given as UTF-8: no, yes, or (a value that needs the full
    // comparison) maybe. Never no for a value that Matches.
    enum TVerdict { No, Yes, Maybe };
    TVerdict MatchesUtf8(const char* bytes, qsizetype size) const;

private:
    QString m_needle;          // in normal form C
    bool m_whole;
    bool m_asciiNeedle;        // the needle is ASCII
    bool m_asciiValuesMatch;   // an ASCII value can match a non-ASCII needle (every letter folds to ASCII)
    QByteArray m_run;          // the needle's longest run of ASCII characters, in lower case (an
                               // ASCII needle: the needle)
    struct TAsciiText {
        QByteArray text;
        qsizetype anchor = 0;
        void Set(QByteArray lower);
        bool In(const char* bytes, qsizetype size) const;
    } m_runText;
};

class TADOSearch {
public:
    TADOSearch(db::Connection& connection, const QString& statement, const QString& keyField = QStringLiteral("_ID"));
    ~TADOSearch();
    TADOSearch(const TADOSearch&) = delete;
    TADOSearch& operator=(const TADOSearch&) = delete;

    // Called with the key of each hit (as text).
    void SetOnFound(std::function<void(const QString& key)> callback) { m_onFound = std::move(callback); }
    // The search starts at the row with this key (the list's current row); none: the first row.
    void SetStartKey(const QVariant& key);
    // The find dialog's find-next: text, "Nur ganzes Wort" (the whole value equals the text,
    // ignoring case; otherwise the value contains it, ignoring case) and the direction. Result:
    // a hit was reported before the return; without one OnNotFound runs (beep, dialog caption
    // flashes). When the walk needs longer than the first slice, the outcome follows from the
    // event loop (Busy() until then).
    bool DoFind(const QString& text, bool wholeWord, bool down);
    std::function<void()> OnNotFound;
    // Drops a find-next that still waits for the walk ("Abbrechen", the dialog closed).
    void Cancel();
    // A find-next waits for the walk.
    bool Busy() const { return m_pending != TPending::None; }
    // How long the walk runs before DoFind returns, and then per turn of the event loop.
    int SliceMs = 25;
    // At most this many rows per slice (0: as many as the time allows), all read by the window's
    // thread: a test makes a long search of a short list with it.
    static inline int MaxSliceRows = 0;

    // A list in the order of its keys whose keys span at least this many is read in parts, by
    // threads of its own.
    qint64 PartKeys = 100000;
    // The rows the list has (the grid's count; -1: unknown). A sorted list of more than
    // SortedThreadFrom rows is read by a thread of its own: the first step of its statement sorts
    // every row, which no slice of the window's thread could split.
    qint64 ListRows = -1;
    static constexpr qint64 SortedThreadFrom = 5000;

    // The names of the searched columns (the text columns of the list).
    QStringList TextFields() const { return m_textFields; }
    // Whether the rows come from the search's own read connection (else from a dataset).
    bool ReadsOwnConnection() const { return m_fast; }

private:
    enum class TPending { None, First, Next, Previous };
    struct TReader;
    struct TParts;
    void FilterSearch(const QString& text, bool wholeWord);
    // A read of the search's own connection for the find-next op, from the current row.
    void StartRead(TPending op);
    // Compares rows for up to ms milliseconds; true when the walk reached the end.
    bool Walk(int ms);
    bool WalkDataSet(int ms);
    bool WalkReader(int ms);
    // Ends the read of the search's own connection (its view of the list with it).
    void EndRead();
    // Walks while the waiting find-next cannot be answered yet; answers it (and returns true) once
    // it can.
    bool Advance(int ms);
    // Whether the walk so far answers the waiting find-next.
    bool Answered() const;
    // Answers the waiting find-next: reports the hit, or steps once more for the dialog, or
    // runs OnNotFound.
    void Settle();
    void ScheduleWalk();
    void OpenDataSet();
    static void ReadParts(TParts* parts, TReader* reader, const TTextMatcher* matcher);
    static void ReadSorted(TParts* parts, TReader* reader, const TTextMatcher* matcher, std::optional<QVariant> positionKey);
    // A sorted read told to stop, left to end without waiting for its thread.
    static void LetEnd(std::unique_ptr<TParts> parts);
    // Takes what the sorted read's thread has met (WalkReader); true when it is done.
    bool TakeSorted(int ms);

    db::Connection& m_conn;
    QString m_statement;
    std::unique_ptr<db::TExtADODataSet> m_dataSet; // without the write-ahead log
    QString m_keyField;
    QStringList m_textFields;
    std::function<void(const QString&)> m_onFound;
    bool m_searched = false;
    QString m_lastText;
    bool m_lastWhole = false;
    bool m_lastDown = true;
    // The places of the hits so far, ascending: record numbers, or keys where the list is in the
    // order of its keys and read in parts.
    std::vector<qint64> m_matches;
    std::vector<QString> m_matchKeys; // their keys (own connection)
    qint64 m_position = 1;      // the place of the search's current row
    bool m_positionMet = true;  // own connection: the walk has met the current row's place
    QString m_lastFound;
    // The walk: the next record number to compare; done once past the last record.
    qint64 m_walkRecNo = 1;
    bool m_walkDone = true;
    std::unique_ptr<TTextMatcher> m_matcher;
    // The find-next waiting for the walk, and whether the dialog asked it (one more step then).
    TPending m_pending = TPending::None;
    bool m_pendingFromDialog = false;
    bool m_reported = false;
    std::unique_ptr<QTimer> m_timer;

    // Own connection: the statement's columns, and the key of the search's current row (met
    // again by every walk, as each walk reads the list anew).
    bool m_fast = false;
    int m_keyColumn = -1;
    std::vector<int> m_textColumns;
    std::optional<QVariant> m_positionKey;
    std::unique_ptr<TReader> m_reader;
    // A list in the order of its keys (unsorted) is read in ranges of keys by two threads of
    // their own; the window's thread takes the hits of the ranges in order.
    static constexpr int kThreads = 2;
    static constexpr int kRanges = 16;
    QString m_table;            // the list's table (quoted), when the statement reads it in key order
    QString m_textColumnsSql;   // ", " and the text columns, quoted
    bool m_byKey = false;       // this walk reads in the order of the keys, places are keys
    bool m_backward = false;    // this walk reads backwards from the current row (keys descending)
    bool m_sortedThread = false; // this walk reads the list's own statement on a thread (m_parts, one range)
    std::unique_ptr<TParts> m_parts;
    size_t m_range = 0;          // the first range whose hits are not all taken
    size_t m_rangeHitsTaken = 0; // of its hits
};

} // namespace recipients
