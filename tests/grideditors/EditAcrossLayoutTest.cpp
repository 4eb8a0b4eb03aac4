// An edit open while the program changes the columns or the grouping: the typed text stays in
// the edited record's cell (or goes with the cell), and Return afterwards writes into no other
// cell. The text is typed with real keys into the shown editor.
#include "Fixture.h"

#include <QLineEdit>
#include <functional>
#include <set>

using namespace gridedit;

namespace {

void settleLayout()
{
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QTest::qWait(5);
    }
}

void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::keyClick(QApplication::focusWidget(), key, mods);
    settleLayout();
}

class EditAcrossLayout : public GridEditFixture {
public:
    // A new grid (no column order or grouping left from a case before) with the columns: the
    // node column, ID, Name, Info, Gruppe; four records.
    void fill()
    {
        delete grid;
        grid = new TestGrid;
        grid->setParent(&window);
        grid->setGeometry(0, 0, 500, 300);
        grid->SetGridOptions(grid->GridOptions() | tk::goEditing);
        grid->OnGetEditorType = [this](QObject*, int col, int row, TEditorType& kind) {
            auto it = kinds.find({col, row});
            if (it != kinds.end())
                kind = it->second;
        };
        grid->show();
        grid->setFocus();
        settleLayout();
        grid->SortSettings()->AutoSortForGrouping = false;
        grid->SetColCount(5);
        grid->SetRowCount(5);
        const QStringList head = {"", "ID", "Name", "Info", "Gruppe"}, group = {"A", "A", "B", "B"};
        for (int c = 0; c < 5; ++c)
            grid->SetCells(c, 0, head[c]);
        for (int i = 0; i < 4; ++i) {
            grid->SetCells(1, i + 1, QStringLiteral("id%1").arg(i + 1));
            grid->SetCells(2, i + 1, QStringLiteral("n%1").arg(i + 1));
            grid->SetCells(3, i + 1, QStringLiteral("i%1").arg(i + 1));
            grid->SetCells(4, i + 1, group[i]);
        }
    }
    // The displayed place of a record's cell, by the column's title and the record's ID.
    QPoint cellOf(const QString& id, const QString& title)
    {
        int idCol = -1, col = -1;
        for (int c = 0; c < grid->ColCount(); ++c) {
            if (grid->Cells(c, 0) == "ID")
                idCol = c;
            if (grid->Cells(c, 0) == title)
                col = c;
        }
        for (int r = 1; idCol >= 0 && col >= 0 && r < grid->RowCount(); ++r)
            if (grid->Cells(idCol, r) == id)
                return {col, r};
        return {-1, -1};
    }
    // Every record's texts by its ID and column title, after the grouping is undone.
    std::map<QString, std::map<QString, QString>> records()
    {
        grid->UnGroup();
        std::map<QString, std::map<QString, QString>> out;
        for (int r = 1; r < grid->RowCount(); ++r) {
            std::map<QString, QString> texts;
            for (int c = 1; c < grid->ColCount(); ++c)
                if (!grid->Cells(c, 0).isEmpty())   // (a column inserted has no title)
                    texts[grid->Cells(c, 0)] = grid->Cells(c, r);
            out[texts["ID"]] = texts;
        }
        return out;
    }
    // Opens the editor on Huber's name (record id2) with F2 and types "NEU" over it.
    void typeIntoHubersName()
    {
        const QPoint at = cellOf("id2", "Name");
        ASSERT_GE(at.x(), 0);
        grid->FocusCell(at.x(), at.y(), true);
        grid->setFocus();
        settleLayout();
        press(Qt::Key_F2);
        press(Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), "NEU");
        settleLayout();
    }
};

struct Case {
    const char* what;
    std::function<void(TZedEzeravIvur&)> before;   // done before the edit starts
    std::function<void(TZedEzeravIvur&)> change;   // done while the editor is open
    bool nameKept;                                  // whether the Name column is still there
};

} // namespace

TEST_F(EditAcrossLayout, ReturnAfterAChangeWritesOnlyIntoTheEditedRecord)
{
    auto none = [](TZedEzeravIvur&) {};
    auto group = [](TZedEzeravIvur& g) { g.Group(4); };
    const std::vector<Case> cases = {
        {"nothing", none, none, true},
        {"the edited column removed", none, [](TZedEzeravIvur& g) { g.RemoveCols(2, 1); }, false},
        {"a column right of it removed", none, [](TZedEzeravIvur& g) { g.RemoveCols(3, 1); }, true},
        {"a column inserted before it", none, [](TZedEzeravIvur& g) { g.InsertCols(1, 1); }, true},
        {"a column inserted at 0", none, [](TZedEzeravIvur& g) { g.InsertCols(0, 1); }, true},
        {"the edited column moved right", none, [](TZedEzeravIvur& g) { g.MoveColumnData(2, 4); }, true},
        {"a column moved before it", none, [](TZedEzeravIvur& g) { g.MoveColumnData(4, 1); }, true},
        {"the column count cut to it", none, [](TZedEzeravIvur& g) { g.SetColCount(3); }, true},
        {"the column count cut before it", none, [](TZedEzeravIvur& g) { g.SetColCount(2); }, false},
        {"the edited column made fixed", none, [](TZedEzeravIvur& g) { g.SetFixedCols(3); }, true},
        {"the edited row made fixed", none, [](TZedEzeravIvur& g) { g.SetFixedRows(3); }, true},
        {"grouped and ungrouped", none, [](TZedEzeravIvur& g) { g.Group(4); g.UnGroup(); }, true},
        {"grouped by the edited column", none, [](TZedEzeravIvur& g) { g.Group(2); }, true},
        {"grouped by another column", none, [](TZedEzeravIvur& g) { g.Group(3); }, true},
        {"edited while grouped, ungrouped", group, [](TZedEzeravIvur& g) { g.UnGroup(); }, true},
        {"edited while grouped, sub-grouped", group, [](TZedEzeravIvur& g) { g.SubGroup(3); }, true},
        {"edited while grouped, contracted", group, [](TZedEzeravIvur& g) { g.ContractAll(); }, true},
        {"edited while grouped, its group contracted", group, [](TZedEzeravIvur& g) { g.ContractNode(1); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fill();
        c.before(*grid);
        const auto before = records();
        c.before(*grid);
        typeIntoHubersName();
        ASSERT_TRUE(grid->EditorVisible());
        c.change(*grid);
        settleLayout();
        press(Qt::Key_Return);
        // What stays of every record: its texts in the columns still there, the typed name.
        grid->UnGroup();
        std::set<QString> titles;
        for (int c = 1; c < grid->ColCount(); ++c)
            titles.insert(grid->Cells(c, 0));
        EXPECT_EQ(titles.count("Name") > 0, c.nameKept);
        auto expected = before;
        for (auto& [id, texts] : expected) {
            std::erase_if(texts, [&titles](const auto& t) { return !titles.count(t.first); });
            if (id == "id2" && texts.count("Name"))
                texts["Name"] = "NEU";
        }
        EXPECT_EQ(records(), expected);
    }
}

TEST_F(EditAcrossLayout, ARefusedTextIsNotStoredAndTheEditorCloses)
{
    for (bool move : {true, false}) {
        SCOPED_TRACE(move ? "a column moved" : "grouped");
        fill();
        grid->OnCellValidate = [](QObject*, int, int, QString& value, bool& valid) { valid = value != "NEU"; };
        typeIntoHubersName();
        if (move)
            grid->MoveColumnData(2, 4);
        else
            grid->Group(4);
        settleLayout();
        EXPECT_FALSE(grid->EditorVisible());
        EXPECT_FALSE(grid->EditorMode());
        press(Qt::Key_Return);
        grid->UnGroup();
        const QPoint at = cellOf("id2", "Name");
        EXPECT_EQ(grid->Cells(at.x(), at.y()), "n2");
        const QPoint info = cellOf("id2", "Info");
        EXPECT_EQ(grid->Cells(info.x(), info.y()), "i2");
    }
}

TEST_F(EditAcrossLayout, AControlsValueIsStoredInItsOwnCell)
{
    fill();
    kinds[{3, 2}] = edEditBtn;   // Huber's Info
    grid->FocusCell(3, 2, true);
    grid->setFocus();
    settleLayout();
    press(Qt::Key_F2);
    ASSERT_TRUE(grid->ShownEditorControl());
    press(Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), "NEU");
    settleLayout();
    grid->MoveColumnData(3, 1);
    settleLayout();
    press(Qt::Key_Return);
    EXPECT_EQ(cellOf("id2", "Info"), QPoint(1, 2));
    EXPECT_EQ(grid->Cells(1, 2), "NEU");
    EXPECT_EQ(grid->Cells(2, 2), "id2");
    EXPECT_EQ(grid->Cells(3, 2), "n2");
    EXPECT_EQ(grid->Cells(4, 2), "A");
}

namespace {

struct RowCase {
    const char* what;
    std::function<void(TZedEzeravIvur&)> before;   // done before the edit starts
    std::function<void(TZedEzeravIvur&)> change;   // done while the editor is open
    std::vector<QString> gone;                      // the records the change removes
    bool blankRow;                                  // whether it inserts one empty record
};

void filterOn(TZedEzeravIvur& g, const QString& condition)
{
    g.Filter().Clear();
    auto& f = g.Filter().Add();
    f.Column = 1;
    f.Condition = condition;
    g.SetFilterActive(true);
}

void sortIdsDescending(TZedEzeravIvur& g)
{
    g.SortSettings()->Column = 1;
    g.SortSettings()->Direction = sdDescending;
    g.SortByColumn();
}

} // namespace

// A call that changes which record stands at the edited row, with the default editor or a control
// open on id2's Info ("7" typed): the value goes into id2 or, when its row goes, nowhere; leaving
// afterwards (Return or a click on another cell) writes into no other record.
TEST_F(EditAcrossLayout, ARowCallWritesOnlyIntoTheEditedRecord)
{
    auto none = [](TZedEzeravIvur&) {};
    const std::vector<RowCase> cases = {
        {"nothing", none, none, {}, false},
        {"a row inserted above it", none, [](TZedEzeravIvur& g) { g.InsertRows(1, 1); }, {}, true},
        {"a row inserted at it", none, [](TZedEzeravIvur& g) { g.InsertRows(2, 1); }, {}, true},
        {"a row inserted below it", none, [](TZedEzeravIvur& g) { g.InsertRows(4, 1); }, {}, true},
        {"a row inserted by its real index", none, [](TZedEzeravIvur& g) { g.InsertRowReal(1); }, {}, true},
        {"it exchanged", none, [](TZedEzeravIvur& g) { g.SwapRows(2, 4); }, {}, false},
        {"it moved down", none, [](TZedEzeravIvur& g) { g.MoveRowData(2, 4); }, {}, false},
        {"a row moved above it", none, [](TZedEzeravIvur& g) { g.MoveRowData(4, 1); }, {}, false},
        {"sorted", none, sortIdsDescending, {}, false},
        {"the row order restored", sortIdsDescending, [](TZedEzeravIvur& g) { g.RestoreRowOrder(); }, {}, false},
        {"it hidden", none, [](TZedEzeravIvur& g) { g.HideRows(2, 2); }, {}, false},
        {"a row above it hidden", none, [](TZedEzeravIvur& g) { g.HideRows(1, 1); }, {}, false},
        {"a row above it shown again", [](TZedEzeravIvur& g) { g.HideRows(1, 1); },
         [](TZedEzeravIvur& g) { g.UnHideRowsAll(); }, {}, false},
        {"filtered to another record", none, [](TZedEzeravIvur& g) { filterOn(g, "id4"); }, {}, false},
        {"filtered, a row above it left out", none, [](TZedEzeravIvur& g) { filterOn(g, "!id1"); }, {}, false},
        {"the filter switched off", [](TZedEzeravIvur& g) { filterOn(g, "!id1"); },
         [](TZedEzeravIvur& g) { g.SetFilterActive(false); }, {}, false},
        {"the row count cut below it", none, [](TZedEzeravIvur& g) { g.SetRowCount(3); }, {"id3", "id4"}, false},
        {"the row count cut to its row", none, [](TZedEzeravIvur& g) { g.SetRowCount(2); },
         {"id2", "id3", "id4"}, false},
        {"a row above it removed", none, [](TZedEzeravIvur& g) { g.RemoveRows(1, 1); }, {"id1"}, false},
        {"it removed", none, [](TZedEzeravIvur& g) { g.RemoveRows(2, 1); }, {"id2"}, false},
        {"it removed with its neighbour", none, [](TZedEzeravIvur& g) { g.RemoveRowsShifted(1, 2); },
         {"id1", "id2"}, false},
        {"edited while grouped, its group sorted", [](TZedEzeravIvur& g) { g.Group(4); }, sortIdsDescending,
         {}, false},
    };
    struct Kind {
        const char* name;
        TEditorType kind;
        bool byReturn;   // a memo takes Return as a new line: it is left with a click only
    };
    const std::vector<Kind> editorKinds = {
        {"default", edNormal, true},          {"spin", edSpinEdit, true},
        {"float spin", edFloatSpinEdit, true}, {"combo", edComboEdit, true},
        {"button", edEditBtn, true},          {"number button", edNumericEditBtn, true},
        {"uni combo", edUniComboEdit, true},  {"memo", edUniMemo, false},
    };
    for (const Kind& k : editorKinds) {
        for (bool byReturn : {true, false}) {
            if (byReturn && !k.byReturn)
                continue;
            QString stored;   // what the kind stores of "7" when nothing changes
            for (const RowCase& c : cases) {
                SCOPED_TRACE(QStringLiteral("%1, %2, %3")
                                 .arg(k.name, byReturn ? "Return" : "a click", c.what)
                                 .toStdString());
                fill();
                for (int r = 1; r <= 4; ++r)
                    grid->SetCells(3, r, QString::number(r));
                const auto before = records();
                c.before(*grid);
                const QPoint at = cellOf("id2", "Info");
                ASSERT_GE(at.x(), 0);
                kinds[{at.x(), at.y()}] = k.kind;
                grid->FocusCell(at.x(), at.y(), true);
                grid->setFocus();
                settleLayout();
                press(Qt::Key_F2);
                ASSERT_TRUE(k.kind == edNormal ? grid->EditorVisible() : grid->ShownEditorControl() != nullptr);
                press(Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(QApplication::focusWidget(), "7");
                settleLayout();
                c.change(*grid);
                settleLayout();
                if (byReturn) {
                    press(Qt::Key_Return);
                } else {
                    // A click on the Name cell of the first row, whichever record stands there.
                    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                                      grid->CellRect(2, 1).center());
                    settleLayout();
                }
                grid->SetFilterActive(false);
                grid->UnHideRowsAll();
                auto after = records();
                if (c.what == std::string("nothing")) {
                    stored = after["id2"]["Info"];
                    ASSERT_NE(stored, "2");
                }
                auto expected = before;
                for (const QString& id : c.gone)
                    expected.erase(id);
                if (expected.count("id2"))
                    expected["id2"]["Info"] = stored;
                if (c.blankRow)
                    expected[""] = {{"ID", ""}, {"Name", ""}, {"Info", ""}, {"Gruppe", ""}};
                EXPECT_EQ(after, expected);
                kinds.clear();
            }
        }
    }
}

// A merge made by the program while an editor is open on id2's Info ("7" typed): the edit ends
// first into id2's own cell, and leaving afterwards (Return or a click on another cell) writes into
// no other record, though the range now lays another cell over the edited one.
TEST_F(EditAcrossLayout, AMergeWritesOnlyIntoTheEditedRecord)
{
    struct MergeCase {
        const char* what;
        std::function<void(TZedEzeravIvur&)> before;   // done before the edit starts
        std::function<void(TZedEzeravIvur&)> change;   // done while the editor is open
        std::map<QString, QString> programInfo;         // Info texts the program itself writes
    };
    auto none = [](TZedEzeravIvur&) {};
    // Info: id1 "x", id2 "x", id3 "y", id4 "z".
    const std::vector<MergeCase> cases = {
        {"merged with the row above", none, [](TZedEzeravIvur& g) { g.MergeCells(3, 1, 1, 2); }, {}},
        {"merged with its Name", none, [](TZedEzeravIvur& g) { g.MergeCells(2, 2, 2, 1); }, {}},
        {"a block over it", none, [](TZedEzeravIvur& g) { g.MergeCells(1, 1, 4, 3); }, {}},
        {"equal runs merged", none, [](TZedEzeravIvur& g) { g.MergeEqualRuns(3, true); }, {}},
        {"its column made a merged one", none, [](TZedEzeravIvur& g) { g.AutoMergeColumns().Add(3); }, {}},
        {"merged again after the program wrote", [](TZedEzeravIvur& g) {
             g.SetCells(3, 2, "y");
             g.SetCells(3, 3, "y");
             g.AutoMergeColumns().Add(3);   // id2 and id3 merged, id2 the base
         },
         [](TZedEzeravIvur& g) {
             g.SetCells(3, 1, "y");
             g.ReMergeColumns();
         },
         {{"id1", "y"}, {"id3", "y"}}},
        {"its range split", [](TZedEzeravIvur& g) { g.MergeCells(3, 2, 1, 2); },
         [](TZedEzeravIvur& g) { g.SplitCells(3, 2); }, {}},
        {"its column unmerged", [](TZedEzeravIvur& g) { g.MergeCells(3, 2, 1, 2); },
         [](TZedEzeravIvur& g) { g.UnmergeColumn(3); }, {}},
    };
    struct Kind {
        const char* name;
        TEditorType kind;
    };
    const std::vector<Kind> editorKinds = {
        {"default", edNormal},          {"spin", edSpinEdit},          {"float spin", edFloatSpinEdit},
        {"combo", edComboEdit},         {"button", edEditBtn},         {"number button", edNumericEditBtn},
        {"float button", edFloatEditBtn}, {"unit button", edUnitEditBtn}, {"Unicode edit", edUniEdit},
        {"Unicode button", edUniEditBtn}, {"Unicode combo", edUniComboEdit}, {"Unicode memo", edUniMemo},
    };
    for (const Kind& k : editorKinds) {
        for (bool byReturn : {true, false}) {
            if (byReturn && k.kind == edUniMemo)
                continue;   // Return breaks the memo's line
            for (const MergeCase& c : cases) {
                SCOPED_TRACE(QStringLiteral("%1, %2, %3")
                                 .arg(k.name, byReturn ? "Return" : "a click", c.what)
                                 .toStdString());
                fill();
                const QStringList info = {"x", "x", "y", "z"};
                for (int r = 1; r <= 4; ++r)
                    grid->SetCells(3, r, info[r - 1]);
                auto expected = records();
                c.before(*grid);
                kinds[{3, 2}] = k.kind;
                grid->FocusCell(3, 2, true);
                grid->setFocus();
                settleLayout();
                ASSERT_EQ(QPoint(grid->Col(), grid->Row()), QPoint(3, 2));
                press(Qt::Key_F2);
                ASSERT_TRUE(k.kind == edNormal ? grid->EditorVisible() : grid->ShownEditorControl() != nullptr);
                press(Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(QApplication::focusWidget(), "7");
                settleLayout();
                c.change(*grid);
                settleLayout();
                if (byReturn) {
                    press(Qt::Key_Return);
                } else {
                    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                                      grid->CellRect(1, 4).center());
                    settleLayout();
                }
                auto after = records();
                // The kinds store "7" in their own forms (a float spin "7,00", a wide text packed,
                // the unit button keeps the unit the text had: "x" or "y").
                const QString stored = after["id2"]["Info"];
                const std::set<QString> forms = {"7", "7,0", "7,00", PackWideCell(u"7"), "7x", "7y"};
                EXPECT_TRUE(forms.count(stored)) << stored.toStdString();
                for (const auto& [id, text] : c.programInfo)
                    expected[id]["Info"] = text;
                expected["id2"]["Info"] = stored;
                EXPECT_EQ(after, expected);
                kinds.clear();
            }
        }
    }
}

// Marked rows go one by one; the edit open on one of them ends once, as for one removal: its
// record going with the marked rows (marked itself or under a marked node row) takes the typed
// text along unstored and unrecorded, whichever marked row goes first; a record that stays gets
// it and the change is recorded once, at its row.
TEST_F(EditAcrossLayout, MarkedRowsRemovedStoreTheEditOnlyIntoARecordThatStays)
{
    struct MarkedCase {
        const char* what;
        bool grouped;
        QString edited;             // the record whose Name is typed into
        std::vector<QString> marks; // records by ID, a group's node row by its value
        std::vector<QString> gone;
        bool stored;
    };
    const std::vector<MarkedCase> cases = {
        {"it marked after another row", false, "id2", {"id1", "id2"}, {"id1", "id2"}, false},
        {"it marked before another row", false, "id2", {"id2", "id3"}, {"id2", "id3"}, false},
        {"it marked alone", false, "id2", {"id2"}, {"id2"}, false},
        {"rows around it marked", false, "id2", {"id1", "id3"}, {"id1", "id3"}, true},
        {"a row above it marked", false, "id3", {"id1"}, {"id1"}, true},
        {"its group's node row marked after a row of another group", true, "id3", {"id1", "B"},
         {"id1", "id3", "id4"}, false},
        {"another group's node row marked", true, "id1", {"B"}, {"id3", "id4"}, true},
    };
    for (const MarkedCase& c : cases) {
        SCOPED_TRACE(c.what);
        fill();
        TZodUvuzUndoRedo recorder;
        grid->SetUndoRedo(&recorder);
        const auto before = records();
        if (c.grouped)
            grid->Group(4);
        const QPoint at = cellOf(c.edited, "Name");
        ASSERT_GE(at.x(), 0);
        grid->FocusCell(at.x(), at.y(), true);
        grid->setFocus();
        settleLayout();
        press(Qt::Key_F2);
        press(Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), "NEU");
        settleLayout();
        ASSERT_TRUE(grid->EditorVisible());

        grid->MouseActions()->SetDisjunctRowSelect(true);
        for (const QString& mark : c.marks) {
            int row = -1;
            for (int r = 1; r < grid->RowCount() && row < 0; ++r)
                if (grid->Cells(1, r) == mark)   // the ID, or a node row's group value
                    row = r;
            ASSERT_GE(row, 0) << mark.toStdString();
            grid->SetRowSelected(row, true);
        }
        grid->RemoveMarkedRows();
        settleLayout();
        EXPECT_FALSE(grid->EditorVisible());
        EXPECT_EQ(recorder.Items().size(), c.stored ? 1u : 0u);
        if (c.stored && recorder.Items().size() == 1) {   // at the row the record stood at while edited
            EXPECT_EQ(recorder.Items()[0].Value, "NEU");
            EXPECT_EQ(recorder.Items()[0].Row, at.y());
        }
        press(Qt::Key_Return);   // writes into no cell
        grid->SetUndoRedo(nullptr);
        auto expected = before;
        for (const QString& id : c.gone)
            expected.erase(id);
        if (c.stored)
            expected[c.edited]["Name"] = "NEU";
        EXPECT_EQ(records(), expected);
    }
}
