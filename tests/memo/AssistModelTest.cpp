// The typing aids, markers, checker hooks and shared text of the memo model, without a window.
#include "htmleditor/memo/ZedChecker.h"
#include "htmleditor/memo/ZedMemoModel.h"
#include "htmleditor/memo/ZedMemoSource.h"
#include "tests/memo/MemoTestUtil.h"

#include <gtest/gtest.h>

namespace {

void Type(TZedMemoModel& m, const QString& text)
{
    for (QChar c : text) {
        if (c == QLatin1Char(' '))
            m.WordEndKey(wkBlank);
        else if (c == QLatin1Char('\n'))
            m.WordEndKey(wkEnter);
        else if (c == QLatin1Char('\t'))
            m.WordEndKey(wkTab);
        else
            m.TypeChar(c);
    }
}

QStringList Names(const TCompletionEntries& entries)
{
    QStringList out;
    for (const TCompletionEntry& e : entries)
        out << e.Text;
    return out;
}

}  // namespace

TEST(CompletionEntries, KindsTokensFiltersAndAcceptedText)
{
    const TCompletionEntries all = CompletionEntriesOf({QStringLiteral("function alert(message)"),
                                                        QStringLiteral("var x"), QStringLiteral("property y"),
                                                        QStringLiteral("confirm"), QStringLiteral("Event window.onload")});
    std::vector<int> kinds;
    for (const auto& e : all)
        kinds.push_back(e.Kind);
    EXPECT_EQ(kinds, (std::vector<int>{ckFunction, ckVariable, ckProperty, ckIdentifier, ckEvent}));

    EXPECT_EQ(Names(EntriesForToken(all, QStringLiteral("al"))), QStringList{QStringLiteral("function alert(message)")});
    EXPECT_EQ(EntriesForToken(all, QString()).size(), all.size());
    EXPECT_TRUE(EntriesForToken(all, QStringLiteral("function")).empty());  // the kind word is no part of the name
    // Filtering looks behind the first "." of a name.
    EXPECT_EQ(Names(FilterEntries(all, QStringLiteral("ONL"))), QStringList{QStringLiteral("Event window.onload")});
    EXPECT_TRUE(FilterEntries(all, QStringLiteral("WINDOW")).empty());

    struct Case {
        const char* entry;
        const char* text;
        bool parens;
    } cases[] = {{"function alert(message)", "alert()", true},
                 {"var x", "x", false},
                 {"prompt;x", "prompt", false},
                 {"confirm more", "confirm", false}};
    for (const Case& c : cases) {
        bool parens = false;
        EXPECT_EQ(AcceptedEntryText(QString::fromUtf8(c.entry), &parens), QString::fromUtf8(c.text)) << c.entry;
        EXPECT_EQ(parens, c.parens) << c.entry;
    }
}

TEST(ParameterHint, ScanFindsTheOpenCallAndTheCurrentParameter)
{
    const THintParameter hp;
    struct Case {
        const char* line;
        bool found;
        const char* name;
        int parameter;
    } cases[] = {
        {"alert(", true, "ALERT", 0},
        {"x = prompt(a,", true, "PROMPT", 1},
        {"prompt(a, b, c", true, "PROMPT", 2},
        {"alert(x)", false, "", 0},        // a closing character ends the search
        {"alert(     ", false, "", 0},     // five blanks in a row
        {"alert(    x", true, "ALERT", 0},  // four are not enough
        {"no call here", false, "", 0},
    };
    for (const Case& c : cases) {
        const QString line = QString::fromUtf8(c.line);
        const THintScan r = ScanParameterHint(line, line.length(), hp, false);
        EXPECT_EQ(r.Found, c.found) << c.line;
        EXPECT_EQ(r.Name, QString::fromUtf8(c.name)) << c.line;
        if (c.found) {
            EXPECT_EQ(r.Parameter, c.parameter) << c.line;
        }
    }
    EXPECT_EQ(ScanParameterHint(QStringLiteral("Alert("), 6, hp, true).Name, QStringLiteral("Alert"));

    const QStringList params{QStringLiteral("alert(message)"), QStringLiteral("prompt(message,defaultvalue)")};
    EXPECT_EQ(FindParameterText(params, QStringLiteral("PROMPT"), false), params[1]);
    EXPECT_TRUE(FindParameterText(params, QStringLiteral("PROMPT"), true).isEmpty());

    const THintParts p1 = SplitParameterHint(params[1], 1, hp);
    EXPECT_EQ(p1.Before, QStringLiteral("message,"));
    EXPECT_EQ(p1.Current, QStringLiteral("defaultvalue"));
    EXPECT_EQ(p1.After, QString());
    const THintParts p0 = SplitParameterHint(QStringLiteral("f(a;b,c)"), 1, hp);
    EXPECT_EQ(p0.Before, QStringLiteral("a;"));
    EXPECT_EQ(p0.Current, QStringLiteral("b"));
    EXPECT_EQ(p0.After, QStringLiteral(",c"));
}

TEST(MemoWords, WordTokenIdentifierAroundACell)
{
    TZedMemoModel m;
    m.SetLines({QStringLiteral("call(obj.name, x) end")});
    EXPECT_EQ(m.WordAt({6, 0}).Text, QStringLiteral("call(obj.name,"));  // no styler: only blanks part words
    EXPECT_EQ(m.WordAt({14, 0}).Text, QString());  // on a blank
    EXPECT_EQ(m.TokenAt({6, 0}).Text, QStringLiteral("obj"));
    EXPECT_EQ(m.TokenAt({4, 0}).Text, QString());  // "(" is a token delimiter
    m.SetCaret({9, 0});
    EXPECT_EQ(m.IdentifierAroundCaret().Text, QStringLiteral("obj.name,"));
    EXPECT_EQ(m.IdentifierAroundCaret().Col, 5);
    EXPECT_EQ(m.WordBeforeCaret().Text, QStringLiteral("call(obj."));
    m.SetCaret({21, 0});
    EXPECT_EQ(m.WordAroundCaret().Text, QStringLiteral("end"));
}

TEST(WordReplacement, ReplacesExactWordsAndUndoGivesBackWhatWasTyped)
{
    // One undo after a replacement gives back exactly what was typed, the key that replaced the
    // word included (no blanks that were never typed), whatever the lengths; redo replaces again.
    const struct {
        const char* oldWord;
        const char* newWord;
        const char* typed;
        QStringList replaced;
        QStringList undone;
        TZedPos caret;
    } cases[] = {
        {"teh", "the", "teh ", {"the "}, {"teh "}, {4, 0}},
        {"x", "abcd", "x ", {"abcd "}, {"x "}, {2, 0}},
        {"abcd", "x", "abcd ", {"x "}, {"abcd "}, {5, 0}},
        {"x", "abcd", "a x\t", {"a abcd    "}, {"a x    "}, {7, 0}},
        {"x", "abcd", "  x\n", {"  abcd", "  "}, {"  x", "  "}, {2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        TZedMemoModel m;
        m.AutoCorrect.OldValue = {QString::fromUtf8(c.oldWord), QStringLiteral("orphan")};
        m.AutoCorrect.NewValue = {QString::fromUtf8(c.newWord)};
        Type(m, QString::fromUtf8(c.typed));
        EXPECT_EQ(m.Lines().Strings(), c.replaced);
        m.Undo();
        EXPECT_EQ(m.Lines().Strings(), c.undone);
        EXPECT_EQ(m.Caret(), c.caret);
        m.Redo();
        EXPECT_EQ(m.Lines().Strings(), c.replaced);
        while (m.CanUndo())
            m.Undo();
        EXPECT_EQ(m.Lines().Strings(), QStringList{QString()});
    }

    TZedMemoModel c;
    c.AutoCorrect.OldValue = {QStringLiteral("teh"), QStringLiteral("orphan")};
    c.AutoCorrect.NewValue = {QStringLiteral("the")};
    Type(c, QStringLiteral("Teh orphan x\n"));  // other case, and no new value at that index
    EXPECT_EQ(c.Lines().Strings(), (QStringList{QStringLiteral("Teh orphan x"), QString()}));

    // The handler sees the word and may change it; Enter replaces before the break.
    TZedMemoModel h;
    QStringList seen;
    h.OnWordComplete = [&](const QString& word, QString& newWord) {
        seen << word;
        if (word == QStringLiteral("br"))
            newWord = QStringLiteral("<br>");
    };
    Type(h, QStringLiteral("a br\n"));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("a"), QStringLiteral("br")}));
    EXPECT_EQ(h.Lines().Strings(), (QStringList{QStringLiteral("a <br>"), QString()}));
    h.Undo();
    EXPECT_EQ(h.Lines().Strings(), (QStringList{QStringLiteral("a br"), QString()}));
}

namespace {

class RecordingChecker : public TZedMemoChecker {
public:
    QStringList Calls;
    void CheckLine(int line) override { Calls << QStringLiteral("CheckLine %1").arg(line); }
    void CheckWord(int line, int col, const QString& word) override
    {
        Calls << QStringLiteral("CheckWord %1 %2 %3").arg(line).arg(col).arg(word);
    }
    void CorrectLine(int line) override { Calls << QStringLiteral("CorrectLine %1").arg(line); }
    void CorrectWord(int line, int col, QString& word) override
    {
        Calls << QStringLiteral("CorrectWord %1 %2 %3").arg(line).arg(col).arg(word);
        if (word == QStringLiteral("recieve"))
            word = QStringLiteral("receive");
    }
};

}  // namespace

TEST(MemoChecker, EachModeIsAskedOnItsKeys)
{
    struct Case {
        int mode;
        QStringList calls;
        QString text;
    } cases[] = {
        {cmNone, {}, QStringLiteral("recieve    x")},
        {cmCorrectLine, {QStringLiteral("CorrectLine 0")}, QStringLiteral("recieve    x")},
        {cmCheckLine, {QStringLiteral("CheckLine 0")}, QStringLiteral("recieve    x")},
        {cmCorrectWord, {QStringLiteral("CorrectWord 0 7 recieve")}, QStringLiteral("receive    x")},
        {cmCheckWord, {QStringLiteral("CheckWord 0 7 recieve"), QStringLiteral("CheckWord 0 12 x")}, QStringLiteral("recieve    x")},
    };
    for (const Case& c : cases) {
        TZedMemoModel m;
        RecordingChecker checker;
        checker.SetMemo(&m);
        EXPECT_EQ(m.MemoChecker(), &checker);
        checker.CheckMode = c.mode;
        Type(m, QStringLiteral("recieve\tx\n"));  // Tab for the first word, Enter for the second
        EXPECT_EQ(checker.Calls, c.calls) << c.mode;
        EXPECT_EQ(m.LineText(0), c.text) << c.mode;
    }
    // A freed memo is forgotten.
    RecordingChecker checker;
    {
        TZedMemoModel m;
        m.SetMemoChecker(&checker);
        EXPECT_EQ(checker.Memo(), &m);
    }
    EXPECT_EQ(checker.Memo(), nullptr);
}

TEST(Markers, QueriesAndMovesWithTheLines)
{
    TZedMemoModel m;
    m.SetLines({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    TZedMarkers& mk = m.MarkerList().Markers();
    TZedMarker* first = mk.Add();
    first->LineNumber = 1;
    first->ImageIndex = 3;
    first->Text = QStringLiteral("one");
    TZedMarker* second = mk.Add();
    second->LineNumber = 3;
    EXPECT_TRUE(mk.HasMarkers());
    EXPECT_TRUE(mk.MarkerOnLine(1));
    EXPECT_FALSE(mk.MarkerOnLine(2));
    EXPECT_TRUE(mk.MarkerBelowLine(2));
    EXPECT_FALSE(mk.MarkerBelowLine(3));
    EXPECT_EQ(mk.ImageIndexOfLine(1), 3);
    EXPECT_EQ(mk.ImageIndexOfLine(0), -1);
    EXPECT_EQ(mk.MarkerOfLine(1)->DisplayName(), QStringLiteral("one"));
    m.MarkerList().UseDefaultMarkerImageIndex = true;
    m.MarkerList().DefaultMarkerImageIndex = 7;
    EXPECT_EQ(m.MarkerList().DrawIndexOfLine(1), 7);
    EXPECT_EQ(m.MarkerList().DrawIndexOfLine(2), -1);

    // Markers stay with the start of their line's text. Enter behind "b": the marker of line 1
    // stays, the one below moves down; Enter at the start of line 1 moves its text and marker.
    m.SetCaret({1, 1});
    m.NewLine();
    EXPECT_EQ(first->LineNumber, 1);
    EXPECT_EQ(second->LineNumber, 4);
    m.SetCaret({0, 1});
    m.NewLine();
    EXPECT_EQ(first->LineNumber, 2);
    EXPECT_EQ(second->LineNumber, 5);
    // Backspace joins the lines back: the markers follow, also the one with no marker below it.
    m.SetCaret({0, 2});
    m.Backspace();
    m.SetCaret({0, 2});
    m.Backspace();
    EXPECT_EQ(first->LineNumber, 1);
    EXPECT_EQ(second->LineNumber, 3);
    m.SetCaret({0, 3});
    m.Backspace();  // "c" and "d" joined: the lone marker of "d" goes with it
    EXPECT_EQ(second->LineNumber, 2);
    m.Undo();
    EXPECT_EQ(second->LineNumber, 3);
    // Insert toggles overwrite and moves nothing.
    m.SetCaret({0, 1});
    m.ToggleOverwrite();
    EXPECT_EQ(first->LineNumber, 1);
    // Ctrl+Y removes the line's marker; the one below moves up with its line.
    m.DeleteLine();
    EXPECT_EQ(mk.Count(), 1);
    EXPECT_EQ(mk.Items(0), second);
    EXPECT_EQ(second->LineNumber, 2);
    EXPECT_EQ(m.LineText(2), QStringLiteral("d"));
    // Undo gives the removed marker back as it was (the same object), redo takes it again.
    m.Undo();
    ASSERT_EQ(mk.Count(), 2);
    EXPECT_EQ(mk.MarkerOfLine(1), first);
    EXPECT_EQ(second->LineNumber, 3);
    m.Redo();
    EXPECT_EQ(mk.Count(), 1);
    EXPECT_EQ(second->LineNumber, 2);
}

TEST(MemoSource, AttachedMemosShareTextHistoryAndHandOverTheirState)
{
    TZedMemoSource source;
    source.SetLines({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
    TZedMemoModel m1, m2;
    m1.SetMemoSource(&source);
    EXPECT_EQ(m1.Lines().Strings(), source.Lines().Strings());
    m1.SetCaret({2, 1});
    m1.TypeChar(QLatin1Char('X'));  // a record made in memo 1
    m1.SetSelection({0, 2}, {3, 2});
    m1.SetBookmark(4, 2);
    m1.ReadOnly = true;

    m2.SetMemoSource(&source);
    EXPECT_EQ(source.AttachedMemo(), &m2);
    EXPECT_EQ(m2.Lines().Strings(), (QStringList{QStringLiteral("one"), QStringLiteral("twXo"), QStringLiteral("three")}));
    EXPECT_EQ(m1.Lines().Strings(), m2.Lines().Strings());  // memo 1 still shows the text
    EXPECT_EQ(m2.Caret(), m1.Caret());
    EXPECT_EQ(m2.SelStartPos(), (TZedPos{0, 2}));
    EXPECT_EQ(m2.SelEndPos(), (TZedPos{3, 2}));
    EXPECT_EQ(m2.Bookmarks()[4], 2);
    EXPECT_TRUE(m2.ReadOnly);
    EXPECT_TRUE(source.ReadOnly());
    source.SetReadOnly(false);  // through the attached memo
    EXPECT_FALSE(m2.ReadOnly);

    ASSERT_TRUE(m2.CanUndo());
    m2.Undo();  // undoes the record made in memo 1
    EXPECT_EQ(m2.LineText(1), QStringLiteral("two"));

    // Freeing the attached memo detaches it; the next memo gets its state.
    {
        TZedMemoModel m3;
        m3.SetMemoSource(&source);
        m3.SetCaret({1, 0});
    }
    EXPECT_EQ(source.AttachedMemo(), nullptr);
    m2.SetMemoSource(nullptr);  // back to its own text
    EXPECT_EQ(m2.Lines().Strings(), QStringList{QString()});
    m2.SetMemoSource(&source);
    EXPECT_EQ(m2.Caret(), (TZedPos{1, 0}));
    EXPECT_EQ(m2.LineText(2), QStringLiteral("three"));

    // A memo with word wrap hands the text over as lines: the next memo lays it out its own way
    // and finds the caret and the selection on the same text.
    TZedMemoSource shared;
    shared.SetLines({QStringLiteral("alpha beta gamma delta epsilon zeta eta theta"), QStringLiteral("end")});
    TZedMemoModel wrapped, plain;
    wrapped.SetVisibleSize(10, 11);
    wrapped.SetWordWrap(wwClientWidth);
    wrapped.SetMemoSource(&shared);
    ASSERT_GT(wrapped.Lines().Count(), 2);
    wrapped.SetCaret(TZedPos{2, 3});  // in "zeta"
    const QString at = wrapped.LineText(3).mid(2, 2);
    wrapped.SetSelection(TZedPos{0, 1}, TZedPos{2, 3});
    const QString selected = wrapped.SelText();
    plain.SetMemoSource(&shared);
    EXPECT_EQ(plain.Lines().Count(), 2);
    EXPECT_EQ(plain.LineText(0).mid(plain.CaretCol(), 2), at);
    EXPECT_EQ(plain.SelText(), selected);
    plain.DeleteLine();
    EXPECT_EQ(plain.LogicalLines(), QStringList{QStringLiteral("end")});
}

// One text, two memos: one cuts it into rows (word wrap, narrow), the other shows lines. The
// memo attached last lays the text out; both edit and record lines, and either undoes the
// other's steps, however the text was laid out when they were made.
TEST(MemoSource, AWrappedAndAnUnwrappedMemoEditTheSameLines)
{
    QStringList words;
    for (int i = 0; i < 30; ++i)
        words << QStringLiteral("wort%1").arg(i);
    const QStringList base{QStringLiteral("kurz"), words.join(QLatin1Char(' ')), QStringLiteral("ende")};
    for (const bool wrappedLast : {false, true}) {
        SCOPED_TRACE(wrappedLast ? "the wrapped memo attached last" : "the unwrapped memo attached last");
        TZedMemoSource source;
        source.SetLines(base);
        TZedMemoModel wrapped, plain;
        wrapped.SetVisibleSize(10, 21);
        wrapped.SetWordWrap(wwClientWidth);
        if (wrappedLast) {
            plain.SetMemoSource(&source);
            wrapped.SetMemoSource(&source);
        } else {
            wrapped.SetMemoSource(&source);
            plain.SetMemoSource(&source);
        }
        TZedMemoModel& last = wrappedLast ? wrapped : plain;
        ASSERT_EQ(source.AttachedMemo(), &last);
        // The attached memo's layout is the one every memo shows: rows, or the three lines.
        auto laidOutByLast = [&] { return wrappedLast ? source.Lines().Count() > 3 : source.Lines().Count() == 3; };
        EXPECT_TRUE(laidOutByLast());

        // Typing at the start of "ende" in the wrapped memo, then at the end of the long line
        // in the other one, each where its own positions say.
        wrapped.SetCaret(wrapped.ToRow(TZedPos{0, 2}));
        wrapped.TypeChar(QLatin1Char('A'));
        EXPECT_TRUE(laidOutByLast());
        EXPECT_EQ(plain.Lines().Text().count(QStringLiteral("\r\n")), source.Lines().Count());
        plain.SetCaret(plain.ToRow(TZedPos{int(base[1].length()), 1}));
        plain.TypeChar(QLatin1Char('B'));
        QStringList expected = base;
        expected[2].prepend(QLatin1Char('A'));
        expected[1].append(QLatin1Char('B'));
        EXPECT_EQ(plain.LogicalLines(), expected);
        EXPECT_TRUE(laidOutByLast());
        for (int i = 0; i < 2; ++i) {
            const TUndo* r = source.AttachedMemo()->UndoList().Record(i);
            EXPECT_LE(std::max(r->Before.Line, r->After.Line), 2);  // lines, never rows
        }

        // Each memo undoes a step, the other's included.
        wrapped.Undo();
        plain.Undo();
        EXPECT_EQ(plain.LogicalLines(), base);
        EXPECT_FALSE(wrapped.CanUndo());
        wrapped.Redo();
        wrapped.Redo();
        EXPECT_EQ(wrapped.LogicalLines(), expected);

        // With no memo attached the lines are whole again; the memo left keeps its caret on
        // its text.
        const TZedPos caret = last.ToLogical(last.Caret());
        TZedMemoModel& other = wrappedLast ? plain : wrapped;
        const TZedPos otherCaret = other.ToLogical(other.Caret());
        last.SetMemoSource(nullptr);
        EXPECT_EQ(source.Lines().Count(), 3);
        EXPECT_EQ(other.Caret(), otherCaret);
        other.TypeChar(QLatin1Char('C'));
        EXPECT_EQ(source.Lines().Count(), 3);
        EXPECT_TRUE(other.UndoList().Count() > 0);
        (void)caret;
    }
}
