// The memo window: keys, mouse, scrolling, word wrap and painting (offscreen).
#include "htmleditor/memo/ZedMemo.h"
#include "tests/common/TestUtil.h"
#include "tests/memo/MemoTestUtil.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QPainter>
#include <QTimer>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QInputMethodEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Test fixture that owns a memo and its web styler, sizes and shows the memo, and waits until it
// is exposed. It then makes the memo the active, focused window, so key clicks and focus checks
// behave as in a real window. Lines are set only when some are given, so an empty list keeps
// whatever text the memo starts with.
struct View {
    TZedMemo memo;
    TZedWebMemoStyler styler;
    // The default window is 800 by 400 pixels; tests that need wrapping or scrolling pass a
    // smaller size.
    explicit View(const QStringList& lines = {}, QSize size = QSize(800, 400))
    {
        memo.resize(size);
        memo.SetSyntaxStyles(&styler);
        memo.show();
        // EXPECT rather than ASSERT: a window that is never exposed is recorded as a failure, but
        // construction still finishes.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&memo));
        // Key events from QTest go straight to the widget, but the focus check after Tab and the
        // memo's own focus handling need the window active and the memo focused.
        QApplication::setActiveWindow(&memo);
        memo.setFocus();
        if (!lines.isEmpty())
            memo.SetLines(lines);
    }
    // Takes the key as an int so the move table in CaretKeys can store keys plainly; the cast back
    // to Qt::Key is what QTest expects.
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(&memo, Qt::Key(key), mods); }
    QPoint CellCenter(int col, int line)
    {
        // Adds half a cell to the cell's top-left corner, so a click lands well inside the cell.
        // With 8 by 16 pixel cells the offset is (4, 8); integer division rounds odd sizes down.
        return memo.CellOrigin(TZedPos{col, line}) + QPoint(memo.CellWidth() / 2, memo.CellHeight() / 2);
    }
};

// Types text as key presses that carry only the text (any characters).
void TypeText(QWidget* w, const QString& text)
{
    // Each QChar becomes its own press and release with key code 0, so only the event text is
    // seen. A surrogate pair would therefore arrive as two separate events, which is why the emoji
    // test sends a single event itself.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// Sends one mouse event to the memo's viewport.
void Mouse(TZedMemo& m, QEvent::Type type, QPoint pos, Qt::MouseButton button,
           Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // Press, move and double-click report the button as held; a release reports no buttons held. A
    // MouseMove with LeftButton therefore looks like a drag to the memo.
    const Qt::MouseButtons buttons = (type == QEvent::MouseButtonRelease) ? Qt::NoButton : Qt::MouseButtons(button);
    // The global position is mapped from the viewport, because the local position is relative to
    // the viewport and not to the memo frame.
    QMouseEvent ev(type, QPointF(pos), m.viewport()->mapToGlobal(QPointF(pos)), button, buttons, mods);
    // QAbstractScrollArea handles mouse input on its viewport, so events sent to the memo itself
    // would not reach its mouse handling.
    QApplication::sendEvent(m.viewport(), &ev);
}

// Press and release at the same point with no move in between, so no drag can start.
void Click(TZedMemo& m, QPoint pos, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    Mouse(m, QEvent::MouseButtonPress, pos, button, mods);
    Mouse(m, QEvent::MouseButtonRelease, pos, button, mods);
}

// The pixel of a rectangle that differs most from the background.
QColor Ink(const QImage& img, const QRect& r, const QColor& bg)
{
    // bestDist starts at -1, so the first pixel is always taken even if it equals the background;
    // an empty rectangle returns the background colour.
    QColor best = bg;
    int bestDist = -1;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor p = img.pixelColor(x, y);
            // Distance is the sum of absolute red, green and blue differences. On a tie the
            // earlier pixel in row order wins, because only a strictly larger distance replaces
            // it.
            const int d = std::abs(p.red() - bg.red()) + std::abs(p.green() - bg.green()) + std::abs(p.blue() - bg.blue());
            if (d > bestDist) {
                bestDist = d;
                best = p;
            }
        }
    return best;
}

// True when some pixel of the rectangle is within tolerance of the colour.
bool HasColour(const QImage& img, const QRect& r, const QColor& c, int tolerance = 40)
{
    // Stops at the first pixel whose summed channel difference is within tolerance. The default of
    // 40 is spread over all three channels, so a pixel off by 14 in each channel (sum 42) does not
    // match.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor p = img.pixelColor(x, y);
            if (std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) + std::abs(p.blue() - c.blue()) <= tolerance)
                return true;
        }
    return false;
}

}  // namespace

// Checks a memo that is never shown, so only construction defaults and property setters run here.
TEST(MemoView, ConstructionValues)
{
    TZedMemo m;
    EXPECT_TRUE(gfx::IsFixedPitch(m.Font()));
    EXPECT_EQ(m.Font().pixelSize(), 13);
    EXPECT_EQ(m.Gutter().GutterWidth(), 45);
    EXPECT_EQ(m.Gutter().LineNumberStart(), 1);
    EXPECT_EQ(m.Gutter().GutterColor(), gfx::clBtnFace);
    EXPECT_EQ(m.RightMargin(), 80);
    EXPECT_EQ(m.RightMarginColor(), 0xE2E2E2);
    EXPECT_EQ(m.SelBkColor(), 0x800000);
    EXPECT_EQ(m.BlockColor(), 0xFFFF00);
    EXPECT_EQ(m.BlockLineColor(), gfx::clNone);
    EXPECT_EQ(m.UndoLimit(), 100);
    EXPECT_EQ(m.TabSize(), 4);
    EXPECT_EQ(m.ScrollBars(), ssBoth);
    EXPECT_EQ(m.WordWrap(), wwNone);
    EXPECT_EQ(m.Version(), QStringLiteral("1.7.0.0"));
    EXPECT_EQ(m.ActiveLineSettings().ActiveLineColor(), 0x800000);
    // The expectation is that asking for a margin of 10 leaves GutterMargin at 45.
    m.Gutter().SetGutterMargin(10);
    EXPECT_EQ(m.Gutter().GutterMargin(), 45);
    // A negative start number is rejected and the previous value of 1 stays.
    m.Gutter().SetLineNumberStart(-1);
    EXPECT_EQ(m.Gutter().LineNumberStart(), 1);
    EXPECT_EQ(m.Gutter().NumberX(m.Gutter().NumberText(6)), 24);  // line number 7
    EXPECT_EQ(m.Gutter().NumberX(m.Gutter().NumberText(41)), 16);
    m.Gutter().SetShowLeadingZeros(true);
    // With leading zeros the number is padded to four digits.
    EXPECT_EQ(m.Gutter().NumberText(6), QStringLiteral("0007"));
    m.SetFont(QFont(QStringLiteral("DejaVu Sans")));  // proportional: refused
    EXPECT_TRUE(gfx::IsFixedPitch(m.Font()));
}

// Three lines of different length, so vertical moves can land past the end of the shorter middle
// line.
TEST(MemoView, CaretKeys)
{
    View v({QStringLiteral("alpha beta gamma"), QStringLiteral("short"), QStringLiteral("third line here")});
    TZedMemo& m = v.memo;
    // Column 12 is beyond the end of "short" (5 characters), so moving down keeps the column and
    // pads the line with 7 spaces.
    m.SetCaret(TZedPos{12, 0});
    v.Key(Qt::Key_Down);
    EXPECT_EQ(m.Caret(), (TZedPos{12, 1}));
    EXPECT_EQ(m.LineText(1), QStringLiteral("short       "));  // padded to the caret
    v.Key(Qt::Key_Down);
    EXPECT_EQ(m.LineText(1), QStringLiteral("short"));  // padding gone on leaving

    // One row of the move table: caret start, key with modifiers, and the caret position expected
    // afterwards.
    struct Move {
        TZedPos from;
        int key;
        Qt::KeyboardModifiers mods;
        TZedPos to;
    };
    const std::vector<Move> moves = {
        {{3, 0}, Qt::Key_Left, Qt::NoModifier, {2, 0}},
        {{0, 1}, Qt::Key_Left, Qt::NoModifier, {16, 0}},
        {{3, 0}, Qt::Key_Right, Qt::NoModifier, {4, 0}},
        {{3, 1}, Qt::Key_Up, Qt::NoModifier, {3, 0}},
        {{8, 0}, Qt::Key_Right, Qt::ControlModifier, {11, 0}},
        {{8, 0}, Qt::Key_Left, Qt::ControlModifier, {6, 0}},
        {{16, 0}, Qt::Key_Right, Qt::ControlModifier, {0, 1}},
        {{7, 2}, Qt::Key_Home, Qt::NoModifier, {0, 2}},
        {{3, 2}, Qt::Key_End, Qt::NoModifier, {15, 2}},
        {{3, 2}, Qt::Key_Home, Qt::ControlModifier, {0, 0}},
        {{3, 0}, Qt::Key_End, Qt::ControlModifier, {15, 2}},
        {{3, 1}, Qt::Key_PageUp, Qt::ControlModifier, {0, 0}},
        {{3, 0}, Qt::Key_PageDown, Qt::ControlModifier, {15, 2}},
    };
    // Each case sets its caret and clears the selection first, so a selection left by the previous
    // row cannot affect the move; plain moves must leave the selection empty.
    for (const Move& mv : moves) {
        SCOPED_TRACE(testing::Message() << "key " << mv.key << " from " << mv.from.Col << "," << mv.from.Line);
        m.SetCaret(mv.from);
        m.ClearSelection();
        v.Key(mv.key, mv.mods);
        EXPECT_EQ(m.Caret(), mv.to);
        EXPECT_TRUE(m.SelectionEmpty());
    }

    // Shift selection: Ctrl+Home, Shift+End selects the first line; Ctrl+Shift+End everything.
    v.Key(Qt::Key_Home, Qt::ControlModifier);
    // Ctrl+Home puts the caret at the start, so Shift+End selects exactly the first line.
    v.Key(Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(m.SelText(), QStringLiteral("alpha beta gamma"));
    v.Key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(m.SelText(), QStringLiteral("alpha beta gamm"));
    // A plain Right after a Shift selection drops the selection.
    v.Key(Qt::Key_Right);
    EXPECT_TRUE(m.SelectionEmpty());
    v.Key(Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    // The selected text joins lines with CR LF.
    EXPECT_EQ(m.SelText(), QStringLiteral("alpha beta gamma\r\nshort\r\nthird line here"));
}

// Needs many more lines than fit, so paging and the scroll bar have room to move.
TEST(MemoView, PageKeysMoveByVisibleRowsMinusOne)
{
    QStringList lines;
    for (int i = 0; i < 100; ++i)
        lines << QStringLiteral("line %1").arg(i);
    View v(lines, QSize(400, 200));
    TZedMemo& m = v.memo;
    // The row count depends on the font and window height, so the expectations are written in
    // terms of it; more than 3 rows keeps rows - 1 meaningful.
    const int rows = m.VisibleRows();
    ASSERT_GT(rows, 3);
    m.SetCaret(TZedPos{0, 0});
    v.Key(Qt::Key_PageDown);
    EXPECT_EQ(m.CaretLine(), rows - 1);
    v.Key(Qt::Key_PageDown);
    EXPECT_EQ(m.CaretLine(), 2 * (rows - 1));
    // For 12 rows the top line becomes 22 - 12 + 1 = 11, which puts the caret on the last visible
    // row.
    EXPECT_EQ(m.TopLine(), 2 * (rows - 1) - rows + 1);  // the caret stays in view
    v.Key(Qt::Key_PageUp);
    EXPECT_EQ(m.CaretLine(), rows - 1);

    // The vertical bar covers the lines below the page.
    EXPECT_EQ(m.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // The maximum is 100 - rows, so at the end of the bar the last line sits on the bottom row;
    // the page step equals one screen.
    EXPECT_EQ(m.verticalScrollBar()->maximum(), 100 - rows);
    EXPECT_EQ(m.verticalScrollBar()->pageStep(), rows);
    // Moving the scroll bar also moves the memo's top line.
    m.verticalScrollBar()->setValue(50);
    EXPECT_EQ(m.TopLine(), 50);

    // The wheel scrolls 4 lines without moving the caret, and back to the top near it.
    m.SetTopLine(2);
    QTest::qWait(0);
    const TZedPos caret = m.Caret();
    QWheelEvent down(QPointF(100, 50), m.mapToGlobal(QPointF(100, 50)), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(m.viewport(), &down);
    EXPECT_EQ(m.TopLine(), 6);
    QWheelEvent up(QPointF(100, 50), m.mapToGlobal(QPointF(100, 50)), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(m.viewport(), &up);
    EXPECT_EQ(m.TopLine(), 2);
    QApplication::sendEvent(m.viewport(), &up);
    EXPECT_EQ(m.TopLine(), 0);
    EXPECT_EQ(m.Caret(), caret);
}

TEST(MemoView, EditingKeysUndoRedoAndClipboard)
{
    // Caret at 3 sits between "one" and the space, so inserted text splits the line there.
    View v({QStringLiteral("one two"), QStringLiteral("three")});
    TZedMemo& m = v.memo;
    m.SetCaret(TZedPos{3, 0});
    // Non-Latin characters typed as text-only key events; the whole run must come back with a
    // single undo.
    TypeText(&m, QStringLiteral("X€„“–"));
    EXPECT_EQ(m.LineText(0), QStringLiteral("oneX€„“– two"));
    // Alt+Backspace undoes all five typed characters in one step.
    v.Key(Qt::Key_Backspace, Qt::AltModifier);  // undo
    EXPECT_EQ(m.LineText(0), QStringLiteral("one two"));
    v.Key(Qt::Key_Backspace, Qt::AltModifier | Qt::ShiftModifier);  // redo
    EXPECT_EQ(m.LineText(0), QStringLiteral("oneX€„“– two"));
    // Undoes once more, returning to "one two" with the caret still at column 3 for the
    // input-method step.
    v.Key(Qt::Key_Backspace, Qt::AltModifier);

    // Committed input-method text (dead keys, compose) is typed too.
    QInputMethodEvent ime;
    // Only a commit string is set, with no preedit text, so the memo treats it as typed input.
    ime.setCommitString(QStringLiteral("é"));
    QApplication::sendEvent(&m, &ime);
    EXPECT_EQ(m.LineText(0), QStringLiteral("oneé two"));
    v.Key(Qt::Key_Backspace);
    EXPECT_EQ(m.LineText(0), QStringLiteral("one two"));

    // Tab inserts four spaces (the tab size), not spaces up to the next tab stop: "one" plus the
    // original space becomes "one" followed by five spaces.
    v.Key(Qt::Key_Tab);
    EXPECT_EQ(m.LineText(0), QStringLiteral("one     two"));
    // The memo keeps focus, so Tab is used for editing and does not move to another widget.
    EXPECT_TRUE(m.hasFocus());
    v.Key(Qt::Key_Backspace, Qt::AltModifier);

    v.Key(Qt::Key_Insert);
    EXPECT_TRUE(m.Overwrite());
    // In overwrite mode "ZZ" replaces the space and the "t" after column 3, giving "oneZZwo".
    QTest::keyClicks(&m, QStringLiteral("ZZ"));
    EXPECT_EQ(m.LineText(0), QStringLiteral("oneZZwo"));
    v.Key(Qt::Key_Backspace, Qt::AltModifier);
    EXPECT_EQ(m.LineText(0), QStringLiteral("one two"));  // overwritten characters are back
    // The handler sets allow to false, which vetoes the toggle, so overwrite stays on.
    m.OnOverwriteToggle = [](bool& allow) { allow = false; };
    v.Key(Qt::Key_Insert);
    EXPECT_TRUE(m.Overwrite());
    m.OnOverwriteToggle = nullptr;
    // Without a handler the toggle goes through and overwrite turns off.
    v.Key(Qt::Key_Insert);
    EXPECT_FALSE(m.Overwrite());

    // The expectation is that Return splits the first line into "one" and "two".
    v.Key(Qt::Key_Return);
    EXPECT_EQ(m.Lines().Strings(), (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
    // Ctrl+Y removes the whole line the caret is on, here "two".
    v.Key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(m.Lines().Strings(), (QStringList{QStringLiteral("one"), QStringLiteral("three")}));

    v.Key(Qt::Key_Home, Qt::ControlModifier);
    v.Key(Qt::Key_End, Qt::ShiftModifier);
    v.Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("one"));
    v.Key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(m.LineText(0), QString());
    // Ctrl+V and Shift+Insert both paste the clipboard, giving "oneone".
    v.Key(Qt::Key_V, Qt::ControlModifier);
    v.Key(Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(m.LineText(0), QStringLiteral("oneone"));
    // Shift+Home selects back to column 0, and Shift+Delete then cuts it.
    v.Key(Qt::Key_Home, Qt::ShiftModifier);
    v.Key(Qt::Key_Delete, Qt::ShiftModifier);  // cut
    EXPECT_EQ(m.LineText(0), QString());
    v.Key(Qt::Key_A, Qt::ControlModifier);
    v.Key(Qt::Key_Insert, Qt::ControlModifier);  // copy
    // The first line is empty at this point, so the copied text is an empty line, CR LF, then
    // "three".
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("\r\nthree"));
    v.Key(Qt::Key_Delete);
    // Deleting everything leaves one empty line, not an empty list.
    EXPECT_EQ(m.Lines().Strings(), QStringList{QString()});
}

// ReadOnly is a plain field; edits are ignored but selection and copying still work.
TEST(MemoView, ReadOnlyBlocksEditingButNotCopying)
{
    View v({QStringLiteral("fixed text")});
    TZedMemo& m = v.memo;
    m.ReadOnly = true;
    m.SetCaret(TZedPos{5, 0});
    // The clipboard is filled first, so a paste that got through would change the text.
    QGuiApplication::clipboard()->setText(QStringLiteral("paste"));
    v.Key(Qt::Key_Delete);
    v.Key(Qt::Key_Backspace);
    QTest::keyClicks(&m, QStringLiteral("abc"));
    v.Key(Qt::Key_V, Qt::ControlModifier);
    v.Key(Qt::Key_Return);
    v.Key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(m.Lines().Strings(), QStringList{QStringLiteral("fixed text")});
    v.Key(Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    v.Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("fixed text"));
    // The clipboard is cleared before Ctrl+Insert, so the second check proves that this key
    // combination copies on its own.
    QGuiApplication::clipboard()->clear();
    v.Key(Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("fixed text"));
}

// In "  alpha beta", "beta" starts at 8 and "alpha" at 2: each Home steps back to the previous
// word start, then to column 0.
TEST(MemoView, EnhancedHomeKeyStopsAtTheWordStart)
{
    View v({QStringLiteral("  alpha beta")});
    TZedMemo& m = v.memo;
    m.EnhancedHomeKey = true;
    m.SetCaret(TZedPos{10, 0});
    v.Key(Qt::Key_Home);
    EXPECT_EQ(m.Caret(), (TZedPos{8, 0}));
    v.Key(Qt::Key_Home);
    EXPECT_EQ(m.Caret(), (TZedPos{2, 0}));
    v.Key(Qt::Key_Home);
    EXPECT_EQ(m.Caret(), (TZedPos{0, 0}));
}

TEST(MemoView, MouseClickDragDoubleClickAndGutter)
{
    // The middle line holds a URL starting at column 6, for the URL click checks below.
    View v({QStringLiteral("first line of text"), QStringLiteral("visit http://example.org now"), QStringLiteral("x")});
    TZedMemo& m = v.memo;
    QStringList urls;
    m.OnURLClick = [&](const QString& u) { urls << u; };

    Click(m, v.CellCenter(6, 0));
    EXPECT_EQ(m.Caret(), (TZedPos{6, 0}));
    // Shift+click extends from the caret at 6 to 10, selecting "line".
    Click(m, v.CellCenter(10, 0), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(m.SelText(), QStringLiteral("line"));

    // Drag from the start of line 2 up to column 5 of line 0.
    Mouse(m, QEvent::MouseButtonPress, v.CellCenter(0, 2), Qt::LeftButton);
    Mouse(m, QEvent::MouseMove, v.CellCenter(0, 2) + QPoint(1, 0), Qt::LeftButton);  // ignored right after the click
    Mouse(m, QEvent::MouseMove, v.CellCenter(5, 0), Qt::LeftButton);
    Mouse(m, QEvent::MouseButtonRelease, v.CellCenter(5, 0), Qt::LeftButton);
    EXPECT_EQ(m.SelText(), QStringLiteral(" line of text\r\nvisit http://example.org now\r\n"));
    EXPECT_EQ(m.Caret(), (TZedPos{5, 0}));

    // A click inside the selection without a drag clears it and places the caret.
    Click(m, v.CellCenter(8, 0));
    EXPECT_TRUE(m.SelectionEmpty());
    EXPECT_EQ(m.Caret(), (TZedPos{8, 0}));
    // A double-click selects the whole word under the pointer.
    Mouse(m, QEvent::MouseButtonDblClick, v.CellCenter(8, 0), Qt::LeftButton);
    EXPECT_EQ(m.SelText(), QStringLiteral("line"));

    EXPECT_TRUE(urls.isEmpty());
    Click(m, v.CellCenter(10, 1));
    EXPECT_EQ(urls, QStringList{QStringLiteral("http://example.org")});

    int gutterLine = -1;
    m.OnGutterRightClick = [&](int line) { gutterLine = line; };
    // x = 10 lies in the 45-pixel gutter, and the reported line is the one at that height.
    Click(m, QPoint(10, v.CellCenter(0, 2).y()), Qt::RightButton);
    EXPECT_EQ(gutterLine, 2);
    // A left click in the gutter moves the caret to that line.
    Click(m, QPoint(10, v.CellCenter(0, 2).y()));
    EXPECT_EQ(m.CaretLine(), 2);  // the default gutter-click handler
}

TEST(MemoView, ContextMenuItemsFollowTheState)
{
    View v({QStringLiteral("abc")});
    TZedMemo& m = v.memo;
    // Text on the clipboard is what enables Paste in the menu.
    QGuiApplication::clipboard()->setText(QStringLiteral("x"));
    // The test owns the returned menu and deletes it through unique_ptr.
    std::unique_ptr<QMenu> menu(m.CreateContextMenu());
    QStringList texts;
    QList<bool> enabled;
    for (QAction* a : menu->actions()) {
        texts << a->text();
        enabled << a->isEnabled();
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Undo"), QStringLiteral("Redo"), QString(), QStringLiteral("Copy\tCtrl-C"),
                                  QStringLiteral("Cut\tCtrl-X"), QStringLiteral("Paste\tCtrl-V"), QStringLiteral("Delete"),
                                  QString(), QStringLiteral("Select All\tCtrl-A")}));
    // Separators report enabled, hence true at indexes 2 and 7. Undo and Redo are off with no
    // history; Copy, Cut and Delete are off with no selection.
    EXPECT_EQ(enabled, (QList<bool>{false, false, true, false, false, true, false, true, true}));
    m.SelectAll();
    menu.reset(m.CreateContextMenu());
    // Index 6 counts the separator at index 2, so it is Delete.
    menu->actions()[6]->trigger();  // Delete
    EXPECT_EQ(m.LineText(0), QString());
    // A new menu is built, so its state reflects the undo step the delete just recorded.
    menu.reset(m.CreateContextMenu());
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    menu->actions()[0]->trigger();  // Undo
    EXPECT_EQ(m.LineText(0), QStringLiteral("abc"));
}

TEST(MemoView, WordWrapOnAndOffKeepsTheCaretOnItsText)
{
    // A narrow 300-pixel window, so 30 words of about 7 characters each (over 200 columns) must
    // wrap.
    View v({}, QSize(300, 300));
    TZedMemo& m = v.memo;
    QString para;
    for (int i = 0; i < 30; ++i)
        para += QStringLiteral("word%1 ").arg(i);
    m.SetLines({para.trimmed(), QStringLiteral("tail")});
    // The caret starts at the beginning of word17, so its position can be checked after each
    // rewrap.
    m.SetCaret(TZedPos{int(para.indexOf(QStringLiteral("word17"))), 0});
    // Wrapping splits the one long line into several rows, and the horizontal scroll bar is
    // switched off.
    m.SetWordWrap(wwClientWidth);
    EXPECT_GT(m.Lines().Count(), 3);
    EXPECT_EQ(m.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    for (int l = 0; l < m.Lines().Count(); ++l)
        EXPECT_LE(m.LineText(l).length(), m.VisibleCols() - 1);
    EXPECT_EQ(m.LineText(m.CaretLine()).mid(m.CaretCol(), 6), QStringLiteral("word17"));
    // Widening the window rewraps the text; the caret must still be at word17.
    m.resize(500, 300);
    EXPECT_EQ(m.LineText(m.CaretLine()).mid(m.CaretCol(), 6), QStringLiteral("word17"));
    m.SetWordWrap(wwNone);
    // Turning wrapping off joins the rows back into the original two lines.
    EXPECT_EQ(m.Lines().Strings(), (QStringList{para.trimmed(), QStringLiteral("tail")}));
    EXPECT_EQ(m.LineText(m.CaretLine()).mid(m.CaretCol(), 6), QStringLiteral("word17"));

    // When the vertical bar appears the text area narrows and the text is wrapped again.
    m.SetWordWrap(wwClientWidth);
    // Measured while only the short text is loaded, before many lines bring in the vertical bar.
    const int colsBefore = m.VisibleCols();
    QStringList many;
    for (int i = 0; i < 40; ++i)
        many << para.trimmed();
    // Forty wrapped paragraphs need a vertical scroll bar, which takes width and forces another
    // rewrap.
    m.SetLines(many);
    EXPECT_EQ(m.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_LT(m.VisibleCols(), colsBefore);
    for (int l = 0; l < m.Lines().Count(); ++l)
        ASSERT_LE(m.LineText(l).length(), m.VisibleCols() - 1) << l;
}

namespace {
// The text as lines of the document, wrapped rows joined again.
QStringList logicalLines(TZedMemo& m)
{
    // Rows marked IsWrapped continue the row before them and are joined to it with nothing in
    // between, so the result equals the source text only if wrapping keeps every character. The l
    // > 0 check keeps out.last() from being called on an empty list.
    QStringList out;
    for (int l = 0; l < m.Lines().Count(); ++l) {
        if (l > 0 && m.Lines().IsWrapped(l))
            out.last() += m.LineText(l);
        else
            out << m.LineText(l);
    }
    return out;
}
} // namespace

TEST(MemoView, UnderWordWrapEveryEditAndItsUndoWorkOnTheSameTextWhileTheScrollBarShows)
{
    // A memo much smaller than its text: unwrapping for an edit hides the vertical scroll bar,
    // which widens the text area; the edit must still run on the text it started on.
    View v({}, QSize(300, 150));
    TZedMemo& m = v.memo;
    QString longLine;
    // Numbered words are built until there are 2000 characters, then cut to exactly 2000.
    for (int i = 0; longLine.size() < 2000; ++i)
        longLine += QStringLiteral("wort%1 ").arg(i);
    longLine.truncate(2000);
    const QStringList text = {QStringLiteral("kurz"), longLine, QStringLiteral("ende")};
    m.SetLines(text);
    m.SetWordWrap(wwClientWidth);
    // The whole text does not fit in 150 pixels, so the vertical bar shows.
    ASSERT_EQ(m.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    ASSERT_EQ(logicalLines(m), text);

    // Three characters deleted inside the long line, then undone one by one.
    m.SetCaret(TZedPos{5, 3});
    // Offset into the logical line is the length of rows 1 and 2 plus the column: with
    // 30-character rows, 30 + 30 + 5 = 65.
    int offset = 5;
    for (int l = 1; l < 3; ++l)
        offset += int(m.LineText(l).length());
    for (int i = 0; i < 3; ++i)
        v.Key(Qt::Key_Delete);
    QStringList deleted = text;
    deleted[1].remove(offset, 3);
    EXPECT_EQ(logicalLines(m), deleted);
    // Undo repeats until nothing is left, so the check holds whether the deletes were recorded as
    // one step or several.
    while (m.CanUndo())
        v.Key(Qt::Key_Backspace, Qt::AltModifier);
    EXPECT_EQ(logicalLines(m), text);

    // Inserted text goes again with its undo.
    m.SetCaret(TZedPos{2, 4});
    m.InsertText(QStringLiteral("PASTED"));
    // The pasted text must appear exactly once in the logical line, with nothing doubled or lost
    // when rows are rewrapped.
    EXPECT_EQ(logicalLines(m)[1].count(QStringLiteral("PASTED")), 1);
    m.Undo();
    EXPECT_EQ(logicalLines(m), text);
    // After the undo the rows still fit the narrowed text area.
    for (int l = 0; l < m.Lines().Count(); ++l)
        ASSERT_LE(m.LineText(l).length(), m.VisibleCols() - 1) << l;
}

TEST(MemoView, PaintsStylesGutterAndRightMargin)
{
    // Holds an HTML tag, a comment, a keyword tag and a script block with braces, so colouring and
    // block matching can all be checked in one paint.
    const QStringList html = {QStringLiteral("<html>"), QStringLiteral("<!-- comment -->"), QStringLiteral("<table>"),
                              QStringLiteral("<script>"), QStringLiteral("if (a) {"), QStringLiteral("  x = 1;"),
                              QStringLiteral("}"), QStringLiteral("</script>")};
    View v(html, QSize(900, 300));
    TZedMemo& m = v.memo;
    m.SetCaret(TZedPos{0, 6});  // on the closing brace
    // repaint paints at once, so grab sees the current state.
    m.viewport()->repaint();
    const QImage img = m.viewport()->grab().toImage();
    if (qEnvironmentVariableIsSet("QLY_MEMO_SCREENSHOT"))  // keep the picture for a look
        img.save(qEnvironmentVariable("QLY_MEMO_SCREENSHOT"));
    // Returns the rectangle of n cells starting at the given column.
    auto cell = [&](int col, int line, int n = 1) {
        return QRect(m.CellOrigin(TZedPos{col, line}), QSize(n * m.CellWidth(), m.CellHeight()));
    };
    // "table" in the HTML keyword colour (0xFF00FF), the comment in silver, "<" in the symbol colour.
    const QColor white(Qt::white);
    EXPECT_TRUE(HasColour(img, cell(1, 2, 5), QColor(0xFF, 0x00, 0xFF)));
    const QColor comment = Ink(img, cell(5, 1, 7), white);
    EXPECT_TRUE(comment.red() >= 0xA0 && comment.red() < 0xF0) << comment.name().toStdString();
    EXPECT_LE(std::abs(comment.red() - comment.blue()), 8);
    const QColor symbol = Ink(img, cell(0, 2), white);
    EXPECT_LT(symbol.red(), 0x50) << symbol.name().toStdString();
    EXPECT_GT(symbol.green(), 0x60);
    EXPECT_LE(std::abs(symbol.green() - symbol.blue()), 0x20);
    EXPECT_LT(Ink(img, cell(2, 5), white).red(), 0x40);  // "x" plain black

    // Gutter: a gradient from button face to white, line numbers in black at x = 24.
    const QRect gutter = m.GutterRect();
    EXPECT_EQ(gutter.width(), 45);
    // Near the bottom-left edge, the gutter shows the palette's button colour, where the gradient
    // starts.
    EXPECT_EQ(img.pixelColor(gutter.left() + 1, gutter.bottom() - 2), QGuiApplication::palette().color(QPalette::Button));
    const QColor gutterBg = img.pixelColor(30, cell(0, 0).top());
    // Compared against the gutter's own background, the ink from x = 24 is dark: the single-digit
    // number drawn there.
    EXPECT_LT(Ink(img, QRect(24, cell(0, 0).top(), 10, m.CellHeight()), gutterBg).lightness(), 0x80);
    // Left of the number the strongest ink is still light, so nothing else is drawn there.
    EXPECT_GT(Ink(img, QRect(2, cell(0, 0).top(), 20, m.CellHeight()), Qt::white).lightness(), 0xC0);  // nothing left of it

    // Right margin: 2 pixels of 0xE2E2E2 at column 80.
    const int x = m.TextLeft() + 80 * m.CellWidth();
    EXPECT_EQ(img.pixelColor(x, cell(0, 5).center().y()), QColor(0xE2, 0xE2, 0xE2));
    EXPECT_EQ(img.pixelColor(x + 1, cell(0, 5).center().y()), QColor(0xE2, 0xE2, 0xE2));

    // Block matching: both braces on the BlockColor background (0xFFFF00 = aqua), no underline.
    EXPECT_EQ(m.BlockStartMark().Line, 4);
    EXPECT_EQ(m.BlockStartMark().Col, 7);
    EXPECT_EQ(m.BlockEndMark().Line, 6);
    const QColor aqua(0x00, 0xFF, 0xFF);
    for (const QRect& r : {cell(7, 4), cell(0, 6)}) {
        EXPECT_EQ(img.pixelColor(r.topRight()), aqua);
        // One pixel above the bottom of the cell, where an underline would be drawn; with
        // BlockLineColor at clNone it keeps the background.
        EXPECT_EQ(img.pixelColor(r.bottomRight() + QPoint(0, -1)), aqua);  // where an underline would be
    }
    // The space before the brace is not marked.
    EXPECT_EQ(img.pixelColor(cell(6, 4).topLeft()), QColor(Qt::white));

    m.SetBlockLineColor(gfx::clRed);
    m.viewport()->repaint();
    const QImage lined = m.viewport()->grab().toImage();
    // With a line colour set, the underline pixel takes that colour.
    EXPECT_EQ(lined.pixelColor(cell(0, 6).bottomRight() + QPoint(0, -1)), QColor(Qt::red));

    // Moving away removes the marks.
    m.SetCaret(TZedPos{0, 0});
    EXPECT_FALSE(m.BlockStartMark().Valid());
}

TEST(MemoView, SelectionOnTheActiveLineSwapsColours)
{
    View v({QStringLiteral("aaaa"), QStringLiteral("bbbb")});
    TZedMemo& m = v.memo;
    // HideSelection is turned off so the selection is painted in every case.
    m.SetHideSelection(false);
    m.SetSelection(TZedPos{0, 0}, TZedPos{2, 1});
    m.viewport()->repaint();
    QImage img = m.viewport()->grab().toImage();
    EXPECT_EQ(img.pixelColor(m.CellOrigin(TZedPos{0, 1})), QColor(0, 0, 0x80));  // SelBkColor 0x800000
    // The active line colour equals SelBkColor, as ConstructionValues checks.
    m.ActiveLineSettings().SetShowActiveLine(true);
    m.SetActiveLine(1);
    m.viewport()->repaint();
    img = m.viewport()->grab().toImage();
    // Text 0x00FFFF (yellow) on 0x800000 swapped: yellow background for the selected part.
    EXPECT_EQ(img.pixelColor(m.CellOrigin(TZedPos{0, 1})), QColor(0xFF, 0xFF, 0x00));
    // The unselected part of the active line keeps the active line background.
    EXPECT_EQ(img.pixelColor(m.CellOrigin(TZedPos{3, 1})), QColor(0, 0, 0x80));
}

TEST(MemoView, LongLinesPaintTheRightStateAtAnyColumn)
{
    // Layout: 100 "a", "<!--" at columns 100 to 103, "x" from 104 to 5103, "-->" at 5104 to 5106,
    // a space, then "table" at 5108 to 5112, then 3000 "y".
    const QString longLine = QString(100, QLatin1Char('a')) + QStringLiteral("<!--") + QString(5000, QLatin1Char('x'))
        + QStringLiteral("--> table ") + QString(3000, QLatin1Char('y'));
    View v({longLine, QStringLiteral("<table>")});
    TZedMemo& m = v.memo;
    // Repaints and grabs anew on each call, so the ink reflects the current left column and text.
    auto inkAt = [&](int col) {
        m.viewport()->repaint();
        const QImage img = m.viewport()->grab().toImage();
        return Ink(img, QRect(m.CellOrigin(TZedPos{col, 0}), QSize(m.CellWidth(), m.CellHeight())), Qt::white);
    };
    // A comment ink is light grey, with red and blue within 8 of each other.
    auto isComment = [](const QColor& c) { return c.red() >= 0xA0 && std::abs(c.red() - c.blue()) <= 8; };
    // Scrolling to column 5000 paints only the middle of the comment, whose opening is far off
    // screen.
    m.SetLeftColumn(5000);
    EXPECT_TRUE(isComment(inkAt(5010)));
    m.SetLeftColumn(5080);
    EXPECT_TRUE(HasColour(m.viewport()->grab().toImage(),
                          QRect(m.CellOrigin(TZedPos{5108, 0}), QSize(5 * m.CellWidth(), m.CellHeight())),
                          QColor(0xFF, 0x00, 0xFF)));  // "table" after the comment
    EXPECT_FALSE(m.StartStateOfLine(1).InComment);

    // Closing the comment far left of the view changes what is shown at column 5010.
    m.SetCaret(TZedPos{2000, 0});
    m.InsertText(QStringLiteral("-->"));
    m.SetLeftColumn(5000);
    EXPECT_FALSE(isComment(inkAt(5010)));
    // Undo removes the early close, and the same column is painted as comment again.
    m.Undo();
    m.SetLeftColumn(5000);
    EXPECT_TRUE(isComment(inkAt(5010)));

    // A comment left open at the end of the long line carries into the next line.
    m.SetCaret(TZedPos{int(m.LineText(0).length()), 0});
    m.InsertText(QStringLiteral("<!--"));
    EXPECT_TRUE(m.StartStateOfLine(1).InComment);
}

TEST(MemoView, DroppedFilesLoadUnlessTheHandlerRefuses)
{
    qlytest::TempDir dir;
    const QString file = dir.file(QStringLiteral("drop.html"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Written with CR LF so the loaded text shows the line ending is not kept as an extra line.
    f.write("<p>dropped</p>\r\n");
    f.close();
    View v({QStringLiteral("before")});
    TZedMemo& m = v.memo;
    // File drops are off by default and must be turned on.
    EXPECT_FALSE(m.AcceptFiles());
    m.SetAcceptFiles(true);
    QStringList seen;
    bool allow = false;
    // The handler records each name and sets its flag from allow: false keeps the current text,
    // true lets the file load.
    m.OnFileDrop = [&](const QString& name, bool& handler) {
        seen << name;
        handler = allow;
    };
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    // A drag enter goes before the drop, as in a real drag, so the drop is accepted.
    auto drop = [&] {
        QDragEnterEvent enter(QPoint(100, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m.viewport(), &enter);
        QDropEvent ev(QPointF(100, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m.viewport(), &ev);
    };
    drop();
    EXPECT_EQ(seen, QStringList{file});
    EXPECT_EQ(m.LineText(0), QStringLiteral("before"));
    allow = true;
    drop();
    // The file replaces all lines, and its trailing CR LF adds no empty line.
    EXPECT_EQ(m.Lines().Strings(), QStringList{QStringLiteral("<p>dropped</p>")});
}

namespace {

// Receives URLs that would open in the desktop's browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // URLs in the order they arrived.
    QList<QUrl> urls;
public slots:
    // The slot name matches the "open" string given to setUrlHandler.
    void open(const QUrl& url) { urls << url; }
};

// A styler that draws its keywords itself.
class DrawingStyler : public TZedWebMemoStyler {
public:
    // Setting CustomKeywordDraw makes the memo call DrawKeyword for keywords.
    DrawingStyler() { CustomKeywordDraw = true; }
    void DrawKeyword(QPainter* canvas, const QString& word, const QRect& rect) override
    {
        words << word;
        // Fills the whole keyword rectangle, so one pixel inside it is enough to see that this
        // code drew it.
        canvas->fillRect(rect, Qt::green);
    }
    QStringList words;
};

}  // namespace

TEST(MemoView, UrlClickWithoutHandlerOpensTheDesktopBrowser)
{
    UrlCatcher catcher;
    // http URLs go to the catcher, so no real browser opens.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    View v({QStringLiteral("see http://example.org/x here")});
    // Column 8 is inside the URL, which starts at column 4.
    Click(v.memo, v.CellCenter(8, 0));
    // Removed before the assertions, so a failed ASSERT cannot leave the handler installed for
    // later tests.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0].toString(), QStringLiteral("http://example.org/x"));
}

TEST(MemoView, NoContextMenuInTheGutter)
{
    View v({QStringLiteral("abc")});
    TZedMemo& m = v.memo;
    bool shown = false;
    auto rightClickAt = [&](QPoint pos) {
        shown = false;
        // The timer fires while the popup menu runs its event loop; it closes the popup so the
        // send below returns, and records that a menu appeared.
        QTimer::singleShot(50, [&] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                shown = true;
                popup->close();
            }
        });
        // The context-menu event is sent straight to the viewport, as a right click would deliver
        // it.
        QContextMenuEvent ev(QContextMenuEvent::Mouse, pos, m.viewport()->mapToGlobal(pos));
        QApplication::sendEvent(m.viewport(), &ev);
        // Waits past the 50 ms timer, so it fires and resets nothing whether or not a menu was
        // shown.
        QTest::qWait(100);
    };
    // x = 10 is in the gutter, so no menu is expected; column 1 is in the text.
    rightClickAt(QPoint(10, v.CellCenter(0, 0).y()));
    EXPECT_FALSE(shown);
    rightClickAt(v.CellCenter(1, 0));
    EXPECT_TRUE(shown);
}

TEST(MemoView, StylerCanDrawItsKeywords)
{
    TZedMemo m;
    DrawingStyler styler;
    // Lines are set before the memo is shown, so the first paint already holds the keyword.
    m.resize(600, 200);
    m.SetSyntaxStyles(&styler);
    m.SetLines({QStringLiteral("<table> text")});
    m.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m));
    m.viewport()->repaint();
    ASSERT_FALSE(styler.words.isEmpty());
    // Every word passed to DrawKeyword is "table"; the plain word "text" is never drawn this way.
    EXPECT_EQ(styler.words.count(QStringLiteral("table")), styler.words.size());  // once per paint
    const QImage img = m.viewport()->grab().toImage();
    // Column 2 is inside "table" (columns 1 to 5), and 2 pixels in keeps clear of the cell edge.
    EXPECT_EQ(img.pixelColor(m.CellOrigin(TZedPos{2, 0}) + QPoint(2, 2)), QColor(Qt::green));
}

TEST(MemoView, SavingJoinsWrappedLinesAndListOperationsKeepTheCaret)
{
    qlytest::TempDir dir;
    View v({}, QSize(200, 300));
    TZedMemo& m = v.memo;
    // At 200 pixels this sentence wraps over several rows.
    const QString para = QStringLiteral("one two three four five six seven eight nine ten eleven twelve");
    m.SetLines({para, QStringLiteral("next")});
    m.SetWordWrap(wwClientWidth);
    const int wrapped = m.Lines().Count();
    ASSERT_GT(wrapped, 2);
    const QString file = dir.file(QStringLiteral("out.html"));
    // The file holds logical lines, each ending with CR LF, the last one too.
    ASSERT_TRUE(m.Lines().SaveToFile(file));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), para + QStringLiteral("\r\nnext\r\n"));
    // Saving leaves the wrapped rows as they are.
    EXPECT_EQ(m.Lines().Count(), wrapped);

    m.SetWordWrap(wwNone);
    m.SetCaret(TZedPos{2, 1});
    // The tab in the inserted string is expanded to four spaces.
    m.Lines().Insert(0, QStringLiteral("\tfirst"));
    EXPECT_EQ(m.LineText(0), QStringLiteral("    first"));
    m.Lines().Delete(0);
    EXPECT_EQ(m.Lines().Strings(), (QStringList{para, QStringLiteral("next")}));
    EXPECT_EQ(m.Caret(), (TZedPos{2, 0}));  // an insertion keeps the caret's line number, a deletion above moves it up
    m.Undo();  // list deletions go through DeleteLine and are recorded
    EXPECT_EQ(m.LineText(0), QStringLiteral("    first"));
}

// "a😀b": the emoji is two code units. Every caret and delete path of the keyboard and the mouse
// treats it as one character, and the text stays valid UTF-16 after each step.
TEST(MemoView, ACharacterOfTwoCodeUnitsIsNeverSplit)
{
    const QString emoji = QString::fromUtf8("😀");
    // The emoji is two UTF-16 units, so "a😀b" has four units, with the pair at columns 1 and 2.
    ASSERT_EQ(emoji.size(), 2);
    const QString text = QStringLiteral("a") + emoji + QStringLiteral("b");
    View v({text, text});
    TZedMemo& m = v.memo;
    // Checks every line, so a lone half of a pair anywhere fails the test.
    auto valid = [&] {
        for (int l = 0; l < m.Lines().Count(); ++l)
            if (!m.LineText(l).isValidUtf16())
                return false;
        return true;
    };
    // Right and Left step over the pair
    m.SetCaret(TZedPos{0, 0});
    QList<int> cols;
    for (int i = 0; i < 3; ++i) {
        v.Key(Qt::Key_Right);
        cols << m.CaretCol();
    }
    // Right from 1 jumps over both units to 3.
    EXPECT_EQ(cols, (QList<int>{1, 3, 4}));
    cols.clear();
    for (int i = 0; i < 3; ++i) {
        v.Key(Qt::Key_Left);
        cols << m.CaretCol();
    }
    EXPECT_EQ(cols, (QList<int>{3, 1, 0}));
    // Shift+Right selects it whole
    v.Key(Qt::Key_Right);
    v.Key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(m.SelText(), emoji);
    // a click on its right half and Up/Down from the column inside it land before it
    QTest::mouseClick(m.viewport(), Qt::LeftButton, {}, v.CellCenter(2, 1));
    EXPECT_EQ(m.Caret(), (TZedPos{1, 1}));
    m.SetCaret(TZedPos{3, 1});
    v.Key(Qt::Key_Up);
    EXPECT_NE(m.CaretCol(), 2);
    // Backspace behind it and Delete before it remove both units
    m.SetCaret(TZedPos{3, 0});
    // Backspace right after the pair removes both units, leaving the caret at 1.
    v.Key(Qt::Key_Backspace);
    EXPECT_EQ(m.LineText(0), QStringLiteral("ab"));
    EXPECT_EQ(m.CaretCol(), 1);
    m.SetCaret(TZedPos{1, 1});
    v.Key(Qt::Key_Delete);
    EXPECT_EQ(m.LineText(1), QStringLiteral("ab"));
    EXPECT_TRUE(valid());
    // typed (one key press carrying both units), it goes in and is undone whole
    m.SetCaret(TZedPos{1, 0});
    TypeText(&m, QString());  // nothing
    // One event carries both units, since TypeText would send them as two separate events.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, emoji);
    QApplication::sendEvent(&m, &press);
    EXPECT_EQ(m.LineText(0), text);
    // The caret ends after the pair, at 1 + 2 = 3.
    EXPECT_EQ(m.CaretCol(), 3);
    m.Undo();
    EXPECT_EQ(m.LineText(0), QStringLiteral("ab"));
    // overwrite mode replaces the pair whole
    m.SetLines({text});
    m.SetCaret(TZedPos{1, 0});
    // Turns overwrite on; typing "x" at column 1 replaces both units at once, giving "axb".
    v.Key(Qt::Key_Insert);
    TypeText(&m, QStringLiteral("x"));
    EXPECT_EQ(m.LineText(0), QStringLiteral("axb"));
    // Turns overwrite off again so later steps insert.
    v.Key(Qt::Key_Insert);
    // Ctrl+Backspace deletes it with the word
    m.SetLines({QStringLiteral("x ") + text});
    // Column 6 is the end of "x a😀b" (x, space, a, two units, b).
    m.SetCaret(TZedPos{6, 0});
    // The word before the caret, "a😀b", goes whole, and "x " stays.
    v.Key(Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(m.LineText(0), QStringLiteral("x "));
    EXPECT_TRUE(valid());
}

// A character of two code units is painted as one glyph in its cells, not as two replacement
// characters: its cells look like the character drawn by the toolkit, and unlike two U+FFFD.
TEST(MemoView, ACharacterOfTwoCodeUnitsIsPaintedAsOneGlyph)
{
    const QString emoji = QString::fromUtf8("😀");
    // Each call builds a fresh memo, lets it paint, and copies the two cells after "a".
    auto cells = [](const QString& middle) {
        View v({QStringLiteral("a") + middle + QStringLiteral("b")});
        v.memo.SetCaret(TZedPos{0, 0});
        // Lets the pending paint run before the grab.
        QApplication::processEvents();
        const QImage img = v.memo.viewport()->grab().toImage();
        const QPoint at = v.memo.CellOrigin(TZedPos{1, 0});
        return img.copy(QRect(at, QSize(2 * v.memo.CellWidth(), v.memo.CellHeight())));
    };
    const QImage painted = cells(emoji);
    const QImage replacements = cells(QString(2, QChar(0xFFFD)));
    const QImage blanks = cells(QStringLiteral("  "));
    EXPECT_NE(painted, blanks) << "nothing was painted";
    EXPECT_NE(painted, replacements);
    // The toolkit's own drawing of the character in the memo's font, where the memo puts it.
    View v({QStringLiteral("a  b")});
    QImage expected(blanks.size(), blanks.format());
    // A pixel one in from the corner of a blank cell gives the background the memo paints.
    expected.fill(v.memo.viewport()->grab().toImage().pixel(v.memo.CellOrigin(TZedPos{1, 0}) + QPoint(1, 1)));
    {
        QPainter p(&expected);
        p.setFont(v.memo.Font());
        p.setPen(Qt::black);
        // The baseline is at the font ascent, so the glyph sits where a line of text starts its
        // cell.
        p.drawText(QPoint(0, QFontMetrics(v.memo.Font()).ascent()), emoji);
    }
    int differing = 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            differing += expected.pixel(x, y) != painted.pixel(x, y);
    // Under one in twenty pixels may differ: for a 16 by 16 image, fewer than 12 of its 256
    // pixels.
    EXPECT_LT(differing, expected.width() * expected.height() / 20);
}

#include "MemoViewTest.moc"
