// Form controls in mini-HTML cells: opening their editors, writing the value back into the cell
// text, keyboard access and clicks.
#include "grid/ZodUvuzControls.h"

#include "grid/ZodUvuz.h"
#include "grid/ZodUvuzEdit.h"
#include "grid/editors/EditMask.h"
#include "grid/minihtml/MiniHTML.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

namespace grid {

namespace {
// Tab and Enter end the control edit; Tab moves on.
template <class Control>
bool controlKey(TZedEzeravIvur* grid, Control* control, QKeyEvent* event, const QString& id, int col, int row)
{
    // Only Enter, Return, Tab and Backtab are handled, each by closing the open edit through
    // ControlEditDone first; returning true keeps the key from the editor's own handling.
    const int key = event->key();
    // With no grid there is nothing to close, so the key goes on to the editor.
    if (!grid)
        return false;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        grid->ControlEditDone();
        grid->setFocus();
        return true;
    }
    // Backtab takes the same path as Tab.
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        grid->ControlEditDone();
        // With AdvanceAuto the grid takes focus and AdvanceCell moves on from its current cell.
        // Otherwise FocusCellControl opens the cell's next edit control after id, or gives the
        // grid focus when there is none.
        if (grid->Navigation()->AdvanceAuto) {
            grid->setFocus();
            grid->AdvanceCell(grid->Col(), grid->Row(), false, true, false, true);
        } else {
            grid->FocusCellControl(col, row, id);
        }
        return true;
    }
    (void)control;
    // Any other key returns false, so the line edit or combo handles it as usual.
    return false;
}
} // namespace

// Parented to the viewport, so the control rectangles from the mini-HTML layout place it directly.
// It stays hidden until EditCellControl shows it.
TControlEdit::TControlEdit(TZedEzeravIvur* grid) : TGuardedEvents(grid->viewport()), m_grid(grid)
{
    setObjectName(QStringLiteral("ControlEdit"));
    setFrame(false);
    hide();
}

// QWidget::event would use Tab and Backtab to move focus before keyPressEvent runs, so they are
// sent to keyPressEvent here.
bool TControlEdit::GuardedEvent(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return QLineEdit::event(event);
}

void TControlEdit::keyPressEvent(QKeyEvent* event)
{
    if (m_grid) {
        // The grid's current edit cell and control ID tell controlKey which cell and control to
        // move on from.
        const QPoint cell = m_grid->m_controlEditCell;
        if (controlKey(m_grid.data(), this, event, m_grid->m_controlEditID, cell.x(), cell.y()))
            return;
    }
    QLineEdit::keyPressEvent(event);
}

void TControlEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // The visible and open checks stop a second commit. ControlEditDone clears m_controlEditOpen
    // before it moves focus to the grid, and that move causes this focus-out.
    if (m_grid && isVisible() && m_grid->m_controlEditOpen)
        m_grid->ControlEditDone();
}

TControlCombo::TControlCombo(TZedEzeravIvur* grid) : editors::TZEIComboBox(grid->viewport()), m_grid(grid)
{
    setObjectName(QStringLiteral("ControlCombo"));
    setCompleter(nullptr);
    hide();
}

// With no left button held the list opens now. Otherwise one application-wide filter is installed,
// and m_dropOnRelease keeps repeated calls from installing it again.
void TControlCombo::DropDown()
{
    if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
        showPopup();
        return;
    }
    if (!m_dropOnRelease)
        qApp->installEventFilter(this);
    m_dropOnRelease = true;
}

bool TControlCombo::GuardedEventFilter(QObject* watched, QEvent* event)
{
    // A press on the text of an editable combo opens its list as the first click on the control
    // did (also after Escape closed it); the press still places the caret.
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !view()->isVisible() && m_grid
        && m_grid->m_controlEditOpen)
        DropDown();
    // The release may arrive at any widget, which is why the filter is application-wide. It is
    // removed on the first left release.
    if (m_dropOnRelease && event->type() == QEvent::MouseButtonRelease
        && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        m_dropOnRelease = false;
        qApp->removeEventFilter(this);
        // Once the release has reached the grid.
        QTimer::singleShot(0, this, [this] {
            // By the time this runs, the edit may have been closed, so the popup opens only while
            // the combo is still shown and the edit is still open.
            if (isVisible() && m_grid && m_grid->m_controlEditOpen)
                showPopup();
        });
    }
    // Nothing is consumed here: the press still places the caret and the release still reaches its
    // target.
    return editors::TZEIComboBox::GuardedEventFilter(watched, event);
}

bool TControlCombo::GuardedEvent(QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return editors::TZEIComboBox::GuardedEvent(event);
}

void TControlCombo::keyPressEvent(QKeyEvent* event)
{
    if (m_grid) {
        const QPoint cell = m_grid->m_controlEditCell;
        if (controlKey(m_grid.data(), this, event, m_grid->m_controlEditID, cell.x(), cell.y()))
            return;
    }
    editors::TZEIComboBox::keyPressEvent(event);
}

void TControlCombo::focusOutEvent(QFocusEvent* event)
{
    editors::TZEIComboBox::focusOutEvent(event);
    // An open list holds focus while it is shown, so the edit stays open and only a focus loss
    // with the list closed commits it.
    if (view()->isVisible())
        return;
    if (m_grid && isVisible() && m_grid->m_controlEditOpen)
        m_grid->ControlEditDone();
}

// ================================================================== the grid's side

TControlEdit* TZedEzeravIvur::ControlEdit() const
{
    // Created once, on first use, with the viewport as parent. The accessor is const, so it casts
    // away const to pass the grid.
    if (!m_controlEdit)
        m_controlEdit = new TControlEdit(const_cast<TZedEzeravIvur*>(this));
    return m_controlEdit;
}

TControlCombo* TZedEzeravIvur::ControlCombo() const
{
    if (!m_controlCombo)
        m_controlCombo = new TControlCombo(const_cast<TZedEzeravIvur*>(this));
    return m_controlCombo;
}

void TZedEzeravIvur::EditCellControl(const QString& cellText, const QString& ctrlType, int row, int col, int displayCol,
                                     const QRect& controlRect, const QString& ctrlValue, const QString& ctrlID)
{
    (void)displayCol;
    // The type is upper-cased, so "edit" and "Edit" match "EDIT".
    const QString type = ctrlType.toUpper();
    // The editor stays within its cell's row, as the control it stands for is drawn.
    const QRect cell = MergedCellRect(col, row);
    auto heightInCell = [&cell](int top, int height) {
        // This clips the height to the cell's bottom with a minimum of 8. With a cell bottom of
        // 119, a top of 110 and a height of 20, the result is min(20, 10) = 10. With a top of 115
        // it is 8. An empty cell rect leaves the height unchanged.
        return cell.isEmpty() ? height : std::max(8, std::min(height, cell.bottom() + 1 - top));
    };
    if (type == QLatin1String("EDIT") || type == QLatin1String("PASSWORD") || type == QLatin1String("MASK")) {
        // The cell, ID, type and open flag are set before the editor gets focus, because its focus
        // and key handlers and ControlEditDone read them.
        m_controlEditCell = QPoint(col, row);
        m_controlEditID = ctrlID;
        m_controlEditType = type;
        m_controlEditOpen = true;
        TControlEdit* e = ControlEdit();
        e->setEchoMode(type == QLatin1String("PASSWORD") ? QLineEdit::Password : QLineEdit::Normal);
        // An asterisk for every character.
        e->setStyleSheet(type == QLatin1String("PASSWORD") ? QStringLiteral("QLineEdit { lineedit-password-character: 42; }")
                                                           : QString());
        // Only MASK reads a mask, taken from the control's property in the cell text. The other
        // types get an empty mask, which ControlEditDone also passes to MaskedText. The input mask
        // is set before the text so that the text is fitted to it.
        m_controlEditMask = type == QLatin1String("MASK") ? minihtml::GetControlProp(cellText, ctrlID) : QString();
        e->setInputMask(editors::TranslateEditMask(m_controlEditMask).inputMask);
        e->setText(ctrlValue);
        e->setGeometry(controlRect.left() + 1, controlRect.top() + 4, controlRect.width() - 4,
                       heightInCell(controlRect.top() + 4, controlRect.height() - 4));
        e->show();
        e->raise();
        e->setFocus();
        return;
    }
    if (type == QLatin1String("COMBO")) {
        m_controlEditCell = QPoint(col, row);
        m_controlEditID = ctrlID;
        m_controlEditType = type;
        m_controlEditOpen = true;
        TControlCombo* c = ControlCombo();
        c->IsWinXP = ThemedDrawing();
        QStringList values;
        bool edit = true;
        // These are the defaults: editable, with 8 visible items. OnControlComboList may change
        // the list, the editable flag and the count.
        int dropCount = 8;
        if (OnControlComboList)
            OnControlComboList(this, row, col, ctrlID, type, ctrlValue, values, edit, dropCount);
        c->clear();
        c->addItems(values);
        editors::SetComboEditable(c, edit);
        // The line edit exists only when the combo is editable. Its filter lets a press on the
        // text open the list in GuardedEventFilter.
        if (c->lineEdit())
            c->lineEdit()->installEventFilter(c);
        // A value not in the list gives -1, which clears the current item. An editable combo still
        // shows the value through setEditText.
        const int i = c->findText(ctrlValue, Qt::MatchExactly);
        c->setCurrentIndex(i);
        if (edit)
            c->setEditText(ctrlValue);
        c->setMaxVisibleItems(dropCount);
        c->setGeometry(controlRect.left() + 1, controlRect.top() + 4, controlRect.width() - 4,
                       heightInCell(controlRect.top() + 4, std::max(controlRect.height() - 4, c->sizeHint().height())));
        c->show();
        c->raise();
        c->setFocus();
        // Called last, when the combo is visible and focused. A click that is still held opens the
        // list only after its release.
        c->DropDown();
    }
}

void TZedEzeravIvur::ControlEditDone()
{
    const QString type = m_controlEditType;
    QString value;
    QWidget* control = nullptr;
    // An empty or unknown type leaves control null. Then no cell is changed, but OnControlEditDone
    // still fires.
    if (type == QLatin1String("EDIT") || type == QLatin1String("PASSWORD") || type == QLatin1String("MASK")) {
        control = ControlEdit();
        value = editors::MaskedText(m_controlEditMask, ControlEdit()->text());
    } else if (type == QLatin1String("COMBO")) {
        control = ControlCombo();
        value = ControlCombo()->currentText();
    }
    const int col = m_controlEditCell.x(), row = m_controlEditCell.y();
    // These are cleared before focus moves, so the editor's focus-out handler sees the edit as
    // closed.
    m_controlEditOpen = false;
    m_controlEditType.clear();
    if (control) {
        // The stored text gets the value (not the displayed one, which events may have changed).
        QString text = Cells(col, row);
        // The cell text is written back only when SetControlValue found and changed the control's
        // value.
        if (minihtml::SetControlValue(text, m_controlEditID, value))
            SetCellText(col, row, text);
        // Focus returns to the grid only when the editor had it, so focus that went elsewhere
        // stays there.
        if (control->hasFocus())
            setFocus();
        control->hide();
        RepaintCell(col, row);
    }
    if (OnControlEditDone)
        OnControlEditDone(this, row, col, m_controlEditID, type, value);
}

void TZedEzeravIvur::FocusCellControl(int col, int row, const QString& afterID)
{
    const QString text = Cells(col, row);
    // This is the edit control that follows afterID in the cell text. An empty result means none
    // is left, and the grid keeps focus.
    const QString id = minihtml::NextEditControlID(text, afterID);
    if (id.isEmpty()) {
        setFocus();
        return;
    }
    QRect r = CellRect(col, row);
    // The offset matches the cell's text origin, past the margins and past a checkbox when the
    // cell has one, so the layout's control rect lands where the control is drawn.
    r.translate(CellMarginX() + 1 + (IsCheckBoxCell(col, row) ? ControlLook()->CheckSize() : 0), CellMarginY() + 1);
    minihtml::TMiniHTMLInput in;
    in.Text = text;
    in.Rect = r;
    in.HitTest = true;
    in.ControlID = id;
    in.Font = font();
    in.Window = this;
    in.PictureCache = &PictureCache();
    minihtml::TMiniHTMLResult out;
    // This is a layout pass in hit-test mode for the control named by id. It fills out with that
    // control's type, value and rect.
    minihtml::DrawMiniHTML(nullptr, in, out);
    if (out.ControlType.isEmpty() || out.ControlID.isEmpty()) {
        setFocus();
        return;
    }
    EditCellControl(text, out.ControlType, row, col, col, out.ControlRect, out.ControlValue, out.ControlID);
}

void TZedEzeravIvur::ClickCellControl(int col, int row, const QString& ctrlID, const QString& ctrlType,
                                      const QString& ctrlValue, const QRect& controlRect)
{
    bool canEdit = true;
    // CanEditCell may clear canEdit, and the click is then ignored.
    CanEditCell(col, row, canEdit);
    if (!canEdit)
        return;
    // An open edit is committed first, so its value is stored before this click reads the cell
    // text.
    if (m_controlEditOpen)
        ControlEditDone();
    const QString type = ctrlType.toUpper();
    QString value = ctrlValue;
    if (type == QLatin1String("BUTTON")) {
        m_controlEditCell = QPoint(col, row);
        m_controlFocused = true;
        RepaintCell(col, row);
    } else if (type == QLatin1String("CHECK")) {
        // Any value other than "TRUE" (in any case) becomes "TRUE". For example, "" becomes "TRUE"
        // and "true" becomes "FALSE".
        value = value.toUpper() == QLatin1String("TRUE") ? QStringLiteral("FALSE") : QStringLiteral("TRUE");
        QString text = Cells(col, row);
        if (minihtml::SetControlValue(text, ctrlID, value))
            SetCellText(col, row, text);
    }
    if (OnControlClick)
        OnControlClick(this, row, col, ctrlID, type, value);
    // EditCellControl opens an editor only for EDIT, PASSWORD, MASK and COMBO. A BUTTON or CHECK
    // passes through it with no effect.
    EditCellControl(Cells(col, row), type, row, col, col, controlRect, value, ctrlID);
}

} // namespace grid
