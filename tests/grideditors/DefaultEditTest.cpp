// The default in-place edit: filters, limit, completion, paste, caret walking and leaving it, in
// its multi-line and its single-line kind; line breaks, row growth and the clipboard events.
#include "Fixture.h"

#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QPlainTextEdit>

using namespace gridedit;

namespace {

// Runs each case with the multi-line editor (true) and with Ctrl+Enter breaks off, which gives the
// single-line editor (false).
class DefaultEdit : public GridEditFixture, public ::testing::WithParamInterface<bool> {
public:
    void SetUp() override
    {
        GridEditFixture::SetUp();
        // Set before any test opens an editor, so every open in the test yields the editor kind
        // the parameter selects.
        grid->Navigation()->AllowCtrlEnter = GetParam();
    }
    // The editor after opening, of the kind the parameter asks for.
    tk::TInplaceEditor* openEdit(int col, int row, const QString& text, TEditorType kind)
    {
        // open comes from the fixture; the editor is then read back through inplace() and must be
        // visible.
        open(col, row, text, kind);
        tk::TInplaceEditor* e = inplace();
        EXPECT_TRUE(e && e->Visible());
        // A password is left out of the kind check, as it always gets the single-line editor.
        if (e && kind != edPassword) {
            EXPECT_EQ(e->MultiLine(), GetParam());
        }
        return e;
    }
};

// The name generator gives the instances readable names, MultiLine and SingleLine, in place of 1
// and 0.
INSTANTIATE_TEST_SUITE_P(Kinds, DefaultEdit, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "MultiLine" : "SingleLine"; });

} // namespace

TEST_P(DefaultEdit, LengthLimitDropsTypingButNotOverASelection)
{
    // "abc" is at the limit of 3, so 'd' at the end is dropped. With "a" selected, 'x' replaces it
    // and the length stays 3, giving "xbc". Backspace then removes the 'x' before the caret,
    // leaving "bc".
    grid->MaxEditLength = 3;
    auto* e = openEdit(1, 1, "abc", edNormal);
    ASSERT_TRUE(e);
    e->SetCaretPos(3);
    QTest::keyClick(e->Widget(), Qt::Key_D);
    EXPECT_EQ(e->Text(), "abc");
    e->SetSelection(0, 1);
    QTest::keyClick(e->Widget(), Qt::Key_X);
    EXPECT_EQ(e->Text(), "xbc");
    QTest::keyClick(e->Widget(), Qt::Key_Backspace);
    EXPECT_EQ(e->Text(), "bc");
}

TEST_P(DefaultEdit, CharacterFiltersByKindWithBeeps)
{
    struct Case {
        TEditorType kind;
        QString start;
        int caret;
        QString typed;
        QString result;
        int beeps;
    };
    // The cases take ',' as the decimal separator and '.' as the thousands separator. The beep
    // count records which refused characters beep and which are dropped silently.
    const std::vector<Case> cases = {
        {edFloat, "1,5", 3, ",", "1,5", 0},     // a second decimal separator, silently
        {edFloat, "1,5", 3, "a", "1,5", 0},     // a letter, silently
        {edFloat, "1,5", 1, "-", "1,5", 1},     // "-" not at the start beeps
        {edFloat, "15", 0, "-", "-15", 0},
        {edFloat, "15", 2, ".", "15", 0},       // the thousands separator never
        {edNumeric, "12", 2, "a", "12", 1},
        {edNumeric, "12", 0, "-", "-12", 0},
        {edNumeric, "-12", 0, "-", "-12", 1},
        {edPositiveNumeric, "12", 0, "-", "12", 1},
        {edUpperCase, "", 0, "ab", "AB", 0},
        {edLowerCase, "", 0, "AB", "ab", 0},
        {edMixedCase, "", 0, "mary smith", "Mary Smith", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.start + " + " + c.typed).toStdString());
        // The previous case's edit is closed first, so each case opens a fresh editor of its own
        // kind.
        grid->HideEditor();
        auto* e = openEdit(1, 1, c.start, c.kind);
        ASSERT_TRUE(e);
        e->SetCaretPos(c.caret);
        // beeps is reset per case, so each count is that case's alone.
        beeps = 0;
        QTest::keyClicks(e->Widget(), c.typed);
        EXPECT_EQ(e->Text(), c.result);
        EXPECT_EQ(beeps, c.beeps);
        // The cell already holds the filtered text while the editor is still open.
        EXPECT_EQ(grid->Cells(1, 1), c.result);
    }
}

TEST_P(DefaultEdit, MixedCaseKeepsTheCaretAfterTheTypedCharacter)
{
    // Mixed case rewrites the whole text: "ary" with 'm' typed at 0 becomes "Mary". The caret must
    // stay right after the 'm', at 1, not jump to the end.
    auto* e = openEdit(1, 1, "ary", edMixedCase);
    e->SetCaretPos(0);
    QTest::keyClicks(e->Widget(), "m");
    EXPECT_EQ(e->Text(), "Mary");
    EXPECT_EQ(e->CaretPos(), 1);
}

TEST_P(DefaultEdit, CompletionFromTheLookupList)
{
    grid->Lookup = true;
    grid->SetLookupItemsList({"monday", "tuesday"});
    auto* e = openEdit(1, 1, "", edNormal);
    // 't' matches only "tuesday". The completed part stays selected, so the next typed character
    // replaces it.
    QTest::keyClicks(e->Widget(), "t");
    EXPECT_EQ(e->Text(), "tuesday");
    EXPECT_EQ(e->SelText(), "uesday");
    EXPECT_EQ(grid->Cells(1, 1), "tuesday");

    // Home puts the caret at 0: nothing typed completes nothing.
    grid->HideEditor();
    grid->SetLookupItemsList({"world"});
    e = openEdit(1, 2, "hello", edNormal);
    QTest::keyClick(e->Widget(), Qt::Key_Home);
    EXPECT_EQ(e->Text(), "hello");

    // Completion stops at the length limit.
    grid->HideEditor();
    grid->MaxEditLength = 4;
    grid->SetLookupItemsList({"tuesday"});
    e = openEdit(1, 3, "", edNormal);
    QTest::keyClicks(e->Widget(), "t");
    // With a limit of 4 the completion is cut, and "tuesday" becomes "tues".
    EXPECT_EQ(e->Text(), "tues");
}

TEST_P(DefaultEdit, PasswordsAreNeitherCompletedNorRecorded)
{
    grid->Lookup = true;
    grid->LookupHistory = true;
    grid->SetLookupItemsList({"secret"});
    // Lookup and lookup history are both on, so only the password kind keeps "secret" from
    // completing "s" and keeps "s" out of the list.
    open(1, 1, "", edPassword);
    QLineEdit* e = inplaceLine();
    ASSERT_NE(e, nullptr) << "a password always gets the single-line editor";
    EXPECT_EQ(e->echoMode(), QLineEdit::Password);
    QTest::keyClicks(e, "s");
    EXPECT_EQ(e->text(), "s");
    EXPECT_EQ(e->displayText(), "*");
    // Moving the focus to other ends the edit; the list must still be just "secret", without the
    // typed "s".
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(grid->LookupItemsList(), QStringList{"secret"});

    // An ordinary text is recorded when the edit is left.
    openEdit(2, 1, "", edNormal);
    QTest::keyClicks(inplaceWidget(), "xyz");
    other->setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(grid->LookupItemsList().contains("xyz"));
}

TEST_P(DefaultEdit, PasteFollowsTheKind)
{
    struct Case {
        TEditorType kind;
        QString start;
        QString pasted;
        QString result;
        int limit;
    };
    // Limit 0 appears only where the paste is accepted, so 0 sets no limit here. A paste is taken
    // whole or not at all: "x5" and "12a" into a number give nothing, not "5" or "12".
    const std::vector<Case> cases = {
        {edPositiveNumeric, "", "-5", "", 0},
        {edPositiveNumeric, "1", "23", "123", 0},
        {edNumeric, "", "-5", "-5", 0},
        {edNumeric, "", "x5", "", 0},
        {edNumeric, "", "12a", "", 0},
        {edFloat, "", "1,5", "1,5", 0},
        {edUpperCase, "a", "bc", "ABC", 0},
        {edMixedCase, "", "john doe", "John Doe", 0},
        {edNormal, "ab", "cdef", "ab", 3},   // longer than the limit: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.start + " + " + c.pasted).toStdString());
        grid->HideEditor();
        // MaxEditLength stays on the grid, so each case sets it, not only the last one.
        grid->MaxEditLength = c.limit;
        auto* e = openEdit(1, 1, c.start, c.kind);
        // The caret goes to the end so the paste appends: "1" + "23" gives "123".
        e->SetCaretPos(int(e->Text().size()));
        QGuiApplication::clipboard()->setText(c.pasted);
        QTest::keyClick(e->Widget(), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(e->Text(), c.result);
    }
}

TEST_P(DefaultEdit, CursorWalkMovesBetweenCellsKeepingTheEditor)
{
    // With CursorWalkEditor, Right at the end of "ab" moves to column 3 and Left at caret 0 moves
    // back to 2, and the editor stays open.
    grid->Navigation()->CursorWalkEditor = true;
    auto* e = openEdit(2, 1, "ab", edNormal);
    e->SetCaretPos(2);
    QTest::keyClick(e->Widget(), Qt::Key_Right);
    EXPECT_EQ(grid->Col(), 3);
    // After the cell change the editor is read through inplace() again, not through e.
    ASSERT_TRUE(inplace()->Visible());
    inplace()->SetCaretPos(0);
    QTest::keyClick(inplaceWidget(), Qt::Key_Left);
    EXPECT_EQ(grid->Col(), 2);
    // Inside the text the caret moves and the cell stays.
    inplace()->SetCaretPos(1);
    QTest::keyClick(inplaceWidget(), Qt::Key_Left);
    EXPECT_EQ(grid->Col(), 2);
}

TEST_P(DefaultEdit, EnterValidatesAndARefusalKeepsTheStartTextInTheCell)
{
    // The handler refuses only the exact text "bad".
    grid->OnCellValidate = [](QObject*, int, int, QString& value, bool& valid) { valid = value != "bad"; };
    auto* e = openEdit(1, 1, "good", edNormal);
    e->SelectAll();
    QTest::keyClicks(e->Widget(), "bad");
    QTest::keyClick(e->Widget(), Qt::Key_Return);
    EXPECT_EQ(grid->Cells(1, 1), "good");
    EXPECT_EQ(inplace()->Text(), "bad");   // the editor keeps the refused text, to be mended
    EXPECT_TRUE(inplace()->Visible());
}

TEST_P(DefaultEdit, ClickingAwayValidatesAndEndsOnce)
{
    int validated = 0, done = 0;
    // The handler checks that it is called for the edited cell with the new text. The counts below
    // require one validation and one done event, although both a click and a focus move leave the
    // edit.
    grid->OnCellValidate = [&](QObject*, int col, int row, QString& value, bool&) {
        ++validated;
        EXPECT_EQ(col, 1);
        EXPECT_EQ(row, 1);
        EXPECT_EQ(value, "new");
    };
    grid->OnEditingDone = [&](QObject*) { ++done; };
    auto* e = openEdit(1, 1, "old", edNormal);
    e->SelectAll();
    QTest::keyClicks(e->Widget(), "new");
    QTest::mouseClick(other, Qt::LeftButton);
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(validated, 1);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(grid->Cells(1, 1), "new");
    EXPECT_FALSE(grid->EditingInProgress());
}

TEST_P(DefaultEdit, TabWithTheTabOptionAdvancesToTheNextCell)
{
    // goTabs makes Tab move between cells, here from (1,1) to (2,1).
    grid->SetGridOptions(grid->GridOptions() | tk::goTabs);
    openEdit(1, 1, "x", edNormal);
    QTest::keyClick(inplaceWidget(), Qt::Key_Tab);
    EXPECT_EQ(grid->Col(), 2);
    EXPECT_EQ(grid->Row(), 1);
}

TEST_P(DefaultEdit, TabWithoutTheTabOptionLeavesTheGrid)
{
    int done = 0;
    grid->OnEditingDone = [&](QObject*) { ++done; };
    auto* e = openEdit(1, 1, "x", edNormal);
    // The caret is at the end, so 'y' appends and "x" becomes "xy".
    e->SetCaretPos(1);
    QTest::keyClicks(e->Widget(), "y");
    QTest::keyClick(e->Widget(), Qt::Key_Tab);
    QApplication::processEvents();
    // Without goTabs, Tab passes the focus on to the other widget; "xy" is stored, the edit ends
    // once and the current column stays 1.
    EXPECT_TRUE(other->hasFocus());
    EXPECT_EQ(grid->Cells(1, 1), "xy");
    EXPECT_EQ(done, 1);
    EXPECT_EQ(grid->Col(), 1);
}

TEST_P(DefaultEdit, SizeWhileTypingWidensTheColumn)
{
    grid->SizeWhileTyping()->Width = true;
    openEdit(1, 1, "", edNormal);
    const int before = grid->ColWidths(1);
    QTest::keyClicks(inplaceWidget(), "a rather long text for a narrow column");
    EXPECT_GT(grid->ColWidths(1), before);
    // The column must become at least as wide as the text measured in the editor's font.
    EXPECT_GE(grid->ColWidths(1), inplaceWidget()->fontMetrics().horizontalAdvance("a rather long text for a narrow column"));
}

TEST_P(DefaultEdit, EditChangeOnceForEachTypedCharacter)
{
    std::vector<QString> seen;
    // Each call gets the editor's whole text after one key, so two typed characters give exactly
    // two entries.
    grid->OnEditChange = [&](QObject*, int col, int row, const QString& text) {
        EXPECT_EQ(col, 1);
        EXPECT_EQ(row, 1);
        seen.push_back(text);
    };
    // Mixed case rewrites the whole text on each key, yet "jo" still gives one event per key, "J"
    // then "Jo".
    const struct {
        TEditorType kind;
        const char* typed;
        std::vector<QString> expected;
    } cases[] = {
        {edNormal, "ab", {"a", "ab"}},
        {edUpperCase, "ab", {"A", "AB"}},   // transformed characters
        {edMixedCase, "jo", {"J", "Jo"}},  // the whole text rewritten
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        grid->HideEditor();
        openEdit(1, 1, "", c.kind);
        // seen is cleared after opening, so only the typed characters are counted, not whatever
        // opening the editor reports.
        seen.clear();
        QTest::keyClicks(inplaceWidget(), c.typed);
        EXPECT_EQ(seen, c.expected);
    }
}
