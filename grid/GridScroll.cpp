// Scroll bars and sizing: always-visible and flat bars, thumb hints, proportional thumbs, the
// stretch column, whole-row heights, sizing all columns or rows together, and scrolling while
// something is dragged near the edges.
#include "grid/GridHints.h"
#include "platform/app/EventGuard.h"
#include "grid/GridUtils.h"
#include "grid/ZodUvuz.h"

#include <QCursor>
#include <algorithm>
#include <QDragMoveEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <cmath>
#include <cstdlib>

namespace grid {

// Multiplies and then divides in 64 bits, rounding the quotient half away from zero; a zero
// denominator returns -1 instead of dividing. For example, 7*1/2 gives q=3 and r=1, and since 2*1
// >= 2 the result becomes 4; -7*1/2 gives q=-3 and r=-1, and because the signs differ it becomes
// -4.
qint64 MulDiv(qint64 number, qint64 numerator, qint64 denominator)
{
    if (denominator == 0)
        return -1;
    const qint64 product = number * numerator;
    qint64 q = product / denominator;
    const qint64 r = product % denominator;
    // Half away from zero.
    if (2 * std::llabs(r) >= std::llabs(denominator))
        q += ((product < 0) != (denominator < 0)) ? -1 : 1;
    return q;
}

// Works out scroll-bar figures on a fixed 128-step scale from pixel extents. For example, client
// 300, fixed 0 and total 600 give d=0.5, nMax=trunc(127.5/0.5)=255 and nPage=129. With 150 pixels
// above, nPos is 150/300*128=64.
TProportionalScroll ProportionalScrollInfo(int clientExtent, int fixedExtent, int totalExtent, int aboveExtent,
                                           int currentPos, bool keepPosWhenFits)
{
    TProportionalScroll s;
    const float d = float(clientExtent - fixedExtent) / float(totalExtent);
    // A share this close to 1 counts as fitting, so the bar gets no range; the remaining fields
    // keep their defaults.
    if (d >= 0.9999f) {
        s.fits = true;
        return s;
    }
    s.nMax = int(std::trunc((d + 127.0f) / (1.0f - d)));
    s.nPage = s.nMax - 126;
    // nPos only scales by the hidden extent while the client is smaller than the content.
    // Otherwise it either keeps the caller's position or pins to 127.
    if (clientExtent < totalExtent)
        s.nPos = int(std::trunc(double(aboveExtent) / double(totalExtent - clientExtent) * 128.0));
    else
        s.nPos = keepPosWhenFits ? currentPos : 127;
    return s;
}

// ------------------------------------------------------------------ always-visible bars

bool TZedEzeravIvur::allRowsFit() const { return VisibleRowCount() + FixedRows() >= RowCount(); }

bool TZedEzeravIvur::allColsFit() const { return VisibleColCount() + FixedCols() >= ColCount(); }

// Runs the same policy lambda for each bar. A bar that is in the scroll style is shown as needed;
// a bar outside it is off. When the content fits and the bar is meant to stay visible, the bar is
// forced on but disabled.
void TZedEzeravIvur::RefreshScrollBarsAlways(bool force)
{
    const tk::TScrollStyle bars = ScrollBars();
    const bool hasV = bars == tk::ssVertical || bars == tk::ssBoth;
    const bool hasH = bars == tk::ssHorizontal || bars == tk::ssBoth;
    const bool rowsFit = allRowsFit();
    const bool colsFit = allColsFit();
    auto apply = [](QAbstractScrollArea* area, QScrollBar* bar, bool vertical, bool has, bool always, bool fits) {
        Qt::ScrollBarPolicy policy = has ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
        if (fits && always)
            policy = Qt::ScrollBarAlwaysOn;
        if (vertical)
            area->setVerticalScrollBarPolicy(policy);
        else
            area->setHorizontalScrollBarPolicy(policy);
        // A fitting bar is disabled even when it is hidden, so a forced-on bar shows but cannot be
        // dragged.
        bar->setEnabled(!fits);
    };
    if (ScrollBarAlways != saNone) {
        apply(this, verticalScrollBar(), true, hasV, ScrollBarAlways == saVert || ScrollBarAlways == saBoth, rowsFit);
        apply(this, horizontalScrollBar(), false, hasH, ScrollBarAlways == saHorz || ScrollBarAlways == saBoth,
              colsFit);
    } else if (force) {
        apply(this, verticalScrollBar(), true, hasV, false, rowsFit);
        apply(this, horizontalScrollBar(), false, hasH, false, colsFit);
    }
    updateProportionalThumbs();
}

void TZedEzeravIvur::SetScrollBarAlways(TScrollBarAlways value)
{
    ScrollBarAlways = value;
    // Forcing the refresh matters when the new value is saNone. Without it, the bars would keep
    // the AlwaysOn policy and disabled state from before.
    RefreshScrollBarsAlways(true);
}

// ------------------------------------------------------------------ flat bars and thumbs

void TZedEzeravIvur::SetScrollType(TScrollType value)
{
    ScrollType = value;
    ApplyScrollStyle();
}

void TZedEzeravIvur::SetScrollColor(TColor value)
{
    ScrollColor = value;
    ApplyScrollStyle();
}

void TZedEzeravIvur::SetScrollWidth(int value)
{
    ScrollWidth = value;
    ApplyScrollStyle();
}

// Rebuilds one style sheet and gives it to both bars. For ssNormal the sheet stays empty, which
// clears any earlier flat styling and restores the style's own bars.
void TZedEzeravIvur::ApplyScrollStyle()
{
    QString sheet;
    if (ScrollType != ssNormal) {
        // A flat groove in the scroll colour, a flat thumb, no arrow buttons.
        const QString groove = ScrollColor != gfx::clNone ? gfx::ToQColor(ScrollColor, &palette()).name()
                                                          : palette().color(QPalette::Button).name();
        const QString thumb = palette().color(QPalette::Dark).name();
        // The two-string arg fills %1 and %2, and the following arg fills %3 with the width.
        sheet = QStringLiteral("QScrollBar { background: %1; border: none; margin: 0; }"
                               "QScrollBar:vertical { width: %3px; } QScrollBar:horizontal { height: %3px; }"
                               "QScrollBar::handle { background: %2; border: none; min-height: 12px; min-width: 12px; }"
                               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; }"
                               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
                    .arg(groove, thumb)
                    .arg(ScrollWidth);
    }
    verticalScrollBar()->setStyleSheet(sheet);
    horizontalScrollBar()->setStyleSheet(sheet);
}

void TZedEzeravIvur::SetScrollProportional(bool value)
{
    ScrollProportional = value;
    updateProportionalThumbs();
}

void TZedEzeravIvur::updateProportionalThumbs()
{
    // The toolkit's bars count rows and columns: a proportional thumb takes the share of the
    // track that the visible rows have of all rows, which the page step gives.
    if (!IsLoaded() && !isVisible())
        return;
    QScrollBar* v = verticalScrollBar();
    QScrollBar* h = horizontalScrollBar();
    // A page step of at least 1 keeps the thumb a valid size even when no row or column is fully
    // visible.
    v->setPageStep(std::max(1, VisibleRowCount()));
    h->setPageStep(std::max(1, VisibleColCount()));
}

void TZedEzeravIvur::SetScrollSynch(bool value)
{
    ScrollSynch = value;
    // With tracking on, the bars emit value changes continuously while the thumb is dragged; with
    // it off, they emit only on release.
    verticalScrollBar()->setTracking(value);
    horizontalScrollBar()->setTracking(value);
}

// ------------------------------------------------------------------ thumb hints

void TZedEzeravIvur::thumbMoved(Qt::Orientation orientation, int value)
{
    const bool vertical = orientation == Qt::Vertical;
    const bool hints = ScrollHints == shBoth || ScrollHints == (vertical ? shVertical : shHorizontal);
    // The row (column) under the thumb.
    const int n = value + (vertical ? FixedRows() : FixedCols());
    if (hints) {
        QString hint = (vertical ? QStringLiteral("Row : ") : QStringLiteral("Col : ")) + QString::number(n);
        // The hint string is passed to the handler before it is measured and shown.
        if (OnScrollHint)
            OnScrollHint(this, n, hint);
        // The grid's hint window, measured for 100 pixels, 10 pixels right of the pointer.
        THTMLHintWindow* w = GridHints(this)->HintWindow();
        w->SetHtml(true);
        w->SetColor(HintColor);
        const QRect r = w->CalcHintRect(100, hint);
        w->ActivateHint(QRect(QCursor::pos() + QPoint(10, 0), r.size()), hint);
        // Recording that the hint is up lets thumbReleased and ScrollHintText act only on a hint
        // this code showed.
        m_scrollHintShown = true;
    }
}

void TZedEzeravIvur::thumbReleased()
{
    if (!m_scrollHintShown)
        return;
    m_scrollHintShown = false;
    GridHints(this)->HintWindow()->hide();
}

QString TZedEzeravIvur::ScrollHintText() const
{
    if (!m_scrollHintShown)
        return QString();
    const THTMLHintWindow* w = GridHints(const_cast<TZedEzeravIvur*>(this))->HintWindow();
    // Returns text only while both the flag is set and the shared hint window is still on screen.
    return w->isVisible() ? w->Text() : QString();
}

void TZedEzeravIvur::connectScrollBars()
{
    // sliderMoved and sliderReleased fire only for user thumb drags, so programmatic scrolling
    // never shows a hint.
    connect(verticalScrollBar(), &QAbstractSlider::sliderMoved, this, [this](int v) { thumbMoved(Qt::Vertical, v); });
    connect(horizontalScrollBar(), &QAbstractSlider::sliderMoved, this,
            [this](int v) { thumbMoved(Qt::Horizontal, v); });
    connect(verticalScrollBar(), &QAbstractSlider::sliderReleased, this, [this] { thumbReleased(); });
    connect(horizontalScrollBar(), &QAbstractSlider::sliderReleased, this, [this] { thumbReleased(); });
    // Reapplies the stored tracking setting to the bars now connected.
    SetScrollSynch(ScrollSynch);
}

// ------------------------------------------------------------------ stretching and sizing

void TZedEzeravIvur::StretchColumn(int col)
{
    doStretch(col, true);
}

// A column of -1 means the last column. An out-of-range index raises only when called explicitly;
// the automatic callers fall back to the last column.
void TZedEzeravIvur::doStretch(int col, bool explicitCall)
{
    if (col == -1)
        col = ColCount() - 1;
    if (col >= ColCount() || col < -1) {
        // Only an explicit call raises; the automatic paths fall back to the last column.
        if (explicitCall)
            throw tk::EInvalidGridOperation(QStringLiteral("Stretch column index out of range"));
        col = ColCount() - 1;
    }
    if (ColCount() == 0 || !ColumnSize()->Stretch())
        return;
    // Clearing this flag stops the SetColWidths calls below from stretching again through
    // ColWidthsChanged.
    m_stretchAllowed = false;
    const int client = viewport()->width();
    if (ColCount() == 1) {
        SetColWidths(0, client);
    } else {
        int others = 0;
        for (int c = 0; c < ColCount(); ++c)
            if (c != col)
                others += ColWidths(c);
        // The stretch column takes whatever width the others leave, minus one pixel. For example,
        // client 500 and others 380 give it 119.
        if (others < client)
            SetColWidths(col, client - others - 1);
        else if (LeftCol() == FixedCols())
            SetColWidths(col, DefaultColWidth());
    }
    m_stretchAllowed = true;
}

void TZedEzeravIvur::SetSizingRecord(int col, int colWidth, int row, int rowHeight)
{
    // Records the column and row being sized with their extents at the start. ColWidthsChanged and
    // RowHeightsChanged divide the final size by these extents.
    m_sizingCol = col;
    m_sizingColWidth = colWidth;
    m_sizingRow = row;
    m_sizingRowHeight = rowHeight;
}

void TZedEzeravIvur::ColWidthsChanged()
{
    // Resizing columns in here calls back into this method, so re-entry is ignored. The Reset
    // guard clears the flag on every exit.
    if (m_inWidthsChanged)
        return;
    m_inWidthsChanged = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_inWidthsChanged};
    if (m_stretchAllowed && ColumnSize()->Stretch())
        doStretch(ColumnSize()->StretchColumn, false);
    TBaseGrid::ColWidthsChanged();
    FollowEditorControl();
    RepositionCellControls();
    const int c = m_sizingCol;
    if (c >= 0 && c < ColCount()) {
        const int w0 = m_sizingColWidth;
        // When all columns size together, every other non-fixed column scales by the same factor.
        // For example, dragging a column from 80 to 120 gives 1.5, so a 60-wide column becomes 90.
        if (MouseActions()->AllColumnSize && w0 > 0) {
            const double factor = double(ColWidths(c)) / w0;
            for (int i = FixedCols(); i < ColCount(); ++i)
                if (i != c)
                    SetColWidths(i, int(std::nearbyint(ColWidths(i) * factor)));
        }
        // The column record is cleared before OnEndColumnSize runs, so changes made by the handler
        // do not start another all-columns pass.
        m_sizingCol = -1;
        if (OnEndColumnSize)
            OnEndColumnSize(this, c);
        int w = ColWidths(c);
        // UpdateColumnSize may adjust w, and the column is resized again only if the result
        // differs.
        UpdateColumnSize(c, w);
        if (w != ColWidths(c))
            SetColWidths(c, w);
        m_sizingRow = -1;
    }
}

// Mirrors ColWidthsChanged for rows, without stretching. Here the row record is cleared after
// OnEndRowSize rather than before it.
void TZedEzeravIvur::RowHeightsChanged()
{
    if (m_inHeightsChanged)
        return;
    m_inHeightsChanged = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_inHeightsChanged};
    TBaseGrid::RowHeightsChanged();
    FollowEditorControl();
    RepositionCellControls();
    const int r = m_sizingRow;
    if (r >= 0 && r < RowCount()) {
        const int h0 = m_sizingRowHeight;
        if (MouseActions()->AllRowSize && h0 > 0) {
            const double factor = double(RowHeights(r)) / h0;
            for (int i = FixedRows(); i < RowCount(); ++i)
                if (i != r)
                    SetRowHeights(i, int(std::nearbyint(RowHeights(i) * factor)));
        }
        if (OnEndRowSize)
            OnEndRowSize(this, r);
        m_sizingRow = -1;
        m_sizingCol = -1;
    }
}

// Rounds a height so the client area shows whole default-height rows, counting the horizontal bar
// when columns overflow. For example, 205 with rows of 20 and no bar gives (203%20)=3, so
// 205+2-3=204.
int TZedEzeravIvur::integralHeight(int height) const
{
    // The check is skipped while updates are batched, and a row height of zero or less would make
    // the modulo undefined.
    if (!IntegralHeight || m_updateCount > 0 || DefaultRowHeight() <= 0)
        return height;
    const int hs = allColsFit() ? 0 : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // The grid counts as single-bordered, as the family's grids are by default.
    const int b = 2;
    return height + b - ((height - hs - b) % DefaultRowHeight());
}

void TZedEzeravIvur::SetBounds(int left, int top, int width, int height)
{
    // The flag stops applyIntegralHeightOnResize from rounding again while this geometry change is
    // applied.
    m_settingBounds = true;
    setGeometry(left, top, width, integralHeight(height));
    m_settingBounds = false;
}

void TZedEzeravIvur::SetIntegralHeight(bool value)
{
    IntegralHeight = value;
    // Reapplies the current geometry so turning the setting on snaps the height at once.
    SetBounds(x(), y(), width(), height());
}

void TZedEzeravIvur::applyIntegralHeightOnResize()
{
    if (m_settingBounds || !IntegralHeight)
        return;
    const int h = integralHeight(height());
    // Calling SetBounds only on a real change keeps each resize from triggering another.
    if (h != height())
        SetBounds(x(), y(), width(), h);
}

void TZedEzeravIvur::SizeChanged(int oldColCount, int oldRowCount)
{
    TBaseGrid::SizeChanged(oldColCount, oldRowCount);
    // The base grid gives up fixed rows when only they are left (every normal row hidden or
    // removed); they are fixed again as soon as rows come back.
    const int fixed = std::min(m_fixedRowsStored, TBaseGrid::RowCount() - 1);
    if (TBaseGrid::FixedRows() < fixed)
        TBaseGrid::SetFixedRows(fixed);
    // Records whether the grid currently has fewer fixed rows than were asked for.
    m_fixedRowsShort = TBaseGrid::FixedRows() < m_fixedRowsStored;
    // Stretching waits until the grid has a parent widget.
    if (parentWidget() && m_stretchAllowed && ColumnSize() && ColumnSize()->Stretch())
        doStretch(ColumnSize()->StretchColumn, false);
}

// ------------------------------------------------------------------ scrolling while dragging

void TZedEzeravIvur::DragOverScroll(int x, int y, bool leaving)
{
    TDragScrollOptions* o = DragScrollOptions();
    if (!o->Active || leaving) {
        stopDragTimer();
        m_dragDirection = 0;
        return;
    }
    const int previous = m_dragDirection;
    int dir = 0;
    const TDragScrollMargins* m = o->Margins();
    // Vertical and horizontal directions are tested separately, so a corner sets two bits. Up
    // excludes down, and left excludes right.
    if (y < m->TopMargin)
        dir |= dsdUp;
    else if (y > height() - m->BottomMargin)
        dir |= dsdDown;
    if (x < m->LeftMargin)
        dir |= dsdLeft;
    else if (x > width() - m->RightMargin)
        dir |= dsdRight;
    m_dragDirection = dir;
    if (dir == 0) {
        stopDragTimer();
        return;
    }
    // The first time an edge is entered, a timer starts with the initial delay. After that, moving
    // within the edges resets the interval to the initial delay again.
    if (!m_dragTimer) {
        m_dragTimer = new QTimer(this);
        connect(m_dragTimer, &QTimer::timeout, this, platform::GuardSlot(this, [this] { DragScrollTick(); }));
        m_dragTimer->start(o->Delays()->InitialDelay);
    } else if (previous != 0) {
        m_dragTimer->setInterval(o->Delays()->InitialDelay);
    }
}

void TZedEzeravIvur::stopDragTimer()
{
    if (m_dragTimer) {
        m_dragTimer->stop();
        // deleteLater is used because DragScrollTick, which runs from this timer's timeout, can
        // stop the timer itself.
        m_dragTimer->deleteLater();
        m_dragTimer = nullptr;
    }
}

void TZedEzeravIvur::DragScrollTick()
{
    TDragScrollOptions* o = DragScrollOptions();
    if (!o->Active) {
        stopDragTimer();
        return;
    }
    // After the first tick, later ticks use the repeat delay.
    if (m_dragTimer)
        m_dragTimer->setInterval(o->Delays()->RepeatDelay);
    int dir = m_dragDirection;
    if (OnDragScroll) {
        bool canScroll = true;
        // The handler can cancel this tick by clearing canScroll.
        OnDragScroll(this, TopRow(), LeftCol(), dir, canScroll);
        if (!canScroll)
            return;
    }
    // Each tick moves at most one row and one column, and stops at the fixed area or at the last
    // row or column.
    if ((dir & dsdUp) && TopRow() > FixedRows())
        SetTopRow(TopRow() - 1);
    if ((dir & dsdDown) && VisibleRowCount() + TopRow() < RowCount())
        SetTopRow(TopRow() + 1);
    if ((dir & dsdLeft) && LeftCol() > FixedCols())
        SetLeftCol(LeftCol() - 1);
    if ((dir & dsdRight) && VisibleColCount() + LeftCol() < ColCount())
        SetLeftCol(LeftCol() + 1);
}

void TZedEzeravIvur::dragEnterEvent(QDragEnterEvent* event)
{
    TBaseGrid::dragEnterEvent(event);
    // The base grid handles the event first, then its position decides whether edge scrolling
    // starts.
    DragOverScroll(event->position().toPoint().x(), event->position().toPoint().y(), false);
}

void TZedEzeravIvur::dragMoveEvent(QDragMoveEvent* event)
{
    TBaseGrid::dragMoveEvent(event);
    DragOverScroll(event->position().toPoint().x(), event->position().toPoint().y(), false);
}

void TZedEzeravIvur::dragLeaveEvent(QDragLeaveEvent* event)
{
    TBaseGrid::dragLeaveEvent(event);
    // Leaving passes a placeholder position, and the leaving flag stops the timer whatever the
    // coordinates are.
    DragOverScroll(0, 0, true);
}

} // namespace grid
