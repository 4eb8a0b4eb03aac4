#pragma once
// The search of the recipients page: finds rows of the open list whose text columns hold a text.
// It works on a snapshot of the list taken when the search command ran (a dataset of its own on
// the list's statement, so in the list's order) and reports each hit by its key; the list then
// locates that key. The searched text never becomes SQL: the values are compared here.
//
// The rows are compared in slices of a few milliseconds: a find-next that a short list answers at
// once is answered before DoFind returns; on a long list the rest of the walk runs from the event
// loop, the window keeps working, the hit is reported as soon as it is met, and Cancel drops the
// find-next that is waiting (a later one goes on from where the walk stood).
#include "platform/db/ExtADODataSet.h"
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace recipients {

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

    // The names of the searched columns (the text columns of the list).
    QStringList TextFields() const { return m_textFields; }

private:
    enum class TPending { None, First, Next, Previous };
    void FilterSearch(const QString& text, bool wholeWord);
    // Compares rows for up to ms milliseconds; true when the walk reached the end.
    bool Walk(int ms);
    // Walks while the waiting find-next cannot be answered yet; answers it (and returns true) once
    // it can.
    bool Advance(int ms);
    // Whether the walk so far answers the waiting find-next.
    bool Answered() const;
    // Answers the waiting find-next: reports the hit, or steps once more for the dialog, or
    // runs OnNotFound.
    void Settle();
    void ScheduleWalk();

    db::TExtADODataSet m_dataSet;
    QString m_keyField;
    QStringList m_textFields;
    std::function<void(const QString&)> m_onFound;
    bool m_searched = false;
    QString m_lastText;
    bool m_lastWhole = false;
    bool m_lastDown = true;
    std::vector<int> m_matches; // record numbers of the hits so far, ascending
    qsizetype m_current = -1;   // index into m_matches; -1 before the first, size() after the last
    int m_position = 1;         // the search's current record number
    QString m_lastFound;
    // The walk: the next record number to compare; done once past the last record.
    int m_walkRecNo = 1;
    bool m_walkDone = true;
    QString m_walkText;
    bool m_walkWhole = false;
    // The find-next waiting for the walk, and whether the dialog asked it (one more step then).
    TPending m_pending = TPending::None;
    bool m_pendingFromDialog = false;
    bool m_reported = false;
    std::unique_ptr<QTimer> m_timer;
};

} // namespace recipients
