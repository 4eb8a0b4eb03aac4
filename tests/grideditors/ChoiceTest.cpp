// Which editor a cell gets, where it lies, and what it writes back.
#include "Fixture.h"

#include <functional>

using namespace gridedit;
using namespace grid::editors;

namespace {

// One editor case: name labels the trace, kind picks the editor, text is the cell text before
// opening, act runs while the editor is shown (may be null), and stored is the cell text expected
// after ending the edit.
struct Row {
    const char* name;
    TEditorType kind;
    QString text;
    std::function<void(GridEditFixture&, QWidget*)> act;
    QString stored;
};

} // namespace

TEST_F(GridEditFixture, EachKindLiesOverTheCellInItsColourAndWritesBack)
{
    // Builds an act that clicks key k, with modifiers m, on the shown editor widget.
    auto key = [](int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        return [k, m](GridEditFixture&, QWidget* w) { QTest::keyClick(w, Qt::Key(k), m); };
    };
    const std::vector<Row> rows = {
        {"spin", edSpinEdit, "41", key(Qt::Key_Up), "42"},
        {"float spin", edFloatSpinEdit, "1,25",
         [](GridEditFixture& f, QWidget*) {
             // The cell text uses a comma as decimal separator; at precision 2 the expected 1,35
             // shows one Up step adds 0.1.
             f.grid->GridSpin()->SetPrecision(2);
             QTest::keyClick(f.grid->GridSpin(), Qt::Key_Up);
         },
         "1,35"},
        {"float spin through the grid's float format", edFloatSpinEdit, "2",
         [](GridEditFixture& f, QWidget*) {
             // The stored text follows the grid's "%.3f" format, not the spin's precision 0: 2
             // plus one step is written as 2,100.
             f.grid->SetFloatFormat("%.3f");
             f.grid->GridSpin()->SetPrecision(0);
             QTest::keyClick(f.grid->GridSpin(), Qt::Key_Up);
         },
         "2,100"},
        {"date spin", edDateSpinEdit, "31.01.2024",
         [](GridEditFixture& f, QWidget*) {
             // Position 4 of "31.01.2024" is in the month field; Up moves to February and the day
             // 31 becomes 29, as 2024 is a leap year.
             f.grid->GridSpin()->setCursorPosition(4);   // in the month
             QTest::keyClick(f.grid->GridSpin(), Qt::Key_Up);
         },
         "29.02.2024"},
        {"unit split and rejoined", edUnitEditBtn, "12.5kg",
         [](GridEditFixture& f, QWidget*) {
             // The unit editor shows the number and the unit apart; ending the edit joins them
             // again into "12.5kg".
             EXPECT_EQ(f.grid->GridUnitEditBtn()->text(), "12.5");
             EXPECT_EQ(f.grid->GridUnitEditBtn()->UnitID(), "kg");
         },
         "12.5kg"},
        {"unit with digits after the unit", edUnitEditBtn, "5m2", nullptr, "5m2"},
        // The edit with a button comes up with its text selected (AutoSelect).
        {"edit with button", edEditBtn, "abc", key(Qt::Key_D), "d"},
        {"date picker", edDateEdit, "05.03.2024",
         [](GridEditFixture& f, QWidget*) { f.grid->GridDatePicker()->setDate(QDate(2024, 3, 6)); }, "06.03.2024"},
        {"check box (hidden only)", edCheckBox, "caption",
         [](GridEditFixture& f, QWidget*) {
             // The check box shows the cell text as its caption; toggling it does not change the
             // stored text.
             EXPECT_EQ(f.grid->GridCheckBox()->text(), "caption");
             QTest::keyClick(f.grid->GridCheckBox(), Qt::Key_Space);
             EXPECT_TRUE(f.grid->GridCheckBox()->isChecked());
         },
         "caption"},
        {"button (hidden only)", edButton, "press", nullptr, "press"},
    };
    // Each case is opened on cell (2,2) and hidden again at the end, so every row starts with no
    // editor shown.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        open(2, 2, r.text, r.kind);
        QWidget* w = grid->ShownEditorControl();
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible());
        // While a kind's own control is shown, the plain inplace editor must stay hidden.
        EXPECT_FALSE(inplace() && inplace()->Visible());
        const QRect cell = grid->MergedCellRect(2, 2);
        // A button reaches one pixel outwards on the top and left: a cell at (10,20) sized 50x18
        // gives (9,19) sized 51x19, other controls (10,20) sized 49x17; the date picker's geometry
        // is not checked.
        if (r.kind == edButton) {
            EXPECT_EQ(w->geometry(), QRect(cell.left() - 1, cell.top() - 1, cell.width() + 1, cell.height() + 1));
        } else if (r.kind != edDateEdit) {
            EXPECT_EQ(w->geometry(), QRect(cell.left(), cell.top(), cell.width() - 1, cell.height() - 1));
        }
        // Only the RGB part is compared; the alpha byte is masked off.
        EXPECT_EQ(w->palette().color(QPalette::Base).rgb() & 0xFFFFFF,
                  tk::ToQColor(grid->cellBrush, grid->palette()).rgb() & 0xFFFFFF);
        if (r.act)
            r.act(*this, w);
        // Ending the edit hides the control, clears the active flag and writes the control's text
        // into the cell.
        grid->EndInplaceEdit();
        EXPECT_FALSE(w->isVisible());
        EXPECT_FALSE(grid->EditorControlActive());
        EXPECT_EQ(grid->Cells(2, 2), r.stored);
        grid->HideEditor();
    }
}

TEST_F(GridEditFixture, ListComboOnAnUnknownTextTakesItemZeroWithOneChange)
{
    // "z" is not in the list, so opening selects item 0 and fires exactly one change carrying
    // index 0 and "a", which is then stored.
    grid->GridCombo()->addItems({"a", "b"});
    int changes = 0;
    grid->OnComboChange = [&](QObject*, int, int, int index, const QString& text) {
        ++changes;
        EXPECT_EQ(index, 0);
        EXPECT_EQ(text, "a");
    };
    open(1, 1, "z", edComboList);
    EXPECT_EQ(grid->ShownEditorControl(), grid->GridCombo());
    EXPECT_EQ(changes, 1);
    grid->EndInplaceEdit();
    EXPECT_EQ(grid->Cells(1, 1), "a");
}

TEST_F(GridEditFixture, NoEditorForReadOnlyNoneAndCheckBoxCells)
{
    // A read-only cell gets no editor and counts as not editable.
    grid->GetCellProperties(1, 1)->ReadOnly = true;
    open(1, 1, "ro", edNormal);
    EXPECT_FALSE(inplace() && inplace()->Visible());
    EXPECT_FALSE(grid->IsEditableCell(1, 1));

    // The handler may still allow it; it is asked with the row first.
    std::vector<std::pair<int, int>> asked;
    // The handler is called with the row before the column and may allow the read-only cell; the
    // last call is checked to be for (1,1).
    grid->OnCanEditCell = [&](QObject*, int row, int col, bool& can) {
        asked.push_back({row, col});
        if (row == 1 && col == 1)
            can = true;
    };
    grid->HideEditor();
    open(1, 1, "ro", edNormal);
    EXPECT_TRUE(inplace() && inplace()->Visible());
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), std::make_pair(1, 1));
    grid->HideEditor();
    // Cleared so the later opens in this case are not allowed by the handler.
    grid->OnCanEditCell = nullptr;

    open(3, 1, "none", edNone);
    EXPECT_FALSE(inplace() && inplace()->Visible());
    EXPECT_EQ(grid->ShownEditorControl(), nullptr);

    // The grid takes ownership of the graphic; a check-box cell gets no editor even when a spin
    // edit is asked for.
    auto g = std::make_unique<TCellGraphic>();
    g->CellType = ctCheckBox;
    grid->SetCellGraphic(3, 3, std::move(g));
    open(3, 3, "", edSpinEdit);
    EXPECT_EQ(grid->ShownEditorControl(), nullptr);
    EXPECT_FALSE(inplace() && inplace()->Visible());
}

TEST_F(GridEditFixture, EditingOptionFollowsTheOneEditableCell)
{
    // goEditing starts off and is switched on or off on each focus change by asking OnCanEditCell
    // about the focused cell.
    grid->SetGridOptions(grid->GridOptions() & ~tk::goEditing);
    grid->OnCanEditCell = [](QObject*, int row, int col, bool& can) { can = row == 2 && col == 2; };
    grid->FocusCell(2, 2, true);
    EXPECT_TRUE(grid->GridOptions() & tk::goEditing);
    grid->FocusCell(3, 2, true);
    EXPECT_FALSE(grid->GridOptions() & tk::goEditing);
    grid->FocusCell(2, 2, true);
    EXPECT_TRUE(grid->GridOptions() & tk::goEditing);
}

TEST_F(GridEditFixture, DateEditorsNeedThePickerSupport)
{
    // Without picker support the date editor is not shown and ending the edit leaves the cell text
    // as it was.
    grid->DatePickerSupported = false;
    open(1, 1, "05.03.2024", edDateEdit);
    EXPECT_EQ(grid->ShownEditorControl(), nullptr);
    grid->EndInplaceEdit();
    EXPECT_EQ(grid->Cells(1, 1), "05.03.2024");
}

TEST_F(GridEditFixture, UnchangedSpinAndDateEditorsLeaveTheCell)
{
    // Text the editor cannot read, or empty text, is left unchanged in the cell when the edit ends
    // without a change.
    const std::vector<std::pair<TEditorType, QString>> cases = {
        {edSpinEdit, "abc"}, {edSpinEdit, ""}, {edFloatSpinEdit, "abc"}, {edDateSpinEdit, ""}, {edDateEdit, ""}};
    for (const auto& [kind, text] : cases) {
        SCOPED_TRACE(text.toStdString() + " kind " + std::to_string(int(kind)));
        open(1, 1, text, kind);
        ASSERT_NE(grid->ShownEditorControl(), nullptr);
        grid->EndInplaceEdit();
        EXPECT_EQ(grid->Cells(1, 1), text);
        grid->HideEditor();
    }
}


TEST_F(GridEditFixture, EditTextLeavesTagsOutAndGoesToTheBaseCell)
{
    // Edit text drops the tags unless EditWithTags is set; it is reset so later cases see the
    // default.
    grid->SetCells(1, 1, "<b>x</b>");
    EXPECT_EQ(grid->GetEditText(1, 1), "x");
    grid->EditWithTags = true;
    EXPECT_EQ(grid->GetEditText(1, 1), "<b>x</b>");
    grid->EditWithTags = false;

    // Edit text written to a cell covered by the merge goes to the merge's base cell (2,2); the
    // covered cell stays empty.
    grid->MergeCells(2, 2, 2, 1);
    grid->SetEditText(3, 2, "merged");
    EXPECT_EQ(grid->Cells(2, 2), "merged");
    EXPECT_EQ(grid->Cells(3, 2), "");
}

TEST_F(GridEditFixture, CellsOfRealRowsHiddenOrShown)
{
    // Column 1 of every row holds "r" and its row number, so each cell names its real row.
    for (int r = 0; r < grid->RowCount(); ++r)
        grid->SetCells(1, r, QStringLiteral("r%1").arg(r));
    grid->HideRows(2, 3);
    // With real rows 2 and 3 hidden, GetCellOfRealRow still reads by real row, while visible row 2
    // now shows real row 4.
    EXPECT_EQ(grid->GetCellOfRealRow(1, 2), "r2");
    EXPECT_EQ(grid->GetCellOfRealRow(1, 3), "r3");
    EXPECT_EQ(grid->GetCellOfRealRow(1, 4), "r4");
    EXPECT_EQ(grid->Cells(1, 2), "r4");
    // The cells of a hidden row are kept in HiddenRowItems; a row that is shown has none.
    EXPECT_EQ(grid->HiddenRowItems(3).value(1), "r3");
    EXPECT_TRUE(grid->HiddenRowItems(4).isEmpty());
}

TEST_F(GridEditFixture, FixedCellEditorStaysWhenRefusedAndStoresWhenAccepted)
{
    int done = 0;
    grid->OnEditingDone = [&](QObject*) { ++done; };
    grid->OnCellValidate = [](QObject*, int col, int row, QString& value, bool& valid) {
        EXPECT_EQ(col, 2);
        EXPECT_EQ(row, 0);
        valid = value != "no";
    };
    // An editor on the fixed cell (2,0); the validate handler refuses "no".
    TGridTransEdit t(grid);
    t.Col = 2;
    t.Row = 0;
    t.show();
    t.setText("no");
    // A refused value leaves the editor shown, moves the grid to column 2 and does not fire
    // OnEditingDone.
    EXPECT_FALSE(t.ValidateAndStore());
    EXPECT_TRUE(t.isVisible());
    EXPECT_EQ(grid->Col(), 2);
    EXPECT_EQ(done, 0);
    t.setText("Name");
    // Return is swallowed by the editor and stores nothing; only ValidateAndStore stores, hides
    // the editor and fires OnEditingDone once.
    QTest::keyClick(&t, Qt::Key_Return);   // swallowed
    EXPECT_TRUE(t.ValidateAndStore());
    EXPECT_FALSE(t.isVisible());
    EXPECT_EQ(grid->Cells(2, 0), "Name");
    EXPECT_EQ(done, 1);
}

TEST_F(GridEditFixture, ATypedCharacterOpensTheControlWithIt)
{
    // The fixture's kinds map chooses the editor type of each cell.
    kinds[{1, 1}] = edEditBtn;
    grid->SetCells(1, 1, "");
    grid->FocusCell(1, 1, true);
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_X);
    // The editor opens on a queued event, so events are processed first; the typed character
    // becomes its text and the pending character is cleared.
    QApplication::processEvents();
    ASSERT_EQ(grid->ShownEditorControl(), grid->GridEditBtn());
    EXPECT_EQ(grid->GridEditBtn()->text(), "x");
    EXPECT_TRUE(grid->PendingEditChar().isNull());
}

TEST_F(GridEditFixture, RichTextEditorStoresRtfAndGrowsTheRow)
{
    open(1, 1, "", edRichEdit);
    auto* e = grid->RichEdit();
    ASSERT_EQ(grid->ShownEditorControl(), e);
    QTest::keyClicks(e, "bold");
    e->selectAll();
    e->setFontWeight(QFont::Bold);
    grid->EndInplaceEdit();
    // The cell keeps the text as RTF, with the bold control word in it.
    EXPECT_TRUE(grid->Cells(1, 1).startsWith("{\\rtf"));
    EXPECT_TRUE(grid->Cells(1, 1).contains("\\b")) << grid->Cells(1, 1).toStdString();
    EXPECT_FALSE(e->isVisible());

    // Loaded again, the text is bold.
    grid->HideEditor();
    // Reopening on the stored RTF reads it back with bold kept.
    open(1, 1, grid->Cells(1, 1), edRichEdit);
    e->selectAll();
    EXPECT_EQ(e->fontWeight(), QFont::Bold);
    grid->EndInplaceEdit();
    grid->HideEditor();

    // A second line grows the row to the requested height + 5, once per growth, never while locked.
    grid->SizeWhileTyping()->Height = true;
    std::vector<int> grown;
    grid->OnEndRowSize = [&](QObject*, int row) { grown.push_back(row); };
    open(1, 2, "", edRichEdit);
    const int before = grid->RowHeights(2);
    e->Lock();
    QTest::keyClicks(e, "eins");
    QTest::keyClick(e, Qt::Key_Return);
    QTest::keyClicks(e, "zwei");
    QTest::keyClick(e, Qt::Key_Return);
    QTest::keyClicks(e, "drei");
    EXPECT_TRUE(grown.empty());
    EXPECT_EQ(grid->RowHeights(2), before);
    e->Unlock();
    QTest::keyClick(e, Qt::Key_Return);
    QTest::keyClicks(e, "vier");
    ASSERT_EQ(grown.size(), 1u);
    EXPECT_EQ(grown[0], 2);
    EXPECT_EQ(grid->RowHeights(2), e->ReqHeight() + 5);
    EXPECT_EQ(e->height(), e->ReqHeight() + 4);
}
