/*
 * Keeps per-cell properties in the string grid's object slots, encodes merged ranges in them, and
 * paints cells itself, including grid lines and merged ranges. A merged range is stored as a base
 * cell with IsBaseCell set and CellSpanX/CellSpanY giving its extent minus one. Each covered cell
 * stores its offset from the base. A span of -1 marks a cell as part of no range. Look-ups such as
 * BaseCell, CellSpan and MergedCellRect read these fields, and painting, key handling and text
 * access build on those look-ups. When rows or columns move, MergedRanges takes a snapshot,
 * FollowMergedRanges maps it through old-to-new index vectors, and LayMergedRanges rebuilds every
 * span from that list. The undo/redo list and the grid point at each other, and either side clears
 * the link when it goes.
 */
#include "grid/BaseGrid.h"

#include "grid/GridUtils.h"
#include "platform/grid/GridColors.h"

#include <QImage>
#include <QPainter>
#include <algorithm>

namespace grid {

// ------------------------------------------------------------------ TCellProperties

TCellProperties::TCellProperties(TBaseGrid* owner, int col, int row)
    : OwnerCol(col), OwnerRow(row), m_owner(owner), m_wordWrap(owner ? owner->WordWrap() : true)
{
}

// Properties made without an owner only store their values; with an owner, each setter below
// repaints the owner's cell, which MergedCellRect widens to the whole merged range.
void TCellProperties::Repaint()
{
    if (m_owner)
        m_owner->RepaintCell(OwnerCol, OwnerRow);
}

void TCellProperties::SetBrushColor(TColor value)
{
    m_brushColor = value;
    Repaint();
}

void TCellProperties::SetBrushColorTo(TColor value)
{
    m_brushColorTo = value;
    Repaint();
}

void TCellProperties::SetVAlignment(TVAlignment value)
{
    m_vAlignment = value;
    Repaint();
}

void TCellProperties::SetWordWrap(bool value)
{
    m_wordWrap = value;
    Repaint();
}

// OwnerCol and OwnerRow are copied before SetWordWrap runs, so the repaint it triggers goes to the
// copied position, not to this object's old one.
void TCellProperties::Assign(const TCellProperties& o)
{
    IsBaseCell = o.IsBaseCell;
    CellSpanX = o.CellSpanX;
    CellSpanY = o.CellSpanY;
    OwnerRow = o.OwnerRow;
    OwnerCol = o.OwnerCol;
    Alignment = o.Alignment;
    BorderColor = o.BorderColor;
    BorderWidth = o.BorderWidth;
    m_brushColor = o.m_brushColor;
    BrushStyle = o.BrushStyle;
    FontColor = o.FontColor;
    FontStyle = o.FontStyle;
    FontName = o.FontName;
    FontSize = o.FontSize;
    ReadOnly = o.ReadOnly;
    Editor = o.Editor;
    m_vAlignment = o.m_vAlignment;
    SetWordWrap(o.m_wordWrap);
    NodeLevel = o.NodeLevel;
    Control = o.Control;
}

// ------------------------------------------------------------------ TZodUvuzUndoRedo

TZodUvuzUndoRedo::TZodUvuzUndoRedo(QObject* owner) : TGuardedEvents(owner) {}

// The grid's reference is a guarded pointer: it clears itself.
TZodUvuzUndoRedo::~TZodUvuzUndoRedo() = default;

// Drops the oldest items from the front so at most m_maxLevel remain; a level of 0 means no limit.
// Example: level 3 with 5 items erases the first 2.
void TZodUvuzUndoRedo::trim()
{
    if (m_maxLevel > 0 && int(m_items.size()) > m_maxLevel)
        m_items.erase(m_items.begin(), m_items.begin() + (int(m_items.size()) - m_maxLevel));
}

void TZodUvuzUndoRedo::SetMaxLevel(int value)
{
    // A negative level is taken as 0 (no limit), and an existing list is cut at once to the new
    // level.
    m_maxLevel = std::max(0, value);
    trim();
}

void TZodUvuzUndoRedo::RegisterChange(int col, int row, const QString& value, const QString& origValue)
{
    // Room is made before the push, so the list never exceeds the level. Example: level 3 with 3
    // items erases 1, then the push brings it back to 3; the newest item is always last.
    if (m_maxLevel > 0 && int(m_items.size()) >= m_maxLevel)
        m_items.erase(m_items.begin(), m_items.begin() + (int(m_items.size()) - m_maxLevel + 1));
    m_items.push_back(TUndoRedoItem{value, origValue, col, row});
}

// ------------------------------------------------------------------ TBaseGrid

TBaseGrid::TBaseGrid(QWidget* parent) : tk::TStringGrid(parent)
{
    // This grid draws every line itself.
    tk::TCustomGrid::SetGridLineWidth(0);
    SetGridOptions(GridOptions() | tk::goDrawFocusSelected);
    // DisplayText calls the display-text events only for rows below this limit; SizeChanged resets
    // it to the row count.
    m_displayTextRowLimit = RowCount();
}

TBaseGrid::~TBaseGrid()
{
    // Set before the properties are freed. The undo object is detached only if it still points at
    // this grid, because it may already belong to another grid.
    m_destroying = true;
    if (m_undoRedo && m_undoRedo->m_grid == this)
        m_undoRedo->m_grid = nullptr;
    FreeCellProperties();
}

void TBaseGrid::SetGridLineWidth(int value)
{
    // The width is kept here while the toolkit's own width stays 0, so only drawLines draws lines,
    // inside each cell's last pixels.
    m_gridLineWidth = std::max(0, value);
    tk::TCustomGrid::SetGridLineWidth(0);
    InvalidateGrid();
}

void TBaseGrid::SetGridLineColor(TColor value)
{
    m_gridLineColor = value;
    InvalidateGrid();
}

void TBaseGrid::SetActiveRowShow(bool value)
{
    // Invalidates only when ChangeValue reports a change, so setting the same value costs no
    // repaint.
    if (tk::ChangeValue(m_activeRowShow, value))
        InvalidateGrid();
}

void TBaseGrid::SetActiveRowColor(TColor value)
{
    m_activeRowColor = value;
    InvalidateGrid();
}

void TBaseGrid::SetUndoRedo(TZodUvuzUndoRedo* value)
{
    // The old undo object is unlinked only if it still points here; the new one is linked both
    // ways, and null leaves the grid without one.
    if (m_undoRedo && m_undoRedo->m_grid == this)
        m_undoRedo->m_grid = nullptr;
    m_undoRedo = value;
    if (value)
        value->m_grid = this;
}

QColor TBaseGrid::GridLineColor(bool fixed) const
{
    // Lines of fixed cells are always gray; only the scrollable cells use the chosen colour.
    return tk::ToQColor(fixed ? gfx::clGray : m_gridLineColor, palette());
}

// --- cell properties

TCellProperties* TBaseGrid::CellPropertiesOrNull(int col, int row) const
{
    // Every object slot is read as a TCellProperties; nothing else may be stored in the slots.
    return static_cast<TCellProperties*>(Objects(col, row));
}

bool TBaseGrid::HasCellProperties(int col, int row) const { return Objects(col, row) != nullptr; }

TCellProperties* TBaseGrid::GetCellProperties(int col, int row)
{
    // Out-of-range indices throw; inside the grid, properties are made on first use and owned
    // through the cell's object slot.
    if (col < 0 || col >= ColCount())
        throw EZodUvuzError(QStringLiteral("Invalid column accessed"));
    if (row < 0 || row >= RowCount())
        throw EZodUvuzError(QStringLiteral("Invalid row accessed"));
    if (TCellProperties* p = CellPropertiesOrNull(col, row))
        return p;
    auto* p = new TCellProperties(this, col, row);
    SetObjects(col, row, p);
    return p;
}

void TBaseGrid::SetCellProperties(int col, int row, TCellProperties* props)
{
    // The grid takes ownership even when the position is outside it: the object is then deleted.
    // Passing the pointer already stored does nothing, so it is not deleted.
    if (col < 0 || row < 0 || col >= ColCount() || row >= RowCount()) {
        delete props;
        return;
    }
    TCellProperties* old = CellPropertiesOrNull(col, row);
    if (old == props)
        return;
    SetObjects(col, row, props);
    delete old;
}

void TBaseGrid::ReleaseObject(tk::TObject* object) { delete object; }

TCellGraphic* TBaseGrid::GetCellGraphic(int col, int row) const
{
    const TCellProperties* p = CellPropertiesOrNull(col, row);
    // Cells without properties have no graphic.
    return p ? p->Graphic.get() : nullptr;
}

void TBaseGrid::SetCellGraphic(int col, int row, std::unique_ptr<TCellGraphic> graphic)
{
    // GetCellProperties throws for a cell outside the grid, so the graphic is not stored there.
    GetCellProperties(col, row)->Graphic = std::move(graphic);
    RepaintCell(col, row);
}

// --- merged cells

QPoint TBaseGrid::BaseCell(int col, int row) const
{
    // A covered cell's spans are its offsets from the base. Example: a base at (2,3) with spans
    // 1,2 covers (3,5), whose spans 1,2 lead back to (2,3). That base's spans 1≥1 and 2≥2 reach
    // (3,5), so it is accepted.
    const TCellProperties* p = CellPropertiesOrNull(col, row);
    if (p && !p->IsBaseCell && p->CellSpanX != -1 && p->CellSpanY != -1) {
        // Only a base cell whose range reaches this cell counts: a stale span never leads
        // outside the grid or into another range.
        const int bc = col - p->CellSpanX, br = row - p->CellSpanY;
        const TCellProperties* b = bc >= 0 && br >= 0 && bc < ColCount() && br < RowCount()
                                       ? CellPropertiesOrNull(bc, br) : nullptr;
        if (b && b->IsBaseCell && b->CellSpanX >= p->CellSpanX && b->CellSpanY >= p->CellSpanY)
            return QPoint(bc, br);
    }
    return QPoint(col, row);
}

bool TBaseGrid::IsBaseCell(int col, int row) const
{
    const TCellProperties* p = CellPropertiesOrNull(col, row);
    // A cell without properties is its own base cell.
    return !p || p->IsBaseCell || BaseCell(col, row) == QPoint(col, row);
}

bool TBaseGrid::IsMergedCell(int col, int row) const
{
    const TCellProperties* p = CellPropertiesOrNull(col, row);
    // A base cell with both spans at 0 or below covers nothing, so it does not count as merged.
    if (!p || (p->CellSpanX <= 0 && p->CellSpanY <= 0))
        return false;
    // A covered cell whose base cell went (its properties were freed) is a cell of its own.
    return p->IsBaseCell || BaseCell(col, row) != QPoint(col, row);
}

bool TBaseGrid::IsXMergedCell(int col, int row) const
{
    // Reads the span of the range's base cell, so a covered cell reports its range's extent.
    const QPoint b = BaseCell(col, row);
    const TCellProperties* p = CellPropertiesOrNull(b.x(), b.y());
    return p && p->CellSpanX > 0;
}

bool TBaseGrid::IsYMergedCell(int col, int row) const
{
    const QPoint b = BaseCell(col, row);
    const TCellProperties* p = CellPropertiesOrNull(b.x(), b.y());
    return p && p->CellSpanY > 0;
}

QPoint TBaseGrid::CellSpan(int col, int row) const
{
    if (!IsMergedCell(col, row))
        return QPoint(0, 0);
    const QPoint b = BaseCell(col, row);
    const TCellProperties* p = CellPropertiesOrNull(b.x(), b.y());
    // Spans of -1 are clamped to 0.
    return p ? QPoint(std::max(0, p->CellSpanX), std::max(0, p->CellSpanY)) : QPoint(0, 0);
}

QRect TBaseGrid::CellRectAt(int col, int row) const
{
    // Fixed cells from the origin; scrollable cells from the first visible one, so the cost
    // follows the distance from the visible area and not the size of the grid.
    auto position = [](int index, int fixed, int first, const auto& size) {
        // Example: one fixed column of width 50, first visible column 4, index 6 gives 50 +
        // width(4) + width(5). Index 2, scrolled out to the left, gives 50 − width(2) − width(3).
        int pos = 0;
        for (int i = 0; i < std::min(index, fixed); ++i)
            pos += size(i);
        // Fixed cells never scroll, so only the widths before them count.
        if (index < fixed)
            return pos;
        if (index >= first)
            for (int i = first; i < index; ++i)
                pos += size(i);
        else
            for (int i = index; i < first; ++i)
                pos -= size(i);
        return pos;
    };
    const int left = position(col, FixedCols(), LeftCol(), [this](int c) { return ColWidths(c); });
    const int top = position(row, FixedRows(), TopRow(), [this](int r) { return RowHeights(r); });
    return VisualRect(QRect(left, top, ColWidths(col), RowHeights(row)));
}

QRect TBaseGrid::MergedCellRect(int col, int row) const
{
    if (IsMergedCell(col, row)) {
        const QPoint b = BaseCell(col, row);
        const QPoint span = CellSpan(col, row);
        // The range's rectangle is the union of its base cell and its bottom-right cell, so it
        // also covers cells scrolled out of view.
        return CellRectAt(b.x(), b.y()).united(CellRectAt(b.x() + span.x(), b.y() + span.y()));
    }
    const TCellProperties* p = CellPropertiesOrNull(col, row);
    // A cell holding a control is measured with CellRectAt; other cells use the toolkit's
    // CellRect.
    if (p && p->Control)
        return CellRectAt(col, row);
    return CellRect(col, row);
}

QSize TBaseGrid::CellSize(int col, int row) const { return MergedCellRect(col, row).size(); }

bool TBaseGrid::RowsInSameMerge(int row1, int row2) const
{
    // Columns where either row is not vertically merged are ignored. The result is true only if at
    // least one column merges both rows and every such column gives both rows the same base row.
    bool any = false;
    for (int c = 0; c < ColCount(); ++c) {
        if (!IsYMergedCell(c, row1) || !IsYMergedCell(c, row2))
            continue;
        if (BaseCell(c, row1).y() != BaseCell(c, row2).y())
            return false;
        any = true;
    }
    return any;
}

void TBaseGrid::SnapToBaseCell()
{
    // Cells without properties cannot be covered, so the base look-up is skipped.
    if (!HasCellProperties(Col(), Row()))
        return;
    const QPoint b = BaseCell(Col(), Row());
    if (b != QPoint(Col(), Row()))
        FocusCell(b.x(), b.y(), true);
}

// Example in a 4-column grid: col 2, row 1, numCols 3, numRows 2 gives lastCol = min(5,4) − 1 = 3
// and lastRow = 2, so sx = 1 and sy = 1. The edges are computed before col and row are clamped, so
// a negative start shortens the range.
void TBaseGrid::MergeCells(int col, int row, int numCols, int numRows)
{
    if (numCols <= 0 || numRows <= 0)
        return;
    // The range is cut at the grid's edges.
    const int lastCol = std::min(col + numCols, ColCount()) - 1;
    const int lastRow = std::min(row + numRows, RowCount()) - 1;
    col = std::max(0, col);
    row = std::max(0, row);
    if (lastCol < col || lastRow < row)
        return;
    // Ranges the new one overlaps are split first, so no cell keeps a link to an old base.
    for (int r = row; r <= lastRow; ++r)
        for (int c = col; c <= lastCol; ++c)
            if (IsMergedCell(c, r))
                SplitCells(c, r);
    // The base stores the extent; each covered cell stores its offset from the base, which is the
    // form BaseCell reads back.
    const int sx = lastCol - col, sy = lastRow - row;
    for (int r = row; r <= lastRow; ++r)
        for (int c = col; c <= lastCol; ++c) {
            TCellProperties* p = GetCellProperties(c, r);
            const bool base = c == col && r == row;
            p->IsBaseCell = base;
            p->CellSpanX = base ? sx : c - col;
            p->CellSpanY = base ? sy : r - row;
        }
    for (int r = row; r <= lastRow; ++r)
        for (int c = col; c <= lastCol; ++c)
            RepaintCell(c, r);
}

void TBaseGrid::SplitCells(int col, int row)
{
    const QPoint b = BaseCell(col, row);
    TCellProperties* bp = CellPropertiesOrNull(b.x(), b.y());
    if (!bp)
        return;
    // BaseCell returns the cell itself when its base is gone, so only this cell's spans can be
    // reset.
    if (!bp->IsBaseCell) {
        // A covered cell without its base: only its own spans go.
        bp->IsBaseCell = true;
        bp->CellSpanX = -1;
        bp->CellSpanY = -1;
        RepaintCell(col, row);
        return;
    }
    const int sx = std::max(0, bp->CellSpanX), sy = std::max(0, bp->CellSpanY);
    // Covered cells without properties are only repainted; cells outside the grid after a resize
    // are skipped.
    for (int r = b.y(); r <= b.y() + sy && r < RowCount(); ++r)
        for (int c = b.x(); c <= b.x() + sx && c < ColCount(); ++c) {
            if (TCellProperties* p = CellPropertiesOrNull(c, r)) {
                p->IsBaseCell = true;
                p->CellSpanX = -1;
                p->CellSpanY = -1;
            }
            RepaintCell(c, r);
        }
}

// --- merged ranges under row and column changes

std::vector<TBaseGrid::TMergedRange> TBaseGrid::MergedRanges() const
{
    std::vector<TMergedRange> ranges;
    const int cols = ColCount();
    for (int r = 0; r < RowCount(); ++r) {
        // Row records are read directly so rows without any object slots are skipped whole.
        const tk::TStringGrid::TRowRecord& record = const_cast<TBaseGrid*>(this)->RecordAt(r);
        if (!record.objects)
            continue;
        const auto& objects = *record.objects;
        for (int c = 0; c < std::min(cols, int(objects.size())); ++c) {
            const auto* p = static_cast<const TCellProperties*>(objects[size_t(c)]);
            // Only base cells with a positive span make a range; single cells and covered cells
            // are left out.
            if (!p || !p->IsBaseCell || (p->CellSpanX <= 0 && p->CellSpanY <= 0))
                continue;
            const QRect cells(c, r, std::max(0, p->CellSpanX) + 1, std::max(0, p->CellSpanY) + 1);
            ranges.push_back({cells, Cells(c, r)});
        }
    }
    return ranges;
}

namespace {

// The new extent [first, last] of a range's old indices [from, to], or false when it is given up.
bool followIndices(int from, int to, const std::vector<int>& newOf, const std::vector<int>& oldOf, int& first,
                   int& last)
{
    // Old indices that map to no new one, i.e. deleted ones, are skipped. The rest must keep a
    // strictly rising order, otherwise the range is given up. Example: old 2→2, 3→−1, 4→3 gives
    // first 2 and last 3.
    first = -1;
    last = -1;
    int previous = -1;
    for (int i = from; i <= to; ++i) {
        const int n = i >= 0 && i < int(newOf.size()) ? newOf[size_t(i)] : -1;
        if (n < 0)
            continue;
        if (n <= previous)
            return false;   // out of order
        if (first < 0)
            first = n;
        last = n;
        previous = n;
    }
    if (first < 0)
        return false;
    // Between them: only the range's own indices or new ones.
    for (int n = first; n <= last; ++n) {
        const int o = n < int(oldOf.size()) ? oldOf[size_t(n)] : -1;
        if (o >= 0 && (o < from || o > to))
            return false;
    }
    return true;
}

std::vector<int> inverse(const std::vector<int>& to, int size)
{
    // New positions that no old index maps to stay −1, meaning new; targets outside the new size
    // are dropped.
    std::vector<int> from(size_t(std::max(0, size)), -1);
    for (int i = 0; i < int(to.size()); ++i)
        if (to[size_t(i)] >= 0 && to[size_t(i)] < size)
            from[size_t(to[size_t(i)])] = i;
    return from;
}

} // namespace

// Ranges whose rows or columns are all deleted, reordered, or mixed with outside indices are
// dropped. The others take the span of their surviving indices, clipped to the new size.
std::vector<TBaseGrid::TMergedRange> TBaseGrid::FollowMergedRanges(const std::vector<TMergedRange>& before,
                                                                   const std::vector<int>& rowTo,
                                                                   const std::vector<int>& colTo, int rows, int cols)
{
    std::vector<TMergedRange> after;
    if (before.empty())
        return after;
    const std::vector<int> rowFrom = inverse(rowTo, rows);
    const std::vector<int> colFrom = inverse(colTo, cols);
    for (const TMergedRange& range : before) {
        const QRect& old = range.cells;
        int top, bottom, left, right;
        if (!followIndices(old.top(), old.bottom(), rowTo, rowFrom, top, bottom)
            || !followIndices(old.left(), old.right(), colTo, colFrom, left, right))
            continue;
        right = std::min(right, cols - 1);
        bottom = std::min(bottom, rows - 1);
        if (left > right || top > bottom)
            continue;
        // A range reduced to one cell is kept for its text (its base may have moved); laying it
        // merges nothing.
        const bool baseKept = old.top() < int(rowTo.size()) && rowTo[size_t(old.top())] == top
                              && old.left() < int(colTo.size()) && colTo[size_t(old.left())] == left;
        // baseWent is set when the old top-left cell does not land on the new top-left cell, so
        // the stored text may belong to a deleted cell.
        after.push_back({QRect(QPoint(left, top), QPoint(right, bottom)), range.text, !baseKept});
    }
    return after;
}

QString TBaseGrid::MergeCellText(int col, int mergeRow) const { return Cells(col, mergeRow); }

void TBaseGrid::RelayMergedRanges(const std::vector<TMergedRange>& before, const std::vector<int>& rowTo,
                                  const std::vector<int>& colTo)
{
    // Ranges whose base went take the text already in their new top-left cell, so re-laying stores
    // the text that is there instead of the old one.
    std::vector<TMergedRange> after = FollowMergedRanges(before, rowTo, colTo, MergeRowCount(), ColCount());
    // A range whose base cell went shows its new base cell's own text: no stored text is
    // changed by laying the ranges again.
    for (TMergedRange& range : after)
        if (range.baseWent)
            range.text = MergeCellText(range.cells.left(), range.cells.top());
    LayMergedRanges(after);
}

void TBaseGrid::LayMergedRanges(const std::vector<TMergedRange>& ranges)
{
    // Every span and hidden-row count is reset first, so cells dropped from the list end up
    // unmerged.
    const int rows = RowCount(), cols = ColCount();
    // No cell keeps a span from before: the ranges are laid from the list alone.
    for (int r = 0; r < rows; ++r) {
        tk::TStringGrid::TRowRecord& record = RecordAt(r);
        if (!record.objects)
            continue;
        for (tk::TObject* o : *record.objects)
            if (auto* p = static_cast<TCellProperties*>(o)) {
                p->IsBaseCell = true;
                p->CellSpanX = -1;
                p->CellSpanY = -1;
                p->HiddenRowsAbove = 0;
                p->HiddenRowsBelow = 0;
            }
    }
    for (const TMergedRange& range : ranges) {
        const QRect& q = range.cells;
        // A range reaching outside the current grid is skipped whole.
        if (q.left() < 0 || q.top() < 0 || q.right() >= cols || q.bottom() >= rows)
            continue;
        // The text is stored even for a one-cell range, whose base may have moved; it is written
        // only when it differs.
        if (Cells(q.left(), q.top()) != range.text)
            StoreCell(q.left(), q.top(), range.text);
        if (q.width() * q.height() <= 1)
            continue;
        for (int r = q.top(); r <= q.bottom(); ++r)
            for (int c = q.left(); c <= q.right(); ++c) {
                TCellProperties* p = GetCellProperties(c, r);
                const bool base = c == q.left() && r == q.top();
                p->IsBaseCell = base;
                p->CellSpanX = base ? q.width() - 1 : c - q.left();
                p->CellSpanY = base ? q.height() - 1 : r - q.top();
            }
    }
    InvalidateGrid();
}

// Maps each old index to its new one when delta indices are inserted (delta > 0) or removed (delta
// < 0) at position at. Example: count 6, at 2, delta −2 gives 0→0, 1→1, 2→−1, 3→−1, 4→2, 5→3.
std::vector<int> TBaseGrid::ShiftedIndices(int count, int at, int delta)
{
    std::vector<int> to(size_t(std::max(0, count)));
    for (int i = 0; i < count; ++i)
        to[size_t(i)] = i < at ? i : delta >= 0 ? i + delta : (i < at - delta ? -1 : i + delta);
    return to;
}

void TBaseGrid::SplitRowSpanningRanges(int first, int last)
{
    // Vertical ranges that touch rows first..last are split; ranges one row high stay.
    for (const TMergedRange& range : MergedRanges())
        if (range.cells.height() > 1 && range.cells.bottom() >= first && range.cells.top() <= last)
            SplitCells(range.cells.left(), range.cells.top());
}

// --- texts

void TBaseGrid::GetDisplText(int col, int row, QString& value)
{
    if (OnGetDisplText)
        OnGetDisplText(this, col, row, value);
}

void TBaseGrid::GetDisplWideText(int col, int row, std::u16string& value)
{
    if (OnGetDisplWideText)
        OnGetDisplWideText(this, col, row, value);
}

QString TBaseGrid::DisplayText(int col, int row)
{
    // One look-up gives the text and the properties; a covered cell of a merged range shows the
    // text of the range's base cell.
    tk::TObject* object = nullptr;
    const QString& own = CellAndObject(col, row, object);
    const auto* p = static_cast<const TCellProperties*>(object);
    // Only a cell marked as not a base can be covered, so cells without properties skip the base
    // look-up.
    const QPoint base = p && !p->IsBaseCell ? BaseCell(col, row) : QPoint(col, row);
    const bool covered = base != QPoint(col, row);
    const int baseRow = base.y();
    QString text = covered ? Cells(base.x(), baseRow) : own;
    // The limit is checked against the base row, so covered cells follow their base's row.
    if (baseRow < m_displayTextRowLimit) {
        GetDisplText(col, row, text);
        if (OnGetDisplWideText) {
            // Texts are 16-bit already: widening and narrowing keep them as they are.
            std::u16string wide = text.toStdU16String();
            GetDisplWideText(col, row, wide);
            text = QString::fromStdU16String(wide);
        }
    }
    return text;
}

void TBaseGrid::SetCellText(int col, int row, const QString& value)
{
    // A cell with properties may be covered, so the text goes to its range's base. It is repainted
    // only when the grid has a parent widget.
    if (HasCellProperties(col, row)) {
        const QPoint b = BaseCell(col, row);
        StoreCell(b.x(), b.y(), value);
        if (parentWidget())
            RepaintCell(col, row);
    } else {
        SetCells(col, row, value);
    }
    // Writing the footer row notifies LastRowChanged.
    if (m_lastRowIsFooter && row == RowCount() - 1)
        LastRowChanged();
}

void TBaseGrid::RepaintCell(int col, int row)
{
    const QRect r = MergedCellRect(col, row);
    // An empty rectangle, such as one of size zero, triggers no update.
    if (!r.isEmpty())
        viewport()->update(r);
}

// --- clearing

void TBaseGrid::ClearCell(int col, int row)
{
    StoreCell(col, row, QString());
    // Both the text and the object slot are cleared.
    SetObjects(col, row, nullptr);
    InvalidateCell(col, row);
}

void TBaseGrid::ClearRowCells(int row)
{
    for (int c = 0; c < ColCount(); ++c) {
        StoreCell(c, row, QString());
        SetObjects(c, row, nullptr);
    }
    InvalidateRow(row);
}

void TBaseGrid::ClearColumnCells(int col)
{
    for (int r = 0; r < RowCount(); ++r) {
        StoreCell(col, r, QString());
        SetObjects(col, r, nullptr);
    }
    InvalidateCol(col);
}

void TBaseGrid::FreeCellProperties(int col, int row)
{
    if (TCellProperties* p = CellPropertiesOrNull(col, row)) {
        SetObjects(col, row, nullptr);
        delete p;
    }
}

// The bounds are clipped to the grid, so an oversized rectangle is allowed.
void TBaseGrid::FreeCellProperties(int left, int top, int right, int bottom)
{
    for (int r = std::max(0, top); r <= bottom && r < RowCount(); ++r)
        for (int c = std::max(0, left); c <= right && c < ColCount(); ++c)
            FreeCellProperties(c, r);
}

void TBaseGrid::FreeCellProperties()
{
    // Every object is deleted first; then every slot still holding a pointer is set to null, so no
    // slot keeps a deleted object.
    for (tk::TObject* o : AllObjects())
        delete o;
    for (int r = 0; r < RowCount(); ++r)
        for (int c = 0; c < ColCount(); ++c)
            if (Objects(c, r))
                SetObjects(c, r, nullptr);
}

int TBaseGrid::FixedColsWidth() const
{
    int w = 0;
    for (int c = 0; c < FixedCols(); ++c)
        w += ColWidths(c);
    return w;
}

int TBaseGrid::FixedRowsHeight() const
{
    int h = 0;
    for (int r = 0; r < FixedRows(); ++r)
        h += RowHeights(r);
    return h;
}

// --- painting

void TBaseGrid::GetCellColors(int, int, bool&, TAlignment&, TVAlignment&, tk::TFont&, TColor&, TColor&, bool, bool,
                              bool, tk::TGridDrawState&)
{
}

void TBaseGrid::DrawCellContent(QPainter& painter, int col, tk::TGridDrawState, const QRect& rect, int row)
{
    // Draws the display text centred on a single line; grids that need another layout replace this
    // method.
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, DisplayText(col, row));
}

void TBaseGrid::drawLines(QPainter& p, const QRect& rect, bool fixed, int col)
{
    // Fixed cells always get 1-pixel lines; scrollable cells use the chosen width and get none at
    // 0.
    const int w = fixed ? 1 : m_gridLineWidth;
    if (w <= 0)
        return;
    const QColor color = GridLineColor(fixed);
    const int options = GridOptions();
    const bool horz = fixed ? (options & tk::goFixedHorzLine) : (options & tk::goHorzLine);
    const bool vert = fixed ? (options & tk::goFixedVertLine) : (options & tk::goVertLine);
    // The lines lie inside the cell: its last w pixel rows and columns.
    if (horz && !(col == 0 && HasNodes()))
        p.fillRect(QRect(rect.left(), rect.bottom() + 1 - w, rect.width(), w), color);
    if (vert)
        p.fillRect(QRect(rect.right() + 1 - w, rect.top(), w, rect.height()), color);
}

void TBaseGrid::DrawCell(int col, int row, const QRect& cellRect, tk::TGridDrawState state)
{
    QPainter* painter = Canvas();
    if (!painter)
        return;
    QPainter& p = *painter;
    // The footer row is filled with the grid's background colour only.
    if (m_lastRowIsFooter && row == RowCount() - 1) {
        p.fillRect(cellRect, tk::ToQColor(Color(), palette()));
        return;
    }
    TCellProperties* props = CellPropertiesOrNull(col, row);
    // Spans of −1 mark an unmerged cell, so its base look-up is skipped.
    const QPoint b = props && !props->IsBaseCell && props->CellSpanX != -1 && props->CellSpanY != -1
                         ? BaseCell(col, row)
                         : QPoint(col, row);
    if (b != QPoint(col, row)) {
        // A covered cell: the range is drawn once, from its base cell.
        TCellProperties* bp = CellPropertiesOrNull(b.x(), b.y());
        // PaintStamp changes after each Paint, so the first covered cell reached in a pass draws
        // the range, and the others return without drawing.
        if (bp && bp->PaintStamp != m_paintStamp) {
            bp->PaintStamp = m_paintStamp;
            tk::TGridDrawState bs = 0;
            // The base gets its own draw state: fixed, or selected and focused when it is the
            // current cell.
            if (b.x() < FixedCols() || b.y() < FixedRows())
                bs |= tk::gdFixed;
            else if (b.y() == Row() && b.x() == Col())
                bs |= tk::gdSelected | (hasFocus() ? tk::gdFocused : 0);
            DrawCell(b.x(), b.y(), CellRect(b.x(), b.y()), bs);
        }
        return;
    }
    if (props)
        props->PaintStamp = m_paintStamp;   // the range is drawn now; its covered cells skip it

    // Fixed cells never show as selected.
    if (IsFixedCell(col, row))
        state = (state & ~tk::gdSelected) | tk::gdFixed;
    const bool fixed = state & tk::gdFixed;
    QRect rect = MergedCellRect(col, row);
    if (rect.isEmpty())
        rect = CellRectAt(col, row);

    p.save();
    // The toolkit clips to the cell; a merged range reaches over its neighbours.
    QRect clip = viewport()->rect();
    // Right to left the fixed columns stand at the right edge.
    const QRect fixedCols = VisualRect(QRect(0, 0, FixedColsWidth(), viewport()->height()));
    // A range reaching under the fixed columns or rows is clipped at their edge, so it cannot
    // paint over them.
    const bool underFixedCols = col >= FixedCols() && FixedCols() > 0 && rect.intersects(fixedCols);
    const bool underFixedRows = row >= FixedRows() && FixedRows() > 0 && rect.top() < FixedRowsHeight();
    if (underFixedCols || underFixedRows) {
        if (col >= FixedCols()) {
            if (RightToLeft())
                clip.setRight(fixedCols.left() - 1);
            else
                clip.setLeft(FixedColsWidth());
        }
        if (row >= FixedRows())
            clip.setTop(FixedRowsHeight());
    }
    p.setClipRect(clip, Qt::ReplaceClip);

    // Default look of the cell; GetCellColors may change any of it, and the active row colour then
    // overrides the brush.
    bool wordWrap = props ? props->WordWrap() : m_wordWrap;
    TAlignment hAlign = taLeftJustify;
    TVAlignment vAlign = vtaTop;
    tk::TFont font;
    font.SetFont(this->font());
    const bool selected = (state & tk::gdSelected) && !fixed;
    font.SetColor(selected ? gfx::clHighlightText : gfx::clWindowText);
    TColor brush = fixed ? GridFixedColor() : selected ? gfx::clHighlight : Color();
    TColor colorTo = gfx::clNone;
    GetCellColors(col, row, wordWrap, hAlign, vAlign, font, colorTo, brush, true, true, false, state);
    if (m_activeRowShow && row == Row() && col != Col() && !fixed)
        brush = m_activeRowColor;

    const QPalette& pal = palette();
    // A colorTo other than clNone turns the fill into a gradient from brush to colorTo.
    if (colorTo == gfx::clNone)
        p.fillRect(rect, tk::ToQColor(brush, pal));
    else
        DrawGradientFill(p, tk::ResolveColor(brush, pal), tk::ResolveColor(colorTo, pal), 64, rect, true);
    drawLines(p, rect, fixed, col);

    // The content rectangle stays clear of the lines that drawLines put in the cell's last pixels.
    const int inset = fixed ? 1 : m_gridLineWidth;
    const QRect content = rect.adjusted(inset, inset, -inset, -inset);
    p.setFont(font.Font());
    p.setPen(tk::ToQColor(font.Color(), pal));
    DrawCellContent(p, col, state, content, row);
    p.restore();
}

void TBaseGrid::Paint(QPainter& painter, const QRect& clip)
{
    tk::TStringGrid::Paint(painter, clip);
    // Advanced after each pass so that merged ranges are drawn again in the next one.
    ++m_paintStamp;
}

QImage TBaseGrid::PaintToImage()
{
    // Cells not painted stay white.
    QImage img(viewport()->size(), QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    PaintTo(p, img.rect());
    return img;
}

bool TBaseGrid::SelectCell(int col, int row)
{
    // The old cell is repainted before the move and the new one after it, so merged ranges at
    // either cell redraw whole.
    RepaintCell(Col(), Row());
    // The active row's colour leaves the old row and covers the new one.
    const bool rowChanges = m_activeRowShow && row != Row();
    if (rowChanges)
        InvalidateRow(Row());
    const bool ok = tk::TStringGrid::SelectCell(col, row);
    RepaintCell(col, row);
    if (rowChanges)
        InvalidateRow(row);
    return ok;
}

void TBaseGrid::KeyDown(int& key, tk::TShiftState shift)
{
    const int col = Col(), row = Row();
    switch (key) {
    case Qt::Key_PageDown:
        // With a footer row, when the view already reaches it, PageDown moves to the row above the
        // footer.
        if (m_lastRowIsFooter && RowCount() > 1 && RowCount() == VisibleRowCount() + TopRow() - FixedRows() + 1)
            SetRow(RowCount() - 2);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        if (HasCellProperties(col, row)) {
            const QPoint b = BaseCell(col, row);
            const TCellProperties* bp = CellPropertiesOrNull(b.x(), b.y());
            // Moves to the range's last column or row first, so the toolkit's step leaves the
            // range. Example: a base at column 1 with span X 2 moves focus to column 3, and Right
            // then lands on column 4.
            if (bp && key == Qt::Key_Right && b.x() + bp->CellSpanX >= col && col < ColCount() - 1
                && b.x() < ColCount() - 1 && bp->CellSpanX > 0)
                FocusCell(std::min(b.x() + bp->CellSpanX, ColCount() - 1), row, true);
            if (bp && key == Qt::Key_Down && b.y() + bp->CellSpanY >= row && row < RowCount() - 1
                && b.y() < RowCount() - 1 && bp->CellSpanY > 0)
                FocusCell(col, std::min(b.y() + bp->CellSpanY, RowCount() - 1), true);
        }
        break;
    case Qt::Key_Left:
    case Qt::Key_Up:
        // From a covered cell the step starts at the range's base cell.
        if (!IsBaseCell(col, row)) {
            const QPoint b = BaseCell(col, row);
            FocusCell(b.x(), b.y(), true);
        }
        break;
    default: break;
    }
    tk::TStringGrid::KeyDown(key, shift);
    // Whatever cell the toolkit stopped on, focus moves to its range's base.
    SnapToBaseCell();
}

bool TBaseGrid::DoMouseWheel(tk::TShiftState shift, int notches, const QPoint& pos)
{
    const bool handled = tk::TStringGrid::DoMouseWheel(shift, notches, pos);
    // Scrolling down with a footer row can scroll one row further when the current row lies below
    // the visible rows.
    if (notches < 0 && m_lastRowIsFooter && Row() != RowCount() - 1 && Row() > TopRow() + VisibleRowCount())
        SetTopRow(TopRow() + 1);
    SnapToBaseCell();
    return handled;
}

void TBaseGrid::SizeChanged(int oldColCount, int oldRowCount)
{
    tk::TStringGrid::SizeChanged(oldColCount, oldRowCount);
    m_displayTextRowLimit = RowCount();
}

void TBaseGrid::TopLeftChanged()
{
    tk::TStringGrid::TopLeftChanged();
    // Merged cells in fixed columns and fixed rows change their visible extent when scrolling, so
    // they are repainted.
    const int lastRow = std::min(RowCount() - 1, TopRow() + VisibleRowCount());
    const int lastCol = std::min(ColCount() - 1, LeftCol() + VisibleColCount());
    for (int r = TopRow(); r <= lastRow; ++r)
        for (int c = 0; c < FixedCols(); ++c)
            if (IsMergedCell(c, r))
                RepaintCell(c, r);
    for (int r = 0; r < FixedRows(); ++r)
        for (int c = LeftCol(); c <= lastCol; ++c)
            if (IsMergedCell(c, r))
                RepaintCell(c, r);
}

} // namespace grid
