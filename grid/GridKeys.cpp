// The string grid's keyboard: navigation and marking keys, control cells, inserting and deleting
// rows, select all, typing into cells and the incremental row lookup; its timer tick (lookup
// expiry, hovering, blinking) and following its width.
#include "grid/ZodUvuz.h"
#include "grid/GridUtils.h"

#include <QApplication>
#include <QCursor>
#include <QPointer>
#include <QTimer>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <cmath>
#include <utility>
#include <QScopeGuard>

namespace grid {

using namespace tk;

namespace {

// These keys move the current cell, and disjunctMarks updates row and column marks only for them.
bool isNavigationKey(int key)
{
    switch (key) {
    case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_End: case Qt::Key_Home:
    case Qt::Key_Left: case Qt::Key_Up: case Qt::Key_Right: case Qt::Key_Down:
        return true;
    default:
        return false;
    }
}

bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// The grid's shift set is converted to Qt modifiers for the OnKeyDown callback; any other members
// of the set are dropped.
Qt::KeyboardModifiers modifiersOf(TShiftState shift)
{
    Qt::KeyboardModifiers m;
    if (shift & ssShift) m |= Qt::ShiftModifier;
    if (shift & ssCtrl) m |= Qt::ControlModifier;
    if (shift & ssAlt) m |= Qt::AltModifier;
    return m;
}

} // namespace

int TZedEzeravIvur::FirstNormalColumn()
{
    // Column 0 is skipped when the grid has nodes and no fixed columns; otherwise the first normal
    // column is the first one after the fixed columns.
    return FixedCols() == 0 && HasNodes() ? 1 : FixedCols();
}

void TZedEzeravIvur::raiseKeyDown(int key, TShiftState shift)
{
    if (OnKeyDown)
        OnKeyDown(this, key, modifiersOf(shift));
}

// Enter or Space on a check box, radio or button cell.
void TZedEzeravIvur::controlCellKey(int key, int col, int row)
{
    // Control cells react when editing is on or RangeSelectAndEdit allows it, and CanEditCell may
    // change either result.
    bool enabled = (GridOptions() & goEditing) || MouseActions()->RangeSelectAndEdit;
    CanEditCell(col, row, enabled);
    // The toggled state and the radio index are read from the base cell, where a merged cell keeps
    // them.
    const QPoint b = BaseCell(col, row);
    if (key == Qt::Key_Space && IsCheckBoxCell(col, row) && (enabled || ControlLook()->CheckAlwaysActive)) {
        // OnCheckBoxClick fires only when a toggle actually took place; CheckAlwaysActive lets
        // Space toggle even when editing is refused.
        if (ToggleCheckBox(col, row, false)) {
            bool state = false;
            GetCheckBoxState(b.x(), b.y(), state);
            if (OnCheckBoxClick)
                OnCheckBoxClick(this, col, row, state);
        }
    }
    if (key == Qt::Key_Space && IsRadio(col, row) && (enabled || ControlLook()->RadioAlwaysActive)) {
        if (ToggleRadio(col, row, false)) {
            int index = -1;
            GetRadioIndex(b.x(), b.y(), index);
            if (OnRadioClick)
                OnRadioClick(this, col, row, index);
        }
    }
    // Button cells answer to Enter as well as Space, since no key is tested for them.
    if (IsButtonCell(col, row) && enabled && OnButtonClick)
        OnButtonClick(this, col, row);
    RepaintCell(col, row);
}

// Arrow keys step over cells the application declares fixed. True when the key was used.
bool TZedEzeravIvur::skipFixedCells(int key)
{
    // In right-to-left layout Left and Right swap, so the arrow keys follow the screen direction.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    if (rtl && key == Qt::Key_Left)
        key = Qt::Key_Right;
    else if (rtl && key == Qt::Key_Right)
        key = Qt::Key_Left;
    const int col = Col(), row = Row();
    int c = col, r = row;
    switch (key) {
    case Qt::Key_Left:
        // Suppose the current column is 3, column 2 is fixed and column 1 is not: the loop stops
        // at 1 and that cell gets the focus. If every column down to the fixed band is fixed, the
        // key is not used here and goes on.
        if (col - 1 < 0 || !IsFixedCell(col - 1, row))
            return false;
        for (c = col - 1; c >= FixedCols() && IsFixedCell(c, row); --c) {}
        if (c < FixedCols())
            return false;
        break;
    case Qt::Key_Right:
        if (col + 1 >= ColCount() || !IsFixedCell(col + 1, row))
            return false;
        for (c = col + 1; c < ColCount() - FixedRightCols() && IsFixedCell(c, row); ++c) {}
        if (c >= ColCount() - FixedRightCols())
            return false;
        break;
    case Qt::Key_Up:
        if (row - 1 < 0 || !IsFixedCell(col, row - 1))
            return false;
        for (r = row - 1; r >= FixedRows() && IsFixedCell(col, r); --r) {}
        if (r < FixedRows())
            return false;
        break;
    case Qt::Key_Down:
        if (row + 1 >= RowCount() || !IsFixedCell(col, row + 1))
            return false;
        for (r = row + 1; r < RowCount() - FixedFooters() && IsFixedCell(col, r); ++r) {}
        if (r >= RowCount() - FixedFooters())
            return false;
        break;
    default:
        return false;
    }
    FocusCell(c, r, true);
    return true;
}

// Row and column marks of the disjunct selections after a navigation key or Space.
void TZedEzeravIvur::disjunctMarks(int key, TShiftState shift)
{
    // With Shift the keyboard selection becomes marks, Ctrl alone adds the current row or column,
    // and no modifier clears the marks first.
    const bool sh = shift & ssShift, ctrl = shift & ssCtrl;
    const bool rows = MouseActions()->DisjunctRowSelect(), cols = MouseActions()->DisjunctColSelect();
    if (isNavigationKey(key)) {
        if (rows) {
            if (!sh && !ctrl)
                ClearRowMarks();
            if (sh)
                SelectionToRowMarks(true);
            // With RowSelectPersistent the mark goes to the real row index rather than the
            // displayed one.
            if (ctrl && !sh)
                SetRowSelected(MouseActions()->RowSelectPersistent ? RealRowIndex(Row()) : Row(), true);
        }
        if (cols) {
            if (!sh && !ctrl)
                ClearColMarks();
            if (sh)
                SelectionToColMarks(true);
            if (ctrl && !sh)
                SetColSelected(Col(), true);
        }
    }
    // Space toggles the marks of the current row and column.
    if (key == Qt::Key_Space) {
        if (rows)
            SetRowSelected(Row(), !RowSelected(Row()));
        if (cols)
            SetColSelected(Col(), !ColSelected(Col()));
    }
}

void TZedEzeravIvur::KeyDown(int& key, TShiftState shift)
{
    // The selection is taken first, so every exit path can report a change through
    // reportSelection.
    const TGridRect oldSel = Selection();
    const int oldLeft = LeftCol();
    const int col = Col(), row = Row();
    const bool sh = shift & ssShift, ctrl = shift & ssCtrl, alt = shift & ssAlt;
    TNavigation* nav = Navigation();
    TMouseActions* ma = MouseActions();
    const bool disjRows = ma->DisjunctRowSelect();
    auto reportSelection = [&] {
        const TGridRect s = Selection();
        if (!(s == oldSel))
            SelectionChanged(s.Left, s.Top, s.Right, s.Bottom);
    };

    // F2 with RangeSelectAndEdit switches editing on for a non-fixed cell that the application
    // allows, then goes on to the F2 steps that follow.
    if (key == Qt::Key_F2 && ma->RangeSelectAndEdit && !(GridOptions() & goEditing)) {
        bool can = !IsFixedCell(col, row);
        CanEditCell(col, row, can);
        if (can)
            SetGridOptions(GridOptions() | goEditing);
    }
    // Upper-casing the displayed text makes the tag test case-insensitive.
    if (key == Qt::Key_F2 && (GridOptions() & goEditing) && DisplayText(col, row).toUpper().contains("<CONTROL")) {
        // F2 on a cell of form controls goes to its first editable control, not to the cell editor.
        key = 0;
        const QPoint b = BaseCell(col, row);
        FocusCellControl(b.x(), b.y(), QString());
        return;
    }
    // Enter and Space act on a control cell and then continue, so they also reach the later steps.
    if ((isEnter(key) || key == Qt::Key_Space) && IsControlCell(col, row))
        controlCellKey(key, col, row);

    const int footers = FixedFooters();
    if (key == Qt::Key_Home && nav->HomeEndKey == heFirstLastRow) {
        // With only the one always-kept normal row, Home is left to the base grid.
        if (RowCount() == FixedRows() + 1 && FixedRowAlways()) {
            TBaseGrid::KeyDown(key, shift);
            return;
        }
        MoveColRow(col, FixedRows(), !sh, true);
        SnapToBaseCell();
        // With Shift the selection spans all columns, from the first normal row down to the row
        // where the key was pressed.
        if (sh)
            SetSelection(TGridRect{0, FixedRows(), ColCount() - 1, row});
        // With disjunct row selection the selection becomes row marks, added to the existing ones
        // only when Shift is held.
        if (disjRows) {
            if (!sh)
                ClearRowMarks();
            SelectionToRowMarks(false);
        }
        raiseKeyDown(key, shift);
        reportSelection();
        return;
    }
    // heFirstLastColumn applies only with whole-row selection; otherwise Home goes on to the usual
    // handling.
    if (key == Qt::Key_Home && nav->HomeEndKey == heFirstLastColumn && (GridOptions() & goRowSelect)) {
        MoveColRow(FirstNormalColumn(), row, true, true);
        SetLeftCol(FirstNormalColumn());
        SnapToBaseCell();
        raiseKeyDown(key, shift);
        reportSelection();
        return;
    }
    if (key == Qt::Key_End && nav->HomeEndKey == heFirstLastRow) {
        // Under the floating footer's row the last row before it; the footers come into view.
        const int last = LastRowIsFooter() && RowCount() > 2 ? RowCount() - 2 : RowCount() - footers - 1;
        // With 10 rows and a floating footer the target is row 8; with 10 rows and 2 fixed footers
        // it is row 7.
        MoveColRow(col, last, !sh, true);
        if (footers > 0 || LastRowIsFooter())
            SetTopRow(std::max(FixedRows(), RowCount() - VisibleRowCount()));
        SnapToBaseCell();
        if (sh)
            SetSelection(TGridRect{0, row, ColCount() - 1, last});
        if (disjRows) {
            if (!sh)
                ClearRowMarks();
            SelectionToRowMarks(false);
        }
        raiseKeyDown(key, shift);
        reportSelection();
        return;
    }
    if (key == Qt::Key_End && nav->HomeEndKey == heFirstLastColumn && (GridOptions() & goRowSelect)) {
        MoveColRow(ColCount() - 1, row, true, true);
        SnapToBaseCell();
        // The view scrolls so the last columns fill it, never starting before the fixed columns.
        SetLeftCol(std::max(FixedCols(), ColCount() - VisibleColCount()));
        raiseKeyDown(key, shift);
        reportSelection();
        return;
    }

    // Right opens and Left closes the node of a merged node row.
    if (HasNodes() && IsMergedCell(col, row) && IsNodeRow(RealRowIndex(row))) {
        if (key == Qt::Key_Right && IsNodeContracted(RealRowIndex(row)))
            ExpandNode(RealRowIndex(row));
        else if (key == Qt::Key_Left && !IsNodeContracted(RealRowIndex(row)))
            ContractNode(RealRowIndex(row));
    }
    // Skipping is off while Shift is held. When a fixed cell is skipped, the key goes only to
    // OnKeyDown and the base grid never sees it.
    if (nav->SkipFixedCells && !sh && skipFixedCells(key)) {
        raiseKeyDown(key, shift);
        reportSelection();
        return;
    }
    // Down on the last row before the footers appends a row if CanAddRow allows it.
    if (key == Qt::Key_Down && nav->AppendOnArrowDown && row == RowCount() - footers - 1) {
        bool canAdd = true;
        CanAddRow(canAdd);
        if (canAdd) {
            // The new row goes before the footers, so the footer row keeps its texts, objects and
            // calculations on the last row.
            if (footers > 0)
                InsertRows(RowCount() - footers, 1);
            else
                AddRow();
            // With footers, the current cell moves onto the inserted row directly.
            if (footers > 0)
                MoveColRow(col, row + 1, true, true);
            // The floating footer is recalculated after the row count changes.
            if (LastRowIsFooter())
                CalcFooter(-1);
            if (OnAutoAddRow)
                OnAutoAddRow(this, Row());
        }
    }

    // The toolkit's turn.
    if (key != 0) {
        // A copy of the key goes to OnKeyDown, and setting it to 0 there keeps the base grid from
        // handling it. The later steps here still test the original key.
        int k = key;
        if (OnKeyDown)
            OnKeyDown(this, k, modifiersOf(shift));
        if (k != 0)
            TBaseGrid::KeyDown(k, shift);
    }
    // KeepHorizScroll undoes any horizontal scroll the base grid made during vertical movement in
    // row-select mode.
    if ((key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Up || key == Qt::Key_Down)
        && (GridOptions() & goRowSelect) && nav->KeepHorizScroll && LeftCol() != oldLeft)
        SetLeftCol(oldLeft);

    // A clipboard shortcut ends the key's handling (Shift+Delete cuts and deletes no row).
    if (nav->AllowClipboardShortCuts && clipboardShortcut(key, shift)) {
        reportSelection();
        return;
    }

    // Insert without modifiers inserts a row; Shift+Insert and Ctrl+Insert are clipboard keys and
    // were handled above when shortcuts are allowed.
    if (key == Qt::Key_Insert && nav->AllowInsertRow && !sh && !ctrl && !alt) {
        bool can = true;
        CanInsertRow(row, can);
        if (!can) {
            reportSelection();
            return;
        }
        // On a grid with no normal rows and FixedRowAlways, the row goes at the current row and
        // row 1 becomes current.
        if (nav->InsertPosition == pInsertAfter) {
            if (RowCount() == FixedRows() && FixedRowAlways()) {
                AutoInsertRow(row);
                SetRow(1);
            } else {
                AutoInsertRow(row + 1);
                // The current cell moves only if the insert produced that row.
                if (row + 1 < RowCount())
                    MoveColRow(Col(), row + 1, true, true);
            }
        } else {
            AutoInsertRow(row);
        }
        CalcFooter(-1);
    }

    if (key == Qt::Key_A && ctrl && (GridOptions() & (goRowSelect | goRangeSelect))) {
        // Ctrl+A covers the normal area: from the first normal column and row to the last column
        // before the right fixed band and the last row before the footers.
        TGridRect range{FirstNormalColumn(), FixedRows(), ColCount() - FixedRightCols() - 1, RowCount() - footers - 1};
        if (disjRows) {
            // Disjunct row selection also marks every normal row.
            for (int r = FixedRows(); r < RowCount() - footers; ++r)
                SetRowSelected(r, true);
        } else {
            KeySelectAllHook(range);
        }
        SetSelection(range);
    } else {
        // Every key except a Ctrl+A select-all updates the disjunct marks.
        disjunctMarks(key, shift);
    }

    if (key == Qt::Key_F2) {
        EditStarted(Col(), Row());
    }
    // Delete removes a row only while at least one normal row exists. When clipboard shortcuts are
    // on, Shift+Delete never gets here, because cutting ends the handling.
    if (key == Qt::Key_Delete && nav->AllowDeleteRow && !alt && RowCount() > FixedRows() + footers) {
        bool can = true;
        if (OnCanDeleteRow)
            OnCanDeleteRow(this, Row(), can);
        if (can) {
            AutoDeleteRow(Row());
            EditStarted(Col(), Row());
            CalcFooter(-1);
        }
    }
    reportSelection();
}

bool TZedEzeravIvur::clipboardShortcut(int key, TShiftState shift)
{
    const bool sh = shift & ssShift, ctrl = shift & ssCtrl;
    enum { None, Cut, Paste, Copy } what = None;
    // Shift with Ctrl excludes the Delete and Insert forms of cut and paste, while Ctrl+Insert
    // copies.
    if ((ctrl && key == Qt::Key_X) || (sh && !ctrl && key == Qt::Key_Delete))
        what = Cut;
    else if ((ctrl && key == Qt::Key_V) || (sh && !ctrl && key == Qt::Key_Insert))
        what = Paste;
    else if ((ctrl && (key == Qt::Key_C || key == Qt::Key_Insert)))
        what = Copy;
    if (what == None)
        return false;
    bool allow = true;
    switch (what) {
    case Cut:
        if (OnClipboardCut)
            OnClipboardCut(this, allow);
        if (allow)
            CutToClipboard();
        break;
    case Paste:
        if (OnClipboardPaste)
            OnClipboardPaste(this, allow);
        if (allow)
            PasteFromClipboard();
        break;
    case Copy:
        if (OnClipboardCopy)
            OnClipboardCopy(this, allow);
        if (allow)
            CopyToClipboard();
        break;
    case None:
        break;
    }
    // The result is true for any recognised shortcut, even when a handler refused the action, so
    // the key's handling ends either way.
    return true;
}

namespace {

// The widget that had the focus before the focus change under way: the application reports a
// change after the widgets' focus events.
QPointer<QWidget> g_focusBefore;

void trackFocus()
{
    // The static initialiser connects once per process, and later calls do nothing.
    static const bool connected = [] {
        QObject::connect(qApp, &QApplication::focusChanged, qApp,
                         [](QWidget*, QWidget* now) { g_focusBefore = now; });
        return true;
    }();
    (void)connected;
}

} // namespace

void TZedEzeravIvur::TrackFocusChanges() { trackFocus(); }

void TZedEzeravIvur::DoEnter()
{
    TBaseGrid::DoEnter();
    // Only focus arriving from outside the grid reselects the cell.
    if (!m_enteringFromOutside)
        return;
    // The scope guard runs EditStarted on leaving the function, after SelectCell.
    const auto restart = qScopeGuard([this] { EditStarted(Col(), Row()); });
    SelectCell(Col(), Row());
}

void TZedEzeravIvur::focusOutEvent(QFocusEvent* event)
{
    trackFocus();
    TBaseGrid::focusOutEvent(event);
    releasePressedControl();
}

void TZedEzeravIvur::focusInEvent(QFocusEvent* event)
{
    trackFocus();
    // This is read before anything else, while it still names the widget focused before this
    // change.
    QWidget* before = g_focusBefore;
    // The focus coming back from a closed popup editor is ignored, once.
    if (m_popupEditorClosed) {
        // Clearing the flag means only the first focus return after a popup editor closes is
        // skipped.
        m_popupEditorClosed = false;
        event->accept();
        return;
    }
    // Focus from one of the grid's own descendants does not count as entering.
    const bool fromInside = before && before != this && isAncestorOf(before);
    // The guard also resets the flag on every exit from the function.
    const auto entering = qScopeGuard([this] { m_enteringFromOutside = false; });
    // Window activation and popup focus do not count as entering either. DoEnter reads the flag
    // during the base class call.
    m_enteringFromOutside =
        !fromInside && event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason;
    TBaseGrid::focusInEvent(event);   // DoEnter
    m_enteringFromOutside = false;
    // A check box cell opens no editor on focus.
    if (IsCheckBoxCell(Col(), Row()))
        return;
    // Focus that returns with OtherFocusReason while the in-place editor is visible opens no
    // editor.
    const bool fromEditor = InplaceEditor() && event->reason() == Qt::OtherFocusReason && InplaceEditor()->Visible();
    if (!fromEditor) {
        // With a mouse button held, opening the editor waits for the next turn of the event loop.
        // std::exchange clears the flag, so the deferred call acts at most once and only while the
        // grid still has the focus.
        if (event->reason() == Qt::MouseFocusReason && QGuiApplication::mouseButtons() != Qt::NoButton) {
            m_focusByPress = true;
            // A press that never reaches the cells (a scroll bar's) leaves it to the focus.
            QTimer::singleShot(0, this, [this] {
                if (std::exchange(m_focusByPress, false) && hasFocus())
                    alwaysEditOnFocus();
            });
        } else
            alwaysEditOnFocus();
    }
    // With only the one always-kept normal row or column, the selection is hidden.
    if ((FixedRowAlways() && RowCount() == FixedRows() + 1) || (FixedColAlways() && ColCount() == FixedCols() + 1))
        HideSelection();
}

void TZedEzeravIvur::alwaysEditOnFocus()
{
    // The editor opens only in the normal grid state, for a current cell with a non-empty
    // rectangle, and not when DirectEdit is set.
    if (Navigation()->AlwaysEdit && GridState() == gsNormal && !CellRect(Col(), Row()).isEmpty()
        && !MouseActions()->DirectEdit)
        ShowEditorForCurrentCell();
}

void TZedEzeravIvur::keyPressEvent(QKeyEvent* event)
{
    // A key ends panning and goes no further.
    if (m_panning) {
        // Ending the pan is the key's only effect; the key is accepted and not passed to the base
        // class.
        EndPan();
        event->accept();
        return;
    }
    // "." on the numeric keypad types the locale's decimal separator.
    if (ExcelStyleDecimalSeparator && event->key() == Qt::Key_Period && (event->modifiers() & Qt::KeypadModifier)) {
        // In a locale whose separator is a comma, for example, the keypad's period types a comma.
        // The copy keeps the key code, modifiers, auto-repeat and count, and changes only the
        // text.
        const QString sep = QLocale().decimalPoint();
        QKeyEvent local(event->type(), event->key(), event->modifiers(), sep, event->isAutoRepeat(), ushort(event->count()));
        TBaseGrid::keyPressEvent(&local);
        event->accept();
        return;
    }
    TBaseGrid::keyPressEvent(event);
}

void TZedEzeravIvur::KeyPress(QChar& key)
{
    const int col = Col(), row = Row();
    const ushort ch = key.unicode();
    const bool control = IsControlCell(col, row);

    // Typing into a cell with RangeSelectAndEdit switches editing on and brings the cell into view.
    if (MouseActions()->RangeSelectAndEdit && !control && ch != 9 && ch != 27 && ch != 13) {
        bool can = !IsFixedCell(col, row);
        CanEditCell(col, row, can);
        if (can) {
            m_pendingEditChar = key;
            SetGridOptions(GridOptions() | goEditing);
            // A cell that is out of view is scrolled into view before the editor opens.
            if (CellRect(col, row).isEmpty())
                GoToCell(col, row);
            startEditWithKey(key);
            return;
        }
    }
    // Any other character on a control cell is swallowed by clearing the key.
    if (control && ch != 13) {
        key = QChar();
        return;
    }
    // With editing on, Backspace (8) and characters above 31 start an edit, while Delete (127)
    // does not. OnKeyPress may change or clear the key first.
    if ((GridOptions() & goEditing) && (ch == 8 || ch > 31) && ch != 127) {
        if (OnKeyPress)
            OnKeyPress(this, key);
        m_pendingEditChar = key;
        if (!key.isNull())
            startEditWithKey(key);
        return;
    }

    // Escape during an edit restores the cell's text.
    if (ch == 27 && (GridOptions() & goEditing) && EditingInProgress()) {
        RestoreEditText();
        return;
    }
    // Enter advances the cell unless the grid has the focus on a non-control cell. After leaving a
    // control cell, the key goes only to OnKeyPress.
    if (ch == 13 && !(hasFocus() && !control)) {
        const int oldCol = Col();
        AdvanceCell(Col(), Row(), false, true, false, false);
        if (IsControlCell(oldCol, row)) {
            if (OnKeyPress)
                OnKeyPress(this, key);
            return;
        }
    }

    // The incremental lookup.
    if (!(GridOptions() & goEditing) && Navigation()->AutoGotoWhenSorted && ch != 13 && ch != 27) {
        // The incremental lookup adds each key and removes the last one on Backspace, and the tick
        // counter restarts so TimerTick clears the text after a pause. Otherwise each key searches
        // on its own.
        if (Navigation()->AutoGotoIncremental) {
            if (ch == 8)
                m_lookupText.chop(1);
            else
                m_lookupText += key;
            m_lookupTicks = 0;
        } else {
            m_lookupText = QString(key);
        }
        // A prefix that matches no row clears the lookup, so the next key starts a new search.
        const int found = FindRowByPrefix(UpperByChar(m_lookupText));
        if (found < 0)
            m_lookupText.clear();
        else
            MoveColRow(Col(), found, true, true);
    }
    if (OnKeyPress)
        OnKeyPress(this, key);
    if (!key.isNull())
        TBaseGrid::KeyPress(key);
}

void TZedEzeravIvur::startEditWithKey(QChar& key)
{
    // Without editing, for a non-printable key, or when the cell may not be modified, the key goes
    // to the base grid's handling.
    if (!(GridOptions() & goEditing) || !key.isPrint() || !CanEditModify()) {
        TBaseGrid::KeyPress(key);
        return;
    }
    // The key that starts the edit is the editor's first key: it replaces the cell's text through
    // the same character filter and case rules as every later key (a refused key leaves the text
    // as it was). Other editor kinds get the key when they are shown.
    ShowEditor();
    tk::TInplaceEditor* e = InplaceEditor();
    if (!e || !e->Visible())
        return;
    // The whole text is selected, so the key sent next replaces it.
    e->SelectAll();
    // Key code 0 with only the text makes the editor receive it as typed text.
    QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QString(key));
    QCoreApplication::sendEvent(e->Widget(), &typed);
}

void TZedEzeravIvur::KeyUp(int& key, TShiftState shift)
{
    // Navigation keys, Insert and Delete end the incremental lookup; Home is not among them.
    switch (key) {
    case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_End:
    case Qt::Key_Left: case Qt::Key_Up: case Qt::Key_Right: case Qt::Key_Down:
    case Qt::Key_Insert: case Qt::Key_Delete:
        m_lookupText.clear();
        break;
    default:
        break;
    }
    TBaseGrid::KeyUp(key, shift);
    // With AlwaysEdit the editor follows the arrow keys (and Tab when the grid takes it).
    const bool arrow = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    const bool tab = (key == Qt::Key_Tab || key == Qt::Key_Backtab) && (GridOptions() & goTabs);
    if (Navigation()->AlwaysEdit && (arrow || tab))
        ShowEditor();
}

// ------------------------------------------------------------------ rows by key

void TZedEzeravIvur::AutoInsertRow(int row)
{
    // On a tree the row joins the nodes it lands in (InsertRows).
    InsertRows(row, 1);
    if (OnAutoInsertRow)
        OnAutoInsertRow(this, row);
}

void TZedEzeravIvur::AutoDeleteRow(int row)
{
    // On a tree the row always goes through RemoveRows.
    if (HasNodes()) {
        // The row leaves the spans of the nodes above it; a node row goes with its rows.
        RemoveRows(row, 1);
    } else if (RowCount() - FixedRows() - FixedFooters() == 1 && !FixedRowAlways()) {
        ClearRect(0, row, ColCount() - 1, row);
        RepaintRow(row);
    } else {
        RemoveRows(row, 1);
    }
    // OnAutoDeleteRow gets the row index whether the row was removed or cleared.
    if (OnAutoDeleteRow)
        OnAutoDeleteRow(this, row);
}

// ------------------------------------------------------------------ timer and size

void TZedEzeravIvur::TimerTick()
{
    ++m_timerTicks;
    if (Navigation()->AutoGotoIncremental) {
        // The lookup text expires on the fourth tick after the last key: ticks 1 to 3 raise the
        // counter from 0 to 3, and the fourth clears it.
        if (m_lookupTicks >= 3) {
            m_lookupText.clear();
            m_lookupTicks = 0;
        } else {
            ++m_lookupTicks;
        }
    }
    // Hovering moves the focus and the current cell to the normal cell under the pointer; fixed
    // bands and points outside the viewport are ignored.
    if (Hovering && !Designing()) {
        const QPoint p = viewport()->mapFromGlobal(QCursor::pos());
        if (viewport()->rect().contains(p)) {
            const TGridCoord c = MouseCoord(p.x(), p.y());
            if (c.X >= FixedCols() && c.Y >= FixedRows() && c.X < ColCount() - FixedRightCols()
                && c.Y < RowCount() - FixedFooters()) {
                setFocus(Qt::OtherFocusReason);
                if (c.X != Col() || c.Y != Row())
                    FocusCell(c.X, c.Y, true);
            }
        }
    }
    if (EnableBlink) {
        // BlinkPhase flips each tick, and only cells whose text contains "<BLI", in any case, are
        // repainted.
        BlinkPhase = !BlinkPhase;
        // The range reaches one row and column past the visible counts, capped at the last index.
        const int lastRow = std::min(RowCount() - 1, TopRow() + VisibleRowCount());
        const int lastCol = std::min(ColCount() - 1, LeftCol() + VisibleColCount());
        auto blinkCell = [&](int c, int r) {
            if (DisplayText(c, r).contains(QLatin1String("<BLI"), Qt::CaseInsensitive))
                InvalidateCell(c, r);
        };
        for (int r = TopRow(); r <= lastRow; ++r)
            for (int c = LeftCol(); c <= lastCol; ++c)
                blinkCell(c, r);
        // Fixed rows and columns are scanned separately from the scrolling area.
        for (int r = 0; r < FixedRows(); ++r)
            for (int c = LeftCol(); c <= lastCol; ++c)
                blinkCell(c, r);
        for (int c = 0; c < FixedCols(); ++c)
            for (int r = TopRow(); r <= lastRow; ++r)
                blinkCell(c, r);
    }
}

void TZedEzeravIvur::Resized()
{
    TBaseGrid::Resized();
    // A nested call made during the column changes below returns at once, and Done resets the flag
    // on every exit.
    if (m_inResized)
        return;
    m_inResized = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{m_inResized};
    const int w = width();
    // A stretching column takes up the room the other columns leave; then the widths are not
    // scaled with the grid.
    if (ColumnSize()->Stretch() && ColCount() > 0) {
        // An out-of-range StretchColumn falls back to the last column.
        int col = ColumnSize()->StretchColumn;
        if (col < 0 || col >= ColCount())
            col = ColCount() - 1;
        int others = 0;
        for (int c = 0; c < ColCount(); ++c)
            if (c != col)
                others += ColWidths(c);
        // Stretching applies only when the other columns leave room in the viewport. The known
        // width is then updated and scaling is skipped.
        if (others < viewport()->width()) {
            doStretch(col, false);
            m_knownWidth = w;
            return;
        }
    }
    // Scaling needs an earlier known width, so the first call only records it. Going from 400 to
    // 500 pixels gives a factor of 1.25, and a 64-pixel column becomes 80.
    if (ColumnSize()->SynchWithGrid && m_knownWidth > 0 && w != m_knownWidth) {
        // The editor is hidden before the column widths change.
        HideEditor();
        const double factor = double(w) / m_knownWidth;
        for (int c = 0; c < ColCount(); ++c)
            SetColWidths(c, int(std::lround(ColWidths(c) * factor)));
    }
    m_knownWidth = w;
}

} // namespace grid
