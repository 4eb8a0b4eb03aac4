/*
 * Draws combo boxes flat by hand and routes typed input through handlers before the base combo
 * sees it. The flat paint fills the base colour and draws the current text, but only in list
 * style. It then draws the drop-down button through the virtual PaintButton and PaintButtonEdge,
 * and finally a three-ring border whose outer ring turns sunken while ActiveLook holds. Hover,
 * focus and enable changes repaint it. The Unicode combo sends each typed or committed character
 * through passChars and replaces both button painters, while TComboBoxStrings forwards item edits
 * to the combo it wraps.
 */
#include "grid/editors/FlatCombo.h"

#include "platform/graphics/VisualStyles.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace grid::editors {

void SetComboEditable(QComboBox* combo, bool editable)
{
    // Returning early when nothing changes keeps an existing edit field from being deleted below.
    if (combo->isEditable() == editable)
        return;
    // Taken before setEditable(false), after which the combo no longer reports its edit field;
    // deleting it here replaces Qt's later deletion.
    QLineEdit* old = combo->lineEdit();
    combo->setEditable(editable);
    if (!editable && old)
        delete old;
}

TZEICustomCombo::TZEICustomCombo(QWidget* parent) : TGuardedEvents(parent)
{
    // The button is four pixels wider than the style's scroll bar extent; SetButtonWidth later
    // accepts only 14 to 32.
    m_buttonWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
    setAttribute(Qt::WA_Hover);
    // The colour changeEvent restores on re-enabling; it is overwritten each time a flat combo is
    // disabled.
    m_savedColor = palette().color(QPalette::Base);
    // Emitted for the user's choices only, never for setCurrentIndex.
    connect(this, &QComboBox::activated, this, [this](int index) { SelectionChanged(index); });
}

void TZEICustomCombo::SelectionChanged(int index)
{
    // In edit style the field shows the chosen item before the handlers run, so OnClick and
    // OnChange read the new text; a negative index leaves the field as it is.
    if (index >= 0 && isEditable())
        setEditText(itemText(index));
    if (OnClick)
        OnClick(this);
    if (OnChange)
        OnChange(this);
}

void TZEICustomCombo::SetButtonWidth(int value)
{
    // Values outside 14 to 32 are ignored: the previous width stays and nothing is repainted.
    if (value < 14 || value > 32)
        return;
    m_buttonWidth = value;
    update();
}

void TZEICustomCombo::SetFlat(bool value)
{
    if (value == m_flat)
        return;
    m_flat = value;
    update();
}

void TZEICustomCombo::SetEtched(bool value)
{
    if (value == m_etched)
        return;
    m_etched = value;
    update();
}

void TZEICustomCombo::SetDropWidth(int value)
{
    m_dropWidth = value;
    // Zero or a negative value is stored but leaves the list's minimum width as it was.
    if (value > 0)
        view()->setMinimumWidth(value);
}

QString TZEIComboBox::Version() const
{
    const quint32 v = VersionNumber();
    return QStringLiteral("%1.%2.%3.%4").arg(v >> 24).arg((v >> 16) & 0xFF).arg((v >> 8) & 0xFF).arg(v & 0xFF);
}

void TZEICustomCombo::paintEvent(QPaintEvent* event)
{
    // Not flat: the style draws the whole combo, and none of the painting below, the button
    // overrides included, runs.
    if (!m_flat) {
        QComboBox::paintEvent(event);
        return;
    }
    QPainter p(this);
    const QColor own = palette().color(QPalette::Base);
    p.fillRect(rect(), own);
    // The text (or the edit field, a child of its own) and a flat drop-down button.
    const QRect button(width() - m_buttonWidth, 0, m_buttonWidth, height());
    if (!isEditable()) {
        // The text starts three pixels in and stops at the button; disabled text takes the
        // placeholder colour.
        QRect text = rect().adjusted(3, 0, -m_buttonWidth, 0);
        p.setPen(palette().color(isEnabled() ? QPalette::Text : QPalette::PlaceholderText));
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, currentText());
    }
    // The button spans the rightmost m_buttonWidth pixels at full height: a width of 100 with a
    // button width of 18 gives x 82 to 99.
    PaintButton(p, button);
    PaintButtonEdge(p, button);
    // The border: sunken in the focused look, else thin in the parent's colour.
    const bool focused = ActiveLook();
    const QColor light = palette().color(QPalette::Light), dark = palette().color(QPalette::Dark);
    const QColor parentColor = parentWidget() ? parentWidget()->palette().color(QPalette::Window) : own;
    // Colour of the middle ring, and of the outer ring when not focused: the button colour in the
    // focused look, else the parent's window colour, or the combo's own base without a parent.
    const QColor a = focused ? palette().color(QPalette::Button) : parentColor;
    // Shrunk by one at right and bottom so one-pixel lines and rectangles stay inside the widget.
    QRect r = rect().adjusted(0, 0, -1, -1);
    if (focused) {
        p.setPen(dark);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(light);
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    } else {
        p.setPen(a);
        p.drawRect(r);
    }
    // The second ring sits one pixel in; the third, two pixels in, takes the combo's own base
    // colour and separates border from content.
    r.adjust(1, 1, -1, -1);
    p.setPen(a);
    p.drawRect(r);
    r.adjust(1, 1, -1, -1);
    p.setPen(own);
    p.drawRect(r);
}

void TZEICustomCombo::DrawArrowButton(QPainter& p, const QRect& r)
{
    // The themed path falls back to the plain arrow below when the theme does not open or drawing
    // fails.
    if (IsWinXP) {
        visualstyles::HTheme theme = visualstyles::OpenThemeData(this, QStringLiteral("combobox"));
        // Pressed while a mouse button is held, wherever the press began.
        const bool held = QApplication::mouseButtons() & (Qt::LeftButton | Qt::RightButton);
        const bool drawn = theme && visualstyles::DrawThemeBackground(theme, p, visualstyles::CP_DROPDOWNBUTTON,
                                                                      held ? visualstyles::CBXS_PRESSED
                                                                           : visualstyles::CBXS_NORMAL,
                                                                      r);
        visualstyles::CloseThemeData(theme);
        if (drawn)
            return;
    }
    QStyleOption arrow;
    arrow.initFrom(this);
    arrow.rect = r.adjusted(2, 2, -2, -2);
    // The plain arrow: the whole rectangle in the button colour, then the style's down arrow two
    // pixels inside it.
    p.fillRect(r, palette().color(QPalette::Button));
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &p, this);
}

void TZEICustomCombo::PaintButton(QPainter& p, const QRect& button)
{
    // Themed: one pixel inside; plain: a pixel shorter at top and bottom, 2 left and 1 down.
    DrawArrowButton(p, IsWinXP ? button.adjusted(1, 1, -1, -1) : button.adjusted(0, 1, 0, -1).translated(-2, 1));
}

void TZEICustomCombo::PaintButtonEdge(QPainter& p, const QRect& button)
{
    // The themed button carries its own edge, so only the plain look gets one here.
    if (IsWinXP)
        return;
    // Raised, or etched.
    const QRect edge = button.adjusted(1, 1, -2, -2);
    // The edge is inset one pixel at top left and two at bottom right; light over dark reads as
    // raised, dark over light as etched.
    const QColor light = palette().color(QPalette::Light), dark = palette().color(QPalette::Dark);
    p.setPen(m_etched ? dark : light);
    p.drawLine(edge.topLeft(), edge.topRight());
    p.drawLine(edge.topLeft(), edge.bottomLeft());
    p.setPen(m_etched ? light : dark);
    p.drawLine(edge.bottomLeft(), edge.bottomRight());
    p.drawLine(edge.topRight(), edge.bottomRight());
}

void TZEICustomCombo::enterEvent(QEnterEvent* event)
{
    QComboBox::enterEvent(event);
    // m_mouseIn feeds ActiveLook, so entering repaints the focused look; a disabled combo ignores
    // hover.
    if (!m_mouseIn && isEnabled()) {
        m_mouseIn = true;
        update();
    }
    // With AutoFocus the pointer alone takes the focus, which also counts for ActiveLook.
    if (AutoFocus)
        setFocus(Qt::MouseFocusReason);
}

void TZEICustomCombo::leaveEvent(QEvent* event)
{
    QComboBox::leaveEvent(event);
    if (m_mouseIn && isEnabled()) {
        m_mouseIn = false;
        update();
    }
}

void TZEICustomCombo::changeEvent(QEvent* event)
{
    // Only flat combos change their base colour; the event reaches QComboBox in every case.
    if (event->type() == QEvent::EnabledChange && m_flat) {
        QPalette pal = palette();
        if (!isEnabled()) {
            // Disabled: the parent's colour; enabled again: the colour it had.
            m_savedColor = pal.color(QPalette::Active, QPalette::Base);
            const QColor parentColor = parentWidget() ? parentWidget()->palette().color(QPalette::Window)
                                                      : pal.color(QPalette::Window);
            pal.setColor(QPalette::Base, parentColor);
        } else {
            pal.setColor(QPalette::Base, m_savedColor);
        }
        setPalette(pal);
        // The edit field is a child with a palette of its own, so it gets the same one.
        if (lineEdit())
            lineEdit()->setPalette(pal);
    }
    QComboBox::changeEvent(event);
}

void TZEICustomCombo::focusInEvent(QFocusEvent* event)
{
    // Qt gives every new edit field (setEditable after a list style) a completer of its own; the
    // combos complete by their own rules only.
    if (lineEdit() && lineEdit()->completer())
        setCompleter(nullptr);
    QComboBox::focusInEvent(event);
    // Repaints because ActiveLook depends on focus.
    update();
}

void TZEICustomCombo::focusOutEvent(QFocusEvent* event)
{
    QComboBox::focusOutEvent(event);
    // Repaints to drop the focused look unless the mouse still keeps it.
    update();
}

// ------------------------------------------------------------------ Unicode combo

int TComboBoxStrings::Add(const QString& text)
{
    m_combo->addItem(text);
    // addItem appends, so the new item's index is the last one.
    return m_combo->count() - 1;
}

void TComboBoxStrings::Clear()
{
    // Read before clear(), which empties the edit text; it is put back only in edit style.
    const QString text = m_combo->currentText();
    m_combo->clear();
    if (m_combo->isEditable())
        m_combo->setEditText(text);
}

TZEIUniComboBox::TZEIUniComboBox(QWidget* parent) : TZEICustomCombo(parent), m_items(this) {}

QString TZEIUniComboBox::passChars(const QString& typed)
{
    // Each character goes to BeforeEditChar, then to OnKeyPress unless already nulled; one that
    // either step nulls is dropped. Example: a handler nulling 'x' turns a commit of "axb" into
    // "ab".
    QString out;
    for (QChar ch : typed) {
        QChar c = ch;
        BeforeEditChar(c);
        if (!c.isNull() && OnKeyPress)
            OnKeyPress(this, c);
        if (!c.isNull())
            out += c;
    }
    return out;
}

void TZEIUniComboBox::keyPressEvent(QKeyEvent* event)
{
    const QString text = event->text();
    // Backspace reaches OnKeyPress as character 8, and a handler nulling it cancels the key; in
    // list style the key stops here.
    if (event->key() == Qt::Key_Backspace) {
        // Only the key event: no search through the items.
        QChar ch(8);
        if (OnKeyPress)
            OnKeyPress(this, ch);
        if (!ch.isNull() && isEditable())
            TZEICustomCombo::keyPressEvent(event);
        return;
    }
    // Only printable text without Ctrl is filtered; navigation keys, shortcuts and other keys go
    // straight to the base combo.
    if (!text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & Qt::ControlModifier)) {
        const QString out = passChars(text);
        // Every character was dropped, so the key is swallowed.
        if (out.isEmpty())
            return;
        // Changed text goes on as a new event with key code 0 and the same modifiers, so the base
        // combo inserts the filtered text; unchanged text keeps the original event.
        if (out != text) {
            QKeyEvent replaced(event->type(), 0, event->modifiers(), out);
            TZEICustomCombo::keyPressEvent(&replaced);
            return;
        }
    }
    TZEICustomCombo::keyPressEvent(event);
}

void TZEIUniComboBox::inputMethodEvent(QInputMethodEvent* event)
{
    // A pure preedit update passes unchanged; only committed text is filtered.
    if (event->commitString().isEmpty()) {
        TZEICustomCombo::inputMethodEvent(event);
        return;
    }
    // A commit reaches the key handlers one character at a time.
    QInputMethodEvent e(event->preeditString(), event->attributes());
    // The rebuilt event keeps the preedit, its attributes and the replacement range, with the
    // filtered commit, which is empty if every character was dropped.
    e.setCommitString(passChars(event->commitString()), event->replacementStart(), event->replacementLength());
    TZEICustomCombo::inputMethodEvent(&e);
}

void TZEIUniComboBox::PaintButton(QPainter& p, const QRect& button)
{
    // One pixel inside the button area in both looks.
    DrawArrowButton(p, button.adjusted(1, 1, -1, -1));
}

void TZEIUniComboBox::PaintButtonEdge(QPainter& p, const QRect& button)
{
    // The plain look keeps its button as drawn. The themed look gets an edge two pixels inside the
    // button while the control is active: raised or etched, a flat line while the list is open.
    if (!IsWinXP || !(MouseInControl() || hasFocus()))
        return;
    // Net inset: none on the left, two at the top, three at right and bottom. A button from x 80
    // to 97 and y 0 to 20 gives an edge from x 80 to 94 and y 2 to 17.
    const QRect edge = button.adjusted(-2, 0, 0, 0).adjusted(2, 2, -3, -3);
    const QColor light = palette().color(QPalette::Light), dark = palette().color(QPalette::Dark);
    // While the drop-down list is shown the edge is a plain dark rectangle.
    if (view()->isVisible()) {
        p.setPen(dark);
        p.drawRect(edge);
        return;
    }
    p.setPen(Etched() ? dark : light);
    p.drawLine(edge.topLeft(), edge.topRight());
    p.drawLine(edge.topLeft(), edge.bottomLeft());
    p.setPen(Etched() ? light : dark);
    p.drawLine(edge.bottomLeft(), edge.bottomRight());
    p.drawLine(edge.topRight(), edge.bottomRight());
}

} // namespace grid::editors
