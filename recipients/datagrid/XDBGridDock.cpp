// Dragging rows and docking the grid, the floating grids of nested datasets, the flat scroll
// bar look, the input method of the editor per column and the column expansion event.
#include "platform/app/EventGuard.h"
#include "recipients/datagrid/XDBGrid.h"
#include "recipients/datagrid/XDBGridEdit.h"

#include <QApplication>
#include <QDataStream>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <qdrawutil.h>

namespace xdb {

namespace {

// Marks a docking drag. The payload is always empty, and SiteFilter tests only for this format, so
// row drags and docking drags never get mixed up.
const char* kDockMimeType = "application/x-qly-grid-dock";

// The nearest data grid at or above a widget.
TXCustomDBGrid* GridOf(QObject* o)
{
    // Walks up the parent chain, so a drop on the viewport or an editor inside a grid still
    // resolves to that grid. Returns null for a null object or when no grid is found.
    for (; o; o = o->parent())
        if (auto* g = qobject_cast<TXCustomDBGrid*>(o))
            return g;
    return nullptr;
}

QWidget* DockSiteOf(QWidget* w)
{
    // The innermost ancestor (or the widget itself) whose "dockSite" property is true wins. Null
    // when none is marked.
    for (; w; w = w->parentWidget())
        if (w->property("dockSite").toBool())
            return w;
    return nullptr;
}

// Draws the bars in the flat look while the grid uses flat scroll bars, else as the style does.
class TXFlatScrollStyle : public QProxyStyle {
public:
    // The grid is not owned here. UpdateScrollBarLook parents the style to the grid, so the style
    // never outlives it.
    explicit TXFlatScrollStyle(TXCustomDBGrid* grid) : m_grid(grid) {}

    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                            const QWidget* w) const override
    {
        const auto* sb = qstyleoption_cast<const QStyleOptionSlider*>(opt);
        // Anything that is not a scroll bar, and any bar painted while FlatScrollBars() is false
        // (themes on, WinXPMode, or right-to-left layout), gets the base style's drawing.
        if (cc != CC_ScrollBar || !sb || !m_grid->FlatScrollBars()) {
            QProxyStyle::drawComplexControl(cc, opt, p, w);
            return;
        }
        const QPalette& pal = opt->palette;
        // The whole bar is filled first with the scroll colour. The page areas between the parts
        // are never drawn separately, so they show this fill.
        p->fillRect(opt->rect, gfx::ToQColor(m_grid->ScrollProp()->Color(), &pal));
        const TScrollBarStyle look = m_grid->ScrollProp()->Style();
        const bool horizontal = sb->orientation == Qt::Horizontal;
        for (const SubControl sc : {SC_ScrollBarSubLine, SC_ScrollBarAddLine, SC_ScrollBarSlider}) {
            const QRect r = subControlRect(cc, sb, sc, w);
            // Parts with no area, for example on a bar too short to hold its buttons, are skipped.
            if (!r.isValid() || r.isEmpty())
                continue;
            // activeSubControls is a bit mask, so a part counts as active only when it is the one
            // under the mouse or pressed.
            const bool active = sb->activeSubControls & sc;
            const bool down = active && (sb->state & State_Sunken);
            // Hot excludes down, so a pressed part is drawn sunken rather than lit.
            const bool hot = active && (sb->state & State_MouseOver) && !down;
            const QBrush face = pal.button();
            switch (look) {
            case ssRegular:
                qDrawShadePanel(p, r, pal, down, 1, &face);
                break;
            case ssFlat:
                // Flat until the mouse is over it, then raised (pressed: sunken).
                if (hot || down)
                    qDrawShadePanel(p, r, pal, down, 1, &face);
                else
                    qDrawPlainRect(p, r, pal.color(QPalette::Dark), 1, &face);
                break;
            case ssHotTrack:
                // Flat without a frame; the part under the mouse is lit.
                if (hot || down)
                    qDrawPlainRect(p, r, pal.color(QPalette::Highlight), 1, &pal.midlight());
                else
                    p->fillRect(r, face);
                break;
            }
            // The slider has no arrow; only the two line buttons go on to draw one.
            if (sc == SC_ScrollBarSlider)
                continue;
            QStyleOption arrow(*opt);
            // The arrow is inset 2 pixels and shifted 1 pixel when pressed. A 16x16 button at
            // (0,0) gives a 12x12 arrow at (2,2), or at (3,3) while pressed.
            arrow.rect = r.adjusted(2, 2, -2, -2).translated(down ? 1 : 0, down ? 1 : 0);
            // Only the enabled flag is kept, so the base style does not add its own hover or
            // sunken look to the arrow.
            arrow.state = opt->state & State_Enabled;
            const bool sub = sc == SC_ScrollBarSubLine;
            const PrimitiveElement pe = horizontal ? (sub ? PE_IndicatorArrowLeft : PE_IndicatorArrowRight)
                                                   : (sub ? PE_IndicatorArrowUp : PE_IndicatorArrowDown);
            proxy()->drawPrimitive(pe, &arrow, p, w);
        }
    }

private:
    TXCustomDBGrid* m_grid;
};

} // namespace

// ------------------------------------------------------------------ column expansion, input method

void TXCustomDBGrid::ColExpand(TXColumn* column)
{
    // Does nothing without a handler.
    if (OnColExpand)
        OnColExpand(column);
}

void TXCustomDBGrid::ApplyImeToEditor()
{
    tk::TInplaceEdit* editor = InplaceEditor();
    if (!editor)
        return;
    const int dc = SelectedIndex();
    // An out-of-range index, such as -1 when no column is selected, falls back to the grid-wide
    // mode and name.
    TXColumn* column = dc >= 0 && dc < m_columns->Count() ? m_columns->Items(dc) : nullptr;
    const TImeMode mode = column ? column->ImeMode() : m_imeMode;
    const QString name = column ? column->ImeName() : m_imeName;
    // A closed or disabled input method: keys reach the editor directly. Alphanumeric modes ask
    // for Latin input; the others leave the input method its own choice.
    editor->setAttribute(Qt::WA_InputMethodEnabled, mode != imDisable && mode != imClose);
    // Both Latin hints are cleared first, so moving from an alphanumeric column to another mode
    // does not leave LatinOnly behind.
    Qt::InputMethodHints hints = editor->inputMethodHints() & ~(Qt::ImhLatinOnly | Qt::ImhPreferLatin);
    if (mode == imSAlpha || mode == imAlpha)
        hints |= Qt::ImhLatinOnly;
    editor->setInputMethodHints(hints);
    // The name is only stored as a dynamic property on the editor.
    editor->setProperty("imeName", name);
    // The input method is told to re-query enabled state and hints only while the editor has
    // focus, since it reads them from the focus object.
    if (editor->hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImEnabled | Qt::ImHints);
}

// ------------------------------------------------------------------ dragging rows

QPixmap TXCustomDBGrid::DragCursorPixmap(bool multi)
{
    // An arrow with one page (crDrag) or three stacked pages (crMultiDrag) below it.
    QPixmap pm(32, 32);
    // A transparent start means only the arrow and the pages show over the drop target.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    const QPolygon arrow({QPoint(0, 0), QPoint(0, 15), QPoint(4, 11), QPoint(7, 17), QPoint(9, 16), QPoint(6, 10),
                          QPoint(11, 10)});
    p.setPen(Qt::white);
    p.setBrush(Qt::black);
    p.drawPolygon(arrow);
    const int pages = multi ? 3 : 1;
    // Pages are drawn back to front so the front page at (8,16) ends on top. With three pages,
    // they sit at (14,22), (11,19) and (8,16).
    for (int i = pages - 1; i >= 0; --i) {
        const QRect page(8 + 3 * i, 16 + 3 * i, 10, 12);
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawRect(page);
    }
    return pm;
}

QList<db::TBookmark> TXCustomDBGrid::DraggedBookmarks(const QMimeData* data)
{
    QList<db::TBookmark> out;
    // Returns an empty list for null data or a drag without row data. It reads the same
    // QDataStream form that StartRowDrag writes.
    if (!data || !data->hasFormat(QString::fromLatin1(kRowsMimeType)))
        return out;
    QDataStream in(data->data(QString::fromLatin1(kRowsMimeType)));
    in >> out;
    return out;
}

void TXCustomDBGrid::StartRowDrag()
{
    db::TDataSet* ds = m_dataLink->DataSet();
    // Nothing is dragged with an inactive link, no dataset or an empty dataset.
    if (!m_dataLink->Active() || !ds || ds->IsEmpty())
        return;
    QList<db::TBookmark> marks;
    for (const db::TBookmark& b : m_bookmarks->List())
        marks << b;
    // With no selected rows, the current record alone is dragged.
    if (marks.isEmpty())
        marks << ds->GetBookmark();
    if (OnStartDrag)
        OnStartDrag(this);
    QByteArray bytes;
    {
        // The stream lives in its own scope, so it is finished with the array before the bytes are
        // handed to the mime data.
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << marks;
    }
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kRowsMimeType), bytes);
    QDrag* drag = new QDrag(this);
    drag->setMimeData(mime);
    // The multi-page cursor depends on the selection count being above one, not on the marks list.
    // Dragging only the current record shows one page.
    const QPixmap cursor = DragCursorPixmap(m_bookmarks->Count() > 1);
    // One cursor is set for move, copy and ignore, so the look stays the same over places that
    // refuse the drop.
    drag->setDragCursor(cursor, Qt::MoveAction);
    drag->setDragCursor(cursor, Qt::CopyAction);
    drag->setDragCursor(cursor, Qt::IgnoreAction);
    // exec runs its own event loop and returns only when the drag ends, with move as the default
    // action.
    const Qt::DropAction done = drag->exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction);
    // A cancelled or refused drag reports no target.
    QObject* target = done == Qt::IgnoreAction ? nullptr : drag->target();
    TXCustomDBGrid* targetGrid = GridOf(target);
    // Coordinates are relative to the target grid's viewport when the drop hit a grid, otherwise
    // global screen coordinates.
    QPoint at = QCursor::pos();
    if (targetGrid)
        at = targetGrid->viewport()->mapFromGlobal(at);
    if (OnEndDrag)
        OnEndDrag(this, targetGrid ? static_cast<QObject*>(targetGrid) : target, at.x(), at.y());
    // The drag object is freed later through the event loop.
    drag->deleteLater();
}

bool TXCustomDBGrid::AcceptsRowDrag(QDropEvent* event)
{
    // Without an OnDragOver handler, every row drag is refused. The handler must set accept to
    // true, because it starts false.
    if (!OnDragOver || !event->mimeData()->hasFormat(QString::fromLatin1(kRowsMimeType)))
        return false;
    // The source is null for drags from outside the application, and GridOf keeps it null.
    TXCustomDBGrid* source = GridOf(event->source());
    // The position is converted to viewport coordinates, the same frame OnDragDrop and OnEndDrag
    // use.
    const QPoint at = viewport()->mapFrom(this, event->position().toPoint());
    bool accept = false;
    OnDragOver(this, source, at.x(), at.y(), accept);
    return accept;
}

void TXCustomDBGrid::dragEnterEvent(QDragEnterEvent* event)
{
    if (AcceptsRowDrag(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TXCustomDBGrid::dragMoveEvent(QDragMoveEvent* event)
{
    // The same test runs on every move, so the handler can refuse the drop depending on the
    // position.
    if (AcceptsRowDrag(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TXCustomDBGrid::dropEvent(QDropEvent* event)
{
    // Qt delivers a drop only after enter and move were accepted, so only the format is checked
    // again here.
    if (!event->mimeData()->hasFormat(QString::fromLatin1(kRowsMimeType))) {
        event->ignore();
        return;
    }
    // The drop is accepted even when no OnDragDrop handler is set.
    event->acceptProposedAction();
    if (OnDragDrop) {
        const QPoint at = viewport()->mapFrom(this, event->position().toPoint());
        OnDragDrop(this, GridOf(event->source()), at.x(), at.y());
    }
}

// ------------------------------------------------------------------ docking

bool TXCustomDBGrid::Floating() const
{
    // Floating means actually parented to the float window. A window that exists while the grid
    // has been docked elsewhere does not count.
    return m_floatWindow && parentWidget() == m_floatWindow;
}

void TXCustomDBGrid::FloatAt(const QPoint& globalPos)
{
    // When already floating, the existing window is only moved and shown.
    if (!Floating()) {
        QWidget* home = parentWidget();
        if (!home) {
            // A grid without a parent is already top-level, so it is just moved.
            move(globalPos); // already a window of its own
            return;
        }
        m_dockHome = home;
        // The tool window is parented to the home's top-level window and deletes itself when
        // closed.
        auto* w = new QWidget(home->window(), Qt::Tool);
        w->setObjectName(objectName() + QStringLiteral("Float"));
        w->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(w);
        layout->setContentsMargins(0, 0, 0, 0);
        // The size is taken before reparenting, so the floating window opens at the grid's docked
        // size.
        const QSize size = this->size();
        setParent(w);
        layout->addWidget(this);
        w->resize(size);
        m_floatWindow = w;
    }
    m_floatWindow->move(globalPos);
    m_floatWindow->show();
    // setParent hides a widget, so the grid must be shown again.
    show();
}

void TXCustomDBGrid::DockInto(QWidget* site)
{
    if (!site)
        return;
    // Captured before setParent, because Floating() turns false once the grid leaves the window.
    QWidget* old = Floating() ? m_floatWindow.data() : nullptr;
    setParent(site);
    // A site with a layout places the grid; otherwise the grid is stretched over the site's
    // rectangle.
    if (site->layout())
        site->layout()->addWidget(this);
    else
        setGeometry(site->rect());
    show();
    m_dockHome = site;
    if (old) {
        m_floatWindow = nullptr;
        // The emptied float window is deleted later through the event loop; the grid has already
        // left it.
        old->deleteLater();
    }
}

void TXCustomDBGrid::StartDocking(const QPoint& globalPos)
{
    if (OnStartDock)
        OnStartDock(this);
    // While the docking drag runs, dock sites accept it.
    struct SiteFilter : platform::TGuardedEvents<QObject> {
        QPointer<QWidget> site;
        bool GuardedEventFilter(QObject* o, QEvent* e) override
        {
            const auto t = e->type();
            // All other events pass through untouched.
            if (t != QEvent::DragEnter && t != QEvent::DragMove && t != QEvent::Drop)
                return false;
            auto* de = static_cast<QDropEvent*>(e);
            if (!de->mimeData()->hasFormat(QString::fromLatin1(kDockMimeType)))
                return false;
            QWidget* w = qobject_cast<QWidget*>(o);
            // Over a widget with no marked site above it, the event is left to the widget, so the
            // drop is not accepted there.
            QWidget* s = DockSiteOf(w);
            if (!s)
                return false;
            de->acceptProposedAction();
            // Only the drop records the site; enter and move just accept.
            if (t == QEvent::Drop)
                site = s;
            // Returning true keeps the target widget from handling the docking drag itself.
            return true;
        }
    } filter;
    // The filter lives on the stack, so it must be removed before this scope ends. That is why
    // removal follows exec directly.
    qApp->installEventFilter(&filter);
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kDockMimeType), QByteArray());
    QDrag* drag = new QDrag(this);
    drag->setMimeData(mime);
    // The preview is a snapshot of the grid scaled to fit within 160x100, keeping its aspect
    // ratio.
    drag->setPixmap(grab().scaled(160, 100, Qt::KeepAspectRatio));
    drag->exec(Qt::MoveAction, Qt::MoveAction);
    qApp->removeEventFilter(&filter);
    drag->deleteLater();
    QWidget* site = filter.site;
    // Docking into itself or a descendant would make the grid its own ancestor, so such a drop
    // floats the grid instead.
    if (site && (site == this || isAncestorOf(site)))
        site = nullptr;
    const QPoint at = QCursor::pos();
    if (site)
        DockInto(site);
    else
        FloatAt(at == globalPos ? globalPos : at);
    if (OnEndDock) {
        // OnEndDock gets site-relative coordinates when docked and global ones when floating.
        const QPoint local = site ? site->mapFromGlobal(at) : at;
        OnEndDock(this, site, local.x(), local.y());
    }
}

// ------------------------------------------------------------------ nested datasets

TXCustomDBGrid* TXCustomDBGrid::CreateNestedGrid()
{
    return new TXDBGrid;
}

QList<TXCustomDBGrid*> TXCustomDBGrid::NestedGrids() const
{
    QList<TXCustomDBGrid*> out;
    // Views whose grid has already been destroyed are skipped.
    for (const auto& v : m_nestedViews)
        if (v->grid)
            out << v->grid.data();
    return out;
}

void TXCustomDBGrid::FreeNestedGrids()
{
    m_nestedViews.clear();
}

void TXCustomDBGrid::ShowNestedDataSet(TXColumn* column, int x, int y)
{
    db::TField* field = column ? column->Field() : nullptr;
    // Only a column whose field is of type ftDataSet with a nested dataset opens a view.
    db::TDataSet* nested = field && field->DataType() == db::ftDataSet ? field->NestedDataSet() : nullptr;
    if (!nested)
        return;
    for (const auto& v : m_nestedViews) {
        // An existing view of the same dataset is brought forward if its grid and window still
        // exist and the grid is enabled. Otherwise a new view is added beside it.
        if (v->dataSet == nested && v->grid && v->window && v->grid->isEnabled()) {
            v->window->show();
            v->window->raise();
            v->grid->setFocus();
            return;
        }
    }
    auto view = std::make_unique<NestedView>();
    view->dataSet = nested;
    view->source = std::make_unique<db::TDataSource>(nested);
    if (nested->Active())
        nested->CheckBrowseMode();
    // The tool window is a child of this grid, so it is destroyed along with the grid.
    auto* window = new QWidget(this, Qt::Tool);
    window->setObjectName(objectName() + QStringLiteral("Nested"));
    window->setWindowTitle(field->DisplayName());
    view->window = window;
    TXCustomDBGrid* grid = CreateNestedGrid();
    view->grid = grid;
    // If setup throws, the view is released and the exception passes on, so the view never enters
    // m_nestedViews.
    try {
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(grid);
        // The nested grid inherits this grid's options except title buttons and automatic marker
        // toggling.
        grid->SetOptions(m_options & ~TXDBGridOptions(dgTitleButtons | dgMarkerAutoToggle));
        grid->SetFixedStyle(m_fixedStyle);
        grid->SetFocusRect(m_focusRect);
        grid->SetEditorColor(m_editorColor);
        grid->SetStripeColor(m_stripeColor);
        grid->SetResizeOptions(m_resizeOptions);
        grid->SetImeMode(m_imeMode);
        grid->SetImeName(m_imeName);
        grid->setFont(font());
        grid->setPalette(palette());
        grid->setEnabled(isEnabled());
        grid->setCursor(cursor());
        grid->SetFillerIndex(-1);
        grid->SetDragKind(dkDock);
        // The popup menu comes from the nearest grid with one, starting with this grid and going
        // up through its parents.
        for (QWidget* p = this; p; p = p->parentWidget())
            if (auto* g = qobject_cast<TXCustomDBGrid*>(p); g && g->PopupMenu()) {
                grid->SetPopupMenu(g->PopupMenu());
                break;
            }
        grid->SetDataSource(view->source.get());
        // The first column starts expanded when the grid has any columns.
        if (grid->Columns()->Count() > 0)
            grid->Columns()->Items(0)->SetExpanded(true);
    } catch (...) {
        view.reset();
        throw;
    }
    // A quarter of the screen high; as wide as its columns up to half the screen, else a quarter.
    QScreen* screen = this->screen();
    // Without a screen, a 1024x768 area is assumed.
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // Each visible column adds its width plus 1. For example, an indicator of 12 and columns of 64
    // and 100 give 12+65+101=178; a 16-pixel scroll bar plus 4 makes 198, which is kept when it is
    // under half the screen width.
    int columnsWidth = grid->IndicatorOffset() ? grid->ColWidths(0) : 0;
    for (TXColumn* c : grid->VisibleColumns())
        columnsWidth += c->Width() + 1;
    columnsWidth += grid->verticalScrollBar()->sizeHint().width() + 4;
    const int width = columnsWidth < avail.width() / 2 ? columnsWidth : avail.width() / 4;
    window->resize(width, avail.height() / 4);
    QPoint at(x, y);
    // A negative coordinate places the window at the bottom-right corner of the current cell, in
    // global coordinates.
    if (x < 0 || y < 0)
        at = viewport()->mapToGlobal(CellRect(Col(), Row()).bottomRight());
    window->move(at);
    window->show();
    grid->setFocus();
    m_nestedViews.push_back(std::move(view));
}

// ------------------------------------------------------------------ flat scroll bars

bool TXCustomDBGrid::FlatScrollBars() const
{
    // The flat look applies only when themes are off, WinXPMode is off and the layout is
    // left-to-right.
    return !tk::ThemesEnabled() && !m_scrollProp->WinXPMode() && layoutDirection() == Qt::LeftToRight;
}

void TXCustomDBGrid::UpdateScrollBarLook()
{
    if (!m_scrollProp)
        return;
    // The style is created once. It checks FlatScrollBars() on every paint, so later calls only
    // need a repaint.
    if (!m_scrollStyle) {
        auto* style = new TXFlatScrollStyle(this);
        style->setParent(this);
        m_scrollStyle = style;
        for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()}) {
            bar->setStyle(style);
            // Hover events are required for State_MouseOver to reach the style and light the part
            // under the mouse.
            bar->setAttribute(Qt::WA_Hover, true);
        }
    }
    verticalScrollBar()->update();
    horizontalScrollBar()->update();
    // The editor's lists take the same look.
    if (auto* editor = qobject_cast<TXInplaceEditList*>(InplaceEditor()))
        if (TXPopupListBox* list = editor->ActiveList())
            list->verticalScrollBar()->setStyle(static_cast<QStyle*>(m_scrollStyle));
}

} // namespace xdb
