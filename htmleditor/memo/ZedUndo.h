#pragma once
// Undo records of the source memo and the history that holds them.
#include "htmleditor/memo/ZedMarkers.h"
#include "htmleditor/memo/ZedTypes.h"

#include <deque>
#include <memory>
#include <vector>

class TZedMemoModel;

// Bookmarks and markers at one moment: the bookmarks' lines, and every marker with its line in
// the order of the marker list.
struct TZedMarks {
    TIntList Bookmarks;
    std::vector<std::pair<TZedMarker*, int>> Markers;
    friend bool operator==(const TZedMarks&, const TZedMarks&) = default;
};

class TUndo {
public:
    TUndo(TZedPos before, TZedPos after, const QString& text) : Before(before), After(after), Text(text) {}
    virtual ~TUndo() = default;
    // Merges a following record into this one; true when merged.
    virtual bool Append(TUndo* /*other*/) { return false; }
    // Replays the record; false when the text no longer holds what the record expects.
    virtual bool PerformUndo() { return true; }
    virtual bool PerformRedo() { return true; }

    // The lines a replay works on: First to Last of the text as the step left it (after true)
    // or found it. Lines beyond either end of the text count as absent, so a span can pin the
    // end of the text. An empty span (Last below First) checks nothing.
    struct TSpan {
        int First = 0;
        int Last = -1;
    };
    virtual TSpan Span(bool after) const;
    // Undoes (redoes) the step when the text over its span holds what the step left (found)
    // there, blanks at line ends aside, and notes what the span holds afterwards; false, with
    // the text as it was, when the text is no longer the one the step was made in (it was
    // changed past the history, say through the line list).
    bool Replay(bool undo);
    // Notes what the text holds now over the span after (before) the step.
    void Note(bool after);

    TZedMemoModel* Memo = nullptr;
    // The memo whose edit made the record (with a memo source several memos share a history).
    const TZedMemoModel* MadeBy = nullptr;
    TZedPos Before;
    TZedPos After;
    QString Text;
    // Bookmarks and markers before and after the edit: undo and redo put them as they were
    // then (markers added since stay as they are). Markers the edit removed wait here.
    TZedMarks MarksBefore;
    TZedMarks MarksAfter;
    std::vector<std::unique_ptr<TZedMarker>> Spare;
    // The lengths of the line at Before just before the edit and of the line at After just
    // after it (-1: not known). Blanks at line ends come and go without a record (the caret
    // pads a line it enters and trims one it leaves); a replay puts them back as they were.
    int LengthBefore = -1;
    int LengthAfter = -1;
    // What the text held over the span before ([0]) and after ([1]) the step, when noted.
    size_t Seen[2] = {0, 0};
    bool Noted[2] = {false, false};
};

// Typed text, a tab's blanks, or a line break ("\r" plus the new line's indentation).
class TInsertCharUndo : public TUndo {
public:
    using TUndo::TUndo;
    bool Append(TUndo* other) override;
    bool PerformUndo() override;
    bool PerformRedo() override;
    TSpan Span(bool after) const override;
    // Blanks a line break removed: the end of the head line, the start and the end of the
    // part that moved down. A record with any of them is never merged.
    QString HeadTrim, LeadTrim, TailTrim;
    bool HasTrims() const { return !HeadTrim.isEmpty() || !LeadTrim.isEmpty() || !TailTrim.isEmpty(); }
};

// Typing in overwrite mode: Text replaced Replaced on one line, starting at Before.
class TOverwriteUndo : public TUndo {
public:
    TOverwriteUndo(TZedPos before, TZedPos after, const QString& text, const QString& replaced)
        : TUndo(before, after, text), Replaced(replaced) {}
    bool Append(TUndo* other) override;
    bool PerformUndo() override;
    bool PerformRedo() override;
    TSpan Span(bool after) const override;
    QString Replaced;
};

// Characters removed by Delete (Backspace false) or Backspace, in the order they stood.
class TDeleteCharUndo : public TUndo {
public:
    TDeleteCharUndo(TZedPos before, TZedPos after, const QString& text, bool backspace)
        : TUndo(before, after, text), Backspace(backspace) {}
    bool Append(TUndo* other) override;
    bool PerformUndo() override;
    bool PerformRedo() override;
    TSpan Span(bool after) const override;
    bool Backspace;
};

// A line removed by DeleteLine.
class TDeleteLineUndo : public TUndo {
public:
    enum Kind { Inner, Last, Only };
    TDeleteLineUndo(TZedPos before, TZedPos after, const QString& text, int line, Kind kind)
        : TUndo(before, after, text), LineIndex(line), LineKind(kind) {}
    bool PerformUndo() override;
    bool PerformRedo() override;
    TSpan Span(bool after) const override;
    int LineIndex;
    Kind LineKind;
};

class TSelUndo : public TUndo {
public:
    TSelUndo(TZedPos before, TZedPos after, const QString& text, TZedPos selStart, TZedPos selEnd)
        : TUndo(before, after, text), SelStart(selStart), SelEnd(selEnd) {}
    TZedPos SelStart;
    TZedPos SelEnd;
};

// A deleted selection (SelStart..SelEnd in order).
class TDeleteBufUndo : public TSelUndo {
public:
    using TSelUndo::TSelUndo;
    bool PerformUndo() override;
    bool PerformRedo() override;
    TSpan Span(bool after) const override;
};

// Text inserted by InsertText, paste or drop.
class TPasteUndo : public TUndo {
public:
    using TUndo::TUndo;
    bool PerformUndo() override;
    bool PerformRedo() override;
    TSpan Span(bool after) const override;
};

// A text of one line replaced by another (word replacement, a checker's correction): Text is
// the new text, Replaced the old one, At where both start.
class TReplaceUndo : public TUndo {
public:
    TReplaceUndo(TZedPos before, TZedPos after, TZedPos at, const QString& text, const QString& replaced)
        : TUndo(before, after, text), At(at), Replaced(replaced) {}
    bool PerformUndo() override;
    bool PerformRedo() override;
    TSpan Span(bool after) const override;
    TZedPos At;
    QString Replaced;
};

// Several records made by one action (a word replaced and the key that replaced it), undone
// and redone as one: undone from the last to the first, each in the text it was made in.
class TGroupUndo : public TUndo {
public:
    TGroupUndo() : TUndo(TZedPos{}, TZedPos{}, QString()) {}
    bool PerformUndo() override;
    bool PerformRedo() override;
    // Each record of the group checks its own span as it is replayed.
    TSpan Span(bool) const override { return {}; }
    std::vector<std::unique_ptr<TUndo>> Records;
};

// The undo history, newest record first.
class TZedUndoList {
public:
    explicit TZedUndoList(TZedMemoModel* memo) : m_memo(memo) {}
    // A record made by an edit in a memo (with a memo source, any memo that uses its text).
    void Add(std::unique_ptr<TUndo> record, TZedMemoModel& by);
    // Records added between BeginGroup and EndGroup become one record (a single one stays as
    // it is). Groups do not nest.
    void BeginGroup();
    // start: where the caret stood when the action began (the step's undo puts it back there).
    void EndGroup(TZedMemoModel& by, TZedPos start);
    // Undoes or redoes one record in a memo (without one, in the memo the history is bound
    // to); false, with the text, the marks and the history as they were, when the text no
    // longer holds what the record expects (it was changed past the history).
    bool Undo(TZedMemoModel& in);
    bool Redo(TZedMemoModel& in);
    bool Undo() { return m_memo && Undo(*m_memo); }
    bool Redo() { return m_memo && Redo(*m_memo); }
    // Empties the history; notify false while the memo is being destroyed.
    void Clear(bool notify = true);
    bool CanUndo() const { return m_pos < Count(); }
    bool CanRedo() const { return m_pos > 0; }
    int Count() const { return int(m_records.size()); }
    int Pos() const { return m_pos; }
    bool Performing() const { return m_performing; }
    int Limit() const { return m_limit; }
    void SetLimit(int limit);
    const TUndo* Record(int i) const { return m_records[size_t(i)].get(); }
    // A memo that made records is gone: its records are nobody's now.
    void Forget(const TZedMemoModel* memo);
    // The memo the records are replayed in (a memo source rebinds it).
    TZedMemoModel* Memo() const { return m_memo; }
    void SetMemo(TZedMemoModel* memo) { m_memo = memo; }

private:
    bool Replay(bool undo, TZedMemoModel& m);
    // The memo that acted hears of the change, and the memo the history is bound to as well.
    void Changed(TZedMemoModel& by);
    TZedMemoModel* m_memo;
    std::deque<std::unique_ptr<TUndo>> m_records;
    int m_pos = 0;
    bool m_performing = false;
    int m_limit = 100;
    std::unique_ptr<TGroupUndo> m_group;
};
