// The memo's own features under word wrap, with real keys on a narrow memo: completion, word
// replacement, the checker, bookmarks, markers, the gutter's line numbers, undo and redo, the
// exports and the line list all work on lines, never on the rows word wrap cut them into.
#include "htmleditor/memo/ZedChecker.h"
#include "htmleditor/memo/ZedCompletion.h"
#include "htmleditor/memo/ZedMemo.h"
#include "tests/common/TestUtil.h"
#include "tests/memo/MemoTestUtil.h"

#include <QApplication>
#include <QClipboard>
#include <functional>
#include <QFile>
#include <map>
#include <QTest>
#include <gtest/gtest.h>

namespace {

QString LongLine(int words)
{
    QStringList w;
    for (int i = 0; i < words; ++i)
        w << QStringLiteral("wort%1").arg(i);
    return w.join(QLatin1Char(' '));
}

// "kurz", a line of 400 words, "ende" in a memo 300 by 150 pixels with word wrap on.
struct WrapMemo {
    TZedWebMemoStyler styler;
    TZedMemo memo;
    const QStringList text;
    explicit WrapMemo(bool wrap = true, QStringList lines = {QStringLiteral("kurz"), LongLine(400), QStringLiteral("ende")})
        : text(std::move(lines))
    {
        memo.resize(300, 150);
        memo.SetSyntaxStyles(&styler);
        memo.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&memo));
        QApplication::setActiveWindow(&memo);
        memo.setFocus();
        memo.SetLines(text);
        if (wrap) {
            memo.SetWordWrap(wwClientWidth);
            EXPECT_GT(memo.Lines().Count(), 10);  // the long line shows as many rows
        }
        EXPECT_EQ(memo.LogicalLines(), text);
    }
    TZedPos LineCaret() const { return memo.ToLogical(memo.Caret()); }
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(&memo, Qt::Key(key), mods); }
    void Type(const QString& s) { QTest::keyClicks(&memo, s); }
    void Undo() { Key(Qt::Key_Backspace, Qt::AltModifier); }
    void Redo() { Key(Qt::Key_Backspace, Qt::AltModifier | Qt::ShiftModifier); }
    int LastRow() const { return memo.Lines().Count() - 1; }
};

class RecordingChecker : public TZedMemoChecker {
public:
    QStringList Calls;
    void CorrectWord(int line, int col, QString& word) override
    {
        Calls << QStringLiteral("CorrectWord %1 %2 %3 \"%4\"").arg(line).arg(col).arg(word, Memo()->Lines().Get(line));
        if (word == QStringLiteral("recieve"))
            word = QStringLiteral("receive");
    }
};

}  // namespace

TEST(MemoWordWrap, AcceptedCompletionReplacesTheWordOnItsLineAndUndoGivesItBack)
{
    WrapMemo w;
    TZedMemo& m = w.memo;
    w.Key(Qt::Key_End, Qt::ControlModifier);
    w.Key(Qt::Key_Up);
    w.Key(Qt::Key_End);
    w.Type(QStringLiteral(" al"));
    w.Key(Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(m.CompletionShowing());
    QTest::keyClick(m.CompletionList(), Qt::Key_Return);
    EXPECT_FALSE(m.CompletionShowing());
    const QStringList completed{w.text[0], w.text[1] + QStringLiteral(" alert"), w.text[2]};
    EXPECT_EQ(m.LogicalLines(), completed);
    EXPECT_TRUE(m.LineText(m.CaretLine()).left(m.CaretCol()).endsWith(QStringLiteral("alert")));

    w.Undo();  // what was typed comes back, the caret behind it
    EXPECT_EQ(m.LogicalLines(), (QStringList{w.text[0], w.text[1] + QStringLiteral(" al"), w.text[2]}));
    EXPECT_TRUE(m.LineText(m.CaretLine()).left(m.CaretCol()).endsWith(QStringLiteral(" al")));
    w.Undo();
    EXPECT_EQ(m.LogicalLines(), w.text);
    w.Redo();
    w.Redo();
    EXPECT_EQ(m.LogicalLines(), completed);

    // Through the API: a range given in rows, as Lines() shows them.
    m.ReplaceRange(TZedPos{0, w.LastRow()}, TZedPos{4, w.LastRow()}, QStringLiteral("ENDE"));
    EXPECT_EQ(m.LogicalLines().last(), QStringLiteral("ENDE"));
    m.Undo();
    EXPECT_EQ(m.LogicalLines(), completed);
}

TEST(MemoWordWrap, WordReplacementAndTheCheckerSeeLines)
{
    WrapMemo w;
    TZedMemo& m = w.memo;
    m.AutoCorrect.OldValue = {QStringLiteral("teh")};
    m.AutoCorrect.NewValue = {QStringLiteral("the")};
    w.Key(Qt::Key_End, Qt::ControlModifier);
    w.Key(Qt::Key_Up);
    w.Key(Qt::Key_End);
    w.Type(QStringLiteral(" teh "));
    EXPECT_EQ(m.LogicalLines()[1], w.text[1] + QStringLiteral(" the "));
    w.Undo();  // undo gives back what was typed
    EXPECT_EQ(m.LogicalLines()[1], w.text[1] + QStringLiteral(" teh "));

    RecordingChecker checker;
    checker.SetMemo(&m);
    checker.CheckMode = cmCorrectWord;
    w.Key(Qt::Key_End, Qt::ControlModifier);
    w.Key(Qt::Key_Return);
    w.Type(QStringLiteral("recieve"));
    w.Key(Qt::Key_Tab);
    EXPECT_EQ(checker.Calls, QStringList{QStringLiteral("CorrectWord 3 7 recieve \"recieve\"")});
    EXPECT_EQ(m.LogicalLines()[3], QStringLiteral("receive    "));
    EXPECT_EQ(m.LogicalLines()[1], w.text[1] + QStringLiteral(" teh"));
}

TEST(MemoWordWrap, BookmarksAndMarkersCountLinesThroughCtrlYAndUndo)
{
    WrapMemo w;
    TZedMemo& m = w.memo;
    m.SetBookmark(1, 2);  // "ende"
    TZedMarker* marker = m.MarkerList().Markers().Add();
    marker->LineNumber = 2;
    int clicked = -1;
    m.OnGutterClick = [&](int line) { clicked = line; };

    w.Key(Qt::Key_Home, Qt::ControlModifier);
    w.Key(Qt::Key_Y, Qt::ControlModifier);  // "kurz" goes
    EXPECT_EQ(m.LogicalLines(), (QStringList{w.text[1], w.text[2]}));
    EXPECT_EQ(m.Bookmarks()[1], 1);
    EXPECT_EQ(marker->LineNumber, 1);
    w.Undo();
    EXPECT_EQ(m.LogicalLines(), w.text);
    EXPECT_EQ(m.Bookmarks()[1], 2);
    EXPECT_EQ(marker->LineNumber, 2);

    // Ctrl+Y on a row of the long line takes the whole line.
    m.SetCaret(TZedPos{3, 10});
    w.Key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(m.LogicalLines(), (QStringList{w.text[0], w.text[2]}));
    EXPECT_EQ(m.Bookmarks()[1], 1);
    EXPECT_EQ(marker->LineNumber, 1);
    w.Undo();
    EXPECT_EQ(m.LogicalLines(), w.text);
    EXPECT_EQ(m.Bookmarks()[1], 2);
    EXPECT_EQ(marker->LineNumber, 2);
    w.Redo();
    EXPECT_EQ(m.Bookmarks()[1], 1);
    w.Undo();

    // Enter at the start of "kurz" moves the marks below it; the gutter numbers lines.
    w.Key(Qt::Key_Home, Qt::ControlModifier);
    w.Key(Qt::Key_Return);
    EXPECT_EQ(m.Bookmarks()[1], 3);
    EXPECT_EQ(marker->LineNumber, 3);
    m.SetTopLine(m.Lines().Count());
    const int endeRow = w.LastRow();
    ASSERT_EQ(m.LineText(endeRow), QStringLiteral("ende"));
    const QPoint inGutter(5, m.CellOrigin(TZedPos{0, endeRow}).y() + m.CellHeight() / 2);
    QTest::mouseClick(m.viewport(), Qt::LeftButton, Qt::NoModifier, inGutter);
    EXPECT_EQ(clicked, 3);
    // The gutter draws the number and the marker of "ende" on its row, also when the top row
    // continues the long line.
    ASSERT_TRUE(m.Lines().IsWrapped(m.TopLine()));
    std::map<int, int> drawn;  // row top -> line
    m.OnGutterDraw = [&](QPainter*, int line, const QRect& r) { drawn[r.top()] = line; };
    m.grab();
    EXPECT_EQ(drawn[m.CellOrigin(TZedPos{0, endeRow}).y()], 3);
}

TEST(MemoWordWrap, ExportsSavingAndTheLineListKeepLines)
{
    WrapMemo w;
    TZedMemo& m = w.memo;
    EXPECT_EQ(m.ExportHtml().size(), 3);
    EXPECT_EQ(m.ExportRtf().count(QStringLiteral("\\par ")), 3);

    // Saving joins the rows and keeps the caret on its text.
    m.SetCaret(TZedPos{2, 12});
    const QString at = m.LineText(12).mid(2, 6);
    qlytest::TempDir dir;
    ASSERT_TRUE(m.Lines().SaveToFile(dir.file(QStringLiteral("s.html"))));
    QFile f(dir.file(QStringLiteral("s.html")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), w.text.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    EXPECT_EQ(m.Caret(), (TZedPos{2, 12}));
    EXPECT_EQ(m.LineText(12).mid(2, 6), at);

    // A line put between two rows of a line splits it: bookmarks follow their lines.
    m.SetBookmark(0, 2);
    m.SetBookmark(1, 1);
    const QString head = m.LogicalLineText(1).left(m.PosToOffset(TZedPos{0, 5}) - m.PosToOffset(TZedPos{0, 1}));
    m.Lines().Insert(5, QStringLiteral("neu"));
    EXPECT_EQ(m.LogicalLines(), (QStringList{w.text[0], head, QStringLiteral("neu"), w.text[1].mid(head.length()), w.text[2]}));
    EXPECT_EQ(m.Bookmarks()[0], 4);
    EXPECT_EQ(m.Bookmarks()[1], 1);
}

TEST(MemoWordWrap, AnAddressCutIntoRowsOpensWhole)
{
    WrapMemo w;
    TZedMemo& m = w.memo;
    const QString url = QStringLiteral("http://example.org/") + QString(60, QLatin1Char('a'));
    m.SetLines({QStringLiteral("see ") + url});
    ASSERT_GT(m.Lines().Count(), 2);
    QStringList opened;
    m.OnURLClick = [&](const QString& u) { opened << u; };
    QTest::mouseClick(m.viewport(), Qt::LeftButton, Qt::NoModifier,
                      m.CellOrigin(TZedPos{3, 2}) + QPoint(m.CellWidth() / 2, m.CellHeight() / 2));
    EXPECT_EQ(opened, QStringList{url});
}

TEST(MemoWordWrap, LeftAndRightStepOverWrapBreaksOneCharacterAtATime)
{
    WrapMemo w;
    TZedMemo& m = w.memo;
    m.SetCaret(TZedPos{0, 1});
    w.Key(Qt::Key_End);  // the end of a row another continues: all its characters
    ASSERT_TRUE(m.Lines().IsWrapped(2));
    EXPECT_EQ(m.Caret(), (TZedPos{int(m.LineText(1).length()), 1}));
    const int offset = m.PosToOffset(m.Caret());
    w.Key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(m.Caret(), (TZedPos{1, 2}));
    EXPECT_EQ(m.SelText(), m.LineText(2).left(1));
    w.Key(Qt::Key_Left);
    w.Key(Qt::Key_Left);
    EXPECT_EQ(m.PosToOffset(m.Caret()), offset - 1);
    EXPECT_EQ(m.CaretLine(), 1);

    // A character of two code units is never cut by the wrap.
    TZedMemoModel pair;
    pair.SetVisibleSize(10, 11);  // wrap width 10
    const QString emoji = QStringLiteral("\U0001F600");
    pair.SetLines({QString(9, QLatin1Char('w')) + emoji + QStringLiteral("xyz")});
    pair.SetWordWrap(wwClientWidth);
    EXPECT_EQ(pair.Lines().Strings(), (QStringList{QString(9, QLatin1Char('w')), emoji + QStringLiteral("xyz")}));
}

TEST(MemoUndo, ARecordThatNoLongerFitsIsRefusedAndTheHistoryStays)
{
    // AutoExpand off: the caret cannot stand where the record was made.
    TZedMemoModel m;
    m.AutoExpand = false;
    m.SetLines({QStringLiteral("alpha"), QStringLiteral("beta")});
    m.SetCaret(TZedPos{4, 1});
    m.TypeChar(QLatin1Char('X'));
    m.SetCaret(TZedPos{5, 0});
    m.TypeChar(QLatin1Char('Y'));
    m.SetLines({QStringLiteral("a")});  // the text replaced outside the history
    int events = 0;
    m.OnUndoChange = [&](bool, bool) { ++events; };
    m.Undo();
    EXPECT_EQ(m.LogicalLines(), QStringList{QStringLiteral("a")});
    EXPECT_TRUE(m.CanUndo());
    EXPECT_EQ(m.UndoList().Count(), 2);
    EXPECT_EQ(events, 0);
    // Given its text back, the history undoes again.
    m.SetLines({QStringLiteral("alphaY"), QStringLiteral("betaX")});
    m.Undo();
    m.Undo();
    EXPECT_EQ(m.LogicalLines(), (QStringList{QStringLiteral("alpha"), QStringLiteral("beta")}));
    EXPECT_FALSE(m.CanUndo());

    // Ctrl+Y after a selection set past the end of the text: undo and redo both act.
    TZedMemoModel y;
    y.SetLines({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    y.SetCaret(TZedPos{0, 1});
    y.SetSelection(TZedPos{5, 1}, TZedPos{9, 7});
    y.DeleteLine();
    y.Undo();
    EXPECT_EQ(y.LogicalLines(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    y.Redo();
    EXPECT_EQ(y.LogicalLines(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));

    // Setting the caret pads the line to the new column only.
    TZedMemoModel p;
    p.SetLines({QString(40, QLatin1Char('x')), QStringLiteral("xy")});
    p.SetCaret(TZedPos{30, 0});
    p.SetCaret(TZedPos{1, 1});
    EXPECT_EQ(p.LineText(1), QStringLiteral("xy"));
}

// Under word wrap the line list's calls and every edit lay out again only the lines they
// change: the work of a call is the same in a text of 40 lines as in one of 4000, and the rows
// are the ones a fresh layout of the text gives.
TEST(MemoWordWrap, LineListCallsAndEditsLayOutOnlyTheLinesTheyChange)
{
    const QString line = QStringLiteral("wort ").repeated(20).trimmed();  // five rows each
    struct Op {
        const char* name;
        std::function<void(TZedMemoModel&)> run;
        std::function<void(TZedMemoModel&)> before = {};
    };
    auto row = [](TZedMemoModel& m, int l) { return m.ToRow(TZedPos{0, l}).Line; };
    const std::vector<Op> ops = {
        {"Lines().Add", [&](TZedMemoModel& m) { m.Lines().Add(line); }},
        {"Lines().Insert before a line", [&](TZedMemoModel& m) { m.Lines().Insert(row(m, 10), line); }},
        {"Lines().Insert between the rows of a line", [&](TZedMemoModel& m) { m.Lines().Insert(row(m, 10) + 2, QStringLiteral("x")); }},
        {"Lines().Put on a row", [&](TZedMemoModel& m) { m.Lines().Put(row(m, 10) + 1, QStringLiteral("neu neu")); }},
        {"Lines().Delete", [&](TZedMemoModel& m) { m.Lines().Delete(row(m, 10)); }},
        {"typing", [](TZedMemoModel& m) { m.TypeChar(QLatin1Char('x')); }, [](TZedMemoModel& m) { m.SetCaret(m.ToRow(TZedPos{3, 10})); }},
        {"Enter", [](TZedMemoModel& m) { m.NewLine(); }, [](TZedMemoModel& m) { m.SetCaret(m.ToRow(TZedPos{30, 10})); }},
        {"Ctrl+Y", [](TZedMemoModel& m) { m.DeleteLine(); }, [](TZedMemoModel& m) { m.SetCaret(m.ToRow(TZedPos{0, 10})); }},
        {"paste", [](TZedMemoModel& m) { m.InsertText(QStringLiteral("ab\r\ncd")); }, [](TZedMemoModel& m) { m.SetCaret(m.ToRow(TZedPos{8, 10})); }},
        {"undo", [](TZedMemoModel& m) { m.Undo(); }, [](TZedMemoModel& m) {
             m.SetCaret(m.ToRow(TZedPos{8, 10}));
             m.Backspace();
         }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        std::map<int, qint64> work;
        for (const int lines : {40, 4000}) {
            TZedMemoModel m;
            m.SetVisibleSize(10, 25);
            m.SetLines(QStringList(lines, line));
            m.SetWordWrap(wwClientWidth);
            ASSERT_EQ(m.Lines().Count(), 5 * lines);
            if (op.before)
                op.before(m);
            const qint64 before = m.LinesLaidOut();
            op.run(m);
            work[lines] = m.LinesLaidOut() - before;
            TZedMemoModel fresh;
            fresh.SetVisibleSize(10, 25);
            fresh.SetLines(m.LogicalLines());
            fresh.SetWordWrap(wwClientWidth);
            EXPECT_EQ(m.Lines().Strings(), fresh.Lines().Strings()) << lines << " lines";
        }
        EXPECT_EQ(work[4000], work[40]);
        EXPECT_LE(work[4000], 3);
    }
}

// A wrap never cuts a character of two code units, at any width, and no position given to the
// memo stands inside one: the caret, a selection's ends and a replaced range go before it.
TEST(MemoWordWrap, NoWidthCutsACharacterAndNoPositionStandsInsideOne)
{
    const QString e = QStringLiteral("\U0001F600");
    const QString text = QStringLiteral("a") + e + e + QStringLiteral("b ") + e + QStringLiteral("cd");
    auto whole = [](const QStringList& lines) {
        for (const QString& l : lines)
            if (!l.isValidUtf16())
                return false;
        return true;
    };
    for (const int width : {1, 2, 3, 4}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        TZedMemoModel m;
        m.SetVisibleSize(10, width + 1);
        m.SetLines({text});
        m.SetWordWrap(wwClientWidth);
        ASSERT_EQ(m.WrapWidth(), width);
        EXPECT_TRUE(whole(m.Lines().Strings())) << m.Lines().Strings().join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(m.LogicalLines(), QStringList{text});
        // Typing at the end of every row keeps every character whole.
        for (int r = 0; r < m.Lines().Count(); ++r) {
            m.SetCaret(TZedPos{int(m.LineText(r).length()), r});
            m.TypeChar(QLatin1Char('x'));
            EXPECT_TRUE(whole(m.LogicalLines())) << "row " << r;
            m.Undo();
            EXPECT_EQ(m.LogicalLines(), QStringList{text});
        }
    }

    // Positions between the two units of the first emoji (columns 1 and 2) go to column 1.
    struct Case {
        const char* name;
        std::function<void(TZedMemoModel&)> give;
        std::function<void(TZedMemoModel&)> check;
    };
    const std::vector<Case> cases = {
        {"SetCaret", [](TZedMemoModel& m) { m.SetCaret(TZedPos{2, 0}); }, [](TZedMemoModel& m) { EXPECT_EQ(m.CaretCol(), 1); }},
        {"SetCaretCol", [](TZedMemoModel& m) { m.SetCaretCol(2); }, [](TZedMemoModel& m) { EXPECT_EQ(m.CaretCol(), 1); }},
        {"SetCaretLine from a line where the column is whole", [](TZedMemoModel& m) {
             m.Lines().Add(QStringLiteral("xyz"));
             m.SetCaret(TZedPos{2, 1});
             m.SetCaretLine(0);
         }, [](TZedMemoModel& m) { EXPECT_EQ(m.Caret(), (TZedPos{1, 0})); }},
        {"SetSelection", [](TZedMemoModel& m) { m.SetSelection(TZedPos{2, 0}, TZedPos{4, 0}); },
         [&](TZedMemoModel& m) { EXPECT_EQ(m.SelText(), e); }},
        {"SetSelStart and SetSelLength", [](TZedMemoModel& m) { m.SetSelStart(2); m.SetSelLength(2); },
         [&](TZedMemoModel& m) { EXPECT_EQ(m.SelText(), e); }},
        {"ReplaceRange", [](TZedMemoModel& m) { m.ReplaceRange(TZedPos{2, 0}, TZedPos{4, 0}, QStringLiteral("x")); },
         [&](TZedMemoModel& m) { EXPECT_EQ(m.LineText(0), QStringLiteral("ax") + e + QStringLiteral("b ") + e + QStringLiteral("cd")); }},
        // The selection "a" + emoji stays where it was while Backspace takes the "a": its end
        // then stands inside the second emoji. Cut and paste take whole characters, and every
        // step undoes.
        {"a selection the text moved under", [](TZedMemoModel& m) {
             m.SetCaret(TZedPos{1, 0});
             m.SetSelection(TZedPos{0, 0}, TZedPos{3, 0});
             m.Backspace();
             m.CutToClipboard();
             m.PasteFromClipboard();
         }, [&](TZedMemoModel& m) {
             EXPECT_TRUE(QGuiApplication::clipboard()->text().isValidUtf16());
             EXPECT_TRUE(whole(m.LogicalLines())) << m.LogicalLines().join(QLatin1Char('|')).toStdString();
             while (m.CanUndo()) {
                 const int pos = m.UndoList().Pos();
                 m.Undo();
                 ASSERT_NE(m.UndoList().Pos(), pos) << "an undo was refused";
             }
             EXPECT_EQ(m.LogicalLines(), QStringList{text});
         }},
        {"a caret kept in view of a strict memo", [](TZedMemoModel& m) {
             m.ScrollMode = smStrict;
             m.SetScrollBars(ssNone);
             m.SetVisibleSize(10, 3);  // the last visible column is 2, inside the emoji
             m.SetCaret(TZedPos{6, 0});
         }, [](TZedMemoModel& m) { EXPECT_EQ(m.CaretCol(), 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TZedMemoModel m;
        m.SetLines({text});
        c.give(m);
        c.check(m);
        m.TypeChar(QLatin1Char('y'));  // whatever was given, typing keeps the characters whole
        EXPECT_TRUE(whole(m.LogicalLines()));
    }
}

// A word replaced by text with a line break (an AutoCorrect value, an application's
// OnWordComplete, with a checker or without, an accepted completion entry): the caret stands
// behind the replacement, on its last line, so the next key goes there; undo and redo give back
// each state exactly, without padding blanks. Wrap on and off, a blank and Enter ending the word.
TEST(MemoWordWrap, AReplacementWithALineBreakLeavesTheCaretBehindIt)
{
    enum Source { List, Handler, HandlerWithChecker, Completion };
    const QString sig = QStringLiteral("Gruss\r\nMax");
    for (const bool wrap : {false, true}) {
        for (const Source source : {List, Handler, HandlerWithChecker, Completion}) {
            for (const bool enter : {false, true}) {
                if (source == Completion && enter)
                    continue;  // the list takes Return itself
                SCOPED_TRACE(QStringLiteral("wrap %1, source %2, %3").arg(wrap).arg(int(source)).arg(enter ? "Enter" : "blank").toStdString());
                WrapMemo w(wrap, {QStringLiteral("kurz"), LongLine(60), QStringLiteral("ende")});
                TZedMemo& m = w.memo;
                RecordingChecker checker;
                checker.CheckMode = cmCheckWord;
                if (source == List) {
                    m.AutoCorrect.OldValue = QStringList{QStringLiteral("sig")};
                    m.AutoCorrect.NewValue = QStringList{sig};
                } else if (source != Completion) {
                    m.OnWordComplete = [&](const QString& word, QString& newWord) {
                        if (word == QLatin1String("sig"))
                            newWord = sig;
                    };
                    if (source == HandlerWithChecker)
                        m.SetMemoChecker(&checker);
                } else {
                    m.OnInsertAutoCompletionEntry = [&](QString& entry) { entry = sig; };
                }
                w.Key(Qt::Key_End, Qt::ControlModifier);
                QStringList typed = w.text;
                if (source == Completion) {
                    w.Type(QStringLiteral(" al"));
                    w.Key(Qt::Key_Space, Qt::ControlModifier);
                    ASSERT_TRUE(m.CompletionShowing());
                    QTest::keyClick(m.CompletionList(), Qt::Key_Return);
                    typed[2] = QStringLiteral("ende Gruss");
                    typed << QStringLiteral("Max");
                    EXPECT_EQ(w.LineCaret(), (TZedPos{3, 3}));
                } else if (enter) {
                    w.Type(QStringLiteral(" sig"));
                    w.Key(Qt::Key_Return);
                    typed[2] = QStringLiteral("ende Gruss");
                    typed << QStringLiteral("Max") << QString();
                    EXPECT_EQ(w.LineCaret(), (TZedPos{0, 4}));
                } else {
                    w.Type(QStringLiteral(" sig "));
                    typed[2] = QStringLiteral("ende Gruss");
                    typed << QStringLiteral("Max ");
                    EXPECT_EQ(w.LineCaret(), (TZedPos{4, 3}));
                }
                EXPECT_EQ(m.LogicalLines(), typed);
                const TZedPos afterReplacement = w.LineCaret();
                w.Type(QStringLiteral("X"));
                QStringList final = typed;
                final.last() += QLatin1Char('X');
                EXPECT_EQ(m.LogicalLines(), final);

                w.Undo();
                EXPECT_EQ(m.LogicalLines(), typed);
                EXPECT_EQ(w.LineCaret(), afterReplacement);
                while (m.CanUndo())
                    w.Undo();
                EXPECT_EQ(m.LogicalLines(), w.text);
                while (m.CanRedo())
                    w.Redo();
                EXPECT_EQ(m.LogicalLines(), final);
                EXPECT_EQ(w.LineCaret(), (TZedPos{afterReplacement.Col + 1, afterReplacement.Line}));
                m.SetMemoChecker(nullptr);
            }
        }
    }
}

// ReplaceRange with text of several lines, on a range inside a wrapped line given in rows: the
// text goes in at the range, the caret behind it; undo and redo give back each state.
TEST(MemoWordWrap, ReplaceRangeWithLineBreaksInsideAWrappedLine)
{
    WrapMemo w;
    TZedMemo& m = w.memo;
    const TZedPos from = m.ToRow(TZedPos{5, 1});
    const TZedPos to = m.ToRow(TZedPos{10, 1});
    m.ReplaceRange(from, to, QStringLiteral("A\r\nB\tC\nD"));
    const QStringList replaced{w.text[0], w.text[1].left(5) + QStringLiteral("A"), QStringLiteral("B    C"),
                               QStringLiteral("D") + w.text[1].mid(10), w.text[2]};
    EXPECT_EQ(m.LogicalLines(), replaced);
    EXPECT_EQ(w.LineCaret(), (TZedPos{1, 3}));
    w.Undo();
    EXPECT_EQ(m.LogicalLines(), w.text);
    w.Redo();
    EXPECT_EQ(m.LogicalLines(), replaced);
    EXPECT_EQ(w.LineCaret(), (TZedPos{1, 3}));
}

// Under word wrap the line list holds rows, for writing as for reading: Put changes a row's
// piece of its line, Delete removes it (one undo step, the caret stays on its text), and the
// rows' text written back with SetText gives back the lines (rows taken out of it are pieces
// taken out, a changed row a line of its own).
TEST(MemoWordWrap, TheLineListWritesRowsAsItReadsThem)
{
    const QString longLine = LongLine(200);
    const QStringList text{QStringLiteral("kurz"), longLine, QStringLiteral("ende")};
    {
        SCOPED_TRACE("Put and Delete of a continuation row");
        WrapMemo w(true, text);
        TZedMemo& m = w.memo;
        const QString row2 = m.Lines().Get(2);
        const QString row3 = m.Lines().Get(3);
        ASSERT_TRUE(m.Lines().IsWrapped(2) && m.Lines().IsWrapped(3));
        const int start3 = m.ToLogical(TZedPos{0, 3}).Col;
        m.SetCaret(m.ToRow(TZedPos{start3 + 2, 1}));  // on the piece of row 3
        m.Lines().Delete(3);
        QString shorter = longLine;
        shorter.remove(start3, row3.length());
        EXPECT_EQ(m.LogicalLines(), (QStringList{text[0], shorter, text[2]}));
        EXPECT_EQ(w.LineCaret(), (TZedPos{start3, 1}));
        w.Undo();
        EXPECT_EQ(m.LogicalLines(), text);
        w.Redo();
        EXPECT_EQ(m.LogicalLines(), (QStringList{text[0], shorter, text[2]}));
        w.Undo();

        const int start2 = m.ToLogical(TZedPos{0, 2}).Col;
        m.Lines().Put(2, QStringLiteral("ERSETZT "));
        QString put = longLine;
        put.replace(start2, row2.length(), QStringLiteral("ERSETZT "));
        EXPECT_EQ(m.LogicalLines(), (QStringList{text[0], put, text[2]}));

        // The line's first row: its piece goes, the rest of the line stays a line.
        const QString row1 = m.Lines().Get(1);
        m.Lines().Delete(1);
        EXPECT_EQ(m.LogicalLines(), (QStringList{text[0], put.mid(row1.length()), text[2]}));
        // A row that is a whole line takes its line with it, as without wrap.
        m.Lines().Delete(0);
        EXPECT_EQ(m.LogicalLines(), (QStringList{put.mid(row1.length()), text[2]}));
    }
    {
        SCOPED_TRACE("SetText of the rows' text");
        WrapMemo w(true, text);
        TZedMemo& m = w.memo;
        const int rows = m.Lines().Count();
        m.Lines().SetText(m.Lines().Text());
        EXPECT_EQ(m.LogicalLines(), text);
        EXPECT_EQ(m.Lines().Count(), rows);
        qlytest::TempDir dir;
        ASSERT_TRUE(m.Lines().SaveToFile(dir.file(QStringLiteral("t.txt"))));
        EXPECT_EQ(qlytest::readFileBytes(dir.file(QStringLiteral("t.txt"))), (text.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
        m.SetWordWrap(wwNone);
        EXPECT_EQ(m.LogicalLines(), text);
        m.SetWordWrap(wwClientWidth);

        // Rows taken out and a line added: the other rows stay pieces of their lines.
        QStringList r = m.Lines().Strings();
        const int start4 = m.ToLogical(TZedPos{0, 4}).Col;
        QString fewer = longLine;
        fewer.remove(start4, r[4].length() + r[5].length());
        r.removeAt(4);
        r.removeAt(4);
        r << QStringLiteral("neu");
        m.Lines().SetText(r.join(QStringLiteral("\r\n")));
        EXPECT_EQ(m.LogicalLines(), (QStringList{text[0], fewer, text[2], QStringLiteral("neu")}));

        // A changed row is a line of its own; the rows before and after it stay their lines'.
        r = m.Lines().Strings();
        const int start3 = m.ToLogical(TZedPos{0, 3}).Col;
        const QString head = fewer.left(start3);
        const QString tail = fewer.mid(start3 + r[3].length());
        r[3] = QStringLiteral("anders");
        m.Lines().SetText(r.join(QStringLiteral("\r\n")));
        EXPECT_EQ(m.LogicalLines(), (QStringList{text[0], head, QStringLiteral("anders"), tail, text[2], QStringLiteral("neu")}));
    }
    {
        SCOPED_TRACE("SetText of a new text that merely shares rows' text");
        // Hard lines that happen to equal nothing of the rows stay lines.
        WrapMemo w(true, text);
        TZedMemo& m = w.memo;
        const QStringList other{QStringLiteral("kurz"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("ende")};
        m.Lines().SetText(other.join(QStringLiteral("\n")));
        EXPECT_EQ(m.LogicalLines(), other);
    }
}
