// Hints of the data grid: titles, header bands, the filler, data cells, the indicator, the editor,
// and tool tips that show a cut-off cell text over its cell.
#include "recipients/datagrid/XDBGrid.h"
#include "platform/app/EventGuard.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QHelpEvent>
#include <QScreen>
#include <QScopeGuard>
#include <climits>

namespace xdb {

namespace {

// Returns the pixel gap between a cell's text and its edge for an alignment: 2 for left, 3 for
// right and 0 for centred. The tool-tip width and the cut-off test both use it.
int AlignMargin(db::TAlignment a)
{
    return a == db::taLeftJustify ? 2 : a == db::taRightJustify ? 3 : 0;
}

} // namespace

// Starts from the given text and lets OnCellHint change it by reference. If the handler throws,
// the result is empty, and ShowHintAt treats an empty text as no hint.
QString TXCustomDBGrid::CellHint(TXColumn* column, int index, THintCell kind, const QString& text)
{
    QString result = text;
    if (OnCellHint) {
        try {
            OnCellHint(this, column, index, kind, result);
        } catch (...) {
            // The grid's rule for its hint event: a failing handler means no hint.
            result.clear();
        }
    }
    return result;
}

QString TXCustomDBGrid::CellHintText(TXColumn* column, int dataRow)
{
    // dataRow indexes the link's buffered records (0 to RecordCount-1), not the dataset's record
    // number. A missing column, an inactive link or a row outside that range gives an empty text.
    if (!column || !m_dataLink->Active() || dataRow < 0 || dataRow >= m_dataLink->RecordCount())
        return QString();
    db::TField* f = column->Field();
    // Check-box and image columns give no text unless Wallpaper is set. A blob shown as a blob
    // gives none either.
    if ((column->IsCheckBox() || column->Images()) && !column->Wallpaper())
        return QString();
    if (f && f->DataType() == db::ftBlob && column->ShowBlob())
        return QString();
    // The link is moved to the hovered row so that the field reads that row's value. The scope
    // guard moves it back on every return and also when DisplayText or ColGetText throws.
    const int current = m_dataLink->ActiveRecord();
    // Every way out puts the link's active record back.
    const auto restore = qScopeGuard([this, current] { m_dataLink->SetActiveRecord(current); });
    m_dataLink->SetActiveRecord(dataRow);
    QString text;
    if (f)
        text = (f->DataType() == db::ftMemo && column->ShowBlob()) ? f->AsString() : f->DisplayText();
    return ColGetText(column, text, tkDisplay);
}

// The cases are checked in order: titles, tool tips, data hints, then the grid's own hint.
// info.text starts as m_ownHint, so an early return falls back to it. pauseKind is 2 when a hint
// is shown, 1 when it is found but not shown, and 0 for the own hint; the mouse-move handler picks
// the short pause on 2.
TXCustomDBGrid::HintInfo TXCustomDBGrid::HintAt(const QPoint& pos)
{
    HintInfo info;
    info.text = m_ownHint;
    const tk::TGridCoord cell = MouseCoord(pos.x(), pos.y());
    const bool overTitles = cell.Y >= 0 && cell.Y < m_titleOffset;
    const bool overIndicator = cell.X >= 0 && cell.X < m_indicatorOffset;
    const int lw = ColLineWidth(), lh = RowLineWidth();
    // The cell rect is widened by the grid line widths, so crossing a grid line does not leave the
    // hint area.
    auto cellArea = [&](int col, int row) { return CellRect(col, row).adjusted(0, 0, lw, lh); };
    // dc stays -1 when the pointer is over no grid column.
    const int dc = cell.X >= 0 ? GridColToDataCol(cell.X) : -1;
    TXColumn* column = dc >= 0 && dc < m_columns->Count() ? m_columns->Items(dc) : nullptr;

    // 1. Titles.
    if ((m_options & dgTitles) && (m_hintOptions & hoTitleHints) && overTitles && cell.X >= 0) {
        // Over the indicator within the title rows, the area joins the indicator cells of every
        // title row and shows the filler hint.
        if (overIndicator) {
            info.area = cellArea(0, 0);
            for (int r = 1; r < m_titleOffset; ++r)
                info.area = info.area.united(cellArea(0, r));
            info.text = CellHint(nullptr, 0, hcFiller, m_fillerHint);
            info.kind = hcFiller;
        } else if (column) {
            // The column that owns this title level.
            TXColumn* owner = column;
            // This walks up to the parent whose level matches the hovered title row. For example,
            // a level-2 column hovered in title row 1 is replaced by its parent, and the walk
            // stops at a column without a parent.
            while (owner->Level() > cell.Y && owner->ParentColumn())
                owner = owner->ParentColumn();
            TXColumnTitle* title = owner->Title();
            QRect r = cellArea(cell.X, cell.Y);
            const int bands = (m_options & dgTitleHeaders) && m_headerHeight > 0 ? title->HeaderCount() : 0;
            // The band comes from the pointer's offset below the cell top. With m_headerHeight 18,
            // a point 40 px down gives band 2, which counts only if it is below HeaderCount.
            const int band = bands > 0 ? (pos.y() - r.top()) / m_headerHeight : -1;
            if (band >= 0 && band < bands) {
                // The band spans the neighbouring columns that show the same band text.
                const QString bandText = title->HeaderText(band);
                int left = cell.X, right = cell.X;
                auto same = [&](int col) {
                    const int d = GridColToDataCol(col);
                    if (d < 0 || d >= m_columns->Count())
                        return false;
                    TXColumnTitle* t = m_columns->Items(d)->Title();
                    return t->HeaderCount() > band && t->HeaderText(band) == bandText;
                };
                // The area grows to the left and right over neighbours that have the same band
                // text and a non-empty cell rect. It never grows left into the indicator columns.
                while (left - 1 >= m_indicatorOffset && same(left - 1) && !CellRect(left - 1, cell.Y).isEmpty())
                    --left;
                while (right + 1 < ColCount() && same(right + 1) && !CellRect(right + 1, cell.Y).isEmpty())
                    ++right;
                const int top = r.top() + band * m_headerHeight;
                info.area = QRect(QPoint(cellArea(left, cell.Y).left(), top),
                                  QPoint(cellArea(right, cell.Y).right(), top + m_headerHeight - 1));
                // HeaderHint holds one part per band, separated by '|', so band 1 of "a|b|c" is
                // "b". An empty part falls back to the band text.
                QString part = title->HeaderHint().section(QLatin1Char('|'), band, band);
                if (part.isEmpty())
                    part = bandText;
                info.text = CellHint(owner, band, hcHeader, part);
                info.kind = hcHeader;
                info.index = band;
            } else {
                // Below the bands, the title hint covers the rest of the cell, and its text is the
                // title's Hint or, when that is empty, the Caption.
                r.setTop(r.top() + std::max(0, bands) * m_headerHeight);
                info.area = r;
                info.text = CellHint(owner, 0, hcTitle, title->Hint().isEmpty() ? title->Caption() : title->Hint());
                info.kind = hcTitle;
            }
        }
        // Without hoShowTitleHints the area and text are still returned, so the pointer can move
        // inside the area without the hint being worked out again.
        info.show = m_hintOptions & hoShowTitleHints;
        info.pauseKind = info.show ? 2 : 1;
        return info;
    }
    // Title rows left of any grid column return only the grid's own hint text.
    if ((m_options & dgTitles) && (m_hintOptions & hoTitleHints) && overTitles)
        return info;         // title area, but no cell: no hint

    // 2. Tool tips.
    if ((m_hintOptions & hoShowToolTips) && !overTitles && !overIndicator && column && cell.Y >= m_titleOffset &&
        column->ToolTips()) {
        const int dataRow = cell.Y - m_titleOffset;
        const QString text = CellHintText(column, dataRow);
        if (!text.isEmpty()) {
            const QRect cr = CellRect(cell.X, cell.Y);
            db::TField* f = column->Field();
            // A memo counts as multi-line when it is shown as a blob or has an OnGetText handler.
            // Memos and fixed-width tool tips wrap inside the cell width.
            const bool memo = f && f->DataType() == db::ftMemo && (column->ShowBlob() || bool(f->OnGetText));
            const bool wrap = column->ToolTipsWidth() == ttFixedWidth || memo;
            db::TAlignment align = column->Alignment();
            // In right-to-left layout, left and right alignment are swapped unless SuppressRTL is
            // set; centred stays as it is.
            if (layoutDirection() == Qt::RightToLeft && !column->SuppressRTL() && align != db::taCenter)
                align = align == db::taLeftJustify ? db::taRightJustify : db::taLeftJustify;
            const int margin = AlignMargin(align);
            int maxWidth;
            // The wrap width is the cell width minus the margin, minus 2 more when wrapping. A 100
            // px right-aligned wrapping cell gives 100-3-2=95. Without wrapping, the width is
            // capped at the screen width minus 6, or 1024-6 without a screen.
            if (wrap || (column->WordWrap() && m_linesCount > 1))
                maxWidth = std::max(1, cr.width() - margin - (wrap ? 2 : 0));
            else
                maxWidth = (screen() ? screen()->geometry().width() : 1024) - 6;
            info.data.font = column->Font().Font();
            info.data.alignment = align;
            info.data.wordWrap = wrap;
            info.data.rightToLeft = layoutDirection() == Qt::RightToLeft;
            // The hint window is created on first use and shared by every hint path.
            if (!m_hintWindow)
                m_hintWindow = new TXHintWindow(this);
            const QRect size = m_hintWindow->CalcHintRect(maxWidth, text, &info.data);
            // Right-aligned: a 100 px cell at 0 with a 60 px tip gives x=99+1+1-60=41. Centred:
            // 0+(100-60)/2=20, one pixel less in right-to-left layout.
            int x = cr.left();
            if (align == db::taRightJustify)
                x = cr.right() + 1 + 1 - size.width();
            else if (align == db::taCenter)
                x = cr.left() + (cr.width() - size.width()) / 2 - (info.data.rightToLeft ? 1 : 0);
            int y = cr.top();
            // room is the vertical space left after the tip and 2 px, never below 0.
            const int room = std::max(0, cr.height() - size.height() - 2);
            if (column->VAlignment() == tvBottomJustify)
                y += room;
            else if (column->VAlignment() == tvCenter)
                y += room / 2;
            // The window is shifted one pixel up and left and mapped to screen coordinates.
            const QPoint screenPos = viewport()->mapToGlobal(QPoint(x - 1, y - 1));
            info.window = QRect(screenPos, size.size());
            info.area = cellArea(cell.X, cell.Y);
            info.text = text;
            info.toolTip = true;
            info.kind = hcData;
            // With hoKeepShowToolTips the tip stays until hidden; otherwise it hides after twice
            // kHintHidePause.
            info.hideTimeout = (m_hintOptions & hoKeepShowToolTips) ? INT_MAX : 2 * kHintHidePause;
            // Cut off when the tip is wider or taller than the cell. For example, a 110 px tip
            // with margin 2 in a 100 px cell gives 110+2-6=106>100.
            const bool cutOff = size.width() + margin - 6 > cr.width() + (align == db::taCenter ? 1 : 0) ||
                                size.height() + RowLineWidth() + 1 > cr.height();
            info.show = (m_hintOptions & hoAlwaysShowToolTips) || cutOff;
            // A tip that is not needed gives way to the data hint when hoDataHints is set;
            // otherwise its area is kept with show false.
            if (info.show || !(m_hintOptions & hoDataHints))
                return info;
            info = HintInfo();
            info.text = m_ownHint;
        }
        if (!(m_hintOptions & hoDataHints))
            return info;
    }

    // 3. Data hints.
    if ((m_hintOptions & hoDataHints) && cell.Y >= m_titleOffset && cell.X >= 0) {
        const int dataRow = cell.Y - m_titleOffset;
        info.area = cellArea(cell.X, cell.Y);
        if (overIndicator) {
            info.text = CellHint(nullptr, 0, hcIndicator, m_indicatorHint);
            info.kind = hcIndicator;
        } else if (column) {
            // The column's own Hint wins over the cell text.
            QString text = column->Hint();
            if (text.isEmpty())
                text = CellHintText(column, dataRow);
            info.text = CellHint(column, dataRow, hcData, text);
            info.kind = hcData;
        }
        info.show = m_hintOptions & hoShowDataHints;
        info.pauseKind = info.show ? 2 : 1;
        return info;
    }
    // 4. The grid's own hint.
    info.show = !m_ownHint.isEmpty();
    info.pauseKind = 0;
    return info;
}

// Clearing the area makes the next mouse move look for a hint again.
void TXCustomDBGrid::HideHint()
{
    if (m_hintWindow)
        m_hintWindow->ReleaseHandle();
    m_hintArea = QRect();
    m_hintIsToolTip = false;
}

// The editor argument is not used. The text is the selected column's EditorHint when hoEditorHints
// is set, otherwise the last hint found. It is placed 20 px below the given point and is at most
// 600 px wide.
void TXCustomDBGrid::ShowEditorHint(const QPoint& globalPos, QWidget* editor)
{
    (void)editor;
    if (!m_showHint || !(m_hintOptions & hoShowEditorHints))
        return;
    const int dc = SelectedIndex();
    TXColumn* c = dc >= 0 && dc < m_columns->Count() ? m_columns->Items(dc) : nullptr;
    const QString text = (m_hintOptions & hoEditorHints) && c ? CellHint(c, 0, hcEditor, c->EditorHint()) : m_currentHint;
    if (text.isEmpty())
        return;
    if (!m_hintWindow)
        m_hintWindow = new TXHintWindow(this);
    const QRect size = m_hintWindow->CalcHintRect(600, text, nullptr);
    m_hintWindow->ActivateHint(QRect(globalPos + QPoint(0, 20), size.size()), text, nullptr, kHintHidePause);
}

void TXCustomDBGrid::ShowHintAt(const QPoint& pos, const QPoint& globalPos)
{
    if (!m_showHint)
        return;
    // The pause kind and text are stored even when nothing is shown.
    const HintInfo info = HintAt(pos);
    m_hintKind = info.pauseKind;
    m_currentHint = info.text;
    if (!info.show || info.text.isEmpty()) {
        HideHint();
        // HideHint cleared the area, so it is set again: moving inside the same cell then does not
        // restart the timer.
        m_hintArea = info.area;
        return;
    }
    if (!m_hintWindow)
        m_hintWindow = new TXHintWindow(this);
    QRect window = info.window;
    // Plain hints sit 20 px below the pointer. Tool tips use the window worked out over the cell.
    if (!info.toolTip) {
        const QRect size = m_hintWindow->CalcHintRect(600, info.text, nullptr);
        window = QRect(globalPos + QPoint(0, 20), size.size());
    }
    m_hintWindow->ActivateHint(window, info.text, info.toolTip ? &info.data : nullptr,
                               info.toolTip ? info.hideTimeout : kHintHidePause);
    m_hintArea = info.area;
    m_hintIsToolTip = info.toolTip;
}

bool TXCustomDBGrid::GuardedViewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        // The grid times its hints itself; a tool-tip request (keyboard, accessibility) shows now.
        auto* he = static_cast<QHelpEvent*>(event);
        ShowHintAt(he->pos(), he->globalPos());
        return true;
    }
    case QEvent::MouseMove: {
        const auto* me = static_cast<QMouseEvent*>(event);
        const QPoint p = me->position().toPoint();
        // Only moving out of the current hint area hides the hint and restarts the timer.
        if (!m_hintArea.contains(p)) {
            const bool wasShowing = m_hintWindow && m_hintWindow->isVisible();
            HideHint();
            // The single-shot timer is created once. When it fires, a hint is shown only if the
            // pointer is still inside the viewport and the left button is up.
            if (!m_hintTimer) {
                m_hintTimer = new QTimer(this);
                m_hintTimer->setSingleShot(true);
                connect(m_hintTimer, &QTimer::timeout, this, platform::GuardSlot(this, [this] {
                    const QPoint local = viewport()->mapFromGlobal(QCursor::pos());
                    if (viewport()->rect().contains(local) && !(QApplication::mouseButtons() & Qt::LeftButton))
                        ShowHintAt(local, QCursor::pos());
                }));
            }
            // The second hint kind (a hint was just shown) answers with the short pause.
            m_hintTimer->start(wasShowing || m_hintKind == 2 ? kHintShortPause : kHintPause);
        }
        break;
    }
    case QEvent::Leave:
        // A hint window that opens under the pointer may be reported as the pointer leaving
        // (the window system, or the toolkit for a window shown under the pointer): the pointer
        // has left only when it is outside the grid.
        if (m_hintWindow && m_hintWindow->isVisible() && isVisible() &&
            viewport()->rect().contains(viewport()->mapFromGlobal(QCursor::pos())))
            break;
        // A real leave clears the hot title, stops the timer and falls back to the grid's own hint
        // with pause kind 0.
        SetHotTitle(nullptr, false);
        if (m_hintTimer)
            m_hintTimer->stop();
        HideHint();
        m_currentHint = m_ownHint;
        m_hintKind = 0;
        break;
    default:
        break;
    }
    // Every event, including handled mouse moves and leaves, also reaches the base grid.
    return tk::TCustomGrid::GuardedViewportEvent(event);
}

} // namespace xdb
