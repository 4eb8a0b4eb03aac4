// An editor opened with F2 and left without a change stores nothing: the cell keeps its text in
// the form it stores it in (a plain text stays plain under a Unicode editor, line breaks stay as
// they were, a plain text does not become rich text), whichever way the editor is left. Escape
// in the rich-text editor gives the cell back its text after typing. Real keys and clicks on the
// shown window.
#include "Fixture.h"

#include "grid/ZodUvuzRichEdit.h"

#include <QLineEdit>

using namespace gridedit;

namespace {

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QTest::qWait(5);
    }
}

enum class Leave { Escape, Return, Tab, ClickOnCell, OtherControl };

const char* leaveName(Leave l)
{
    switch (l) {
    case Leave::Escape: return "Escape";
    case Leave::Return: return "Return";
    case Leave::Tab: return "Tab";
    case Leave::ClickOnCell: return "a click on another cell";
    case Leave::OtherControl: return "a click on another control";
    }
    return "";
}

class LeaveUnchanged : public GridEditFixture {
public:
    // F2 on (1, 1), which holds `text` and gets `kind`; true when a control or the default
    // editor shows.
    bool openWithF2(const QString& text, TEditorType kind)
    {
        grid->HideEditor();
        kinds[{1, 1}] = kind;
        grid->SetCells(1, 1, text);
        grid->SetCells(3, 3, "other");
        grid->FocusCell(1, 1, true);
        grid->setFocus();
        settle();
        QTest::keyClick(grid, Qt::Key_F2);
        settle();
        return grid->ShownEditorControl() != nullptr || grid->EditorVisible();
    }
    void leave(Leave how)
    {
        switch (how) {
        case Leave::Escape: QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); break;
        case Leave::Return: QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); break;
        case Leave::Tab: QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); break;
        case Leave::ClickOnCell:
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, grid->CellRect(3, 3).center());
            break;
        case Leave::OtherControl: QTest::mouseClick(other, Qt::LeftButton); break;
        }
        settle();
    }
};

} // namespace

TEST_F(LeaveUnchanged, EveryEditorKindLeftWithoutAChangeKeepsTheStoredText)
{
    grid->GridCombo()->addItems({"alt", "12"});
    grid->GridUniCombo()->addItems({"alt", "12"});
    struct Kind {
        const char* name;
        TEditorType kind;
        QString ownValue;    // a text of the kind's own form
        bool returnLeaves;   // Return ends the edit (in a memo it breaks the line)
        bool tabLeaves;
    };
    const std::vector<Kind> editorKinds = {
        {"default", edNormal, "text", true, true},
        {"numbers", edNumeric, "-12", true, true},
        {"float", edFloat, "12,5", true, true},
        {"upper case", edUpperCase, "ABC", true, true},
        {"spin", edSpinEdit, "12", true, true},
        {"float spin", edFloatSpinEdit, "12,50", true, true},
        {"time spin", edTimeSpinEdit, "10:30:00", true, true},
        {"date spin", edDateSpinEdit, "24.12.2025", true, true},
        {"combo", edComboEdit, "12", true, true},
        {"list combo", edComboList, "12", true, true},
        {"button", edEditBtn, "text", true, true},
        {"number button", edNumericEditBtn, "12", true, true},
        {"float button", edFloatEditBtn, "12,5", true, true},
        {"unit button", edUnitEditBtn, "12,5kg", true, true},
        {"date picker", edDateEdit, "24.12.2025", true, true},
        {"date up-down", edDateEditUpDown, "24.12.2025", true, true},
        {"time picker", edTimeEdit, "10:30:00", true, true},
        {"rich text", edRichEdit, "text", false, false},
        {"Unicode edit", edUniEdit, "text", true, true},
        {"Unicode button", edUniEditBtn, "text", true, true},
        {"Unicode memo", edUniMemo, "text", false, true},
        {"Unicode combo", edUniComboEdit, "12", true, true},
        {"Unicode list combo", edUniComboList, "12", true, true},
    };
    const QStringList plainTexts = {"alt", "a\rb", "a\r\nb", "a\nb", ""};
    const std::vector<Leave> ways = {Leave::Escape, Leave::Return, Leave::Tab, Leave::ClickOnCell,
                                     Leave::OtherControl};
    for (const Kind& k : editorKinds) {
        QStringList texts = plainTexts;
        texts << k.ownValue;
        for (Leave how : ways) {
            if ((how == Leave::Return && !k.returnLeaves) || (how == Leave::Tab && !k.tabLeaves))
                continue;
            for (const QString& text : texts) {
                // A list combo shows a text its items lack as its first item: that is a change.
                if ((k.kind == edComboList || k.kind == edUniComboList) && text != "alt" && text != "12")
                    continue;
                SCOPED_TRACE(QStringLiteral("%1, %2, '%3'")
                                 .arg(k.name, leaveName(how), QString(text).replace('\r', "\\r").replace('\n', "\\n"))
                                 .toStdString());
                ASSERT_TRUE(openWithF2(text, k.kind));
                leave(how);
                // The rich-text editor stays open while another control has the keyboard; a click
                // on the grid ends it.
                if (k.kind == edRichEdit && how == Leave::OtherControl) {
                    EXPECT_EQ(grid->Cells(1, 1), text);
                    leave(Leave::ClickOnCell);
                }
                EXPECT_EQ(grid->ShownEditorControl(), nullptr);
                EXPECT_EQ(grid->Cells(1, 1), text);
                EXPECT_FALSE(grid->IsWideCell(1, 1));
            }
        }
    }
}

// Escape after typing: the cell keeps the text it had, plain; a click after typing stores the
// editor's rich text.
TEST_F(LeaveUnchanged, EscapeInTheRichTextEditorGivesBackTheTextTheCellHad)
{
    struct Case {
        const char* what;
        std::function<void(QWidget*)> type;
    };
    const std::vector<Case> cases = {
        {"a word typed", [](QWidget* w) { QTest::keyClicks(w, "neu"); }},
        {"a line break typed", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }},
        {"everything deleted", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Delete); }},
    };
    grid->Navigation()->EditSelectAll = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(openWithF2("alt", edRichEdit));
        ASSERT_EQ(QApplication::focusWidget(), grid->RichEdit());
        c.type(QApplication::focusWidget());
        settle();
        leave(Leave::Escape);
        EXPECT_FALSE(grid->EditorControlActive());
        EXPECT_EQ(grid->Cells(1, 1), "alt");
        // The grid has the keyboard again, and the next F2 edits the text the cell had.
        EXPECT_EQ(QApplication::focusWidget(), grid);
        QTest::keyClick(grid, Qt::Key_F2);
        settle();
        ASSERT_EQ(QApplication::focusWidget(), grid->RichEdit());
        EXPECT_EQ(grid->RichEdit()->toPlainText(), "alt");
        leave(Leave::Escape);
    }
    ASSERT_TRUE(openWithF2("alt", edRichEdit));
    QTest::keyClicks(QApplication::focusWidget(), "neu");
    leave(Leave::ClickOnCell);
    EXPECT_EQ(RichCellPlainText(grid->Cells(1, 1)), "neu");
}
