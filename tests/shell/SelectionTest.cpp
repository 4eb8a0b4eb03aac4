// The shared check-box selection, its link and the file list's check boxes.
#include "QtPrint.h"
#include "TestUtil.h"

#include "controls/shell/OrvFileList.h"
#include "controls/shell/OrvSelectionList.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Creates the parent folders first so nested paths such as "ordner/sub/b.txt" can be written, then
// fills the file with `size` bytes of 'x', so `size` is exactly the byte count that TotalSize adds
// up.
void Write(const QString& path, int size)
{
    QDir().mkpath(QFileInfo(path).path());
    qlytest::writeFileBytes(path, QByteArray(size, 'x'));
}

// Polls for up to 30 seconds until PendingSizes drops to zero and returns false on timeout. Tests
// call it before the link goes out of scope, and with ASSERT wherever totals are read.
bool Settled(const TOrvSelectionList& s)
{
    return QTest::qWaitFor([&] { return s.PendingSizes() == 0; }, 30000);
}

TEST(SelectionList, StatesOfFilesAndFolders)
{
    qlytest::TempDir dir;
    const QString f = dir.file("ordner");
    Write(f + "/a.txt", 1);
    Write(f + "/sub/b.txt", 1);
    Write(dir.file("einzeln/c.txt"), 1);
    TOrvShellLink link;
    TOrvSelectionList& s = link.SelectionList();

    s.Add(f);
    EXPECT_EQ(s.Paths(), QStringList{f + "/*"});
    bool viaFolder = false;
    EXPECT_EQ(s.State(f + "/sub/b.txt", &viaFolder), ssChecked);
    EXPECT_TRUE(viaFolder);
    EXPECT_EQ(s.State(f, &viaFolder), ssChecked);
    EXPECT_FALSE(viaFolder);
    s.Add(f + "/a.txt"); // already covered: nothing
    EXPECT_EQ(s.Paths().size(), 1);

    // One checked file grays every folder above it, up to the temporary folder itself. fehlt.txt
    // is never written, so it and the empty path give ssNone rather than ssUnChecked.
    s.Add(dir.file("einzeln/c.txt"));
    EXPECT_EQ(s.State(dir.file("einzeln")), ssGrayed);
    EXPECT_EQ(s.State(dir.path()), ssGrayed);
    EXPECT_EQ(s.State(dir.file("fehlt.txt")), ssNone);
    EXPECT_EQ(s.State(QString()), ssNone);
    EXPECT_EQ(s.State(dir.file("einzeln/")), ssGrayed); // a trailing "/" or "*" is the same folder
    EXPECT_EQ(s.State(dir.file("einzeln/*")), ssGrayed);

    // Adding a grayed folder takes the entries below it in.
    s.Add(dir.file("einzeln"));
    EXPECT_EQ(s.Paths(), QStringList({f + "/*", dir.file("einzeln/*")}));
    Settled(s);
}

TEST(SelectionList, BelowMeansBelowNotSomewhereInside)
{
    // An entry whose path holds another folder's path in its middle is not below that folder.
    qlytest::TempDir dir;
    const QString a = dir.file("a");
    // For a temporary folder "/t", deep is "/t/x/t/a/b". It contains "/t/a" in its middle, yet it
    // lies below "/t/x", not below "/t/a".
    const QString deep = dir.file("x") + dir.path() + "/a/b";
    Write(a + "/f.txt", 1);
    Write(deep + "/g.txt", 1);
    TOrvShellLink link;
    TOrvSelectionList& s = link.SelectionList();
    s.Add(deep);
    // An existing folder with nothing selected below it reads ssUnChecked.
    EXPECT_EQ(s.State(a), ssUnChecked);
    s.Add(a);
    EXPECT_EQ(s.Paths(), QStringList({deep + "/*", a + "/*"}));
    s.Remove(a);
    EXPECT_EQ(s.Paths(), QStringList{deep + "/*"});
    Settled(s);
}

TEST(SelectionList, RemovingFromACheckedFolderKeepsTheSiblingsAndExactTotals)
{
    qlytest::TempDir dir;
    const QString f = dir.file("ordner");
    // The four sizes 3 + 5 + 7 + 11 give the total of 26 checked after the folder is added.
    Write(f + "/a.txt", 3);
    Write(f + "/b.txt", 5);
    Write(f + "/sub/c.txt", 7);
    Write(f + "/sub/d.txt", 11);
    TOrvShellLink link;
    TOrvSelectionList& s = link.SelectionList();

    Write(dir.file("zehn.txt"), 10);
    s.Add(dir.file("zehn.txt"));
    EXPECT_EQ(s.TotalSize(), 10);
    EXPECT_EQ(s.FileCount(), 1);
    // The count drops back to 0 although the file now has 25 bytes, so Remove takes off the 10
    // bytes counted at Add.
    Write(dir.file("zehn.txt"), 25); // grown since: the sum still comes back to 0
    s.Remove(dir.file("zehn.txt"));
    EXPECT_EQ(s.TotalSize(), 0);
    EXPECT_EQ(s.FileCount(), 0);

    s.Add(f);
    // A folder's size and file count are gathered in the background, so totals are only compared
    // once Settled returns true.
    ASSERT_TRUE(Settled(s));
    EXPECT_EQ(s.TotalSize(), 26);
    EXPECT_EQ(s.FileCount(), 4);

    s.Remove(f + "/sub/c.txt");
    ASSERT_TRUE(Settled(s));
    EXPECT_EQ(s.Paths(), QStringList({f + "/sub/d.txt", f + "/a.txt", f + "/b.txt"})); // from the line upward
    EXPECT_EQ(s.State(f + "/sub/c.txt"), ssUnChecked);
    EXPECT_EQ(s.State(f), ssGrayed);
    EXPECT_EQ(s.TotalSize(), 19);
    EXPECT_EQ(s.FileCount(), 3);

    s.Remove(f); // grayed: everything below goes
    ASSERT_TRUE(Settled(s));
    EXPECT_TRUE(s.Paths().isEmpty());
    EXPECT_EQ(s.TotalSize(), 0);
    EXPECT_EQ(s.FileCount(), 0);

    // A collapse goes up as long as every sibling is selected.
    s.Add(f + "/sub");
    s.Add(f + "/a.txt");
    // While b.txt is unselected, CollapseUpward returns its argument unchanged. Once sub, a.txt
    // and b.txt are all selected, it returns the folder as "ordner/".
    EXPECT_EQ(s.CollapseUpward(f + "/a.txt"), f + "/a.txt");
    s.Add(f + "/b.txt");
    EXPECT_TRUE(s.AllChildrenSelected(f));
    EXPECT_EQ(s.CollapseUpward(f + "/a.txt"), f + "/");
    Settled(s);
}

TEST(SelectionList, FolderShortcutsStandForTheirTarget)
{
    qlytest::TempDir dir;
    Write(dir.file("ziel/x.txt"), 1);
    QDir().mkpath(dir.file("verknuepfung"));
    ASSERT_TRUE(QFile::link(dir.file("ziel"), dir.file("verknuepfung/target.lnk")));
    TOrvShellLink link;
    TOrvSelectionList& s = link.SelectionList();
    s.Add(dir.file("verknuepfung"));
    EXPECT_EQ(s.Paths(), QStringList{dir.file("ziel/*")});
    s.ResolveFolderShortcuts = false;
    // With resolving switched off, the shortcut folder is looked up as itself, and no entry covers
    // it.
    EXPECT_EQ(s.State(dir.file("verknuepfung")), ssUnChecked);
    Settled(s);
}

// A bare IOrvShellControl that only counts UpdateCheckStates calls, so the tests can see which
// joined controls the link notifies and how often.
class CountingControl : public IOrvShellControl {
public:
    void SetShellLink(TOrvShellLink* l) override { link = l; }
    TOrvShellLink* ShellLink() const override { return link; }
    void SelectAllItems() override {}
    void RefreshControl() override {}
    void UpdateCheckStates() override { ++updates; }
    TOrvShellLink* link = nullptr;
    int updates = 0;
};

TEST(ShellLink, UpdatesWaitForTheEndOfAnUpdate)
{
    qlytest::TempDir dir;
    Write(dir.file("a"), 1);
    Write(dir.file("b"), 1);
    CountingControl c[3];
    TOrvShellLink link; // goes first: it lets its controls know
    for (auto& x : c)
        link.Join(&x);
    // Joining a control that is already joined keeps a single entry.
    link.Join(&c[0]); // joined once only
    EXPECT_EQ(link.Controls().size(), 3);
    TOrvSelectionList& s = link.SelectionList();
    // Between BeginUpdate and EndUpdate no control is told of changes. EndUpdate then notifies
    // each control exactly once, however many changes were made.
    s.BeginUpdate();
    s.Add(dir.file("a"));
    s.Add(dir.file("b"));
    for (auto& x : c)
        EXPECT_EQ(x.updates, 0);
    s.EndUpdate();
    for (auto& x : c)
        EXPECT_EQ(x.updates, 1);
    // TellOthers notifies every joined control except the one passed in.
    link.TellOthers(&c[1]);
    EXPECT_EQ(c[1].updates, 1);
    EXPECT_EQ(c[2].updates, 2);
    // While Enabled is false, a selection change notifies no control.
    link.Enabled = false;
    s.Remove(dir.file("a"));
    EXPECT_EQ(c[0].updates, 2);
    EXPECT_EQ(link.Version(), "TOrvShellLink V4.12");
}

TEST(FileListCheckboxes, AClickOnTheStateImageTogglesTheSharedSelection)
{
    qlytest::TempDir dir;
    Write(dir.file("a.txt"), 1);
    Write(dir.file("b.txt"), 1);
    TOrvFileList list, other;
    list.SetCheckboxes(true);
    EXPECT_FALSE(list.Checkboxes()); // nothing to show without a link
    TOrvShellLink link;
    list.SetShellLink(&link);
    other.SetShellLink(&link);
    // SetCheckboxes is called again because the call made before the link was set had no effect.
    list.SetCheckboxes(true);
    other.SetCheckboxes(true);
    ASSERT_TRUE(list.Checkboxes());
    for (TOrvFileList* l : {&list, &other}) {
        l->AddFile(dir.file("a.txt"));
        l->AddFile(dir.file("b.txt"));
    }
    list.AddFile(dir.file("fehlt.txt"));
    // Row 0 holds an existing file and starts unchecked. Row 2 holds a file that does not exist
    // and gets ssNone.
    EXPECT_EQ(list.topLevelItem(0)->data(0, TOrvFileList::StateRole).toInt(), int(ssUnChecked));
    EXPECT_EQ(list.topLevelItem(2)->data(0, TOrvFileList::StateRole).toInt(), int(ssNone));
    // The list is sized and shown so that StateImageRect returns real viewport geometry for the
    // clicks below.
    list.resize(500, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    struct Call { int index; QString path; TOrvSelectionState state; };
    QList<Call> calls;
    // The callback checks that the clicked list is the sender and records each toggle's row, path
    // and new state.
    list.OnCheckStateChanged = [&](TOrvFileList* sender, int index, const QString& path, TOrvSelectionState state) {
        EXPECT_EQ(sender, &list);
        calls.append({index, path, state});
    };
    const QRect r = list.StateImageRect(list.topLevelItem(1));
    ASSERT_FALSE(r.isEmpty());
    // Clicking the state image of row 1 checks b.txt. The selection shared through the link now
    // holds only that file, and the second list on the same link shows it checked.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, r.center());
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].index, 1);
    EXPECT_EQ(calls[0].path, dir.file("b.txt"));
    EXPECT_EQ(calls[0].state, ssChecked);
    EXPECT_EQ(link.SelectionList().Paths(), QStringList{dir.file("b.txt")});
    EXPECT_EQ(other.topLevelItem(1)->data(0, TOrvFileList::StateRole).toInt(), int(ssChecked)); // joined list follows
    EXPECT_TRUE(list.selectedItems().isEmpty()); // the click only checks

    // The screenshot is written only when QLY_SCREENSHOT_DIR is set.
    const QString out = qEnvironmentVariable("QLY_SCREENSHOT_DIR");
    if (!out.isEmpty())
        list.grab().save(out + "/filelist-checkboxes.png");

    // A second click on the same spot unchecks b.txt and empties the shared selection.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, r.center());
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[1].state, ssUnChecked);
    EXPECT_TRUE(link.SelectionList().Paths().isEmpty());
    // A missing file cannot be checked.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.StateImageRect(list.topLevelItem(2)).center());
    EXPECT_EQ(calls.size(), 2);
    // A click beside the state image selects as usual.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, r.center() + QPoint(60, 0));
    EXPECT_EQ(calls.size(), 2);
    EXPECT_TRUE(list.topLevelItem(1)->isSelected());
    Settled(link.SelectionList());
}

TEST(StateImages, FiveDistinctLooks)
{
    TOrvSelectionStateImageList images;
    // There are five images, each 16 by 16 pixels. ssUnused draws the same as ssUnChecked, and
    // ssNone has a white corner pixel.
    ASSERT_EQ(images.Count(), 5);
    EXPECT_EQ(images.Image(ssChecked).size(), QSize(16, 16));
    EXPECT_NE(images.Image(ssChecked).toImage(), images.Image(ssUnChecked).toImage());
    EXPECT_EQ(images.Image(ssUnused).toImage(), images.Image(ssUnChecked).toImage());
    EXPECT_NE(images.Image(ssGrayed).toImage(), images.Image(ssChecked).toImage());
    EXPECT_EQ(QColor(images.Image(ssNone).toImage().pixel(0, 0)), QColor(Qt::white));
}

} // namespace
