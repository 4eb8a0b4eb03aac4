// The grid over lookup fields and dataset fields, the input method per column, the column
// expansion event and the flat scroll bar look, driven with keys and the mouse.
#include "recipients/datagrid/XDBGridEdit.h"
#include "tests/datagrid/GridFixture.h"
#include <QCursor>
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QScrollBar>
#include <gtest/gtest.h>

using namespace xdb;

namespace {

// Lists and their members in a database file; the members' grid has a lookup field for the
// list's name, the lists' grid a dataset field with each list's members.
struct ListsAndMembers {
    // Declared first so the database file's directory is created before the connection opens it
    // and removed only after every later member is destroyed, since members are destroyed in
    // reverse order of declaration.
    qlytest::TempDir dir;
    db::Connection conn;
    db::TExtADODataSet lists;
    db::TExtADODataSet members;
    db::TDataSource source;
    // Declared last and so destroyed first: the grid is gone before the data source and datasets
    // it was given.
    std::unique_ptr<TXDBGrid> grid;

    // With showLists the grid shows the lists with a dataset field of their members; otherwise it
    // shows the members with a lookup field that turns ListID into the list's Name. Both datasets
    // are opened in either mode.
    explicit ListsAndMembers(bool showLists)
    {
        conn.Open(dir.file("qly.db"), db::OpenMode::CreateIfMissing);
        conn.Execute("CREATE TABLE \"Lists\" (\"_ID\" INTEGER PRIMARY KEY AUTOINCREMENT, \"Name\" TEXT(255))");
        conn.Execute("CREATE TABLE \"Members\" (\"_ID\" INTEGER PRIMARY KEY AUTOINCREMENT, \"ListID\" INTEGER, "
                     "\"Email\" TEXT(255))");
        // In the fresh tables AUTOINCREMENT gives Kunden _ID 1, Presse 2 and Leer 3. So Kunden has
        // members 1 and 3, Presse has member 2, and Leer has none; the tests below count on this.
        conn.Execute("INSERT INTO \"Lists\" (\"Name\") VALUES ('Kunden'), ('Presse'), ('Leer')");
        conn.Execute("INSERT INTO \"Members\" (\"ListID\", \"Email\") VALUES (1, 'a@x.de'), (2, 'b@x.de'), (1, 'c@x.de')");
        lists.SetConnection(&conn);
        lists.SetCommandText("SELECT * FROM Lists");
        members.SetConnection(&conn);
        members.SetCommandText("SELECT * FROM Members");
        if (showLists) {
            lists.AddNestedField("Mitglieder", "SELECT Email FROM Members WHERE ListID = :_ID ORDER BY Email");
            source.SetDataSet(&lists);
        } else {
            // The lookup matches the members' ListID against the lists' _ID and shows that list's
            // Name as "Liste".
            members.AddLookupField("Liste", db::ftWideString, 255, "ListID", &lists, "_ID", "Name");
            source.SetDataSet(&members);
        }
        lists.Open();
        members.Open();
        grid = std::make_unique<TXDBGrid>();
        grid->resize(520, 300);
        grid->SetDataSource(&source);
        // Showing the grid and processing events lays it out, so cell rectangles and key clicks
        // act on a painted grid.
        grid->show();
        QApplication::processEvents();
    }
    // Selects the field's column and presses F2 to open the in-place editor. Returns nullptr if
    // the editor is not a TXDBGridInplaceEdit, which is why callers assert on the result.
    TXDBGridInplaceEdit* Edit(const QString& field)
    {
        grid->SetSelectedIndex(grid->ColumnByFieldName(field)->Index());
        QTest::keyClick(grid.get(), Qt::Key_F2);
        return qobject_cast<TXDBGridInplaceEdit*>(grid->InplaceEditor());
    }
    // Reads the database rather than the dataset, so it sees a value only after the record has
    // been posted.
    int StoredListId(int memberId)
    {
        return conn.Scalar("SELECT ListID FROM Members WHERE _ID = ?", {memberId}).toInt();
    }
};

// Returns the item texts in list order.
QStringList Texts(QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

} // namespace

TEST(GridLookupList, ChoosingAListEntrySetsTheKeyField)
{
    ListsAndMembers t(false);
    // The first member has ListID 1, so its lookup shows Kunden.
    EXPECT_EQ(t.grid->ColumnByFieldName("Liste")->Field()->AsString(), "Kunden");
    TXDBGridInplaceEdit* e = t.Edit("Liste");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->UsesLookupList());
    EXPECT_EQ(e->EditStyle(), esPickList);
    // The first F2 opened the editor; this second F2, sent to the editor, drops down the lookup
    // list.
    QTest::keyClick(e, Qt::Key_F2);
    ASSERT_TRUE(e->ListVisible());
    TXPopupDataList* list = e->LookupList();
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(Texts(list), QStringList({"Kunden", "Presse", "Leer"}));
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->currentItem()->text(), "Kunden") << "the record's own entry is selected";
    // Down moves from Kunden to Presse and Return takes it, so ListID becomes Presse's _ID, 2.
    QTest::keyClick(e, Qt::Key_Down);
    QTest::keyClick(e, Qt::Key_Return);
    EXPECT_FALSE(e->ListVisible());
    EXPECT_EQ(t.members.FieldByName("ListID")->AsInteger(), 2);
    EXPECT_EQ(e->text(), "Presse");
    EXPECT_EQ(t.lists.RecNo(), 1) << "the lookup dataset stays where it was";
    // Leaving the row posts the edit, which is why the stored value is checked only after this.
    QTest::keyClick(t.grid.get(), Qt::Key_Down); // posts
    EXPECT_EQ(t.StoredListId(1), 2);

    // A click on an entry takes it.
    QTest::keyClick(t.grid.get(), Qt::Key_Up);
    e = t.Edit("Liste");
    // Alt+Down is a second way to open the list.
    QTest::keyClick(e, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(e->ListVisible());
    // Item 2 is Leer, whose _ID is 3.
    const QRect third = list->visualItemRect(list->item(2));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, third.center());
    EXPECT_FALSE(e->ListVisible());
    EXPECT_EQ(t.members.FieldByName("ListID")->AsInteger(), 3);
    EXPECT_EQ(t.members.FieldByName("Liste")->AsString(), "Leer");

    // Keypad plus and minus step through the lookup records, wrapping at the ends.
    t.grid->ColumnByFieldName("Liste")->SetListOptions(loSelectNextValue | loAllowClearValue);
    // The editor is invalidated so it picks up the new list options.
    t.grid->InvalidateEditor();
    // The record is on Leer, the last entry. Keypad plus wraps forward to Kunden, and minus wraps
    // back from Kunden to Leer.
    QTest::keyClick(e, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(t.members.FieldByName("Liste")->AsString(), "Kunden");
    QTest::keyClick(e, Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(t.members.FieldByName("Liste")->AsString(), "Leer");
    // Delete on the whole text clears the key.
    e->selectAll();
    // With loAllowClearValue set, deleting the whole text sets the key field to null.
    QTest::keyClick(e, Qt::Key_Delete);
    EXPECT_TRUE(t.members.FieldByName("ListID")->IsNull());
}

TEST(GridLookupList, ReadOnlyKeyFieldGivesAPlainCell)
{
    ListsAndMembers t(false);
    // A read-only key field turns the lookup column into a plain cell editor with no list.
    t.members.FieldByName("ListID")->SetReadOnly(true);
    TXDBGridInplaceEdit* e = t.Edit("Liste");
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(e->UsesLookupList());
    EXPECT_EQ(e->EditStyle(), esSimple);
}

TEST(GridNestedDataSet, EllipsisOpensAFloatingGridThatFollowsTheRecord)
{
    ListsAndMembers t(true);
    TXColumn* column = t.grid->ColumnByFieldName("Mitglieder");
    // A dataset field gets an ellipsis button instead of a text editor.
    EXPECT_EQ(column->Field()->DataType(), db::ftDataSet);
    TXDBGridInplaceEdit* e = t.Edit("Mitglieder");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->EditStyle(), esEllipsis);
    // Clicking the button opens the members in a grid of their own, in a separate dockable window.
    QTest::mouseClick(e, Qt::LeftButton, {}, e->ButtonRect().center());
    ASSERT_EQ(t.grid->NestedGrids().size(), 1);
    TXCustomDBGrid* nested = t.grid->NestedGrids()[0];
    QWidget* window = nested->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_NE(window, t.grid->window());
    EXPECT_EQ(nested->DragKind(), dkDock);
    db::TDataSet* rows = nested->DataLink()->DataSet();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->RecordCount(), 2);
    EXPECT_EQ(rows->FieldByName("Email")->AsString(), "a@x.de");
    EXPECT_GE(window->height(), 100);

    // The same field again shows the same grid; the next list shows its own members.
    QTest::mouseClick(e, Qt::LeftButton, {}, e->ButtonRect().center());
    EXPECT_EQ(t.grid->NestedGrids().size(), 1);
    QTest::keyClick(t.grid.get(), Qt::Key_Escape);
    QTest::keyClick(t.grid.get(), Qt::Key_Down);
    EXPECT_EQ(rows->RecordCount(), 1);
    EXPECT_EQ(rows->FieldByName("Email")->AsString(), "b@x.de");

    // Closing the dataset frees the floating grids.
    QPointer<QWidget> gone = window;
    t.lists.Close();
    EXPECT_TRUE(t.grid->NestedGrids().isEmpty());
    EXPECT_TRUE(gone.isNull());
}

TEST(GridInputMethod, EachColumnSwitchesTheEditorsInputMethod)
{
    gridtest::ListGrid g(3);
    // The grid-wide mode applies to every column that sets none of its own, here Email.
    g.grid->SetImeMode(imAlpha);
    g.grid->Columns()->Items(3)->SetImeMode(imDisable);  // Last Name
    g.grid->Columns()->Items(4)->SetImeMode(imOpen);     // First Name
    g.grid->Columns()->Items(4)->SetImeName("Hangul");
    g.grid->SetSelectedIndex(2);  // Email: the grid's mode
    g.Key(Qt::Key_F2);
    QWidget* e = g.grid->InplaceEditor();
    ASSERT_NE(e, nullptr);
    // imAlpha leaves input methods on but limits them to Latin input.
    EXPECT_TRUE(e->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_TRUE(e->inputMethodHints() & Qt::ImhLatinOnly);
    // Tab moves to the next column and F2 reopens the editor. The checks go on through the same
    // pointer e, so the grid is expected to reuse one editor widget for every column.
    g.Key(Qt::Key_Tab);
    g.Key(Qt::Key_F2);
    ASSERT_EQ(g.grid->SelectedIndex(), 3);
    // imDisable turns the input method off for Last Name.
    EXPECT_FALSE(e->testAttribute(Qt::WA_InputMethodEnabled));
    g.Key(Qt::Key_Tab);
    g.Key(Qt::Key_F2);
    ASSERT_EQ(g.grid->SelectedIndex(), 4);
    // imOpen turns the input method on without the Latin-only hint, and the IME name is passed on
    // as the editor's "imeName" property.
    EXPECT_TRUE(e->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_FALSE(e->inputMethodHints() & Qt::ImhLatinOnly);
    EXPECT_EQ(e->property("imeName").toString(), "Hangul");
    EXPECT_EQ(g.grid->Columns()->Items(2)->ImeMode(), imAlpha) << "unassigned: the grid's";
}

TEST(GridColumns, ExpandButtonRaisesOnColExpand)
{
    gridtest::ListGrid g(2);
    TXDBGridColumns* cols = g.grid->Columns();
    for (int i = 0; i < cols->Count(); ++i)
        cols->Items(i)->SetWidth(80);
    TXColumn* parent = cols->Items(2);
    // Email becomes the parent of the two columns after it.
    parent->SetExpandCols(2);
    QList<std::pair<QString, bool>> events;
    g.grid->OnColExpand = [&](TXColumn* c) { events << std::make_pair(c->FieldName(), c->Expanded()); };
    QApplication::processEvents();
    // The expand button of the parent's title, found by what the grid reports under the mouse.
    const auto findButton = [&] {
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < g.grid->viewport()->width(); ++x) {
                const auto hit = g.grid->TitleHitAt(QPoint(x, y));
                if (hit.column == parent && hit.expandButton)
                    return QPoint(x, y);
            }
        return QPoint(-1, -1);
    };
    const bool before = parent->Expanded();
    QPoint button = findButton();
    ASSERT_GE(button.x(), 0);
    // Each click raises OnColExpand once with the new state: the first click flips Expanded from
    // its starting value, and the second flips it back.
    QTest::mouseClick(g.grid->viewport(), Qt::LeftButton, {}, button);
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0], std::make_pair(QString("Email"), !before));
    button = findButton();
    ASSERT_GE(button.x(), 0);
    QTest::mouseClick(g.grid->viewport(), Qt::LeftButton, {}, button);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1].second, before);
}

TEST(GridScrollBars, FlatAndHotTrackLooksAreDrawnInTheirColour)
{
    tk::SetThemesEnabled(false);
    // The pointer rests away from where the grid comes up: a window shown under the pointer counts
    // the widget there as hovered, and an earlier case may have left the pointer where this one
    // moves it onto the bar's arrow later.
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().bottomRight());
    // Two hundred rows are enough to make the vertical scroll bar show.
    gridtest::ListGrid g(200);
    QScrollBar* bar = g.grid->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    ASSERT_TRUE(g.grid->FlatScrollBars());
    ASSERT_FALSE(g.grid->window()->frameGeometry().contains(QCursor::pos())) << "the grid came up under the pointer";
    ASSERT_FALSE(bar->underMouse());
    // Grabbing to RGB32 lets pixels be compared directly with qRgb values.
    const auto shot = [&] { return bar->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const QRgb pink = qRgb(255, 0, 255);
    const auto pinkPixels = [&](const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += img.pixel(x, y) == pink;
        return n;
    };
    const QImage regular = shot();
    EXPECT_EQ(pinkPixels(regular), 0);
    g.grid->ScrollProp()->SetColor(0xFF00FF); // 0x00BBGGRR: magenta
    // Setting a colour of its own turns ParentColor off.
    EXPECT_FALSE(g.grid->ScrollProp()->ParentColor());
    const QImage coloured = shot();
    // The threshold asks for more pink than ten full rows of the bar's width, so the colour has to
    // fill an area such as the groove and not just a few pixels.
    EXPECT_GT(pinkPixels(coloured), bar->width() * 10) << "the groove takes the scroll colour";

    g.grid->ScrollProp()->SetStyle(ssFlat);
    const QImage flat = shot();
    g.grid->ScrollProp()->SetStyle(ssHotTrack);
    const QImage hotTrack = shot();
    EXPECT_NE(flat, coloured);
    EXPECT_NE(hotTrack, flat);

    // Under the mouse the hot-track arrow lights up.
    const QPoint arrow(bar->width() / 2, bar->height() - bar->width() / 2);
    QTest::mouseMove(bar, arrow);
    QApplication::processEvents();
    const QImage lit = shot();
    const QRect arrowRect(0, bar->height() - bar->width(), bar->width(), bar->width());
    EXPECT_NE(lit.copy(arrowRect), hotTrack.copy(arrowRect));

    // With the parent style the look follows the fixed style; themes give the style's own bars.
    g.grid->ScrollProp()->SetParentStyle(true);
    // With ParentStyle on, the flat fixed style becomes the hot-track scroll style.
    g.grid->SetFixedStyle(fsFlat);
    EXPECT_EQ(g.grid->ScrollProp()->Style(), ssHotTrack);
    tk::SetThemesEnabled(true);
    EXPECT_FALSE(g.grid->FlatScrollBars());
    // With themes on the bars are not flat, so after the look is refreshed the custom colour is
    // gone.
    g.grid->UpdateScrollBarLook();
    EXPECT_EQ(pinkPixels(shot()), 0);
    // WinXP mode keeps the flat look off even when themes are disabled. Themes are switched back
    // on at the end because the setting is global and would otherwise carry into later tests.
    g.grid->ScrollProp()->SetWinXPMode(true);
    tk::SetThemesEnabled(false);
    EXPECT_FALSE(g.grid->FlatScrollBars());
    tk::SetThemesEnabled(true);
}
