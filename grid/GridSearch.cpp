// Finding cells by text, highlighting a text in the cells, the search bar's handlers and the
// incremental row lookup.
#include "grid/GridUtils.h"
#include "grid/ZodUvuz.h"
#include "grid/minihtml/MiniHTML.h"

#include <algorithm>

namespace grid {

namespace {
// A search text equal to this two-character quoted string matches only cells whose displayed text
// is empty. This is how empty cells are found.
const QString kEmptyCellText = QStringLiteral("\"\"");
// Tag name that ViewHighlight wraps around each occurrence of the highlighted text.
const QString kHighlightTag = QStringLiteral("hi");

} // namespace

// Tests one cell against m_searchText and m_searchOptions. Both are stored by FindCellEx, so this
// is only meaningful during or after a FindCellEx call.
bool TZedEzeravIvur::CellMatches(int col, int row, bool wide)
{
    (void)wide;   // the texts are wide already
    const TSearchOptions o = m_searchOptions;
    // Without soHiddenColumns the column is a visible index and is mapped to the real column. With
    // it, FindCellEx has widened the column range by the hidden columns, so the index is used as
    // given.
    if (!(o & soHiddenColumns))
        col = RealColIndex(col);
    QString text = DisplayText(col, row);
    if (o & soIgnoreTags)
        text = minihtml::StripMiniHTMLTags(text);
    // The empty-cell test comes before the pattern and text tests, so the quoted text never
    // reaches MatchFilterExpression.
    if (m_searchText == kEmptyCellText)
        return text.isEmpty();
    const bool cs = o & soCaseSensitive;
    // In pattern mode MatchFilterExpression decides alone. An expression that throws counts as no
    // match for this cell, so the scan goes on.
    if (o & soPattern) {
        try {
            return MatchFilterExpression(m_searchText, text, cs);
        } catch (const std::exception&) {
            return false;
        }
    }
    // When the search is not case sensitive, m_searchText was folded by UpperByChar, and the
    // comparisons below ignore case. Whole-cell wins over text-start, and both win over the
    // default substring test.
    const Qt::CaseSensitivity sens = cs ? Qt::CaseSensitive : Qt::CaseInsensitive;
    if (o & soWholeCell)
        return text.compare(m_searchText, sens) == 0;
    if (o & soTextStart)
        return text.startsWith(m_searchText, sens);
    return text.contains(m_searchText, sens);
}

// Scans a rectangle of cells in a single linear order and stops at the first cell CellMatches
// accepts. The order is row by row or column by column, forward or backward. On success it stores
// the cell in found and m_lastFound.
bool TZedEzeravIvur::FindCellEx(QPoint from, const QString& text, QPoint& found, TSearchOptions options)
{
    // Reset first, so every failing return leaves found at (-1,-1). The search-bar handlers keep
    // that value as their next start, which makes the next search begin from the first or last
    // cell.
    found = QPoint(-1, -1);
    m_searchOptions = options;
    m_searchText = (options & soCaseSensitive) ? text : UpperByChar(text);
    // A grid whose columns or rows are all fixed has nothing to search.
    if (ColCount() == 0 || ColCount() == FixedCols() || RowCount() == 0 || RowCount() == FixedRows())
        return false;
    if (text.isEmpty())
        return false;
    int c0, c1, r0, r1;
    // soWithFixed searches every cell. Otherwise the fixed columns on both sides, the fixed rows
    // and the footer rows are left out.
    if (options & soWithFixed) {
        c0 = 0;
        c1 = ColCount() - 1;
        r0 = 0;
        r1 = RowCount() - 1;
    } else {
        c0 = FixedCols();
        c1 = ColCount() - FixedRightCols() - 1;
        r0 = FixedRows();
        r1 = RowCount() - FixedFooters() - 1;
    }
    if (options & soHiddenColumns)
        c1 += NumHiddenColumns();
    // A preset row or column takes precedence over the current one, and either collapses the range
    // to that single line.
    if (options & soPresetRow)
        r0 = r1 = SearchRowIndex;
    else if (options & soCurrentRow)
        r0 = r1 = Row();
    if (options & soPresetColumn)
        c0 = c1 = SearchColumnIndex;
    else if (options & soCurrentColumn)
        c0 = c1 = Col();
    // An empty range finds nothing, for instance when the left and right fixed columns cover every
    // column.
    if (c1 < c0 || r1 < r0)
        return false;
    const bool byRow = options & soRowByRow;
    const bool back = options & soBackward;
    // The sizes are kept in long long so the cell count cannot overflow int on very large grids.
    const long long nCols = c1 - c0 + 1;
    const long long nRows = r1 - r0 + 1;
    const long long total = nCols * nRows;
    // Maps a cell to its position in the scan. Example: byRow with c0=1, c1=3, r0=1 gives nCols=3,
    // so cell (2,2) is (2-1)*3+(2-1)=4. The loop maps k=4 back to column 1+4%3=2 and row 1+4/3=2.
    auto indexOf = [&](int c, int r) {
        return byRow ? (r - r0) * nCols + (c - c0) : (c - c0) * nRows + (r - r0);
    };
    long long k;
    // With no start cell, the scan begins at the first or last cell. A start inside the range is
    // skipped so repeated calls advance. A start outside the range restarts from an end.
    if (from.x() < 0 && from.y() < 0) {
        k = back ? total - 1 : 0;
    } else {
        const bool inside = from.x() >= c0 && from.x() <= c1 && from.y() >= r0 && from.y() <= r1;
        k = inside ? indexOf(from.x(), from.y()) + (back ? -1 : 1) : (back ? total - 1 : 0);
    }
    for (; k >= 0 && k < total; k += back ? -1 : 1) {
        const int c = int(byRow ? c0 + k % nCols : c0 + k / nRows);
        const int r = int(byRow ? r0 + k / nCols : r0 + k % nRows);
        // Reports each visited row to CopyProgress, with 1 as the first argument.
        CopyProgress(1, r);
        if (!CellMatches(c, r, false))
            continue;
        found = QPoint(c, r);
        m_lastFound = found;
        // soGoToCell moves the current row, with notification, and then the current column to the
        // hit.
        if (options & soGoToCell) {
            SetRowNotify(r);
            SetCol(c);
        }
        return true;
    }
    return false;
}

// Brackets FindCellEx with CopyProgress calls: 0 before, then 4 after a hit or 2 after a miss.
bool TZedEzeravIvur::FindCell(QPoint from, const QString& text, QPoint& found, TSearchOptions options)
{
    CopyProgress(0, -1);
    const bool ok = FindCellEx(from, text, found, options);
    CopyProgress(ok ? 4 : 2, -1);
    return ok;
}

// Writes the highlight tag into the stored text of every base cell in the range, clamped to the
// grid. Mind the parameter order: last row and column come before first row and column.
void TZedEzeravIvur::HighlightRange(const QString& text, const QString& tag, int lastRow, int lastCol, int firstRow,
                                    int firstCol, bool caseSensitive)
{
    if (text.isEmpty())
        return;
    for (int r = std::max(0, firstRow); r <= std::min(lastRow, RowCount() - 1); ++r) {
        for (int c = std::max(0, firstCol); c <= std::min(lastCol, ColCount() - 1); ++c) {
            if (!IsBaseCell(c, r))
                continue;
            const QString& stored = Cells(c, r);
            const int kind = CellTextKind(stored, true);
            // Empty cells and cells whose CellTextKind is 2, 3 or 5 are left as they are.
            if (stored.isEmpty() || kind == 2 || kind == 3 || kind == 5)
                continue;
            if (kind == 0 && (stored.contains(QLatin1Char('<')) || stored.contains(QLatin1Char('>'))
                              || stored.contains(QLatin1Char('&'))))
                continue;   // tags would make markup of it
            const QString tagged = minihtml::HighlightMiniHTML(stored, text, tag, caseSensitive);
            // Only cells whose text actually gained a tag are written back, so cells without a
            // match are not touched through SetCells.
            if (tagged != stored)
                SetCells(c, r, tagged);
        }
    }
}

// Removes the tag from every base cell in the clamped range. Its parameter order differs again
// from HighlightRange.
void TZedEzeravIvur::UnHighlightRange(const QString& tag, int firstCol, int lastRow, int lastCol, int firstRow)
{
    const QString open = QLatin1Char('<') + tag;
    for (int r = std::max(0, firstRow); r <= std::min(lastRow, RowCount() - 1); ++r) {
        for (int c = std::max(0, firstCol); c <= std::min(lastCol, ColCount() - 1); ++c) {
            if (!IsBaseCell(c, r))
                continue;
            const QString& stored = Cells(c, r);
            // Cheap case-insensitive check for the opening "<tag". It skips the mini-HTML pass on
            // cells that cannot contain the tag.
            if (!stored.contains(open, Qt::CaseInsensitive))
                continue;
            const QString plain = minihtml::UnhighlightMiniHTML(stored, tag);
            if (plain != stored)
                SetCells(c, r, plain);
        }
    }
}

// Unlike HighlightRange, this leaves the cells' text alone. It stores what to mark, and
// ViewHighlight applies it per cell when asked; the repaint picks it up.
void TZedEzeravIvur::HighlightInGrid(bool withFixed, bool caseSensitive, const QString& text)
{
    m_viewHighlight.text = text;
    m_viewHighlight.caseSensitive = caseSensitive;
    m_viewHighlight.withFixed = withFixed;
    InvalidateGrid();
}

void TZedEzeravIvur::UnHighlightInGrid(bool withFixed)
{
    (void)withFixed;   // the view has one highlighting
    // Nothing is highlighted, so the repaint is skipped.
    if (m_viewHighlight.text.isEmpty())
        return;
    m_viewHighlight = {};
    InvalidateGrid();
}

// Rewrites a cell's text into highlighted mini-HTML and sets kind to 1. It returns true only when
// at least one occurrence was marked. Kinds other than 0 and 1 are never touched.
bool TZedEzeravIvur::ViewHighlight(int col, int row, QString& text, int& kind) const
{
    const ViewHighlightState& h = m_viewHighlight;
    if (h.text.isEmpty() || text.isEmpty() || (kind != 0 && kind != 1))
        return false;
    // Unless withFixed is set, fixed columns, fixed rows and footer rows stay unmarked, matching
    // FindCellEx's default range.
    if (!h.withFixed
        && (col < FixedCols() || col >= ColCount() - FixedRightCols() || row < FixedRows()
            || row >= RowCount() - FixedFooters()))
        return false;
    // Plain text must become mini-HTML before tags can be inserted. Entities are encoded and every
    // line break style becomes <BR>. The containment check first avoids that work when there is no
    // match.
    QString html = text;
    if (kind == 0) {
        // The plain text as mini-HTML showing the same characters.
        if (!text.contains(h.text, h.caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive))
            return false;
        html = minihtml::EncodeBasicEntities(text);
        html.replace(QLatin1String("\r\n"), QLatin1String("<BR>"));
        html.replace(QLatin1Char('\n'), QLatin1String("<BR>"));
        html.replace(QLatin1Char('\r'), QLatin1String("<BR>"));
    }
    const QString marked = minihtml::HighlightMiniHTML(html, h.text, kHighlightTag, h.caseSensitive);
    if (marked == html)
        return false;
    text = marked;
    kind = 1;
    return true;
}

// ------------------------------------------------------------------ the search bar

void TZedEzeravIvur::keepFoundRowAboveFooter()
{
    // Scrolls two rows down when the current row is in the last two visible rows and the grid has
    // more rows than fit. Example: TopRow 10 and 20 visible rows scroll for Row 29 or later,
    // making TopRow 12.
    const int visible = VisibleRowCount();
    if (Row() > TopRow() + visible - 2 && RowCount() > FixedRows() + visible)
        SetTopRow(TopRow() + 2);
}

void TZedEzeravIvur::SearchTextChanged()
{
    ISearchBar* bar = m_searchBar;
    if (!bar || !bar->AutoSearch())
        return;
    // Each keystroke searches again from the first cell, with the bar's options. A pressed
    // highlight toggle also makes the search ignore tags, so the tags it inserted do not block
    // matches.
    TSearchOptions options = soGoToCell;
    if (bar->HighlightDown())
        options |= soIgnoreTags;
    if (bar->MatchCase())
        options |= soCaseSensitive;
    if (bar->SearchActiveColumnOnly())
        options |= soCurrentColumn;
    // A valid column from the footer options restricts the search to that column, overriding the
    // active-column option.
    const int column = bar->SearchColumn();
    if (column >= 0 && column < ColCount()) {
        options |= soPresetColumn;
        SearchColumnIndex = column;
    }
    const QString text = bar->EditText();
    if (text.isEmpty()) {
        bar->SetEditColor(gfx::clWindow);
        UnHighlightInGrid(false);
    } else {
        QPoint found;
        // The edit turns the window colour on a hit and another colour on a miss. The old
        // highlight is always cleared, then reapplied for the new text when the toggle is down.
        FindCell(QPoint(-1, -1), text, found, options);
        m_lastFound = found;
        if (found.x() < 0) {
            bar->SetEditColor(0x0000FF);
            UnHighlightInGrid(false);
        } else {
            bar->SetEditColor(gfx::clWindow);
            GoToCell(found.x(), found.y());
            UnHighlightInGrid(false);
            if (bar->HighlightDown())
                HighlightInGrid(false, false, text);
        }
    }
    keepFoundRowAboveFooter();
}

// Continues from m_lastFound in the given direction. After a miss, m_lastFound is (-1,-1), so the
// next press starts again from the first or last cell.
void TZedEzeravIvur::searchFromButton(bool backward)
{
    ISearchBar* bar = m_searchBar;
    if (!bar)
        return;
    const QString text = bar->EditText();
    // Without auto search, typing does not reset the start, so a changed text restarts the scan
    // here instead.
    if (!bar->AutoSearch() && text != m_lastButtonSearch) {
        m_lastFound = QPoint(-1, -1);
        m_lastButtonSearch = text;
    }
    QPoint found;
    FindCell(m_lastFound, text, found, soGoToCell | (backward ? soBackward : 0));
    m_lastFound = found;
    keepFoundRowAboveFooter();
}

void TZedEzeravIvur::SearchFindNext() { searchFromButton(false); }

void TZedEzeravIvur::SearchFindPrevious() { searchFromButton(true); }

void TZedEzeravIvur::SearchClose()
{
    if (m_searchBar)
        m_searchBar->SetVisible(false);
    UnHighlightInGrid(false);   // nothing stays marked once the bar is gone
}

void TZedEzeravIvur::SearchHighlightClicked()
{
    if (!m_searchBar)
        return;
    // Follows the toggle's state: down highlights the current edit text, up clears it.
    if (m_searchBar->HighlightDown())
        HighlightInGrid(false, false, m_searchBar->EditText());
    else
        UnHighlightInGrid(false);
}

// ------------------------------------------------------------------ incremental lookup

int TZedEzeravIvur::FindRowByPrefix(const QString& prefix)
{
    // Returns the first non-fixed row whose text in the lookup column starts with prefix, ignoring
    // case, or -1. An empty prefix matches the first non-fixed row.
    if (RowCount() < 2)
        return -1;
    // The lookup column is the sort column when the sort settings are shown, otherwise column 1.
    const int col = SortSettings()->Show() ? SortSettings()->Column : 1;
    // Folded character by character as the texts are: "ß" stays one character and finds "Straße".
    const QString upper = UpperByChar(prefix);
    const qsizetype n = upper.size();
    // Each character of the cell text is upper-cased on its own and compared with the folded
    // prefix. This keeps the lengths equal.
    auto startsWithPrefix = [&](const QString& text) {
        if (text.size() < n)
            return false;
        for (qsizetype i = 0; i < n; ++i)
            if (text[i].toUpper() != upper[i])
                return false;
        return true;
    };
    for (int r = FixedRows(); r < RowCount(); ++r) {
        const QString text = DisplayText(col, r);
        // Texts containing '<' are compared after stripping mini-HTML tags, so markup does not
        // hide the visible start.
        if (text.contains(QLatin1Char('<')) ? startsWithPrefix(minihtml::StripMiniHTMLTags(text)) : startsWithPrefix(text))
            return r;
    }
    return -1;
}

} // namespace grid
