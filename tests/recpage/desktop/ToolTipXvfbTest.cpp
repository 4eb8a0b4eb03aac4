// The recipient list's tool tips with the pointer moved by xdotool on a real X server: the hint
// window opens over the cell under the pointer and must stay there while the pointer rests.
// RecipientsToolTip.UnderXvfb starts this program again under xvfb-run on the xcb platform,
// where the RecipientsToolTipInner tests do the work.
#include "../RecipientsPageFixture.h"
#include "DesktopSession.h"
#include "recipients/datagrid/XDBGridColumns.h"
#include "recipients/datagrid/XDBGridHints.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QWindow>

using namespace pagetest;

namespace {

constexpr const char* kInnerVar = "QLY_RECIPIENTS_TOOLTIP_INNER";

using desktoptest::xdo;

class RecipientsToolTipInner : public RecipientsPageTest {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(kInnerVar))
            GTEST_SKIP() << "runs inside RecipientsToolTip.UnderXvfb, on the xcb platform of a virtual X server";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        RecipientsPageTest::SetUp();
    }

    // Rests the pointer at a point of the grid for `restMs` after it stopped, serving events;
    // returns how long the hint window was seen visible and whether it was hidden after it
    // first showed.
    struct Seen {
        int visibleMs = 0;
        bool hiddenAfterShown = false;
        bool shownAtTheEnd = false;  // still shown when the pointer had rested its time
        QString text;
    };
    Seen RestPointer(const QPoint& local, int restMs)
    {
        const QPoint global = Grid()->viewport()->mapToGlobal(local);
        EXPECT_TRUE(xdo({"mousemove", "--sync", QString::number(global.x()), QString::number(global.y())}));
        Seen seen;
        bool shown = false;
        QElapsedTimer rest, visible;
        rest.start();
        // The hint shows and hides in event handlers: it is looked at after each turn of the
        // event loop, which sleeps between events (the tick wakes it at least every 5 ms).
        QTimer tick;
        tick.start(5);
        while (rest.elapsed() < restMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            auto* hint = Grid()->findChild<xdb::TXHintWindow*>();
            const bool now = hint && hint->isVisible();
            if (now && !shown) {
                shown = true;
                visible.start();
                seen.text = hint->HintText();
            } else if (!now && shown) {
                seen.hiddenAfterShown = true;
            }
        }
        seen.visibleMs = shown ? int(visible.elapsed()) : 0;
        auto* hint = Grid()->findChild<xdb::TXHintWindow*>();
        seen.shownAtTheEnd = hint && hint->isVisible();
        return seen;
    }
};

} // namespace

TEST_F(RecipientsToolTipInner, CutOffCellAndTitleHintsStayWhileThePointerRests)
{
    const QString longName = QStringLiteral("Maximiliane-Friederike-Katharina-Josephine von Hohenzollern");
    AddRows({{"a@x.de", "Abel", longName}, {"b@x.de", "Bert", "Kurt"}});
    ShowRecipientsPage();
    form->move(0, 0);
    form->activateWindow();
    ASSERT_TRUE(desktoptest::waitFor([&] { return form->windowHandle() && form->windowHandle()->isExposed(); }, 10000))
        << "the recipients page did not show";
    desktoptest::settleInput();
    xdb::TXColumn* first = Grid()->Columns()->Items(3);
    ASSERT_EQ(first->FieldName(), "First Name");

    // Over the cut-off first name: the tool tip opens over the cell and is still there 1 s after
    // the pointer stopped (and a second later).
    const QRect cell = Grid()->ColumnCellRect(first, 0);
    const Seen tip = RestPointer(cell.center(), 2000);
    EXPECT_EQ(tip.text, longName);
    EXPECT_FALSE(tip.hiddenAfterShown) << "the tool tip vanished while the pointer rested on its cell";
    EXPECT_TRUE(tip.shownAtTheEnd) << "the tool tip was gone when the pointer had rested 2 s";
    auto* hint = Grid()->findChild<xdb::TXHintWindow*>();
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->geometry().contains(Grid()->viewport()->mapToGlobal(cell.center())))
        << "the tool tip lies over its cell, under the pointer";
    desktoptest::saveScreen(QStringLiteral("recipients-tooltip.png"));

    // The pointer reaches the grid through the tool tip: moved off the cell onto a part of the
    // grid the tool tip covers, the grid sees it and the tool tip goes.
    const QPoint beside(cell.right() + 20, cell.center().y());
    ASSERT_TRUE(hint->geometry().contains(Grid()->viewport()->mapToGlobal(beside)));
    ASSERT_TRUE(Grid()->viewport()->rect().contains(beside));
    RestPointer(beside, 300);
    EXPECT_TRUE(desktoptest::waitFor([&] { return !hint->isVisible(); }, 10000))
        << "the tool tip kept the pointer from the grid";

    // A name that fits shows none.
    const Seen none = RestPointer(Grid()->ColumnCellRect(first, 1).center(), 1200);
    EXPECT_EQ(none.visibleMs, 0);

    // The title's hint opens below the pointer and stays as well.
    const Seen title = RestPointer(Grid()->CellRect(Grid()->DataColToGridCol(2), 0).center(), 2000);
    EXPECT_EQ(title.text, "Last Name");
    EXPECT_FALSE(title.hiddenAfterShown);
    EXPECT_TRUE(title.shownAtTheEnd);

    // Away from the grid the hint goes.
    const QPoint away = form->mapToGlobal(QPoint(form->width() - 5, form->height() - 5));
    ASSERT_TRUE(xdo({"mousemove", "--sync", QString::number(away.x()), QString::number(away.y())}));
    EXPECT_TRUE(desktoptest::waitFor([&] { return !hint->isVisible(); }, 10000))
        << "the hint stayed with the pointer away from the grid";
}

TEST(RecipientsToolTip, UnderXvfb)
{
    if (!qEnvironmentVariableIsEmpty(kInnerVar))
        GTEST_SKIP() << "the inner run";
    const QStringList missing = desktoptest::missingTools();
    if (!missing.isEmpty())
        GTEST_SKIP() << "needs " << missing.join(", ").toStdString() << " (scripts/packages.txt lists them)";
    const desktoptest::XvfbRun run = desktoptest::runUnderXvfb(desktoptest::desktopEnvironment(kInnerVar),
                                                               QStringLiteral("RecipientsToolTipInner.*"), 240000,
                                                               QStringLiteral("1024x768x24"));
    desktoptest::expectInnerRunPassed(run, "[  PASSED  ] 1 test");
}
