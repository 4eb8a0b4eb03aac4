// Painting of the data grid: the indicator column, the filler, titles with header bands, images and
// markers, and data cells with their colours, images, check boxes and multi-line text.
#include "recipients/datagrid/XDBGrid.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QRegularExpression>
#include <QStyle>
#include <QScopeGuard>
#include <algorithm>
#include <climits>

namespace xdb {

namespace {

const QString kEllipsis = QStringLiteral("...");

} // namespace

// ================================================================== text

std::vector<TTextLine> LayoutCellText(const QFontMetrics& fm, const QRect& rect, int dx, TVAlignment vAlign,
                                      bool wordWrap, bool ellipsis, TAlignment align, const QString& text, int dy)
{
    const int lineHeight = std::max(1, fm.height());
    int fit = (rect.height() - 2 * dy + 1) / lineHeight;
    // When not even one line fits, one line is still laid out. It is placed at rect.top() with no
    // dy and no vertical-alignment offset, and the clip cuts it.
    const bool noneFits = fit <= 0;
    if (noneFits)
        fit = 1;
    // Width the text may take. Left-justified text loses dx and right-justified text loses one
    // more pixel, matching the x positions computed below. Centred text may use the whole width.
    const int avail = align == taLeftJustify ? rect.width() - dx : align == taRightJustify ? rect.width() - dx - 1
                                                                                             : rect.width();
    // Every shown character is at least a pixel wide, so no more than this many characters of a
    // line can be seen: longer lines are cut before they are measured, and a value of megabytes
    // costs no more to lay out than a short one.
    const qsizetype cap = qsizetype(std::max(avail, 0)) + 64;
    // The size check comes first, so a huge string is never measured.
    const auto fits = [&](const QString& s) { return s.size() <= cap && fm.horizontalAdvance(s) <= avail; };
    // Built once and reused. "\r\n" is tried before the single characters, so a CRLF pair gives
    // one break, not an empty line.
    static const QRegularExpression kBreaks(QStringLiteral("\r\n|\r|\n"));
    const QStringList hard = text.split(kBreaks);
    std::vector<QString> lines;
    // Lines past the last that fits are dropped below, so they need no wrapping.
    int breaksLeft = ellipsis ? fit - 1 : fit;
    for (const QString& h : hard) {
        // Once fit lines are collected, later hard lines are ignored.
        if (int(lines.size()) >= fit)
            break;
        // Without word wrap each hard line stays whole. Overlong ones are shortened or capped in
        // the output loop.
        if (!wordWrap) {
            lines.push_back(h);
            continue;
        }
        QString rest = h;
        // Each pass splits off one line at a blank. The loop ends when the rest fits, no breaks
        // are left, or the rest has no blank at all.
        while (breaksLeft > 0 && !fits(rest)) {
            // The last blank before the text stops fitting; a first word wider than the cell
            // breaks at its end.
            int cut = -1;
            int firstBlank = -1;
            // cut ends up as the last blank whose prefix still fits. The scan stops at the first
            // blank whose prefix is too wide or lies beyond cap.
            for (int i = 0; i < rest.size(); ++i) {
                if (rest[i] != QLatin1Char(' '))
                    continue;
                if (firstBlank < 0)
                    firstBlank = i;
                if (i <= cap && fm.horizontalAdvance(rest.left(i)) <= avail)
                    cut = i;
                else
                    break;
            }
            // No usable fitting blank, for example when the only fitting blank is at position 0:
            // break at the first blank, so the overlong word gets a line of its own. With no blank
            // at all the rest stays as one line.
            if (cut <= 0)
                cut = firstBlank;
            if (cut < 0)
                break;
            lines.push_back(rest.left(cut));
            // Only the single blank at cut is dropped, so further leading blanks stay on the next
            // line.
            rest = rest.mid(cut + 1);
            --breaksLeft;
        }
        lines.push_back(rest);
    }
    // The wraps of the last accepted hard line can push the count past fit.
    if (int(lines.size()) > fit)
        lines.resize(size_t(fit));
    const int n = int(lines.size());
    int offset = 0;
    if (!noneFits) {
        // Unused height gives the vertical offset. For a height of 40, dy 2 and two lines of 12,
        // 40 - 4 - 24 = 12 is left: 12 for bottom and 6 for centre alignment.
        const int freeHeight = std::max(0, rect.height() - 2 * dy - n * lineHeight);
        if (vAlign == tvBottomJustify)
            offset = freeHeight;
        else if (vAlign == tvCenter)
            offset = freeHeight / 2;
    }
    std::vector<TTextLine> out;
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        QString s = lines[size_t(i)];
        if (ellipsis && !fits(s)) {
            // The longest start that fits with the ellipsis (at least one character).
            s.truncate(cap);
            // Binary search for the longest prefix that still fits together with the ellipsis. mid
            // rounds up so the loop ends when hi is lo + 1. lo starts at 1, so at least one
            // character is kept even if that overflows.
            qsizetype lo = 1;
            qsizetype hi = std::max<qsizetype>(1, s.size());
            while (lo < hi) {
                const qsizetype mid = (lo + hi + 1) / 2;
                if (fm.horizontalAdvance(s.left(mid) + kEllipsis) <= avail)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            s = s.left(lo) + kEllipsis;
        } else if (s.size() > cap) {
            // A line that fits, or that has no ellipsis, is only capped.
            s.truncate(cap);  // the rest lies beyond the cell and is clipped anyway
        }
        const int w = fm.horizontalAdvance(s);
        TTextLine line;
        line.text = s;
        // For right alignment, with rect left 10, width 100, dx 2 and text 40 wide: 10 + 100 - 1 -
        // 2 - 40 = 67. Centred text wider than the cell starts left of the cell and is clipped by
        // the painter.
        if (align == taLeftJustify)
            line.x = rect.left() + dx;
        else if (align == taRightJustify)
            line.x = rect.left() + rect.width() - 1 - dx - w;
        else
            line.x = rect.left() + (rect.width() - w) / 2;
        // y is the top of the line's box. WriteCellText adds the ascent to get the baseline.
        line.y = (noneFits ? rect.top() : rect.top() + dy) + offset + i * lineHeight;
        out.push_back(line);
    }
    return out;
}

// Lays the text out with the painter's current font and draws it in its current pen, so callers
// set both first. An invalid brush skips the background fill. The painter's state is saved and
// restored around the text, so the clip does not reach later cells.
void WriteCellText(QPainter& painter, const QRect& rect, int dx, TVAlignment vAlign, bool wordWrap, bool ellipsis,
                   bool rightToLeft, TAlignment align, const QString& text, int dy, const QColor& brush)
{
    if (brush.isValid())
        painter.fillRect(rect, brush);
    if (rightToLeft) {
        // Right-to-left reading is kept as a setting only; mirror the alignment.
        if (align == taLeftJustify)
            align = taRightJustify;
        else if (align == taRightJustify)
            align = taLeftJustify;
    }
    const QFontMetrics fm(painter.font());
    const auto lines = LayoutCellText(fm, rect, dx, vAlign, wordWrap, ellipsis, align, text, dy);
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    for (const TTextLine& l : lines)
        painter.drawText(QPoint(l.x, l.y + fm.ascent()), l.text);
    painter.restore();
}

// ================================================================== colours

TColor TXCustomDBGrid::AdjustGray(TColor c) const
{
    // Resolves system colours through the widget palette, then swaps silver for a lighter grey.
    // Any other colour comes back resolved but otherwise unchanged.
    const TColor rgb = tk::ResolveColor(c, palette());
    return rgb == gfx::clSilver ? gfx::RGBColor(0xE8, 0xE8, 0xE8) : rgb;
}

TColor TXCustomDBGrid::RowColorValue() const
{
    // clDefault stands for the inactive gradient caption colour. clNone is tested by the callers,
    // not here.
    const TColor c = m_selectRowColor == gfx::clDefault ? tk::clGradientInactiveCaption : m_selectRowColor;
    return AdjustGray(c);
}

TColor TXCustomDBGrid::StripeColorValue() const
{
    TColor c = m_stripeColor;
    // The default stripe is the button highlight colour. Where that equals the window colour, 3D
    // light is used instead, so the stripes stay visible against the grid background.
    if (c == gfx::clDefault)
        c = tk::SameColor(gfx::clBtnHighlight, gfx::clWindow, palette()) ? gfx::cl3DLight : gfx::clBtnHighlight;
    return AdjustGray(c);
}

int TXCustomDBGrid::CalcImageIndex(TXColumn* column, int index)
{
    // Gives the OnCalcImageIndex handler its turn before index is returned. Exceptions from the
    // handler pass through to callers, which catch them (CellImageIndex, DrawIndicatorCell).
    if (OnCalcImageIndex)
        OnCalcImageIndex(this, column, index);
    return index;
}

int TXCustomDBGrid::CellImageIndex(TXColumn* column)
{
    try {
        // A null column starts from -1, which draws no image.
        return CalcImageIndex(column, column ? column->ImageIndex() : -1);
    } catch (...) {
        // An event handler that fails draws no image.
        return -1;
    }
}

bool TXCustomDBGrid::HighlightCell(int dataCol, int dataRow, tk::TGridDrawState state, const QString& text)
{
    (void)dataCol;
    (void)dataRow;
    (void)text;
    // The first case marks a record picked by multi-select in any non-fixed cell while the link is
    // active. The second marks the grid's selected cell while it is shown: with focus or
    // dgAlwaysShowSelection, and in layout mode only with row selection. The three ignored
    // arguments are kept for the signature.
    if ((m_options & (dgMultiSelect | dgInternalSelect)) && m_dataLink->Active() && !(state & tk::gdFixed) &&
        IsSelectedRecord())
        return true;
    if ((state & tk::gdSelected) && (hasFocus() || (m_options & dgAlwaysShowSelection)))
        return !InLayout() || (m_options & dgRowSelect);
    return false;
}

void TXCustomDBGrid::PaintColumnCell(const QRect& rect, int dataCol, TXColumn* column, bool highlight,
                                     TSelections selections, TColor& color, tk::TFont& font, const QImage*& image)
{
    // The handler gets color, font and image by reference and may change them before
    // DrawDataColumnCell fills the cell with them.
    if (OnPaintColumnCell)
        OnPaintColumnCell(this, rect, dataCol, column, highlight, selections, color, font, image);
}

void TXCustomDBGrid::DrawDataCell(const QRect& rect, db::TField* field, tk::TGridDrawState state)
{
    if (OnDrawDataCell)
        OnDrawDataCell(this, rect, field, state);
}

void TXCustomDBGrid::DrawColumnCell(const QRect& rect, int dataCol, TXColumn* column, tk::TGridDrawState state)
{
    if (OnDrawColumnCell)
        OnDrawColumnCell(this, rect, dataCol, column, state);
}

// ================================================================== cells

namespace {
// Grids whose paint failed to read and whose report is queued or shown.
QList<QPointer<QWidget>>& PaintErrorGrids()
{
    // Created on first use. Its entries become null when their grid is destroyed.
    static QList<QPointer<QWidget>> grids;
    return grids;
}
} // namespace

static void ReportPaintReadError(QAbstractScrollArea* grid, const QString& message)
{
    // Null entries of destroyed grids are purged first. A grid already in the list has a report
    // queued or shown, so a failure on every repaint does not stack up dialogs.
    QList<QPointer<QWidget>>& pending = PaintErrorGrids();
    pending.removeAll(QPointer<QWidget>());
    if (pending.contains(grid))
        return;
    pending.append(grid);
    QPointer<QAbstractScrollArea> guarded(grid);
    // The zero timer runs the box from the event loop, not inside the failing paint. With the grid
    // as context object, the call is dropped if the grid is destroyed before it fires.
    QTimer::singleShot(0, grid, [guarded, message] {
        if (!guarded)
            return;
        QMessageBox box(QMessageBox::Warning, guarded->window()->windowTitle(),
                        QStringLiteral("Die Datenbank ist zurzeit von einem anderen Programm belegt. Einige Einträge "
                                       "konnten nicht gelesen werden und werden leer angezeigt.\n\n(") +
                            message + QLatin1Char(')'),
                        QMessageBox::Retry | QMessageBox::Cancel, guarded);
        box.setObjectName(QStringLiteral("PaintReadError"));
        box.button(QMessageBox::Retry)->setText(QStringLiteral("Wiederholen"));
        box.button(QMessageBox::Cancel)->setText(QStringLiteral("Abbrechen"));
        const int answer = box.exec();
        // The grid can be destroyed while the modal box runs, so the pointer is checked again.
        if (!guarded)
            return;
        // Either answer takes the grid off the list, so a later failing paint reports again. Retry
        // repaints the viewport, which reads the records again.
        PaintErrorGrids().removeAll(QPointer<QWidget>(guarded.data()));
        if (answer == QMessageBox::Retry)
            guarded->viewport()->update();
    });
}

void TXCustomDBGrid::DrawCell(int col, int row, const QRect& cellRect, tk::TGridDrawState state)
{
    QPainter& p = *Canvas();
    // Grid coordinates become data coordinates. With one indicator column and two title rows, grid
    // cell (3, 5) is data column 2, data row 3, and negative values mean the indicator column or a
    // title row.
    const int dataCol = col - m_indicatorOffset;
    const int dataRow = row - m_titleOffset;
    const bool fixed = state & tk::gdFixed;
    const bool threeD = fixed && (m_options & dgColLines) && (m_options & dgRowLines);
    const bool themed = fixed && ThemedFixedCells();
    QRect rect = cellRect;
    if (dataCol < 0) {
        DrawIndicatorCell(dataRow, rect, state);
        return;
    }
    // Grid columns past the column list and hidden columns are left unpainted.
    if (dataCol >= m_columns->Count())
        return;
    TXColumn* column = m_columns->Items(dataCol);
    if (!column->Showing())
        return;
    if (dataRow < 0) {
        DrawTitleCell(column, row, rect, state);
        return;
    }
    // With an inactive link, unthemed cells get their plain colour. Themed fixed cells are not
    // filled here.
    if (m_dataLink->Active()) {
        try {
            DrawDataColumnCell(dataCol, dataRow, column, rect, state);
        } catch (const db::EDatabaseError& e) {
            // A read that fails while painting (another program holds the database) shows the
            // cell empty; the failure is reported once, after the paint.
            p.fillRect(rect, Resolve(fixed ? m_fixedColor : column->Color()));
            ReportPaintReadError(this, e.message());
        }
    } else if (!themed) {
        p.fillRect(rect, Resolve(fixed ? m_fixedColor : column->Color()));
    }
    // The 3D frame needs both column and row lines. Themed cells already carry the header look.
    if (fixed && !themed && threeD)
        DrawFixedFrame(p, rect);
}

void TXCustomDBGrid::DrawFixedFrame(QPainter& p, const QRect& rect)
{
    int flags = tk::BF_RECT;
    // Styles at or after fsNice in the enumeration get flat edges. fsFlat and fsMild are also
    // monochrome, and fsSoft, fsFine and fsMild add the outer raised edge.
    if (m_fixedStyle >= fsNice)
        flags |= tk::BF_FLAT;
    if (m_fixedStyle == fsFlat || m_fixedStyle == fsMild)
        flags |= tk::BF_MONO;
    int edge = tk::BDR_RAISEDINNER;
    if (m_fixedStyle == fsSoft || m_fixedStyle == fsFine || m_fixedStyle == fsMild)
        edge |= tk::BDR_RAISEDOUTER;
    tk::DrawEdge(p, rect, edge, flags, palette());
}

void TXCustomDBGrid::DrawIndicatorCell(int dataRow, const QRect& rect, tk::TGridDrawState state)
{
    (void)state;
    QPainter& p = *Canvas();
    const bool threeD = (m_options & dgColLines) && (m_options & dgRowLines);
    const bool themed = ThemedFixedCells();
    // An assigned indicator image list replaces the built-in one.
    tk::TImageList* images = m_indicatorImages ? m_indicatorImages : m_indicators.get();
    // A negative dataRow is the filler above the indicator column, which uses the filler colour.
    const QColor fill = Resolve(dataRow < 0 ? m_fillerColor : m_fixedColor);
    if (themed) {
        p.fillRect(rect, fill);
        tk::DrawThemedHeader(p, rect.adjusted(-1, -1, 1, 1), isEnabled() ? tk::tsNormal : tk::tsDisabled, this);
    } else {
        p.fillRect(rect, fill);
    }
    auto drawCentred = [&](tk::TImageList* list, int index) {
        // Indices outside the list draw nothing, so -1 means no mark.
        if (!list || index < 0 || index >= list->Count())
            return;
        list->Draw(p, rect.left() + (rect.width() - list->Width()) / 2, rect.top() + (rect.height() - list->Height()) / 2,
                   index, isEnabled(), Resolve(m_fixedColor));
    };
    if (dataRow < 0) {
        // A non-negative filler index picks from the title images. An index of -2 or below picks
        // indicator image -index - 2 (-2 gives 0, -5 gives 3). -1 draws nothing.
        if (m_fillerIndex >= 0 && m_titleImages && m_fillerIndex < m_titleImages->Count())
            drawCentred(m_titleImages, m_fillerIndex);
        else if (m_fillerIndex < -1 && -m_fillerIndex - 2 < images->Count())
            drawCentred(images, -m_fillerIndex - 2);
    } else if (m_dataLink->Active() && dataRow < m_dataLink->RecordCount()) {
        const int current = m_dataLink->ActiveRecord();
        // The link's active record is moved to the painted row to read its state and selection.
        // The guard moves it back on every way out.
        m_dataLink->SetActiveRecord(dataRow);
        const auto restore = qScopeGuard([this, current] { m_dataLink->SetActiveRecord(current); });
        db::TDataSet* ds = m_dataLink->DataSet();
        const bool selected = (m_options & (dgMultiSelect | dgInternalSelect)) && IsSelectedRecord();
        int index = -1;
        // Only the current record shows the dataset state: 1 when editing, 2 when inserting, and 0
        // or, when selected, 4 while browsing. Other selected rows get 3. m_indicatorRow keeps the
        // grid row of the current record.
        if (dataRow == current) {
            switch (ds->State()) {
            case db::dsEdit: index = 1; break;
            case db::dsInsert: index = 2; break;
            case db::dsBrowse: index = selected ? 4 : 0; break;
            default: index = 0; break;
            }
            m_indicatorRow = dataRow + m_titleOffset;
        } else if (selected) {
            index = 3;
        }
        // While a record is edited or inserted no range can be extended: every other row shows
        // its own mark only.
        if ((m_options & dgMultiSelect) && (m_options & dgExtendedSelect) && !m_selectionAnchor.isEmpty() &&
            ds->State() == db::dsBrowse) {
            // Extended mode: the current record is the anchor of a range.
            const int saved = m_dataLink->ActiveRecord();
            // The bookmark is read on the current record and compared with the anchor. Then the
            // painted row is made active again.
            m_dataLink->SetActiveRecord(current);
            const bool atAnchor = ds->GetBookmark() == m_selectionAnchor;
            m_dataLink->SetActiveRecord(saved);
            // When the current record is the anchor, every other row shows 6 in place of no mark,
            // or 7 in place of 3.
            if (atAnchor && dataRow != current) {
                if (index == -1)
                    index = 6;
                else if (index == 3)
                    index = 7;
            }
        }
        try {
            // The handler sees a null column, which marks an indicator cell.
            index = CalcImageIndex(nullptr, index);
        } catch (...) {
            // The grid's rule for its image event: a failing handler means no image.
            index = -1;
        }
        // dgIndicatorMarkOff hides only the mark; the fill and frame are still drawn.
        if (!(m_options & dgIndicatorMarkOff))
            drawCentred(images, index);
    }
    if (threeD && !themed)
        DrawFixedFrame(p, rect);
}

QRect TXCustomDBGrid::ImageRect(const QRect& rect, TXColumn* column, const QSize& size) const
{
    const int w = size.width(), h = size.height();
    const int ox = column->ImageOffsetX(), oy = column->ImageOffsetY();
    TAlignment ha = taCenter;
    TVAlignment va = tvCenter;
    // idAlignment follows the column's alignment and idOpposite mirrors it on both axes. Every
    // other mode centres. A centred axis stays centred under both.
    if (column->ImageDraw() == idAlignment) {
        ha = column->Alignment();
        va = column->VAlignment();
    } else if (column->ImageDraw() == idOpposite) {
        const TAlignment a = column->Alignment();
        const TVAlignment v = column->VAlignment();
        ha = a == taLeftJustify ? taRightJustify : a == taRightJustify ? taLeftJustify : taCenter;
        va = v == tvTopJustify ? tvBottomJustify : v == tvBottomJustify ? tvTopJustify : tvCenter;
    }
    int x, y;
    // Offsets move the image away from the anchored edge, or right and down when centred. For
    // example, with a cell left 0 and 50 wide, an image 16 wide, right alignment and ox 2: x = 50
    // - 16 - 2 = 32.
    if (ha == taLeftJustify)
        x = rect.left() + ox;
    else if (ha == taRightJustify)
        x = rect.left() + rect.width() - w - ox;
    else
        x = rect.left() + (rect.width() - w) / 2 + ox;
    if (va == tvTopJustify)
        y = rect.top() + oy;
    else if (va == tvBottomJustify)
        y = rect.top() + rect.height() - h - oy;
    else
        y = rect.top() + (rect.height() - h) / 2 + oy;
    return QRect(x, y, w, h);
}

void TXCustomDBGrid::DrawCheckBoxFrame(QPainter& p, const QRect& box, TXColumn* column)
{
    // With themes the style draws the whole box in state 1 for checked, 2 for grayed and 0
    // otherwise, so the frame styles below are not used.
    if (tk::ThemesEnabled()) {
        const int state = int(column->CheckState());
        tk::DrawThemedCheckBox(p, box, state == cbChecked ? 1 : state == cbGrayed ? 2 : 0,
                               isEnabled() ? tk::tsNormal : tk::tsDisabled, this);
        return;
    }
    TCheckBoxStyle style = column->CheckBoxStyle();
    // A disabled grid always uses the mild frame. The auto styles are looked up by m_fixedStyle,
    // which must be one of the six fixed styles in enumeration order.
    if (!isEnabled()) {
        style = cbMild;
    } else if (style == cbAuto) {
        static constexpr TCheckBoxStyle table[] = {cbDefault, cbSoft, cbLoweredDark, cbFlat, cbLoweredMild, cbMild};
        style = table[m_fixedStyle];
    } else if (style == cbAutoGray) {
        static constexpr TCheckBoxStyle table[] = {cbSoft, cbSoft, cbLoweredGray, cbGray, cbLoweredGray, cbGray};
        style = table[m_fixedStyle];
    }
    const QPalette& pal = palette();
    QRect r = box;
    switch (style) {
    case cbDefault:
        tk::DrawEdge(p, r, tk::BDR_SUNKENOUTER, tk::BF_RECT | tk::BF_ADJUST, pal);
        tk::DrawEdge(p, r, tk::BDR_SUNKENOUTER, tk::BF_TOPLEFT | tk::BF_FLAT, pal);
        tk::DrawEdge(p, r, tk::BDR_SUNKENINNER, tk::BF_BOTTOMRIGHT, pal);
        break;
    case cbSoft:
        tk::DrawEdge(p, r, tk::BDR_SUNKENOUTER, tk::BF_RECT | tk::BF_ADJUST, pal);
        tk::DrawEdge(p, r, tk::BDR_SUNKENINNER, tk::BF_RECT, pal);
        break;
    case cbLoweredDark:
        tk::DrawEdge(p, r, tk::BDR_SUNKENOUTER, tk::BF_TOPLEFT | tk::BF_FLAT, pal);
        tk::DrawEdge(p, r, tk::BDR_SUNKENINNER, tk::BF_BOTTOMRIGHT, pal);
        break;
    case cbLoweredGray:
        tk::DrawEdge(p, r, tk::BDR_SUNKENINNER, tk::BF_RECT, pal);
        break;
    case cbLoweredMild:
        tk::DrawEdge(p, r, tk::BDR_SUNKENOUTER, tk::BF_TOPLEFT, pal);
        tk::DrawEdge(p, r, tk::BDR_SUNKENINNER, tk::BF_BOTTOMRIGHT, pal);
        break;
    case cbFlat:
        tk::DrawEdge(p, r, tk::BDR_SUNKENOUTER, tk::BF_TOPLEFT | tk::BF_FLAT, pal);
        tk::DrawEdge(p, r, tk::BDR_RAISEDOUTER, tk::BF_BOTTOMRIGHT | tk::BF_FLAT, pal);
        break;
    case cbGray:
        tk::DrawEdge(p, r, tk::BDR_SUNKENINNER, tk::BF_TOPLEFT, pal);
        tk::DrawEdge(p, r, tk::BDR_RAISEDOUTER, tk::BF_BOTTOMRIGHT, pal);
        break;
    case cbMild:
    default:
        tk::DrawEdge(p, r, tk::BDR_SUNKENOUTER, tk::BF_TOPLEFT, pal);
        tk::DrawEdge(p, r, tk::BDR_RAISEDINNER, tk::BF_BOTTOMRIGHT, pal);
        break;
    }
}

void TXCustomDBGrid::DrawCellImage(QPainter& p, const QRect& rect, TXColumn* column, const QImage& source,
                                   bool fromImages)
{
    QImage image = source;
    // The transparent colour applies only to pictures from the column's image list, not to check
    // box glyphs.
    if (fromImages && column->TransparentColor() != gfx::clNone)
        image = tk::MakeTransparent(image, Resolve(column->TransparentColor()));
    // A disabled grid draws the picture through a one-image list with enabled false onto a
    // transparent canvas. That canvas then replaces the image.
    if (!isEnabled()) {
        tk::TImageList one(image.width(), image.height());
        one.Add(image);
        QImage blended(image.size(), QImage::Format_ARGB32);
        blended.fill(Qt::transparent);
        QPainter bp(&blended);
        one.Draw(bp, 0, 0, 0, false, Resolve(m_fixedColor));
        bp.end();
        image = blended;
    }
    const int w = image.width(), h = image.height();
    const int ox = column->ImageOffsetX(), oy = column->ImageOffsetY();
    p.save();
    // Every mode draws clipped to the cell, so stretched, offset and tiled pictures never spill
    // over.
    p.setClipRect(rect, Qt::IntersectClip);
    switch (column->ImageDraw()) {
    case idAlignment:
    case idOpposite:
    case idCenter:
        p.drawImage(ImageRect(rect, column, image.size()).topLeft(), image);
        break;
    case idStretch:
        p.drawImage(rect.adjusted(ox, oy, -ox, -oy), image);
        break;
    case idScaled: {
        const QRect r = rect.adjusted(ox, oy, -ox, -oy);
        if (w > 0 && h > 0) {
            // Scaling keeps the aspect ratio and centres the result. For an area of 100 by 40 and
            // an image of 50 by 50, the scale is min(2, 0.8) = 0.8, giving 40 by 40 at x offset
            // 30.
            const double scale = std::min(double(r.width()) / w, double(r.height()) / h);
            const int sw = int(w * scale), sh = int(h * scale);
            p.drawImage(QRect(r.left() + (r.width() - sw) / 2, r.top() + (r.height() - sh) / 2, sw, sh), image);
        }
        break;
    }
    default: {
        // Tiles: from the cell, the grid origin, the column's left or the row's top.
        QPoint origin = rect.topLeft();
        // The origin fixes where the pattern starts: the grid's origin, the column's left edge,
        // the row's top, or otherwise the cell itself.
        if (column->ImageDraw() == idTileGrid)
            origin = QPoint(0, 0);
        else if (column->ImageDraw() == idTileCol)
            origin = QPoint(rect.left(), 0);
        else if (column->ImageDraw() == idTileRow)
            origin = QPoint(0, rect.top());
        if (w > 0 && h > 0) {
            // Phase of the tile pattern. The double modulo keeps it in [0, w) even when the
            // difference is negative. For a tile 16 wide, a cell at x 40, origin 0 and no offset,
            // 40 % 16 = 8, so the pattern continues seamlessly from the left neighbour.
            const int sx = ((rect.left() - origin.x() - ox) % w + w) % w;
            const int sy = ((rect.top() - origin.y() - oy) % h + h) % h;
            p.drawTiledPixmap(rect, QPixmap::fromImage(image), QPoint(sx, sy));
        }
        break;
    }
    }
    p.restore();
}

void TXCustomDBGrid::DrawDataColumnCell(int dataCol, int dataRow, TXColumn* column, const QRect& rect,
                                        tk::TGridDrawState state)
{
    QPainter& p = *Canvas();
    const bool fixed = state & tk::gdFixed;
    const bool threeD = fixed && (m_options & dgColLines) && (m_options & dgRowLines);
    const int margin = threeD ? 1 : 2;
    // Rows past the last loaded record get only the background.
    if (dataRow >= m_dataLink->RecordCount()) {
        p.fillRect(rect, Resolve(fixed ? m_fixedColor : column->Color()));
        return;
    }
    const int current = m_dataLink->ActiveRecord();
    m_dataLink->SetActiveRecord(dataRow);
    // Every way out of the drawing puts the link's active record back.
    const auto restore = qScopeGuard([this, current] { m_dataLink->SetActiveRecord(current); });

    db::TField* field = column->Field();
    QString text;
    // An auto-number column without a field still goes through ColGetText with empty text. Memo
    // fields with ShowBlob show their full string, not the display text.
    if (field || column->AutoNumber()) {
        if (field && field->DataType() == db::ftMemo && column->ShowBlob())
            text = field->AsString();
        else if (field)
            text = field->DisplayText();
        text = ColGetText(column, text, tkDisplay);
    }
    // A multi-selected record counts only in non-fixed cells.
    const bool selectedRecord = (m_options & (dgMultiSelect | dgInternalSelect)) && !fixed && IsSelectedRecord();
    const bool highlight = HighlightCell(dataCol, dataRow, state, text);
    const bool focusCell = (state & tk::gdSelected) && (hasFocus() || (m_options & dgAlwaysShowSelection)) &&
                           (!InLayout() || (m_options & dgRowSelect));
    const bool currentRow = dataRow == current;
    const bool rowColor = m_selectRowColor != gfx::clNone;

    tk::TFont font = column->Font();
    // Brush order: highlight first. Otherwise, in non-fixed cells, the current row's colour when a
    // row colour is set, then stripes. Odd rows get StripeColorValue and even rows the grid's own
    // colour; for example, row 3 is striped and row 4 is not.
    TColor brush = fixed ? m_fixedColor : column->Color();
    if (highlight) {
        brush = gfx::clHighlight;
        font.SetColor(gfx::clHighlightText);
    } else if (!fixed) {
        if (currentRow && rowColor)
            brush = RowColorValue();
        else if (m_stripeColor != gfx::clNone)
            brush = (dataRow % 2) ? StripeColorValue() : AdjustGray(Color());
    }
    // The focused highlighted cell takes the select-cell colour when one is set, with clDefault
    // meaning the highlight colour. Without one, unless its record is multi-selected, it falls
    // back to the row or column colour and the column's text colour.
    if (highlight && focusCell) {
        if (m_selectCellColor != gfx::clNone) {
            brush = m_selectCellColor == gfx::clDefault ? gfx::clHighlight : m_selectCellColor;
        } else if (!selectedRecord) {
            brush = currentRow && rowColor ? RowColorValue() : column->Color();
            font.SetColor(column->Font().Color());
        }
    } else if (highlight && selectedRecord && m_selectionColor != gfx::clNone) {
        // Selected records take the light selection colour with the column's text colour.
        brush = currentRow && rowColor ? RowColorValue()
                                       : (m_selectionColor == gfx::clDefault ? tk::clGradientActiveCaption
                                                                             : m_selectionColor);
        font.SetColor(column->Font().Color());
    }
    // A disabled grid greys the text after all the colour choices above.
    if (!isEnabled())
        font.SetColor(gfx::clGrayText);

    if (m_defaultDrawing) {
        // Flags for the OnPaintColumnCell handler describing how this cell is marked.
        TSelections selections = 0;
        if (focusCell)
            selections |= slCellSelected;
        if (currentRow)
            selections |= slRowSelected;
        if (selectedRecord)
            selections |= slMultiSelected;
        if (fixed)
            selections |= slCellFixed;
        if (m_stripeColor != gfx::clNone && (dataRow % 2))
            selections |= slRowStriped;
        const QImage* image = nullptr;
        bool fromImages = false;
        if (column->Images()) {
            const int index = CellImageIndex(column);
            // The index from the image event is checked against the list, so an out-of-range index
            // shows text instead.
            if (index >= 0 && index < column->Images()->Count()) {
                image = &column->Images()->Image(index);
                fromImages = true;
            }
        }
        QImage glyph;
        const QImage* glyphImage = nullptr;
        // A check box picture is used only when the column has no image of its own. With themes a
        // transparent 13 by 13 placeholder only reserves the box's place for ImageRect. Otherwise
        // a glyph is taken from m_checkBoxes by ImageIndex modulo its count, with white made
        // transparent.
        if (!image && column->IsCheckBox()) {
            const int index = column->ImageIndex();
            if (tk::ThemesEnabled()) {
                // The style draws the box; the picture only reserves its place.
                glyph = QImage(13, 13, QImage::Format_ARGB32);
                glyph.fill(Qt::transparent);
            } else if (m_checkBoxes->Count() > 0) {
                glyph = tk::MakeTransparent(m_checkBoxes->Image(index % m_checkBoxes->Count()), Qt::white);
            }
            if (!glyph.isNull())
                image = glyphImage = &glyph;
        }
        // The handler may replace brush, font or image. Comparing with glyphImage afterwards shows
        // whether the built-in check box glyph is still the one drawn, and only then is its frame
        // added.
        PaintColumnCell(rect, dataCol, column, highlight, selections, brush, font, image);
        p.fillRect(rect, Resolve(brush));
        if (image)
            DrawCellImage(p, rect, column, *image, fromImages);
        if (image && image == glyphImage)
            DrawCheckBoxFrame(p, ImageRect(rect, column, image->size()), column);
        // Text is drawn when there is no picture, or when the column uses its picture as wallpaper
        // behind the text. The invalid QColor avoids a second fill.
        if (!image || column->Wallpaper()) {
            p.setFont(font.Font());
            p.setPen(Resolve(font.Color()));
            WriteCellText(p, rect, margin, column->VAlignment(), column->WordWrap(), column->Ellipsis(), false,
                          column->Alignment(), text, margin, QColor());
        }
    }
    // The older per-field event runs only with default columns; the column event always runs,
    // after the default drawing and even when that is switched off.
    if (m_columns->State() == csDefault)
        DrawDataCell(rect, field, state);
    DrawColumnCell(rect, dataCol, column, state);
    // The focus frame marks a single focused cell. It is not drawn with row selection or in layout
    // mode.
    if (m_defaultDrawing && (state & tk::gdSelected) && hasFocus() && !(m_options & dgRowSelect) && !InLayout()) {
        switch (GetFocusRect()) {
        case frDefault:
            tk::DrawFocusRect(p, rect, this);
            break;
        case frGray:
            tk::DrawEdge(p, rect, tk::BDR_SUNKENINNER, tk::BF_TOPLEFT, palette());
            tk::DrawEdge(p, rect, tk::BDR_RAISEDOUTER, tk::BF_BOTTOMRIGHT, palette());
            break;
        case frMild:
            tk::DrawEdge(p, rect, tk::BDR_SUNKENOUTER, tk::BF_TOPLEFT, palette());
            tk::DrawEdge(p, rect, tk::BDR_RAISEDINNER, tk::BF_BOTTOMRIGHT, palette());
            break;
        default:
            break;
        }
    }
}

void TXCustomDBGrid::DrawTitleCell(TXColumn* column, int titleRow, const QRect& cellRect, tk::TGridDrawState state)
{
    (void)state;
    QPainter& p = *Canvas();
    // A title row above the column's own level belongs to an ancestor; one below it to the column's
    // own title reaching down. Both are drawn across their whole span afterwards (PaintTitleSpans).
    TXColumn* owner = column;
    // Walks up while the level is still below the title row. For example, a level-2 column painted
    // on title row 0 gets its grandparent.
    for (int level = column->Level(); level > titleRow && owner->ParentColumn(); --level)
        owner = owner->ParentColumn();
    // Below the column's own level only the background is painted here. PaintTitleSpans later
    // draws the title down across these rows.
    if (titleRow > column->Level()) {
        DrawTitleBackground(p, cellRect, owner->Title()->Color());
        return;
    }
    DrawTitle(p, owner->Title(), cellRect, 0);
}

void TXCustomDBGrid::DrawTitleBackground(QPainter& p, const QRect& rect, TColor color, tk::TThemeState state)
{
    const bool threeD = (m_options & dgColLines) && (m_options & dgRowLines);
    p.fillRect(rect, Resolve(color));
    // Themed cells draw the header in the given state, or disabled. Unthemed pressed and hot cells
    // get drawn bevels, and other states get the 3D frame when both line kinds are on.
    if (ThemedFixedCells()) {
        tk::DrawThemedHeader(p, rect.adjusted(-1, -1, 1, 1), isEnabled() ? state : tk::tsDisabled, this);
    } else if (state == tk::tsPressed) {
        // Sunken: dark edges left and top, light ones right and bottom.
        p.setPen(Resolve(gfx::clBtnShadow));
        p.drawLine(rect.topLeft(), rect.topRight());
        p.drawLine(rect.topLeft(), rect.bottomLeft());
        p.setPen(Resolve(gfx::clBtnHighlight));
        p.drawLine(rect.bottomLeft(), rect.bottomRight());
        p.drawLine(rect.topRight(), rect.bottomRight());
    } else if (state == tk::tsHot) {
        // Unthemed hot buttons by HotButtons: lowered, raised, or a bump / tile highlight.
        const THotButtons hot = GetHotButtons();
        const bool lowered = hot == hbLowered;
        p.setPen(Resolve(lowered ? gfx::clBtnShadow : gfx::clBtnHighlight));
        p.drawLine(rect.topLeft(), rect.topRight());
        p.drawLine(rect.topLeft(), rect.bottomLeft());
        p.setPen(Resolve(lowered ? gfx::clBtnHighlight : gfx::cl3DDkShadow));
        p.drawLine(rect.bottomLeft(), rect.bottomRight());
        p.drawLine(rect.topRight(), rect.bottomRight());
        // The bump is a strip 2 pixels high at the top (the bottom moves up by height - 3) at
        // alpha 160. The tile brightens the whole inner area at alpha 60.
        if (hot == hbBump || hot == hbTile)
            p.fillRect(rect.adjusted(1, 1, -1, hot == hbBump ? -rect.height() + 3 : -1),
                       QColor(255, 255, 255, hot == hbBump ? 160 : 60));
    } else if (threeD) {
        DrawFixedFrame(p, rect);
    }
}

void TXCustomDBGrid::DrawHeaderBand(QPainter& p, const QRect& bandRect, const QString& text)
{
    const bool threeD = (m_options & dgColLines) && (m_options & dgRowLines);
    const int margin = threeD ? 1 : 2;
    // The bottom row line is cut off the text area and painted black afterwards, so a band keeps a
    // separating line even when drawn across several columns.
    const int rowLine = (m_options & dgRowLines) ? GridLineWidth() : 0;
    const QRect textRect = bandRect.adjusted(0, 0, 0, -rowLine);
    p.fillRect(bandRect, Resolve(m_headerColor));
    if (ThemedFixedCells())
        tk::DrawThemedHeader(p, textRect.adjusted(-1, -1, 1, 1), tk::tsNormal, this);
    else if (threeD)
        DrawFixedFrame(p, textRect);
    p.setFont(m_headerFont.Font());
    p.setPen(Resolve(isEnabled() ? m_headerFont.Color() : gfx::clGrayText));
    // Band text is always centred, word-wrapped and shortened with an ellipsis.
    WriteCellText(p, textRect, margin, tvCenter, true, true, false, taCenter, text, margin, QColor());
    if (rowLine > 0)
        p.fillRect(QRect(bandRect.left(), bandRect.bottom() - rowLine + 1, bandRect.width(), rowLine),
                   QColor(Qt::black));
}

void TXCustomDBGrid::DrawTitle(QPainter& p, TXColumnTitle* title, const QRect& titleRect, int firstBand)
{
    const bool themed = ThemedFixedCells();
    const bool threeD = (m_options & dgColLines) && (m_options & dgRowLines);
    const int margin = threeD ? 1 : 2;
    QRect rect = titleRect;
    if ((m_options & dgTitleHeaders) && m_headerHeight > 0) {
        // Bands stack from the top, each m_headerHeight high and the first one capped at the
        // rect's height. Bands before firstBand are not drawn but still take their height. What is
        // left below is the title itself.
        for (int band = 0; band < title->HeaderCount(); ++band) {
            if (band >= firstBand)
                DrawHeaderBand(p, QRect(rect.left(), rect.top(), rect.width(), std::min(m_headerHeight, rect.height())),
                               title->HeaderText(band));
            rect.setTop(rect.top() + m_headerHeight);
        }
    }
    DrawTitleBackground(p, rect, title->Color(), TitleState(title->Column()));
    // Expand button: a parent's fold button or a drop-down button, a square at the right edge.
    TXColumn* column = title->Column();
    const TXColumnExpandStyle es = column->ExpandStyle();
    // Parents with sub-columns get a fold button in auto mode, and the drop-down styles a
    // drop-down button. The square is a scroll bar wide and is left out when the title is narrower
    // than that.
    const bool button = (column->HasSubColumns() && es == cesAuto) || es == cesDropDown || es == cesDropDownMenu;
    const int arrow = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    if (button && rect.width() >= arrow) {
        const QRect b(rect.right() - arrow + 1, rect.top() + (rect.height() - arrow) / 2, arrow, arrow);
        const bool dropDown = !(column->HasSubColumns() && es == cesAuto);
        if (themed) {
            if (dropDown)
                tk::DrawThemedDropDown(p, b, isEnabled() ? tk::tsNormal : tk::tsDisabled, this);
            else
                tk::DrawThemedBranch(p, b, column->Expanded(), this);
        } else {
            tk::TImageList* images = m_indicatorImages ? m_indicatorImages : m_indicators.get();
            // Unthemed buttons need more than 11 indicator images: 9 for the drop-down and 10 or
            // 11 for expanded or folded. With fewer, no button is drawn, but its space is still
            // taken from the text.
            if (images->Count() > 11) {
                const int index = dropDown ? 9 : (column->Expanded() ? 10 : 11);
                images->Draw(p, b.left() + (b.width() - images->Width()) / 2, b.top() + (b.height() - images->Height()) / 2,
                             index, isEnabled(), Resolve(m_fixedColor));
            }
        }
        rect.setRight(b.left() - 1);
    }
    // The title image sits left of the caption, the sort marker at the right, and each narrows the
    // text area.
    QRect textRect = rect.adjusted(m_gridStyle->TitleColMargin(), 0, -m_gridStyle->TitleColMargin(), 0);
    if (m_titleImages && title->ImageIndex() >= 0 && title->ImageIndex() < m_titleImages->Count()) {
        m_titleImages->Draw(p, textRect.left() + margin, textRect.top() + (textRect.height() - m_titleImages->Height()) / 2,
                            title->ImageIndex(), isEnabled(), Resolve(m_fixedColor));
        textRect.setLeft(textRect.left() + m_titleImages->Width() + 2);
    }
    const tk::TFont& font = title->Font();
    p.setFont(font.Font());
    tk::TImageList* markers = m_titleMarkers && m_titleMarkers->Count() > 0 ? m_titleMarkers : Markers();
    const int markerIndex = title->MarkerIndex();
    if (markers && markerIndex >= 0 && markerIndex < markers->Count()) {
        int mx = textRect.right() - markers->Width() + 1;
        // Vertically centred; under themes, shifted by m_fixedTheme minus 2.
        const int my = textRect.top() + (textRect.height() - markers->Height()) / 2 + (themed ? int(m_fixedTheme) - 2 : 0);
        const QFontMetrics fm(font.Font());
        const int textWidth = fm.horizontalAdvance(title->Caption());
        QRect captionRect = textRect.adjusted(0, 0, -(markers->Width() + 2), 0);
        // Auto-align moves the marker next to the caption instead of the right edge. For centred
        // titles, caption and marker are centred as one group: with a text area at 0 and 100 wide,
        // text 40 wide, margin 2 and a marker 10 wide, total 52, start 24, and the marker goes to
        // min(90, 66) = 66.
        if ((m_options & dgMarkerAutoAlign) && title->Alignment() != taRightJustify) {
            if (title->Alignment() == taLeftJustify) {
                mx = std::min(mx, textRect.left() + margin + textWidth + margin + 1);
            } else {
                const int total = textWidth + margin + markers->Width();
                const int start = textRect.left() + (textRect.width() - total) / 2;
                mx = std::min(mx, start + textWidth + margin);
                captionRect = QRect(start, textRect.top(), textWidth + 2 * margin, textRect.height());
            }
        }
        markers->Draw(p, mx, my, markerIndex, isEnabled(), Resolve(m_fixedColor));
        textRect = captionRect;
    }
    p.setPen(Resolve(isEnabled() ? font.Color() : gfx::clGrayText));
    WriteCellText(p, textRect, margin, title->VAlignment(), title->WordWrap(), title->Ellipsis(), false,
                  title->Alignment(), title->Caption(), margin, QColor());
}

void TXCustomDBGrid::Paint(QPainter& painter, const QRect& clip)
{
    // The base class paints every cell first. The spans are drawn over the per-cell titles
    // afterwards.
    tk::TCustomGrid::Paint(painter, clip);
    if ((m_options & dgTitles) && m_titleOffset > 0)
        PaintTitleSpans(painter);
}

void TXCustomDBGrid::PaintTitleSpans(QPainter& p)
{
    struct OnScreen {
        TXColumn* column;
        int col;
        bool fixed;
    };
    // The visible data columns in grid order, each with its fixed flag. A run never crosses from
    // fixed into scrolling columns.
    std::vector<OnScreen> on;
    const int fixedCols = tk::TCustomGrid::FixedCols();
    for (int col = m_indicatorOffset; col < ColCount(); ++col) {
        const int dc = GridColToDataCol(col);
        if (dc < 0 || dc >= m_columns->Count())
            continue;
        TXColumn* c = m_columns->Items(dc);
        if (c->Showing() && !CellRect(col, 0).isEmpty())
            on.push_back({c, col, col < fixedCols});
    }
    // With an indicator column and several title rows, the filler is drawn once across all of
    // them, clipped to that area.
    if (m_indicatorOffset > 0 && m_titleOffset > 1) {
        // The filler spans all title rows.
        p.save();
        const QRect filler = CellRect(0, 0).united(CellRect(0, m_titleOffset - 1));
        p.setClipRect(filler);
        DrawIndicatorCell(-1, filler, tk::gdFixed);
        p.restore();
    }
    if (on.empty())
        return;
    auto span = [&](size_t from, size_t to, int row1, int row2) {
        return CellRect(on[from].col, row1).united(CellRect(on[to].col, row2));
    };
    auto ancestorAt = [](TXColumn* c, int level) {
        // Walks up from the column's own level to the requested one. At or below its level, the
        // column itself is returned.
        for (int l = c->Level(); l > level && c; --l)
            c = c->ParentColumn();
        return c;
    };
    p.save();
    // Parents: one title across the sub-columns on the parent's row.
    for (int row = 0; row < m_titleOffset; ++row) {
        // On each row, neighbouring columns that lie deeper than the row and share the same
        // ancestor there get that ancestor's title once across all of them.
        for (size_t i = 0; i < on.size();) {
            if (on[i].column->Level() <= row) {
                ++i;
                continue;
            }
            TXColumn* parent = ancestorAt(on[i].column, row);
            size_t j = i;
            while (j + 1 < on.size() && on[j + 1].fixed == on[i].fixed && on[j + 1].column->Level() > row &&
                   ancestorAt(on[j + 1].column, row) == parent)
                ++j;
            DrawTitle(p, parent->Title(), span(i, j, row, row), 0);
            i = j + 1;
        }
    }
    // Titles above deeper neighbours reach down to the data rows.
    for (size_t i = 0; i < on.size(); ++i) {
        const int level = on[i].column->Level();
        // A column above the deepest title row has no children below it, so its title is stretched
        // down to the last title row. For example, with three title rows a level-0 column spans
        // rows 0 to 2.
        if (level < m_titleOffset - 1)
            DrawTitle(p, on[i].column->Title(), span(i, i, level, m_titleOffset - 1), 0);
    }
    // Header bands that neighbours share are drawn once across them.
    if ((m_options & dgTitleHeaders) && m_headerHeight > 0) {
        auto sameBands = [](TXColumnTitle* a, TXColumnTitle* b, int upTo) {
            // Two titles share band k only if both have it and all bands up to k match, so a
            // shared band always lies under shared bands.
            if (a->HeaderCount() <= upTo || b->HeaderCount() <= upTo)
                return false;
            for (int k = 0; k <= upTo; ++k)
                if (a->HeaderText(k) != b->HeaderText(k))
                    return false;
            return true;
        };
        for (size_t i = 0; i < on.size(); ++i) {
            TXColumn* first = on[i].column;
            for (int band = 0; band < first->Title()->HeaderCount(); ++band) {
                size_t j = i;
                while (j + 1 < on.size() && on[j + 1].fixed == on[i].fixed &&
                       on[j + 1].column->Level() == first->Level() &&
                       on[j + 1].column->ParentColumn() == first->ParentColumn() &&
                       sameBands(first->Title(), on[j + 1].column->Title(), band))
                    ++j;
                // Only the first column of a run draws it; a run's later columns skip it.
                const bool startsRun = i == 0 || on[i - 1].fixed != on[i].fixed ||
                                       on[i - 1].column->Level() != first->Level() ||
                                       on[i - 1].column->ParentColumn() != first->ParentColumn() ||
                                       !sameBands(on[i - 1].column->Title(), first->Title(), band);
                // Single-column bands were already drawn by DrawTitle. Only runs of two or more
                // are redrawn across their width, by their first column.
                if (j > i && startsRun) {
                    const QRect r = span(i, j, first->Level(), first->Level());
                    DrawHeaderBand(p, QRect(r.left(), r.top() + band * m_headerHeight, r.width(), m_headerHeight),
                                   first->Title()->HeaderText(band));
                }
            }
        }
    }
    p.restore();
}

} // namespace xdb
