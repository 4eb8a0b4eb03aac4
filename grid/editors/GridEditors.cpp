/*
 * Cell editors that a grid places over a cell, plus the stand-alone edit-with-button, unit and
 * Unicode controls some of them build on. Each grid editor inherits a toolkit widget and a
 * TGridEditorLink that holds its TEditorHost. Committing keys hand the text to the host
 * (SetInplaceEditText or SetWideEditText), then ask ValidateCell or ValidateWideCell, and on
 * success show the host's text again; a refusal keeps the editor open. Control goes back to the
 * grid through Leave or EditorKeyExit for keys, through LeaveEditor or EndInplaceEdit when focus
 * leaves, and Escape first puts back the text the host holds.
 */
#include "platform/app/EventGuard.h"
#include "grid/editors/GridEditors.h"
#include "grid/editors/TypedText.h"

#include "platform/graphics/Graphics.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStyle>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace grid::editors {

namespace {
// Both the main Return key and the keypad Enter key count as Enter everywhere in this file.
bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

// Builds a key event on the stack and delivers it at once through sendEvent, so the grid has
// handled the key before the caller goes on (used to pass arrows and Escape on to the grid
// widget).
void sendKeyTo(QWidget* target, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent e(type, key, modifiers);
    QCoreApplication::sendEvent(target, &e);
}
} // namespace

// ================================================================== TGridEditorLink

bool TGridEditorLink::Commit(QLineEdit* edit, bool keepCaret)
{
    (void)keepCaret;
    // The host must hold the text before ValidateCell runs; keepCaret has no effect here.
    m_host->SetInplaceEditText(edit->text());
    // A refused value stays in the editor (the grid shows it there again, selected).
    if (!m_host->ValidateCell(edit->text()))
        return false;
    // Reached only after validation passed: the editor then shows the text as the host holds it.
    edit->setText(m_host->GetInplaceEditText());
    return true;
}

void TGridEditorLink::Leave(int key, Qt::KeyboardModifiers modifiers)
{
    // With WantsTabs, Tab ends the edit and moves to the next cell itself; the grid gets focus
    // before TabAdvance runs. Backtab, or Tab with Shift held, moves backwards.
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && m_host->WantsTabs()) {
        m_host->EndInplaceEdit();
        m_host->HostWidget()->setFocus();
        m_host->TabAdvance(key == Qt::Key_Backtab || (modifiers & Qt::ShiftModifier));
        return;
    }
    // Every other key, and Tab when the host does not take tabs, is left to the host's own key
    // handling.
    m_host->EditorKeyExit(key, modifiers);
}

// ================================================================== TDidEzevBtn

TDidEzevBtn::TDidEzevBtn(QWidget* parent) : TGuardedEvents(parent), m_button(new TDidEzevButton(this))
{
    // The button starts at 18 by 18 pixels; layoutButton later sets its place and height from the
    // edit's size and frame.
    m_button->SetButtonCaption(QStringLiteral("..."));
    m_button->FocusControl = this;
    m_button->SetBounds(0, 0, 18, 18);
    // The speed button reports the release of the left mouse button.
    m_button->OnClick = [this](QObject*) {
        // The flag is read and cleared before ButtonPressed, so only the first release after a
        // focus-giving press can select the text.
        const bool byPress = m_focusByPress;
        m_focusByPress = false;
        ButtonPressed();
        // The focus the press on the button brought counts from the release, when no button is down.
        if (byPress && AutoSelect && hasFocus())
            selectAll();
    };
    // The edit starts with the text "0"; layoutButton runs here as well, since a resize may not
    // come before the first paint.
    setText(QStringLiteral("0"));
    layoutButton();
}

void TDidEzevBtn::focusInEvent(QFocusEvent* event)
{
    // Any focus change starts without a pending selection.
    m_focusByPress = false;
    // With AutoSelect off, the base edit gets OtherFocusReason instead, so it does not select the
    // text on its own for reasons such as Tab.
    if (!AutoSelect && SelectsOnFocusByItself(event->reason())) {
        QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
        QLineEdit::focusInEvent(&plain);
        return;
    }
    QLineEdit::focusInEvent(event);
    if (!AutoSelect)
        return;
    // The left button is still down when focus comes from the press. If that press is on the edit,
    // mousePressEvent clears the flag at once; only a press on the child button keeps it, and the
    // button's release then selects.
    if (event->reason() == Qt::MouseFocusReason && (QApplication::mouseButtons() & Qt::LeftButton))
        m_focusByPress = true;   // a press on the edit clears it; the button's release selects
    else
        selectAll();
}

void TDidEzevBtn::focusOutEvent(QFocusEvent* event)
{
    // A release that comes after focus has left must not select anything.
    m_focusByPress = false;
    QLineEdit::focusOutEvent(event);
}

void TDidEzevBtn::mousePressEvent(QMouseEvent* event)
{
    m_focusByPress = false;   // the press is on the edit itself
    QLineEdit::mousePressEvent(event);
}

void TDidEzevBtn::ButtonPressed()
{
    // ButtonPressed is the hook for both a click on the button and F4; subclasses such as
    // TZeiUnitEditBtn replace it and may not call OnClickBtn at all.
    if (OnClickBtn)
        OnClickBtn(this);
}

void TDidEzevBtn::SetButtonWidth(int value)
{
    // The button keeps its position and height for now; layoutButton then places it at the right
    // edge for the new width and widens the text margin to match.
    m_buttonWidth = value;
    m_button->SetBounds(m_button->x(), m_button->y(), value, m_button->height());
    layoutButton();
}

void TDidEzevBtn::SetRightAlign(bool value)
{
    // Setting the same value changes nothing; the text stays vertically centred in either case.
    if (value == m_rightAlign)
        return;
    m_rightAlign = value;
    setAlignment((value ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
}

void TDidEzevBtn::SetUnitWidth(int value)
{
    // The unit width is reserved between the text and the button, so the text margin changes and
    // the unit area must be repainted.
    m_unitWidth = value;
    layoutButton();
    update();
}

void TDidEzevBtn::layoutButton()
{
    // Inside the frame when there is one, else one pixel short of the right and bottom edges.
    const int w = m_button->width();
    // Example with a frame of 2 pixels in a 100 by 22 edit and an 18-pixel button: bounds (80, 2,
    // 18, 18). Without a frame: (81, 0, 18, 21).
    const int f = hasFrame() ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) : 0;
    if (f > 0)
        m_button->SetBounds(width() - w - f, f, w, height() - 2 * f);
    else
        m_button->SetBounds(width() - w - 1, 0, w, height() - 1);
    // The right text margin covers button, unit area and a 3-pixel gap; TZeiUnitEditBtn paints its
    // unit text against the same 3-pixel gap.
    setTextMargins(0, 0, w + m_unitWidth + 3, 0);
}

int SystemFontTextHeight() { return QFontMetrics(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).height(); }

// The smaller of the two font heights is quartered: with a font height of 16 and a system font
// height of 15, the minimum is 16 + 15 / 4 = 16 + 3 = 19 pixels.
int TDidEzevBtn::MinEditHeight() const
{
    const int h = QFontMetrics(font()).height();
    return h + std::min(h, SystemFontTextHeight()) / 4;
}

void TDidEzevBtn::resizeEvent(QResizeEvent* event)
{
    // Laid out at once for the raised height: a hidden control gets no second resize event.
    if (height() < MinEditHeight())
        resize(width(), MinEditHeight());
    // The base edit and the button layout see the raised height, since resize has already been
    // applied.
    QLineEdit::resizeEvent(event);
    layoutButton();
}

void TDidEzevBtn::contextMenuEvent(QContextMenuEvent* event)
{
    // With the editor disabled, no menu opens at all.
    if (!m_editorEnabled)
        return;   // no paste, cut or delete through the menu either
    QLineEdit::contextMenuEvent(event);
}

void TDidEzevBtn::keyPressEvent(QKeyEvent* event)
{
    // F4 with no Alt or Ctrl acts as a press of the button; Shift+F4 counts too.
    if (event->key() == Qt::Key_F4 && !(event->modifiers() & (Qt::AltModifier | Qt::ControlModifier))) {
        ButtonPressed();
        return;
    }
    // HandleKey lets a subclass take the key first; it returns true when the key is used up.
    if (HandleKey(event))
        return;
    // With the editor disabled, keys that insert text, delete, paste or cut are dropped; keys
    // without text, such as arrows and Home, still move the caret.
    if (!m_editorEnabled) {
        const bool changes = !event->text().isEmpty() || event->key() == Qt::Key_Delete
                             || event->key() == Qt::Key_Backspace || event->matches(QKeySequence::Paste)
                             || event->matches(QKeySequence::Cut);
        // Copy passes even when its event carries text, so the text can still be copied out.
        if (changes && !event->matches(QKeySequence::Copy))
            return;
    }
    QLineEdit::keyPressEvent(event);
}

// ================================================================== TGridSpin

TGridSpin::TGridSpin(TEditorHost* host, QWidget* parent) : DAveVevaDiza(parent), TGridEditorLink(host)
{
    // No frame, so the spin fills the cell it covers.
    setObjectName(QStringLiteral("GridSpin"));
    setFrame(false);
}

void TGridSpin::raiseSpin(bool up)
{
    // The first argument tells the host which value follows: 0 integer, 1 float, 2 date, 3 time. A
    // time goes as a date-time on a fixed date.
    switch (SpinType()) {
    case sptNormal: Host()->SpinClicked(0, Value(), up); break;
    case sptFloat: Host()->SpinClicked(1, FloatValue(), up); break;
    case sptDate: Host()->SpinClicked(2, DateValue(), up); break;
    case sptTime: Host()->SpinClicked(3, QDateTime(QDate(1899, 12, 30), TimeValue()), up); break;
    }
}

void TGridSpin::StepUp()
{
    // The base step comes first, so the host is given the value after the step.
    DAveVevaDiza::StepUp();
    raiseSpin(true);
}

void TGridSpin::StepDown()
{
    // As in StepUp, the host sees the stepped value.
    DAveVevaDiza::StepDown();
    raiseSpin(false);
}

bool TGridSpin::HandleKey(QKeyEvent* event)
{
    const int key = event->key();
    const bool number = SpinType() == sptNormal || SpinType() == sptFloat;
    // Only the integer and float kinds take Home and End this way; with Shift the keys go on to
    // the base, which extends the selection.
    if ((key == Qt::Key_Home || key == Qt::Key_End) && number && !(event->modifiers() & Qt::ShiftModifier)) {
        const bool home = key == Qt::Key_Home;
        // Home sets MaxValue (or MaxFloatValue) and End sets MinValue (or MinFloatValue), then the
        // host hears of it as a spin.
        if (SpinType() == sptNormal)
            SetValue(home ? MaxValue : MinValue);
        else
            SetFloatValue(home ? MaxFloatValue : MinFloatValue);
        raiseSpin(false);
        return true;
    }
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || isEnter(key)) {
        // A value outside the bounds is stored as the nearest bound; a date or time that does not
        // exist keeps the editor open on it.
        // A value the user did not change is not written: the cell keeps its text as it stores it.
        const bool unchanged = Host()->EditorValueUnchanged(text());
        // FitText runs before Commit, so what is stored is the text after the bound has been
        // applied; a failure beeps and selects everything so the user can type again.
        if (!unchanged && !FitText()) {
            Beep();
            selectAll();
            return true;
        }
        // A refusal from the host leaves the editor open without leaving the cell.
        if (!unchanged && !Commit(this))
            return true;
        Leave(key, event->modifiers());
        return true;
    }
    if (key == Qt::Key_Escape) {
        // The editor shows again what it was given for the cell, so nothing is stored.
        setText(Host()->EditStartText());
        // Putting the value back through its own setter lets the spin show the restored text in
        // its own format.
        if (SpinType() == sptNormal) {
            SetValue(Value());
        } else if (SpinType() == sptFloat) {
            SetFloatValue(FloatValue());
        } else if (SpinType() == sptDate) {
            // The date is read with the locale's short date format; text that does not parse shows
            // today's date instead. A time is left as the restored text.
            const QDate d = QDate::fromString(text(), Locale.shortDateFormat);
            SetDateValue(QDateTime(d.isValid() ? d : QDate::currentDate(), QTime(0, 0)));
        }
        Leave(key, event->modifiers());
        return true;
    }
    return false;
}

void TGridSpin::focusOutEvent(QFocusEvent* event)
{
    // The host is told before the base handles the focus change.
    Host()->LeaveEditor(event->reason());
    DAveVevaDiza::focusOutEvent(event);
}

// ================================================================== TGridCombo

TGridCombo::TGridCombo(TEditorHost* host, QWidget* parent) : TZEIComboBox(parent), TGridEditorLink(host)
{
    setObjectName(QStringLiteral("GridCombo"));
    // No completer and NoInsert: AutoComplete does the completing, and Enter never adds the typed
    // text to the list.
    setEditable(true);
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    setFocusPolicy(Qt::StrongFocus);
    // An item chosen by the user, from the list or by key; changes made by code raise nothing.
    connect(this, &QComboBox::activated, this, [this](int index) {
        // The activated signal comes only from user choices; the index check keeps a negative
        // index from reaching the host.
        if (index >= 0)
            Host()->ComboChanged(index, itemText(index), nullptr);
    });
    // watchLineEdit runs again on show and on each key, because the combo's line edit may be
    // created or replaced after construction; UniqueConnection keeps one connection per edit.
    watchLineEdit();
}

void TGridCombo::watchLineEdit()
{
    if (QLineEdit* e = lineEdit())
        connect(e, &QLineEdit::textEdited, this, &TGridCombo::textEditedByUser, Qt::UniqueConnection);
}

void TGridCombo::textEditedByUser(const QString& text)
{
    // textEdited comes only from the user's typing, not from setText; index -1 marks free text
    // that is not a list item.
    Host()->ComboChanged(-1, text, nullptr);
}

void TGridCombo::showEvent(QShowEvent* event)
{
    watchLineEdit();
    TZEIComboBox::showEvent(event);
}

void TGridCombo::showPopup()
{
    // The flag is set before the base opens the list, so keys handled while it opens already see
    // the list mode.
    m_dropped = true;
    QComboBox::showPopup();
}

void TGridCombo::hidePopup()
{
    // ComboCloseUp is raised only when this class opened the list, so calling hidePopup with no
    // list open tells the host nothing.
    const bool wasDropped = m_dropped;
    QComboBox::hidePopup();
    m_dropped = false;
    if (wasDropped)
        Host()->ComboCloseUp();
}

void TGridCombo::keyPressEvent(QKeyEvent* event)
{
    watchLineEdit();
    int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Backspace and Delete turn off completion for the following key release, so the text being
    // deleted is not completed again.
    m_autoComplete = !(key == Qt::Key_Backspace || key == Qt::Key_Delete);
    // In list mode (not editable, or list open) Left and Right end the edit; in edit mode the
    // navigation keys go to the grid, and Alt+Down opens the list.
    const bool listLike = !isEditable() || m_dropped;
    bool handled;
    if (listLike)
        handled = key == Qt::Key_Tab || key == Qt::Key_Backtab || isEnter(key) || key == Qt::Key_Escape
                  || key == Qt::Key_Left || key == Qt::Key_Right;
    else
        handled = key == Qt::Key_Tab || key == Qt::Key_Backtab || isEnter(key) || key == Qt::Key_Escape
                  || key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_End || key == Qt::Key_Up
                  || (key == Qt::Key_Down && !(mods & Qt::AltModifier));
    // OnReturnKey fires for Enter before any validation, whether or not the editor is then left.
    if (isEnter(key) && OnReturnKey)
        OnReturnKey(this);
    if (!handled) {
        // Alt+Down in edit mode opens the list; no other unhandled key opens it here.
        if (key == Qt::Key_Down && (mods & Qt::AltModifier)) {
            showPopup();
            return;
        }
        // A key that picks another item reports it through activated.
        QComboBox::keyPressEvent(event);
        return;
    }
    if (key == Qt::Key_Escape) {
        // Escape shows the host's text again, in the edit part and as the current item when the
        // list holds that text.
        const QString t = Host()->GetInplaceEditText();
        if (isEditable())
            setEditText(t);
        const int i = findText(t);
        if (i >= 0)
            setCurrentIndex(i);
    }
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || isEnter(key) || key == Qt::Key_Up || key == Qt::Key_Down) {
        // Text the user did not change is not stored; changed text is stored and validated, and a
        // refusal keeps the editor.
        if (!Host()->EditorValueUnchanged(currentText())) {
            Host()->SetInplaceEditText(currentText());
            if (!Host()->ValidateCell(currentText()))
                return;   // the refused value stays in the editor
        }
    }
    // With WantsTabs, Tab goes through Leave, which ends the edit and advances the cell.
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && Host()->WantsTabs()) {
        Leave(key, mods);
        return;
    }
    // In list mode the list closes and the edit ends before Left or Right is passed to the grid.
    if (listLike) {
        if (m_dropped)
            hidePopup();
        Host()->EndInplaceEdit();
        if (key == Qt::Key_Left || key == Qt::Key_Right)
            sendKeyTo(Host()->HostWidget(), QEvent::KeyPress, key, mods);
        // The key is set to 0 so EditorKeyExit does not move again after the grid has had the
        // arrow.
        if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down
            || key == Qt::Key_PageUp || key == Qt::Key_PageDown)
            key = 0;
    }
    Host()->EditorKeyExit(key, mods);
}

void TGridCombo::keyReleaseEvent(QKeyEvent* event)
{
    QComboBox::keyReleaseEvent(event);
    const int key = event->key();
    // Left and Right only move the caret, so they trigger no completion.
    if (key != Qt::Key_Left && key != Qt::Key_Right)
        AutoComplete();
}

void TGridCombo::AutoComplete()
{
    // Completion needs the flag from the last key press, a host lookup that is on, and an editable
    // combo.
    if (!m_autoComplete || !Host()->LookupEnabled() || !isEditable())
        return;
    QLineEdit* e = lineEdit();
    // A selection means a completion is already shown; completing again would replace it.
    if (e->hasSelectedText())
        return;
    // The typed part is the text before the caret. Example: text "ap", caret 2, item "Apple"
    // without case sensitivity: the text becomes "ap" + "ple" = "apple", with 3 characters
    // selected from position 2.
    const int typedLength = e->cursorPosition();
    const QString typed = e->text().left(typedLength);
    if (typed.isEmpty())
        return;   // an empty typed part completes nothing
    const Qt::CaseSensitivity cs = Host()->LookupIsCaseSensitive() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // The combo's own items come first; the host's lookup list is searched only when none of them
    // match.
    for (int i = 0; i < count(); ++i) {
        const QString item = itemText(i);
        if (!item.startsWith(typed, cs))
            continue;
        e->setText(typed + item.mid(typedLength));
        // Selecting the item shows the item's own text.
        if (currentIndex() != i)
            setCurrentIndex(i);
        // The selection length is taken from the text after setCurrentIndex, which may have
        // replaced it with the item's own text.
        e->setSelection(typedLength, int(e->text().size()) - typedLength);
        return;
    }
    // Lookup items complete the text only; they are not added to the list and no item becomes
    // current.
    const int n = Host()->LookupCount();
    for (int i = 0; i < n; ++i) {
        const QString item = Host()->LookupItem(i);
        if (!item.startsWith(typed, cs))
            continue;
        e->setText(typed + item.mid(typedLength));
        e->setSelection(typedLength, int(item.size()) - typedLength);
        return;
    }
}

void TGridCombo::wheelEvent(QWheelEvent* event)
{
    // The wheel is always taken, so the grid under the editor does not scroll.
    event->accept();
    const int i = currentIndex();
    if (i < 0 || count() == 0)
        return;   // nothing selected: no change and no event
    // Turning down (negative delta) moves to the next item, up to the previous, clamped at both
    // ends. At item 0 turning up gives next 0, the index stays, and the host is still told.
    const int next = event->angleDelta().y() < 0 ? std::min(i + 1, count() - 1) : std::max(i - 1, 0);
    if (next != i)
        setCurrentIndex(next);
    Host()->ComboChanged(next, itemText(next), nullptr);
}

void TGridCombo::focusOutEvent(QFocusEvent* event)
{
    // With the list open, focus has gone to the list, so the editor stays.
    if (m_dropped) {
        QComboBox::focusOutEvent(event);
        return;
    }
    const QString t = currentText();
    // When the host keeps a history, text not yet in the list is added before the editor is left;
    // empty text is never added.
    if (Host()->LookupKeepsHistory() && !t.isEmpty() && findText(t, Qt::MatchExactly) < 0)
        addItem(t);
    Host()->LeaveEditor(event->reason());
    QComboBox::focusOutEvent(event);
}

// ================================================================== TGridEditBtn

TGridEditBtn::TGridEditBtn(TEditorHost* host, QWidget* parent) : TDidEzevBtn(parent), TGridEditorLink(host)
{
    setObjectName(QStringLiteral("GridEditBtn"));
    setFrame(false);
    // The button hands the current text to the host's EllipsClick and shows what it returns, all
    // selected.
    OnClickBtn = [this](QObject*) {
        setText(Host()->EllipsClick(text()));
        selectAll();
        update();
    };
}

bool TGridEditBtn::acceptsChar(QChar ch)
{
    const TEditorLocale& loc = Host()->EditorLocale();
    const QString t = text();
    // With a selection the caret counts from the selection start, so SignFits and SeparatorFits
    // judge the text as it will be once the selection is typed over.
    const int caret = hasSelectedText() ? selectionStart() : cursorPosition();
    const int selStart = caret;
    const int selLength = hasSelectedText() ? int(selectedText().size()) : 0;
    const QChar minus = QLatin1Char('-');
    // Backspace, Tab, carriage return and Escape always pass.
    const bool control = ch == QChar(8) || ch == QChar(9) || ch == QChar(13) || ch == QChar(27);
    if (Kind == ebkNumeric) {
        // The numeric kind takes only digits and the minus sign; the minus also has to fit where
        // the caret is.
        if (!(control || ch.isDigit() || ch == minus)) {
            Beep();
            return false;
        }
        if (ch == minus && !SignFits(t, selStart, selLength, caret)) {
            Beep();
            return false;
        }
        return true;
    }
    if (Kind == ebkFloat) {
        // The float kind takes digits, minus, comma and dot; the decimal separator must fit in the
        // text, and a thousand separator that differs from the decimal one is refused.
        if (!(control || ch.isDigit() || ch == minus || ch == QLatin1Char(',') || ch == QLatin1Char('.')))
            return false;
        if (ch == loc.decimalSeparator && !SeparatorFits(t, selStart, selLength, ch))
            return false;
        if (ch == loc.thousandSeparator && ch != loc.decimalSeparator)
            return false;
        if (ch == minus && !SignFits(t, selStart, selLength, caret)) {
            Beep();
            return false;
        }
    }
    // Any other kind takes every character.
    return true;
}

bool TGridEditBtn::HandleKey(QKeyEvent* event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // OnKeyDown may set the key to 0 to swallow it before any other handling.
    if (OnKeyDown) {
        int k = key;
        OnKeyDown(this, k, mods);
        if (k == 0)
            return true;
    }
    if (!(mods & Qt::ControlModifier)) {
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab || isEnter(key) || key == Qt::Key_Up || key == Qt::Key_Down) {
            // Unchanged text leaves without storing anything; changed text leaves only when Commit
            // accepts it.
            if (Host()->EditorValueUnchanged(text()) || Commit(this))
                Leave(key, mods);
            return true;
        }
        if (key == Qt::Key_Escape) {
            setText(Host()->GetInplaceEditText());
            Leave(key, mods);
            return true;
        }
        // Page keys leave without storing the text.
        if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
            Leave(key, mods);
            return true;
        }
    }
    QString typed = event->text();
    // Backspace carries no usable text everywhere, so it is given as character 8, which
    // acceptsChar lets through.
    if (key == Qt::Key_Backspace)
        typed = QString(QChar(8));
    // A refused character is swallowed here, so the base edit never inserts it; keys with Ctrl are
    // not checked.
    if (!typed.isEmpty() && !(mods & Qt::ControlModifier) && !acceptsChar(typed.at(0)))
        return true;
    return false;
}

void TGridEditBtn::focusOutEvent(QFocusEvent* event)
{
    // The host is told before the base edit handles the focus change.
    Host()->LeaveEditor(event->reason());
    TDidEzevBtn::focusOutEvent(event);
}

// ================================================================== TGridUnitEditBtn

TZeiUnitEditBtn::TZeiUnitEditBtn(QWidget* parent) : TDidEzevBtn(parent), m_menu(new QMenu(this))
{
    m_menu->setObjectName(QStringLiteral("UnitMenu"));
    // Right alignment and a 20-pixel unit area set the unit edit apart from the plain edit with
    // button.
    SetRightAlign(true);
    SetUnitSpace(20);
}

void TZeiUnitEditBtn::SetUnitID(const QString& value)
{
    m_unitID = value;
    update();
}

void TZeiUnitEditBtn::SetUnitSpace(int value)
{
    SetUnitWidth(value);
}

void TZeiUnitEditBtn::paintEvent(QPaintEvent* event)
{
    TDidEzevBtn::paintEvent(event);
    // The unit between the text and the button.
    QPainter p(this);
    p.setPen(palette().color(QPalette::Text));
    // The unit area ends 3 pixels left of the button, the same gap layoutButton leaves in the text
    // margin. Example: button at x 81 and unit width 20 give the rectangle from x 58 to 78.
    const int right = ButtonControl()->x() - 3;
    const QRect unit(right - UnitWidth(), 0, UnitWidth(), height());
    p.drawText(unit, Qt::AlignLeft | Qt::AlignVCenter, m_unitID);
}

void TZeiUnitEditBtn::ButtonPressed()
{
    // The menu is filled again on each press, so changes to Units show the next time it opens.
    m_menu->clear();
    for (const QString& u : Units) {
        QAction* a = m_menu->addAction(u);
        // Each action captures its own unit string and makes it the shown unit.
        connect(a, &QAction::triggered, this, [this, u] { SetUnitID(u); });
    }
    // Under the edit's lower right corner.
    m_menu->popup(mapToGlobal(QPoint(width() - 15, height())));
}

TGridUnitEditBtn::TGridUnitEditBtn(TEditorHost* host, QWidget* parent)
    : TZeiUnitEditBtn(parent), TGridEditorLink(host)
{
    setObjectName(QStringLiteral("GridUnitEditBtn"));
    // Without a frame the button is placed again, now with no frame inset.
    setFrame(false);
    layoutButton();
}

bool TGridUnitEditBtn::HandleKey(QKeyEvent* event)
{
    // With no host the control is a plain unit edit and keeps every key.
    if (!Host())
        return false;   // used on its own: a plain edit
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || isEnter(key) || key == Qt::Key_Up || key == Qt::Key_Down) {
        // The number and the unit are committed together.
        if (!Host()->EditorValueUnchanged(text() + UnitID())) {
            Host()->SetInplaceEditText(text() + UnitID());
            if (!Host()->ValidateCell(text() + UnitID()))
                return true;
        }
        Leave(key, mods);
        return true;
    }
    if (key == Qt::Key_Escape) {
        // Escape clears the unit before showing the host's text, so the unit is not shown twice
        // next to text that already holds it.
        SetUnitID(QString());
        setText(Host()->GetInplaceEditText());
        Leave(key, mods);
        return true;
    }
    if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
        Leave(key, mods);
        return true;
    }
    return false;
}

void TGridUnitEditBtn::focusOutEvent(QFocusEvent* event)
{
    // An open unit menu takes focus; the editor stays on its cell while the menu is open.
    if (UnitMenu()->isVisible() || !Host()) {
        TZeiUnitEditBtn::focusOutEvent(event);
        return;
    }
    Host()->LeaveEditor(event->reason());
    TZeiUnitEditBtn::focusOutEvent(event);
}

// ================================================================== TGridCheckBox

TGridCheckBox::TGridCheckBox(TEditorHost* host, QWidget* parent) : TGuardedEvents(parent), TGridEditorLink(host)
{
    // The check box toggles on the press and ends the edit on navigation keys instead of handing
    // them to the base.
    setObjectName(QStringLiteral("GridCheckBox"));
}

void TGridCheckBox::mousePressEvent(QMouseEvent* event)
{
    // Toggles on the press; the release does not toggle again.
    if (event->button() == Qt::LeftButton)
        toggle();
    // The base is not called for the press; the release is accepted and not passed on either, so
    // the base cannot toggle a second time.
    event->accept();
}

void TGridCheckBox::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void TGridCheckBox::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    switch (key) {
    case Qt::Key_Space:
        // Space toggles at once on the press; the base's own Space handling is skipped.
        toggle();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        // Any navigation key ends the edit and gives focus back to the grid first; Enter then
        // advances the cell and Up or Down is passed on to the grid; the other keys only end the
        // edit.
        Host()->EndInplaceEdit();
        Host()->HostWidget()->setFocus();
        if (isEnter(key))
            Host()->AdvanceCell(true);
        else if (key == Qt::Key_Up || key == Qt::Key_Down)
            sendKeyTo(Host()->HostWidget(), QEvent::KeyPress, key, event->modifiers());
        return;
    default:
        QCheckBox::keyPressEvent(event);
    }
}

void TGridCheckBox::focusOutEvent(QFocusEvent* event)
{
    // Leaving ends the edit without validation, since there is no text to check.
    Host()->EndInplaceEdit();
    QCheckBox::focusOutEvent(event);
}

// ================================================================== TGridDatePicker

namespace {
class TCalendarPopup : public platform::TGuardedEvents<QWidget> {
public:
    // A toolkit popup window owned by the picker; its object name lets DropDown find it again, so
    // one popup is made per picker.
    explicit TCalendarPopup(TGridDatePicker* owner) : TGuardedEvents(owner, Qt::Popup)
    {
        setObjectName(QStringLiteral("CalendarPopup"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        calendar = new QCalendarWidget(this);
        layout->addWidget(calendar);
        // A click or an activation (Enter or a double click) picks the date through PickDate,
        // which counts as the user's change, and closes the popup.
        QObject::connect(calendar, &QCalendarWidget::clicked, this, [this, owner](QDate d) {
            owner->PickDate(d);
            hide();
        });
        QObject::connect(calendar, &QCalendarWidget::activated, this, [this, owner](QDate d) {
            owner->PickDate(d);
            hide();
        });
    }
    QCalendarWidget* calendar;
};
} // namespace

TGridDatePicker::TGridDatePicker(TEditorHost* host, QWidget* parent) : TGuardedEvents(parent), TGridEditorLink(host)
{
    setObjectName(QStringLiteral("GridDatePicker"));
    // The filter sees clicks on the inner text field before the field handles them.
    lineEdit()->installEventFilter(this);
    connect(this, &QDateTimeEdit::dateTimeChanged, this, [this](const QDateTime& value) {
        // The host hears only of changes the user made, or of changes while the toolkit's own
        // calendar popup is open; changes made by code stay silent.
        if (m_byUser || ownsActivePopup())
            Host()->DateTimeChanged(value);
    });
}

// A date picked in the toolkit's own calendar popup arrives while that popup is open.
bool TGridDatePicker::ownsActivePopup() const
{
    // Walks up from the active popup through its parents; true when the picker is among them.
    for (const QObject* o = QApplication::activePopupWidget(); o; o = o->parent())
        if (o == this)
            return true;
    return false;
}

void TGridDatePicker::PickDate(QDate date)
{
    // A picked date replaces any digits typed so far.
    m_typed.clear();
    QScopedValueRollback<bool> user(m_byUser, true);
    setDate(date);
}

bool TGridDatePicker::GuardedEventFilter(QObject* watched, QEvent* event)
{
    // A click into the text (it reaches the text field, not the picker) places the caret in the
    // value typed.
    if (watched == lineEdit()
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
        && !settleTyped()) {
        // The click is swallowed when the typed digits do not make a valid value; settleTyped has
        // already beeped and selected the text.
        event->accept();
        return true;
    }
    return QDateTimeEdit::eventFilter(watched, event);
}

bool TGridDatePicker::GuardedEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
    case QEvent::Wheel:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    // Every user-input event is marked as the user's, so the changes it makes reach the host
    // through dateTimeChanged.
    case QEvent::Timer: {   // the held step arrows repeat by timer
        // Pointer steps and section choices first settle the typed digits, so they act on the
        // value the user typed rather than on the digits as the picker read them.
        if ((event->type() == QEvent::Wheel || event->type() == QEvent::MouseButtonPress
             || event->type() == QEvent::MouseButtonDblClick)
            && !settleTyped()) {
            event->accept();   // a step or a section chosen by the pointer works on the typed value only
            return true;
        }
        QScopedValueRollback<bool> user(m_byUser, true);
        return QDateTimeEdit::event(event);
    }
    default:
        return QDateTimeEdit::event(event);
    }
}

void TGridDatePicker::paintEvent(QPaintEvent* event)
{
    QDateTimeEdit::paintEvent(event);
    QPainter p(this);
    p.setPen(gfx::ToQColor(gfx::clWindow));
    // The outer two pixel rings are painted over in the window colour.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.drawRect(rect().adjusted(1, 1, -2, -2));
}

void TGridDatePicker::DropDown()
{
    // The popup is searched among direct children by its object name and made only when none
    // exists.
    auto* popup = findChild<QWidget*>(QStringLiteral("CalendarPopup"), Qt::FindDirectChildrenOnly);
    if (!popup)
        popup = new TCalendarPopup(this);
    // The calendar opens on the picker's current date, just below the picker.
    static_cast<TCalendarPopup*>(popup)->calendar->setSelectedDate(date());
    popup->move(mapToGlobal(QPoint(0, height())));
    popup->show();
}

bool TGridDatePicker::IsDroppedDown() const
{
    auto* popup = findChild<QWidget*>(QStringLiteral("CalendarPopup"), Qt::FindDirectChildrenOnly);
    // True only while the calendar popup is shown.
    return popup && popup->isVisible();
}

void TGridDatePicker::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // F4 opens the calendar only for the date kind; for the time kind it goes on to the base.
    if (key == Qt::Key_F4 && !TimeKind) {
        DropDown();
        return;
    }
    if (key == Qt::Key_Escape) {
        m_typed.clear();
        // The value the editor opened with comes back exactly: leaving finds nothing changed and
        // the cell keeps its text, also one that holds no date or time.
        QScopedValueRollback<bool> restoring(m_byUser, false);   // putting back is no change
        // m_byUser is false for this call, so the host is not told of a change; the editor is left
        // only when no calendar is open.
        setDateTime(m_opened);
        if (!IsDroppedDown())
            Host()->EditorKeyExit(key, mods);
        return;
    }
    // With WantsTabs, Tab commits first and leaves only when the commit succeeds.
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && Host()->WantsTabs()) {
        if (commit())
            Leave(key, mods);
        return;
    }
    // Enter, the page keys, End and a Tab the host does not take all commit, and then exit through
    // the host; while the calendar is open they do nothing.
    if (isEnter(key) || key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_End || key == Qt::Key_Tab) {
        if (!IsDroppedDown() && commit())
            Host()->EditorKeyExit(key, mods);
        return;
    }
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_AltGr
        || key == Qt::Key_Meta) {
        // Shift held for a ":" (or AltGr for a separator) is part of typing the separator: it
        // leaves what the last digit did.
        QDateTimeEdit::keyPressEvent(event);
        return;
    }
    // Typing is collected in m_typed: digits, and separator characters from the display format
    // once a digit has been typed.
    const QString typed = event->text();
    const QChar ch = typed.size() == 1 ? typed.at(0) : QChar();
    const bool separator = !ch.isNull() && !ch.isLetterOrNumber() && !ch.isSpace() && displayFormat().contains(ch);
    // (a separator that begins a run only moves on: the run begins with the next digit)
    if (ch.isDigit() || (separator && !m_typed.isEmpty())) {
        // A digit typed while the whole text of a value with several sections is selected starts
        // again from section 0.
        const bool restart = ch.isDigit() && sectionCount() > 1 && lineEdit()->hasSelectedText()
                             && lineEdit()->selectedText() == lineEdit()->text();
        if (restart || m_typed.isEmpty()) {
            m_typed.clear();
            m_typedFrom = restart ? 0 : currentSectionIndex();
            // The value before the typing starts is kept; TakeTypedValue replays the digits over
            // it.
            m_typedOver = dateTime();
        }
        m_typed += ch;
    } else if ((ch.isNull() || !ch.isPrint()) && !settleTyped()) {
        // A key that moves, steps, deletes or leaves after a date or time that does not exist
        // was typed: refused, so nothing but the typed value is ever edited or stored.
        return;
    }
    // The separator typed after the picker moved on by itself is swallowed, so the caret does not
    // skip another section.
    if (separator && m_sectionFilled) {
        // "24." after the day moved on to the month by itself: the caret stays in the month.
        m_sectionFilled = false;
        return;
    }
    // This matches the restart case above, so the picker's own section and the section the typed
    // digits start from agree.
    if (ch.isDigit() && sectionCount() > 1 && lineEdit()->hasSelectedText()
        && lineEdit()->selectedText() == lineEdit()->text()) {
        // The whole value selected (Ctrl+A): typing enters it again from its first section.
        setCurrentSectionIndex(0);
        setSelectedSection(sectionAt(0));
        m_sectionFilled = false;
    }
    const int section = currentSectionIndex();
    QDateTimeEdit::keyPressEvent(event);
    // m_sectionFilled is true when this digit made the picker move on to a later section.
    m_sectionFilled = ch.isDigit() && currentSectionIndex() > section;
}

QString TGridDatePicker::ValueText()
{
    // The picker parses its current text first, so the value reflects what is shown.
    interpretText();
    return dateTime().toString(displayFormat());
}

bool TGridDatePicker::TakeTypedValue()
{
    // With nothing typed, there is nothing to check and the value stands.
    if (m_typed.isEmpty())
        return true;
    QDate d = m_typedOver.date();
    QTime t = m_typedOver.time();
    int day = d.day(), month = d.month(), year = d.year();
    int hour = t.hour(), minute = t.minute(), second = t.second(), msec = t.msec();
    // Year sections take 4 digits, millisecond sections 3, every other section 2.
    auto maxDigits = [](Section s) { return s == YearSection ? 4 : s == MSecSection ? 3 : 2; };
    int section = m_typedFrom;
    QString digits;
    // Each field typed goes to the next section; digits beyond a section's width run on into
    // the next one (as the picker moves on by itself).
    auto take = [&] {
        // The value of the typed digits goes to the section the count has reached; sections other
        // than those listed keep their values.
        if (digits.isEmpty() || section >= sectionCount())
            return;   // (typed past the last section: the picker took none of it)
        const int n = digits.toInt();
        switch (sectionAt(section)) {
        case DaySection: day = n; break;
        case MonthSection: month = n; break;
        // Example with a value in 2019: two typed digits "24" give 2019 / 100 * 100 + 24 = 2024;
        // four digits "1987" give 1987.
        case YearSection:
            // Two digits typed for a four-digit year name the year in the value's century.
            year = digits.size() <= 2 ? year / 100 * 100 + n : n;
            break;
        case HourSection: hour = n; break;
        case MinuteSection: minute = n; break;
        case SecondSection: second = n; break;
        case MSecSection: msec = n; break;
        default: break;
        }
    };
    // Example for format dd.MM.yyyy from section 0: "310225" fills the day with "31", runs on to
    // the month with "02", and the year with "25". A separator ends a field early: "3.2.24" gives
    // day 3, month 2, year 24 in the value's century.
    for (const QChar ch : std::as_const(m_typed)) {
        if (ch.isDigit()) {
            if (section < sectionCount() && digits.size() >= maxDigits(sectionAt(section))) {
                take();
                digits.clear();
                ++section;
            }
            digits += ch;
            continue;
        }
        // A non-digit closes the current field; the section moves on only when the field held
        // digits, so two separators in a row skip nothing.
        take();
        if (!digits.isEmpty())
            ++section;
        digits.clear();
    }
    take();
    // Day 31 in month 2 makes an invalid date: the function returns false and the typed digits
    // stay.
    const QDate typedDate(year, month, day);
    const QTime typedTime(hour, minute, second, msec);
    if (!typedDate.isValid() || !typedTime.isValid())
        return false;
    // The typed digits are cleared only once they make a valid date and time.
    m_typed.clear();
    // Set even when the value is the same: the text shows the value again, not the digits as
    // the picker read them.
    QScopedValueRollback<bool> user(m_byUser, true);   // the user's change
    setDateTime(QDateTime(typedDate, typedTime));
    return true;
}

bool TGridDatePicker::settleTyped()
{
    // On failure the user hears a beep and everything is selected for typing again.
    if (TakeTypedValue())
        return true;
    Beep();
    selectAll();
    return false;
}

void TGridDatePicker::Open(const QDateTime& value)
{
    m_typed.clear();
    m_sectionFilled = false;
    // Range limits are cleared for dates only; a time kind keeps what it has.
    if (!TimeKind) {
        // The same picker edits times too, and a time format fixes its date range to the day
        // the value held then: a date picker takes any date.
        clearMinimumDateTime();
        clearMaximumDateTime();
    }
    setDateTime(value);
    // m_opened is read back from the picker, so Escape puts back the value exactly as the picker
    // holds it.
    m_opened = dateTime();
}

void TGridDatePicker::ShowText(const QString& text)
{
    m_typed.clear();
    QScopedValueRollback<bool> shown(m_byUser, false);   // showing is no change of the user's
    if (TimeKind) {
        // The text is read with the display format for the picker's kind; text that does not parse
        // leaves the value as it was.
        const QTime t = QTime::fromString(text, displayFormat());
        if (t.isValid())
            setTime(t);
    } else {
        const QDate d = QDate::fromString(text, displayFormat());
        if (d.isValid())
            setDate(d);
    }
    // Everything is selected, so the next typing replaces the value.
    selectAll();
}

bool TGridDatePicker::commit()
{
    if (!TakeTypedValue()) {
        // A date or time that does not exist: nothing is stored, the editor stays for the
        // value to be typed again.
        Beep();
        selectAll();
        return false;
    }
    // The value text is built after the typed digits are settled, so it holds the typed value.
    const QString t = ValueText();
    // An unchanged value counts as a success and nothing is stored.
    if (Host()->EditorValueUnchanged(t))
        return true;
    Host()->SetInplaceEditText(t);
    if (!Host()->ValidateCell(t))
        return false;   // the grid shows the refused value here again
    // ShowText runs with m_byUser false, so showing the host's text does not report a change.
    ShowText(Host()->GetInplaceEditText());   // the value as the validation left it
    return true;
}

void TGridDatePicker::focusOutEvent(QFocusEvent* event)
{
    // Leaving validates as the keys do; a refusal keeps the editor on its cell.
    if (!IsDroppedDown())
        Host()->LeaveEditor(event->reason());
    // While the calendar is open focus has gone to it, so the host is not told.
    QDateTimeEdit::focusOutEvent(event);
}

// ================================================================== TGridButton

TGridButton::TGridButton(TEditorHost* host, QWidget* parent) : TGuardedEvents(parent), TGridEditorLink(host)
{
    // The button edits its cell through EllipsClick and passes arrows and Escape back to the grid.
    setObjectName(QStringLiteral("GridButton"));
}

bool TGridButton::GuardedEvent(QEvent* event)
{
    // Escape and the arrows are the button's own keys, not the dialog's.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the shortcut override makes these keys arrive as key presses here rather than
        // as shortcuts elsewhere.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up
            || key == Qt::Key_Down) {
            event->accept();
            return true;
        }
    }
    return QPushButton::event(event);
}

void TGridButton::hideSelf()
{
    // The button is hidden and disabled before the edit ends.
    hide();
    setEnabled(false);
    Host()->EndInplaceEdit();
}

void TGridButton::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    QWidget* grid = Host()->HostWidget();
    // The grid gets the arrow press while the button is still shown, then focus, then the matching
    // release.
    if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down) {
        sendKeyTo(grid, QEvent::KeyPress, key, event->modifiers());
        hideSelf();
        grid->setFocus();
        sendKeyTo(grid, QEvent::KeyRelease, key, event->modifiers());
        return;
    }
    // Escape hides the button, has the host restore its text, and passes Escape on to the grid.
    if (key == Qt::Key_Escape) {
        hideSelf();
        Host()->RestoreEditText();
        sendKeyTo(grid, QEvent::KeyPress, key, event->modifiers());
        return;
    }
    // Space does nothing on the press, so holding it repeats nothing.
    if (key == Qt::Key_Space)
        return;   // acts on the release
    QPushButton::keyPressEvent(event);
}

void TGridButton::keyReleaseEvent(QKeyEvent* event)
{
    // Only the first release of Space runs EllipsClick; the release is accepted and not passed to
    // the base, so the base does not click on Space.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        setText(Host()->EllipsClick(text()));
        update();
    }
    event->accept();
}

void TGridButton::mouseReleaseEvent(QMouseEvent* event)
{
    // A release inside the button runs EllipsClick before the base handles the release.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        setText(Host()->EllipsClick(text()));
    QPushButton::mouseReleaseEvent(event);
}

void TGridButton::focusOutEvent(QFocusEvent* event)
{
    // Leaving ends the edit without validation.
    Host()->EndInplaceEdit();
    QPushButton::focusOutEvent(event);
}

} // namespace grid::editors

namespace grid::editors {

namespace {
// Hands each typed character to a key-press event; returns the text to insert (empty: dropped).
QString filterTyped(QObject* sender, const std::function<void(QObject*, QChar&)>& onKeyPress, const QString& typed)
{
    // With no handler the text goes through unchanged.
    if (!onKeyPress)
        return typed;
    QString out;
    // The handler may replace the character or set it to null to drop it: "ab" with 'b' set to
    // null gives "a".
    for (QChar ch : typed) {
        QChar c = ch;
        onKeyPress(sender, c);
        if (!c.isNull())
            out += c;
    }
    return out;
}

// Hands the toolkit an input-method event whose committed text went through OnKeyPress one
// character at a time.
template <class Deliver>
void commitFiltered(QObject* sender, const std::function<void(QObject*, QChar&)>& onKeyPress,
                    const QInputMethodEvent& event, Deliver deliver)
{
    // The copy keeps the preedit text, its attributes and the replacement range; only the
    // committed text is filtered.
    QInputMethodEvent e(event.preeditString(), event.attributes());
    e.setCommitString(filterTyped(sender, onKeyPress, event.commitString()), event.replacementStart(),
                      event.replacementLength());
    deliver(&e);
}

// Empty text (arrows and other non-text keys) and text that begins with a control character go on
// to the base handler.
bool isPrintable(const QString& text) { return !text.isEmpty() && text.at(0).isPrint(); }
} // namespace

// ================================================================== Unicode controls

TZeiUniEdit::TZeiUniEdit(QWidget* parent) : TGuardedEvents(parent) {}

void TZeiUniEdit::focusInEvent(QFocusEvent* event)
{
    // With AutoSelect off, the base edit gets OtherFocusReason instead, so it does not select the
    // text on its own.
    if (!AutoSelect && SelectsOnFocusByItself(event->reason())) {
        QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
        QLineEdit::focusInEvent(&plain);
        return;
    }
    QLineEdit::focusInEvent(event);
    // A left press that brought focus places the caret, so AutoSelect selects only for other
    // reasons.
    const bool leftPressHere = event->reason() == Qt::MouseFocusReason && (QApplication::mouseButtons() & Qt::LeftButton);
    if (AutoSelect && !leftPressHere)
        selectAll();
}

void TZeiUniEdit::keyPressEvent(QKeyEvent* event)
{
    // Printable text without Ctrl goes through OnKeyPress and is inserted in one step; when every
    // character is dropped nothing is inserted.
    if (OnKeyPress && isPrintable(event->text()) && !(event->modifiers() & Qt::ControlModifier)) {
        const QString out = filterTyped(this, OnKeyPress, event->text());
        if (!out.isEmpty())
            insert(out);
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TZeiUniEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // Input without committed text (preedit only) goes to the base unchanged.
    if (!OnKeyPress || event->commitString().isEmpty()) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    // The filtered copy is handed to the base handler, so the base never sees the original commit
    // string.
    commitFiltered(this, OnKeyPress, *event, [this](QInputMethodEvent* e) { QLineEdit::inputMethodEvent(e); });
}

TZeiUniMemo::TZeiUniMemo(QWidget* parent) : TGuardedScrollArea(parent) {}

void TZeiUniMemo::SetWordWrap(bool value)
{
    // The text is compared before and after the mode change and set again if it differs.
    const QString text = toPlainText();
    setLineWrapMode(value ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    if (toPlainText() != text)
        setPlainText(text);
}

void TZeiUniMemo::SetScrollBars(Qt::ScrollBarPolicy horizontal, Qt::ScrollBarPolicy vertical)
{
    // As in SetWordWrap, the text is set again if the policy change altered it.
    const QString text = toPlainText();
    setHorizontalScrollBarPolicy(horizontal);
    setVerticalScrollBarPolicy(vertical);
    if (toPlainText() != text)
        setPlainText(text);
}

void TZeiUniMemo::keyPressEvent(QKeyEvent* event)
{
    // As in TZeiUniEdit, printable text without Ctrl is filtered and inserted in one step.
    if (OnKeyPress && isPrintable(event->text()) && !(event->modifiers() & Qt::ControlModifier)) {
        const QString out = filterTyped(this, OnKeyPress, event->text());
        if (!out.isEmpty())
            insertPlainText(out);
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TZeiUniMemo::inputMethodEvent(QInputMethodEvent* event)
{
    // As in TZeiUniEdit, only committed text is filtered.
    if (!OnKeyPress || event->commitString().isEmpty()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    commitFiltered(this, OnKeyPress, *event, [this](QInputMethodEvent* e) { QPlainTextEdit::inputMethodEvent(e); });
}

// ================================================================== TGridUniEdit

namespace {
// The Unicode editors' commit: the wide text to the cell, then its validation.
template <class Edit>
bool commitWide(TEditorHost* host, Edit* edit, const QString& text)
{
    // The wide text is stored before validation so the host validates what it holds.
    host->SetWideEditText(text);
    // A refused value stays in the editor (the grid shows it there again, selected).
    if (!host->ValidateWideCell(text))
        return false;
    // Reached only after validation passed: the edit shows the host's text after validation.
    edit->setText(host->GetWideEditText());
    return true;
}
} // namespace

TGridUniEdit::TGridUniEdit(TEditorHost* host, QWidget* parent) : TZeiUniEdit(parent), TGridEditorLink(host)
{
    setObjectName(QStringLiteral("GridUniEdit"));
    // No frame, so the edit fills the cell.
    setFrame(false);
}

void TGridUniEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // The committing keys always store and validate the text, and leave only when the host accepts
    // it.
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || isEnter(key) || key == Qt::Key_Up || key == Qt::Key_Down) {
        if (commitWide(Host(), this, text()))
            Leave(key, event->modifiers());
        return;
    }
    // Escape shows the host's wide text again and leaves without storing anything.
    if (key == Qt::Key_Escape) {
        setText(Host()->GetWideEditText());
        Leave(key, event->modifiers());
        return;
    }
    TZeiUniEdit::keyPressEvent(event);
}

void TGridUniEdit::focusInEvent(QFocusEvent* event)
{
    TZeiUniEdit::focusInEvent(event);
    // When the host does not want the text selected, the caret goes to the end, after the base has
    // handled focus.
    if (!Host()->EditSelectAll())
        setCursorPosition(int(text().size()));
}

void TGridUniEdit::focusOutEvent(QFocusEvent* event)
{
    Host()->LeaveEditor(event->reason());
    TZeiUniEdit::focusOutEvent(event);
}

TGridUniEditBtn::TGridUniEditBtn(TEditorHost* host, QWidget* parent) : TZeiUniEditBtn(parent), TGridEditorLink(host)
{
    setObjectName(QStringLiteral("GridUniEditBtn"));
    setFrame(false);
    // The button hands the current text to EllipsClick and shows the result, all selected.
    OnClickBtn = [this](QObject*) {
        setText(Host()->EllipsClick(text()));
        selectAll();
    };
}

bool TGridUniEditBtn::HandleKey(QKeyEvent* event)
{
    const int key = event->key();
    // The same commit and leave as TGridUniEdit, but through HandleKey, which reports the key as
    // used.
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || isEnter(key) || key == Qt::Key_Up || key == Qt::Key_Down) {
        if (commitWide(Host(), this, text()))
            Leave(key, event->modifiers());
        return true;
    }
    if (key == Qt::Key_Escape) {
        setText(Host()->GetWideEditText());
        Leave(key, event->modifiers());
        return true;
    }
    return false;
}

void TGridUniEditBtn::focusInEvent(QFocusEvent* event)
{
    TZeiUniEditBtn::focusInEvent(event);
    // As in TGridUniEdit, the caret goes to the end unless the host wants the text selected.
    if (!Host()->EditSelectAll())
        setCursorPosition(int(text().size()));
}

void TGridUniEditBtn::focusOutEvent(QFocusEvent* event)
{
    // The host is told before the base handles the focus change.
    Host()->LeaveEditor(event->reason());
    TZeiUniEditBtn::focusOutEvent(event);
}

// ================================================================== TGridUniMemo

TGridUniMemo::TGridUniMemo(TEditorHost* host, QWidget* parent) : TZeiUniMemo(parent), TGridEditorLink(host)
{
    setObjectName(QStringLiteral("GridUniMemo"));
    // No frame, so the memo fills the cell.
    setFrameShape(QFrame::NoFrame);
}

bool TGridUniMemo::GuardedEvent(QEvent* event)
{
    // Tab is the memo's key (commit and leave), not the focus chain's.
    if (event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        // Tab and Backtab are routed to keyPressEvent here, before the base's own event handling
        // can insert a tab or move focus.
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return TZeiUniMemo::GuardedEvent(event);
}

void TGridUniMemo::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Only Tab commits; Enter goes to the base and starts a new line.
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        // Stored, validated, then shown as the host holds it, as in commitWide, but with
        // plain-text calls.
        Host()->SetWideEditText(toPlainText());
        if (!Host()->ValidateWideCell(toPlainText()))
            return;   // the refused value stays in the editor
        setPlainText(Host()->GetWideEditText());
        Leave(key, event->modifiers());
        return;
    }
    if (key == Qt::Key_Escape) {
        // Escape shows the host's wide text again and leaves without storing anything.
        setPlainText(Host()->GetWideEditText());
        Leave(key, event->modifiers());
        return;
    }
    TZeiUniMemo::keyPressEvent(event);
}

void TGridUniMemo::focusInEvent(QFocusEvent* event)
{
    TZeiUniMemo::focusInEvent(event);
    // When the host does not want the text selected, the cursor moves to the end.
    if (!Host()->EditSelectAll())
        moveCursor(QTextCursor::End);
}

void TGridUniMemo::focusOutEvent(QFocusEvent* event)
{
    Host()->LeaveEditor(event->reason());
    TZeiUniMemo::focusOutEvent(event);
}

// ================================================================== TGridUniCombo

TGridUniCombo::TGridUniCombo(TEditorHost* host, QWidget* parent) : TZEIUniComboBox(parent), TGridEditorLink(host)
{
    // Set up like TGridCombo: editable, no completer, and no items added by Enter.
    setObjectName(QStringLiteral("GridUniCombo"));
    setEditable(true);
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    // watchLineEdit runs again on show, with UniqueConnection keeping one connection per line
    // edit.
    watchLineEdit();
}

void TGridUniCombo::watchLineEdit()
{
    if (QLineEdit* e = lineEdit())
        connect(e, &QLineEdit::textEdited, this, &TGridUniCombo::textEditedByUser, Qt::UniqueConnection);
}

void TGridUniCombo::textEditedByUser(const QString& text)
{
    // Free text goes to the host with index -1.
    Host()->ComboChanged(-1, text, nullptr, false);
}

void TGridUniCombo::showEvent(QShowEvent* event)
{
    watchLineEdit();
    TZEIUniComboBox::showEvent(event);
}

void TGridUniCombo::showPopup()
{
    // The flag lets hidePopup raise ComboCloseUp only for a list this class opened.
    m_dropped = true;
    TZEIUniComboBox::showPopup();
}

void TGridUniCombo::hidePopup()
{
    // The flag is cleared after the base closes the list, and the host hears of it only when the
    // list was open.
    const bool wasDropped = m_dropped;
    TZEIUniComboBox::hidePopup();
    m_dropped = false;
    if (wasDropped)
        Host()->ComboCloseUp();
}

void TGridUniCombo::SelectionChanged(int index)
{
    // The grid hears of the user's choice before the combo's own events (without the object event).
    Host()->ComboChanged(index, itemText(index), nullptr, false);
    // The base's own selection handling runs after the host has been told.
    TZEIUniComboBox::SelectionChanged(index);
}

void TGridUniCombo::wheelEvent(QWheelEvent* event)
{
    // The grid's wheel rule, as in the plain combo: the next or previous item, the grid's change
    // events, and nothing more (no click or change event of the combo).
    event->accept();
    // As in TGridCombo: with no current item nothing changes; otherwise the index moves by one,
    // clamped, and the host is told even when it did not move.
    const int i = currentIndex();
    if (i < 0 || count() == 0)
        return;
    const int next = event->angleDelta().y() < 0 ? std::min(i + 1, count() - 1) : std::max(i - 1, 0);
    if (next != i)
        setCurrentIndex(next);
    Host()->ComboChanged(next, itemText(next), nullptr);
}

void TGridUniCombo::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Backspace and Delete turn off completion for the following key release.
    m_autoComplete = !(key == Qt::Key_Backspace || key == Qt::Key_Delete);
    // Escape puts back the host's wide text in the edit part, and the current item is looked up by
    // the host's in-place text; this happens before it is known whether the key is handled here.
    if (key == Qt::Key_Escape) {
        if (isEditable())
            setEditText(Host()->GetWideEditText());
        const int i = findText(Host()->GetInplaceEditText());
        if (i >= 0)
            setCurrentIndex(i);
    }
    // List mode is taken from the visible list view, not from a flag.
    const bool listLike = !isEditable() || view()->isVisible();
    const bool handled = listLike ? (key == Qt::Key_Tab || key == Qt::Key_Backtab || isEnter(key) || key == Qt::Key_Escape
                                     || key == Qt::Key_Left || key == Qt::Key_Right)
                                  : (key == Qt::Key_Tab || key == Qt::Key_Backtab || isEnter(key) || key == Qt::Key_Escape
                                     || key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_End
                                     || key == Qt::Key_Up || key == Qt::Key_Down);
    if (!handled) {
        TZEIUniComboBox::keyPressEvent(event);
        return;
    }
    // Like every editor that takes text: the value is validated before the editor is left.
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || isEnter(key) || key == Qt::Key_Up || key == Qt::Key_Down) {
        // The committing keys store the text and validate it every time; a refusal keeps the
        // editor open.
        Host()->SetWideEditText(currentText());
        if (!Host()->ValidateWideCell(currentText()))
            return;   // the refused value stays in the editor
    }
    // Every handled key that got this far exits through the host.
    Host()->EditorKeyExit(key, mods);
}

void TGridUniCombo::keyReleaseEvent(QKeyEvent* event)
{
    TZEIUniComboBox::keyReleaseEvent(event);
    // Left and Right only move the caret, so they trigger no completion.
    if (event->key() != Qt::Key_Left && event->key() != Qt::Key_Right)
        AutoComplete();
}

void TGridUniCombo::AutoComplete()
{
    // Compared and joined in UTF-16, so no character is lost.
    if (!m_autoComplete || !Host()->LookupEnabled() || !isEditable())
        return;
    QLineEdit* e = lineEdit();
    // A selection means a completion is already shown.
    if (e->hasSelectedText())
        return;
    const int typedLength = e->cursorPosition();
    const QString typed = e->text().left(typedLength);
    if (typed.isEmpty())
        return;
    const Qt::CaseSensitivity cs = Host()->LookupIsCaseSensitive() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // Only the combo's own items are searched; the host's lookup list is not used here.
    for (int i = 0; i < count(); ++i) {
        const QString item = itemText(i);
        if (!item.startsWith(typed, cs))
            continue;
        e->setText(typed + item.mid(typedLength));
        // Selecting the item shows the item's own text.
        if (currentIndex() != i)
            setCurrentIndex(i);
        // The selection length comes from the text after setCurrentIndex, which may have replaced
        // it with the item's own text.
        e->setSelection(typedLength, int(e->text().size()) - typedLength);
        return;
    }
}

void TGridUniCombo::focusOutEvent(QFocusEvent* event)
{
    // With the list visible, focus has gone to the list and the editor stays.
    if (view()->isVisible()) {
        TZEIUniComboBox::focusOutEvent(event);
        return;
    }
    const QString t = currentText();
    // When the host keeps a history, text not yet in the list is added before the editor is left.
    if (Host()->LookupKeepsHistory() && !t.isEmpty() && findText(t, Qt::MatchExactly) < 0)
        addItem(t);
    Host()->LeaveEditor(event->reason());
    TZEIUniComboBox::focusOutEvent(event);
}

} // namespace grid::editors
