/*
 * Provides the grid's in-place cell editor with an optional button, and the popup lists it drops
 * down. TXPopupListBox is a frameless, non-focusable top-level list with type-ahead search; it
 * reports a click or release through OnCloseUp. TXInplaceEditList turns key, mouse and paint
 * events into an edit style (simple, ellipsis, drop-down or pick list), and opens and closes the
 * active list with DropDown and CloseUp. While the list is shown, it installs an application-wide
 * event filter so that a press elsewhere closes the list. TXDBGridInplaceEdit picks the style, the
 * list and the read-only state for the current column in UpdateContents, and it writes chosen
 * values into the dataset field instead of only into the editor text.
 */
#include "recipients/datagrid/XDBGridEdit.h"

#include "recipients/datagrid/XDBGrid.h"
#include "recipients/datagrid/XDBGridPickText.h"
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <algorithm>
#include <limits>

namespace xdb {

// ================================================================== TXPopupListBox

TXPopupListBox::TXPopupListBox(TXCustomDBGrid* grid)
    : TGuardedScrollArea(nullptr), m_grid(grid)
{
    // The editor looks this list up by object name elsewhere, and the lookup list gets its own
    // name.
    setObjectName(QStringLiteral("PopupListBox"));
    // A top-most tool window that never takes the focus from the editor.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    // Showing the list without activating it keeps keyboard focus in the editor, so focusOutEvent
    // does not close the list the moment it opens.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // A frame of two pixels on every side, drawn by the list itself (see event()).
    setFrameShape(QFrame::NoFrame);
    // The margins leave room for the two-pixel frame that GuardedEvent paints around the viewport.
    setViewportMargins(2, 2, 2, 2);
    // Every row gets the same height from SetItems, so uniform sizes let the view skip measuring
    // each item.
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The clock gives SearchKey a steady millisecond time base, so it can tell when a pause
    // between keys has ended a search.
    m_clock.start();
}

// One row is the font height plus two pixels; DropDown multiplies this by the row count to size
// the list.
int TXPopupListBox::ItemHeight() const
{
    return fontMetrics().height() + 2;
}

// Items get a zero-width size hint with ItemHeight as the height, so every row is exactly as tall
// as DropDown assumes.
void TXPopupListBox::SetItems(const QStringList& items)
{
    clear();
    addItems(items);
    const int h = ItemHeight();
    for (int i = 0; i < count(); ++i)
        item(i)->setSizeHint(QSize(0, h));
}

// Type-ahead search: each printable character is appended to the search text, and the first item
// that starts with it, ignoring case, becomes current.
void TXPopupListBox::SearchKey(int key, QChar ch, qint64 nowMs)
{
    // Backspace and Escape reset the search rather than editing it, so the next character starts a
    // new prefix.
    if (key == Qt::Key_Backspace || key == Qt::Key_Escape) {
        m_searchText.clear();
        return;
    }
    if (ch.isNull() || !ch.isPrint())
        return;
    // A pause of more than two seconds starts a new search; typing "b" then "r" within two seconds
    // looks for "br", while a longer pause looks for "r".
    if (nowMs - m_lastKey > 2000)
        m_searchText.clear();
    m_lastKey = nowMs;
    // The prefix stops growing at 32 characters; further characters are ignored but the search
    // still runs.
    if (m_searchText.size() < 32)
        m_searchText += ch;
    // The scan stops at the first match, so with duplicate prefixes the earliest row wins; if
    // nothing matches, the current row stays as it was.
    for (int i = 0; i < count(); ++i) {
        if (item(i)->text().startsWith(m_searchText, Qt::CaseInsensitive)) {
            setCurrentRow(i);
            break;
        }
    }
}

void TXPopupListBox::keyPressEvent(QKeyEvent* event)
{
    const QString t = event->text();
    const int key = event->key();
    // Printable text without Ctrl or Alt goes to the search, so arrows, Page keys and Home/End
    // still reach the normal list navigation below.
    if (key == Qt::Key_Backspace || key == Qt::Key_Escape || (!t.isEmpty() && t.at(0).isPrint() &&
                                                             !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))) {
        SearchKey(key, t.isEmpty() ? QChar() : t.at(0), m_clock.elapsed());
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

// Any release closes the list: inside the widget it accepts the item under the cursor, outside it
// closes without a choice (the editor's CloseUp checks the selection again).
void TXPopupListBox::mouseReleaseEvent(QMouseEvent* event)
{
    QListWidget::mouseReleaseEvent(event);
    // This also fires after the editor hands its mouse grab to the list during a drag, which is
    // how a press on the button and a release over an item picks that item.
    const bool inside = rect().contains(event->position().toPoint());
    if (inside) {
        if (QListWidgetItem* it = itemAt(viewport()->mapFrom(this, event->position().toPoint())))
            setCurrentItem(it);
    }
    if (OnCloseUp)
        OnCloseUp(inside);
}

void TXPopupListBox::paintEvent(QPaintEvent* event)
{
    QListWidget::paintEvent(event);
}

// Paint events for the frame widget itself are drawn here; every other event goes to the normal
// list handling.
bool TXPopupListBox::GuardedEvent(QEvent* event)
{
    if (event->type() != QEvent::Paint)
        return QListWidget::event(event);
    // The frame follows the grid's list border: lbGray a sunken inner edge left and top and a
    // raised outer edge right and bottom, lbMild a sunken outer edge left and top and a raised
    // inner edge right and bottom, lbDefault a plain frame.
    const TListBorder border = m_grid ? m_grid->GetListBorder() : lbDefault;
    const QPalette& pal = palette();
    const QColor face = pal.color(QPalette::Button);
    const QColor shadow = pal.color(QPalette::Mid);
    const QColor dark = pal.color(QPalette::Shadow);
    const QColor light = pal.color(QPalette::Light);
    // The default (lbDefault) is a dark outer edge with face-coloured inner lines on all sides.
    QColor outerTL = dark, innerTL = face, outerBR = dark, innerBR = face;
    if (border == lbGray) {
        outerTL = face;
        innerTL = dark;
        outerBR = dark;
        innerBR = light;
    } else if (border == lbMild) {
        outerTL = shadow;
        innerTL = face;
        outerBR = face;
        innerBR = shadow;
    }
    QPainter p(this);
    const QRect r = rect();
    // Top and left edges take the first colour, bottom and right the second, so one call draws a
    // raised or sunken rectangle.
    auto edges = [&p](const QRect& rr, const QColor& tl, const QColor& br) {
        p.setPen(tl);
        p.drawLine(rr.topLeft(), rr.topRight());
        p.drawLine(rr.topLeft(), rr.bottomLeft());
        p.setPen(br);
        p.drawLine(rr.bottomLeft(), rr.bottomRight());
        p.drawLine(rr.topRight(), rr.bottomRight());
    };
    edges(r, outerTL, outerBR);
    // The inner ring is one pixel inside the outer one, which fills the two-pixel viewport margin
    // set in the constructor.
    edges(r.adjusted(1, 1, -1, -1), innerTL, innerBR);
    return true;
}

// ================================================================== TXInplaceEditList

TXInplaceEditList::TXInplaceEditList(tk::TCustomGrid* grid)
    : tk::TInplaceEdit(grid)
{
    // The button is as wide as a scroll bar in the current style; ButtonRect, BoundsChanged and
    // the ellipsis dots all derive from this width.
    m_buttonWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Mouse tracking delivers moves without a pressed button, so the hover state and the cursor
    // shape over the button can follow the mouse.
    setMouseTracking(true);
    // The edit limit restricts typing only; text set by the program is never cut.
    setMaxLength(std::numeric_limits<int>::max());
}

TXInplaceEditList::~TXInplaceEditList()
{
    // The filter may still be installed if the editor is destroyed while its list is open.
    qApp->removeEventFilter(this);
    // The pick list is created without a parent (a top-level popup), so the editor owns it and
    // deletes it here.
    delete m_pickList;
}

// The pick list is created on first use and then reused; its OnCloseUp routes a mouse release back
// into this editor's CloseUp.
TXPopupListBox* TXInplaceEditList::PickList()
{
    if (!m_pickList) {
        auto* db = qobject_cast<TXCustomDBGrid*>(Grid());
        m_pickList = new TXPopupListBox(db);
        m_pickList->hide();
        m_pickList->OnCloseUp = [this](bool accept) { CloseUp(accept); };
    }
    return m_pickList;
}

// A style change moves the text margins for the button area and repaints the button.
void TXInplaceEditList::SetEditStyle(TEditStyle value)
{
    if (value == m_editStyle)
        return;
    m_editStyle = value;
    BoundsChanged();
    update();
}

// An empty rectangle in the simple style means no point can ever hit the button, which the mouse
// handlers rely on.
QRect TXInplaceEditList::ButtonRect() const
{
    if (m_editStyle == esSimple)
        return QRect();
    if (layoutDirection() == Qt::RightToLeft)
        return QRect(0, 0, m_buttonWidth, height());
    return QRect(width() - m_buttonWidth, 0, m_buttonWidth, height());
}

// The text margin keeps typed text from running under the button: on the right for left-to-right,
// on the left for right-to-left layouts.
void TXInplaceEditList::BoundsChanged()
{
    int left = 0, right = 0;
    if (m_editStyle != esSimple) {
        if (layoutDirection() == Qt::RightToLeft)
            left = m_buttonWidth - 2;
        else
            right = m_buttonWidth;
    }
    setTextMargins(left, 0, right, 0);
}

// Only the limit is stored here; InsertLimited enforces it for typing and pasting, while setText
// stays unlimited.
void TXInplaceEditList::UpdateContents()
{
    // The toolkit's contents without its maximum length (see InsertLimited).
    tk::TCustomGrid* g = Grid();
    m_editLimit = g->GetEditLimit();
    const QString text = g->GetEditText(g->Col(), g->Row());
    // Text is replaced only when it differs, so a refresh of the same value keeps the cursor and
    // selection.
    if (text != this->text())
        setText(text);
}

void TXInplaceEditList::SelectAllText()
{
    selectAll();
}

// Items are loaded once per cell; UpdateContents in the derived editor resets the loaded flag when
// the cell changes, and the OnGetPickListItems handler may edit the list before it is shown.
void TXInplaceEditList::DoGetPickListItems()
{
    if (m_pickListLoaded)
        return;
    QStringList items = PickListItems();
    if (OnGetPickListItems)
        OnGetPickListItems(Grid()->Col(), Grid()->Row(), items);
    PickList()->SetItems(items);
    m_pickListLoaded = true;
}

// Does nothing while a list is already visible or when no list is active for this cell.
void TXInplaceEditList::DropDown()
{
    if (m_listVisible || !m_activeList)
        return;
    TXPopupListBox* list = m_activeList;
    // The list is at least two pixels wider than the editor, or the configured drop-down width if
    // that is larger.
    int width = std::max(m_dropDownWidth, this->width() + 2);
    // Only the pick list is filled and sized here; the derived editor fills and sizes the lookup
    // list before calling this method.
    if (list == m_pickList || list == PickList()) {
        DoGetPickListItems();
        list->setPalette(palette());
        list->setFont(font());
        const int ih = list->ItemHeight();
        const int n = list->count();
        // Height is capped at the configured rows: with 18-pixel rows, 8 rows and 20 items the
        // list is 18*8+4 = 148 pixels; with 5 items it is 94; with rows 0 all items are shown.
        const int h = (m_dropDownRows > 0 && n >= m_dropDownRows) ? ih * m_dropDownRows + 4 : ih * n + 4;
        list->setFixedHeight(h);
        // The item equal to the text is selected (none for an empty text).
        list->clearSelection();
        // Resetting the current row first means that text which matches no item leaves the list
        // with no current item, and CloseUp then sees no choice.
        list->setCurrentRow(-1);
        if (!text().isEmpty()) {
            for (int i = 0; i < n; ++i) {
                if (list->item(i)->text() == text()) {
                    list->setCurrentRow(i);
                    break;
                }
            }
        }
        // The client width grows to the widest item text + 5.
        int widest = 0;
        const QFontMetrics fm(list->font());
        for (int i = 0; i < n; ++i)
            widest = std::max(widest, fm.horizontalAdvance(list->item(i)->text()));
        const int frame = 4;
        // The vertical bar's width is reserved only when there are more items than visible rows.
        const int bar = n > m_dropDownRows && m_dropDownRows > 0 ? list->verticalScrollBar()->sizeHint().width() : 0;
        width = std::max(width, widest + 5 + frame + bar);
    }
    list->setFixedWidth(width);
    // Placement: under the editor, above it when it does not fit below, else at the bottom of the
    // work area.
    const QPoint topLeft = mapToGlobal(QPoint(-1, height()));
    QScreen* screen = this->screen();
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 4096, 4096);
    // A list taller than the work area is shrunk to fit it.
    int h = std::min(list->height(), work.height());
    if (h != list->height())
        list->setFixedHeight(h);
    int y = topLeft.y();
    // Example: work area bottom 1079, editor bottom at 1000 and a 148-pixel list gives 1148 >
    // 1080, so the list goes above the editor, or is pinned to the bottom of the work area when it
    // does not fit above either.
    if (y + h > work.bottom() + 1) {
        const int above = mapToGlobal(QPoint(0, 0)).y() - h;
        y = above >= work.top() ? above : work.bottom() + 1 - h;
    }
    list->move(topLeft.x(), y);
    // The list's bar takes the grid's scroll bar look.
    if (auto* g = qobject_cast<TXCustomDBGrid*>(Grid()))
        g->UpdateScrollBarLook();
    list->show();
    m_listVisible = true;
    // While the list is shown, every press in the application passes through GuardedEventFilter so
    // that a click elsewhere can close it.
    qApp->installEventFilter(this);
    update();
}

// Hides the active list; with accept set and an item both current and selected, its text replaces
// the editor text and is passed to the grid.
void TXInplaceEditList::CloseUp(bool accept)
{
    if (!m_listVisible)
        return;
    // After a drag from the button into the list, the list holds the mouse grab, which has to be
    // released before it is hidden.
    if (QWidget* grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    QString value;
    bool chosen = false;
    // The value is read before hiding, and only a selected current item counts, so a list opened
    // on unmatched text and closed at once changes nothing.
    if (m_activeList && m_activeList->currentItem() && m_activeList->currentItem()->isSelected()) {
        value = m_activeList->currentItem()->text();
        chosen = true;
    }
    if (m_activeList)
        m_activeList->hide();
    m_listVisible = false;
    qApp->removeEventFilter(this);
    update();
    // Nothing is written when the chosen text equals the current text, so the cell is not marked
    // modified for a no-op choice.
    if (accept && chosen && value != text()) {
        setText(value);
        setModified(true);
        Grid()->SetEditText(Grid()->Col(), Grid()->Row(), value);
    }
}

void TXInplaceEditList::DoEditButtonClick()
{
    if (OnEditButtonClick)
        OnEditButtonClick(this);
}

// Drop-down key handling runs before the grid sees the key; setting key to 0 marks it consumed.
void TXInplaceEditList::DoDropDownKeys(int& key, tk::TShiftState shift)
{
    const bool alt = shift & tk::ssAlt;
    const bool ctrl = shift & tk::ssCtrl;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Ctrl+Enter toggles the list; plain Enter only closes it, accepting, and otherwise falls
        // through to the grid.
        if (ctrl) {
            if (m_listVisible)
                CloseUp(true);
            else
                DropDown();
            key = 0;
        } else if (m_listVisible && !alt) {
            CloseUp(true);
            key = 0;
        }
        break;
    case Qt::Key_Escape:
        if (m_listVisible && !alt) {
            CloseUp(false);
            key = 0;
        }
        break;
    // Alt+Up or Alt+Down toggles the list; plain arrows stay for the grid or the open list.
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (alt) {
            if (m_listVisible)
                CloseUp(true);
            else
                DropDown();
            key = 0;
        }
        break;
    case Qt::Key_F2:
        if (!alt && !ctrl) {
            if (m_listVisible)
                CloseUp(true);
            else
                DropDown();
            key = 0;
        }
        break;
    default:
        break;
    }
}

// Decides which keys belong to the grid and which to the text; a key set to 0 goes no further.
void TXInplaceEditList::KeyDown(int& key, tk::TShiftState shift)
{
    // For ellipsis and drop-down styles, Ctrl+Enter or a plain F2 act as a press of the button.
    if (m_editStyle == esEllipsis || m_editStyle == esDropDown) {
        const bool ctrlEnter = (shift & tk::ssCtrl) && (key == Qt::Key_Return || key == Qt::Key_Enter);
        const bool f2 = key == Qt::Key_F2 && !(shift & (tk::ssAlt | tk::ssCtrl));
        if (ctrlEnter || f2) {
            key = 0;
            DoEditButtonClick();
            return;
        }
    }
    // Keys the grid handles itself.
    tk::TCustomGrid* g = Grid();
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Escape:
        g->EditorKeyDown(key, shift);
        key = 0;
        break;
    case Qt::Key_Insert:
        // Insert goes to the grid only with no modifiers, so Shift+Insert and Ctrl+Insert stay
        // with the line edit.
        if (shift == 0) {
            g->EditorKeyDown(key, shift);
            key = 0;
        }
        break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Tab and Backtab move between cells unless Alt is held.
        if (!(shift & tk::ssAlt)) {
            g->EditorKeyDown(key, shift);
            key = 0;
        }
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End: {
        // At the edge of the text (nothing selected) the grid moves to the next cell.
        const bool atStart = cursorPosition() == 0 && !hasSelectedText();
        const bool atEnd = cursorPosition() == text().size() && !hasSelectedText();
        const bool toParent = (shift & tk::ssCtrl) ||
                              ((key == Qt::Key_Left || key == Qt::Key_Home) && atStart && !(shift & tk::ssShift)) ||
                              ((key == Qt::Key_Right || key == Qt::Key_End) && atEnd && !(shift & tk::ssShift));
        // Left and Right leave the cell at the text edge, for example Left with the cursor at 0
        // and nothing selected; Home and End reach the grid only with Ctrl, and Ctrl sends any of
        // the four to the grid.
        if (toParent && (key == Qt::Key_Left || key == Qt::Key_Right || (shift & tk::ssCtrl))) {
            g->EditorKeyDown(key, shift);
            key = 0;
        }
        break;
    }
    case Qt::Key_Delete:
        if (shift & tk::ssCtrl) {
            g->EditorKeyDown(key, shift);
            key = 0;
        } else if (!g->CanEditModify()) {
            key = 0;
        }
        break;
    case Qt::Key_F2:
        // F2 in the editor only drops the selection.
        deselect();
        key = 0;
        break;
    default:
        break;
    }
}

// The grid sees each character first and may replace or cancel it; a cancelled key (null) stops
// here.
void TXInplaceEditList::KeyPress(QChar& key)
{
    tk::TCustomGrid* g = Grid();
    g->EditorKeyPress(key);
    if (key.isNull())
        return;
    const ushort c = key.unicode();
    // A printable character the grid rejects beeps and is dropped.
    if (key.isPrint() && !g->CanEditAcceptKey(key)) {
        QApplication::beep();
        key = QChar();
        return;
    }
    switch (c) {
    case 9:
    case 27:
        key = QChar();
        break;
    // 13 is the carriage return that keyPressEvent substitutes for Return or Enter; it selects all
    // text instead of being inserted.
    case 13:
        selectAll();
        key = QChar();
        break;
    case 8:
    case 22:
    case 24:
        // These control codes pass to the line edit only when the editor is writable and the grid
        // allows a change.
        if (isReadOnly() || !g->CanEditModify())
            key = QChar();
        break;
    default:
        if (key.isPrint() && (isReadOnly() || !g->CanEditModify()))
            key = QChar();
        break;
    }
}

// Inserts at the cursor, replacing any selection, while keeping within the grid's edit limit; a
// limit of 0 or less means no limit.
bool TXInplaceEditList::InsertLimited(const QString& inserted)
{
    QString t = inserted;
    if (m_editLimit > 0) {
        // Example: limit 10, text of 8 characters with 3 selected gives room 10 - (8 - 3) = 5, so
        // pasting "abcdefg" inserts "abcde"; with no room, nothing is inserted and false is
        // returned.
        const qsizetype room = m_editLimit - (text().size() - selectedText().size());
        if (room <= 0)
            return false;
        if (t.size() > room)
            t.truncate(room);
    }
    insert(t);
    return true;
}

// A copy of the key event is sent so the open list handles navigation keys and its own type-ahead
// while focus stays in the editor.
void TXInplaceEditList::PassToList(QKeyEvent* event)
{
    if (!m_activeList)
        return;
    QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat(),
                   ushort(event->count()));
    QApplication::sendEvent(m_activeList, &copy);
}

void TXInplaceEditList::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    int key = event->key();
    const tk::TShiftState shift = tk::ShiftStateOf(event->modifiers());
    // The keypad flag is kept for the derived KeyDown, which uses keypad plus and minus only.
    m_keypad = event->modifiers() & Qt::KeypadModifier;
    // Key-down stage.
    if (m_editStyle == esPickList || m_editStyle == esDropDown) {
        // With a list style, list keys are handled first; any other key goes to the open list, so
        // the grid and text see no keys while it is open.
        DoDropDownKeys(key, shift);
        if (key == 0)
            return;                 // handled: neither the grid nor the text sees it
        if (m_listVisible) {
            PassToList(event);
            return;
        }
    }
    if (event->matches(QKeySequence::Paste)) {
        if (!isReadOnly() && Grid()->CanEditModify()) {
            // Only the first line of the clipboard is pasted, and it is cut to the edit limit; the
            // grid then gets the new text.
            const QString clip = QApplication::clipboard()->text().section(QLatin1Char('\n'), 0, 0);
            if (!clip.isEmpty() && InsertLimited(clip))
                Grid()->SetEditText(Grid()->Col(), Grid()->Row(), text());
        }
        return;
    }
    KeyDown(key, shift);
    if (key == 0)
        return;
    // Key-press stage: the character of the key.
    QString t = event->text();
    // Return and Enter become a carriage return so KeyPress can treat both the same way.
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        t = QStringLiteral("\r");
    // Keys without text, and anything with Alt, go straight to the line edit without the grid's
    // key-press stage.
    if (t.isEmpty() || ((shift & tk::ssAlt))) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    QChar ch = t.at(0);
    KeyPress(ch);
    if (ch.isNull())
        return;
    // Printable characters are inserted here, not by QLineEdit, so the edit limit applies and the
    // grid is told of each change.
    if (ch.isPrint() && !(shift & tk::ssCtrl)) {
        if (isReadOnly())
            return;
        if (InsertLimited(QString(ch)))
            Grid()->SetEditText(Grid()->Col(), Grid()->Row(), text());
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TXInplaceEditList::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // Entering the editor selects the whole text, so typing replaces the cell value.
    selectAll();
}

void TXInplaceEditList::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Leaving the editor closes any open list without taking its choice.
    CloseUp(false);
}

bool TXInplaceEditList::GuardedEventFilter(QObject* watched, QEvent* event)
{
    // A press outside the editor and its list closes the list.
    if (m_listVisible && event->type() == QEvent::MouseButtonPress) {
        QWidget* w = qobject_cast<QWidget*>(watched);
        // Presses in the editor itself, in the list or in a child of the list leave it open; a
        // press in any other widget closes it without a choice.
        if (w && w != this && w != m_activeList && !(m_activeList && m_activeList->isAncestorOf(w)))
            CloseUp(false);
    }
    return tk::TInplaceEdit::GuardedEventFilter(watched, event);
}

void TXInplaceEditList::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    BoundsChanged();
}

void TXInplaceEditList::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    if (m_editStyle == esSimple)
        return;
    QPainter p(this);
    const QRect r = ButtonRect();
    if (m_editStyle == esEllipsis) {
        QStyleOptionButton opt;
        opt.initFrom(this);
        opt.rect = r;
        opt.state |= m_pressed ? QStyle::State_Sunken : QStyle::State_Raised;
        if (m_mouseInButton)
            opt.state |= QStyle::State_MouseOver;
        style()->drawControl(QStyle::CE_PushButtonBevel, &opt, &p, this);
        // Three square dots: the width / 8 (at least 1), at the centre and 2 dot widths apart.
        const int d = m_buttonWidth >= 8 ? m_buttonWidth / 8 : 1;
        // A pressed button shifts its contents one pixel down and right, like a sunken bevel.
        const int shiftPx = m_pressed ? 1 : 0;
        const int cx = r.left() + (r.width() - d) / 2 + shiftPx;
        const int cy = r.top() + (r.height() - d) / 2 + shiftPx;
        for (int i = -1; i <= 1; ++i)
            p.fillRect(QRect(cx + i * 2 * d, cy, d, d), Qt::black);
    } else {
        QStyleOptionComboBox opt;
        opt.initFrom(this);
        opt.rect = r;
        opt.subControls = QStyle::SC_ComboBoxArrow;
        opt.activeSubControls = m_pressed ? QStyle::SC_ComboBoxArrow : QStyle::SC_None;
        if (m_pressed)
            opt.state |= QStyle::State_Sunken;
        // A pick-list style without a list draws the arrow disabled.
        if (m_editStyle == esPickList && (!m_activeList))
            opt.state &= ~QStyle::State_Enabled;
        QStyleOptionButton bevel;
        bevel.initFrom(this);
        bevel.rect = r;
        bevel.state |= m_pressed ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawControl(QStyle::CE_PushButtonBevel, &bevel, &p, this);
        QStyleOption arrow;
        arrow.initFrom(this);
        // The arrow sits three pixels inside the button and follows the same one-pixel press shift
        // as the dots.
        arrow.rect = r.adjusted(3, 3, -3, -3).translated(m_pressed ? 1 : 0, m_pressed ? 1 : 0);
        if (!(opt.state & QStyle::State_Enabled))
            arrow.state &= ~QStyle::State_Enabled;
        style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &p, this);
    }
}

bool TXInplaceEditList::GuardedEvent(QEvent* event)
{
    // Leaving the widget clears the hover state, because no further move arrives to clear it.
    if (event->type() == QEvent::Leave && m_mouseInButton) {
        m_mouseInButton = false;
        update(ButtonRect());
    }
    return tk::TInplaceEdit::GuardedEvent(event);
}

void TXInplaceEditList::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // A left press on the button takes the mouse so the release is seen even outside the editor;
    // list styles open their list at once.
    if (event->button() == Qt::LeftButton && m_editStyle != esSimple && ButtonRect().contains(pos)) {
        // A press on the button while the list is open just closes it without a choice.
        if (m_listVisible) {
            CloseUp(false);
        } else {
            grabMouse();
            m_tracking = true;
            m_pressed = true;
            update(ButtonRect());
            if (m_editStyle == esPickList || m_editStyle == esDropDown)
                DropDown();
        }
        event->accept();
        return;
    }
    QLineEdit::mousePressEvent(event);
}

void TXInplaceEditList::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // The cursor is an arrow over the button and an I-beam over the text.
    const bool inButton = m_editStyle != esSimple && ButtonRect().contains(pos);
    setCursor(inButton ? Qt::ArrowCursor : Qt::IBeamCursor);
    if (inButton != m_mouseInButton) {
        m_mouseInButton = inButton;
        update(ButtonRect());
    }
    // While the button is tracked it looks pressed only while the mouse is over it, and the line
    // edit sees no drag, so no text gets selected.
    if (m_tracking) {
        const bool pressed = ButtonRect().contains(pos);
        if (pressed != m_pressed) {
            m_pressed = pressed;
            update(ButtonRect());
        }
        if (m_listVisible && m_activeList) {
            const QPoint g = mapToGlobal(pos);
            const QPoint inList = m_activeList->mapFromGlobal(g);
            // Once the drag reaches the list, the grab moves to the list and the item under the
            // mouse becomes current; the list's mouseReleaseEvent then accepts it.
            if (m_activeList->rect().contains(inList)) {
                // The user drags into the list: the list takes over the mouse.
                m_tracking = false;
                m_pressed = false;
                releaseMouse();
                update(ButtonRect());
                const QPoint vp = m_activeList->viewport()->mapFromGlobal(g);
                if (QListWidgetItem* it = m_activeList->itemAt(vp))
                    m_activeList->setCurrentItem(it);
                m_activeList->grabMouse();
            }
        }
        return;
    }
    QLineEdit::mouseMoveEvent(event);
}

void TXInplaceEditList::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_tracking) {
        const bool wasPressed = m_pressed;
        m_tracking = false;
        m_pressed = false;
        releaseMouse();
        update(ButtonRect());
        // Ellipsis and drop-down styles fire the button on release, and only if it was released
        // over the button; pick lists already opened on press.
        if (wasPressed && (m_editStyle == esEllipsis || m_editStyle == esDropDown))
            DoEditButtonClick();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void TXInplaceEditList::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Double clicks on the button are ignored, so a fast second click does not also change the
    // value.
    if (m_editStyle != esSimple && ButtonRect().contains(event->position().toPoint()))
        return;
    const QString before = text();
    // The edit-style action runs first; in the simple style an unchanged text then falls back to
    // the line edit's word selection.
    DblClick();
    // Nothing chosen: the line edit's own double click (selecting a word).
    if (m_editStyle == esSimple && text() == before)
        QLineEdit::mouseDoubleClickEvent(event);
}

void TXInplaceEditList::contextMenuEvent(QContextMenuEvent* event)
{
    // Paste, cut and delete of the menu change the cell like typing: the grid is asked first, and
    // a cell that may not change gets a read-only menu.
    const bool readOnly = isReadOnly();
    // The read-only state is lent to the menu and restored after it, because the line edit's menu
    // runs to completion inside this call.
    if (!readOnly && !Grid()->CanEditModify())
        setReadOnly(true);
    QLineEdit::contextMenuEvent(event);
    setReadOnly(readOnly);
}

void TXInplaceEditList::DblClick()
{
    if (m_editStyle == esPickList) {
        DoGetPickListItems();
        TXPopupListBox* list = PickList();
        if (list->count() == 0)
            return;
        // Finds the last item equal to the text, then moves one on and wraps: with items A, B, C,
        // text "B" gives "C", text "C" gives "A", and text matching no item gives "A".
        int i = -1;
        for (int k = 0; k < list->count(); ++k)
            if (list->item(k)->text() == text())
                i = k;
        i = (i + 1) % list->count();
        const QString value = list->item(i)->text();
        setText(value);
        setModified(true);
        Grid()->SetEditText(Grid()->Col(), Grid()->Row(), value);
        selectAll();
    } else if (m_editStyle == esEllipsis || m_editStyle == esDropDown) {
        DoEditButtonClick();
    }
}

// ================================================================== TXDBGridInplaceEdit

TXDBGridInplaceEdit::TXDBGridInplaceEdit(TXCustomDBGrid* grid)
    : TXInplaceEditList(grid), m_dbGrid(grid)
{
}

// SelectedIndex out of range, for example with no columns, gives nullptr; every derived member
// checks for that.
TXColumn* TXDBGridInplaceEdit::Column() const
{
    const int dc = m_dbGrid->SelectedIndex();
    return dc >= 0 && dc < m_dbGrid->Columns()->Count() ? m_dbGrid->Columns()->Items(dc) : nullptr;
}

// ------------------------------------------------------------------ the lookup list

void TXPopupDataList::Fill(db::TDataSet* lookup, const QString& keyField, const QString& listField,
                           const QVariant& keyValue)
{
    // Rebuilds the list from the whole lookup dataset; each row shows the list field's text and
    // keeps the key value for KeyValue.
    clear();
    if (!lookup || !lookup->Active())
        return;
    db::TField* key = lookup->FieldByName(keyField);
    db::TField* shown = lookup->FieldByName(listField);
    // The lookup cursor is restored after the walk, and controls stay disabled during it so bound
    // controls are not refreshed for every record.
    const db::TBookmark keep = lookup->GetBookmark();
    lookup->DisableControls();
    try {
        for (lookup->First(); !lookup->Eof(); lookup->Next()) {
            auto* item = new QListWidgetItem(shown->DisplayText(), this);
            item->setData(Qt::UserRole, key->Value());
            // The row whose key equals the given key becomes current; a null key preselects
            // nothing.
            if (!keyValue.isNull() && key->Value() == keyValue)
                setCurrentItem(item);
        }
        if (!keep.isEmpty())
            lookup->GotoBookmark(keep);
    } catch (...) {
        lookup->EnableControls();
        throw;
    }
    lookup->EnableControls();
}

// Gives a key only for an item that is current and selected; otherwise an empty QVariant.
QVariant TXPopupDataList::KeyValue() const
{
    const QListWidgetItem* item = currentItem();
    return item && item->isSelected() ? item->data(Qt::UserRole) : QVariant();
}

TXPopupDataList* TXDBGridInplaceEdit::LookupList()
{
    if (!m_lookupList) {
        // The lookup list is a top-level popup; the connection to destroyed deletes it with the
        // editor.
        auto* list = new TXPopupDataList(m_dbGrid);
        list->setObjectName(QStringLiteral("PopupDataList"));
        list->hide();
        list->OnCloseUp = [this](bool accept) { CloseUp(accept); };
        connect(this, &QObject::destroyed, [list] { delete list; });
        m_lookupList = list;
    }
    return m_lookupList;
}

// Returns the dataset field that holds the lookup key, but only when the lookup can be written:
// column, field, key field and the grid's data link must all allow a change, otherwise nullptr.
db::TField* TXDBGridInplaceEdit::LookupKeyField() const
{
    TXColumn* c = Column();
    db::TField* f = c ? c->Field() : nullptr;
    if (!f || !f->Lookup() || !f->DataSet())
        return nullptr;
    db::TField* key = f->DataSet()->FindField(f->KeyFields());
    if (!key || !key->CanModify() || c->ReadOnly() || f->ReadOnly())
        return nullptr;
    TXGridDataLink* link = m_dbGrid->DataLink();
    if (!link->Active() || link->ReadOnly())
        return nullptr;
    return key;
}

QStringList TXDBGridInplaceEdit::PickListItems()
{
    TXColumn* c = Column();
    if (!c)
        return {};
    // Columns with a text mapping offer their display texts; other columns offer the plain pick
    // list.
    return PickTextMapping(c) ? c->PickText().List() : c->PickList().List();
}

// Reconfigures the editor for the current cell: style, active list, read-only state, colour, font
// and IME, and it resets the per-cell list state first.
void TXDBGridInplaceEdit::UpdateContents()
{
    SetActiveList(nullptr);
    m_useLookupList = false;
    SetPickListLoaded(false);
    TXColumn* c = Column();
    // The edit style of the current cell.
    TEditStyle style = esSimple;
    if (c) {
        switch (c->ButtonStyle()) {
        case cbsEllipsis: style = esEllipsis; break;
        case cbsNone: style = esSimple; break;
        case cbsDropDown:
        case cbsDropDownMenu: style = esDropDown; break;
        case cbsAuto:
            // A lookup column whose key cannot be set stays a plain editor with no button.
            if (c->Field() && c->Field()->Lookup()) {
                // A lookup field picks from its lookup dataset when its key can be set.
                m_useLookupList = LookupKeyField() != nullptr;
                style = m_useLookupList ? esPickList : esSimple;
            } else if (c->Field() && (PickTextMapping(c) || (c->PickList().Count() > 0 && !c->ReadOnly()))) {
                style = esPickList;
            } else if (c->Field() && c->Field()->DataType() == db::ftDataSet) {
                style = esEllipsis; // opens the nested dataset's grid
            }
            break;
        }
    }
    SetEditStyle(style);
    if (style == esPickList)
        SetActiveList(m_useLookupList ? static_cast<TXPopupListBox*>(LookupList()) : PickList());
    if (c)
        SetDropDownRows(c->DropDownRows());
    TXInplaceEditList::UpdateContents();
    // With poDropDownList the text is read-only, so a value can only come from the list, a double
    // click or the keypad keys.
    setReadOnly(c && (c->ReadOnly() || (c->PickOptions() & poDropDownList)));
    // Colour: clNone keeps the editor's colour, clDefault gives the hint background.
    const TColor ec = m_dbGrid->EditorColor();
    if (ec != gfx::clNone) {
        QPalette pal = palette();
        // clDefault selects the hint background colour and any other colour is used as given.
        pal.setColor(QPalette::Base, gfx::ToQColor(ec == gfx::clDefault ? gfx::clInfoBk : ec, &pal));
        setPalette(pal);
    }
    if (c)
        setFont(c->Font().Font());
    m_dbGrid->ApplyImeToEditor();
    const int col = m_dbGrid->Col(), row = m_dbGrid->Row();
    // The remembered cell keeps the auto drop-down from reopening the list when the same cell is
    // only refreshed.
    if (col != m_lastCol || row != m_lastRow) {
        m_lastCol = col;
        m_lastRow = row;
        if (c && (c->ListOptions() & loAutoDropDown) && style != esSimple) {
            // A posted F2 arrives after this update is finished, and then goes through the normal
            // key path, which opens the list.
            QKeyEvent* f2 = new QKeyEvent(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
            QApplication::postEvent(this, f2);
        }
    }
}

// Sets the column's drop-down width, and for lookup columns fills and sizes the lookup list before
// the base positions and shows it.
void TXDBGridInplaceEdit::DropDown()
{
    if (ListVisible())
        return;
    TXColumn* c = Column();
    if (c)
        SetDropDownWidth(c->DropDownWidth());
    if (m_useLookupList && c && c->Field()) {
        db::TField* f = c->Field();
        db::TField* key = LookupKeyField();
        TXPopupDataList* list = LookupList();
        list->setPalette(palette());
        list->setFont(font());
        list->Fill(f->LookupDataSet(), f->LookupKeyFields(), f->LookupResultField(), key ? key->Value() : QVariant());
        // Rows are the column's rows, capped by the record count and at least one: 7 rows with 3
        // records gives 3, and no records gives 1.
        const int rows = std::max(1, std::min(c->DropDownRows(), std::max(1, list->count())));
        list->setFixedHeight(list->ItemHeight() * rows + 4);
    }
    TXInplaceEditList::DropDown();
}

void TXDBGridInplaceEdit::CloseUp(bool accept)
{
    if (!ListVisible())
        return;
    TXPopupListBox* list = ActiveList();
    QString value;
    bool chosen = false;
    if (list && list->currentItem() && list->currentItem()->isSelected()) {
        value = list->currentItem()->text();
        chosen = true;
    }
    if (m_useLookupList && list == m_lookupList) {
        // The lookup list sets the key field; the lookup field then shows the chosen record.
        const QVariant key = m_lookupList->KeyValue();
        TXInplaceEditList::CloseUp(false);
        db::TField* keyField = LookupKeyField();
        // The key is written only when the data link can enter edit mode; UpdateContents then
        // reloads the lookup text into the editor.
        if (accept && chosen && keyField && m_dbGrid->DataLink()->Edit()) {
            keyField->SetValue(key);
            UpdateContents();
            selectAll();
        }
        return;
    }
    // Hides the list; the base writes only into the editor, the field is written here.
    TXInplaceEditList::CloseUp(false);
    // A chosen text goes through the column's ColSetText before it reaches the field, so mapped
    // display texts are stored as their field values.
    if (accept && chosen && static_cast<tk::TCustomGrid*>(m_dbGrid)->CanEditModify()) {
        TXColumn* c = Column();
        if (c && c->Field()) {
            c->Field()->SetEditText(m_dbGrid->ColSetText(c, value));
            UpdateContents();
            selectAll();
        }
    }
}

void TXDBGridInplaceEdit::DoEditButtonClick()
{
    TXColumn* c = Column();
    // A drop-down menu column shows its menu under the editor's bottom left corner instead of
    // raising the grid's button event.
    if (c && c->ButtonStyle() == cbsDropDownMenu && c->DropDownMenu()) {
        c->DropDownMenu()->popup(mapToGlobal(QPoint(0, height())));
        return;
    }
    m_dbGrid->EditButtonClick();
}

// Steps the cell to the next or previous value, wrapping at both ends; it returns false when the
// column does not allow it so the key or click is used normally.
bool TXDBGridInplaceEdit::SelectNextValue(bool next)
{
    TXColumn* c = Column();
    if (m_useLookupList && c && c->Field() && (c->ListOptions() & loSelectNextValue)) {
        db::TField* keyField = LookupKeyField();
        db::TDataSet* lookup = c->Field()->LookupDataSet();
        if (!keyField || !lookup || !lookup->Active() || !m_dbGrid->DataLink()->Edit())
            return false;
        const QString lookupKey = c->Field()->LookupKeyFields();
        // The lookup cursor is placed on the current key first; a key not found starts from the
        // first record going forward or the last going back.
        if (lookup->Locate(lookupKey, keyField->Value())) {
            if (next) {
                lookup->Next();
                if (lookup->Eof())
                    lookup->First();
            } else {
                lookup->Prior();
                // Stepping back from the first record wraps to the last, checked by a record
                // number of 1 and the key still matching.
                if (lookup->Bof() && lookup->RecNo() == 1 && lookup->FieldByName(lookupKey)->Value() == keyField->Value())
                    lookup->Last();
            }
        } else if (next) {
            lookup->First();
        } else {
            lookup->Last();
        }
        // An empty lookup dataset leaves the key as it was, though the call still reports success.
        if (!lookup->IsEmpty())
            keyField->SetValue(lookup->FieldByName(lookupKey)->Value());
        UpdateContents();
        selectAll();
        return true;
    }
    if (!c || !c->Field() || !(c->ListOptions() & loSelectNextValue))
        return false;
    if (EditStyle() != esPickList || !static_cast<tk::TCustomGrid*>(m_dbGrid)->CanEditModify())
        return false;
    const tk::TStringList& items = PickTextMapping(c) ? c->PickText() : c->PickList();
    const int n = items.Count();
    if (n == 0)
        return false;
    // A text not in the list gives index -1: forward goes to 0, back to n-1; with 3 items, forward
    // from the last goes to 0.
    int i = items.IndexOf(text());
    if (next)
        i = i + 1 >= n ? 0 : i + 1;
    else
        i = i - 1 < 0 ? n - 1 : i - 1;
    c->Field()->SetEditText(m_dbGrid->ColSetText(c, items[i]));
    UpdateContents();
    selectAll();
    return true;
}

bool TXDBGridInplaceEdit::ClearValue()
{
    TXColumn* c = Column();
    // Only a nonempty text that is fully selected is cleared, so Delete with part of the text
    // selected still edits normally.
    if (!c || !c->Field() || text().isEmpty() || selectedText() != text())
        return false;
    if (m_useLookupList) {
        db::TField* keyField = LookupKeyField();
        if (!(c->ListOptions() & loAllowClearValue) || !keyField || !m_dbGrid->DataLink()->Edit())
            return false;
        // An empty edit text clears the lookup key, and UpdateContents then shows the empty
        // lookup.
        keyField->SetEditText(QString());
        UpdateContents();
        selectAll();
        return true;
    }
    // Non-lookup columns clear only in drop-down-list mode, where Delete could not otherwise
    // remove the value.
    if (!(c->ListOptions() & loAllowClearValue) || !(c->PickOptions() & poDropDownList) ||
        !static_cast<tk::TCustomGrid*>(m_dbGrid)->CanEditModify())
        return false;
    c->Field()->SetEditText(m_dbGrid->ColSetText(c, QString()));
    UpdateContents();
    selectAll();
    return true;
}

void TXDBGridInplaceEdit::KeyDown(int& key, tk::TShiftState shift)
{
    const bool plain = !(shift & (tk::ssAlt | tk::ssCtrl));
    // Only keypad plus and minus step the value, so the same characters from the main keyboard are
    // still typed.
    if (plain && (key == Qt::Key_Plus || key == Qt::Key_Minus) && KeypadKey()) {
        if (SelectNextValue(key == Qt::Key_Plus)) {
            key = 0;
            return;
        }
    }
    if (plain && key == Qt::Key_Delete && ClearValue()) {
        key = 0;
        return;
    }
    TXInplaceEditList::KeyDown(key, shift);
}

void TXDBGridInplaceEdit::KeyPress(QChar& key)
{
    TXInplaceEditList::KeyPress(key);
    // When the grid leaves editor mode during the key, the remembered cell is forgotten.
    if (!m_dbGrid->EditorMode())
        ForgetLastCell();
}

void TXDBGridInplaceEdit::DblClick()
{
    // A double click steps to the next value when the column allows it; otherwise the base style
    // action runs.
    if (SelectNextValue(true))
        return;
    TXInplaceEditList::DblClick();
}

bool TXDBGridInplaceEdit::GuardedEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        // Tooltips over the editor show the grid's own hint for the cell at that global position.
        m_dbGrid->ShowEditorHint(static_cast<QHelpEvent*>(event)->globalPos(), this);
        return true;
    }
    return TXInplaceEditList::GuardedEvent(event);
}

} // namespace xdb
