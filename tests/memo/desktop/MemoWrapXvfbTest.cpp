// The memo's features under word wrap with the real keyboard: xdotool types on a narrow memo
// (300 by 150 pixels) on a virtual X server. MemoWordWrapKeys.UnderXvfb starts this program
// again under xvfb-run on the xcb platform, where the MemoWrapKeysInner tests do the work.
#include "DesktopSession.h"
#include "htmleditor/memo/ZedCompletion.h"
#include "htmleditor/memo/ZedMemo.h"

#include <QApplication>
#include <QWindow>

namespace {

constexpr const char* kInnerVar = "QLY_MEMO_WRAP_KEYS_INNER";

using desktoptest::runFor;
using desktoptest::waitFor;
using desktoptest::xdo;

QString LongLine(int words)
{
    QStringList w;
    for (int i = 0; i < words; ++i)
        w << QStringLiteral("wort%1").arg(i);
    return w.join(QLatin1Char(' '));
}

class MemoWrapKeysInner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(kInnerVar))
            GTEST_SKIP() << "runs inside MemoWordWrapKeys.UnderXvfb, on the xcb platform of a virtual X server";
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        memo = std::make_unique<TZedMemo>();
        memo->setWindowTitle(QStringLiteral("Quelltext"));
        memo->setGeometry(20, 20, 300, 150);
        memo->SetSyntaxStyles(&styler);
        memo->SetLines(text);
        memo->SetWordWrap(wwClientWidth);
        memo->show();
        ASSERT_TRUE(waitFor([&] { return memo->windowHandle() && memo->windowHandle()->isExposed(); }));
        memo->activateWindow();
        ASSERT_TRUE(waitFor([&] { return memo->isActiveWindow(); })) << "the memo takes the keyboard";
        memo->setFocus();
        desktoptest::settleInput();
        ASSERT_GT(memo->Lines().Count(), 40);
    }
    void TearDown() override { memo.reset(); }

    static bool keys(std::initializer_list<const char*> list)
    {
        QStringList args{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")};
        for (const char* k : list)
            args << QString::fromLatin1(k);
        const bool ok = xdo(args);
        desktoptest::settleInput();
        return ok;
    }
    static bool type(const QString& s)
    {
        const bool ok = xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("60"), s});
        desktoptest::settleInput();
        return ok;
    }

    TZedWebMemoStyler styler;
    std::unique_ptr<TZedMemo> memo;
    const QStringList text{QStringLiteral("kurz"), LongLine(400), QStringLiteral("ende")};
};

}  // namespace

TEST(MemoWordWrapKeys, UnderXvfb)
{
    if (!qEnvironmentVariableIsEmpty(kInnerVar))
        GTEST_SKIP() << "the inner run";
    const QStringList missing = desktoptest::missingTools();
    if (!missing.isEmpty())
        GTEST_SKIP() << "needs " << missing.join(", ").toStdString() << " (scripts/packages.txt lists them)";
    const desktoptest::XvfbRun run = desktoptest::runUnderXvfb(desktoptest::desktopEnvironment(kInnerVar),
                                                               QStringLiteral("MemoWrapKeysInner.*"), 240000,
                                                               QStringLiteral("800x600x24"));
    desktoptest::expectInnerRunPassed(run, "[  PASSED  ] 3 tests");
}

// An accepted completion replaces the typed word on its line, and undo gives back what was typed.
TEST_F(MemoWrapKeysInner, CompletionOnTheLastRowOfALongLine)
{
    ASSERT_TRUE(keys({"ctrl+End", "Up", "End"}));
    ASSERT_TRUE(type(QStringLiteral(" al")));
    ASSERT_TRUE(keys({"ctrl+space"}));
    ASSERT_TRUE(waitFor([&] { return memo->CompletionShowing(); }, 30000));
    desktoptest::saveScreen(QStringLiteral("memo-wrap-completion.png"));
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(waitFor([&] { return !memo->CompletionShowing(); }, 30000));
    const QStringList completed{text[0], text[1] + QStringLiteral(" alert"), text[2]};
    EXPECT_EQ(memo->LogicalLines(), completed);
    desktoptest::saveScreen(QStringLiteral("memo-wrap-completed.png"));
    ASSERT_TRUE(keys({"alt+BackSpace"}));
    EXPECT_EQ(memo->LogicalLines(), (QStringList{text[0], text[1] + QStringLiteral(" al"), text[2]}));
    ASSERT_TRUE(keys({"alt+BackSpace"}));
    EXPECT_EQ(memo->LogicalLines(), text);
    ASSERT_TRUE(keys({"alt+shift+BackSpace", "alt+shift+BackSpace"}));
    EXPECT_EQ(memo->LogicalLines(), completed);
}

// The word before a blank is replaced also under word wrap; undo gives back what was typed.
TEST_F(MemoWrapKeysInner, WordReplacementOnTheRows)
{
    memo->AutoCorrect.OldValue = {QStringLiteral("teh")};
    memo->AutoCorrect.NewValue = {QStringLiteral("the")};
    ASSERT_TRUE(keys({"ctrl+End", "Up", "End"}));
    ASSERT_TRUE(type(QStringLiteral(" teh ")));
    EXPECT_EQ(memo->LogicalLines()[1], text[1] + QStringLiteral(" the "));
    ASSERT_TRUE(keys({"alt+BackSpace"}));
    EXPECT_EQ(memo->LogicalLines()[1], text[1] + QStringLiteral(" teh "));
    EXPECT_EQ(memo->LogicalLines()[2], QStringLiteral("ende"));
}

// A bookmark counts lines: Ctrl+Y and its undo move it with its line.
TEST_F(MemoWrapKeysInner, BookmarkFollowsItsLineThroughCtrlYAndUndo)
{
    memo->SetBookmark(1, 2);  // "ende"
    ASSERT_TRUE(keys({"ctrl+Home", "ctrl+y"}));
    EXPECT_EQ(memo->LogicalLines(), (QStringList{text[1], text[2]}));
    EXPECT_EQ(memo->Bookmarks()[1], 1);
    ASSERT_TRUE(keys({"alt+BackSpace"}));
    EXPECT_EQ(memo->LogicalLines(), text);
    EXPECT_EQ(memo->Bookmarks()[1], 2);
    // On a row of the long line Ctrl+Y takes the whole line.
    ASSERT_TRUE(keys({"Down", "Down", "Down", "ctrl+y"}));
    EXPECT_EQ(memo->LogicalLines(), (QStringList{text[0], text[2]}));
    EXPECT_EQ(memo->Bookmarks()[1], 1);
    ASSERT_TRUE(keys({"alt+BackSpace"}));
    EXPECT_EQ(memo->LogicalLines(), text);
    EXPECT_EQ(memo->Bookmarks()[1], 2);
}
