// The string grid in drag and drop: the drop target on its viewport, the drops of text, rich
// text, files and columns, and the drag of cells or a column.
#include "platform/app/EventGuard.h"
#include "grid/ZodUvuz.h"
#include "core/UserFile.h"
#include "platform/app/KnownError.h"
#include "grid/ZodUvuzRichEdit.h"

#include "grid/GridHelpers.h"
#include "grid/GridUtils.h"
#include "grid/exchange/DragData.h"
#include "grid/exchange/TextBlock.h"
#include "spreadsheet/XLSUtils.h"

#include <QApplication>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <algorithm>
#include <set>
#include <utility>

namespace grid {

using namespace exchange;

// The grid whose drag is running (QDropEvent::source() needs a real drag loop).
static QPointer<TZedEzeravIvur> g_dragSource;

// What a grid of this program stored of the text a grid of this program drags: the source of a
// move takes away exactly those cells (another program is answered a copy unless all arrived).
struct TDropReport {
    bool valid = false;
    bool move = false;                      // the drop was a move (no Ctrl)
    bool whole = false;                     // every field that holds something was stored
    QPointer<TZedEzeravIvur> target;
    std::vector<QPoint> fields;             // (field, line) of the dragged text that were stored
    std::vector<QPoint> cells;              // where they were stored (real column, row)
};
static TDropReport g_dropReport;

// Reads the drag events of a grid's viewport.
class TGridDropTarget : public platform::TGuardedEvents<QObject> {
public:
    explicit TGridDropTarget(TZedEzeravIvur* grid) : TGuardedEvents(grid), m_grid(grid) {}
    bool AcceptText = true;
    bool AcceptFiles = true;
    bool AcceptColumns = false;

protected:
    bool GuardedEventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            const TEnumFormats formats(e->mimeData());
            if (event->type() == QEvent::DragEnter)
                m_accepted = accepts(formats);
            bool allow = m_accepted;
            const QPoint pt = e->position().toPoint();
            // The drag events also drive the grid's scrolling near its edges.
            const QPoint client = m_grid->viewport()->mapTo(m_grid, pt);
            m_grid->DragOverScroll(client.x(), client.y(), false);
            if (allow)
                m_grid->DragMouseMove(pt, allow, formats.HasGridColumn());
            else
                m_grid->HideDropMarkers();
            if (allow) {
                // Another program learns whether its drag was a move from what the target says
                // while the pointer moves: a text that would land only in part here is a copy.
                Qt::DropAction action = effect(e, formats);
                if (action == Qt::MoveAction && !formats.HasGridColumn() && AcceptText
                    && (takesRTF(formats) ? m_grid->rtfDropTarget(pt).x() < 0
                                          : formats.HasText() && !m_grid->DropWouldLandWhole(pt, formats.GetText())))
                    action = Qt::CopyAction;
                e->setDropAction(action);
                e->accept();
            } else if (event->type() == QEvent::DragEnter && m_accepted) {
                // Entering over a spot where nothing may land (below the last row, say): the drag
                // is still taken in, or no move of it would reach the grid again; the move that
                // follows at once refuses this spot, and every later one is judged where it is.
                e->setDropAction(Qt::IgnoreAction);
                e->accept();
            } else {
                e->ignore();
            }
            return true;
        }
        case QEvent::DragLeave:
            m_grid->DragOverScroll(0, 0, true);
            m_grid->HideDropMarkers();
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            const TEnumFormats formats(e->mimeData());
            bool done = false;
            bool whole = true;   // everything the drop carried was stored
            if (accepts(formats)) {
                const QPoint pt = e->position().toPoint();
                if (formats.HasGridColumn()) {
                    m_grid->DropColumn(pt, formats.GetInteger());
                    done = true;
                } else if (takesRTF(formats) && AcceptText) {
                    m_grid->m_lastDropCells.clear();
                    done = m_grid->DropRTF(pt, formats.GetRTF());
                    // One cell's text, stored whole or not at all.
                    if (g_dragSource) {
                        g_dropReport.valid = true;
                        g_dropReport.move = done && effect(e, formats) == Qt::MoveAction;
                        g_dropReport.whole = done;
                        g_dropReport.target = m_grid;
                        g_dropReport.fields = done ? std::vector<QPoint>{QPoint(0, 0)} : std::vector<QPoint>();
                        g_dropReport.cells = done ? m_grid->m_lastDropCells : std::vector<QPoint>();
                    }
                } else if (formats.HasText() && AcceptText) {
                    done = m_grid->DropText(pt, formats.GetText());
                    whole = m_grid->m_lastDropWhole;
                    if (g_dragSource) {
                        g_dropReport.valid = true;
                        g_dropReport.move = done && effect(e, formats) == Qt::MoveAction;
                        g_dropReport.whole = done && whole;
                        g_dropReport.target = m_grid;
                        g_dropReport.fields = done ? m_grid->m_pastedFields : std::vector<QPoint>();
                        g_dropReport.cells = done ? m_grid->m_lastDropCells : std::vector<QPoint>();
                    }
                }
                QStringList files;
                if (formats.GetFileNames(files) && AcceptFiles) {
                    // A file that cannot be loaded is told to the user here: the drop is the
                    // grid's own entry point, and the host need not catch what its handlers raise.
                    bool loaded = false;
                    platform::RunGuarded([&] { loaded = m_grid->DropFiles(pt, files); });
                    done = loaded || done;
                }
            }
            m_grid->DragOverScroll(0, 0, true);
            m_grid->HideDropMarkers();
            // A refused drop, or one that took nothing, tells the source so: it keeps its cells.
            // One that took only part is answered as a copy: the source keeps all of it.
            if (done) {
                e->setDropAction(whole ? effect(e, formats) : Qt::CopyAction);
                e->accept();
            } else {
                e->setDropAction(Qt::IgnoreAction);
                e->ignore();
            }
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    // Rich text is taken for one cell only: beside a text form of several fields (a block of
    // cells) the text form is dropped, so that every field arrives.
    bool takesRTF(const TEnumFormats& f) const
    {
        return f.HasRTF() && DropRTFEnabled() && (!f.HasText() || TZedEzeravIvur::singleField(f.GetText()));
    }
    bool accepts(const TEnumFormats& f) const
    {
        return (f.HasText() && AcceptText) || (f.HasFiles() && AcceptFiles)
               || (f.HasRTF() && DropRTFEnabled() && AcceptText) || (f.HasGridColumn() && AcceptColumns)
               || (f.HasGridColumn() && AcceptText);   // a column drag also announces text
    }
    static Qt::DropAction effect(const QDropEvent* e, const TEnumFormats& f)
    {
        if (f.HasFiles() || (e->modifiers() & Qt::ControlModifier))
            return Qt::CopyAction;   // no file manager deletes a dropped file
        return (e->possibleActions() & Qt::MoveAction) ? Qt::MoveAction : Qt::CopyAction;
    }
    TZedEzeravIvur* m_grid;
    bool m_accepted = false;
};

// ------------------------------------------------------------------ settings

void TDragDropSettings::SetOleDropTarget(bool value)
{
    OleDropTarget = value;
    if (auto* g = qobject_cast<TZedEzeravIvur*>(Grid()); g && !GridDesigning())
        g->RegisterDropTarget(value);
}

void TDragDropSettings::SetOleDropRTF(bool value)
{
    OleDropRTF = value;
    SetDropRTFEnabled(value);
}

void TZedEzeravIvur::RegisterDropTarget(bool on)
{
    if (on && !m_dropTarget) {
        m_dropTarget = new TGridDropTarget(this);
        viewport()->installEventFilter(m_dropTarget);
    } else if (!on && m_dropTarget) {
        viewport()->removeEventFilter(m_dropTarget);
        delete m_dropTarget;
        m_dropTarget = nullptr;
    }
    if (m_dropTarget) {
        m_dropTarget->AcceptText = DragDropSettings()->OleAcceptText;
        m_dropTarget->AcceptFiles = DragDropSettings()->OleAcceptFiles;
    }
    viewport()->setAcceptDrops(on);
}

// ------------------------------------------------------------------ target

void TZedEzeravIvur::DragMouseMove(QPoint pt, bool& allow, bool columnDrag)
{
    const tk::TGridCoord cell = MouseCoord(pt.x(), pt.y());
    allow = cell.X >= 0 && cell.Y >= 0;
    if (allow) {
        if (!columnDrag && cell.Y < FixedRows() && !(RowCount() == 1 && FixedRowAlways()))
            allow = false;
        if (columnDrag && (cell.Y >= FixedRows() || cell.X < FixedCols()))
            allow = false;
    }
    if (allow && OnOleDragOver)
        OnOleDragOver(this, cell.Y, cell.X, allow);
    HideDropMarkers();
    if (!allow)
        return;
    auto place = [this](TArrowWindow* arrow, QPoint viewportPoint) {
        if (!arrow)
            return;
        QWidget* parent = arrow->parentWidget();
        const QPoint global = viewport()->mapToGlobal(viewportPoint);
        arrow->move(parent ? parent->mapFromGlobal(global) : global);
        arrow->show();
        arrow->raise();
    };
    if (columnDrag) {
        // A pair at the column's left edge: above the cell pointing down, below it pointing up.
        const QRect r = CellRect(cell.X, cell.Y);
        place(ArrowWindow(1), QPoint(r.left(), r.top() - 8));
        place(ArrowWindow(0), QPoint(r.left(), r.bottom()));
    } else {
        int row = cell.Y;
        if (row == 0 && FixedRowAlways())
            row = 1;
        const int col = DragDropSettings()->OleEntireRows ? FixedCols() : cell.X;
        const QRect r = CellRect(col, row);
        place(ArrowWindow(2), QPoint(r.left() - 10, r.top()));
    }
}

void TZedEzeravIvur::HideDropMarkers()
{
    for (int d = 0; d < 4; ++d)
        if (TArrowWindow* a = ArrowWindow(d))
            a->hide();
}

bool TZedEzeravIvur::DropText(QPoint pt, const QString& text)
{
    const tk::TGridCoord cell = MouseCoord(pt.x(), pt.y());
    int col = cell.X, row = cell.Y;
    if (col < 0 || row < 0)
        return false;
    int cols = 0, breaks = 0;
    GetTextDimensions(text, cols, breaks);
    const bool rowSelect = (GridOptions() & tk::goRowSelect) != 0;
    TDragDropSettings* dd = DragDropSettings();
    if (rowSelect)
        col = dd->OleEntireRows ? 0 : FixedCols();
    bool allow = true;
    if (OnOleDrop)
        OnOleDrop(this, row, col, text, allow);
    if (!allow)
        return false;
    m_lastDropWhole = false;
    m_lastDropCells.clear();
    const bool fromHere = g_dragSource == this;
    tk::TGridRect& src = m_dragSourceRect;
    // A drop inside the dragged block does nothing.
    if (fromHere && col >= src.Left && col <= src.Right && row >= src.Top && row <= src.Bottom)
        return false;
    if (row == 0 && FixedRowAlways() && RowCount() == 1)
        row = 1;
    // A grid that takes no paste takes no drop either: no rows are made for it.
    if (!pasteAllowed())
        return false;
    const tk::TGridRect srcBefore = src;
    const std::vector<int> dragRowsBefore = m_dragRows;
    if (dd->OleInsertRows) {
        const int top = TopRow();
        InsertRows(row, breaks + 1);
        // The dragged rows moved down when the new rows went in at or above them.
        if (fromHere && row <= src.Top) {
            src.Top += breaks + 1;
            src.Bottom += breaks + 1;
        }
        if (fromHere)
            for (int& r : m_dragRows)
                if (r >= row)
                    r += breaks + 1;
        SetTopRow(std::min(top > FixedRows() ? top + 1 : top, std::max(FixedRows(), RowCount() - 1)));
    }
    m_lastDropRect = tk::TGridRect{std::max(col, FixedCols()), row, std::max(col, FixedCols()) + cols - 1, row + breaks};
    if (rowSelect)
        m_lastDropRect.Right -= FixedCols() - 1;
    const int pasted = PasteTextAt(col, row, text);
    if (pasted <= 0 || m_pastedCells == 0) {
        // Nothing landed (every cell refused): the rows made for it go again.
        if (dd->OleInsertRows) {
            RemoveRows(row, breaks + 1);
            src = srcBefore;
            m_dragRows = dragRowsBefore;
        }
        return false;
    }
    // Which fields were stored, and where: a move takes away exactly these at its source, and
    // one that lost a field that holds something is only a copy.
    {
        const TextBlock block = ParseTextBlock(text);
        std::set<std::pair<int, int>> stored;
        for (const QPoint& f : m_pastedFields) {
            stored.emplace(f.x(), f.y());
            m_lastDropCells.emplace_back(RealColIndex(col + f.x()), row + f.y());
        }
        m_lastDropWhole = true;
        for (size_t li = 0; li < block.Lines.size() && m_lastDropWhole; ++li)
            for (qsizetype fj = 0; fj < block.Lines[li].size(); ++fj)
                if (!block.Lines[li][fj].isEmpty() && !stored.count({int(fj), int(li)})) {
                    m_lastDropWhole = false;
                    break;
                }
    }
    SetSelection(m_lastDropRect);
    m_dropHappened = true;
    if (OnOleDropped)
        OnOleDropped(this, m_lastDropRect);
    return true;
}

bool TZedEzeravIvur::DropWouldLandWhole(QPoint pt, const QString& text)
{
    const tk::TGridCoord cell = MouseCoord(pt.x(), pt.y());
    if (cell.X < 0 || cell.Y < 0 || !pasteAllowed())
        return false;
    int col = cell.X, row = cell.Y;
    TDragDropSettings* dd = DragDropSettings();
    if ((GridOptions() & tk::goRowSelect) != 0)
        col = dd->OleEntireRows ? 0 : FixedCols();
    if (row == 0 && FixedRowAlways() && RowCount() == 1)
        row = 1;
    TNavigation* nav = Navigation();
    const bool always = nav->AllowClipboardAlways;
    const int footer = LastRowIsFooter() ? 1 : 0;
    const TextBlock block = ParseTextBlock(text);
    std::vector<QPoint> taken;
    for (size_t li = 0; li < block.Lines.size(); ++li) {
        const int r = row + int(li);
        // Rows a drop inserts, or that the paste grows, are new: their cells are asked of the row
        // the drop starts at.
        const bool newRow = dd->OleInsertRows || r >= RowCount() - footer;
        if (!dd->OleInsertRows && r >= RowCount() - footer && !nav->AllowClipboardRowGrow)
            return false;
        for (qsizetype fj = 0; fj < block.Lines[li].size(); ++fj) {
            if (block.Lines[li][fj].isEmpty())
                continue;
            const int c = col + int(fj);
            if (c >= ColCount() && !nav->AllowClipboardColGrow)
                return false;
            if (!always && c < ColCount() && !cellEditable(RealColIndex(c), newRow ? std::min(row, RowCount() - 1) : r))
                return false;
            // A header or summary row takes no field, nor does a range take two.
            if (!newRow && c < ColCount() && (!recordRow(r) || pasteCell(c, r, taken).x() < 0))
                return false;
        }
    }
    return true;
}

QPoint TZedEzeravIvur::rtfDropTarget(QPoint pt)
{
    const tk::TGridCoord cell = MouseCoord(pt.x(), pt.y());
    if (cell.X < 0 || cell.Y < 0 || cell.X >= ColCount() || cell.Y >= RowCount() || !pasteAllowed())
        return QPoint(-1, -1);
    // The text drop's rule: no header or summary row, no cell that cannot be edited.
    return fieldTarget(RealColIndex(cell.X), cell.Y, {});
}

bool TZedEzeravIvur::DropRTF(QPoint pt, const QString& rtf)
{
    const tk::TGridCoord cell = MouseCoord(pt.x(), pt.y());
    const QPoint target = rtfDropTarget(pt);
    if (target.x() < 0)
        return false;
    bool allow = true;
    if (OnOleDrop)
        OnOleDrop(this, cell.Y, cell.X, rtf, allow);
    if (!allow)
        return false;
    SetCellText(target.x(), target.y(), rtf);
    m_lastDropCells.assign(1, target);
    return true;
}

void TZedEzeravIvur::DropColumn(QPoint pt, int column)
{
    const tk::TGridCoord cell = MouseCoord(pt.x(), pt.y());
    if (OnOleDropCol)
        OnOleDropCol(this, cell.Y, cell.X, column);
}

namespace {
// The cause told in German beside a dropped file the loaders refused.
QString droppedFileProblem(const std::exception& error)
{
    // The workbook reader says what it met in English (and may lead with the record it read,
    // ended by a carriage return); the user is told the cause in German.
    // The box names the file already („name“): the cause does not name it again.
    if (dynamic_cast<const xls::EXLSFileChanged*>(&error))
        return QStringLiteral("Die Datei wurde während des Lesens von einem anderen Programm verändert. "
                              "Bitte versuchen Sie es erneut, wenn die Datei fertig gespeichert ist.");
    if (const auto* damaged = dynamic_cast<const xls::EXLSDamaged*>(&error))
        return xls::EXLSDamaged(QString(), damaged->What()).message();
    if (const auto* xlsError = dynamic_cast<const xls::EXLSError*>(&error)) {
        const QString m = xlsError->message();
        auto has = [&m](const char* text) { return m.contains(QLatin1String(text), Qt::CaseInsensitive); };
        if (has("encrypt") || has("password") || has("FILEPASS"))
            return QStringLiteral("Die Arbeitsmappe ist verschlüsselt und kann nicht gelesen werden.");
        if (has("not an Excel workbook"))
            return QStringLiteral("Die Datei ist keine Excel-Arbeitsmappe.");
        if (has("Can not open"))
            return QStringLiteral("Die Datei kann nicht geöffnet werden.");
        return QStringLiteral("Die Datei ist beschädigt oder keine lesbare Excel-Arbeitsmappe.");
    }
    const QString m = QString::fromUtf8(error.what());
    if (m.startsWith(QLatin1String("Cannot open file ")))
        return QStringLiteral("Die Datei kann nicht geöffnet werden.");
    return m;
}
} // namespace

bool TZedEzeravIvur::DropFiles(QPoint pt, const QStringList& files)
{
    if (files.size() != 1)
        return false;   // only a single file is handled
    const QString& file = files.front();
    const tk::TGridCoord cell = MouseCoord(pt.x(), pt.y());
    bool allow = true;
    if (OnOleDropFile)
        OnOleDropFile(this, cell.Y, cell.X, file, allow);
    if (!allow)
        return false;
    // The kind is sought in the file's name, not in its folders.
    const QString name = file.section(QLatin1Char('/'), -1).toUpper();
    const bool csv = name.contains(QLatin1String(".CSV"));
    const bool xls = !csv && name.contains(QLatin1String(".XLS"));
    if (!csv && !xls)
        return false;
    if (OnOleDrop)
        OnOleDrop(this, -1, -1, file, allow);
    if (!allow)
        return false;
    const QString cannotLoad =
        QStringLiteral("Die Datei „%1“ konnte nicht geladen werden.").arg(file.section(QLatin1Char('/'), -1));
    // A folder or a named pipe is said as such (the loaders only say they cannot open it).
    if (const QString problem = core::UserFileProblem(file); !problem.isEmpty())
        throw platform::EKnownError(cannotLoad, problem);
    try {
        if (csv)
            LoadFromCSV(file);
        else
            LoadFromXLS(file);
    } catch (const std::exception& e) {
        throw platform::EKnownError(cannotLoad, droppedFileProblem(e));
    }
    return true;
}


// ------------------------------------------------------------------ source

TZedEzeravIvur::TDragExecutor& TZedEzeravIvur::DragExecutor()
{
    static TDragExecutor executor = [](QMimeData* data, Qt::DropActions allowed, TZedEzeravIvur* source,
                                       const QPixmap& pixmap, QPoint hotSpot) {
        auto* drag = new QDrag(source);
        drag->setMimeData(data);
        if (!pixmap.isNull()) {
            drag->setPixmap(pixmap);
            drag->setHotSpot(hotSpot);
        }
        return drag->exec(allowed, Qt::MoveAction);
    };
    return executor;
}

tk::TGridRect TZedEzeravIvur::dragArea(std::vector<int>& rows)
{
    tk::TGridRect sel = Selection();
    const bool rowSelect = (GridOptions() & tk::goRowSelect) != 0;
    if (rowSelect && DragDropSettings()->OleEntireRows) {
        sel.Left = 0;
        sel.Right = ColCount() - 1;
    }
    rows.clear();
    TMouseActions* ma = MouseActions();
    if (ma->DisjunctRowSelect()) {
        for (int r = FixedRows(); r < RowCount(); ++r)
            if (RowSelected(ma->RowSelectPersistent ? RealRowIndex(r) : r))
                rows.push_back(r);
    } else {
        for (int r = sel.Top; r <= sel.Bottom; ++r)
            rows.push_back(r);
    }
    return sel;
}

QString TZedEzeravIvur::SelectionToDragText() { return dragText(nullptr); }

QString TZedEzeravIvur::dragText(std::vector<std::vector<QPoint>>* origins)
{
    std::vector<int> rows;
    const tk::TGridRect sel = dragArea(rows);
    const int realLeft = RealColIndex(sel.Left), realRight = RealColIndex(sel.Right);
    if (origins)
        origins->assign(rows.size(), std::vector<QPoint>());
    std::vector<QPoint> ranges;   // the base cells of the ranges carried
    QString out;
    for (size_t i = 0; i < rows.size(); ++i) {
        const bool record = recordRow(rows[i]);
        for (int c = sel.Left; c <= sel.Right; ++c) {
            if (c > sel.Left)
                out += QLatin1Char('\t');
            const int rc = RealColIndex(c);
            // A range goes as it is seen: its text once, in its first cell dragged. Its other
            // cells' hidden texts stay; a move takes the text away only when the range's base
            // cell is one of the dragged cells (else it is another record's).
            QPoint from(rc, rows[i]);
            QPoint origin(rc, int(i));
            if (IsMergedCell(rc, rows[i])) {
                const QPoint base = BaseCell(rc, rows[i]);
                const bool first = std::find(ranges.begin(), ranges.end(), base) == ranges.end();
                const auto baseLine = std::find(rows.begin(), rows.end(), base.y());
                from = first ? base : QPoint(-1, -1);
                origin = first && baseLine != rows.end() && base.x() >= realLeft && base.x() <= realRight
                             ? QPoint(base.x(), int(baseLine - rows.begin()))
                             : QPoint(-1, -1);
                if (first)
                    ranges.push_back(base);
            }
            // A header or summary row's text is carried as seen, but it is the tree's, not moved.
            if (!record || (from.x() >= 0 && !recordRow(from.y())))
                origin = QPoint(-1, -1);
            if (origins)
                (*origins)[i].push_back(origin);
            if (from.x() < 0)
                continue;
            // A rich-text cell is offered as its plain text (the rich text travels on its own); a
            // wide cell's packed text goes as it is: its characters are bytes, not markup.
            const QString& stored = Cells(from.x(), from.y());
            const bool rich = !IsPackedWideText(stored) && stored.contains(QLatin1String("{\\"));
            out += CopyField(rich ? RichCellPlainText(stored) : stored, true);
        }
        if (rows[i] != sel.Bottom)
            out += QLatin1String("\r\n");
    }
    return out;
}

bool TZedEzeravIvur::StartOleDrag(int col, int row, bool* refused)
{
    bool allow = true;
    const int realCol = RealColIndex(col);
    if (OnOleDrag)
        OnOleDrag(this, row, realCol, Cells(realCol, row), allow);
    if (refused)
        *refused = !allow;
    if (!allow)
        return false;
    if (OnOleDragStart)
        OnOleDragStart(this, row, realCol);
    TDragDropSettings* dd = DragDropSettings();
    g_dragSource = this;
    const Qt::DropActions allowed = Qt::CopyAction | Qt::MoveAction;
    if (row < FixedRows() && col >= 0 && col < ColCount() && dd->OleColumnDragDrop) {
        // The header cell rides along, its bottom-left corner at the pointer.
        QPixmap pixmap;
        QPoint hot;
        if (TPopupButton* button = PopupButton()) {
            button->SetCaption(Cells(realCol, row));
            button->resize(ColWidths(col), RowHeights(0));
            pixmap = button->grab();
            hot = QPoint(0, pixmap.height() - 1);
        }
        const Qt::DropAction effect = DragExecutor()(MakeColumnDragData(realCol), allowed, this, pixmap, hot);
        g_dragSource = nullptr;
        if (effect != Qt::IgnoreAction && OnOleDragStop)
            OnOleDragStop(this, int(effect));
        return effect != Qt::IgnoreAction;
    }
    m_dragSourceRect = Selection();
    m_dropHappened = false;
    dragArea(m_dragRows);
    const QString text = dragText(&m_dragOrigins);
    g_dropReport = TDropReport();
    // The rich-text form is an 8-bit block read up to its first NUL: a wide cell's packed text,
    // NUL characters in it, is not offered so, and the target takes the whole text form. A
    // range's cell offers the range's text.
    const QPoint pressedCell = IsMergedCell(realCol, row) ? BaseCell(realCol, row) : QPoint(realCol, row);
    const QString& pressed = Cells(pressedCell.x(), pressedCell.y());
    // Rich text goes with a drag of one cell (or one range) only, and only when the cell holds
    // it: a block of cells goes by its text form, every field in it.
    const QString rtf = IsPackedWideText(pressed) || !pressed.contains(QLatin1String("{\\"))
                                || !blockIsOneCell(m_dragSourceRect) || !singleField(text)
                            ? QString()
                            : pressed;
    const Qt::DropAction effect = DragExecutor()(MakeTextDragData(text, rtf), allowed, this, QPixmap(), QPoint());
    g_dragSource = nullptr;
    const TDropReport report = std::exchange(g_dropReport, TDropReport());
    if (effect == Qt::IgnoreAction)
        return false;   // cancelled, or nothing was stored: the source stays as it was
    const tk::TGridRect src = m_dragSourceRect;
    const bool rowSelect = (GridOptions() & tk::goRowSelect) != 0;
    // The whole text went when the target is another program that answered a move, or a grid of
    // this program that stored every field of it.
    const bool allMoved = report.valid ? report.move && report.whole : effect == Qt::MoveAction;
    if (report.valid ? report.move : effect == Qt::MoveAction) {
        if (allMoved && dd->OleRemoveRows && rowSelect) {
            RemoveRows(src.Top, src.Bottom - src.Top + 1);
        } else if (!dd->OleCopyAlways) {
            // A move is a copy and the deletion of what arrived: the cells whose fields the
            // target stored are cleared (all of them for another program that answered a move),
            // but none the drop itself just filled in this grid.
            std::set<std::pair<int, int>> filled;
            if (report.valid && report.target == this)
                for (const QPoint& cell : report.cells) {
                    const QPoint stored = IsMergedCell(cell.x(), cell.y()) ? BaseCell(cell.x(), cell.y()) : cell;
                    filled.emplace(stored.x(), stored.y());
                }
            // Only the cells whose texts the drag carried: never a share of a range whose text
            // another cell carried, a range's base outside the dragged cells, or a header row.
            auto clear = [&](int line, int field) {
                if (line < 0 || size_t(line) >= m_dragOrigins.size() || field < 0
                    || size_t(field) >= m_dragOrigins[size_t(line)].size())
                    return;
                const QPoint origin = m_dragOrigins[size_t(line)][size_t(field)];
                if (origin.x() < 0 || size_t(origin.y()) >= m_dragRows.size())
                    return;
                const int r = m_dragRows[size_t(origin.y())];
                if (!recordRow(r) || filled.count({origin.x(), r}))
                    return;
                SetCellText(origin.x(), r, QString());
            };
            if (report.valid) {
                for (const QPoint& f : report.fields)
                    clear(f.y(), f.x());
            } else {
                for (size_t line = 0; line < m_dragOrigins.size(); ++line)
                    for (size_t field = 0; field < m_dragOrigins[line].size(); ++field)
                        clear(int(line), int(field));
            }
            CellsChanged(QRect(QPoint(RealColIndex(src.Left), src.Top), QPoint(RealColIndex(src.Right), src.Bottom)));
        }
    }
    if (OnOleDragStop)
        OnOleDragStop(this, int(effect));
    return true;
}

} // namespace grid
