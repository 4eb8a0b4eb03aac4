// Typing onto a cell: the key that starts the edit obeys the editor's rules like every later
// key, and replaces the cell's text for every editor kind; a value the validation refuses keeps
// its cell and editor however the user leaves.
#include "Fixture.h"

using namespace gridedit;

namespace {

// Types the text with real key events into whatever widget has the focus (the grid first, then
// the editor the first key opened).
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

void pressOnFocus(Qt::Key key)
{
    QTest::keyClick(QApplication::focusWidget(), key);
    QApplication::processEvents();
}

class TypedStart : public GridEditFixture {
public:
    // The current cell on (1, 1) holding a text, the grid focused and no editor shown.
    void select(const QString& text, TEditorType kind)
    {
        kinds[{1, 1}] = kind;
        grid->SetCells(1, 1, text);
        grid->FocusCell(1, 1, true);
        grid->setFocus();
        QApplication::processEvents();
        ASSERT_TRUE(grid->hasFocus());
    }
};

} // namespace

TEST_F(TypedStart, TheFirstKeyPassesTheEditorsFilterAsAfterF2AndSelectAll)
{
    struct Case {
        TEditorType kind;
        const char* start;
        QString typed;
        const char* stored;
    };
    const Case cases[] = {
        {edNumeric, "5", "xY-1a", "-1"},
        {edPositiveNumeric, "5", "xY-1a", "1"},
        {edFloat, "5", "xY-1a", "-1"},
        {edUpperCase, "5", "xY-1a", "XY-1A"},
        {edCapital, "5", "xY-1a", "XY-1A"},
        {edLowerCase, "5", "Hallo welt", "hallo welt"},
        {edNormal, "5", "xY-1a", "xY-1a"},
        {edNumeric, "5", "xy", "5"},   // nothing accepted: the text stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(&c - cases));
        // Typed onto the cell.
        select(c.start, c.kind);
        typeIntoFocus(c.typed);
        pressOnFocus(Qt::Key_Return);
        EXPECT_EQ(grid->Cells(1, 1), c.stored);

        // The same keys after F2 and Ctrl+A.
        select(c.start, c.kind);
        pressOnFocus(Qt::Key_F2);
        ASSERT_TRUE(inplace() && inplace()->Visible());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        typeIntoFocus(c.typed);
        pressOnFocus(Qt::Key_Return);
        EXPECT_EQ(grid->Cells(1, 1), c.stored);
    }
}

TEST_F(TypedStart, TypingOntoAComboEditReplacesItsText)
{
    struct Case {
        TEditorType kind;
        const char* start;
        QString typed;
    };
    const Case cases[] = {
        {edComboEdit, "5", "xY-1a"},
        {edComboEdit, "alt", QStringLiteral("Müßig Ärger")},
        {edUniComboEdit, "5", "xY-1a"},
        {edUniComboEdit, "alt", QStringLiteral("Müßig Ärger")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(&c - cases));
        select(c.start, c.kind);
        typeIntoFocus(c.typed);
        pressOnFocus(Qt::Key_Return);
        // The Unicode combo stores a wide cell.
        EXPECT_EQ(QString::fromStdU16String(grid->WideCells(1, 1)), c.typed);
    }
}

TEST_F(TypedStart, ARefusedValueKeepsItsCellAndEditorOnTabAndOnAClick)
{
    grid->OnCellValidate = [](QObject*, int, int, QString& value, bool& valid) { valid = value != "bad"; };
    const std::vector<std::pair<const char*, std::function<void()>>> leaves = {
        {"Return", [] { pressOnFocus(Qt::Key_Return); }},
        {"Tab with the tab option", [this] {
             grid->SetGridOptions(grid->GridOptions() | tk::goTabs);
             pressOnFocus(Qt::Key_Tab);
         }},
        {"a click on another cell", [this] {
             const QRect r = grid->CellRect(3, 3);
             QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
             QApplication::processEvents();
         }},
        {"the focus to another control", [this] {
             QTest::mouseClick(other, Qt::LeftButton);
             other->setFocus();
             QApplication::processEvents();
         }},
    };
    for (const auto& [how, leave] : leaves) {
        SCOPED_TRACE(how);
        grid->SetGridOptions(grid->GridOptions() & ~tk::goTabs);
        open(1, 1, "good", edNormal);
        ASSERT_TRUE(inplace() && inplace()->Visible());
        inplace()->SelectAll();
        QTest::keyClicks(inplaceWidget(), "bad");
        leave();
        EXPECT_EQ(grid->Cells(1, 1), "good");
        EXPECT_EQ(grid->Col(), 1);
        EXPECT_EQ(grid->Row(), 1);
        EXPECT_TRUE(inplace()->Visible());
        EXPECT_EQ(inplace()->Text(), "bad");   // kept to be mended

        // An accepted value leaves as it always did.
        open(1, 1, "good", edNormal);
        inplace()->SelectAll();
        QTest::keyClicks(inplaceWidget(), "fine");
        leave();
        EXPECT_EQ(grid->Cells(1, 1), "fine");
    }
}
