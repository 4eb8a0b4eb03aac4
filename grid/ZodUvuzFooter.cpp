// The string grid's floating footer: its options, the footer-row calculations and the painting
// and hints of its panel.
#include "grid/ZodUvuzFooter.h"

#include "grid/GridUtils.h"
#include "grid/ZodUvuz.h"
#include "grid/footer/FooterPanel.h"
#include "grid/minihtml/MiniHTML.h"

#include <QPainter>
#include <charconv>
#include <cmath>
#include <limits>

namespace grid {

// Every setter below reaches the grid, or the grid's footer panel, through m_grid.
TFloatingFooter::TFloatingFooter(TZedEzeravIvur* grid) : TGuardedEvents(grid), m_grid(grid) {}

// Visibility and style go through ApplyFooterSettings, because they change the panel height and
// whether the grid's last row is a footer.
void TFloatingFooter::SetVisible(bool value)
{
    m_visible = value;
    m_grid->ApplyFooterSettings();
}

void TFloatingFooter::SetFooterStyle(TFooterStyle value)
{
    m_style = value;
    m_grid->ApplyFooterSettings();
}

// Colour, column and template only affect painting, so repainting the panel is enough.
void TFloatingFooter::SetColor(gfx::TColor value)
{
    m_color = value;
    m_grid->FooterPanel()->update();
}

void TFloatingFooter::SetColumn(int value)
{
    m_column = value;
    m_grid->FooterPanel()->update();
}

void TFloatingFooter::SetCustomTemplate(const QString& value)
{
    m_template = value;
    m_grid->FooterPanel()->update();
}

void TFloatingFooter::SetShowHint(bool value)
{
    m_showHint = value;
    // The hint switch goes straight to the panel, with no new layout.
    m_grid->FooterPanel()->ShowHints = value;
}

void TFloatingFooter::Assign(const TFloatingFooter* source)
{
    // A null source changes nothing. The per-column calculations are not copied.
    if (!source)
        return;
    CalculateHiddenRows = source->CalculateHiddenRows;
    m_color = source->m_color;
    m_column = source->m_column;
    m_template = source->m_template;
    m_style = source->m_style;
    // The style is copied before SetVisible runs, so ApplyFooterSettings already sees the new
    // style.
    SetVisible(source->m_visible);
    SetShowHint(source->m_showHint);
}

int TFloatingFooter::Calc(int col) const
{
    const auto it = m_calcs.find(col);
    // A kind stored with its high bit set comes back with that bit; UpdateFooter masks it off.
    return it == m_calcs.end() ? -1 : it->second;
}

void TFloatingFooter::SetCalc(int col, int kind)
{
    // Negative columns are ignored, and the kind is cut to 8 bits, so 257 is stored as 1.
    if (col >= 0)
        m_calcs[col] = quint8(kind);
}

void TFloatingFooter::ColumnsInserted(int col, int count)
{
    std::map<int, quint8> moved;
    // Entries at or after col move right by count: calculations at 1 and 3, with 2 columns
    // inserted at 2, end up at 1 and 5.
    for (const auto& [c, kind] : m_calcs)
        moved[c >= col ? c + count : c] = kind;
    m_calcs = std::move(moved);
}

void TFloatingFooter::ColumnsRemoved(int col, int count)
{
    std::map<int, quint8> moved;
    // Entries inside [col, col+count) are dropped and later ones move left: calculations at 1, 3
    // and 6, with 2 columns removed at 3, end up at 1 and 4.
    for (const auto& [c, kind] : m_calcs)
        if (c < col)
            moved[c] = kind;
        else if (c >= col + count)
            moved[c - count] = kind;
    m_calcs = std::move(moved);
}

// ------------------------------------------------------------------ the grid's side

TFloatingFooter* TZedEzeravIvur::FloatingFooter()
{
    // The panel and the options are created together on first use, so m_footerPanel is set
    // whenever m_floatingFooter is.
    if (!m_floatingFooter) {
        m_footerPanel = new TFooterPanel(this, this);
        m_floatingFooter = new TFloatingFooter(this);
    }
    return m_floatingFooter;
}

TFooterPanel* TZedEzeravIvur::FooterPanel()
{
    // Called for its side effect, so that the panel exists before it is returned.
    FloatingFooter();
    return m_footerPanel;
}

void TZedEzeravIvur::ApplyFooterSettings(bool setFixedFooters)
{
    TFloatingFooter* f = FloatingFooter();
    const bool lastRow = f->Visible() && f->FooterStyle() == fsFixedLastRow;
    // A visible footer is one pixel lower than a default row; a hidden one has height 0.
    m_footerPanel->SetPanelHeight(f->Visible() ? DefaultRowHeight() - 1 : 0);
    m_footerPanel->ShowHints = f->ShowHint();
    // With setFixedFooters false, the grid's count of fixed footer rows stays as it is.
    if (setFixedFooters)
        SetFixedFooters(lastRow ? 1 : 0);
    SetLastRowIsFooter(lastRow);
    InvalidateGrid();
    m_footerPanel->update();
}

void TZedEzeravIvur::SetFooterCalc(int col, int kind)
{
    // Creates the footer on demand, so a calculation can be set before any footer option is
    // touched.
    FloatingFooter()->SetCalc(col, kind);
}

namespace {

// A number in the grid's notation (thousand separators allowed); false for any other text.
bool readNumber(QStringView text, double& value)
{
    const GridLocale& loc = CurrentGridLocale();
    text = text.trimmed();
    // The 60-character limit keeps the copied characters inside the 64-byte buffer even when none
    // of them is a separator.
    if (text.isEmpty() || text.size() > 60)
        return false;
    char buf[64];
    int n = 0;
    for (QChar ch : text) {
        // Separators are dropped wherever they stand: with '.' as the thousand separator and ','
        // as the decimal one, "1.234,5" becomes "1234.5".
        if (ch == loc.thousandSeparator)
            continue;
        char c;
        if (ch == loc.decimalSeparator)
            c = '.';
        else if (ch.unicode() < 128)
            c = char(ch.unicode());
        else
            return false;
        buf[n++] = c;
    }
    const char* first = buf;
    // from_chars takes no leading '+', so it is skipped.
    if (n > 0 && buf[0] == '+')
        ++first;
    const auto r = std::from_chars(first, buf + n, value);
    // The whole text must be read, so "12abc" fails; infinities and NaN are refused by isfinite.
    return r.ec == std::errc() && r.ptr == buf + n && std::isfinite(value);
}

QString formatFloat(const QString& format, double value)
{
    QString s = FormatNumber(format, value);
    const QChar decimal = CurrentGridLocale().decimalSeparator;
    // Every '.' in the formatted text becomes the grid's decimal separator when that differs.
    if (decimal != QLatin1Char('.'))
        s.replace(QLatin1Char('.'), decimal);
    return s;
}

} // namespace

void TZedEzeravIvur::UpdateFooter(int col)
{
    // Only a visible footer in fsFixedLastRow style, with Calculate on and at least one row, is
    // calculated. The footer cell is the last row, and the data rows run from FixedRows() to
    // last-1.
    if (!m_floatingFooter || !m_floatingFooter->Visible() || m_floatingFooter->FooterStyle() != fsFixedLastRow
        || !m_floatingFooter->Calculate || RowCount() < 1)
        return;
    const int last = RowCount() - 1;
    const int hidden = m_floatingFooter->CalculateHiddenRows ? NumHiddenRows() : 0;
    const int from = col < 0 ? 0 : col;
    // A negative col recalculates every column; a col past the last column gives an empty range,
    // so nothing runs.
    const int to = col < 0 ? ColCount() - 1 : std::min(col, ColCount() - 1);
    for (int c = from; c <= to; ++c) {
        const int calc = m_floatingFooter->Calc(c);
        if (calc < 0)
            continue;
        // The high bit is masked off, so a stored 0x81 works as 1.
        const int kind = calc & 0x7F;
        QString value;
        try {
            switch (kind) {
            // Kind 0 writes an empty footer cell.
            case 0: break;
            case 1: case 2: {
                // The column statistics over the data rows; with hidden rows taken in, all rows
                // are counted in real numbering (the footer row stays last).
                const long double v = columnStat(c, FixedRows(), last - 1 + hidden, kind == 1 ? 0 : 1, hidden > 0 ? 1 : 0);
                value = formatFloat(FloatFormat(), double(v));
                break;
            }
            case 4: case 5: {
                // Only numeric texts move the bounds; with no number at all the result is 0.
                double low = std::numeric_limits<double>::infinity(), high = -low;
                int numbers = 0;
                auto take = [&](QStringView text) {
                    double v = 0;
                    if (!readNumber(text, v))
                        return;   // a text that is no number is skipped
                    low = std::min(low, v);
                    high = std::max(high, v);
                    ++numbers;
                };
                for (int r = FixedRows(); r < last; ++r)
                    take(Cells(c, r));   // a reference into the grid: no copy
                if (hidden > 0)
                    for (const TGridItem& item : HiddenRows())
                        take(item.Row.texts.value(c));
                double result = 0;
                if (numbers)
                    result = kind == 4 ? low : high;
                value = formatFloat(FloatFormat(), result);
                break;
            }
            // Count: 10 rows with 1 fixed row gives 10-1-1 = 8, plus the hidden rows when they are
            // counted.
            case 3: value = formatFloat(FloatFormat(), RowCount() - FixedRows() - 1 + hidden); break;
            case 7:
                // The handler fills value for the footer row, numbered with the hidden rows
                // included; without a handler the cell is cleared.
                if (m_floatingFooter->OnCalcFooter)
                    m_floatingFooter->OnCalcFooter(m_floatingFooter, c, last + hidden, value);
                break;
            // Kind 6 and kinds above 7 skip SetCells below.
            default: continue;   // other kinds leave the cell alone
            }
        } catch (const std::exception&) {
            value.clear();   // a failing calculation leaves its footer cell empty
        }
        SetCells(c, last, value);
    }
    if (m_footerPanel)
        m_footerPanel->update();
}

// The columns the panel paints, left to right, with their x positions: the fixed columns, then
// the grid's left column onwards.
std::vector<std::pair<int, int>> TZedEzeravIvur::footerLayout() const
{
    std::vector<std::pair<int, int>> out;
    int x = 0;
    // The columns' steps as the cells lay them out: the grid draws its own lines inside the
    // cells, so that a column takes exactly its width unless the layout keeps room for lines.
    auto add = [&](int c) {
        out.emplace_back(c, x);
        x += ColWidths(c) + tk::TCustomGrid::ColLineWidth(c < FixedCols());
    };
    // The min guards against more fixed columns than columns.
    for (int c = 0; c < std::min(FixedCols(), ColCount()); ++c)
        add(c);
    // The max keeps a LeftCol inside the fixed area from repeating the fixed columns.
    for (int c = std::max(LeftCol(), FixedCols()); c < ColCount(); ++c)
        add(c);
    return out;
}

void TZedEzeravIvur::PaintFooter(QPainter& painter, const QRect& rect)
{
    if (!m_floatingFooter)
        return;
    const TFloatingFooter& f = *m_floatingFooter;
    const auto layout = footerLayout();
    int width = 0;
    if (!layout.empty())
        width = layout.back().second + ColWidths(layout.back().first);
    width = std::min(width, rect.width());
    painter.fillRect(rect, gfx::ToQColor(Color()));
    // Right to left everything is mirrored against the panel's right edge.
    auto visual = [&](const QRect& r) {
        // With rect from 0 to 299, a cell at 10..49 is drawn at 250..289.
        return RightToLeft() ? QRect(rect.left() + rect.right() - r.right(), r.top(), r.width(), r.height()) : r;
    };
    const QRect strip = visual(QRect(rect.left(), rect.top(), width, rect.height()));
    painter.fillRect(strip, gfx::ToQColor(f.Color()));
    const int last = RowCount() - 1;
    auto raisedFrame = [&] {
        painter.setPen(Qt::white);
        painter.drawLine(strip.topLeft(), strip.topRight());
        painter.drawLine(strip.topLeft(), strip.bottomLeft());
        painter.setPen(Qt::gray);
        painter.drawLine(strip.bottomLeft(), strip.bottomRight());
        painter.drawLine(strip.topRight(), strip.bottomRight());
    };
    switch (f.FooterStyle()) {
    case fsFixedLastRow:
        for (const auto& [c, x] : layout) {
            const QRect cell = visual(QRect(x, rect.top(), ColWidths(c), rect.height()));
            // The check uses the unmirrored x, so painting stops at the first column that starts
            // past the panel width.
            if (x >= rect.width())
                break;
            const TCellProperties* props = CellPropertiesOrNull(c, last);
            // Only non-fixed columns get the cell's own brush colour.
            if (c >= FixedCols() && props && props->BrushColor() != gfx::clNone)
                painter.fillRect(cell, gfx::ToQColor(props->BrushColor()));
            // A merged cell is drawn only from its base cell, so it appears once.
            if (!IsMergedCell(c, last) || IsBaseCell(c, last)) {
                painter.save();
                painter.setClipRect(cell);
                // OnFooterPaint replaces the drawing of non-fixed columns; fixed ones are always
                // drawn from the last row's content.
                if (OnFooterPaint && c >= FixedCols())
                    OnFooterPaint(m_footerPanel, c, painter, cell);
                else
                    DrawCellContent(painter, c, 0, cell, last);
                painter.restore();
            }
            if (GridOptions() & tk::goFixedVertLine) {
                // On the column's last pixel, where the cells above draw their line.
                painter.setPen(Qt::gray);
                const int edge = RightToLeft() ? cell.left() : cell.right();
                painter.drawLine(edge, cell.top(), edge, cell.bottom());
            }
        }
        break;
    case fsColumnPreview: {
        raisedFrame();
        const QRect cell = strip.adjusted(1, 1, -1, -1);
        painter.save();
        painter.setClipRect(cell);
        // The handler gets the configured column as it is; the default path draws that column's
        // cell in the current row only when the column exists.
        if (OnFooterPaint)
            OnFooterPaint(m_footerPanel, f.Column(), painter, cell);
        else if (f.Column() >= 0 && f.Column() < ColCount())
            DrawCellContent(painter, f.Column(), 0, cell, Row());
        painter.restore();
        break;
    }
    case fsCustomPreview: {
        raisedFrame();
        const int row = Row();
        const QString html = ExpandFooterTemplate(f.CustomTemplate(), [&](int c) {
            // Template fields read the current row; an out-of-range column or row gives an empty
            // text.
            return c >= 0 && c < ColCount() && row >= 0 && row < RowCount() ? Cells(c, row) : QString();
        });
        minihtml::TMiniHTMLInput in;
        in.Text = html;
        in.Rect = strip.adjusted(2, 2, -2, 0);
        in.Font = font();
        in.PictureCache = &PictureCache();
        in.PictureContainer = qobject_cast<const pictures::TPictureContainer*>(PictureContainer());
        in.Window = this;
        minihtml::TMiniHTMLResult out;
        minihtml::DrawMiniHTML(&painter, in, out);
        break;
    }
    }
}

void TZedEzeravIvur::SetFooterMargin(int height)
{
    (void)height;   // the panel's own height, read back by the layout
    // The height argument is not used; the layout reads the panel's own height.
    LayoutBottomPanels();
}

void TZedEzeravIvur::LayoutBottomPanels()
{
    // The footer sits right under the viewport and the search bar under it: footer 20 and bar 24
    // give a bottom margin of 44, with the bar's top at vp.bottom()+21.
    const int footer = m_footerPanel ? m_footerPanel->PanelHeight() : 0;
    const int search = m_searchBar ? m_searchBar->BarHeight() : 0;
    QMargins m = viewportMargins();
    // Margins are only set when they change, so an unchanged value causes no new layout.
    if (m.bottom() != footer + search) {
        m.setBottom(footer + search);
        setViewportMargins(m);
    }
    const QRect vp = viewport()->geometry();
    if (m_footerPanel && footer > 0)
        m_footerPanel->setGeometry(vp.x(), vp.bottom() + 1, vp.width(), footer);
    if (QWidget* bar = m_searchBar ? m_searchBar->BarWidget() : nullptr) {
        const QRect cr = contentsRect();
        bar->setGeometry(cr.left(), vp.bottom() + 1 + footer, cr.width(), search);
        if (search > 0)
            bar->raise();
    }
}

int TZedEzeravIvur::FooterColumnAt(int x)
{
    // x is in panel coordinates; right to left it is mirrored against the panel width before the
    // lookup.
    if (RightToLeft() && m_footerPanel)
        x = m_footerPanel->width() - 1 - x;
    for (const auto& [c, left] : footerLayout())
        if (x >= left && x < left + ColWidths(c))
            return c;
    return -1;
}

QString TZedEzeravIvur::FooterHint(int col)
{
    QString hint;
    // The hint is the one for the footer row's cell; a negative column gives an empty hint.
    if (col >= 0)
        GridHint(col, RowCount() - 1, hint);
    return hint;
}

} // namespace grid
