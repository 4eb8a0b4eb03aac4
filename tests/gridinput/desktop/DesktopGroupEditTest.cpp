// The grid with the real keyboard and pointer of an X server (xdotool), in a German session: a
// grouped grid keeps its groups when a header is dragged onto column 0 and when rows are dragged
// (a row leaves neither its group nor takes a header row along); spins and number editors
// take typed text only as a number within their bounds, typing over a selection replaces it, and
// a refused value keeps its editor and text when the pointer clicks away, in the date and time
// editors too, and when the application hides the grid during the edit. DesktopGroupEdit starts
// this program again under xvfb-run on the xcb platform, where the inner tests do the work.
#include "DesktopSession.h"
#include "grid/GridUtils.h"
#include "grid/ZodUvuz.h"
#include "grid/ZodUvuzInplace.h"
#include "grid/editors/GridEditors.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QProcess>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>

using namespace grid;
using desktoptest::runFor;
using desktoptest::saveScreen;
using desktoptest::settleInput;
using desktoptest::waitFor;
using desktoptest::xdo;

namespace {

constexpr const char* kInnerVar = "QLY_DESKTOP_GROUP_EDIT_INNER";

QString num(int v) { return QString::number(v); }

class DesktopGroupEditInner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(kInnerVar))
            GTEST_SKIP() << "runs inside DesktopGroupEdit.GermanSessionUnderXvfb, on the xcb platform";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        SetGridLocale(GridLocale::FromSystem());
        editors::SetBeepHook([this] { ++beeps; });
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Gitter"));
        window->setGeometry(20, 20, 660, 360);
        grid = new TZedEzeravIvur;
        grid->setParent(window.get());
        grid->setGeometry(0, 0, 640, 300);
        grid->SetColCount(5);
        grid->SetRowCount(8);
        grid->SetDefaultColWidth(110);
        grid->SetGridOptions(grid->GridOptions() | tk::goEditing);
        other = new QLineEdit(window.get());
        other->setObjectName(QStringLiteral("Anderes"));
        other->setGeometry(10, 320, 200, 26);
        grid->OnGetEditorType = [this](QObject*, int col, int row, TEditorType& k) {
            if (col == 1 && row == 1)
                k = kind;
        };
        window->show();
        ASSERT_TRUE(waitFor([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
        pointerTo(global(0, 0));
        window->activateWindow();
        ASSERT_TRUE(waitFor([&] { return window->isActiveWindow(); })) << "the window takes the keyboard";
        grid->setFocus();
        settleInput();
    }
    void TearDown() override { editors::SetBeepHook(nullptr); }

    QPoint global(int col, int row) const { return grid->viewport()->mapToGlobal(grid->CellRect(col, row).center()); }
    static bool pointerTo(QPoint at)
    {
        return xdo({"mousemove", num(at.x()), num(at.y())}) && waitFor([&] { return QCursor::pos() == at; }, 5000);
    }
    bool click(QPoint at)
    {
        // Clicks apart by more than the double-click time (a gap the clicks need, not a wait for
        // a result: a busy machine only makes it longer).
        runFor(QApplication::doubleClickInterval() + 100);
        return pointerTo(at) && xdo({"click", "1"}) && (settleInput(), true);
    }
    static bool key(const char* keys)
    {
        const bool ok = xdo({"key", "--delay", "40", QString::fromLatin1(keys)});
        settleInput();
        return ok;
    }
    static ::testing::AssertionResult type(const QString& text)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("xdotool"), {"type", "--delay", "20", "--", text});
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished(5000);
            return ::testing::AssertionFailure() << "xdotool type " << text.toStdString() << " did not end within a minute";
        }
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return ::testing::AssertionFailure() << "xdotool type " << text.toStdString() << " failed (" << p.exitCode()
                                                 << "): " << p.readAll().toStdString();
        settleInput();
        return ::testing::AssertionSuccess();
    }
    // The current cell on (1, 1) holding the text, the grid focused.
    void select(const QString& text, TEditorType k)
    {
        if (grid->EditorControlActive())
            grid->EndInplaceEdit();
        grid->HideEditor();
        kind = k;
        grid->SetCells(1, 1, text);
        grid->FocusCell(1, 1, true);
        grid->setFocus();
        settleInput();
    }
    // The text of the editor shown on the cell (the default edit or a control).
    QString editorText() const
    {
        if (QWidget* c = grid->ShownEditorControl()) {
            if (!c->isVisible())
                return QStringLiteral("<closed>");
            if (auto* combo = qobject_cast<QComboBox*>(c))
                return combo->currentText();
            if (auto* edit = qobject_cast<QLineEdit*>(c))
                return edit->text();
            if (auto* picker = qobject_cast<QDateTimeEdit*>(c))
                return picker->text();
            return QStringLiteral("<control>");
        }
        const tk::TInplaceEditor* e = grid->InplaceEditor();
        return e && e->Visible() ? e->Text() : QStringLiteral("<closed>");
    }

    std::unique_ptr<QWidget> window;
    TZedEzeravIvur* grid = nullptr;
    QLineEdit* other = nullptr;
    TEditorType kind = edNormal;
    int beeps = 0;
};

} // namespace

TEST(DesktopGroupEdit, GermanSessionUnderXvfb)
{
    const QStringList missing = desktoptest::missingTools();
    if (!missing.isEmpty())
        GTEST_SKIP() << "needs " << missing.join(", ").toStdString() << " (scripts/packages.txt lists them)";
    QProcessEnvironment env = desktoptest::desktopEnvironment(kInnerVar);
    env.insert("LC_ALL", "de_DE.UTF-8");
    env.insert("LANG", "de_DE.UTF-8");
    env.insert("QLY_SESSION_LOCALE", "1");
    const desktoptest::XvfbRun run = desktoptest::runUnderXvfb(env, QStringLiteral("DesktopGroupEditInner.*"), 280000);
    desktoptest::expectInnerRunPassed(run, "[  PASSED  ] 7 tests");
}

// Grouped by Gruppe with no fixed column and column moving on: the Wert header dragged onto the
// first column with the pointer. The groups stay groups and give their values back.
TEST_F(DesktopGroupEditInner, AHeaderDraggedOntoColumnZeroKeepsTheGroups)
{
    const QStringList head = {"Nr", "Name", "Gruppe", "Wert"};
    const QStringList names = {"Meier", "Schulz", "Krause", "Ötzel"};
    const QStringList groups = {"A", "A", "B", "B"};
    grid->SetColCount(4);
    grid->SetRowCount(5);
    grid->SetFixedCols(0);
    for (int c = 0; c < 4; ++c)
        grid->SetCells(c, 0, head[c]);
    for (int i = 0; i < 4; ++i) {
        grid->SetCells(0, i + 1, num(i + 1));
        grid->SetCells(1, i + 1, names[i]);
        grid->SetCells(2, i + 1, groups[i]);
        grid->SetCells(3, i + 1, num(10 * (i + 1)));
    }
    grid->SortSettings()->AutoSortForGrouping = false;
    grid->Group(2);   // Nr, Name, Wert; header rows "A" and "B"
    grid->SetGridOptions(grid->GridOptions() | tk::goColMoving);
    grid->FocusCell(1, 2, true);
    settleInput();
    ASSERT_EQ(grid->Cells(2, 0), "Wert");

    // Pressed on the Wert header, moved over the first column's header, released.
    const QPoint from = grid->viewport()->mapToGlobal(grid->CellRect(2, 0).center());
    const QPoint to = grid->viewport()->mapToGlobal(grid->CellRect(0, 0).topLeft() + QPoint(8, 8));
    ASSERT_TRUE(pointerTo(from));
    ASSERT_TRUE(xdo({"mousedown", "1"}));
    settleInput();
    for (int i = 1; i <= 10; ++i) {
        const QPoint p = from + (to - from) * i / 10;
        ASSERT_TRUE(xdo({"mousemove", num(p.x()), num(p.y())}));
        settleInput();
    }
    ASSERT_TRUE(xdo({"mouseup", "1"}));
    ASSERT_TRUE(waitFor([&] { return grid->Cells(0, 0) == "Wert"; }, 30000)) << "the column moved: " << grid->Rows(0).join('|').toStdString();
    saveScreen(QStringLiteral("group-column-zero.png"));

    // The groups are still there, with their rows, and contract and expand.
    int nodes = 0;
    for (int r = 0; r < grid->RowCount(); ++r)
        nodes += grid->IsNodeRow(r) ? 1 : 0;
    EXPECT_EQ(nodes, 2);
    EXPECT_EQ(grid->NodeCount(), 2);
    EXPECT_EQ(grid->GetNodeSpan(1), 3);
    EXPECT_TRUE(grid->GetCellGraphic(0, 1) && grid->GetCellGraphic(0, 1)->CellType == ctNode) << "the glyph stays in column 0";
    EXPECT_FALSE(grid->GetCellGraphic(1, 1)) << "no glyph went with the Nr column";
    grid->ContractNode(1);
    EXPECT_EQ(grid->RowCount(), 5);
    grid->ExpandNode(1);
    grid->UnGroup();
    QStringList rows;
    for (int r = 0; r < grid->RowCount(); ++r)
        rows << grid->Rows(r).join('|');
    // Gruppe comes back before the column it stood before, Wert (now the first).
    EXPECT_EQ(rows, QStringList({"Gruppe|Wert|Nr|Name", "A|10|1|Meier", "A|20|2|Schulz", "B|30|3|Krause", "B|40|4|Ötzel"}));
    EXPECT_EQ(grid->NodeCount(), 0);
}

// An integer spin of 1 to 10 and the number editors, typed into with the real keyboard.
TEST_F(DesktopGroupEditInner, SpinsAndNumberEditorsTakeOnlyNumbersAndReplaceTheSelection)
{
    auto* s = grid->GridSpin();
    s->MinValue = 1;
    s->MaxValue = 10;
    // A number beyond the bounds is stored as the nearest bound, on Return and on a click away.
    for (const bool byClick : {false, true}) {
        SCOPED_TRACE(byClick ? "left by a click" : "left with Return");
        select("5", edSpinEdit);
        ASSERT_TRUE(key("F2"));
        ASSERT_TRUE(key("ctrl+a"));
        ASSERT_TRUE(type("99999999999"));
        if (byClick)
            ASSERT_TRUE(click(global(3, 4)));
        else
            ASSERT_TRUE(key("Return"));
        EXPECT_EQ(grid->Cells(1, 1), "10");
    }
    // A text the spin cannot read is refused: a beep, the editor stays on it, the cell keeps 5.
    QApplication::clipboard()->setText(QStringLiteral("abc"));
    for (const char* how : {"-", "paste"}) {
        for (const bool byClick : {false, true}) {
            SCOPED_TRACE(std::string(how) + (byClick ? ", left by a click" : ", left with Return"));
            select("5", edSpinEdit);
            ASSERT_TRUE(key("F2"));
            ASSERT_TRUE(key("ctrl+a"));
            if (std::string(how) == "-")
                ASSERT_TRUE(type("-"));
            else
                ASSERT_TRUE(key("ctrl+v"));
            const QString typed = s->text();
            const int before = beeps;
            if (byClick)
                ASSERT_TRUE(click(global(3, 4)));
            else
                ASSERT_TRUE(key("Return"));
            EXPECT_EQ(grid->Cells(1, 1), "5");
            EXPECT_TRUE(s->isVisible());
            EXPECT_EQ(s->text(), typed);
            EXPECT_EQ(grid->Col(), 1);
            EXPECT_EQ(grid->Row(), 1);
            EXPECT_GT(beeps, before);
            ASSERT_TRUE(key("Escape"));
        }
    }
    // "-3" typed over a selected "-5": onto the cell, and after F2 and Ctrl+A.
    for (const TEditorType k : {edNumeric, edNumericEditBtn, edFloat}) {
        SCOPED_TRACE(int(k));
        select("-5", k);
        ASSERT_TRUE(type("-3"));
        ASSERT_TRUE(key("Return"));
        EXPECT_EQ(grid->Cells(1, 1), "-3");
        select("-5", k);
        ASSERT_TRUE(key("F2"));
        ASSERT_TRUE(key("ctrl+a"));
        ASSERT_TRUE(type("-3"));
        ASSERT_TRUE(key("Return"));
        EXPECT_EQ(grid->Cells(1, 1), "-3");
    }
    saveScreen(QStringLiteral("number-editors.png"));
}

// A value the validation refuses, left with a click on another cell: the editor stays on its cell
// with the refused text, and what is typed next replaces it and is stored with Return.
TEST_F(DesktopGroupEditInner, AClickAwayFromARefusedValueKeepsItsEditorAndText)
{
    grid->OnCellValidate = [](QObject*, int, int, QString& v, bool& valid) { valid = v != "schlecht" && v != "7"; };
    grid->OnCellValidateWide = [](QObject*, int, int, std::u16string& v, bool& valid) { valid = v != u"schlecht"; };
    grid->GridCombo()->addItems({"gut", "besser"});
    struct Case {
        TEditorType kind;
        const char* refused;
        const char* good;
    };
    for (const Case& c : {Case{edNormal, "schlecht", "gut"}, Case{edComboEdit, "schlecht", "gut"},
                          Case{edUniEdit, "schlecht", "gut"}, Case{edSpinEdit, "7", "8"}, Case{edSpinEdit, "-", "8"}}) {
        SCOPED_TRACE(std::to_string(int(c.kind)) + " " + c.refused);
        select("alt", c.kind);
        ASSERT_TRUE(key("F2"));
        ASSERT_TRUE(key("ctrl+a"));
        ASSERT_TRUE(type(QString::fromUtf8(c.refused)));
        ASSERT_TRUE(click(global(3, 4)));
        saveScreen(QStringLiteral("refused-%1.png").arg(int(c.kind)));
        const QString cell = c.kind == edUniEdit ? QString::fromStdU16String(grid->WideCells(1, 1)) : grid->Cells(1, 1);
        EXPECT_EQ(cell, "alt");
        EXPECT_EQ(grid->Col(), 1);
        EXPECT_EQ(grid->Row(), 1);
        EXPECT_EQ(editorText(), QString::fromUtf8(c.refused));
        // The refused text is selected: what is typed now replaces it.
        ASSERT_TRUE(type(QString::fromUtf8(c.good)));
        ASSERT_TRUE(key("Return"));
        const QString stored = c.kind == edUniEdit ? QString::fromStdU16String(grid->WideCells(1, 1)) : grid->Cells(1, 1);
        EXPECT_EQ(stored, QString::fromUtf8(c.good));
    }
}

// The same refusal when the focus goes to another control: the cell keeps its text, and the
// editor comes back to the user with the refused text.
TEST_F(DesktopGroupEditInner, ARefusedValueHoldsWhenAnotherControlIsClicked)
{
    grid->OnCellValidate = [](QObject*, int, int, QString& v, bool& valid) { valid = v != "schlecht"; };
    select("alt", edNormal);
    ASSERT_TRUE(key("F2"));
    ASSERT_TRUE(key("ctrl+a"));
    ASSERT_TRUE(type(QStringLiteral("schlecht")));
    ASSERT_TRUE(click(other->mapToGlobal(other->rect().center())));
    EXPECT_EQ(grid->Cells(1, 1), "alt");
    EXPECT_EQ(editorText(), "schlecht");
    EXPECT_EQ(grid->Col(), 1);
    EXPECT_EQ(grid->Row(), 1);
    // Accepted once mended.
    grid->InplaceEditor()->Widget()->setFocus();
    settleInput();
    ASSERT_TRUE(key("ctrl+a"));
    ASSERT_TRUE(type(QStringLiteral("gut")));
    ASSERT_TRUE(key("Return"));
    EXPECT_EQ(grid->Cells(1, 1), "gut");
}

// The date and time editors with typed values the validation refuses: Return and a click on
// another cell keep the cell's value and the editor with the typed one; a value then typed over
// it is stored.
TEST_F(DesktopGroupEditInner, DateAndTimeEditorsKeepARefusedValue)
{
    grid->OnCellValidate = [](QObject*, int, int, QString& v, bool& valid) {
        valid = v != "31.12.2024" && v != "11:11:11";
    };
    struct Case {
        TEditorType kind;
        const char* start;
        const char* refused;
        const char* good;
    };
    for (const Case& c : {Case{edDateEdit, "01.01.2024", "31.12.2024", "02.01.2024"},
                          Case{edTimeEdit, "10:00:00", "11:11:11", "12:30:00"}}) {
        for (const bool byClick : {false, true}) {
            SCOPED_TRACE(std::string(c.refused) + (byClick ? ", a click on a cell" : ", Return"));
            select(QString::fromLatin1(c.start), c.kind);
            ASSERT_TRUE(key("F2"));
            ASSERT_TRUE(key("ctrl+a"));
            ASSERT_TRUE(type(QString::fromLatin1(c.refused)));
            ASSERT_EQ(editorText(), QString::fromLatin1(c.refused));
            if (byClick)
                ASSERT_TRUE(click(global(3, 4)));
            else
                ASSERT_TRUE(key("Return"));
            saveScreen(QStringLiteral("refused-date-%1-%2.png").arg(int(c.kind)).arg(int(byClick)));
            EXPECT_EQ(grid->Cells(1, 1), QString::fromLatin1(c.start));
            EXPECT_EQ(editorText(), QString::fromLatin1(c.refused));
            EXPECT_EQ(grid->Col(), 1);
            EXPECT_EQ(grid->Row(), 1);
            ASSERT_TRUE(key("ctrl+a"));
            ASSERT_TRUE(type(QString::fromLatin1(c.good)));
            ASSERT_TRUE(key("Return"));
            EXPECT_EQ(grid->Cells(1, 1), QString::fromLatin1(c.good));
        }
    }
}

// The application hides the grid while the default editor holds a typed value: the value is
// validated as on any other way of leaving. A refused one leaves the cell as it was and is in the
// editor again once the grid shows; an accepted one is stored.
TEST_F(DesktopGroupEditInner, HidingTheGridDuringAnEditValidatesTheValue)
{
    int validations = 0;
    grid->OnCellValidate = [&validations](QObject*, int, int, QString& v, bool& valid) {
        ++validations;
        valid = v != "schlecht" && v != "7";
    };
    struct Case {
        TEditorType kind;
        const char* start;
        const char* typed;
        bool refused;
    };
    for (const Case& c : {Case{edNormal, "alt", "schlecht", true}, Case{edPassword, "alt", "schlecht", true},
                          Case{edNumeric, "5", "7", true}, Case{edFloat, "5", "7", true},
                          Case{edNormal, "alt", "gut", false}}) {
        SCOPED_TRACE(std::to_string(int(c.kind)) + " " + c.typed);
        select(QString::fromLatin1(c.start), c.kind);
        ASSERT_TRUE(key("F2"));
        ASSERT_TRUE(key("ctrl+a"));
        ASSERT_TRUE(type(QString::fromLatin1(c.typed)));
        validations = 0;
        grid->hide();
        EXPECT_TRUE(waitFor([&] { return validations > 0; })) << "hiding the grid did not validate the edit";
        // A moment more shows that it validated only once (a check that nothing more happens).
        runFor(200);
        EXPECT_EQ(validations, 1);
        EXPECT_EQ(grid->Cells(1, 1), QString::fromLatin1(c.refused ? c.start : c.typed));
        grid->show();
        settleInput();
        if (c.refused) {
            EXPECT_EQ(editorText(), QString::fromLatin1(c.typed));
            EXPECT_EQ(grid->Cells(1, 1), QString::fromLatin1(c.start));
        }
        grid->setFocus();
        if (grid->InplaceEditor())
            grid->InplaceEditor()->Widget()->setFocus();
        settleInput();
        ASSERT_TRUE(key("Escape"));
    }
}

// Grouped by Gruppe, row moving on: rows dragged with the pointer by their fixed cell. A drag that
// takes a group's header row or carries a row into another group is refused, as MoveRowData
// refuses it; a row dragged within its own group moves.
TEST_F(DesktopGroupEditInner, RowDragsKeepEveryRowInItsGroup)
{
    const QStringList head = {"", "Name", "Gruppe", "Wert"};
    const QStringList names = {"Meier", "Schulz", "Krause", "Ötzel"};
    const QStringList groups = {"A", "A", "B", "B"};
    grid->SetColCount(4);
    grid->SetRowCount(5);
    for (int c = 0; c < 4; ++c)
        grid->SetCells(c, 0, head[c]);
    for (int i = 0; i < 4; ++i) {
        grid->SetCells(1, i + 1, names[i]);
        grid->SetCells(2, i + 1, groups[i]);
        grid->SetCells(3, i + 1, num(10 * (i + 1)));
    }
    grid->SortSettings()->AutoSortForGrouping = false;
    grid->Group(2);   // rows: header, A, Meier, Schulz, B, Krause, Ötzel
    grid->SetGridOptions(grid->GridOptions() | tk::goRowMoving);
    grid->SetFixedCols(2);
    ASSERT_TRUE(grid->IsNodeRow(1) && grid->IsNodeRow(4));
    settleInput();
    const auto names1 = [&] { return grid->Cols(1).join('|'); };
    const QString before = names1();

    // Pressed on the row's fixed Name cell (column 0 holds the tree, it starts no drag), moved in
    // steps, released on the target row.
    const auto drag = [&](int from, int to) {
        const auto at = [&](int r) { return grid->viewport()->mapToGlobal(grid->CellRect(1, r).center()); };
        const QPoint a = at(from), b = at(to);
        runFor(QApplication::doubleClickInterval() + 100);  // no double click: a gap, not a wait for a result
        if (!pointerTo(a) || !xdo({"mousedown", "1"}))
            return false;
        // (The press reaches the window when the server and this process get to it: on a busy
        // machine that can be after the first look.)
        if (!waitFor([&] { return grid->GridState() == tk::gsRowMoving; }, 30000)) {
            ADD_FAILURE() << "the press on row " << from << " started no row drag";
            return false;
        }
        for (int i = 1; i <= 10; ++i) {
            const QPoint p = a + (b - a) * i / 10;
            if (!xdo({"mousemove", num(p.x()), num(p.y())}))
                return false;
            settleInput();
        }
        const bool up = xdo({"mouseup", "1"});
        // The rows are compared once the release has ended the drag, not before it arrived.
        return up && waitFor([&] { return grid->GridState() != tk::gsRowMoving; }, 30000);
    };
    struct Case {
        const char* what;
        int from, to;
    };
    for (const Case& c : {Case{"a data row into the other group", 2, 6}, Case{"a header row onto a data row", 4, 2},
                          Case{"a data row onto a header row", 5, 1}, Case{"a header row to the end", 1, 6}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(drag(c.from, c.to));
        EXPECT_EQ(names1(), before);
        EXPECT_EQ(grid->NodeCount(), 2);
    }
    // Within its group the row moves: the drag is the pointer's, not a stuck button.
    ASSERT_TRUE(drag(5, 6));
    ASSERT_TRUE(waitFor([&] { return grid->Cells(1, 6) == "Krause"; }, 30000)) << names1().toStdString();
    saveScreen(QStringLiteral("group-row-drag.png"));

    grid->UnGroup();
    QStringList rows;
    for (int r = 0; r < grid->RowCount(); ++r)
        rows << grid->Rows(r).join('|');
    EXPECT_EQ(rows, QStringList({"|Name|Gruppe|Wert", "|Meier|A|10", "|Schulz|A|20", "|Ötzel|B|40", "|Krause|B|30"}));
}
