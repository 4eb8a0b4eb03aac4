// Merged ranges over hidden rows. A range covers real rows: rows hidden inside it stay part of it,
// and the grid shows it from its first shown row to its last. While its base row is hidden, the
// first shown cell of the range stands in for the base cell: it holds the range's text, and its own
// text waits in the hidden base cell until the ranges are laid again (every operation that moves
// rows or hides them takes the ranges back to real rows first and lays them again after).
// A range that lies in hidden rows only keeps its spans, counted in real rows, in its hidden cells.
#include "grid/ZodUvuz.h"

#include <algorithm>

namespace grid {

namespace {

QString textOf(const tk::TStringGrid::TRowRecord& record, int col)
{
    return col >= 0 && col < record.texts.size() ? record.texts[col] : QString();
}

void setTextOf(tk::TStringGrid::TRowRecord& record, int col, const QString& value)
{
    if (col < 0)
        return;
    if (record.texts.size() <= col) {
        if (value.isEmpty())
            return;
        record.texts.resize(col + 1);
    }
    record.texts[col] = value;
}

TCellProperties* propsOf(const tk::TStringGrid::TRowRecord& record, int col)
{
    return record.objects && col >= 0 && col < int(record.objects->size())
               ? static_cast<TCellProperties*>((*record.objects)[size_t(col)])
               : nullptr;
}

void clearSpans(TCellProperties* p)
{
    p->IsBaseCell = true;
    p->CellSpanX = -1;
    p->CellSpanY = -1;
    p->HiddenRowsAbove = 0;
    p->HiddenRowsBelow = 0;
}

// A cell not laid yet in this pass (no properties, or properties without spans).
bool unlaid(const TCellProperties* p) { return !p || (p->IsBaseCell && p->CellSpanX == -1 && p->CellSpanY == -1); }

} // namespace

TGridItem* TZedEzeravIvur::hiddenItem(int realRow)
{
    return const_cast<TGridItem*>(std::as_const(*this).hiddenItem(realRow));
}

const TGridItem* TZedEzeravIvur::hiddenItem(int realRow) const
{
    const auto it = std::lower_bound(m_hiddenRows.begin(), m_hiddenRows.end(), realRow,
                                     [](const TGridItem& item, int r) { return item.Idx < r; });
    return it != m_hiddenRows.end() && it->Idx == realRow ? &*it : nullptr;
}

QString TZedEzeravIvur::realCellText(int col, int realRow) const
{
    if (const TGridItem* item = hiddenItem(realRow)) {
        // A hidden base cell whose range shows below it: the range's text is in the shown cell.
        const int d = DisplRowIndex(realRow);
        if (d < RowCount()) {
            const TCellProperties* p = CellPropertiesOrNull(col, d);
            if (p && p->IsBaseCell && p->HiddenRowsAbove > 0 && RealRowIndex(d) - p->HiddenRowsAbove == realRow)
                return Cells(col, d);
        }
        return textOf(item->Row, col);
    }
    const int d = DisplRowIndex(realRow);
    const TCellProperties* p = CellPropertiesOrNull(col, d);
    if (p && p->IsBaseCell && p->HiddenRowsAbove > 0)
        if (const TGridItem* base = hiddenItem(realRow - p->HiddenRowsAbove))
            return textOf(base->Row, col);
    return Cells(col, d);
}

std::vector<int> TZedEzeravIvur::hiddenIndices() const
{
    std::vector<int> out;
    out.reserve(m_hiddenRows.size());
    for (const TGridItem& item : m_hiddenRows)
        out.push_back(item.Idx);
    return out;
}

std::vector<int> TZedEzeravIvur::realRowMap(const std::vector<int>& displTo, const std::vector<int>& hiddenBefore) const
{
    if (hiddenBefore.empty() && m_hiddenRows.empty())
        return displTo;
    // The hidden rows kept their order through the operation; shown rows went where displTo says.
    const size_t total = displTo.size() + hiddenBefore.size();
    std::vector<int> to(total, -1);
    size_t k = 0;
    size_t d = 0;
    for (size_t r = 0; r < total; ++r) {
        if (k < hiddenBefore.size() && hiddenBefore[k] == int(r)) {
            to[r] = k < m_hiddenRows.size() ? m_hiddenRows[k].Idx : -1;
            ++k;
        } else if (d < displTo.size()) {
            const int n = displTo[d++];
            to[r] = n < 0 || n >= RowCount() ? -1 : RealRowIndex(n);
        }
    }
    return to;
}

std::vector<TBaseGrid::TMergedRange> TZedEzeravIvur::TakeMergedRanges()
{
    if (m_hiddenRows.empty())
        return MergedRanges();
    std::vector<TMergedRange> ranges;
    const int cols = ColCount();
    const int shown = RowCount();
    // Ranges with shown rows: from the hidden rows above the first shown one to those below the
    // last; the stand-in's text goes back to the hidden base cell.
    for (int d = 0; d < shown; ++d) {
        tk::TStringGrid::TRowRecord& record = RecordAt(d);
        if (!record.objects)
            continue;
        for (int c = 0; c < std::min(cols, int(record.objects->size())); ++c) {
            TCellProperties* p = propsOf(record, c);
            if (!p || !p->IsBaseCell)
                continue;
            const int sx = std::max(0, p->CellSpanX), sy = std::max(0, p->CellSpanY);
            if (sx == 0 && sy == 0 && p->HiddenRowsAbove <= 0 && p->HiddenRowsBelow <= 0)
                continue;
            const int first = RealRowIndex(d);
            const int last = RealRowIndex(std::min(d + sy, shown - 1));
            int above = 0;
            while (above < p->HiddenRowsAbove && IsHiddenRow(first - above - 1))
                ++above;
            int below = 0;
            while (below < p->HiddenRowsBelow && IsHiddenRow(last + below + 1))
                ++below;
            QString text = Cells(c, d);
            if (above > 0) {
                TGridItem* base = hiddenItem(first - above);
                const QString own = textOf(base->Row, c);
                setTextOf(base->Row, c, text);
                StoreCell(c, d, own);
            }
            p->HiddenRowsAbove = 0;
            p->HiddenRowsBelow = 0;
            ranges.push_back({QRect(QPoint(c, first - above), QPoint(std::min(c + sx, cols - 1), last + below)), text});
        }
    }
    // Ranges in hidden rows only: their rows follow one another in the store.
    for (size_t i = 0; i < m_hiddenRows.size(); ++i) {
        const TGridItem& item = m_hiddenRows[i];
        if (!item.Row.objects)
            continue;
        for (int c = 0; c < std::min(cols, int(item.Row.objects->size())); ++c) {
            const TCellProperties* p = propsOf(item.Row, c);
            if (!p || !p->IsBaseCell || (p->CellSpanX <= 0 && p->CellSpanY <= 0))
                continue;
            const int sy = std::max(0, p->CellSpanY);
            if (i + size_t(sy) >= m_hiddenRows.size() || m_hiddenRows[i + size_t(sy)].Idx != item.Idx + sy)
                continue;
            const int right = std::min(c + std::max(0, p->CellSpanX), cols - 1);
            ranges.push_back({QRect(QPoint(c, item.Idx), QPoint(right, item.Idx + sy)), textOf(item.Row, c)});
        }
    }
    return ranges;
}

void TZedEzeravIvur::LayMergedRanges(const std::vector<TMergedRange>& ranges)
{
    if (m_hiddenRows.empty()) {
        TBaseGrid::LayMergedRanges(ranges);
        return;
    }
    const int cols = ColCount();
    const int shown = RowCount();
    const int total = MergeRowCount();
    for (int d = 0; d < shown; ++d) {
        tk::TStringGrid::TRowRecord& record = RecordAt(d);
        if (record.objects)
            for (tk::TObject* o : *record.objects)
                if (o)
                    clearSpans(static_cast<TCellProperties*>(o));
    }
    for (TGridItem& item : m_hiddenRows)
        if (item.Row.objects)
            for (tk::TObject* o : *item.Row.objects)
                if (o)
                    clearSpans(static_cast<TCellProperties*>(o));

    auto hiddenProps = [this, cols](TGridItem& item, int col) {
        if (!item.Row.objects)
            item.Row.objects = std::make_unique<std::vector<tk::TObject*>>(size_t(cols), nullptr);
        if (int(item.Row.objects->size()) <= col)
            item.Row.objects->resize(size_t(cols), nullptr);
        tk::TObject*& slot = (*item.Row.objects)[size_t(col)];
        if (!slot)
            slot = new TCellProperties(this, col, DisplRowIndex(item.Idx));
        return static_cast<TCellProperties*>(slot);
    };

    for (const TMergedRange& range : ranges) {
        const QRect& q = range.cells;
        if (q.left() < 0 || q.top() < 0 || q.right() >= cols || q.bottom() >= total)
            continue;
        const int dTop = DisplRowIndex(q.top());
        const int dBottom = DisplRowIndex(q.bottom() + 1) - 1;
        if (dTop > dBottom) {
            // Every row of the range is hidden: it keeps its spans in real rows.
            TGridItem* first = hiddenItem(q.top());
            if (!first)
                continue;
            const size_t at = size_t(first - m_hiddenRows.data());
            bool free = true;
            for (int r = 0; r < q.height() && free; ++r)
                for (int c = q.left(); c <= q.right() && free; ++c)
                    free = unlaid(propsOf(m_hiddenRows[at + size_t(r)].Row, c));
            if (!free)
                continue;
            setTextOf(first->Row, q.left(), range.text);
            if (q.width() * q.height() <= 1)
                continue;
            for (int r = 0; r < q.height(); ++r)
                for (int c = q.left(); c <= q.right(); ++c) {
                    TCellProperties* p = hiddenProps(m_hiddenRows[at + size_t(r)], c);
                    const bool base = r == 0 && c == q.left();
                    p->IsBaseCell = base;
                    p->CellSpanX = base ? q.width() - 1 : c - q.left();
                    p->CellSpanY = base ? q.height() - 1 : r;
                }
            continue;
        }
        bool free = true;
        for (int r = dTop; r <= dBottom && free; ++r)
            for (int c = q.left(); c <= q.right() && free; ++c)
                free = unlaid(CellPropertiesOrNull(c, r));
        if (!free)
            continue;
        const int above = RealRowIndex(dTop) - q.top();
        const int below = q.bottom() - RealRowIndex(dBottom);
        // The text goes to the real base cell first; a hidden base then changes texts with the
        // first shown cell.
        TGridItem* hiddenBase = above > 0 ? hiddenItem(q.top()) : nullptr;
        if (hiddenBase)
            setTextOf(hiddenBase->Row, q.left(), range.text);
        else if (Cells(q.left(), dTop) != range.text)
            StoreCell(q.left(), dTop, range.text);
        const bool single = dTop == dBottom && q.width() == 1;
        if (single && above == 0 && below == 0)
            continue;
        for (int r = dTop; r <= dBottom; ++r)
            for (int c = q.left(); c <= q.right(); ++c) {
                TCellProperties* p = GetCellProperties(c, r);
                const bool base = c == q.left() && r == dTop;
                p->IsBaseCell = base;
                p->CellSpanX = base ? q.width() - 1 : c - q.left();
                p->CellSpanY = base ? dBottom - dTop : r - dTop;
                if (base) {
                    p->HiddenRowsAbove = above;
                    p->HiddenRowsBelow = below;
                }
            }
        if (hiddenBase) {
            const QString own = Cells(q.left(), dTop);
            StoreCell(q.left(), dTop, textOf(hiddenBase->Row, q.left()));
            setTextOf(hiddenBase->Row, q.left(), own);
        }
    }
    InvalidateGrid();
}

void TZedEzeravIvur::splitHiddenRanges(int firstReal, int lastReal, int left, int right)
{
    // Ranges in hidden rows only that reach into the real rows first .. last and columns
    // left .. right lose their spans.
    const auto cmp = [](const TGridItem& item, int r) { return item.Idx < r; };
    auto it = std::lower_bound(m_hiddenRows.begin(), m_hiddenRows.end(), firstReal, cmp);
    for (; it != m_hiddenRows.end() && it->Idx <= lastReal; ++it) {
        for (int c = left; c <= right; ++c) {
            const TCellProperties* p = propsOf(it->Row, c);
            if (!p || unlaid(p))
                continue;
            const int baseCol = p->IsBaseCell ? c : c - std::max(0, p->CellSpanX);
            const int baseRow = p->IsBaseCell ? it->Idx : it->Idx - std::max(0, p->CellSpanY);
            TGridItem* base = hiddenItem(baseRow);
            const TCellProperties* bp = base ? propsOf(base->Row, baseCol) : nullptr;
            if (!bp || !bp->IsBaseCell)
                continue;
            const int sx = std::max(0, bp->CellSpanX), sy = std::max(0, bp->CellSpanY);
            for (int r = baseRow; r <= baseRow + sy; ++r)
                if (TGridItem* row = hiddenItem(r))
                    for (int k = baseCol; k <= baseCol + sx; ++k)
                        if (TCellProperties* cell = propsOf(row->Row, k))
                            clearSpans(cell);
        }
    }
}

void TZedEzeravIvur::MergeCells(int col, int row, int numCols, int numRows)
{
    // A range laid over the edited cell would take the editor's value into its base cell: the
    // edit ends first, into the cell it began in.
    endEditBeforeLayout();
    // Node and summary rows belong to the tree: a range over one of them and other cells would
    // cover its mark or header text, or lay its cells over a group's rows. Only the grouping's
    // own header and summary merges touch them.
    if (!m_groupMerging && numCols > 0 && numRows > 0 && (numCols > 1 || numRows > 1) && (HasNodes() || m_groupColumn >= 0)) {
        for (int r = std::max(0, row); r < std::min(row + numRows, RowCount()); ++r) {
            const int real = RealRowIndex(r);
            if (IsNodeRow(real) || IsSummaryRow(real))
                return;
        }
    }
    if (!m_hiddenRows.empty() && numCols > 0 && numRows > 0) {
        // The range takes the hidden rows between its shown ones: ranges among those go first,
        // and so do shown ranges with hidden rows whose stand-in lies in the new range.
        const int lastCol = std::min(col + numCols, ColCount()) - 1;
        const int lastRow = std::min(row + numRows, RowCount()) - 1;
        const int c0 = std::max(0, col), r0 = std::max(0, row);
        if (lastCol >= c0 && lastRow >= r0) {
            splitHiddenRanges(RealRowIndex(r0), RealRowIndex(lastRow), c0, lastCol);
            for (int r = r0; r <= lastRow; ++r)
                for (int c = c0; c <= lastCol; ++c) {
                    const TCellProperties* p = CellPropertiesOrNull(c, r);
                    if (p && p->IsBaseCell && (p->HiddenRowsAbove > 0 || p->HiddenRowsBelow > 0))
                        SplitCells(c, r);
                }
        }
    }
    TBaseGrid::MergeCells(col, row, numCols, numRows);
}

void TZedEzeravIvur::SplitCells(int col, int row)
{
    if (!m_hiddenRows.empty()) {
        const QPoint b = BaseCell(col, row);
        if (TCellProperties* bp = CellPropertiesOrNull(b.x(), b.y()); bp && bp->IsBaseCell) {
            if (bp->HiddenRowsAbove > 0) {
                // The hidden base cell takes the range's text back, the stand-in its own.
                if (TGridItem* base = hiddenItem(RealRowIndex(b.y()) - bp->HiddenRowsAbove)) {
                    const QString own = textOf(base->Row, b.x());
                    setTextOf(base->Row, b.x(), Cells(b.x(), b.y()));
                    StoreCell(b.x(), b.y(), own);
                    RepaintCell(b.x(), b.y());
                }
            }
            bp->HiddenRowsAbove = 0;
            bp->HiddenRowsBelow = 0;
        }
    }
    TBaseGrid::SplitCells(col, row);
}

void TZedEzeravIvur::SplitRowSpanningRanges(int first, int last)
{
    if (m_hiddenRows.empty()) {
        TBaseGrid::SplitRowSpanningRanges(first, last);
        return;
    }
    // Ranges over several real rows, hidden ones included, with a shown row in first .. last.
    std::vector<QPoint> bases;
    for (int d = 0; d <= std::min(last, RowCount() - 1); ++d) {
        tk::TStringGrid::TRowRecord& record = RecordAt(d);
        if (!record.objects)
            continue;
        for (int c = 0; c < std::min(ColCount(), int(record.objects->size())); ++c) {
            const TCellProperties* p = propsOf(record, c);
            if (!p || !p->IsBaseCell)
                continue;
            const int sy = std::max(0, p->CellSpanY);
            if ((sy > 0 || p->HiddenRowsAbove > 0 || p->HiddenRowsBelow > 0) && d + sy >= first)
                bases.emplace_back(c, d);
        }
    }
    for (const QPoint& b : bases)
        SplitCells(b.x(), b.y());
}

void TZedEzeravIvur::dropHiddenColumns()
{
    // Hidden rows keep no cells beyond the grid's columns.
    const int cols = ColCount();
    for (TGridItem& item : m_hiddenRows) {
        if (item.Row.texts.size() > cols)
            item.Row.texts.resize(cols);
        if (item.Row.objects && int(item.Row.objects->size()) > cols) {
            for (size_t c = size_t(cols); c < item.Row.objects->size(); ++c)
                if (tk::TObject* o = (*item.Row.objects)[c])
                    ReleaseObject(o);
            item.Row.objects->resize(size_t(cols));
        }
    }
}

} // namespace grid
