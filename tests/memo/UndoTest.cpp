// The undo history: every edit kind undoes and redoes exactly, merging and the limit.
#include "htmleditor/memo/ZedChecker.h"
#include "htmleditor/memo/ZedMemoModel.h"
#include "tests/memo/MemoTestUtil.h"

#include <QClipboard>
#include <QGuiApplication>
#include <functional>
#include <gtest/gtest.h>

namespace {

struct EditCase {
    const char* name;
    QStringList lines;
    TZedPos caret;
    std::function<void(TZedMemoModel&)> edit;
    QStringList expected;
    int records;  // records the edit leaves in the history
};

void Type(TZedMemoModel& m, const QString& text)
{
    for (QChar c : text)
        m.TypeChar(c);
}

// Undoes (redoes) every step; a step the memo refuses ends the walk as a failure.
void ReplayAll(TZedMemoModel& m, bool undo)
{
    while (undo ? m.CanUndo() : m.CanRedo()) {
        const int pos = m.UndoList().Pos();
        undo ? m.Undo() : m.Redo();
        if (m.UndoList().Pos() == pos) {
            ADD_FAILURE() << "the memo refused to " << (undo ? "undo" : "redo") << " a step of its own history";
            return;
        }
    }
}

}  // namespace

TEST(MemoUndo, EveryEditKindUndoesAndRedoesToTheExactTextAndCaret)
{
    const QString a = QStringLiteral("0abc1");
    const std::vector<EditCase> cases = {
        {"typing", {a}, {1, 0}, [](TZedMemoModel& m) { Type(m, QStringLiteral("xyz")); }, {QStringLiteral("0xyzabc1")}, 1},
        {"delete key", {a}, {1, 0}, [](TZedMemoModel& m) { m.DeleteChar(); m.DeleteChar(); m.DeleteChar(); },
         {QStringLiteral("01")}, 1},
        {"backspace", {a}, {4, 0}, [](TZedMemoModel& m) { m.Backspace(); m.Backspace(); m.Backspace(); },
         {QStringLiteral("01")}, 1},
        {"delete joins lines", {QStringLiteral("ab"), QStringLiteral("cd")}, {2, 0},
         [](TZedMemoModel& m) { m.DeleteChar(); m.DeleteChar(); }, {QStringLiteral("abd")}, 1},
        {"backspace joins lines", {QStringLiteral("ab"), QStringLiteral("cd  ")}, {0, 1},
         [](TZedMemoModel& m) { m.Backspace(); m.Backspace(); }, {QStringLiteral("acd  ")}, 1},
        {"delete selection",
         {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}, {3, 2},
         [](TZedMemoModel& m) { m.SetSelection(TZedPos{1, 0}, TZedPos{3, 2}); m.DeleteSelection(); },
         {QStringLiteral("oee")}, 1},
        {"paste", {a}, {2, 0}, [](TZedMemoModel& m) { m.InsertText(QStringLiteral("X\r\nY\r\nZ")); },
         {QStringLiteral("0aX"), QStringLiteral("Y"), QStringLiteral("Zbc1")}, 1},
        {"new line", {QStringLiteral("  ab  cd")}, {5, 0}, [](TZedMemoModel& m) { m.NewLine(); },
         {QStringLiteral("  ab"), QStringLiteral("  cd")}, 1},
        {"delete line", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, {1, 1},
         [](TZedMemoModel& m) { m.DeleteLine(); }, {QStringLiteral("a"), QStringLiteral("c")}, 1},
        {"overwrite", {a}, {1, 0}, [](TZedMemoModel& m) { m.SetOverwrite(true); Type(m, QStringLiteral("XY")); },
         {QStringLiteral("0XYc1")}, 1},
        {"overwrite past the end", {QStringLiteral("ab")}, {1, 0},
         [](TZedMemoModel& m) { m.SetOverwrite(true); Type(m, QStringLiteral("XYZ")); }, {QStringLiteral("aXYZ")}, 1},
        {"delete word back", {QStringLiteral("one two")}, {7, 0}, [](TZedMemoModel& m) { m.DeleteWordBack(); },
         {QStringLiteral("one ")}, 1},
        // A text holding a lone low surrogate (a file, a program's call): the inserted unit joins
        // it into one character and the caret stands before that, yet the step takes back what
        // it inserted.
        {"paste completing a pair", {QStringLiteral("b") + QChar(0xDE00)}, {1, 0},
         [](TZedMemoModel& m) { m.InsertText(QString(QChar(0xD83D))); }, {QStringLiteral("b\U0001F600")}, 1},
        {"typing completing a pair", {QStringLiteral("b") + QChar(0xDE00)}, {1, 0},
         [](TZedMemoModel& m) { m.InsertCharacter(QString(QChar(0xD83D))); }, {QStringLiteral("b\U0001F600")}, 1},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        TZedMemoModel m;
        m.SetLines(c.lines);
        m.SetCaret(c.caret);
        ASSERT_EQ(m.Lines().Strings(), c.lines);
        c.edit(m);
        EXPECT_EQ(m.Lines().Strings(), c.expected);
        EXPECT_EQ(m.UndoList().Count(), c.records);
        const TZedPos after = m.Caret();
        ReplayAll(m, true);
        EXPECT_EQ(m.Lines().Strings(), c.lines);
        EXPECT_EQ(m.Caret(), c.caret);
        ReplayAll(m, false);
        EXPECT_EQ(m.Lines().Strings(), c.expected);
        EXPECT_EQ(m.Caret(), after);
    }
}

TEST(MemoUndo, DeleteWordBackAtColumnZeroJoinsOnce)
{
    TZedMemoModel m;
    m.SetLines({QStringLiteral("one two"), QStringLiteral("three")});
    m.SetCaret(TZedPos{0, 1});
    m.DeleteWordBack();
    EXPECT_EQ(m.Lines().Strings(), QStringList{QStringLiteral("one twothree")});
    EXPECT_EQ(m.Caret(), (TZedPos{7, 0}));
}

TEST(MemoUndo, MergingRulesAndRedoDroppedByANewEdit)
{
    TZedMemoModel m;
    m.SetLines({QStringLiteral("abc"), QStringLiteral("def")});
    m.SetCaret(TZedPos{3, 0});
    Type(m, QStringLiteral("xy"));
    m.SetCaret(TZedPos{0, 1});
    Type(m, QStringLiteral("z"));
    EXPECT_EQ(m.UndoList().Count(), 2);  // the caret moved between the two runs
    m.Backspace();
    m.DeleteChar();
    EXPECT_EQ(m.UndoList().Count(), 4);  // different keys never merge

    m.Undo();
    EXPECT_TRUE(m.CanRedo());
    Type(m, QStringLiteral("q"));
    EXPECT_FALSE(m.CanRedo());
}

TEST(MemoUndo, LimitAndModified)
{
    TZedMemoModel m;
    int events = 0;
    bool lastUndo = true, lastRedo = true;
    m.OnUndoChange = [&](bool u, bool r) { ++events; lastUndo = u; lastRedo = r; };
    m.Undo();  // empty history: nothing, no event
    EXPECT_EQ(events, 0);

    for (int i = 0; i < 101; ++i) {
        m.SetCaret(TZedPos{0, 0});  // every character its own record
        m.InsertChar(QChar(u'a' + i % 26));
    }
    EXPECT_EQ(m.UndoList().Count(), 100);
    const QString full = m.LineText(0);
    while (m.CanUndo())
        m.Undo();
    EXPECT_EQ(m.LineText(0), full.right(1));  // the oldest record was dropped

    m.SetUndoLimit(0);
    EXPECT_EQ(m.UndoLimit(), 1);
    EXPECT_EQ(m.UndoList().Count(), 0);
    m.SetUndoLimit(500);
    EXPECT_EQ(m.UndoLimit(), 100);
    m.InsertChar(QLatin1Char('x'));
    m.SetUndoLimit(100);  // unchanged: the history stays
    EXPECT_TRUE(m.CanUndo());

    events = 0;
    EXPECT_TRUE(m.Modified());
    m.SetModified(true);
    EXPECT_TRUE(m.Modified());
    m.SetModified(false);
    EXPECT_FALSE(m.Modified());
    EXPECT_EQ(events, 1);
    EXPECT_FALSE(lastUndo);
    EXPECT_FALSE(lastRedo);
}

TEST(MemoUndo, UndoRestoresTextAfterTheWrapWidthChanged)
{
    TZedMemoModel m;
    m.SetVisibleSize(10, 21);
    m.SetLines({QStringLiteral("alpha beta gamma delta epsilon")});
    m.SetWordWrap(wwClientWidth);
    m.SetCaret(TZedPos{0, 1});
    Type(m, QStringLiteral("XX "));
    m.SetVisibleSize(10, 13);
    m.Undo();
    m.SetWordWrap(wwNone);
    EXPECT_EQ(m.Lines().Strings(), QStringList{QStringLiteral("alpha beta gamma delta epsilon")});
}

// Random edits, then undo all and redo all: the text must come back exactly each way.
// Letters only and the caret always inside the text, so nothing depends on trailing blanks
// (which leaving a line drops without a record).
TEST(MemoUndo, RandomEditsUndoAndRedoExactly)
{
    for (const bool wrap : {false, true}) {
        for (unsigned seed = 1; seed <= 100; ++seed) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << (wrap ? " wrapped" : ""));
            TZedMemoModel m;
            m.AutoIndent = false;
            m.SetVisibleSize(20, 13);
            m.SetLines({QStringLiteral("alpha beta"), QStringLiteral("gamma"), QStringLiteral("delta epsilon zeta eta")});
            if (wrap)
                m.SetWordWrap(wwClientWidth);
            auto text = [&] {
                const bool w = m.WordWrap() != wwNone;
                m.SetWordWrap(wwNone);
                QStringList out;
                for (const QString& l : m.Lines().Strings()) {
                    QString t = l;
                    while (t.endsWith(QLatin1Char(' ')))
                        t.chop(1);
                    out << t;
                }
                if (w)
                    m.SetWordWrap(wwClientWidth);
                return out;
            };
            const QStringList initial = text();
            quint32 state = seed * 2654435761u;
            auto rnd = [&](int n) {
                state = state * 1103515245u + 12345u;
                return int((state >> 8) % quint32(std::max(1, n)));
            };
            auto randomPos = [&] {
                const int line = rnd(m.Lines().Count());
                return TZedPos{rnd(m.LineText(line).length() + 1), line};
            };
            for (int op = 0; op < 60; ++op) {
                switch (rnd(10)) {
                case 0: m.SetCaret(randomPos()); m.ClearSelection(); break;
                case 1: Type(m, QString(1 + rnd(3), QChar(u'a' + rnd(26)))); break;
                case 2: m.NewLine(); break;
                case 3: m.Backspace(); break;
                case 4: m.DeleteChar(); break;
                case 5: {
                    const TZedPos a = randomPos();
                    const TZedPos b = randomPos();
                    m.SetCaret(b);
                    m.SetSelection(a, b);
                    m.DeleteSelection();
                    break;
                }
                case 6: m.InsertText(QStringLiteral("pq\r\nrs").left(1 + rnd(6))); break;
                case 7: m.DeleteLine(); break;
                case 8: m.SetOverwrite(true); Type(m, QStringLiteral("XY")); m.SetOverwrite(false); break;
                case 9: m.DeleteWordBack(); break;
                }
            }
            ASSERT_LE(m.UndoList().Count(), 100);
            const QStringList final = text();
            ReplayAll(m, true);
            ASSERT_EQ(text(), initial);
            ReplayAll(m, false);
            ASSERT_EQ(text(), final);
        }
    }
}

namespace {

// A checker that corrects lines as an application's may: the words it knows it writes in
// capitals; the odd one also puts a line on top of the text (outside the history).
class CapitalsChecker : public TZedMemoChecker {
public:
    bool addsLine = false;
    void CorrectLine(int line) override
    {
        QString s = Memo()->Lines().Get(line);
        s.replace(QStringLiteral("gamma"), QStringLiteral("GAMMA"));
        Memo()->Lines().Put(line, s);
        if (addsLine)
            Memo()->Lines().Insert(0, QStringLiteral("oben"));
    }
};

// A memo's state as the user meets it: its lines (rows joined), caret, bookmarks and markers.
struct Seen {
    QStringList lines;
    TZedPos caret;
    TIntList bookmarks;
    std::vector<int> markers;
    int undone = 0;
    bool operator==(const Seen&) const = default;
};

Seen SeenIn(TZedMemoModel& m)
{
    Seen s{m.LogicalLines(), m.ToLogical(m.Caret()), m.Bookmarks(), {}, m.UndoList().Pos()};
    for (int i = 0; i < m.MarkerList().Markers().Count(); ++i)
        s.markers.push_back(m.MarkerList().Markers().Items(i)->LineNumber);
    return s;
}

void PrintTo(const Seen& s, std::ostream* os)
{
    *os << "lines ";
    PrintTo(s.lines, os);
    *os << " caret ";
    PrintTo(s.caret, os);
    *os << " undone " << s.undone;
}

}  // namespace

// Every step checks that the lines it works on hold what it left there (undo) or found there
// (redo), whatever kind it is; one that finds other text, changed past the history through the
// line list, is refused: the text, the caret, the marks and the history stay as they were.
// Given its text back, the step replays.
TEST(MemoUndo, EveryStepChecksTheLinesItWorksOnAndARefusedOneChangesNothing)
{
    struct Step {
        const char* name;
        TZedPos caret;
        std::function<void(TZedMemoModel&)> edit;
    };
    const std::vector<Step> steps = {
        {"typing", {4, 2}, [](TZedMemoModel& m) { Type(m, QStringLiteral("xy")); }},
        {"backspace", {14, 2}, [](TZedMemoModel& m) { m.Backspace(); }},
        {"backspace joining lines", {0, 2}, [](TZedMemoModel& m) { m.Backspace(); }},
        {"delete key", {0, 1}, [](TZedMemoModel& m) { m.DeleteChar(); m.DeleteChar(); }},
        {"enter", {5, 1}, [](TZedMemoModel& m) { m.NewLine(); }},
        {"ctrl+y inside", {0, 1}, [](TZedMemoModel& m) { m.DeleteLine(); }},
        {"ctrl+y on the last line", {0, 2}, [](TZedMemoModel& m) { m.DeleteLine(); }},
        {"paste", {2, 1}, [](TZedMemoModel& m) { m.InsertText(QStringLiteral("A\r\nB")); }},
        {"deleted selection", {2, 2}, [](TZedMemoModel& m) {
             m.SetSelection(m.ToRow(TZedPos{2, 0}), m.ToRow(TZedPos{2, 2}));
             m.DeleteSelection();
         }},
        {"overwrite", {1, 1}, [](TZedMemoModel& m) { m.SetOverwrite(true); Type(m, QStringLiteral("XY")); }},
        {"replaced range", {0, 0}, [](TZedMemoModel& m) {
             m.ReplaceRange(m.ToRow(TZedPos{0, 1}), m.ToRow(TZedPos{5, 1}), QStringLiteral("MITTE"));
         }},
        {"replaced word", {14, 2}, [](TZedMemoModel& m) {
             m.AutoCorrect.OldValue = {QStringLiteral("ende")};
             m.AutoCorrect.NewValue = {QStringLiteral("END")};
             m.WordEndKey(wkBlank);
         }},
        {"replaced word and key in one step (checker)", {14, 2}, [](TZedMemoModel& m) {
             static TZedMemoChecker checker;
             checker.CheckMode = cmCheckLine;
             checker.SetMemo(&m);
             m.AutoCorrect.OldValue = {QStringLiteral("ende")};
             m.AutoCorrect.NewValue = {QStringLiteral("END")};
             m.WordEndKey(wkEnter);
             checker.SetMemo(nullptr);
         }},
    };
    const QStringList text{QStringLiteral("kurz"), QStringLiteral("mitte mitte mitte"), QStringLiteral("ende ende ende")};
    for (const bool wrap : {false, true}) {
        for (const Step& step : steps) {
            SCOPED_TRACE(testing::Message() << step.name << (wrap ? ", wrapped" : ""));
            TZedMemoModel m;
            m.SetVisibleSize(10, 9);
            m.SetLines(text);
            if (wrap)
                m.SetWordWrap(wwClientWidth);
            m.SetBookmark(3, 2);
            m.MarkerList().Markers().Add()->LineNumber = 2;
            m.SetCaret(m.ToRow(step.caret));
            m.ClearSelection();
            const QStringList before = m.LogicalLines();
            step.edit(m);
            const QStringList after = m.LogicalLines();
            ASSERT_NE(after, before);
            const int records = m.UndoList().Count();  // a replaced word is a step of its own
            auto replay = [&](bool undo) {
                for (int i = 0; i < records; ++i)
                    undo ? m.Undo() : m.Redo();
            };

            // A line put on top shifts every line the step worked on.
            m.Lines().Insert(0, QStringLiteral("neu"));
            const Seen shifted = SeenIn(m);
            m.Undo();
            EXPECT_EQ(SeenIn(m), shifted) << "undo";
            ASSERT_TRUE(m.CanUndo());
            m.SetLines(after);  // its text back
            replay(true);
            EXPECT_EQ(m.LogicalLines(), before);
            ASSERT_TRUE(m.CanRedo());

            // The same for redo; here the step's lines are changed in place.
            QStringList changed = before;
            for (QString& l : changed)
                l.replace(QStringLiteral("e"), QStringLiteral("E"));
            m.SetLines(changed);
            const Seen other = SeenIn(m);
            m.Redo();
            EXPECT_EQ(SeenIn(m), other) << "redo";
            m.SetLines(before);
            replay(false);
            EXPECT_EQ(m.LogicalLines(), after);
            EXPECT_FALSE(m.CanRedo());
        }
    }
}

// A checker's correction of the line is part of the Enter that asked for it: undo gives the
// line back as it was typed. A step refused halfway (its last part fits, an earlier one no
// longer does) puts back the marks the replayed part had moved.
TEST(MemoUndo, ACheckersCorrectionIsPartOfItsStepAndAStepRefusedHalfwayKeepsTheMarks)
{
    for (const bool wrap : {false, true}) {
        SCOPED_TRACE(wrap ? "wrapped" : "not wrapped");
        TZedMemoModel m;
        m.SetVisibleSize(10, 9);
        m.SetLines({QStringLiteral("alpha gamma teh"), QStringLiteral("zwei"), QStringLiteral("drei")});
        if (wrap)
            m.SetWordWrap(wwClientWidth);
        CapitalsChecker checker;
        checker.CheckMode = cmCorrectLine;
        checker.SetMemo(&m);
        m.AutoCorrect.OldValue = {QStringLiteral("teh")};
        m.AutoCorrect.NewValue = {QStringLiteral("the")};
        m.SetCaret(m.ToRow(TZedPos{15, 0}));
        m.WordEndKey(wkEnter);
        EXPECT_EQ(m.LogicalLines(), (QStringList{QStringLiteral("alpha GAMMA the"), QString(), QStringLiteral("zwei"), QStringLiteral("drei")}));
        m.Undo();
        EXPECT_EQ(m.LogicalLines(), (QStringList{QStringLiteral("alpha gamma teh"), QStringLiteral("zwei"), QStringLiteral("drei")}));
        EXPECT_FALSE(m.CanUndo());

        // The odd checker adds a line on top while the step is made: the Enter still fits when
        // undone, the replaced word no longer stands where it was.
        checker.addsLine = true;
        m.SetBookmark(1, 2);
        m.MarkerList().Markers().Add()->LineNumber = 2;
        m.SetCaret(m.ToRow(TZedPos{15, 0}));
        m.WordEndKey(wkEnter);
        ASSERT_EQ(m.LogicalLines().size(), 5);
        const Seen made = SeenIn(m);
        EXPECT_EQ(made.bookmarks[1], 4);  // "drei", below the new line on top and the Enter
        EXPECT_EQ(made.markers[0], 3);    // the line list's insertion moves no marker
        m.Undo();
        EXPECT_EQ(SeenIn(m), made);
    }
}
