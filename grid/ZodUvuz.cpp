/*
 * Implements the grid widget. It builds and tears down the settings sub-objects, and keeps row and
 * column counts, fixed rows and columns, node spans, hidden rows, a footer last row and merged
 * ranges consistent whenever the counts change. Layout changes first end any running edit through
 * endEditBeforeLayout. Merged ranges are taken before a count changes and laid again afterwards
 * through index maps. Most drawing and editing decisions pass through small hook methods that
 * apply the grid's own rules and then let an optional callback have the last word. Check boxes and
 * radios live in the cell graphic of a merged range's base cell, and row and column selection
 * marks are kept in two growable byte lists.
 */
#include "grid/ZodUvuz.h"
#include "platform/app/EventGuard.h"
#include "grid/ZodUvuzInplace.h"
#include "grid/ZodUvuzEdit.h"

#include "grid/GridHints.h"
#include "grid/GridSearchBar.h"
#include "grid/GridUtils.h"
#include "grid/ZodUvuzFooter.h"
#include "platform/graphics/VisualStyles.h"
#include "platform/grid/WinCompat.h"
#include "platform/settings/IniFile.h"
#include "platform/settings/RegIniFile.h"

#include <QApplication>
#include <QTimer>
#include <QEvent>
#include <QHideEvent>
#include <QFontMetrics>
#include <QTimerEvent>
#include <QResizeEvent>
#include <QStyle>
#include <algorithm>
#include <cmath>

namespace grid {

namespace {
// A header text's "\n" pairs (backslash, n) become line breaks.
QString headerText(QString s) { return s.replace(QLatin1String("\\n"), QLatin1String("\r")); }
} // namespace

// The sub-objects are created before any change handler that reaches them is wired. The arrow
// markers and the popup button are parented to the top-level window rather than the grid, and the
// four arrows are skipped while designing.
TZedEzeravIvur::TZedEzeravIvur(QWidget* parent, bool designing) : TBaseGrid(parent)
{
    SetDesigning(designing);
    TrackFocusChanges();
    // A single border: two pixels, sunken (the modern looks draw their flat frame over it).
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    m_printSettings = std::make_unique<TPrintSettings>(this);
    m_sortSettings = std::make_unique<TSortSettings>(this);
    m_dragDropSettings = std::make_unique<TDragDropSettings>(this);
    m_dragScrollOptions = std::make_unique<TDragScrollOptions>(this);
    m_bands = std::make_unique<TBands>(this);
    m_backGround = std::make_unique<TBackGround>(this);
    m_grouping = std::make_unique<TGrouping>(this);
    m_showModified = std::make_unique<TShowModified>(this);
    m_showModified->OnChange = [this](TShowModified*) { InvalidateCol(0); };
    m_htmlSettings = std::make_unique<THTMLSettings>(this);
    m_controlLook = std::make_unique<TControlLook>(this);
    m_navigation = std::make_unique<TNavigation>(this);
    m_columnSize = std::make_unique<TColumnSize>(this);
    m_cellNode = std::make_unique<TCellNode>(this);
    m_sizeWhileTyping = std::make_unique<TSizeWhileTyping>(this);
    m_mouseActions = std::make_unique<TMouseActions>(this);
    m_columnHeaders.OnChange = [this](tk::TStringList*) { writeColumnHeaders(); };
    m_rowHeaders.OnChange = [this](tk::TStringList*) { writeRowHeaders(); };
    // Any edit of the auto-merge column list re-merges the grid at once; ReMergeColumns ends a
    // running edit before it unmerges.
    AutoMergeColumns().OnListChange = [this](TIntList*, int, int) { ReMergeColumns(); };

    // "Tahoma" stays the requested family; the font system substitutes it where it is missing.
    m_fixedFont.SetName(QStringLiteral("Tahoma"));
    QFont f = m_fixedFont.Font();
    f.setBold(true);
    m_fixedFont.SetFont(f);
    f = m_activeCellFont.Font();
    if (designing)
        f.setFamily(QStringLiteral("Tahoma"));
    f.setBold(true);
    m_activeCellFont.SetFont(f);
    m_fixedFont.OnChange = [this](tk::TFont*) { InvalidateGrid(); };
    m_activeCellFont.OnChange = [this](tk::TFont*) { InvalidateGrid(); };

    // The base grid's column count is set directly, which skips this class's edit ending and merge
    // relaying; rows go through the overriding SetRowCount.
    TBaseGrid::SetColCount(5);
    SetRowCount(10);
    resize(400, 250);
    SetDefaultRowHeight(21);

    m_themedDrawing = visualstyles::IsThemeActive();
    const int32_t cc = tk::GetFileVersion(QStringLiteral("COMCTL32.DLL"));
    // True when bits 16 to 23 of the version value exceed 5; a result of -1 counts as false.
    m_commonControls6 = cc != -1 && ((cc >> 16) & 0xFF) > 5;
    ScrollWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    connectScrollBars();
    QWidget* host = window();
    if (!designing)
        for (int d = 0; d < 4; ++d)
            m_arrows[size_t(d)] = new TArrowWindow(host, d);
    m_popupButton = new TPopupButton(host);
}

TZedEzeravIvur::~TZedEzeravIvur()
{
    // An editor that holds the focus would lose it while the window system tears the children
    // down, with the grid half gone: the focus leaves now, with nothing to end.
    m_tearingDown = true;
    if (QWidget* f = QApplication::focusWidget(); f && f != this && isAncestorOf(f))
        f->clearFocus();
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    // A settings file that cannot be written must not leave the destructor, nor be told inside it
    // (a message's event loop would deliver events to the grid half torn down): it is told once
    // the event loop is back.
    if (m_columnSize->Save) {
        try {
            SaveColumnWidths();
        } catch (...) {
            if (QCoreApplication* app = QCoreApplication::instance())
                QTimer::singleShot(0, app, [app, error = std::current_exception()] {
                    platform::GuardCall(app, [&] { std::rethrow_exception(error); });
                });
        }
    }
    // The markers live in the grid's window: they go with the grid.
    for (auto& a : m_arrows)
        if (a && a->parent() != this)
            delete a.data();
    if (m_popupButton && m_popupButton->parent() != this)
        delete m_popupButton.data();
    // Hidden rows' cell objects are the grid's as well.
    for (TGridItem& item : m_hiddenRows)
        freeRecordObjects(item.Row);
    // The sub-objects know the grid: they go before the base grid frees the cells.
    m_mouseActions.reset();
    m_sizeWhileTyping.reset();
    m_cellNode.reset();
    m_columnSize.reset();
    m_navigation.reset();
    m_controlLook.reset();
    m_htmlSettings.reset();
    m_printSettings.reset();
    m_showModified.reset();
    m_grouping.reset();
    m_backGround.reset();
    m_bands.reset();
    m_dragScrollOptions.reset();
    m_dragDropSettings.reset();
    m_sortSettings.reset();
}

// --- published setters

void TZedEzeravIvur::SetActiveCellShow(bool v)
{
    m_activeCellShow = v;
    InvalidateGrid();
}

void TZedEzeravIvur::SetActiveCellColor(TColor v)
{
    m_activeCellColor = v;
    InvalidateGrid();
}

void TZedEzeravIvur::SetActiveCellColorTo(TColor v)
{
    m_activeCellColorTo = v;
    InvalidateGrid();
}

void TZedEzeravIvur::SetVAlignment(TVAlignment v)
{
    m_vAlignment = v;
    // No repaint while BeginUpdate is pending; the final EndUpdate repaints the whole viewport.
    if (UpdateCount() == 0)
        InvalidateGrid();
}

void TZedEzeravIvur::SetBackGround(const TBackGround* value)
{
    m_backGround->Assign(value);
    InvalidateGrid();
}

void TZedEzeravIvur::SetFlat(bool v)
{
    m_flat = v;
    InvalidateGrid();
    update();   // the frame
}

void TZedEzeravIvur::SetLook(TGridLook v)
{
    // The grid and the frame repaint only when tk::ChangeValue reports that the look actually
    // changed.
    if (tk::ChangeValue(m_look, v)) {
        InvalidateGrid();
        update();   // the frame
    }
}

void TZedEzeravIvur::SetURLColor(TColor v)
{
    m_urlColor = v;
    // The URL colour only shows while URLs are displayed, so otherwise no repaint is needed.
    if (m_urlShow)
        InvalidateGrid();
}

void TZedEzeravIvur::SetURLShow(bool v)
{
    m_urlShow = v;
    InvalidateGrid();
}

void TZedEzeravIvur::SetURLFull(bool v)
{
    m_urlFull = v;
    if (m_urlShow)
        InvalidateGrid();
}

void TZedEzeravIvur::SetWordWrap(bool v)
{
    // Kept alongside the base grid's flag, which is set as well.
    m_ownWordWrap = v;
    TBaseGrid::SetWordWrap(v);
    if (UpdateCount() == 0)
        InvalidateGrid();
}

void TZedEzeravIvur::SetSizeWithForm(bool v)
{
    m_sizeWithForm = v;
    // Only turning the option on while the grid is visible starts watching here. Turning it off
    // leaves the filter installed; GuardedEventFilter checks m_sizeWithForm on each resize.
    if (v && isVisible())
        watchWindow();
}

// --- dimensions

void TZedEzeravIvur::SetRowCount(int value)
{
    {
        // An edit ends while its record is still in place: stored when the record stays (also the
        // footer row, which moves to the new last place), dropped when its row is cut off.
        const int before = TBaseGrid::RowCount();
        const bool keepsFooter = LastRowIsFooter() && !m_sortRun && before > 0 && value > 0;
        const int at = editedRow();
        // Shrinking drops an edit in a row that is cut off and stores any other edit. With a
        // footer kept, rows value-1 to before-2 are cut and the footer moves up. For example, 10
        // rows to 6 cuts rows 5 to 8: an edit in row 5 is dropped, while one in footer row 9 is
        // stored.
        if (value >= 0 && value < before)
            endEditBeforeLayout(keepsFooter ? at >= value - 1 && at < before - 1 : at >= value);
        else if (value > before && keepsFooter && at == before - 1)
            endEditBeforeLayout();
    }
    if (m_fixedRowAlways && TBaseGrid::FixedRows() >= TBaseGrid::RowCount())
        UnHideSelection();
    // This must run before the cut, while the node rows to be removed still know their spans.
    showRowsOfCutNodes(value);
    // The footer row stays the last row: new rows come in above it, and of the rows cut off the
    // footer row is kept in place of the last remaining one.
    const int old = TBaseGrid::RowCount();
    // The footer handling applies only when the count really changes and neither the old nor the
    // new count is zero.
    const bool footer = LastRowIsFooter() && !m_sortRun && old > 0 && value > 0 && value != old;
    if (value >= 0 && value < old && m_nodeCount > 0) {
        // Nodes above the rows cut off lose them from their spans.
        std::vector<int> cut;
        // These are the real indices of the rows that will disappear. With a footer, the row just
        // above it (value-1) is one of them and the footer is kept instead.
        for (int d = footer ? value - 1 : value; d < (footer ? old - 1 : old); ++d)
            cut.push_back(RealRowIndex(d));
        shrinkSpansOver(cut);
    }
    if (value >= 0 && value < old && m_groupColumn >= 0)
        for (int d = (footer ? old - 1 : old) - 1; d >= (footer ? value - 1 : value); --d)
            followGroupFixedTexts(RealRowIndex(d), -1);
    // Rows added at the end join the nodes that end there (the last group's rows run to the end).
    const int joinLevel = value > old && !footer ? joinNodesAt(old + NumHiddenRows(), value - old) : 0;
    // The merged ranges are taken out before the count changes and laid again below through an
    // index map. Inside the column and row operations (m_noMergeRelay) they are left to those
    // operations.
    const auto merges = m_noMergeRelay ? std::vector<TMergedRange>() : TakeMergedRanges();
    const std::vector<int> hiddenBefore = hiddenIndices();
    if (footer && value < old)
        ExchangeRows(old - 1, value - 1);
    TBaseGrid::SetRowCount(value);
    setNodeLevelOf(old, TBaseGrid::RowCount() - old, joinLevel);
    // A row count set below the fixed rows takes them (rows hidden or removed do not).
    m_fixedRowsShort = false;
    // If the base grid dropped fixed rows to fit the new count, the stored number follows unless
    // the fixed row is kept always.
    if (!m_fixedRowAlways && TBaseGrid::FixedRows() < m_fixedRowsStored)
        m_fixedRowsStored = TBaseGrid::FixedRows();
    if (footer && value > old)
        ExchangeRows(old - 1, value - 1);
    const int now = TBaseGrid::RowCount();
    if (now < old && !m_hiddenRows.empty()) {
        // Hidden rows after the rows cut off move up by the number of those below them.
        std::vector<int> cut;
        for (int d = now; d < old; ++d)
            cut.push_back(RealRowIndex(d));
        for (TGridItem& item : m_hiddenRows)
            item.Idx -= int(std::lower_bound(cut.begin(), cut.end(), item.Idx) - cut.begin());
    }
    if (!merges.empty()) {
        // Rows cut off leave their ranges; the footer row moved to the new last place.
        std::vector<int> to = ShiftedIndices(old, std::min(old, now), -(old - now));
        // The ranges still refer to the rows before the swap. When shrinking, original row value-1
        // was swapped to the end and cut, so it maps to -1, and the old footer at old-1 maps to
        // the last place value-1.
        if (footer) {
            if (value < old)
                to[size_t(value - 1)] = -1;
            to[size_t(old - 1)] = value - 1;
        }
        RelayMergedRanges(merges, realRowMap(to, hiddenBefore), ShiftedIndices(ColCount(), 0, 0));
    }
    // Fixed rows kept always come back once enough rows exist again.
    if (m_fixedRowAlways && m_fixedRowsStored < TBaseGrid::RowCount())
        TBaseGrid::SetFixedRows(m_fixedRowsStored);
    SetDisplayTextRowLimit(TBaseGrid::RowCount());
    UpdateScrollBarsAlways();
}

void TZedEzeravIvur::showRowsOfCutNodes(int value)
{
    const int old = TBaseGrid::RowCount();
    // This only applies when a node grid with hidden rows shrinks to a positive count.
    if (m_nodeCount == 0 || m_hiddenRows.empty() || value <= 0 || value >= old)
        return;
    // A node row cut off takes its rows along: its hidden (contracted or filtered) rows are shown
    // below it first, inside the rows cut off, instead of staying behind under another node.
    const bool footer = LastRowIsFooter() && !m_sortRun;
    std::vector<std::pair<int, int>> spans;
    for (int d = footer ? value - 1 : value; d < (footer ? old - 1 : old); ++d) {
        const int real = RealRowIndex(d);
        // nodeRowsEnd beyond real+1 means the node owns rows below it, which are recorded as the
        // real range real+1 to end-1 to be shown.
        if (const int end = nodeRowsEnd(real); end > real + 1)
            spans.emplace_back(real + 1, end - 1);
    }
    // The spans are unhidden from the last one back to the first.
    for (auto it = spans.rbegin(); it != spans.rend(); ++it)
        UnHideRows(it->first, it->second);
}

void TZedEzeravIvur::SetColCount(int value)
{
    // The edit is dropped only when the current column is cut off. For example, a new count of 3
    // drops an edit in column 3 or later.
    endEditBeforeLayout(value >= 0 && Col() >= std::max(1, value));
    const int old = ColCount();
    // On a grouped grid columns cut off are removed as RemoveCols removes them, so the grouping's
    // columns (the header texts' column, the sub-grouped ones, where the group column comes back)
    // follow. Columns added come after every column; the group column keeps its place. Inside
    // the column operations (which lay the ranges themselves) the count is only set.
    if (!m_noMergeRelay && (m_groupColumn >= 0 || HasNodes()) && value > 0 && value < old) {
        RemoveCols(value, old - value);
        return;
    }
    const auto merges = m_noMergeRelay ? std::vector<TMergedRange>() : TakeMergedRanges();
    TBaseGrid::SetColCount(value);
    if (ColCount() < old)
        dropHiddenColumns();
    if (!merges.empty())
        RelayMergedRanges(merges, ShiftedIndices(MergeRowCount(), 0, 0),
                          ShiftedIndices(old, ColCount(), ColCount() - old));
    // Fixed columns kept always are restored once enough columns exist.
    if (m_fixedColAlways && m_fixedColsStored < TBaseGrid::ColCount())
        TBaseGrid::SetFixedCols(m_fixedColsStored);
    SetBounds(x(), y(), width(), height());
    UpdateScrollBarsAlways();
}

int TZedEzeravIvur::FixedRows() const
{
    // Rows hidden or removed down to the fixed ones leave the base grid fewer fixed rows than
    // set until rows come back; the fixed rows stay what they were.
    const int base = TBaseGrid::FixedRows();
    // Example: two fixed rows stored, rows hidden until the base grid has 0 fixed, 5 rows left.
    // The result is max(0, min(2, 5)), which is 2. A grid whose fixed row is kept always reports
    // at least 1.
    const int n = m_fixedRowsShort ? std::max(base, std::min(m_fixedRowsStored, TBaseGrid::RowCount())) : base;
    return n == 0 && m_fixedRowAlways ? 1 : n;
}

void TZedEzeravIvur::SetFixedRows(int value)
{
    endEditBeforeLayout();
    // Rows that were fixed stay in view when they stop being fixed: a grid scrolled to its first
    // normal row shows them again.
    const bool atStart = TopRow() <= TBaseGrid::FixedRows();
    TBaseGrid::SetFixedRows(value);
    if (atStart && TopRow() > TBaseGrid::FixedRows())
        SetTopRow(TBaseGrid::FixedRows());
    m_fixedRowsStored = TBaseGrid::FixedRows();
    m_fixedRowsShort = false;
    // Rows hidden (a filter, contracted nodes) can leave fewer rows shown than are asked to be
    // fixed: those asked for stay fixed, as after hiding, and the base grid fixes them again as
    // soon as rows come back. The header row never turns into a normal row this way.
    if (value > m_fixedRowsStored && NumHiddenRows() > 0) {
        // The minus one leaves at least one row that is not fixed among the shown and hidden rows.
        // For example, asking for 3 with 2 shown and 4 hidden stores min(3, 5), which is 3, and
        // marks the count short while the base grid fixes fewer.
        m_fixedRowsStored = std::min(value, TBaseGrid::RowCount() + NumHiddenRows() - 1);
        m_fixedRowsShort = TBaseGrid::FixedRows() < m_fixedRowsStored;
    } else if (value > 0 && m_fixedRowsStored == 0 && TBaseGrid::RowCount() == 1) {
        // The one row left (every other one removed) stays the fixed header row.
        m_fixedRowsStored = 1;
        m_fixedRowsShort = true;
    }
}

int TZedEzeravIvur::FixedCols() const
{
    const int n = TBaseGrid::FixedCols();
    return n == 0 && m_fixedColAlways ? 1 : n;
}

void TZedEzeravIvur::SetFixedCols(int value)
{
    endEditBeforeLayout();
    // Columns that were fixed stay in view when they stop being fixed (see SetFixedRows).
    const bool atStart = LeftCol() <= TBaseGrid::FixedCols();
    TBaseGrid::SetFixedCols(value);
    if (atStart && LeftCol() > TBaseGrid::FixedCols())
        SetLeftCol(TBaseGrid::FixedCols());
    m_fixedColsStored = TBaseGrid::FixedCols();
}

void TZedEzeravIvur::SetFixedRowAlways(bool value)
{
    if (tk::ChangeValue(m_fixedRowAlways, value))
        InvalidateGrid();
}

void TZedEzeravIvur::SetFixedColAlways(bool value)
{
    if (tk::ChangeValue(m_fixedColAlways, value))
        InvalidateGrid();
}

void TZedEzeravIvur::SetFixedFooters(int value)
{
    m_fixedFooters = std::max(0, value);
    InvalidateGrid();
}

void TZedEzeravIvur::SetFixedRightCols(int value)
{
    m_fixedRightCols = std::max(0, value);
    InvalidateGrid();
}

void TZedEzeravIvur::SetFixedColWidth(int value)
{
    // A width equal to the default column width leaves the fixed columns as they are. Any other
    // width is set on each fixed column.
    if (value == DefaultColWidth())
        return;
    for (int c = 0; c < TBaseGrid::FixedCols(); ++c)
        SetColWidths(c, value);
}

void TZedEzeravIvur::SetDefaultRowHeight(int value)
{
    TBaseGrid::SetDefaultRowHeight(value);
    // While designing, the fixed row height follows the default height.
    if (Designing())
        m_fixedRowHeight = TBaseGrid::DefaultRowHeight();
}

void TZedEzeravIvur::SetFixedRowHeight(int value)
{
    m_fixedRowHeight = value;
    // A fixed height equal to the default goes through SetDefaultRowHeight, which changes every
    // row, rather than sizing each fixed row.
    if (value == DefaultRowHeight()) {
        SetDefaultRowHeight(value);
        return;
    }
    for (int r = 0; r < TBaseGrid::FixedRows(); ++r)
        SetRowHeights(r, value);
}

// --- header lists

void TZedEzeravIvur::SetColumnHeaders(const tk::TStringList& list)
{
    // The change handler is moved out during Assign so the assignment does not call
    // writeColumnHeaders. The headers are rewritten once below, after the old texts are cleared.
    auto handler = std::move(m_columnHeaders.OnChange);
    m_columnHeaders.Assign(list);
    m_columnHeaders.OnChange = std::move(handler);
    // Clearing the whole header row first means columns beyond the new list do not keep old header
    // texts.
    if (TBaseGrid::FixedRows() > 0)
        for (int c = 0; c < ColCount(); ++c)
            StoreCell(c, 0, QString());
    writeColumnHeaders();
}

void TZedEzeravIvur::SetRowHeaders(const tk::TStringList& list)
{
    auto handler = std::move(m_rowHeaders.OnChange);
    m_rowHeaders.Assign(list);
    m_rowHeaders.OnChange = std::move(handler);
    // Row header cells in column 0 are cleared only while designing; at run time, rows beyond the
    // new list keep their texts.
    if (Designing() && TBaseGrid::FixedCols() > 0)
        for (int r = 0; r < RowCount(); ++r)
            StoreCell(0, r, QString());
    writeRowHeaders();
}

namespace {
tk::TStringList toStringList(const QStringList& items)
{
    tk::TStringList list;
    for (const QString& s : items)
        list.Add(s);
    return list;
}
} // namespace

void TZedEzeravIvur::SetColumnHeadersList(const QStringList& items) { SetColumnHeaders(toStringList(items)); }

void TZedEzeravIvur::SetRowHeadersList(const QStringList& items) { SetRowHeaders(toStringList(items)); }

void TZedEzeravIvur::writeColumnHeaders()
{
    if (TBaseGrid::FixedRows() <= 0)
        return;
    // Only the first min(list size, ColCount) entries are written, each with its "\n" pairs turned
    // into line breaks, so "Total\nsum" shows on two lines.
    for (int i = 0; i < m_columnHeaders.Count() && i < ColCount(); ++i)
        StoreCell(i, 0, headerText(m_columnHeaders[i]));
    InvalidateRow(0);
}

void TZedEzeravIvur::writeRowHeaders()
{
    if (TBaseGrid::FixedCols() <= 0)
        return;
    for (int i = 0; i < m_rowHeaders.Count() && i < RowCount(); ++i)
        StoreCell(0, i, headerText(m_rowHeaders[i]));
    InvalidateCol(0);
}

// --- updates

void TZedEzeravIvur::BeginUpdate()
{
    // Counted whether or not the grid is shown, so hiding between the calls keeps them balanced.
    if (m_updateCount++ == 0)
        setUpdatesEnabled(false);
}

void TZedEzeravIvur::EndUpdate()
{
    // An EndUpdate without a matching BeginUpdate is ignored. The last matching call turns updates
    // back on and repaints the viewport once.
    if (m_updateCount == 0)
        return;
    if (--m_updateCount == 0) {
        setUpdatesEnabled(true);
        viewport()->update();
    }
}

// --- navigation

void TZedEzeravIvur::SetRowNotify(int row)
{
    SetRow(row);
    // The callback fires only outside BeginUpdate and only when the row differs from the last
    // reported one. Because m_lastReportedRow is not advanced inside an update, the next
    // notification reports the move from the last reported row.
    if (Row() != m_lastReportedRow && OnRowUpdate && m_updateCount == 0) {
        const int old = m_lastReportedRow;
        m_lastReportedRow = Row();
        OnRowUpdate(this, old, Row());
    }
}

void TZedEzeravIvur::SetSelection(const tk::TGridRect& rect)
{
    // The edit ends only when the current cell (Right, Bottom) moves. A pending refusal blocks the
    // whole selection change.
    if (rect.Right != Col() || rect.Bottom != Row()) {
        // As a move refused while a refusal of this moment holds.
        if (m_editing && m_editing->refusalHolds)
            return;
        endEditBeforeLayout();
    }
    TBaseGrid::SetSelection(rect);
}

void TZedEzeravIvur::HideSelection()
{
    m_hiddenSelection = Selection();
    // The selection is parked at (ColCount, RowCount), one past the last cell in both directions,
    // so no cell shows as selected.
    SetSelection(tk::TGridRect{ColCount(), RowCount(), ColCount(), RowCount()});
    m_selectionHidden = true;
}

void TZedEzeravIvur::UnHideSelection()
{
    m_selectionHidden = false;
    // The remembered selection comes back if its top-left cell still exists. Otherwise the first
    // cell that is not fixed is selected, or cell 0 when all rows or columns are fixed and kept
    // always.
    if (m_hiddenSelection.Top < RowCount() && m_hiddenSelection.Left < ColCount()) {
        SetSelection(m_hiddenSelection);
        return;
    }
    const int rows = TBaseGrid::RowCount(), cols = TBaseGrid::ColCount();
    const int row = m_fixedRowAlways && TBaseGrid::FixedRows() >= rows ? 0 : TBaseGrid::FixedRows();
    const int col = m_fixedColAlways && TBaseGrid::FixedCols() >= cols ? 0 : TBaseGrid::FixedCols();
    SetSelection(tk::TGridRect{col, row, col, row});
}

void TZedEzeravIvur::ScreenToCell(const QPoint& screenPoint, int& col, int& row) const
{
    const tk::TGridCoord c = MouseCoord(viewport()->mapFromGlobal(screenPoint).x(),
                                        viewport()->mapFromGlobal(screenPoint).y());
    col = c.X;
    row = c.Y;
}

void TZedEzeravIvur::MoveColumnData(int fromIndex, int toIndex)
{
    endEditBeforeLayout();
    // On the first move the column order is seeded with each column's own index, so MoveColumn can
    // track where every original column went.
    if (m_columnOrder.Count() == 0)
        for (int c = 0; c < ColCount(); ++c)
            m_columnOrder.Insert(c, c);
    MoveColumn(fromIndex, toIndex);
}

void TZedEzeravIvur::MoveRowData(int fromIndex, int toIndex)
{
    // The footer row never takes part in a row move.
    if (isFooterRow(fromIndex) || isFooterRow(toIndex))
        return;
    MoveRow(fromIndex, toIndex);
}

void TZedEzeravIvur::referTo(QPointer<QObject>& slot, QObject* value)
{
    if (slot == value)
        return;
    // The destroyed connection of the previous object is removed, so only the current object can
    // clear the slot through Notification.
    if (slot)
        disconnect(slot, &QObject::destroyed, this, nullptr);
    slot = value;
    if (value)
        connect(value, &QObject::destroyed, this, [this](QObject* gone) { Notification(gone, opRemove); });
}

void TZedEzeravIvur::Notification(QObject* component, TOperation operation)
{
    if (operation != opRemove || !component)
        return;
    // A destroyed object already reads null through its QPointer; a removal reported before the
    // destruction is found by address.
    for (QPointer<QObject>* slot : {&m_gridImages, &m_pictureContainer, &m_cellChecker})
        if (slot->data() == component)
            *slot = nullptr;
}

void TZedEzeravIvur::SetLookupItemsList(const QStringList& items)
{
    m_lookupItems.Clear();
    for (const QString& s : items)
        m_lookupItems.Add(s);
}

void TZedEzeravIvur::GoToCell(int col, int row)
{
    if (col < 0 || row < 0 || col >= ColCount() || row >= RowCount())
        return;
    const int fixedCols = TBaseGrid::FixedCols(), fixedRows = TBaseGrid::FixedRows();
    const int visCols = VisibleColCount(), visRows = VisibleRowCount();
    int left = LeftCol(), top = TopRow();
    // An off-screen target is centred where possible. For example, 10 visible rows with 1 fixed
    // and row 50 gives top 45. On a 52-row grid this is then clamped to 42, the last full page.
    if (col >= fixedCols && (col < left || col >= left + visCols))
        left = std::max(fixedCols, col - visCols / 2);
    if (row >= fixedRows && (row < top || row >= top + visRows))
        top = std::max(fixedRows, row - visRows / 2);
    // Never beyond the last full page.
    left = std::max(fixedCols, std::min(left, ColCount() - visCols));
    top = std::max(fixedRows, std::min(top, RowCount() - visRows));
    SetLeftCol(left);
    SetTopRow(top);
    // The column moves first without notification. SetRowNotify then moves the row and fires
    // OnRowUpdate once.
    MoveColRow(col, Row(), true, false);
    SetRowNotify(row);
}

// --- copying

void TZedEzeravIvur::Assign(const QObject* source)
{
    const auto* s = qobject_cast<const TZedEzeravIvur*>(source);
    if (!s || s == this)
        return;
    setFont(s->font());
    m_activeCellColor = s->m_activeCellColor;
    m_activeCellColorTo = s->m_activeCellColorTo;
    m_activeCellFont.Assign(s->m_activeCellFont);
    m_activeCellShow = s->m_activeCellShow;
    SetActiveRowShow(s->ActiveRowShow());
    AnchorHint = s->AnchorHint;
    AutoNumAlign = s->AutoNumAlign;
    m_autoSize = s->m_autoSize;   // the value only: the columns keep their widths
    AutoThemeAdapt = s->AutoThemeAdapt;
    m_mouseActions->Assign(s->m_mouseActions.get());
    m_navigation->Assign(s->m_navigation.get());
    m_grouping->Assign(s->m_grouping.get());
    if (const auto* bar = s->findChild<TSearchPanel*>(QStringLiteral("SearchPanel"), Qt::FindDirectChildrenOnly))
        SearchFooter()->Assign(bar->SearchFooter());
    m_printSettings->Assign(s->m_printSettings.get());
    m_filter.Assign(s->m_filter);
    m_htmlSettings->Assign(s->m_htmlSettings.get());
    m_bands->Assign(s->m_bands.get());
    m_cellNode->Assign(s->m_cellNode.get());
    m_sortSettings->Assign(s->m_sortSettings.get());
    m_dragScrollOptions->Assign(s->m_dragScrollOptions.get());
    // The counts are set before the cells are copied, so every source cell has a place. The
    // source's base fixed counts are used, not the adjusted FixedRows and FixedCols views.
    SetColCount(s->ColCount());
    SetRowCount(s->RowCount());
    SetFixedRows(s->TBaseGrid::FixedRows());
    SetFixedCols(s->TBaseGrid::FixedCols());
    SetDefaultColWidth(s->DefaultColWidth());
    SetDefaultRowHeight(s->DefaultRowHeight());
    SetGridOptions(s->GridOptions());
    // Every cell's text as it is stored (fixed cells and line breaks included) and the widths.
    for (int r = 0; r < RowCount(); ++r)
        for (int c = 0; c < ColCount(); ++c)
            StoreCell(c, r, s->Cells(c, r));
    for (int c = 0; c < ColCount(); ++c)
        SetColWidths(c, s->ColWidths(c));
    InvalidateGrid();
}

// --- column widths

void TZedEzeravIvur::SaveColumnWidths()
{
    const TColumnSize& cs = *m_columnSize;
    // Nothing is written while designing or without both a key and a section. The widths are
    // stored as integers named "Col0", "Col1" and so on.
    if (cs.Key.isEmpty() || cs.Section.isEmpty() || Designing())
        return;
    if (cs.Location == clIniFile) {
        settings::TIniFile ini(cs.Key);
        for (int c = 0; c < ColCount(); ++c)
            ini.WriteInteger(cs.Section, QStringLiteral("Col%1").arg(c), ColWidths(c));
    } else {
        settings::TRegIniFile reg(cs.Key);
        for (int c = 0; c < ColCount(); ++c)
            reg.WriteInteger(cs.Section, QStringLiteral("Col%1").arg(c), ColWidths(c));
    }
}

void TZedEzeravIvur::LoadColumnWidths()
{
    const TColumnSize& cs = *m_columnSize;
    if (cs.Key.isEmpty() || cs.Section.isEmpty() || Designing())
        return;
    // Each column's current width is the read default, so a missing entry changes nothing.
    // SetColWidths is called only for widths that differ.
    auto apply = [this](auto& store, const QString& section) {
        for (int c = 0; c < ColCount(); ++c) {
            const int w = store.ReadInteger(section, QStringLiteral("Col%1").arg(c), ColWidths(c));
            if (w != ColWidths(c))
                SetColWidths(c, w);
        }
    };
    if (cs.Location == clIniFile) {
        settings::TIniFile ini(cs.Key);
        apply(ini, cs.Section);
    } else {
        settings::TRegIniFile reg(cs.Key);
        apply(reg, cs.Section);
    }
}

// --- window

void TZedEzeravIvur::hideEvent(QHideEvent* event)
{
    TBaseGrid::hideEvent(event);
    // The application hides the grid, its page or its window (a window minimised keeps the edit):
    // the default editor's edit ends validated, as for another control. The control editors
    // close without storing.
    if (event->spontaneous() || m_tearingDown)
        return;
    if (auto* e = dynamic_cast<TZedInplaceEdit*>(InplaceEditor()))
        e->LeaveForHiddenGrid();
}

void TZedEzeravIvur::showEvent(QShowEvent* event)
{
    TBaseGrid::showEvent(event);
    if (m_shownOnce)
        return;
    // The first show stands for the creation of the grid's window.
    m_shownOnce = true;
    if (m_columnSize->Save)
        LoadColumnWidths();
    // The 500 ms timer drives TimerTick through timerEvent and is started once.
    if (m_timerId == 0)
        m_timerId = startTimer(500);
    // A grid being designed shows its default font as "Tahoma" until it is loaded.
    if (Designing() && !m_loaded) {
        QFont f = font();
        f.setFamily(QStringLiteral("Tahoma"));
        setFont(f);
    }
    if (m_sizeWithForm)
        watchWindow();
}

void TZedEzeravIvur::TopLeftChanged()
{
    TBaseGrid::TopLeftChanged();
    // After scrolling, the editor and the embedded cell controls are moved to their cells' new
    // places.
    FollowEditorControl();
    RepositionCellControls();
}

void TZedEzeravIvur::resizeEvent(QResizeEvent* event)
{
    TBaseGrid::resizeEvent(event);
    RepositionCellControls();
    if (OnResize)
        OnResize(this);
    const TBackGroundDisplay d = m_backGround->Display();
    // Only a gradient background depends on the grid's size, so only a gradient forces a full
    // repaint on resize.
    if ((d == bdGradientHorz || d == bdGradientVert) && m_backGround->ColorTo() != gfx::clNone)
        InvalidateGrid();
    UpdateScrollBarsAlways();
    applyIntegralHeightOnResize();
}

void TZedEzeravIvur::timerEvent(QTimerEvent* event)
{
    // Other timers, and events while no timer runs, go to the base grid.
    if (event->timerId() == m_timerId && m_timerId != 0) {
        TimerTick();
        return;
    }
    TBaseGrid::timerEvent(event);
}

void TZedEzeravIvur::InvalidateGrid()
{
    // m_skipInvalidate swallows exactly one InvalidateGrid call and then resets itself.
    if (m_skipInvalidate) {
        m_skipInvalidate = false;
        return;
    }
    TBaseGrid::InvalidateGrid();
}

void TZedEzeravIvur::watchWindow()
{
    if (Designing())
        return;
    QWidget* w = window();
    if (!w || w == this || w == m_watchedWindow)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = w;
    // The window's current size is the baseline for the size differences GuardedEventFilter
    // applies.
    m_windowSize = w->size();
    w->installEventFilter(this);
}

bool TZedEzeravIvur::GuardedEventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Resize && m_sizeWithForm && !Designing()) {
        const QSize now = static_cast<QResizeEvent*>(event)->size();
        // The grid grows by the window's change. For example, a window going from 800x600 to
        // 900x650 takes a 400x250 grid to 500x300. A result that is not positive is ignored and
        // the baseline kept, so the next resize measures from the older size.
        const int w = width() + now.width() - m_windowSize.width();
        const int h = height() + now.height() - m_windowSize.height();
        if (w > 0 && h > 0) {
            resize(w, h);
            m_windowSize = now;
        }
    }
    return TBaseGrid::GuardedEventFilter(watched, event);
}

// --- version

void TZedEzeravIvur::GetVersionString(QString& text)
{
    text = Version() + QStringLiteral(" Oct, 2005");
}

QString TZedEzeravIvur::Version()
{
    const int v = GetVersionNr();
    return QStringLiteral("%1.%2.%3.%4").arg((v >> 24) & 0xFF).arg((v >> 16) & 0xFF).arg((v >> 8) & 0xFF).arg(v & 0xFF);
}

// --- hooks

void TZedEzeravIvur::GetCellFixed(int col, int row, bool& isFixed)
{
    // A cell already marked fixed stays fixed. The counts captured in Loaded also keep rows and
    // columns fixed while the counts equal them. The callback is asked only for cells still not
    // fixed, and it receives the row before the column.
    if (isFixed)
        return;
    isFixed = col < TBaseGrid::FixedCols() || row < TBaseGrid::FixedRows()
              || (m_fixedRowAlways && RowCount() == m_loadedFixedRows && row <= m_loadedFixedRows)
              || (m_fixedColAlways && ColCount() == m_loadedFixedCols && col < m_loadedFixedCols);
    if (!isFixed && OnIsFixedCell)
        OnIsFixedCell(this, row, col, isFixed);
}

bool TZedEzeravIvur::IsFixedCell(int col, int row)
{
    const QPoint b = BaseCell(DisplColIndex(col), row);
    // Footer rows at the bottom and fixed columns on the right count as fixed. With 20 rows and 2
    // footers, rows 18 and 19 are fixed. The test uses the merged range's base cell of the display
    // column.
    if (b.y() >= RowCount() - m_fixedFooters)
        return true;
    if (b.x() >= ColCount() - m_fixedRightCols)
        return true;
    bool fixed = false;
    GetCellFixed(b.x(), b.y(), fixed);
    return fixed;
}

void TZedEzeravIvur::GetCheckTrue(int col, int row, QString& value)
{
    value = m_checkTrue;
    if (OnGetCheckTrue)
        OnGetCheckTrue(this, col, row, value);
}

void TZedEzeravIvur::GetCheckFalse(int col, int row, QString& value)
{
    value = m_checkFalse;
    if (OnGetCheckFalse)
        OnGetCheckFalse(this, col, row, value);
}

void TZedEzeravIvur::CanEditCell(int col, int row, bool& canEdit)
{
    // Decided for the base cell of a merged range.
    const QPoint b = BaseCell(col, row);
    // Cell properties decide only while the cell is still editable. Without goEditing, the cell
    // stays editable only through RangeSelectAndEdit or editing().optionRemoved. The callback sees
    // the base cell last and can override either way.
    if (HasCellProperties(b.x(), b.y()) && canEdit) {
        canEdit = !CellPropertiesOrNull(b.x(), b.y())->ReadOnly;
        if (!(GridOptions() & tk::goEditing) && !MouseActions()->RangeSelectAndEdit && !editing().optionRemoved)
            canEdit = false;
    }
    if (OnCanEditCell)
        OnCanEditCell(this, b.y(), b.x(), canEdit);
}

void TZedEzeravIvur::GetCellColor(int col, int row, tk::TGridDrawState state, TColor& brush, tk::TFont& font)
{
    // When ActiveCellShow is on, the header cells of the current position get the active font and
    // colour: column 0 of the current row and row 0 of the current column. Cell properties apply
    // next, and the callback last, so each later step can override the earlier ones.
    if (m_activeCellShow
        && ((col == 0 && row == Row() && TBaseGrid::FixedCols() > 0)
            || (row == 0 && col == Col() && TBaseGrid::FixedRows() > 0))) {
        font.Assign(m_activeCellFont);
        brush = m_activeCellColor;
    }
    if (const TCellProperties* p = CellPropertiesOrNull(col, row))
        ApplyCellProperties(p, brush, font);
    if (OnGetCellColor)
        OnGetCellColor(this, row, col, state, brush, font);
}

void TZedEzeravIvur::GetCellAlignment(int col, int row, TAlignment& hAlign, TVAlignment& vAlign)
{
    if (col == 0 && m_mouseActions->HotmailRowSelect())
        hAlign = taCenter;
    if (OnGetAlignment)
        OnGetAlignment(this, row, col, hAlign, vAlign);
}

void TZedEzeravIvur::GridHint(int col, int row, QString& hint)
{
    if (OnGridHint)
        OnGridHint(this, row, col, hint);
}

void TZedEzeravIvur::GetCellPrintColor(int col, int row, tk::TGridDrawState state, TColor& brush, tk::TFont& font)
{
    if (OnGetCellPrintColor)
        OnGetCellPrintColor(this, row, col, state, brush, font);
}

void TZedEzeravIvur::GetCellBorder(int col, int row, QPen& pen, TCellBorders& borders)
{
    // Group header rows are underlined, summary rows get a line on top.
    if (col > 0 && m_nodeCount > 0) {
        const int real = RealRowIndex(row);
        if (m_grouping->HeaderUnderline && IsNodeRow(real)) {
            // The borders value is a bit set of cell borders; a group header row is underlined,
            // and a summary row gets a line on top.
            borders = 1 << cbBottom;
            pen = QPen(gfx::ToQColor(m_grouping->HeaderLineColor, &palette()), m_grouping->HeaderLineWidth);
        } else if (m_grouping->SummaryLine && IsSummaryRow(real)) {
            borders = 1 << cbTop;
            pen = QPen(gfx::ToQColor(m_grouping->SummaryLineColor, &palette()), m_grouping->SummaryLineWidth);
        }
    }
    if (OnGetCellBorder)
        OnGetCellBorder(this, row, col, pen, borders);
}

void TZedEzeravIvur::GetCellPrintBorder(int col, int row, QPen& pen, TCellBorders& borders)
{
    if (OnGetCellPrintBorder)
        OnGetCellPrintBorder(this, row, col, pen, borders);
}

void TZedEzeravIvur::GetColumnFormat(int col, TSortStyle& style, QString& prefix, QString& suffix)
{
    if (OnGetFormat)
        OnGetFormat(this, col, style, prefix, suffix);
}

void TZedEzeravIvur::GetCellEditor(int col, int row, TEditorType& editor)
{
    if (OnGetEditorType)
        OnGetEditorType(this, col, row, editor);
}

void TZedEzeravIvur::GetPasswordCell(int col, int row, bool& isPassword)
{
    if (OnIsPasswordCell)
        OnIsPasswordCell(this, row, col, isPassword);
}

void TZedEzeravIvur::GetCellWordWrap(int col, int row, bool& wordWrap)
{
    if (OnGetWordWrap)
        OnGetWordWrap(this, col, row, wordWrap);
}

bool TZedEzeravIvur::HasComboBox(int col, int row)
{
    bool has = false;
    if (OnHasComboBox)
        OnHasComboBox(this, col, row, has);
    return has;
}

void TZedEzeravIvur::CanAddRow(bool& canAdd)
{
    if (OnCanAddRow)
        OnCanAddRow(this, canAdd);
}

void TZedEzeravIvur::CanInsertRow(int row, bool& canInsert)
{
    if (OnCanInsertRow)
        OnCanInsertRow(this, row, canInsert);
}

void TZedEzeravIvur::SelectionChanged(int left, int top, int right, int bottom)
{
    if (OnSelectionChanged)
        OnSelectionChanged(this, left, top, right, bottom);
}

void TZedEzeravIvur::UpdateColumnSize(int col, int& width)
{
    if (OnUpdateColumnSize)
        OnUpdateColumnSize(this, col, width);
}

void TZedEzeravIvur::UpdateAutoColumnSize(int col, int& width)
{
    if (OnUpdateColumnSize)
        OnUpdateColumnSize(this, col, width);
}

void TZedEzeravIvur::CellsChanged(const QRect& cells)
{
    // The single callback runs first, then every added listener, then the footer is recalculated.
    if (OnCellsChanged)
        OnCellsChanged(this, cells);
    for (const TCellsChangedListener& listener : m_cellsChangedListeners)
        listener(this, cells);
    CalcFooter(-1);
}

void TZedEzeravIvur::RichEditSelectionChanged()
{
    if (OnRichEditSelectionChange)
        OnRichEditSelectionChange(this);
}

void TZedEzeravIvur::DefineProperties(tk::TFiler& filer)
{
    filer.DefineCollection(QStringLiteral("Filter"), m_filter.StoredItems());
}

void TZedEzeravIvur::Loaded()
{
    writeColumnHeaders();
    writeRowHeaders();
    if (m_columnSize->Save)
        LoadColumnWidths();
    // These counts are captured once, after loading, for the kept-always checks in GetCellFixed.
    m_loadedFixedRows = TBaseGrid::FixedRows();
    m_loadedFixedCols = TBaseGrid::FixedCols();
    m_loadedDefaultRowHeight = DefaultRowHeight();
    m_loaded = true;
    // The base grid's always-show-editor option is moved to Navigation's AlwaysEdit so that the
    // grid's own navigation handles it.
    if (GridOptions() & tk::goAlwaysShowEditor) {
        SetGridOptions(GridOptions() & ~tk::goAlwaysShowEditor);
        m_navigation->AlwaysEdit = true;
    }
    // A theme-style look falls back to classic when themed drawing was off at construction and the
    // grid is not being designed.
    if (!m_themedDrawing && m_controlLook->ControlStyle() == csTheme && !Designing())
        m_controlLook->SetControlStyle(csClassic);
    if (AutoThemeAdapt)
        AdaptToTheme();
    // The footer, the search bar and the balloons take the settings read with the grid.
    if (m_floatingFooter) {
        ApplyFooterSettings(false);   // FixedFooters as read
        CalcFooter(-1);
    }
    if (auto* bar = findChild<TSearchPanel*>(QStringLiteral("SearchPanel"), Qt::FindDirectChildrenOnly))
        bar->SearchFooter()->SetThemeAdapt(AutoThemeAdapt);   // notifies: the bar follows its options
    if (auto* hints = findChild<TGridHints*>(QStringLiteral("GridHints"), Qt::FindDirectChildrenOnly);
        hints && hints->Balloon()->Enable()) {
        // Made again, so that the balloon window has the delays and transparency read after Enable.
        hints->BalloonDone();
        hints->BalloonInit();
    }
    UpdateScrollBarsAlways();
}

// --- cell states

TCellGraphic* TZedEzeravIvur::baseGraphic(int col, int row) const
{
    const QPoint b = BaseCell(col, row);
    return GetCellGraphic(b.x(), b.y());
}

// Every cell state query looks at the base cell, so any cell of a merged range answers for the
// whole range.
bool TZedEzeravIvur::IsCheckBoxCell(int col, int row) const
{
    const TCellGraphic* g = baseGraphic(col, row);
    return g && (g->CellType == ctCheckBox || g->CellType == ctDataCheckBox || g->CellType == ctVirtCheckBox
                 || g->CellType == ctRowCheckBox);
}

bool TZedEzeravIvur::IsControlCell(int col, int row) const
{
    const TCellGraphic* g = baseGraphic(col, row);
    return g && (IsCheckBoxCell(col, row) || g->CellType == ctRadio || g->CellType == ctButton);
}

bool TZedEzeravIvur::IsButtonCell(int col, int row) const
{
    const TCellGraphic* g = baseGraphic(col, row);
    return g && (g->CellType == ctButton || g->CellType == ctBitButton);
}

bool TZedEzeravIvur::IsRadio(int col, int row) const
{
    const TCellGraphic* g = baseGraphic(col, row);
    return g && g->CellType == ctRadio;
}

QStringList TZedEzeravIvur::GetRadioOptions(int col, int row) const
{
    const TCellGraphic* g = baseGraphic(col, row);
    return g && g->CellType == ctRadio ? g->Options : QStringList();
}

bool TZedEzeravIvur::GetRadioIndex(int col, int row, int& index) const
{
    const TCellGraphic* g = baseGraphic(col, row);
    if (!g || g->CellType != ctRadio)
        return false;
    // A negative index: the chosen option is the one the cell's text names.
    const QPoint b = BaseCell(col, row);
    // When the cell keeps no index, the option its text names is used; a text that names no option
    // gives -1.
    index = g->CellIndex >= 0 ? g->CellIndex : int(g->Options.indexOf(Cells(b.x(), b.y())));
    return true;
}

bool TZedEzeravIvur::GetCheckBoxState(int col, int row, bool& state)
{
    const QPoint b = BaseCell(col, row);
    const TCellGraphic* g = GetCellGraphic(b.x(), b.y());
    if (!g)
        return false;
    switch (g->CellType) {
    case ctCheckBox: state = g->CellBoolean; return true;
    case ctDataCheckBox:
    case ctVirtCheckBox: {
        QString t;
        GetCheckTrue(b.x(), b.y(), t);
        state = DisplayText(b.x(), b.y()) == t;
        return true;
    }
    // Other cell types report false and leave state untouched.
    default: return false;   // row check boxes follow the row selection
    }
}

bool TZedEzeravIvur::SetCheckBoxState(int col, int row, bool state)
{
    const QPoint b = BaseCell(col, row);
    TCellGraphic* g = GetCellGraphic(b.x(), b.y());
    if (!g)
        return false;
    switch (g->CellType) {
    case ctCheckBox:
        // A plain check box keeps its state in the graphic, while the data and virtual kinds below
        // store the true or false text in the cell itself.
        g->CellBoolean = state;
        RepaintCell(b.x(), b.y());
        return true;
    case ctDataCheckBox:
    case ctVirtCheckBox: {
        QString t;
        if (state)
            GetCheckTrue(b.x(), b.y(), t);
        else
            GetCheckFalse(b.x(), b.y(), t);
        SetCellText(b.x(), b.y(), t);
        return true;
    }
    default: return false;
    }
}

bool TZedEzeravIvur::ToggleCheckBox(int col, int row, bool checkEditable)
{
    const QPoint b = BaseCell(col, row);
    TCellGraphic* g = GetCellGraphic(b.x(), b.y());
    if (!g || (g->CellType != ctCheckBox && g->CellType != ctDataCheckBox && g->CellType != ctVirtCheckBox))
        return false;
    // The edit check is skipped when CheckAlwaysActive is set.
    if (checkEditable && !m_controlLook->CheckAlwaysActive) {
        bool canEdit = true;
        CanEditCell(b.x(), b.y(), canEdit);
        if (!canEdit)
            return false;
    }
    if (g->CellType == ctCheckBox) {
        g->CellBoolean = !g->CellBoolean;
    } else {
        QString t, f;
        GetCheckTrue(b.x(), b.y(), t);
        GetCheckFalse(b.x(), b.y(), f);
        // Only the exact true text flips to false; any other text, including an empty one, becomes
        // the true text. With "Y" and "N", "Y" gives "N" and "?" gives "Y".
        SetCellText(b.x(), b.y(), DisplayText(b.x(), b.y()) == t ? f : t);
    }
    RepaintCell(b.x(), b.y());
    return true;
}

void TZedEzeravIvur::CheckAll(int col)
{
    // These loops start at the first row that is not fixed. Rows whose cell has no data-bound or
    // plain check box are left alone because SetCheckBoxState returns false for them.
    for (int r = TBaseGrid::FixedRows(); r < RowCount(); ++r)
        SetCheckBoxState(col, r, true);
}

void TZedEzeravIvur::UnCheckAll(int col)
{
    for (int r = TBaseGrid::FixedRows(); r < RowCount(); ++r)
        SetCheckBoxState(col, r, false);
}

bool TZedEzeravIvur::ToggleRadio(int col, int row, bool checkEditable)
{
    const QPoint b = BaseCell(col, row);
    TCellGraphic* g = GetCellGraphic(b.x(), b.y());
    // A radio cell without options has nothing to switch to.
    if (!g || g->CellType != ctRadio || g->Options.isEmpty())
        return false;
    if (checkEditable && !m_controlLook->RadioAlwaysActive) {
        bool canEdit = true;
        CanEditCell(b.x(), b.y(), canEdit);
        if (!canEdit)
            return false;
    }
    const int current = g->CellIndex >= 0 ? g->CellIndex : int(g->Options.indexOf(Cells(b.x(), b.y())));
    // The options are cycled with wrap-around. With options A, B and C, current "C" (index 2)
    // gives A. A text naming no option gives -1, so the next option is 0.
    const int next = (current + 1) % int(g->Options.size());
    // The stored index is advanced only for a cell that keeps one; otherwise the written text
    // alone carries the choice.
    if (g->CellIndex >= 0)
        g->CellIndex = next;
    SetCellText(b.x(), b.y(), g->Options[next]);
    RepaintCell(b.x(), b.y());
    return true;
}

bool TZedEzeravIvur::PointInCheckBox(int col, int row, int x, int y)
{
    if (!IsCheckBoxCell(col, row))
        return false;
    if (!m_mouseActions->PreciseCheckBoxCheck)
        return true;
    const QPoint b = BaseCell(col, row);
    const TCellGraphic* g = GetCellGraphic(b.x(), b.y());
    // The box lies 2 pixels in from the cell's edges, or centred by the cell's vertical alignment
    // and the properties' horizontal alignment. In a cell from y 10 of height 40 with a 15-pixel
    // box centred, the box starts at y 22.
    const QRect r = CellRectAt(b.x(), b.y()).united(MergedCellRect(b.x(), b.y()));
    const int size = m_controlLook->CheckSize();
    int top = r.top() + 2;
    if (g->CellVAlign == vaBottom)
        top = r.bottom() + 1 - 2 - size;
    else if (g->CellVAlign == vaCenter)
        top = r.top() + (r.height() - size) / 2;
    const TCellProperties* p = CellPropertiesOrNull(b.x(), b.y());
    const TAlignment h = p ? p->Alignment : taLeftJustify;
    int left = r.left() + 2;
    if (h == taRightJustify)
        left = r.right() + 1 - 2 - size;
    else if (h == taCenter)
        left = r.left() + (r.width() - size) / 2;
    return QRect(left, top, size, size).contains(x, y);
}

bool TZedEzeravIvur::GetComment(int col, int row, QString& text) const
{
    const TCellGraphic* g = baseGraphic(col, row);
    if (!g || g->CellType != ctComment)
        return false;
    text = g->CellText;
    return true;
}

bool TZedEzeravIvur::GetRotation(int col, int row, int& angle) const
{
    const TCellGraphic* g = baseGraphic(col, row);
    if (!g || g->CellType != ctRotated)
        return false;
    angle = g->CellAngle;
    return true;
}

void TZedEzeravIvur::SetCellBoolean(int col, int row, bool value)
{
    const int real = DisplColIndex(col);
    if (TCellGraphic* g = GetCellGraphic(real, row)) {
        g->CellBoolean = value;
        RepaintCell(real, row);
    }
}

void TZedEzeravIvur::GetCellErrorRange(int col, int row, int& from, int& len) const
{
    const TCellGraphic* g = GetCellGraphic(col, row);
    from = g ? g->CellErrFrom : 0;
    len = g ? g->CellErrLen : 0;
}

QRect TZedEzeravIvur::GetCellControlRect(int col, int row) const
{
    const TCellGraphic* g = GetCellGraphic(col, row);
    QRect cell = MergedCellRect(col, row);
    if (cell.isEmpty())
        cell = CellRectAt(col, row);
    if (!g)
        return QRect();
    // CellValue packs the offset inside the cell, x in the low 16 bits and y in the next 16.
    // CellIndex packs width and height the same way. For example, 5 * 65536 + 3 gives the offset
    // (3, 5).
    const int v = int(std::lround(g->CellValue));
    int left = cell.left() + (v & 0xFFFF);
    int top = cell.top() + ((v >> 16) & 0xFFFF);
    int w = g->CellIndex & 0xFFFF;
    int h = (g->CellIndex >> 16) & 0xFFFF;
    // Full alignment makes the control fill the cell in that direction and ignores the packed
    // offset and size.
    if (g->CellVAlign == vaFull) {
        top = cell.top();
        h = cell.height();
    }
    if (g->CellHAlign == haFull) {
        left = cell.left();
        w = cell.width();
    }
    return QRect(left, top, w, h);
}

} // namespace grid

// ------------------------------------------------------------------ selection marks

namespace grid {

namespace {
// Grows a mark list to hold `index` (new entries unmarked) and answers the entry.
uint8_t& markAt(std::vector<uint8_t>& marks, int index)
{
    if (size_t(index) >= marks.size())
        marks.resize(size_t(index) + 1, 0);
    return marks[size_t(index)];
}

// Both ends are accepted in either order, because a selection can be anchored at its bottom or
// right.
bool between(int v, int a, int b) { return v >= std::min(a, b) && v <= std::max(a, b); }
} // namespace

bool TZedEzeravIvur::RowSelected(int row)
{
    // Valid indices include hidden rows. With disjunct row selection the mark decides; otherwise
    // the row must lie in the selection rectangle.
    if (row < 0 || row >= RowCount() + NumHiddenRows())
        throw EZodUvuzError(QStringLiteral("Invalid row accessed"));
    if (MouseActions()->DisjunctRowSelect())
        return markAt(m_rowMarks, row) != 0;
    const tk::TGridRect s = Selection();
    return between(row, s.Top, s.Bottom);
}

void TZedEzeravIvur::SetRowSelected(int row, bool value)
{
    if (row < 0 || row >= RowCount() + NumHiddenRows())
        throw EZodUvuzError(QStringLiteral("Invalid row accessed"));
    // Marks are stored whatever the selection mode. The row is repainted only when its mark really
    // changes.
    uint8_t& mark = markAt(m_rowMarks, row);
    if ((mark != 0) == value)
        return;
    mark = value ? 1 : 0;
    RepaintRow(row);
}

bool TZedEzeravIvur::ColSelected(int col)
{
    if (col < 0 || col >= ColCount())
        throw EZodUvuzError(QStringLiteral("Invalid column accessed"));
    return markAt(m_colMarks, col) != 0;
}

void TZedEzeravIvur::SetColSelected(int col, bool value)
{
    if (col < 0 || col >= ColCount())
        throw EZodUvuzError(QStringLiteral("Invalid column accessed"));
    uint8_t& mark = markAt(m_colMarks, col);
    if ((mark != 0) == value)
        return;
    mark = value ? 1 : 0;
    RepaintCol(col);
}

void TZedEzeravIvur::ClearRowMarks()
{
    const bool persistent = MouseActions()->RowSelectPersistent;
    for (size_t i = 0; i < m_rowMarks.size(); ++i) {
        if (m_rowMarks[i]) {
            m_rowMarks[i] = 0;
            // With persistent row selection the marks are keyed by real row index, so each one is
            // mapped to its display row for the repaint.
            RepaintRow(persistent ? DisplRowIndex(int(i)) : int(i));
        }
    }
}

void TZedEzeravIvur::ClearColMarks()
{
    for (size_t i = 0; i < m_colMarks.size(); ++i) {
        if (m_colMarks[i]) {
            m_colMarks[i] = 0;
            RepaintCol(int(i));
        }
    }
}

void TZedEzeravIvur::SelectionToRowMarks(bool all)
{
    const tk::TGridRect s = Selection();
    const bool persistent = MouseActions()->RowSelectPersistent;
    // With all set, marks outside the selection are also cleared; otherwise only the selected rows
    // are marked. Only rows whose mark changes are repainted.
    for (int row = FixedRows(); row < RowCount(); ++row) {
        const bool inSelection = between(row, s.Top, s.Bottom);
        if (!inSelection && !all)
            continue;
        uint8_t& mark = markAt(m_rowMarks, persistent ? RealRowIndex(row) : row);
        if ((mark != 0) != inSelection) {
            mark = inSelection ? 1 : 0;
            RepaintRow(row);
        }
    }
}

void TZedEzeravIvur::SelectionToColMarks(bool all)
{
    const tk::TGridRect s = Selection();
    for (int col = FixedCols(); col < ColCount(); ++col) {
        const bool inSelection = between(col, s.Left, s.Right);
        if (!inSelection && !all)
            continue;
        uint8_t& mark = markAt(m_colMarks, col);
        if ((mark != 0) != inSelection) {
            mark = inSelection ? 1 : 0;
            RepaintCol(col);
        }
    }
}

bool TZedEzeravIvur::IsCellSelected(int col, int row)
{
    // Fixed cells are never selected. Disjunct row marks are checked first, then disjunct column
    // marks, and otherwise the selection rectangle decides.
    if (row < FixedRows() || col < FixedCols())
        return false;
    if (MouseActions()->DisjunctRowSelect()) {
        const int index = MouseActions()->RowSelectPersistent ? RealRowIndex(row) : row;
        return index >= 0 && markAt(m_rowMarks, index) != 0;
    }
    if (MouseActions()->DisjunctColSelect())
        return col >= 0 && markAt(m_colMarks, col) != 0;
    const tk::TGridRect s = Selection();
    return between(col, s.Left, s.Right) && between(row, s.Top, s.Bottom);
}

void TZedEzeravIvur::SetSelectionColor(TColor value)
{
    if (tk::ChangeValue(m_selectionColor, value))
        InvalidateGrid();
}

void TZedEzeravIvur::SetSelectionColorTo(TColor value)
{
    if (tk::ChangeValue(m_selectionColorTo, value))
        InvalidateGrid();
}

void TZedEzeravIvur::SetSelectionTextColor(TColor value)
{
    if (tk::ChangeValue(m_selectionTextColor, value))
        InvalidateGrid();
}

void TZedEzeravIvur::SetSelectionRectangle(bool value)
{
    if (tk::ChangeValue(m_selectionRectangle, value))
        InvalidateGrid();
}

void TZedEzeravIvur::SetSelectionResizer(bool value)
{
    if (tk::ChangeValue(m_selectionResizer, value))
        InvalidateGrid();
}

void TZedEzeravIvur::SetShowSelection(bool value)
{
    if (tk::ChangeValue(m_showSelection, value))
        InvalidateGrid();
}

// ------------------------------------------------------------------ repainting

void TZedEzeravIvur::RepaintRow(int row)
{
    QRect band;
    // The cell rectangles are united until the first cell past the viewport's right edge. The
    // union is widened by the grid line width so the lines are redrawn too.
    for (int col = 0; col < ColCount(); ++col) {
        const QRect r = CellRect(col, row);
        if (r.isEmpty())
            continue;
        if (r.left() >= viewport()->width())
            break;
        band |= r;
    }
    if (!band.isEmpty())
        viewport()->update(band.adjusted(0, 0, GridLineWidth(), GridLineWidth()));
}

void TZedEzeravIvur::RepaintCol(int col)
{
    QRect band;
    // The column is repainted from the top row down and stops at the first cell below the
    // viewport.
    for (int row = TopRow(); row < RowCount(); ++row) {
        const QRect r = CellRect(col, row);
        if (r.isEmpty())
            continue;
        if (r.top() >= viewport()->height())
            break;
        band |= r;
    }
    if (!band.isEmpty())
        viewport()->update(band.adjusted(0, 0, GridLineWidth(), GridLineWidth()));
}

void TZedEzeravIvur::RepaintRange(const tk::TGridRect& range)
{
    if (range.Left < 0 || range.Top < 0 || range.Right < 0 || range.Bottom < 0)
        return;
    // The merged rectangles of the two corner cells bound the area. When either is off screen
    // (empty), the whole viewport is repainted.
    const QRect a = MergedCellRect(range.Left, range.Top);
    const QRect b = MergedCellRect(range.Right, range.Bottom);
    if (a.isEmpty() || b.isEmpty()) {
        viewport()->update();
        return;
    }
    viewport()->update(a | b);
}

void TZedEzeravIvur::RepaintActiveHeaders(int oldCol, int oldRow, int newRow, int newCol)
{
    // The header cells of both the old and the new position are repainted, matching the
    // highlighting in GetCellColor. Note that the new row comes before the new column in the
    // parameters.
    RepaintCell(oldCol, 0);
    RepaintCell(0, oldRow);
    RepaintCell(newCol, 0);
    RepaintCell(0, newRow);
}

} // namespace grid
