// Node rows and grouping: a node row owns the rows of its span; contracting it hides them.
// Grouping gathers rows of equal values under header rows, optionally closed by summary rows.
#include "grid/ZodUvuz.h"

#include <QVariant>
#include <algorithm>
#include <climits>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <functional>

namespace grid {

namespace {
const QString kNoValue = QStringLiteral("\u00FF\u00FE");   // a value no cell shows
} // namespace

// Column 0's properties of a real row, displayed or hidden.
TCellProperties* TZedEzeravIvur::rowProps0(int realRow) const
{
    if (realRow < 0)
        return nullptr;
    if (IsHiddenRow(realRow)) {
        const auto it = std::lower_bound(m_hiddenRows.begin(), m_hiddenRows.end(), realRow,
                                         [](const TGridItem& item, int r) { return item.Idx < r; });
        return dynamic_cast<TCellProperties*>(it->Object(0));
    }
    return CellPropertiesOrNull(0, DisplRowIndex(realRow));
}

TCellGraphic* TZedEzeravIvur::nodeGraphic(int realRow) const
{
    TCellProperties* p = rowProps0(realRow);
    return p && p->Graphic && p->Graphic->CellType == ctNode ? p->Graphic.get() : nullptr;
}

bool TZedEzeravIvur::IsNodeRow(int row) const { return nodeGraphic(row) != nullptr; }

bool TZedEzeravIvur::IsSummaryRow(int row) const
{
    TCellProperties* p = rowProps0(row);
    return p && p->Graphic && p->Graphic->CellType == ctSummary;
}

bool TZedEzeravIvur::IsNodeContracted(int row) const
{
    const TCellGraphic* g = nodeGraphic(row);
    return g && g->CellBoolean;
}

int TZedEzeravIvur::GetNodeLevel(int row) const
{
    if (!IsNodeRow(row))
        return -1;
    return rowProps0(row)->NodeLevel;
}

int TZedEzeravIvur::GetNodeSpan(int row) const
{
    const TCellGraphic* g = nodeGraphic(row);
    return g ? g->CellIndex : -1;
}

void TZedEzeravIvur::AddNodeSpan(int row, int delta)
{
    if (TCellGraphic* g = nodeGraphic(row))
        g->CellIndex += delta;
}

int TZedEzeravIvur::nodeEnd(int realRow) const
{
    // The real row after the node's last row: its span, or up to the next node row.
    const int span = GetNodeSpan(realRow);
    const int total = RowCount() + NumHiddenRows();
    if (span > 0)
        return std::min(total, realRow + span);
    for (int r = realRow + 1; r < total; ++r)
        if (IsNodeRow(r))
            return r;
    return total;
}

void TZedEzeravIvur::AddNode(int row, int span)
{
    endEditBeforeLayout();
    const int r = DisplRowIndex(row);
    if (r < 0 || r >= RowCount())
        return;
    const bool wasNode = IsNodeRow(row);
    if (wasNode) {
        // The node gets its new span: the rows of the old one lose its level first.
        const int oldEnd = nodeEnd(row);
        for (int i = row; i < oldEnd; ++i)
            if (TCellProperties* p = rowProps0(i))
                p->NodeLevel = std::max(0, p->NodeLevel - 1);
    }
    auto g = std::make_unique<TCellGraphic>();
    g->CellType = ctNode;
    g->CellAngle = r;
    g->CellBoolean = false;
    g->CellIndex = span;
    g->CellHAlign = haBeforeText;
    g->CellVAlign = vaCenter;
    g->Value = -1;
    GetCellProperties(0, r)->Graphic = std::move(g);
    for (int i = r; i < std::min(RowCount(), r + span); ++i)
        ++GetCellProperties(0, i)->NodeLevel;
    if (!wasNode) {
        if (m_nodeCount == 0)
            RepaintCol(0);
        ++m_nodeCount;
    }
    if (Col() == 0 && ColCount() > 1)
        SetCol(1);
    RepaintCell(0, r);
}

void TZedEzeravIvur::RemoveNode(int row)
{
    endEditBeforeLayout();
    if (!IsNodeRow(row))
        return;
    // Only this node's rows come back: other nodes stay as they are, whatever ExpandOne says.
    expandNode(row, false);
    const int end = nodeEnd(row);
    for (int i = row; i < end; ++i)
        if (TCellProperties* p = rowProps0(i))
            p->NodeLevel = std::max(0, p->NodeLevel - 1);
    rowProps0(row)->Graphic.reset();
    m_nodeCount = std::max(0, m_nodeCount - 1);
    RepaintCell(0, DisplRowIndex(row));
}

void TZedEzeravIvur::RemoveAllNodes()
{
    endEditBeforeLayout();
    int r = 0;
    while (r < RowCount() + NumHiddenRows()) {
        if (!IsNodeRow(r)) {
            ++r;
            continue;
        }
        expandNode(r, false);
        const int end = nodeEnd(r);
        for (int i = r; i < end; ++i)
            if (TCellProperties* p = rowProps0(i))
                p->NodeLevel = 0;
        rowProps0(r)->Graphic.reset();
        m_nodeCount = std::max(0, m_nodeCount - 1);
        ++r;   // nodes inside its rows go as well
    }
    m_nodeCount = 0;
    RepaintCol(0);
}

void TZedEzeravIvur::SetSummaryRow(int row)
{
    const int r = DisplRowIndex(row);
    if (r < 0 || r >= RowCount())
        return;
    auto g = std::make_unique<TCellGraphic>();
    g->CellType = ctSummary;
    GetCellProperties(0, r)->Graphic = std::move(g);
}

void TZedEzeravIvur::ExpandNode(int row)
{
    endEditBeforeLayout();
    expandNode(row, true);
}

void TZedEzeravIvur::expandNode(int row, bool expandOne)
{
    if (expandOne && CellNode()->ExpandOne) {
        for (int r = FixedRows(); r < RowCount(); ++r) {
            const int real = RealRowIndex(r);
            if (real != row && IsNodeRow(real) && !IsNodeContracted(real))
                ContractNode(real);
        }
    }
    TCellGraphic* g = nodeGraphic(row);
    if (!g || !g->CellBoolean)
        return;
    g->CellBoolean = false;
    const int d = DisplRowIndex(row);
    const int next = d + 1 < RowCount() ? RealRowIndex(d + 1) : RowCount() + NumHiddenRows();
    const int top = TopRow();
    const int current = Row();
    const tk::TGridOptions options = GridOptions();
    const bool rowSelect = options & tk::goRowSelect;
    if (rowSelect)
        SetGridOptions(options & ~tk::goRowSelect);
    BeginUpdate();
    UnHideRows(row + 1, next - 1);
    if (rowSelect) {
        SetGridOptions(options);
        SetRowNotify(std::min(current, RowCount() - 1));
        SetTopRow(std::min(top, RowCount() - 1));
    }
    EndUpdate();
    RepaintCell(0, d);
    CalcFooter(-1);
}

void TZedEzeravIvur::ContractNode(int row)
{
    endEditBeforeLayout();
    TCellGraphic* g = nodeGraphic(row);
    if (!g || g->CellBoolean)
        return;
    g->CellBoolean = true;
    const int end = nodeEnd(row);
    // Contracted nodes inside are marked expanded: their rows stay hidden with the outer node's
    // and come back expanded with it.
    for (int r = row + 1; r < end; ++r)
        if (TCellGraphic* inner = nodeGraphic(r))
            inner->CellBoolean = false;
    HideRows(row + 1, end - 1);
    RepaintCell(0, DisplRowIndex(row));
    CalcFooter(-1);
}

void TZedEzeravIvur::ExpandAll()
{
    endEditBeforeLayout();
    UnHideRowsAll();
    // (node rows raised into the fixed rows too: their rows are shown again)
    for (int r = 0; r < RowCount(); ++r)
        if (TCellGraphic* g = nodeGraphic(r))
            g->CellBoolean = false;
    InvalidateGrid();
    CalcFooter(-1);
}

void TZedEzeravIvur::ContractAll()
{
    endEditBeforeLayout();
    BeginUpdate();
    ExpandAll();
    std::vector<int> rows;
    int r = FixedRows();
    while (r < RowCount()) {
        TCellGraphic* g = nodeGraphic(r);
        if (!g) {
            ++r;
            continue;
        }
        g->CellBoolean = true;
        const int end = nodeEnd(r);
        for (int i = r + 1; i < end; ++i)
            rows.push_back(i);
        r = std::max(end, r + 1);
    }
    HideRowList(rows);
    EndUpdate();
    CalcFooter(-1);
}

int TZedEzeravIvur::GetParentNode(int row) const
{
    if (m_nodeCount == 0)
        return -1;
    const bool isNode = IsNodeRow(row);
    const int level = isNode ? rowProps0(row)->NodeLevel : INT_MAX;
    // From the first row: a node row raised into the fixed rows since (SetFixedRows) still
    // holds its rows, and rows added under it grow it.
    for (int r = row; r >= 0; --r) {
        const TCellGraphic* g = nodeGraphic(r);
        if (!g || rowProps0(r)->NodeLevel >= level)
            continue;
        if (nodeEnd(r) > row)
            return r;
    }
    return isNode ? row : -1;
}

bool TZedEzeravIvur::PointOnNodeGlyph(int row, int x) const
{
    if (!IsNodeRow(row))
        return false;
    const int l = rowProps0(row)->NodeLevel;
    const int n = CellNode()->NodeIndent();
    if (layoutDirection() == Qt::RightToLeft)
        return width() - l * n - 2 <= x && x < width() - (l - 1) * n;
    return (l - 1) * n < x && x < l * n;
}

int TZedEzeravIvur::NodeLineKind(int row) const
{
    if (IsNodeRow(row))
        return 0;
    const int d = DisplRowIndex(row);
    if (d < RowCount() - FixedFooters() - 1) {
        const TCellProperties* next = CellPropertiesOrNull(0, d + 1);
        const TCellProperties* own = CellPropertiesOrNull(0, d);
        if (next && next->NodeLevel >= (own ? own->NodeLevel : 0))
            return 2;
    }
    return 1;
}

void TZedEzeravIvur::InsertChildRow(int row, int offset)
{
    endEditBeforeLayout();
    insertChildRow(row, offset, true);
}

void TZedEzeravIvur::insertChildRow(int row, int offset, bool expand)
{
    const int p = GetParentNode(row);
    int level = 1;
    if (p >= 0) {
        // Every node that covers the row grows by the new row and is shown expanded.
        AddNodeSpan(p, 1);
        if (expand)
            ExpandNode(p);
        level = GetNodeLevel(p);
        int current = p;
        while (GetNodeLevel(current) > 1) {
            const int q = GetParentNode(current);
            if (q < 0 || q == current)
                break;
            AddNodeSpan(q, 1);
            if (expand)
                ExpandNode(q);
            current = q;
        }
    }
    // The new row takes its real place: hidden rows after it (a hidden neighbouring group) stay
    // after it.
    const int realAt = std::clamp(row + offset, 0, RowCount() + NumHiddenRows());
    const int at = DisplRowIndex(realAt);
    insertRowsAt(at, 1, realAt);
    if (p >= 0)
        GetCellProperties(0, at)->NodeLevel = level;
}

void TZedEzeravIvur::RemoveChildRow(int row)
{
    // The edited row goes when it is the row or lies under it (a node row takes its rows along).
    const int edited = RealRowIndex(editedRow());
    endEditBeforeLayout(edited == row || (IsNodeRow(row) && edited > row && edited < nodeRowsEnd(row)));
    removeChildRow(row, true);
}

void TZedEzeravIvur::removeChildRow(int row, bool expand)
{
    // The nodes above the row are shown expanded; the removal takes the row out of their spans
    // (and a node row goes with its rows).
    const int p = GetParentNode(row);
    if (expand && p >= 0 && p != row) {
        ExpandNode(p);
        const int firstLevel = GetNodeLevel(p);
        int current = p;
        while (GetNodeLevel(current) > 1) {
            const int q = GetParentNode(current);
            if (q < 0 || q == current || GetNodeLevel(q) >= firstLevel)
                break;
            ExpandNode(q);
            current = q;
        }
    }
    // A row hidden by itself (not under a node) is shown first: the displayed row at its number
    // is another one.
    if (IsHiddenRow(row))
        UnHideRows(row, row);
    RemoveRows(DisplRowIndex(row), 1);
}

void TZedEzeravIvur::InsertRowReal(int row)
{
    // The row takes the real index: hidden rows from there on are renumbered.
    row = std::clamp(row, 0, RowCount() + NumHiddenRows());
    if (DisplRowIndex(row) <= editedRow())
        endEditBeforeLayout();
    const int level = joinNodesAt(row, 1);
    const int at = DisplRowIndex(row);
    insertRowsAt(at, 1, row);
    setNodeLevelOf(at, 1, level);
}

void TZedEzeravIvur::RemoveRowReal(int row)
{
    if (!IsHiddenRow(row))
        RemoveRows(DisplRowIndex(row), 1);
}

// ------------------------------------------------------------------ grouping

void TZedEzeravIvur::colourGroupRow(int row, bool header, int headerCol)
{
    const TGrouping* gr = Grouping();
    const int t = headerCol >= 0 ? headerCol : m_groupHeaderCol;
    const bool merge = header ? gr->MergeHeader : gr->MergeSummary;
    const TColor color = header ? gr->HeaderColor : gr->SummaryColor;
    const TColor colorTo = header ? gr->HeaderColorTo : gr->SummaryColorTo;
    const TColor textColor = header ? gr->HeaderTextColor : gr->SummaryTextColor;
    auto apply = [&](TCellProperties* p) {
        if (color != gfx::clNone)
            p->SetBrushColor(color);
        if (colorTo != gfx::clNone)
            p->SetBrushColorTo(colorTo);
        if (textColor != gfx::clNone)
            p->FontColor = textColor;
    };
    if (merge) {
        if (ColCount() - t > 1) {
            const QScopedValueRollback<bool> own(m_groupMerging, true);
            MergeCells(t, row, ColCount() - t, 1);
        }
        apply(GetCellProperties(t, row));
        return;
    }
    // Column 0 carries the node: it is never coloured or freed here.
    for (int c = std::max(1, FixedCols()); c < ColCount(); ++c) {
        if (color == gfx::clNone)
            FreeCellProperties(c, row);
        else
            apply(GetCellProperties(c, row));
    }
}

void TZedEzeravIvur::uncolourGroupRow(int row, bool header, int headerCol)
{
    const bool merge = header ? Grouping()->MergeHeader : Grouping()->MergeSummary;
    const int t = headerCol >= 0 ? headerCol : m_groupHeaderCol;
    if (merge && IsMergedCell(t, row)) {
        const QPoint base = BaseCell(t, row);
        SplitCells(base.x(), base.y());
    }
    for (int c = 1; c < ColCount(); ++c)
        FreeCellProperties(c, row);
}

void TZedEzeravIvur::insertSummaryRow(int row)
{
    insertRowsAt(row, 1, RealRowIndex(row));
    SetSummaryRow(row);
    colourGroupRow(row, false);
}

void TZedEzeravIvur::Group(int col)
{
    endEditBeforeLayout();
    if (col <= 0 || col < FixedCols() || col >= ColCount() || m_filterActive)
        return;
    if (RowCount() - FixedFooters() - FixedRows() <= 0)
        return;
    if (m_groupColumn >= 0)
        UnGroup();
    ExpandAll();
    // Rows are gathered under header rows: ranges over several rows cannot stay. The group
    // column's values are its cells' own: a range over it and other columns cannot stay either.
    SplitRowSpanningRanges(FixedRows(), RowCount() - FixedFooters() - 1);
    splitRangesOver(col);
    BeginUpdate();
    const auto end = qScopeGuard([this] { EndUpdate(); });
    m_groupColumn = col;
    m_groupWidth = ColWidths(col);
    // The fixed rows' texts of the column come back with it.
    m_groupFixedTexts.clear();
    for (int r = 0; r < FixedRows(); ++r)
        m_groupFixedTexts << Cells(col, r);
    m_groupHeaderCol = col == 1 ? 2 : 1;
    // A grid of two columns keeps its group values beside the node marks in column 0.
    if (m_groupHeaderCol >= ColCount())
        m_groupHeaderCol = 0;
    if (SortSettings()->AutoSortForGrouping) {
        SortSettings()->Column = col;
        SortByColumn();
    }
    const bool summary = Grouping()->Summary;
    QString last = kNoValue;
    int h = -1;
    int r = FixedRows();
    while (r <= RowCount() - FixedFooters() - 1) {
        const QString v = DisplayText(col, r);
        if (v != last) {
            if (h >= 0) {
                if (summary && h > FixedRows()) {
                    insertSummaryRow(h);
                    AddNode(h + 1, r - h);
                    ++r;
                } else {
                    AddNode(h, r - h);
                }
            }
            insertRowsAt(r, 1, RealRowIndex(r));   // a header row: it joins no group
            SetCells(m_groupHeaderCol, r, v);
            colourGroupRow(r, true);
            h = r;
            ++r;
        }
        if (r < RowCount() - 1)
            last = DisplayText(col, r);
        ++r;
    }
    if (h < 0) {
        AddNode(FixedRows(), r - 1);
    } else {
        if (summary && h > FixedRows()) {
            insertSummaryRow(h);
            ++h;
            ++r;
        }
        AddNode(h, r - h);
        colourGroupRow(h, true);
    }
    if (summary && h >= 0)   // (no rows, no group: nothing to sum up)
        insertSummaryRow(std::min(r, RowCount()));
    m_groupFixedColsBefore = FixedCols();
    RemoveCols(col, 1);
    m_groupFixedColsAfter = FixedCols();
    SetRowNotify(FixedRows());
}

void TZedEzeravIvur::UnGroup()
{
    endEditBeforeLayout();
    if (m_groupColumn < 0)
        return;
    // Sub-groups give their values back first: their header rows are no group headers.
    for (int col : subGroupColumns())
        UnSubGroup(col);
    ExpandAll();
    BeginUpdate();
    const auto end = qScopeGuard([this] { EndUpdate(); });
    const int col = std::min(m_groupColumn, ColCount());
    // The header and summary rows go: a range over one of them goes with it. The column comes
    // back between two columns: a range over both (merged while grouped) would cover it.
    std::vector<int> special;
    for (int r = 0; r < RowCount(); ++r)
        if (IsNodeRow(r) || IsSummaryRow(r))
            special.push_back(r);
    splitRangesWhere([&](const QRect& q) {
        return (q.left() <= col - 1 && q.right() >= col)
               || std::any_of(special.begin(), special.end(), [&](int r) { return q.top() <= r && r <= q.bottom(); });
    });
    InsertCols(col, 1);
    SetColWidths(col, m_groupWidth);
    // Fixed columns the grouping took from a grid left with too few columns come back with it
    // (unless they were set otherwise since).
    if (m_groupFixedColsAfter < m_groupFixedColsBefore && FixedCols() == m_groupFixedColsAfter
        && m_groupFixedColsBefore < ColCount())
        SetFixedCols(m_groupFixedColsBefore);
    // The rows before the first node row (the fixed rows the grid had when grouped, whatever it
    // has now) get their own texts back; the others their group's value.
    int firstNode = 0;
    while (firstNode <= RowCount() - FixedFooters() - 1 && !IsNodeRow(firstNode) && !IsSummaryRow(firstNode))
        ++firstNode;
    for (int r = 0; r < firstNode; ++r)
        SetCells(col, r, r < m_groupFixedTexts.size() ? m_groupFixedTexts[r] : QString());
    m_groupFixedTexts.clear();
    QString value;
    int r = firstNode;
    while (r <= RowCount() - FixedFooters() - 1) {
        if (IsSummaryRow(r)) {
            // Found by its mark, whatever the Summary setting is now.
            uncolourGroupRow(r, false);
            FreeCellProperties(0, r);
            RemoveRows(r, 1);
            continue;
        }
        if (!IsNodeRow(r)) {
            SetCells(col, r, value);
            ++r;
            continue;
        }
        value = Cells(m_groupHeaderCol, r);
        RemoveNode(r);
        FreeCellProperties(0, r);
        uncolourGroupRow(r, true);
        ClearRowRange(r, 1);
        RemoveRows(r, 1);
    }
    // The rows the nodes covered keep no level.
    for (int i = 0; i < RowCount(); ++i)
        if (TCellProperties* p = CellPropertiesOrNull(0, i))
            if (!p->Graphic && p->NodeLevel == 0 && p->BrushColor() == gfx::clNone && !p->Control
                && p->IsBaseCell && p->CellSpanX <= 0 && p->CellSpanY <= 0)   // a merged cell stays
                FreeCellProperties(0, i);
    m_nodeCount = 0;
    m_groupColumn = -1;
}

std::vector<int> TZedEzeravIvur::subGroupColumns() const
{
    std::vector<int> cols;
    for (int r = 0; r < RowCount() + NumHiddenRows(); ++r)
        if (const TCellGraphic* g = nodeGraphic(r); g && g->Value.isValid() && g->Value.toInt() >= 0)
            if (std::find(cols.begin(), cols.end(), g->Value.toInt()) == cols.end())
                cols.push_back(g->Value.toInt());
    return cols;
}

void TZedEzeravIvur::SubGroup(int col)
{
    endEditBeforeLayout();
    // Sub-groups live inside the groups of a grouping.
    if (col <= 0 || col < FixedCols() || col + 1 >= ColCount() || m_filterActive || m_groupColumn < 0 || !HasNodes())
        return;
    const auto existing = subGroupColumns();
    if (std::find(existing.begin(), existing.end(), col) != existing.end())
        UnSubGroup(col);
    ExpandAll();
    BeginUpdate();
    const auto end = qScopeGuard([this] { EndUpdate(); });
    const int t = col + 1;
    auto last = [this] { return RowCount() - FixedFooters() - 1; };
    auto special = [this](int r) { return IsNodeRow(r) || IsSummaryRow(r); };
    // The values move into header rows: no range may carry a value along or hide it.
    SplitRowSpanningRanges(FixedRows(), last());
    for (int r = FixedRows(); r <= last(); ++r)
        if (IsMergedCell(col, r))
            SplitCells(col, r);
    // Every run of equal values among the rows of a group gets a header row with the value in
    // the next column; the rows keep the column empty until UnSubGroup.
    int r = FixedRows();
    while (r <= last()) {
        if (special(r)) {
            ++r;
            continue;
        }
        const QString v = DisplayText(col, r);
        int e = r + 1;
        while (e <= last() && !special(e) && DisplayText(col, e) == v)
            ++e;
        insertChildRow(r, 0, false);
        SetCells(t, r, v);
        colourGroupRow(r, true, t);
        AddNode(r, e - r + 1);
        if (TCellGraphic* g = nodeGraphic(r)) {
            g->Value = col;
            g->HeaderCol = t;
        }
        for (int i = r + 1; i <= e; ++i)
            SetCells(col, i, QString());
        r = e + 1;
    }
    SetRowNotify(FixedRows());
}

void TZedEzeravIvur::UnSubGroup(int col)
{
    endEditBeforeLayout();
    const auto existing = subGroupColumns();
    if (std::find(existing.begin(), existing.end(), col) == existing.end())
        return;   // not sub-grouped by this column: nothing to give back
    ExpandAll();
    BeginUpdate();
    const auto end = qScopeGuard([this] { EndUpdate(); });
    // The values go back into the column's cells: a range over them and another column (merged
    // while sub-grouped) would hide them; a range over a header row that goes goes with it.
    std::vector<int> headers;
    for (int r = 0; r < RowCount(); ++r)
        if (const TCellGraphic* g = nodeGraphic(r); g && g->Value.isValid() && g->Value.toInt() == col)
            headers.push_back(r);
    splitRangesWhere([&](const QRect& q) {
        return (q.width() > 1 && q.left() <= col && col <= q.right())
               || std::any_of(headers.begin(), headers.end(), [&](int r) { return q.top() <= r && r <= q.bottom(); });
    });
    // From the first row: fixed rows raised since the sub-grouping may hold its headers.
    int r = 0;
    while (r <= RowCount() - FixedFooters() - 1) {
        const TCellGraphic* g = nodeGraphic(r);
        if (!g || !g->Value.isValid() || g->Value.toInt() != col) {
            ++r;
            continue;
        }
        // The header's value goes back to the rows of its node.
        const int t = g->HeaderCol >= 0 ? g->HeaderCol : col + 1;
        const QString value = Cells(t, r);
        const int stop = nodeEnd(r);
        for (int i = r + 1; i < stop; ++i)
            if (!IsNodeRow(i) && !IsSummaryRow(i))
                SetCells(col, i, value);
        RemoveNode(r);
        uncolourGroupRow(r, true, t);
        removeChildRow(r, false);
    }
}

// ------------------------------------------------------------------ the grouping's columns

void TZedEzeravIvur::setCellOfRealRow(int col, int realRow, const QString& text)
{
    // A range whose base row is hidden shows from its first shown row: the two cells hold each
    // other's texts (as realCellText reads them).
    const int d = DisplRowIndex(realRow);
    if (d < RowCount()) {
        const TCellProperties* p = CellPropertiesOrNull(col, d);
        if (p && p->IsBaseCell && p->HiddenRowsAbove > 0) {
            const int shownReal = RealRowIndex(d);
            if (hiddenItem(realRow) && shownReal - p->HiddenRowsAbove == realRow) {
                StoreCell(col, d, text);
                return;
            }
            if (shownReal == realRow)
                if (TGridItem* base = hiddenItem(realRow - p->HiddenRowsAbove)) {
                    if (base->Row.texts.size() <= col)
                        base->Row.texts.resize(col + 1);
                    base->Row.texts[col] = text;
                    return;
                }
        }
    }
    if (TGridItem* item = hiddenItem(realRow)) {
        if (item->Row.texts.size() <= col)
            item->Row.texts.resize(col + 1);
        item->Row.texts[col] = text;
        return;
    }
    SetCells(col, DisplRowIndex(realRow), text);
}

void TZedEzeravIvur::ReleaseObject(tk::TObject* object)
{
    if (const auto* p = dynamic_cast<const TCellProperties*>(object); p && p->Graphic && p->Graphic->CellType == ctNode)
        m_nodeCount = std::max(0, m_nodeCount - 1);
    TBaseGrid::ReleaseObject(object);
}

namespace {
bool isTreeMark(const TCellGraphic* g) { return g && (g->CellType == ctNode || g->CellType == ctSummary); }
} // namespace

void TZedEzeravIvur::nodeMarksToColumn0(int fromCol)
{
    if (fromCol <= 0)
        return;
    auto move = [](TCellProperties* from, const std::function<TCellProperties*()>& target) {
        if (!from)
            return;
        const bool mark = isTreeMark(from->Graphic.get());
        if (!mark && from->NodeLevel == 0)
            return;
        TCellProperties* to = target();
        if (mark)
            to->Graphic = std::move(from->Graphic);
        to->NodeLevel = from->NodeLevel;
        from->NodeLevel = 0;
    };
    for (int r = 0; r < RowCount(); ++r)
        move(CellPropertiesOrNull(fromCol, r), [this, r] { return GetCellProperties(0, r); });
    for (TGridItem& item : m_hiddenRows) {
        auto* from = dynamic_cast<TCellProperties*>(item.Object(fromCol));
        move(from, [this, &item] {
            auto& objects = item.Row.objects;
            if (!objects)
                objects = std::make_unique<std::vector<tk::TObject*>>(size_t(ColCount()), nullptr);
            if (objects->empty())
                objects->resize(1, nullptr);
            auto* p = dynamic_cast<TCellProperties*>((*objects)[0]);
            if (!p) {
                p = new TCellProperties(this, 0, item.Idx);
                (*objects)[0] = p;
            }
            return p;
        });
    }
}

void TZedEzeravIvur::freeCellKeepingNodeMarks(int col, int row)
{
    TCellProperties* p = CellPropertiesOrNull(col, row);
    if (!p)
        return;
    if (col != 0 || (!isTreeMark(p->Graphic.get()) && p->NodeLevel == 0)) {
        FreeCellProperties(col, row);
        return;
    }
    std::unique_ptr<TCellGraphic> mark = isTreeMark(p->Graphic.get()) ? std::move(p->Graphic) : nullptr;
    const int level = p->NodeLevel;
    FreeCellProperties(col, row);
    TCellProperties* kept = GetCellProperties(col, row);
    kept->Graphic = std::move(mark);
    kept->NodeLevel = level;
}

void TZedEzeravIvur::splitRangesWhere(const std::function<bool(const QRect&)>& splits)
{
    std::vector<TMergedRange> ranges = TakeMergedRanges();
    std::erase_if(ranges, [&](const TMergedRange& m) { return splits(m.cells); });
    LayMergedRanges(ranges);
}

void TZedEzeravIvur::splitRangesAcross(int a, int b)
{
    if (a < 0 || b >= ColCount())
        return;
    splitRangesWhere([a, b](const QRect& q) { return q.left() <= a && q.right() >= b; });
}

void TZedEzeravIvur::splitRangesOver(int col)
{
    splitRangesWhere([col](const QRect& q) { return q.width() > 1 && q.left() <= col && q.right() >= col; });
}

void TZedEzeravIvur::subGroupNodesFollow(const std::function<int(int)>& follow, int lowestHeaderCol)
{
    for (int r = 0; r < RowCount() + NumHiddenRows(); ++r) {
        TCellGraphic* g = nodeGraphic(r);
        if (!g || !g->Value.isValid() || g->Value.toInt() < 0)
            continue;
        g->Value = follow(g->Value.toInt());
        if (g->HeaderCol >= 0)
            g->HeaderCol = std::max(lowestHeaderCol, follow(g->HeaderCol));
    }
}

void TZedEzeravIvur::groupColumnsInserted(int col, int count)
{
    if (m_groupColumn < 0 && !HasNodes())
        return;
    // The group column comes back before the column it stood before.
    const auto follow = [col, count](int c) { return c >= col ? c + count : c; };
    if (m_groupColumn >= 0) {
        m_groupColumn = follow(m_groupColumn);
        m_groupHeaderCol = follow(m_groupHeaderCol);
    }
    subGroupNodesFollow(follow, 0);
}

void TZedEzeravIvur::groupColumnsRemoving(int col, int count)
{
    if (m_groupColumn < 0 || !HasNodes())
        return;
    const auto inRange = [col, count](int c) { return c >= col && c < col + count; };
    // A sub-grouped column that goes takes its values along: the sub-grouping ends first.
    for (int sub : subGroupColumns())
        if (inRange(sub))
            UnSubGroup(sub);
    // Header texts move to the column that takes the removed ones' place (or the one before; the
    // node column 0 when no other is left).
    const int target = col + count < ColCount() ? col + count : col - 1;
    if (target < 0)
        return;
    for (int r = 0; r < RowCount() + NumHiddenRows(); ++r) {
        TCellGraphic* g = nodeGraphic(r);
        if (!g)
            continue;
        const bool sub = g->Value.isValid() && g->Value.toInt() >= 0;
        const int from = sub ? g->HeaderCol : m_groupHeaderCol;
        if (from < 0 || !inRange(from))
            continue;
        const QString text = GetCellOfRealRow(from, r);
        if (!text.isEmpty() && GetCellOfRealRow(target, r).isEmpty())
            setCellOfRealRow(target, r, text);
        if (sub)
            g->HeaderCol = target;   // renumbered with the others after the removal
    }
    if (inRange(m_groupHeaderCol))
        m_groupHeaderCol = target;
}

void TZedEzeravIvur::groupColumnsRemoved(int col, int count)
{
    if (m_groupColumn < 0 && !HasNodes())
        return;
    // Columns after the removed ones move left; a place inside them becomes the first one after.
    const auto follow = [col, count](int c) { return c >= col + count ? c - count : std::min(c, col); };
    if (m_groupColumn >= 0) {
        m_groupColumn = follow(m_groupColumn);
        m_groupHeaderCol = follow(m_groupHeaderCol);
    }
    subGroupNodesFollow(follow, 0);
}

void TZedEzeravIvur::groupColumnMoved(int from, int to)
{
    if (m_groupColumn < 0 && !HasNodes())
        return;
    const auto follow = [from, to](int p) {
        if (p == from)
            return to;
        if (from < to && p > from && p <= to)
            return p - 1;
        if (from > to && p >= to && p < from)
            return p + 1;
        return p;
    };
    if (m_groupColumn >= 0) {
        // The group column comes back before the column it stood before (or at the end).
        if (m_groupColumn < ColCount())
            m_groupColumn = follow(m_groupColumn);
        m_groupHeaderCol = follow(m_groupHeaderCol);
    }
    subGroupNodesFollow(follow, 0);
}

} // namespace grid
