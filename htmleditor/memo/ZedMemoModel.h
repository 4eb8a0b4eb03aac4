#pragma once
// The source memo without its window: line list, caret, selection, editing operations, undo
// history, word wrap, block matching and the scanner state cache. The memo window
// (TZedCustomMemo) derives from it and overrides the view hooks.
#include "htmleditor/memo/ZedAssist.h"
#include "htmleditor/memo/ZedMarkers.h"
#include "htmleditor/memo/ZedMemoStrings.h"
#include "htmleditor/memo/ZedStyler.h"
#include "htmleditor/memo/ZedTypes.h"
#include "htmleditor/memo/ZedUndo.h"

#include <QPointer>
#include <algorithm>
#include <functional>
#include <map>

// Modifier keys as the key operations see them.
enum TShiftStateFlag : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = unsigned;

// Scan results kept for a long line: checkpoints to resume scanning near the visible columns,
// and the state at its end.
struct TZedLineScanCache {
    LineStartState Start;
    std::vector<TZedCheckpoint> Points;
    bool EndValid = false;
    LineStartState End;
};

// A matched block word: no mark when Col is below 0.
struct TZedBlockMark {
    int Line = -1;
    int Col = -1;
    int Length = 0;
    bool Valid() const { return Col >= 0; }
};

class TZedMemoChecker;
class TZedMemoSource;

// The keys that end a word while typing.
enum TWordEndKey { wkEnter, wkTab, wkBlank };

// A text found in a line: its first column and the text.
struct TZedWord {
    int Col = 0;
    QString Text;
};

class TZedMemoModel {
public:
    TZedMemoModel();
    virtual ~TZedMemoModel();
    TZedMemoModel(const TZedMemoModel&) = delete;
    TZedMemoModel& operator=(const TZedMemoModel&) = delete;

    // --- lines ---
    TZedMemoStrings& Lines() { return *m_lines; }
    const TZedMemoStrings& Lines() const { return *m_lines; }
    // The Lines setter: clears the list and adds the lines (trailing blanks removed with
    // TrimTrailingSpaces); keeps the undo history.
    void SetLines(const QStringList& lines);
    void SetLinesText(const QString& text) { SetLines(SplitLines(text)); }
    QString LineText(int i) const { return m_lines->Get(i); }

    // --- caret and view position ---
    int CaretCol() const { return m_caretCol; }
    int CaretLine() const { return m_caretLine; }
    TZedPos Caret() const { return {m_caretCol, m_caretLine}; }
    void SetCaretCol(int col);
    void SetCaretLine(int line);
    // The line is padded to the new column only, not to the one the caret had.
    void SetCaret(TZedPos pos)
    {
        m_caretCol = std::max(0, pos.Col);
        SetCaretLine(pos.Line);
        SetCaretCol(pos.Col);
    }
    int TopLine() const { return m_topLine; }
    int LeftColumn() const { return m_leftColumn; }
    void SetTopLine(int line);
    void SetLeftColumn(int column);
    int VisibleRows() const { return m_visibleRows; }
    int VisibleCols() const { return m_visibleCols; }
    // The view reports how many whole rows and columns its text area shows.
    void SetVisibleSize(int rows, int cols);
    int LongestLine() const { return m_longestLine; }
    void ScrollCaretIntoView();

    // --- selection ---
    TZedPos SelStartPos() const { return m_selStart; }
    TZedPos SelEndPos() const { return m_selEnd; }
    TZedPos Anchor() const { return m_anchor; }
    bool SelectionEmpty() const { return m_selStart == m_selEnd; }
    // The selection in text order.
    void OrderedSelection(TZedPos& from, TZedPos& to) const;
    void SetSelection(TZedPos start, TZedPos end);
    QString SelText() const;
    int SelStart() const;
    int SelLength() const { return SelText().length(); }
    void SetSelStart(int offset);
    void SetSelLength(int length);
    void SelectAll();
    void ClearSelection();
    void ExtendSelection();
    // Moves the caret as a key move does: with shift the selection grows when the caret stands
    // at the anchor, otherwise the selection is cleared.
    void MoveCaretTo(TZedPos pos, bool shift);

    // Offsets count a hard line break as two characters and a wrap break as none.
    int PosToOffset(TZedPos pos) const;
    TZedPos OffsetToPos(int offset) const;

    // --- editing ---
    void InsertText(const QString& text);
    void InsertChar(QChar ch);
    // One character as the user sees it: a single code unit or a surrogate pair.
    void InsertCharacter(const QString& ch);
    void DeleteChar();
    void Backspace();
    void DeleteWordBack();
    void DeleteLine();
    void NewLine();
    void TabKey(TShiftState shift);
    void DeleteSelection();
    void CopyToClipboard();
    void CutToClipboard();
    void PasteFromClipboard();
    // Typing of one character as the keyboard does it (selection replaced with DelErase).
    void TypeChar(QChar ch);
    void TypeCharacter(const QString& ch);
    void MarkLineModified(int line);
    // The caret column one character left or right of col on the line: a surrogate pair (a
    // character made of two code units) is stepped over whole.
    int CharacterLeft(int line, int col) const;
    int CharacterRight(int line, int col) const;
    // A position between the two code units of a character stands before the character: the
    // caret, a selection end or a range never cuts one.
    TZedPos CharacterStart(TZedPos pos) const;

    // --- undo ---
    void Undo();
    void Redo();
    bool CanUndo() const { return m_undo->CanUndo(); }
    bool CanRedo() const { return m_undo->CanRedo(); }
    void ClearUndo() { m_undo->Clear(); }
    int UndoLimit() const { return m_undo->Limit(); }
    void SetUndoLimit(int limit) { m_undo->SetLimit(limit); }
    bool Modified() const { return m_undo->Count() > 0; }
    void SetModified(bool value);
    TZedUndoList& UndoList() { return *m_undo; }
    void UndoChanged();

    // --- word wrap ---
    // While word wrap cuts long lines, Lines() holds rows: a line and the rows that continue it.
    // The positions of the API (caret, selection, ranges, words) count rows, as Lines() shows
    // them (writing through Lines() too: Put, Delete, Insert and SetText work on rows, see
    // TZedMemoStrings); bookmarks, markers, the checker and the undo history count lines. Every edit runs on
    // the unwrapped text (EditScope), where rows and lines are the same, and the text is wrapped
    // again afterwards.
    TZedWordWrap WordWrap() const { return m_wordWrap; }
    void SetWordWrap(TZedWordWrap value);
    int WrapWidth() const;
    // The memo whose word wrap cuts the lines into rows: for a text shared through a memo
    // source the memo attached to it (none: the lines stay whole), else this memo. Every memo
    // on a shared text shows and edits the rows it made.
    const TZedMemoModel* LayoutMemo() const;
    // Whether the lines are cut into rows now (the layout memo wraps and no edit runs).
    bool WrapActive() const;
    // How many lines word wrap has laid out so far (the measure of its work).
    qint64 LinesLaidOut() const { return m_linesLaidOut; }
    // A row position as a line position and back, for the rows the list holds now (the same
    // position when nothing is wrapped). A column beyond the end of a row that another row
    // continues counts as its end; beyond the end of a line's last row it stays beyond.
    TZedPos ToLogical(TZedPos row) const;
    TZedPos ToRow(TZedPos line) const;
    // The number of lines, and the text of a line (its rows joined).
    int LineCount() const;
    QString LogicalLineText(int line) const;
    QStringList LogicalLines() const;
    // The rows of the line that a row belongs to.
    int FirstRowOfLine(int row) const;
    int LastRowOfLine(int row) const;
    // Unwraps the text until the matching ResumeWrap (nested calls count); caret, selection
    // and anchor follow their text.
    void SuspendWrap();
    void ResumeWrap();
    void Wrap();
    void Unwrap();
    void Rewrap();  // keeps the caret on the same text
    // Lays out again only the lines that rows first to last belong to (the other lines keep
    // their rows); caret, selection and anchor keep their text.
    void RewrapLines(int firstRow, int lastRow);

    // --- styler ---
    TZedCustomMemoStyler* SyntaxStyles() const { return m_styler.data(); }
    virtual void SetSyntaxStyles(TZedCustomMemoStyler* styler);
    bool UseStyler() const { return m_useStyler && m_styler; }
    void SetUseStyler(bool value) { m_useStyler = value; Invalidate(); }
    bool CaseSensitive() const { return m_caseSensitive; }
    void SetCaseSensitive(bool value);
    bool UrlAware() const { return m_urlAware; }
    void SetUrlAware(bool value);
    TCharStyle UrlStyle{gfx::clBlue, gfx::clWhite, fsUnderline};
    // The start state of a line for the scanner (cached every 20 lines and for the top line).
    LineStartState StartStateOfLine(int line);
    // Forgets cached scanner states that depend on text from (fromLine, col) on.
    void InvalidateStates(int fromLine, int col = 0);
    // The scan cache of a long line whose start state is the given one (reset when it differs).
    TZedLineScanCache& LineScanCache(int line, const LineStartState& start);
    static constexpr int LongLine = 4096;

    // --- block matching ---
    bool BlockShow() const { return m_blockShow; }
    void SetBlockShow(bool value) { m_blockShow = value; Invalidate(); }
    TZedBlockMark BlockStartMark() const { return m_blockStart; }
    TZedBlockMark BlockEndMark() const { return m_blockEnd; }
    void MatchBlocks();

    // --- active line ---
    int ActiveLine() const { return m_activeLine; }
    virtual void SetActiveLine(int line) { m_activeLine = line; Invalidate(); }
    bool ActiveLineAtCursor() const { return m_activeLineAtCursor; }
    void SetActiveLineAtCursorFlag(bool value) { m_activeLineAtCursor = value; }

    // --- options ---
    int TabSize() const { return m_tabSize; }
    void SetTabSize(int value) { m_tabSize = qMax(1, value); }
    bool AutoExpand = true;
    bool AutoIndent = true;
    bool DelErase = true;
    bool ReadOnly = false;
    bool SmartTabs = false;
    bool TrimTrailingSpaces = false;
    bool EnhancedHomeKey = false;
    int RightMargin() const { return m_rightMargin; }
    void SetRightMargin(int value);
    TZedScrollMode ScrollMode = smAuto;
    TZedScrollBars ScrollBars() const { return m_scrollBars; }
    virtual void SetScrollBars(TZedScrollBars value) { m_scrollBars = value; }
    bool Overwrite() const { return m_overwrite; }
    void SetOverwrite(bool value) { m_overwrite = value; StatusChanged(); }
    // The Insert key: OnOverwriteToggle may refuse.
    void ToggleOverwrite();
    const TIntList& Bookmarks() const { return m_bookmarks; }
    // Sets bookmark index (0 to 9) to a line (-1: none).
    void SetBookmark(int index, int line)
    {
        if (index >= 0 && index < m_bookmarks.size())
            m_bookmarks[index] = line;
    }
    void RestoreBookmarks(const TIntList& marks) { m_bookmarks = marks; }
    // Bookmarks and markers as the undo history keeps them. ApplyMarks puts them as given
    // (an undo or redo goes from other to marks): markers that other has and marks has not go
    // to spare, markers marks has and the list has not come back from spare.
    TZedMarks Marks() const;
    void ApplyMarks(const TZedMarks& marks, const TZedMarks& other, std::vector<std::unique_ptr<TZedMarker>>& spare);

    // --- words ---
    // The word at a cell (bounded by IsWordDelimiter) and the token at a cell (IsTokenDelimiter).
    TZedWord WordAt(TZedPos cell) const;
    TZedWord TokenAt(TZedPos cell) const;
    // Around the caret: the word (IsWordDelimiter), the identifier (bounded by blank, "(" and ")").
    TZedWord WordAroundCaret() const;
    TZedWord IdentifierAroundCaret() const;
    // The word left of the caret (IsWordDelimiter on the left).
    TZedWord WordBeforeCaret() const;
    // Words are taken from the whole line, also where word wrap cut it into rows; their column
    // counts from the start of the row asked about (below 0 when the word begins on an earlier
    // row). The line of a row as one text, and where the row begins in it:
    QString LineOfRow(int row, int& rowStart) const;

    // --- word replacement and checker ---
    TAutoCorrect AutoCorrect;
    std::function<void(const QString& currentWord, QString& newWord)> OnWordComplete;
    TZedMemoChecker* MemoChecker() const { return m_checker; }
    void SetMemoChecker(TZedMemoChecker* checker);
    // Typing Enter, Tab or blank: the word replacement and the checker run on the word the key
    // ends, then the key is handled. A replaced word and the key are one undo step: undo gives
    // back the text as it was before the word was replaced. A replacement (AutoCorrect value,
    // OnWordComplete, a checker's correction) may hold line breaks and tabs: it goes in as
    // InsertText puts text, and the caret stays behind it (on its last line).
    void WordEndKey(TWordEndKey key, TShiftState shift = 0);
    // Replaces the text from..to by another, as one undo step; the caret goes behind the new text.
    void ReplaceRange(TZedPos from, TZedPos to, const QString& text);

    // --- markers ---
    TZedMarkerList& MarkerList() { return m_markerList; }
    const TZedMarkerList& MarkerList() const { return m_markerList; }

    // --- shared text ---
    TZedMemoSource* MemoSource() const { return m_source; }
    // Detaches from the old source and attaches to the new one; without a source the memo
    // returns to its own lines and history.
    void SetMemoSource(TZedMemoSource* source);

    // --- events ---
    std::function<void()> OnChange;
    std::function<void()> OnSelectionChange;
    std::function<void()> OnStatusChange;
    std::function<void()> OnCursorChange;
    std::function<void(bool canUndo, bool canRedo)> OnUndoChange;
    std::function<void(int curYPos)> OnActiveLineChange;
    std::function<void(int curXPos)> OnColumnChange;
    std::function<void(bool& allow)> OnOverwriteToggle;
    std::function<void()> OnTopLeftChanged;

    // --- overridable operations ---
    virtual void SelectionChanged();
    virtual void StatusChanged();
    virtual bool IsWordDelimiter(QChar ch) const;
    virtual bool IsTokenDelimiter(QChar ch) const;
    virtual void CaretMoved();
    virtual bool EditAllowed() const { return true; }
    virtual bool IsUrl(const QString& text) const;
    virtual quint32 GetVersionNr() const { return (1u << 24) | (7u << 16); }
    virtual QString GetVersionString() const;

    // Raises OnChange and recomputes the longest line and the scroll bars (notifications on).
    void LinesChanged();
    bool Notifications() const { return m_notify; }
    void SetNotifications(bool on) { m_notify = on; }

    // --- primitives used by the undo records (no recording, no selection handling) ---
    // They run on the unwrapped text (inside an edit).
    TZedPos RawInsertAt(TZedPos at, const QString& text);
    QString RawDeleteRange(TZedPos from, TZedPos to);
    QString RawTextRange(TZedPos from, TZedPos to) const;
    // Bookmarks and markers follow the text of their lines (line numbers): line breaks
    // inserted at a position move the marks below it down, and those on its line when the
    // breaks went in at the line's start; removed breaks join the marks of the lines after
    // fromLine up to toLine into it and move those below up. Ctrl+Y: MarksLineDeleted.
    void MarksBreaksInserted(TZedPos at, int breaks);
    void MarksBreaksRemoved(int fromLine, int toLine);
    void MarksLineDeleted(int line);
    // Adds or removes blanks at the end of a line so that it is length long, where only
    // trailing blanks differ (nothing for a length below 0).
    void SetLineLength(int line, int length);

    // Called by the line list (indexes count rows).
    void LineListCleared();
    void LineListAdded();
    void LineListInserted(int line);
    void LineListDeleted(int line);
    void LineListChanged(int line);
    void LinesLoaded();
    bool Wrapping() const { return m_wrapping; }

protected:
    friend class TZedMemoStrings;
    friend class TZedUndoList;
    friend class TZedMemoSource;
    friend class TZedMemoChecker;

    // The caret line after the text from `at` to column oldEnd of its line was replaced by text
    // that now ends at `end`; newCol gets the caret column.
    int FollowReplacement(int caretLine, int caretCol, TZedPos at, int oldEnd, TZedPos end, int& newCol) const;

    // One edit on the unwrapped text: from the outermost scope on, rows are lines (SuspendWrap),
    // the bookmarks and markers the next undo record starts from are taken, and the text is
    // wrapped again when it ends. Every editing operation runs in one; they nest.
    class TEditScope {
    public:
        explicit TEditScope(TZedMemoModel& memo);
        ~TEditScope();
        TEditScope(const TEditScope&) = delete;
        TEditScope& operator=(const TEditScope&) = delete;

    private:
        TZedMemoModel& m_memo;
    };

    // The whole text with its line properties, caret, selection, view, bookmarks and markers:
    // an undo that cannot be replayed puts it back.
    struct TTextState {
        QStringList Lines;
        std::vector<std::unique_ptr<TLineProp>> Props;
        TZedPos Caret, SelStart, SelEnd, Anchor;
        int TopLine = 0, LeftColumn = 0;
        TZedMarks Marks;
    };
    TTextState SaveTextState() const;
    void RestoreTextState(TTextState& state);

    // The memo now shows other lines (a memo source was attached or left).
    void LinesRebound();

    // View hooks; the window overrides them.
    virtual void Invalidate() {}
    virtual void InvalidateLines(int /*from*/, int /*to*/) { Invalidate(); }
    virtual void UpdateScrollBars() {}
    virtual void CaretUpdated() {}
    virtual void TopLeftChanged();

    void RecordUndo(std::unique_ptr<TUndo> record);

    void EnsureLine();
    void PadLine(int line, int col);
    // True when the next row continues this one (word wrap): such a row is never padded, since
    // blanks there would land inside the paragraph.
    bool RowContinues(int line) const { return line + 1 < m_lines->Count() && m_lines->IsWrapped(line + 1); }
    // The caret leaves the line of a row: the line loses its trailing blanks, also where they
    // reach over several rows (not recorded).
    void TrimLeavingLine(int row);
    // Whether two rows belong to one line.
    bool SameLine(int rowA, int rowB) const;
    // Whether two row positions are one place of the text (the end of a row and the start of
    // the row that continues it are).
    bool SamePlace(TZedPos a, TZedPos b) const;
    void RecomputeLongestLine();
    void AfterTextChange();
    // The wrap width of the layout memo; 0 when the lines are not cut.
    int LayoutWidth() const;
    // Joins rows first to last (whole lines) and cuts them at the width again (not at all for
    // a width of 0); the number of rows they became.
    int LayOutRows(int first, int last, int width);
    int LineCountOfRows(int first, int last) const;
    // An edit runs on whole lines: UnwrapForEdit joins the rows (taking the lines the last
    // layout remembered for rows unchanged since), LayOutEdited cuts them again, keeping the
    // rows of every line the edit left as it was.
    void UnwrapForEdit();
    void LayOutEdited();
    // The rows as a layout left them, with the same text as whole lines.
    struct TLayoutMemory {
        QStringList Rows;
        std::vector<bool> Continues;  // per row: it continues the row before
        QStringList Lines;
        std::vector<int> FirstRow;  // per line its first row; one more entry: the row count
        int Width = -1;             // the width the rows were cut at (0: not cut)
        // For an edit: per line, whether its rows are the last layout's, unchanged since.
        std::vector<bool> Laid;
    };
    void RememberLayout(const QStringList& lines, int width);
    void PlaceCaret(TZedPos pos);
    void PlainBackspace(bool& joined, bool& moved);
    // Upper-case start and end word; empty when the styler has none.
    bool BlockWords(QString& start, QString& end) const;

    // The memo's own lines and history; a memo source puts its own in their place.
    TZedMemoStrings m_ownLines;
    TZedMemoStrings* m_lines = &m_ownLines;
    int m_caretCol = 0;
    int m_caretLine = 0;
    int m_topLine = 0;
    int m_leftColumn = 0;
    int m_visibleRows = 25;
    int m_visibleCols = 80;
    TZedPos m_selStart, m_selEnd, m_anchor;
    int m_longestLine = 0;
    bool m_overwrite = false;
    bool m_notify = true;
    TZedUndoList m_ownUndo{this};
    TZedUndoList* m_undo = &m_ownUndo;
    TZedMarkerList m_markerList{this};
    TZedMemoChecker* m_checker = nullptr;
    TZedMemoSource* m_source = nullptr;
    TIntList m_bookmarks;
    int m_tabSize = 4;
    int m_rightMargin = 80;
    TZedScrollBars m_scrollBars = ssBoth;
    TZedWordWrap m_wordWrap = wwNone;
    bool m_wrapping = false;
    qint64 m_linesLaidOut = 0;
    TLayoutMemory m_layout;    // as the last layout left the rows
    TLayoutMemory m_editFrom;  // the rows and lines the running edit started from
    // The properties of the rows that continued lines when the edit started, by row.
    std::vector<std::unique_ptr<TLineProp>> m_continuations;
    bool m_wrapSuspended = false;
    int m_wrapSuspensions = 0;
    int m_editDepth = 0;
    bool m_changePending = false;
    int m_suspendedTop = 0, m_suspendedLeft = 0;
    // The bookmarks and markers the next undo record starts from (taken as an edit begins and
    // after each record).
    TZedMarks m_marksBefore;
    // The caret line and its length where the next undo record starts.
    int m_beforeLine = -1;
    int m_beforeLength = 0;
    QPointer<TZedCustomMemoStyler> m_styler;
    bool m_useStyler = true;
    bool m_caseSensitive = false;
    bool m_urlAware = true;
    bool m_blockShow = true;
    TZedBlockMark m_blockStart, m_blockEnd;
    int m_activeLine = -1;
    bool m_activeLineAtCursor = false;
    bool m_destroying = false;
    // Scanner states at line starts: every 20th line, and the top line.
    std::map<int, LineStartState> m_stateCache;
    std::map<int, TZedLineScanCache> m_lineScanCache;
    int m_topStateLine = -1;
    LineStartState m_topState;
};
