// Editors store only what they accept: number, date and time editors refuse a text they cannot
// read and keep their bounds, a typed character replaces the selection in every kind, and a
// refused value keeps its editor on its cell with the refused text however the user leaves.
#include "Fixture.h"

#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTime>
#include <functional>

using namespace gridedit;

namespace {

void settleRefusal()
{
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QTest::qWait(5);
    }
}

// Types the text with real key events into whatever widget has the focus.
void typeIntoFocus(const QString& text)
{
    for (QChar ch : text) {
        QWidget* w = QApplication::focusWidget();
        ASSERT_TRUE(w);
        const ushort upper = ch.toUpper().unicode();
        const Qt::Key key = upper < 0x100 ? Qt::Key(upper) : Qt::Key_unknown;
        const Qt::KeyboardModifiers mods = ch.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
        QTest::sendKeyEvent(QTest::Press, w, key, QString(ch), mods);
        QTest::sendKeyEvent(QTest::Release, QApplication::focusWidget(), key, QString(ch), mods);
        QApplication::processEvents();
    }
}

void pressOnFocus(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::keyClick(QApplication::focusWidget(), key, mods);
    settleRefusal();
}

class Refusal : public GridEditFixture {
public:
    void SetUp() override
    {
        GridEditFixture::SetUp();
        grid->OnCellValidate = [](QObject*, int, int, QString& value, bool& valid) { valid = value != "bad" && value != "13"; };
        grid->OnCellValidateWide = [](QObject*, int, int, std::u16string& value, bool& valid) { valid = value != u"bad"; };
        grid->GridCombo()->addItems({"eins", "zwei"});
        grid->GridUniCombo()->addItems({"eins", "zwei"});
        auto* s = grid->GridSpin();
        s->MinValue = 1;
        s->MaxValue = 10;
        s->MinFloatValue = 0;
        s->MaxFloatValue = 100;
    }

    // The text the shown editor holds (the default edit or a control).
    QString editorText() const
    {
        QWidget* c = grid->ShownEditorControl();
        if (!c)
            return inplace() && inplace()->Visible() ? inplace()->Text() : QStringLiteral("<no editor>");
        if (auto* combo = qobject_cast<QComboBox*>(c))
            return combo->currentText();
        if (auto* edit = qobject_cast<QLineEdit*>(c))
            return edit->text();
        if (auto* memo = qobject_cast<QPlainTextEdit*>(c))
            return memo->toPlainText();
        if (auto* memo = qobject_cast<QTextEdit*>(c))
            return memo->toPlainText();
        return QStringLiteral("<%1>").arg(QLatin1String(c->metaObject()->className()));
    }
    // The cell's text; the Unicode editors store it packed.
    QString cellText(TEditorType kind) const
    {
        const bool wide = kind == edUniEdit || kind == edUniEditBtn || kind == edUniMemo || kind == edUniComboEdit;
        return wide ? QString::fromStdU16String(grid->WideCells(1, 1)) : grid->Cells(1, 1);
    }
    bool editorShown() const
    {
        QWidget* c = grid->ShownEditorControl();
        return c ? c->isVisible() : inplace() && inplace()->Visible();
    }
    bool editorFocused() const
    {
        QWidget* f = QApplication::focusWidget();
        QWidget* c = grid->ShownEditorControl();
        return f && (c ? (f == c || c->isAncestorOf(f)) : f == inplaceWidget());
    }
    // Opens the cell's editor with F2 and selects its whole text.
    void openSelected(const QString& text, TEditorType kind)
    {
        kinds[{1, 1}] = kind;
        grid->SetCells(1, 1, text);
        grid->FocusCell(1, 1, true);
        grid->setFocus();
        settleRefusal();
        pressOnFocus(Qt::Key_F2);
        pressOnFocus(Qt::Key_A, Qt::ControlModifier);
    }
    void closeEditor()
    {
        // Escape first: ending the edit by code stores what the editor holds.
        if (editorShown()) {
            QWidget* c = grid->ShownEditorControl();
            (c ? c : inplaceWidget())->setFocus();
            settleRefusal();
            pressOnFocus(Qt::Key_Escape);
        }
        if (grid->EditorControlActive())
            grid->EndInplaceEdit();
        grid->HideEditor();
        grid->FocusCell(2, 3, true);
        grid->setFocus();
        settleRefusal();
    }
};

struct RefusalLeave {
    const char* name;
    std::function<void(Refusal&)> run;
};

std::vector<RefusalLeave> leaves()
{
    return {
        {"Return", [](Refusal&) { pressOnFocus(Qt::Key_Return); }},
        {"Tab", [](Refusal& t) {
             t.grid->SetGridOptions(t.grid->GridOptions() | tk::goTabs);
             pressOnFocus(Qt::Key_Tab);
             t.grid->SetGridOptions(t.grid->GridOptions() & ~tk::goTabs);
         }},
        {"Down", [](Refusal&) { pressOnFocus(Qt::Key_Down); }},
        {"a click on another cell", [](Refusal& t) {
             QTest::mouseClick(t.grid->viewport(), Qt::LeftButton, Qt::NoModifier, t.grid->CellRect(3, 4).center());
             settleRefusal();
         }},
        {"a click on another control", [](Refusal& t) {
             QTest::mouseClick(t.other, Qt::LeftButton);
             t.other->setFocus();
             settleRefusal();
         }},
    };
}

} // namespace

TEST_F(Refusal, TypingOverASelectionReplacesItInEveryNumberEditor)
{
    struct Case {
        TEditorType kind;
        const char* start;
        const char* typed;
        const char* stored;
    };
    const Case cases[] = {
        {edNumeric, "-5", "-3", "-3"},        {edFloat, "-5", "-3", "-3"},
        {edNumericEditBtn, "-5", "-3", "-3"}, {edFloatEditBtn, "-5", "-3", "-3"},
        {edFloat, "1,5", "2,5", "2,5"},       {edFloatEditBtn, "1,5", "2,5", "2,5"},
        {edSpinEdit, "-5", "-3", "1"},        // typed, then brought within the bounds 1..10
        {edFloatSpinEdit, "1,5", "2,5", "2,50"},   // stored in the grid's float format
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.kind)) + " " + c.typed);
        // After F2 and Ctrl+A.
        openSelected(c.start, c.kind);
        typeIntoFocus(c.typed);
        pressOnFocus(Qt::Key_Return);
        EXPECT_EQ(grid->Cells(1, 1), c.stored);
        closeEditor();
        // Typed onto the cell: the first key replaces the cell's text.
        kinds[{1, 1}] = c.kind;
        grid->SetCells(1, 1, c.start);
        grid->FocusCell(1, 1, true);
        grid->setFocus();
        settleRefusal();
        typeIntoFocus(c.typed);
        pressOnFocus(Qt::Key_Return);
        EXPECT_EQ(grid->Cells(1, 1), c.stored);
        closeEditor();
    }
    // A second "-" beside the kept one is still refused.
    openSelected("-5", edNumeric);
    pressOnFocus(Qt::Key_End);
    const int before = beeps;
    typeIntoFocus("-");
    EXPECT_EQ(inplace()->Text(), "-5");
    EXPECT_GT(beeps, before);
    closeEditor();
}

TEST_F(Refusal, NumberEditorsStoreOnlyWhatTheyReadWithinTheirBounds)
{
    struct Case {
        TEditorType kind;
        const char* typed;   // "<paste>" pastes "abc"
        const char* stored;  // nullptr: refused, the cell keeps "5"
    };
    const Case cases[] = {
        {edSpinEdit, "99999999999", "10"},
        {edSpinEdit, "-99999999999999999999999", "1"},
        {edSpinEdit, "-", nullptr},
        {edSpinEdit, "<paste>", nullptr},
        {edSpinEdit, "", ""},
        {edFloatSpinEdit, "-", nullptr},
        {edFloatSpinEdit, ",", nullptr},
        {edFloatSpinEdit, "<paste>", nullptr},
        {edFloatSpinEdit, "1.000,5", "100,00"},
        {edNumeric, "-", nullptr},
        {edNumeric, "99999999999999999999", nullptr},
        {edNumeric, "-2147483649", nullptr},
        {edNumeric, "-2147483648", "-2147483648"},
        {edPositiveNumeric, "99999999999999999999", nullptr},
        {edPositiveNumeric, "2147483647", "2147483647"},
        {edNumericEditBtn, "2147483648", nullptr},
        {edFloat, ",", nullptr},
        {edFloat, "-,", nullptr},
        {edNumericEditBtn, "-", nullptr},
        {edNumericEditBtn, "<paste>", nullptr},
        {edFloatEditBtn, "<paste>", nullptr},
        {edFloatEditBtn, "-", nullptr},
        {edNumericEditBtn, "", ""},
    };
    QApplication::clipboard()->setText(QStringLiteral("abc"));
    for (const RefusalLeave& leave : leaves()) {
        if (std::string(leave.name) == "Down")
            continue;   // Down steps a spin's value
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(leave.name) + ", kind " + std::to_string(int(c.kind)) + ", " + c.typed);
            openSelected("5", c.kind);
            ASSERT_TRUE(editorShown());
            if (std::string(c.typed) == "<paste>")
                pressOnFocus(Qt::Key_V, Qt::ControlModifier);
            else if (*c.typed)
                typeIntoFocus(QString::fromUtf8(c.typed));
            else
                pressOnFocus(Qt::Key_Delete);
            const QString shown = editorText();
            const int before = beeps;
            leave.run(*this);
            if (c.stored) {
                EXPECT_EQ(grid->Cells(1, 1), c.stored);
            } else {
                EXPECT_EQ(grid->Cells(1, 1), "5");
                EXPECT_TRUE(editorShown()) << "the editor stays";
                EXPECT_EQ(editorText(), shown) << "with the refused text";
                EXPECT_EQ(grid->Col(), 1);
                EXPECT_EQ(grid->Row(), 1);
                EXPECT_GT(beeps, before);
            }
            closeEditor();
        }
    }
}

TEST_F(Refusal, ARefusedValueKeepsItsEditorAndTextOnEveryWayOfLeaving)
{
    struct Case {
        TEditorType kind;
        const char* refused;
        const char* accepted;
    };
    const Case cases[] = {
        {edNormal, "bad", "gut"},           {edNumeric, "13", "7"},
        {edFloat, "13", "7,5"},             {edComboEdit, "bad", "gut"},
        {edEditBtn, "bad", "gut"},          {edNumericEditBtn, "13", "7"},
        {edUniEdit, "bad", "gut"},          {edUniEditBtn, "bad", "gut"},
        {edUniComboEdit, "bad", "gut"},     {edUniMemo, "bad", "gut"},
        {edSpinEdit, "-", "7"},             {edSpinEdit, "13", "7"},   // 13 reads as 10: no refusal
        {edFloatSpinEdit, "-", "7,50"},     {edDateSpinEdit, "31.02.2024", "24.12.2024"},
        {edTimeSpinEdit, "25:61:00", "08:15:00"},
    };
    for (const RefusalLeave& leave : leaves()) {
        for (const Case& c : cases) {
            const std::string how = leave.name;
            const bool spin = c.kind == edSpinEdit || c.kind == edFloatSpinEdit || c.kind == edDateSpinEdit
                              || c.kind == edTimeSpinEdit;
            if ((spin && how == "Down") || (c.kind == edUniMemo && (how == "Return" || how == "Down")))
                continue;   // keys these editors keep for themselves
            SCOPED_TRACE(how + ", kind " + std::to_string(int(c.kind)) + ", " + c.refused);
            openSelected("alt", c.kind);
            ASSERT_TRUE(editorShown());
            typeIntoFocus(QString::fromUtf8(c.refused));
            leave.run(*this);
            const bool refusedBySpin = c.kind == edSpinEdit && std::string(c.refused) == "13";
            if (refusedBySpin) {
                EXPECT_EQ(grid->Cells(1, 1), "10");
                closeEditor();
                continue;
            }
            EXPECT_EQ(cellText(c.kind), "alt");
            EXPECT_EQ(grid->Col(), 1);
            EXPECT_EQ(grid->Row(), 1);
            EXPECT_TRUE(editorShown());
            EXPECT_EQ(editorText(), QString::fromUtf8(c.refused));
            if (how != "a click on another control") {
                EXPECT_TRUE(editorFocused());
            }
            // The user mends the value in the editor that stayed and leaves with Return.
            if (!editorFocused()) {
                QWidget* c2 = grid->ShownEditorControl();
                (c2 ? c2 : inplaceWidget())->setFocus();
                settleRefusal();
            }
            pressOnFocus(Qt::Key_A, Qt::ControlModifier);
            typeIntoFocus(QString::fromUtf8(c.accepted));
            pressOnFocus(c.kind == edUniMemo ? Qt::Key_Tab : Qt::Key_Return);
            if (c.kind == edUniMemo)   // Tab leaves the memo with goTabs only: end it as the grid would
                grid->EndInplaceEdit();
            EXPECT_EQ(cellText(c.kind), QString::fromUtf8(c.accepted)) << "what the user typed after the refusal";
            closeEditor();
        }
    }
}

// The unit edit commits its number with the unit: a refused value stays, the unit beside it.
TEST_F(Refusal, TheUnitEditKeepsARefusedNumberBesideItsUnit)
{
    grid->OnCellValidate = [](QObject*, int, int, QString& value, bool& valid) { valid = value != "13kg"; };
    for (const RefusalLeave& leave : leaves()) {
        SCOPED_TRACE(leave.name);
        openSelected("5kg", edUnitEditBtn);
        auto* e = grid->GridUnitEditBtn();
        ASSERT_TRUE(e->isVisible());
        ASSERT_EQ(e->UnitID(), "kg");
        typeIntoFocus("13");
        leave.run(*this);
        EXPECT_EQ(grid->Cells(1, 1), "5kg");
        EXPECT_TRUE(e->isVisible());
        EXPECT_EQ(e->text(), "13");
        EXPECT_EQ(e->UnitID(), "kg");
        e->setFocus();
        settleRefusal();
        pressOnFocus(Qt::Key_A, Qt::ControlModifier);
        typeIntoFocus("12");
        pressOnFocus(Qt::Key_Return);
        EXPECT_EQ(grid->Cells(1, 1), "12kg");
        closeEditor();
    }
}

// The default edit shows a marked-up cell's visible text; a value refused there and taken back
// with Escape, an edit left with Escape at once or the visible text typed again gives the cell
// back its stored text with the markup, and another accepted value replaces it.
TEST_F(Refusal, EscapeGivesAMarkedUpCellItsStoredTextBack)
{
    struct Case {
        const char* typed;   // nothing: Escape at once
        bool accepted;
    };
    const Case cases[] = {{"bad", false}, {"", false}, {"Masse", false}, {"gut", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        openSelected("<hi>M</hi>asse", edNormal);
        ASSERT_TRUE(editorShown());
        EXPECT_EQ(editorText(), "Masse");
        if (*c.typed) {
            typeIntoFocus(QString::fromUtf8(c.typed));
            pressOnFocus(Qt::Key_Return);
        }
        closeEditor();   // Escape
        EXPECT_EQ(grid->Cells(1, 1), c.accepted ? QString::fromUtf8(c.typed) : QStringLiteral("<hi>M</hi>asse"));
    }
    // Stored texts the editor shows otherwise: a lone CR, and a wide cell whose packed bytes hold
    // a CR and a TAB ("čĉ"). Escape gives each back exactly, after a refusal or at once.
    for (const QString& stored : {QStringLiteral("eins\rzwei"), grid::PackWideCell(u"\u010D\u0109")}) {
        for (bool refusedFirst : {true, false}) {
            SCOPED_TRACE(refusedFirst ? "refused first" : "Escape at once");
            openSelected(stored, edNormal);
            ASSERT_TRUE(editorShown());
            if (refusedFirst) {
                typeIntoFocus("bad");
                pressOnFocus(Qt::Key_Return);
            }
            closeEditor();   // Escape
            EXPECT_EQ(grid->Cells(1, 1), stored);
        }
    }
}

// The program moves the current cell (a "go to" command) while the editor holds a refused value:
// the refused text reaches no cell, and no cell takes another cell's text, whatever the editor
// kind. The move either stays refused with the editor kept, or ends the edit without its value.
TEST_F(Refusal, AProgramsMoveWhileARefusalHoldsStoresNoTextAnywhere)
{
    struct Case {
        TEditorType kind;
        const char* refused;
    };
    const Case cases[] = {
        {edNormal, "bad"},    {edNumeric, "13"},   {edFloat, "13"},      {edComboEdit, "bad"},
        {edEditBtn, "bad"},   {edNumericEditBtn, "13"}, {edUniEdit, "bad"}, {edUniComboEdit, "bad"},
        {edSpinEdit, "-"},    {edDateSpinEdit, "31.02.2024"},
    };
    struct Move {
        const char* name;
        std::function<void(Refusal&)> run;
    };
    const Move moves[] = {
        {"FocusCell on the edited cell, then the focus to the grid", [](Refusal& t) {
             t.grid->FocusCell(1, 1, true);
             t.grid->setFocus();
             settleRefusal();
         }},
        {"FocusCell to another cell and back", [](Refusal& t) {
             t.grid->FocusCell(2, 2, true);
             settleRefusal();
             t.grid->FocusCell(1, 1, true);
             settleRefusal();
         }},
        {"GoToCell", [](Refusal& t) {
             t.grid->GoToCell(3, 4);
             settleRefusal();
         }},
        {"SetRow and SetCol", [](Refusal& t) {
             t.grid->SetRow(3);
             t.grid->SetCol(2);
             settleRefusal();
         }},
        {"SetSelection over another block", [](Refusal& t) {
             t.grid->SetSelection(tk::TGridRect{2, 2, 3, 4});
             settleRefusal();
         }},
    };
    // Every other cell holds a text of its own.
    auto others = [this] {
        QStringList texts;
        for (int r = 1; r < grid->RowCount(); ++r)
            for (int c = 1; c < grid->ColCount(); ++c)
                if (c != 1 || r != 1)
                    texts << grid->Cells(c, r);
        return texts;
    };
    for (int r = 1; r < grid->RowCount(); ++r)
        for (int c = 1; c < grid->ColCount(); ++c)
            grid->SetCells(c, r, QStringLiteral("%1%2").arg(QChar('a' + c)).arg(r));
    const QStringList before = others();
    for (const Move& move : moves) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(move.name) + ", kind " + std::to_string(int(c.kind)) + ", " + c.refused);
            openSelected("alt", c.kind);
            ASSERT_TRUE(editorShown());
            typeIntoFocus(QString::fromUtf8(c.refused));
            pressOnFocus(Qt::Key_Return);
            ASSERT_EQ(cellText(c.kind), "alt");
            ASSERT_TRUE(editorShown()) << "the refusal holds";
            move.run(*this);
            EXPECT_EQ(cellText(c.kind), "alt");
            EXPECT_EQ(others(), before);
            // The editor, if it stayed, stands on the edited cell.
            if (editorShown()) {
                EXPECT_EQ(grid->Col(), 1);
                EXPECT_EQ(grid->Row(), 1);
            }
            closeEditor();
            EXPECT_EQ(cellText(c.kind), "alt");
            EXPECT_EQ(others(), before);
        }
    }
}

TEST_F(Refusal, DateAndTimePickersRefuseADateOrTimeThatDoesNotExist)
{
    // The picker turns an impossible date or time into another as it is typed ("31.02.2020"
    // shows as a day in January): such a value is refused, the editor stays and nothing is
    // stored; one that exists, typed in full or in part, is stored as typed.
    struct Case {
        TEditorType kind;
        const char* typed;
        const char* stored;  // nullptr: refused, the cell keeps its text
    };
    const Case cases[] = {
        {edDateEdit, "31.02.2020", nullptr},
        {edDateEdit, "99.99.9999", nullptr},
        {edDateEdit, "15.13.2020", nullptr},
        {edDateEdit, "29.02.2024", "29.02.2024"},
        {edDateEdit, "24122024", "24.12.2024"},   // no separators: the picker moves on by itself
        {edDateEdit, "1.2.20", "01.02.2020"},
        {edDateEdit, "15.03.2021x", "15.03.2021"},   // a letter is no input
        {edDateEditUpDown, "31.02.2020", nullptr},
        {edDateEditUpDown, "30.04.2021", "30.04.2021"},
        {edTimeEdit, "25:00:00", nullptr},
        {edTimeEdit, "99:99", nullptr},
        {edTimeEdit, "12:61:00", nullptr},
        {edTimeEdit, "23:59:59", "23:59:59"},
        {edTimeEdit, "7", "07:00:00"},
    };
    // A refusal holds however the editor is left; the values that exist are stored by every way
    // of leaving (Down steps a picker's value).
    for (const RefusalLeave& leave : leaves()) {
        const std::string how = leave.name;
        if (how == "Down")
            continue;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(leave.name) + ", kind " + std::to_string(int(c.kind)) + ", " + c.typed);
            const QString before = c.kind == edTimeEdit ? QStringLiteral("10:00:00") : QStringLiteral("01.02.2020");
            openSelected(before, c.kind);
            ASSERT_TRUE(editorShown());
            typeIntoFocus(QString::fromUtf8(c.typed));
            const int beepsBefore = beeps;
            leave.run(*this);
            if (c.stored) {
                EXPECT_EQ(grid->Cells(1, 1), c.stored);
            } else {
                EXPECT_EQ(grid->Cells(1, 1), before);
                EXPECT_TRUE(editorShown()) << "the editor stays";
                EXPECT_EQ(grid->Col(), 1);
                EXPECT_EQ(grid->Row(), 1);
                EXPECT_GT(beeps, beepsBefore);
                if (how != "Return") {
                    closeEditor();
                    EXPECT_EQ(grid->Cells(1, 1), before) << "nothing stored as the editor closes";
                    continue;
                }
                // Typed again, a date or time that exists goes in.
                pressOnFocus(Qt::Key_A, Qt::ControlModifier);
                const char* good = c.kind == edTimeEdit ? "11:30:00" : "03.04.2021";
                typeIntoFocus(QString::fromLatin1(good));
                pressOnFocus(Qt::Key_Return);
                EXPECT_EQ(grid->Cells(1, 1), good);
            }
            closeEditor();
        }
    }
}

TEST_F(Refusal, APickerEditsOnlyTheValueTypedAndEscapeKeepsTheCell)
{
    // A key that moves, selects or deletes, a click into the picker, and Ctrl+Home, pressed after
    // a date or time that does not exist was typed, are refused: the picker's own reading of the
    // digits ("31.02.2020" as a day in January) is never edited or stored. After a value that
    // exists they work on that value.
    struct Key {
        const char* name;
        std::function<void(Refusal&)> press;
    };
    const Key keys[] = {
        {"Left", [](Refusal&) { pressOnFocus(Qt::Key_Left); }},
        {"Right", [](Refusal&) { pressOnFocus(Qt::Key_Right); }},
        {"Home", [](Refusal&) { pressOnFocus(Qt::Key_Home); }},
        {"Shift+Left", [](Refusal&) { pressOnFocus(Qt::Key_Left, Qt::ShiftModifier); }},
        {"Backspace", [](Refusal&) { pressOnFocus(Qt::Key_Backspace); }},
        {"Ctrl+Home", [](Refusal&) { pressOnFocus(Qt::Key_Home, Qt::ControlModifier); }},
        {"a click into the picker", [](Refusal& t) {
             // (the text field under the pointer takes the click)
             auto* c = t.grid->ShownEditorControl()->findChild<QLineEdit*>();
             QTest::mouseClick(c, Qt::LeftButton, Qt::NoModifier, QPoint(4, c->height() / 2));
             settleRefusal();
         }},
    };
    struct Case {
        TEditorType kind;
        const char* typed;
        const char* stored;   // nullptr: refused
    };
    const Case cases[] = {
        {edDateEdit, "31.02.2020", nullptr},      {edDateEdit, "15.13.2020", nullptr},
        {edDateEditUpDown, "31.02.2020", nullptr}, {edTimeEdit, "25:00:00", nullptr},
        {edTimeEdit, "12:61:00", nullptr},
        // Over a February date the picker reads "30.04." as another day; the typed one counts.
        {edDateEdit, "30.04.2021", "30.04.2021"}, {edDateEditUpDown, "30.04.2021", "30.04.2021"},
        {edTimeEdit, "23:59:59", "23:59:59"},
    };
    for (const Key& key : keys) {
        for (const bool byTab : {false, true}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(key.name) + (byTab ? ", Tab" : ", Return") + ", kind "
                             + std::to_string(int(c.kind)) + ", " + c.typed);
                // (2,2): Ctrl+Home has a cell to move to.
                const QString before = c.kind == edTimeEdit ? QStringLiteral("10:00:00") : QStringLiteral("01.02.2020");
                kinds[{2, 2}] = c.kind;
                grid->SetCells(2, 2, before);
                grid->FocusCell(2, 2, true);
                grid->setFocus();
                settleRefusal();
                pressOnFocus(Qt::Key_F2);
                pressOnFocus(Qt::Key_A, Qt::ControlModifier);
                ASSERT_TRUE(editorShown());
                typeIntoFocus(QString::fromUtf8(c.typed));
                const int beepsBefore = beeps;
                key.press(*this);
                const bool backspaced = std::string(key.name) == "Backspace";
                if (c.stored && !backspaced && grid->Col() == 2 && grid->Row() == 2 && editorShown()) {
                    grid->SetGridOptions(grid->GridOptions() | tk::goTabs);
                    pressOnFocus(byTab ? Qt::Key_Tab : Qt::Key_Return);
                    grid->SetGridOptions(grid->GridOptions() & ~tk::goTabs);
                }
                if (c.stored) {
                    // Backspace takes the typed value and deletes from it: not that value any more.
                    if (!backspaced) {
                        EXPECT_EQ(grid->Cells(2, 2), c.stored);
                    }
                    closeEditor();
                    continue;
                }
                EXPECT_GT(beeps, beepsBefore) << "the key is refused";
                EXPECT_TRUE(editorShown()) << "the editor stays";
                EXPECT_EQ(grid->Col(), 2);
                EXPECT_EQ(grid->Row(), 2);
                grid->SetGridOptions(grid->GridOptions() | tk::goTabs);
                pressOnFocus(byTab ? Qt::Key_Tab : Qt::Key_Return);
                grid->SetGridOptions(grid->GridOptions() & ~tk::goTabs);
                EXPECT_EQ(grid->Cells(2, 2), before);
                EXPECT_TRUE(editorShown()) << "leaving is refused as well";
                closeEditor();
                EXPECT_EQ(grid->Cells(2, 2), before) << "nothing stored as the editor closes";
            }
        }
    }
}

TEST_F(Refusal, EscapeOnAPickerKeepsACellWithoutADateOrTime)
{
    // A picker opened on a cell it cannot read shows the current date or time; Escape, also after
    // the clock has moved on and after typing, leaves the cell's text exactly as it was.
    const TEditorType pickers[] = {edDateEdit, edDateEditUpDown, edTimeEdit};
    const char* texts[] = {"Termin offen", "", "abc", "25:00:00", "31.02.2020", "10:00"};
    for (const TEditorType kind : pickers) {
        for (const char* text : texts) {
            for (const char* typed : {"", "11.11.2011", "11:11:11"}) {
                SCOPED_TRACE(std::to_string(int(kind)) + " '" + text + "' typed '" + typed + "'");
                openSelected(QString::fromUtf8(text), kind);
                ASSERT_TRUE(editorShown());
                typeIntoFocus(QString::fromUtf8(typed));
                if (kind == edTimeEdit && !*typed) {
                    // The shown time is the one at opening: Escape comes after the next second.
                    const int second = QTime::currentTime().second();
                    QElapsedTimer waited;
                    waited.start();
                    while (QTime::currentTime().second() == second && waited.elapsed() < 5000)
                        QTest::qWait(20);
                }
                pressOnFocus(Qt::Key_Escape);
                EXPECT_FALSE(editorShown());
                EXPECT_EQ(grid->Cells(1, 1), QString::fromUtf8(text));
                closeEditor();
            }
        }
    }
}
