// The grid's look: spacing presets, what the automatic styles resolve to, colours that follow
// FixedColor, and the coarse vertical bar of a dataset without record numbers.
#include "tests/datagrid/GridFixture.h"
#include <QScrollBar>
#include <gtest/gtest.h>

using namespace xdb;
using gridtest::ListGrid;

namespace {

// Lifts the protected GetHotButtons and BuiltInMarkers of TXCustomDBGrid into public view, so the
// tests below can read what the grid resolved.
struct StyleAccess : TXDBGrid {
    using TXCustomDBGrid::GetHotButtons;
    using TXCustomDBGrid::BuiltInMarkers;
};

// A dataset that cannot tell record numbers.
class UnsequencedStyleDataSet : public db::TExtADODataSet {
public:
    // Answering false is what sends the grid to the coarse vertical bar that
    // GridScrollBar.UnsequencedDatasetShowsFivePositions checks.
    bool IsSequenced() const override { return false; }
};

} // namespace

TEST(GridStyle, SpacingPresetsAndTheCustomRule)
{
    TXDBGrid grid;
    TXGridStyle* s = grid.GridStyle();
    struct Preset {
        TVisualStyle style;
        int data, header, margin, title;
    };
    // Each entry gives the expected data row space, header row space, title column margin and
    // title row space, in that order. For example, vsXPStyle gives 4, 8, 1, 8.
    const Preset presets[] = {{vsStandard, 3, 4, 0, 4}, {vsXPStyle, 4, 8, 1, 8}};
    for (const Preset& p : presets) {
        s->SetVisualStyle(p.style);
        EXPECT_EQ(s->VisualStyle(), p.style);
        EXPECT_EQ(s->DataRowSpace(), p.data);
        EXPECT_EQ(s->HeaderRowSpace(), p.header);
        EXPECT_EQ(s->TitleColMargin(), p.margin);
        EXPECT_EQ(s->TitleRowSpace(), p.title);
    }
    // vsDefault resolves by the theme of the fixed cells and stays vsDefault.
    grid.SetFixedTheme(ftNone);
    // With ftNone the numbers come out as those of vsStandard: data 3, title 4.
    s->SetVisualStyle(vsDefault);
    EXPECT_EQ(s->VisualStyle(), vsDefault);
    EXPECT_EQ(s->DataRowSpace(), 3);
    EXPECT_EQ(s->TitleRowSpace(), 4);
    // Any changed number makes the style custom; the same number does not.
    s->SetVisualStyle(vsXPStyle);
    // 4 is already vsXPStyle's data spacing, so the preset stays. The 6 below differs and turns
    // the style custom, while header spacing keeps the preset's 8.
    s->SetDataRowSpace(4);
    EXPECT_EQ(s->VisualStyle(), vsXPStyle);
    s->SetDataRowSpace(6);
    EXPECT_EQ(s->VisualStyle(), vsCustom);
    EXPECT_EQ(s->HeaderRowSpace(), 8);
    // Choosing vsCustom outright loads no preset, so the data spacing of 6 set before is kept.
    s->SetVisualStyle(vsCustom);
    EXPECT_EQ(s->DataRowSpace(), 6);
}

TEST(GridStyle, TitleMarkersAreTheOnesOfTheStyleSetLast)
{
    // The marker images are drawn when first used: what was set before that use counts.
    StyleAccess grid;
    grid.SetFixedTheme(ftNone);
    // Copies every image of the list in order, so two lists can be compared by content.
    const auto images = [](const tk::TImageList& list) {
        std::vector<QImage> out;
        for (int i = 0; i < list.Count(); ++i)
            out.push_back(list.Image(i));
        return out;
    };
    // Builds the reference list for a style from MarkerStripFor, with the second argument false
    // and the grid's palette, masked on clOlive.
    const auto expected = [&](TMarkerStyle style) {
        tk::TImageList list;
        list.AddMasked(MarkerStripFor(style, false, grid.palette()), gfx::clOlive);
        return images(list);
    };
    // An empty list never counts as a match, so two lists that failed to build cannot pass as
    // equal.
    const auto same = [&](const std::vector<QImage>& a, const std::vector<QImage>& b) { return !a.empty() && a == b; };
    const auto built = [&] { return images(*grid.BuiltInMarkers()); };
    grid.SetMarkerTransparent(mtFalse);
    grid.SetMarkerStyle(msRaisedDark);
    EXPECT_TRUE(same(built(), expected(msRaisedDark)));
    grid.SetMarkerStyle(msLoweredDark);
    // If both styles gave identical strips, the following check could not tell which style the
    // grid used.
    ASSERT_FALSE(same(expected(msRaisedDark), expected(msLoweredDark)));
    EXPECT_TRUE(same(built(), expected(msLoweredDark)));
    grid.SetMarkerTransparent(mtTrue);
    EXPECT_FALSE(same(built(), expected(msLoweredDark))) << "transparent ones differ";
}

TEST(GridStyle, ResolutionOfAutomaticStylesByFixedStyle)
{
    struct Row {
        TFixedStyle fixed;
        THotButtons hot;
        TMarkerStyle markerAuto, markerGray;
        TListBorder border;           // both line options set, unthemed
        TScrollBarStyle scroll;       // ScrollProp.Style with ParentStyle
    };
    // Each row gives what one fixed style resolves to. For example, fsNice gives lowered hot
    // buttons, msRaisedDark for msAuto, msRaisedGray for msAutoGray, the default border and a flat
    // scroll bar.
    const Row table[] = {
        {fsDefault, hbBump, msDefault, msSoft, lbDefault, ssRegular},
        {fsSoft, hbBump, msSoft, msSoft, lbGray, ssRegular},
        {fsNice, hbLowered, msRaisedDark, msRaisedGray, lbDefault, ssFlat},
        {fsFlat, hbRaised, msFlat, msGray, lbDefault, ssHotTrack},
        {fsFine, hbTile, msRaisedMild, msRaisedGray, lbMild, ssFlat},
        {fsMild, hbTile, msMild, msGray, lbMild, ssHotTrack},
    };
    StyleAccess grid;
    grid.SetFixedTheme(ftNone);
    for (const Row& r : table) {
        SCOPED_TRACE(int(r.fixed));
        grid.SetFixedStyle(r.fixed);
        EXPECT_EQ(grid.GetHotButtons(), r.hot);
        grid.SetMarkerStyle(msAuto);
        EXPECT_EQ(grid.ResolvedMarkerStyle(), r.markerAuto);
        grid.SetMarkerStyle(msAutoGray);
        EXPECT_EQ(grid.ResolvedMarkerStyle(), r.markerGray);
        grid.SetOptions(grid.Options() | dgColLines | dgRowLines);
        EXPECT_EQ(grid.GetListBorder(), r.border);
        // With row lines removed, every fixed style in the table resolves the border to lbDefault.
        grid.SetOptions(grid.Options() & ~dgRowLines);
        EXPECT_EQ(grid.GetListBorder(), lbDefault);
        grid.SetListBorder(lbGray);
        EXPECT_EQ(grid.GetListBorder(), lbGray);
        // Going back to lbAuto leaves the border automatic again for the next row of the table.
        grid.SetListBorder(lbAuto);
        // Nothing has set the scroll style yet, so ParentStyle still holds and the style follows
        // the fixed style.
        EXPECT_EQ(grid.ScrollProp()->Style(), r.scroll);
    }
    // Setting the style or the colour drops the parent flags; ParentColor brings the colour back.
    grid.ScrollProp()->SetStyle(ssFlat);
    EXPECT_FALSE(grid.ScrollProp()->ParentStyle());
    // fsDefault would give ssRegular, but with ParentStyle now off the set ssFlat stays.
    grid.SetFixedStyle(fsDefault);
    EXPECT_EQ(grid.ScrollProp()->Style(), ssFlat);
    grid.ScrollProp()->SetColor(gfx::clRed);
    EXPECT_FALSE(grid.ScrollProp()->ParentColor());
    grid.ScrollProp()->SetParentColor(true);
    // With ParentColor back the colour is clBtnHighlight again, and the clRed set before is gone.
    EXPECT_EQ(grid.ScrollProp()->Color(), gfx::clBtnHighlight);
}

TEST(GridStyle, FillerAndHeaderColoursFollowFixedColorUntilSet)
{
    TXDBGrid grid;
    grid.SetFixedColor(gfx::clYellow);
    EXPECT_EQ(grid.FillerColor(), gfx::clYellow);
    EXPECT_EQ(grid.HeaderColor(), gfx::clYellow);
    // From here the header colour keeps its own value, while the filler colour still follows
    // FixedColor.
    grid.SetHeaderColor(gfx::clRed);
    grid.SetFixedColor(gfx::clAqua);
    EXPECT_EQ(grid.HeaderColor(), gfx::clRed);
    EXPECT_EQ(grid.FillerColor(), gfx::clAqua);
}

TEST(GridScrollBar, UnsequencedDatasetShowsFivePositions)
{
    qlytest::TempDir dir;
    db::Connection conn;
    conn.Open(dir.file("qly.db"), db::OpenMode::CreateIfMissing);
    // The table's rows are the records that the five bar positions are spread over. Last lands on
    // record 100.
    gridtest::CreateListTable(conn, 100);
    UnsequencedStyleDataSet ds;
    ds.SetConnection(&conn);
    ds.SetCommandText(QStringLiteral("SELECT * FROM \"RL1\""));
    db::TDataSource source;
    source.SetDataSet(&ds);
    TXDBGrid grid;
    grid.resize(420, 300);
    grid.SetDataSource(&source);
    grid.show();
    ds.Open();
    QScrollBar* bar = grid.verticalScrollBar();
    // 0 .. 5 with a page of 2: the bar's positions are 0 .. 4.
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 4);
    EXPECT_EQ(bar->pageStep(), 2);
    EXPECT_EQ(bar->value(), 0);
    // Moving 50 from the first record lands mid-table, which maps to position 2 of 0 to 4.
    ds.MoveBy(50);
    EXPECT_EQ(bar->value(), 2);
    ds.Last();
    EXPECT_EQ(bar->value(), 4);
    // The coarse positions page and jump.
    ds.First();
    bar->setSliderPosition(4);
    // The slider move at position 4, the bar's maximum, makes the grid move the dataset to its
    // last record.
    bar->triggerAction(QAbstractSlider::SliderMove);
    EXPECT_EQ(ds.RecNo(), 100);
}
