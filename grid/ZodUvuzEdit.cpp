// The string grid's editing: whether a cell may be edited, which editor it gets, showing the editor
// over the cell, validating and writing the value back, and the moves after an edit.
#include "grid/ZodUvuzEdit.h"

#include "grid/EditLink.h"
#include "grid/GridUtils.h"
#include "grid/ZodUvuz.h"
#include "grid/ZodUvuzFooter.h"
#include "grid/ZodUvuzInplace.h"
#include "grid/ZodUvuzRichEdit.h"
#include "grid/editors/GridEditors.h"
#include "grid/minihtml/MiniHTML.h"

#include <QAbstractItemView>
#include <algorithm>
#include <utility>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QTimer>

namespace grid {

using namespace editors;

TGridEditing::TGridEditing(TZedEzeravIvur* grid) : TGuardedEvents(grid)
{
    QWidget* parent = grid->viewport();
    spin = new TGridSpin(grid, parent);
    combo = new TGridCombo(grid, parent);
    editBtn = new TGridEditBtn(grid, parent);
    unitEditBtn = new TGridUnitEditBtn(grid, parent);
    checkBox = new TGridCheckBox(grid, parent);
    datePicker = new TGridDatePicker(grid, parent);
    button = new TGridButton(grid, parent);
    uniEdit = new TGridUniEdit(grid, parent);
    uniEditBtn = new TGridUniEditBtn(grid, parent);
    uniEditBtn->SetButtonCaption(QStringLiteral("..."));
    uniMemo = new TGridUniMemo(grid, parent);
    uniCombo = new TGridUniCombo(grid, parent);
    // The combos and the button edits follow the desktop's themed look.
    const bool themed = grid->ThemedDrawing();
    combo->IsWinXP = themed;
    uniCombo->IsWinXP = themed;
    editBtn->SetIsWinXP(themed);
    unitEditBtn->SetIsWinXP(themed);
    uniEditBtn->SetIsWinXP(themed);
    for (QWidget* w : std::initializer_list<QWidget*>{spin, combo, editBtn, unitEditBtn, checkBox, datePicker, button,
                                                      uniEdit, uniEditBtn, uniMemo, uniCombo}) {
        w->hide();
        w->setEnabled(false);
    }
}

bool IsDefaultEditKind(TEditorType kind)
{
    switch (kind) {
    case edNormal: case edNumeric: case edPositiveNumeric: case edFloat: case edCapital: case edMixedCase:
    case edPassword: case edLowerCase: case edUpperCase:
        return true;
    default:
        return false;
    }
}

bool IsUnicodeKind(TEditorType kind)
{
    return kind == edUniEdit || kind == edUniEditBtn || kind == edUniMemo || kind == edUniComboEdit
           || kind == edUniComboList;
}

TGridEditing& TZedEzeravIvur::editing() const
{
    if (!m_editing)
        m_editing = new TGridEditing(const_cast<TZedEzeravIvur*>(this));
    return *m_editing;
}

TEditorType TZedEzeravIvur::CurrentEditorType() const { return editing().editorType; }
bool TZedEzeravIvur::EditorControlActive() const { return editing().controlActive; }
bool TZedEzeravIvur::EditingInProgress() const { return editing().editingInProgress; }
QWidget* TZedEzeravIvur::ShownEditorControl() const { return editing().shown; }
QString TZedEzeravIvur::EditStartText() { return editing().editStartText; }
TRichInplaceEdit* TZedEzeravIvur::RichEdit() const
{
    if (!m_richEdit)
        m_richEdit = new TRichInplaceEdit(const_cast<TZedEzeravIvur*>(this));
    return m_richEdit;
}

TGridSpin* TZedEzeravIvur::GridSpin() const { return editing().spin; }
TGridCombo* TZedEzeravIvur::GridCombo() const { return editing().combo; }
TGridEditBtn* TZedEzeravIvur::GridEditBtn() const { return editing().editBtn; }
TGridUnitEditBtn* TZedEzeravIvur::GridUnitEditBtn() const { return editing().unitEditBtn; }
TGridCheckBox* TZedEzeravIvur::GridCheckBox() const { return editing().checkBox; }
TGridDatePicker* TZedEzeravIvur::GridDatePicker() const { return editing().datePicker; }
TGridButton* TZedEzeravIvur::GridButton() const { return editing().button; }
TGridUniEdit* TZedEzeravIvur::GridUniEdit() const { return editing().uniEdit; }
TGridUniEditBtn* TZedEzeravIvur::GridUniEditBtn() const { return editing().uniEditBtn; }
TGridUniMemo* TZedEzeravIvur::GridUniMemo() const { return editing().uniMemo; }
TGridUniCombo* TZedEzeravIvur::GridUniCombo() const { return editing().uniCombo; }

bool TZedEzeravIvur::IsWideCell(int col, int row) const { return IsPackedWideText(Cells(col, row)); }

std::u16string TZedEzeravIvur::WideCells(int col, int row) const
{
    const QString& t = Cells(col, row);
    return IsWideCell(col, row) ? UnpackWideCell(t) : t.toStdU16String();
}

void TZedEzeravIvur::SetWideCells(int col, int row, const std::u16string& value)
{
    SetCellText(col, row, PackWideCell(value));
}

QString TZedEzeravIvur::GetWideEditText()
{
    const QPoint b = BaseCell(Col(), Row());
    return QString::fromStdU16String(WideCells(RealColIndex(b.x()), b.y()));
}

void TZedEzeravIvur::SetWideEditText(const QString& value)
{
    if (controlUnchanged(value))
        return;
    const QPoint b = BaseCell(Col(), Row());
    SetWideCells(RealColIndex(b.x()), b.y(), value.toStdU16String());
}

bool TZedEzeravIvur::EditSelectAll() { return Navigation()->EditSelectAll; }

const TEditorLocale& TZedEzeravIvur::EditorLocale()
{
    TEditorLocale& l = editing().locale;
    const GridLocale& g = CurrentGridLocale();
    l.decimalSeparator = g.decimalSeparator;
    l.thousandSeparator = g.thousandSeparator;
    l.dateSeparator = g.dateSeparator;
    l.shortDateFormat = g.shortDateFormat;
    return l;
}

tk::TInplaceEditor* TZedEzeravIvur::CreateEditor()
{
    if (WantsMultiLineEditor())
        return new TZedInplaceMemo(this);
    return new TZedInplaceLineEdit(this);
}

bool TZedEzeravIvur::WantsMultiLineEditor()
{
    return Navigation()->AllowCtrlEnter && editing().editorType != edPassword && GetEditMask(Col(), Row()).isEmpty();
}

bool TZedEzeravIvur::EditorFits(tk::TInplaceEditor* editor) { return editor->MultiLine() == WantsMultiLineEditor(); }

// ------------------------------------------------------------------ permission

bool TZedEzeravIvur::IsEditableCell(int col, int row)
{
    if (!(GridOptions() & tk::goEditing) && !MouseActions()->RangeSelectAndEdit && !editing().optionRemoved)
        return false;
    const QPoint b = BaseCell(col, row);
    bool canEdit = true;
    CanEditCell(b.x(), b.y(), canEdit);
    bool fixed = false;
    GetCellFixed(b.x(), b.y(), fixed);
    return canEdit && !fixed;
}

bool TZedEzeravIvur::CanEditShow() const { return const_cast<TZedEzeravIvur*>(this)->canEditShowStep(); }

bool TZedEzeravIvur::canEditShowStep()
{
    TGridEditing& ed = editing();
    if (ed.suppressNextEditor)
        return false;
    const bool r = tk::TStringGrid::CanEditShow();
    if (Designing())
        return r;
    // A control shown over the cell keeps the default edit hidden.
    if (ed.controlActive && !IsDefaultEditKind(ed.editorType))
        return false;
    const QPoint b = BaseCell(Col(), Row());
    if (r && !ed.controlActive && IsControlCell(b.x(), b.y()))
        return false;
    if (r && !ed.controlActive) {
        ed.textAtStart = GetEditText(Col(), Row());
        const QPoint stored = BaseCell(RealColIndex(Col()), Row());
        ed.storedAtStart = Cells(stored.x(), stored.y());
        TEditorType kind = DefaultEditor;
        GetCellEditor(b.x(), b.y(), kind);
        ed.editorKindSet = true;
        if (kind == edNone)
            return false;
        ed.editorType = kind;
        ed.controlActive = true;
        if (!IsDefaultEditKind(kind)) {
            ShowInplaceEdit(b.x(), b.y());
            if (!ed.editingInProgress)
                EditStarted(Col(), Row());
            ed.editingInProgress = true;
            return false;
        }
    }
    if (r) {
        if (!ed.editingInProgress)
            EditStarted(Col(), Row());
        ed.editingInProgress = true;
    }
    return r;
}

// ------------------------------------------------------------------ showing

namespace {
// The leading run of the number and the rest as the unit ("12.5kg": "12.5" and "kg").
void splitUnit(const QString& text, QString& value, QString& unit)
{
    int i = 0;
    while (i < text.size()
           && (text[i].isDigit() || text[i] == QLatin1Char(',') || text[i] == QLatin1Char('-')
               || text[i] == QLatin1Char('.')))
        ++i;
    value = text.left(i);
    unit = text.mid(i);
}

// The drop-down list at least as wide as its widest item.
void fitDropDownWidth(QComboBox* combo, int width)
{
    const QFontMetrics fm(combo->font());
    for (int i = 0; i < combo->count(); ++i)
        width = std::max(width, fm.horizontalAdvance(combo->itemText(i)) + 25);
    combo->view()->setMinimumWidth(width);
}
} // namespace

void TZedEzeravIvur::deliverPendingChar(QWidget* control)
{
    // At once, not posted: the keys typed after it may already wait for the program (a fast
    // typist, a loaded machine) and go to the editor as soon as it has the focus; a posted
    // character would come after them.
    if (m_pendingEditChar.isNull() || !control)
        return;
    // Typed onto a cell, the key replaces the text of an editable combo as of every other editor.
    if (auto* combo = qobject_cast<QComboBox*>(control); combo && combo->lineEdit())
        combo->lineEdit()->selectAll();
    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(std::exchange(m_pendingEditChar, QChar())));
    QCoreApplication::sendEvent(control, &key);
}

void TZedEzeravIvur::ShowInplaceEdit(int col, int row)
{
    TGridEditing& ed = editing();
    QRect r = MergedCellRect(col, row);
    if (layoutDirection() == Qt::RightToLeft)
        r.setLeft(r.left() + 1);
    const int w = r.width() - 1, h = r.height() - 1;

    bool wordWrap = WordWrap();
    TAlignment hAlign = taLeftJustify;
    TVAlignment vAlign = vtaTop;
    tk::TFont font;
    font.SetFont(this->font());
    font.SetColor(gfx::clWindowText);
    TColor colorTo = gfx::clNone;
    TColor brush = Color();
    tk::TGridDrawState state = 0;
    GetCellColors(col, row, wordWrap, hAlign, vAlign, font, colorTo, brush, true, false, false, state);
    ed.shown = nullptr;

    const QString text = GetEditText(col, row);
    QWidget* control = nullptr;
    QRect place(r.left(), r.top(), w, h);
    // A list whose items lack the cell's text shows its first item instead: that is a change.
    bool listTookFirstItem = false;
    const TEditorLocale& loc = EditorLocale();

    switch (ed.editorType) {
    case edSpinEdit: case edFloatSpinEdit: case edTimeSpinEdit: case edDateSpinEdit: {
        TGridSpin* s = ed.spin;
        s->Locale = loc;
        s->ExcelStyleDecimalSeparator = ExcelStyleDecimalSeparator;
        s->setText(text);
        if (ed.editorType == edSpinEdit) {
            s->SetSpinType(sptNormal);
            s->SetValue(s->Value());
        } else if (ed.editorType == edFloatSpinEdit) {
            s->SetSpinType(sptFloat);
            s->setText(text);
            s->SetFloatValue(s->FloatValue());
        } else if (ed.editorType == edTimeSpinEdit) {
            s->SetSpinType(sptTime);
            s->setText(text);
        } else {
            s->SetSpinType(sptDate);
            const QDate d = QDate::fromString(text, loc.shortDateFormat);
            s->SetDateValue(QDateTime(d.isValid() ? d : QDate::currentDate(), QTime(0, 0)));
        }
        ed.shownValue = s->text();
        control = s;
        break;
    }
    case edComboEdit: case edComboList: {
        TGridCombo* c = ed.combo;
        editors::SetComboEditable(c, ed.editorType == edComboEdit);
        const bool flat = Look() == glSoft || Look() == glZarn || Look() == glXP || Look() == glListView;
        c->SetFlat(flat);
        c->SetEtched(flat);
        if (ed.editorType == edComboEdit) {
            c->setCurrentIndex(c->findText(text, Qt::MatchExactly));
            c->setEditText(text);
        } else {
            const int i = c->findText(DisplayText(col, row), Qt::MatchExactly);
            if (i >= 0) {
                c->setCurrentIndex(i);
            } else {
                listTookFirstItem = true;
                c->setCurrentIndex(0);
                if (c->count() > 0)
                    ComboChanged(0, c->itemText(0), c->itemData(0).value<QObject*>());
            }
        }
        if (Navigation()->AutoComboDropSize)
            fitDropDownWidth(c, w);
        control = c;
        break;
    }
    case edEditBtn: case edNumericEditBtn: case edFloatEditBtn: {
        TGridEditBtn* e = ed.editBtn;
        e->Kind = ed.editorType == edNumericEditBtn ? ebkNumeric : ed.editorType == edFloatEditBtn ? ebkFloat : ebkText;
        e->setMaxLength(MaxEditLength > 0 ? MaxEditLength : 32767);
        e->setText(text);
        control = e;
        break;
    }
    case edUnitEditBtn: {
        TGridUnitEditBtn* e = ed.unitEditBtn;
        QString value, unit;
        splitUnit(text, value, unit);
        e->setMaxLength(MaxEditLength > 0 ? MaxEditLength : 32767);
        e->setText(value);
        e->SetUnitID(unit);
        control = e;
        break;
    }
    case edCheckBox:
        ed.checkBox->setText(text);
        ed.checkBox->setChecked(false);
        control = ed.checkBox;
        break;
    case edDateEdit: case edDateEditUpDown: case edTimeEdit: {
        if (!DatePickerSupported)
            break;
        TGridDatePicker* p = ed.datePicker;
        p->TimeKind = ed.editorType == edTimeEdit;
        p->setCalendarPopup(ed.editorType == edDateEdit);
        if (p->TimeKind) {
            p->setDisplayFormat(loc.timeFormat);
            const QTime t = QTime::fromString(text, loc.timeFormat);
            p->Open(QDateTime(p->date(), t.isValid() ? t : QTime::currentTime()));
        } else {
            p->setDisplayFormat(loc.shortDateFormat);
            const QDate d = QDate::fromString(text, loc.shortDateFormat);
            p->Open(QDateTime(d.isValid() ? d : QDate::currentDate(), p->time()));
            place.setHeight(std::min(h, std::max(h, p->sizeHint().height())));
        }
        ed.shownValue = p->text();
        control = p;
        break;
    }
    case edButton:
        ed.button->setText(text);
        place = QRect(r.left() - 1, r.top() - 1, w + 2, h + 2);
        control = ed.button;
        break;
    case edUniEdit: case edUniMemo: case edUniEditBtn: {
        const QString wide = QString::fromStdU16String(WideCells(RealColIndex(col), row));
        const int mx = CellMarginX() + 2, my = CellMarginY() + 2;
        const QRect inside(r.left() + mx, r.top() + my, r.width() - 2 * CellMarginX() - 2, r.height() - 2 * CellMarginY() - 2);
        if (ed.editorType == edUniEdit) {
            ed.uniEdit->setText(wide);
            control = ed.uniEdit;
            place = inside;
        } else if (ed.editorType == edUniMemo) {
            ed.uniMemo->setPlainText(wide);
            control = ed.uniMemo;
            place = inside;
        } else {
            ed.uniEditBtn->setText(wide);
            control = ed.uniEditBtn;
        }
        control->setFont(this->font());
        break;
    }
    case edUniComboEdit: case edUniComboList: {
        TGridUniCombo* c = ed.uniCombo;
        QStringList items;
        for (int i = 0; i < c->count(); ++i)
            items << c->itemText(i);
        c->ClearItems();
        c->addItems(items);
        editors::SetComboEditable(c, ed.editorType == edUniComboEdit);
        const QString wide = QString::fromStdU16String(WideCells(RealColIndex(col), row));
        if (ed.editorType == edUniComboEdit) {
            c->setCurrentIndex(c->findText(wide, Qt::MatchExactly));
            c->setEditText(wide);
        } else {
            const int i = c->findText(wide, Qt::MatchExactly);
            c->setCurrentIndex(i >= 0 ? i : 0);
            listTookFirstItem = i < 0;
        }
        c->setFont(this->font());
        const bool flat = Look() == glSoft || Look() == glZarn || Look() == glXP || Look() == glListView;
        c->SetFlat(flat);
        c->SetEtched(flat);
        if (Navigation()->AutoComboDropSize)
            fitDropDownWidth(c, w);
        control = c;
        break;
    }
    case edCustom: {
        TEditLink* link = m_editLink;
        if (!link)
            break;
        link->attach(this, col, row);
        QWidget* popup = nullptr;
        if (link->EditStyle == esPopup) {
            popup = link->popupFor(this);
            const QPoint at = link->PopupLeft != -1 || link->PopupTop != -1
                                  ? QPoint(link->PopupLeft, link->PopupTop)
                                  : viewport()->mapToGlobal(r.topLeft());
            popup->move(at);
            popup->resize(link->AutoPopupWidth ? w : link->PopupWidth, link->PopupHeight);
            popup->show();
        }
        link->CreateEditor(popup ? popup : viewport());
        QWidget* c = link->GetEditControl();
        if (!c)
            break;
        if (popup)
            c->setGeometry(0, 0, popup->width(), popup->height());
        else
            link->SetRect(r);
        QPalette pal = c->palette();
        pal.setColor(QPalette::Base, tk::ToQColor(brush, pal));
        c->setPalette(pal);
        c->setFont(font.Font());
        link->SetCellProps(tk::ToQColor(brush, pal), font.Font());
        link->SetProperties();
        link->SetVisible(true);
        if (OnGetEditorProp)
            OnGetEditorProp(this, col, row, link);
        link->SetEditorValue(text);
        ed.shownValue = link->GetEditorValue();
        ed.storedWhenShown = Cells(RealColIndex(col), row);
        link->SetFocus(true);
        deliverPendingChar(c);
        ed.shown = c;
        m_pendingEditChar = QChar();
        return;
    }
    case edRichEdit: {
        TRichInplaceEdit* e = RichEdit();
        LoadRichTextToEdit(RealColIndex(col), row, e);
        if (Navigation()->EditSelectAll)
            e->selectAll();
        control = e;
        break;
    }
    default:
        // The data check box shows no editor.
        break;
    }
    if (control) {
        // Enabled first: a flat combo restores its own colour when it is enabled.
        control->setEnabled(true);
        QPalette pal = control->palette();
        const QColor c = tk::ToQColor(brush, pal);
        pal.setColor(QPalette::Base, c);
        pal.setColor(QPalette::Window, c);
        pal.setColor(QPalette::Button, c);
        control->setPalette(pal);
        control->setAutoFillBackground(true);
        if (control == ed.combo && ed.combo->lineEdit())
            ed.combo->lineEdit()->setPalette(pal);
        control->setGeometry(place);
        ed.shown = control;
        if (control != ed.spin && control != ed.datePicker)
            ed.shownValue = listTookFirstItem ? text : controlValue();
        ed.storedWhenShown = Cells(RealColIndex(col), row);
        ed.shown = nullptr;
        ed.shownCell = QPoint(col, row);
        ed.shownOffset = place.topLeft() - editorAnchor(col, row);
        control->setEnabled(true);
        control->show();
        control->raise();
        control->setFocus();
        deliverPendingChar(control);
        ed.shown = control;
        if (ed.editorType == edComboEdit || ed.editorType == edComboList) {
            if (MouseActions()->DirectComboDrop)
                ed.combo->showPopup();
        } else if (ed.editorType == edUniComboEdit || ed.editorType == edUniComboList) {
            if (MouseActions()->DirectComboDrop)
                ed.uniCombo->showPopup();
        } else if ((ed.editorType == edDateEdit) && MouseActions()->DirectDateDrop) {
            ed.datePicker->DropDown();
        }
    }
    m_pendingEditChar = QChar();
}

QPoint TZedEzeravIvur::editorAnchor(int col, int row) const
{
    // The top-left corner of the cell (of its range), also when it lies out of view.
    const QPoint b = BaseCell(col, row);
    QPoint at = CellRectAt(b.x(), b.y()).topLeft();
    if (layoutDirection() == Qt::RightToLeft)
        at.rx() += 1;
    return at;
}

void TZedEzeravIvur::FollowEditorControl()
{
    // A control editor moves with its cell when the cells scroll or change size, as the default
    // edit does: it keeps editing the cell it stands on.
    if (!m_editing)
        return;   // no editor was ever shown (the editors are made on first use)
    TGridEditing& ed = editing();
    QWidget* control = ed.shown;
    if (!ed.controlActive || !control || !control->isVisible())
        return;
    const QPoint cell = ed.shownCell;
    if (cell.x() < 0 || cell.y() < 0 || cell.x() >= ColCount() || cell.y() >= RowCount())
        return;
    control->move(editorAnchor(cell.x(), cell.y()) + ed.shownOffset);
}

void TZedEzeravIvur::RepositionCellControls()
{
    const int lastVisibleRow = TopRow() + VisibleRowCount();
    const int lastVisibleCol = LeftCol() + VisibleColCount();
    std::vector<QWidget*> shownControls;
    for (int r = 0; r < RowCount(); ++r) {
        tk::TStringGrid::TRowRecord& record = RecordAt(r);
        if (!record.objects)
            continue;
        const auto& objects = *record.objects;
        for (int c = 0; c < int(objects.size()); ++c) {
            const auto* p = static_cast<const TCellProperties*>(objects[size_t(c)]);
            if (!p || !p->Control)
                continue;
            QWidget* control = p->Control;
            const bool rowInView = r < FixedRows() || (r >= TopRow() && r <= lastVisibleRow);
            const bool colInView = c < FixedCols() || (c >= LeftCol() && c <= lastVisibleCol);
            // Cells beyond ColCount are those of hidden columns.
            if (c >= ColCount() || !rowInView || !colInView) {
                control->hide();
                continue;
            }
            QRect rect = MergedCellRect(c, r);
            if (control->parentWidget() && control->parentWidget() != viewport())
                rect.moveTopLeft(viewport()->mapTo(control->parentWidget(), rect.topLeft()));
            control->setGeometry(rect);
            control->show();
            shownControls.push_back(control);
        }
    }
    for (QWidget* control : shownControls)
        control->update();
}

void TZedEzeravIvur::StoreEditText(int col, int row, const QString& value)
{
    SetEditText(col, row, value);
    SetCellText(RealColIndex(col), row, value);
}

void TZedEzeravIvur::HideInplaceEdit(int col, int row)
{
    TGridEditing& ed = editing();
    const bool wasActive = ed.controlActive;
    // A value the user did not change is not written back: the cell keeps the form it stores
    // its text in.
    const auto unchangedAtHide = [&](const QString& v) {
        return wasActive && v == ed.shownValue && Cells(RealColIndex(col), row) == ed.storedWhenShown;
    };
    ed.controlActive = false;
    QWidget* control = nullptr;
    bool store = false;
    QString value;
    switch (ed.editorType) {
    case edSpinEdit: case edFloatSpinEdit: case edTimeSpinEdit: case edDateSpinEdit:
        control = ed.spin;
        // A value the user did not change is not written back (the cell may hold no number at all);
        // a changed one within the bounds, and a date or time that does not exist not at all.
        store = ed.spin->text() != ed.shownValue && ed.spin->FitText();
        value = ed.spin->text();
        // Float and date spins store a float or date cell (the grid's float format and date format).
        if (store && wasActive && (ed.editorType == edFloatSpinEdit || ed.editorType == edDateSpinEdit)) {
            if (ed.editorType == edFloatSpinEdit)
                SetFloatCell(RealColIndex(col), row, ed.spin->FloatValue());
            else
                SetDateCell(RealColIndex(col), row, ed.spin->DateValue().date());
            value = Cells(RealColIndex(col), row);
            store = false;
            if (ed.editorKindSet && value != ed.textAtStart)
                CellsChanged(QRect(col, row, 1, 1));
        }
        break;
    case edComboEdit: case edComboList:
        control = ed.combo;
        store = wasActive;
        value = ed.combo->currentText();
        break;
    case edEditBtn: case edNumericEditBtn: case edFloatEditBtn:
        control = ed.editBtn;
        store = true;
        value = ed.editBtn->text();
        break;
    case edUnitEditBtn:
        control = ed.unitEditBtn;
        store = true;
        value = ed.unitEditBtn->text() + ed.unitEditBtn->UnitID();
        break;
    case edCheckBox:
        control = ed.checkBox;
        break;
    case edButton:
        control = ed.button;
        break;
    case edDateEdit: case edDateEditUpDown: case edTimeEdit:
        if (!DatePickerSupported)
            break;
        control = ed.datePicker;
        {
            // A date or time that does not exist is not stored at all.
            const bool exists = ed.datePicker->TakeTypedValue();
            value = ed.datePicker->ValueText();
            store = exists && value != ed.shownValue;
        }
        break;
    case edRichEdit:
        control = RichEdit();
        if (wasActive) {
            SaveRichTextFromEdit(RichEdit(), value);
            store = true;
        }
        break;
    case edCustom:
        if (TEditLink* link = m_editLink) {
            if (wasActive && !unchangedAtHide(link->GetEditorValue()))
                StoreEditText(col, row, link->GetEditorValue());
            if (link->EditStyle != esPopup)
                link->SetVisible(false);
            control = link->GetEditControl();
            store = false;
        }
        break;
    case edUniEdit: case edUniEditBtn: case edUniMemo: case edUniComboEdit: case edUniComboList: {
        control = ed.editorType == edUniEdit      ? static_cast<QWidget*>(ed.uniEdit)
                  : ed.editorType == edUniEditBtn ? static_cast<QWidget*>(ed.uniEditBtn)
                  : ed.editorType == edUniMemo    ? static_cast<QWidget*>(ed.uniMemo)
                                                  : static_cast<QWidget*>(ed.uniCombo);
        const QString wide = ed.editorType == edUniEdit      ? ed.uniEdit->text()
                             : ed.editorType == edUniEditBtn ? ed.uniEditBtn->text()
                             : ed.editorType == edUniMemo    ? ed.uniMemo->toPlainText()
                                                             : ed.uniCombo->currentText();
        if (wasActive && !unchangedAtHide(wide))
            SetWideCells(RealColIndex(col), row, wide.toStdU16String());
        break;
    }
    default:
        break;
    }
    if (!control)
        return;
    if (store && unchangedAtHide(value))
        store = false;
    if (store && wasActive)
        StoreEditText(col, row, value);
    const bool hadFocus = control->hasFocus();
    control->hide();
    control->setEnabled(false);
    if (ed.shown == control)
        ed.shown = nullptr;
    if (hadFocus)
        setFocus();
    if (store && wasActive && ed.editorKindSet && value != ed.textAtStart)
        CellsChanged(QRect(col, row, 1, 1));
}

void TZedEzeravIvur::EndInplaceEdit()
{
    TGridEditing& ed = editing();
    if (!ed.controlActive || m_tearingDown)
        return;
    HideEditor();
    const QPoint b = BaseCell(Col(), Row());
    HideInplaceEdit(b.x(), b.y());
    ed.controlActive = false;
    SelectCell(Col(), Row());
}

void TZedEzeravIvur::endEditBeforeLayout(bool cellGoes)
{
    // (No edit was ever begun while the editing state is not made: it is not made here either.)
    if (m_tearingDown || m_endingEditForLayout || !m_editing || !(EditorMode() || m_editing->controlActive))
        return;
    TGridEditing& ed = *m_editing;
    const QScopedValueRollback<bool> busy(m_endingEditForLayout, true);
    const bool control = ed.controlActive && !IsDefaultEditKind(ed.editorType);
    const int editCol = RealColIndex(ed.editCol), editRow = ed.editRow;
    const QString startText = ed.editStartText;
    ed.validationRefused = false;
    if (!cellGoes && control) {
        // As leaving the control: validated and stored; a refusal puts the cell's text back.
        LeaveEditor(Qt::OtherFocusReason);
    } else if (tk::TInplaceEditor* e = InplaceEditor(); !cellGoes && e && !e->Widget()->isHidden()) {
        // The default editor: its text is validated into the edited cell as Return does; a refusal
        // puts the cell's text back (and opens the editor again: it is closed below).
        ValidateCell(e->Text());
    }
    // What is still open closes without storing: a control's value is not written back, and a
    // refusal does not hold (the cell it would hold moves with the change).
    ed.refusalHolds = false;
    ed.editingInProgress = false;
    const bool stillControl = ed.controlActive && !IsDefaultEditKind(ed.editorType);
    ed.controlActive = false;
    HideEditor();
    if (stillControl) {
        const QPoint b = BaseCell(Col(), Row());
        HideInplaceEdit(b.x(), b.y());
    }
    // The refused text the validation showed in the editor again went on into the cell as typing
    // does: the cell gets back the text it had when the edit began.
    if (ed.validationRefused && editCol >= 0 && editRow >= 0 && editCol < ColCount() && editRow < RowCount()
        && Cells(editCol, editRow) != startText)
        SetCellText(editCol, editRow, startText);
    ed.validationRefused = false;
}

QString TZedEzeravIvur::controlValue() const
{
    const TGridEditing& ed = editing();
    if (!ed.shown)
        return {};
    switch (ed.editorType) {
    case edSpinEdit: case edFloatSpinEdit: case edTimeSpinEdit: case edDateSpinEdit: return ed.spin->text();
    case edComboEdit: case edComboList: return ed.combo->currentText();
    case edEditBtn: case edNumericEditBtn: case edFloatEditBtn: return ed.editBtn->text();
    case edUnitEditBtn: return ed.unitEditBtn->text() + ed.unitEditBtn->UnitID();
    case edDateEdit: case edDateEditUpDown: case edTimeEdit: return ed.datePicker ? ed.datePicker->ValueText() : QString();
    case edUniEdit: return ed.uniEdit->text();
    case edUniEditBtn: return ed.uniEditBtn->text();
    case edUniMemo: return ed.uniMemo->toPlainText();
    case edUniComboEdit: case edUniComboList: return ed.uniCombo->currentText();
    case edRichEdit: {
        QString rtf;
        const_cast<TZedEzeravIvur*>(this)->SaveRichTextFromEdit(RichEdit(), rtf);
        return rtf;
    }
    default: return {};
    }
}

bool TZedEzeravIvur::controlUnchanged(const QString& value) const
{
    const TGridEditing& ed = editing();
    if (!ed.controlActive || !ed.shown || IsDefaultEditKind(ed.editorType) || value != ed.shownValue)
        return false;
    const QPoint b = BaseCell(Col(), Row());
    return Cells(RealColIndex(b.x()), b.y()) == ed.storedWhenShown;
}

void TZedEzeravIvur::cancelRichEdit(Qt::KeyboardModifiers modifiers)
{
    TGridEditing& ed = editing();
    if (!ed.controlActive || ed.editorType != edRichEdit)
        return;
    // The editor never wrote into its cell: it shows the cell's text again and closes unchanged.
    const QPoint b = BaseCell(Col(), Row());
    LoadRichTextToEdit(RealColIndex(b.x()), b.y(), RichEdit());
    ed.shownValue = controlValue();
    ed.storedWhenShown = Cells(RealColIndex(b.x()), b.y());
    EditorKeyExit(Qt::Key_Escape, modifiers);
}

int TZedEzeravIvur::editedRow() const
{
    return m_editing && m_editing->editingInProgress && m_editing->editRow >= 0 ? m_editing->editRow : Row();
}

bool TZedEzeravIvur::EditorValueUnchanged(const QString& text) { return controlUnchanged(text); }

bool TZedEzeravIvur::LeaveEditor(Qt::FocusReason reason)
{
    TGridEditing& ed = editing();
    if (!ed.controlActive || m_tearingDown || m_leavingEditor)
        return true;
    // A list that opens or another window taking the keyboard is no leaving: the edit goes on.
    if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason)
        return true;
    // A refusal of this moment holds: the focus comes back to the editor.
    if (ed.refusalHolds && ed.shown) {
        RefocusRefusedEditor(ed.shown);
        return false;
    }
    const QScopedValueRollback<bool> leaving(m_leavingEditor, true);
    QString text;
    bool wide = false;
    bool validates = true;
    switch (ed.editorType) {
    case edSpinEdit: case edFloatSpinEdit: case edTimeSpinEdit: case edDateSpinEdit:
        text = ed.spin->text();
        if (text == ed.shownValue) {
            validates = false;   // nothing typed: nothing to read (the cell may hold no number)
        } else if (!ed.spin->FitText()) {
            // A text the spin cannot read is refused as Return refuses it: the editor stays.
            Beep();
            ed.validationRefused = true;
            holdRefusal();
            ed.spin->setFocus();
            ed.spin->selectAll();
            RefocusRefusedEditor(ed.spin);
            return false;
        } else {
            text = ed.spin->text();
        }
        break;
    case edComboEdit: case edComboList: text = ed.combo->currentText(); break;
    case edDateEdit: case edDateEditUpDown: case edTimeEdit:
        if (!DatePickerSupported || !ed.datePicker)
            break;
        if (!ed.datePicker->TakeTypedValue()) {
            // A date or time that does not exist is refused as Return refuses it: the editor stays.
            Beep();
            ed.validationRefused = true;
            holdRefusal();
            ed.datePicker->setFocus();
            ed.datePicker->selectAll();
            RefocusRefusedEditor(ed.datePicker);
            return false;
        }
        text = ed.datePicker->ValueText();
        validates = text != ed.shownValue;   // nothing changed: nothing to validate
        break;
    case edEditBtn: case edNumericEditBtn: case edFloatEditBtn: text = ed.editBtn->text(); break;
    case edUnitEditBtn: text = ed.unitEditBtn->text() + ed.unitEditBtn->UnitID(); break;
    case edUniEdit: text = ed.uniEdit->text(); wide = true; break;
    case edUniEditBtn: text = ed.uniEditBtn->text(); wide = true; break;
    case edUniMemo: text = ed.uniMemo->toPlainText(); wide = true; break;
    case edUniComboEdit: case edUniComboList: text = ed.uniCombo->currentText(); wide = true; break;
    default: validates = false; break;
    }
    if (validates && controlUnchanged(text))
        validates = false;   // nothing changed: nothing to store
    if (validates) {
        // As the keys that leave: the value goes to the cell and is validated; a refusal puts the
        // cell's text back and keeps the editor on the cell with the refused value.
        ed.validationRefused = false;
        bool valid;
        if (wide) {
            SetWideEditText(text);
            valid = ValidateWideCell(text);
        } else {
            SetInplaceEditText(text);
            valid = ValidateCell(text);
        }
        if (!valid)
            return false;
    }
    EndInplaceEdit();
    return true;
}

void RefocusRefusedEditor(QWidget* editor)
{
    // Once the press or key that met the refusal is done (it may have moved the focus on): the
    // editor takes the focus back, its refused text selected to be typed over or mended.
    QPointer<QWidget> w = editor;
    QTimer::singleShot(0, w, [w] {
        if (!w || !w->isVisible())
            return;
        w->setFocus();
        if (auto* line = qobject_cast<QLineEdit*>(w.data()))
            line->selectAll();
        else if (auto* combo = qobject_cast<QComboBox*>(w.data()); combo && combo->lineEdit())
            combo->lineEdit()->selectAll();
    });
}

void TZedEzeravIvur::showRefusedText(const QString& text)
{
    TGridEditing& ed = editing();
    QWidget* control = ed.controlActive ? ed.shown.data() : nullptr;
    if (!control) {
        // The editor of a hidden grid (or page) keeps the text for when it shows again.
        if (tk::TInplaceEditor* e = InplaceEditor(); e && !e->Widget()->isHidden()) {
            e->SetText(text);
            e->SelectAll();
            e->Widget()->update();
        }
        return;
    }
    auto line = [&text](QLineEdit* edit) {
        edit->setText(text);
        edit->selectAll();
    };
    switch (ed.editorType) {
    case edSpinEdit: case edFloatSpinEdit: case edTimeSpinEdit: case edDateSpinEdit: line(ed.spin); break;
    case edComboEdit: case edComboList:
        if (ed.combo->isEditable()) {
            ed.combo->setEditText(text);
            ed.combo->lineEdit()->selectAll();
        }
        break;
    case edEditBtn: case edNumericEditBtn: case edFloatEditBtn: line(ed.editBtn); break;
    case edUnitEditBtn: {
        const QString unit = ed.unitEditBtn->UnitID();
        line(ed.unitEditBtn);
        if (!unit.isEmpty() && text.endsWith(unit)) {
            ed.unitEditBtn->setText(text.chopped(unit.size()));
            ed.unitEditBtn->selectAll();
        }
        break;
    }
    case edDateEdit: case edDateEditUpDown: case edTimeEdit:
        if (ed.datePicker)
            ed.datePicker->ShowText(text);
        break;
    case edUniEdit: line(ed.uniEdit); break;
    case edUniEditBtn: line(ed.uniEditBtn); break;
    case edUniMemo: ed.uniMemo->setPlainText(text); ed.uniMemo->selectAll(); break;
    case edUniComboEdit: case edUniComboList:
        if (ed.uniCombo->isEditable()) {
            ed.uniCombo->setEditText(text);
            ed.uniCombo->lineEdit()->selectAll();
        }
        break;
    default: break;
    }
}

void TZedEzeravIvur::RestoreEditText()
{
    const int col = RealColIndex(Col());
    SetCellText(col, Row(), editing().storedAtStart);
    InvalidateEditor();
}

QString TZedEzeravIvur::GetInplaceEditText()
{
    const QPoint b = BaseCell(Col(), Row());
    return Cells(RealColIndex(b.x()), b.y());
}

void TZedEzeravIvur::SetInplaceEditText(const QString& value)
{
    if (controlUnchanged(value))
        return;
    const QPoint b = BaseCell(Col(), Row());
    SetCellText(RealColIndex(b.x()), b.y(), value);
}

QString TZedEzeravIvur::EllipsClick(const QString& value)
{
    QString v = value;
    if (OnEllipsClick)
        OnEllipsClick(this, RealColIndex(Col()), Row(), v);
    return v;
}

void TZedEzeravIvur::SpinClicked(int spinKind, const QVariant& value, bool up)
{
    switch (spinKind) {
    case 0: if (OnSpinClick) OnSpinClick(this, Col(), Row(), value.toInt(), up); break;
    case 1: if (OnFloatSpinClick) OnFloatSpinClick(this, Col(), Row(), value.toDouble(), up); break;
    case 2: if (OnDateSpinClick) OnDateSpinClick(this, Col(), Row(), value.toDateTime(), up); break;
    default: if (OnTimeSpinClick) OnTimeSpinClick(this, Col(), Row(), value.toDateTime(), up); break;
    }
}

void TZedEzeravIvur::ComboChanged(int index, const QString& text, QObject* object, bool objectEvent)
{
    // An item's object is the QObject* its combo keeps as the item's data.
    if (!object && index >= 0) {
        if (auto* combo = qobject_cast<QComboBox*>(editing().shown.data()); combo && index < combo->count())
            object = combo->itemData(index).value<QObject*>();
    }
    if (OnComboChange)
        OnComboChange(this, Col(), Row(), index, text);
    if (objectEvent && OnComboObjectChange)
        OnComboObjectChange(this, Col(), Row(), index, text, object);
}

// ------------------------------------------------------------------ edit texts

QString TZedEzeravIvur::GetEditText(int col, int row)
{
    const QPoint b = BaseCell(RealColIndex(col), row);
    const QString text = tk::TStringGrid::GetEditText(b.x(), b.y());
    return EditWithTags ? text : minihtml::StripMiniHTMLTags(text);
}

void TZedEzeravIvur::SetEditText(int col, int row, const QString& value)
{
    const QPoint b = BaseCell(RealColIndex(col), row);
    tk::TStringGrid::SetEditText(b.x(), b.y(), value);
}

QString TZedEzeravIvur::GetEditMask(int col, int row)
{
    QString mask;
    if (OnGetEditMask)
        OnGetEditMask(this, col, row, mask);
    return mask;
}

QString TZedEzeravIvur::GetCellTextNoHTML(int col, int row) { return minihtml::StripMiniHTMLTags(Cells(col, row)); }

QStringList TZedEzeravIvur::HiddenRowItems(int realRow) const
{
    const auto& hidden = HiddenRows();
    for (auto it = hidden.rbegin(); it != hidden.rend(); ++it)
        if (it->Idx == realRow)
            return it->Items();
    return {};
}

QString TZedEzeravIvur::GetCellOfRealRow(int col, int realRow) const { return realCellText(col, realRow); }

// ------------------------------------------------------------------ moving the current cell

bool TZedEzeravIvur::SelectCell(int col, int row)
{
    if (UpdateCount() > 0)
        return true;
    TGridEditing& ed = editing();

    // The floating footer: a row hidden behind the panel scrolls up by one; the footer row itself
    // never becomes current. The panel keeps the room under the cells, so the cells end at the
    // viewport's bottom.
    if (m_floatingFooter && m_floatingFooter->Visible()) {
        const bool preview = m_floatingFooter->FooterStyle() != fsFixedLastRow;
        if (preview)
            m_footerPanel->update();
        else if (row == RowCount() - 1)
            return false;
        const QRect r = CellRect(std::max(col, 0), row);
        if (!r.isEmpty() && r.top() + r.height() > viewport()->height() + 2)
            SetTopRow(TopRow() + 1);
    }
    if (col < 0 || row < 0)
        return TBaseGrid::SelectCell(col, row);

    const int oldCol = Col(), oldRow = Row();
    bool allow = true;
    if (row != oldRow && OnRowChanging)
        OnRowChanging(this, oldRow, row, allow);
    if (col != oldCol && OnColChanging)
        OnColChanging(this, oldCol, col, allow);
    // The advance raises the cell event itself.
    if ((col != oldCol || row != oldRow) && OnCellChanging && !ed.advancing)
        OnCellChanging(this, oldRow, oldCol, row, col, allow);
    const tk::TGridOptions opts = GridOptions();
    // The node column never holds the current cell unless whole rows are selected.
    if (col == 0 && HasNodes() && !(opts & tk::goRowSelect))
        allow = false;
    if (!allow)
        return false;

    const int real = RealColIndex(col);
    const bool moves = col != oldCol || row != oldRow;
    if (moves && ed.refusalHolds)
        return false;
    if (moves) {
        if (ed.controlActive && IsDefaultEditKind(ed.editorType)) {
            ed.controlActive = false;   // the default edit follows the current cell
        } else if (ed.editingInProgress || ed.controlActive) {
            // Ending the edit validates its value; a refused value keeps the edited cell current
            // with its editor open again.
            ed.validationRefused = false;
            EndInplaceEdit();
            if (ed.validationRefused)
                return false;
        }
    }
    if (IsControlCell(real, row)) {
        bool can = true;
        CanEditCell(real, row, can);
        ed.optionRemoved = false;
        if (!(opts & tk::goEditing) && !(opts & tk::goRowSelect) && can) {
            SkipNextInvalidate();
            SetGridOptions(opts | tk::goEditing);
        }
    } else {
        bool can = (opts & tk::goEditing) || ed.optionRemoved;
        CanEditCell(real, row, can);
        if (can) {
            ed.optionRemoved = false;
            if (!(opts & tk::goEditing)) {
                if (!ed.editingInProgress)
                    EditStarted(col, row);
                SkipNextInvalidate();
                SetGridOptions(opts | tk::goEditing);
            }
        } else if (opts & tk::goEditing) {
            SkipNextInvalidate();
            SetGridOptions(opts & ~tk::goEditing);
            ed.optionRemoved = true;
        }
    }
    bool answer;
    const bool editFocused = InplaceEditor() && InplaceEditor()->Focused();
    if (!ed.editingInProgress || editFocused) {
        if (editFocused && ed.editingInProgress && (col != oldCol || row != oldRow)) {
            // Leaving the cell from its editor (a click on another cell, a key that walks out)
            // validates the value; a refused one keeps the cell and its editor, as Return does.
            // (Hiding the editor for the refusal moves the focus, and the focus handling clears
            // the refusal mark: the validation's own answer counts.)
            ed.validationRefused = false;
            if (!ValidateCell(InplaceEditor()->Text()) || ed.validationRefused)
                return false;
        }
        answer = !IsFixedCell(col, row) && TBaseGrid::SelectCell(col, row);
    } else if (!moves && ed.controlActive && !IsDefaultEditKind(ed.editorType)) {
        // The cell of an open control chosen again: its edit goes on (leaving the control
        // validates its text; the cell's own text is not the edit's).
        answer = TBaseGrid::SelectCell(col, row);
    } else {
        const bool valid = IsUnicodeKind(ed.editorType) ? ValidateWideCell(GetWideEditText())
                                                        : ValidateCell(GetEditText(Col(), Row()));
        answer = valid && TBaseGrid::SelectCell(col, row);
    }

    // The marks that follow the current cell: the row indicator, the active headers, the active
    // row and the selection rectangle.
    if (!m_rowIndicator.isNull() && TBaseGrid::FixedCols() > 0) {
        RepaintCell(0, oldRow);
        RepaintCell(0, row);
    }
    if (m_activeCellShow) {
        auto headers = [this](int c, int r) {
            if (TBaseGrid::FixedCols() > 0)
                InvalidateCell(0, r);
            if (TBaseGrid::FixedRows() > 0)
                InvalidateCell(c, 0);
        };
        headers(oldCol, oldRow);
        headers(col, row);
        const tk::TGridRect sel = Selection();
        const int cornerCol = sel.Left == oldCol ? sel.Right : sel.Left;
        const int cornerRow = sel.Top == oldRow ? sel.Bottom : sel.Top;
        if (cornerCol != oldCol && cornerRow != oldRow)
            headers(cornerCol, cornerRow);
    }
    if (ActiveRowShow()) {
        InvalidateRow(oldRow);
        InvalidateRow(row);
    }
    if (m_selectionRectangle) {
        // Only the part on screen (one more row and column for the ones cut at the edges).
        const tk::TGridRect sel = Selection();
        const int top = std::max(sel.Top, TopRow()), bottom = std::min(sel.Bottom, TopRow() + VisibleRowCount());
        const int left = std::max(sel.Left, LeftCol()), right = std::min(sel.Right, LeftCol() + VisibleColCount());
        for (int r = top; r <= bottom; ++r)
            for (int c = left; c <= right; ++c)
                InvalidateCell(c, r);
    }

    // A refused move is no row change.
    if (answer && row != m_lastReportedRow && OnRowUpdate && m_updateCount == 0) {
        const int old = m_lastReportedRow;
        m_lastReportedRow = row;
        OnRowUpdate(this, old, row);
    }
    ed.textAtStart = DisplayText(real, row);
    ed.storedAtStart = ed.textAtStart;
    return answer;
}

// ------------------------------------------------------------------ validation

void TZedEzeravIvur::EditStarted(int col, int row)
{
    TGridEditing& ed = editing();
    ed.editCol = col;
    ed.editRow = row;
    ed.editStartText = DisplayText(RealColIndex(col), row);
    ed.editStartWideText = WideCells(RealColIndex(col), row);
}

bool TZedEzeravIvur::ValidateWideCell(const QString& value)
{
    TGridEditing& ed = editing();
    if (!ed.editingInProgress || ed.suppressNextEditor || controlUnchanged(value))
        return true;
    ed.editingInProgress = false;
    ed.suppressNextEditor = true;
    const auto restart = qScopeGuard([this] {
        EditStarted(Col(), Row());
        editing().suppressNextEditor = false;
    });
    const int c = RealColIndex(ed.editCol), r = ed.editRow;
    if (c < 0 || r < 0 || c >= ColCount() || r >= RowCount())
        return true;
    bool valid = true;
    std::u16string v = value.toStdU16String();
    if (v != ed.editStartWideText) {
        RowChanged(c, r);
        if (OnCellValidateWide)
            OnCellValidateWide(this, c, r, v, valid);
        CellsChanged(QRect(c, r, 1, 1));
        if (valid) {
            SetWideCells(c, r, v);
            ed.textAtStart = DisplayText(c, r);
            ed.storedAtStart = ed.textAtStart;
        } else {
            ed.validationRefused = true;
            SetWideCells(c, r, v != value.toStdU16String() ? v : ed.editStartWideText);
            if (Col() != ed.editCol || Row() != r)
                FocusCell(ed.editCol, r, true);
            ed.suppressNextEditor = false;
            ed.editingInProgress = true;
            ShowEditorForCurrentCell();
            showRefusedText(QString::fromStdU16String(v));
            holdRefusal();   // once the edited cell is current again
            if (ed.controlActive && ed.shown)
                RefocusRefusedEditor(ed.shown);
        }
        ed.editStartWideText = WideCells(c, r);
    }
    return valid;
}

bool TZedEzeravIvur::RowModified(int row) const
{
    const auto& rows = editing().modifiedRows;
    return row >= 0 && size_t(row) < rows.size() && rows[size_t(row)] == 1;
}

void TZedEzeravIvur::SetRowModified(int row, bool value)
{
    if (row < 0 || row >= RowCount() + NumHiddenRows())
        return;   // outside the rows: refused
    auto& rows = editing().modifiedRows;
    if (rows.size() < size_t(row) + 1)
        rows.resize(size_t(row) + 1, 0);
    rows[size_t(row)] = value ? 1 : 0;
}

void TZedEzeravIvur::holdRefusal()
{
    TGridEditing& ed = editing();
    if (ed.refusalHolds)
        return;
    ed.refusalHolds = true;
    QTimer::singleShot(0, this, [this] { editing().refusalHolds = false; });
}

namespace {
// Whether a number editor can read the text it would store (an empty text empties the cell).
bool numberEditorReads(TEditorType kind, const QString& text)
{
    if (text.isEmpty())
        return true;
    auto digitsFrom = [&text](int from) {
        if (from >= text.size())
            return false;
        for (qsizetype i = from; i < text.size(); ++i)
            if (!(text[i].isDigit() && text[i].unicode() < 128))
                return false;
        return true;
    };
    // The integer kinds read what fits an integer: longer digit runs are refused, not stored.
    bool fits = false;
    text.toInt(&fits);
    switch (kind) {
    case edNumeric: case edNumericEditBtn:
        return digitsFrom(text.startsWith(QLatin1Char('-')) ? 1 : 0) && fits;
    case edPositiveNumeric:
        return digitsFrom(0) && fits;
    case edFloat: case edFloatEditBtn:
        return NumberKind(text) != 2 && std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    default:
        return true;
    }
}
} // namespace

bool TZedEzeravIvur::ValidateCell(const QString& value)
{
    TGridEditing& ed = editing();
    if (!ed.editingInProgress || ed.suppressNextEditor)
        return true;
    ed.editingInProgress = false;
    ed.suppressNextEditor = true;
    bool valid = true;
    const auto restart = qScopeGuard([this] {
        EditStarted(Col(), Row());
        editing().suppressNextEditor = false;
    });
    const int c = RealColIndex(ed.editCol), r = ed.editRow;
    if (c < 0 || r < 0 || c >= ColCount() || r >= RowCount())
        return true;
    QString v = value;
    // The editor shows a marked-up text without its markup (unless EditWithTags), and a multi-line
    // editor every line break as CR LF: that text left as it was is no change, and the cell keeps
    // its markup and its own line breaks (a lone CR, or a wide cell's packed bytes).
    auto breaksAsShown = [](QString t) {
        t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        return t;
    };
    const QString startShown = EditWithTags ? ed.editStartText : minihtml::StripMiniHTMLTags(ed.editStartText);
    if (v != ed.editStartText && (v == startShown || breaksAsShown(v) == breaksAsShown(startShown))) {
        if (Cells(c, r) != ed.editStartText)
            SetCellText(c, r, ed.editStartText);   // typing stored the editor's text
        return true;
    }
    if (v != ed.editStartText) {
        if (ShowModified()->Enabled && FixedCols() > 0) {
            SetRowModified(Row(), true);
            RepaintCell(0, Row());
        }
        const bool advance = Navigation()->AdvanceOnEnter;
        Navigation()->AdvanceOnEnter = false;
        auto* checker = qobject_cast<TZedEzeravIvurCheck*>(CellChecker());
        if (!numberEditorReads(ed.editorType, v)) {
            // A number editor refuses a text that is no number ("-", ","): the editor stays.
            Beep();
            valid = false;
        } else {
            if (checker && checker->AutoCorrect)
                v = checker->Correct(c, r, v);
            if (OnCellValidate)
                OnCellValidate(this, c, r, v, valid);
        }
        if (valid) {
            RowChanged(c, r);
            if (checker && checker->AutoMarkError)
                v = checker->MarkError(c, r, v);
            if (UndoRedo())
                UndoRedo()->RegisterChange(c, r, v, ed.editStartText);
            CellsChanged(QRect(c, r, 1, 1));
            SetCellText(c, r, v);
            // A validated text is the one Escape goes back to from now on.
            ed.textAtStart = DisplayText(c, r);
            ed.storedAtStart = ed.textAtStart;
        } else {
            ed.validationRefused = true;
            // Hiding the editor can move the focus into the grid, which starts the edit tracking
            // over with the refused text already in the cell: the text to restore is taken first.
            const QString startText = ed.editStartText;
            HideEditor();
            SetCellText(c, r, v != value ? v : startText);
            if (Col() != ed.editCol || Row() != r)
                FocusCell(ed.editCol, r, true);
            ed.suppressNextEditor = false;
            ed.editingInProgress = true;
            ShowEditorForCurrentCell();
            showRefusedText(v);   // the handler's changed value, or what was typed
            holdRefusal();   // once the edited cell is current again
            if (ed.controlActive && ed.shown)
                RefocusRefusedEditor(ed.shown);
        }
        ed.editStartText = Cells(c, r);
        Navigation()->AdvanceOnEnter = advance;
    }
    return valid;
}

void TZedEzeravIvur::ShowEditorForCurrentCell()
{
    TGridEditing& ed = editing();
    if (ed.controlActive && ed.shown) {
        ed.shown->setFocus();
        return;
    }
    ShowEditor();
}

// ------------------------------------------------------------------ moves after an edit

void TZedEzeravIvur::EditorKeyExit(int key, Qt::KeyboardModifiers modifiers)
{
    EndInplaceEdit();
    setFocus();
    const tk::TShiftState shift = tk::ShiftStateOf(modifiers);
    switch (key) {
    case Qt::Key_Tab: case Qt::Key_Backtab: case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up:
    case Qt::Key_Down: case Qt::Key_PageUp: case Qt::Key_PageDown: {
        int k = key;
        KeyDown(k, shift);
        break;
    }
    case Qt::Key_Return: case Qt::Key_Enter:
        if (Navigation()->AdvanceOnEnter)
            AdvanceCell(Col(), Row(), false, true, false, false);
        break;
    default:
        break;
    }
}

void TZedEzeravIvur::TabAdvance(bool backward)
{
    if (OnKeyDown) {
        int key = Qt::Key_Tab;
        OnKeyDown(this, key, backward ? Qt::ShiftModifier : Qt::NoModifier);
        if (key != Qt::Key_Tab)
            return;
    }
    const int firstCol = TBaseGrid::FixedCols(), lastCol = ColCount() - FixedRightCols() - 1;
    const int firstRow = TBaseGrid::FixedRows(), lastRow = RowCount() - FixedFooters() - 1;
    if (lastCol < firstCol || lastRow < firstRow)
        return;
    int col = Col(), row = Row();
    const bool topBottom = Navigation()->TabAdvanceDirection == adTopBottom;
    // One pass over the cells at most: a grid without another editable cell stays where it is.
    const int cells = (lastCol - firstCol + 1) * (lastRow - firstRow + 1);
    bool pastTheEnd = false;
    for (int i = 0; i < cells; ++i) {
        if (topBottom) {
            if (!backward) {
                const QPoint span = CellSpan(col, row);
                row += std::max(0, span.y()) + 1;
                if (row > lastRow) {
                    row = firstRow;
                    pastTheEnd = pastTheEnd || col >= lastCol;
                    col = col >= lastCol ? firstCol : col + 1;
                }
            } else if (--row < firstRow) {
                row = lastRow;
                col = col <= firstCol ? lastCol : col - 1;
            }
        } else if (!backward) {
            const QPoint span = CellSpan(col, row);
            col += std::max(0, span.x()) + 1;
            if (col > lastCol) {
                col = firstCol;
                pastTheEnd = pastTheEnd || row >= lastRow;
                row = row >= lastRow ? firstRow : row + 1;
            }
        } else if (--col < firstCol) {
            col = lastCol;
            row = row <= firstRow ? lastRow : row - 1;
        }
        if (!IsBaseCell(col, row) && !IsMergedCell(col, row))
            continue;
        if (IsEditableCell(col, row) || !(GridOptions() & tk::goEditing)) {
            FocusCell(col, row, true);
            break;
        }
    }
    // Past the last cell the focus moves on to the next control of the form.
    if (pastTheEnd && Navigation()->TabToNextAtEnd && parentWidget())
        QCoreApplication::postEvent(parentWidget(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier));
    if (Navigation()->AlwaysEdit)
        setFocus();
}

void TZedEzeravIvur::AdvanceCell(int col, int row, bool repeat, bool forward, bool keepEditing, bool force)
{
    if (!Navigation()->AdvanceOnEnter && !force)
        return;
    TGridEditing& ed = editing();
    if (MouseActions()->RangeSelectAndEdit && !(GridOptions() & tk::goEditing))
        SetGridOptions(GridOptions() | tk::goEditing);
    if (!repeat) {
        ed.advanceOriginCol = col;
        ed.advanceOriginRow = row;
    }
    m_pendingEditChar = QChar();
    const int firstCol = FirstNormalColumn(), firstRow = TBaseGrid::FixedRows();
    // Rows and columns may be added on the way.
    auto lastCol = [this] { return ColCount() - FixedRightCols() - 1; };
    auto lastRow = [this] { return RowCount() - FixedFooters() - 1; };
    if (lastCol() < firstCol || lastRow() < firstRow)
        return;
    const int oldCol = col, oldRow = row;
    const bool topBottom = Navigation()->AdvanceDirection == adTopBottom;
    const bool insert = Navigation()->AdvanceInsert;
    // The walk ends at the first editable cell in advancing order, after one pass at most.
    const int cells = (lastCol() - firstCol + 1) * (lastRow() - firstRow + 1) + 1;
    bool found = false;
    for (int i = 0; i < cells && !found; ++i) {
        const QPoint span = CellSpan(col, row);
        const int spanX = std::max(0, span.x());
        if (forward && !topBottom) {
            if (col + spanX < lastCol()) {
                col += spanX + 1;
            } else if (row < lastRow()) {
                col = firstCol;
                ++row;
            } else if (insert) {
                bool canAdd = true;
                if (OnCanAddRow)
                    OnCanAddRow(this, canAdd);
                col = firstCol;
                if (canAdd) {
                    // Footer rows stay the last rows.
                    if (FixedFooters() > 0)
                        InsertRows(RowCount() - FixedFooters(), 1);
                    else
                        AddRow();
                    ++row;
                    if (OnAutoAddRow)
                        OnAutoAddRow(this, lastRow());
                    bool any = false;
                    for (int c = firstCol; c <= lastCol() && !any; ++c)
                        any = IsEditableCell(RealColIndex(c), row);
                    if (!any)
                        return;
                }
            } else {
                col = firstCol;
                row = firstRow;
            }
        } else if (forward) {
            if (row < lastRow()) {
                ++row;
            } else if (col < lastCol()) {
                row = firstRow;
                ++col;
            } else if (insert) {
                SetColCount(ColCount() + 1);
                col += spanX + 1;
                row = firstRow;
                if (OnAutoInsertCol)
                    OnAutoInsertCol(this, lastCol());
            } else {
                col = firstCol;
                row = firstRow;
            }
            InvalidateGrid();
        } else if (!topBottom) {
            if (col > firstCol) --col;
            else { col = lastCol(); row = row > firstRow ? row - 1 : lastRow(); }
        } else {
            if (row > firstRow) --row;
            else { row = lastRow(); col = col > firstCol ? col - 1 : lastCol(); }
        }
        found = IsEditableCell(RealColIndex(col), row);
    }
    if (!found || (col == oldCol && row == oldRow))
        return;

    int newCol = col, newRow = row;
    bool allow = true;
    if (OnAutoAdvance)
        OnAutoAdvance(this, ed.advanceOriginRow, ed.advanceOriginCol, newRow, newCol, allow);
    if (allow && OnCellChanging)
        OnCellChanging(this, oldRow, oldCol, newRow, newCol, allow);
    ed.advancing = true;
    if (allow) {
        FocusCell(newCol, newRow, true);
        SetRowNotify(Row());
    } else {
        SelectCell(oldCol, oldRow);
    }
    ed.advancing = false;

    const int real = RealColIndex(Col());
    const bool moved = Col() != oldCol || Row() != oldRow;
    if (moved && IsEditableCell(real, Row())) {
        const bool control = IsControlCell(real, Row());
        if (keepEditing || control)
            ShowEditor();
        if (control) {
            const int curCol = Col(), curRow = Row();
            ed.advancing = true;
            FocusCell(oldCol, oldRow, true);
            FocusCell(curCol, curRow, true);
            ed.advancing = false;
            if (!IsControlCell(RealColIndex(oldCol), oldRow)) {
                // Coming from a text cell, the grid takes the focus from the editor, as a click
                // into the cell would give it. No click is delivered: it would toggle a check box,
                // pick a radio item or press a button merely by moving onto the cell; Space and
                // Enter do that once the cell is current.
                setFocus(Qt::OtherFocusReason);
                if (topBottom)
                    HideEditor();
            }
        }
    }
    if (OnCellChanging) {
        bool again = true;
        OnCellChanging(this, oldRow, oldCol, Row(), Col(), again);
    }
    TEditorType oldKind = DefaultEditor;
    GetCellEditor(RealColIndex(oldCol), oldRow, oldKind);
    if (!IsDefaultEditKind(oldKind))
        HideEditor();
}

} // namespace grid
