/*
 * Text model behind the memo window: it holds the lines (its own list, or a shared source's), the
 * caret, the selection, bookmarks and markers, and changes the text through raw primitives
 * (RawInsertAt, RawDeleteRange) called inside a TEditScope. The outermost scope unwraps the text,
 * snapshots the marks, and lays the text out again when it closes; each step hands an undo record
 * to RecordUndo, which adds the marks before and after it. Under word wrap a line is cut into
 * rows, and every row after the first is flagged Wrapped. ToLogical and ToRow convert positions
 * between rows and lines, and LayOutEdited reuses the remembered rows of lines an edit did not
 * touch. Scanner start states are cached per line for syntax colouring, block words are matched
 * around the caret, and the view is told of changes through virtual hooks such as Invalidate,
 * UpdateScrollBars and CaretUpdated.
 */
#include "htmleditor/memo/ZedMemoModel.h"

#include "htmleditor/memo/ZedChecker.h"
#include "htmleditor/memo/ZedMemoSource.h"
#include "htmleditor/memo/ZedScanner.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <algorithm>

namespace {

// Returns where the trailing run of characters at or below a blank begins, so tabs and control
// characters count as blanks too: "abc  " gives 3, and an all-blank or empty string gives 0.
int TrailingBlankStart(const QString& s)
{
    int n = s.length();
    while (n > 0 && s[n - 1] <= QLatin1Char(' '))
        --n;
    return n;
}

// Whether col lies between the two code units of a surrogate pair.
bool InsidePair(const QString& line, int col)
{
    // Example: in "a" followed by a two-unit character at columns 1 and 2, only column 2 is inside
    // the pair; column 0 and the line's length are never inside one.
    return col > 0 && col < line.length() && line[col - 1].isHighSurrogate() && line[col].isLowSurrogate();
}

// The lengths of the rows word wrap cuts a line into at a width (one row when it fits). Words
// (a word with the one blank after it) go into a row while it stays shorter than the width; a
// first word that does not fit is cut hard at the width, but never between the two code units
// of one character: such a character goes to the next row, or at a width of 1 fills a row.
void RowLengths(const QString& s, int width, std::vector<int>& rows)
{
    rows.clear();
    const int len = s.length();
    int p = 0;
    // Worked example: "ab cd ef" at width 5. The first pass takes "ab " (h becomes 3); "cd " would
    // make 6, which is not below 5, so the row ends at 3. The remaining 5 units no longer exceed
    // the width, so the rows are 3 and 5: "ab " and "cd ef".
    while (len - p > width) {
        int h = 0;
        int q = p;
        while (q < len) {
            int k = q;
            // The scan stops at width units past the row start, so a very long word is not walked
            // to its end on every row.
            while (k < len && k - p <= width && s[k] != QLatin1Char(' '))
                ++k;
            const int tokenEnd = (k < len && s[k] == QLatin1Char(' ')) ? k + 1 : k;
            const int tokLen = tokenEnd - q;
            // A token is taken only while the row stays strictly shorter than the width; tokenEnd
            // > q stops an empty token from looping forever.
            if (h + tokLen < width && tokenEnd > q) {
                h += tokLen;
                q = tokenEnd;
            } else {
                break;
            }
        }
        // No whole word fitted: the row is cut hard at the width, stepping back one unit to keep a
        // surrogate pair together, or forward one when the width is 1 so that each row still makes
        // progress. Both callers pass a positive width here.
        if (h == 0) {
            h = width;
            if (InsidePair(s, p + h))
                h += h > 1 ? -1 : 1;
        }
        rows.push_back(h);
        p += h;
    }
    // Pushes the rest of the text as the last row. For a string that fits, this gives the single
    // row [length], and an empty string gives [0].
    if (p < len || rows.empty())
        rows.push_back(len - p);
}

// Counts the spaces at the start, at most limit of them: "   x" with limit 2 gives 2. Tabs are not
// counted.
int LeadingBlanks(const QString& s, int limit)
{
    int n = 0;
    const int max = std::min<int>(limit, s.length());
    while (n < max && s[n] == QLatin1Char(' '))
        ++n;
    return n;
}

// Line breaks of any kind become CR LF.
QString NormaliseBreaks(const QString& text)
{
    // Text without any break is returned as it is, with no copy.
    if (!text.contains(QLatin1Char('\r')) && !text.contains(QLatin1Char('\n')))
        return text;
    QString r;
    r.reserve(text.size() + 16);
    for (int i = 0; i < text.length(); ++i) {
        const QChar c = text[i];
        // A lone CR, a lone LF and a CR LF pair each become one CR LF: "a\nb\r\nc\r" gives
        // "a\r\nb\r\nc\r\n".
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            r += QStringLiteral("\r\n");
            if (c == QLatin1Char('\r') && i + 1 < text.length() && text[i + 1] == QLatin1Char('\n'))
                ++i;
        } else {
            r += c;
        }
    }
    return r;
}

// Splits at line breaks, keeping a last empty part after a final break.
QStringList SplitKeepEmpty(const QString& text)
{
    // "a\r\nb\r\n" gives ["a", "b", ""] and "" gives [""]. So the number of parts minus one is the
    // number of breaks, which RawInsertAt relies on.
    QStringList parts;
    int start = 0;
    const int n = text.length();
    for (int i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            parts << text.mid(start, i - start);
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    parts << text.mid(start);
    return parts;
}

// Calls move with the line of every set bookmark and of every marker, to change it in place.
template <typename Move>
void ForEachMarkLine(TIntList& bookmarks, TZedMarkers& markers, const Move& move)
{
    // A bookmark slot of -1 is unset and is left alone; every marker is passed, whatever its line.
    for (int& b : bookmarks)
        if (b >= 0)
            move(b);
    for (int i = 0; i < markers.Count(); ++i)
        move(markers.Items(i)->LineNumber);
}

}  // namespace

// There are ten bookmark slots, all unset, and the own list starts with one empty line, so the
// caret has a line from the start.
TZedMemoModel::TZedMemoModel() : m_ownLines(this), m_bookmarks(10, -1)
{
    m_ownLines.RawInsert(0, QString());
}

TZedMemoModel::~TZedMemoModel()
{
    // Set first so that UndoChanged raises no OnUndoChange while the history is being torn down.
    // The checker, the source and the styler are then cleared of their pointers back to this memo.
    m_destroying = true;
    if (m_checker && m_checker->m_memo == this)
        m_checker->m_memo = nullptr;
    if (m_source) {
        // A shared source's undo history drops the records that belong to this memo before the
        // memo is removed from its users.
        m_source->m_undo.Forget(this);
        if (m_source->m_memo == this)
            m_source->AttachMemo(nullptr);
        m_source->m_users.erase(std::remove(m_source->m_users.begin(), m_source->m_users.end(), this),
                                m_source->m_users.end());
    }
    m_ownUndo.Clear(false);
    if (m_styler && m_styler->AllStyles.Memo == this)
        m_styler->AllStyles.Memo = nullptr;
}

// ---------------------------------------------------------------------------------------------
// lines

void TZedMemoModel::SetLines(const QStringList& lines)
{
    // After the new lines are assigned, the selection change is reported and the view repaints.
    // The caret is not touched here.
    m_lines->Assign(lines);
    SelectionChanged();
    Invalidate();
}

// Called after a whole new text has been loaded: it resets the caret, the scroll position, the
// selection and the block marks, and drops every cached scanner state.
void TZedMemoModel::LinesLoaded()
{
    EnsureLine();
    m_caretCol = m_caretLine = 0;
    m_topLine = m_leftColumn = 0;
    m_selStart = m_selEnd = m_anchor = TZedPos{};
    m_blockStart = m_blockEnd = TZedBlockMark{};
    InvalidateStates(-1);
    if (WrapActive())
        Wrap();
    // m_notify is forced on so that the load always raises LinesChanged (scroll range, OnChange,
    // repaint), even when notifications are off; the previous value is restored afterwards.
    const bool notify = m_notify;
    m_notify = true;
    LinesChanged();
    m_notify = notify;
    UpdateScrollBars();
    StatusChanged();
    CaretUpdated();
}

void TZedMemoModel::LineListCleared()
{
    // The list was emptied. The caret and selection go to the origin and every scanner state is
    // dropped.
    m_caretCol = m_caretLine = 0;
    m_selStart = m_selEnd = m_anchor = TZedPos{};
    InvalidateStates(-1);
    LinesChanged();
}

void TZedMemoModel::LineListInserted(int row)
{
    // The new row is a line of its own; put between the rows of a wrapped line, it splits it
    // and the rows after it become a line as well. Bookmarks follow their lines.
    bool split = false;
    // Example: a row is inserted between rows 3 and 4 of one wrapped line. Row 4 loses its Wrapped
    // flag, so rows 0 to 3 stay one line and row 4 onward becomes another. Bookmarks at or below
    // the new line then move down by two.
    if (row + 1 < m_lines->Count() && m_lines->IsWrapped(row + 1)) {
        m_lines->Props(row + 1)->Wrapped = false;
        split = true;
    }
    // The line is computed after the flag is cleared, so it counts the rows as they now are.
    const int line = ToLogical(TZedPos{0, row}).Line;
    for (int& b : m_bookmarks)
        if (b >= line)
            b += split ? 2 : 1;
    // Only the new line and the parts of a line it split are laid out again.
    if (WrapActive())
        RewrapLines(split ? row - 1 : row, split ? row + 1 : row);
    // Re-applies the caret line, so the caret is clamped, snapped and padded against the changed
    // list.
    SetCaretLine(m_caretLine);
    LinesChanged();
}

void TZedMemoModel::LineListDeleted(int row)
{
    // Under word wrap a row that is a piece of a longer line takes only its piece with it, as
    // Put changes only the row's piece; the line and its break stay. (Recorded for undo; the
    // caret stays on its text.)
    if (FirstRowOfLine(row) != LastRowOfLine(row)) {
        // When edits are not allowed, the row is simply kept.
        if (!EditAllowed() || ReadOnly)
            return;
        const TZedPos from = ToLogical(TZedPos{0, row});
        const QString piece = m_lines->Get(row);
        TEditScope scope(*this);
        const TZedPos before = Caret();
        const TZedPos to{from.Col + int(piece.length()), from.Line};
        RawDeleteRange(from, to);
        TZedPos back = before;
        // A caret behind the removed piece moves left by the piece's length, but never before the
        // piece's start. Example: the piece starts at column 8 with length 4 and the caret is at
        // 10; max(8, 6) gives 8.
        if (before.Line == from.Line && before.Col > from.Col)
            back.Col = std::max(from.Col, before.Col - int(piece.length()));
        PlaceCaret(back);
        ClearSelection();
        RecordUndo(std::make_unique<TReplaceUndo>(before, Caret(), from, QString(), piece));
        LinesChanged();
        return;
    }
    // The line of the row goes (recorded for undo); the caret stays on its text.
    const TZedPos old = ToLogical(Caret());
    const int line = ToLogical(TZedPos{0, row}).Line;
    // The caret is moved onto the row because DeleteLine always removes the caret's line; the old
    // position is then mapped back past the removed line.
    m_caretLine = std::clamp(row, 0, m_lines->Count() - 1);
    m_caretCol = 0;
    DeleteLine();
    TZedPos back = old;
    if (old.Line > line)
        --back.Line;
    back.Line = std::clamp(back.Line, 0, LineCount() - 1);
    // When only one line remains, DeleteLine has just emptied it, so column 0 is the only place
    // left.
    if (LineCount() == 1)
        back.Col = 0;
    PlaceCaret(ToRow(back));
}

void TZedMemoModel::LineListChanged(int row)
{
    // Scanner states from this row on are dropped, and under word wrap only this row's line is cut
    // again.
    InvalidateStates(row);
    if (WrapActive())
        RewrapLines(row, row);
    LinesChanged();
}

void TZedMemoModel::LineListAdded()
{
    // Only the appended last line is laid out again.
    if (WrapActive())
        RewrapLines(m_lines->Count() - 1, m_lines->Count() - 1);
    LinesChanged();
}

// Keeps two invariants: there is always at least one line, and the caret line lies inside the
// list.
void TZedMemoModel::EnsureLine()
{
    if (m_lines->Count() == 0)
        m_lines->RawInsert(0, QString());
    if (m_caretLine >= m_lines->Count())
        m_caretLine = m_lines->Count() - 1;
}

// Appends spaces until the line reaches col. Only the states from the old end on are dropped,
// because the text before it is unchanged. This neither notifies anyone nor records undo; the
// calling edit does both.
void TZedMemoModel::PadLine(int line, int col)
{
    if (line < 0 || line >= m_lines->Count())
        return;
    QString& s = m_lines->RawLine(line);
    if (s.length() < col) {
        const int old = s.length();
        s += QString(col - s.length(), QLatin1Char(' '));
        InvalidateStates(line, old);
    }
}

// Called when the caret leaves a line. Example: a line cut into the rows "abc " and "   ". The
// last row becomes "" and the loop goes on, with emptied set; the first row becomes "abc", n is 3,
// and the loop stops.
void TZedMemoModel::TrimLeavingLine(int row)
{
    if (row < 0 || row >= m_lines->Count())
        return;
    // The blanks at the end of the line may fill its last rows: they go row by row from the
    // end (an emptied row stays until the text is wrapped again; the selection keeps its place
    // in the text).
    const int first = FirstRowOfLine(row);
    const int last = LastRowOfLine(row);
    TZedPos sel[3];
    // The selection is saved as line positions only when the line has several rows, since only
    // then can a row be emptied and rows shift.
    if (last > first)
        sel[0] = ToLogical(m_selStart), sel[1] = ToLogical(m_selEnd), sel[2] = ToLogical(m_anchor);
    bool emptied = false;
    for (int r = last; r >= first; --r) {
        QString& s = m_lines->RawLine(r);
        const int n = TrailingBlankStart(s);
        if (n < s.length()) {
            s.truncate(n);
            InvalidateStates(r, n);
            InvalidateLines(r, r);
        }
        if (n > 0)
            break;
        emptied = emptied || r > first;
    }
    if (emptied) {
        m_selStart = ToRow(sel[0]);
        m_selEnd = ToRow(sel[1]);
        m_anchor = ToRow(sel[2]);
    }
}

// The end of one row and the start of its continuation are the same place in the text. Example:
// row 2 has length 5 and row 3 is Wrapped, so (5, 2) and (0, 3) are the same place.
bool TZedMemoModel::SamePlace(TZedPos a, TZedPos b) const
{
    if (a == b)
        return true;
    if (b < a)
        std::swap(a, b);
    return b.Line == a.Line + 1 && b.Col == 0 && m_lines->IsWrapped(b.Line)
           && a.Col == m_lines->Get(a.Line).length();
}

// True when every row after the lower one, up to the higher one, is a continuation, that is, when
// both rows belong to one line. A row is always on the same line as itself.
bool TZedMemoModel::SameLine(int rowA, int rowB) const
{
    const int lo = std::min(rowA, rowB);
    const int hi = std::max(rowA, rowB);
    for (int r = lo + 1; r <= hi; ++r)
        if (!m_lines->IsWrapped(r))
            return false;
    return true;
}

void TZedMemoModel::RecomputeLongestLine()
{
    // Measured in rows, so under word wrap this is the longest row, not the longest line.
    int longest = 0;
    for (const QString& s : m_lines->Strings())
        longest = std::max<int>(longest, s.length());
    m_longestLine = longest;
}

void TZedMemoModel::LinesChanged()
{
    if (!m_notify)
        return;
    // Inside an edit scope, the notice is kept until the outermost scope ends, so OnChange fires
    // once per edit.
    if (m_editDepth > 0) {  // once, when the edit ends
        m_changePending = true;
        return;
    }
    RecomputeLongestLine();
    UpdateScrollBars();
    if (OnChange)
        OnChange();
    Invalidate();
}

void TZedMemoModel::MarkLineModified(int line)
{
    // A row without a properties record gets no mark.
    if (TLineProp* p = m_lines->Props(line))
        p->Modified = true;
}

// ---------------------------------------------------------------------------------------------
// caret and scrolling

void TZedMemoModel::SetCaretCol(int col)
{
    EnsureLine();
    // A negative column goes to the end of the previous row, however negative it is; at the first
    // row it becomes 0. The line being left is trimmed unless both rows belong to one line.
    if (col < 0) {
        if (m_caretLine > 0) {
            if (!SameLine(m_caretLine, m_caretLine - 1))
                TrimLeavingLine(m_caretLine);
            --m_caretLine;
            col = m_lines->Get(m_caretLine).length();
        } else {
            col = 0;
        }
    }
    // A column inside a surrogate pair snaps to the pair's start.
    col = CharacterStart(TZedPos{col, m_caretLine}).Col;
    const int len = m_lines->Get(m_caretLine).length();
    if (col > len) {
        // Beyond the row's end, AutoExpand pads with blanks. A row that continues is never padded,
        // because blanks there would land in the middle of its line; the column is clamped to the
        // row's end instead.
        if (AutoExpand && !RowContinues(m_caretLine))
            PadLine(m_caretLine, col);
        else
            col = len;
    }
    m_caretCol = col;
    // The longest-line value grows so the horizontal range covers the caret. Without wrap, the
    // view scrolls so that the caret sits in the last visible column.
    if (col > m_longestLine) {
        m_longestLine = col;
        if (col > m_leftColumn + m_visibleCols - 1 && !WrapActive()) {
            m_leftColumn = std::max(0, col - m_visibleCols + 1);
            TopLeftChanged();
        }
    }
    ScrollCaretIntoView();
    UpdateScrollBars();
    StatusChanged();
    CaretUpdated();
    CaretMoved();
    if (OnColumnChange)
        OnColumnChange(m_caretCol);
}

void TZedMemoModel::SetCaretLine(int line)
{
    EnsureLine();
    // The current column is kept as the column wanted on the new line; it is then snapped, padded
    // or clamped there.
    line = std::clamp(line, 0, m_lines->Count() - 1);
    if (m_activeLineAtCursor)
        SetActiveLine(line);
    const bool changed = line != m_caretLine;
    // The line being left is trimmed only when the caret moves to another line of the text, not to
    // another row of the same line.
    if (changed && !SameLine(line, m_caretLine))
        TrimLeavingLine(m_caretLine);
    m_caretLine = line;
    int col = CharacterStart(TZedPos{m_caretCol, line}).Col;
    const int len = m_lines->Get(line).length();
    if (col > len) {
        if (AutoExpand && !RowContinues(line))
            PadLine(line, col);
        else
            col = len;
    }
    m_caretCol = col;
    ScrollCaretIntoView();
    UpdateScrollBars();
    StatusChanged();
    CaretUpdated();
    // CaretMoved, and with it block matching and OnCursorChange, runs only when the line really
    // changed; OnActiveLineChange is raised on every call while the active line follows the
    // cursor.
    if (changed)
        CaretMoved();
    if (m_activeLineAtCursor && OnActiveLineChange)
        OnActiveLineChange(line);
}

// The edit primitives use this to place the caret. Unlike SetCaretLine, it trims no line that is
// left, and it always raises CaretMoved.
void TZedMemoModel::PlaceCaret(TZedPos pos)
{
    EnsureLine();
    m_caretLine = std::clamp(pos.Line, 0, m_lines->Count() - 1);
    int col = CharacterStart(TZedPos{std::max(0, pos.Col), m_caretLine}).Col;
    const int len = m_lines->Get(m_caretLine).length();
    if (col > len) {
        if (AutoExpand && !RowContinues(m_caretLine))
            PadLine(m_caretLine, col);
        else
            col = len;
    }
    m_caretCol = col;
    if (m_activeLineAtCursor && m_activeLine != m_caretLine)
        SetActiveLine(m_caretLine);
    ScrollCaretIntoView();
    UpdateScrollBars();
    StatusChanged();
    CaretUpdated();
    CaretMoved();
}

void TZedMemoModel::ScrollCaretIntoView()
{
    // A view not yet sized counts as one row and one column, so the arithmetic below still works.
    const int rows = std::max(1, m_visibleRows);
    const int cols = std::max(1, m_visibleCols);
    bool changed = false;
    if (m_caretCol < m_leftColumn) {
        // Scrolling left leaves two columns visible before the caret.
        m_leftColumn = std::max(0, m_caretCol - 2);
        changed = true;
    }
    if (m_caretCol > m_leftColumn + cols - 1) {
        // In strict mode, without a horizontal scroll bar, the caret is pulled back into the view
        // instead of the view scrolling. Otherwise the view scrolls so that two columns stay free
        // after the caret: with 80 columns and the caret at 100, the left column becomes 23.
        if (ScrollMode == smStrict && m_scrollBars != ssHorizontal && m_scrollBars != ssBoth) {
            m_caretCol = CharacterStart(TZedPos{m_leftColumn + cols - 1, m_caretLine}).Col;
        } else {
            m_leftColumn = std::max(0, m_caretCol - cols + 3);
            changed = true;
        }
    }
    if (m_caretLine < m_topLine) {
        m_topLine = m_caretLine;
        changed = true;
    }
    if (m_caretLine > m_topLine + rows - 1) {
        // The same for rows: strict mode without a vertical bar keeps the caret on the last
        // visible row; otherwise the view scrolls just far enough for the caret to sit on that
        // row.
        if (ScrollMode == smStrict && m_scrollBars != ssVertical && m_scrollBars != ssBoth) {
            m_caretLine = m_topLine + rows - 1;
        } else {
            m_topLine += m_caretLine - (m_topLine + rows - 1);
            changed = true;
        }
    }
    if (changed) {
        TopLeftChanged();
        Invalidate();
    }
}

void TZedMemoModel::SetTopLine(int line)
{
    const int count = m_lines->Count();
    const int rows = std::max(1, m_visibleRows);
    int top = std::max(0, line);
    // A top too near the end is replaced by the row count less half a page. With 100 rows and 20
    // visible, a request of 85 gives 90. With 10 rows and 20 visible, any request gives 0.
    if (top > count - rows)
        top = std::max(0, count - rows / 2);
    if (top != m_topLine) {
        m_topLine = top;
        UpdateScrollBars();
        TopLeftChanged();
        Invalidate();
    }
}

void TZedMemoModel::SetLeftColumn(int column)
{
    // Negative columns become 0, and an unchanged column does nothing.
    column = std::max(0, column);
    if (column == m_leftColumn)
        return;
    m_leftColumn = column;
    UpdateScrollBars();
    Invalidate();
    TopLeftChanged();
}

void TZedMemoModel::TopLeftChanged()
{
    if (OnTopLeftChanged)
        OnTopLeftChanged();
}

void TZedMemoModel::SetVisibleSize(int rows, int cols)
{
    rows = std::max(0, rows);
    cols = std::max(0, cols);
    if (rows == m_visibleRows && cols == m_visibleCols)
        return;
    const bool colsChanged = cols != m_visibleCols;
    m_visibleRows = rows;
    m_visibleCols = cols;
    // Only a change of columns changes the wrap width, so only that rewraps. No rewrap happens
    // mid-edit or when another memo lays out the shared text.
    if (colsChanged && m_wordWrap != wwNone && !m_wrapSuspended && LayoutMemo() == this)
        Rewrap();
    UpdateScrollBars();
    Invalidate();
}

// ---------------------------------------------------------------------------------------------
// selection and offsets

void TZedMemoModel::OrderedSelection(TZedPos& from, TZedPos& to) const
{
    // An edit that leaves the selection where it was (Delete, Backspace through the API, another
    // memo on a shared text) may move a character of two code units under one of its ends:
    // whoever reads the selection gets whole characters.
    from = CharacterStart(m_selStart);
    to = CharacterStart(m_selEnd);
    // Selecting upward leaves the start after the end, so the two are swapped here.
    if (to < from)
        std::swap(from, to);
}

void TZedMemoModel::SetSelection(TZedPos start, TZedPos end)
{
    m_selStart = CharacterStart(start);
    m_selEnd = CharacterStart(end);
    // The anchor goes to the end, so a following shift move extends from the end.
    m_anchor = m_selEnd;
    SelectionChanged();
    Invalidate();
}

QString TZedMemoModel::RawTextRange(TZedPos from, TZedPos to) const
{
    const int count = m_lines->Count();
    if (count == 0 || from.Line >= count || !(from < to))
        return QString();
    // An end beyond the text is clamped to the end of the last row.
    if (to.Line >= count)
        to = TZedPos{int(m_lines->Get(count - 1).length()), count - 1};
    if (from.Line == to.Line) {
        const QString& s = m_lines->Strings()[from.Line];
        const int a = std::min<int>(from.Col, s.length());
        const int b = std::min<int>(to.Col, s.length());
        return b > a ? s.mid(a, b - a) : QString();
    }
    const QString& first = m_lines->Strings()[from.Line];
    QString r = from.Col < first.length() ? first.mid(from.Col) : QString();
    // A continuation row is joined without a break, and each new line adds CR LF. Example: rows
    // "ab", "cd" (Wrapped) and "ef", from (1, 0) to (1, 2), give "bcd\r\ne".
    for (int l = from.Line + 1; l <= to.Line; ++l) {
        if (!m_lines->IsWrapped(l))
            r += QStringLiteral("\r\n");
        const QString& s = m_lines->Strings()[l];
        r += (l == to.Line) ? s.left(to.Col) : s;
    }
    return r;
}

QString TZedMemoModel::SelText() const
{
    TZedPos from, to;
    OrderedSelection(from, to);
    return RawTextRange(from, to);
}

// Converts a position to a character offset, counting each line break as two (CR LF) and each wrap
// joint as nothing. With the rows above, (1, 2) gives 2 + 2 + 2 + 1 = 7. The line and the column
// are clamped into the text.
int TZedMemoModel::PosToOffset(TZedPos pos) const
{
    const int count = m_lines->Count();
    if (count == 0)
        return 0;
    const int line = std::clamp(pos.Line, 0, count - 1);
    int off = 0;
    const QStringList& lines = m_lines->Strings();
    for (int l = 0; l < line; ++l) {
        off += lines[l].length();
        if (!m_lines->IsWrapped(l + 1))
            off += 2;
    }
    return off + std::clamp<int>(pos.Col, 0, lines[line].length());
}

// Maps an offset back to a position. An offset inside a CR LF pair lands at the end of the line,
// an offset at a wrap joint lands at the start of the next row, and an offset past the end is
// clamped to the last row. With the rows above, offset 2 gives (0, 1) and offset 5 gives (2, 1).
TZedPos TZedMemoModel::OffsetToPos(int offset) const
{
    const int count = m_lines->Count();
    if (count == 0 || offset <= 0)
        return {};
    const QStringList& lines = m_lines->Strings();
    int off = offset;
    for (int l = 0; l < count; ++l) {
        const int len = lines[l].length();
        const bool nextWrapped = l + 1 < count && m_lines->IsWrapped(l + 1);
        if (off < len || (off == len && !nextWrapped) || l + 1 == count)
            return CharacterStart(TZedPos{std::min(off, len), l});
        if (nextWrapped) {
            off -= len;
        } else {
            if (off < len + 2)
                return {len, l};
            off -= len + 2;
        }
    }
    return {int(lines[count - 1].length()), count - 1};
}

int TZedMemoModel::SelStart() const
{
    TZedPos from, to;
    OrderedSelection(from, to);
    return PosToOffset(from);
}

void TZedMemoModel::SetSelStart(int offset)
{
    // SetCaretLine snaps and clamps the kept column against the new line, so the column is set
    // again once the line is right. The selection then collapses onto the caret.
    const TZedPos p = OffsetToPos(offset);
    SetCaretCol(p.Col);
    SetCaretLine(p.Line);
    SetCaretCol(p.Col);
    m_selStart = m_selEnd = m_anchor = Caret();
    SelectionChanged();
    Invalidate();
}

void TZedMemoModel::SetSelLength(int length)
{
    TZedPos from, to;
    OrderedSelection(from, to);
    // A negative length counts as 0. The end is found through offsets, so it may cross lines: from
    // offset 10, a length of 5 ends at offset 15.
    const TZedPos end = OffsetToPos(PosToOffset(from) + std::max(0, length));
    m_selStart = from;
    m_selEnd = end;
    PlaceCaret(end);
    m_anchor = Caret();
    SelectionChanged();
    Invalidate();
}

void TZedMemoModel::SelectAll()
{
    EnsureLine();
    const int last = m_lines->Count() - 1;
    m_selStart = TZedPos{};
    // The end is the end of the last row; the anchor goes there as well.
    m_selEnd = TZedPos{int(m_lines->Get(last).length()), last};
    m_anchor = m_selEnd;
    SelectionChanged();
    Invalidate();
}

void TZedMemoModel::ClearSelection()
{
    // The selection change is reported only when there was something selected.
    const bool had = !SelectionEmpty();
    m_selStart = m_selEnd = m_anchor = Caret();
    if (had) {
        SelectionChanged();
        Invalidate();
    }
}

void TZedMemoModel::ExtendSelection()
{
    // selStart stays as the fixed end, and the moving end and the anchor follow the caret.
    m_selEnd = m_anchor = Caret();
    SelectionChanged();
    Invalidate();
}

void TZedMemoModel::MoveCaretTo(TZedPos pos, bool shift)
{
    // Shift extends only when the caret is the selection's moving end. After ClearSelection the
    // anchor sits at the caret, so the first shift move keeps selStart at the old caret and
    // selects from there.
    const bool atAnchor = SamePlace(Caret(), m_anchor);
    // The caret never stands inside a character made of two code units.
    if (pos.Line >= 0 && pos.Line < m_lines->Count() && InsidePair(m_lines->Get(pos.Line), pos.Col))
        --pos.Col;
    if (pos.Line != m_caretLine) {
        // The target column goes with the line, so the new line is padded no further than needed.
        m_caretCol = std::max(0, pos.Col);
        SetCaretLine(pos.Line);
    }
    SetCaretCol(pos.Col);
    if (shift && atAnchor)
        ExtendSelection();
    else
        ClearSelection();
}

// ---------------------------------------------------------------------------------------------
// primitives

TZedPos TZedMemoModel::RawInsertAt(TZedPos at, const QString& rawText)
{
    // Inserts text with no undo and no notification; tabs are expanded, and the line is padded up
    // to the column. It returns the end of the inserted text. Example: "abcdef" with "X\r\nY" at
    // column 3 becomes "abcX" and "Ydef", and the end is column 1 of the next line.
    EnsureLine();
    const QString text = m_lines->ExpandTabs(rawText);
    at.Line = std::clamp(at.Line, 0, m_lines->Count() - 1);
    at.Col = std::max(0, at.Col);
    PadLine(at.Line, at.Col);
    const QStringList parts = SplitKeepEmpty(text);
    QString& line = m_lines->RawLine(at.Line);
    TZedPos end;
    if (parts.size() == 1) {
        line.insert(at.Col, parts[0]);
        end = TZedPos{at.Col + int(parts[0].length()), at.Line};
        InvalidateStates(at.Line, at.Col);
    } else {
        const QString tail = line.mid(at.Col);
        line.truncate(at.Col);
        line += parts[0];
        QStringList rest = parts.mid(1);
        rest.last() += tail;
        m_lines->RawInsertLines(at.Line + 1, rest);
        end = TZedPos{int(parts.last().length()), at.Line + int(parts.size()) - 1};
        InvalidateStates(at.Line, at.Col);
        // Bookmarks and markers move with the lines the breaks pushed down.
        MarksBreaksInserted(at, int(parts.size()) - 1);
    }
    return end;
}

// Removes a range with no undo and no notification, and returns the removed text. The head of the
// first line and the tail of the last line are joined, and the lines between them go.
QString TZedMemoModel::RawDeleteRange(TZedPos from, TZedPos to)
{
    if (to < from)
        std::swap(from, to);
    const int count = m_lines->Count();
    if (count == 0 || from.Line >= count)
        return QString();
    if (to.Line >= count)
        to = TZedPos{int(m_lines->Get(count - 1).length()), count - 1};
    const QString text = RawTextRange(from, to);
    const QString& last = m_lines->Strings()[to.Line];
    const QString tail = to.Col < last.length() ? last.mid(to.Col) : QString();
    // A start beyond the line's end (blanks the caret trimmed since a record was made) keeps
    // the text after it at its column.
    if (to.Line > from.Line)
        PadLine(from.Line, from.Col);
    QString& first = m_lines->RawLine(from.Line);
    if (first.length() > from.Col)
        first.truncate(from.Col);
    first += tail;
    if (to.Line > from.Line)
        m_lines->RawDelete(from.Line + 1, to.Line - from.Line);
    InvalidateStates(from.Line, from.Col);
    // Marks on the joined lines move to the first line, and the marks below move up.
    MarksBreaksRemoved(from.Line, to.Line);
    return text;
}

// ---------------------------------------------------------------------------------------------
// editing

TZedMemoModel::TEditScope::TEditScope(TZedMemoModel& memo) : m_memo(memo)
{
    // Only the outermost scope snapshots the marks, suspends wrap (so edits run on whole lines),
    // and records the caret's line and its length for the first undo record.
    if (m_memo.m_editDepth++ == 0) {
        m_memo.m_marksBefore = m_memo.Marks();
        m_memo.m_changePending = false;
        m_memo.SuspendWrap();
        m_memo.m_beforeLine = m_memo.m_caretLine;
        m_memo.m_beforeLength = m_memo.m_lines->Get(m_memo.m_caretLine).length();
    }
}

TZedMemoModel::TEditScope::~TEditScope()
{
    // Inner scopes only count down; the layout and the deferred LinesChanged come when the
    // outermost scope ends.
    if (--m_memo.m_editDepth > 0)
        return;
    m_memo.ResumeWrap();
    // OnChange and the re-layout come once, for the text as it is shown again.
    if (m_memo.m_changePending) {
        m_memo.m_changePending = false;
        m_memo.LinesChanged();
    }
}

void TZedMemoModel::RecordUndo(std::unique_ptr<TUndo> record)
{
    // Positions are lines: every edit runs on the unwrapped text (TEditScope), so a later
    // change of the wrap width does not move them.
    record->MarksBefore = m_marksBefore;
    record->MarksAfter = Marks();
    m_marksBefore = record->MarksAfter;
    // The length before the step is known only for the line that was measured; any other line gets
    // -1. The measurement then moves on to the caret's current line for the next record.
    record->LengthBefore = record->Before.Line == m_beforeLine ? m_beforeLength : -1;
    if (record->After.Line >= 0 && record->After.Line < m_lines->Count())
        record->LengthAfter = m_lines->Get(record->After.Line).length();
    m_beforeLine = m_caretLine;
    m_beforeLength = m_lines->Get(m_caretLine).length();
    m_undo->Add(std::move(record), *this);
}

TZedMarks TZedMemoModel::Marks() const
{
    // A snapshot of the bookmark lines and of (marker, line) pairs. The pointers identify the
    // markers themselves, so a later apply can move or bring back the very same objects.
    TZedMarks marks;
    marks.Bookmarks = m_bookmarks;
    const TZedMarkers& markers = m_markerList.Markers();
    marks.Markers.reserve(size_t(markers.Count()));
    for (int i = 0; i < markers.Count(); ++i)
        marks.Markers.emplace_back(markers.Items(i), markers.Items(i)->LineNumber);
    return marks;
}

void TZedMemoModel::ApplyMarks(const TZedMarks& marks, const TZedMarks& other,
                               std::vector<std::unique_ptr<TZedMarker>>& spare)
{
    m_bookmarks = marks.Bookmarks;
    auto listed = [](const TZedMarks& m, const TZedMarker* marker) {
        return std::any_of(m.Markers.begin(), m.Markers.end(), [&](const auto& e) { return e.first == marker; });
    };
    auto& items = m_markerList.Markers().RawItems();
    // Markers the edit removed (in the other state only) wait in spare; those it removed when
    // going the other way come back from there. Markers neither state knows stay as they are.
    for (size_t i = 0; i < items.size();) {
        // Example: a line deletion took marker M, so M is listed only in the other state. Undoing
        // applies the before state, which lists M, and M returns from spare; redoing the deletion
        // parks M in spare again.
        if (!listed(marks, items[i].get()) && listed(other, items[i].get())) {
            spare.push_back(std::move(items[i]));
            items.erase(items.begin() + std::ptrdiff_t(i));
        } else {
            ++i;
        }
    }
    std::vector<std::unique_ptr<TZedMarker>> ordered;
    // The markers are rebuilt in the order the state lists them, taken from the list or from spare
    // and given their saved line. A listed marker found in neither place is skipped.
    for (const auto& [marker, line] : marks.Markers) {
        auto take = [&, m = marker](std::vector<std::unique_ptr<TZedMarker>>& from) {
            auto it = std::find_if(from.begin(), from.end(), [m](const auto& p) { return p.get() == m; });
            if (it == from.end())
                return false;
            ordered.push_back(std::move(*it));
            from.erase(it);
            return true;
        };
        if (take(items) || take(spare))
            ordered.back()->LineNumber = line;
    }
    for (auto& m : items)  // markers added since, in their order after the others
        ordered.push_back(std::move(m));
    items = std::move(ordered);
    Invalidate();
}

void TZedMemoModel::MarksBreaksInserted(TZedPos at, int breaks)
{
    // With no breaks, nothing moves.
    if (breaks <= 0)
        return;
    // A mark stays with the start of its line's text: on the line itself it moves only when
    // the whole line moved down (breaks inserted at its start).
    auto follow = [&](int& line) {
        if (line > at.Line || (line == at.Line && at.Col == 0))
            line += breaks;
    };
    ForEachMarkLine(m_bookmarks, m_markerList.Markers(), follow);
}

void TZedMemoModel::MarksBreaksRemoved(int fromLine, int toLine)
{
    // With toLine at or before fromLine, no lines were joined.
    if (toLine <= fromLine)
        return;
    // The lines after fromLine up to toLine were joined into it; the lines below move up.
    auto follow = [&](int& line) {
        if (line > toLine)
            line -= toLine - fromLine;
        else if (line > fromLine)
            line = fromLine;
    };
    ForEachMarkLine(m_bookmarks, m_markerList.Markers(), follow);
}

void TZedMemoModel::SetLineLength(int line, int length)
{
    // Changes only the line's trailing blanks. A length that would cut into the text, or that
    // equals the current length, does nothing. With "ab  ": 3 gives "ab ", 6 gives "ab    ", and 1
    // changes nothing.
    if (length < 0 || line < 0 || line >= m_lines->Count())
        return;
    QString& s = m_lines->RawLine(line);
    int core = s.length();
    while (core > 0 && s[core - 1] == QLatin1Char(' '))
        --core;
    if (length < core || length == s.length())
        return;
    if (length < s.length())
        s.truncate(length);
    else
        s += QString(length - s.length(), QLatin1Char(' '));
    // States are dropped only from the end of the text part, since nothing before it changed.
    InvalidateStates(line, core);
}

void TZedMemoModel::MarksLineDeleted(int line)
{
    // Ctrl+Y: every bookmark on the line or below moves up one line (one on the first line
    // stays); the markers below move up with their lines.
    for (int& b : m_bookmarks)
        if (b > line || (b == line && b > 0))
            --b;
    // Markers from the line after the deleted one are handed to MoveUp.
    if (m_lines->Count() > 0)
        m_markerList.Markers().MoveUp(line + 1);
}

void TZedMemoModel::InsertText(const QString& rawText)
{
    // Without edit permission, or when read only, nothing happens.
    if (!EditAllowed() || ReadOnly)
        return;
    TEditScope scope(*this);
    // A selection is replaced by the typed text; its deletion is recorded as a step of its own.
    if (!SelectionEmpty())
        DeleteSelection();
    EnsureLine();
    // Breaks are normalised and tabs expanded before the insertion, so the record's text is
    // exactly what went into the lines. Text that ends up empty inserts nothing, though a deleted
    // selection stays deleted.
    const QString text = m_lines->ExpandTabs(NormaliseBreaks(rawText));
    if (text.isEmpty())
        return;
    const TZedPos before = Caret();
    const TZedPos end = RawInsertAt(before, text);
    PlaceCaret(end);
    ClearSelection();
    // A record holds where its text starts and ends, not where the caret went: a unit that
    // joined a lone one behind it into a pair left the caret before the pair.
    RecordUndo(std::make_unique<TPasteUndo>(before, end, text));
    LinesChanged();
}

TZedPos TZedMemoModel::CharacterStart(TZedPos pos) const
{
    // Only a column inside a pair changes. Positions outside the text pass through as they are.
    if (pos.Line >= 0 && pos.Line < m_lines->Count() && InsidePair(m_lines->Get(pos.Line), pos.Col))
        --pos.Col;
    return pos;
}

int TZedMemoModel::CharacterLeft(int line, int col) const
{
    const QString s = line >= 0 && line < m_lines->Count() ? m_lines->Get(line) : QString();
    // Steps left over a whole character. On a line whose two-unit character is at columns 1 and 2,
    // column 3 gives 1. The result is not clamped (column 0 gives -1), so callers clamp.
    return InsidePair(s, col - 1) ? col - 2 : col - 1;
}

int TZedMemoModel::CharacterRight(int line, int col) const
{
    const QString s = line >= 0 && line < m_lines->Count() ? m_lines->Get(line) : QString();
    // Steps right over a whole character: on the same line, column 1 gives 3.
    return InsidePair(s, col + 1) ? col + 2 : col + 1;
}

void TZedMemoModel::InsertChar(QChar ch)
{
    InsertCharacter(QString(ch));
}

void TZedMemoModel::InsertCharacter(const QString& ch)
{
    // Inserts one character (one or two units) or a tab at the caret, inserting or overwriting
    // according to the mode, and records it as one step.
    if (!EditAllowed() || ReadOnly || ch.isEmpty())
        return;
    TEditScope scope(*this);
    EnsureLine();
    const TZedPos before = Caret();
    const int cl = m_caretLine;
    const int cc = m_caretCol;
    // The line is padded so that a caret beyond its end types at the caret's column.
    PadLine(cl, cc);
    QString& line = m_lines->RawLine(cl);
    std::unique_ptr<TUndo> record;
    int advance = int(ch.length());
    // A tab always becomes m_tabSize blanks, not the blanks up to the next tab stop, and the caret
    // advances by that count.
    if (ch == QLatin1String("\t")) {
        advance = m_tabSize;
        // In overwrite mode a tab only pads the line out to cover the tab's width. A step is
        // recorded only when padding changed the line; otherwise the caret just moves.
        if (m_overwrite) {
            const QString old = line.mid(cc, m_tabSize);
            PadLine(cl, cc + m_tabSize);
            const QString now = m_lines->Get(cl).mid(cc, m_tabSize);
            if (now != old)
                record = std::make_unique<TOverwriteUndo>(before, before, now, old);
        } else {
            const QString blanks(m_tabSize, QLatin1Char(' '));
            line.insert(cc, blanks);
            record = std::make_unique<TInsertCharUndo>(before, before, blanks);
        }
    } else if (m_overwrite) {
        // the character under the caret goes whole (both units of a pair)
        const int oldLength = cc >= line.length() ? 0 : InsidePair(line, cc + 1) ? 2 : 1;
        const QString old = line.mid(cc, oldLength);
        line.replace(cc, oldLength, ch);
        record = std::make_unique<TOverwriteUndo>(before, before, ch, old);
    } else {
        line.insert(cc, ch);
        record = std::make_unique<TInsertCharUndo>(before, before, ch);
    }
    InvalidateStates(cl, cc);
    PlaceCaret(TZedPos{cc + advance, cl});
    ClearSelection();
    if (record) {
        // After points at the end of the record's text, which for an overwritten tab is the
        // padding, not where the caret went.
        record->After = TZedPos{cc + int(record->Text.length()), cl};  // the text's end (see InsertText)
        RecordUndo(std::move(record));
    }
    LinesChanged();
}

void TZedMemoModel::TypeChar(QChar ch)
{
    TypeCharacter(QString(ch));
}

void TZedMemoModel::TypeCharacter(const QString& ch)
{
    if (ReadOnly || !EditAllowed())
        return;
    TEditScope scope(*this);
    // With DelErase, typing replaces the selection; without it, the character goes in at the caret
    // and the selection is dropped.
    if (DelErase && !SelectionEmpty())
        DeleteSelection();
    InsertCharacter(ch);
    // The typed line is flagged Modified, which the gutter can show.
    MarkLineModified(m_caretLine);
    Invalidate();
}

void TZedMemoModel::DeleteChar()
{
    if (!EditAllowed() || ReadOnly)
        return;
    TEditScope scope(*this);
    EnsureLine();
    const int cl = m_caretLine;
    const int cc = m_caretCol;
    const int len = m_lines->Get(cl).length();
    TZedPos to;
    // Inside the line, the whole character after the caret goes.
    if (cc < len) {
        to = TZedPos{CharacterRight(cl, cc), cl};
    } else if (cl + 1 < m_lines->Count()) {
        // At or beyond the end of the line, the next line joins at the caret's column: "ab" with
        // the caret at 4 becomes "ab  " followed by the next line's text.
        PadLine(cl, cc);  // the next line joins where the caret stands
        to = TZedPos{0, cl + 1};
    } else {
        // At the end of the last line, there is nothing to delete.
        return;
    }
    const TZedPos from = Caret();
    const QString text = RawDeleteRange(from, to);
    if (text.isEmpty())
        return;
    PlaceCaret(from);
    RecordUndo(std::make_unique<TDeleteCharUndo>(from, from, text, false));  // where the text stood (see InsertText)
    LinesChanged();
}

// Deletes the character before the caret, or the break before the line at column 0. joined reports
// a break removal and moved reports that anything was removed; the record goes from the old caret
// to the new one.
void TZedMemoModel::PlainBackspace(bool& joined, bool& moved)
{
    joined = moved = false;
    const int cl = m_caretLine;
    const int cc = m_caretCol;
    if (cc == 0 && cl == 0)
        return;
    TZedPos from;
    const TZedPos to = Caret();
    if (cc > 0) {
        from = TZedPos{std::max(0, CharacterLeft(cl, cc)), cl};
    } else {
        from = TZedPos{int(m_lines->Get(cl - 1).length()), cl - 1};
        joined = true;
    }
    const QString text = RawDeleteRange(from, to);
    if (text.isEmpty()) {
        joined = false;
        return;
    }
    moved = true;
    PlaceCaret(from);
    RecordUndo(std::make_unique<TDeleteCharUndo>(to, from, text, true));  // where the text stood (see InsertText)
}

void TZedMemoModel::Backspace()
{
    if (!EditAllowed() || ReadOnly)
        return;
    TEditScope scope(*this);
    EnsureLine();
    const int cl = m_caretLine;
    const int cc = m_caretCol;
    const QString line = m_lines->Get(cl);
    // SmartTabs applies only when the caret stands in the line's leading blanks. The caret then
    // goes back to the indent of the closest earlier non-blank line that is indented less than the
    // caret. Example: earlier lines "begin" and "    x". From column 6 it goes to 4; from 4, "
    // x" does not count, so it goes to 0. Blank-only lines are skipped.
    if (SmartTabs && cc > 0 && LeadingBlanks(line, cc) >= cc) {
        // Unindent to the indentation of the closest previous line that starts left of the caret.
        int target = 0;
        for (int l = cl - 1; l >= 0; --l) {
            const QString& s = m_lines->Strings()[l];
            const int indent = LeadingBlanks(s, s.length());
            if (indent < s.length() && indent < cc) {
                target = indent;
                break;
            }
        }
        const TZedPos before = Caret();
        const QString text = RawDeleteRange(TZedPos{target, cl}, before);
        PlaceCaret(TZedPos{target, cl});
        if (!text.isEmpty())
            RecordUndo(std::make_unique<TDeleteCharUndo>(before, Caret(), text, true));
        LinesChanged();
        return;
    }
    bool joined, moved;
    PlainBackspace(joined, moved);
    if (moved)
        LinesChanged();
}

void TZedMemoModel::DeleteWordBack()
{
    if (!EditAllowed() || ReadOnly)
        return;
    TEditScope scope(*this);
    EnsureLine();
    bool any = false;
    // Backspaces one character at a time, each with its own undo record. It stops after a join, at
    // column 0, or when a blank is left before the caret. Example: "foo bar|" removes "bar"; "foo
    // |" removes the blank and then "foo".
    for (;;) {
        bool joined, moved;
        PlainBackspace(joined, moved);
        any = any || moved;
        if (!moved || joined || m_caretCol == 0)
            break;
        const QString& s = m_lines->Strings()[m_caretLine];
        if (m_caretCol <= s.length() && s[m_caretCol - 1] == QLatin1Char(' '))
            break;
    }
    if (any)
        LinesChanged();
}

void TZedMemoModel::DeleteLine()
{
    if (!EditAllowed() || ReadOnly)
        return;
    // The line's text is kept for the undo record.
    TEditScope scope(*this);  // the whole line goes, also when word wrap shows it in rows
    EnsureLine();
    const TZedPos before = Caret();
    const int cl = m_caretLine;
    const int count = m_lines->Count();
    const QString text = m_lines->Get(cl);
    // The line's marker goes with it (the undo record keeps it); the marks below keep their lines.
    std::unique_ptr<TZedMarker> removed = m_markerList.Markers().TakeFromLine(cl);
    TDeleteLineUndo::Kind kind;
    TZedPos after;
    // The kind tells undo how to rebuild: the only line is just emptied, and the last line takes
    // the caret to the line above.
    if (count == 1) {
        kind = TDeleteLineUndo::Only;
        m_lines->RawLine(0).clear();
        InvalidateStates(0);
        after = TZedPos{0, 0};
    } else if (cl == count - 1) {
        kind = TDeleteLineUndo::Last;
        m_lines->RawDelete(cl);
        after = TZedPos{0, cl - 1};
    } else {
        // For an inner line, the next line moves up and the caret stays at the same line index.
        kind = TDeleteLineUndo::Inner;
        m_lines->RawDelete(cl);
        after = TZedPos{0, cl};
    }
    // Marks move only when a line was actually removed.
    if (count > 1)
        MarksLineDeleted(cl);
    PlaceCaret(after);
    ClearSelection();
    auto record = std::make_unique<TDeleteLineUndo>(before, Caret(), text, cl, kind);
    // A marker taken off the deleted line is kept by the record, so undo can bring back the same
    // marker.
    if (removed)
        record->Spare.push_back(std::move(removed));
    RecordUndo(std::move(record));
    LinesChanged();
}

void TZedMemoModel::NewLine()
{
    if (!EditAllowed() || ReadOnly)
        return;
    TEditScope scope(*this);
    EnsureLine();
    const TZedPos before = Caret();
    const int cl = m_caretLine;
    const int cc = m_caretCol;
    // The line is padded first, so a caret beyond the end splits at its own column.
    PadLine(cl, cc);
    const QString line = m_lines->Get(cl);
    // With AutoIndent, the new line starts with the current line's leading blanks, but no more of
    // them than the caret's column.
    const QString indent = AutoIndent ? QString(LeadingBlanks(line, cc), QLatin1Char(' ')) : QString();
    QString head = line.left(cc);
    QString tail = line.mid(cc);
    auto record = std::make_unique<TInsertCharUndo>(before, before, QStringLiteral("\r") + indent);
    // Blanks at the end of the head and of the tail, and, with AutoIndent, the tail's leading
    // blanks, are cut off and kept in the record for undo. Example: "    foo  |bar" becomes "
    // foo" and "    bar", with the caret at (4, next line).
    const int headEnd = TrailingBlankStart(head);
    record->HeadTrim = head.mid(headEnd);
    head.truncate(headEnd);
    const int tailEnd = TrailingBlankStart(tail);
    record->TailTrim = tail.mid(tailEnd);
    tail.truncate(tailEnd);
    if (AutoIndent) {
        const int lead = LeadingBlanks(tail, tail.length());
        record->LeadTrim = tail.left(lead);
        tail.remove(0, lead);
    }
    m_lines->RawLine(cl) = head;
    m_lines->RawInsert(cl + 1, indent + tail);
    InvalidateStates(cl);
    // Marks below the break move down, and so does a mark on this line when the break is at column
    // 0.
    MarksBreaksInserted(TZedPos{cc, cl}, 1);
    PlaceCaret(TZedPos{int(indent.length()), cl + 1});
    ClearSelection();
    record->After = Caret();
    RecordUndo(std::move(record));
    LinesChanged();
}

void TZedMemoModel::TabKey(TShiftState shift)
{
    if (!EditAllowed() || ReadOnly)
        return;
    TEditScope scope(*this);
    EnsureLine();
    const int cl = m_caretLine;
    const int cc = m_caretCol;
    // SmartTabs aligns to the next word start on the closest earlier line that reaches past the
    // caret. Example: with "int  value = 1" above, a tab at column 0 inserts 5 blanks. An earlier
    // line with no word start after the caret ends the search, and a plain tab is used.
    if (SmartTabs && m_lines->Count() > 0 && !(shift & (ssShift | ssCtrl))) {
        for (int l = cl - 1; l >= 0; --l) {
            const QString& s = m_lines->Strings()[l];
            // Lines that end at or before the caret's column are passed over.
            if (s.length() <= cc)
                continue;
            int k = cc;
            while (k < s.length() && s[k] != QLatin1Char(' '))
                ++k;
            while (k < s.length() && s[k] == QLatin1Char(' '))
                ++k;
            if (k >= s.length() || k <= cc)
                break;
            const TZedPos before = Caret();
            const QString blanks(k - cc, QLatin1Char(' '));
            PadLine(cl, cc);
            m_lines->RawLine(cl).insert(cc, blanks);
            InvalidateStates(cl);
            PlaceCaret(TZedPos{k, cl});
            ClearSelection();
            RecordUndo(std::make_unique<TInsertCharUndo>(before, Caret(), blanks));
            LinesChanged();
            return;
        }
    }
    // Ctrl+Tab changes nothing, and Shift+Tab only moves the caret left by the tab size, stopping
    // at column 0.
    if (shift & ssCtrl)
        return;
    if (shift & ssShift) {
        MoveCaretTo(TZedPos{std::max(0, cc - m_tabSize), cl}, false);
        return;
    }
    InsertChar(QLatin1Char('\t'));
}

void TZedMemoModel::DeleteSelection()
{
    if (SelectionEmpty() || !EditAllowed() || ReadOnly)
        return;
    TEditScope scope(*this);
    TZedPos from, to;
    OrderedSelection(from, to);
    const int count = m_lines->Count();
    // A selection that starts beyond the text has nothing to delete, so it only collapses onto the
    // caret.
    if (from.Line >= count) {
        m_selStart = m_selEnd = m_anchor = Caret();
        return;
    }
    if (to.Line >= count)
        to = TZedPos{int(m_lines->Get(count - 1).length()), count - 1};
    // Both ends are clamped to their lines, so a selection reaching into blank space deletes only
    // real text.
    from.Col = std::clamp<int>(from.Col, 0, m_lines->Get(from.Line).length());
    to.Col = std::clamp<int>(to.Col, 0, m_lines->Get(to.Line).length());
    const TZedPos before = Caret();
    const QString text = RawDeleteRange(from, to);
    // The blanks left at the join go, but nothing before the selection's start is removed.
    if (TrimTrailingSpaces) {
        QString& s = m_lines->RawLine(from.Line);
        s.truncate(std::max(TrailingBlankStart(s), from.Col));
    }
    PlaceCaret(from);
    ClearSelection();
    // Also a selection of nothing is a step when the caret went to it: undo puts it back.
    if (!text.isEmpty() || before != Caret())
        RecordUndo(std::make_unique<TDeleteBufUndo>(before, Caret(), text, from, to));
    LinesChanged();
}

void TZedMemoModel::CopyToClipboard()
{
    // Copying needs edit permission but works on a read-only memo.
    if (!EditAllowed())
        return;
    if (QClipboard* cb = QGuiApplication::clipboard())
        cb->setText(SelText());
}

void TZedMemoModel::CutToClipboard()
{
    if (!EditAllowed() || ReadOnly)
        return;
    // The copy comes first; the deletion runs in its own scope, and the caret line is then flagged
    // Modified.
    CopyToClipboard();
    TEditScope scope(*this);
    DeleteSelection();
    MarkLineModified(m_caretLine);
}

void TZedMemoModel::PasteFromClipboard()
{
    if (!EditAllowed() || ReadOnly)
        return;
    QClipboard* cb = QGuiApplication::clipboard();
    if (!cb)
        return;
    const QMimeData* mime = cb->mimeData();
    if (!mime || !mime->hasText())
        return;
    // Clipboard breaks of any kind become CR LF before the insertion.
    const QString text = NormaliseBreaks(cb->text());
    if (text.isEmpty())
        return;
    TEditScope scope(*this);
    const int first = std::min(m_caretLine, SelectionEmpty() ? m_caretLine : std::min(m_selStart.Line, m_selEnd.Line));
    InsertText(text);
    for (int l = first; l <= m_caretLine; ++l)
        MarkLineModified(l);
    ClearSelection();
}

void TZedMemoModel::ToggleOverwrite()
{
    bool allow = true;
    // The handler may veto the switch by clearing allow.
    if (OnOverwriteToggle)
        OnOverwriteToggle(allow);
    if (allow)
        SetOverwrite(!m_overwrite);
}

// ---------------------------------------------------------------------------------------------
// undo

void TZedMemoModel::Undo()
{
    m_undo->Undo(*this);
}

void TZedMemoModel::Redo()
{
    m_undo->Redo(*this);
    Invalidate();
}

void TZedMemoModel::SetModified(bool value)
{
    // Only false has an effect: it empties the undo history. true leaves everything as it is.
    if (!value)
        m_undo->Clear();
}

void TZedMemoModel::UndoChanged()
{
    // Nothing is raised while the memo is being destroyed.
    if (!m_destroying && OnUndoChange)
        OnUndoChange(CanUndo(), CanRedo());
}

// ---------------------------------------------------------------------------------------------
// word wrap

int TZedMemoModel::WrapWidth() const
{
    // The wrap width is the visible columns less one, or, for right-margin wrap, the smaller of
    // that and the margin. With 80 columns, a margin of 60 gives 60 and a margin of 100 gives 79.
    const int width = m_visibleCols - 1;
    if (m_wordWrap == wwRightMargin)
        return std::min(width, m_rightMargin);
    return width;
}

void TZedMemoModel::SetWordWrap(TZedWordWrap value)
{
    if (value == m_wordWrap)
        return;
    // When another memo lays out the shared text, only the setting is stored here.
    if (LayoutMemo() != this) {
        // Another memo lays the shared text out; this one's wrap applies once it is attached.
        m_wordWrap = value;
        ClearSelection();
        UpdateScrollBars();
        Invalidate();
        return;
    }
    // The caret is kept as a line position across the unwrap and the new wrap, then mapped onto
    // the new rows.
    const TZedPos caret = ToLogical(Caret());
    Unwrap();
    m_wordWrap = value;
    if (WrapActive())
        Wrap();
    PlaceCaret(ToRow(caret));
    ClearSelection();
    UpdateScrollBars();
    Invalidate();
}

void TZedMemoModel::SetRightMargin(int value)
{
    if (value == m_rightMargin)
        return;
    m_rightMargin = value;
    if (m_wordWrap == wwRightMargin && !m_wrapSuspended && LayoutMemo() == this)
        Rewrap();
    Invalidate();
}

TZedPos TZedMemoModel::ToLogical(TZedPos p) const
{
    const int count = m_lines->Count();
    if (count == 0 || p.Line < 0)
        return p;
    // A row beyond the last one maps to the same distance beyond the last line, so positions past
    // the end keep their offset.
    if (p.Line >= count)  // beyond the last row: as far beyond the last line
        return TZedPos{p.Col, LineCount() - 1 + (p.Line - count + 1)};
    int line = -1;
    for (int r = 0; r <= p.Line; ++r)
        if (r == 0 || !m_lines->IsWrapped(r))
            ++line;
    int col = p.Col;
    if (RowContinues(p.Line))
        col = std::min<int>(col, m_lines->Get(p.Line).length());
    for (int r = p.Line; r > 0 && m_lines->IsWrapped(r); --r)
        col += m_lines->Get(r - 1).length();
    return TZedPos{col, line};
}

TZedPos TZedMemoModel::ToRow(TZedPos p) const
{
    const int count = m_lines->Count();
    if (count == 0 || p.Line < 0)
        return p;
    int line = -1;
    int row = 0;
    for (; row < count; ++row) {
        if (row == 0 || !m_lines->IsWrapped(row))
            ++line;
        if (line == p.Line)
            break;
    }
    // A line beyond the text maps to the same distance beyond the last row.
    if (row == count)  // beyond the last line: as far beyond the last row
        return TZedPos{p.Col, count - 1 + (p.Line - line)};
    // A position at a wrap break stands at the start of the next row.
    int col = p.Col;
    // A column at a wrap break, or beyond it, goes on to the next row. With the rows above, (2, 0)
    // gives (0, 1) and (3, 0) gives (1, 1).
    while (RowContinues(row) && col >= m_lines->Get(row).length()) {
        col -= m_lines->Get(row).length();
        ++row;
    }
    return TZedPos{col, row};
}

int TZedMemoModel::LineCount() const
{
    // Counts the rows that start a line, walking every row.
    int lines = 0;
    for (int r = 0; r < m_lines->Count(); ++r)
        if (r == 0 || !m_lines->IsWrapped(r))
            ++lines;
    return lines;
}

QString TZedMemoModel::LogicalLineText(int line) const
{
    // A line beyond the text gives an empty string.
    const TZedPos first = ToRow(TZedPos{0, line});
    if (first.Line < 0 || first.Line >= m_lines->Count())
        return QString();
    QString text = m_lines->Get(first.Line);
    for (int r = first.Line + 1; r < m_lines->Count() && m_lines->IsWrapped(r); ++r)
        text += m_lines->Get(r);
    return text;
}

QStringList TZedMemoModel::LogicalLines() const
{
    QStringList lines;
    const QStringList& rows = m_lines->Strings();
    for (int r = 0; r < rows.size(); ++r) {
        // Each continuation row is appended to the line before it.
        if (r > 0 && m_lines->IsWrapped(r) && !lines.isEmpty())
            lines.last() += rows[r];
        else
            lines << rows[r];
    }
    return lines;
}

int TZedMemoModel::FirstRowOfLine(int row) const
{
    // Walks back over the continuation rows to the row that starts the line.
    while (row > 0 && m_lines->IsWrapped(row))
        --row;
    return row;
}

int TZedMemoModel::LastRowOfLine(int row) const
{
    // Walks forward while the row continues onto the next one.
    while (RowContinues(row))
        ++row;
    return row;
}

void TZedMemoModel::SuspendWrap()
{
    // A memo without word wrap unwraps too when it shares its text: another memo may have cut
    // it into rows.
    if (m_wrapSuspensions++ > 0 || (m_wordWrap == wwNone && !m_source))
        return;
    // Marked before the text is unwrapped: a scroll bar that comes or goes with it changes the
    // width, and the edit must not be wrapped again halfway (ResumeWrap wraps at the new width).
    m_wrapSuspended = true;
    // The view and every position are saved as line positions before the unwrap and restored after
    // it, since rows and lines are now the same.
    m_suspendedTop = m_topLine;
    m_suspendedLeft = m_leftColumn;
    const TZedPos caret = ToLogical(Caret());
    const TZedPos selA = ToLogical(m_selStart);
    const TZedPos selB = ToLogical(m_selEnd);
    const TZedPos anchor = ToLogical(m_anchor);
    UnwrapForEdit();
    m_caretLine = caret.Line;
    m_caretCol = caret.Col;
    m_selStart = selA;
    m_selEnd = selB;
    m_anchor = anchor;
}

void TZedMemoModel::ResumeWrap()
{
    // Only the resume that ends the last suspension lays out again; a suspension that did nothing
    // (no wrap and no source) leaves m_wrapSuspended false and returns here.
    if (m_wrapSuspensions == 0 || --m_wrapSuspensions > 0 || !m_wrapSuspended)
        return;
    m_wrapSuspended = false;
    // The view scrolled on the unwrapped text meanwhile: it starts from where it was and
    // follows the caret on the rows.
    const TZedPos caret = Caret();
    const TZedPos selA = m_selStart;
    const TZedPos selB = m_selEnd;
    const TZedPos anchor = m_anchor;
    // The edited lines are cut again, reusing the rows of the lines that were not touched; the
    // positions then go back onto rows.
    LayOutEdited();
    const TZedPos c = ToRow(caret);
    m_caretLine = c.Line;
    m_caretCol = c.Col;
    m_selStart = ToRow(selA);
    m_selEnd = ToRow(selB);
    m_anchor = ToRow(anchor);
    m_leftColumn = m_suspendedLeft;
    // The saved top is clamped to the new row count before the caret is scrolled into view.
    m_topLine = std::clamp(m_suspendedTop, 0, std::max(0, m_lines->Count() - 1));
    ScrollCaretIntoView();
    UpdateScrollBars();
    Invalidate();
}

namespace {

// Whether two strings are the same object's text (not merely equal): the layout memory holds
// its strings, so an untouched row or line keeps its data and a changed one gets new data.
bool SameString(const QString& a, const QString& b)
{
    // Qt strings share their data when copied, so an unchanged string keeps its data address, and
    // a changed one is given new data on its first write.
    return a.size() == b.size() && a.constData() == b.constData();
}

}  // namespace

void TZedMemoModel::RememberLayout(const QStringList& lines, int width)
{
    // Remembers the rows, their lines and the width. For each row it records whether it continues
    // a line, and for each line its first row, plus one entry at the end for the row count.
    // Example: rows "ab", "cd" (Wrapped) and "ef" give Continues [false, true, false] and FirstRow
    // [0, 2, 3].
    TLayoutMemory& m = m_layout;
    m.Rows = m_lines->Strings();
    m.Lines = lines;
    m.Width = width;
    m.Continues.assign(size_t(m.Rows.size()), false);
    m.FirstRow.clear();
    m.FirstRow.reserve(size_t(lines.size()) + 1);
    for (int r = 0; r < m.Rows.size(); ++r) {
        const bool continues = r > 0 && m_lines->IsWrapped(r);
        m.Continues[size_t(r)] = continues;
        if (!continues)
            m.FirstRow.push_back(r);
    }
    m.FirstRow.push_back(int(m.Rows.size()));
    // If the rows do not make exactly the given lines, the memory is emptied, so nothing is reused
    // from it later.
    if (m.FirstRow.size() != size_t(lines.size()) + 1)
        m = TLayoutMemory{};  // the rows are not these lines: nothing to go by
}

void TZedMemoModel::UnwrapForEdit()
{
    auto& rows = m_lines->RawLines();
    auto& props = m_lines->RawProps();
    const int count = int(rows.size());
    const TLayoutMemory& mem = m_layout;
    const int memCount = int(mem.Rows.size());
    // The rows the last layout made and nothing changed since, from the start and from the end:
    // their lines are taken as they were, the others are joined again.
    auto sameRow = [&](int r, int m) {
        // A row matches when it is the same string object and has the same continuation flag as
        // the remembered row at that place.
        return SameString(rows[r], mem.Rows[m]) && (r > 0 && props[size_t(r)] && props[size_t(r)]->Wrapped) == mem.Continues[size_t(m)];
    };
    int prefix = 0;
    // The rows that still match the memory are counted from the start and from the end; only lines
    // that fall wholly inside these runs can take their remembered text.
    while (prefix < std::min(count, memCount) && sameRow(prefix, prefix))
        ++prefix;
    int suffix = 0;
    while (suffix < std::min(count, memCount) - prefix && sameRow(count - 1 - suffix, memCount - 1 - suffix))
        ++suffix;
    TLayoutMemory& from = m_editFrom;
    from.Rows = rows;
    from.Continues.assign(size_t(count), false);
    from.FirstRow.clear();
    from.Laid.clear();
    // A width of -1 marks an empty memory, so LayOutEdited reuses nothing from it.
    from.Width = mem.FirstRow.empty() ? -1 : mem.Width;
    m_continuations.clear();
    m_continuations.resize(size_t(count));
    QStringList lines;
    lines.reserve(count);
    std::vector<std::unique_ptr<TLineProp>> lineProps;
    lineProps.reserve(size_t(count));
    for (int a = 0; a < count;) {
        int b = a;
        while (b + 1 < count && props[size_t(b + 1)] && props[size_t(b + 1)]->Wrapped)
            ++b;
        from.FirstRow.push_back(a);
        // The line of the memory with these very rows, if any.
        int line = -1;
        if (b < prefix || a >= count - suffix) {
            // In the leading run a row has the memory's index; in the trailing run the index is
            // shifted by the difference in row counts.
            const int m = b < prefix ? a : a - count + memCount;
            auto it = std::lower_bound(mem.FirstRow.begin(), mem.FirstRow.end(), m);
            // The memory's line must start at this row and end exactly where this line's rows end.
            // Otherwise the rows were cut differently, and the rows are joined again.
            if (it != mem.FirstRow.end() && *it == m && it + 1 != mem.FirstRow.end() && *(it + 1) == m + (b - a) + 1)
                line = int(it - mem.FirstRow.begin());
        }
        from.Laid.push_back(line >= 0);
        if (line >= 0) {
            // The remembered line string is taken as it is, keeping its data, so LayOutEdited can
            // tell later that the edit did not touch it.
            lines.append(mem.Lines[line]);
        } else {
            QString joined = rows[a];
            for (int r = a + 1; r <= b; ++r)
                joined += rows[r];
            lines.append(joined);
        }
        lineProps.push_back(std::move(props[size_t(a)]));
        for (int r = a + 1; r <= b; ++r) {
            from.Continues[size_t(r)] = true;
            // A continuation's modified mark goes to its line; the row's properties wait for the
            // line's rows to be used again.
            if (props[size_t(r)]->Modified) {
                if (!lineProps.back())
                    lineProps.back() = std::make_unique<TLineProp>();
                lineProps.back()->Modified = true;
            }
            // The properties of continuation rows are parked by their old row index, so
            // LayOutEdited can give them back when it reuses those rows.
            m_continuations[size_t(r)] = std::move(props[size_t(r)]);
        }
        a = b + 1;
    }
    from.FirstRow.push_back(count);
    from.Lines = lines;
    // When the row count changed, line indices shifted, so every cached scanner state is dropped.
    if (count != int(lines.size()))
        InvalidateStates(-1);
    rows = std::move(lines);
    props = std::move(lineProps);
}

void TZedMemoModel::LayOutEdited()
{
    auto& lines = m_lines->RawLines();
    auto& props = m_lines->RawProps();
    const int width = LayoutWidth();
    const TLayoutMemory& from = m_editFrom;
    const int count = int(lines.size());
    const int oldCount = int(from.Lines.size());
    // With no width, the lines stay as they are, and the memory records them with width 0.
    if (width <= 0) {  // nothing cuts the lines (another memo lays out a shared text, or none)
        m_continuations.clear();
        m_editFrom = TLayoutMemory{};
        RememberLayout(lines, 0);
        return;
    }
    // The lines the edit left as they were keep their rows, when the last layout made these at
    // this width and nothing changed them since; the others are cut again.
    const bool sameWidth = from.Width == width && from.FirstRow.size() == size_t(oldCount) + 1
                           && from.Laid.size() == size_t(oldCount);
    int prefix = 0;
    while (sameWidth && prefix < std::min(count, oldCount) && SameString(lines[prefix], from.Lines[prefix]))
        ++prefix;
    int suffix = 0;
    while (sameWidth && suffix < std::min(count, oldCount) - prefix
           && SameString(lines[count - 1 - suffix], from.Lines[oldCount - 1 - suffix]))
        ++suffix;
    // Old rows fit when the line was found laid out, when every row after the first is non-empty
    // and no row is longer than max(width, 2), when they add up to the line's length, and when a
    // single row still fits. Example: at width 10, an old single row of 12 is cut again.
    auto rowsFit = [&](int line) {
        if (!from.Laid[size_t(line)])
            return false;
        const int first = from.FirstRow[size_t(line)];
        const int end = from.FirstRow[size_t(line) + 1];
        qsizetype total = 0;
        for (int r = first; r < end; ++r) {
            const qsizetype n = from.Rows[r].size();
            if ((r > first && n == 0) || n > std::max(width, 2))
                return false;
            total += n;
        }
        return total == from.Lines[line].size() && (end - first > 1 || total <= width);
    };
    m_wrapping = true;
    QStringList rows;
    rows.reserve(count);
    std::vector<std::unique_ptr<TLineProp>> rowProps;
    rowProps.reserve(size_t(count));
    std::vector<int> lengths;
    // A continuation takes the parked properties of its old row if there are any, or a new record
    // otherwise; either way it is flagged Wrapped.
    auto continuation = [&](int oldRow) {
        std::unique_ptr<TLineProp> p;
        if (oldRow >= 0 && size_t(oldRow) < m_continuations.size())
            p = std::move(m_continuations[size_t(oldRow)]);
        if (!p)
            p = std::make_unique<TLineProp>();
        p->Wrapped = true;
        return p;
    };
    for (int i = 0; i < count; ++i) {
        // Lines in the leading run keep their index, lines in the trailing run are shifted by the
        // count difference, and the rest (-1) are cut again.
        const int old = i < prefix ? i : i >= count - suffix ? i - count + oldCount : -1;
        if (old >= 0 && rowsFit(old)) {
            const int first = from.FirstRow[size_t(old)];
            const int end = from.FirstRow[size_t(old) + 1];
            rows.append(from.Rows[first]);
            rowProps.push_back(std::move(props[size_t(i)]));
            for (int r = first + 1; r < end; ++r) {
                rows.append(from.Rows[r]);
                rowProps.push_back(continuation(r));
            }
            continue;
        }
        // Counts the lines that are actually cut again.
        ++m_linesLaidOut;
        const QString& s = lines[i];
        if (s.length() <= width) {
            rows.append(s);
            rowProps.push_back(std::move(props[size_t(i)]));
            continue;
        }
        RowLengths(s, width, lengths);
        int p = 0;
        for (size_t k = 0; k < lengths.size(); ++k) {
            rows.append(s.mid(p, lengths[k]));
            p += lengths[k];
            rowProps.push_back(k == 0 ? std::move(props[size_t(i)]) : continuation(-1));
        }
    }
    m_wrapping = false;
    m_continuations.clear();
    m_editFrom = TLayoutMemory{};
    // A copy of the whole lines is kept before the list becomes rows, for the layout memory.
    const QStringList whole = lines;
    if (rows.size() != count)
        InvalidateStates(-1);
    lines = std::move(rows);
    props = std::move(rowProps);
    RememberLayout(whole, width);
}

// The properties are copied deeply, so later edits cannot change the saved state. Markers are
// saved by identity together with their lines.
TZedMemoModel::TTextState TZedMemoModel::SaveTextState() const
{
    TTextState state;
    state.Lines = m_lines->Strings();
    const auto& props = m_lines->RawPropsConst();
    state.Props.reserve(props.size());
    for (const auto& p : props)
        state.Props.push_back(p ? std::make_unique<TLineProp>(*p) : nullptr);
    state.Caret = Caret();
    state.SelStart = m_selStart;
    state.SelEnd = m_selEnd;
    state.Anchor = m_anchor;
    state.TopLine = m_topLine;
    state.LeftColumn = m_leftColumn;
    state.Marks = Marks();
    return state;
}

void TZedMemoModel::RestoreTextState(TTextState& state)
{
    m_lines->RawLines() = state.Lines;
    // The saved properties are moved out, so a state is restored only once.
    m_lines->RawProps() = std::move(state.Props);
    m_caretLine = state.Caret.Line;
    m_caretCol = state.Caret.Col;
    m_selStart = state.SelStart;
    m_selEnd = state.SelEnd;
    m_anchor = state.Anchor;
    m_topLine = state.TopLine;
    m_leftColumn = state.LeftColumn;
    // Bookmarks and markers: a step refused halfway moved them with the lines it changed.
    m_bookmarks = state.Marks.Bookmarks;
    TZedMarkers& markers = m_markerList.Markers();
    // Only markers still in the list get their saved line back; the others are passed over.
    for (const auto& [marker, line] : state.Marks.Markers)
        for (int i = 0; i < markers.Count(); ++i)
            if (markers.Items(i) == marker)
                marker->LineNumber = line;
    InvalidateStates(-1);
    RecomputeLongestLine();
    Invalidate();
}

void TZedMemoModel::Unwrap()
{
    auto& lines = m_lines->RawLines();
    auto& props = m_lines->RawProps();
    bool any = false;
    // Returns at once when no row after the first is a continuation.
    for (size_t i = 1; i < props.size() && !any; ++i)
        any = props[i] && props[i]->Wrapped;
    if (!any)
        return;
    QStringList out;
    std::vector<std::unique_ptr<TLineProp>> outProps;
    out.reserve(lines.size());
    outProps.reserve(props.size());
    for (int i = 0; i < lines.size(); ++i) {
        // Each continuation row is appended to its line, and its Modified flag goes to the line's
        // properties.
        if (i > 0 && props[size_t(i)] && props[size_t(i)]->Wrapped && !out.isEmpty()) {
            out.last() += lines[i];
            if (props[size_t(i)]->Modified) {
                if (!outProps.back())
                    outProps.back() = std::make_unique<TLineProp>();
                outProps.back()->Modified = true;
            }
            continue;
        }
        out.append(lines[i]);
        outProps.push_back(std::move(props[size_t(i)]));
    }
    lines = std::move(out);
    props = std::move(outProps);
    InvalidateStates(-1);
}

void TZedMemoModel::Wrap()
{
    // With no width or no lines, there is nothing to cut.
    const int width = LayoutWidth();
    if (width <= 0 || m_lines->Count() == 0)
        return;
    m_linesLaidOut += m_lines->Count();
    const QStringList whole = m_lines->Strings();
    bool any = false;
    for (const QString& s : whole)
        if (s.length() > width) {
            any = true;
            break;
        }
    // The rows are rebuilt only when some line is longer than the width; either way the layout is
    // remembered.
    if (any)
        LayOutRows(0, m_lines->Count() - 1, width);
    RememberLayout(whole, width);
}

// 0 means no cutting, either because there is no layout memo or because its wrap is off. Otherwise
// the layout memo's width applies, so a shared text is cut at one width.
int TZedMemoModel::LayoutWidth() const
{
    const TZedMemoModel* layout = LayoutMemo();
    if (!layout || layout->m_wordWrap == wwNone)
        return 0;
    return layout->WrapWidth();
}


// Joins rows first to last back into lines, cuts them at the width, puts the new rows in place of
// the old ones, and returns how many rows it made.
int TZedMemoModel::LayOutRows(int first, int last, int width)
{
    auto& lines = m_lines->RawLines();
    auto& props = m_lines->RawProps();
    // The rows' lines, joined again (a continuation's modified mark goes to its line) ...
    QStringList joined;
    std::vector<std::unique_ptr<TLineProp>> joinedProps;
    for (int r = first; r <= last; ++r) {
        TLineProp* p = props[size_t(r)].get();
        if (r > first && p && p->Wrapped) {
            joined.last() += lines[r];
            if (p->Modified) {
                if (!joinedProps.back())
                    joinedProps.back() = std::make_unique<TLineProp>();
                joinedProps.back()->Modified = true;
            }
            continue;
        }
        joined.append(lines[r]);
        joinedProps.push_back(std::move(props[size_t(r)]));
    }
    // ... and cut at the width.
    m_wrapping = true;
    QStringList rows;
    std::vector<std::unique_ptr<TLineProp>> rowProps;
    rows.reserve(joined.size());
    std::vector<int> lengths;
    for (int i = 0; i < joined.size(); ++i) {
        const QString& s = joined[i];
        if (width <= 0 || s.length() <= width) {
            rows.append(s);
            rowProps.push_back(std::move(joinedProps[size_t(i)]));
            continue;
        }
        RowLengths(s, width, lengths);
        int p = 0;
        for (size_t k = 0; k < lengths.size(); ++k) {
            rows.append(s.mid(p, lengths[k]));
            p += lengths[k];
            if (k == 0) {
                rowProps.push_back(std::move(joinedProps[size_t(i)]));
            } else {
                auto prop = std::make_unique<TLineProp>();
                prop->Wrapped = true;
                rowProps.push_back(std::move(prop));
            }
        }
    }
    m_wrapping = false;
    const int old = last - first + 1;
    const int made = int(rows.size());
    // For the whole list, the rows are simply swapped in; otherwise the rows after the range move
    // once, and the new rows fill the range.
    if (first == 0 && last + 1 == lines.size()) {
        lines = std::move(rows);
        props = std::move(rowProps);
        InvalidateStates(-1);
    } else {
        // The rows after the lines move once, by the difference.
        if (made > old) {
            // Example: three old rows become four. One empty slot is opened after the range, and
            // the four new rows then overwrite the range's slots.
            lines.insert(first + old, made - old, QString());
            std::vector<std::unique_ptr<TLineProp>> room(size_t(made - old));
            props.insert(props.begin() + first + old, std::make_move_iterator(room.begin()), std::make_move_iterator(room.end()));
        } else if (made < old) {
            lines.remove(first + made, old - made);
            props.erase(props.begin() + first + made, props.begin() + first + old);
        }
        std::move(rowProps.begin(), rowProps.end(), props.begin() + first);
        for (int i = 0; i < made; ++i)
            lines[first + i] = rows[i];
        // States from the first rewrapped row on are dropped.
        InvalidateStates(first);
    }
    return made;
}

void TZedMemoModel::Rewrap()
{
    // The caret, the selection and the anchor are carried over the full unwrap and wrap as line
    // positions.
    const TZedPos caret = ToLogical(Caret());
    const TZedPos selA = ToLogical(m_selStart);
    const TZedPos selB = ToLogical(m_selEnd);
    const TZedPos anchor = ToLogical(m_anchor);
    const int oldCount = m_lines->Count();
    const int top = m_topLine;
    Unwrap();
    Wrap();
    m_selStart = ToRow(selA);
    m_selEnd = ToRow(selB);
    m_anchor = ToRow(anchor);
    const TZedPos c = ToRow(caret);
    m_caretLine = c.Line;
    m_caretCol = c.Col;
    // The top row is kept only when the row count did not change; otherwise the caret scrolls into
    // view on a later call.
    if (m_lines->Count() == oldCount)
        m_topLine = std::min(top, std::max(0, m_lines->Count() - 1));
    UpdateScrollBars();
    Invalidate();
}

void TZedMemoModel::RewrapLines(int firstRow, int lastRow)
{
    const int count = m_lines->Count();
    const int width = LayoutWidth();
    if (count == 0 || width <= 0)
        return;
    // The range grows to whole lines, from the first row of the first line to the last row of the
    // last one.
    const int first = FirstRowOfLine(std::clamp(firstRow, 0, count - 1));
    const int last = LastRowOfLine(std::clamp(lastRow, 0, count - 1));
    m_linesLaidOut += LineCountOfRows(first, last);
    // Caret, selection and anchor keep their text: inside the lines as (line of the block,
    // column in the line), below them as rows after the block.
    struct TKept {
        TZedPos Pos;
        int Where;  // -1 above the lines, 0 in them, 1 below
    };
    // Positions inside the lines become (index of the line within the block, column in that line).
    // Positions below the block become rows counted from its end, so they follow by the change in
    // row count.
    auto keep = [&](TZedPos p) {
        if (p.Line < first)
            return TKept{p, -1};
        if (p.Line > last)
            return TKept{TZedPos{p.Col, p.Line - last}, 1};
        int line = 0;
        for (int r = first + 1; r <= p.Line; ++r)
            if (!m_lines->IsWrapped(r))
                ++line;
        int col = p.Col;
        if (RowContinues(p.Line))
            col = std::min<int>(col, m_lines->Get(p.Line).length());
        for (int r = p.Line; r > first && m_lines->IsWrapped(r); --r)
            col += m_lines->Get(r - 1).length();
        return TKept{TZedPos{col, line}, 0};
    };
    const TKept kept[4] = {keep(Caret()), keep(m_selStart), keep(m_selEnd), keep(m_anchor)};
    // The block's new last row, from the number of rows that LayOutRows made.
    const int newLast = first + LayOutRows(first, last, width) - 1;
    auto place = [&](const TKept& k) {
        if (k.Where < 0)
            return k.Pos;
        if (k.Where > 0)
            return TZedPos{k.Pos.Col, newLast + k.Pos.Line};
        int row = first;
        // Walks the rows, counting the starts of lines, until the kept line is reached, without
        // going past the new block. The column then runs on through continuation rows, as in
        // ToRow.
        for (int line = 0; line < k.Pos.Line && row < newLast;) {
            ++row;
            if (!m_lines->IsWrapped(row))
                ++line;
        }
        int col = k.Pos.Col;
        while (RowContinues(row) && col >= m_lines->Get(row).length()) {
            col -= m_lines->Get(row).length();
            ++row;
        }
        return TZedPos{col, row};
    };
    const TZedPos caret = place(kept[0]);
    m_caretLine = caret.Line;
    m_caretCol = caret.Col;
    m_selStart = place(kept[1]);
    m_selEnd = place(kept[2]);
    m_anchor = place(kept[3]);
    // The top row is clamped in case the block lost rows at the end of the text.
    m_topLine = std::min(m_topLine, std::max(0, m_lines->Count() - 1));
    UpdateScrollBars();
    Invalidate();
}

int TZedMemoModel::LineCountOfRows(int first, int last) const
{
    int lines = 0;
    // The first row always counts as one line, even if it is a continuation.
    for (int r = first; r <= last; ++r)
        if (r == first || !m_lines->IsWrapped(r))
            ++lines;
    return lines;
}

const TZedMemoModel* TZedMemoModel::LayoutMemo() const
{
    // With a source, the source decides which memo lays the text out; LayoutWidth handles the case
    // where there is none.
    return m_source ? m_source->AttachedMemo() : this;
}

bool TZedMemoModel::WrapActive() const
{
    // Wrap counts as active only when a width is set and no edit has suspended it.
    return !m_wrapSuspended && LayoutWidth() > 0;
}

// ---------------------------------------------------------------------------------------------
// styler, scanner states, block matching

void TZedMemoModel::SetSyntaxStyles(TZedCustomMemoStyler* styler)
{
    // The previous styler is released only if it still points at this memo.
    if (m_styler && m_styler->AllStyles.Memo == this)
        m_styler->AllStyles.Memo = nullptr;
    m_styler = styler;
    m_useStyler = styler != nullptr;
    if (styler) {
        styler->AllStyles.Memo = this;
        for (int i = 0; i < styler->AllStyles.Count(); ++i) {
            TElementStyle* st = styler->AllStyles[i];
            if (st->StyleType != stKeyword)
                continue;
            // For a case-insensitive memo, the keywords are lowercased, and all keyword lists are
            // sorted.
            if (!m_caseSensitive)
                for (QString& k : st->KeyWords)
                    k = k.toLower();
            std::sort(st->KeyWords.begin(), st->KeyWords.end());
        }
    }
    InvalidateStates(-1);
    Invalidate();
}

void TZedMemoModel::SetCaseSensitive(bool value)
{
    if (value == m_caseSensitive)
        return;
    m_caseSensitive = value;
    InvalidateStates(-1);
    Invalidate();
}

void TZedMemoModel::SetUrlAware(bool value)
{
    if (value == m_urlAware)
        return;
    m_urlAware = value;
    InvalidateStates(-1);
    Invalidate();
}

// -1 drops everything. Otherwise the states after fromLine go, while fromLine's start state is
// kept, because a change inside a line cannot change how that line starts.
void TZedMemoModel::InvalidateStates(int fromLine, int col)
{
    if (fromLine < 0) {
        m_stateCache.clear();
        m_lineScanCache.clear();
        m_topStateLine = -1;
        return;
    }
    m_stateCache.erase(m_stateCache.upper_bound(fromLine), m_stateCache.end());
    m_lineScanCache.erase(m_lineScanCache.upper_bound(fromLine), m_lineScanCache.end());
    auto it = m_lineScanCache.find(fromLine);
    if (it != m_lineScanCache.end()) {
        // A change at column 0 drops the line's checkpoints. A later change keeps the checkpoints
        // before it and marks the line's end state as stale.
        if (col <= 0) {
            m_lineScanCache.erase(it);
        } else {
            auto& pts = it->second.Points;
            pts.erase(std::lower_bound(pts.begin(), pts.end(), col,
                                       [](const TZedCheckpoint& p, int c) { return p.Col < c; }),
                      pts.end());
            it->second.EndValid = false;
        }
    }
    // The remembered state for the top line survives unless it lies after the change.
    if (m_topStateLine > fromLine)
        m_topStateLine = -1;
}

TZedLineScanCache& TZedMemoModel::LineScanCache(int line, const LineStartState& start)
{
    // The cache holds about 64 lines; when a new line would go beyond that, the cache is emptied
    // all at once.
    if (m_lineScanCache.size() > 64 && !m_lineScanCache.count(line))
        m_lineScanCache.clear();
    TZedLineScanCache& c = m_lineScanCache[line];
    // An entry scanned from a different start state is of no use, so it is reset to the new start.
    if (!(c.Start == start)) {
        c = TZedLineScanCache{};
        c.Start = start;
    }
    return c;
}

LineStartState TZedMemoModel::StartStateOfLine(int line)
{
    if (line <= 0)
        return LineStartState{};
    // Repeated calls for the same line, such as the top line on every paint, return the remembered
    // state.
    if (line == m_topStateLine)
        return m_topState;
    int from = 0;
    LineStartState state;
    auto it = m_stateCache.upper_bound(line);
    if (it != m_stateCache.begin()) {
        --it;
        from = it->first;
        state = it->second;
    }
    const TZedScanner scanner(*this);
    const QStringList& lines = m_lines->Strings();
    const int last = std::min(line, int(lines.size()));
    for (int l = from; l < last; ++l) {
        // emplace leaves an entry that is already there unchanged.
        if (l % 20 == 0)
            m_stateCache.emplace(l, state);
        // Lines longer than LongLine are scanned in pieces, resuming from their last checkpoint,
        // so that the next call does not scan the whole line again.
        if (lines[l].length() > LongLine) {
            TZedLineScanCache& c = LineScanCache(l, state);
            if (!c.EndValid) {
                LineStartState st = c.Points.empty() ? c.Start : c.Points.back().State;
                scanner.ScanRange(lines[l], c.Points.empty() ? 0 : c.Points.back().Col, st, nullptr, lines[l].length(),
                                  &c.Points);
                c.End = st;
                c.EndValid = true;
            }
            state = c.End;
            continue;
        }
        scanner.ScanLine(lines[l], state, nullptr);
    }
    if (line % 20 == 0)
        m_stateCache.emplace(line, state);
    m_topStateLine = line;
    m_topState = state;
    return state;
}

bool TZedMemoModel::BlockWords(QString& start, QString& end) const
{
    if (!UseStyler())
        return false;
    // Both words are uppercased; block matching needs both of them.
    start = m_styler->BlockStart.toUpper();
    end = m_styler->BlockEnd.toUpper();
    return !start.isEmpty() && !end.isEmpty();
}

void TZedMemoModel::MatchBlocks()
{
    const TZedBlockMark oldStart = m_blockStart;
    const TZedBlockMark oldEnd = m_blockEnd;
    m_blockStart = m_blockEnd = TZedBlockMark{};
    QString bs, be;
    if (BlockWords(bs, be) && m_lines->Count() > 0) {
        const int first = m_topLine;
        // Only the visible rows are searched, and only when the caret is visible.
        const int last = std::min(m_lines->Count() - 1, m_topLine + std::max(1, m_visibleRows) - 1);
        const int cl = m_caretLine;
        struct Occ {
            int col;
            bool start;
        };
        auto occurrences = [&](int l) {
            std::vector<Occ> occ;
            const QString& s = m_lines->Strings()[l];
            auto collect = [&](const QString& word, bool isStart) {
                int i = 0;
                // The words are uppercase, so a word with letters never equals its lowercase form
                // and is matched ignoring case; a word without letters is matched exactly.
                const Qt::CaseSensitivity cs = word.toLower() == word ? Qt::CaseSensitive : Qt::CaseInsensitive;
                while ((i = s.indexOf(word, i, cs)) >= 0) {
                    // An occurrence counts only at the line start or after a delimiter; what
                    // follows it is not checked.
                    if (i == 0 || IsWordDelimiter(s[i - 1]))
                        occ.push_back({i, isStart});
                    i += word.length();
                }
            };
            collect(bs, true);
            collect(be, false);
            std::sort(occ.begin(), occ.end(), [](const Occ& a, const Occ& b) { return a.col < b.col; });
            return occ;
        };
        if (cl >= first && cl <= last) {
            const auto caretOcc = occurrences(cl);
            bool hasStart = false, hasEnd = false;
            for (const Occ& o : caretOcc)
                (o.start ? hasStart : hasEnd) = true;
            TZedBlockMark endMark, startMark;
            int balance = 0;
            // If the caret line has a start word, the forward search wants the end that brings the
            // balance back to 0 (the one closing it); otherwise it wants the end that takes the
            // balance to -1 (the one enclosing the caret). Example: on a line holding only
            // "begin", the first later "end" at balance 0 is taken.
            const int endTarget = hasStart ? 0 : -1;
            for (int l = cl; l <= last && !endMark.Valid(); ++l) {
                for (const Occ& o : (l == cl ? caretOcc : occurrences(l))) {
                    balance += o.start ? 1 : -1;
                    if (!o.start && balance == endTarget) {
                        endMark = {l, o.col, int(be.length())};
                        break;
                    }
                }
            }
            balance = 0;
            // The backward search mirrors this from the caret line's end. In the example, the
            // caret line's own "begin" takes the balance to -1 and becomes the start mark.
            const int startTarget = hasEnd ? 0 : -1;
            for (int l = cl; l >= first && !startMark.Valid(); --l) {
                const auto occ = (l == cl ? caretOcc : occurrences(l));
                for (auto it = occ.rbegin(); it != occ.rend(); ++it) {
                    balance += it->start ? -1 : 1;
                    if (it->start && balance == startTarget) {
                        startMark = {l, it->col, int(bs.length())};
                        break;
                    }
                }
            }
            // The marks are shown only as a pair; a lone match is dropped.
            if (startMark.Valid() && endMark.Valid()) {
                m_blockStart = startMark;
                m_blockEnd = endMark;
            }
        }
    }
    auto repaint = [this](const TZedBlockMark& m) {
        if (m.Valid())
            InvalidateLines(m.Line, m.Line);
    };
    // Only the lines of old and new marks are repainted, and only when a mark moved.
    if (oldStart.Line != m_blockStart.Line || oldStart.Col != m_blockStart.Col || oldEnd.Line != m_blockEnd.Line
        || oldEnd.Col != m_blockEnd.Col) {
        repaint(oldStart);
        repaint(oldEnd);
        repaint(m_blockStart);
        repaint(m_blockEnd);
    }
}

// ---------------------------------------------------------------------------------------------
// overridable operations

void TZedMemoModel::SelectionChanged()
{
    if (OnSelectionChange)
        OnSelectionChange();
}

void TZedMemoModel::StatusChanged()
{
    if (OnStatusChange)
        OnStatusChange();
}

bool TZedMemoModel::IsWordDelimiter(QChar ch) const
{
    // A blank always delimits; other characters do so only through the styler's delimiters while
    // it is in use.
    if (ch == QLatin1Char(' '))
        return true;
    return UseStyler() && m_styler->AllStyles.IsDelimiter(ch);
}

bool TZedMemoModel::IsTokenDelimiter(QChar ch) const
{
    // Token delimiters are a fixed set, independent of the styler.
    static const QString delimiters = QStringLiteral(" \"'(),.:;=[]");
    return delimiters.contains(ch);
}

void TZedMemoModel::CaretMoved()
{
    // Block matching runs again on each caret move, before OnCursorChange.
    MatchBlocks();
    if (OnCursorChange)
        OnCursorChange();
}

bool TZedMemoModel::IsUrl(const QString& text) const
{
    static const char* const prefixes[] = {"http://", "mailto:", "www.", "https://", "ftp://", "nntp://"};
    // Only the first eight characters are lowercased and compared, so the prefix check ignores
    // case.
    const QString head = text.left(8).toLower();
    for (const char* p : prefixes)
        if (head.startsWith(QLatin1String(p)))
            return true;
    return false;
}

QString TZedMemoModel::GetVersionString() const
{
    const quint32 v = GetVersionNr();
    // The number's four bytes, highest first, are joined with dots and followed by a fixed suffix.
    return QStringLiteral("%1.%2.%3.%4 Oct, 2005").arg(v >> 24).arg((v >> 16) & 0xFF).arg((v >> 8) & 0xFF).arg(v & 0xFF);
}

// ---------------------------------------------------------------------------------------------
// words

namespace {

// The run of characters around a column that the predicate does not call delimiters: to the
// left of col and from col on.
TZedWord RunAround(const QString& s, int col, const std::function<bool(QChar)>& delim)
{
    // Example: "foo.bar" with '.' as a delimiter. Column 5 gives {4, "bar"}, and column 3 gives
    // {0, "foo"}, so a caret right after a word takes that word.
    col = std::clamp(col, 0, int(s.length()));
    int a = col;
    while (a > 0 && !delim(s[a - 1]))
        --a;
    int b = col;
    while (b < s.length() && !delim(s[b]))
        ++b;
    return {a, s.mid(a, b - a)};
}

bool IdentifierDelimiter(QChar c)
{
    // Only blanks and parentheses end an identifier, so "a.b" counts as one.
    return c == QLatin1Char(' ') || c == QLatin1Char('(') || c == QLatin1Char(')');
}

}  // namespace

QString TZedMemoModel::LineOfRow(int row, int& rowStart) const
{
    // Returns the whole line that contains the row, and in rowStart the row's offset in it. Rows
    // "ab" and "cd" (Wrapped) give "abcd" for row 1, with rowStart 2. A row outside the text gives
    // an empty string.
    rowStart = 0;
    const int count = m_lines->Count();
    if (row < 0 || row >= count)
        return QString();
    const int first = FirstRowOfLine(row);
    if (first == row && !RowContinues(row))
        return m_lines->Get(row);
    QString text;
    for (int r = first; r < count && (r == first || m_lines->IsWrapped(r)); ++r) {
        if (r == row)
            rowStart = int(text.length());
        text += m_lines->Strings()[r];
    }
    return text;
}

TZedWord TZedMemoModel::WordAt(TZedPos cell) const
{
    // The cell must lie on a character of its row, and a delimiter under it gives no word. The
    // word may run across rows, so its column is relative to the row and may be negative: the cell
    // (0, 1) above gives column -2 for "abcd".
    const int rowLength = m_lines->Get(cell.Line).length();
    if (cell.Col < 0 || cell.Col >= rowLength)
        return {cell.Col, QString()};
    int start = 0;
    const QString s = LineOfRow(cell.Line, start);
    if (IsWordDelimiter(s[start + cell.Col]))
        return {cell.Col, QString()};
    TZedWord w = RunAround(s, start + cell.Col, [this](QChar c) { return IsWordDelimiter(c); });
    w.Col -= start;
    return w;
}

TZedWord TZedMemoModel::TokenAt(TZedPos cell) const
{
    const int rowLength = m_lines->Get(cell.Line).length();
    if (cell.Col < 0 || cell.Col >= rowLength)
        return {cell.Col, QString()};
    int start = 0;
    const QString s = LineOfRow(cell.Line, start);
    // Same as WordAt, but with the fixed token delimiters.
    if (IsTokenDelimiter(s[start + cell.Col]))
        return {cell.Col, QString()};
    TZedWord w = RunAround(s, start + cell.Col, [this](QChar c) { return IsTokenDelimiter(c); });
    w.Col -= start;
    return w;
}

TZedWord TZedMemoModel::WordAroundCaret() const
{
    int start = 0;
    const QString s = LineOfRow(m_caretLine, start);
    // Takes the word on both sides of the caret, across wrap breaks; a caret right after a word
    // gets that word.
    TZedWord w = RunAround(s, start + m_caretCol, [this](QChar c) { return IsWordDelimiter(c); });
    w.Col -= start;
    return w;
}

TZedWord TZedMemoModel::IdentifierAroundCaret() const
{
    int start = 0;
    const QString s = LineOfRow(m_caretLine, start);
    TZedWord w = RunAround(s, start + m_caretCol, IdentifierDelimiter);
    w.Col -= start;
    return w;
}

// Only the part of the word left of the caret: in "foobar" with the caret at 3, it gives "foo" at
// column 0.
TZedWord TZedMemoModel::WordBeforeCaret() const
{
    int start = 0;
    const QString s = LineOfRow(m_caretLine, start);
    const int col = std::clamp(start + m_caretCol, 0, int(s.length()));
    int a = col;
    while (a > 0 && !IsWordDelimiter(s[a - 1]))
        --a;
    return {a - start, s.mid(a, col - a)};
}

// ---------------------------------------------------------------------------------------------
// word replacement and checker

void TZedMemoModel::SetMemoChecker(TZedMemoChecker* checker)
{
    // A checker serves one memo. Taking it from another memo clears that memo's pointer, and the
    // checker this memo had before is released.
    if (m_checker == checker)
        return;
    if (m_checker && m_checker->m_memo == this)
        m_checker->m_memo = nullptr;
    m_checker = checker;
    if (checker) {
        if (checker->m_memo && checker->m_memo != this)
            checker->m_memo->m_checker = nullptr;
        checker->m_memo = this;
    }
}

void TZedMemoModel::ReplaceRange(TZedPos from, TZedPos to, const QString& rawText)
{
    if (!EditAllowed() || ReadOnly)
        return;
    // The range counts rows, as the caller sees the text; the edit runs on lines.
    from = ToLogical(from);
    to = ToLogical(to);
    TEditScope scope(*this);
    EnsureLine();
    if (to < from)
        std::swap(from, to);
    // A range beyond the text ends with it.
    auto clampToText = [this](TZedPos p) {
        const int last = m_lines->Count() - 1;
        if (p.Line > last)
            return TZedPos{int(m_lines->Get(last).length()), last};
        p.Line = std::max(0, p.Line);
        p.Col = std::clamp<int>(p.Col, 0, m_lines->Get(p.Line).length());
        return p;
    };
    from = CharacterStart(clampToText(from));
    to = CharacterStart(clampToText(to));
    // The replacement is normalised and tab-expanded, so the record holds exactly the inserted
    // text; an unchanged text records nothing.
    const QString text = m_lines->ExpandTabs(NormaliseBreaks(rawText));
    const QString old = RawTextRange(from, to);
    const TZedPos before = Caret();
    RawDeleteRange(from, to);
    const TZedPos end = RawInsertAt(from, text);
    PlaceCaret(end);
    ClearSelection();
    if (text != old)
        RecordUndo(std::make_unique<TReplaceUndo>(before, Caret(), from, text, old));
    LinesChanged();
}

int TZedMemoModel::FollowReplacement(int caretLine, int caretCol, TZedPos at, int oldEnd, TZedPos end, int& newCol) const
{
    // Behind the replaced text on its line: as far behind the replacement's end. Below it: down
    // by the breaks the replacement brought. Before it: where it was.
    newCol = caretCol;
    if (caretLine == at.Line && caretCol >= oldEnd) {
        newCol = end.Col + (caretCol - oldEnd);
        return end.Line;
    }
    if (caretLine > at.Line)
        return caretLine + (end.Line - at.Line);
    return caretLine;
}

void TZedMemoModel::WordEndKey(TWordEndKey key, TShiftState shift)
{
    auto handleKey = [&] {
        switch (key) {
        case wkEnter: NewLine(); break;
        case wkTab: TabKey(shift); break;
        case wkBlank: TypeChar(QLatin1Char(' ')); break;
        }
    };
    // Read only, or without edit permission, the key is handled as usual, with no corrections.
    if (ReadOnly || !EditAllowed()) {
        handleKey();
        return;
    }
    // The word, the checker's line and the replacement count lines, also under word wrap.
    TEditScope scope(*this);
    // A word that ends at the caret is replaced after the key went in, as an undo step of its
    // own: undo gives back what was typed, the key included. (With a checker, whose corrections
    // and checks depend on the caret before the key, the key comes last as before.)
    if ((OnWordComplete || AutoCorrect.Wanted()) && !m_checker && SelectionEmpty()) {
        const TZedWord word = WordAroundCaret();
        const int line = m_caretLine;
        const int wordEnd = word.Col + int(word.Text.length());
        // Only a word that ends exactly at the caret is replaced on this path.
        if (!word.Text.isEmpty() && wordEnd == m_caretCol && line < m_lines->Count()
            && wordEnd <= m_lines->Get(line).length()) {
            QString newWord = AutoCorrect.Active ? AutoCorrect.Replacement(word.Text) : word.Text;
            if (OnWordComplete)
                OnWordComplete(word.Text, newWord);
            handleKey();
            // After the key, the word must still be at its place; otherwise, or when nothing
            // changed, the key stays alone.
            if (newWord == word.Text || line >= m_lines->Count()
                || m_lines->Get(line).mid(word.Col, word.Text.length()) != word.Text)
                return;
            // The replacement may hold line breaks and tabs (an AutoCorrect value, a handler's
            // text): it goes in as InsertText puts text, and the caret keeps its place behind
            // the word, behind the last line of the replacement.
            const QString text = m_lines->ExpandTabs(NormaliseBreaks(newWord));
            const TZedPos typed = Caret();
            const TZedPos at{word.Col, line};
            RawDeleteRange(at, TZedPos{wordEnd, line});
            const TZedPos end = RawInsertAt(at, text);
            // The caret follows the replacement: a blank typed after the word stays right after
            // the new word, and after Enter the caret moves down by any breaks the replacement
            // brought.
            m_caretLine = FollowReplacement(m_caretLine, m_caretCol, at, wordEnd, end, m_caretCol);
            RecordUndo(std::make_unique<TReplaceUndo>(typed, Caret(), at, text, word.Text));
            InvalidateLines(line, end.Line);
            LinesChanged();
            return;
        }
    }
    // Replacements are made before the key is handled. They and the key are one undo step:
    // undo gives back the text as it was before the word was replaced.
    m_undo->BeginGroup();
    const TZedPos start = Caret();
    bool replaced = false;
    auto replace = [&](int col, const QString& oldText, const QString& rawNewText) {
        const QString newText = m_lines->ExpandTabs(NormaliseBreaks(rawNewText));
        if (oldText == newText)
            return;
        const TZedPos at{col, m_caretLine};
        const TZedPos before = Caret();
        const int oldEnd = col + int(oldText.length());
        RawDeleteRange(at, TZedPos{oldEnd, m_caretLine});
        const TZedPos end = RawInsertAt(at, newText);
        m_caretLine = FollowReplacement(m_caretLine, m_caretCol, at, oldEnd, end, m_caretCol);
        RecordUndo(std::make_unique<TReplaceUndo>(before, Caret(), at, newText, oldText));
        replaced = true;
    };
    if (OnWordComplete || AutoCorrect.Wanted()) {
        const TZedWord word = WordAroundCaret();
        QString newWord = AutoCorrect.Active ? AutoCorrect.Replacement(word.Text) : word.Text;
        if (OnWordComplete)
            OnWordComplete(word.Text, newWord);
        replace(word.Col, word.Text, newWord);
    }
    if (m_checker) {
        const int line = m_caretLine;
        switch (key) {
        case wkEnter:
            if (m_checker->CheckMode == cmCorrectLine) {
                // The checker's correction belongs to the step, as a replaced word does: undo
                // gives the line back as it was typed (a correction that adds or removes lines
                // stays outside the history).
                const QString old = m_lines->Get(line);
                const int count = m_lines->Count();
                const TZedPos before = Caret();
                m_checker->CorrectLine(line);
                // After a line correction the caret goes to the end of the corrected line.
                m_caretCol = m_lines->Get(line).length();
                if (m_lines->Count() == count && m_lines->Get(line) != old) {
                    RecordUndo(std::make_unique<TReplaceUndo>(before, Caret(), TZedPos{0, line}, m_lines->Get(line), old));
                    replaced = true;
                }
            } else if (m_checker->CheckMode == cmCheckLine) {
                m_checker->CheckLine(line);
            } else if (m_checker->CheckMode == cmCheckWord) {
                m_checker->CheckWord(line, m_caretCol, WordBeforeCaret().Text);
            }
            break;
        case wkTab:
        case wkBlank:
            if (m_checker->CheckMode == cmCorrectWord) {
                const TZedWord word = WordAroundCaret();
                QString corrected = word.Text;
                m_checker->CorrectWord(line, m_caretCol, corrected);
                replace(word.Col, word.Text, corrected);
            } else if (m_checker->CheckMode == cmCheckWord) {
                m_checker->CheckWord(line, m_caretCol, WordAroundCaret().Text);
            }
            break;
        }
    }
    if (replaced)
        InvalidateLines(start.Line, m_caretLine);
    handleKey();
    m_undo->EndGroup(*this, start);
    if (replaced)
        LinesChanged();
}

// ---------------------------------------------------------------------------------------------
// shared text

void TZedMemoModel::SetMemoSource(TZedMemoSource* source)
{
    // Leaving a source releases the memo attached to it and removes this memo from its users.
    if (m_source == source)
        return;
    if (m_source) {
        if (m_source->m_memo)
            m_source->AttachMemo(nullptr);
        m_source->m_users.erase(std::remove(m_source->m_users.begin(), m_source->m_users.end(), this),
                                m_source->m_users.end());
    }
    m_source = source;
    if (source) {
        source->m_users.push_back(this);
        source->AttachMemo(this);
    } else {
        // With no source, the memo goes back to its own lines and its own undo history, and lays
        // them out again.
        m_lines = &m_ownLines;
        m_undo = &m_ownUndo;
        LinesRebound();
    }
}

void TZedMemoModel::LinesRebound()
{
    // Scanner states of the previous lines are dropped.
    m_stateCache.clear();
    m_lineScanCache.clear();
    m_topStateLine = -1;
    // The lines may come cut into rows by another memo's word wrap: they take the layout
    // memo's (this memo's own, or for a shared text the attached memo's).
    Unwrap();
    if (WrapActive())
        Wrap();
    // The text is guaranteed at least one line, the caret is clamped into it, and the undo buttons
    // are updated for the history now in use.
    EnsureLine();
    m_caretLine = std::clamp(m_caretLine, 0, m_lines->Count() - 1);
    RecomputeLongestLine();
    UndoChanged();
    UpdateScrollBars();
    Invalidate();
}
