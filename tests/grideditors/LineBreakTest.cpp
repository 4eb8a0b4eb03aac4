// The default edit's two kinds: which one a cell gets, Enter and Ctrl+Enter with and without line
// feeds on Enter, the row growing with the lines, moving between lines, the clipboard events and the
// reports to descendants.
#include "Fixture.h"

#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>

using namespace gridedit;

namespace {
// Joins the parts with CR LF, the line break the cell text uses: lines({"abx", ""}) gives
// "abx\r\n".
QString lines(std::initializer_list<const char*> parts)
{
    QStringList l;
    for (const char* p : parts)
        l << QString::fromUtf8(p);
    return l.join(QStringLiteral("\r\n"));
}
} // namespace

TEST_F(GridEditFixture, TheEditorKindFollowsTheCell)
{
    struct Case {
        const char* what;
        TEditorType kind;
        bool ctrlEnter;
        bool masked;
        bool multiLine;
    };
    // The multi-line editor (a QPlainTextEdit) is expected only with AllowCtrlEnter, no password
    // kind and no edit mask; numbers still get it.
    const std::vector<Case> cases = {
        {"plain text", edNormal, true, false, true},
        {"numbers", edNumeric, true, false, true},
        {"Ctrl+Enter breaks off", edNormal, false, false, false},
        {"password", edPassword, true, false, false},
        {"masked", edNormal, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        grid->HideEditor();
        grid->Navigation()->AllowCtrlEnter = c.ctrlEnter;
        grid->OnGetEditMask = [&c](QObject*, int, int, QString& mask) { mask = c.masked ? "00:00" : ""; };
        open(1, 1, "", c.kind);
        ASSERT_TRUE(inplace() && inplace()->Visible());
        EXPECT_EQ(inplace()->MultiLine(), c.multiLine);
        EXPECT_EQ(qobject_cast<QPlainTextEdit*>(inplaceWidget()) != nullptr, c.multiLine);
        // Both kinds are expected behind the same TZedInplaceEdit type, so the tests can use one
        // interface for either widget.
        EXPECT_NE(dynamic_cast<TZedInplaceEdit*>(inplace()), nullptr);
    }
}

TEST_F(GridEditFixture, MovingBetweenKindsReplacesTheEditorWithoutEndingTheEdit)
{
    int done = 0;
    grid->OnEditingDone = [&](QObject*) { ++done; };
    // (2, 1) is a password cell, so the editor kind changes from multi-line to single line when
    // the focus moves there.
    kinds[{2, 1}] = edPassword;
    grid->SetCells(2, 1, "pw");
    open(1, 1, "text", edNormal);
    ASSERT_TRUE(inplace()->MultiLine());
    grid->FocusCell(2, 1, true);
    QApplication::processEvents();
    ASSERT_TRUE(inplace() && inplace()->Visible());
    EXPECT_FALSE(inplace()->MultiLine());
    EXPECT_EQ(inplace()->Text(), "pw");
    EXPECT_TRUE(inplace()->Focused());
    // Swapping the editor widget must not fire OnEditingDone, and the cell left behind keeps its
    // text.
    EXPECT_EQ(done, 0);
    EXPECT_EQ(grid->Cells(1, 1), "text");
}

TEST_F(GridEditFixture, MultiLineCellTextRoundTrips)
{
    open(1, 1, lines({"first", "second"}), edNormal);
    auto* memo = qobject_cast<QPlainTextEdit*>(inplaceWidget());
    ASSERT_NE(memo, nullptr);
    // The CR LF pair gives two blocks in the document, while Text() gives back the CR LF form.
    EXPECT_EQ(memo->document()->blockCount(), 2);
    EXPECT_EQ(inplace()->Text(), lines({"first", "second"}));
    // Positions count the line break as two characters, as the cell does.
    inplace()->SetSelection(7, 6);
    EXPECT_EQ(inplace()->SelText(), "second");
    EXPECT_EQ(inplace()->SelStart(), 7);
    QTest::keyClick(memo, Qt::Key_End);
    QTest::keyClicks(memo, "!");
    // Typed text is written to the cell at once, with the break stored again as CR LF.
    EXPECT_EQ(grid->Cells(1, 1), lines({"first", "second!"}));
}

TEST_F(GridEditFixture, BareLineFeedsKeepTheCaretWhenTheEditorIsPlacedAgain)
{
    open(1, 1, "one\ntwo", edNormal);
    inplace()->SetCaretPos(2);
    grid->SetColWidths(1, 120);   // places the editor again
    // Setting the column width to 120 places the editor again, one pixel narrower than the column.
    EXPECT_EQ(inplaceWidget()->width(), 119);
    EXPECT_EQ(inplace()->CaretPos(), 2);
    // A bare LF is kept as it is: neither the editor's placement nor the caret turns it into CR
    // LF.
    EXPECT_EQ(grid->Cells(1, 1), "one\ntwo") << "unchanged until edited";
}

TEST_F(GridEditFixture, EnterAndCtrlEnterWithAndWithoutLineFeedOnEnter)
{
    struct Case {
        const char* what;
        bool lineFeedOnEnter;
        bool ctrlEnter;   // AllowCtrlEnter: the multi-line editor
        TEditorType kind;
        Qt::KeyboardModifiers mods;
        QString start;
        QString typed;
        QString text;     // the cell's text afterwards
        int col;          // the current column afterwards (Enter advances)
        int enterPresses; // Enter characters the grid's OnKeyPress saw
    };
    // Trace of the second case: "ab" plus "x" with Ctrl+Return stores "abx\r\n", the column stays
    // 1, and OnKeyPress sees no Enter. With LineFeedOnEnter the roles swap, except for numeric
    // cells, which take no break. Without AllowCtrlEnter, Ctrl+Return breaks nothing and does not
    // advance.
    const std::vector<Case> cases = {
        {"Enter validates and advances", false, true, edNormal, Qt::NoModifier, "ab", "x", "abx", 2, 1},
        {"Ctrl+Enter breaks the line", false, true, edNormal, Qt::ControlModifier, "ab", "x", lines({"abx", ""}), 1, 0},
        {"line feed: Enter breaks the line", true, true, edNormal, Qt::NoModifier, "ab", "x", lines({"abx", ""}), 1, 0},
        {"line feed: upper case too", true, true, edUpperCase, Qt::NoModifier, "AB", "x", lines({"ABX", ""}), 1, 0},
        {"line feed: Ctrl+Enter is the grid's Enter", true, true, edNormal, Qt::ControlModifier, "ab", "x", "abx", 2, 1},
        {"line feed: numbers take no break", true, true, edNumeric, Qt::NoModifier, "12", "3", "123", 2, 1},
        {"single line: Ctrl+Enter breaks nothing", false, false, edNormal, Qt::ControlModifier, "ab", "x", "abx", 1, 0},
        {"single line: Enter advances", false, false, edNormal, Qt::NoModifier, "ab", "x", "abx", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        grid->HideEditor();
        grid->SetCells(2, 1, "");
        grid->Navigation()->AdvanceOnEnter = true;
        grid->Navigation()->LineFeedOnEnter = c.lineFeedOnEnter;
        grid->Navigation()->AllowCtrlEnter = c.ctrlEnter;
        int enters = 0;
        // Counts carriage-return characters that reach the grid's key event, that is, Enters the
        // grid handled as Enter rather than as a break.
        grid->OnKeyPress = [&](QObject*, QChar& key) { enters += key == QChar(13); };
        open(1, 1, c.start, c.kind);
        ASSERT_TRUE(inplace() && inplace()->Visible());
        // The caret goes to the end of the start text so that typing appends.
        inplace()->SetCaretPos(int(c.start.size()));
        QTest::keyClicks(inplaceWidget(), c.typed);
        QTest::keyClick(inplaceWidget(), Qt::Key_Return, c.mods);
        EXPECT_EQ(grid->Cells(1, 1), c.text);
        EXPECT_EQ(grid->Col(), c.col);
        EXPECT_EQ(enters, c.enterPresses);
        // Where the editor stays in the cell, its text must equal the stored text, break included.
        if (c.col == 1) {
            EXPECT_EQ(inplace()->Text(), c.text);
        }
        grid->OnKeyPress = nullptr;
        // Returns to column 1 so the next case starts from the same cell, even after an Enter has
        // advanced.
        grid->FocusCell(1, 1, true);
    }
}

TEST_F(GridEditFixture, EnterRefusedByValidationKeepsTheLinesUnbroken)
{
    // Ctrl+Enter breaks the line without validating; Enter validates the whole text.
    int validated = 0;
    grid->OnCellValidate = [&](QObject*, int, int, QString& value, bool& valid) {
        ++validated;
        valid = !value.contains("bad");
    };
    open(1, 1, "", edNormal);
    QTest::keyClicks(inplaceWidget(), "bad");
    QTest::keyClick(inplaceWidget(), Qt::Key_Return, Qt::ControlModifier);
    // Ctrl+Enter breaks the line without validating: the handler has not run yet.
    EXPECT_EQ(validated, 0);
    QTest::keyClicks(inplaceWidget(), "x");
    QTest::keyClick(inplaceWidget(), Qt::Key_Return);
    // Enter validates the whole text "bad\r\nx"; it contains "bad" and is refused, so the cell
    // stays empty and the editor stays open.
    EXPECT_EQ(validated, 1);
    EXPECT_EQ(grid->Cells(1, 1), "");
    EXPECT_TRUE(inplace()->Visible());
}

TEST_F(GridEditFixture, TheRowGrowsWithEachLineBreak)
{
    // Both settings are needed for the row to grow while typing.
    grid->Multilinecells = true;
    grid->SizeWhileTyping()->Height = true;
    grid->SetWordWrap(false);   // key releases size wrapped rows to their contents besides
    int sized = 0;
    grid->OnEndRowSize = [&](QObject*, int row) {
        ++sized;
        EXPECT_EQ(row, 1);
    };
    open(1, 1, "", edNormal);
    const int h1 = grid->RowHeights(1);
    QTest::keyClicks(inplaceWidget(), "a");
    QTest::keyClick(inplaceWidget(), Qt::Key_Return, Qt::ControlModifier);
    const int h2 = grid->RowHeights(1);
    EXPECT_GT(h2, h1);
    // OnEndRowSize fires once for each line break, and only for row 1.
    EXPECT_EQ(sized, 1);
    QTest::keyClicks(inplaceWidget(), "b");
    QTest::keyClick(inplaceWidget(), Qt::Key_Return, Qt::ControlModifier);
    const int h3 = grid->RowHeights(1);
    EXPECT_GT(h3, h2);
    EXPECT_EQ(sized, 2);
    // Three lines as SetRowLines measures them, and the editor follows the row.
    grid->SetRowLines(2, 3, 2 * grid->CellMarginY());
    EXPECT_EQ(h3, grid->RowHeights(2));
    // The editor follows the grown row, one pixel shorter than it.
    EXPECT_EQ(inplaceWidget()->height(), grid->RowHeights(1) - 1);
    EXPECT_EQ(grid->Cells(1, 1), lines({"a", "b", ""}));

    // An Enter that breaks no line grows nothing: Shift+Enter without line feeds validates instead.
    QTest::keyClick(inplaceWidget(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(grid->RowHeights(1), h3);
    EXPECT_EQ(sized, 2);
}

TEST_F(GridEditFixture, UpAndDownMoveBetweenLinesBeforeLeavingTheCell)
{
    open(1, 2, lines({"one", "two"}), edNormal);
    auto* e = inplace();
    // The caret starts at the end of the last line.
    e->SetCaretPos(int(e->Text().size()));
    QTest::keyClick(e->Widget(), Qt::Key_Up);
    // Up from the last line only moves the caret to the first line; the current row stays 2.
    EXPECT_EQ(grid->Row(), 2);
    EXPECT_TRUE(e->CaretOnFirstLine());
    QTest::keyClick(e->Widget(), Qt::Key_Down);
    EXPECT_EQ(grid->Row(), 2);
    EXPECT_TRUE(e->CaretOnLastLine());
    QTest::keyClick(e->Widget(), Qt::Key_Down);
    // A Down on the last line leaves the cell, and the cell keeps its two lines.
    EXPECT_EQ(grid->Row(), 3);
    EXPECT_EQ(grid->Cells(1, 2), lines({"one", "two"}));
}

TEST_F(GridEditFixture, ClipboardEventsDecideCutCopyAndPaste)
{
    struct Case {
        const char* what;
        QKeySequence::StandardKey op;
        bool allow;
        QString text;       // the editor's text afterwards
        QString clipboard;  // the clipboard afterwards
    };
    // Each run selects "world" in "hello world" with "before" on the clipboard. A refused
    // operation changes neither the text nor the clipboard. An allowed paste runs the clipboard
    // text through OnClipboardBeforePasteCell, which wraps it in brackets, so "world" becomes
    // "[before]".
    const std::vector<Case> cases = {
        {"copy allowed", QKeySequence::Copy, true, "hello world", "world"},
        {"copy refused", QKeySequence::Copy, false, "hello world", "before"},
        {"cut allowed", QKeySequence::Cut, true, "hello ", "world"},
        {"cut refused", QKeySequence::Cut, false, "hello world", "before"},
        {"paste allowed, changed by the cell event", QKeySequence::Paste, true, "hello [before]", "before"},
        {"paste refused", QKeySequence::Paste, false, "hello world", "before"},
    };
    for (bool multiLine : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (multiLine ? ", multi-line" : ", single line"));
            grid->HideEditor();
            grid->Navigation()->AllowCtrlEnter = multiLine;
            open(1, 1, "hello world", edNormal);
            QObject* sender = nullptr;
            int events = 0;
            auto handler = [&](QObject* s, bool& allow) {
                sender = s;
                ++events;
                allow = c.allow;
            };
            grid->OnClipboardCopy = handler;
            grid->OnClipboardCut = handler;
            grid->OnClipboardPaste = handler;
            grid->OnClipboardBeforePasteCell = [&](QObject*, int col, int row, QString& value, bool&) {
                EXPECT_EQ(col, 1);
                EXPECT_EQ(row, 1);
                value = "[" + value + "]";
            };
            QGuiApplication::clipboard()->setText("before");
            inplace()->SetSelection(6, 5);
            QTest::keySequence(inplaceWidget(), QKeySequence(c.op));
            EXPECT_EQ(events, 1);
            // The event's sender is the editor widget, not the grid.
            EXPECT_EQ(sender, inplaceWidget());
            EXPECT_EQ(inplace()->Text(), c.text);
            EXPECT_EQ(grid->Cells(1, 1), c.text);
            EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboard);
        }
    }
    // The handlers capture locals of the loop by reference, so they are cleared before those
    // locals end.
    grid->OnClipboardCopy = nullptr;
    grid->OnClipboardCut = nullptr;
    grid->OnClipboardPaste = nullptr;
    grid->OnClipboardBeforePasteCell = nullptr;
}

TEST_F(GridEditFixture, TheContextMenuGoesThroughTheClipboardEvents)
{
    for (bool multiLine : {true, false}) {
        SCOPED_TRACE(multiLine);
        grid->HideEditor();
        grid->Navigation()->AllowCtrlEnter = multiLine;
        open(1, 1, "hello world", edNormal);
        int copies = 0, pastes = 0;
        grid->OnClipboardCopy = [&](QObject*, bool& allow) {
            ++copies;
            allow = false;
        };
        // The paste handler leaves allow as it comes, and the paste goes through.
        grid->OnClipboardPaste = [&](QObject*, bool&) { ++pastes; };
        QGuiApplication::clipboard()->setText("before");
        inplace()->SetSelection(0, 5);
        auto* edit = dynamic_cast<TZedInplaceEdit*>(inplace());
        ASSERT_NE(edit, nullptr);
        // The caller owns the menu the edit creates, so unique_ptr deletes it.
        std::unique_ptr<QMenu> menu(edit->CreateContextMenu());
        // Copy and Paste, by their place in the standard menu (undo, redo, separator, cut, copy, paste).
        const QList<QAction*> actions = menu->actions();
        ASSERT_GE(actions.size(), 6);
        actions[4]->trigger();
        EXPECT_EQ(copies, 1);
        // The copy handler refused, so the clipboard still holds "before".
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
        actions[5]->trigger();
        EXPECT_EQ(pastes, 1);
        // The selection "hello" is replaced by the pasted "before"; the bracketing handler was
        // cleared by the previous test.
        EXPECT_EQ(inplace()->Text(), "before world");
    }
    grid->OnClipboardCopy = nullptr;
    grid->OnClipboardPaste = nullptr;
}

TEST_F(GridEditFixture, CaretAndFormulaReportsToDescendants)
{
    open(1, 1, "", edNormal);
    grid->caretCalls.clear();
    grid->prefixCalls.clear();
    QTest::keyClicks(inplaceWidget(), "=a");
    // One caret report for each typed character of "=a"; the last one has caret position 2.
    ASSERT_EQ(grid->caretCalls.size(), 2u);
    EXPECT_EQ(grid->caretCalls.back().text, "=a");
    EXPECT_EQ(grid->caretCalls.back().position, 2);
    // The point is that of the character before the caret: right of the first one's.
    EXPECT_GT(grid->caretCalls.back().point.x(), grid->caretCalls.front().point.x());
    // Each keystroke also reports the prefix: true while the text starts with "=".
    EXPECT_EQ(grid->prefixCalls, (std::vector<bool>{true, true}));
    // The caret at 0 reports no position, only the prefix.
    QTest::keyClick(inplaceWidget(), Qt::Key_Home);
    // Home puts the caret at 0: no caret report is added, but a prefix report is.
    EXPECT_EQ(grid->caretCalls.size(), 2u);
    EXPECT_EQ(grid->prefixCalls.size(), 3u);
    // Leaving: no formula, and the caret nowhere.
    other->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(grid->prefixCalls.back());
    // When the editor loses focus it reports the caret as position -1 at point (-1, -1).
    EXPECT_EQ(grid->caretCalls.back().position, -1);
    EXPECT_EQ(grid->caretCalls.back().point, QPoint(-1, -1));
}

TEST_F(GridEditFixture, AFilledMaskAdvancesWithAdvanceAuto)
{
    grid->Navigation()->AdvanceOnEnter = true;
    // Only column 1 gets the two-digit mask, so the editor there is single line.
    grid->OnGetEditMask = [](QObject*, int col, int, QString& mask) { mask = col == 1 ? "00" : ""; };
    for (bool advanceAuto : {false, true}) {
        SCOPED_TRACE(advanceAuto);
        grid->HideEditor();
        grid->Navigation()->AdvanceAuto = advanceAuto;
        open(1, 1, "", edNormal);
        ASSERT_FALSE(inplace()->MultiLine());
        QTest::keyClicks(inplaceWidget(), "1");
        EXPECT_EQ(grid->Col(), 1) << "half filled";
        QTest::keyClicks(inplaceWidget(), "2");
        // The second digit fills the mask; only with AdvanceAuto does the current column move on
        // to 2.
        EXPECT_EQ(grid->Col(), advanceAuto ? 2 : 1);
        EXPECT_EQ(grid->Cells(1, 1), "12");
    }
}

TEST_F(GridEditFixture, MultiLineEditorShowsEveryLineOverTheCell)
{
    grid->Multilinecells = true;
    grid->SizeWhileTyping()->Height = true;
    grid->SetWordWrap(false);
    grid->SetColWidths(2, 160);
    grid->SetCells(1, 2, "neben");
    grid->SetCells(3, 2, "daneben");
    open(2, 2, "", edNormal);
    auto* memo = qobject_cast<QPlainTextEdit*>(inplaceWidget());
    ASSERT_NE(memo, nullptr);
    QTest::keyClicks(memo, "Zeile eins");
    QTest::keyClick(memo, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClicks(memo, "Zeile zwei");
    QTest::keyClick(memo, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClicks(memo, "drei");
    QApplication::processEvents();
    // The editor lies over the grown cell less one pixel, and every line fits in it.
    const QRect cell = grid->CellRect(2, 2);
    // The multi-line editor covers the grown cell less one pixel in width and height.
    EXPECT_EQ(memo->geometry(), QRect(cell.left(), cell.top(), cell.width() - 1, cell.height() - 1));
    const int lineHeight = memo->fontMetrics().lineSpacing();
    EXPECT_GE(memo->viewport()->height(), 3 * lineHeight);
    // The editor must be tall enough that none of the three lines scrolls out of view.
    EXPECT_EQ(memo->verticalScrollBar()->value(), 0) << "no line scrolled out of view";
    const QImage shot = window.grab().toImage();
    // Below the text, inside the editor: the cell's own colour.
    const QPoint inside = memo->mapTo(&window, QPoint(memo->width() - 4, memo->height() - 3));
    // A pixel near the editor's bottom right, below the text, must show the cell's brush colour.
    EXPECT_EQ(shot.pixelColor(inside), tk::ToQColor(grid->cellBrush, grid->palette()));
    if (qEnvironmentVariableIsSet("QLY_SCREENSHOTS"))
        shot.save(qEnvironmentVariable("QLY_SCREENSHOTS") + "/grid-multiline-editor.png");

    // The single-line editor's text starts where the painted texts beside it do.
    grid->HideEditor();
    grid->Navigation()->AllowCtrlEnter = false;
    grid->SetCells(1, 4, "neben");
    open(2, 4, "einzeilig", edNormal);
    ASSERT_FALSE(inplace()->MultiLine());
    QApplication::processEvents();
    if (qEnvironmentVariableIsSet("QLY_SCREENSHOTS"))
        window.grab().save(qEnvironmentVariable("QLY_SCREENSHOTS") + "/grid-line-editor.png");
}

TEST_F(GridEditFixture, VAlignCentresTheTextInATallCell)
{
    // A 90-pixel row leaves room to tell a top-aligned line from a centred one.
    grid->SetRowHeights(1, 90);
    for (bool multiLine : {true, false}) {
        SCOPED_TRACE(multiLine);
        grid->Navigation()->AllowCtrlEnter = multiLine;
        int tops[2] = {0, 0};
        for (bool centred : {false, true}) {
            grid->HideEditor();
            open(1, 1, "Mitte", edNormal);
            auto* edit = dynamic_cast<TZedInplaceEdit*>(inplace());
            ASSERT_NE(edit, nullptr);
            edit->SetVAlign(centred);
            QApplication::processEvents();
            // The caret's top shows where the text line lies.
            tops[centred] = inplace()->PosFromChar(0).y();
            // Turns centring off again so the next pass starts with a top-aligned editor.
            edit->SetVAlign(false);
        }
        EXPECT_LE(tops[0], 4) << "at the top";
        // Centred means the line's top lies between 25 (45 - 20) and 45 (half the 90-pixel row).
        EXPECT_GT(tops[1], 90 / 2 - 20) << "centred";
        EXPECT_LT(tops[1], 90 / 2);
    }
}

TEST_F(GridEditFixture, ImproveMaskSelSelectsTheFirstPlace)
{
    grid->Navigation()->ImproveMaskSel = true;
    grid->OnGetEditMask = [](QObject*, int, int, QString& mask) { mask = "00:00"; };
    open(1, 1, "12:34", edNormal);
    ASSERT_TRUE(inplaceWidget()->hasFocus());
    EXPECT_EQ(inplace()->SelStart(), 0);
    // ImproveMaskSel selects the first mask place, one character long, so typing replaces it.
    EXPECT_EQ(inplace()->SelLength(), 1);
    QTest::keyClicks(inplaceWidget(), "9");
    // The typed 9 replaces the selected first digit: "12:34" becomes "92:34".
    EXPECT_EQ(grid->Cells(1, 1), "92:34");
}

TEST_F(GridEditFixture, WrappedTypingGrowsTheRowInBothKinds)
{
    grid->SizeWhileTyping()->Height = true;
    grid->SetWordWrap(true);
    // A 60-pixel column makes the typed sentence wrap onto more lines.
    grid->SetColWidths(1, 60);
    for (bool multiLine : {true, false}) {
        SCOPED_TRACE(multiLine);
        grid->HideEditor();
        grid->Navigation()->AllowCtrlEnter = multiLine;
        // Each kind types into its own row, so each one starts from a row that has not grown yet.
        const int row = multiLine ? 1 : 2;
        int sized = 0;
        grid->OnEndRowSize = [&](QObject*, int r) { sized += r == row; };
        open(1, row, "", edNormal);
        const int before = grid->RowHeights(row);
        QTest::keyClicks(inplaceWidget(), "ein Text, der umbricht");
        EXPECT_GT(grid->RowHeights(row), before);
        EXPECT_GT(sized, 0);
        // The editor height follows the grown row, one pixel less.
        EXPECT_EQ(inplaceWidget()->height(), grid->RowHeights(row) - 1);
        if (multiLine) {
            // The editor wraps as the cell does.
            EXPECT_EQ(qobject_cast<QPlainTextEdit*>(inplaceWidget())->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        }
    }
    // The handler captures locals of the loop by reference, so it is cleared after the loop.
    grid->OnEndRowSize = nullptr;
}

TEST_F(GridEditFixture, AReplacedEditorLeavesTheNewCellAlone)
{
    // Down leaves the cell for a masked cell below, whose editor replaces the multi-line one while
    // the key is handled; the key's release still reaches the replaced editor.
    grid->Lookup = true;
    grid->SetLookupItemsList({"abcdef"});
    // Only row 2 gets a mask, so the editor at (2, 1) is multi-line and the one at (2, 2) is
    // single line.
    grid->OnGetEditMask = [](QObject*, int, int row, QString& mask) { mask = row == 2 ? "00" : ""; };
    kinds[{2, 2}] = edNormal;
    grid->SetCells(2, 2, "12");
    open(2, 1, "ab", edNormal);
    ASSERT_TRUE(inplace()->MultiLine());
    // With the caret at the end of the only line, Down leaves the cell instead of moving between
    // lines.
    inplace()->SetCaretPos(2);
    QTest::keyClick(inplaceWidget(), Qt::Key_Down);
    EXPECT_EQ(grid->Row(), 2);
    QApplication::processEvents();
    EXPECT_FALSE(inplace()->MultiLine());
    // The masked cell below keeps "12" after the Down key, including its release handled by the
    // replaced editor, and the cell left behind keeps "ab".
    EXPECT_EQ(grid->Cells(2, 2), "12");
    EXPECT_EQ(grid->Cells(2, 1), "ab");
}
