/*
 * Paints and drives a grid widget that draws its cells into the viewport from TopRow and LeftCol,
 * with fixed rows and columns held at the top and left, and line or memo editors laid over the
 * focus cell. Column widths, tab stops and row heights live in vectors sized to the counts.
 * Geometry setters keep the fixed counts, the first scrolling row and column and the focus cell in
 * range, then repaint. The bars hold offsets past the fixed part and act through SetTopRow and
 * SetLeftCol. Key, mouse and wheel events feed KeyDown and a drag state machine, and the editors
 * hand navigation keys back to the grid.
 */
#include "platform/app/EventGuard.h"
#include "platform/grid/CustomGrid.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStyleHints>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWheelEvent>
#include <algorithm>

namespace tk {

namespace {

// A scroll bar that repaints on a new value only when its look changes. On a long grid a step of
// one row rarely moves the thumb by a pixel, and repainting the bar costs more than the row.
class TGridScrollBar : public platform::TGuardedEvents<QScrollBar> {
public:
    using TGuardedEvents::TGuardedEvents;

protected:
    // The base repaint is skipped only for value changes after the first paint, and only when the
    // thumb rectangle and both end flags equal those last painted. Range and step changes always
    // go through.
    void sliderChange(SliderChange change) override
    {
        if (change == SliderValueChange && m_painted && look() == m_paintedLook)
            return;
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* event) override
    {
        // The look is recorded at paint time, so later value changes are compared against what is
        // on screen.
        m_paintedLook = look();
        m_painted = true;
        QScrollBar::paintEvent(event);
    }

private:
    // The end flags are compared too, so reaching or leaving an end repaints even when the thumb
    // rectangle stays put.
    struct Look {
        QRect thumb;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look&) const = default;
    };
    Look look() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return Look{style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                    value() == minimum(), value() == maximum()};
    }
    Look m_paintedLook;
    bool m_painted = false;
};

} // namespace

// ================================================================== TInplaceEditor

bool TInplaceEditor::ForwardKeyToGrid(QKeyEvent* event, bool& refused)
{
    // refused is reset first; callers test the return value and refused separately.
    refused = false;
    const int key = event->key();
    const TShiftState shift = ShiftStateOf(event->modifiers());
    // Navigation, Escape, Tab, Enter and F2 always go to the grid and are consumed; the editor
    // never handles them itself.
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2:
        m_grid->EditorKeyDown(key, shift);
        return true;
    case Qt::Key_Delete:
        // Ctrl+Delete goes to the grid; plain Delete stays with the editor as a text change.
        if (shift & ssCtrl) {
            m_grid->EditorKeyDown(key, shift);
            return true;
        }
        break;
    default:
        break;
    }
    // A key that changes the text first asks the grid whether the cell may change (which may start
    // editing the record).
    const bool changes = (!event->text().isEmpty() && event->text().at(0).isPrint()) || key == Qt::Key_Backspace ||
                         key == Qt::Key_Delete || event->matches(QKeySequence::Paste) ||
                         event->matches(QKeySequence::Cut);
    if (changes) {
        // When the key has text, its first character must be accepted by CanEditAcceptKey, and in
        // every case the cell must allow modification.
        if ((!event->text().isEmpty() && !m_grid->CanEditAcceptKey(event->text().at(0))) || !m_grid->CanEditModify())
            refused = true;
    }
    // The result is false also when the key was refused; the caller then drops the key.
    return false;
}

// ================================================================== TInplaceEdit

TInplaceEdit::TInplaceEdit(TCustomGrid* grid)
    : TGuardedEvents(grid->viewport()), TInplaceEditor(grid)
{
    setObjectName(QStringLiteral("InplaceEdit"));
    setFrame(false);
    hide();
    // textEdited fires only for user edits, not for setText in UpdateContents, so loading a cell
    // does not write it back.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        Grid()->SetEditText(Grid()->Col(), Grid()->Row(), text);
    });
}

void TInplaceEdit::UpdateContents()
{
    const int limit = Grid()->GetEditLimit();
    // A limit of 0 or less means no grid limit; 32767 is QLineEdit's own default maximum.
    setMaxLength(limit > 0 ? limit : 32767);
    const QString text = Grid()->GetEditText(Grid()->Col(), Grid()->Row());
    // setText runs only on a real difference, which keeps the caret and selection when the cell
    // text is unchanged.
    if (text != this->text())
        setText(text);
}

void TInplaceEdit::Move(const QRect& rect)
{
    setGeometry(rect);
    // Move also shows the editor; hiding is done separately by the grid.
    show();
}

QPoint TInplaceEdit::PosFromChar(int pos) const
{
    // Measured back from the caret, which knows the horizontal scrolling.
    const QString shown = displayText();
    // Example: with the caret at 5 and its left edge at x=40, pos 2 gives 40 minus the width of
    // characters 2..4 of the shown text.
    const int caret = cursorPosition();
    const QRect c = cursorRect();
    const int x = pos <= caret ? c.left() - fontMetrics().horizontalAdvance(shown.mid(pos, caret - pos))
                               : c.left() + fontMetrics().horizontalAdvance(shown.mid(caret, pos - caret));
    return QPoint(x, c.top());
}

void TInplaceEdit::keyPressEvent(QKeyEvent* event)
{
    bool refused = false;
    // Keys the grid took or refused never reach QLineEdit.
    if (ForwardKeyToGrid(event, refused) || refused)
        return;
    QLineEdit::keyPressEvent(event);
}

// ================================================================== TInplaceMemo

TInplaceMemo::TInplaceMemo(TCustomGrid* grid)
    : TGuardedScrollArea(grid->viewport()), TInplaceEditor(grid)
{
    // No frame, no scroll bars and no document margin, so the text starts at the corner of the
    // cell it covers.
    setObjectName(QStringLiteral("InplaceEdit"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab reaches keyPressEvent instead of moving the focus, so ForwardKeyToGrid can hand it to
    // the grid.
    setTabChangesFocus(false);
    document()->setDocumentMargin(0);
    hide();
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        // m_settingText marks loads from the grid, so setPlainText in SetText does not write the
        // text straight back.
        if (m_settingText)
            return;
        // The grid receives the text with CR LF breaks from Text(), not the editor's LF form.
        Grid()->SetEditText(Grid()->Col(), Grid()->Row(), Text());
    });
}

void TInplaceMemo::UpdateContents()
{
    const int limit = Grid()->GetEditLimit();
    // 0 means no limit here; the limit is enforced only for typed printable characters in
    // keyPressEvent.
    m_maxLength = limit > 0 ? limit : 0;
    // Compared in the editor's own form: a cell with bare LF or CR breaks reads the same text.
    QString text = Grid()->GetEditText(Grid()->Col(), Grid()->Row());
    // CR LF is replaced first and a lone CR after it, so "a\r\nb" becomes "a\nb" rather than
    // "a\n\nb".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text != EditorText())
        SetText(text);
}

void TInplaceMemo::Move(const QRect& rect)
{
    setGeometry(rect);
    show();
}

QString TInplaceMemo::EditorText() const
{
    // toRawText keeps the paragraph and line separator characters the document uses for breaks;
    // each one becomes LF.
    QString t = document()->toRawText();
    for (QChar& c : t)
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = QLatin1Char('\n');
    return t;
}

QString TInplaceMemo::Text() const
{
    QString t = EditorText();
    // Every LF becomes CR LF, so "a\nb" (3 characters) becomes "a\r\nb" (4); grid positions count
    // the extra CR.
    t.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return t;
}

void TInplaceMemo::SetText(const QString& value)
{
    QString t = value;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // The flag is held only around setPlainText, the one step that fires textChanged.
    m_settingText = true;
    setPlainText(t);
    m_settingText = false;
    // After every load the caret is placed at the end.
    moveCursor(QTextCursor::End);
}

int TInplaceMemo::ToGridPos(int editorPos) const
{
    const QString t = EditorText();
    // One is added for each LF before the position, for the CR the grid form has there. Editor
    // position 4 in "ab\ncd" is grid position 5, both just before "d".
    return editorPos + int(t.left(editorPos).count(QLatin1Char('\n')));
}

int TInplaceMemo::ToEditorPos(int gridPos) const
{
    const QString t = Text();
    // Counts the grid characters before gridPos, skipping each CR that starts a CR LF pair, so
    // grid 5 in "ab\r\ncd" gives 4. A position past the end is capped at the text size.
    int p = 0;
    for (int i = 0; i < gridPos && i < t.size(); ++i) {
        if (t.at(i) == QLatin1Char('\r') && i + 1 < t.size() && t.at(i + 1) == QLatin1Char('\n'))
            continue;
        ++p;
    }
    return p;
}

void TInplaceMemo::SetCaretPos(int pos)
{
    QTextCursor c = textCursor();
    // Negative positions become 0.
    c.setPosition(ToEditorPos(std::max(0, pos)));
    setTextCursor(c);
}

int TInplaceMemo::SelLength() const
{
    const QTextCursor c = textCursor();
    // Both ends are mapped to the grid form, so a selected line break counts as 2.
    return ToGridPos(c.selectionEnd()) - ToGridPos(c.selectionStart());
}

void TInplaceMemo::SetSelection(int start, int length)
{
    QTextCursor c = textCursor();
    c.setPosition(ToEditorPos(std::max(0, start)));
    // The anchor goes to start and the position to start+length, so a negative length selects
    // backwards, with the end clamped at 0.
    c.setPosition(ToEditorPos(std::max(0, start + length)), QTextCursor::KeepAnchor);
    setTextCursor(c);
}

void TInplaceMemo::InsertText(const QString& value)
{
    QString t = value;
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Inserted at the current cursor, replacing any selection, in the editor's LF form;
    // textChanged then sends the result to the grid.
    textCursor().insertText(t);
}

namespace {
// The line of the block's layout that holds the cursor (0 when the block is not laid out).
int layoutLine(const QTextCursor& c, int& lines)
{
    const QTextLayout* layout = c.block().layout();
    lines = layout ? layout->lineCount() : 0;
    if (!layout || lines == 0)
        return 0;
    const QTextLine line = layout->lineForTextPosition(c.positionInBlock());
    return line.isValid() ? line.lineNumber() : 0;
}
} // namespace

bool TInplaceMemo::CaretOnFirstLine() const
{
    const QTextCursor c = textCursor();
    int lines = 0;
    // True only in the first block and on its first wrapped line.
    return !c.block().previous().isValid() && layoutLine(c, lines) == 0;
}

bool TInplaceMemo::CaretOnLastLine() const
{
    const QTextCursor c = textCursor();
    int lines = 0;
    const int line = layoutLine(c, lines);
    // A block that is not laid out (lines == 0) counts as being on its last line.
    return !c.block().next().isValid() && (lines == 0 || line == lines - 1);
}

QPoint TInplaceMemo::PosFromChar(int pos) const
{
    QTextCursor c(document());
    // A separate cursor on the document, so the editor's own caret and selection are untouched.
    c.setPosition(ToEditorPos(pos));
    const QRect r = cursorRect(c);
    // cursorRect is in viewport coordinates, so it is mapped to the memo's own.
    return viewport()->mapTo(this, r.topLeft());
}

void TInplaceMemo::keyPressEvent(QKeyEvent* event)
{
    bool refused = false;
    if (ForwardKeyToGrid(event, refused) || refused)
        return;
    // The grid's edit limit: a typed character beyond it is refused.
    const QString typed = event->text();
    // A printable key is blocked only when nothing is selected and the grid-form length, with each
    // CR LF counted as 2, already reaches the limit.
    if (m_maxLength > 0 && !typed.isEmpty() && typed.at(0).isPrint() && !HasSelection()
        && Text().size() >= m_maxLength)
        return;
    QPlainTextEdit::keyPressEvent(event);
}

// ================================================================== TCustomGrid

TCustomGrid::TCustomGrid(QWidget* parent)
    : TGuardedScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Paint fills every pixel of the viewport itself, including the space past the last row and
    // column, so no background fill is needed.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Mouse tracking lets MouseMove switch the cursor over sizing borders without a button held.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // Five columns and five rows to start; ColCount and RowCount are the sizes of these vectors.
    m_colWidths.assign(5, m_defaultColWidth);
    m_tabStops.assign(5, true);
    m_rowHeights.assign(5, m_defaultRowHeight);
    // These bars skip repaints when a value change leaves the thumb where it was.
    setVerticalScrollBar(new TGridScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new TGridScrollBar(Qt::Horizontal, this));
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { ScrollBarAction(Qt::Vertical, action); });
    connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { ScrollBarAction(Qt::Horizontal, action); });
    // Values set by UpdateScrollBars are ignored here; only the user's moves reach
    // ScrollBarChanged.
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, this, [this](int v) {
        if (!m_updatingBars)
            ScrollBarChanged(Qt::Vertical, v);
    });
    connect(horizontalScrollBar(), &QAbstractSlider::valueChanged, this, [this](int v) {
        if (!m_updatingBars)
            ScrollBarChanged(Qt::Horizontal, v);
    });
    // 60 ms between auto-scroll steps while a selection drag is held outside the rows.
    m_scrollTimer.setInterval(60);
    connect(&m_scrollTimer, &QTimer::timeout, this, platform::GuardSlot(this, [this] { DoTimedScroll(); }));
}

TCustomGrid::~TCustomGrid() = default;

// ------------------------------------------------------------------ geometry

void TCustomGrid::SetColCount(int value)
{
    // At least one column. Fixed columns are cut to leave one scrolling column, and LeftCol and
    // Col are pulled into range: with 5 columns and 2 fixed, setting 2 gives 1 fixed and LeftCol
    // and Col at most 1.
    value = std::max(1, value);
    if (value == ColCount())
        return;
    const int oldCols = ColCount();
    m_colWidths.resize(size_t(value), m_defaultColWidth);
    m_tabStops.resize(size_t(value), true);
    if (m_fixedCols >= value)
        m_fixedCols = value - 1;
    m_leftCol = std::clamp(m_leftCol, m_fixedCols, value - 1);
    if (m_col >= value)
        m_col = value - 1;
    if (m_col < m_fixedCols)
        m_col = std::min(m_fixedCols, value - 1);
    // SizeChanged receives the old counts while the new ones are already in place.
    SizeChanged(oldCols, RowCount());
    UpdateScrollBars();
    InvalidateGrid();
}

void TCustomGrid::SetRowCount(int value)
{
    value = std::max(1, value);
    if (value == RowCount())
        return;
    const int oldRows = RowCount();
    m_rowHeights.resize(size_t(value), m_defaultRowHeight);
    if (m_fixedRows >= value)
        m_fixedRows = value - 1;
    m_topRow = std::clamp(m_topRow, m_fixedRows, value - 1);
    if (m_row >= value)
        m_row = value - 1;
    if (m_row < m_fixedRows)
        m_row = std::min(m_fixedRows, value - 1);
    SizeChanged(ColCount(), oldRows);
    UpdateScrollBars();
    InvalidateGrid();
}

void TCustomGrid::SpliceRowHeights(int at, int eraseCount, const std::vector<int>& heights)
{
    const int oldRows = RowCount();
    // Replaces eraseCount heights at position at with the given ones, so RowCount changes by their
    // difference. at and eraseCount must lie within the rows. The rest mirrors SetRowCount.
    m_rowHeights.erase(m_rowHeights.begin() + at, m_rowHeights.begin() + at + eraseCount);
    m_rowHeights.insert(m_rowHeights.begin() + at, heights.begin(), heights.end());
    const int value = RowCount();
    if (m_fixedRows >= value)
        m_fixedRows = value - 1;
    m_topRow = std::clamp(m_topRow, m_fixedRows, value - 1);
    if (m_row >= value)
        m_row = value - 1;
    if (m_row < m_fixedRows)
        m_row = std::min(m_fixedRows, value - 1);
    SizeChanged(ColCount(), oldRows);
    UpdateScrollBars();
    InvalidateGrid();
}

void TCustomGrid::SetFixedCols(int value)
{
    // Clamped so that at least one column still scrolls.
    value = std::clamp(value, 0, ColCount() - 1);
    if (value == m_fixedCols)
        return;
    m_fixedCols = value;
    // LeftCol and Col are pushed past the new fixed columns.
    m_leftCol = std::max(m_leftCol, m_fixedCols);
    if (m_col < m_fixedCols)
        m_col = m_fixedCols;
    UpdateScrollBars();
    InvalidateGrid();
}

void TCustomGrid::SetFixedRows(int value)
{
    value = std::clamp(value, 0, RowCount() - 1);
    if (value == m_fixedRows)
        return;
    m_fixedRows = value;
    m_topRow = std::max(m_topRow, m_fixedRows);
    if (m_row < m_fixedRows)
        m_row = m_fixedRows;
    UpdateScrollBars();
    InvalidateGrid();
}

void TCustomGrid::SetDefaultColWidth(int value)
{
    m_defaultColWidth = value;
    // Overwrites every column's width, including widths set one by one.
    std::fill(m_colWidths.begin(), m_colWidths.end(), value);
    ColWidthsChanged();
    InvalidateGrid();
}

void TCustomGrid::SetDefaultRowHeight(int value)
{
    value = std::max(1, value);
    // Skipped only when both the default and every row already match.
    if (value == m_defaultRowHeight && std::all_of(m_rowHeights.begin(), m_rowHeights.end(),
                                                    [&](int h) { return h == value; }))
        return;
    m_defaultRowHeight = value;
    std::fill(m_rowHeights.begin(), m_rowHeights.end(), value);
    RowHeightsChanged();
    InvalidateGrid();
}

int TCustomGrid::ColWidths(int col) const
{
    // Out-of-range columns read as the default width.
    if (col < 0 || col >= ColCount())
        return m_defaultColWidth;
    return m_colWidths[size_t(col)];
}

void TCustomGrid::SetColWidths(int col, int width)
{
    if (col < 0 || col >= ColCount() || m_colWidths[size_t(col)] == width)
        return;
    m_colWidths[size_t(col)] = width;
    ColWidthsChanged();
    InvalidateGrid();
}

void TCustomGrid::SetTabStops(int col, bool value)
{
    // Changing a tab stop does not repaint; out-of-range columns are ignored.
    if (col >= 0 && col < int(m_tabStops.size()))
        m_tabStops[size_t(col)] = value;
}

int TCustomGrid::RowHeights(int row) const
{
    if (row < 0 || row >= RowCount())
        return m_defaultRowHeight;
    return m_rowHeights[size_t(row)];
}

void TCustomGrid::SetAllRowHeights(const std::vector<int>& heights)
{
    // Only a vector of exactly RowCount heights is taken, so this never changes the row count.
    if (heights.size() != m_rowHeights.size() || heights == m_rowHeights)
        return;
    m_rowHeights = heights;
    RowHeightsChanged();
    InvalidateGrid();
}

void TCustomGrid::SetRowHeights(int row, int height)
{
    if (row < 0 || row >= RowCount() || m_rowHeights[size_t(row)] == height)
        return;
    m_rowHeights[size_t(row)] = height;
    RowHeightsChanged();
    InvalidateGrid();
}

void TCustomGrid::SetGridLineWidth(int value)
{
    value = std::max(0, value);
    if (value == m_gridLineWidth)
        return;
    m_gridLineWidth = value;
    UpdateScrollBars();
    InvalidateGrid();
}

int TCustomGrid::ColLineWidth(bool fixed) const
{
    // Lines take space only while the option for that part, fixed or scrolling, is on; otherwise
    // the width is 0.
    return (m_options & (fixed ? goFixedVertLine : goVertLine)) ? m_gridLineWidth : 0;
}

int TCustomGrid::RowLineWidth(bool fixed) const
{
    return (m_options & (fixed ? goFixedHorzLine : goHorzLine)) ? m_gridLineWidth : 0;
}

int TCustomGrid::ColX(int col) const
{
    int x = 0;
    for (int c = 0; c < m_fixedCols; ++c) {
        if (c == col)
            return x;
        x += ColWidths(c) + ColLineWidth(true);
    }
    if (col < m_leftCol)
        return -1;
    for (int c = m_leftCol; c < ColCount(); ++c) {
        if (c == col)
            return x;
        x += ColWidths(c) + ColLineWidth(false);
        if (x > viewport()->width())
            return -1;
    }
    return -1;
}

// Same walk as ColX for rows: -1 for rows above TopRow or below the view.
int TCustomGrid::RowY(int row) const
{
    int y = 0;
    for (int r = 0; r < m_fixedRows; ++r) {
        if (r == row)
            return y;
        y += RowHeights(r) + RowLineWidth(true);
    }
    if (row < m_topRow)
        return -1;
    for (int r = m_topRow; r < RowCount(); ++r) {
        if (r == row)
            return y;
        y += RowHeights(r) + RowLineWidth(false);
        if (y > viewport()->height())
            return -1;
    }
    return -1;
}

// Mirrors for right to left: in a 200-pixel view, x=0 becomes 199.
int TCustomGrid::LogicalX(int x) const { return RightToLeft() ? viewport()->width() - 1 - x : x; }

QRect TCustomGrid::VisualRect(const QRect& logical) const
{
    if (!RightToLeft() || logical.isNull())
        return logical;
    // A logical left of 10 and width of 50 in a 200-pixel view becomes a visual left of 140.
    return QRect(viewport()->width() - logical.left() - logical.width(), logical.top(), logical.width(),
                 logical.height());
}

QRect TCustomGrid::CellRect(int col, int row) const
{
    if (col < 0 || row < 0 || col >= ColCount() || row >= RowCount())
        return QRect();
    const int x = ColX(col);
    const int y = RowY(row);
    // Cells that are not on screen, scrolled away or beyond the view, give an empty rect.
    if (x < 0 || y < 0)
        return QRect();
    return VisualRect(QRect(x, y, ColWidths(col), RowHeights(row)));
}

TGridCoord TCustomGrid::MouseCoord(int x, int y) const
{
    // Works in logical x. Columns between the fixed ones and LeftCol are skipped as off screen,
    // and each column owns the grid line right of it. A point past the last column gives X -1, and
    // likewise for Y.
    x = LogicalX(x);
    TGridCoord c;
    int pos = 0;
    for (int col = 0; col < ColCount() && c.X < 0; ++col) {
        if (col >= m_fixedCols && col < m_leftCol)
            continue;
        const int w = ColWidths(col) + ColLineWidth(col < m_fixedCols);
        if (x >= pos && x < pos + w)
            c.X = col;
        pos += w;
        if (pos > viewport()->width())
            break;
    }
    pos = 0;
    for (int row = 0; row < RowCount() && c.Y < 0; ++row) {
        if (row >= m_fixedRows && row < m_topRow)
            continue;
        const int h = RowHeights(row) + RowLineWidth(row < m_fixedRows);
        if (y >= pos && y < pos + h)
            c.Y = row;
        pos += h;
        if (pos > viewport()->height())
            break;
    }
    if (c.X < 0 || c.Y < 0)
        return TGridCoord{c.X, c.Y};
    return c;
}

// The width actually covered by columns, capped at the view width.
int TCustomGrid::GridWidth() const
{
    int x = 0;
    for (int c = 0; c < m_fixedCols; ++c)
        x += ColWidths(c) + ColLineWidth(true);
    for (int c = m_leftCol; c < ColCount() && x <= viewport()->width(); ++c)
        x += ColWidths(c) + ColLineWidth(false);
    return std::min(x, viewport()->width());
}

int TCustomGrid::GridHeight() const
{
    int y = 0;
    for (int r = 0; r < m_fixedRows; ++r)
        y += RowHeights(r) + RowLineWidth(true);
    for (int r = m_topRow; r < RowCount() && y <= viewport()->height(); ++r)
        y += RowHeights(r) + RowLineWidth(false);
    return std::min(y, viewport()->height());
}

int TCustomGrid::VisibleColCount() const
{
    int x = 0;
    for (int c = 0; c < m_fixedCols; ++c)
        x += ColWidths(c) + ColLineWidth(true);
    int n = 0;
    for (int c = m_leftCol; c < ColCount(); ++c) {
        x += ColWidths(c);
        if (x > viewport()->width())
            break;
        x += ColLineWidth(false);
        ++n;
    }
    return std::max(1, n);
}

int TCustomGrid::VisibleRowCount() const
{
    int y = 0;
    for (int r = 0; r < m_fixedRows; ++r)
        y += RowHeights(r) + RowLineWidth(true);
    int n = 0;
    for (int r = m_topRow; r < RowCount(); ++r) {
        y += RowHeights(r);
        if (y > viewport()->height())
            break;
        y += RowLineWidth(false);
        ++n;
    }
    return std::max(1, n);
}

int TCustomGrid::MaxTopRow() const
{
    int avail = viewport()->height();
    for (int r = 0; r < m_fixedRows; ++r)
        avail -= RowHeights(r) + RowLineWidth(true);
    int row = RowCount() - 1;
    int used = 0;
    while (row >= m_fixedRows) {
        used += RowHeights(row) + RowLineWidth(false);
        if (used - RowLineWidth(false) > avail)
            break;
        --row;
    }
    // The clamp keeps the result among the scrolling rows when every row fits.
    return std::clamp(row + 1, m_fixedRows, std::max(m_fixedRows, RowCount() - 1));
}

int TCustomGrid::MaxLeftCol() const
{
    int avail = viewport()->width();
    for (int c = 0; c < m_fixedCols; ++c)
        avail -= ColWidths(c) + ColLineWidth(true);
    int col = ColCount() - 1;
    int used = 0;
    while (col >= m_fixedCols) {
        used += ColWidths(col) + ColLineWidth(false);
        if (used - ColLineWidth(false) > avail)
            break;
        --col;
    }
    return std::clamp(col + 1, m_fixedCols, std::max(m_fixedCols, ColCount() - 1));
}

void TCustomGrid::SetTopRow(int value)
{
    // Clamped to the scrolling rows. The bars and editor follow before the pixels move, and
    // TopLeftChanged comes last.
    value = std::clamp(value, m_fixedRows, std::max(m_fixedRows, RowCount() - 1));
    if (value == m_topRow)
        return;
    const int oldTop = m_topRow;
    m_topRow = value;
    UpdateScrollBars();
    UpdateEditor();
    // The whole grid is repainted only when the pixels could not be shifted.
    if (!ScrollPixels(Qt::Vertical, oldTop))
        InvalidateGrid();
    TopLeftChanged();
}

bool TCustomGrid::ScrollPixels(Qt::Orientation orientation, int oldFirst)
{
    QWidget* vp = viewport();
    // false makes the caller repaint everything. That happens when the subclass forbids scrolling,
    // the viewport is hidden or not updating, the area is empty, the distance reaches a page, or a
    // visible child overlaps the area.
    if (!CanScrollPixels() || !vp->isVisible() || !vp->updatesEnabled())
        return false;
    const bool vertical = orientation == Qt::Vertical;
    // What scrolls: below the fixed rows, or right of the fixed columns.
    int fixedExtent = 0;
    for (int i = 0; i < (vertical ? m_fixedRows : m_fixedCols); ++i)
        fixedExtent += vertical ? RowHeights(i) + RowLineWidth(true) : ColWidths(i) + ColLineWidth(true);
    const QRect area = vertical ? QRect(0, fixedExtent, vp->width(), vp->height() - fixedExtent)
                                : VisualRect(QRect(fixedExtent, 0, vp->width() - fixedExtent, vp->height()));
    if (area.isEmpty())
        return false;
    // The rows or columns between the old and the new first one make the distance; a jump of a
    // page or more leaves nothing to keep.
    const int first = vertical ? m_topRow : m_leftCol;
    const int room = vertical ? area.height() : area.width();
    int distance = 0;
    for (int i = std::min(oldFirst, first); i < std::max(oldFirst, first); ++i) {
        distance += vertical ? RowHeights(i) + RowLineWidth(false) : ColWidths(i) + ColLineWidth(false);
        if (distance >= room)
            return false;
    }
    // Child widgets (editors, controls) would be dragged along with the pixels.
    for (QObject* child : vp->children()) {
        const auto* w = qobject_cast<QWidget*>(child);
        if (w && w->isVisible() && w->geometry().intersects(area))
            return false;
    }
    int delta = first > oldFirst ? -distance : distance;
    if (!vertical && RightToLeft())
        delta = -delta;   // the columns move towards the right edge
    // Only the area scrolls; the strip it uncovers is left for Qt to repaint.
    vp->scroll(vertical ? 0 : delta, vertical ? delta : 0, area);
    return true;
}

void TCustomGrid::SetLeftCol(int value)
{
    // Same steps as SetTopRow, for columns.
    value = std::clamp(value, m_fixedCols, std::max(m_fixedCols, ColCount() - 1));
    if (value == m_leftCol)
        return;
    const int oldLeft = m_leftCol;
    m_leftCol = value;
    UpdateScrollBars();
    UpdateEditor();
    if (!ScrollPixels(Qt::Horizontal, oldLeft))
        InvalidateGrid();
    TopLeftChanged();
}

// ------------------------------------------------------------------ focus cell

void TCustomGrid::SetCol(int value)
{
    // Goes through MoveColRow with the anchor moved and the cell scrolled into view, so SelectCell
    // can still refuse it.
    if (value != m_col)
        MoveColRow(value, m_row, true, true);
}

void TCustomGrid::SetRow(int value)
{
    if (value != m_row)
        MoveColRow(m_col, value, true, true);
}

TGridRect TCustomGrid::Selection() const
{
    // The rectangle between anchor and focus cell, whichever corner each one is.
    return TGridRect{std::min(m_anchorCol, m_col), std::min(m_anchorRow, m_row), std::max(m_anchorCol, m_col),
                     std::max(m_anchorRow, m_row)};
}

void TCustomGrid::SetSelection(const TGridRect& rect)
{
    // Sets anchor and focus without clamping, SelectCell or scrolling; the focus cell becomes the
    // bottom-right corner.
    m_anchorCol = rect.Left;
    m_anchorRow = rect.Top;
    m_col = rect.Right;
    m_row = rect.Bottom;
    UpdateEditor();
    InvalidateGrid();
}

void TCustomGrid::MoveColRow(int col, int row, bool moveAnchor, bool show)
{
    // Clamped to the scrolling cells, or to the last cell when all are fixed; if SelectCell
    // refuses, nothing changes.
    col = std::clamp(col, std::min(m_fixedCols, ColCount() - 1), ColCount() - 1);
    row = std::clamp(row, std::min(m_fixedRows, RowCount() - 1), RowCount() - 1);
    if (!SelectCell(col, row))
        return;
    const int oldCol = m_col;
    const int oldRow = m_row;
    m_col = col;
    m_row = row;
    // Without moving the anchor (Shift, drag) the selection stretches from the old anchor.
    if (moveAnchor) {
        m_anchorCol = col;
        m_anchorRow = row;
    }
    if (show)
        ClampInView(col, row);
    if (oldCol != col || oldRow != row) {
        // With goRowSelect whole rows repaint, as the selected look covers the row.
        if (m_options & goRowSelect) {
            InvalidateRow(oldRow);
            InvalidateRow(row);
        } else {
            InvalidateCell(oldCol, oldRow);
            InvalidateCell(col, row);
        }
        UpdateEditor();
    }
}

void TCustomGrid::ClampInView(int col, int row)
{
    // Left and up scroll straight to the cell. To the right, LeftCol steps one at a time until the
    // column is wholly visible, stopping when LeftCol cannot move further. Fixed cells never
    // scroll.
    if (col >= m_fixedCols) {
        if (col < m_leftCol) {
            SetLeftCol(col);
        } else {
            // make the whole column visible when it is cut at the right
            while (m_leftCol < col) {
                const int x = ColX(col);
                if (x >= 0 && x + ColWidths(col) <= viewport()->width())
                    break;
                const int before = m_leftCol;
                SetLeftCol(m_leftCol + 1);
                if (m_leftCol == before)
                    break;
            }
        }
    }
    if (row >= m_fixedRows) {
        if (row < m_topRow) {
            SetTopRow(row);
        } else if (row >= m_topRow + VisibleRowCount()) {
            SetTopRow(row - VisibleRowCount() + 1);
        }
    }
}

// ------------------------------------------------------------------ options

void TCustomGrid::SetGridOptions(TGridOptions value)
{
    if (value == m_options)
        return;
    // Row select and an always-shown editor exclude each other, and row select wins.
    if (value & goRowSelect)
        value &= ~goAlwaysShowEditor;
    m_options = value;
    // Leaving editing hides the editor; goAlwaysShowEditor shows it at once.
    if (!(m_options & goEditing))
        HideEditor();
    if (m_options & goAlwaysShowEditor)
        SetEditorMode(true);
    UpdateScrollBars();
    InvalidateGrid();
}

void TCustomGrid::SetScrollBars(TScrollStyle value)
{
    m_scrollBars = value;
    // ssHorizontal, ssVertical and ssBoth allow each bar as needed; any other value keeps it off.
    setHorizontalScrollBarPolicy((value == ssHorizontal || value == ssBoth) ? Qt::ScrollBarAsNeeded
                                                                             : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy((value == ssVertical || value == ssBoth) ? Qt::ScrollBarAsNeeded
                                                                         : Qt::ScrollBarAlwaysOff);
    UpdateScrollBars();
}

void TCustomGrid::SetColor(TColor value)
{
    if (value == m_color)
        return;
    m_color = value;
    InvalidateGrid();
}

void TCustomGrid::SetGridFixedColor(TColor value)
{
    if (value == m_fixedColor)
        return;
    m_fixedColor = value;
    InvalidateGrid();
}

// ------------------------------------------------------------------ editor

TInplaceEditor* TCustomGrid::CreateEditor()
{
    // The default single-line editor; UpdateEditor calls this when the grid has none.
    return new TInplaceEdit(this);
}

bool TCustomGrid::CanEditShow() const
{
    // Every condition is needed: editing on, no row select, editor mode or always-show, and a
    // focus cell that is not fixed.
    return (m_options & goEditing) && !(m_options & goRowSelect) && (m_editorMode || (m_options & goAlwaysShowEditor)) &&
           m_col >= m_fixedCols && m_row >= m_fixedRows;
}

QString TCustomGrid::GetEditText(int col, int row)
{
    (void)col;
    (void)row;
    // The base grid holds no text: it reads as empty, and SetEditText drops what it gets.
    return QString();
}

void TCustomGrid::SetEditText(int col, int row, const QString& value)
{
    (void)col;
    (void)row;
    (void)value;
}

void TCustomGrid::SetEditorMode(bool value)
{
    // Turning the mode off is ignored while goAlwaysShowEditor is set.
    if (value)
        ShowEditor();
    else if (!(m_options & goAlwaysShowEditor))
        HideEditor();
}

void TCustomGrid::ShowEditor()
{
    m_editorMode = true;
    UpdateEditor();
}

void TCustomGrid::HideEditor()
{
    m_editorMode = false;
    // The focus comes back to the grid only if the editor had it, so hiding never pulls the focus
    // from elsewhere.
    if (m_editor && m_editor->Visible()) {
        const bool hadFocus = m_editor->Focused();
        m_editor->Hide();
        if (hadFocus)
            setFocus();
    }
}

void TCustomGrid::InvalidateEditor()
{
    // Only a visible editor is reloaded.
    if (m_editor && m_editor->Visible())
        m_editor->UpdateContents();
}

void TCustomGrid::UpdateEditor()
{
    // Nothing happens while neither mode asks for an editor; the editor is created here the first
    // time it may show.
    if (!(m_editorMode || (m_options & goAlwaysShowEditor)))
        return;
    if (!CanEditShow()) {
        if (m_editor && m_editor->Visible()) {
            const bool hadFocus = m_editor->Focused();
            m_editor->Hide();
            if (hadFocus)
                setFocus();
        }
        return;
    }
    const QRect r = CellRect(m_col, m_row);
    // Off screen the editor hides but m_editorMode stays, so it shows again when the cell comes
    // back into view.
    if (r.isEmpty()) {
        if (m_editor)
            m_editor->Hide();
        return;
    }
    // When EditorFits rejects the current editor, it is replaced by a new one from CreateEditor.
    if (m_editor && !EditorFits(m_editor))
        replaceEditor();
    if (!m_editor)
        m_editor = CreateEditor();
    // Contents are loaded before Move, which also shows the editor; the editor takes the focus
    // only if the grid had it.
    m_editor->UpdateContents();
    m_editor->Move(r);
    if (hasFocus())
        m_editor->SetFocus();
}

void TCustomGrid::replaceEditor()
{
    // The old editor is no longer the grid's before it loses the focus, so its leaving does not end
    // the edit; it is deleted once the events in progress are done.
    TInplaceEditor* old = m_editor;
    m_editor = nullptr;
    QWidget* w = old->Widget();
    if (w->hasFocus())
        setFocus();
    w->hide();
    w->deleteLater();
}

void TCustomGrid::EditorKeyDown(int key, TShiftState shift)
{
    // Backtab becomes Shift+Tab as in keyPressEvent, so KeyDown only handles Tab.
    if (key == Qt::Key_Backtab) {
        key = Qt::Key_Tab;
        shift |= ssShift;
    }
    KeyDown(key, shift);
}

// ------------------------------------------------------------------ painting

void TCustomGrid::InvalidateCell(int col, int row)
{
    const QRect r = CellRect(col, row);
    // Widened by the line width to take in the lines next to the cell.
    if (!r.isEmpty())
        viewport()->update(r.adjusted(0, 0, m_gridLineWidth, m_gridLineWidth));
}

void TCustomGrid::InvalidateRow(int row)
{
    // The full viewport width, so row select repaints every cell of the row.
    const int y = RowY(row);
    if (y >= 0)
        viewport()->update(QRect(0, y, viewport()->width(), RowHeights(row) + m_gridLineWidth));
}

void TCustomGrid::InvalidateCol(int col)
{
    const int x = ColX(col);
    if (x >= 0)
        viewport()->update(QRect(x, 0, ColWidths(col) + m_gridLineWidth, viewport()->height()));
}

void TCustomGrid::InvalidateGrid()
{
    viewport()->update();
}

QColor TCustomGrid::GridLineColor(bool fixed) const
{
    // Fixed lines are always black; the others depend on the resolved grid colour.
    if (fixed)
        return QColor(Qt::black);
    if (ResolveColor(m_color, palette()) == gfx::clSilver)
        return QColor(0x80, 0x80, 0x80);
    return QColor(0xC0, 0xC0, 0xC0);
}

void TCustomGrid::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    PaintTo(painter, event->rect());
}

void TCustomGrid::PaintTo(QPainter& painter, const QRect& clip)
{
    // m_canvas points at this painter only during Paint, and the outer one is restored even when
    // Paint throws, so nested PaintTo calls unwind.
    QPainter* const outer = m_canvas;
    m_canvas = &painter;
    try {
        Paint(painter, clip);
    } catch (...) {
        m_canvas = outer;
        throw;
    }
    m_canvas = outer;
}

void TCustomGrid::Paint(QPainter& painter, const QRect& clip)
{
    const int vw = viewport()->width();
    const int vh = viewport()->height();
    // rows and columns on screen, in drawing order
    std::vector<int> cols, rows;
    // All fixed columns, then columns from LeftCol until the running x reaches the view width; the
    // last one may be cut.
    for (int c = 0; c < m_fixedCols; ++c)
        cols.push_back(c);
    {
        int x = 0;
        for (int c = 0; c < m_fixedCols; ++c)
            x += ColWidths(c) + ColLineWidth(true);
        for (int c = m_leftCol; c < ColCount() && x < vw; ++c) {
            cols.push_back(c);
            x += ColWidths(c) + ColLineWidth(false);
        }
    }
    for (int r = 0; r < m_fixedRows; ++r)
        rows.push_back(r);
    {
        int y = 0;
        for (int r = 0; r < m_fixedRows; ++r)
            y += RowHeights(r) + RowLineWidth(true);
        for (int r = m_topRow; r < RowCount() && y < vh; ++r) {
            rows.push_back(r);
            y += RowHeights(r) + RowLineWidth(false);
        }
    }
    // Focus in the editor counts too, so the focus cell keeps its focused look while it is edited.
    const bool focused = hasFocus() || (m_editor && m_editor->Focused());
    int y = 0;
    for (int r : rows) {
        const bool fixedRow = r < m_fixedRows;
        const int h = RowHeights(r);
        const int lineH = RowLineWidth(fixedRow);
        int x = 0;
        for (int c : cols) {
            const bool fixed = fixedRow || c < m_fixedCols;
            const int w = ColWidths(c);
            const int lineW = ColLineWidth(fixed);
            const QRect cell = VisualRect(QRect(x, y, w, h));
            // Zero-size cells and cells outside the clip are not drawn, but their lines still are,
            // and x still advances.
            if (w > 0 && h > 0 && cell.intersects(clip)) {
                TGridDrawState state = 0;
                // Fixed cells are never selected. With goRowSelect every cell of the focus row is
                // selected, while gdFocused marks only the focus cell itself.
                if (fixed)
                    state |= gdFixed;
                else if (r == m_row && (c == m_col || (m_options & goRowSelect)))
                    state |= gdSelected;
                if (!fixed && r == m_row && c == m_col && focused)
                    state |= gdFocused;
                painter.save();
                // Each cell is clipped so DrawCell cannot draw into its neighbours; restore
                // removes the clip.
                painter.setClipRect(cell);
                DrawCell(c, r, cell, state);
                painter.restore();
            }
            // lines right of and below the cell
            const bool fixedLines = fixed;
            // The vertical line runs down through the horizontal line's height as well, so the
            // corners are filled.
            if (lineW > 0 && w >= 0)
                painter.fillRect(VisualRect(QRect(x + w, y, lineW, h + lineH)), GridLineColor(fixedLines));
            if (lineH > 0 && h >= 0)
                painter.fillRect(VisualRect(QRect(x, y + h, w + lineW, lineH)), GridLineColor(fixedLines));
            x += w + lineW;
            if (x >= vw)
                break;
        }
        // Space right of the last column and below the last row gets the grid colour.
        if (x < vw)
            painter.fillRect(VisualRect(QRect(x, y, vw - x, h + lineH)), ToQColor(m_color, palette()));
        y += h + lineH;
        if (y >= vh)
            break;
    }
    if (y < vh)
        painter.fillRect(QRect(0, y, vw, vh - y), ToQColor(m_color, palette()));
}

// Shifts the rows below the fixed ones up by rows*rowHeight pixels, or down when rows is negative;
// the uncovered strip is left for repainting.
void TCustomGrid::ScrollDataRows(int rows, int rowHeight)
{
    int top = 0;
    for (int r = 0; r < m_fixedRows; ++r)
        top += RowHeights(r) + RowLineWidth(true);
    // Only the rows there are move: the empty space below the last row (a part row's worth when
    // the rows do not fill the view) holds no row and must not be moved into one.
    int bottom = viewport()->height();
    const int last = RowCount() - 1;
    // The last row limits the area only when it is on screen.
    if (const int y = RowY(last); last >= m_topRow && y >= 0)
        bottom = std::min(bottom, y + RowHeights(last) + RowLineWidth(false));
    const QRect area(0, top, viewport()->width(), std::max(0, bottom - top));
    viewport()->scroll(0, -rows * rowHeight, area);
}

// ------------------------------------------------------------------ scroll bars

void TCustomGrid::UpdateScrollBars()
{
    // The bars count from the first scrolling row or column. With 2 fixed rows, MaxTopRow 30 and
    // TopRow 5, the range is 0..28 and the value 3; the page is the count of visible rows.
    m_updatingBars = true;
    QScrollBar* h = horizontalScrollBar();
    const int maxLeft = MaxLeftCol();
    h->setRange(0, std::max(0, maxLeft - m_fixedCols));
    h->setPageStep(std::max(1, VisibleColCount()));
    h->setValue(m_leftCol - m_fixedCols);
    QScrollBar* v = verticalScrollBar();
    const int maxTop = MaxTopRow();
    v->setRange(0, std::max(0, maxTop - m_fixedRows));
    v->setPageStep(std::max(1, VisibleRowCount()));
    v->setValue(m_topRow - m_fixedRows);
    // Cleared only after both bars are set, so no setting above reaches ScrollBarChanged.
    m_updatingBars = false;
}

void TCustomGrid::ScrollBarChanged(Qt::Orientation orientation, int value)
{
    if (orientation == Qt::Horizontal)
        SetLeftCol(m_fixedCols + value);
    else
        SetTopRow(m_fixedRows + value);
}

void TCustomGrid::scrollContentsBy(int dx, int dy)
{
    // The grid paints from TopRow and LeftCol; the bars' values are applied in ScrollBarChanged.
    (void)dx;
    (void)dy;
}

void TCustomGrid::resizeEvent(QResizeEvent* event)
{
    // A resize changes pages and maximums, so the bars and the editor's place are recomputed after
    // Resized.
    QAbstractScrollArea::resizeEvent(event);
    Resized();
    UpdateScrollBars();
    UpdateEditor();
}

// ------------------------------------------------------------------ keyboard

void TCustomGrid::keyPressEvent(QKeyEvent* event)
{
    // KeyDown gets the key by reference and can set it to 0 to stop the KeyPress that would
    // follow; KeyPress needs text and no Ctrl or Alt.
    int key = event->key();
    TShiftState shift = ShiftStateOf(event->modifiers());
    if (key == Qt::Key_Backtab) {
        key = Qt::Key_Tab;
        shift |= ssShift;
    }
    KeyDown(key, shift);
    if (key != 0 && !event->text().isEmpty() && !(shift & (ssCtrl | ssAlt))) {
        QChar ch = event->text().at(0);
        KeyPress(ch);
    }
    // Always accepted, so keys never propagate to the parent.
    event->accept();
}

void TCustomGrid::keyReleaseEvent(QKeyEvent* event)
{
    int key = event->key();
    KeyUp(key, ShiftStateOf(event->modifiers()));
    event->accept();
}

bool TCustomGrid::focusNextPrevChild(bool next)
{
    // Tab moves between cells when the grid takes tabs.
    if (m_options & goTabs)
        return false;
    return QAbstractScrollArea::focusNextPrevChild(next);
}

void TCustomGrid::KeyDown(int& key, TShiftState shift)
{
    int col = m_col;
    int row = m_row;
    // PageUp and PageDown move by the count of wholly visible rows.
    const int page = VisibleRowCount();
    switch (key) {
    case Qt::Key_Up: --row; break;
    case Qt::Key_Down: ++row; break;
    // Right to left the columns run leftwards: Left goes to the next one.
    case Qt::Key_Left: col += RightToLeft() ? 1 : -1; break;
    case Qt::Key_Right: col += RightToLeft() ? -1 : 1; break;
    case Qt::Key_PageUp: row -= page; break;
    case Qt::Key_PageDown: row += page; break;
    // Home goes to the first scrolling column, and with Ctrl also to the first scrolling row; End
    // likewise to the last.
    case Qt::Key_Home:
        if (shift & ssCtrl)
            row = m_fixedRows;
        col = m_fixedCols;
        break;
    case Qt::Key_End:
        if (shift & ssCtrl)
            row = RowCount() - 1;
        col = ColCount() - 1;
        break;
    case Qt::Key_Tab:
        // Without goTabs Tab does nothing. Tab wraps from the last column to the first scrolling
        // one on the next row, Shift+Tab back to the last column of the row above. With 5 columns
        // and 1 fixed, Tab from column 4, row 2 goes to column 1, row 3.
        if (!(m_options & goTabs))
            return;
        if (shift & ssShift) {
            if (--col < m_fixedCols) {
                col = ColCount() - 1;
                --row;
            }
        } else if (++col >= ColCount()) {
            col = m_fixedCols;
            ++row;
        }
        break;
    case Qt::Key_F2:
        if (m_options & goEditing)
            ShowEditor();
        // F2 and Escape return without moving the focus cell.
        return;
    case Qt::Key_Escape:
        if (!(m_options & goAlwaysShowEditor))
            HideEditor();
        return;
    default:
        return;
    }
    // Shift keeps the anchor so the selection grows; any other move takes the anchor along.
    // MoveColRow clamps the target.
    if (col != m_col || row != m_row)
        MoveColRow(col, row, !(shift & ssShift), true);
}

void TCustomGrid::KeyPress(QChar& key)
{
    // A printable key in a cell that may change starts editing and replaces the text with that one
    // character, both in the editor and through SetEditText.
    if ((m_options & goEditing) && key.isPrint() && CanEditModify()) {
        ShowEditor();
        if (m_editor && m_editor->Visible()) {
            m_editor->SetText(QString(key));
            SetEditText(m_col, m_row, QString(key));
        }
    }
}

// ------------------------------------------------------------------ mouse

namespace {
TMouseButton ButtonOf(Qt::MouseButton b)
{
    // Any button other than right or middle counts as left.
    return b == Qt::RightButton ? mbRight : b == Qt::MiddleButton ? mbMiddle : mbLeft;
}
} // namespace

void TCustomGrid::mousePressEvent(QMouseEvent* event)
{
    // The grid takes the focus on a press unless its editor already has it, so a click does not
    // pull the focus out of the editor.
    if (focusPolicy() != Qt::NoFocus && !hasFocus() && !(m_editor && m_editor->Focused()))
        setFocus(Qt::MouseFocusReason);
    const QPoint p = event->position().toPoint();
    MouseDown(ButtonOf(event->button()), ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y());
}

void TCustomGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    // Handled as a press with ssDouble added, which keeps MouseDown from opening the editor for
    // it.
    MouseDown(ButtonOf(event->button()), ShiftStateOf(event->modifiers(), event->buttons()) | ssDouble, p.x(), p.y());
}

void TCustomGrid::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    MouseMove(ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y());
}

void TCustomGrid::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    MouseUp(ButtonOf(event->button()), ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y());
}

void TCustomGrid::wheelEvent(QWheelEvent* event)
{
    // Touchpads send parts of a notch: they add up to whole notches before anything moves.
    m_wheelDelta += event->angleDelta().y();
    // Three touchpad steps of 40: 40 and 80 stay below 120, and the third makes one notch with 0
    // left over. A remainder keeps its sign: -130 gives -1 notch and -10 left over.
    const int notches = m_wheelDelta / 120;
    m_wheelDelta -= notches * 120;
    // Partial notches are accepted, so the parent does not scroll either.
    if (notches == 0) {
        event->accept();
        return;
    }
    if (DoMouseWheel(ShiftStateOf(event->modifiers()), notches, event->position().toPoint()))
        event->accept();
    else
        QAbstractScrollArea::wheelEvent(event);
}

bool TCustomGrid::DoMouseWheel(TShiftState shift, int notches, const QPoint& pos)
{
    (void)shift;
    (void)pos;
    // Positive notches (wheel turned away from the user) move TopRow up by notches times the wheel
    // lines, clamped by SetTopRow: 2 notches with 3 lines from TopRow 10 give 4.
    SetTopRow(m_topRow - notches * WheelScrollLines());
    return true;
}

int TCustomGrid::WheelScrollLines()
{
    // At least 1 even when the system setting is 0.
    return std::max(1, QApplication::wheelScrollLines());
}

void TCustomGrid::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    DoEnter();
    InvalidateGrid();
}

void TCustomGrid::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    // The focus moving to the editor does not count as leaving the grid.
    if (!(m_editor && m_editor->Focused()))
        DoExit();
    InvalidateGrid();
}

TGridState TCustomGrid::CalcSizingState(int x, int y, int& index, int& sizingPos, int& sizingOfs)
{
    // Hit-tests grid lines within 3 pixels, columns first: column borders only inside the fixed
    // rows, row borders only inside the fixed columns. index is the column or row before the
    // border and sizingPos its end edge. sizingOfs is edge minus pointer, which MouseMove adds
    // back so the border does not jump.
    x = LogicalX(x);   // positions and the offset are counted from the columns' side
    index = -1;
    const int tolerance = 3;
    // Column borders in the fixed rows.
    int fixedHeight = 0;
    for (int r = 0; r < m_fixedRows; ++r)
        fixedHeight += RowHeights(r) + RowLineWidth(true);
    if ((m_options & goColSizing) && y < fixedHeight) {
        int pos = 0;
        for (int c = 0; c < ColCount(); ++c) {
            if (c >= m_fixedCols && c < m_leftCol)
                continue;
            pos += ColWidths(c);
            const int line = ColLineWidth(c < m_fixedCols);
            if (x >= pos - tolerance && x <= pos + line + tolerance) {
                index = c;
                sizingPos = pos;
                sizingOfs = pos - x;
                return gsColSizing;
            }
            pos += line;
            if (pos > viewport()->width())
                break;
        }
    }
    // Row borders in the fixed columns.
    int fixedWidth = 0;
    for (int c = 0; c < m_fixedCols; ++c)
        fixedWidth += ColWidths(c) + ColLineWidth(true);
    if ((m_options & goRowSizing) && x < fixedWidth) {
        int pos = 0;
        for (int r = 0; r < RowCount(); ++r) {
            if (r >= m_fixedRows && r < m_topRow)
                continue;
            pos += RowHeights(r);
            const int line = RowLineWidth(r < m_fixedRows);
            if (y >= pos - tolerance && y <= pos + line + tolerance) {
                index = r;
                sizingPos = pos;
                sizingOfs = pos - y;
                return gsRowSizing;
            }
            pos += line;
            if (pos > viewport()->height())
                break;
        }
    }
    return gsNormal;
}

bool TCustomGrid::BeginColumnDrag(int& origin, int& destination, const QPoint& pt)
{
    (void)destination;
    (void)pt;
    // By default fixed columns cannot be dragged; a subclass may change origin or refuse.
    return origin >= m_fixedCols;
}

bool TCustomGrid::CheckColumnDrag(int& origin, int& destination, const QPoint& pt)
{
    (void)origin;
    (void)pt;
    // A target among the fixed columns is refused, so m_movePos keeps its last accepted value.
    return destination >= m_fixedCols;
}

bool TCustomGrid::EndColumnDrag(int& origin, int& destination, const QPoint& pt)
{
    (void)origin;
    (void)destination;
    (void)pt;
    // The default accepts every drop.
    return true;
}

bool TCustomGrid::BeginRowDrag(int& origin, int& destination, const QPoint& pt)
{
    (void)destination;
    (void)pt;
    // Same rule as BeginColumnDrag, for rows.
    return origin >= m_fixedRows;
}

bool TCustomGrid::CheckRowDrag(int& origin, int& destination, const QPoint& pt)
{
    (void)origin;
    (void)pt;
    return destination >= m_fixedRows;
}

bool TCustomGrid::EndRowDrag(int& origin, int& destination, const QPoint& pt)
{
    (void)origin;
    (void)destination;
    (void)pt;
    return true;
}

void TCustomGrid::MoveRow(int fromIndex, int toIndex)
{
    // Only the heights move here; RowMoved lets a subclass move its row data the same way. The
    // focus row follows through SetRow.
    if (fromIndex == toIndex || fromIndex < 0 || toIndex < 0 || fromIndex >= RowCount() || toIndex >= RowCount())
        return;
    const int h = m_rowHeights[size_t(fromIndex)];
    m_rowHeights.erase(m_rowHeights.begin() + fromIndex);
    m_rowHeights.insert(m_rowHeights.begin() + toIndex, h);
    if (m_row == fromIndex)
        SetRow(toIndex);
    RowMoved(fromIndex, toIndex);
    RowHeightsChanged();
    InvalidateGrid();
}

void TCustomGrid::MoveColumn(int fromIndex, int toIndex)
{
    if (fromIndex == toIndex || fromIndex < 0 || toIndex < 0 || fromIndex >= ColCount() || toIndex >= ColCount())
        return;
    const int w = m_colWidths[size_t(fromIndex)];
    m_colWidths.erase(m_colWidths.begin() + fromIndex);
    m_colWidths.insert(m_colWidths.begin() + toIndex, w);
    // Tab stops move with the widths, so both vectors stay aligned by column.
    const bool stop = m_tabStops[size_t(fromIndex)];
    m_tabStops.erase(m_tabStops.begin() + fromIndex);
    m_tabStops.insert(m_tabStops.begin() + toIndex, stop);
    // The focus column follows the moved column by direct assignment.
    if (m_col == fromIndex)
        m_col = toIndex;
    ColumnMoved(fromIndex, toIndex);
    InvalidateGrid();
}

void TCustomGrid::CancelMode()
{
    // Ends any drag without a MouseUp, so nothing is reported or moved; widths or heights already
    // changed while sizing stay.
    StopTimedScroll();
    m_gridState = gsNormal;
    m_moveStarted = false;
    viewport()->unsetCursor();
}

void TCustomGrid::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    // Only the left button acts. A sizing border wins first, then a header press can start a
    // column or row move, and a press in a scrolling cell moves the focus cell.
    if (button != mbLeft)
        return;
    int index, pos, ofs;
    const TGridState sizing = CalcSizingState(x, y, index, pos, ofs);
    if (sizing != gsNormal) {
        m_gridState = sizing;
        m_sizingIndex = index;
        m_sizingPos = pos;
        m_sizingOfs = ofs;
        return;
    }
    const TGridCoord cell = MouseCoord(x, y);
    if (cell.X < 0 || cell.Y < 0)
        return;
    // The move is only recorded here; it starts in MouseMove once the pointer passes the drag
    // distance.
    if (cell.Y < m_fixedRows && (m_options & goColMoving) && cell.X >= m_fixedCols) {
        int origin = cell.X;
        int dest = cell.X;
        if (BeginColumnDrag(origin, dest, QPoint(x, y))) {
            m_gridState = gsColMoving;
            m_moveIndex = origin;
            m_movePos = origin;
            m_movePoint = QPoint(x, y);
            m_moveStarted = false;
        }
        return;
    }
    if (cell.X < m_fixedCols && (m_options & goRowMoving) && cell.Y >= m_fixedRows) {
        int origin = cell.Y;
        int dest = cell.Y;
        if (BeginRowDrag(origin, dest, QPoint(x, y))) {
            m_gridState = gsRowMoving;
            m_moveIndex = origin;
            m_movePos = origin;
            m_movePoint = QPoint(x, y);
            m_moveStarted = false;
        }
        return;
    }
    if (cell.X >= m_fixedCols && cell.Y >= m_fixedRows) {
        const bool wasCurrent = cell.X == m_col && cell.Y == m_row;
        MoveColRow(cell.X, cell.Y, !(shift & ssShift), true);
        m_gridState = gsSelecting;
        // Clicking the cell that already had the focus opens the editor, unless the click is a
        // double click.
        if (wasCurrent && (m_options & goEditing) && !(shift & ssDouble))
            ShowEditor();
    }
}

void TCustomGrid::MouseMove(TShiftState shift, int x, int y)
{
    (void)shift;
    switch (m_gridState) {
    case gsColSizing: {
        const int left = ColX(m_sizingIndex);
        if (left >= 0) {
            // New width = logical pointer + offset - column start: start 65, pointer 140, offset 2
            // gives 77. It never goes below 0, and ColWidthsChanged waits for MouseUp.
            const int w = std::max(0, LogicalX(x) + m_sizingOfs - left);
            if (w != ColWidths(m_sizingIndex)) {
                m_colWidths[size_t(m_sizingIndex)] = w;
                InvalidateGrid();
            }
        }
        return;
    }
    case gsRowSizing: {
        const int top = RowY(m_sizingIndex);
        if (top >= 0) {
            // Rows keep at least 1 pixel.
            const int h = std::max(1, y + m_sizingOfs - top);
            if (h != RowHeights(m_sizingIndex)) {
                m_rowHeights[size_t(m_sizingIndex)] = h;
                InvalidateGrid();
            }
        }
        return;
    }
    case gsColMoving: {
        if (!m_moveStarted) {
            // Only horizontal distance counts before a column move starts.
            if (std::abs(x - m_movePoint.x()) < QApplication::startDragDistance())
                return;
            m_moveStarted = true;
            viewport()->setCursor(Qt::SizeHorCursor);
        }
        // Hit-tested at the press's y, so the pointer may leave the header row. Off the columns
        // the target is the first scrolling column when left of the grid, else the last.
        const TGridCoord cell = MouseCoord(x, m_movePoint.y());
        int dest = cell.X >= 0 ? cell.X : (LogicalX(x) < 0 ? m_fixedCols : ColCount() - 1);
        int origin = m_moveIndex;
        if (CheckColumnDrag(origin, dest, QPoint(x, y)))
            m_movePos = dest;
        return;
    }
    case gsRowMoving: {
        if (!m_moveStarted) {
            if (std::abs(y - m_movePoint.y()) < QApplication::startDragDistance())
                return;
            m_moveStarted = true;
            viewport()->setCursor(Qt::SizeVerCursor);
        }
        const TGridCoord cell = MouseCoord(m_movePoint.x(), y);
        int dest = cell.Y >= 0 ? cell.Y : (y < 0 ? m_fixedRows : RowCount() - 1);
        int origin = m_moveIndex;
        if (CheckRowDrag(origin, dest, QPoint(x, y)))
            m_movePos = dest;
        return;
    }
    case gsSelecting: {
        // Above the first scrolling row auto-scroll goes up; at or below both the grid's bottom
        // and the view's last pixel it goes down. Each 60 ms step moves the focus row by one
        // through TimedScroll.
        const int top = RowY(m_fixedRows < RowCount() ? m_topRow : 0);
        if (y < top && y < (m_fixedRows > 0 ? top : 0))
            StartTimedScroll(-1);
        else if (y >= GridHeight() && y >= viewport()->height() - 1)
            StartTimedScroll(1);
        else if (y > viewport()->height())
            StartTimedScroll(1);
        else {
            StopTimedScroll();
            const TGridCoord cell = MouseCoord(x, y);
            // Inside the rows the selection follows the pointer without moving the anchor, only
            // with goRangeSelect on and goEditing off.
            if (cell.X >= m_fixedCols && cell.Y >= m_fixedRows && (m_options & goRangeSelect) &&
                (cell.X != m_col || cell.Y != m_row) && !(m_options & goEditing))
                MoveColRow(cell.X, cell.Y, false, true);
        }
        return;
    }
    default: {
        int index, pos, ofs;
        // When no drag is active, the cursor shows a split shape over sizable borders.
        const TGridState s = CalcSizingState(x, y, index, pos, ofs);
        if (s == gsColSizing)
            viewport()->setCursor(Qt::SplitHCursor);
        else if (s == gsRowSizing)
            viewport()->setCursor(Qt::SplitVCursor);
        else
            viewport()->unsetCursor();
        return;
    }
    }
}

void TCustomGrid::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    (void)button;
    (void)shift;
    // The state is taken and reset first. Sizing then reports its change, and a started move is
    // applied when the End drag check accepts it and the position differs.
    const TGridState state = m_gridState;
    m_gridState = gsNormal;
    StopTimedScroll();
    switch (state) {
    case gsColSizing:
        ColWidthsChanged();
        break;
    case gsRowSizing:
        RowHeightsChanged();
        break;
    case gsColMoving:
        viewport()->unsetCursor();
        if (m_moveStarted) {
            int origin = m_moveIndex;
            int dest = m_movePos;
            if (EndColumnDrag(origin, dest, QPoint(x, y)) && origin != dest)
                MoveColumn(origin, dest);
        }
        m_moveStarted = false;
        break;
    case gsRowMoving:
        viewport()->unsetCursor();
        if (m_moveStarted) {
            int origin = m_moveIndex;
            int dest = m_movePos;
            if (EndRowDrag(origin, dest, QPoint(x, y)) && origin != dest)
                MoveRow(origin, dest);
        }
        m_moveStarted = false;
        break;
    default:
        break;
    }
}

void TCustomGrid::StartTimedScroll(int direction)
{
    // The direction updates on every call but the timer starts only once, so moving the pointer
    // does not reset the 60 ms rhythm.
    m_scrollDirection = direction;
    if (!m_scrollTimer.isActive())
        m_scrollTimer.start();
}

void TCustomGrid::StopTimedScroll()
{
    m_scrollTimer.stop();
    m_scrollDirection = 0;
}

void TCustomGrid::DoTimedScroll()
{
    // Ticks after the drag ended or was cancelled stop the timer.
    if (m_gridState != gsSelecting || m_scrollDirection == 0) {
        StopTimedScroll();
        return;
    }
    TimedScroll(m_scrollDirection);
}

void TCustomGrid::TimedScroll(int direction)
{
    // -1 and 1 move the focus row without the anchor, so the selection grows; -2 and 2 scroll the
    // columns, with 2 bounded only by SetLeftCol's clamp.
    switch (direction) {
    case -1:
        if (m_row > m_fixedRows)
            MoveColRow(m_col, m_row - 1, false, true);
        break;
    case 1:
        if (m_row < RowCount() - 1)
            MoveColRow(m_col, m_row + 1, false, true);
        break;
    case -2:
        if (m_leftCol > m_fixedCols)
            SetLeftCol(m_leftCol - 1);
        break;
    case 2:
        SetLeftCol(m_leftCol + 1);
        break;
    default:
        break;
    }
}

} // namespace tk
