// Sizing columns and rows to their contents, column statistics, rotated text placement, line
// counts and the cell and row colour operations.
#include "grid/GridUtils.h"
#include "grid/ZodUvuz.h"

#include <QFontMetrics>
#include <QWidget>
#include <charconv>
#include <cmath>

namespace grid {

// ------------------------------------------------------------------ automatic sizing

namespace {
// How far ahead of the measured row the walk asks for texts: far enough to hide a memory
// round trip behind the measuring of the rows in between.
constexpr int kPrefetchAhead = 16;

// A column walk over many rows waits mostly on memory: the row's text list and then the text
// itself are scattered over the heap. The list entry is asked for two strides ahead, the
// text's characters one stride ahead (by then its entry has arrived). Nothing is read that the
// measuring would not read anyway, and nothing is changed.
void prefetchCellText(const tk::TStringGrid& g, int col, int row, int rows)
{
    // The list entry two strides ahead is only prefetched, never read; the bound keeps Cells from
    // being asked for a row past the end of the column.
    if (row + 2 * kPrefetchAhead < rows)
        __builtin_prefetch(&g.Cells(col, row + 2 * kPrefetchAhead));
    if (row + kPrefetchAhead < rows) {
        // This entry was prefetched on an earlier call, so reading it here is cheap; an empty text
        // has no characters worth fetching and is skipped.
        const QString& ahead = g.Cells(col, row + kPrefetchAhead);
        if (!ahead.isEmpty()) {
            __builtin_prefetch(const_cast<QString&>(ahead).data_ptr().d_ptr());   // the header
            __builtin_prefetch(ahead.constData());
        }
    }
}
} // namespace

void TZedEzeravIvur::AutoSizeColumn(int col, bool onlyGrow)
{
    if (col < 0 || col >= ColCount())
        return;
    int widest = 0;
    // The prefetch walks the stored column (its real index), while the measuring calls below take
    // the shown index col.
    const int real = RealColIndex(col);
    for (int r = 0; r < RowCount(); ++r) {
        prefetchCellText(*this, real, r, RowCount());
        // The prefetch runs for every row, before this test, so the stride ahead stays even; only
        // base cells are measured, so a cell covered by a merge adds nothing.
        if (!IsBaseCell(col, r))
            continue;
        QSize graphic(0, 0);
        CellGraphicSize(col, r, graphic);
        const TCellGraphic* g = GetCellGraphic(col, r);
        int need;
        // A vaFull graphic sets the width alone: the allowance added back at the end is subtracted
        // here, so a widest such graphic gives exactly its own width.
        if (g && g->CellVAlign == vaFull) {
            need = graphic.width() - 2 * GridLineWidth() - CellMarginX() - 2;
        } else {
            QSize text(0, 0);
            MeasureCellText(col, r, text, false);
            // Graphic beside text, less both margins; for example graphic 16, text 50 and margin 3
            // give 60, and with a grid line of 1 the width becomes 60 + 2 + 3 + 2 = 67.
            need = graphic.width() + text.width() - 2 * CellMarginX();
        }
        widest = std::max(widest, need);
    }
    // With no rows, widest stays 0 and the column gets just the allowance.
    int width = widest + 2 * GridLineWidth() + CellMarginX() + 2;
    // A column already wide enough keeps its width, and UpdateAutoColumnSize is not called for it.
    if (onlyGrow && ColWidths(col) >= width)
        return;
    // UpdateAutoColumnSize gets the unclamped width; only the stored width is clamped.
    UpdateAutoColumnSize(col, width);
    SetColWidths(col, ClampToLimits(width, MinColWidth, MaxColWidth));
}

void TZedEzeravIvur::AutoSizeCol(int col) { AutoSizeColumn(col, AutoSizeOnlyGrow); }

void TZedEzeravIvur::AutoSizeColumns(bool includeFixed, int extra)
{
    // The extra is added after each column's own sizing and clamped again; SetAutoSize(true) thus
    // gives every column, fixed ones included, 10 pixels beyond its content.
    for (int c = includeFixed ? 0 : FixedCols(); c < ColCount(); ++c) {
        AutoSizeCol(c);
        if (extra != 0)
            SetColWidths(c, ClampToLimits(ColWidths(c) + extra, MinColWidth, MaxColWidth));
    }
}

void TZedEzeravIvur::SetAutoSize(bool value)
{
    // Switching off only clears the flag; the widths stay as they are.
    m_autoSize = value;
    if (value)
        AutoSizeColumns(true, 10);
}

void TZedEzeravIvur::AutoSizeRowEx(int row, bool onlyGrow)
{
    if (row < 0 || row >= RowCount())
        return;
    int tallest = 0;
    for (int c = 0; c < ColCount(); ++c) {
        int need = 0;
        if (IsBaseCell(c, row)) {
            const TCellGraphic* g = GetCellGraphic(c, row);
            QSize graphic(0, 0);
            CellGraphicSize(c, row, graphic);
            if (g && g->CellVAlign == vaFull) {
                need = graphic.height() - 2 * GridLineWidth() - CellMarginY() - 2;
            } else if (g && (g->CellType == ctCheckBox || g->CellType == ctDataCheckBox)) {
                need = DefaultRowHeight();
            } else {
                QSize text(0, 0);
                // Unlike the width walk, the text is measured wrapped when WordWrap is on, so long
                // texts add lines and height.
                MeasureCellText(c, row, text, WordWrap());
                need = graphic.height() + text.height() - 2 * CellMarginY();
            }
        }
        tallest = std::max(tallest, need);
    }
    // The allowance has no extra 2 here, unlike the width: height is tallest + 2 grid lines + one
    // margin.
    const int height = tallest + 2 * GridLineWidth() + CellMarginY();
    if (onlyGrow && RowHeights(row) >= height)
        return;
    SetRowHeights(row, ClampToLimits(height, minRowHeight(), MaxRowHeight));
}

void TZedEzeravIvur::AutoSizeRow(int row) { AutoSizeRowEx(row, AutoSizeOnlyGrow); }

void TZedEzeravIvur::SetRowLines(int row, int lines, int extra)
{
    // "gh" spans ascender and descender; each line gets an eighth more as spacing. With h = 16,
    // three lines and extra 4: 4 + 3 * 18 = 58, then clamped.
    const int h = QFontMetrics(font()).boundingRect(QStringLiteral("gh")).height();
    SetRowHeights(row, ClampToLimits(extra + lines * (h + h / 8), minRowHeight(), MaxRowHeight));
}

// ------------------------------------------------------------------ column statistics

namespace {
// A cell's value: its number without decoration; an empty text or "-" counts as 0.
bool cellValue(const QString& text, double& value)
{
    // A plain number (digits, one leading minus, the decimal separator) reads directly.
    if (!text.isEmpty() && text.size() < 40) {
        const QChar decimal = CurrentGridLocale().decimalSeparator;
        // Each character writes at most one byte and the text is under 40 characters, so the
        // buffer cannot overflow.
        char buf[40];
        int n = 0;
        bool plain = true;
        for (QChar ch : text) {
            const char16_t u = ch.unicode();
            if (u >= '0' && u <= '9')
                buf[n++] = char(u);
            else if (ch == decimal)
                buf[n++] = '.';
            else if (u == '-' && n == 0)
                buf[n++] = '-';
            else {
                plain = false;
                break;
            }
        }
        if (plain) {
            const auto r = std::from_chars(buf, buf + n, value);
            // from_chars must consume the whole buffer; a lone "-" or "." fails here and falls
            // through to the slower reading.
            if (r.ec == std::errc() && r.ptr == buf + n)
                return true;
        }
    }
    QString clean = CleanNumberText(text);
    if (clean.isEmpty() || clean == QLatin1String("-")) {
        // Only an empty cell or a lone minus counts as 0: a text with no number does not read.
        const QString t = text.trimmed();
        if (!t.isEmpty() && t != QLatin1String("-"))
            return false;
        clean = QStringLiteral("0");
    }
    bool ok = false;
    // A cleaned text that still does not parse makes the cell unreadable, and the caller skips it.
    value = clean.toDouble(&ok);
    return ok;
}
} // namespace

QString TZedEzeravIvur::statText(int col, int row, bool real)
{
    // With real set, row is a stored row number: a hidden row is read from its stored text, a
    // shown one through its display index.
    if (!real)
        return DisplayText(col, row);
    if (IsHiddenRow(row))
        return realCellText(col, row);
    return DisplayText(col, DisplRowIndex(row));
}

bool TZedEzeravIvur::statRowCounts(int col, int row, bool real)
{
    // Node and summary rows hold no values of the column, hidden or shown.
    if (real)
        return !HasNodes() || (!IsNodeRow(row) && !IsSummaryRow(row));
    // In display mode, node and summary rows are checked through their real index, and cells
    // covered by a merge do not count either.
    if (m_groupColumn >= 0 || HasNodes())
        if (IsNodeRow(RealRowIndex(row)) || IsSummaryRow(RealRowIndex(row)))
            return false;
    return IsBaseCell(col, row);
}

long double TZedEzeravIvur::columnStat(int col, int fromRow, int toRow, int kind, int realRows)
{
    // kind: 0 sum, 1 average, 2 minimum, 3 maximum.
    const bool real = realRows < 0 ? toRow > RowCount() - 1 : realRows == 1;
    // CopyProgress is called with 0 before the walk, with 1 and the row for each counted row, and
    // with 2 after it.
    CopyProgress(0, -1);
    long double sum = 0;
    int counted = 0;
    long double extreme = 0;
    // The minimum and maximum start with the first row that counts (a group's header row holds
    // no value of the column).
    bool seeded = kind < 2;
    for (int r = fromRow; r <= toRow; ++r) {
        if (!statRowCounts(col, r, real))
            continue;
        if (!seeded) {
            double first = 0;
            if (!cellValue(statText(col, r, real), first))
                throw EZodUvuzError(QStringLiteral("Cell does not contain a float value"));
            extreme = first;
            seeded = true;
        }
        CopyProgress(1, r);
        // The count rises before the value is read, so an unreadable cell still counts towards the
        // average: 4 and "abc" average to 2.
        ++counted;
        double v = 0;
        if (!cellValue(statText(col, r, real), v))
            continue;
        sum += v;
        if (kind == 2 && v < extreme)
            extreme = v;
        if (kind == 3 && v > extreme)
            extreme = v;
    }
    CopyProgress(2, -1);
    switch (kind) {
    case 0:
        return sum;
    case 1:
        // With no counting rows, the average is 0, and so are the minimum and maximum, whose start
        // value is 0.
        return counted > 0 ? sum / counted : 0;
    default:
        return extreme;
    }
}

long double TZedEzeravIvur::ColumnSum(int col, int fromRow, int toRow) { return columnStat(col, fromRow, toRow, 0); }
long double TZedEzeravIvur::ColumnAvg(int col, int fromRow, int toRow) { return columnStat(col, fromRow, toRow, 1); }
long double TZedEzeravIvur::ColumnMin(int col, int fromRow, int toRow) { return columnStat(col, fromRow, toRow, 2); }
long double TZedEzeravIvur::ColumnMax(int col, int fromRow, int toRow) { return columnStat(col, fromRow, toRow, 3); }

// ------------------------------------------------------------------ text placement and lines

void TZedEzeravIvur::RotatedTextStart(QRect& rect, int angle, TVAlignment vAlign, TAlignment hAlign,
                                      const QString& text, const QFont& textFont)
{
    const QFontMetrics fm(textFont);
    const int w = fm.horizontalAdvance(text);
    const int h = fm.height();
    const int l = rect.left() + 2;
    const int t = rect.top() + 2;
    const int r = rect.left() + rect.width() - 2;   // the rectangle's right and bottom edges
    const int b = rect.top() + rect.height() - 2;
    // cx and sx are the horizontal and vertical extents of the rotated baseline, ch and sh those
    // of the text height; only the top left moves, the size stays.
    const double a = angle * M_PI / 180.0;
    const int cx = std::abs(int(std::trunc(std::cos(a) * w)));
    const int sx = std::abs(int(std::trunc(std::sin(a) * w)));
    const int ch = std::abs(int(std::trunc(std::cos(a) * h)));
    const int sh = std::abs(int(std::trunc(std::sin(a) * h)));
    auto half = [](int v) { return v / 2; };
    int x, y;
    // Half of how far the rotated box's height exceeds the inset rectangle's; subtracting it
    // centres vertically.
    const int middle = half(sx + ch - (b - t));
    // At 90 degrees with width 40 and height 12: cx = 0, sx = 40, ch = 0, sh = 12; left and top
    // alignment start at (l, t + 40), since the text runs upwards from there.
    if (angle <= 90) {
        x = hAlign == taLeftJustify ? l : hAlign == taRightJustify ? r - cx - sh : l + half(r - l - sh - cx);
        y = vAlign == vtaTop ? t + sx : vAlign == vtaBottom ? b - ch : t + sx - middle;
    } else if (angle <= 180) {
        x = hAlign == taLeftJustify ? l + cx : hAlign == taRightJustify ? r - sh : r - half(sh + r - l - cx);
        y = vAlign == vtaTop ? t + ch + sx : vAlign == vtaBottom ? b : t + ch + sx - middle;
    } else if (angle <= 270) {
        x = hAlign == taLeftJustify ? l + sh + cx : hAlign == taRightJustify ? r : r - half(r - l - sh - cx);
        y = vAlign == vtaTop ? t + ch : vAlign == vtaBottom ? b - sx : t + ch - middle;
    } else {
        x = hAlign == taLeftJustify ? l + sh : hAlign == taRightJustify ? r - cx : l + half(sh + r - l - cx);
        y = vAlign == vtaTop ? t : vAlign == vtaBottom ? b - ch - sx : t - middle;
    }
    rect.moveTopLeft(QPoint(x, y));
}

int TZedEzeravIvur::MaxLinesInRow(int row)
{
    // Without multiline cells, every row counts as one line.
    if (!Multilinecells)
        return 1;
    int most = 1;
    for (int c = 0; c < ColCount(); ++c)
        most = std::max(most, LineCountOf(Cells(c, row), true));
    return most;
}

// ------------------------------------------------------------------ cell and row colours

QWidget* TZedEzeravIvur::CellControls(int col, int row) const
{
    // The reading methods use CellPropertiesOrNull and fall back to a default when it yields null;
    // the setters go through GetCellProperties.
    const TCellProperties* p = CellPropertiesOrNull(col, row);
    return p ? p->Control.data() : nullptr;
}

TColor TZedEzeravIvur::CellColor(int col, int row) const
{
    const TCellProperties* p = CellPropertiesOrNull(col, row);
    return p ? p->BrushColor() : gfx::clNone;
}

void TZedEzeravIvur::SetCellColor(int col, int row, TColor color)
{
    GetCellProperties(col, row)->SetBrushColor(color);
    RepaintCell(col, row);
}

void TZedEzeravIvur::SetCellColorTo(int col, int row, TColor color)
{
    GetCellProperties(col, row)->SetBrushColorTo(color);
    RepaintCell(col, row);
}

void TZedEzeravIvur::SetFontColors(int col, int row, TColor color)
{
    GetCellProperties(col, row)->FontColor = color;
    RepaintCell(col, row);
}

bool TZedEzeravIvur::ReadOnly(int col, int row) const
{
    const TCellProperties* p = CellPropertiesOrNull(col, row);
    return p && p->ReadOnly;
}

void TZedEzeravIvur::rowColour(int row, TColor color, int which)
{
    // Fixed columns are left alone; the walk runs to AllColCount, not ColCount.
    for (int c = FixedCols(); c < AllColCount(); ++c) {
        // clNone clears the listed settings whatever which is, and a cell without properties is
        // skipped.
        if (color == gfx::clNone) {
            // The colours, fonts and alignment go; merges, read-only marks, node levels,
            // graphics and controls stay.
            TCellProperties* p = CellPropertiesOrNull(c, row);
            if (!p)
                continue;
            p->SetBrushColor(gfx::clNone);
            p->SetBrushColorTo(gfx::clNone);
            p->FontColor = gfx::clNone;
            p->FontName.clear();
            p->FontSize = 0;
            p->FontStyle = 0;
            p->Alignment = taLeftJustify;
            p->SetVAlignment(vtaTop);
            continue;
        }
        TCellProperties* p = GetCellProperties(c, row);
        // which: 0 the brush colour, 1 the colour set by SetBrushColorTo, anything else the font
        // colour.
        if (which == 0)
            p->SetBrushColor(color);
        else if (which == 1)
            p->SetBrushColorTo(color);
        else
            p->FontColor = color;
    }
    RepaintRow(row);
}

void TZedEzeravIvur::SetRowColor(int row, TColor color) { rowColour(row, color, 0); }
void TZedEzeravIvur::SetRowColorTo(int row, TColor color) { rowColour(row, color, 1); }
void TZedEzeravIvur::SetRowFontColor(int row, TColor color) { rowColour(row, color, 2); }

void TZedEzeravIvur::ResetColumnOrder()
{
    std::vector<int>& order = ColumnOrder().Values();
    // The order becomes the identity, and entries past ColCount are dropped.
    order.resize(size_t(ColCount()));
    for (int c = 0; c < ColCount(); ++c)
        order[size_t(c)] = c;
}

} // namespace grid
