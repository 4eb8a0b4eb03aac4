// The text model and its editing operations, without a window.
#include "htmleditor/memo/ZedMemoModel.h"
#include "tests/common/TestUtil.h"
#include "tests/memo/MemoTestUtil.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace {

// Strings gives the line store's lines as a plain list for comparison.
QStringList LinesOf(const TZedMemoModel& m) { return m.Lines().Strings(); }

void Load(TZedMemoModel& m, const QStringList& lines) { m.SetLines(lines); }

// Unlike InsertText, each character goes through TypeChar on its own, which the undo tests below
// rely on when typing merges into one record.
void TypeInModel(TZedMemoModel& m, const QString& text)
{
    for (QChar c : text)
        m.TypeChar(c);
}

}  // namespace

TEST(MemoModel, StartsWithOneEmptyLineAndPadsWhenTypingPastTheEnd)
{
    TZedMemoModel m;
    EXPECT_EQ(LinesOf(m), QStringList{QString()});
    // The caret may stand beyond the line's end. Inserting there first pads the line with blanks
    // up to column 10 and then puts the character at column 10.
    m.SetCaretCol(10);
    m.InsertChar(QLatin1Char('x'));
    EXPECT_EQ(m.LineText(0), QStringLiteral("          x"));
    EXPECT_EQ(m.Caret(), (TZedPos{11, 0}));

    // Leaving a line drops its trailing blanks, and only those.
    m.Lines().Add(QStringLiteral("second"));
    // Moving the caret to column 15 on the same line pads the line at once: ten blanks, x and four
    // blanks.
    m.SetCaretCol(15);
    EXPECT_EQ(m.LineText(0), QStringLiteral("          x    "));
    m.SetCaretLine(1);
    EXPECT_EQ(m.LineText(0), QStringLiteral("          x"));
    EXPECT_EQ(m.LineText(1), QStringLiteral("second         "));  // padded to the caret column
    m.SetCaretLine(0);
    EXPECT_EQ(m.LineText(1), QStringLiteral("second"));
}

TEST(MemoModel, TabInsertsTabSizeBlanksAndOverwriteTabOnlyPads)
{
    TZedMemoModel m;
    Load(m, {QStringLiteral("ab")});
    m.SetCaretCol(1);
    // A tab inserts blanks, not a tab character. It inserts a count, not a move to a tab stop:
    // from column 1 the caret ends at 5, not at 4.
    m.InsertChar(QLatin1Char('\t'));
    EXPECT_EQ(m.LineText(0), QStringLiteral("a    b"));
    EXPECT_EQ(m.CaretCol(), 5);

    TZedMemoModel o;
    Load(o, {QStringLiteral("abcdef")});
    o.SetOverwrite(true);
    o.SetCaretCol(1);
    o.InsertChar(QLatin1Char('\t'));  // moves over existing text
    EXPECT_EQ(o.LineText(0), QStringLiteral("abcdef"));
    EXPECT_EQ(o.CaretCol(), 5);
    // Moving over existing text changes nothing, so no undo record is made.
    EXPECT_FALSE(o.CanUndo());
    o.InsertChar(QLatin1Char('\t'));  // passes the end: pads to column 9
    EXPECT_EQ(o.LineText(0), QStringLiteral("abcdef   "));
    EXPECT_EQ(o.CaretCol(), 9);
    // Undo takes the padding away; the checks allow trailing blanks that may stay for the caret.
    o.Undo();
    EXPECT_EQ(o.LineText(0).trimmed(), QStringLiteral("abcdef"));
    EXPECT_EQ(o.LineText(0).left(6), QStringLiteral("abcdef"));
}

TEST(MemoModel, InsertTextSplitsAtLineBreaksAsOneUndoStep)
{
    TZedMemoModel m;
    Load(m, {QStringLiteral("xy")});
    m.SetCaretCol(1);
    // CR LF splits the inserted text. Text before the caret joins the first piece and the rest of
    // the line follows the last piece, so "xy" with the caret at 1 becomes "xa" and "by".
    m.InsertText(QStringLiteral("a\r\nb"));
    EXPECT_EQ(LinesOf(m), (QStringList{QStringLiteral("xa"), QStringLiteral("by")}));
    EXPECT_EQ(m.Caret(), (TZedPos{1, 1}));

    m.InsertText(QStringLiteral("1\r\n2\r\n3\r\n"));
    EXPECT_EQ(LinesOf(m), (QStringList{QStringLiteral("xa"), QStringLiteral("b1"), QStringLiteral("2"),
                                       QStringLiteral("3"), QStringLiteral("y")}));
    EXPECT_EQ(m.Caret(), (TZedPos{0, 4}));
    // Each InsertText is one undo step, and undoing it restores the caret to where it stood before
    // the insertion.
    m.Undo();
    EXPECT_EQ(LinesOf(m), (QStringList{QStringLiteral("xa"), QStringLiteral("by")}));
    EXPECT_EQ(m.Caret(), (TZedPos{1, 1}));
    m.Undo();
    EXPECT_EQ(LinesOf(m), QStringList{QStringLiteral("xy")});
    EXPECT_EQ(m.Caret(), (TZedPos{1, 0}));
    // Redo replays both steps in order, giving back the five lines and the final caret.
    m.Redo();
    m.Redo();
    EXPECT_EQ(m.Lines().Count(), 5);
    EXPECT_EQ(m.Caret(), (TZedPos{0, 4}));

    // A lone LF is a line break too, never a character inside a line.
    TZedMemoModel n;
    n.InsertText(QStringLiteral("a\nb"));
    EXPECT_EQ(LinesOf(n), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(MemoModel, SelTextOffsetsAndDeleteSelectionAcrossLines)
{
    TZedMemoModel m;
    Load(m, {QStringLiteral("line one"), QStringLiteral("line two"), QStringLiteral("line three"),
             QStringLiteral("line four"), QStringLiteral("end")});
    // SetSelection takes the anchor first, then the caret. An anchor after the caret makes a
    // backward selection, yet SelText reads from the earlier position.
    m.SetSelection(TZedPos{5, 3}, TZedPos{2, 1});  // made backwards
    // Line breaks in the selected text come out as CR LF.
    EXPECT_EQ(m.SelText(), QStringLiteral("ne two\r\nline three\r\nline "));
    // SelStart is a character offset that counts two for each line break: "line one" is 8
    // characters, plus 2 for its break, plus column 2 gives 12.
    EXPECT_EQ(m.SelStart(), 10 + 2);
    // 25 = "ne two" 6 + 2 + "line three" 10 + 2 + "line " 5.
    EXPECT_EQ(m.SelLength(), 25);

    m.SetCaret(TZedPos{5, 3});
    // The selection still spans (2,1) to (5,3), so deleting it joins "li" with "four".
    m.DeleteSelection();
    EXPECT_EQ(LinesOf(m), (QStringList{QStringLiteral("line one"), QStringLiteral("lifour"), QStringLiteral("end")}));
    EXPECT_EQ(m.Caret(), (TZedPos{2, 1}));
    EXPECT_TRUE(m.SelectionEmpty());
    // Undo brings the text back, together with the selection and the caret at (5,3).
    m.Undo();
    EXPECT_EQ(m.Lines().Count(), 5);
    EXPECT_EQ(m.LineText(2), QStringLiteral("line three"));
    TZedPos a, b;
    // OrderedSelection returns the two ends start first, whichever way the selection was made.
    m.OrderedSelection(a, b);
    EXPECT_EQ(a, (TZedPos{2, 1}));
    EXPECT_EQ(b, (TZedPos{5, 3}));
    EXPECT_EQ(m.Caret(), (TZedPos{5, 3}));
}

TEST(MemoModel, OffsetsCountTwoPerHardBreakAndNoneForWrapBreaks)
{
    TZedMemoModel m;
    m.SetVisibleSize(10, 11);  // wrap width 10
    Load(m, {QStringLiteral("aaaa bbbb cccc dddd"), QStringLiteral("xy")});
    // Wrapping turns the long line into rows that the line store counts as lines; a cut keeps the
    // blank at the end of the earlier row.
    m.SetWordWrap(wwClientWidth);
    ASSERT_EQ(LinesOf(m), (QStringList{QStringLiteral("aaaa "), QStringLiteral("bbbb "), QStringLiteral("cccc dddd"),
                                       QStringLiteral("xy")}));
    // Offsets treat the wrapped rows as one line, so row 1 starts at offset 5, directly after
    // "aaaa ".
    EXPECT_EQ(m.PosToOffset(TZedPos{0, 1}), 5);
    // "xy" starts after the 19 characters of the wrapped line and the 2 of its hard break, so its
    // column 1 is offset 22, and OffsetToPos maps 22 back.
    EXPECT_EQ(m.PosToOffset(TZedPos{1, 3}), 19 + 2 + 1);
    EXPECT_EQ(m.OffsetToPos(22), (TZedPos{1, 3}));
    m.SetSelection(TZedPos{2, 0}, TZedPos{1, 3});
    // SelText joins wrapped rows with no break and writes CR LF only at the hard break.
    EXPECT_EQ(m.SelText(), QStringLiteral("aa bbbb cccc dddd\r\nx"));
    EXPECT_EQ(m.SelStart(), 2);
    // 20 = 17 characters from column 2 to the line's end, + 2 for the break, + "x".
    EXPECT_EQ(m.SelLength(), 20);
}

TEST(MemoModel, DeleteLineOnTheOnlyLastAndInnerLine)
{
    TZedMemoModel m;
    Load(m, {QStringLiteral("only")});
    m.SetCaretCol(2);
    // Deleting the only line leaves one empty line rather than none.
    m.DeleteLine();
    EXPECT_EQ(LinesOf(m), QStringList{QString()});
    m.Undo();
    EXPECT_EQ(LinesOf(m), QStringList{QStringLiteral("only")});
    // Undo restores the caret column too.
    EXPECT_EQ(m.Caret(), (TZedPos{2, 0}));

    Load(m, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    m.SetCaretLine(2);
    m.DeleteLine();  // the last line: the caret moves up
    EXPECT_EQ(LinesOf(m), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(m.Caret(), (TZedPos{0, 1}));
    m.Undo();  // back in its place, below "b"
    EXPECT_EQ(LinesOf(m), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    m.SetCaretLine(1);
    m.DeleteLine();
    EXPECT_EQ(LinesOf(m), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    m.Undo();
    // Undo followed by Redo removes "b" again, not some other line.
    m.Redo();
    EXPECT_EQ(LinesOf(m), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
}

TEST(MemoModel, NewLineWithAutoIndentRecordsTheBlanksItTrims)
{
    TZedMemoModel m;
    Load(m, {QStringLiteral("    foo   bar  ")});
    m.SetCaretCol(10);  // before "bar"
    // Auto-indent cuts at the caret and drops the blanks on both sides of the cut and at the
    // line's end. The new line starts with the first line's four-blank indent.
    m.NewLine();
    EXPECT_EQ(LinesOf(m), (QStringList{QStringLiteral("    foo"), QStringLiteral("    bar")}));
    EXPECT_EQ(m.Caret(), (TZedPos{4, 1}));
    // Undo puts each trimmed blank back, so the line is restored exactly, and the caret returns to
    // column 10.
    m.Undo();
    EXPECT_EQ(LinesOf(m), QStringList{QStringLiteral("    foo   bar  ")});
    EXPECT_EQ(m.Caret(), (TZedPos{10, 0}));
    m.Redo();
    EXPECT_EQ(LinesOf(m), (QStringList{QStringLiteral("    foo"), QStringLiteral("    bar")}));

    // Enter at the end of an indented line, then typing: one record; undo joins again.
    TZedMemoModel t;
    Load(t, {QStringLiteral("  ab")});
    t.SetCaretCol(4);
    t.NewLine();
    // The typed characters merge with the Enter into one record, so a single Undo returns to "
    // ab" and leaves nothing to undo.
    TypeInModel(t, QStringLiteral("cd"));
    EXPECT_EQ(LinesOf(t), (QStringList{QStringLiteral("  ab"), QStringLiteral("  cd")}));
    t.Undo();
    EXPECT_EQ(LinesOf(t), QStringList{QStringLiteral("  ab")});
    EXPECT_FALSE(t.CanUndo());
}

TEST(MemoModel, TabsExpandedOnLoadAndLoadClearsHistoryWhileSettingLinesKeepsIt)
{
    qlytest::TempDir dir;
    const QString file = dir.file(QStringLiteral("t.html"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<p>\r\n\t<b>x</b>\r\n\t\tend\xE4\r\n");  // not UTF-8: read as Windows-1252
    f.close();

    TZedMemoModel m;
    TypeInModel(m, QStringLiteral("abc"));
    ASSERT_TRUE(m.CanUndo());
    // SetLines replaces the text but keeps the undo history and marks the model modified; the tab
    // becomes four blanks.
    m.SetLines({QStringLiteral("\tnew")});
    EXPECT_EQ(m.LineText(0), QStringLiteral("    new"));
    EXPECT_TRUE(m.CanUndo());
    EXPECT_TRUE(m.Modified());
    // The kept record no longer matches the text: undoing it is refused, the new text and the
    // history both stay.
    m.SetCaret(TZedPos{2, 0});
    m.Undo();
    EXPECT_EQ(LinesOf(m), QStringList{QStringLiteral("    new")});
    EXPECT_EQ(m.Caret(), (TZedPos{2, 0}));
    EXPECT_TRUE(m.CanUndo());
    EXPECT_FALSE(m.CanRedo());
    // Clearing the history here means the events counted below come from the load alone.
    m.ClearUndo();

    bool canUndo = true;
    int events = 0;
    // The handler is set after ClearUndo, so events counts only what LoadFromFile reports: one
    // change, with canUndo false.
    m.OnUndoChange = [&](bool u, bool) { canUndo = u; ++events; };
    // Loading through the line store resets the history and the caret to (0,0) and expands tabs,
    // so two tabs give eight blanks.
    ASSERT_TRUE(m.Lines().LoadFromFile(file));
    EXPECT_EQ(LinesOf(m), (QStringList{QStringLiteral("<p>"), QStringLiteral("    <b>x</b>"),
                                       QStringLiteral("        end\u00E4")}));
    EXPECT_FALSE(m.CanUndo());
    EXPECT_FALSE(canUndo);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(m.Caret(), (TZedPos{0, 0}));
    // A missing file makes LoadFromFile return false.
    EXPECT_FALSE(m.Lines().LoadFromFile(dir.file(QStringLiteral("missing.html"))));
}

TEST(MemoModel, ClipboardCopyCutPaste)
{
    TZedMemoModel m;
    Load(m, {QStringLiteral("hello world")});
    m.SetSelection(TZedPos{0, 0}, TZedPos{5, 0});
    // Copy writes to the system clipboard, which QGuiApplication::clipboard reaches only with an
    // application object present.
    m.CopyToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
    m.SetCaret(TZedPos{5, 0});
    // The selection (0,0) to (5,0) is still in place, so the cut removes "hello".
    m.CutToClipboard();
    EXPECT_EQ(m.LineText(0), QStringLiteral(" world"));
    QGuiApplication::clipboard()->setText(QStringLiteral("A\nB"));
    m.SetCaret(TZedPos{6, 0});
    // The pasted LF splits the text the way InsertText does: "A" joins " world", "B" becomes a new
    // line, and the caret stands after it.
    m.PasteFromClipboard();
    EXPECT_EQ(LinesOf(m), (QStringList{QStringLiteral(" worldA"), QStringLiteral("B")}));
    EXPECT_EQ(m.Caret(), (TZedPos{1, 1}));
    EXPECT_TRUE(m.SelectionEmpty());
    // Both lines touched by the paste carry the Modified flag in their line properties.
    EXPECT_TRUE(m.Lines().PropsIfAny(0)->Modified);
    EXPECT_TRUE(m.Lines().PropsIfAny(1)->Modified);

    // With ReadOnly set, paste and cut leave the text unchanged, while copy still works and joins
    // the two lines with CR LF.
    m.ReadOnly = true;
    m.PasteFromClipboard();
    m.SelectAll();
    m.CutToClipboard();
    EXPECT_EQ(m.Lines().Count(), 2);
    m.CopyToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral(" worldA\r\nB"));
}

TEST(MemoModel, WordWrapCutsAtWordsOrHardAtTheWidth)
{
    TZedMemoModel m;
    m.SetVisibleSize(20, 40);  // wrap width 39
    Load(m, {QString(100, QLatin1Char('x'))});
    // 100 characters with no blank cannot be cut at a word, so they are cut hard at the width: 39
    // + 39 + 22.
    m.SetWordWrap(wwClientWidth);
    ASSERT_EQ(m.Lines().Count(), 3);
    EXPECT_EQ(m.LineText(0).length(), 39);
    EXPECT_EQ(m.LineText(1).length(), 39);
    EXPECT_EQ(m.LineText(2).length(), 22);
    // IsWrapped marks continuation rows; the first row of a line is not one.
    EXPECT_FALSE(m.Lines().IsWrapped(0));
    EXPECT_TRUE(m.Lines().IsWrapped(1));
    EXPECT_TRUE(m.Lines().IsWrapped(2));

    // The caret stays on the same character when the wrap changes.
    m.SetCaret(TZedPos{5, 2});  // character 83
    m.SetVisibleSize(20, 51);   // width 50
    EXPECT_EQ(m.Lines().Count(), 2);
    // At width 50 the same character 83 is column 33 of row 1, since 83 − 50 = 33.
    EXPECT_EQ(m.Caret(), (TZedPos{33, 1}));
    m.SetWordWrap(wwNone);
    EXPECT_EQ(LinesOf(m), QStringList{QString(100, QLatin1Char('x'))});
    EXPECT_EQ(m.Caret(), (TZedPos{83, 0}));
}

TEST(MemoModel, TypingWhileWrappedFollowsTheWrap)
{
    TZedMemoModel m;
    m.SetVisibleSize(20, 11);  // width 10
    Load(m, {QStringLiteral("abcd efgh")});
    m.SetWordWrap(wwClientWidth);
    m.SetCaret(TZedPos{9, 0});
    // "efghij" still fits in width 10, so it stays on one row, and the caret follows the typed
    // text.
    TypeInModel(m, QStringLiteral("ij"));
    EXPECT_EQ(LinesOf(m), (QStringList{QStringLiteral("abcd "), QStringLiteral("efghij")}));
    EXPECT_EQ(m.Caret(), (TZedPos{6, 1}));
    // Both typed characters undo as one step.
    m.Undo();
    EXPECT_EQ(LinesOf(m), QStringList{QStringLiteral("abcd efgh")});
    // Backspace at the start of a continuation removes the blank before the wrap.
    m.SetVisibleSize(20, 8);
    ASSERT_EQ(LinesOf(m), (QStringList{QStringLiteral("abcd "), QStringLiteral("efgh")}));
    m.SetCaret(TZedPos{0, 1});
    // Afterwards the blank at the end of row 0 is gone, and the rows join into the single line
    // "abcdefgh".
    m.Backspace();
    m.SetWordWrap(wwNone);
    EXPECT_EQ(LinesOf(m), QStringList{QStringLiteral("abcdefgh")});
}

TEST(MemoModel, SmartTabsFollowThePreviousLineAndUnindentUndoes)
{
    TZedMemoModel m;
    // SmartTabs makes Tab jump to the start of the next word in the line above: column 4 at "foo",
    // then column 8 at "bar".
    m.SmartTabs = true;
    m.SetLines({QStringLiteral("    foo bar"), QString()});
    m.SetCaret(TZedPos{0, 1});
    m.TabKey(0);
    EXPECT_EQ(m.Caret(), (TZedPos{4, 1}));
    m.TabKey(0);
    EXPECT_EQ(m.Caret(), (TZedPos{8, 1}));
    // The jump fills the empty line with blanks up to the caret.
    EXPECT_EQ(m.LineText(1), QString(8, QLatin1Char(' ')));
    m.Backspace();  // back to the indentation of the line above
    EXPECT_EQ(m.Caret(), (TZedPos{4, 1}));
    EXPECT_EQ(m.LineText(1), QString(4, QLatin1Char(' ')));
    m.Undo();
    EXPECT_EQ(m.LineText(1), QString(8, QLatin1Char(' ')));
    EXPECT_EQ(m.Caret(), (TZedPos{8, 1}));
    // ssShift with Tab moves the caret back to the previous stop, column 4, without removing
    // blanks.
    m.TabKey(ssShift);  // moves left, changes nothing
    EXPECT_EQ(m.Caret(), (TZedPos{4, 1}));
    EXPECT_EQ(m.LineText(1), QString(8, QLatin1Char(' ')));
}
