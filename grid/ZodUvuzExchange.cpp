// The string grid's bulk transfers: text blocks through the clipboard, CSV and workbook files and
// the grid text stream.
#include "grid/ZodUvuz.h"
#include "core/UserFile.h"
#include "platform/app/KnownError.h"
#include "grid/ZodUvuzRichEdit.h"

#include "core/DelimitedRecords.h"
#include "core/TextFile.h"
#include "grid/GridStartup.h"
#include "grid/GridUtils.h"
#include "platform/grid/WinCompat.h"
#include "grid/exchange/TextBlock.h"
#include "grid/exchange/WorkbookText.h"
#include "grid/minihtml/MiniHTML.h"
#include "grid/richtext/RichText.h"
#include "spreadsheet/XLSBook.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringDecoder>
#include <QTextDocument>
#include <QTime>
#include <algorithm>
#include <charconv>
#include <cmath>

namespace grid {

using namespace exchange;

namespace {

const QString kTextMime = QStringLiteral("text/plain");
const QString kRTFMime = QStringLiteral("text/rtf");

// Restores a value when the scope ends, whichever way it ends.
template <class T>
class Restorer {
public:
    explicit Restorer(T& ref) : m_ref(ref), m_saved(ref) {}
    ~Restorer() { m_ref = m_saved; }
    Restorer(const Restorer&) = delete;
    Restorer& operator=(const Restorer&) = delete;
private:
    T& m_ref;
    T m_saved;
};

class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// The first two records of a CSV text read with a candidate delimiter; what a quote that never
// closes leaves unread stays empty.
std::pair<QString, QString> firstTwoRecords(const QString& text, QChar candidate)
{
    core::TDelimitedRecordReader reader(candidate, core::TDelimitedRecordReader::WholeText(text));
    std::pair<QString, QString> lines;
    QStringView record;
    try {
        if (reader.Next(record)) {
            lines.first = record.toString();
            if (reader.Next(record))
                lines.second = record.toString();
        }
    } catch (const core::EUnclosedQuote&) {
    }
    return lines;
}

// What a change of many cells replaced, so that a failure before its end (a handler that raises
// at the last cell, memory running out) leaves the grid as it was: its size, the texts of the
// cells written and of the cells a smaller size drops. Undone when the scope is left by an
// exception.
// A rollback made while another one of the same grid lives (a paste inside a paste and fill)
// keeps what it records in the outer one, which undoes both.
class TCellsRollback {
public:
    explicit TCellsRollback(TZedEzeravIvur& grid)
        : m_grid(grid), m_cols(grid.ColCount()), m_rows(grid.RowCount()), m_exceptions(std::uncaught_exceptions())
    {
        for (TCellsRollback* r : Active())
            if (&r->m_grid == &grid) {
                m_outer = r;
                break;
            }
        Active().push_back(this);
    }
    ~TCellsRollback()
    {
        Active().erase(std::find(Active().begin(), Active().end(), this));
        if (m_outer || std::uncaught_exceptions() <= m_exceptions)
            return;
        try {
            m_grid.SetColCount(m_cols);
            m_grid.SetRowCount(m_rows);
            for (auto it = m_texts.rbegin(); it != m_texts.rend(); ++it)
                m_grid.SetCells(it->col, it->row, it->text);
            for (auto it = m_widths.rbegin(); it != m_widths.rend(); ++it)
                m_grid.SetColWidths(it->first, it->second);
            m_grid.InvalidateGrid();
        } catch (...) {
            // (Nothing more can be done while the first failure passes on.)
        }
    }
    TCellsRollback(const TCellsRollback&) = delete;
    TCellsRollback& operator=(const TCellsRollback&) = delete;

    // Sets the grid's size, keeping first what a smaller one drops.
    void Resize(int cols, int rows)
    {
        TCellsRollback& keep = Outermost();
        const int oldCols = m_grid.ColCount(), oldRows = m_grid.RowCount();
        for (int r = 0; r < std::min(oldRows, keep.m_rows); ++r)
            for (int c = (r < rows ? cols : 0); c < std::min(oldCols, keep.m_cols); ++c)
                if (!m_grid.Cells(c, r).isEmpty())
                    keep.m_texts.push_back({c, r, m_grid.Cells(c, r)});
        if (cols != oldCols)
            m_grid.SetColCount(cols);
        if (rows != oldRows)
            m_grid.SetRowCount(rows);
    }
    // Before the cell (a real column) is written.
    void Keep(int col, int row)
    {
        TCellsRollback& keep = Outermost();
        if (col < keep.m_cols && row < keep.m_rows && col >= 0 && row >= 0 && col < m_grid.ColCount() && row < m_grid.RowCount())
            keep.m_texts.push_back({col, row, m_grid.Cells(col, row)});
    }

    // Before a column's width changes.
    void KeepWidth(int col)
    {
        TCellsRollback& keep = Outermost();
        if (col >= 0 && col < keep.m_cols && col < m_grid.ColCount())
            keep.m_widths.emplace_back(col, m_grid.ColWidths(col));
    }

private:
    static std::vector<TCellsRollback*>& Active()
    {
        static std::vector<TCellsRollback*> active;   // the window's thread's
        return active;
    }
    TCellsRollback& Outermost()
    {
        TCellsRollback* r = this;
        while (r->m_outer)
            r = r->m_outer;
        return *r;
    }
    TCellsRollback* m_outer = nullptr;
    struct TKept {
        int col, row;
        QString text;
    };
    TZedEzeravIvur& m_grid;
    int m_cols, m_rows;
    int m_exceptions;
    std::vector<TKept> m_texts;
    std::vector<std::pair<int, int>> m_widths;
};

// The real lines of a pasted block: a last empty line after a final line break is not one.
int realLines(const TextBlock& block)
{
    int n = int(block.Lines.size());
    if (n > 1 && block.Lines.back().size() == 1 && block.Lines.back().front().isEmpty())
        --n;
    return n;
}

} // namespace

// The plain text of a cell's rich text.
QString RichCellPlainText(const QString& rtf)
{
    // A cell holds RTF as its bytes, one character each.
    QByteArray bytes;
    bytes.reserve(rtf.size());
    for (const QChar c : rtf) {
        if (c.unicode() < 0x100)
            bytes += char(c.unicode());
        else
            bytes += "\\u" + QByteArray::number(int(short(c.unicode()))) + "?";
    }
    QTextDocument doc;
    richtext::ReadRtf(bytes, doc);
    QString text = doc.toPlainText();
    text.replace(QChar::ParagraphSeparator, QLatin1String("\r\n"));
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    text.replace(QLatin1String("\r\r\n"), QLatin1String("\r\n"));
    return text;
}

// ------------------------------------------------------------------ helpers

const QMimeData* TZedEzeravIvur::clipboardMime() const
{
    return m_useOwnClipboard ? m_ownClipboard.get() : QGuiApplication::clipboard()->mimeData();
}

void TZedEzeravIvur::setClipboardMime(QMimeData* mime)
{
    if (m_useOwnClipboard)
        m_ownClipboard.reset(mime);
    else
        QGuiApplication::clipboard()->setMimeData(mime);
}

int TZedEzeravIvur::firstNormalCol() const { return StoreFixedCells ? 0 : FixedCols(); }
int TZedEzeravIvur::firstNormalRow() const { return StoreFixedCells ? 0 : FixedRows(); }

bool TZedEzeravIvur::cellEditable(int realCol, int row)
{
    bool canEdit = true;
    CanEditCell(realCol, row, canEdit);
    return canEdit;
}

bool TZedEzeravIvur::recordRow(int row)
{
    // (a summary row may stay after its group's node is gone)
    if (row < 0 || row >= RowCount())
        return true;
    const int real = RealRowIndex(row);
    return !IsNodeRow(real) && !IsSummaryRow(real);
}

void TZedEzeravIvur::endViewBeforeLoad()
{
    if (FilterActive())
        SetFilterActive(false);
    if (HasNodes())
        ExpandAll();
    if (NumHiddenRows() > 0)
        UnHideRowsAll();
    if (GroupColumn() >= 0)
        UnGroup();
    if (HasNodes())
        RemoveAllNodes();
    if (NumHiddenRows() > 0)
        UnHideRowsAll();
}

QPoint TZedEzeravIvur::pasteCell(int col, int row, std::vector<QPoint>& taken)
{
    const int rc = RealColIndex(col);
    const QPoint cell = IsMergedCell(rc, row) ? BaseCell(rc, row) : QPoint(rc, row);
    if (std::find(taken.begin(), taken.end(), cell) != taken.end())
        return QPoint(-1, -1);
    taken.push_back(cell);
    return cell;
}

QPoint TZedEzeravIvur::fieldTarget(int realCol, int row, const std::vector<QPoint>& taken)
{
    if (!recordRow(row))
        return QPoint(-1, -1);
    if (row < RowCount() && !Navigation()->AllowClipboardAlways && !cellEditable(realCol, row))
        return QPoint(-1, -1);
    const QPoint cell = row < RowCount() && IsMergedCell(realCol, row) ? BaseCell(realCol, row) : QPoint(realCol, row);
    if (std::find(taken.begin(), taken.end(), cell) != taken.end())
        return QPoint(-1, -1);
    return cell;
}

QString TZedEzeravIvur::textForSave(int col, int row)
{
    QString text;
    GetCellTextForSave(col, row, text);
    return text;
}

// Loads do not repaint each cell; afterLoad repaints the grid once.
void TZedEzeravIvur::setTextFromLoad(int col, int row, const QString& text) { SetCellTextFromLoad(col, row, text); }

void TZedEzeravIvur::afterLoad()
{
    InvalidateGrid();
    CellsChanged(QRect(QPoint(0, 0), QPoint(ColCount(), RowCount())));
    AllCellsChanged();
}

// ------------------------------------------------------------------ clipboard

void TZedEzeravIvur::ExtendSelectionToMergedCells()
{
    tk::TGridRect sel = Selection();
    const tk::TGridRect old = sel;
    if (IsMergedCell(sel.Left, sel.Top)) {
        const QPoint base = BaseCell(sel.Left, sel.Top);
        sel.Left = std::min(sel.Left, base.x());
        sel.Top = std::min(sel.Top, base.y());
    }
    if (IsMergedCell(sel.Right, sel.Bottom)) {
        const QPoint base = BaseCell(sel.Right, sel.Bottom);
        const QPoint span = CellSpan(base.x(), base.y());
        sel.Right = std::max(sel.Right, base.x() + span.x());
        sel.Bottom = std::max(sel.Bottom, base.y() + span.y());
    }
    if (!(sel == old))
        SetSelection(sel);
}

QString TZedEzeravIvur::RangeToText(const tk::TGridRect& range, bool disjunct)
{
    TMouseActions* ma = MouseActions();
    const bool multiRow = range.Bottom > range.Top;
    const bool vt = Multilinecells && MultiLineClipboardQuoting;
    QString out;
    std::vector<QPoint> ranges;   // the base cells of the ranges copied
    for (int r = range.Top; r <= range.Bottom; ++r) {
        CopyProgress(1, r);
        if (disjunct && ma->DisjunctRowSelect() && !ma->DisjunctColSelect()
            && !RowSelected(ma->RowSelectPersistent ? RealRowIndex(r) : r))
            continue;
        bool first = true;
        for (int c = range.Left; c <= range.Right; ++c) {
            if (disjunct && ma->DisjunctColSelect() && !ColSelected(c))
                continue;
            const int rc = RealColIndex(c);
            // A range is copied as it is seen: its text once, in its first cell copied; the texts
            // its other cells hold hidden stay in the grid.
            QString text;
            if (IsMergedCell(rc, r)) {
                const QPoint base = BaseCell(rc, r);
                if (std::find(ranges.begin(), ranges.end(), base) == ranges.end()) {
                    ranges.push_back(base);
                    text = textForSave(base.x(), base.y());
                }
            } else {
                text = textForSave(rc, r);
            }
            // A wide cell's packed text goes as it is: its characters are bytes, not markup.
            const bool packed = IsPackedWideText(text);
            if (!packed && !Navigation()->CopyHTMLTagsToClipboard && text.contains(QLatin1String("</")))
                text = GetCellTextNoHTML(rc, r);
            else if (!packed && text.contains(QLatin1String("{\\")))
                text = RichCellPlainText(text);
            if (!first)
                out += QLatin1Char('\t');
            first = false;
            out += CopyField(text, vt && Multilinecells);
        }
        if (multiRow)
            out += QLatin1String("\r\n");
    }
    return out;
}

void TZedEzeravIvur::CopyRangeToClipboard(const tk::TGridRect& range, bool disjunct)
{
    m_copyOrigin = QPoint(range.Left, range.Top);
    CopyProgress(0, -1);
    auto* mime = new QMimeData;
    mime->setData(kTextMime, RangeToText(range, disjunct).toUtf8());
    setClipboardMime(mime);
    // Rich text goes with a single cell (or a single range) only: a block goes by its text form.
    if (Navigation()->AllowRTFClipboard && !disjunct && blockIsOneCell(range))
        CopyCellRTFToClipboard(range.Left, range.Top);
    if (Navigation()->AllowFmtClipboard)
        PutCellsOnClipboard(range);
    CopyProgress(2, -1);
}

void TZedEzeravIvur::CopyCellRTFToClipboard(int col, int row)
{
    const QString text = Cells(RealColIndex(col), row);
    if (!text.contains(QLatin1String("{\\")))
        return;
    // The forms already on the clipboard stay.
    auto* mime = new QMimeData;
    if (const QMimeData* old = clipboardMime())
        for (const QString& format : old->formats())
            mime->setData(format, old->data(format));
    mime->setData(kRTFMime, text.toLatin1());   // RTF is 8-bit text
    setClipboardMime(mime);
}

void TZedEzeravIvur::CopyToClipboard()
{
    ExtendSelectionToMergedCells();
    TMouseActions* ma = MouseActions();
    if (ma->DisjunctRowSelect() || ma->DisjunctColSelect()) {
        tk::TGridRect normal{FixedCols(), FixedRows(), ColCount() - 1, RowCount() - 1};
        CopyRangeToClipboard(normal, true);
    } else {
        CopyRangeToClipboard(Selection(), false);
    }
    m_lastTransferWasCopy = true;
}

void TZedEzeravIvur::CutToClipboard()
{
    CopyToClipboard();
    TMouseActions* ma = MouseActions();
    const bool disjunct = ma->DisjunctRowSelect() || ma->DisjunctColSelect();
    const tk::TGridRect range = disjunct ? tk::TGridRect{FixedCols(), FixedRows(), ColCount() - 1, RowCount() - 1}
                                         : Selection();
    const bool always = Navigation()->AllowClipboardAlways;
    // Only the cells the copy took, and only the editable ones.
    for (int r = range.Top; r <= range.Bottom; ++r) {
        if (disjunct && ma->DisjunctRowSelect() && !ma->DisjunctColSelect()
            && !RowSelected(ma->RowSelectPersistent ? RealRowIndex(r) : r))
            continue;
        for (int c = range.Left; c <= range.Right; ++c) {
            if (disjunct && ma->DisjunctColSelect() && !ColSelected(c))
                continue;
            const int rc = RealColIndex(c);
            if (!recordRow(r) || (!always && !cellEditable(rc, r)))
                continue;
            SetCellText(rc, r, QString());
            if (Navigation()->AllowFmtClipboard)
                freeCellKeepingNodeMarks(rc, r);
        }
    }
    m_lastTransferWasCopy = false;
    CellsChanged(QRect(QPoint(RealColIndex(range.Left), range.Top), QPoint(RealColIndex(range.Right), range.Bottom)));
    if (NumHiddenColumns() > 0)
        InvalidateGrid();
}

void TZedEzeravIvur::PasteCellText(int col, int row, const QString& text)
{
    const int rc = RealColIndex(col);
    SetCellText(rc, row, text);
    if (rc != col)
        RepaintCell(col, row);
}

void TZedEzeravIvur::GetTextDimensions(const QString& text, int& cols, int& lineBreaks)
{
    const TextBlock block = ParseTextBlock(text);
    cols = block.Columns();
    lineBreaks = block.LineBreaks();
}

bool TZedEzeravIvur::pasteAllowed()
{
    return (GridOptions() & tk::goEditing) || Navigation()->AllowClipboardAlways || MouseActions()->RangeSelectAndEdit;
}

int TZedEzeravIvur::PasteTextAt(int col, int row, const QString& text)
{
    TNavigation* nav = Navigation();
    m_pastedCells = 0;
    m_pastedFields.clear();
    if (col < 0 || row < 0 || !pasteAllowed())
        return 0;
    const TextBlock block = ParseTextBlock(text);
    // A handler that raises at the last field leaves the grid as it was.
    TCellsRollback undo(*this);
    const int footer = LastRowIsFooter() ? 1 : 0;
    int count = 0;
    int lastCol = col, lastRow = row;
    std::vector<QPoint> taken;
    for (size_t li = 0; li < block.Lines.size(); ++li) {
        const int r = row + int(li);
        PasteProgress(3, r);
        const QStringList& line = block.Lines[li];
        const bool breakFollows = li + 1 < block.Lines.size();
        for (qsizetype fj = 0; fj < line.size(); ++fj) {
            ++count;
            const int c = col + int(fj);
            QString field = line[fj];
            if (fj + 1 == line.size() && field.isEmpty() && !breakFollows)
                continue;
            // A group header or summary row is no record: a field there would be gone at the
            // next UnGroup (or rename the group), so it is not stored, nor does the grid grow
            // for it.
            if (r < RowCount() - footer && !recordRow(r))
                continue;
            // The grid grows before a field is stored; a field outside it is dropped.
            if (r >= RowCount() - footer && nav->AllowClipboardRowGrow)
                SetRowCount(r + 1 + footer);
            if (c >= ColCount() && nav->AllowClipboardColGrow)
                SetColCount(c + 1);
            if (r >= RowCount() - footer || c >= ColCount())
                continue;
            // Each cell takes one field: of the fields over one range only the first is stored.
            const QPoint cell = fieldTarget(RealColIndex(c), r, taken);
            if (cell.x() < 0)
                continue;
            bool allow = true;
            // Only the grid's own packed form is unpacked: another program's text that happens to
            // begin with "|\\" stays as it is.
            if (IsPackedWideText(field)) {
                std::u16string wide = UnpackWideCell(field);
                if (OnClipboardBeforePasteWideCell)
                    OnClipboardBeforePasteWideCell(this, c, r, wide, allow);
                field = PackWideCell(wide);
            } else if (OnClipboardBeforePasteCell) {
                OnClipboardBeforePasteCell(this, c, r, field, allow);
            }
            if (!allow)
                continue;
            taken.push_back(cell);
            undo.Keep(cell.x(), cell.y());
            PasteCellText(c, r, field);
            m_pastedFields.emplace_back(int(fj), int(li));
            ++m_pastedCells;
            lastCol = std::max(lastCol, c);
            lastRow = std::max(lastRow, r);
        }
    }
    CellsPasted(m_copyOrigin, tk::TGridRect{col, row, lastCol, lastRow}, m_lastTransferWasCopy);
    CellsChanged(QRect(QPoint(RealColIndex(std::min(col, ColCount() - 1)), row),
                       QPoint(RealColIndex(std::min(lastCol, ColCount() - 1)), lastRow)));
    return count;
}

bool TZedEzeravIvur::singleField(const QString& text)
{
    const TextBlock block = ParseTextBlock(text);
    return realLines(block) <= 1 && (block.Lines.empty() || block.Lines[0].size() <= 1);
}

bool TZedEzeravIvur::blockIsOneCell(const tk::TGridRect& block)
{
    if (block.Left == block.Right && block.Top == block.Bottom)
        return true;
    const int rc = RealColIndex(block.Left);
    if (!IsMergedCell(rc, block.Top) || BaseCell(rc, block.Top) != QPoint(rc, block.Top))
        return false;
    const QPoint span = CellSpan(rc, block.Top);
    return RealColIndex(block.Right) == rc + span.x() && block.Bottom == block.Top + span.y();
}

int TZedEzeravIvur::PasteFromClipboardAt(int col, int row)
{
    const QMimeData* mime = clipboardMime();
    if (!mime)
        return 0;
    if (col < 0 || row < 0 || !pasteAllowed())
        return 0;
    if (int count = 0; PasteCellForm(col, row, count))
        return count;
    // A block of cells (or another program's lines) goes by its text form: no field is lost.
    if (Navigation()->AllowRTFClipboard && mime->hasFormat(kRTFMime)
        && (!mime->hasFormat(kTextMime) || singleField(QString::fromUtf8(mime->data(kTextMime))))) {
        QByteArray bytes = mime->data(kRTFMime);
        if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
            bytes.truncate(nul);
        if (const QPoint cell = fieldTarget(RealColIndex(col), row, {}); cell.x() >= 0)
            SetCellText(cell.x(), cell.y(), QString::fromLatin1(bytes));
        return 0;
    }
    if (mime->hasFormat(kTextMime))
        return PasteTextAt(col, row, QString::fromUtf8(mime->data(kTextMime)));
    return 0;
}

namespace {

// A date: its first date separator stands at the second character or later and another follows.
bool isDateText(const QString& text, QChar sep)
{
    const qsizetype first = text.indexOf(sep);
    return first >= 1 && text.indexOf(sep, first + 1) > first;
}

QString formatFloat(const QString& format, double value, QChar decimal)
{
    QString s = FormatNumber(format, value);
    if (decimal != QLatin1Char('.'))
        s.replace(QLatin1Char('.'), decimal);
    return s;
}

} // namespace

void TZedEzeravIvur::PasteFromClipboard()
{
    PasteProgress(0, -1);
    ExtendSelectionToMergedCells();
    const tk::TGridRect sel = Selection();
    const bool rowSelect = (GridOptions() & tk::goRowSelect) != 0;
    // The paste and the fill after it are one change: a failure in the fill undoes both.
    TCellsRollback undo(*this);
    PasteFromClipboardAt(rowSelect ? FixedCols() : sel.Left, sel.Top);
    if (!Navigation()->AllowSmartClipboard)
        return;
    const QMimeData* mime = clipboardMime();
    if (!mime || !mime->hasFormat(kTextMime) || (Navigation()->AllowRTFClipboard && mime->hasFormat(kRTFMime))
        || (Navigation()->AllowFmtClipboard && mime->hasFormat(CellFormMime())))
        return;
    const TextBlock block = ParseTextBlock(QString::fromUtf8(mime->data(kTextMime)));
    const int lines = realLines(block);
    const int rows = sel.Bottom - sel.Top + 1;
    const int cols = sel.Right - sel.Left + 1;

    // Stores a filled value; the top-left cell is never filled again.
    // The top-left cell holds the pasted value already: a range over it takes no filled one.
    std::vector<QPoint> taken;
    pasteCell(sel.Left, sel.Top, taken);
    auto fill = [&](int c, int r, QString value) {
        const QPoint cell = fieldTarget(RealColIndex(c), r, taken);
        if (cell.x() < 0)
            return false;
        bool allow = true;
        if (OnClipboardBeforePasteCell)
            OnClipboardBeforePasteCell(this, c, r, value, allow);
        if (allow) {
            taken.push_back(cell);
            undo.Keep(cell.x(), cell.y());
            PasteCellText(c, r, value);
        }
        return allow;
    };

    if (lines == 1 && block.Lines[0].size() == 1) {
        // One value fills the selection.
        if (rows * cols <= 1)
            return;
        const QString value = block.Lines[0][0];
        for (int c = sel.Left; c <= sel.Right; ++c)
            for (int r = sel.Top; r <= sel.Bottom; ++r) {
                if (c == sel.Left && r == sel.Top)
                    continue;
                if (fill(c, r, value))
                    CellsPasted(QPoint(sel.Left, sel.Top), tk::TGridRect{c, r, c, r}, true);
            }
        CellsChanged(QRect(QPoint(RealColIndex(sel.Left), sel.Top), QPoint(RealColIndex(sel.Right), sel.Bottom)));
        return;
    }
    if (rows > 1 && cols > 1)
        return;
    // The block's values along the selection.
    QStringList values;
    if (cols == 1 && rows > 1) {
        for (int i = 0; i < lines; ++i)
            values.append(block.Lines[size_t(i)].value(0));
    } else if (rows == 1 && cols > 1 && lines == 1) {
        values = block.Lines[0];
        if (values.size() > 1 && values.back().isEmpty())
            values.removeLast();
    } else {
        return;
    }
    const int length = std::max(rows, cols);
    const int period = int(values.size());
    if (period < 2 || period >= length)
        return;   // a block that covers the selection fills no more
    auto cellAt = [&](int i) { return cols == 1 ? QPoint(sel.Left, sel.Top + i) : QPoint(sel.Left + i, sel.Top); };

    const GridLocale& loc = CurrentGridLocale();
    const QString& first = values[0];
    const QString& second = values[1];
    const QChar timeSep = QLatin1Char(':');
    const bool dateLike = isDateText(first, loc.dateSeparator) || isDateText(second, loc.dateSeparator);
    const bool timeLike = first.contains(timeSep) || second.contains(timeSep);
    if (!dateLike && !timeLike) {
        const bool decimal = first.contains(loc.decimalSeparator) || second.contains(loc.decimalSeparator);
        if (!decimal) {
            bool ok1 = false, ok2 = false;
            const qlonglong a = first.trimmed().toLongLong(&ok1);
            const qlonglong b = second.trimmed().toLongLong(&ok2);
            for (int i = period; i < length; ++i) {
                const QPoint p = cellAt(i);
                if (ok1 && ok2)
                    fill(p.x(), p.y(), QString::number(a + qlonglong(i) * (b - a)));
                else
                    fill(p.x(), p.y(), values[i % period]);   // a pattern repeats with its period
            }
        } else {
            auto toDouble = [&](QString t, bool& ok) {
                t = t.trimmed();
                t.replace(loc.decimalSeparator, QLatin1Char('.'));
                return t.toDouble(&ok);
            };
            bool ok1 = false, ok2 = false;
            const double a = toDouble(first, ok1);
            const double b = toDouble(second, ok2);
            if (ok1 && ok2)
                for (int i = period; i < length; ++i) {
                    const QPoint p = cellAt(i);
                    fill(p.x(), p.y(), formatFloat(FloatFormat(), a + i * (b - a), loc.decimalSeparator));
                }
        }
    } else if (first.contains(loc.dateSeparator) && dateLike) {
        QDate d1, d2;
        if (TextToDateByFormat(first.trimmed(), d1) && TextToDateByFormat(second.trimmed(), d2) && d1.isValid()
            && d2.isValid()) {
            const int years = d2.year() - d1.year();
            const int months = d2.month() - d1.month();
            const int days = d2.day() - d1.day();
            const double step = double(d1.daysTo(d2));
            QDate current = d2;
            try {
                for (int i = period; i < length; ++i) {
                    current = DateSeriesStep(years, months, days, current, step);
                    if (!current.isValid())
                        break;
                    const QPoint p = cellAt(i);
                    fill(p.x(), p.y(), current.toString(loc.shortDateFormat));
                }
            } catch (const EConvertError&) {
                // an impossible date ends the series
            }
        }
    } else {
        auto toTime = [](const QString& t) {
            QTime v = QTime::fromString(t.trimmed(), QStringLiteral("h:mm:ss"));
            if (!v.isValid())
                v = QTime::fromString(t.trimmed(), QStringLiteral("h:mm"));
            return v;
        };
        const QTime t1 = toTime(first), t2 = toTime(second);
        if (t1.isValid() && t2.isValid()) {
            const int step = t1.secsTo(t2);
            const QString format = first.count(timeSep) >= 2 ? QStringLiteral("hh:mm:ss") : QStringLiteral("hh:mm");
            for (int i = period; i < length; ++i) {
                const QPoint p = cellAt(i);
                fill(p.x(), p.y(), t1.addSecs(i * step).toString(format));
            }
        }
    }
    PasteProgress(2, -1);
    CellsChanged(QRect(QPoint(RealColIndex(sel.Left), sel.Top), QPoint(RealColIndex(sel.Right), sel.Bottom)));
}

// ------------------------------------------------------------------ CSV

void TZedEzeravIvur::LoadFromCSV(const QString& fileName)
{
    Restorer<QChar> keepDelimiter(Delimiter);
    QFile file;
    try {
        core::OpenUserFile(file, fileName);   // a folder or a named pipe is refused, never waited on
    } catch (const platform::EKnownError&) {
        throw EZodUvuzError(QStringLiteral("Cannot open file ") + fileName);
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EZodUvuzError(file.errorString());
    QString text;
    if (OemConvert) {
        QStringDecoder oem("IBM850");
        text = oem.isValid() ? QString(oem.decode(bytes)) : core::DecodeWindows1252(bytes);
    } else {
        // A file saved as Unicode text is UTF-16 by its byte-order mark (a surrogate without its
        // partner read as U+FFFD); else UTF-8 or Windows-1252. Bytes that are no text (UTF-16
        // without its mark, say) and a file cut inside its last character are refused.
        core::TTextFileKind kind;
        text = core::DecodeTextFile(bytes, &kind);
        if (!kind.isText)
            throw platform::EKnownError(core::NoTextRefusal(fileName, QByteArrayView(bytes).first(std::min<qsizetype>(bytes.size(), 65536))));
        if (const QString damage = core::TextFileDamage(fileName, kind); !damage.isEmpty())
            throw EDamagedData(damage, damage);
    }

    if (Delimiter.isNull())
        Delimiter = DetectDelimiter([&text](QChar candidate) { return firstTwoRecords(text, candidate); });
    // Records by quotes, not by lines: a quoted field may hold line breaks. The whole file is read
    // and split before any cell changes, so a quote that never closes or a file cut inside its
    // last record leaves the grid as it was.
    std::vector<QStringView> records;
    try {
        records = core::DelimitedRecords(text, Delimiter, true);
    } catch (const core::EUnclosedQuote& e) {
        throw EZodUvuzError(e.Message());
    } catch (const core::ECutRecord& e) {
        throw EDamagedData(e.Message(fileName), e.Message(fileName));
    }
    std::vector<QStringList> rows(records.size());
    int widest = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        SplitCSVLine(records[i], Delimiter, TildeLineBreaks, rows[i]);
        widest = std::max(widest, int(rows[i].size()));
    }

    // Then at once, into data rows.
    endViewBeforeLoad();
    const int startCol = firstNormalCol();
    const int startRow = firstNormalRow();
    TCellsRollback undo(*this);
    const int lastRow = startRow + int(rows.size()) + FixedFooters();
    undo.Resize(std::max(ColCount(), startCol + widest), lastRow);
    int lastPercent = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        const int row = startRow + int(i);
        int col = startCol;
        for (const QString& field : rows[i]) {
            undo.Keep(col, row);
            setTextFromLoad(col++, row, field);
        }
        if (OnFileProgress) {
            const int percent = int(std::lround(double(i + 1) * 100.0 / double(rows.size())));
            if (percent != lastPercent) {
                lastPercent = percent;
                OnFileProgress(this, short(percent));
            }
        }
    }
    if (LastRowIsFooter())
        for (int c = 0; c < ColCount(); ++c) {
            undo.Keep(c, RowCount() - 1);
            SetCells(c, RowCount() - 1, QString());   // the footer row keeps its calculations
        }
    afterLoad();
}

// ------------------------------------------------------------------ workbook

void TZedEzeravIvur::LoadFromXLS(const QString& fileName)
{
    WaitCursor hourglass;
    try {
        xls::TXLSBook book;
        book.Filename = fileName;
        book.Read();
        if (book.Sheets().Count() > 0) {
            // The reader keeps no window record of its own, so the tab comes from the file.
            int tab = -1;
            if (QFile file; core::TryOpenUserFile(file, fileName).isEmpty())
                tab = SelectedSheetOfWorkbook(file.readAll());
            if (tab < 0)
                tab = book.Workbook().SelectedTab();
            if (tab < 0 || tab >= book.Sheets().Count())
                tab = 0;
            const xls::TSheet* sheet = book.Sheets()[tab];
            // The same area the import reads: every cell the sheet holds, also where its stored
            // extents say less.
            const xls::TSheet::TUsedArea area = sheet->UsedArea();
            const int firstCol = area.firstCol, lastCol = area.lastCol;
            const int firstRow = area.firstRow, lastRow = area.lastRow;
            if (lastCol >= firstCol && lastRow >= firstRow) {
                // The workbook was read whole; its cells go in at once, or not at all, into data
                // rows.
                endViewBeforeLoad();
                TCellsRollback undo(*this);
                const int startCol = StoreFixedCells ? 0 : FixedCols();
                const int startRow = StoreFixedCells ? 0 : FixedRows();
                undo.Resize(lastCol - firstCol + 1 + startCol, lastRow - firstRow + 1 + startRow);
                const QChar sep = CurrentGridLocale().decimalSeparator;
                QString text;
                std::vector<signed char> dateFormats;
                for (int r = firstRow; r <= lastRow; ++r)
                    for (int c = firstCol; c <= lastCol; ++c)
                        if (WorkbookCellText(book, sheet->Cell(c, r), sep, text, &dateFormats)) {
                            undo.Keep(startCol + c - firstCol, startRow + r - firstRow);
                            setTextFromLoad(startCol + c - firstCol, startRow + r - firstRow, text);
                        }
            }
        }
    } catch (...) {
        afterLoad();
        throw;
    }
    afterLoad();
}

// ------------------------------------------------------------------ grid text stream

namespace {

void appendNumber(QByteArray& out, long long value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end - digits);
}

// UTF-8 appended in place (texts are mostly ASCII).
void appendUtf8(QByteArray& out, const QString& text)
{
    const qsizetype n = text.size();
    const QChar* p = text.constData();
    qsizetype i = 0;
    const qsizetype at = out.size();
    out.resize(at + n);
    char* dst = out.data() + at;
    for (; i < n && p[i].unicode() < 0x80; ++i)
        dst[i] = char(p[i].unicode());
    if (i == n)
        return;
    out.resize(at + i);
    out += QStringView(text).mid(i).toUtf8();
}

} // namespace

void TZedEzeravIvur::SaveToStream(QIODevice& stream)
{
    const int c0 = firstNormalCol(), r0 = firstNormalRow();
    const int c1 = StoreFixedCells ? ColCount() : ColCount() - FixedRightCols();
    const int r1 = StoreFixedCells ? RowCount() : RowCount() - FixedFooters();
    // The first line gives the number of cell lines as well, so that a reader tells a whole stream
    // from one cut short.
    qint64 cells = 0;
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c)
            if (!textForSave(c, r).isEmpty())
                ++cells;
    QByteArray out;
    appendNumber(out, c1 - c0);
    out += ',';
    appendNumber(out, r1 - r0);
    out += ',';
    appendNumber(out, cells);
    out += "\r\n";
    for (int c = 0; c < ColCount(); ++c) {
        out += "cw ";
        appendNumber(out, c);
        out += ',';
        appendNumber(out, ColWidths(c));
        out += "\r\n";
    }
    CopyProgress(0, -1);
    for (int r = r0; r < r1; ++r) {
        CopyProgress(1, r);
        for (int c = c0; c < c1; ++c) {
            const QString text = textForSave(c, r);
            if (text.isEmpty())
                continue;
            appendNumber(out, c - c0);
            out += ',';
            appendNumber(out, r - r0);
            out += ',';
            appendUtf8(out, EncodeStreamText(text));
            out += "\r\n";
        }
        // Hand the text over in pieces.
        if (out.size() > (1 << 20)) {
            stream.write(out);
            out.clear();
        }
    }
    CopyProgress(2, -1);
    stream.write(out);
}

void TZedEzeravIvur::LoadFromStream(QIODevice& stream)
{
    const qint64 base = stream.pos();
    const QByteArray data = stream.readAll();
    // The text is decoded at once; a stop maps its character position back to bytes.
    const QString text = core::DecodeTextFile(data);
    const bool utf8 = text.size() != data.size() || data.startsWith("\xEF\xBB\xBF");
    const qsizetype bom = data.startsWith("\xEF\xBB\xBF") && utf8 ? 3 : 0;
    const QStringView all(text);
    qsizetype pos = 0;
    qint64 lineNumber = 0;
    // The next line (without its end) and the position of its start; false at the end. `ended`
    // tells whether a line end followed it.
    bool ended = false;
    auto nextLine = [&](QStringView& line, qsizetype& start) {
        if (pos >= all.size())
            return false;
        ++lineNumber;
        start = pos;
        qsizetype end = pos;
        while (end < all.size() && all[end] != QLatin1Char('\r') && all[end] != QLatin1Char('\n'))
            ++end;
        line = all.mid(pos, end - pos);
        pos = end;
        ended = pos < all.size();
        if (pos < all.size() && all[pos] == QLatin1Char('\r'))
            ++pos;
        if (pos < all.size() && all[pos] == QLatin1Char('\n'))
            ++pos;
        return true;
    };
    auto damagedStream = [](const QString& where) {
        throw EDamagedData(QStringLiteral("Der Datenstrom des Gitters ist beschädigt: %1. Es wurde nichts geändert.").arg(where),
                           where);
    };

    // Everything is read and checked first.
    QStringView line;
    qsizetype start = 0;
    int cols = -1, rows = -1;
    qint64 expected = -1;   // the cell lines the stream announces (streams of older writers do not)
    if (nextLine(line, start) && !line.isEmpty()) {
        const QList<QStringView> parts = line.split(QLatin1Char(','));
        bool ok1 = false, ok2 = false, ok3 = true;
        if (parts.size() == 2 || parts.size() == 3) {
            cols = parts[0].toInt(&ok1);
            rows = parts[1].toInt(&ok2);
            if (parts.size() == 3)
                expected = parts[2].toLongLong(&ok3);
        }
        // The first line is the grid's: a stream that does not start with it holds no grid.
        if (!ok1 || !ok2 || !ok3 || cols < 0 || rows < 0 || expected < -1)
            damagedStream(QStringLiteral("Ihre erste Zeile ist ungültig"));
        if (expected >= 0 && !ended)
            damagedStream(QStringLiteral("Sie endet in Zeile %1").arg(lineNumber));
    }
    std::vector<std::pair<int, int>> widths;
    struct TStagedCell {
        int col, row;
        QString text;
    };
    std::vector<TStagedCell> cells;
    qint64 cellLines = 0;
    bool stopped = false;
    while (nextLine(line, start)) {
        // The column widths come first; after the cell lines a stream announced, what follows
        // stays for its next reader.
        if (expected >= 0 && cellLines == expected && !line.startsWith(QLatin1String("cw"))) {
            stopped = true;
            break;
        }
        if (expected >= 0 && !ended)
            damagedStream(QStringLiteral("Sie endet mitten in Zeile %1").arg(lineNumber));
        if (line.startsWith(QLatin1String("cw"))) {
            const QStringView rest = line.mid(3);
            const qsizetype comma = rest.indexOf(QLatin1Char(','));
            bool ok1 = false, ok2 = false;
            const int col = rest.left(comma).toInt(&ok1);
            const int width = comma < 0 ? 0 : rest.mid(comma + 1).toInt(&ok2);
            if (ok1 && ok2 && col >= 0)
                widths.emplace_back(col, width);
            else if (expected >= 0)
                damagedStream(QStringLiteral("Zeile %1 ist ungültig").arg(lineNumber));
            continue;
        }
        // "col,row,text": both numbers plain decimal digits.
        qsizetype i = 0;
        auto number = [&](int& value) {
            const qsizetype first = i;
            qint64 v = 0;
            while (i < line.size() && line[i].unicode() >= '0' && line[i].unicode() <= '9' && i - first < 9)
                v = v * 10 + (line[i++].unicode() - '0');
            value = int(v);
            const bool ok = i > first && i < line.size() && line[i] == QLatin1Char(',');
            ++i;
            return ok;
        };
        int col = 0, row = 0;
        const bool ok1 = number(col);
        const bool ok2 = ok1 && number(row);
        const qsizetype comma2 = i - 1;
        if (!ok1 || !ok2) {
            // A stream that announces its cell lines holds no other line among them.
            if (expected >= 0)
                damagedStream(QStringLiteral("Zeile %1 ist keine Zelle").arg(lineNumber));
            // Not a cell line: what follows stays for the stream's next reader.
            stopped = true;
            break;
        }
        ++cellLines;
        QString cell = DecodeStreamText(line.mid(comma2 + 1).toString());
        if (!Multilinecells)
            if (const qsizetype cr = cell.indexOf(QLatin1Char('\r')); cr >= 0)
                cell.truncate(cr);
        cells.push_back({col, row, std::move(cell)});
    }
    if (expected >= 0 && cellLines < expected)
        damagedStream(QStringLiteral("Sie endet nach %1 von %2 Zellen").arg(cellLines).arg(expected));

    // Then at once, into data rows.
    endViewBeforeLoad();
    const int c0 = firstNormalCol(), r0 = firstNormalRow();
    {
        TCellsRollback undo(*this);
        if (cols >= 0)
            undo.Resize(cols + c0 + (StoreFixedCells ? 0 : FixedRightCols()), rows + r0 + (StoreFixedCells ? 0 : FixedFooters()));
        for (const auto& [col, width] : widths)
            if (col < ColCount()) {
                undo.KeepWidth(col);
                SetColWidths(col, width);
            }
        for (const TStagedCell& cell : cells) {
            const int c = c0 + cell.col, r = r0 + cell.row;
            if (cell.col >= 0 && cell.row >= 0 && c < ColCount() && r < RowCount()) {
                undo.Keep(c, r);
                setTextFromLoad(c, r, cell.text);
            }
        }
    }
    // What follows the grid's lines stays for the stream's next reader.
    const qsizetype next = stopped ? start : pos;
    const qsizetype bytes = utf8 ? bom + all.left(next).toUtf8().size() : next;
    stream.seek(base + bytes);
    afterLoad();
}

} // namespace grid
